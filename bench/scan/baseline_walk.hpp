// The benchmark's yardstick: the same walk over the same folders, reading exactly the header bytes
// the scan's readers read, and nothing else (no classification, no database).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumavrik::bench {

struct BaselineCounts {
  std::uint64_t entries = 0;
  std::uint64_t candidates = 0;
  std::uint64_t bytes_read = 0;
};

BaselineCounts baseline_walk(const std::vector<std::string>& folders);

}  // namespace lumavrik::bench
