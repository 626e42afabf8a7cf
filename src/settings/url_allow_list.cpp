// The allow-list check. Nothing is decoded or case-folded: an address is accepted only in the
// exact form the list gives.
#include "settings/url_allow_list.hpp"

#include "common/unicode.hpp"

namespace lumavrik::settings {
namespace {

constexpr std::string_view kPrefix = "https://";

// Browsers read "\" as "/" and drop or mangle spaces and control characters, so a host holding one
// could open somewhere other than the host that was checked.
bool has_unsafe_character(std::string_view host) {
  for (char32_t point : unicode::to_code_points(host)) {
    if (point == '@' || point == ':' || point == '\\' || point == ' ') return true;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

bool is_allowed_url(std::string_view url) {
  if (!url.starts_with(kPrefix)) return false;
  std::string_view rest = url.substr(kPrefix.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || has_unsafe_character(host)) return false;
  for (std::string_view allowed : kAllowedHosts) {
    if (host == allowed) return true;
    if (host.size() > allowed.size() && host.ends_with(allowed) &&
        host[host.size() - allowed.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace lumavrik::settings
