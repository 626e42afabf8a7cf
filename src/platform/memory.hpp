// The process's own memory.
#pragma once

namespace lumavrik::platform {

// Gives the pages that the allocator holds free back to the system. A command that built and let go
// of many small values (a whole import's entries) would otherwise leave them resident for good.
void return_free_memory();

}  // namespace lumavrik::platform
