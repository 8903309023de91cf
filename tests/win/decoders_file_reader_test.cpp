// The file reader the decoders share: blocks of any size add up to the file,
// the whole file within a cap, and a file that changes under it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/FileReader.h"
#include "TestFiles.h"

namespace {

// Scratch files, removed again, are named qvr*.tmp.
constexpr wchar_t kScratchPrefix[] = L"qvr";

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 2654435761u) >> 13);
  return b;
}

TEST(FileReader, PiecesOfAnySizeAddUpToTheFile) {
  const size_t block = CFileReader::kBlockBytes;
  const std::vector<uint8_t> data = Pattern(3 * block + 123);
  const qvtest::ScratchFile scratch(data, kScratchPrefix);
  const std::wstring path = scratch.Path();
  for (size_t piece : {size_t(1), size_t(7), size_t(255), block - 1, block, block + 1, 2 * block + 5, data.size(),
                       data.size() + 100}) {
    CFileReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    EXPECT_EQ(r.Size(), data.size());
    std::vector<uint8_t> got, buf(piece);
    for (;;) {
      const size_t n = r.Read(buf.data(), piece);
      got.insert(got.end(), buf.begin(), buf.begin() + long(n));
      if (n < piece) break;
    }
    EXPECT_TRUE(got == data) << "pieces of " << piece;
    EXPECT_EQ(r.Read(buf.data(), 1), 0u) << "past the end";
    // Back at the start, the first bytes again.
    ASSERT_TRUE(r.Rewind());
    uint8_t first[3] = {};
    EXPECT_EQ(r.Read(first, 3), 3u);
    EXPECT_TRUE(first[0] == data[0] && first[1] == data[1] && first[2] == data[2]);
  }
}

// Skipping and reading at an offset land where they say, inside the block
// held and beyond it, and plain reads go on from there.
TEST(FileReader, SkipsAndOffsetsLandWhereTheySay) {
  const size_t block = CFileReader::kBlockBytes;
  const std::vector<uint8_t> data = Pattern(3 * block + 321);
  const qvtest::ScratchFile scratch(data, kScratchPrefix);
  const std::wstring path = scratch.Path();
  struct Row {
    size_t readFirst;  // bytes read before (fills the block when small)
    uint64_t skip;
  } skips[] = {{10, 0}, {10, 5}, {10, block - 11}, {10, block - 10}, {10, block}, {block + 7, 2 * block},
               {100, data.size() - 100 - 1}};
  for (const Row& row : skips) {
    SCOPED_TRACE(testing::Message() << "read " << row.readFirst << ", skip " << row.skip);
    CFileReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    std::vector<uint8_t> first(row.readFirst);
    ASSERT_EQ(r.Read(first.data(), first.size()), first.size());
    ASSERT_TRUE(r.Skip(row.skip));
    uint8_t next = 0;
    ASSERT_EQ(r.Read(&next, 1), 1u);
    EXPECT_EQ(next, data[row.readFirst + row.skip]);
  }
  CFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  EXPECT_TRUE(r.Skip(data.size() + 5));  // past the end: allowed, and nothing follows
  uint8_t byte = 0;
  EXPECT_EQ(r.Read(&byte, 1), 0u);
  for (uint64_t at : {uint64_t(0), uint64_t(1), uint64_t(block - 2), uint64_t(2 * block + 9), uint64_t(data.size() - 3)}) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    uint8_t four[4] = {};
    const size_t want = at + 4 <= data.size() ? 4 : size_t(data.size() - at);
    ASSERT_EQ(r.ReadAt(at, four, 4), want);
    for (size_t i = 0; i < want; ++i) EXPECT_EQ(four[i], data[at + i]);
    if (want == 4 && at + 4 < data.size()) {
      ASSERT_EQ(r.Read(&byte, 1), 1u);
      EXPECT_EQ(byte, data[at + 4]) << "a plain read goes on after the offset's bytes";
    }
  }
  EXPECT_EQ(r.ReadAt(data.size() + 10, &byte, 1), 0u);
}

TEST(FileReader, WholeFileWithinItsCap) {
  const std::vector<uint8_t> data = Pattern(100000);
  const qvtest::ScratchFile scratch(data, kScratchPrefix);
  const std::wstring path = scratch.Path();
  struct Row {
    uint64_t cap;
    bool ok;
  } rows[] = {{data.size(), true}, {data.size() + 1, true}, {data.size() - 1, false}, {0, false}};
  for (const Row& row : rows) {
    CFileReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    uint8_t skip[10];
    r.Read(skip, sizeof skip);  // whatever was read before, the whole file comes from its start
    std::vector<uint8_t> got;
    EXPECT_EQ(r.ReadAll(got, row.cap), row.ok) << row.cap;
    if (row.ok) EXPECT_TRUE(got == data) << row.cap;
    else EXPECT_TRUE(got.empty()) << "allocated for a file over its cap";
  }
  // Cut short after it was opened: the missing bytes are an error, not garbage.
  CFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  LARGE_INTEGER half{};
  half.QuadPart = LONGLONG(data.size() / 2);
  SetFilePointerEx(f, half, nullptr, FILE_BEGIN);
  SetEndOfFile(f);
  CloseHandle(f);
  std::vector<uint8_t> got;
  EXPECT_FALSE(r.ReadAll(got, data.size()));
  // A missing file does not open.
  CFileReader none;
  EXPECT_FALSE(none.Open((path + L".missing").c_str()));
}

}  // namespace
