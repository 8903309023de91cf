/*
 * Builds the registry key path for a file's extension by string work alone; the registry itself is
 * not touched here.
 */
#include "menu/ExtensionKey.h"

namespace quorvel {

std::u16string_view FileExtension(std::u16string_view path) {
  const size_t sep = path.find_last_of(u"\\/");
  const size_t nameStart = sep == std::u16string_view::npos ? 0 : sep + 1;
  const size_t dot = path.rfind(u'.');
  // A dot in a folder name does not count: in C:\a.b\c the dot is at 4 but the name starts at 7.
  if (dot == std::u16string_view::npos || dot < nameStart) return {};
  return path.substr(dot);
}

namespace {
constexpr std::u16string_view kList = u"\\Extentions";
}  // namespace

std::u16string ExtensionListPath(std::u16string_view settingsKey) {
  std::u16string path;
  path.reserve(settingsKey.size() + kList.size());
  return path.append(settingsKey).append(kList);
}

bool ExtensionKeyPath(std::u16string_view settingsKey, std::u16string_view path,
                      std::u16string& keyPath) {
  keyPath.clear();
  const std::u16string_view ext = FileExtension(path);
  if (ext.empty() || ext.size() > kMaxExtension) return false;
  // The 1 is the joining backslash: ".jpg" needs 11 + 1 + 4 = 16, leaving settingsKey 243
  // characters.
  if (settingsKey.size() + kList.size() + 1 + ext.size() > kMaxKeyPath) return false;
  keyPath = ExtensionListPath(settingsKey);
  keyPath.append(1, u'\\').append(ext);
  return true;
}

}  // namespace quorvel
