// The two automatic installers: melonDS from its release page, and the other emulators that
// publish releases on their repository. Each answers the installed executable's path.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "library/system_table.hpp"

namespace lumavrik::engines {

Result<std::string> install_melonds(const std::filesystem::path& target);
Result<std::string> install_from_github_release(const library::SystemSpec& row,
                                                const std::filesystem::path& target);

}  // namespace lumavrik::engines
