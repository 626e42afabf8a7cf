// Base addresses of the outside services: the public one, or the one the environment names
// (tests point them at servers on 127.0.0.1).
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::shell {

// The value of `variable` when set and not empty, else `fallback`, without a trailing "/". An
// address from the environment outside the client's rule (https, or plain http to 127.0.0.1) is an
// error, never a silent fallback.
Result<std::string> service_address(const char* variable, std::string_view fallback);

}  // namespace lumavrik::shell
