// The process's own memory.
#pragma once

#include <cstddef>

namespace lumavrik::platform {

// Gives the pages that the allocator holds free back to the system. A command that built and let go
// of many small values (a whole import's entries) would otherwise leave them resident for good.
void return_free_memory();

// Asks for the memory of a large buffer about to be written whole to come in large pages: one fault
// for every two megabytes written instead of one for every four kilobytes. Only advice.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace lumavrik::platform
