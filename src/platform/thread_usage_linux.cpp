// Per-thread usage on Linux: getrusage(RUSAGE_THREAD), whose block reads count the 512-byte units the
// thread's reads fetched from storage.
#include <sys/resource.h>

#include "platform/thread_usage.hpp"

namespace lumavrik::platform {

std::uint64_t storage_bytes_read_by_this_thread() {
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_inblock) * 512;
}

}  // namespace lumavrik::platform
