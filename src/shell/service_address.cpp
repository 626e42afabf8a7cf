// Environment overrides of the services' base addresses.
#include "shell/service_address.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "settings/http_client.hpp"

namespace lumavrik::shell {

bool is_acceptable_service_address(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (!url.starts_with(kLoopback)) return false;
  auto rest = url.substr(kLoopback.size());
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

Result<std::string> service_address(const char* variable, std::string_view fallback) {
  std::string address(fallback);
  if (const char* value = std::getenv(variable); value && *value) {
    address = value;
    if (!is_acceptable_service_address(address))
      return fail(fmt::format("{} : adresse refusée ({}) : https, ou http vers 127.0.0.1 seulement", variable,
                              settings::redact_url(address)));
  }
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace lumavrik::shell
