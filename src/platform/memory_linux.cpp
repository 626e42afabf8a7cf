// The process's memory with glibc's allocator.
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "platform/memory.hpp"

namespace lumavrik::platform {

void return_free_memory() {
  // Also the free pages inside each thread's arena, not only those at its end.
  (void)::malloc_trim(0);
}

void* map_buffer(std::size_t bytes) {
  // In the system's ordinary pages, given only as they are written: a large page is zeroed whole
  // however little of it is used, and where the system defragments on demand its first write can
  // wait for memory to be compacted.
  void* data = ::mmap(nullptr, std::max<std::size_t>(bytes, 1), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return data;
}

void unmap_buffer(void* data, std::size_t bytes) noexcept {
  // The system rounds the length up to whole pages, as it did the mapping's.
  (void)::munmap(data, std::max<std::size_t>(bytes, 1));
}

void prefer_large_pages(void* data, std::size_t size) {
  // Only whole large pages inside the buffer can be given; the kernel takes advice on page bounds.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace lumavrik::platform
