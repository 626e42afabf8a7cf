// The page's files as the build stores them: brotli-compressed, keyed by their served path.
// The table itself is generated at build time from the built page.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace lumavrik::shell {

struct CompressedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // decompressed
};

std::span<const CompressedAsset> compressed_assets();

}  // namespace lumavrik::shell
