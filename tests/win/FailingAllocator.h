// Counts, and fails on request, the heap allocations of one thread: every
// form of operator new, and malloc, calloc and realloc as called by the code
// linked into the program (the program is linked with --wrap for them; the
// system DLLs' own allocations are not seen). Linking FailingAllocator.cpp
// with OperatorNewReplacement.cpp replaces the global operators new and
// delete.
#pragma once

namespace qvtest {

struct AllocationTally {
  long calls = 0;       // allocation calls counted
  long live = 0;        // blocks allocated while counting and not freed since
  bool failed = false;  // the call that was to fail was made (and failed)
  bool overflow = false;  // more blocks than the tracker holds: the tally is void
};

// Counts the calling thread's allocations from now on; its `failAt`-th counted
// call (1-based) fails, none when failAt is 0. A block counted here is
// tracked until it is freed, whichever thread frees it.
void BeginCounting(long failAt);
// Between these, the counting thread's calls are neither counted nor failed
// (the test's own work between the calls under test).
void PauseCounting();
void ResumeCounting();
AllocationTally EndCounting();

}  // namespace qvtest
