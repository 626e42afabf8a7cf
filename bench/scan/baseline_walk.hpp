// The benchmark's yardsticks: plain walks of their own over the same folders, one reading exactly
// the header bytes the scan's readers read, one reading each candidate's metadata alone, and nothing
// else (no classification, no database).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumavrik::bench {

struct BaselineCounts {
  std::uint64_t entries = 0;
  std::uint64_t candidates = 0;
  std::uint64_t bytes_read = 0;
};

// One thread: each candidate's metadata and bytes are read as the walk meets it.
BaselineCounts baseline_walk(const std::vector<std::string>& folders);

// The same walk with one stat per candidate and no read: all a rescan of unchanged files needs.
BaselineCounts stat_walk(const std::vector<std::string>& folders);

// The walk first, then `threads` readers share the candidates: what a disk can serve when several
// reads are in flight at once.
BaselineCounts threaded_baseline_walk(const std::vector<std::string>& folders, std::size_t threads);

}  // namespace lumavrik::bench
