// A look at a picture file's own size fields before the system's picture
// loader sees it. The loader trusts them for bitmaps, icons, cursors and
// metafiles and reads past the end of a truncated or corrupt file, and the
// metafile player replays whatever records it is given; such a file is
// refused here instead. Other formats are left to the loader.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

// How much of a file's start the caller reads before the check.
constexpr size_t kPictureHeadBytes = 64 * 1024;

// Where the check reads what lies beyond the head: icon images and metafile
// records can be anywhere in the file.
class PictureFileReader {
public:
  // Copies up to COUNT bytes from OFFSET into TO and answers how many were
  // copied: fewer only at the end of the file or when reading fails.
  virtual size_t ReadAt(uint64_t offset, uint8_t* to, size_t count) = 0;

protected:
  ~PictureFileReader() = default;
};

// head: the first bytes of the file (up to kPictureHeadBytes, fewer when the
// file is shorter); fileSize: the whole file's size; rest: the whole file,
// for what the head does not hold. False for an empty file (which the loader
// turns into a picture of no type and no size), for a bitmap, icon, cursor or
// metafile whose structure does not fit in the file, and for a metafile that
// draws what cannot be drawn. The loader reads the picture after any number
// of 8-byte stream headers; so does the check.
bool PictureFileIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize, PictureFileReader& rest);

}  // namespace quorvel
