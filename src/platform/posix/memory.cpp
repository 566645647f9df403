#include "platform/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void ReturnFreedMemoryPromptly() {
#if defined(__GLIBC__)
  // Fixed thresholds: a block of 256 KiB or more is mapped on its own and unmapped when freed,
  // and free memory past 512 KiB at an arena's top is trimmed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

}  // namespace platform
