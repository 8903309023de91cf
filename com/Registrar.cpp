/*
 * Runs registration scripts against the Windows registry and reports the outcome as an HRESULT.
 * RunResource loads and decodes a script from a module file, then joins the string scripts in
 * RunText, which expands replacements, parses, filters by root and walks the tree through
 * SystemRegistry. Replacements and the root filter stay in the object, so they must be set before
 * a run and also apply to later ones.
 */
#include "Registrar.h"
#include <algorithm>
#include <new>
#include <vector>

namespace {

// The walk's registry: keys opened and created non-volatile with full access,
// in the calling process's own view.
class SystemRegistry : public qvcom::RegistryBackend {
public:
  // These are predefined keys, not opened ones. The walk puts only keys it opened or created into
  // a KeyHolder, so a root is never closed.
  Handle Root(qvcom::RootKey root) override {
    switch (root) {
      case qvcom::RootKey::ClassesRoot: return H(HKEY_CLASSES_ROOT);
      case qvcom::RootKey::CurrentUser: return H(HKEY_CURRENT_USER);
      case qvcom::RootKey::LocalMachine: return H(HKEY_LOCAL_MACHINE);
      case qvcom::RootKey::Users: return H(HKEY_USERS);
      case qvcom::RootKey::CurrentConfig: return H(HKEY_CURRENT_CONFIG);
    }
    return 0;
  }
  bool OpenKey(Handle parent, const std::wstring& name, Handle& key) override {
    HKEY h = nullptr;
    if (RegOpenKeyExW(K(parent), name.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return false;
    key = H(h);
    return true;
  }
  bool CreateKey(Handle parent, const std::wstring& name, Handle& key) override {
    HKEY h = nullptr;
    if (RegCreateKeyExW(K(parent), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &h, nullptr) != ERROR_SUCCESS)
      return false;
    key = H(h);
    return true;
  }
  void CloseKey(Handle key) override { RegCloseKey(K(key)); }
  void DeleteTree(Handle parent, const std::wstring& name) override { RegDeleteTreeW(K(parent), name.c_str()); }
  void DeleteKey(Handle parent, const std::wstring& name) override { RegDeleteKeyW(K(parent), name.c_str()); }
  bool HasSubkeys(Handle key) override {
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(K(key), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return true;  // unknown: keep the key
    return subkeys != 0;
  }
  bool SetString(Handle key, const std::wstring& name, const std::wstring& data) override {
    // REG_SZ data is stored with its terminator and sized in bytes: a text of 3 characters gives
    // (3 + 1) * 2 = 8.
    const DWORD bytes = DWORD((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(K(key), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS;
  }
  void DeleteValue(Handle key, const std::wstring& name) override {
    RegDeleteValueW(K(key), name.empty() ? nullptr : name.c_str());
  }

private:
  static Handle H(HKEY k) { return reinterpret_cast<Handle>(k); }
  static HKEY K(Handle h) { return reinterpret_cast<HKEY>(h); }
};

// An overlong replacement name stays distinguishable as E_FAIL; syntax, key name and registry
// failures share DISP_E_EXCEPTION.
HRESULT ResultOf(qvcom::ScriptError e) {
  switch (e) {
    case qvcom::ScriptError::None: return S_OK;
    case qvcom::ScriptError::LongReplacement: return E_FAIL;
    default: return DISP_E_EXCEPTION;
  }
}

// The error a failed call left, as an HRESULT that is never a success.
HRESULT LastErrorResult() {
  const DWORD err = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a zero error code needs E_FAIL to remain a failure.
  return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
}

class DataFile {
public:
  explicit DataFile(LPCWSTR path) : m_h(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~DataFile() {
    if (m_h) FreeLibrary(m_h);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  HMODULE get() const { return m_h; }

private:
  HMODULE m_h;
};

// The script is plain text in the system code page.
std::wstring DecodeScript(const BYTE* p, DWORD size) {
  if (size == 0) return std::wstring();
  // The first call only measures. With an explicit length no terminator is added, so n is exactly
  // the size of the string.
  const int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(p), int(size), nullptr, 0);
  std::wstring s(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(p), int(size), &s[0], n);
  return s;
}

}  // namespace

HRESULT CRegObject::AddReplacement(LPCWSTR name, LPCWSTR item) {
  if (!name || !item) return E_INVALIDARG;
  try {
    m_replacements.emplace_back(name, item);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CRegObject::RunText(const std::wstring& script, bool reg) {
  try {
    std::wstring expanded;
    qvcom::ScriptError e = qvcom::ExpandReplacements(script, m_replacements, expanded);
    if (e != qvcom::ScriptError::None) return ResultOf(e);
    qvcom::Script tree;
    e = qvcom::ParseScript(expanded, tree);
    if (e != qvcom::ScriptError::None) return ResultOf(e);
    // Filtering comes after parsing, so a syntax error in a block for another root still fails the
    // run.
    if (m_onlyRoot) {
      auto& blocks = tree.blocks;
      blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                  [&](const qvcom::ScriptBlock& b) { return b.root != *m_onlyRoot; }),
                   blocks.end());
    }
    SystemRegistry registry;
    return ResultOf(qvcom::RunScript(tree, reg, registry));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CRegObject::RunResource(LPCWSTR fileName, UINT id, LPCWSTR type, bool reg) {
  std::wstring text;
  {
    // The inner scope frees the file before the script runs; text is a copy by then. On the early
    // returns LastErrorResult is evaluated before the destructor can disturb the last error.
    DataFile file(fileName);
    if (!file.get()) return LastErrorResult();
    HRSRC res = FindResourceW(file.get(), MAKEINTRESOURCEW(id), type);
    if (!res) return LastErrorResult();
    HGLOBAL data = LoadResource(file.get(), res);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) return LastErrorResult();
    try {
      text = DecodeScript(static_cast<const BYTE*>(bytes), SizeofResource(file.get(), res));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return RunText(text, reg);
}

std::wstring ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buf.data(), DWORD(buf.size()));
    if (n == 0) return std::wstring();
    // A truncated path returns n equal to the buffer size, so only a smaller n proves that the
    // whole path fitted. The buffer doubles from 260 through 520 and 1040 up to 66560, where the
    // size test below gives up with an empty string.
    if (n < buf.size()) return std::wstring(buf.data(), n);
    if (buf.size() >= 65536) return std::wstring();  // longer than any path the system makes
    buf.resize(buf.size() * 2);
  }
}
