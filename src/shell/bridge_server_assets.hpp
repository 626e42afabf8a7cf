// The bridge's asset server: cover pictures of the data folder, asked for by their absolute path.
#pragma once

#include <string_view>

#include "shell/bridge_server_routing.hpp"

namespace lumavrik::shell::bridge {

// The picture `encoded` names (a percent-encoded absolute path), or 404.
Outcome serve_asset(const Site& site, const Request& request, std::string_view encoded);

}  // namespace lumavrik::shell::bridge
