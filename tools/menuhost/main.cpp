// menuhost: a window that builds the Explorer context menu for files, so the
// registered context-menu handlers can be seen and used where no Explorer
// loads them (Wine's file manager does not).
//
//   menuhost.exe [FILE...]                     interactive: right-click the window
//   menuhost.exe --screenshot OUT.bmp FILE...  open the "Quorvel" submenu, save the
//                                              menus as OUT.bmp, close, exit 0
//                                              (non-zero and a reason on failure)
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <memory>
#include <string>
#include <vector>
#include "ContextMenu.h"
#include "MenuAutomation.h"

namespace {

const wchar_t kClassName[] = L"QuorvelMenuHost";
const wchar_t kTitle[] = L"Quorvel menu host";
enum : int { kChooseButton = 100, kFileLabel = 101 };

// State shared between the window procedure and the functions that open menus. WM_CREATE fills
// label, so ShowFiles needs the window to exist.
struct Host {
  std::vector<std::wstring> files;
  HWND label = nullptr;
  MenuAutomation* automation = nullptr;  // set while an automated menu is open
};
Host g_host;

// A console gets UTF-16 through WriteConsoleW; a file or pipe, for which GetConsoleMode fails,
// gets UTF-8. A windowed program may start without standard handles, so the parent's console is
// attached on demand; if there is still no handle, the text is dropped.
void WriteLine(DWORD which, const std::wstring& text) {
  HANDLE h = GetStdHandle(which);
  if ((!h || h == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) h = GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  const std::wstring line = text + L"\n";
  DWORD written, mode;
  if (GetConsoleMode(h, &mode)) {
    WriteConsoleW(h, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  // n includes the NUL, which is not written: "ab" plus the newline gives n = 4 and 3 bytes of
  // output.
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &utf8[0], n, nullptr, nullptr);
  WriteFile(h, utf8.data(), n - 1, &written, nullptr);
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buf, nullptr);
  // When the buffer is too small the call returns the size it needs, not a length, so such a
  // result is refused and the path is returned as given.
  return n > 0 && n < MAX_PATH * 4 ? std::wstring(buf, n) : path;
}

void ShowFiles() {
  std::wstring text;
  for (const auto& f : g_host.files) text += f + L"\r\n";
  if (text.empty()) text = L"No file chosen.";
  text += L"\r\nRight-click in this window to open the context menu.";
  SetWindowTextW(g_host.label, text.c_str());
}

// Keeps the files that exist; each missing one gets a message box.
void TakeFiles(HWND owner, const std::vector<std::wstring>& files) {
  // The old selection is cleared first, so FILES must not be g_host.files itself.
  g_host.files.clear();
  for (const auto& f : files) {
    const DWORD attrs = GetFileAttributesW(f.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      MessageBoxW(owner, (L"File not found:\n" + f).c_str(), kTitle, MB_OK | MB_ICONWARNING);
      continue;
    }
    g_host.files.push_back(f);
  }
  ShowFiles();
}

void ChooseFiles(HWND owner) {
  // The zeros matter: the dialog takes the buffer's text as the initial file name, and here there
  // is none.
  std::vector<wchar_t> buf(32 * 1024, L'\0');
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = L"Pictures\0*.bmp;*.jpg;*.jpeg;*.png;*.gif;*.ico;*.cur;*.wmf\0All files\0*.*\0";
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  // Cancelling or an error keeps the current selection.
  if (!GetOpenFileNameW(&ofn)) return;
  // One name: the full path. Several: the folder, then the names, each ended by NUL.
  std::vector<std::wstring> parts;
  // An empty string ends the list. C:\pics, a.png, b.png gives three parts and two files,
  // C:\pics\a.png and C:\pics\b.png.
  for (const wchar_t* p = buf.data(); *p; p += lstrlenW(p) + 1) parts.push_back(p);
  std::vector<std::wstring> files;
  if (parts.size() == 1) {
    files = parts;
  } else {
    for (size_t i = 1; i < parts.size(); ++i) files.push_back(parts[0] + L"\\" + parts[i]);
  }
  TakeFiles(owner, files);
}

void OpenContextMenu(HWND owner, POINT pt) {
  ContextMenu menu;
  std::wstring error;
  if (!menu.Build(owner, g_host.files, &error)) {
    MessageBoxW(owner, error.c_str(), kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  SetForegroundWindow(owner);
  // TPM_RETURNCMD hands the choice back as the return value instead of posting WM_COMMAND. The
  // local menu keeps its handlers alive until Invoke has run.
  const UINT id = TrackPopupMenu(menu.Menu(), TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, owner, nullptr);
  menu.Invoke(owner, id, pt);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
      HWND button = CreateWindowW(L"BUTTON", L"Choose file…", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 140, 26,
                                  hwnd, reinterpret_cast<HMENU>(kChooseButton), nullptr, nullptr);
      // SS_NOPREFIX shows an ampersand in a file name as it is.
      g_host.label = CreateWindowW(L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 10, 46, 500, 110,
                                   hwnd, reinterpret_cast<HMENU>(kFileLabel), nullptr, nullptr);
      SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      SendMessageW(g_host.label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      ShowFiles();
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == kChooseButton) ChooseFiles(hwnd);
      return 0;
    case WM_CONTEXTMENU: {
      // Sign-extended, because monitors left of or above the primary one have negative
      // coordinates: 0xFFF6 is -10.
      POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (lp == -1) GetCursorPos(&pt);  // from the keyboard
      OpenContextMenu(hwnd, pt);
      return 0;
    }
    case WM_MENUSELECT:
      if (g_host.automation) g_host.automation->OnMenuSelect(reinterpret_cast<HMENU>(lp), LOWORD(wp), HIWORD(wp));
      break;
    case WM_INITMENUPOPUP:
      if (g_host.automation) g_host.automation->OnInitMenuPopup(reinterpret_cast<HMENU>(wp));
      break;
    case WM_TIMER:
      if (g_host.automation && g_host.automation->OnTimer(wp)) return 0;
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The automation mode: exit code 0 when the submenu showed its picture.
int RunScreenshot(HWND owner, const std::wstring& shotPath) {
  // Unusable input returns 2; a missing Quorvel item or a failed run returns 1. Messages go to
  // standard error, since a message box would wait for someone to close it.
  for (const auto& f : g_host.files) {
    const DWORD attrs = GetFileAttributesW(f.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      WriteLine(STD_ERROR_HANDLE, L"menuhost: file not found: " + f);
      return 2;
    }
  }
  ContextMenu menu;
  std::wstring error;
  if (!menu.Build(owner, g_host.files, &error)) {
    WriteLine(STD_ERROR_HANDLE, L"menuhost: " + error);
    return 2;
  }
  const int item = menu.FindItem(L"Quorvel");
  if (item < 0) {
    WriteLine(STD_ERROR_HANDLE,
              L"menuhost: the context menu has no \"Quorvel\" item (Quorvel not registered, or the file's extension "
              L"not listed under Extentions)");
    return 1;
  }
  // The menu opens on the window's plain face, below its button, leaving room
  // for the submenu: the window is all the screenshot shows behind the menus.
  SetWindowTextW(g_host.label, L"");
  // Paints at once, so the emptied label is gone from the window before the menu opens and the
  // screen is captured.
  RedrawWindow(owner, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  POINT pt = {20, 60};
  ClientToScreen(owner, &pt);
  SetCursorPos(pt.x, pt.y);
  SetForegroundWindow(owner);
  MenuAutomation automation(owner, menu.Menu(), item, shotPath);
  // The window procedure reaches the driver through this pointer only while the menu is open; it
  // is cleared before the local object ends.
  g_host.automation = &automation;
  automation.Start();
  // Blocks until the menu closes, while the driver works from the messages that arrive meanwhile.
  // The returned command is ignored: nothing is invoked in this mode.
  TrackPopupMenu(menu.Menu(), TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, owner, nullptr);
  g_host.automation = nullptr;
  // Each call of Finish stores a text, so an empty report means the menu closed before the driver
  // reached an outcome.
  if (automation.Report().empty()) {
    WriteLine(STD_ERROR_HANDLE, L"menuhost: the menu closed before the \"Quorvel\" submenu was shown");
    return 1;
  }
  WriteLine(automation.Succeeded() ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
            (automation.Succeeded() ? L"" : L"menuhost: ") + automation.Report());
  return automation.Succeeded() ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring shotPath;
  std::vector<std::wstring> files;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--screenshot" && i + 1 < argc) {
      shotPath = FullPath(argv[++i]);
    } else if (arg == L"--help" || arg == L"/?") {
      MessageBoxW(nullptr,
                  L"menuhost [FILE...]\nmenuhost --screenshot OUT.bmp FILE...\n\n"
                  L"Right-click the window to open the context menu of the files.",
                  kTitle, MB_OK);
      return 0;
    } else {
      // The shell is given full paths and Build compares folders by their text, so relative names
      // are resolved here.
      files.push_back(FullPath(arg));
    }
  }
  LocalFree(argv);

  // OleInitialize puts the thread in a single-threaded apartment, which shell extensions expect;
  // it comes before any window or handler is created and is paired with OleUninitialize at the
  // end.
  if (FAILED(OleInitialize(nullptr))) {
    WriteLine(STD_ERROR_HANDLE, L"menuhost: OLE cannot be initialised");
    return 3;
  }
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);
  const bool automated = !shotPath.empty();
  // The automated window has a fixed place and a larger size, so the menus opened from client
  // point (20, 60) have its plain face behind them.
  HWND hwnd = CreateWindowW(kClassName, kTitle, WS_OVERLAPPEDWINDOW, automated ? 0 : CW_USEDEFAULT,
                            automated ? 0 : CW_USEDEFAULT, automated ? 720 : 540, automated ? 560 : 210, nullptr,
                            nullptr, instance, nullptr);
  int rc = 0;
  if (automated) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    // Stored unchecked: TakeFiles would open a message box for a missing file, while RunScreenshot
    // writes a line and returns 2.
    g_host.files = files;
    rc = RunScreenshot(hwnd, shotPath);
    DestroyWindow(hwnd);
  } else {
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    TakeFiles(hwnd, files);
    MSG msg;
    // Ends both on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  OleUninitialize();
  return rc;
}
