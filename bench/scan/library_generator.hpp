// Builds a synthetic game library for the scan benchmark: game files of many systems spread over
// library folders and their sub-folders, with the files a real library holds beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumavrik::bench {

// What the candidates are.
enum class LibraryMix {
  // Four candidates in five are cartridge files, as in most users' libraries: small files named as
  // the common ROM sets name them, which the scan classifies by their name alone (of an "md" file it
  // reads the first 512 bytes). The other fifth is the disc images and sheets of the mix below, in
  // its proportions.
  Cartridges,
  // The tree of the earlier figures: two candidates in three are cartridge files, about a quarter
  // disc images whose headers the scan reads.
  Discs,
};

struct LibraryShape {
  LibraryMix mix = LibraryMix::Cartridges;
  std::size_t candidates = 100'000;  // files the scan takes as candidates
  std::size_t folders = 20;          // library folders of the settings
  double noise_per_candidate = 0.3;  // other files (saves, covers, notes, disc tracks)
  std::uint64_t seed = 1;
};

struct GeneratedLibrary {
  std::vector<std::string> folders;
  std::size_t candidates = 0;
  std::size_t noise = 0;
  std::size_t cartridges = 0;
  std::size_t disc_images = 0;
};

// "cartridges" or "discs".
std::string_view mix_name(LibraryMix mix);
std::optional<LibraryMix> mix_named(std::string_view name);

// One line naming everything that makes the tree, so that a tree kept on disk is reused only for
// the same shape.
std::string shape_line(const LibraryShape& shape);

// Disc images are sparse files of realistic length whose header blocks are really written, so
// reading a header reads allocated bytes, as on a real disc image.
GeneratedLibrary generate_library(const std::filesystem::path& root, const LibraryShape& shape);

}  // namespace lumavrik::bench
