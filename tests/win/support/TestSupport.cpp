/*
 * Finds and waits for windows, pumps messages, saves screenshots and counts the process's GUI
 * objects and handles. Both window searches end in FindProc, with FindInProcess putting a process
 * check in front of it, and WaitForWindow repeats the process search between pumps. The GDI and
 * kernel counts fall back to probing handle values when the system's own count is 0.
 */
#include "TestSupport.h"
#include "ScreenShot.h"
#include <vector>

namespace qvtest {

std::wstring ArtifactsDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QV_ARTIFACTS_DOS", buf, MAX_PATH);
  // The call answers 0 for an unset variable and the size needed for one too long for the buffer.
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
  // RECT is a global type, so an unqualified call would also consider the global SaveScreenRect,
  // which is given a full path rather than a bare name.
  return qvtest::SaveScreenRect(rc, name);
}

namespace {
struct FindData {
  const WindowMatch& match;
  HWND found;
};
BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
  auto* d = reinterpret_cast<FindData*>(lp);
  const WindowMatch& m = d->match;
  // TRUE moves the enumeration on to the next window; FALSE, after a match, stops it.
  if (hwnd == m.except || (m.visibleOnly && !IsWindowVisible(hwnd))) return TRUE;
  wchar_t buf[256];
  if (m.cls && (!GetClassNameW(hwnd, buf, 256) || lstrcmpW(buf, m.cls) != 0)) return TRUE;
  if (m.title && (GetWindowTextW(hwnd, buf, 256) < 0 || lstrcmpW(buf, m.title) != 0)) return TRUE;
  d->found = hwnd;
  return FALSE;
}

struct ProcessFind {
  DWORD pid;
  FindData data;
};
BOOL CALLBACK FindInProcess(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<ProcessFind*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid != f->pid || FindProc(hwnd, reinterpret_cast<LPARAM>(&f->data));
}
}  // namespace

HWND FindProcessWindow(DWORD pid, const WindowMatch& match) {
  ProcessFind f{pid, {match, nullptr}};
  EnumWindows(FindInProcess, reinterpret_cast<LPARAM>(&f));
  return f.data.found;
}

HWND FindThreadWindow(DWORD thread, const WindowMatch& match) {
  FindData d{match, nullptr};
  EnumThreadWindows(thread, FindProc, reinterpret_cast<LPARAM>(&d));
  return d.found;
}

HWND WaitForWindow(const wchar_t* cls, const wchar_t* title, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  WindowMatch match;
  match.cls = cls;
  match.title = title;
  for (;;) {
    if (HWND found = FindProcessWindow(GetCurrentProcessId(), match)) return found;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start > timeoutMs) return nullptr;
    PumpMessages();
    Sleep(20);
  }
}

bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (IsWindow(hwnd)) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool WaitPumping(HANDLE object, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed > timeoutMs) return false;
    // Waits only for the time left, so a stream of messages cannot extend the time-out.
    // MWMO_INPUTAVAILABLE also wakes it for input already seen but still queued.
    const DWORD r = MsgWaitForMultipleObjectsEx(1, &object, timeoutMs == INFINITE ? INFINITE : timeoutMs - elapsed,
                                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) return true;
    // With one handle, WAIT_OBJECT_0 + 1 means message input; a time-out or a failed wait answers
    // false.
    if (r != WAIT_OBJECT_0 + 1) return false;
    PumpMessages();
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

DWORD LiveKernelHandles() {
  DWORD counted = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &counted) && counted) return counted;
  DWORD n = 0;
  // Kernel handle values are multiples of 4, so this tries 4, 8, 12 and on to 0xFFFC, counting
  // those that GetHandleInformation accepts.
  for (ULONG_PTR v = 4; v < 0x10000; v += 4) {
    DWORD flags = 0;
    n += GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) != FALSE;
  }
  return n;
}

GuiCounts CurrentGuiCounts() {
  return {LiveGdiObjects(), GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
}

}  // namespace qvtest
