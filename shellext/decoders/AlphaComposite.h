// Premultiplied-alpha pixels laid over a solid background, as a picture with
// transparency is shown on the thumbnail's picture background. No Windows here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

// pbgra: COUNT pixels of 4 bytes, blue, green, red, alpha, the colours already
// multiplied by alpha. out: COUNT values 0x00RRGGBB (a 32-bit DIB's layout),
// each the pixel over the background (red, green, blue).
void CompositeOnBackground(const uint8_t* pbgra, size_t count, uint8_t red, uint8_t green, uint8_t blue,
                           uint32_t* out);

}  // namespace quorvel
