#include "decoders/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "decoders/AreaReducer.h"
#include "decoders/DctScale.h"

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
constexpr int64_t kMaxPixels = 8 * 1024 * 1024;

}  // namespace

// The mapped file and the library's decompressor; the decompressor is destroyed
// before the view it reads from is unmapped.
struct CJpegPicture::State {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  const uint8_t* view = nullptr;
  size_t size = 0;
  jpeg_decompress_struct cinfo = {};
  ErrorManager err = {};
  bool created = false;
  bool decoded = false;

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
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

bool CJpegPicture::Open(const wchar_t* path) {
  Close();
  auto s = std::make_unique<State>();
  s->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (s->file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  // The library counts input bytes in an unsigned long (32 bits on Windows).
  if (!GetFileSizeEx(s->file, &size) || size.QuadPart < 4 || size.QuadPart > 0x7FFFFFFF) return false;
  s->size = size_t(size.QuadPart);
  s->mapping = CreateFileMappingW(s->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!s->mapping) return false;
  s->view = static_cast<const uint8_t*>(MapViewOfFile(s->mapping, FILE_MAP_READ, 0, 0, 0));
  if (!s->view) return false;
  if (s->view[0] != 0xFF || s->view[1] != 0xD8) return false;  // not a JPEG: leave it to others

  jpeg_decompress_struct& cinfo = s->cinfo;
  cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = OnError;
  s->err.pub.emit_message = OnMessage;
  s->err.pub.output_message = OnOutput;
  if (setjmp(s->err.jump)) return false;  // State's destructor releases everything
  jpeg_create_decompress(&cinfo);
  s->created = true;
  jpeg_mem_src(&cinfo, s->view, static_cast<unsigned long>(s->size));
  jpeg_save_markers(&cinfo, kApp1, 0xFFFF);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo.image_width == 0 || cinfo.image_height == 0) return false;

  int orientation = kOrientationNormal;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != kApp1) continue;
    orientation = ReadExifOrientation(m->data, m->data_length);
    if (orientation != kOrientationNormal) break;
  }
  m_stored = {int(cinfo.image_width), int(cinfo.image_height)};
  m_orientation = orientation;
  m_state = std::move(s);
  return true;
}

bool CJpegPicture::Decode(int cx, int cy, std::vector<uint32_t>& pixels) {
  // A thumbnail beyond any menu's size is left to the other loader rather than
  // allocating its buffers here.
  if (!m_state || m_state->decoded || cx <= 0 || cy <= 0 || int64_t(cx) * cy > kMaxPixels) return false;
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

  std::unique_ptr<CAreaReducer> reducer;
  std::vector<uint8_t> row;
  if (!ReadRows(s, cmyk, wantW, wantH, reducer, row)) return false;

  const std::vector<uint8_t> stored = reducer->Result();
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
