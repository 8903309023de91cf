#include "decoders/AreaReducer.h"

#include <algorithm>

#include "decoders/DecodeBudget.h"

namespace {

int AtLeast1(int v) { return std::max(1, v); }

void Round(const float* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(std::min(255.0f, std::max(0.0f, in[i] + 0.5f)));
}

// Rounds the rows it takes into a picture of bytes.
class ByteRows : public CRowSink {
public:
  ByteRows(std::vector<uint8_t>& out, size_t rowBytes) : m_out(out), m_rowBytes(rowBytes) {}
  void TakeRow(int y, const float* row) override { Round(row, m_rowBytes, &m_out[size_t(y) * m_rowBytes]); }

private:
  std::vector<uint8_t>& m_out;
  size_t m_rowBytes;
};

}  // namespace

CAreaReducer::CAreaReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels)
    : m_rowBytes(size_t(AtLeast1(outWidth)) * AtLeast1(channels)),
      m_result(m_rowBytes * AtLeast1(outHeight), 0),
      m_stage(AtLeast1(inWidth), AtLeast1(inHeight), AtLeast1(outWidth), AtLeast1(outHeight), AtLeast1(channels),
              ResampleTaps::Area(AtLeast1(inWidth), AtLeast1(outWidth)),
              ResampleTaps::Area(AtLeast1(inHeight), AtLeast1(outHeight)), *this) {}

void CAreaReducer::TakeRow(int y, const float* row) { Round(row, m_rowBytes, &m_result[size_t(y) * m_rowBytes]); }

std::vector<uint8_t> CAreaReducer::Result() const {
  std::vector<uint8_t> out = m_result;
  ByteRows rows(out, m_rowBytes);
  m_stage.PeekOpenRows(rows);
  return out;
}

uint64_t CAreaReducer::WorkingBytes(int inWidth, int inHeight, int outWidth, int outHeight, int channels) {
  using quorvel::BufferBytes;
  const uint64_t inW = uint64_t(AtLeast1(inWidth)), inH = uint64_t(AtLeast1(inHeight));
  const uint64_t outW = uint64_t(AtLeast1(outWidth)), outH = uint64_t(AtLeast1(outHeight));
  const uint64_t c = uint64_t(AtLeast1(channels));
  // An input row feeds one output row of a picture kept at its height, at most
  // two of a reduction, and one more than the factor of an enlargement.
  const int slots = outH == inH ? 1 : outH < inH ? 2 : int(std::min<uint64_t>((outH + inH - 1) / inH + 1, 1u << 20));
  const uint64_t tapBytes = sizeof(int) * 2 + sizeof(size_t);
  const uint64_t parts[] = {
      BufferBytes(outW + outH, tapBytes),                     // the runs
      BufferBytes(inW + inH + 2 * (outW + outH), sizeof(float)),  // their weights
      BufferBytes(inH + 1, sizeof(int)),                      // counting how many rows a row feeds
      CResampleStage::OpenRowBytes(slots, int(std::min<uint64_t>(inW, 0x7FFFFFFF)), int(c)),
      BufferBytes(outW * c, sizeof(float)),                   // a row after its pass across
      BufferBytes(BufferBytes(outW, outH), c),                // the result
  };
  uint64_t total = 0;
  for (uint64_t p : parts) total = p > ~uint64_t{0} - total ? ~uint64_t{0} : total + p;
  return total;
}
