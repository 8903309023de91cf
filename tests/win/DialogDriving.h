// Helpers for tests that drive dialogs as a user would, from another thread.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include "TestSupport.h"

namespace qvtest {

// Makes Wine map this process's windows without a window manager. Xvfb has
// none, and a managed window that is hidden waits two seconds for one.
// Call before the process's first window.
void UseUnmanagedWindows();
// For programs whose display driver starts before main: sets the option and
// runs the program again as a child, answering its exit code; in the child
// (or when the child cannot start) it answers -1 and the caller goes on.
int RunInUnmanagedProcess();
// The main of such a program: the tests run in that child.
int RunAllTestsUnmanaged(int argc, char** argv);

// Polls (without pumping) for a visible top-level window of `thread` with the
// given class and title (either may be null) that is not `except`.
HWND WaitForThreadWindow(DWORD thread, const wchar_t* cls, const wchar_t* title,
                         HWND except = nullptr, DWORD timeoutMs = 20000);

// Runs `show` on this thread (it runs a modal dialog) while `script` drives
// the dialog titled `title` from a helper thread. If the script leaves the
// dialog open, the dialog is cancelled so the test cannot hang; the result
// is then false.
bool DriveDialog(const wchar_t* title, const std::function<void()>& show,
                 const std::function<void(HWND)>& script);

std::wstring WindowText(HWND hwnd);

}  // namespace qvtest
