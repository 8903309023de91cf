// Counts the program's live heap allocations and can make the non-throwing
// operator new fail, which is how the containers ask for memory. Linking
// AllocationCounter.cpp replaces the global operators new and delete.
#pragma once

namespace qvtest {

// Allocations made through operator new and not yet deleted.
long LiveAllocations();

// The most bytes allocated through operator new at any one time since the
// object was made, above what was allocated then.
class PeakBytes {
public:
  PeakBytes();
  PeakBytes(const PeakBytes&) = delete;
  PeakBytes& operator=(const PeakBytes&) = delete;
  unsigned long long Above() const;

private:
  unsigned long long m_start;
};

// Lets the next `count` non-throwing allocations succeed and makes every one
// after them fail, until the object is destroyed.
class FailNothrowAllocationsAfter {
public:
  explicit FailNothrowAllocationsAfter(int count);
  ~FailNothrowAllocationsAfter();
  FailNothrowAllocationsAfter(const FailNothrowAllocationsAfter&) = delete;
  FailNothrowAllocationsAfter& operator=(const FailNothrowAllocationsAfter&) = delete;
};

}  // namespace qvtest
