/*
 * Turns the first image of a GIF into pixels in two steps that share one giflib handle. Open walks
 * the records up to the first image descriptor and stops there, so that Decode can carry on from
 * the same place. The data pass by once, so Decode works once per successful Open. Lines of
 * palette indices become canvas-wide rows, go into the area reducer top row first, and the reduced
 * picture is laid over the background at the end.
 */
#include "decoders/GifDecoder.h"

#include <cstring>
#include <new>

#include <gif_lib.h>

#include "decoders/AlphaComposite.h"
#include "decoders/AreaReducer.h"
#include "decoders/DecodeBudget.h"
#include "decoders/FileReader.h"

using quorvel::BufferBytes;

static_assert(sizeof(GifColorType) == 3, "palette entries are read as red, green, blue bytes");

namespace {

int ReadFromFile(GifFileType* gif, GifByteType* to, int count) {
  return count > 0 ? int(static_cast<CFileReader*>(gif->UserData)->Read(to, size_t(count))) : 0;
}

bool IsGif(const uint8_t* head, size_t size) {
  // The size is tested first, so memcmp never looks past a head shorter than six bytes.
  return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

}  // namespace

// giflib's reader on the open file, left at the first image's pixel data.
struct CGifPicture::State {
  GifFileType* gif = nullptr;
  bool decoded = false;
  ~State() {
    int error = 0;
    // Frees giflib's own memory; the file reader is borrowed and stays open.
    if (gif) DGifCloseFile(gif, &error);
  }
};

CGifPicture::CGifPicture() = default;
CGifPicture::~CGifPicture() = default;

bool CGifPicture::Open(const PictureFile& file) {
  // Dropping the old state first means a failed Open leaves none, and Decode then refuses.
  m_state.reset();
  if (!IsGif(file.head, file.headSize) || !file.reader || !file.reader->Rewind()) return false;
  std::unique_ptr<State> s(new (std::nothrow) State);
  if (!s) return false;
  int error = 0;
  s->gif = DGifOpen(file.reader, ReadFromFile, &error);
  if (!s->gif) return false;
  GifFileType* gif = s->gif;

  // Extensions before the image: the last graphic control block is the image's.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) return false;  // the end, with no image
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock gcb;
      // block[0] is the data length and the data follow it; a malformed control block counts as no
      // transparency.
      transparent = DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK ? gcb.TransparentColor
                                                                           : NO_TRANSPARENT_COLOR;
    }
    // The remaining sub-blocks must be read through before giflib can find the next record.
    while (block)
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  const GifImageDesc& image = gif->Image;
  if (image.Width <= 0 || image.Height <= 0) return false;
  if (!image.ColorMap && !gif->SColorMap) return false;  // no colours to show

  m_frame = {image.Left, image.Top, image.Width, image.Height};
  m_canvas = quorvel::CanvasFor(gif->SWidth, gif->SHeight, m_frame);
  m_interlaced = image.Interlace;
  m_transparent = transparent;
  m_state = std::move(s);
  return true;
}

// An interlaced image's visible rows are all kept until the last pass.
uint64_t CGifPicture::KeptRowsBytes() const {
  return m_interlaced ? BufferBytes(uint64_t(m_frame.width), uint64_t(quorvel::ClipToCanvas(m_frame, m_canvas).height))
                      : 0;
}

// A line of indices, the rows an interlaced image keeps, a canvas row, the
// reduction, its copy and the composite.
uint64_t CGifPicture::DrawingBytes(int cx, int cy) const {
  if (!m_state || cx <= 0 || cy <= 0) return 0;  // nothing would be decoded
  const uint64_t out = BufferBytes(uint64_t(cx), uint64_t(cy));
  return quorvel::SumBytes({uint64_t(m_frame.width), KeptRowsBytes(), BufferBytes(uint64_t(m_canvas.width), 4),
                            CAreaReducer::MemoryBytes(m_canvas.width, m_canvas.height, cx, cy, 4),
                            BufferBytes(out, 4), BufferBytes(out, 4)});
}

bool CGifPicture::Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) {
  if (!m_state || m_state->decoded || cx <= 0 || cy <= 0) return false;
  // Tested before the image is marked as decoded, so a size over budget uses nothing up and a
  // smaller one can still be tried.
  if (!quorvel::FitsDecodeBudget({DrawingBytes(cx, cy)})) return false;
  m_state->decoded = true;  // the reader has moved on
  GifFileType* gif = m_state->gif;
  const quorvel::FrameRect shown = quorvel::ClipToCanvas(m_frame, m_canvas);
  const uint64_t out = BufferBytes(uint64_t(cx), uint64_t(cy));
  const uint64_t kept = KeptRowsBytes();

  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  const uint8_t* palette = reinterpret_cast<const uint8_t*>(map->Colors);
  const int colours = map->ColorCount;

  CAreaReducer reducer(m_canvas.width, m_canvas.height, cx, cy, 4);
  // A line holds the frame's full width even where the canvas cuts it, because giflib delivers
  // whole lines. Canvas columns outside the frame stay zero, which is transparent.
  std::vector<uint8_t> line(size_t(m_frame.width)), row(size_t(m_canvas.width) * 4, 0), rows(static_cast<size_t>(kept));
  const size_t skip = size_t(shown.left - m_frame.left);
  const auto addFrameRow = [&](const uint8_t* indices) {
    quorvel::PaletteRowToPbgra(indices + skip, size_t(shown.width), palette, colours, m_transparent,
                               &row[size_t(shown.left) * 4]);
    reducer.AddRow(row.data());
  };

  reducer.AddZeroRows(shown.top);
  if (shown.height > 0) {
    if (!m_interlaced) {
      // Rows below the screen's bottom are not needed, so not read.
      for (int y = 0; y < shown.height; ++y) {
        if (DGifGetLine(gif, line.data(), m_frame.width) == GIF_ERROR) return false;
        addFrameRow(line.data());
      }
    } else {
      int have = 0;
      // Lines come in GIF's interlace order, and hidden ones are still decompressed, into the
      // scratch line, to reach those after them. With 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5,
      // 7, 9; if 3 are visible, reading stops after the sixth line, row 1.
      for (int i = 0; i < m_frame.height && have < shown.height; ++i) {
        const int y = quorvel::InterlacedRow(i, m_frame.height);
        uint8_t* to = y < shown.height ? &rows[size_t(y) * size_t(m_frame.width)] : line.data();
        if (DGifGetLine(gif, to, m_frame.width) == GIF_ERROR) return false;
        have += y < shown.height;
      }
      // The reducer takes rows top first, so none can go in until all visible rows are in place.
      for (int y = 0; y < shown.height; ++y) addFrameRow(&rows[size_t(y) * size_t(m_frame.width)]);
    }
  }
  // Fills the canvas below the frame: with 100 canvas rows, 20 above the frame and 50 shown, 30
  // are added.
  reducer.AddZeroRows(m_canvas.height - reducer.RowsAdded());

  const std::vector<uint8_t>& reduced = reducer.Result();
  pixels.assign(size_t(out), 0);
  quorvel::CompositeOnBackground(reduced.data(), pixels.size(), GetRValue(background), GetGValue(background),
                                 GetBValue(background), pixels.data());
  return true;
}
