// The process's memory with glibc's allocator.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.hpp"

namespace lumavrik::platform {

void return_free_memory() {
  // Also the free pages inside each thread's arena, not only those at its end.
  (void)::malloc_trim(0);
}

void prefer_large_pages(void* data, std::size_t size) {
  // Only whole large pages inside the buffer can be given; the kernel takes advice on page bounds.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace lumavrik::platform
