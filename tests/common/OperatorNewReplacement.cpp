/*
 * Routes the scalar and array forms of the global new and delete to one set of three functions, so
 * blocks from throwing and non-throwing calls are freed alike. The throwing forms go through
 * Allocate, the others through AllocateNothrow.
 */
#include "OperatorNewReplacement.h"

#include <new>

using qvtest::heap::Allocate;
using qvtest::heap::AllocateNothrow;
using qvtest::heap::Free;

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
// The size is dropped, as Free takes the pointer alone.
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
