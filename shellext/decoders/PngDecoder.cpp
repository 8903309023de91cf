#include "decoders/PngDecoder.h"

#include <spng.h>

#include <new>

#include "decoders/AlphaComposite.h"
#include "decoders/LanczosReducer.h"
#include "decoders/DecodeBudget.h"
#include "decoders/FileReader.h"
#include "decoders/PngChunkFilter.h"

namespace {

using quorvel::BufferBytes;

// The file as the chunk filter reads it: exactly the bytes asked for, or the end.
class CFileBytes : public quorvel::CByteSource {
public:
  explicit CFileBytes(CFileReader& file) : m_file(file) {}
  bool Read(uint8_t* dst, size_t n) override { return m_file.Read(dst, n) == n; }
  bool Skip(uint64_t n) override { return m_file.Skip(n); }

private:
  CFileReader& m_file;
};

// libspng's read callback: exactly LENGTH bytes of the filtered file, or the end.
int ReadFiltered(spng_ctx*, void* user, void* dst, size_t length) {
  return static_cast<quorvel::CPngChunkFilter*>(user)->Read(static_cast<uint8_t*>(dst), length) ? 0
                                                                                                 : SPNG_IO_EOF;
}

// The kept chunks are small (a palette of 768 bytes at most); nothing else
// reaches the library that it could store or inflate.
constexpr size_t kChunkLimitBytes = 64 * 1024;

}  // namespace

// The filter over the open file and the library's context, released in that
// order's reverse.
struct CPngPicture::State {
  explicit State(CFileReader& file) : bytes(file) {}
  CFileBytes bytes;
  quorvel::CPngChunkFilter filter{bytes};
  spng_ctx* ctx = nullptr;
  bool decoded = false;

  ~State() { if (ctx) spng_ctx_free(ctx); }
};

CPngPicture::CPngPicture() = default;
CPngPicture::~CPngPicture() = default;

PixelSize CPngPicture::Size() const { return {int(m_header.width), int(m_header.height)}; }

bool CPngPicture::Open(const PictureFile& file) {
  m_state.reset();
  m_header = {};
  if (!quorvel::IsPngSignature(file.head, file.headSize)) return false;  // not a PNG: leave it to others
  if (!file.reader || !file.reader->Rewind()) return false;
  std::unique_ptr<State> s(new (std::nothrow) State(*file.reader));
  if (!s) return false;
  s->ctx = spng_ctx_new(0);
  // A kept chunk whose checksum fails is an error, tRNS included: the picture
  // is left to the next source rather than shown without its transparency.
  if (!s->ctx || spng_set_chunk_limits(s->ctx, kChunkLimitBytes, kChunkLimitBytes) ||
      spng_set_crc_action(s->ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR) ||
      spng_set_png_stream(s->ctx, ReadFiltered, &s->filter))
    return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(s->ctx, &ihdr)) return false;
  // Reads the chunks up to the pixel data: their checksums and order are
  // checked before the caption claims a size, and whether the picture may be
  // transparent is known.
  spng_trns trns{};
  const int trnsResult = spng_get_trns(s->ctx, &trns);
  if (trnsResult != 0 && trnsResult != SPNG_ECHUNKAVAIL) return false;
  quorvel::PngHeader header;
  header.width = ihdr.width;
  header.height = ihdr.height;
  header.bitDepth = ihdr.bit_depth;
  header.colorType = ihdr.color_type;
  header.interlaced = ihdr.interlace_method != 0;
  // A picture too big to decode within the budget is still ours: the
  // renderer weighs DrawingBytes and shows it as unsupported, rather than
  // letting a loader that decodes it whole try.
  const int channels = quorvel::PngRowChannels(header, trnsResult == 0);
  m_header = header;
  m_channels = channels;
  m_state = std::move(s);
  return true;
}

// The rows (the whole picture when interlaced), the reduction, its result and
// the pixels handed over.
uint64_t CPngPicture::DrawingBytes(int cx, int cy) const {
  if (!m_state || cx <= 0 || cy <= 0) return 0;  // nothing would be decoded
  const uint64_t fitted = BufferBytes(uint64_t(cx), uint64_t(cy));
  return quorvel::SumBytes({quorvel::PngDecodeBytes(m_header, m_channels),
                            CLanczosReducer::WorkingBytes(int(m_header.width), int(m_header.height), cx, cy, m_channels),
                            BufferBytes(fitted, uint64_t(m_channels)), BufferBytes(fitted, 4)});
}

bool CPngPicture::Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) {
  if (!m_state || m_state->decoded || cx <= 0 || cy <= 0) return false;
  if (!quorvel::FitsDecodeBudget({DrawingBytes(cx, cy)})) return false;
  State& s = *m_state;
  s.decoded = true;  // the stream is read once
  const int channels = m_channels;
  const uint32_t w = m_header.width, h = m_header.height;
  const uint64_t fitted = BufferBytes(uint64_t(cx), uint64_t(cy));
  if (spng_decode_image(s.ctx, nullptr, 0, channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8,
                        SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
    return false;

  const size_t rowBytes = size_t(w) * channels;
  // An interlaced picture's passes fill the whole picture; a plain one needs one row.
  const size_t rows = m_header.interlaced ? h : 1;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rowBytes * rows]);
  if (!buffer) return false;
  CLanczosReducer reducer(int(w), int(h), cx, cy, channels);
  int error = 0;
  do {
    spng_row_info info{};
    if ((error = spng_get_row_info(s.ctx, &info)) != 0) break;
    uint8_t* row = buffer.get() + (m_header.interlaced ? rowBytes * info.row_num : 0);
    error = spng_decode_row(s.ctx, row, rowBytes);
    if ((error == 0 || error == SPNG_EOI) && !m_header.interlaced) {
      if (channels == 4) quorvel::PremultiplyRgbaRow(row, w);
      reducer.AddRow(row);
    }
  } while (error == 0);
  if (error != SPNG_EOI) return false;
  if (m_header.interlaced) {
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = buffer.get() + rowBytes * y;
      if (channels == 4) quorvel::PremultiplyRgbaRow(row, w);
      reducer.AddRow(row);
    }
  }
  buffer.reset();
  if (reducer.RowsAdded() != int(h)) return false;

  const std::vector<uint8_t>& reduced = reducer.Result();
  pixels.assign(size_t(fitted), 0);
  if (channels == 4)
    quorvel::CompositeOnBackground(reduced.data(), pixels.size(), GetRValue(background), GetGValue(background),
                                   GetBValue(background), pixels.data());
  else
    quorvel::PackRgbPixels(reduced.data(), pixels.size(), pixels.data());
  return true;
}
