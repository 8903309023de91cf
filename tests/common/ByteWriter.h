// Little-endian fields written into a byte buffer, for tests that build
// picture files byte by byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

}  // namespace qvtest
