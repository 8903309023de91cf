/*
 * Prepares a test process for Wine's unmanaged windows and works modal dialogs from a second
 * thread. The registry option is written first and the program is then started again, with an
 * environment variable marking the child so that it does not start another. For a dialog, the
 * calling thread stays inside the modal loop while the helper polls for the window, runs the
 * script and waits for the window to go.
 */
#include "DialogDriving.h"
#include <gtest/gtest.h>
#include <thread>

namespace qvtest {

void UseUnmanagedWindows() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  // The size counts the terminating NUL, so one letter takes two wide characters.
  RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
  RegCloseKey(key);
}

int RunInUnmanagedProcess() {
  // The display driver reads its options when the process starts, and a
  // program linking the common controls starts it before main: so set the
  // option, then run this program again, which sees it from its start.
  if (GetEnvironmentVariableW(L"QV_UNMANAGED_CHILD", nullptr, 0)) return -1;
  UseUnmanagedWindows();
  SetEnvironmentVariableW(L"QV_UNMANAGED_CHILD", L"1");
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = GetCommandLineW();
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

int RunAllTestsUnmanaged(int argc, char** argv) {
  const int child = RunInUnmanagedProcess();
  if (child != -1) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

std::wstring WindowText(HWND hwnd) {
  wchar_t buf[512] = {};
  GetWindowTextW(hwnd, buf, 512);
  return buf;
}

HWND WaitForThreadWindow(DWORD thread, const wchar_t* cls, const wchar_t* title, HWND except,
                         DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  WindowMatch match;
  match.cls = cls;
  match.title = title;
  match.visibleOnly = true;
  match.except = except;
  for (;;) {
    if (HWND found = FindThreadWindow(thread, match)) return found;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(10);
  }
}

bool DriveDialog(const wchar_t* title, const std::function<void()>& show,
                 const std::function<void(HWND)>& script) {
  const DWORD thread = GetCurrentThreadId();
  bool closed = false;
  std::thread driver([&] {
    HWND dlg = WaitForThreadWindow(thread, L"#32770", title);
    if (!dlg) return;
    script(dlg);
    closed = WaitForWindowGone(dlg);
    if (!closed) PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  show();
  // The join puts the helper's write to closed before the read below.
  driver.join();
  return closed;
}

}  // namespace qvtest
