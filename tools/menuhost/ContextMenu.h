// The context menu Explorer builds for a right-click on files: a few items of
// the host's own, then the items of every registered context-menu handler.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <memory>
#include <string>
#include <vector>
#include "Handles.h"

class ContextMenu {
public:
  // Command identifiers of the host's own items; handlers get theirs above.
  enum : UINT { kOpen = 1, kProperties = 2, kFirstHandlerId = 0x100, kLastId = 0x7FFF };

  ContextMenu() = default;
  ContextMenu(const ContextMenu&) = delete;
  ContextMenu& operator=(const ContextMenu&) = delete;
  // Releases every handler first, then the menu, as Explorer does.
  ~ContextMenu();

  // Builds the menu for FILES (full paths). They must exist and lie in one
  // folder, as a selection in one Explorer window does; otherwise answers false
  // with a message in *error and builds nothing.
  bool Build(HWND owner, const std::vector<std::wstring>& files, std::wstring* error);

  HMENU Menu() const { return menu_ ? menu_->get() : nullptr; }

  // Position of the top-level item whose text is TEXT, or -1.
  int FindItem(const wchar_t* text) const;

  // Runs the command that TrackPopupMenu returned (0: nothing chosen).
  void Invoke(HWND owner, UINT id, POINT pt);

private:
  struct Handler {
    ComRef<IContextMenu> menu;
    UINT first;  // command range [first, first + count)
    UINT count;
  };
  void AddHandlers(HWND owner, PCIDLIST_ABSOLUTE folder, IDataObject* data);

  std::vector<std::wstring> files_;
  std::wstring directory_;
  std::unique_ptr<PopupMenu> menu_;
  std::vector<Handler> handlers_;
};

// The handler classes registered for all files, in registry order, each once.
std::vector<CLSID> RegisteredContextMenuHandlers();
