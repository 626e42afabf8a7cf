// How many processors this process may use.
#pragma once

#include <cstddef>

namespace lumavrik::platform {

// Processors the calling thread may run on (its affinity, which a process started under `taskset`
// or in a narrower cpuset has narrowed), at least one.
std::size_t usable_processors();

}  // namespace lumavrik::platform
