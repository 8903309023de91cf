// Reads a dialog template (DLGTEMPLATE, not the extended form) field by field,
// for tests that compare a resource with its intended layout.
#pragma once
#include <windows.h>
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

}  // namespace qvtest
