/*
 * Serves heap blocks from malloc with a size header in front, and keeps running totals in atomics
 * that the functions in qvtest read. Allocate returns the address behind the header and Free steps
 * back over it, so Free must get a pointer that came from here. The budget is checked in
 * AllocateNothrow alone, before it calls Allocate.
 */
#include "AllocationCounter.h"
#include "OperatorNewReplacement.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {
std::atomic<long> g_live{0};
std::atomic<unsigned long long> g_liveBytes{0}, g_peakBytes{0};
// Each block carries its size in front, so that delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);
// Non-throwing allocations still allowed; negative means no limit.
std::atomic<int> g_nothrowBudget{-1};
}  // namespace

namespace qvtest::heap {

void* Allocate(std::size_t size) {
  // Keeps the sum in the next line from wrapping round to a tiny request.
  if (size > ~std::size_t{0} - kHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  ++g_live;
  const unsigned long long live = g_liveBytes += size;
  unsigned long long peak = g_peakBytes.load();
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

void* AllocateNothrow(std::size_t size) {
  int budget = g_nothrowBudget.load();
  while (budget >= 0) {
    // With a budget of 2 the exchanges store 1, then 0; the third call gets null, and the 0 stays.
    if (budget == 0) return nullptr;
    if (g_nothrowBudget.compare_exchange_weak(budget, budget - 1)) break;
  }
  return Allocate(size);
}

void Free(void* p) {
  if (!p) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  --g_live;
  g_liveBytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace qvtest::heap

namespace qvtest {
long LiveAllocations() { return g_live.load(); }
unsigned long long LiveBytes() { return g_liveBytes.load(); }
unsigned long long PeakBytes() { return g_peakBytes.load(); }
void ResetPeakBytes() { g_peakBytes = g_liveBytes.load(); }
FailNothrowAllocationsAfter::FailNothrowAllocationsAfter(int count) { g_nothrowBudget = count; }
FailNothrowAllocationsAfter::~FailNothrowAllocationsAfter() { g_nothrowBudget = -1; }
}  // namespace qvtest
