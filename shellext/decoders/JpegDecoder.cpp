#include "decoders/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "decoders/AreaReducer.h"
#include "decoders/DctScale.h"
#include "decoders/DecodeBudget.h"
#include "decoders/FileReader.h"

using quorvel::BufferBytes;
using quorvel::SumBytes;

namespace {

// Errors jump back to the call into the library that caused them; warnings (a
// corrupt byte here and there, data that end early) are let pass silently, so
// what could be decoded is still shown.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}
void OnOutput(j_common_ptr) {}

constexpr unsigned kApp1 = JPEG_APP0 + 1;

// The reader's own block size: a read of a whole block goes straight into the
// library's buffer.
constexpr size_t kBlockBytes = CFileReader::kBlockBytes;

// The library's input: the file, a block at a time. A read that fails or finds
// nothing more ends the data there; the library is handed an end marker, warns,
// and decodes what it has, as it does for a file cut short.
struct FileSource {
  jpeg_source_mgr pub;
  CFileReader* file;
  bool started;
  JOCTET block[kBlockBytes];
};

FileSource& SourceOf(j_decompress_ptr cinfo) { return *reinterpret_cast<FileSource*>(cinfo->src); }

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  FileSource& src = SourceOf(cinfo);
  size_t read = src.file->Read(src.block, kBlockBytes);
  if (read == 0) {
    if (!src.started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src.block[0] = 0xFF;
    src.block[1] = JPEG_EOI;
    read = 2;
  }
  src.started = true;
  src.pub.next_input_byte = src.block;
  src.pub.bytes_in_buffer = read;
  return TRUE;
}

// Markers the decoder does not keep (colour profiles, thumbnails) are stepped
// over in the file rather than read.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  FileSource& src = SourceOf(cinfo);
  if (static_cast<size_t>(count) <= src.pub.bytes_in_buffer) {
    src.pub.next_input_byte += count;
    src.pub.bytes_in_buffer -= static_cast<size_t>(count);
    return;
  }
  src.file->Skip(uint64_t(count) - src.pub.bytes_in_buffer);  // past the end, the next read finds nothing
  src.pub.next_input_byte = src.block;
  src.pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

// One side at DCT scale 1/denom, as the library rounds it.
uint64_t ScaledSide(int side, int denom) { return (uint64_t(side) + uint64_t(denom) - 1) / uint64_t(denom); }

// Tables and the library's small state: well under this.
constexpr uint64_t kLibraryStateBytes = 256 * 1024;

// What the header says of the library's own buffers, noted at Open: the
// decompressor answers such questions only between reading the header and
// decoding.
struct LibraryNeeds {
  // A picture stored in more than one scan (a progressive one) keeps the
  // coefficients of the whole picture until its last scan, whatever the scale.
  uint64_t coefficientBytes = 0;
  int width = 0, components = 0, maxHSamp = 1, maxVSamp = 1;
};

LibraryNeeds NeedsOf(jpeg_decompress_struct& cinfo) {
  LibraryNeeds needs;
  needs.width = int(cinfo.image_width);
  needs.components = cinfo.num_components;
  needs.maxHSamp = cinfo.max_h_samp_factor;
  needs.maxVSamp = cinfo.max_v_samp_factor;
  if (jpeg_has_multiple_scans(&cinfo)) {
    const auto roundUp = [](uint64_t v, uint64_t to) { return (v + to - 1) / to * to; };
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
      const jpeg_component_info& c = cinfo.comp_info[ci];
      const uint64_t blocks = BufferBytes(roundUp(c.width_in_blocks, uint64_t(c.h_samp_factor)),
                                          roundUp(c.height_in_blocks, uint64_t(c.v_samp_factor)));
      needs.coefficientBytes = SumBytes({needs.coefficientBytes, BufferBytes(blocks, sizeof(JBLOCK))});
    }
  }
  return needs;
}

// What the library allocates to decode at 1/denom: the coefficients if it
// keeps them, and a few block rows of samples of each component at the
// output's width.
uint64_t LibraryBytes(const LibraryNeeds& needs, int denom) {
  const uint64_t rowBytes = ScaledSide(needs.width, denom) + 2 * DCTSIZE * uint64_t(needs.maxHSamp);
  const uint64_t rows = BufferBytes(BufferBytes(rowBytes, uint64_t(needs.components)),
                                    uint64_t(needs.maxVSamp) * 4 * DCTSIZE);
  return SumBytes({kLibraryStateBytes, needs.coefficientBytes, rows});
}

}  // namespace

// The library's decompressor reading from the open file.
struct CJpegPicture::State {
  FileSource source = {};
  jpeg_decompress_struct cinfo = {};
  ErrorManager err = {};
  LibraryNeeds needs;
  bool created = false;
  bool decoded = false;

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Runs the library over all rows into a new reducer. The jump target is here, in a
// frame that holds no object of its own: what the rows produce lives in the
// caller's objects, which a jump back leaves intact.
bool CJpegPicture::ReadRows(State& s, bool cmyk, int wantW, int wantH, std::unique_ptr<CAreaReducer>& reducer,
                            std::vector<uint8_t>& row) {
  jpeg_decompress_struct& cinfo = s.cinfo;
  if (setjmp(s.err.jump)) {
    // An error after the last row (in the trailing markers) loses nothing.
    return reducer && reducer->RowsAdded() == int(cinfo.output_height);
  }
  jpeg_start_decompress(&cinfo);
  const int ow = int(cinfo.output_width), oh = int(cinfo.output_height);
  reducer = std::make_unique<CAreaReducer>(ow, oh, wantW, wantH, 4);
  row.resize(size_t(ow) * 4);
  // Adobe's CMYK JPEGs store the inks inverted (255 is no ink).
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    if (cmyk) {
      for (size_t i = 0; i < row.size(); i += 4) {
        unsigned c = row[i], m = row[i + 1], y = row[i + 2], k = row[i + 3];
        if (!inverted) { c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k; }
        row[i] = uint8_t(y * k / 255);
        row[i + 1] = uint8_t(m * k / 255);
        row[i + 2] = uint8_t(c * k / 255);
        row[i + 3] = 0;
      }
    }
    reducer->AddRow(row.data());
  }
  if (reducer->RowsAdded() != oh) return false;
  jpeg_finish_decompress(&cinfo);
  return true;
}

CJpegPicture::CJpegPicture() = default;
CJpegPicture::~CJpegPicture() = default;

void CJpegPicture::Close() {
  m_state.reset();
  m_stored = {0, 0};
  m_orientation = kOrientationNormal;
}

bool CJpegPicture::Open(const PictureFile& file) {
  Close();
  // Anything but a JPEG's start marker is left to the other sources unopened.
  if (file.headSize < 2 || file.head[0] != 0xFF || file.head[1] != 0xD8) return false;
  if (!file.reader || !file.reader->Rewind()) return false;
  auto s = std::make_unique<State>();
  FileSource& src = s->source;
  src.file = file.reader;
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;

  jpeg_decompress_struct& cinfo = s->cinfo;
  cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = OnError;
  s->err.pub.emit_message = OnMessage;
  s->err.pub.output_message = OnOutput;
  if (setjmp(s->err.jump)) return false;  // State's destructor releases everything
  jpeg_create_decompress(&cinfo);
  s->created = true;
  cinfo.src = &src.pub;
  jpeg_save_markers(&cinfo, kApp1, 0xFFFF);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo.image_width == 0 || cinfo.image_height == 0) return false;

  int orientation = kOrientationNormal;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != kApp1) continue;
    orientation = ReadExifOrientation(m->data, m->data_length);
    if (orientation != kOrientationNormal) break;
  }
  s->needs = NeedsOf(cinfo);
  m_stored = {int(cinfo.image_width), int(cinfo.image_height)};
  m_orientation = orientation;
  m_state = std::move(s);
  return true;
}

uint64_t CJpegPicture::DrawingBytes(int cx, int cy) const {
  if (!m_state || cx <= 0 || cy <= 0) return 0;  // nothing would be decoded
  const PixelSize want = OrientedSize({cx, cy}, m_orientation);
  const int denom = ChooseDctScaleDenom(m_stored.width, m_stored.height, want.width, want.height);
  const uint64_t ow = ScaledSide(m_stored.width, denom), oh = ScaledSide(m_stored.height, denom);
  return SumBytes({LibraryBytes(m_state->needs, denom), BufferBytes(ow, 4),
                   CAreaReducer::MemoryBytes(int(ow), int(oh), want.width, want.height, 4),
                   BufferBytes(BufferBytes(uint64_t(cx), uint64_t(cy)), sizeof(uint32_t))});
}

bool CJpegPicture::Decode(int cx, int cy, std::vector<uint32_t>& pixels) {
  if (!m_state || m_state->decoded || cx <= 0 || cy <= 0) return false;
  if (!quorvel::FitsDecodeBudget({DrawingBytes(cx, cy)})) return false;
  State& s = *m_state;
  s.decoded = true;  // the decompressor reads its data once
  jpeg_decompress_struct& cinfo = s.cinfo;

  // The wanted size in the stored orientation (turning is its own inverse here).
  const PixelSize want = OrientedSize({cx, cy}, m_orientation);
  const int wantW = want.width, wantH = want.height;
  m_denom = ChooseDctScaleDenom(m_stored.width, m_stored.height, wantW, wantH);

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  cinfo.scale_num = 1;
  cinfo.scale_denom = unsigned(m_denom);
  // The library keeps to what was weighed: coefficients beyond it would want
  // a backing store, which it does not have, and fail the decode instead.
  cinfo.mem->max_memory_to_use = long(LibraryBytes(s.needs, m_denom));

  std::unique_ptr<CAreaReducer> reducer;
  std::vector<uint8_t> row;
  if (!ReadRows(s, cmyk, wantW, wantH, reducer, row)) return false;

  const std::vector<uint8_t>& stored = reducer->Result();
  pixels.assign(size_t(cx) * size_t(cy), 0);
  for (int y = 0; y < cy; ++y) {
    for (int x = 0; x < cx; ++x) {
      const PixelPoint from = StoredPixelOf(m_orientation, x, y, {wantW, wantH});
      const uint8_t* p = &stored[(size_t(from.y) * wantW + from.x) * 4];
      pixels[size_t(y) * cx + x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
  return true;
}
