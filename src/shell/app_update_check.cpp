// Release query and version comparison.
#include "shell/app_update_check.hpp"

#include <algorithm>
#include <charconv>

#include "common/json_reading.hpp"
#include "common/unicode.hpp"
#include "shell/app_config.hpp"
#include "shell/service_address.hpp"

namespace lumavrik::shell {
namespace {

// Gives nothing when the body is not an object, lacks the key, or holds a non-string there, so a
// null or numeric tag_name reads as absent.
std::optional<std::string> text_field(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Keys keep their insertion order; an absent latest or url is written as JSON null rather than
// left out.
nlohmann::ordered_json app_update_info_json(const AppUpdateInfo& info) {
  nlohmann::ordered_json out;
  out["current"] = info.current;
  out["latest"] = info.latest ? nlohmann::ordered_json(*info.latest) : nlohmann::ordered_json(nullptr);
  out["update_available"] = info.update_available;
  out["url"] = info.url ? nlohmann::ordered_json(*info.url) : nlohmann::ordered_json(nullptr);
  return out;
}

std::optional<std::uint64_t> parse_version_part(std::string_view part) {
  part = part.substr(0, part.find_first_of("-+"));
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars also catches overflow: a part above 18446744073709551615 reports out of range and
  // is refused.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  text = unicode::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  for (;;) {
    auto dot = text.find('.');
    // Every piece must parse, so "1..2" and "1.2." fail on their empty piece; a suffix is cut per
    // piece, so "v1.2-rc.3" reads [1, 2, 3].
    auto part = parse_version_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool compare_versions(std::string_view candidate, std::string_view reference) {
  auto newer = parse_version(candidate);
  if (!newer) return false;
  auto older = parse_version(reference);
  if (!older) return false;
  // "1.10" against "1.9" differ at 10 > 9, so true; "1.2.0" against "1.2" run out on the shorter
  // list and the longer wins; equal lists give false.
  auto [a, b] = std::mismatch(newer->begin(), newer->end(), older->begin(), older->end());
  if (a != newer->end() && b != older->end()) return *a > *b;
  return newer->size() > older->size();
}

Result<AppUpdateInfo> check_app_update(settings::HttpClient& client, std::string_view api_base) {
  AppUpdateInfo info{.current = std::string(app_config().version)};
  auto answer = client.get(std::string(api_base) + std::string(kOwnReleasePath), {{"User-Agent", "Lumavrik"}});
  if (!answer) return fail("Impossible de contacter GitHub : " + answer.error());
  // A 404 is a normal result with no latest release and no update, not an error.
  if (answer->status == 404) return info;
  auto body = parse_whole_json(answer->body);
  if (body.is_discarded()) return fail("réponse illisible : JSON attendu");
  info.latest = text_field(body, "tag_name");
  info.url = text_field(body, "html_url");
  // An update is offered only when a string tag_name parses newer than the running version.
  info.update_available = info.latest && compare_versions(*info.latest, info.current);
  return info;
}

Result<AppUpdateInfo> check_app_update() {
  // LUMAVRIK_GITHUB_API may replace the API base; its error is passed on unchanged.
  auto base = service_address("LUMAVRIK_GITHUB_API", kGithubApi);
  if (!base) return fail(base.error());
  auto client = settings::http_client();
  return check_app_update(client, *base);
}

}  // namespace lumavrik::shell
