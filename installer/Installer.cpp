// installer.exe: one modal dialog that registers or unregisters Quorvel.dll
// through the DLL's own exports and shows which version is registered and
// where its file lies, as COM reports it.
#include <windows.h>
#include <ole2.h>
#include <cwchar>
#include "ComPtr.h"
#include "Quorvel_h.h"
#include "resource.h"

namespace {

HWND g_dialog = nullptr;
// Whether OLE is initialised on this (the only) thread, so every
// OleUninitialize matches an initialisation that succeeded.
bool g_oleActive = false;

const wchar_t kInstallError[] = L"インストールエラー";

// Quorvel.dll by its bare name: the system's DLL search decides which file is
// loaded, this program's folder first.
class QuorvelLibrary {
public:
  QuorvelLibrary() : m_module(LoadLibraryW(L"Quorvel.dll")) {}
  ~QuorvelLibrary() {
    if (m_module) FreeLibrary(m_module);
  }
  QuorvelLibrary(const QuorvelLibrary&) = delete;
  QuorvelLibrary& operator=(const QuorvelLibrary&) = delete;

  bool Loaded() const { return m_module != nullptr; }

  using Export = HRESULT(STDAPICALLTYPE*)();
  Export Find(const char* name) const {
    return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
  }

private:
  HMODULE m_module;
};

// Install and uninstall differ only in the export they call. Its result is
// not reported: the status refresh that follows shows what it did.
void CallRegistrationExport(const char* name) {
  QuorvelLibrary dll;
  if (!dll.Loaded()) {
    MessageBoxW(g_dialog, L"Quorvel.dllが見つかりません", kInstallError, MB_ICONWARNING | MB_OK);
    return;
  }
  if (QuorvelLibrary::Export registration = dll.Find(name)) {
    registration();
  } else {
    MessageBoxW(nullptr, L"Quorvel.dllが不正です", kInstallError, MB_ICONWARNING | MB_OK);
  }
}

class BStr {
public:
  BStr() = default;
  ~BStr() { SysFreeString(m_s); }
  BStr(const BStr&) = delete;
  BStr& operator=(const BStr&) = delete;
  BSTR* operator&() { return &m_s; }
  const wchar_t* Text() const { return m_s ? m_s : L""; }

private:
  BSTR m_s = nullptr;
};

// Shows the version and the path of the registered DLL, or "not installed"
// when COM cannot create its class.
void RefreshStatus() {
  // Ending and restarting OLE makes COM let go of any copy of the DLL that an
  // earlier refresh loaded, so the query sees the registration as it is now.
  // The thread may hold another COM initialisation (the system's IME window
  // makes one), which keeps the apartment and its DLLs alive: free the
  // unused ones now, else a later install would find the old copy still
  // loaded under its bare name.
  if (g_oleActive) OleUninitialize();
  g_oleActive = SUCCEEDED(OleInitialize(nullptr));
  CoFreeUnusedLibrariesEx(0, 0);

  ComPtr<ICtxMenu> menu;
  if (FAILED(CoCreateInstance(CLSID_CtxMenu, nullptr, CLSCTX_INPROC_SERVER, IID_ICtxMenu, menu.OutVoid()))) {
    SetDlgItemTextW(g_dialog, IDC_VERSION, L"");
    SetDlgItemTextW(g_dialog, IDC_PATH, L"インストールされていません");
    return;
  }

  // Major number in the low word, minor in the high word.
  unsigned long version = 0;
  wchar_t versionText[16] = L"";
  if (SUCCEEDED(menu->GetVersion(&version))) {
    swprintf(versionText, 16, L"%d.%d", static_cast<int>(LOWORD(version)), static_cast<int>(HIWORD(version)));
  }
  SetDlgItemTextW(g_dialog, IDC_VERSION, versionText);

  // Shown as the DLL reports it, with no trip through the ANSI code page, so
  // a folder name outside it still reads correctly.
  BStr path;
  if (FAILED(menu->GetModulePath(&path))) {
    SetDlgItemTextW(g_dialog, IDC_PATH, L"");
    return;
  }
  SetDlgItemTextW(g_dialog, IDC_PATH, path.Text());
}

// The template puts the dialog at the screen origin; moving it by half of
// what the window leaves of the work area's right and bottom edges centres it
// between the origin and those edges.
void CentreOnWorkArea(HWND hwnd) {
  RECT window;
  RECT work;
  GetWindowRect(hwnd, &window);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int dx = (work.right - (window.right - window.left)) / 2;
  const int dy = (work.bottom - (window.bottom - window.top)) / 2;
  OffsetRect(&window, dx, dy);
  SetWindowPos(hwnd, HWND_TOP, window.left, window.top, 0, 0, SWP_NOSIZE);
}

INT_PTR CALLBACK InstallerDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
  case WM_INITDIALOG:
    g_dialog = hwnd;
    RefreshStatus();
    CentreOnWorkArea(hwnd);
    return TRUE;  // the system focuses the first control that takes it
  case WM_COMMAND:
    // By identifier only; IDOK, which the Enter key sends, does nothing.
    switch (LOWORD(wParam)) {
    case IDCANCEL:
      return EndDialog(hwnd, IDCANCEL);
    case IDC_INSTALL:
      CallRegistrationExport("DllRegisterServer");
      RefreshStatus();
      return FALSE;
    case IDC_UNINSTALL:
      CallRegistrationExport("DllUnregisterServer");
      RefreshStatus();
      return FALSE;
    }
    return FALSE;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const HRESULT ole = OleInitialize(nullptr);
  if (ole != S_OK) {
    MessageBoxW(nullptr, L"OLEの初期化に失敗しました", L"エラー", MB_ICONWARNING | MB_OK);
    return 0;
  }
  g_oleActive = true;
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_INSTALLER), nullptr, InstallerDialogProc, 0);
  if (g_oleActive) OleUninitialize();
  return 0;
}
