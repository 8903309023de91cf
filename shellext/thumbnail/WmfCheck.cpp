// The placeable Windows metafile: the placeable header, METAHEADER, then
// records of a size in 16-bit words, a function number and parameters, the
// last parameter of the call first.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "decoders/DecodeBudget.h"
#include "thumbnail/DibCheck.h"
#include "thumbnail/MetafileCheck.h"
#include "thumbnail/MetafileSpace.h"

namespace quorvel {
namespace {

enum Meta : uint16_t {
  kEof = 0x0000, kSaveDc = 0x001E, kSetPalEntries = 0x0037, kSetMapMode = 0x0103, kRestoreDc = 0x0127,
  kInvertRegion = 0x012A, kPaintRegion = 0x012B, kSelectClipRegion = 0x012C, kSelectObject = 0x012D,
  kDibCreatePatternBrush = 0x0142, kDeleteObject = 0x01F0, kCreatePatternBrush = 0x01F9,
  kCreatePalette = 0x00F7, kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E, kOffsetWindowOrg = 0x020F, kOffsetViewportOrg = 0x0211, kLineTo = 0x0213,
  kMoveTo = 0x0214, kFillRegion = 0x0228, kSelectPalette = 0x0234, kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB, kCreateBrushIndirect = 0x02FC, kPolygon = 0x0324, kPolyline = 0x0325,
  kScaleWindowExt = 0x0410, kScaleViewportExt = 0x0412, kEllipse = 0x0418, kFloodFill = 0x0419,
  kRectangle = 0x041B, kSetPixel = 0x041F, kFrameRegion = 0x0429, kAnimatePalette = 0x0436,
  kTextOut = 0x0521, kPolyPolygon = 0x0538, kExtFloodFill = 0x0548, kRoundRect = 0x061C, kPatBlt = 0x061D,
  kEscape = 0x0626, kCreateRegion = 0x06FF, kArc = 0x0817, kPie = 0x081A, kChord = 0x0830,
  kBitBlt = 0x0922, kDibBitBlt = 0x0940, kExtTextOut = 0x0A32, kStretchBlt = 0x0B23,
  kDibStretchBlt = 0x0B41, kSetDibToDev = 0x0D33, kStretchDib = 0x0F43,
};

constexpr size_t kPlaceableBytes = 22, kMetaHeaderBytes = 18;

// The player's object table: each new object takes the lowest free slot.
class ObjectTable {
public:
  bool Init(uint32_t slots) {
    m_slots = slots;
    m_words = (slots + 63) / 64;
    m_used.reset(new (std::nothrow) uint64_t[m_words + 1]());
    m_penWidths.reset(new (std::nothrow) int32_t[slots + 1]);
    return m_used && m_penWidths;
  }
  bool Holds(uint32_t slot) const { return slot < m_slots; }
  // A new object; PENWIDTH is negative for one that is no pen. With no slot
  // free the player makes nothing.
  void Add(int32_t penWidth) {
    for (uint32_t w = m_firstFree; w < m_words; ++w) {
      if (~m_used[w] == 0) continue;
      uint32_t bit = 0;
      while (m_used[w] >> bit & 1) ++bit;
      const uint32_t slot = w * 64 + bit;
      if (slot >= m_slots) break;
      m_used[w] |= uint64_t{1} << bit;
      m_penWidths[slot] = penWidth;
      m_firstFree = w;
      return;
    }
    m_firstFree = m_words;
  }
  void Delete(uint32_t slot) {
    m_used[slot / 64] &= ~(uint64_t{1} << slot % 64);
    m_firstFree = std::min(m_firstFree, slot / 64);
  }
  // The pen's width, or negative when the slot holds no pen.
  int32_t PenWidth(uint32_t slot) const { return m_used[slot / 64] >> slot % 64 & 1 ? m_penWidths[slot] : -1; }

private:
  uint32_t m_slots = 0, m_words = 0, m_firstFree = 0;
  std::unique_ptr<uint64_t[]> m_used;
  std::unique_ptr<int32_t[]> m_penWidths;
};

class WmfWalk {
public:
  explicit WmfWalk(PictureBytes& bytes) : m_bytes(bytes) {}
  bool Run();

private:
  bool Record(uint16_t function);
  // The record holds N parameters.
  bool Params(uint32_t n) const { return 6 + uint64_t{n} * 2 <= m_size; }
  int16_t P(uint32_t i) const { return I16(m_fixed + 6 + 2 * i); }
  uint16_t UP(uint32_t i) const { return U16(m_fixed + 6 + 2 * i); }
  bool Reaches(uint32_t xAt, uint32_t yAt) const { return m_space->Reaches(P(xAt), P(yAt)); }
  // The rectangle left, top, right, bottom at these parameters.
  bool Box(uint32_t l, uint32_t t, uint32_t r, uint32_t b) const {
    return m_space->ReachesBox(P(l), P(t), P(r), P(b)) && m_space->PenFits();
  }
  // A destination of X, Y, WIDTH, HEIGHT.
  bool Destination(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    const double left = P(x), top = P(y);
    return m_space->ReachesBox(left, top, left + P(w), top + P(h));
  }
  bool Points(uint64_t at, uint64_t count);
  // SCANS: the rows the record holds, when fewer than the bitmap's.
  bool Dib(uint64_t at, DibColors colors, uint64_t scans = UINT64_MAX);
  bool Bitmap16(uint64_t at);

  PictureBytes& m_bytes;
  std::unique_ptr<MetafileSpace> m_space;
  ObjectTable m_objects;
  uint64_t m_at = 0;  // the record being looked at, from the picture's start
  uint64_t m_size = 0;
  uint8_t m_fixed[64];  // its fixed parameters, kept while its other parts are looked at
};

bool WmfWalk::Run() {
  const uint8_t* head = m_bytes.Look(0, kPlaceableBytes + kMetaHeaderBytes);
  if (!head) return false;
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= U16(head + i);
  const int16_t left = I16(head + 6), top = I16(head + 8), right = I16(head + 10), bottom = I16(head + 12);
  const uint16_t inch = U16(head + 14);
  if (sum != U16(head + 20) || right <= left || bottom <= top || inch == 0) return false;
  const uint8_t* mh = head + kPlaceableBytes;
  const uint16_t type = U16(mh), headerWords = U16(mh + 2), version = U16(mh + 4);
  const uint64_t totalBytes = uint64_t{U32(mh + 6)} * 2;
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x100 && version != 0x300)) return false;
  if (totalBytes < kMetaHeaderBytes + 6 || kPlaceableBytes + totalBytes > m_bytes.Size()) return false;
  if (!m_objects.Init(U16(mh + 10))) return false;

  // The loader draws the metafile with the frame's HIMETRIC size as the
  // window and the thumbnail as the viewport; here the viewport is the frame
  // in its own units, and device units count as screen pixels.
  const double frameWidth = right - left, frameHeight = bottom - top;
  constexpr double kScreenPerMm = 96 / 25.4;
  m_space.reset(new (std::nothrow) MetafileSpace(0, 0, frameWidth, frameHeight, kScreenPerMm, kScreenPerMm));
  if (!m_space) return false;
  m_space->SetMapMode(8);  // MM_ANISOTROPIC
  m_space->SetWindowExt(frameWidth * 2540 / inch, frameHeight * 2540 / inch);
  m_space->SetViewportExt(frameWidth, frameHeight);

  for (uint64_t at = kMetaHeaderBytes; at + 6 <= totalBytes; at += m_size) {
    m_at = kPlaceableBytes + at;
    const uint8_t* r = m_bytes.Look(m_at, 6);
    if (!r) return false;
    m_size = uint64_t{U32(r)} * 2;
    const uint16_t function = U16(r + 4);
    // A record of size 0 is replayed forever.
    if (m_size < 6 || m_size > totalBytes - at) return false;
    if (function == kEof) return true;
    const size_t fixed = static_cast<size_t>(std::min<uint64_t>(m_size, sizeof m_fixed));
    const uint8_t* look = m_bytes.Look(m_at, fixed);
    if (!look) return false;
    std::memcpy(m_fixed, look, fixed);
    if (!Record(function)) return false;
  }
  return false;  // no end record within the stated size
}

// COUNT points (x, y of 16 bits) from AT in the record, inside it and each
// one near enough the frame.
bool WmfWalk::Points(uint64_t at, uint64_t count) {
  if (at > m_size || count > (m_size - at) / 4) return false;
  constexpr uint64_t kPerLook = FileWindow::kMaxLook / 4;
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(count - done, kPerLook);
    const uint8_t* p = m_bytes.Look(m_at + at + done * 4, static_cast<size_t>(n * 4));
    if (!p) return false;
    for (uint64_t i = 0; i < n; ++i, p += 4)
      if (!m_space->Reaches(I16(p), I16(p + 2))) return false;
    done += n;
  }
  return m_space->PenFits();
}

// A packed bitmap (header, colour table, pixels) from AT to the record's end.
bool WmfWalk::Dib(uint64_t at, DibColors colors, uint64_t scans) {
  if (at >= m_size) return false;
  const uint64_t available = m_size - at;
  const size_t look = static_cast<size_t>(std::min<uint64_t>(available, kDibHeaderMaxBytes));
  const uint8_t* info = m_bytes.Look(m_at + at, look);
  DibSizes sizes;
  if (!info || !MeasureDib(info, look, colors, sizes)) return false;
  const uint64_t pixels = sizes.row ? std::min(sizes.pixels, BufferBytes(sizes.row, scans)) : sizes.pixels;
  return sizes.header <= available && pixels <= available - sizes.header;
}

// A Bitmap16 (type, width, height, bytes a row, planes, bits a pixel, the
// bits) from AT to the record's end; the system reads word-aligned rows.
bool WmfWalk::Bitmap16(uint64_t at) {
  if (at + 10 > m_size) return false;
  const uint8_t* b = m_bytes.Look(m_at + at, 10);
  if (!b) return false;
  const int64_t width = I16(b + 2), height = I16(b + 4), rowBytes = I16(b + 6);
  const uint32_t planes = b[8], bits = b[9];
  if (width <= 0 || height <= 0 || planes == 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return false;
  const int64_t row = std::max<int64_t>(rowBytes, (width * bits + 15) / 16 * 2);
  return static_cast<uint64_t>(row * height * planes) <= m_size - at - 10;
}

bool WmfWalk::Record(uint16_t function) {
  MetafileSpace& space = *m_space;
  const uint64_t words = m_size / 2;
  switch (function) {
    // The mapping.
    case kSetMapMode: if (!Params(1)) return false; space.SetMapMode(UP(0)); return true;
    case kSetWindowOrg: if (!Params(2)) return false; space.SetWindowOrg(P(1), P(0)); return true;
    case kSetWindowExt: if (!Params(2)) return false; space.SetWindowExt(P(1), P(0)); return true;
    case kSetViewportOrg: if (!Params(2)) return false; space.SetViewportOrg(P(1), P(0)); return true;
    case kSetViewportExt: if (!Params(2)) return false; space.SetViewportExt(P(1), P(0)); return true;
    case kOffsetWindowOrg: if (!Params(2)) return false; space.OffsetWindowOrg(P(1), P(0)); return true;
    case kOffsetViewportOrg: if (!Params(2)) return false; space.OffsetViewportOrg(P(1), P(0)); return true;
    case kScaleWindowExt:
      if (!Params(4)) return false;
      space.ScaleWindowExt(P(3), P(2), P(1), P(0));
      return true;
    case kScaleViewportExt:
      if (!Params(4)) return false;
      space.ScaleViewportExt(P(3), P(2), P(1), P(0));
      return true;
    case kSaveDc: return space.Save();
    case kRestoreDc: if (!Params(1)) return false; space.Restore(P(0)); return true;

    // Objects.
    case kCreatePenIndirect: if (!Params(5)) return false; m_objects.Add(std::abs(int32_t{P(1)})); return true;
    case kCreateBrushIndirect: case kCreateFontIndirect: case kCreatePatternBrush: case kCreateRegion:
      m_objects.Add(-1);
      return true;
    case kCreatePalette:
      if (!Params(2) || 10 + uint64_t{UP(1)} * 4 > m_size) return false;
      m_objects.Add(-1);
      return true;
    case kDibCreatePatternBrush:
      if (!Params(2) || !Dib(10, ColorsOfUsage(UP(1)))) return false;
      m_objects.Add(-1);
      return true;
    case kSelectObject: {
      if (!Params(1) || !m_objects.Holds(UP(0))) return false;
      const int32_t width = m_objects.PenWidth(UP(0));
      if (width >= 0) space.SelectPen(width);
      return true;
    }
    case kDeleteObject:
      if (!Params(1) || !m_objects.Holds(UP(0))) return false;
      m_objects.Delete(UP(0));
      return true;
    case kSelectPalette: case kInvertRegion: case kPaintRegion: return Params(1) && m_objects.Holds(UP(0));
    case kSelectClipRegion: return Params(1) && (UP(0) == 0 || m_objects.Holds(UP(0)));  // 0: no region
    case kFillRegion: return Params(2) && m_objects.Holds(UP(0)) && m_objects.Holds(UP(1));
    case kFrameRegion:
      return Params(4) && m_objects.Holds(UP(0)) && m_objects.Holds(UP(1)) && space.SizeFits(P(2)) &&
             space.SizeFits(P(3));
    case kSetPalEntries: case kAnimatePalette: return Params(2) && 10 + uint64_t{UP(1)} * 4 <= m_size;
    case kEscape: return Params(2) && 10 + uint64_t{UP(1)} <= m_size;

    // Drawing.
    case kMoveTo: return Params(2) && Reaches(1, 0);
    case kLineTo: return Params(2) && Reaches(1, 0) && space.PenFits();
    case kSetPixel: case kFloodFill: return Params(4) && Reaches(3, 2);
    case kExtFloodFill: return Params(5) && Reaches(4, 3);
    case kEllipse: case kRectangle: return Params(4) && Box(3, 2, 1, 0);
    case kRoundRect: return Params(6) && Box(5, 4, 3, 2) && space.SizeFits(P(0)) && space.SizeFits(P(1));
    case kArc: case kChord: case kPie: return Params(8) && Box(7, 6, 5, 4);
    case kPolygon: case kPolyline: return Params(1) && P(0) >= 0 && Points(8, P(0));
    case kPolyPolygon: {
      if (!Params(1)) return false;
      const uint64_t polygons = UP(0);
      if (8 + polygons * 2 > m_size) return false;
      uint64_t points = 0;
      for (uint64_t i = 0; i < polygons; ++i) {
        const uint8_t* c = m_bytes.Look(m_at + 8 + i * 2, 2);
        if (!c) return false;
        points += U16(c);
      }
      return Points(8 + polygons * 2, points);
    }
    case kTextOut: {
      if (!Params(1) || P(0) < 0) return false;
      const uint64_t at = 8 + (uint64_t{UP(0)} + 1) / 2 * 2;  // the string, padded to a word
      if (at + 4 > m_size) return false;
      const uint8_t* yx = m_bytes.Look(m_at + at, 4);
      return yx && space.Reaches(I16(yx + 2), I16(yx));
    }
    case kExtTextOut: {
      if (!Params(4) || P(2) < 0) return false;
      const uint64_t rect = (UP(3) & 0x0006) ? 8 : 0;  // ETO_OPAQUE, ETO_CLIPPED
      return 14 + rect + uint64_t{UP(2)} <= m_size && Reaches(1, 0);
    }

    // Bitmaps: the destination near enough the frame, the bitmap inside the
    // record. Without a source the record has one more, reserved, parameter
    // and no bitmap.
    case kPatBlt: return Params(6) && Destination(5, 4, 3, 2);
    case kDibBitBlt: case kBitBlt:
      if (words <= 12) return Params(9) && Destination(8, 7, 6, 5);
      return Params(8) && Destination(7, 6, 5, 4) && (function == kBitBlt ? Bitmap16(22) : Dib(22, DibColors::kRgb));
    case kDibStretchBlt: case kStretchBlt:
      if (words <= 14) return Params(11) && Destination(10, 9, 8, 7);
      return Params(10) && Destination(9, 8, 7, 6) &&
             (function == kStretchBlt ? Bitmap16(26) : Dib(26, DibColors::kRgb));
    case kStretchDib:
      return Params(11) && Destination(10, 9, 8, 7) &&
             Dib(28, ColorsOfUsage(UP(2)));
    case kSetDibToDev:  // only the scans drawn
      return Params(9) && Destination(8, 7, 6, 5) &&
             Dib(24, ColorsOfUsage(UP(0)), UP(1));
    default: return true;
  }
}

}  // namespace

bool PlaceableMetafileIsIntact(PictureBytes& wmf) { return WmfWalk(wmf).Run(); }

}  // namespace quorvel
