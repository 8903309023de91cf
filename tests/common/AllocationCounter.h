// Counts the program's live heap allocations (and their bytes) and can make the non-throwing
// operator new fail, which is how the containers ask for memory. Linking
// AllocationCounter.cpp with OperatorNewReplacement.cpp replaces the global
// operators new and delete.
#pragma once

namespace qvtest {

// Allocations made through operator new and not yet deleted.
long LiveAllocations();

// The bytes those allocations asked for, and the most they came to at once
// since the last ResetPeakBytes.
unsigned long long LiveBytes();
unsigned long long PeakBytes();
void ResetPeakBytes();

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
