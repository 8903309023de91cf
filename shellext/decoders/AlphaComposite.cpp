#include "decoders/AlphaComposite.h"

namespace quorvel {
namespace {

// c + background * (255 - a) / 255, rounded; a colour above its alpha (which
// a premultiplied source should not hold) is clamped rather than wrapped.
uint32_t Over(unsigned c, unsigned background, unsigned a) {
  const unsigned v = c + (background * (255 - a) + 127) / 255;
  return v > 255 ? 255 : v;
}

}  // namespace

void CompositeOnBackground(const uint8_t* pbgra, size_t count, uint8_t red, uint8_t green, uint8_t blue,
                           uint32_t* out) {
  for (size_t i = 0; i < count; ++i, pbgra += 4) {
    const unsigned a = pbgra[3];
    out[i] = Over(pbgra[2], red, a) << 16 | Over(pbgra[1], green, a) << 8 | Over(pbgra[0], blue, a);
  }
}

}  // namespace quorvel
