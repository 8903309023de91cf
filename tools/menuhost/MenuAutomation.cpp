/*
 * Walks a state machine one step per timer tick while the menu's modal loop runs. OnMenuSelect and
 * OnInitMenuPopup only record what the menu reports; OnTimer reads those records, sends the next
 * key or checks the windows, and moves stage_ on from WaitMenu towards Done. Success, failure and
 * timeout all pass through Finish, which stops the timer, stores the report and closes the menu,
 * so the caller can read the result once TrackPopupMenu has returned. The owner's window procedure
 * must forward the three messages, or nothing advances.
 */
#include "MenuAutomation.h"
#include <vector>
#include "ScreenShot.h"

namespace {

const UINT_PTR kTimerId = 0x51C7;
const UINT kTickMs = 20;
// Generous: a loaded machine may take long to start the menu loop or to
// decode a large picture. This bounds a hang, it measures nothing.
const DWORD kTimeoutMs = 60000;

struct MenuWindowSearch {
  HMENU menu;
  HWND found;
};

BOOL CALLBACK FindMenuWindow(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<MenuWindowSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[16];
  // Process, visibility and class are tested first, so MN_GETHMENU goes only to this process's own
  // menu windows. TRUE continues the enumeration, FALSE ends it at the match.
  if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd) || !GetClassNameW(hwnd, cls, 16) ||
      lstrcmpW(cls, L"#32768") != 0)
    return TRUE;
  if (reinterpret_cast<HMENU>(SendMessageW(hwnd, MN_GETHMENU, 0, 0)) != s->menu) return TRUE;
  s->found = hwnd;
  return FALSE;
}

// The visible popup-menu window ("#32768") of this process that shows MENU.
HWND MenuWindowOf(HMENU menu) {
  MenuWindowSearch s{menu, nullptr};
  EnumWindows(FindMenuWindow, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::wstring RectText(const RECT& r, POINT origin) {
  wchar_t buf[96];
  wsprintfW(buf, L"%d %d %d %d", r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y);
  return buf;
}

}  // namespace

// The submenu is looked up here, so the menu must already be complete.
MenuAutomation::MenuAutomation(HWND owner, HMENU menu, int item, std::wstring shotPath)
    : owner_(owner), menu_(menu), submenu_(GetSubMenu(menu, item)), item_(item), shotPath_(std::move(shotPath)) {}

void MenuAutomation::Start() {
  startTick_ = GetTickCount();
  SetTimer(owner_, kTimerId, kTickMs, nullptr);
}

void MenuAutomation::Press(WORD vk) {
  keybd_event(static_cast<BYTE>(vk), 0, 0, 0);
  keybd_event(static_cast<BYTE>(vk), 0, KEYEVENTF_KEYUP, 0);
}

void MenuAutomation::Finish(bool ok, std::wstring report) {
  KillTimer(owner_, kTimerId);
  // Set before EndMenu, so a tick still waiting in the queue finds Done and does nothing.
  stage_ = Stage::Done;
  succeeded_ = ok;
  report_ = std::move(report);
  EndMenu();
}

void MenuAutomation::OnMenuSelect(HMENU menu, UINT item, UINT flags) {
  // Flags of 0xFFFF announce that the menu has closed, not a selection; selections in the submenu
  // are ignored too.
  if (menu != menu_ || flags == 0xFFFF) return;
  // A popup item reports its position; a command item its identifier.
  hot_ = (flags & MF_POPUP) ? static_cast<int>(item) : -1;
  ++selections_;
}

void MenuAutomation::OnInitMenuPopup(HMENU menu) {
  if (menu == submenu_) submenuInitialised_ = true;
}

bool MenuAutomation::OnTimer(UINT_PTR id) {
  if (id != kTimerId) return false;
  if (stage_ == Stage::Done) return true;
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (GetTickCount() - startTick_ > kTimeoutMs) {
    // Indexed by stage_, so the texts must keep the order of Stage.
    static const wchar_t* const what[] = {
        L"the context menu did not open", L"the \"Quorvel\" item never became hot",
        L"the \"Quorvel\" submenu did not appear", L"the picture never showed on the screen", L""};
    Finish(false, what[static_cast<int>(stage_)]);
    return true;
  }
  switch (stage_) {
    case Stage::WaitMenu:
      menuWindow_ = MenuWindowOf(menu_);
      if (menuWindow_) {
        Press(VK_DOWN);
        ++presses_;
        stage_ = Stage::Navigate;
      }
      break;
    case Stage::Navigate:
      // One key at a time: act only once the last one has moved the selection.
      if (selections_ == handledSelections_) break;
      handledSelections_ = selections_;
      // The search gives up after about two rounds: with 8 items the 17th press is the last.
      if (hot_ == item_) {
        Press(VK_RIGHT);
        stage_ = Stage::WaitSubmenu;
      } else if (presses_ > 2 * GetMenuItemCount(menu_)) {
        Finish(false, L"the \"Quorvel\" item could not be reached by keyboard");
      } else {
        Press(VK_DOWN);
        ++presses_;
      }
      break;
    case Stage::WaitSubmenu: {
      if (!submenuInitialised_) break;
      submenuWindow_ = MenuWindowOf(submenu_);
      if (!submenuWindow_) break;
      const std::wstring faceProblem = CheckPictureFace();
      // A wrong face still gets its screenshot; Capture then reports the problem as a failure.
      if (!faceProblem.empty()) {
        Capture(faceProblem);
        break;
      }
      RedrawWindow(menuWindow_, nullptr, nullptr, RDW_UPDATENOW);
      RedrawWindow(submenuWindow_, nullptr, nullptr, RDW_UPDATENOW);
      stage_ = Stage::WaitDrawn;
      break;
    }
    case Stage::WaitDrawn: {
      // Painted is not yet on the screen: wait until the screen shows the
      // picture item's own bitmap.
      RECT picture;
      // Tried again on each tick until it matches or the timeout ends the run.
      if (GetMenuItemRect(nullptr, submenu_, 2, &picture) && ScreenShows(face_, picture)) Capture({});
      break;
    }
    case Stage::Done:
      break;
  }
  return true;
}

std::wstring MenuAutomation::CheckPictureFace() {
  MENUITEMINFOW mii = {};
  mii.cbSize = sizeof(mii);
  mii.fMask = MIIM_TYPE;
  // Position 2, the third item, is where the picture is expected. MIIM_TYPE makes dwTypeData a
  // bitmap handle or a text, depending on fType, so the type is read before any text buffer is
  // supplied.
  if (!GetMenuItemInfoW(submenu_, 2, TRUE, &mii)) return L"the \"Quorvel\" submenu has no picture item";
  if (!(mii.fType & MFT_BITMAP)) {
    wchar_t text[128] = {};
    mii.dwTypeData = text;
    mii.cch = 128;
    GetMenuItemInfoW(submenu_, 2, TRUE, &mii);
    return std::wstring(L"the picture item's face is not a bitmap but the text \"") + text + L"\"";
  }
  face_ = reinterpret_cast<HBITMAP>(mii.dwTypeData);
  if (!face_) return L"the picture item's face is a bitmap item without a bitmap";
  if (GetObjectType(face_) != OBJ_BITMAP) return L"the picture item's face handle is no bitmap";
  return {};
}

// Saves the menus' region; an empty PROBLEM means success.
void MenuAutomation::Capture(const std::wstring& problem) {
  RECT menuRect, subRect, pictureRect = {}, shot;
  GetWindowRect(menuWindow_, &menuRect);
  GetWindowRect(submenuWindow_, &subRect);
  GetMenuItemRect(nullptr, submenu_, 2, &pictureRect);  // null: the submenu's own window
  UnionRect(&shot, &menuRect, &subRect);
  // A little of the window behind, so the menus' edges show.
  InflateRect(&shot, 8, 8);
  const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  IntersectRect(&shot, &shot, &screen);
  // A failed save takes precedence over PROBLEM, which is then not reported.
  if (!SaveScreenRect(shot, shotPath_.c_str())) return Finish(false, L"cannot save the screenshot to " + shotPath_);
  if (!problem.empty()) return Finish(false, problem);
  // Rectangles are reported relative to the saved image: with a shot starting at x = 12, a menu
  // edge at x = 20 is written as 8.
  const POINT origin = {shot.left, shot.top};
  wchar_t size[32];
  wsprintfW(size, L"%dx%d", shot.right - shot.left, shot.bottom - shot.top);
  Finish(true, L"shot " + shotPath_ + L" size " + size + L" menu " + RectText(menuRect, origin) + L" submenu " +
                   RectText(subRect, origin) + L" picture " + RectText(pictureRect, origin));
}
