/*
 * Checks the two caption texts of a thumbnail: the pixel size with the file size in kilobytes, and
 * the file's name without its folders. Both are compared as whole strings, so spacing and the
 * single decimal count too.
 */
#include "thumbnail/Captions.h"

#include <gtest/gtest.h>

#include "Narrow.h"

namespace {
using namespace quorvel;
using qvtest::Narrow;

TEST(InformationCaption, ShowsPixelsAndKilobytes) {
  struct Row { int32_t w, h; uint64_t bytes; const char* expected; };
  // Bytes are divided by 1024 and rounded to one decimal: 17917 / 1024 = 17.497 gives 17.5. The
  // 1280 row tells rounding halves up from rounding halves to even, which would give 1.2.
  const Row rows[] = {
      {1024, 768, 102400, "1024 x 768  100.0KB"},
      {640, 480, 0, "640 x 480  0.0KB"},
      {1, 1, 51, "1 x 1  0.0KB"},        // 0.0498 KB
      {1, 1, 52, "1 x 1  0.1KB"},        // 0.0508 KB
      {1, 1, 1280, "1 x 1  1.3KB"},      // exactly 1.25: halves round up
      {1, 1, 1023, "1 x 1  1.0KB"},
      {300, 200, 17917, "300 x 200  17.5KB"},
      {-2147483647 - 1, -2147483647 - 1, 4294967295u,
       "-2147483648 x -2147483648  4194304.0KB"},
      {7, 9, 5ull << 32, "7 x 9  20971520.0KB"},  // beyond 4 GB the size is not cut to 32 bits
  };
  for (const Row& r : rows)
    EXPECT_EQ(Narrow(InformationCaption(r.w, r.h, r.bytes)), r.expected) << r.bytes << " bytes";
}

TEST(NameCaption, IsTheLastComponent) {
  struct Row { const wchar_t* path; const wchar_t* expected; };
  // A backslash, a slash and a drive's colon each end the folder part; a path ending in a
  // separator has an empty name.
  const Row rows[] = {
      {L"C:\\Users\\me\\Pictures\\cat.jpg", L"cat.jpg"},
      {L"C:\\Users\\me/Pictures/cat.jpg", L"cat.jpg"},
      {L"\\\\server\\share\\dir\\a&b.bmp", L"a&b.bmp"},
      {L"C:cat.jpg", L"cat.jpg"},
      {L"cat.jpg", L"cat.jpg"},
      {L"C:\\dir.with.dots\\noext", L"noext"},
      {L"C:\\dir\\archive.tar.gz", L"archive.tar.gz"},
      {L"C:\\dir\\", L""},
      {L"", L""},
      // UTF-16 has no trail byte that could pass for a separator.
      {L"C:\\\u5199\u771F\\\u8868\u793A.bmp", L"\u8868\u793A.bmp"},
  };
  for (const Row& r : rows) EXPECT_EQ(NameCaption(r.path), r.expected) << Narrow(r.path);
}

}  // namespace
