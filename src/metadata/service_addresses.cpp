// The base addresses of the metadata services and the check of configured ones.
#include "metadata/service_addresses.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "common/unicode.hpp"

namespace lumavrik::metadata {
namespace {

// The variable is read from the environment first; the public address is the fallback when it is
// unset or empty.
struct ServiceRow {
  Service service;
  std::string_view variable;
  std::string_view public_address;
};

constexpr ServiceRow kServices[] = {
    {Service::IgdbToken, "LUMAVRIK_IGDB_TOKEN_URL", "https://id.twitch.tv"},
    {Service::IgdbApi, "LUMAVRIK_IGDB_API", "https://api.igdb.com"},
    {Service::IgdbImages, "LUMAVRIK_IGDB_IMAGES", "https://images.igdb.com"},
    {Service::TheGamesDb, "LUMAVRIK_THEGAMESDB_API", "https://api.thegamesdb.net"},
    {Service::LibretroThumbnails, "LUMAVRIK_LIBRETRO_THUMBNAILS", "https://thumbnails.libretro.com"},
};

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix) {
  // The size test runs first, so text shorter than the prefix answers false before substr is
  // reached.
  return text.size() >= prefix.size() &&
         unicode::equals_ascii_case_insensitive(text.substr(0, prefix.size()), prefix);
}

}  // namespace

Result<std::string> checked_service_address(std::string_view variable, std::string_view address) {
  auto refused = [&] {
    return fail(fmt::format("Adresse refusée dans {} : https, ou http vers 127.0.0.1 seulement", variable));
  };
  // This refuses blanks, control bytes and non-ASCII bytes. Any "?" or "#" is refused as a query
  // or fragment.
  const bool printable = std::ranges::all_of(address, [](char c) { return c > ' ' && c < 0x7F; });
  if (!printable || address.find_first_of("?#") != std::string_view::npos) return refused();
  bool plain = false;
  std::string_view rest;
  // The scheme is matched without regard to case. `rest` is everything after "://".
  if (starts_with_ascii_case_insensitive(address, "https://")) {
    rest = address.substr(8);
  } else if (starts_with_ascii_case_insensitive(address, "http://")) {
    rest = address.substr(7);
    plain = true;
  } else {
    return refused();
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // A bracketed IPv6 literal holds colons of its own.
  std::size_t host_end = authority.rfind(':');
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused();
    host_end = close + 1;
  }
  const std::string_view host = authority.substr(0, host_end);
  // An "@" anywhere in the authority means user information and is refused.
  if (host.empty() || authority.find('@') != std::string_view::npos) return refused();
  if (host.size() < authority.size()) {
    // Text after a bracketed host must start with ":", so "[::1]x" is refused.
    if (authority[host.size()] != ':') return refused();
    const std::string_view port = authority.substr(host.size() + 1);
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return refused();
  }
  if (plain && host != "127.0.0.1") return refused();
  std::string kept(address);
  while (kept.size() > address.size() - rest.size() + authority.size() && kept.back() == '/') kept.pop_back();
  return kept;
}

Result<std::string> service_address(Service service) {
  // The result of find is used without a check, so each Service value needs a row in kServices.
  const auto& row = *std::ranges::find(kServices, service, &ServiceRow::service);
  const char* configured = std::getenv(std::string(row.variable).c_str());
  // The public address is returned without going through checked_service_address.
  if (configured == nullptr || *configured == '\0') return std::string(row.public_address);
  return checked_service_address(row.variable, configured);
}

}  // namespace lumavrik::metadata
