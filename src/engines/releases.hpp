// Emulator releases on the code-hosting service: the latest-release request, the records it is
// read into, the choice of the one file to download for this platform, the candidate executable
// names and the search for the executable in an unpacked archive.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "library/system_table.hpp"

struct evp_md_ctx_st;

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

// How well a file name fits what is searched: 0 best; nothing when it does not fit at all.
using FileRank = std::function<std::optional<int>(std::string_view file_name)>;

// The best-ranked regular file (not a link) among `written` alone. Ties go to the first met.
std::optional<std::filesystem::path> best_written_file(std::span<const std::filesystem::path> written,
                                                       const FileRank& rank);

// The best-ranked regular file (not a link) among `written` (the files an extraction has just
// written: an update finds its own program before an older one); only when none fits, the
// best-ranked in a walk of `folder` (the folder first, depth first, links not followed). Ties go to
// the first met.
std::optional<std::filesystem::path> find_best_file(const std::filesystem::path& folder,
                                                    std::span<const std::filesystem::path> written,
                                                    const FileRank& rank);

// The first regular file (not a link) whose name `matches`: among `written`, then in a walk of
// `folder`.
std::optional<std::filesystem::path> find_written_file(const std::filesystem::path& folder,
                                                       std::span<const std::filesystem::path> written,
                                                       const std::function<bool(std::string_view)>& matches);

// How well a file name names an emulator whose executable names, lower-cased, are `candidates`:
// 0 for a candidate itself. Outside Windows an ".AppImage" (any case) named after a candidate
// counts too: 1 with nothing added, 2 when it adds only an architecture or a version
// ("melonDS-x86_64"), 3 for any other addition ("Shadps4-sdl"). A companion program ("azahar-room",
// "lime3ds-cli") never counts.
std::optional<int> executable_rank(std::string_view file_name, std::span<const std::string> candidates,
                                   std::string_view os);

// The emulator's executable by executable_rank: among `written` (the files an archive has just
// written) when there are any, else in a walk of `folder`.
std::optional<std::filesystem::path> find_extracted_executable(
    const std::filesystem::path& folder, std::span<const std::string_view> names, std::string_view os,
    std::span<const std::filesystem::path> written = {});

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::string_view bytes);

// A SHA-256 digest fed piece by piece, as a download arrives.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed, hex-encoded; empty when the library failed. Ends the digest.
  std::string hex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  bool failed_ = false;
};

// The SHA-256 of `bytes`, hex-encoded.
std::string sha256_hex(std::string_view bytes);

// The 64 hexadecimal digits of a digest written "sha256:" followed by exactly 64 hexadecimal
// digits (either case); nothing for any other form.
std::optional<std::string> well_formed_sha256(const std::optional<std::string>& digest);

}  // namespace lumavrik::engines
