#include "decoders/WebpDecoder.h"

#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "decoders/AlphaComposite.h"
#include "decoders/AreaReducer.h"
#include "decoders/DecodeBudget.h"
#include "decoders/FileReader.h"

using quorvel::BufferBytes;
using quorvel::SumBytes;

namespace {

bool IsWebp(const uint8_t* head, size_t size) {
  return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// What libwebp keeps while it decodes a lossy picture: a few rows of
// macroblocks, their filter and prediction state; far above its real use.
constexpr uint64_t kLossyBytesPerColumn = 256;

}  // namespace

bool CWebpPicture::Open(const PictureFile& file) {
  m_file.clear();
  m_decoded = m_scaled = false;
  // The file stays in memory until the decode: it is read once, within the
  // budget, and looked at again, since it may have changed since its head was read.
  if (!IsWebp(file.head, file.headSize) || !file.reader ||
      !file.reader->ReadAll(m_file, quorvel::kDecodeBudgetBytes) || !IsWebp(m_file.data(), m_file.size()))
    return false;

  WebPBitstreamFeatures features;
  if (WebPGetFeatures(m_file.data(), m_file.size(), &features) != VP8_STATUS_OK) return false;
  m_canvas = {features.width, features.height};
  m_animated = features.has_animation != 0;
  if (!m_animated) {
    m_bitsAt = 0;
    m_bitsSize = m_file.size();
    m_frame = {0, 0, features.width, features.height};
  } else {
    // An animation cut short still shows its first frame when that is whole.
    const WebPData data = {m_file.data(), m_file.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
    if (!demux || state < WEBP_DEMUX_PARSED_HEADER) return false;
    m_canvas = {int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)),
                int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT))};
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return false;
    const bool complete = frame.complete != 0;
    m_frame = {frame.x_offset, frame.y_offset, frame.width, frame.height};
    m_bitsAt = size_t(frame.fragment.bytes - m_file.data());
    m_bitsSize = frame.fragment.size;
    WebPDemuxReleaseIterator(&frame);
    if (!complete) return false;
    // The frame's own chunks say what it holds.
    if (WebPGetFeatures(m_file.data() + m_bitsAt, m_bitsSize, &features) != VP8_STATUS_OK) return false;
  }
  if (m_canvas.width <= 0 || m_canvas.height <= 0 || m_frame.width <= 0 || m_frame.height <= 0) return false;
  m_alpha = features.has_alpha != 0;
  m_lossless = features.format == 2;
  return true;
}

bool CWebpPicture::ScalesWhileDecoding(int cx, int cy) const {
  const bool framed = m_frame.left == 0 && m_frame.top == 0 && m_frame.width == m_canvas.width &&
                      m_frame.height == m_canvas.height;
  const bool reducing = cx <= m_canvas.width && cy <= m_canvas.height && (cx < m_canvas.width || cy < m_canvas.height);
  // libwebp's lossless scaler averages premultiplied colours; its lossy one
  // averages colour and alpha apart, which fringes transparent edges.
  return framed && reducing && (m_lossless || !m_alpha);
}

// The file (held since Open), what libwebp keeps inside, and this side's
// buffers: scaled, the output and its composite; whole, the frame, the
// reduction, its copy and the composite.
uint64_t CWebpPicture::DrawingBytes(int cx, int cy) const {
  if (m_file.empty() || cx <= 0 || cy <= 0) return 0;  // nothing would be decoded
  const uint64_t out = BufferBytes(uint64_t(cx), uint64_t(cy));
  const uint64_t frame = BufferBytes(uint64_t(m_frame.width), uint64_t(m_frame.height));
  if (ScalesWhileDecoding(cx, cy)) {
    // A lossless picture is decoded whole inside libwebp (its references
    // reach back anywhere), a lossy one a few rows at a time.
    const uint64_t inside =
        m_lossless ? BufferBytes(frame, 4) : BufferBytes(uint64_t(m_frame.width), kLossyBytesPerColumn);
    return SumBytes({m_file.size(), inside, BufferBytes(out, 4), BufferBytes(out, 4)});
  }
  const uint64_t inside =
      m_lossless ? BufferBytes(frame, 4) : BufferBytes(uint64_t(m_frame.width), kLossyBytesPerColumn) + (m_alpha ? frame : 0);
  return SumBytes({m_file.size(), inside, BufferBytes(frame, 4), BufferBytes(uint64_t(m_canvas.width), 4),
                   CAreaReducer::MemoryBytes(m_canvas.width, m_canvas.height, cx, cy, 4), BufferBytes(out, 4),
                   BufferBytes(out, 4)});
}

bool CWebpPicture::Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) {
  if (m_file.empty() || m_decoded || cx <= 0 || cy <= 0) return false;
  if (!quorvel::FitsDecodeBudget({DrawingBytes(cx, cy)})) return false;
  m_decoded = true;
  m_scaled = ScalesWhileDecoding(cx, cy);
  std::vector<uint8_t> pbgra;
  if (!(m_scaled ? DecodeInto(cx, cy, true, pbgra) : DecodeWhole(cx, cy, pbgra))) return false;
  m_file = std::vector<uint8_t>();  // no longer needed
  pixels.assign(size_t(cx) * size_t(cy), 0);
  quorvel::CompositeOnBackground(pbgra.data(), pixels.size(), GetRValue(background), GetGValue(background),
                                 GetBValue(background), pixels.data());
  return true;
}

// The bitstream into WIDTH x HEIGHT premultiplied BGRA pixels of OUT, which
// is sized for them; scaled by libwebp when SCALE is set, else at the frame's size.
bool CWebpPicture::DecodeInto(int width, int height, bool scale, std::vector<uint8_t>& out) const {
  out.assign(size_t(width) * size_t(height) * 4, 0);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  if (scale) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  config.output.colorspace = MODE_bgrA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.data();
  config.output.u.RGBA.stride = width * 4;
  config.output.u.RGBA.size = out.size();
  const VP8StatusCode status = WebPDecode(m_file.data() + m_bitsAt, m_bitsSize, &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

bool CWebpPicture::DecodeWhole(int cx, int cy, std::vector<uint8_t>& pbgra) {
  const int fw = m_frame.width;
  std::vector<uint8_t> whole;
  if (!DecodeInto(fw, m_frame.height, false, whole)) return false;

  // The frame on its canvas, transparent around it.
  const quorvel::FrameRect shown = quorvel::ClipToCanvas(m_frame, m_canvas);
  CAreaReducer reducer(m_canvas.width, m_canvas.height, cx, cy, 4);
  reducer.AddZeroRows(shown.top);
  if (shown.height > 0) {
    std::vector<uint8_t> row(size_t(m_canvas.width) * 4, 0);
    for (int y = 0; y < shown.height; ++y) {
      const uint8_t* from = &whole[(size_t(shown.top - m_frame.top + y) * fw + size_t(shown.left - m_frame.left)) * 4];
      if (shown.width == m_canvas.width) {
        reducer.AddRow(from);
      } else {
        std::memcpy(&row[size_t(shown.left) * 4], from, size_t(shown.width) * 4);
        reducer.AddRow(row.data());
      }
    }
  }
  reducer.AddZeroRows(m_canvas.height - reducer.RowsAdded());
  pbgra = reducer.Result();
  return true;
}
