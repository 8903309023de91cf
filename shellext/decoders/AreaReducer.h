// Smooth reduction of a picture that arrives row by row (as a decoder hands it out)
// to a smaller size: each output pixel is the area-weighted mean of the input pixels
// it covers. No Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CAreaReducer {
public:
  // Sizes must be at least 1. An output larger than the input also works (each
  // output pixel then blends the one or two input pixels under it).
  CAreaReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels);

  // The next input row, top first: inWidth * channels bytes. Rows past the last are ignored.
  void AddRow(const uint8_t* row);
  int RowsAdded() const { return m_rowsIn; }

  // The reduced picture, outWidth * channels bytes per row, top row first.
  std::vector<uint8_t> Result() const;

private:
  struct Span {
    int first;       // first input column (or row) covered
    int count;       // how many
    size_t weights;  // index of their weights in m_xWeights / m_yWeights
  };
  static void MakeSpans(int in, int out, std::vector<Span>& spans, std::vector<float>& weights);

  int m_inW, m_inH, m_outW, m_outH, m_channels;
  int m_rowsIn = 0;
  std::vector<Span> m_xSpans, m_ySpans;
  std::vector<float> m_xWeights, m_yWeights;
  std::vector<float> m_row;  // the current input row reduced across
  std::vector<float> m_acc;  // outWidth * outHeight * channels sums
  int m_firstOpenRow = 0;    // the first output row that may still receive input
};
