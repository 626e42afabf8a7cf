// The process's own memory.
#pragma once

#include <cstddef>
#include <new>

namespace lumavrik::platform {

// Gives the pages that the allocator holds free back to the system. A command that built and let go
// of many small values (a whole import's entries) would otherwise leave them resident for good.
void return_free_memory();

// A buffer of this many bytes is mapped apart by the allocator and unmapped when freed, so its memory
// goes back to the system whichever thread frees it. A smaller one may come from the allocating
// thread's arena and stay there: the allocator raises its mapping threshold up to 32 MiB as large
// buffers are freed, and keeps free memory at an arena's end up to twice that threshold.
inline constexpr std::size_t kReturnedWholeBytes = std::size_t{34} << 20;

// Memory of its own for one large buffer, mapped apart and unmapped when freed: nothing of it stays
// with the allocator. Throws std::bad_alloc when refused.
void* map_buffer(std::size_t bytes);
void unmap_buffer(void* data, std::size_t bytes) noexcept;

// An allocator for containers of such buffers.
template <typename T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(map_buffer(count * sizeof(T))); }
  void deallocate(T* data, std::size_t count) noexcept { unmap_buffer(data, count * sizeof(T)); }
  template <typename U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

// Asks for the memory of a large buffer about to be written whole to come in large pages: one fault
// for every two megabytes written instead of one for every four kilobytes. Only advice.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace lumavrik::platform
