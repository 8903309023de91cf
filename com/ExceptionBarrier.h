// Where the system calls into this code (a COM method, a hook, a window or
// dialog procedure, the entry point, an export), no C++ exception may pass:
// unwinding into the caller's frames ends the host process. Each such entry
// runs its body through one of these, and RAII owners below it make the
// unwinding leak-free.
#pragma once
#include <windows.h>
#include <new>
#include <utility>

namespace qvcom {

// The body's result; running out of memory under it answers `outOfMemory`,
// any other exception `failed`.
template <class R, class F>
R ExceptionBarrier(R outOfMemory, R failed, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (...) {
    return failed;
  }
}

// A COM method's body: E_OUTOFMEMORY or E_FAIL instead of an exception.
template <class F>
HRESULT ComBarrier(F&& body) noexcept {
  return ExceptionBarrier<HRESULT>(E_OUTOFMEMORY, E_FAIL, std::forward<F>(body));
}

}  // namespace qvcom
