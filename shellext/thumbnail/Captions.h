// The two texts that frame a thumbnail. No Windows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// "W x H  S.SKB": the picture's natural pixel size and the file size in
// kilobytes with one decimal (halves round up), e.g. "1024 x 768  100.0KB".
std::wstring InformationCaption(int32_t width, int32_t height, uint64_t fileBytes);

// The last component of a path: what follows the last '\' or '/', or, with
// neither, what follows a leading drive ("C:name.bmp").
std::wstring NameCaption(std::wstring_view path);

}  // namespace quorvel
