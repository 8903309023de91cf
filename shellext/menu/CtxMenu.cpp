#include "menu/CtxMenu.h"
#include <shellapi.h>
#include <string>
#include "ExceptionBarrier.h"
#include "Registrar.h"
#include "menu/ExtensionList.h"
#include "menu/MenuRegistry.h"
#include "menu/PopupHook.h"
#include "settings/SettingsDialog.h"
#include "resource.h"

namespace {
// Version 2.0: major number in the low word, minor number in the high word.
constexpr ULONG kVersion = MAKELONG(2, 0);
}  // namespace

const QiEntry* CtxMenu::InterfaceTable() {
  static const QiEntry table[] = {
      QI_ENTRY(CtxMenu, ICtxMenu),
      QI_ENTRY(CtxMenu, IContextMenu),
      QI_ENTRY(CtxMenu, IShellExtInit),
      {nullptr, 0},
  };
  return table;
}

CtxMenu::CtxMenu() {
  _Module.Lock();
  m_holdsHook = AcquireThreadHook();
  m_submenu = CreatePopupMenu();
  if (!m_submenu) return;  // nothing to register; the object answers on without a submenu
  InsertMenuW(m_submenu, 0, MF_BYPOSITION | MF_STRING, 0, L"");
  InsertMenuW(m_submenu, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  InsertMenuW(m_submenu, 2, MF_BYPOSITION | MF_STRING, 1, L"");
  CMenuRegistryLock lock(g_MenuRegistry);
  g_MenuRegistry.Register(m_submenu, this);
}

CtxMenu::~CtxMenu() {
  if (m_holdsHook) ReleaseThreadHook();
  // Take the popup item out of the shell's menu if the shell has not
  // destroyed that menu yet; deleting the item destroys the submenu with it.
  bool submenuGone = false;
  if (m_submenu && m_parentMenu && IsMenu(m_parentMenu)) {
    const int count = GetMenuItemCount(m_parentMenu);
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW mii = {};
      mii.cbSize = kMenuItemInfoSize;
      mii.fMask = MIIM_SUBMENU;
      if (GetMenuItemInfoW(m_parentMenu, i, TRUE, &mii) && mii.hSubMenu == m_submenu) {
        submenuGone = DeleteMenu(m_parentMenu, i, MF_BYPOSITION) != FALSE;
        break;
      }
    }
  }
  DiscardThumbnail();
  if (m_submenu) {
    if (!submenuGone && IsMenu(m_submenu)) DestroyMenu(m_submenu);
    CMenuRegistryLock lock(g_MenuRegistry);
    g_MenuRegistry.Unregister(m_submenu, this);
  }
  _Module.Unlock();
}

void CtxMenu::DiscardThumbnail() {
  if (m_thumb.m_bitmap) DeleteObject(m_thumb.m_bitmap);
  m_thumb.m_bitmap = nullptr;
}

STDMETHODIMP CtxMenu::GetVersion(ULONG* ver) {
  if (!ver) return E_POINTER;
  *ver = kVersion;
  return S_OK;
}

STDMETHODIMP CtxMenu::GetModulePath(BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  return qvcom::ComBarrier([&] {
    const std::wstring file = ModuleFileName(_Module.GetModuleInstance());
    *path = SysAllocStringLen(file.data(), static_cast<UINT>(file.size()));
    return *path ? S_OK : E_OUTOFMEMORY;
  });
}

STDMETHODIMP CtxMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY) {
  DiscardThumbnail();
  if (!pdtobj) return E_POINTER;
  const HRESULT hr = qvcom::ComBarrier([&] { return ReadSelection(pdtobj); });
  if (FAILED(hr)) m_thumb.m_path[0] = L'\0';  // a refused selection leaves no file behind
  return hr;
}

HRESULT CtxMenu::ReadSelection(IDataObject* pdtobj) {
  FORMATETC fmt = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (FAILED(pdtobj->GetData(&fmt, &medium))) return E_FAIL;
  bool named = false;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    // Only the first file counts. A name that does not fit whole is refused
    // rather than cut, since a cut path names another file.
    auto drop = static_cast<HDROP>(medium.hGlobal);
    const UINT len = DragQueryFileW(drop, 0, nullptr, 0);
    named = len > 0 && len < MAX_PATH && DragQueryFileW(drop, 0, m_thumb.m_path, MAX_PATH) == len;
  }
  ReleaseStgMedium(&medium);  // releases through pUnkForRelease when the source set one
  return named && IsAdmitted() ? S_OK : E_FAIL;
}

bool CtxMenu::IsAdmitted() const { return IsListedExtension(m_thumb.m_path); }

// Flags are not consulted: the submenu goes in for every kind of menu,
// CMF_DEFAULTONLY included. Both items need an identifier of the shell's
// range; with less room nothing goes in, since an identifier beyond
// idCmdLast belongs to another handler and choosing it would run that
// handler's command.
STDMETHODIMP CtxMenu::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT) {
  if (idCmdLast < idCmdFirst || idCmdLast - idCmdFirst < kCommandCount - 1)
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  MENUITEMINFOW mii = {};
  mii.cbSize = kMenuItemInfoSize;
  mii.fMask = MIIM_TYPE | MIIM_ID;
  mii.fType = MFT_STRING;
  mii.wID = idCmdFirst;
  mii.dwTypeData = const_cast<LPWSTR>(L"Quorvelの設定(&P)");
  SetMenuItemInfoW(m_submenu, kSettingsItem, TRUE, &mii);
  mii.fType = MFT_BITMAP;  // no face until the submenu opens
  mii.wID = idCmdFirst + 1;
  mii.dwTypeData = nullptr;
  SetMenuItemInfoW(m_submenu, kPictureItem, TRUE, &mii);

  InsertMenuW(hmenu, indexMenu, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  InsertMenuW(hmenu, indexMenu + 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(m_submenu), L"Quorvel");
  m_parentMenu = hmenu;
  return MAKE_HRESULT(SEVERITY_SUCCESS, 0, kCommandCount);  // highest offset used + 1
}

STDMETHODIMP CtxMenu::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
  if (!pici) return E_INVALIDARG;
  // A verb string offers nothing here. Only IS_INTRESOURCE tells an offset
  // from a pointer: on 64-bit Windows a string may lie where bits 16-31 of
  // its address are zero.
  if (!IS_INTRESOURCE(pici->lpVerb)) return S_OK;
  return qvcom::ComBarrier([&] {
    switch (LOWORD(reinterpret_cast<UINT_PTR>(pici->lpVerb))) {
      case 0:
        RunSettingsCommand();
        break;
      case 1:
        OpenFile(*pici);
        break;
      default:
        break;
    }
    return S_OK;
  });
}

void CtxMenu::OpenFile(const CMINVOKECOMMANDINFO& ici) const {
  if (!m_thumb.m_path[0]) return;
  std::wstring dir;
  const auto& ex = reinterpret_cast<const CMINVOKECOMMANDINFOEX&>(ici);
  if (ici.cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (ici.fMask & CMIC_MASK_UNICODE) && ex.lpDirectoryW) {
    dir = ex.lpDirectoryW;
  } else if (ici.lpDirectory) {
    const int n = MultiByteToWideChar(CP_ACP, 0, ici.lpDirectory, -1, nullptr, 0);
    if (n > 0) {
      dir.resize(n);
      MultiByteToWideChar(CP_ACP, 0, ici.lpDirectory, -1, &dir[0], n);
      dir.resize(n - 1);
    }
  }
  ShellExecuteW(nullptr, L"open", m_thumb.m_path, nullptr, dir.empty() ? nullptr : dir.c_str(), SW_SHOW);
}

STDMETHODIMP CtxMenu::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) { return E_NOTIMPL; }
