// Reads a dialog template (DLGTEMPLATE, not the extended form) field by field,
// for tests that compare a resource with its intended layout.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qvtest {

class TemplateReader {
public:
  explicit TemplateReader(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
  bool Ok() const { return m_ok; }
  WORD Word() {
    if (m_pos + 2 > m_bytes.size()) {
      m_ok = false;
      return 0;
    }
    const WORD w = static_cast<WORD>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
    m_pos += 2;
    return w;
  }
  DWORD Dword() {
    const DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  short Short() { return static_cast<short>(Word()); }
  std::wstring String() {
    std::wstring s;
    for (WORD w = Word(); m_ok && w; w = Word()) s += static_cast<wchar_t>(w);
    return s;
  }
  // A name or an ordinal: "#n" for ordinal n.
  std::wstring NameOrOrdinal() {
    const WORD first = Word();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    if (first == 0) return L"";
    m_pos -= 2;
    return String();
  }
  void AlignDword() { m_pos = (m_pos + 3) & ~size_t(3); }
  void Skip(size_t n) { m_pos += n; }

private:
  const std::vector<BYTE>& m_bytes;
  size_t m_pos = 0;
  bool m_ok = true;
};

// windres may keep a predefined class by name; the system maps both the same
// way, so both compare as the class's ordinal.
inline std::wstring CanonicalClass(const std::wstring& cls) {
  if (lstrcmpiW(cls.c_str(), L"Button") == 0) return L"#128";
  if (lstrcmpiW(cls.c_str(), L"Edit") == 0) return L"#129";
  if (lstrcmpiW(cls.c_str(), L"Static") == 0) return L"#130";
  return cls;
}

// A dialog template as its fields, items in template order; predefined
// classes in their ordinal form ("#128" and so on).
struct DialogItem {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  std::wstring cls, text;
  WORD creationBytes = 0;
};
struct DialogLayout {
  DWORD style = 0, exStyle = 0;
  WORD count = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring menu, cls, title;
  WORD pointSize = 0;  // with DS_SETFONT only, as the face name
  std::wstring face;
  std::vector<DialogItem> items;
  bool complete = false;  // the bytes held every item the header counts
};

inline DialogLayout ReadDialogTemplate(const std::vector<BYTE>& bytes) {
  TemplateReader t(bytes);
  DialogLayout d;
  d.style = t.Dword();
  d.exStyle = t.Dword();
  d.count = t.Word();
  d.x = t.Short();
  d.y = t.Short();
  d.cx = t.Short();
  d.cy = t.Short();
  d.menu = t.NameOrOrdinal();
  d.cls = t.NameOrOrdinal();
  d.title = t.String();
  if (d.style & DS_SETFONT) {
    d.pointSize = t.Word();
    d.face = t.String();
  }
  for (WORD i = 0; i < d.count && t.Ok(); ++i) {
    DialogItem item;
    t.AlignDword();
    item.style = t.Dword();
    item.exStyle = t.Dword();
    item.x = t.Short();
    item.y = t.Short();
    item.cx = t.Short();
    item.cy = t.Short();
    item.id = t.Word();
    item.cls = CanonicalClass(t.NameOrOrdinal());
    item.text = t.NameOrOrdinal();
    item.creationBytes = t.Word();
    t.Skip(item.creationBytes);
    if (t.Ok()) d.items.push_back(item);
  }
  d.complete = t.Ok() && d.items.size() == d.count;
  return d;
}

// The intended header of a dialog with no menu, no class of its own and
// a font; the style and the item count are the caller's to check.
struct DialogHeaderRow {
  short x, y, cx, cy;
  const wchar_t* title;
  WORD pointSize;
  const wchar_t* face;
};

inline void ExpectHeader(const DialogLayout& d, const DialogHeaderRow& row) {
  EXPECT_EQ(d.exStyle, 0u) << "extended style";
  EXPECT_EQ(d.x, row.x);
  EXPECT_EQ(d.y, row.y);
  EXPECT_EQ(d.cx, row.cx);
  EXPECT_EQ(d.cy, row.cy);
  EXPECT_EQ(d.menu, L"") << "menu";
  EXPECT_EQ(d.cls, L"") << "window class";
  EXPECT_EQ(d.title, row.title);
  EXPECT_EQ(d.pointSize, row.pointSize) << "point size";
  EXPECT_EQ(d.face, row.face);
}

// One intended control of a dialog, in template order.
struct ControlRow {
  WORD id;             // 0xFFFF for a static that has none
  const wchar_t* cls;  // ordinal of the predefined class
  const wchar_t* text;
  short x, y, cx, cy;
  DWORD style;  // with `commonStyle` below added
};

// Compares the template's items with `rows`, one by one; every item has no
// extended style and no creation data.
inline void ExpectControls(const DialogLayout& d, const ControlRow* rows, size_t n, DWORD commonStyle) {
  ASSERT_EQ(d.items.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const ControlRow& row = rows[i];
    const DialogItem& item = d.items[i];
    SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
    EXPECT_EQ(item.style, commonStyle | row.style);
    EXPECT_EQ(item.exStyle, 0u) << "extended style";
    EXPECT_EQ(item.x, row.x);
    EXPECT_EQ(item.y, row.y);
    EXPECT_EQ(item.cx, row.cx);
    EXPECT_EQ(item.cy, row.cy);
    EXPECT_EQ(item.id, row.id);
    EXPECT_EQ(item.cls, row.cls);
    EXPECT_EQ(item.text, row.text);
    EXPECT_EQ(item.creationBytes, 0) << "creation data";
  }
}

}  // namespace qvtest
