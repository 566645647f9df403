#include "platform/cpu.hpp"

#include <windows.h>

namespace platform {

// The process's mask covers the processors of its group, at most 64.
std::vector<unsigned> UsableCpus() {
  std::vector<unsigned> cpus;
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return cpus;
  // Bit n stands for processor n: a mask of binary 1101 gives 0, 2 and 3.
  for (unsigned cpu = 0; cpu < 8 * sizeof process_mask; ++cpu)
    if ((process_mask >> cpu) & 1) cpus.push_back(cpu);
  return cpus;
}

bool PinCurrentThread(unsigned cpu) {
  // Shifting by the mask's full width or more is undefined.
  if (cpu >= 8 * sizeof(DWORD_PTR)) return false;
  return ::SetThreadAffinityMask(::GetCurrentThread(), DWORD_PTR{1} << cpu) != 0;
}

}  // namespace platform
