// Where the user's per-application folders live (XDG base directories).
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace lumavrik::platform {

// $XDG_DATA_HOME, else $HOME/.local/share. Read afresh at every call so tests can point it elsewhere.
Result<std::filesystem::path> user_data_home();
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> user_config_home();

// Creates `folder` and its missing parents; the last component gets `mode`, and so does an
// existing one that belongs to this user (a folder someone else owns is left as it is).
Status create_folder(const std::filesystem::path& folder, unsigned mode);

}  // namespace lumavrik::platform
