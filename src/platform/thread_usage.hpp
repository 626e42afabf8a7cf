// What the calling thread has cost the system so far.
#pragma once

#include <cstdint>

namespace lumavrik::platform {

// Bytes the calling thread has had read from storage: reads served from the page cache add nothing.
std::uint64_t storage_bytes_read_by_this_thread();

}  // namespace lumavrik::platform
