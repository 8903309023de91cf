/*
 * Checks the way from a picture's path to the key of its extension: the extension is cut from the
 * last path component, then joined to the settings key and its Extentions subkey. Results are
 * compared as narrowed text so that a mismatch prints readably. A refused path is judged twice, by
 * the returned flag and by the output string, which must come back empty.
 */
#include <gtest/gtest.h>
#include <string>
#include "menu/ExtensionKey.h"

namespace {
const std::u16string kSettings = u"Software\\Halvendor\\Quorvel";

// Keeps the low byte of each UTF-16 unit. That is exact for the ASCII keys and extensions compared
// here; the path with Chinese names passes through it only as a failure label.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

TEST(ExtensionKey, ExtensionOfTheLastComponent) {
  struct Case {
    std::u16string path;
    std::u16string ext;
  } cases[] = {
      {u"C:\\pics\\PHOTO.JPG", u".JPG"},
      {u"C:\\pics\\archive.tar.bmp", u".bmp"},
      {u"C:\\dir.old\\readme", u""},
      {u"C:/dir.old/readme", u""},
      {u"C:\\dir.old/readme", u""},
      {u"C:\\pics\\noext", u""},
      {u"C:\\pics\\trailing.", u"."},
      {u"C:\\pics\\.hidden", u".hidden"},
      {u"name.wmf", u".wmf"},
      {u"", u""},
      {u"C:\\写真\\猫.jpeg", u".jpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(quorvel::FileExtension(c.path)), Narrow(c.ext)) << Narrow(c.path);
  }
}

TEST(ExtensionKey, KeyPathJoinsTheListKeyAndTheExtension) {
  std::u16string key;
  ASSERT_TRUE(quorvel::ExtensionKeyPath(kSettings, u"C:\\a\\b.jpg", key));
  EXPECT_EQ(Narrow(key), "Software\\Halvendor\\Quorvel\\Extentions\\.jpg");
  ASSERT_TRUE(quorvel::ExtensionKeyPath(kSettings, u"C:\\a\\b.", key));
  EXPECT_EQ(Narrow(key), "Software\\Halvendor\\Quorvel\\Extentions\\.");
}

TEST(ExtensionKey, ListPathIsTheSettingsKeysExtentions) {
  EXPECT_EQ(Narrow(quorvel::ExtensionListPath(kSettings)), "Software\\Halvendor\\Quorvel\\Extentions");
  EXPECT_EQ(Narrow(quorvel::ExtensionListPath(u"Other")), "Other\\Extentions");
  // Each extension's key lies right under it.
  std::u16string key;
  ASSERT_TRUE(quorvel::ExtensionKeyPath(u"Other", u"x.png", key));
  EXPECT_EQ(Narrow(key), Narrow(quorvel::ExtensionListPath(u"Other")) + "\\.png");
}

TEST(ExtensionKey, RefusedPaths) {
  const size_t prefix = kSettings.size() + std::u16string(u"\\Extentions\\").size();
  // The prefix is 26 + 12 = 38 units, so with the limit of 259 that the rows name, 221 remain for
  // the extension, its dot included. The row of 255 takes its verdict from this room, while 256 is
  // refused whatever the prefix.
  const size_t roomForExt = quorvel::kMaxKeyPath - prefix;  // longest extension that fits the key path
  struct Case {
    const char* what;
    std::u16string path;
    bool admitted;
  } cases[] = {
      {"no extension", u"C:\\x\\readme", false},
      {"dot only in a folder", u"C:\\dir.old\\readme", false},
      {"extension of 255", u"C:\\x\\a." + std::u16string(254, u'e'), roomForExt >= 255},
      {"extension of 256", u"C:\\x\\a." + std::u16string(255, u'e'), false},
      {"key path of exactly 259", u"C:\\x\\a." + std::u16string(roomForExt - 1, u'e'), true},
      {"key path of 260", u"C:\\x\\a." + std::u16string(roomForExt, u'e'), false},
  };
  for (const auto& c : cases) {
    // The old text shows that a refusal empties the output instead of leaving it as it was.
    std::u16string key = u"stale";
    EXPECT_EQ(quorvel::ExtensionKeyPath(kSettings, c.path, key), c.admitted) << c.what;
    if (c.admitted) {
      EXPECT_LE(key.size(), quorvel::kMaxKeyPath) << c.what;
    } else {
      EXPECT_TRUE(key.empty()) << c.what;
    }
  }
}
}  // namespace
