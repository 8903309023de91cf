// The PNG signature and the chunk filter against chunk streams built here:
// what is handed on, what is skipped (and never read), and files that end early.
#include "decoders/PngChunkFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quorvel::CPngChunkFilter;
using Bytes = std::vector<uint8_t>;

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk: length, type, DATA bytes of a pattern, and four bytes standing for
// the checksum (the filter does not look at it).
Bytes Chunk(const char* type, uint32_t dataBytes, uint32_t claimedLength = ~0u) {
  const uint32_t length = claimedLength == ~0u ? dataBytes : claimedLength;
  Bytes b = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(type[i]));
  for (uint32_t i = 0; i < dataBytes; ++i) b.push_back(uint8_t(i * 13 + type[0]));
  b.insert(b.end(), {0xC0, 0xFF, 0xEE, uint8_t(type[3])});
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A file in memory that counts what is read from it and what is skipped.
class MemorySource : public quorvel::CByteSource {
public:
  explicit MemorySource(Bytes data) : m_data(std::move(data)) {}
  bool Read(uint8_t* dst, size_t n) override {
    if (n > m_data.size() - m_at) return false;
    std::memcpy(dst, m_data.data() + m_at, n);
    m_at += n;
    read += n;
    return true;
  }
  bool Skip(uint64_t n) override {
    if (n > m_data.size() - m_at) return false;
    m_at += size_t(n);
    skipped += n;
    return true;
  }
  uint64_t read = 0, skipped = 0;

private:
  Bytes m_data;
  size_t m_at = 0;
};

// TOTAL bytes of the filtered file, asked for in pieces of STEP bytes; then
// the file must end there.
Bytes Drain(CPngChunkFilter& filter, size_t step, size_t total) {
  Bytes out(total);
  for (size_t at = 0; at < total; at += step) {
    if (!filter.Read(out.data() + at, std::min(step, total - at))) {
      ADD_FAILURE() << "refused at " << at << " of " << total;
      return {};
    }
  }
  uint8_t b;
  EXPECT_FALSE(filter.Read(&b, 1)) << "a read after the end";
  EXPECT_FALSE(filter.Read(&b, 1)) << "a second read after the end";
  return out;
}

TEST(PngSignature, OnlyTheEightBytesOfThePngSignature) {
  EXPECT_TRUE(quorvel::IsPngSignature(kSignature.data(), kSignature.size()));
  Bytes longer = Join({kSignature, Chunk("IHDR", 13)});
  EXPECT_TRUE(quorvel::IsPngSignature(longer.data(), longer.size()));
  EXPECT_FALSE(quorvel::IsPngSignature(kSignature.data(), 7)) << "cut short";
  EXPECT_FALSE(quorvel::IsPngSignature(nullptr, 0));
  for (size_t i = 0; i < kSignature.size(); ++i) {
    Bytes b = kSignature;
    b[i] ^= 0x20;  // the case of a letter, or a line end changed
    EXPECT_FALSE(quorvel::IsPngSignature(b.data(), b.size())) << "byte " << i;
  }
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
  EXPECT_FALSE(quorvel::IsPngSignature(jpeg.data(), jpeg.size()));
}

TEST(PngChunkFilter, KeepsCriticalChunksAndTransparencyOnly) {
  struct Row { const char* type; bool kept; };
  const Row rows[] = {
      {"IHDR", true},  {"PLTE", true},  {"IDAT", true},  {"IEND", true},  {"tRNS", true},
      {"ABCD", true},  // a critical chunk nobody knows: the decoder must see and refuse it
      {"tEXt", false}, {"zTXt", false}, {"iTXt", false}, {"iCCP", false}, {"eXIf", false},
      {"gAMA", false}, {"sBIT", false}, {"pHYs", false}, {"acTL", false}, {"fcTL", false},
      {"fdAT", false}, {"abcd", false},
      {"1bcd", true},  {"a bc", true},  {"ab\xff" "d", true},  // no chunk type at all
  };
  for (const Row& row : rows)
    EXPECT_EQ(CPngChunkFilter::Keeps(reinterpret_cast<const uint8_t*>(row.type)), row.kept) << row.type;
}

// A file with a chunk of every kind, read in pieces of many sizes: the kept
// chunks come out whole and in order, the others are skipped, never read.
TEST(PngChunkFilter, HandsOnThePictureChunksWhateverThePieceSize) {
  const Bytes ihdr = Chunk("IHDR", 13), plte = Chunk("PLTE", 768), trns = Chunk("tRNS", 256),
              idat1 = Chunk("IDAT", 5000), idat2 = Chunk("IDAT", 1), iend = Chunk("IEND", 0);
  const Bytes text = Chunk("tEXt", 70000), iccp = Chunk("iCCP", 3000), exif = Chunk("eXIf", 0),
              actl = Chunk("acTL", 8), fdat = Chunk("fdAT", 20000), ztxt = Chunk("zTXt", 9);
  const Bytes file = Join({kSignature, ihdr, text, iccp, plte, trns, exif, actl, idat1, fdat, idat2, ztxt, iend});
  const Bytes want = Join({kSignature, ihdr, plte, trns, idat1, idat2, iend});
  const uint64_t skipped = text.size() + iccp.size() + exif.size() + actl.size() + fdat.size() + ztxt.size();
  for (size_t step : {size_t{1}, size_t{3}, size_t{8}, size_t{13}, size_t{4096}, size_t{8192}, want.size()}) {
    SCOPED_TRACE(step);
    MemorySource source(file);
    CPngChunkFilter filter(source);
    EXPECT_EQ(Drain(filter, step, want.size()), want);
    EXPECT_EQ(filter.SkippedBytes(), skipped);
    // Of a skipped chunk only its length and type are read.
    EXPECT_EQ(source.skipped, skipped - 6 * 8);
    EXPECT_EQ(source.read, want.size() + 6 * 8);
  }
}

TEST(PngChunkFilter, HandsOnChunkLengthsBeyondTheFormatsLimit) {
  // An ancillary chunk claiming 2^31 bytes is no chunk the format allows: it is
  // handed on as it stands, for the decoder to refuse.
  const Bytes bad = Chunk("tEXt", 4, 0x80000000u);
  const Bytes file = Join({kSignature, Chunk("IHDR", 13), bad});
  MemorySource source(file);
  CPngChunkFilter filter(source);
  // The filter hands on the file up to its end, where the chunk's data go on.
  EXPECT_EQ(Drain(filter, 7, file.size()), file);
  EXPECT_EQ(filter.SkippedBytes(), 0u);
}

// A file that ends early ends the filtered file there too: every byte before
// the cut is handed on, none after, and the reads past it keep failing.
TEST(PngChunkFilter, FileCutShortEndsWhereTheCutIs) {
  const Bytes ihdr = Chunk("IHDR", 13), text = Chunk("tEXt", 500), idat = Chunk("IDAT", 300);
  const Bytes file = Join({kSignature, ihdr, text, idat, Chunk("IEND", 0)});
  const Bytes filtered = Join({kSignature, ihdr, idat, Chunk("IEND", 0)});
  const size_t textAt = kSignature.size() + ihdr.size(), idatAt = textAt + text.size();
  struct Row { const char* what; size_t cut; size_t handedOn; };
  const Row rows[] = {
      {"inside the signature", 5, 5},
      {"inside a kept chunk's header", kSignature.size() + 3, kSignature.size()},
      {"inside a kept chunk's data", kSignature.size() + 10, kSignature.size() + 10},
      {"inside a skipped chunk's header", textAt + 5, textAt},
      {"inside a skipped chunk's data", textAt + 200, textAt},
      {"right after a skipped chunk", idatAt, idatAt - text.size()},
      {"inside the pixel data", idatAt + 100, idatAt - text.size() + 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemorySource source(Bytes(file.begin(), file.begin() + row.cut));
    CPngChunkFilter filter(source);
    EXPECT_EQ(Drain(filter, 64, row.handedOn), Bytes(filtered.begin(), filtered.begin() + row.handedOn));
  }
}

}  // namespace
