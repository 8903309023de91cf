/*
 * Turns a selection of files into a popup menu that mixes two fixed items with those of in-process
 * shell extensions, then carries out the chosen command. Build checks the paths, makes the shell's
 * data object for them and passes it to AddHandlers, which gives each accepting extension its own
 * block of command identifiers. Invoke later searches those blocks for the owner of the picked
 * command, so the object has to stay alive until Invoke returns. COM must already be initialised
 * on the thread.
 */
#include "ContextMenu.h"
#include <shellapi.h>
#include <algorithm>

namespace {

// The host's own items, worded as Explorer words them in the user's language.
struct OwnTexts {
  const wchar_t* open;
  const wchar_t* properties;
};
OwnTexts OwnItemTexts() {
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE) return {L"開く(&O)", L"プロパティ(&R)"};
  return {L"&Open", L"P&roperties"};
}

std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool ParseGuid(const wchar_t* text, CLSID* clsid) {
  // CLSIDFromString would also take a ProgID; only the braced form counts here.
  return text[0] == L'{' && CLSIDFromString(text, clsid) == NOERROR;
}

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  // The length counts the terminating NUL because -1 is passed, so "C:\a" gives n = 5 and a string
  // of 4; the second call puts its NUL on the string's own terminator.
  const int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<CLSID> RegisteredContextMenuHandlers() {
  std::vector<CLSID> found;
  RegKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers", 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return found;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(key.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    CLSID clsid;
    bool ok = ParseGuid(name, &clsid);
    if (!ok) {
      // A named handler keeps its class in the key's default value.
      wchar_t value[64] = {};
      DWORD cb = sizeof(value) - sizeof(wchar_t);
      ok = RegGetValueW(key.get(), name, nullptr, RRF_RT_REG_SZ, nullptr, value, &cb) == ERROR_SUCCESS &&
           ParseGuid(value, &clsid);
    }
    // The same class may be registered under several names; a second instance would add its items
    // twice.
    if (ok && std::find(found.begin(), found.end(), clsid) == found.end()) found.push_back(clsid);
  }
  return found;
}

ContextMenu::~ContextMenu() {
  handlers_.clear();
  menu_.reset();
}

bool ContextMenu::Build(HWND owner, const std::vector<std::wstring>& files, std::wstring* error) {
  if (files.empty()) {
    *error = L"No file chosen.";
    return false;
  }
  for (const auto& f : files) {
    const DWORD attrs = GetFileAttributesW(f.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = L"File not found:\n" + f;
      return false;
    }
    // Only the text of the folders is compared, ignoring case: C:\Pics\a.png and c:\pics\b.png
    // pass together.
    if (lstrcmpiW(DirectoryOf(f).c_str(), DirectoryOf(files[0]).c_str()) != 0) {
      *error = L"The files must lie in one folder:\n" + files[0] + L"\n" + f;
      return false;
    }
  }

  // The shell's own data object for the selection: what Explorer hands over.
  std::vector<Pidl> absolute(files.size());
  // These point into the lists owned by absolute, so absolute must stay untouched until
  // GetUIObjectOf has returned.
  std::vector<PCUITEMID_CHILD> children;
  ComRef<IShellFolder> folder;
  for (size_t i = 0; i < files.size(); ++i) {
    HRESULT hr = SHParseDisplayName(files[i].c_str(), nullptr, absolute[i].put(), 0, nullptr);
    if (FAILED(hr)) {
      *error = L"The shell cannot parse the path:\n" + files[i];
      return false;
    }
    if (i == 0) {
      PCUITEMID_CHILD child = nullptr;
      if (FAILED(SHBindToParent(absolute[0].get(), IID_IShellFolder, folder.put(), &child))) {
        *error = L"The shell cannot open the folder of:\n" + files[0];
        return false;
      }
    }
    children.push_back(ILFindLastID(absolute[i].get()));
  }
  ComRef<IDataObject> data;
  if (FAILED(folder->GetUIObjectOf(owner, static_cast<UINT>(children.size()), children.data(), IID_IDataObject,
                                   nullptr, data.put()))) {
    *error = L"The shell gave no data object for the selection.";
    return false;
  }
  // ILRemoveLastID shortens the list in place, so it works on a copy and leaves absolute[0], which
  // children[0] points into, whole.
  Pidl folderPidl(ILClone(absolute[0].get()));
  ILRemoveLastID(folderPidl.get());

  // The members change only from here on, so a Build that failed above leaves an earlier menu as
  // it was. Old handlers go before the menu they added items to.
  handlers_.clear();
  files_ = files;
  directory_ = DirectoryOf(files[0]);
  menu_ = std::make_unique<PopupMenu>();
  const OwnTexts texts = OwnItemTexts();
  AppendMenuW(Menu(), MF_STRING, kOpen, texts.open);
  SetMenuDefaultItem(Menu(), kOpen, FALSE);
  AddHandlers(owner, folderPidl.get(), data.get());
  AppendMenuW(Menu(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(Menu(), MF_STRING, kProperties, texts.properties);
  return true;
}

void ContextMenu::AddHandlers(HWND owner, PCIDLIST_ABSOLUTE folder, IDataObject* data) {
  RegKey progId;
  RegOpenKeyExW(HKEY_CLASSES_ROOT, L"*", 0, KEY_READ, progId.put());
  UINT next = kFirstHandlerId;
  for (const CLSID& clsid : RegisteredContextMenuHandlers()) {
    ComRef<IShellExtInit> init;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, init.put()))) continue;
    if (FAILED(init->Initialize(folder, data, progId.get()))) continue;  // the handler declines these files
    ComRef<IContextMenu> menu;
    if (FAILED(init->QueryInterface(IID_IContextMenu, menu.put()))) continue;
    // The item count as insert position appends after everything added so far. A handler that
    // starts at 0x100 and reports 3 owns 0x100 to 0x102, and the next one starts at 0x103.
    const HRESULT hr = menu->QueryContextMenu(Menu(), GetMenuItemCount(Menu()), next, kLastId, CMF_NORMAL);
    if (FAILED(hr)) continue;
    // The code part is the highest offset used plus one: the next handler's
    // range starts above it.
    const UINT count = HRESULT_CODE(hr);
    handlers_.push_back({std::move(menu), next, count});
    next += count;
  }
}

int ContextMenu::FindItem(const wchar_t* text) const {
  const int n = GetMenuItemCount(Menu());
  for (int i = 0; i < n; ++i) {
    wchar_t buf[256];
    // Separators and other items without text give length 0 and are skipped. The match includes
    // any ampersand, so "&Open" is not found as "Open".
    if (GetMenuStringW(Menu(), i, buf, 256, MF_BYPOSITION) > 0 && lstrcmpW(buf, text) == 0) return i;
  }
  return -1;
}

void ContextMenu::Invoke(HWND owner, UINT id, POINT pt) {
  if (id == 0) return;
  if (id == kOpen) {
    ShellExecuteW(owner, L"open", files_[0].c_str(), nullptr, directory_.c_str(), SW_SHOWNORMAL);
    return;
  }
  if (id == kProperties) {
    std::wstring text;
    for (const auto& f : files_) text += f + L"\n";
    MessageBoxW(owner, text.c_str(), L"Properties", MB_OK | MB_ICONINFORMATION);
    return;
  }
  for (auto& h : handlers_) {
    // With first = 0x103 and count = 2, identifier 0x104 belongs here and becomes offset 1; a
    // handler that added nothing has count 0 and never matches.
    if (id < h.first || id - h.first >= h.count) continue;
    const UINT offset = id - h.first;
    const std::string directoryA = Narrow(directory_);
    CMINVOKECOMMANDINFOEX ici = {};
    ici.cbSize = sizeof(ici);
    ici.fMask = CMIC_MASK_UNICODE | CMIC_MASK_PTINVOKE;
    ici.hwnd = owner;
    // An offset in place of a verb string: the handler tells the two apart by the zero high part
    // of the pointer.
    ici.lpVerb = MAKEINTRESOURCEA(offset);
    ici.lpVerbW = MAKEINTRESOURCEW(offset);
    ici.lpDirectory = directoryA.c_str();
    ici.lpDirectoryW = directory_.c_str();
    ici.nShow = SW_SHOWNORMAL;
    ici.ptInvoke = pt;
    h.menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&ici));
    return;
  }
}
