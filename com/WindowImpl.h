// Window classes with message maps: CWindowImpl subclasses an existing window,
// CDialogImpl runs a modal dialog from a resource. Both deliver every message
// of their window to their object, from the first one on.
#pragma once
#include <windows.h>
#include "Module.h"

// The message dispatch: answers TRUE when a row of the map handled the
// message, with its result in lResult.
class CMessageMap {
public:
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    LRESULT& lResult, DWORD dwMsgMapID = 0) = 0;

protected:
  ~CMessageMap() = default;  // never deleted through the map
};

// Message map rows, tried in order; the first row that handles the message
// ends the search. A handler may clear bHandled to let later rows and the
// default processing see the message.
#define BEGIN_MSG_MAP(theClass)                                                             \
public:                                                                                     \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,             \
                            LRESULT& lResult, DWORD dwMsgMapID = 0) override {              \
    (void)hWnd;                                                                             \
    (void)wParam;                                                                           \
    (void)lParam;                                                                           \
    BOOL bHandled = TRUE;                                                                   \
    if (dwMsgMapID != 0) return FALSE;

#define MESSAGE_HANDLER(msg, func)                      \
  if (uMsg == (msg)) {                                  \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)  \
  if (uMsg - (msgFirst) <= UINT((msgLast) - (msgFirst))) { \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define COMMAND_HANDLER(id, code, func)                                                  \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {        \
    bHandled = TRUE;                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                           \
  }

#define END_MSG_MAP() \
  return FALSE;       \
  }

// A window handle with the few operations the classes here need.
class CWindow {
public:
  HWND m_hWnd = nullptr;

  operator HWND() const { return m_hWnd; }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  // Centres the window on its owner when the owner is visible and not
  // minimised, otherwise on the work area, and keeps it on the work area.
  void CenterWindow();
};

// Subclasses an existing window: the object sees each of its messages first
// and passes what it does not handle to the window's previous procedure.
class CWindowImpl : public CWindow, public CMessageMap {
public:
  // Replaces the window's procedure; FALSE if the window is not subclassed.
  BOOL SubclassWindow(HWND hWnd);
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

protected:
  ~CWindowImpl() = default;  // never gives the window its procedure back

private:
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  WNDPROC m_pfnSuperWindowProc = nullptr;
};

// Shared part of the dialogs: the binding of a new dialog window to its object.
class CDialogImplBase : public CWindow, public CMessageMap {
public:
  // Ends the modal dialog with the given result.
  BOOL EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }

protected:
  ~CDialogImplBase() = default;
  // Runs dialog resource `idd` of the module's resource instance modally;
  // returns when it has ended and its window is gone (-1 if it could not be made).
  INT_PTR DoModalResource(UINT idd, HWND hWndParent, LPARAM dwInitParam);

private:
  static INT_PTR CALLBACK StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  _AtlCreateWndData m_createData = {};
  bool m_bound = false;  // the dialog window has reached the object
};

// A modal dialog from resource T::IDD.
template <class T>
class CDialogImpl : public CDialogImplBase {
public:
  INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
    return DoModalResource(T::IDD, hWndParent, dwInitParam);
  }

protected:
  ~CDialogImpl() = default;
};
