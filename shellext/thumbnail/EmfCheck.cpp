// The enhanced metafile's records, as laid out by the system's EMR_*
// structures (wingdi.h): a type, a size in bytes, then the fields.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "decoders/DecodeBudget.h"
#include "thumbnail/DibCheck.h"
#include "thumbnail/MetafileCheck.h"
#include "thumbnail/MetafileSpace.h"

namespace quorvel {
namespace {

// The record types that need a size or a check of their own. Types that stand as bare numbers in
// FixedBytes have a minimum size but no case in Record, which accepts them as they are.
enum Emr : uint32_t {
  kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6,
  kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExt = 9, kSetWindowOrg = 10, kSetViewportExt = 11,
  kSetViewportOrg = 12, kSetBrushOrg = 13, kEof = 14, kSetPixel = 15, kSetMapMode = 17, kOffsetClipRgn = 26,
  kMoveTo = 27, kExcludeClipRect = 29, kIntersectClipRect = 30, kScaleViewportExt = 31, kScaleWindowExt = 32,
  kSaveDc = 33, kRestoreDc = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36, kSelectObject = 37,
  kCreatePen = 38, kCreateBrushIndirect = 39, kDeleteObject = 40, kAngleArc = 41, kEllipse = 42,
  kRectangle = 43, kRoundRect = 44, kArc = 45, kChord = 46, kPie = 47, kSelectPalette = 48,
  kCreatePalette = 49, kSetPaletteEntries = 50, kResizePalette = 51, kExtFloodFill = 53, kLineTo = 54,
  kArcTo = 55, kPolyDraw = 56, kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64, kWidenPath = 66,
  kGdiComment = 70, kFillRgn = 71, kFrameRgn = 72, kInvertRgn = 73, kPaintRgn = 74, kExtSelectClipRgn = 75,
  kBitBlt = 76, kStretchBlt = 77, kMaskBlt = 78, kPlgBlt = 79, kSetDiBitsToDevice = 80, kStretchDiBits = 81,
  kExtCreateFontIndirectW = 82, kExtTextOutA = 83, kExtTextOutW = 84, kPolyBezier16 = 85, kPolygon16 = 86,
  kPolyline16 = 87, kPolyBezierTo16 = 88, kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91,
  kPolyDraw16 = 92, kCreateMonoBrush = 93, kCreateDibPatternBrushPt = 94, kExtCreatePen = 95,
  kPolyTextOutA = 96, kPolyTextOutW = 97, kCreateColorSpace = 99, kSetColorSpace = 100,
  kDeleteColorSpace = 101, kSmallTextOut = 108, kAlphaBlend = 114, kTransparentBlt = 116,
  kGradientFill = 118, kCreateColorSpaceW = 122,
};

constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
// Set in a handle index that names a stock object instead of an entry of the metafile's handle
// table.
constexpr uint32_t kStockObject = 0x80000000;
constexpr size_t kHeaderBytes = 88;  // ENHMETAHEADER up to szlMillimeters

// The bytes of a record's fixed fields: a shorter record makes the player
// read the next record's bytes as its own.
uint32_t FixedBytes(uint32_t type) {
  // Record reads fields at fixed offsets without testing the size again, so a case there that
  // reads further needs a larger number here. The plg-blt case, for example, reads its last field
  // at 136, which is why 140 is asked for.
  switch (type) {
    case kSetWindowExt: case kSetWindowOrg: case kSetViewportExt: case kSetViewportOrg: case kSetBrushOrg:
    case kOffsetClipRgn: case kMoveTo: case kLineTo: case kCreatePalette: case kResizePalette:
    case kExtSelectClipRgn:
      return 16;
    case kSetMapMode: case 16: case 18: case 19: case 20: case 21: case 22: case 24: case 25:
    case kRestoreDc: case kSelectObject: case kDeleteObject: case kSelectPalette: case 57: case 58: case 67:
    case 98: case kSetColorSpace: case kDeleteColorSpace: case kCreateColorSpace: case kCreateColorSpaceW:
    case 115:
      return 12;
    case kEof: case kSetPixel: case kSetPaletteEntries:
      return 20;
    case kExcludeClipRect: case kIntersectClipRect: case kScaleViewportExt: case kScaleWindowExt:
    case kCreateBrushIndirect: case kEllipse: case kRectangle: case kExtFloodFill: case kFillPath:
    case kStrokeAndFillPath: case kStrokePath:
      return 24;
    case kCreatePen: case kAngleArc: case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo:
    case kPolylineTo: case kPolyDraw: case kPolyBezier16: case kPolygon16: case kPolyline16:
    case kPolyBezierTo16: case kPolylineTo16: case kPolyDraw16: case kInvertRgn: case kPaintRgn:
      return 28;
    case kSetWorldTransform: case kRoundRect: case kPolyPolyline: case kPolyPolygon: case kPolyPolyline16:
    case kPolyPolygon16: case kFillRgn: case kCreateMonoBrush: case kCreateDibPatternBrushPt:
      return 32;
    case kModifyWorldTransform: case kSmallTextOut: case kGradientFill:
      return 36;
    case kArc: case kChord: case kPie: case kArcTo: case kFrameRgn: case kPolyTextOutA: case kPolyTextOutW:
      return 40;
    case kExtCreatePen: return 52;
    case kSetDiBitsToDevice: case kExtTextOutA: case kExtTextOutW: return 76;
    case kStretchDiBits: return 80;
    case kBitBlt: return 100;
    case kExtCreateFontIndirectW: return 104;
    case kStretchBlt: case kAlphaBlend: case kTransparentBlt: return 108;
    case kMaskBlt: return 128;
    case kPlgBlt: return 140;
    // Only the type and the size itself, the least that Run accepts for any record.
    default: return 8;
  }
}

// Takes the 32 bits over unchanged instead of converting the number: 0x3F800000 becomes 1.0. The
// copy through memcpy also avoids reading a float through a byte pointer that may not be aligned.
float F32(const uint8_t* p) {
  const uint32_t bits = U32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Six floats, 24 bytes in all, which is why the mode of kModifyWorldTransform, whose transform
// starts at 8, is read at 32.
MetafileSpace::Transform Xform(const uint8_t* p) {
  return {F32(p), F32(p + 4), F32(p + 8), F32(p + 12), F32(p + 16), F32(p + 20)};
}

// One walk over one metafile. Run checks the header, sets up the mapping and the pen table, then
// steps from record to record; Record checks each one and, for mapping and pen records, updates
// m_space. Records must be taken in file order, because a coordinate is judged under the mapping
// and pen that the records before it have left. The first failed check ends the walk.
class EmfWalk {
public:
  explicit EmfWalk(PictureBytes& bytes) : m_bytes(bytes) {}
  bool Run();

private:
  bool Record(uint32_t type);
  bool Points(uint64_t at, uint64_t count, bool small);
  bool PolyPoints(uint32_t fixed, bool small);
  // SCANS: the rows the record holds, when fewer than the bitmap's.
  bool Bitmap(const uint8_t* r, uint32_t offBmiAt, uint32_t usageAt, bool required, uint64_t scans = UINT64_MAX);
  bool Text(const uint8_t* emrText, bool wide);
  bool RegionData(uint64_t bytes, uint32_t dataAt);
  bool Creates(uint32_t index);
  // Stock objects need no table entry. Index 0 passes too, but its pen width stays negative, so
  // selecting it changes no pen.
  bool Uses(uint32_t index) const { return (index & kStockObject) != 0 || index < m_handles; }
  bool Reaches(const uint8_t* p) const { return m_space->Reaches(I32(p), I32(p + 4)); }
  bool ReachesBox(const uint8_t* p) const { return m_space->ReachesBox(I32(p), I32(p + 4), I32(p + 8), I32(p + 12)); }
  // For records that draw an outline: the position alone is not enough, since the selected pen
  // widens what is painted.
  bool Drawn(bool reaches) const { return reaches && m_space->PenFits(); }
  // A destination of x, y, width and height at these offsets.
  bool Destination(const uint8_t* r, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy) const {
    // Held as doubles, so that adding a width to a left edge near the 32-bit limit cannot wrap
    // round.
    const double left = I32(r + x), top = I32(r + y);
    return m_space->ReachesBox(left, top, left + I32(r + cx), top + I32(r + cy));
  }

  PictureBytes& m_bytes;
  std::unique_ptr<MetafileSpace> m_space;
  std::unique_ptr<double[]> m_penWidths;  // by handle index; negative for objects that are no pens
  uint32_t m_handles = 0;
  // 64 bits wide, so adding a record's 32-bit size or offsets to it cannot wrap.
  uint64_t m_at = 0;     // the record being looked at
  uint32_t m_size = 0;
  uint8_t m_fixed[160];  // its fixed fields, kept while its other parts are looked at
};

bool EmfWalk::Run() {
  const uint8_t* h = m_bytes.Look(0, kHeaderBytes);
  if (!h || U32(h) != kHeader || U32(h + 40) != kSignature) return false;
  const uint32_t headerSize = U32(h + 4), totalBytes = U32(h + 48), records = U32(h + 52);
  m_handles = U16(h + 56);
  // The size the header claims may be smaller than the data, and what follows it is not looked at,
  // but it may not be larger. At least one handle is needed, since entry 0 belongs to the metafile
  // itself.
  if (headerSize < kHeaderBytes || headerSize % 4 || totalBytes > m_bytes.Size() || totalBytes < headerSize ||
      m_handles == 0)
    return false;
  // The frame (0.01 mm) on the reference device, as the player fits it to
  // the thumbnail; an empty one has no size to fit.
  const int32_t frameLeft = I32(h + 24), frameTop = I32(h + 28), frameRight = I32(h + 32), frameBottom = I32(h + 36);
  const int32_t devX = I32(h + 72), devY = I32(h + 76), mmX = I32(h + 80), mmY = I32(h + 84);
  if (frameRight <= frameLeft || frameBottom <= frameTop || devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0)
    return false;
  // Pixels per millimetre of the reference device. With 1920 pixels over 480 mm this is 4, so a
  // frame edge at 10000 (100 mm) lands on pixel 10000 * 4 / 100 = 400.
  const double perMmX = static_cast<double>(devX) / mmX, perMmY = static_cast<double>(devY) / mmY;
  m_space.reset(new (std::nothrow) MetafileSpace(frameLeft * perMmX / 100, frameTop * perMmY / 100,
                                                 frameRight * perMmX / 100, frameBottom * perMmY / 100, perMmX,
                                                 perMmY));
  // The handle count is a 16-bit field, so this is at most 65535 doubles. They come uninitialised,
  // hence the loop that marks every entry as no pen.
  m_penWidths.reset(new (std::nothrow) double[m_handles]);
  if (!m_space || !m_penWidths) return false;
  for (uint32_t i = 0; i < m_handles; ++i) m_penWidths[i] = -1;

  // The header counts as a record, so the tally starts at 1.
  uint64_t seen = 1;
  uint32_t last = kHeader;
  for (m_at = headerSize; m_at < totalBytes; m_at += m_size, ++seen) {
    const uint8_t* r = m_bytes.Look(m_at, 8);
    if (!r) return false;
    last = U32(r);
    // Since m_at is below totalBytes, the subtraction in the next check cannot wrap, and a record
    // that passes ends at totalBytes or before it. The walk therefore stops exactly at the end,
    // never beyond.
    m_size = U32(r + 4);
    // A record of size 0 is replayed forever.
    if (m_size < 8 || m_size % 4 || m_size > totalBytes - m_at || m_size < FixedBytes(last)) return false;
    // A second header is refused. Record relies on m_at and m_size being set for this record and
    // on its fixed fields being present, so it comes after the size checks.
    if (last == kHeader || !Record(last)) return false;
  }
  // An end record in the middle does not stop the walk; what counts is that the final one is an
  // end record and that the header's count agrees. A header with nothing after it fails here.
  return last == kEof && seen == records;
}

// COUNT points of 8 bytes (4 when SMALL) from AT in the record, inside it and
// each one near enough the frame.
bool EmfWalk::Points(uint64_t at, uint64_t count, bool small) {
  const uint32_t each = small ? 4 : 8;
  // AT must not exceed m_size, or the subtraction wraps; callers pass an offset covered by the
  // record's minimum size or checked beforehand. A 44-byte record with small points from 28 has
  // room for (44 - 28) / 4 = 4.
  if (count > (m_size - at) / each) return false;
  // Reckoned with the larger point size, so a batch fits one look for either kind; small points
  // use half of it.
  constexpr uint64_t kPerLook = FileWindow::kMaxLook / 8;
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(count - done, kPerLook);
    const uint8_t* p = m_bytes.Look(m_at + at + done * each, static_cast<size_t>(n * each));
    if (!p) return false;
    for (uint64_t i = 0; i < n; ++i, p += each) {
      const bool reaches = small ? m_space->Reaches(I16(p), I16(p + 2)) : Reaches(p);
      if (!reaches) return false;
    }
    done += n;
  }
  return true;
}

// EMR_POLYPOLYLINE and its kind: polygon counts, then the points; the counts
// add up to the points the record holds.
bool EmfWalk::PolyPoints(uint32_t fixed, bool small) {
  const uint32_t polygons = U32(m_fixed + 24), points = U32(m_fixed + 28);
  if (polygons > (m_size - fixed) / 4) return false;
  // Summed in 64 bits: counts of 0xFFFFFFFF and 5 would wrap to 4 in 32 bits and could match a
  // false total.
  uint64_t total = 0;
  constexpr uint32_t kPerLook = FileWindow::kMaxLook / 4;
  for (uint32_t done = 0; done < polygons;) {
    const uint32_t n = std::min(polygons - done, kPerLook);
    const uint8_t* c = m_bytes.Look(m_at + fixed + uint64_t{done} * 4, n * 4);
    if (!c) return false;
    for (uint32_t i = 0; i < n; ++i) total += U32(c + 4 * i);
    done += n;
  }
  // The points begin after the counts, so three polygons put them at 32 + 12 = 44. The earlier
  // test of the polygon count keeps that offset inside the record, as Points requires.
  return total == points && Points(fixed + uint64_t{polygons} * 4, points, small) && m_space->PenFits();
}

// A bitmap the record carries: its offset and size fields at OFFBMIAT
// (header offset, header size, pixels offset, pixels size), each part inside
// the record and as large as the header claims. Records whose operation
// needs no source leave all four 0.
bool EmfWalk::Bitmap(const uint8_t* r, uint32_t offBmiAt, uint32_t usageAt, bool required, uint64_t scans) {
  const uint64_t offBmi = U32(r + offBmiAt), cbBmi = U32(r + offBmiAt + 4), offBits = U32(r + offBmiAt + 8),
                 cbBits = U32(r + offBmiAt + 12);
  if (offBmi == 0 && cbBmi == 0) return !required;
  // An offset below 8 would overlap the record's type and size. The fields are widened to 64 bits,
  // so the sums cannot wrap.
  if (offBmi < 8 || offBmi + cbBmi > m_size || offBits + cbBits > m_size) return false;
  const DibColors colors = ColorsOfUsage(U32(r + usageAt));
  // Only the header proper is read. The colour table is merely measured, and its size is compared
  // with cbBmi at the end.
  const size_t look = static_cast<size_t>(std::min<uint64_t>(cbBmi, kDibHeaderMaxBytes));
  const uint8_t* info = m_bytes.Look(m_at + offBmi, look);
  DibSizes sizes;
  if (!info || !MeasureDib(info, look, colors, sizes)) return false;
  // With 12-byte rows and 10 scans, 120 bytes are enough even if the bitmap has 100 rows. A
  // compressed image has no row size, so the scan count is ignored and all of it must be present.
  const uint64_t pixels = sizes.row ? std::min(sizes.pixels, BufferBytes(sizes.row, scans)) : sizes.pixels;
  return sizes.header <= cbBmi && pixels <= cbBits;
}

// An EMRTEXT: its characters and spacing inside the record, its reference
// point near enough the frame.
bool EmfWalk::Text(const uint8_t* t, bool wide) {
  // Both offsets count from the start of the record, not from this structure. With no characters
  // they are not looked at, and only the reference point matters.
  const uint64_t chars = U32(t + 8), offString = U32(t + 12), options = U32(t + 16), offDx = U32(t + 36);
  if (chars == 0) return Reaches(t);
  // Five characters need 20 bytes of spacing, or 40 with the flag set. An offDx of 0 means there
  // is no spacing array to check.
  const uint64_t dxBytes = chars * 4 * ((options & 0x2000) ? 2 : 1);  // ETO_PDY: x and y for each
  return offString + chars * (wide ? 2 : 1) <= m_size && (offDx == 0 || offDx + dxBytes <= m_size) && Reaches(t);
}

// RGNDATA of BYTES at DATAAT inside the record, its rectangles inside that.
bool EmfWalk::RegionData(uint64_t bytes, uint32_t dataAt) {
  if (dataAt + bytes > m_size) return false;
  // No region data is accepted: a clip record, for one, can carry none.
  if (bytes == 0) return true;
  const uint8_t* rdh = m_bytes.Look(m_at + dataAt, 32);
  // The header gives its own size and the number of 16-byte rectangles after it, so 3 rectangles
  // behind a 32-byte header need 80 bytes.
  return bytes >= 32 && rdh && U32(rdh) >= 32 && U32(rdh) + uint64_t{U32(rdh + 8)} * 16 <= bytes;
}

// A new object goes into the handle table; index 0 is the metafile's own.
bool EmfWalk::Creates(uint32_t index) {
  // The upper bound also turns away stock indices, whose top bit makes them larger than any 16-bit
  // handle count.
  if (index == 0 || index >= m_handles) return false;
  // An index may be used again for another kind of object, so an old pen width must not survive;
  // the pen cases store theirs after this call.
  m_penWidths[index] = -1;
  return true;
}

bool EmfWalk::Record(uint32_t type) {
  // The buffer's 160 bytes exceed the largest minimum in FixedBytes, 140, so each field the cases
  // read by offset fits in the copy.
  const size_t fixed = std::min<size_t>(m_size, sizeof m_fixed);
  const uint8_t* look = m_bytes.Look(m_at, fixed);
  if (!look) return false;
  std::memcpy(m_fixed, look, fixed);
  const uint8_t* r = m_fixed;
  MetafileSpace& space = *m_space;
  switch (type) {
    case kEof: {
      // The palette entries, 4 bytes each, may be absent; then the offset is not used.
      const uint64_t entries = U32(r + 8), offset = U32(r + 12);
      return entries == 0 || offset + entries * 4 <= m_size;
    }
    // The mapping.
    case kSetMapMode: space.SetMapMode(U32(r + 8)); return true;
    case kSetWindowExt: space.SetWindowExt(I32(r + 8), I32(r + 12)); return true;
    case kSetWindowOrg: space.SetWindowOrg(I32(r + 8), I32(r + 12)); return true;
    case kSetViewportExt: space.SetViewportExt(I32(r + 8), I32(r + 12)); return true;
    case kSetViewportOrg: space.SetViewportOrg(I32(r + 8), I32(r + 12)); return true;
    case kScaleViewportExt: space.ScaleViewportExt(I32(r + 8), I32(r + 12), I32(r + 16), I32(r + 20)); return true;
    case kScaleWindowExt: space.ScaleWindowExt(I32(r + 8), I32(r + 12), I32(r + 16), I32(r + 20)); return true;
    case kSetWorldTransform: space.SetWorld(Xform(r + 8)); return true;
    case kModifyWorldTransform: space.ModifyWorld(Xform(r + 8), U32(r + 32)); return true;
    // Of the mapping records, this one alone can end the walk, by the answer of Save; the others
    // just change the state that later coordinates are judged by.
    case kSaveDc: return space.Save();
    case kRestoreDc: space.Restore(I32(r + 8)); return true;

    // Objects.
    case kCreatePen:
      if (!Creates(U32(r + 8))) return false;
      m_penWidths[U32(r + 8)] = I32(r + 16);
      return true;
    case kExtCreatePen: {
      const uint64_t entries = U32(r + 48);
      // The dash entries start at 52, 4 bytes each. The pen's bitmap is optional, and its colour
      // usage is taken from the pen's colour field at 40. Creates comes first because it checks
      // the index that the width is then stored under.
      if (!Creates(U32(r + 8)) || 52 + entries * 4 > m_size || !Bitmap(r, 12, 40, false)) return false;
      m_penWidths[U32(r + 8)] = U32(r + 32);
      return true;
    }
    case kCreateBrushIndirect: case kExtCreateFontIndirectW: case kCreateColorSpace: case kCreateColorSpaceW:
      return Creates(U32(r + 8));
    // The 16-bit entry count sits at 14: 256 entries need 16 + 1024 = 1040 bytes.
    case kCreatePalette: return Creates(U32(r + 8)) && 16 + uint64_t{U16(r + 14)} * 4 <= m_size;
    case kCreateMonoBrush: case kCreateDibPatternBrushPt: return Creates(U32(r + 8)) && Bitmap(r, 16, 12, true);
    case kSelectObject: {
      const uint32_t index = U32(r + 8);
      if (!Uses(index)) return false;
      if (index & kStockObject) {
        // 0x80000007 becomes 7, the black pen. Stock objects that are no pens leave the selected
        // pen width alone, as do table entries with a negative width.
        const uint32_t stock = index & ~kStockObject;
        if (stock == 6 || stock == 7 || stock == 8 || stock == 19) space.SelectPen(0);  // the stock pens
      } else if (m_penWidths[index] >= 0) {
        space.SelectPen(m_penWidths[index]);
      }
      return true;
    }
    case kDeleteObject: case kSetColorSpace: case kDeleteColorSpace: case kSelectPalette: case kResizePalette:
      return Uses(U32(r + 8));
    case kSetPaletteEntries: return Uses(U32(r + 8)) && 20 + uint64_t{U32(r + 16)} * 4 <= m_size;

    // Drawing.
    case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo: case kPolylineTo:
      // The count is at 24 and the points start at 28. The record's own bounds at 8 are not
      // consulted; each point is tested instead.
      return Points(28, U32(r + 24), false) && space.PenFits();
    case kPolyBezier16: case kPolygon16: case kPolyline16: case kPolyBezierTo16: case kPolylineTo16:
      return Points(28, U32(r + 24), true) && space.PenFits();
    case kPolyPolyline: case kPolyPolygon: return PolyPoints(32, false);
    case kPolyPolyline16: case kPolyPolygon16: return PolyPoints(32, true);
    case kPolyDraw: case kPolyDraw16: {
      const uint64_t points = U32(r + 24), each = type == kPolyDraw ? 8 : 4;
      // Each point also has one type byte after the point array. Five small points need 25 bytes,
      // and a 56-byte record offers (56 - 28) / 5 = 5.
      return points <= (m_size - 28) / (each + 1) && Points(28, points, type == kPolyDraw16) && space.PenFits();
    }
    // Moving paints nothing, so the pen is not asked about.
    case kMoveTo: return Reaches(r + 8);
    case kLineTo: case kSetPixel: case kExtFloodFill: return Drawn(Reaches(r + 8));
    case kEllipse: case kRectangle: case kArc: case kChord: case kPie: case kArcTo: return Drawn(ReachesBox(r + 8));
    case kRoundRect:
      return Drawn(ReachesBox(r + 8) && space.SizeFits(I32(r + 24)) && space.SizeFits(I32(r + 28)));
    case kAngleArc: return Drawn(Reaches(r + 8) && space.SizeFits(U32(r + 16)));
    // These records carry no points of their own to test, so only the pen they stroke or widen
    // with is checked.
    case kStrokeAndFillPath: case kStrokePath: case kWidenPath: return space.PenFits();

    case kExtTextOutA: case kExtTextOutW: return Text(r + 36, type == kExtTextOutW);
    case kPolyTextOutA: case kPolyTextOutW: {
      const uint64_t strings = U32(r + 36);
      if (strings > (m_size - 40) / 40) return false;
      for (uint64_t i = 0; i < strings; ++i) {
        // Text gets the looked-at bytes directly here, not the copy in m_fixed, so it must not
        // look at other bytes itself while it still needs them.
        const uint8_t* t = m_bytes.Look(m_at + 40 + i * 40, 40);
        if (!t || !Text(t, type == kPolyTextOutW)) return false;
      }
      return true;
    }
    case kSmallTextOut: {
      const uint64_t chars = U32(r + 16), options = U32(r + 20);
      const uint64_t bounds = (options & 0x100) ? 0 : 16;  // ETO_NO_RECT
      // Ten two-byte characters with bounds need 36 + 16 + 20 = 72 bytes; with both flags set, 36
      // + 10 = 46.
      return 36 + bounds + chars * ((options & 0x200) ? 1 : 2) <= m_size && Reaches(r + 8);  // ETO_SMALL_CHARS
    }

    // Bitmaps: the destination near enough the frame, the bitmaps inside.
    case kBitBlt:
      // The bitmap may be missing, because some raster operations use no source.
      return Destination(r, 24, 28, 32, 36) &&
             Bitmap(r, 84, 80, false);
    // Shares the bit-blt layout, but alpha and transparent blends cannot do without a source
    // bitmap.
    case kStretchBlt: case kAlphaBlend: case kTransparentBlt:
      return Destination(r, 24, 28, 32, 36) &&
             Bitmap(r, 84, 80, type != kStretchBlt);
    case kMaskBlt:
      return Destination(r, 24, 28, 32, 36) &&
             Bitmap(r, 84, 80, false) && Bitmap(r, 112, 108, false);
    case kPlgBlt:
      // The destination is given by three corner points instead of a box. The source is required
      // and the mask is optional.
      return Reaches(r + 24) && Reaches(r + 32) && Reaches(r + 40) && Bitmap(r, 96, 92, true) &&
             Bitmap(r, 124, 120, false);
    case kSetDiBitsToDevice:  // only the scans drawn
      // There is no scaling, so the source width and height at 40 and 44 are also the
      // destination's.
      return Destination(r, 24, 28, 40, 44) && Bitmap(r, 48, 64, true, U32(r + 72));
    case kStretchDiBits:
      return Destination(r, 24, 28, 72, 76) &&
             Bitmap(r, 48, 64, true);
    case kGradientFill: {
      const uint64_t vertices = U32(r + 24), meshes = U32(r + 28), mode = U32(r + 32);
      const uint64_t meshBytes = mode == 2 ? 12 : 8;  // GRADIENT_FILL_TRIANGLE, or a rectangle
      // Vertices take 16 bytes each: one rectangle with two vertices needs 36 + 32 + 8 = 76 bytes.
      if (mode > 2 || vertices > m_size || meshes > m_size || 36 + vertices * 16 + meshes * meshBytes > m_size)
        return false;
      for (uint64_t i = 0; i < vertices; ++i) {
        const uint8_t* v = m_bytes.Look(m_at + 36 + i * 16, 8);
        if (!v || !Reaches(v)) return false;
      }
      // Each mesh is a run of 4-byte vertex numbers, three for a triangle and two for a rectangle.
      // One at or above the vertex count would point outside the vertex array.
      for (uint64_t i = 0; i < meshes * meshBytes / 4; ++i) {
        const uint8_t* v = m_bytes.Look(m_at + 36 + vertices * 16 + i * 4, 4);
        if (!v || U32(v) >= vertices) return false;
      }
      return true;
    }

    case kFillRgn: return Uses(U32(r + 28)) && RegionData(U32(r + 24), 32);
    case kFrameRgn:
      // The two stroke sizes are tested like the corners of a round rectangle, since the frame is
      // painted with the brush and no pen is involved.
      return Uses(U32(r + 28)) && space.SizeFits(I32(r + 32)) && space.SizeFits(I32(r + 36)) &&
             RegionData(U32(r + 24), 40);
    case kInvertRgn: case kPaintRgn: return RegionData(U32(r + 24), 28);
    case kExtSelectClipRgn: return RegionData(U32(r + 8), 16);
    // The sum is at least 12, so a comment record too short to hold its own length field is
    // refused as well.
    case kGdiComment: return 12 + uint64_t{U32(r + 8)} <= m_size;
    // Types without a case, unknown ones included, pass on the size checks made in Run.
    default: return true;
  }
}

}  // namespace

// The walk is a temporary that borrows the bytes and frees its mapping and pen table on return, so
// nothing carries over between metafiles.
bool EnhancedMetafileIsIntact(PictureBytes& emf) { return EmfWalk(emf).Run(); }

}  // namespace quorvel
