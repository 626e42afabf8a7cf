// The page's files carried inside the program, served decompressed.
#pragma once

#include <string>
#include <string_view>

namespace lumavrik::shell {

struct EmbeddedAsset {
  std::string bytes;
  std::string_view mime_type;
};

// The file served at `path` ("/index.html"), or nullptr. Everything is decompressed once, at the
// first lookup.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// Content type for a file name, by extension; text types carry charset=utf-8.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace lumavrik::shell
