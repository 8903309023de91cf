/*
 * Pins the table of stored settings, value by value, and the rule by which stored bytes enter a
 * field. The table test fixes order, names and sizes. The copy tests then run stored values of
 * several lengths against a field with guard bytes around it: a value no longer than the field
 * replaces its leading bytes, a longer one is turned down and leaves the field as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "settings/SettingsLayout.h"

namespace {

TEST(SettingsLayout, EightValuesInStoredOrder) {
  struct Row {
    StoredField field;
    const wchar_t* name;
    std::size_t size;
  } expected[] = {
      {StoredField::InfoFont, L"InfoFont", 60},   {StoredField::xmax, L"xmax", 4},
      {StoredField::ymax, L"ymax", 4},            {StoredField::ShowInfo, L"ShowInfo", 4},
      {StoredField::UseMenuColor, L"UseMenuColor", 4}, {StoredField::ExpandBitmap, L"ExpandBitmap", 4},
      {StoredField::BackColor, L"BackColor", 4},  {StoredField::CustColor, L"CustColor", 64},
  };
  // An assertion, because the loop indexes both tables with one counter and must not run past the
  // shorter.
  ASSERT_EQ(std::size(kStoredValues), std::size(expected));
  std::size_t total = 0, largest = 0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(kStoredValues[i].field, expected[i].field);
    EXPECT_EQ(std::wstring(kStoredValues[i].name), expected[i].name);
    EXPECT_EQ(kStoredValues[i].size, expected[i].size);
    total += kStoredValues[i].size;
    largest = std::max(largest, kStoredValues[i].size);
  }
  // 60 for the font, six values of 4, and 64 for the custom colours: 60 + 24 + 64 = 148.
  EXPECT_EQ(total, 148u);
  EXPECT_EQ(largest, kLargestStoredValue);
}

// A field with guard bytes on both sides, all set to known patterns.
struct GuardedField {
  std::vector<std::uint8_t> bytes;
  std::size_t size;
  static constexpr std::size_t kGuard = 16;
  // The field counts up from 0x10, which for 64 bytes ends at 0x4F, so no field byte equals the
  // guard's 0xA5 and each differs from its neighbours.
  explicit GuardedField(std::size_t n) : bytes(n + 2 * kGuard, 0xA5), size(n) {
    for (std::size_t i = 0; i < n; ++i) bytes[kGuard + i] = static_cast<std::uint8_t>(0x10 + i);
  }
  std::uint8_t* field() { return bytes.data() + kGuard; }
  bool GuardsIntact() const {
    // One pass covers both sides: byte i of the leading guard and byte i of the guard that starts
    // right after the field.
    for (std::size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != 0xA5 || bytes[kGuard + size + i] != 0xA5) return false;
    return true;
  }
};

TEST(SettingsLayout, CopyRuleTable) {
  struct Case {
    const char* name;
    std::size_t fieldSize;
    std::vector<std::uint8_t> stored;
    bool used;
  } cases[] = {
      {"same size replaces all", 4, {0x96, 0, 0, 0}, true},
      {"two bytes replace the leading two", 4, {0x34, 0x12}, true},
      {"one byte", 4, {0xFF}, true},
      {"empty value changes nothing", 4, {}, true},
      {"longer value is not used", 4, {1, 2, 3, 4, 5}, false},
      {"eight-byte value into a four-byte field", 4, {1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"part of the custom colours", 64, std::vector<std::uint8_t>(8, 0xEE), true},
      {"whole font", 60, std::vector<std::uint8_t>(60, 0x42), true},
      {"font value one byte too long", 60, std::vector<std::uint8_t>(61, 0x42), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedField g(c.fieldSize);
    const std::vector<std::uint8_t> original(g.field(), g.field() + c.fieldSize);
    EXPECT_EQ(CopyStoredValue(g.field(), c.fieldSize, c.stored.data(), c.stored.size()), c.used);
    std::vector<std::uint8_t> expected = original;
    // A short value overwrites only the front; the tail must keep the counting pattern. For two
    // bytes 0x34, 0x12 the field reads 0x34, 0x12, 0x12, 0x13.
    if (c.used) std::copy(c.stored.begin(), c.stored.end(), expected.begin());
    EXPECT_EQ(std::vector<std::uint8_t>(g.field(), g.field() + c.fieldSize), expected);
    EXPECT_TRUE(g.GuardsIntact()) << "written outside the field";
  }
}

TEST(SettingsLayout, ShortValueReplacesTheLowBitsOfAnInteger) {
  // The stored bytes are little-endian, as the fields lie in memory on Windows.
  std::int32_t xmax = 0x11223344;
  // 0x66 lands in the lowest byte and 0x55 in the next, so 0x3344 becomes 0x5566 and the upper
  // half 0x1122 stays.
  const std::uint8_t stored[] = {0x66, 0x55};
  ASSERT_TRUE(CopyStoredValue(&xmax, sizeof xmax, stored, sizeof stored));
  EXPECT_EQ(xmax, 0x11225566);
  const std::uint8_t dword150[] = {150, 0, 0, 0};
  ASSERT_TRUE(CopyStoredValue(&xmax, sizeof xmax, dword150, sizeof dword150));
  EXPECT_EQ(xmax, 150);
}

}  // namespace
