#include "decoders/ResampleStage.h"

#include <algorithm>
#include <cmath>

#include "decoders/DecodeBudget.h"

namespace {

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = 3.14159265358979323846 * x;
  return std::sin(px) / px;
}

}  // namespace

// Output cell j covers [j * in / out, (j + 1) * in / out) of the input; each input
// cell it touches gets the share of that interval it overlaps.
ResampleTaps ResampleTaps::Area(int in, int out) {
  ResampleTaps t;
  t.first.resize(size_t(out));
  t.count.resize(size_t(out));
  t.at.resize(size_t(out));
  t.weights.reserve(size_t(in) + 2 * size_t(out));
  const double scale = double(in) / out;
  for (int j = 0; j < out; ++j) {
    const double lo = j * scale, hi = std::min(double(in), (j + 1) * scale);
    const int first = std::min(in - 1, int(std::floor(lo)));
    const int last = std::max(first, std::min(in - 1, int(std::ceil(hi)) - 1));
    t.first[size_t(j)] = first;
    t.count[size_t(j)] = last - first + 1;
    t.at[size_t(j)] = t.weights.size();
    for (int i = first; i <= last; ++i) {
      const double overlap = std::min(hi, double(i + 1)) - std::max(lo, double(i));
      t.weights.push_back(float(std::max(0.0, overlap) / (hi - lo)));
    }
  }
  return t;
}

// ImageMagick's resize filter: the kernel is centred on the output cell's
// centre in input coordinates, stretched by the reduction, and the weights of
// the input cells it reaches inside the picture are made to add up to 1.
ResampleTaps ResampleTaps::Lanczos3(int in, int out) {
  if (in == out) {
    ResampleTaps t;
    for (int j = 0; j < out; ++j) {
      t.first.push_back(j);
      t.count.push_back(1);
      t.at.push_back(t.weights.size());
      t.weights.push_back(1.0f);
    }
    return t;
  }
  const double scale = std::max(1.0, double(in) / out), support = 3.0 * scale;
  ResampleTaps t;
  t.first.resize(size_t(out));
  t.count.resize(size_t(out));
  t.at.resize(size_t(out));
  for (int j = 0; j < out; ++j) {
    const double centre = (j + 0.5) * in / out;
    const int first = std::max(0, int(centre - support + 0.5));
    const int stop = std::max(first + 1, std::min(in, int(centre + support + 0.5)));
    t.first[size_t(j)] = first;
    t.count[size_t(j)] = stop - first;
    t.at[size_t(j)] = t.weights.size();
    double sum = 0;
    for (int i = first; i < stop; ++i) {
      const double x = (i + 0.5 - centre) / scale;
      const double w = std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0;
      t.weights.push_back(float(w));
      sum += w;
    }
    for (int i = 0; i < stop - first; ++i) t.weights[t.at[size_t(j)] + size_t(i)] /= float(sum != 0 ? sum : 1);
  }
  return t;
}

int ResampleTaps::MostFed() const {
  if (first.empty()) return 1;
  const int cells = first.back() + count.back();
  std::vector<int> change(size_t(cells) + 1, 0);
  for (size_t j = 0; j < first.size(); ++j) {
    ++change[size_t(first[j])];
    --change[size_t(first[j] + count[j])];
  }
  int most = 1, now = 0;
  for (int c : change) most = std::max(most, now += c);
  return most;
}

CResampleStage::CResampleStage(int inWidth, int inHeight, int outWidth, int outHeight, int channels,
                               ResampleTaps x, ResampleTaps y, CRowSink& sink)
    : m_inH(inHeight), m_outW(outWidth), m_outH(outHeight), m_channels(channels),
      m_rowValues(size_t(inWidth) * channels), m_x(std::move(x)), m_y(std::move(y)), m_sink(sink),
      m_slots(m_y.MostFed()) {
  m_open.resize(size_t(m_slots) * m_rowValues);
  m_across.resize(size_t(outWidth) * channels);
}

uint64_t CResampleStage::OpenRowBytes(int slots, int inWidth, int channels) {
  return quorvel::BufferBytes(quorvel::BufferBytes(uint64_t(slots), uint64_t(inWidth)),
                              uint64_t(channels) * sizeof(float));
}

void CResampleStage::AddRow(const uint8_t* row) { Add(row); }
void CResampleStage::AddRow(const float* row) { Add(row); }

// Output rows are ordered, and so are their runs: the rows this input row feeds
// are the open ones from the first not yet handed on. Each is started at its
// first input row, so no row is ever cleared.
template <class T>
void CResampleStage::Add(const T* row) {
  if (m_rowsIn >= m_inH) return;
  const int r = m_rowsIn++;
  const size_t n = m_rowValues;
  for (int y = m_nextOut; y < m_outH && m_y.first[size_t(y)] <= r; ++y) {
    float* __restrict acc = Slot(y);
    const float w = m_y.weights[m_y.at[size_t(y)] + size_t(r - m_y.first[size_t(y)])];
    if (r == m_y.first[size_t(y)]) {
      for (size_t i = 0; i < n; ++i) acc[i] = w * float(row[i]);
    } else {
      for (size_t i = 0; i < n; ++i) acc[i] += w * float(row[i]);
    }
  }
  while (m_nextOut < m_outH && m_y.first[size_t(m_nextOut)] + m_y.count[size_t(m_nextOut)] - 1 <= r)
    Emit(m_nextOut++, m_across.data(), m_sink);
}

namespace {

// One row resampled across, the channel count fixed so that each output
// pixel's sums stay in registers.
template <int C>
void Across(const float* row, const ResampleTaps& x, int width, float* out) {
  for (int j = 0; j < width; ++j, out += C) {
    float sum[C] = {};
    const float* in = row + size_t(x.first[size_t(j)]) * C;
    const float* w = &x.weights[x.at[size_t(j)]];
    for (int i = 0, n = x.count[size_t(j)]; i < n; ++i, in += C)
      for (int k = 0; k < C; ++k) sum[k] += w[i] * in[k];
    for (int k = 0; k < C; ++k) out[k] = sum[k];
  }
}

}  // namespace

void CResampleStage::Emit(int y, float* across, CRowSink& sink) const {
  const float* row = Slot(y);
  switch (m_channels) {
    case 1: Across<1>(row, m_x, m_outW, across); break;
    case 2: Across<2>(row, m_x, m_outW, across); break;
    case 3: Across<3>(row, m_x, m_outW, across); break;
    case 4: Across<4>(row, m_x, m_outW, across); break;
    default:
      for (int j = 0; j < m_outW; ++j) {
        float* out = across + size_t(j) * m_channels;
        std::fill(out, out + m_channels, 0.0f);
        const float* in = row + size_t(m_x.first[size_t(j)]) * m_channels;
        const float* w = &m_x.weights[m_x.at[size_t(j)]];
        for (int i = 0; i < m_x.count[size_t(j)]; ++i, in += m_channels)
          for (int k = 0; k < m_channels; ++k) out[k] += w[i] * in[k];
      }
  }
  sink.TakeRow(y, across);
}

void CResampleStage::PeekOpenRows(CRowSink& sink) const {
  std::vector<float> across(m_across.size());
  for (int y = m_nextOut; y < m_outH && m_y.first[size_t(y)] < m_rowsIn; ++y) Emit(y, across.data(), sink);
}
