#pragma once

#include <vector>

namespace platform {

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpuCount();

// The CPUs the calling thread may run on (on Windows, the process), in order; empty where the
// platform does not say.
std::vector<unsigned> UsableCpus();

// Keeps the calling thread on cpu, one of UsableCpus(); false where that cannot be done.
bool PinCurrentThread(unsigned cpu);

}  // namespace platform
