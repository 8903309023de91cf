#include "decoders/LanczosReducer.h"

#include <algorithm>

#include "decoders/DecodeBudget.h"

namespace {

int AtLeast1(int v) { return std::max(1, v); }

// Three times the wanted size is where a mean first and Lanczos after comes
// within a fraction of a level of Lanczos over the whole picture.
constexpr int kMiddleFactor = 3;

uint8_t Clamp(float v, float hi) { return uint8_t(std::min(hi, std::max(0.0f, v + 0.5f))); }

}  // namespace

int CLanczosReducer::MiddleSize(int in, int out) {
  in = AtLeast1(in);
  out = AtLeast1(out);
  if (in <= out) return out;
  return int(std::min<int64_t>(in, int64_t(out) * kMiddleFactor));
}

CLanczosReducer::CLanczosReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels)
    : m_channels(std::min(4, AtLeast1(channels))),
      m_rowBytes(size_t(AtLeast1(outWidth)) * m_channels),
      m_result(m_rowBytes * AtLeast1(outHeight), 0),
      m_second(MiddleSize(inWidth, outWidth), MiddleSize(inHeight, outHeight), AtLeast1(outWidth),
               AtLeast1(outHeight), m_channels,
               ResampleTaps::Lanczos3(MiddleSize(inWidth, outWidth), AtLeast1(outWidth)),
               ResampleTaps::Lanczos3(MiddleSize(inHeight, outHeight), AtLeast1(outHeight)), *this),
      m_middle(m_second),
      m_first(AtLeast1(inWidth), AtLeast1(inHeight), MiddleSize(inWidth, outWidth), MiddleSize(inHeight, outHeight),
              m_channels, ResampleTaps::Area(AtLeast1(inWidth), MiddleSize(inWidth, outWidth)),
              ResampleTaps::Area(AtLeast1(inHeight), MiddleSize(inHeight, outHeight)), m_middle) {}

// Lanczos lobes overshoot at edges: values are clamped to the byte range, and
// premultiplied colours to their alpha.
void CLanczosReducer::TakeRow(int y, const float* row) {
  uint8_t* out = &m_result[size_t(y) * m_rowBytes];
  if (m_channels == 4) {
    for (size_t i = 0; i < m_rowBytes; i += 4) {
      const uint8_t a = Clamp(row[i + 3], 255.0f);
      out[i] = Clamp(row[i], a);
      out[i + 1] = Clamp(row[i + 1], a);
      out[i + 2] = Clamp(row[i + 2], a);
      out[i + 3] = a;
    }
  } else {
    for (size_t i = 0; i < m_rowBytes; ++i) out[i] = Clamp(row[i], 255.0f);
  }
}

uint64_t CLanczosReducer::WorkingBytes(int inWidth, int inHeight, int outWidth, int outHeight, int channels) {
  using quorvel::BufferBytes;
  const uint64_t inW = uint64_t(AtLeast1(inWidth)), inH = uint64_t(AtLeast1(inHeight));
  const uint64_t outW = uint64_t(AtLeast1(outWidth)), outH = uint64_t(AtLeast1(outHeight));
  const uint64_t midW = uint64_t(MiddleSize(inWidth, outWidth)), midH = uint64_t(MiddleSize(inHeight, outHeight));
  const uint64_t c = uint64_t(std::min(4, AtLeast1(channels)));
  const uint64_t tapBytes = sizeof(int) * 2 + sizeof(size_t);
  // The area pass feeds each middle row from at most two input rows when it
  // reduces, and one more than the factor when it enlarges.
  const int areaSlots = midH == inH ? 1 : midH < inH ? 2 : int(std::min<uint64_t>((midH + inH - 1) / inH + 1, 1u << 20));
  // The Lanczos pass reaches three output cells to either side, plus rounding;
  // each of its output cells draws on at most 6 * 3 + 2 middle cells.
  const int lanczosSlots = 9;
  const uint64_t lanczosTaps = 6 * kMiddleFactor + 2;
  return quorvel::SumBytes({
      BufferBytes(midW + midH, tapBytes),
      BufferBytes(inW + inH + 2 * (midW + midH), sizeof(float)),
      BufferBytes(inH + 1, sizeof(int)),
      CResampleStage::OpenRowBytes(areaSlots, int(std::min<uint64_t>(inW, 0x7FFFFFFF)), int(c)),
      BufferBytes(midW * c, sizeof(float)),
      BufferBytes(outW + outH, tapBytes),
      BufferBytes(BufferBytes(outW + outH, lanczosTaps), sizeof(float)),
      BufferBytes(midH + 1, sizeof(int)),
      CResampleStage::OpenRowBytes(lanczosSlots, int(std::min<uint64_t>(midW, 0x7FFFFFFF)), int(c)),
      BufferBytes(outW * c, sizeof(float)),
      BufferBytes(BufferBytes(outW, outH), c),
  });
}
