/*
 * Builds PNG files from a sample callback and computes the colour each pixel should decode to.
 * EncodePng walks the interlace passes, packs and filters each scanline, streams the lines through
 * one Deflater and then wraps the compressed bytes in chunks. FindPngChunk and FixPngChunkCrc let
 * a test alter a finished file and make its checksum match again. ExpectedPngPixel reads the same
 * callback, so its answer does not depend on the encoder.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace qvtest {
namespace {

// Most significant byte first, as PNG stores integers: 258 becomes 00 00 01 02.
void PutBe32(Bytes& b, uint32_t v) {
  for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}

struct Pass {
  uint32_t x0, y0, dx, dy;
};
const Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
const Pass kPlain = {0, 0, 1, 1};

// PNG's Paeth predictor picks the neighbour nearest to a + b - c, ties going to a, then b. With a
// = 10, b = 20 and c = 12, p is 18 and the distances are 8, 2 and 6, so b wins.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Deflates into OUT as the scanlines are made, so a big picture never needs
// its raw bytes in memory.
class Deflater {
public:
  explicit Deflater(int level) { deflateInit(&m_z, level); }
  ~Deflater() { deflateEnd(&m_z); }
  // Loops while input is left or the buffer came back full, since more output may be waiting. The
  // last call also goes on until zlib reports the end of the stream.
  void Add(const uint8_t* data, size_t n, bool last) {
    m_z.next_in = const_cast<Bytef*>(data);
    m_z.avail_in = uInt(n);
    int rc;
    do {
      uint8_t buf[65536];
      m_z.next_out = buf;
      m_z.avail_out = sizeof buf;
      rc = deflate(&m_z, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buf, buf + (sizeof buf - m_z.avail_out));
    } while (m_z.avail_in > 0 || (last && rc != Z_STREAM_END) || m_z.avail_out == 0);
  }
  Bytes out;

private:
  z_stream m_z{};
};

}  // namespace

int PngChannels(uint8_t colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

Bytes PngChunk(const char* type, const Bytes& data) {
  const size_t n = data.size();
  Bytes b(12 + n);
  for (int k = 0; k < 4; ++k) {
    b[k] = uint8_t(n >> (24 - 8 * k));
    b[4 + k] = uint8_t(type[k]);
  }
  if (n) std::memcpy(&b[8], data.data(), n);
  const uLong crc = crc32(0, &b[4], uInt(n + 4));
  for (int k = 0; k < 4; ++k) b[8 + n + k] = uint8_t(crc >> (24 - 8 * k));
  return b;
}

Bytes EncodePng(const PngPicture& p) {
  const int channels = PngChannels(p.colorType);
  const uint32_t bitsPerPixel = uint32_t(channels) * p.bitDepth;
  // Filters look back one whole pixel, or one byte when a pixel is narrower than that: 16-bit RGB
  // gives 6, 1-bit gray gives 1.
  const size_t bpp = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;  // filter distance
  Deflater z(p.level);
  uint64_t filterIndex = 0;
  for (int pass = 0; pass < (p.interlaced ? 7 : 1); ++pass) {
    const Pass& ps = p.interlaced ? kAdam7[pass] : kPlain;
    // A small picture has no pixels in some passes: at width 4 the second pass, which starts at
    // column 4, writes no scanlines.
    if (ps.x0 >= p.width || ps.y0 >= p.height) continue;
    // Rounded up, so a partial step still counts: width 10 in the first pass gives (10 + 7) / 8 =
    // 2, columns 0 and 8.
    const uint32_t w = (p.width - ps.x0 + ps.dx - 1) / ps.dx;
    const size_t rowBytes = (size_t(w) * bitsPerPixel + 7) / 8;
    // Each pass is filtered on its own, its first scanline against a row of zeros.
    Bytes prev(rowBytes, 0), raw(rowBytes), line(rowBytes + 1);
    for (uint32_t y = ps.y0; y < p.height; y += ps.dy) {
      std::fill(raw.begin(), raw.end(), 0);
      size_t bit = 0;
      for (uint32_t i = 0; i < w; ++i) {
        for (int c = 0; c < channels; ++c, bit += p.bitDepth) {
          const uint32_t v = p.sample(ps.x0 + i * ps.dx, y, c);
          if (p.bitDepth == 16) {
            raw[bit / 8] = uint8_t(v >> 8);
            raw[bit / 8 + 1] = uint8_t(v);
          } else if (p.bitDepth == 8) {
            raw[bit / 8] = uint8_t(v);
          } else {
            // Fills each byte from its high bits down: at depth 2 the third sample has bit % 8 = 4
            // and moves left by 2. The OR needs the row cleared beforehand.
            raw[bit / 8] |= uint8_t(v << (8 - p.bitDepth - bit % 8));
          }
        }
      }
      const int filter = int(filterIndex++ % 5);
      line[0] = uint8_t(filter);
      for (size_t i = 0; i < rowBytes; ++i) {
        // Prediction uses unfiltered bytes, which a decoder has already restored at this point.
        // The stored difference wraps modulo 256: 3 - 5 is kept as 254.
        const int a = i >= bpp ? raw[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
        line[i + 1] = uint8_t(raw[i] - predictor);
      }
      z.Add(line.data(), line.size(), false);
      prev = raw;
    }
  }
  const Bytes zeros(1 << 20, 0);
  for (uint64_t left = p.trailingZeros; left > 0;) {
    const size_t n = left < zeros.size() ? size_t(left) : zeros.size();
    z.Add(zeros.data(), n, false);
    left -= n;
  }
  // Finishes the stream; zlib may hold back output until now, so the chunks can be cut only after
  // this.
  z.Add(nullptr, 0, true);

  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBe32(ihdr, p.width);
  PutBe32(ihdr, p.height);
  ihdr.insert(ihdr.end(), {p.bitDepth, p.colorType, 0, 0, uint8_t(p.interlaced ? 1 : 0)});
  const auto append = [&](const Bytes& chunk) { file.insert(file.end(), chunk.begin(), chunk.end()); };
  append(PngChunk("IHDR", ihdr));
  if (!p.palette.empty()) append(PngChunk("PLTE", p.palette));
  if (!p.trns.empty()) append(PngChunk("tRNS", p.trns));
  for (const auto& extra : p.extraChunks) append(PngChunk(extra.first.c_str(), extra.second));
  for (size_t at = 0; at < z.out.size(); at += p.idatBytes) {
    const size_t n = z.out.size() - at < p.idatBytes ? z.out.size() - at : p.idatBytes;
    append(PngChunk("IDAT", Bytes(z.out.begin() + at, z.out.begin() + at + n)));
  }
  append(PngChunk("IEND", {}));
  return file;
}

size_t FindPngChunk(const Bytes& file, const char* type) {
  // The signature takes the first 8 bytes, so no chunk starts at 0 and that value can mean not
  // found.
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                            file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
    at += size_t(length) + 12;
  }
  return 0;
}

void FixPngChunkCrc(Bytes& file, size_t offset) {
  const uint32_t length = uint32_t(file[offset]) << 24 | uint32_t(file[offset + 1]) << 16 |
                          uint32_t(file[offset + 2]) << 8 | file[offset + 3];
  const uLong crc = crc32(0, &file[offset + 4], uInt(length + 4));
  for (int k = 0; k < 4; ++k) file[offset + 8 + length + k] = uint8_t(crc >> (24 - 8 * k));
}

Rgba ExpectedPngPixel(const PngPicture& p, uint32_t x, uint32_t y) {
  // At depth 2 the maximum is 3, so a sample of 2 scales to 2 * 255 / 3 = 170.
  const uint32_t max = (1u << p.bitDepth) - 1;
  // To 8 bits the way a decoder scales: 16-bit samples keep their high byte.
  const auto to8 = [&](uint32_t v) { return p.bitDepth == 16 ? int(v >> 8) : int(v * 255 / max); };
  const auto s = [&](int c) { return p.sample(x, y, c); };
  const auto trns16 = [&](size_t i) { return uint32_t(p.trns[i]) << 8 | p.trns[i + 1]; };
  switch (p.colorType) {
    case 0: {
      const int v = to8(s(0));
      // The transparent colour is compared at full depth, before scaling, so 16-bit samples that
      // differ only in the low byte stay distinct.
      const bool clear = p.trns.size() == 2 && s(0) == trns16(0);
      return {v, v, v, clear ? 0 : 255};
    }
    case 2: {
      const bool clear = p.trns.size() == 6 && s(0) == trns16(0) && s(1) == trns16(2) && s(2) == trns16(4);
      return {to8(s(0)), to8(s(1)), to8(s(2)), clear ? 0 : 255};
    }
    case 3: {
      const uint32_t i = s(0);
      // Palette entries beyond the end of tRNS are opaque.
      return {p.palette[i * 3], p.palette[i * 3 + 1], p.palette[i * 3 + 2], i < p.trns.size() ? p.trns[i] : 255};
    }
    case 4: return {to8(s(0)), to8(s(0)), to8(s(0)), to8(s(1))};
    default: return {to8(s(0)), to8(s(1)), to8(s(2)), to8(s(3))};
  }
}

}  // namespace qvtest
