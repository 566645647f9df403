/*
 * Lists the CPUs that the calling thread may run on and pins that thread to one of them; outside
 * Linux the list is empty and pinning reports false.
 */
#include "platform/cpu.hpp"

#include <pthread.h>
#include <sched.h>

namespace platform {

std::vector<unsigned> UsableCpus() {
  std::vector<unsigned> cpus;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
#endif
  return cpus;
}

bool PinCurrentThread([[maybe_unused]] unsigned cpu) {
#ifdef __linux__
  // A cpu_set_t has room only for numbers below CPU_SETSIZE.
  if (cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
#else
  return false;
#endif
}

}  // namespace platform
