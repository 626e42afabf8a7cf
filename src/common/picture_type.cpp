// Picture signatures.
#include "common/picture_type.hpp"

namespace lumavrik {

std::optional<std::string_view> picture_type(std::string_view first_bytes) {
  using namespace std::string_view_literals;
  // Each check is a prefix test, so input shorter than a signature simply does not match.
  if (first_bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (first_bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (first_bytes.starts_with("GIF87a"sv) || first_bytes.starts_with("GIF89a"sv)) return "image/gif";
  // The size check guards substr, since WebP is told by bytes 8 to 11. "RIFF" alone also begins
  // other formats, so the tag at offset 8 decides.
  if (first_bytes.size() >= 12 && first_bytes.starts_with("RIFF"sv) && first_bytes.substr(8, 4) == "WEBP"sv)
    return "image/webp";
  return std::nullopt;
}

}  // namespace lumavrik
