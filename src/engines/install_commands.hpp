// The install and update commands: each system's emulator goes into its own folder under the data
// folder's "engines", its executable path into the settings.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "engines/engine.hpp"

namespace lumavrik::engines {

// One system's outcome in install_all_engines, and the payload of "install-progress".
struct InstallStatus {
  std::string system;
  std::string status;  // "start" (event only), "skipped", "ok" or "error"
  std::string message;

  bool operator==(const InstallStatus&) const = default;
};

// {"system", "status", "message"}.
void to_json(nlohmann::ordered_json& json, const InstallStatus& status);

struct EngineUpdateInfo {
  std::optional<std::string> installed;  // the version marker's content, trimmed
  std::string latest;
  bool update_available = false;
};

// {"installed", "latest", "update_available"}.
void to_json(nlohmann::ordered_json& json, const EngineUpdateInfo& info);

// engines/<system id> in the data folder (not created here).
std::filesystem::path engine_folder(const std::filesystem::path& data_dir, std::string_view system);

// Runs the engine's install into `folder` under the folder's lock (a second install, in this program
// or another, waits for the first), then stores the executable's path by `rule` (finish_install); a
// failure is logged at ERROR.
Result<std::string> install_into_folder(const Engine& engine, const std::filesystem::path& folder,
                                        PathRule rule = PathRule::Install);

// Removes what installs killed half-way left in and beside every system's engine folder under
// `data_dir` (see remove_install_leftovers) and carries out the journals they left, so the settings
// name what the folders hold, a stored path another program's update left naming nothing included
// (reconcile_engine_paths); passes over the folders whose lock an install holds, in this program or
// another. Answers how many engine folders were passed over.
std::size_t remove_engine_leftovers(const std::filesystem::path& data_dir);

// Installs the system's emulator unless its configured one exists, and stores the path for it and
// for the systems sharing its emulator that have none. Blocks while it downloads.
Status install_system_engine(const std::string& system);

// Every system in table order, one at a time: skipped, installed or failed, each announced on
// "install-progress" (with a "start" event before each install attempt).
Result<std::vector<InstallStatus>> install_all_engines(EventSink& events);

// Installs the latest release over the system's folder whatever is configured, and stores the path
// for this system only.
Status update_engine(const std::string& system);

// Compares the tag in the system's folder with the latest release's.
Result<EngineUpdateInfo> check_engine_update(const std::string& system);

}  // namespace lumavrik::engines
