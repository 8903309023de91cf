// Smooth reduction of a picture that arrives row by row (as a decoder hands it out)
// to a smaller size: each output pixel is the area-weighted mean of the input pixels
// it covers. No Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/ResampleStage.h"

class CAreaReducer : private CRowSink {
public:
  // Sizes must be at least 1. An output larger than the input also works (each
  // output pixel then blends the one or two input pixels under it).
  CAreaReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels);

  // The next input row, top first: inWidth * channels bytes. Rows past the last are ignored.
  void AddRow(const uint8_t* row) { m_stage.AddRow(row); }
  int RowsAdded() const { return m_stage.RowsAdded(); }

  // The reduced picture, outWidth * channels bytes per row, top row first; rows
  // whose input has not all arrived hold what has.
  std::vector<uint8_t> Result() const;

  // The bytes a reducer of these sizes holds, for checking against a budget
  // before making one (saturated: sizes whose product overflows never fit).
  static uint64_t WorkingBytes(int inWidth, int inHeight, int outWidth, int outHeight, int channels);

private:
  void TakeRow(int y, const float* row) override;

  size_t m_rowBytes;
  std::vector<uint8_t> m_result;
  CResampleStage m_stage;
};
