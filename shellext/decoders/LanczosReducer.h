// The PNG decoder's reduction, for pictures with sharp detail such as
// screenshots and text: rows as they arrive are averaged by area to three
// times the wanted size, then reduced with Lanczos (three lobes) as
// ImageMagick's -resize reduces, which keeps edges and small text crisp where
// a plain mean blurs them. Enlargements are area-blended as CAreaReducer does.
// Four channels are blue, green, red premultiplied by the fourth, alpha: the
// result keeps each colour at or below its alpha. No Windows here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/ResampleStage.h"

class CLanczosReducer : private CRowSink {
public:
  // Sizes must be at least 1; channels 1 to 4.
  CLanczosReducer(int inWidth, int inHeight, int outWidth, int outHeight, int channels);
  CLanczosReducer(const CLanczosReducer&) = delete;
  CLanczosReducer& operator=(const CLanczosReducer&) = delete;

  // The next input row, top first: inWidth * channels bytes. Rows past the last are ignored.
  void AddRow(const uint8_t* row) { m_first.AddRow(row); }
  int RowsAdded() const { return m_first.RowsAdded(); }

  // The reduced picture, outWidth * channels bytes per row, top row first, once
  // every input row has arrived (rows not yet complete are zero).
  const std::vector<uint8_t>& Result() const { return m_result; }

  // The bytes a reducer of these sizes holds, for checking against a budget
  // before making one (saturated).
  static uint64_t WorkingBytes(int inWidth, int inHeight, int outWidth, int outHeight, int channels);

  // The size the area pass reduces to along one axis.
  static int MiddleSize(int in, int out);

private:
  // Hands the area pass's rows to the Lanczos pass.
  class Middle : public CRowSink {
  public:
    explicit Middle(CResampleStage& next) : m_next(next) {}
    void TakeRow(int, const float* row) override { m_next.AddRow(row); }

  private:
    CResampleStage& m_next;
  };

  void TakeRow(int y, const float* row) override;

  int m_channels;
  size_t m_rowBytes;
  std::vector<uint8_t> m_result;
  CResampleStage m_second;  // middle size to the wanted size
  Middle m_middle;
  CResampleStage m_first;   // the input to the middle size
};
