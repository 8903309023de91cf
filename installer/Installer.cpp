// installer.exe: one modal dialog that registers or unregisters the
// Quorvel.dll beside it through the DLL's own exports and shows which version
// is registered and where its file lies, as COM reports it.
#include <windows.h>
#include <ole2.h>
#include <cwchar>
#include <iterator>
#include "ComPtr.h"
#include "Quorvel_h.h"
#include "resource.h"

namespace {

HWND g_dialog = nullptr;
// Whether OLE is initialised on this (the only) thread, so every
// OleUninitialize matches an initialisation that succeeded.
bool g_oleActive = false;

const wchar_t kInstallError[] = L"インストールエラー";

// Longest path the system hands out.
constexpr DWORD kMaxPath = 32768;

// The full path of the Quorvel.dll beside this program, made once at
// start-up; empty when this program's own path is not to be had, so nothing
// is loaded.
wchar_t g_dllPath[kMaxPath] = L"";

void FindDllBesideProgram() {
  static const wchar_t kName[] = L"Quorvel.dll";
  const DWORD length = GetModuleFileNameW(nullptr, g_dllPath, kMaxPath);
  const wchar_t* slash = length && length < kMaxPath ? wcsrchr(g_dllPath, L'\\') : nullptr;
  const size_t folder = slash ? static_cast<size_t>(slash - g_dllPath) + 1 : 0;
  if (!folder || folder + std::size(kName) > kMaxPath) {
    g_dllPath[0] = L'\0';
    return;
  }
  wcscpy(g_dllPath + folder, kName);
}

// Quorvel.dll by its full path. By its bare name the loader would hand back
// any copy already loaded under that name, such as one COM loaded for the
// status, or take one planted on the search path; the altered search path
// lets the DLL's own imports resolve beside it.
class QuorvelLibrary {
public:
  QuorvelLibrary()
      : m_module(g_dllPath[0] ? LoadLibraryExW(g_dllPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr) {}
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

// Install and uninstall differ only in the export they call and in what
// their box says when the export reports a failure.
struct RegistrationStep {
  const char* exportName;
  const wchar_t* failure;
};
const RegistrationStep kRegister = {"DllRegisterServer", L"Quorvel.dllの登録に失敗しました"};
const RegistrationStep kUnregister = {"DllUnregisterServer", L"Quorvel.dllの登録解除に失敗しました"};

void Warn(HWND owner, const wchar_t* text) { MessageBoxW(owner, text, kInstallError, MB_ICONWARNING | MB_OK); }

// A failure inside the DLL is reported once the DLL is freed again, so the
// box stands for a finished step; the status refresh that follows shows what
// it left registered.
void RunRegistrationStep(const RegistrationStep& step) {
  HRESULT result = S_OK;
  {
    QuorvelLibrary dll;
    if (!dll.Loaded()) {
      Warn(g_dialog, L"Quorvel.dllが見つかりません");
      return;
    }
    QuorvelLibrary::Export registration = dll.Find(step.exportName);
    if (!registration) {
      Warn(nullptr, L"Quorvel.dllが不正です");
      return;
    }
    result = registration();
  }
  if (FAILED(result)) Warn(g_dialog, step.failure);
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

// Puts the registered DLL's version and path into the fields, or "not
// installed" when COM cannot create its class.
void ShowStatusOf(ICtxMenu* menu) {
  if (!menu) {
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
  SetDlgItemTextW(g_dialog, IDC_PATH, SUCCEEDED(menu->GetModulePath(&path)) ? path.Text() : L"");
}

void RefreshStatus() {
  // Ending and restarting OLE makes COM let go of any copy of the DLL that an
  // earlier refresh loaded, so the query sees the registration as it is now.
  if (g_oleActive) OleUninitialize();
  g_oleActive = SUCCEEDED(OleInitialize(nullptr));

  {
    ComPtr<ICtxMenu> menu;
    const bool created =
        SUCCEEDED(CoCreateInstance(CLSID_CtxMenu, nullptr, CLSCTX_INPROC_SERVER, IID_ICtxMenu, menu.OutVoid()));
    ShowStatusOf(created ? menu.get() : nullptr);
  }
  // The thread may hold another COM initialisation (the system's IME window
  // makes one), which keeps the apartment and its DLLs alive past the
  // restart above: free COM's copy as soon as its object is gone, so no copy
  // of the DLL stays in this elevated process between queries.
  CoFreeUnusedLibrariesEx(0, 0);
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
      RunRegistrationStep(kRegister);
      RefreshStatus();
      return FALSE;
    case IDC_UNINSTALL:
      RunRegistrationStep(kUnregister);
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
  FindDllBesideProgram();
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_INSTALLER), nullptr, InstallerDialogProc, 0);
  if (g_oleActive) OleUninitialize();
  return 0;
}
