#include "decoders/AreaReducer.h"

#include <algorithm>
#include <cmath>

// Output cell j covers [j * in / out, (j + 1) * in / out) of the input; each input
// cell it touches gets the share of that interval it overlaps, so the weights of a
// cell add up to 1.
void CAreaReducer::MakeSpans(int in, int out, std::vector<Span>& spans, std::vector<float>& weights) {
  spans.resize(size_t(out));
  const double scale = double(in) / out;
  for (int j = 0; j < out; ++j) {
    const double lo = j * scale, hi = std::min(double(in), (j + 1) * scale);
    const int first = std::min(in - 1, int(std::floor(lo)));
    const int last = std::max(first, std::min(in - 1, int(std::ceil(hi)) - 1));
    spans[size_t(j)] = {first, last - first + 1, weights.size()};
    for (int i = first; i <= last; ++i) {
      const double overlap = std::min(hi, double(i + 1)) - std::max(lo, double(i));
      weights.push_back(float(std::max(0.0, overlap) / (hi - lo)));
    }
  }
}

CAreaReducer::CAreaReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels)
    : m_inW(std::max(1, inWidth)), m_inH(std::max(1, inHeight)), m_outW(std::max(1, outWidth)),
      m_outH(std::max(1, outHeight)), m_channels(std::max(1, channels)) {
  MakeSpans(m_inW, m_outW, m_xSpans, m_xWeights);
  MakeSpans(m_inH, m_outH, m_ySpans, m_yWeights);
  m_row.resize(size_t(m_outW) * m_channels);
  m_acc.assign(size_t(m_outW) * m_outH * m_channels, 0.0f);
}

void CAreaReducer::AddRow(const uint8_t* row) {
  if (m_rowsIn >= m_inH) return;
  const int r = m_rowsIn++;
  const int c = m_channels;
  for (int x = 0; x < m_outW; ++x) {
    const Span& s = m_xSpans[size_t(x)];
    float* out = &m_row[size_t(x) * c];
    std::fill(out, out + c, 0.0f);
    const uint8_t* in = row + size_t(s.first) * c;
    for (int i = 0; i < s.count; ++i, in += c) {
      const float w = m_xWeights[s.weights + size_t(i)];
      for (int k = 0; k < c; ++k) out[k] += w * in[k];
    }
  }
  // Output rows are ordered, so the ones this input row reaches start at or after
  // the first one the previous rows could still reach.
  while (m_firstOpenRow < m_outH) {
    const Span& s = m_ySpans[size_t(m_firstOpenRow)];
    if (s.first + s.count > r) break;
    ++m_firstOpenRow;
  }
  for (int y = m_firstOpenRow; y < m_outH; ++y) {
    const Span& s = m_ySpans[size_t(y)];
    if (s.first > r) break;
    const float w = m_yWeights[s.weights + size_t(r - s.first)];
    float* acc = &m_acc[size_t(y) * m_outW * c];
    for (size_t k = 0; k < m_row.size(); ++k) acc[k] += w * m_row[k];
  }
}

std::vector<uint8_t> CAreaReducer::Result() const {
  std::vector<uint8_t> out(m_acc.size());
  for (size_t i = 0; i < m_acc.size(); ++i)
    out[i] = uint8_t(std::min(255.0f, std::max(0.0f, m_acc[i] + 0.5f)));
  return out;
}
