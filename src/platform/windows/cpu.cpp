#include "platform/cpu.hpp"

#include <windows.h>

#include <bit>
#include <thread>

namespace platform {

unsigned UsableCpuCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware != 0 ? hardware : 1;
}

}  // namespace platform
