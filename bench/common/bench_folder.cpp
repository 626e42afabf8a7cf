// The benchmarks' working folders.
#include "common/bench_folder.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumavrik::bench {

std::filesystem::path bench_folder(const std::filesystem::path& given, std::string_view name) {
  // A given folder is used as it is and is neither created nor checked here.
  if (!given.empty()) return given;
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("lumavrik-" + std::string(name) + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place in pattern's buffer and creates the folder, so
  // pattern then names it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

}  // namespace lumavrik::bench
