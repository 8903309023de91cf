#include "TestSupport.h"
#include "ScreenShot.h"
#include <vector>

namespace qvtest {

std::wstring ArtifactsDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QV_ARTIFACTS_DOS", buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L".";
  CreateDirectoryW(buf, nullptr);
  return buf;
}

std::wstring ProgramDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring s(buf, n);
  return s.substr(0, s.find_last_of(L"\\/") + 1);
}

bool SaveScreenRect(const RECT& rc, const wchar_t* name) {
  const std::wstring path = ArtifactsDir() + L"\\" + name + L".bmp";
  return ::SaveScreenRect(rc, path.c_str());
}

bool SaveWindowShot(HWND hwnd, const wchar_t* name) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return false;
  return qvtest::SaveScreenRect(rc, name);
}

namespace {
struct FindData {
  const wchar_t* cls;
  const wchar_t* title;
  HWND found;
};
BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
  auto* d = reinterpret_cast<FindData*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  wchar_t buf[256];
  if (d->cls && (!GetClassNameW(hwnd, buf, 256) || lstrcmpW(buf, d->cls) != 0)) return TRUE;
  if (d->title && (GetWindowTextW(hwnd, buf, 256) < 0 || lstrcmpW(buf, d->title) != 0)) return TRUE;
  d->found = hwnd;
  return FALSE;
}
}  // namespace

HWND WaitForWindow(const wchar_t* cls, const wchar_t* title, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    FindData d{cls, title, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&d));
    if (d.found) return d.found;
    if (GetTickCount() - start > timeoutMs) return nullptr;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

DWORD LiveGdiObjects() {
  const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted) return counted;
  // Wine's GetGuiResources answers 0, but its handle table answers
  // GetObjectType for a bare table index.
  DWORD n = 0;
  for (ULONG_PTR i = 1; i < 0x10000; ++i) n += GetObjectType(reinterpret_cast<HGDIOBJ>(i)) != 0;
  return n;
}

GuiCounts CurrentGuiCounts() {
  return {LiveGdiObjects(), GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
}

}  // namespace qvtest
