// Premultiplied pixels over a background, against the blend worked out per pixel.
#include "decoders/AlphaComposite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(AlphaComposite, EachCoverageOverTheBackground) {
  struct Row { uint8_t b, g, r, a; uint32_t expected; };
  // Background red 10, green 200, blue 255.
  const Row rows[] = {
      {0, 0, 0, 0, 0x000AC8FF},          // transparent: the background
      {30, 20, 10, 255, 0x000A141E},     // opaque: the pixel
      {64, 0, 128, 128, 0x008564BF},     // half: 128 + 5, 0 + 100, 64 + 127
      {1, 1, 1, 1, 0x000BC8FF},          // nearly transparent
      {255, 255, 255, 200, 0x00FFFFFF},  // a colour above its alpha is clamped, not wrapped
  };
  for (const Row& row : rows) {
    const uint8_t px[4] = {row.b, row.g, row.r, row.a};
    uint32_t out = 0xDEADBEEF;
    quorvel::CompositeOnBackground(px, 1, 10, 200, 255, &out);
    EXPECT_EQ(out, row.expected) << "alpha " << int(row.a);
  }
}

TEST(AlphaComposite, WholeRowsInOrder) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 256; ++i) px.insert(px.end(), {uint8_t(i), 0, 0, uint8_t(i)});  // blue at coverage i
  std::vector<uint32_t> out(256, 0xDEADBEEF);
  quorvel::CompositeOnBackground(px.data(), 256, 0, 0, 0, out.data());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], uint32_t(i)) << i;  // over black: the colour as stored
  quorvel::CompositeOnBackground(px.data(), 256, 255, 255, 255, out.data());
  for (int i = 0; i < 256; ++i) {
    const uint32_t under = (255u * (255 - i) + 127) / 255;
    EXPECT_EQ(out[i], under << 16 | under << 8 | (i + under)) << i;
  }
}

}  // namespace
