// Cover files in the data folder's "covers": downloads of found covers and copies of chosen pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {

inline constexpr std::string_view kCoversFolder = "covers";
inline constexpr std::size_t kMaxCoverBytes = 8 * 1024 * 1024;

// The data folder's "covers" (not created here).
Result<std::filesystem::path> covers_dir();

// "png", "webp" or "jpg", from the content type first and the address's ending next (ASCII case ignored).
std::string cover_extension(std::string_view content_type, std::string_view url);

// GETs the picture and writes it to "<game id>.<extension>" in `folder` (created when missing),
// through a temporary file renamed into place. Nothing for any failure: a transport error, a status
// from 400 to 599, a content type that is missing, not printable or not "image/...", a body over
// 8 MiB (the transfer stops there) or one that does not begin with a PNG, JPEG, GIF or WebP
// signature (an empty one included), or a failed write, which leaves an older file intact.
std::optional<std::filesystem::path> download_cover(std::string_view url, const std::filesystem::path& folder,
                                                    std::int64_t game_id, settings::HttpClient& client);

// Copies a png, jpg, jpeg, webp or gif picture (any case) to "<game id>-custom.<lower-case extension>"
// in `folder`, replacing an older copy only once the new one is whole. Answers the copy's path.
// Links are followed; what they lead to must be a regular file beginning with a picture's signature.
Result<std::filesystem::path> import_cover_file(const std::filesystem::path& source,
                                                const std::filesystem::path& folder, std::int64_t game_id);

// A path as the library stores it: its text, invalid UTF-8 as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace lumavrik::metadata
