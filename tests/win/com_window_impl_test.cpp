// The window classes: per-thread creation registrations, binding a dialog to
// its object from the first message on, answers to the dialog manager, and
// subclassing. Dialog 201 of the DLL's resources serves as the template.
#include <windows.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "DialogDriving.h"
#include "Module.h"
#include "WindowImpl.h"

namespace {

// Runs once around the whole test program: the tests register and extract creation data through
// _Module, so it must be initialised before the first of them and terminated after the last.
class ModuleEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    qvtest::UseUnmanagedWindows();
    _Module.Init(nullptr, GetModuleHandleW(nullptr));
  }
  void TearDown() override { _Module.Term(); }
};
// Initialising this constant registers the environment before main starts the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const kModuleEnv = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

TEST(WindowCreation, RegistrationsArePerThreadNewestFirst) {
  _AtlCreateWndData a = {}, b = {}, other = {};
  int objA = 0, objB = 0, objOther = 0;
  _Module.AddCreateWndData(&a, &objA);
  _Module.AddCreateWndData(&b, &objB);
  // Both start out non-null, so a null seen later must have come from ExtractCreateWndData and not
  // from a thread that never stored its result.
  void* seenOnOther = &objA;
  void* secondOnOther = &objA;
  // The thread runs while two registrations of the main thread are still pending, and is joined at
  // once, so its results are complete and `other` is still alive while it is registered.
  std::thread([&] {
    _Module.AddCreateWndData(&other, &objOther);
    seenOnOther = _Module.ExtractCreateWndData();
    secondOnOther = _Module.ExtractCreateWndData();
  }).join();
  EXPECT_EQ(seenOnOther, &objOther);
  EXPECT_EQ(secondOnOther, nullptr) << "another thread's registrations are not its own";
  EXPECT_EQ(a.m_dwThreadID, GetCurrentThreadId());
  // The newest comes out first, B and then A; each extraction also removes the entry, so the third
  // finds nothing.
  EXPECT_EQ(_Module.ExtractCreateWndData(), &objB);
  EXPECT_EQ(_Module.ExtractCreateWndData(), &objA);
  EXPECT_EQ(_Module.ExtractCreateWndData(), nullptr);
}

// A dialog that records every message it sees and answers as it is told.
class CRecordingDialog : public CDialogImplBase {
public:
  UINT idd = 201;
  BOOL initResult = TRUE;
  bool focusEditOnInit = false;
  std::vector<UINT> messages;
  // -2 means not read yet, while 0 means that no window had the focus.
  int focusAfterInit = -2;  // id of the focus once shown
  LRESULT appAnswer = 0;

  INT_PTR Run(HWND owner) { return DoModalResource(idd, owner, 0); }

  BEGIN_MSG_MAP(CRecordingDialog)
    MESSAGE_RANGE_HANDLER(0, 0xFFFF, Record)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_APP, OnApp)
    MESSAGE_HANDLER(WM_TIMER, OnQuit)
  END_MSG_MAP()

private:
  // Covers the whole message range and stands first in the map. Clearing bHandled lets the search
  // go on to the specific handlers below it, or to the default handling, so recording changes no
  // answer.
  LRESULT Record(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
    messages.push_back(uMsg);
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    if (focusEditOnInit) SetFocus(GetDlgItem(202));
    // Read the focus once the dialog is shown and active.
    SetTimer(m_hWnd, 1, 10, nullptr);
    // Goes back to the dialog manager as it is: TRUE lets it set the default focus, FALSE keeps
    // the focus chosen above.
    return initResult;
  }
  LRESULT OnApp(UINT, WPARAM, LPARAM, BOOL&) { return appAnswer; }
  LRESULT OnQuit(UINT, WPARAM, LPARAM, BOOL&) {
    // A tick that comes before the dialog is shown is ignored; the timer keeps running, so a later
    // one does the work.
    if (!IsWindowVisible(m_hWnd)) return 0;
    KillTimer(m_hWnd, 1);
    focusAfterInit = GetFocus() ? GetDlgCtrlID(GetFocus()) : 0;
    // Sends the answer on a round trip through the dialog procedure and stores what comes back. A
    // preset 42 survives only if the handler's result really reaches the sender; otherwise the
    // test would read another value.
    appAnswer = SendMessageW(m_hWnd, WM_APP, 0, 0);
    // 7 is the value that Run returns, which tells a normal end from the -1 of a dialog that could
    // not be created.
    EndDialog(7);
    return 0;
  }
};

// The same template through a plain dialog procedure, for comparison.
std::vector<UINT>* g_plainMessages;
BOOL g_plainInitResult = TRUE;
bool g_plainFocusEdit = false;
int g_plainFocus;
INT_PTR CALLBACK PlainDialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  // A null pointer turns the recording off, for runs that compare the focus alone.
  if (g_plainMessages) g_plainMessages->push_back(msg);
  if (msg == WM_INITDIALOG) {
    if (g_plainFocusEdit) SetFocus(GetDlgItem(hwnd, 202));
    SetTimer(hwnd, 1, 10, nullptr);
    return g_plainInitResult;
  }
  if (msg == WM_TIMER && IsWindowVisible(hwnd)) {
    KillTimer(hwnd, 1);
    g_plainFocus = GetFocus() ? GetDlgCtrlID(GetFocus()) : 0;
    EndDialog(hwnd, 7);
  }
  return FALSE;
}

// Keeps the messages up to and including WM_INITDIALOG. What follows depends on timing and on the
// timer, so two runs can be compared only up to there. Without a WM_INITDIALOG the whole list is
// returned.
std::vector<UINT> UpToInitDialog(const std::vector<UINT>& all) {
  std::vector<UINT> r;
  for (UINT m : all) {
    r.push_back(m);
    if (m == WM_INITDIALOG) break;
  }
  return r;
}

TEST(DialogImpl, ObjectSeesEveryMessageFromTheFirstOn) {
  std::vector<UINT> plain;
  g_plainMessages = &plain;
  ASSERT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(201), nullptr, PlainDialogProc, 0), 7);

  CRecordingDialog dlg;
  dlg.appAnswer = 42;
  EXPECT_EQ(dlg.Run(nullptr), 7);
  ASSERT_FALSE(dlg.messages.empty());
  const std::vector<UINT> ours = UpToInitDialog(dlg.messages);
  // The plain procedure gives the expected order, so a message lost before the object was bound to
  // its window would show up as a difference.
  EXPECT_EQ(ours, UpToInitDialog(plain));
  EXPECT_EQ(ours.front(), static_cast<UINT>(WM_SETFONT)) << "DS_SETFONT sends WM_SETFONT before WM_INITDIALOG";
  EXPECT_EQ(dlg.messages.back(), static_cast<UINT>(WM_NCDESTROY));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.appAnswer, 42) << "a handled message answers through DWLP_MSGRESULT";
}

TEST(DialogImpl, InitDialogResultReachesTheDialogManagerUnchanged) {
  // Initialisation moves the focus to edit 202; TRUE then lets the dialog
  // manager give it to the first tab stop, FALSE leaves it. Ours must end where
  // a plain dialog procedure with the same answer ends.
  int focusIds[2] = {};
  for (int i = 0; i < 2; ++i) {
    const BOOL initResult = i == 0 ? TRUE : FALSE;
    g_plainMessages = nullptr;
    g_plainInitResult = initResult;
    g_plainFocusEdit = true;
    ASSERT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(201), nullptr, PlainDialogProc, 0), 7);
    CRecordingDialog dlg;
    dlg.initResult = initResult;
    dlg.focusEditOnInit = true;
    ASSERT_EQ(dlg.Run(nullptr), 7);
    focusIds[i] = dlg.focusAfterInit;
    // The plain run just above used the same template, answer and focus change, so its result is
    // the reference for this one.
    EXPECT_EQ(focusIds[i], g_plainFocus) << "init answered " << initResult;
  }
  EXPECT_EQ(focusIds[0], IDOK);
  EXPECT_EQ(focusIds[1], 202) << "FALSE must not be turned into TRUE";
}

TEST(DialogImpl, UnmadeDialogLeavesNoRegistrationBehind) {
  CRecordingDialog missing;
  missing.idd = 4321;  // no such resource
  EXPECT_EQ(missing.Run(nullptr), -1);
  EXPECT_TRUE(missing.messages.empty());
  // Creation fails before a window could claim the registration, so the object itself must have
  // withdrawn it. One left behind would be extracted by the next window created on this thread.
  EXPECT_EQ(_Module.ExtractCreateWndData(), nullptr);

  CRecordingDialog next;
  EXPECT_EQ(next.Run(nullptr), 7);
  EXPECT_FALSE(next.messages.empty());
  EXPECT_TRUE(missing.messages.empty()) << "the next dialog bound to the object of the failed one";
}

// A subclassed edit control: the object sees messages first, unhandled ones
// reach the control's own procedure.
class CEditWatcher : public CWindowImpl {
public:
  std::vector<UINT> messages;
  BEGIN_MSG_MAP(CEditWatcher)
    MESSAGE_RANGE_HANDLER(0, 0xFFFF, Record)
    MESSAGE_HANDLER(WM_APP, OnApp)
  END_MSG_MAP()

private:
  LRESULT Record(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
    messages.push_back(uMsg);
    bHandled = FALSE;
    return 0;
  }
  // Doubling gives an answer that can be told from the default: 21 sent comes back as 42.
  LRESULT OnApp(UINT, WPARAM wParam, LPARAM, BOOL&) { return static_cast<LRESULT>(wParam) * 2; }
};

TEST(WindowImpl, SubclassingKeepsTheControlWorking) {
  // A popup needs no parent, so the control can live on its own; it is never shown.
  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  const LONG_PTR before = GetWindowLongPtrW(edit, GWLP_WNDPROC);
  CEditWatcher watcher;
  ASSERT_TRUE(watcher.SubclassWindow(edit));
  EXPECT_EQ(watcher.m_hWnd, edit);
  EXPECT_NE(GetWindowLongPtrW(edit, GWLP_WNDPROC), before);
  EXPECT_FALSE(watcher.SubclassWindow(edit)) << "one window per object";

  SetWindowTextW(edit, L"写真123");
  wchar_t text[32] = {};
  GetWindowTextW(edit, text, 32);
  EXPECT_STREQ(text, L"写真123");
  // Setting and reading the text of a window in the same process sends it WM_SETTEXT and then
  // WM_GETTEXT, so at least two messages have passed through the object, and the text above shows
  // that the control handled them too.
  ASSERT_GE(watcher.messages.size(), 2u);
  EXPECT_EQ(watcher.messages[0], static_cast<UINT>(WM_SETTEXT));
  EXPECT_EQ(SendMessageW(edit, WM_APP, 21, 0), 42) << "a handled message is answered by the object";

  DestroyWindow(edit);
  // WM_NCDESTROY is the last message a window receives. The object has to see it and then let go
  // of the handle, which is no longer valid.
  EXPECT_EQ(watcher.messages.back(), static_cast<UINT>(WM_NCDESTROY));
  EXPECT_EQ(watcher.m_hWnd, nullptr);

  CEditWatcher none;
  EXPECT_FALSE(none.SubclassWindow(edit)) << "a destroyed window cannot be subclassed";
  EXPECT_EQ(none.m_hWnd, nullptr);
}

}  // namespace
