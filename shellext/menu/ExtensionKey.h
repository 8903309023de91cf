// Which registry key admits a file to the Quorvel submenu: the per-user
// "Extentions" list holds one key per admitted extension.
#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// Longest extension taken from a path, the dot included.
constexpr size_t kMaxExtension = 255;
// Longest key path the registry lookup accepts (a MAX_PATH buffer).
constexpr size_t kMaxKeyPath = 259;

// The extension of the path's last component: from its last '.' to the end,
// the dot included; empty when the last component has no dot. Both '\' and
// '/' end a component.
std::u16string_view FileExtension(std::u16string_view path);

// settingsKey + "\Extentions": the key of the list itself.
std::u16string ExtensionListPath(std::u16string_view settingsKey);

// settingsKey + "\Extentions\" + the path's extension. False (and keyPath
// left empty) when the path has no extension, the extension is longer than
// kMaxExtension, or the key path would be longer than kMaxKeyPath.
bool ExtensionKeyPath(std::u16string_view settingsKey, std::u16string_view path,
                      std::u16string& keyPath);

}  // namespace quorvel
