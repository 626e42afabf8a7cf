// The command check_app_update: the latest release of the program's own repository against the
// running version, and the version comparison it rests on.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::shell {

struct AppUpdateInfo {
  std::string current;
  std::optional<std::string> latest;  // the release's tag as received
  bool update_available = false;
  std::optional<std::string> url;
};

nlohmann::ordered_json app_update_info_json(const AppUpdateInfo& info);

// Digits before the first "-" or "+", fitting in 64 bits ("3-beta" reads 3).
std::optional<std::uint64_t> parse_version_part(std::string_view part);
// Trimmed, leading lower-case "v"s removed, split at every ".".
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// True when both parse and the candidate is newer; a longer list with an equal prefix is newer.
bool compare_versions(std::string_view candidate, std::string_view reference);

inline constexpr std::string_view kGithubApi = "https://api.github.com";
inline constexpr std::string_view kOwnReleasePath = "/repos/Caldrenvoss/Lumavrik/releases/latest";
// The page of the latest release, where a build that cannot install updates sends the user.
inline constexpr std::string_view kOwnReleasePage = "https://github.com/Caldrenvoss/Lumavrik/releases/latest";

// One GET of `api_base` + the release path with only "User-Agent: Lumavrik".
Result<AppUpdateInfo> check_app_update(settings::HttpClient& client, std::string_view api_base);
// The command body: GitHub's API (or LUMAVRIK_GITHUB_API) through http_client().
Result<AppUpdateInfo> check_app_update();

}  // namespace lumavrik::shell
