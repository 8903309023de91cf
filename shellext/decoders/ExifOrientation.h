// The orientation a camera recorded in a JPEG's EXIF block (APP1, tag 0x0112), and
// what it does to the picture's size. No Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>

// EXIF orientation values: 1 is upright; 5 to 8 turn the picture by a quarter, so
// the picture as seen is the stored one with width and height swapped.
enum : int { kOrientationNormal = 1, kOrientationMax = 8 };

// Reads the orientation from an APP1 segment's payload (the bytes after the
// segment length, starting with "Exif\0\0"). Answers 1 when the block is not EXIF,
// has no orientation, is cut short, or any offset or count in it points outside
// the given bytes; and 1 for a value outside 1..8.
int ReadExifOrientation(const uint8_t* app1, size_t size);

// Scans a JPEG's markers from SOI to the first scan for an EXIF APP1 segment and
// reads its orientation as above. Segment lengths are not trusted: a segment that
// claims more bytes than there are ends the scan (an APP1 cut short is still read
// as far as it goes). Answers 1 when nothing usable is found.
int FindExifOrientation(const uint8_t* file, size_t size);

struct PixelSize {
  int width;
  int height;
};

// The size of the picture as seen: orientations 5 to 8 swap width and height.
PixelSize OrientedSize(PixelSize stored, int orientation);

// Where the pixel (x, y) of the picture as seen comes from in the stored picture
// of the given size, for each orientation (1 or an unknown value: the same place).
struct PixelPoint {
  int x;
  int y;
};
PixelPoint StoredPixelOf(int orientation, int x, int y, PixelSize stored);
