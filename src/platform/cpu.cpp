/*
 * Counts the CPUs UsableCpus lists, else takes hardware_concurrency, whose 0 for unknown becomes
 * 1.
 */
#include "platform/cpu.hpp"

#include <thread>

namespace platform {

unsigned UsableCpuCount() {
  if (auto cpus = UsableCpus(); !cpus.empty()) return static_cast<unsigned>(cpus.size());
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware != 0 ? hardware : 1;
}

}  // namespace platform
