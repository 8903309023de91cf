// Smooth reduction of a picture that arrives row by row (as a decoder hands it out)
// to a smaller size: each output pixel is the area-weighted mean of the input pixels
// it covers. Only the output rows the current input row reaches are held as sums;
// the others are kept as bytes. No Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/ResampleStage.h"

class CAreaReducer {
public:
  // Sizes must be at least 1. An output larger than the input also works (each
  // output pixel then blends the one or two input pixels under it).
  CAreaReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels);

  // The heap memory a reducer of these sizes takes, its result included, so
  // that a decoder can weigh it before making one. Saturates instead of wrapping.
  static uint64_t MemoryBytes(int inWidth, int inHeight, int outWidth, int outHeight, int channels);

  // The next input row, top first: inWidth * channels bytes. Rows past the last are ignored.
  void AddRow(const uint8_t* row);
  // COUNT rows of zeros (transparent, premultiplied): they add nothing to any
  // sum, so they cost nothing however wide.
  void AddZeroRows(int count);
  int RowsAdded() const { return m_rowsIn; }

  // The reduced picture, outWidth * channels bytes per row, top row first; rows
  // no input reached yet are 0. Valid until the next AddRow.
  const std::vector<uint8_t>& Result();

private:
  static int OpenRowsAtMost(int inHeight, int outHeight);
  float* Sums(int outRow) { return &m_sums[size_t(outRow % m_openRows) * m_row.size()]; }
  void Finish(int outRow);

  int m_inW, m_inH, m_outW, m_outH, m_channels;
  int m_rowsIn = 0;
  ResampleTaps m_x, m_y;       // the input each output column and row covers
  std::vector<float> m_row;   // the current input row reduced across
  int m_openRows;             // output rows one input row can reach at most
  std::vector<float> m_sums;  // their sums, m_openRows rows used in turn
  int m_firstOpenRow = 0;     // the first output row that may still receive input
  std::vector<uint8_t> m_out; // the finished rows
};
