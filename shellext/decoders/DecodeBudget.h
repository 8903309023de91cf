// The memory one thumbnail may take while its picture is decoded: the
// decoder's working buffers and the fitted bitmap together. A 32-bit shell
// has 2 GB of address space, much of it already taken and split up by the
// shell's own modules, views and heaps; the budget stays at a size that can
// still be found free, so a huge or hostile picture gives "unsupported"
// rather than an allocation failure in the host. An eighth of a 32-bit
// process's address space still leaves room for a progressive 40-megapixel
// JPEG, whose decoder keeps every coefficient until the last scan. No Windows
// here.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace quorvel {

constexpr uint64_t kDecodeBudgetBytes = uint64_t{128} << 20;

// count * each, saturated: a product that overflows never fits.
constexpr uint64_t BufferBytes(uint64_t count, uint64_t each) {
  return each != 0 && count > std::numeric_limits<uint64_t>::max() / each ? std::numeric_limits<uint64_t>::max()
                                                                          : count * each;
}

// The buffers' sizes added up, saturated like BufferBytes.
constexpr uint64_t SumBytes(std::initializer_list<uint64_t> buffers) {
  uint64_t total = 0;
  for (uint64_t bytes : buffers) total = bytes > std::numeric_limits<uint64_t>::max() - total
                                             ? std::numeric_limits<uint64_t>::max()
                                             : total + bytes;
  return total;
}

// Whether buffers of these sizes fit the budget together.
constexpr bool FitsDecodeBudget(std::initializer_list<uint64_t> buffers) {
  return SumBytes(buffers) <= kDecodeBudgetBytes;
}

}  // namespace quorvel
