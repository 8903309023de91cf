// The global operators new and delete of a test program that watches its
// heap: linking OperatorNewReplacement.cpp replaces them with calls of these
// three, which the program's allocator source (AllocationCounter.cpp,
// FailingAllocator.cpp) defines.
#pragma once
#include <cstddef>

namespace qvtest::heap {

// A block of SIZE bytes, or null when there is none to give or the allocator
// refuses it; the throwing operators turn null into std::bad_alloc.
void* Allocate(std::size_t size);
// The same for the non-throwing operators.
void* AllocateNothrow(std::size_t size);
void Free(void* p);

}  // namespace qvtest::heap
