// The process's memory with glibc's allocator.
#include <malloc.h>

#include "platform/memory.hpp"

namespace lumavrik::platform {

void return_free_memory() {
  // Also the free pages inside each thread's arena, not only those at its end.
  (void)::malloc_trim(0);
}

}  // namespace lumavrik::platform
