// The handler object: one per context menu the shell builds. It admits the
// first selected file by its extension, owns the Quorvel submenu and the
// thumbnail, and carries out the submenu's two commands. It does not draw: the
// popup hook does when the submenu opens.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <cstddef>
#include "ComObject.h"
#include "Quorvel_h.h"
#include "thumbnail/ThumbnailRenderer.h"

// MENUITEMINFOW up to hbmpItem: the structure version every Windows accepts
// (44 bytes on 32-bit Windows); the later fields are not used.
constexpr UINT kMenuItemInfoSize = offsetof(MENUITEMINFOW, hbmpItem);

// Positions of the Quorvel submenu's items.
constexpr UINT kSettingsItem = 0;
constexpr UINT kPictureItem = 2;
// Command offsets: 0 the settings item, 1 the picture item.
constexpr UINT kCommandCount = 2;

class CtxMenu : public ICtxMenu, public IContextMenu, public IShellExtInit, public CComObjectRoot {
public:
  CtxMenu();
  virtual ~CtxMenu();
  CtxMenu(const CtxMenu&) = delete;
  CtxMenu& operator=(const CtxMenu&) = delete;

  static const QiEntry* InterfaceTable();

  // ICtxMenu
  STDMETHODIMP GetVersion(ULONG* ver) override;
  STDMETHODIMP GetModulePath(BSTR* path) override;
  // IContextMenu
  STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                UINT uFlags) override;
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
  STDMETHODIMP GetCommandString(UINT_PTR idCmd, UINT uType, UINT* reserved, CHAR* name,
                                UINT cchMax) override;
  // IShellExtInit
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;

  // For the popup hook.
  HMENU Submenu() const { return m_submenu; }
  CThumbnailTarget& Thumbnail() { return m_thumb; }

private:
  // Initialize once the data object is known; may throw.
  HRESULT ReadSelection(IDataObject* pdtobj);
  bool IsAdmitted() const;
  void DiscardThumbnail();
  // The picture item's command; may throw.
  void OpenFile(const CMINVOKECOMMANDINFO& ici) const;

  HMENU m_parentMenu = nullptr;
  HMENU m_submenu = nullptr;
  bool m_holdsHook = false;  // this object counts in its thread's hook record
  CThumbnailTarget m_thumb;  // the bitmap (owned) and the file path
};
