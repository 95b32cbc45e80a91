// Counting heap allocations on one thread.  The bench program replaces
// malloc and its family and every operator new; each counts the calls made
// on the calling thread while counting is on there, so the emulator's thread
// and the benchmark library's own bookkeeping do not show.
#pragma once

#include <cstdint>

namespace q8bench {

void CountAllocations(bool on);
uint64_t AllocationsCounted();  // on this thread, since it started

}  // namespace q8bench
