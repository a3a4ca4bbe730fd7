/*
 * Works out how many logical processors this process may use. logical_cores() takes the system's
 * count of active processors and the size of the affinity set, and usable_logical_cores reduces
 * the two to one number of at least 1. linux_cpu filters its processors by the same
 * affinity_set(), so the physical count follows the same limit.
 */
#include "performance/logical_cores.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef __linux__
#include <sched.h>
#endif

namespace kelvo::performance {
namespace {

std::optional<std::int64_t> system_logical_count() {
#ifdef _WIN32
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) return std::nullopt;
  return static_cast<std::int64_t>(count);
#else
  // sysconf returns -1 on failure, which the check below turns into an unknown count.
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) return std::nullopt;
  return static_cast<std::int64_t>(count);
#endif
}

}  // namespace

std::int64_t usable_logical_cores(std::optional<std::int64_t> system_count, std::optional<std::int64_t> affinity_count) {
  const std::int64_t system = std::max<std::int64_t>(1, system_count.value_or(1));
  const std::int64_t usable = affinity_count.value_or(system);
  // 16 system processors with an affinity of 4 give 4; without an affinity count, usable equals
  // system and 16 remains.
  return std::max<std::int64_t>(1, std::min(system, usable));
}

// Only Linux reports an affinity set here: on Windows a process may span
// processor groups, which one affinity mask cannot describe.
std::optional<std::set<std::int64_t>> affinity_set() {
#ifdef __linux__
  // The mask grows until the kernel's processor count fits in it.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* mask = CPU_ALLOC(size);
    if (mask == nullptr) return std::nullopt;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, mask);
    if (::sched_getaffinity(0, bytes, mask) == 0) {
      std::set<std::int64_t> processors;
      for (int cpu = 0; cpu < size; ++cpu) {
        if (CPU_ISSET_S(cpu, bytes, mask)) processors.insert(cpu);
      }
      CPU_FREE(mask);
      return processors;
    }
    // Saved before CPU_FREE, since releasing memory may change errno.
    const int error = errno;
    CPU_FREE(mask);
    // EINVAL means the mask is too small for the kernel, so a doubled one is tried; a larger mask
    // would not cure other errors.
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
#else
  return std::nullopt;
#endif
}

std::int64_t logical_cores() {
  std::optional<std::set<std::int64_t>> affinity = affinity_set();
  std::optional<std::int64_t> affinity_count;
  // An empty set counts as no answer, which leaves the system's count in force.
  if (affinity && !affinity->empty()) affinity_count = static_cast<std::int64_t>(affinity->size());
  return usable_logical_cores(system_logical_count(), affinity_count);
}

}  // namespace kelvo::performance
