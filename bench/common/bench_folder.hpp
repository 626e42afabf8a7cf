// Where a benchmark keeps its generated files.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumavrik::bench {

// `given` when it is set, else a new folder "lumavrik-<name>-XXXXXX" in the temporary folder. A
// folder that cannot be made ends the benchmark with status 1.
std::filesystem::path bench_folder(const std::filesystem::path& given, std::string_view name);

}  // namespace lumavrik::bench
