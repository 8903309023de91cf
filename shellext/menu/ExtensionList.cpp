#include "menu/ExtensionList.h"
#include <string>
#include <string_view>
#include "Module.h"
#include "Registration.h"
#include "menu/ExtensionKey.h"
#include "resource.h"

namespace {

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool KeyOpens(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Only a list the registry reports as not there is missing: one that merely
// cannot be read is the user's.
bool ListMissing(const std::u16string& path) {
  HKEY key = nullptr;
  const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path), 0, KEY_READ, &key);
  if (result == ERROR_SUCCESS) RegCloseKey(key);
  return result == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool IsListedExtension(const wchar_t* path) {
  wchar_t settingsKey[MAX_PATH];
  const int n = LoadStringW(_Module.GetResourceInstance(), IDS_SETTINGS_KEY, settingsKey, MAX_PATH);
  if (n <= 0) return false;
  const std::u16string_view settings(reinterpret_cast<const char16_t*>(settingsKey), n);
  std::u16string keyPath;
  if (!quorvel::ExtensionKeyPath(settings, reinterpret_cast<const char16_t*>(path), keyPath)) return false;
  if (KeyOpens(keyPath)) return true;
  // Registration gives the list to the user it runs as. A standard user who
  // typed an administrator's password at the installer's elevation prompt
  // has none, and is given the one registration would have made.
  if (!ListMissing(quorvel::ExtensionListPath(settings))) return false;
  RegisterCurrentUserDefaults();
  return KeyOpens(keyPath);
}
