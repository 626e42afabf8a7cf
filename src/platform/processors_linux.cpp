// Usable processors on Linux: the calling thread's affinity mask. The count of processors online
// ignores it, and threads past the mask only take turns.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/processors.hpp"

namespace lumavrik::platform {

std::size_t usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A mask wider than cpu_set_t (over 1024 processors) fails here: then every online one counts.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumavrik::platform
