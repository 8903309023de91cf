#include "decoders/AreaReducer.h"

#include <algorithm>

#include "decoders/DecodeBudget.h"

using quorvel::BufferBytes;
using quorvel::SumBytes;

namespace {

int AtLeastOne(int v) { return std::max(1, v); }

uint8_t Rounded(float sum) { return uint8_t(std::min(255.0f, std::max(0.0f, sum + 0.5f))); }

}  // namespace

// An input row lies under ceil(out / in) + 1 output rows at most; one more for
// a boundary that rounding puts on the wrong side.
int CAreaReducer::OpenRowsAtMost(int inHeight, int outHeight) {
  return std::min(outHeight, outHeight / inHeight + 3);
}

uint64_t CAreaReducer::MemoryBytes(int inWidth, int inHeight, int outWidth, int outHeight, int channels) {
  const uint64_t inW = uint64_t(AtLeastOne(inWidth)), inH = uint64_t(AtLeastOne(inHeight));
  const uint64_t outW = uint64_t(AtLeastOne(outWidth)), outH = uint64_t(AtLeastOne(outHeight));
  const uint64_t c = uint64_t(AtLeastOne(channels));
  const uint64_t rowValues = BufferBytes(outW, c);
  const uint64_t open = uint64_t(OpenRowsAtMost(int(inH), int(outH)));
  // Per output cell a run and where its weights start; weights as
  // ResampleTaps::Area reserves them.
  return SumBytes({BufferBytes(outW + outH, 2 * sizeof(int) + sizeof(size_t)),   // runs
                   BufferBytes(inW + 2 * outW + inH + 2 * outH, sizeof(float)),   // their weights
                   BufferBytes(BufferBytes(rowValues, 1 + open), sizeof(float)),  // the row and the sums
                   BufferBytes(rowValues, outH)});                                // the result
}

CAreaReducer::CAreaReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels)
    : m_inW(AtLeastOne(inWidth)), m_inH(AtLeastOne(inHeight)), m_outW(AtLeastOne(outWidth)),
      m_outH(AtLeastOne(outHeight)), m_channels(AtLeastOne(channels)), m_x(ResampleTaps::Area(m_inW, m_outW)),
      m_y(ResampleTaps::Area(m_inH, m_outH)), m_openRows(OpenRowsAtMost(m_inH, m_outH)) {
  m_row.resize(size_t(m_outW) * m_channels);
  m_sums.assign(m_row.size() * size_t(m_openRows), 0.0f);
  m_out.assign(m_row.size() * size_t(m_outH), 0);
}

// Output row Y's sums as bytes; its sums are cleared for the row that uses
// them next.
void CAreaReducer::Finish(int outRow) {
  float* sums = Sums(outRow);
  uint8_t* out = &m_out[size_t(outRow) * m_row.size()];
  for (size_t k = 0; k < m_row.size(); ++k) {
    out[k] = Rounded(sums[k]);
    sums[k] = 0.0f;
  }
}

void CAreaReducer::AddRow(const uint8_t* row) {
  if (m_rowsIn >= m_inH) return;
  const int r = m_rowsIn++;
  const int c = m_channels;
  for (int x = 0; x < m_outW; ++x) {
    float* out = &m_row[size_t(x) * c];
    std::fill(out, out + c, 0.0f);
    const uint8_t* in = row + size_t(m_x.first[size_t(x)]) * c;
    const float* w = &m_x.weights[m_x.at[size_t(x)]];
    for (int i = 0; i < m_x.count[size_t(x)]; ++i, in += c) {
      for (int k = 0; k < c; ++k) out[k] += w[i] * in[k];
    }
  }
  // Output rows are ordered, so the ones this input row reaches start at or after
  // the first one the previous rows could still reach; those before it are done.
  while (m_firstOpenRow < m_outH) {
    const size_t y = size_t(m_firstOpenRow);
    if (m_y.first[y] + m_y.count[y] > r) break;
    Finish(m_firstOpenRow++);
  }
  for (int y = m_firstOpenRow; y < m_outH && y < m_firstOpenRow + m_openRows; ++y) {
    const int first = m_y.first[size_t(y)];
    if (first > r) break;
    const float w = m_y.weights[m_y.at[size_t(y)] + size_t(r - first)];
    float* acc = Sums(y);
    for (size_t k = 0; k < m_row.size(); ++k) acc[k] += w * m_row[k];
  }
}

void CAreaReducer::AddZeroRows(int count) {
  // Rows of zeros add nothing to any sum; the rows they finish are finished
  // by the next AddRow or read as they are by Result.
  if (count > 0) m_rowsIn = count > m_inH - m_rowsIn ? m_inH : m_rowsIn + count;
}

const std::vector<uint8_t>& CAreaReducer::Result() {
  // The rows still open hold what has arrived so far; their sums stay, so
  // later rows still add to them.
  const int end = std::min(m_outH, m_firstOpenRow + m_openRows);
  for (int y = m_firstOpenRow; y < end; ++y) {
    const float* sums = Sums(y);
    uint8_t* out = &m_out[size_t(y) * m_row.size()];
    for (size_t k = 0; k < m_row.size(); ++k) out[k] = Rounded(sums[k]);
  }
  return m_out;
}
