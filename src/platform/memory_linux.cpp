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

namespace {

constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// A whole number of large pages: the system then maps it on a large page's bound, so its first
// page can be a large one too.
std::size_t mapped_length(std::size_t bytes) {
  return (std::max<std::size_t>(bytes, 1) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
}

}  // namespace

void* map_buffer(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  // Before the first write: a page written before the advice keeps its large page from forming.
  (void)::madvise(data, length, MADV_HUGEPAGE);
  return data;
}

void unmap_buffer(void* data, std::size_t bytes) noexcept {
  (void)::munmap(data, mapped_length(bytes));
}

void prefer_large_pages(void* data, std::size_t size) {
  // Only whole large pages inside the buffer can be given; the kernel takes advice on page bounds.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace lumavrik::platform
