// Emulator releases on the code-hosting service: the latest-release request, the records it is
// read into, the choice of the one file to download for this platform, the candidate executable
// names and the search for the executable in an unpacked archive.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "library/system_table.hpp"

namespace lumavrik::engines {

struct GhAsset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> digest;  // "sha256:" and the hexadecimal digest, when published
};

struct GhRelease {
  std::string tag_name;
  std::vector<GhAsset> assets;
};

// The operating-system name and ARM flag the asset rules are asked with.
struct ReleasePlatform {
  std::string_view os;
  bool arm = false;
};

// This build's: "linux", and whether it targets 64-bit ARM.
ReleasePlatform build_platform();

// LUMAVRIK_GITHUB_API when it is an https address or a plain http one on 127.0.0.1, else the public
// API; without a trailing "/".
std::string github_api_base();

// Whether a download address may be fetched: https, or plain http on 127.0.0.1 only.
bool is_allowed_download_url(std::string_view url);

// The repository whose releases serve the system on `os`. Some projects publish each operating
// system's builds in a repository of its own; the system table names the Windows one.
std::optional<std::string> release_repository(const library::SystemSpec& row, std::string_view os);

enum class ReleaseFailure { Unreachable, Refused, Unreadable };

struct ReleaseError {
  ReleaseFailure failure;
  std::string text;  // the HTTP client's own words
};

// GET {api}/repos/{repository}/releases/latest with the one header "User-Agent: Lumavrik".
std::expected<GhRelease, ReleaseError> fetch_latest_release(std::string_view repository);

// A latest-release answer: `tag_name` and `assets` required, each asset's `name` and
// `browser_download_url` required, `digest` optional; other keys ignored.
Result<GhRelease> parse_release(std::string_view body);

// "HTTP status 404 Not Found for url (...)": how a non-success status reads in a message.
std::string http_status_text(long status, std::string_view url);

// The index of the asset to download, or nothing when none is eligible. Debug builds (a word "dbg",
// "debug" or "symbols" in the name) never are; equal scores go to the shorter name, then the smaller.
std::optional<std::size_t> pick_release_asset(std::span<const std::string> names, std::string_view os,
                                              bool arm);

// The file names that count as the emulator's executable, one per base name, in order.
std::vector<std::string> exe_name_candidates(std::span<const std::string_view> names, std::string_view os);

// The first regular file whose name, lower-cased, is a candidate: among `written` (the files an
// extraction has just written, so an update finds its own program before an older one), then in a
// walk of `folder` (the folder first, depth first, links not followed). Outside Windows, failing
// that, the first ".AppImage" (any case) whose name begins with a candidate, searched the same way.
std::optional<std::filesystem::path> find_extracted_executable(
    const std::filesystem::path& folder, std::span<const std::string_view> names, std::string_view os,
    std::span<const std::filesystem::path> written = {});

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::string_view bytes);

// The SHA-256 of `bytes`, hex-encoded.
std::string sha256_hex(std::string_view bytes);

// The 64 hexadecimal digits of a digest written "sha256:" followed by exactly 64 hexadecimal
// digits (either case); nothing for any other form.
std::optional<std::string> well_formed_sha256(const std::optional<std::string>& digest);

}  // namespace lumavrik::engines
