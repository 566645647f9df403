#pragma once

namespace platform {

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpuCount();

}  // namespace platform
