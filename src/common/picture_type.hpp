// The picture formats covers may be in, told by their first bytes rather than by a name or a
// server's word.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lumavrik {

// How many first bytes picture_type needs to tell every format apart.
inline constexpr std::size_t kPictureSignatureBytes = 12;

// The media type of a PNG, JPEG, GIF or WebP picture from its first bytes; nothing for anything else.
std::optional<std::string_view> picture_type(std::string_view first_bytes);

}  // namespace lumavrik
