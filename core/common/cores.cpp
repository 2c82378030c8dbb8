/*
 * Counts the cores the scheduler lets this process use.
 */
#include "core/common/cores.h"

#include <sched.h>

#include <thread>

namespace heye {

size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  // Reached when the mask gives no count; this one may be 0, hence the 1.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace heye
