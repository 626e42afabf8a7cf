// Builds a synthetic game library for the scan benchmark: game files of many systems spread over
// library folders and their sub-folders, with the files a real library holds beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumavrik::bench {

struct LibraryShape {
  std::size_t candidates = 100'000;  // files the scan takes as candidates
  std::size_t folders = 20;          // library folders of the settings
  double noise_per_candidate = 0.3;  // other files (saves, covers, notes, disc tracks)
  std::uint64_t seed = 1;
};

struct GeneratedLibrary {
  std::vector<std::string> folders;
  std::size_t candidates = 0;
  std::size_t noise = 0;
  std::size_t disc_images = 0;
};

// Disc images are sparse files of realistic length whose header blocks are really written, so
// reading a header reads allocated bytes, as on a real disc image.
GeneratedLibrary generate_library(const std::filesystem::path& root, const LibraryShape& shape);

}  // namespace lumavrik::bench
