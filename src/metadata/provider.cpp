// The rules shared by the providers.
#include "metadata/provider.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace lumavrik::metadata {

std::optional<std::string> usable_credential(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_unreachable_error(std::string_view error) {
  // The client's words are "error sending request for url (<address>): " and then libcurl's own.
  constexpr std::string_view kPrefix = "error sending request for url (";
  constexpr std::string_view kSigns[] = {
      "timed out",         "timeout was reached",     "failed to connect",  "couldn't connect",
      "could not resolve", "couldn't resolve",        "connection refused", "connection reset",
      "broken pipe",       "empty reply from server",
  };
  if (!error.starts_with(kPrefix)) return false;
  const auto after_address = error.find("): ", kPrefix.size());
  if (after_address == std::string_view::npos) return false;
  const std::string detail = unicode::ascii_lower(error.substr(after_address + 3));
  return std::ranges::any_of(kSigns,
                             [&](std::string_view sign) { return detail.find(sign) != std::string::npos; });
}

bool is_server_error(std::string_view error) {
  // Each provider's message for a status, up to the status's three digits.
  constexpr std::string_view kLeads[] = {"IGDB: HTTP ", "TheGamesDB: HTTP ", "Libretro: HTTP ",
                                         "IGDB/Twitch : identifiants refusés (HTTP "};
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const auto lead : kLeads) {
    if (!error.starts_with(lead)) continue;
    const std::string_view rest = error.substr(lead.size());
    return rest.size() >= 3 && rest[0] == '5' && digit(rest[1]) && digit(rest[2]) &&
           (rest.size() == 3 || rest[3] == ' ' || rest[3] == ')');
  }
  return false;
}

}  // namespace lumavrik::metadata
