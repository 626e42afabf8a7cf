// Where the metadata services are reached: the public hosts, or the addresses given by the
// LUMAVRIK_* variables (tests point them at a local server).
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::metadata {

enum class Service { IgdbToken, IgdbApi, IgdbImages, TheGamesDb, LibretroThumbnails };

// The service's base address without a trailing slash: its variable's value when set and not empty,
// else the public host. A value that fails checked_service_address is that check's error.
Result<std::string> service_address(Service service);

// An https address, or plain http to 127.0.0.1 only; without user information, query or fragment;
// printable ASCII. Answers it without trailing slashes; the error names `variable`, not the value.
Result<std::string> checked_service_address(std::string_view variable, std::string_view address);

}  // namespace lumavrik::metadata
