// Bodies of the library's export and import commands;
// the dispatcher decodes the arguments, calls these and answers their result in its JSON form. Each
// opens its own library connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "library/game.hpp"

namespace lumavrik::library {

// Export and import. Each answers the number of games written or merged.
Result<std::uint64_t> export_library(const std::string& path);
Result<std::uint64_t> export_csv(const std::string& path);
// read_import_file, then merge_import_entries.
Result<std::uint64_t> import_library(const std::string& path, const Clock& clock = system_clock());
// The import's two halves: reading and decoding the file touches no library, so it can run beside the
// library's writers; the merge is a writer among them.
Result<std::vector<Game>> read_import_file(const std::string& path);

}  // namespace lumavrik::library
