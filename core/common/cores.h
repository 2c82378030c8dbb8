// How many cores this process may run on: the pools that run commands and reads side by side are sized
// from it, so a larger machine serves more calls at once and a process confined to a few cores (taskset,
// a container's cpuset) does not start threads that would only queue for them.
#pragma once

#include <cstddef>

namespace heye {

// The cores of this process's affinity mask; at least 1.
size_t usableCores();

}  // namespace heye
