// Drives the real menu loop by keyboard, as a user would: Down until the
// "Quorvel" item is hot, Right to open its submenu; once the submenu shows,
// checks the picture item's face, waits until the screen shows it, saves a
// screenshot of the menus and closes the menu. Runs from a timer while TrackPopupMenu's loop is active.
#pragma once
#include <windows.h>
#include <string>

class MenuAutomation {
public:
  // MENU is the context menu, ITEM the position of the item to open in it.
  MenuAutomation(HWND owner, HMENU menu, int item, std::wstring shotPath);

  // Call right before TrackPopupMenu.
  void Start();

  // Calls from the owner window's procedure; OnTimer answers whether the
  // timer was this object's.
  bool OnTimer(UINT_PTR id);
  void OnMenuSelect(HMENU menu, UINT item, UINT flags);
  void OnInitMenuPopup(HMENU menu);

  // After TrackPopupMenu has returned.
  bool Succeeded() const { return succeeded_; }
  // One line: where the shot and the menus are, or why it failed.
  const std::wstring& Report() const { return report_; }

private:
  enum class Stage { WaitMenu, Navigate, WaitSubmenu, WaitDrawn, Done };
  void Press(WORD vk);
  void Finish(bool ok, std::wstring report);
  std::wstring CheckPictureFace();
  void Capture(const std::wstring& problem);

  HWND owner_;
  HMENU menu_;
  HMENU submenu_;
  int item_;
  std::wstring shotPath_;
  Stage stage_ = Stage::WaitMenu;
  DWORD startTick_ = 0;
  int presses_ = 0;
  int selections_ = 0;         // WM_MENUSELECT seen on the context menu
  int handledSelections_ = 0;  // ... of which the driver has acted on
  int hot_ = -1;               // position of the hot item
  bool submenuInitialised_ = false;
  HWND menuWindow_ = nullptr;
  HWND submenuWindow_ = nullptr;
  HBITMAP face_ = nullptr;  // the picture item's bitmap, once checked
  bool succeeded_ = false;
  std::wstring report_;
};
