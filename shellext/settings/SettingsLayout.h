// The stored form of the settings record: eight values of the settings key,
// each holding exactly the bytes of one field as they lie in memory (integers
// little-endian), in the order in which they are read and written.
#pragma once
#include <cstddef>

enum class StoredField { InfoFont, xmax, ymax, ShowInfo, UseMenuColor, ExpandBitmap, BackColor, CustColor };

struct StoredValue {
  StoredField field;
  const wchar_t* name;  // the registry value's name
  std::size_t size;     // the field's size in bytes
};

inline constexpr StoredValue kStoredValues[] = {
    {StoredField::InfoFont, L"InfoFont", 60},  // LOGFONTA, face name in the ANSI code page
    {StoredField::xmax, L"xmax", 4},
    {StoredField::ymax, L"ymax", 4},
    {StoredField::ShowInfo, L"ShowInfo", 4},
    {StoredField::UseMenuColor, L"UseMenuColor", 4},
    {StoredField::ExpandBitmap, L"ExpandBitmap", 4},
    {StoredField::BackColor, L"BackColor", 4},
    {StoredField::CustColor, L"CustColor", 64},  // 16 COLORREFs
};

inline constexpr std::size_t kLargestStoredValue = 64;

// Copies a stored value of any registry type over the start of its field. A
// value shorter than the field replaces only the leading bytes; a longer one
// is not used at all, so the field keeps its value and nothing is written
// past it. Answers false for a value too long to use.
bool CopyStoredValue(void* field, std::size_t fieldSize, const void* data, std::size_t dataSize);
