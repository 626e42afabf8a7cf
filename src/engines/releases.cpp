// The release request and the asset, executable and digest rules shared by the installers and the
// update check.
#include "engines/releases.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/json_reading.hpp"
#include "common/unicode.hpp"
#include "platform/folder_walk.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

// The default API base; github_api_base replaces it only with an address that
// settings::is_allowed_address accepts.
constexpr std::string_view kPublicApi = "https://api.github.com";

// Names that mark debug files, sources, checksums, installers and archive kinds we cannot unpack.
constexpr std::array<std::string_view, 15> kExcludedWords = {
    "symbols", "debug", ".pdb", "source", ".sig",     ".sha", ".txt", ".msi",
    ".exe",    ".dmg",  ".deb", ".rpm",   ".flatpak", ".7z",  ".tar"};

// Repositories that publish one operating system's builds only, and their counterpart here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kLinuxRepositories = {{
    {"RPCS3/rpcs3-binaries-win", "RPCS3/rpcs3-binaries-linux"},
}};

// Builds that are never the one to run, named by a whole word of the asset's name.
constexpr std::array<std::string_view, 3> kDebugWords = {"dbg", "debug", "symbols"};

// A case-sensitive substring test. pick_release_asset lower-cases each name before calling it, so
// its word lists are all lower case.
bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether one of the runs of letters and digits of `name` is `word`.
bool has_word(std::string_view name, std::string_view word) {
  // Every occurrence is tried, not only the first. In "debugger-debug.zip" the match at 0 fails
  // because 'g' follows it, and the one at 9 passes. Only ASCII letters and digits join words, so
  // '_', '-' and '.' all separate them.
  for (std::size_t at = name.find(word); at != std::string_view::npos; at = name.find(word, at + 1)) {
    bool starts = at == 0 || !is_ascii_alphanumeric(name[at - 1]);
    std::size_t end = at + word.size();
    bool ends = end == name.size() || !is_ascii_alphanumeric(name[end]);
    if (starts && ends) return true;
  }
  return false;
}

// A shorter name wins a tie of scores (the plain build against its variants: "-SSE2", "-wayland"),
// then the smaller name, so the list's order never decides.
bool wins_tie(std::string_view name, std::string_view best) {
  // For example, "emu-win.zip" (11 characters) beats "emu-win-sse2.zip" at an equal score. Equal
  // lengths fall back to byte order, so the result does not depend on where assets sit in the
  // list.
  if (name.size() != best.size()) return name.size() < best.size();
  return name < best;
}

// What an AppImage's name adds to an executable name that only says which build it is.
constexpr std::array<std::string_view, 13> kArchitectureWords = {
    "x86_64",  "x86-64", "x64",   "amd64", "x86",   "i386",   "i686",
    "aarch64", "arm64",  "armhf", "armv7", "linux", "linux64"};

// Programs that come with an emulator but are not it: a netplay room server, a command-line front end.
constexpr std::array<std::string_view, 3> kCompanionWords = {"room", "server", "cli"};

// The words of what a name adds: runs of letters and digits, "x86_64" and "x86-64" kept whole.
std::vector<std::string_view> added_words(std::string_view rest) {
  // Example: "-x86_64-v2" gives "x86_64" and "v2". Without the six-character special case, '_'
  // would split the first word into "x86" and "64", and "64" would then count as a version.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < rest.size()) {
    if (!is_ascii_alphanumeric(rest[at])) {
      ++at;
      continue;
    }
    std::string_view tail = rest.substr(at);
    std::size_t length = 0;
    if (tail.starts_with("x86_64") || tail.starts_with("x86-64")) {
      length = 6;
    } else {
      while (length < tail.size() && is_ascii_alphanumeric(tail[length])) ++length;
    }
    words.push_back(tail.substr(0, length));
    at += length;
  }
  return words;
}

bool is_companion_word(std::string_view word) {
  return std::ranges::find(kCompanionWords, word) != kCompanionWords.end();
}

// "x86_64", "aarch64", "2121", "v2", the parts of "1.2.0".
bool is_architecture_or_version(std::string_view word) {
  if (std::ranges::find(kArchitectureWords, word) != kArchitectureWords.end()) return true;
  // One leading 'v' is dropped and the rest must be digits only. "v2" and "2121" pass; a lone "v"
  // leaves nothing and fails. The comparison is case-sensitive; executable_rank passes lower-cased
  // text.
  if (word.starts_with('v')) word.remove_prefix(1);
  return !word.empty() && std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_regular_file_not_link(const fs::path& path) {
  // lstat does not follow links, so a symbolic link bearing the executable's name is never taken
  // as the executable.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What is wrong with the answer, in words that end "Réponse de GitHub illisible : ".
std::string bad_field(std::string_view key) {
  return fmt::format("champ « {} » absent ou invalide", key);
}

// An absent key and a key that is not a string fail alike, with the message bad_field builds.
Result<std::string> required_text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fail(bad_field(key));
  return found->get<std::string>();
}

Result<GhAsset> parse_asset(const nlohmann::json& value) {
  if (!value.is_object()) return fail(bad_field("assets"));
  GhAsset asset;
  auto name = required_text(value, "name");
  if (!name) return fail(name.error());
  auto url = required_text(value, "browser_download_url");
  if (!url) return fail(url.error());
  asset.name = std::move(*name);
  asset.browser_download_url = std::move(*url);
  // A missing or null "digest" is accepted and no digest is stored. Any other non-string rejects
  // the asset, and so the whole release.
  if (auto digest = value.find("digest"); digest != value.end() && !digest->is_null()) {
    if (!digest->is_string()) return fail(bad_field("digest"));
    asset.digest = digest->get<std::string>();
  }
  return asset;
}

}  // namespace

// The operating system is "linux" on both branches. Only the arm flag depends on the compile
// target.
ReleasePlatform build_platform() {
#if defined(__aarch64__)
  return {.os = "linux", .arm = true};
#else
  return {.os = "linux", .arm = false};
#endif
}

std::string github_api_base() {
  std::string base(kPublicApi);
  // The override counts only when the address is allowed; otherwise the public base stays.
  // Trailing slashes are stripped because fetch_latest_release adds its own "/repos/…" after the
  // base.
  if (const char* value = std::getenv("LUMAVRIK_GITHUB_API"); value && settings::is_allowed_address(value))
    base = value;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

bool is_allowed_download_url(std::string_view url) {
  return settings::is_allowed_address(url);
}

std::optional<std::string> release_repository(const library::SystemSpec& row, std::string_view os) {
  // No repository, or an empty one, means the emulator has no automatic release. On "linux", a
  // repository that publishes Windows builds only is swapped for its counterpart. Any other
  // repository, or any other os, is returned as it is.
  if (!row.release_repo || row.release_repo->empty()) return std::nullopt;
  if (os == "linux") {
    for (auto [windows, counterpart] : kLinuxRepositories)
      if (*row.release_repo == windows) return std::string(counterpart);
  }
  return std::string(*row.release_repo);
}

std::string http_status_text(long status, std::string_view url) {
  // Beast answers an unknown code with text in angle brackets, which is dropped. 404 becomes "404
  // Not Found", while an unknown 599 becomes just "599". The url is redacted before it goes into
  // the message.
  auto beast_reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string_view reason(beast_reason.data(), beast_reason.size());
  std::string code =
      reason.starts_with('<') ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
  return fmt::format("HTTP status {} for url ({})", code, settings::redact_url(url));
}

Result<GhRelease> parse_release(std::string_view body) {
  auto decoding = [](const std::string& why) {
    return fail(fmt::format("Réponse de GitHub illisible : {}", why));
  };
  auto json = parse_whole_json(body);
  // Text that is not JSON and JSON that is not an object are told apart in the message. One
  // malformed asset fails the whole release rather than being skipped.
  if (json.is_discarded()) return decoding("JSON attendu");
  if (!json.is_object()) return decoding("objet JSON attendu");
  GhRelease release;
  auto tag = required_text(json, "tag_name");
  if (!tag) return decoding(tag.error());
  release.tag_name = std::move(*tag);
  auto assets = json.find("assets");
  if (assets == json.end() || !assets->is_array()) return decoding(bad_field("assets"));
  for (const auto& value : *assets) {
    auto asset = parse_asset(value);
    if (!asset) return decoding(asset.error());
    release.assets.push_back(std::move(*asset));
  }
  return release;
}

// Failures are sorted for the caller. An answer too large becomes Unreadable, any other transport
// error Unreachable, a status outside 200–299 Refused, and a body that does not parse Unreadable.
std::expected<GhRelease, ReleaseError> fetch_latest_release(std::string_view repository) {
  const std::string url = fmt::format("{}/repos/{}/releases/latest", github_api_base(), repository);
  auto client = settings::http_client();
  auto response = client.get(url, {{"User-Agent", "Lumavrik"}});
  // An answer too large to hold came through: it is one that cannot be read.
  if (!response && response.error().is(ErrorKind::TooLarge))
    return std::unexpected(ReleaseError{
        ReleaseFailure::Unreadable,
        fmt::format("Réponse de GitHub trop volumineuse (plus de {} Mio)", settings::kMaxAnswerBytes >> 20)});
  if (!response) return std::unexpected(ReleaseError{ReleaseFailure::Unreachable, response.error()});
  if (response->status < 200 || response->status > 299)
    return std::unexpected(ReleaseError{ReleaseFailure::Refused, http_status_text(response->status, url)});
  auto release = parse_release(response->body);
  if (!release) return std::unexpected(ReleaseError{ReleaseFailure::Unreadable, release.error()});
  return std::move(*release);
}

// Scoring on x86 Linux: "emu-linux-x86_64-qt.zip" gets 8 for zip+linux, +2 for x86_64 and +1 for
// qt, making 11. "emu-x86_64.AppImage" gets 12+2 = 14 and wins. On Windows only zips count, since
// ".exe" and ".msi" are excluded words. Any os other than "linux" or "windows" picks nothing.
std::optional<std::size_t> pick_release_asset(std::span<const std::string> names, std::string_view os,
                                              bool arm) {
  std::optional<std::size_t> best;
  int best_score = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = unicode::ascii_lower(names[i]);
    // ".tar" here also excludes ".tar.gz" and ".tar.xz" names, because the test is a substring
    // test.
    if (std::ranges::any_of(kExcludedWords, [&](auto word) { return contains(name, word); })) continue;
    // Unlike the excluded words, these must stand as whole words. "debugger.zip" survives this
    // test but not the substring test for "debug" on the line above.
    if (std::ranges::any_of(kDebugWords, [&](auto word) { return has_word(name, word); })) continue;
    const bool zip = name.ends_with(".zip");
    const bool appimage = name.ends_with(".appimage");
    int score = 0;
    if (os == "linux") {
      if (appimage)
        score = 12;
      else if (zip && contains(name, "linux"))
        score = 8;
      else
        continue;
    } else if (os == "windows") {
      if (zip && (contains(name, "win") || contains(name, "x64") || contains(name, "x86_64")))
        score = 10;
      else
        continue;
    } else {
      continue;
    }
    const bool arm_build = contains(name, "arm64") || contains(name, "aarch64");
    // The best base score plus both bonuses is 12+2+1 = 15, so the 20-point penalty always drops a
    // build for the other architecture below 1. The test on the next line then discards it.
    if (arm_build != arm) score -= 20;
    if (contains(name, "x64") || contains(name, "x86_64") || contains(name, "amd64")) score += 2;
    if (contains(name, "qt") || contains(name, "sdl")) score += 1;
    if (score < 1) continue;
    // Scores are compared on the lowered name, but ties are broken on the names as given.
    if (!best || score > best_score || (score == best_score && wins_tie(names[i], names[*best]))) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

std::vector<std::string> exe_name_candidates(std::span<const std::string_view> names, std::string_view os) {
  std::vector<std::string> candidates;
  candidates.reserve(names.size());
  for (auto name : names)
    candidates.push_back(
        unicode::ascii_lower(os == "windows" ? fmt::format("{}.exe", name) : std::string(name)));
  return candidates;
}

// A lower rank is better and 0 is best. On equal ranks the earlier file stays. The file-type check
// runs last, and only for files that would improve the choice.
std::optional<fs::path> best_written_file(std::span<const fs::path> written, const FileRank& rank) {
  std::optional<fs::path> best;
  int best_rank = 0;
  for (const auto& file : written) {
    auto ranked = rank(file.filename().native());
    if (ranked && (!best || *ranked < best_rank) && is_regular_file_not_link(file)) {
      best = file;
      best_rank = *ranked;
    }
  }
  return best;
}

std::optional<fs::path> find_best_file(const fs::path& folder, std::span<const fs::path> written,
                                       const FileRank& rank) {
  // Files written by this install always win. The folder is walked only when none of them ranks at
  // all.
  if (auto found = best_written_file(written, rank)) return found;
  std::optional<fs::path> best;
  int best_rank = 0;
  auto consider = [&](const fs::path& path, std::string_view name) {
    auto ranked = rank(name);
    if (!ranked || (best && *ranked >= best_rank)) return;
    best = path;
    best_rank = *ranked;
  };
  platform::walk_folder(folder.string(), [&](const platform::WalkEntry& entry) {
    if (entry.type() == platform::EntryType::RegularFile) consider(fs::path(entry.path()), entry.name());
    // A rank of 0 cannot be beaten, so the walk stops at the first one.
    return best && best_rank == 0 ? platform::WalkStep::Stop : platform::WalkStep::Continue;
  });
  return best;
}

std::optional<fs::path> find_written_file(const fs::path& folder, std::span<const fs::path> written,
                                          const std::function<bool(std::string_view)>& matches) {
  // Every match ranks 0, so the first matching written file wins, or else the first match the walk
  // reaches.
  return find_best_file(folder, written, [&](std::string_view name) {
    return matches(name) ? std::optional<int>(0) : std::nullopt;
  });
}

// Ranks run from best to worst. 0 is an exact candidate name, on any OS. On Linux only, an
// AppImage scores 1 when its stem equals a candidate, 2 when it adds only architecture or version
// words, and 3 when it adds anything else. With candidate "azahar": "azahar.AppImage" is 1,
// "azahar-x86_64.AppImage" is 2, "azahar-qt.AppImage" is 3, and "azahar-room.AppImage" is not
// ranked.
std::optional<int> executable_rank(std::string_view file_name, std::span<const std::string> candidates,
                                   std::string_view os) {
  const std::string lower = unicode::ascii_lower(unicode::decode_lossy(file_name));
  if (std::ranges::find(candidates, lower) != candidates.end()) return 0;
  constexpr std::string_view kAppImage = ".appimage";
  if (os == "windows" || !lower.ends_with(kAppImage)) return std::nullopt;
  // Some projects ship their Linux build as AppImages named after the program, beside its
  // companions ("azahar.AppImage" and "azahar-room.AppImage" in Azahar's archive).
  const std::string_view stem = std::string_view(lower).substr(0, lower.size() - kAppImage.size());
  std::optional<int> best;
  for (const auto& candidate : candidates) {
    // An empty candidate would be a prefix of every stem, so it is skipped. With several
    // candidates, the best rank among them is kept.
    if (candidate.empty() || !stem.starts_with(candidate)) continue;
    const auto words = added_words(stem.substr(candidate.size()));
    // A room server or a command-line front end is never the emulator, even alone in an archive.
    if (std::ranges::any_of(words, is_companion_word)) continue;
    int rank = 1;
    if (!std::ranges::all_of(words, is_architecture_or_version))
      rank = 3;
    else if (!words.empty())
      rank = 2;
    if (!best || rank < *best) best = rank;
  }
  return best;
}

std::optional<fs::path> find_extracted_executable(const fs::path& folder,
                                                  std::span<const std::string_view> names,
                                                  std::string_view os, std::span<const fs::path> written) {
  const auto candidates = exe_name_candidates(names, os);
  auto rank = [&](std::string_view name) { return executable_rank(name, candidates, os); };
  // With nothing written, the folder's current contents are searched. This is the case where no
  // install has just run.
  if (written.empty()) return find_best_file(folder, written, rank);
  // An archive that brought no program of its own is no release of the emulator, whatever an older
  // release left in the folder.
  return best_written_file(written, rank);
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
std::string hex_encode(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // If creating or initialising the context fails, failed_ is set. update then ignores every byte
  // and hex returns an empty string.
  failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!failed_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
}

// An empty string is the only failure result. A second call also returns empty, because the first
// one sets failed_.
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
  failed_ = true;  // a finished digest takes no more bytes
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

// Only "sha256:" (case-sensitive) followed by exactly 64 hex digits, in either case, is accepted.
// The digits are returned lower-cased so they compare directly with Sha256::hex.
std::optional<std::string> well_formed_sha256(const std::optional<std::string>& digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!digest || !digest->starts_with(kPrefix)) return std::nullopt;
  std::string_view hex = std::string_view(*digest).substr(kPrefix.size());
  if (hex.size() != 64) return std::nullopt;
  if (!std::ranges::all_of(hex, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }))
    return std::nullopt;
  return unicode::ascii_lower(hex);
}

}  // namespace lumavrik::engines
