// Pixels as 0x00RRGGBB values, as a 32-bit DIB holds them and the decoders
// give them: made, compared channel by channel and named in messages.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvtest {

inline uint32_t Rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// GDI's COLORREF (0x00BBGGRR) as 0x00RRGGBB.
inline uint32_t RgbOfColorRef(uint32_t colorref) {
  return (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

// Largest channel difference of two 0x00RRGGBB values.
inline int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

inline bool Near(uint32_t a, uint32_t b, int tolerance) { return Distance(a, b) <= tolerance; }

inline std::string Hex(uint32_t rgb) {
  char s[16];
  std::snprintf(s, sizeof s, "#%06X", unsigned(rgb & 0xFFFFFF));
  return s;
}

// The pixel at (x, y) of rows `width` pixels long is `want` within
// `tolerance` in every channel.
inline testing::AssertionResult PixelIs(const std::vector<uint32_t>& px, int width, int x, int y, uint32_t want,
                                        int tolerance = 0) {
  const int height = width > 0 ? int(px.size() / size_t(width)) : 0;
  if (x < 0 || y < 0 || x >= width || y >= height)
    return testing::AssertionFailure() << "(" << x << "," << y << ") outside " << width << " x " << height;
  const uint32_t seen = px[size_t(y) * width + x];
  if (Distance(seen, want) <= tolerance) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << x << "," << y << ") is " << Hex(seen) << ", want " << Hex(want);
}

}  // namespace qvtest
