// One pass of a separable resampling over rows that arrive one at a time, as a
// decoder hands them out. Each input row is added, weighted, into the output
// rows it feeds; an output row that has all its input rows is resampled
// across and handed on. Only the output rows still open are held, each as
// wide as the input. No Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One axis: for each output cell, the run of input cells it is made of and
// their weights, which add up to 1. Runs move forward with the output cell.
struct ResampleTaps {
  std::vector<int> first, count;
  std::vector<size_t> at;  // where each cell's weights start
  std::vector<float> weights;

  // Each output cell the area-weighted mean of the input it covers. An output
  // larger than the input blends the one or two input cells under each cell.
  static ResampleTaps Area(int in, int out);
  // Lanczos with three lobes, stretched over the input a reduction covers, as
  // ImageMagick's -resize reduces; the identity when IN equals OUT.
  static ResampleTaps Lanczos3(int in, int out);

  // The most output cells one input cell feeds.
  int MostFed() const;
};

class CRowSink {
public:
  // Output row Y, complete: width * channels values.
  virtual void TakeRow(int y, const float* row) = 0;

protected:
  ~CRowSink() = default;
};

class CResampleStage {
public:
  CResampleStage(int inWidth, int inHeight, int outWidth, int outHeight, int channels, ResampleTaps x,
                 ResampleTaps y, CRowSink& sink);
  CResampleStage(const CResampleStage&) = delete;
  CResampleStage& operator=(const CResampleStage&) = delete;

  // The next input row, top first: inWidth * channels values. Rows past the last are ignored.
  void AddRow(const uint8_t* row);
  void AddRow(const float* row);
  int RowsAdded() const { return m_rowsIn; }

  // Hands the output rows begun but not complete, as they stand, to SINK; they
  // stay open.
  void PeekOpenRows(CRowSink& sink) const;

  // The bytes held for open rows: SLOTS rows of the input's width.
  static uint64_t OpenRowBytes(int slots, int inWidth, int channels);

private:
  template <class T>
  void Add(const T* row);
  void Emit(int y, float* across, CRowSink& sink) const;
  float* Slot(int y) { return &m_open[size_t(y % m_slots) * m_rowValues]; }
  const float* Slot(int y) const { return &m_open[size_t(y % m_slots) * m_rowValues]; }

  int m_inH, m_outW, m_outH, m_channels;
  size_t m_rowValues;
  ResampleTaps m_x, m_y;
  CRowSink& m_sink;
  int m_slots;
  std::vector<float> m_open;    // the open output rows, before their pass across
  std::vector<float> m_across;  // one output row after it
  int m_rowsIn = 0;
  int m_nextOut = 0;  // the first output row not yet handed on
};
