/*
 * Replaces the global new and delete with versions that put a size header before each block and
 * count blocks and bytes in shared atomics. The operators at the end call the three functions at
 * the top, while the classes in qvtest set or read the same counters. Measurements and budgets are
 * therefore global to the program, not private to the object that started them.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_live{0};
std::atomic<unsigned long long> g_liveBytes{0}, g_peakBytes{0};
// Each block starts with its size, so that freeing it can count the bytes.
constexpr std::size_t kHeader = alignof(std::max_align_t);
// Non-throwing allocations still allowed; negative means no limit.
std::atomic<int> g_nothrowBudget{-1};

void* Allocate(std::size_t size) {
  // A size this close to the maximum would wrap when the header is added.
  if (size > ~std::size_t{0} - kHeader) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (!p) return nullptr;
  ++g_live;
  *reinterpret_cast<std::size_t*>(p) = size;
  const unsigned long long now = g_liveBytes += size;
  unsigned long long peak = g_peakBytes.load();
  // A failed exchange reloads peak, so the loop also ends when another thread has stored a higher
  // one.
  while (now > peak && !g_peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}

void* AllocateNothrow(std::size_t size) {
  int budget = g_nothrowBudget.load();
  while (budget >= 0) {
    if (budget == 0) return nullptr;
    if (g_nothrowBudget.compare_exchange_weak(budget, budget - 1)) break;
  }
  return Allocate(size);
}

void Free(void* p) {
  if (!p) return;
  --g_live;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  g_liveBytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace

namespace qvtest {
long LiveAllocations() { return g_live.load(); }
// Restarts the shared peak, so making a second object also restarts what an older one measures.
PeakBytes::PeakBytes() : m_start(g_liveBytes.load()) { g_peakBytes = m_start; }
// With 1000 bytes live at the start, a block of 300 made and freed and then one of 200 give 300.
unsigned long long PeakBytes::Above() const { return g_peakBytes.load() - m_start; }
FailNothrowAllocationsAfter::FailNothrowAllocationsAfter(int count) { g_nothrowBudget = count; }
FailNothrowAllocationsAfter::~FailNothrowAllocationsAfter() { g_nothrowBudget = -1; }
}  // namespace qvtest

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
