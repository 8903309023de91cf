#include "decoders/WicDecoder.h"

#include <wincodec.h>

#include <memory>

#include "decoders/AlphaComposite.h"
#include "decoders/AreaReducer.h"
#include "decoders/DecodeBudget.h"
#include "ComPtr.h"

using quorvel::BufferBytes;

namespace {

// The frame is read in strips of about this many bytes, so that a big picture
// never needs a buffer of its full size on this side.
constexpr uint64_t kStripBytes = 1024 * 1024;

// Rows a strip holds at this stride: one at least, however wide the picture.
uint64_t StripRows(uint64_t stride) { return stride >= kStripBytes ? 1 : kStripBytes / stride; }

}  // namespace

CWicPicture::~CWicPicture() { Close(); }

void CWicPicture::Close() {
  if (m_frame) m_frame->Release();
  m_frame = nullptr;
  if (m_factory) m_factory->Release();
  m_factory = nullptr;
  m_size = {0, 0};
  m_decoded = false;
}

bool CWicPicture::Open(const wchar_t* path) {
  Close();
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory))))
    return false;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                &decoder)))
    return false;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, &frame)) || !frame.get()) return false;
  UINT width = 0, height = 0;
  // Sizes beyond an int are no picture a menu can show.
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 || width > 0x7FFFFFF ||
      height > 0x7FFFFFF)
    return false;
  m_factory = factory.release();  // for the format converter at Decode
  m_frame = frame.release();
  m_size = {int(width), int(height)};
  return true;
}

// One strip, the reduction (its weights grow with the frame's width and
// height) and the pixels.
uint64_t CWicPicture::DrawingBytes(int cx, int cy) const {
  if (!m_frame || cx <= 0 || cy <= 0) return 0;  // nothing would be decoded
  const uint64_t stride = BufferBytes(uint64_t(m_size.width), 4), height = uint64_t(m_size.height);
  const uint64_t stripRows = StripRows(stride) < height ? StripRows(stride) : height;
  return quorvel::SumBytes({BufferBytes(stride, stripRows), CAreaReducer::MemoryBytes(m_size.width, m_size.height, cx, cy, 4),
                            BufferBytes(BufferBytes(uint64_t(cx), uint64_t(cy)), sizeof(uint32_t))});
}

bool CWicPicture::Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) {
  if (!m_frame || m_decoded || cx <= 0 || cy <= 0) return false;
  if (!quorvel::FitsDecodeBudget({DrawingBytes(cx, cy)})) return false;
  m_decoded = true;

  // Premultiplied, so that the reduction averages colour by coverage and the
  // background shows through in proportion.
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(m_factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(m_frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;

  // The reduction is our own rather than the codec's scaler, so a thumbnail
  // looks the same whatever scaler the system brings.
  // Within the budget the stride is far below 4 GB.
  const int w = m_size.width, h = m_size.height;
  const UINT stride = UINT(w) * 4;
  const int stripRows = int(StripRows(stride));
  CAreaReducer reducer(w, h, cx, cy, 4);
  std::vector<uint8_t> strip;
  for (int top = 0; top < h; top += stripRows) {
    const int rows = h - top < stripRows ? h - top : stripRows;
    strip.resize(size_t(stride) * rows);
    const WICRect rc{0, top, w, rows};
    if (FAILED(converter->CopyPixels(&rc, stride, UINT(strip.size()), strip.data()))) return false;
    for (int y = 0; y < rows; ++y) reducer.AddRow(&strip[size_t(y) * stride]);
  }
  if (reducer.RowsAdded() != h) return false;

  const std::vector<uint8_t>& reduced = reducer.Result();
  pixels.assign(size_t(cx) * size_t(cy), 0);
  quorvel::CompositeOnBackground(reduced.data(), pixels.size(), GetRValue(background), GetGValue(background),
                                 GetBValue(background), pixels.data());
  return true;
}
