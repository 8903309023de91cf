#include "FailingAllocator.h"
#include "OperatorNewReplacement.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);
}

namespace {

// The blocks counted in this run: an open-addressed set of addresses. Removal
// leaves a tombstone; the set is emptied at every BeginCounting.
constexpr size_t kSlots = size_t{1} << 17;
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;
uintptr_t g_slots[kSlots];
SRWLOCK g_lock = SRWLOCK_INIT;

std::atomic<bool> g_running{false};      // a run is under way: frees are looked up
std::atomic<DWORD> g_thread{0};          // the counting thread while counting is on
long g_calls = 0;
long g_failAt = 0;
long g_live = 0;
bool g_failed = false;
bool g_overflow = false;

size_t SlotOf(uintptr_t p) { return (p >> 4) * 0x9E3779B97F4A7C15ull % kSlots; }

void Track(void* p) {
  const auto key = reinterpret_cast<uintptr_t>(p);
  AcquireSRWLockExclusive(&g_lock);
  size_t i = SlotOf(key);
  size_t probes = 0;
  while (g_slots[i] != kEmpty && g_slots[i] != kRemoved && probes < kSlots) {
    i = (i + 1) % kSlots;
    ++probes;
  }
  if (probes == kSlots) {
    g_overflow = true;
  } else {
    g_slots[i] = key;
    ++g_live;
  }
  ReleaseSRWLockExclusive(&g_lock);
}

// Whether p was counted; it is counted no more.
bool Untrack(void* p) {
  if (!p || !g_running.load()) return false;
  const auto key = reinterpret_cast<uintptr_t>(p);
  bool found = false;
  AcquireSRWLockExclusive(&g_lock);
  size_t i = SlotOf(key);
  for (size_t probes = 0; g_slots[i] != kEmpty && probes < kSlots; ++probes) {
    if (g_slots[i] == key) {
      g_slots[i] = kRemoved;
      --g_live;
      found = true;
      break;
    }
    i = (i + 1) % kSlots;
  }
  ReleaseSRWLockExclusive(&g_lock);
  return found;
}

bool Counting() { return g_running.load() && g_thread.load() == GetCurrentThreadId(); }

// Counts one call of the counting thread; false when it is the one to fail.
bool Admit() {
  if (!Counting()) return true;
  if (++g_calls == g_failAt) {
    g_failed = true;
    return false;
  }
  return true;
}

void* AllocateCounted(size_t size) {
  const bool counted = Counting();
  if (!Admit()) return nullptr;
  void* p = __real_malloc(size ? size : 1);
  if (p && counted) Track(p);
  return p;
}

void FreeCounted(void* p) {
  Untrack(p);
  __real_free(p);
}

}  // namespace

namespace qvtest {

void BeginCounting(long failAt) {
  AcquireSRWLockExclusive(&g_lock);
  std::memset(g_slots, 0, sizeof g_slots);
  g_calls = 0;
  g_failAt = failAt;
  g_live = 0;
  g_failed = false;
  g_overflow = false;
  ReleaseSRWLockExclusive(&g_lock);
  g_running = true;
  g_thread = GetCurrentThreadId();
}

void PauseCounting() { g_thread = 0; }
void ResumeCounting() { g_thread = GetCurrentThreadId(); }

AllocationTally EndCounting() {
  g_thread = 0;
  AllocationTally t;
  AcquireSRWLockExclusive(&g_lock);
  t.calls = g_calls;
  t.live = g_live;
  t.failed = g_failed;
  t.overflow = g_overflow;
  ReleaseSRWLockExclusive(&g_lock);
  g_running = false;
  return t;
}

}  // namespace qvtest

extern "C" {

void* __wrap_malloc(size_t size) { return AllocateCounted(size); }

void* __wrap_calloc(size_t count, size_t size) {
  const bool counted = Counting();
  if (!Admit()) return nullptr;
  void* p = __real_calloc(count, size);
  if (p && counted) Track(p);
  return p;
}

void* __wrap_realloc(void* p, size_t size) {
  if (!p) return AllocateCounted(size);
  const bool counted = Counting();
  if (size == 0) {
    FreeCounted(p);
    return nullptr;
  }
  // A failed realloc leaves the old block as it was.
  if (!Admit()) return nullptr;
  const bool tracked = Untrack(p);
  void* q = __real_realloc(p, size);
  if (!q) {
    if (tracked) Track(p);
    return nullptr;
  }
  if (tracked || counted) Track(q);
  return q;
}

void __wrap_free(void* p) { FreeCounted(p); }

}  // extern "C"

namespace qvtest::heap {
// Every form of operator new is counted, and failed, alike.
void* Allocate(std::size_t size) { return AllocateCounted(size); }
void* AllocateNothrow(std::size_t size) { return AllocateCounted(size); }
void Free(void* p) { FreeCounted(p); }
}  // namespace qvtest::heap
