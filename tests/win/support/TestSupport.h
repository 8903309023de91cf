// Helpers shared by the Windows tests: where artifacts go, screenshots,
// waiting for windows, and the process's GDI/USER object and handle counts.
#pragma once
#include <windows.h>
#include <string>

namespace qvtest {

// Folder for files a test leaves for review (build/<preset>/artifacts), as a
// DOS path; the current directory when the runner did not name one.
std::wstring ArtifactsDir();

// Saves the screen rectangle (screen coordinates) as NAME.bmp in the
// artifacts folder; the runner turns it into NAME.png after the run.
bool SaveScreenRect(const RECT& rc, const wchar_t* name);
bool SaveWindowShot(HWND hwnd, const wchar_t* name);

// What a top-level window must be to be found; a null class or title
// matches any.
struct WindowMatch {
  const wchar_t* cls = nullptr;
  const wchar_t* title = nullptr;
  bool visibleOnly = false;
  HWND except = nullptr;
};
// The first top-level window of process `pid` (or of thread `thread`) that
// matches, or null.
HWND FindProcessWindow(DWORD pid, const WindowMatch& match);
HWND FindThreadWindow(DWORD thread, const WindowMatch& match);

// Polls for a top-level window of the given class and/or title (either may be
// null) owned by this process, pumping this thread's messages meanwhile.
HWND WaitForWindow(const wchar_t* cls, const wchar_t* title, DWORD timeoutMs = 20000);

// Polls until `hwnd` no longer exists; false on time-out.
bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs = 20000);

// Dispatches every message waiting for this thread.
void PumpMessages();

// Waits for `object` while answering this thread's messages, as a GUI thread
// must: a thread with windows that blocks without pumping stalls every other
// thread whose activation or menu loop sends to it. Answers whether the
// object was signalled within `timeoutMs`.
bool WaitPumping(HANDLE object, DWORD timeoutMs);

// Live GDI objects of this process; under Wine, where GetGuiResources
// answers 0, counted from the GDI handle table.
DWORD LiveGdiObjects();

// Open kernel handles of this process; under Wine, where
// GetProcessHandleCount answers 0, counted by trying the handle values.
DWORD LiveKernelHandles();

struct GuiCounts {
  DWORD gdi;
  DWORD user;  // GetGuiResources; 0 under Wine
};
GuiCounts CurrentGuiCounts();

// The path of the folder that holds the running test program, with a
// trailing backslash.
std::wstring ProgramDir();

}  // namespace qvtest
