// Environment overrides of the services' base addresses.
#include "shell/service_address.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "settings/http_client.hpp"

namespace lumavrik::shell {

// Returns the environment variable's value when it is set and not empty, else the fallback. Only
// an environment value goes through settings::is_allowed_address, and a refusal names the variable
// with the address redacted.
Result<std::string> service_address(const char* variable, std::string_view fallback) {
  std::string address(fallback);
  if (const char* value = std::getenv(variable); value && *value) {
    address = value;
    if (!settings::is_allowed_address(address))
      return fail(fmt::format("{} : adresse refusée ({}) : https, ou http vers 127.0.0.1 seulement", variable,
                              settings::redact_url(address)));
  }
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace lumavrik::shell
