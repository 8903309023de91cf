#include "thumbnail/Captions.h"

#include <cstdio>

namespace quorvel {

std::wstring InformationCaption(int32_t width, int32_t height, uint64_t fileBytes) {
  // Tenths of a kilobyte in integers, so every platform prints the same digits
  // (C libraries differ in how "%.1f" rounds an exact half).
  const uint64_t tenths = (fileBytes / 1024) * 10 + ((fileBytes % 1024) * 10 + 512) / 1024;
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d  %llu.%lluKB", static_cast<int>(width),
                static_cast<int>(height), static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::wstring NameCaption(std::wstring_view path) {
  const size_t sep = path.find_last_of(L"\\/");
  if (sep != std::wstring_view::npos) return std::wstring(path.substr(sep + 1));
  if (path.size() >= 2 && path[1] == L':') return std::wstring(path.substr(2));
  return std::wstring(path);
}

}  // namespace quorvel
