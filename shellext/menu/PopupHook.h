// The per-thread popup hook: a WH_CALLWNDPROC hook that sees a Quorvel
// submenu's WM_INITMENUPOPUP before the menu is shown and gives its picture
// item the thumbnail (or the text for a picture that cannot be loaded).
#pragma once
#include <windows.h>

// The hook record of one thread, kept in the thread-local slot. It counts the
// thread's live handler objects: the hook is installed for the first and
// removed with the last, so a menu whose handler object was created while an
// older one was still alive keeps its hook.
class CHookRecord {
public:
  virtual ~CHookRecord();
  HHOOK hook = nullptr;
  LONG handlers = 0;
};

// The thread-local slot, owned by the entry point: allocated at process
// attach, null for every thread as it attaches, freed at process detach.
void AllocHookSlot();
void ClearThreadHookSlot();
void FreeHookSlot();

// Called by each handler object's construction and destruction, on its thread.
// Without a slot (its allocation failed), or when no record can be had, no
// hook is set: the submenus then open with an empty picture item. Acquire
// answers whether the caller now counts in the thread's record; only a caller
// that does may release, or it would take away a later object's hook.
bool AcquireThreadHook();
void ReleaseThreadHook();

LRESULT CALLBACK PopupHookProc(int nCode, WPARAM wParam, LPARAM lParam);
