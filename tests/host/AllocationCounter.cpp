#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_live{0};
// Non-throwing allocations still allowed; negative means no limit.
std::atomic<int> g_nothrowBudget{-1};

void* Allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p) ++g_live;
  return p;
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
  std::free(p);
}
}  // namespace

namespace qvtest {
long LiveAllocations() { return g_live.load(); }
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
