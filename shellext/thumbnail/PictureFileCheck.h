// A look at a picture file's own size fields before the system's picture
// loader sees it. The loader trusts them for bitmaps, icons, cursors and
// metafiles and reads past the end of a truncated or corrupt file; such a
// file is refused here instead. Other formats are left to the loader.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

// How much of a file's start PictureFileIsIntact wants to see.
constexpr size_t kPictureHeadBytes = 64 * 1024;

// head: the first bytes of the file (up to kPictureHeadBytes, fewer when the
// file is shorter); fileSize: the whole file's size. False for an empty file
// (which the loader turns into a picture of no type and no size) and for a bitmap, icon, cursor or placeable metafile whose structure does
// not fit in the file.
bool PictureFileIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize);

}  // namespace quorvel
