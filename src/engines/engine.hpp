// The emulator engines: one per system, chosen by the system's row in the system table. An engine
// tells whether its emulator is present, installs it, and turns a game into a command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "library/system_table.hpp"
#include "platform/process.hpp"
#include "settings/settings.hpp"

namespace lumavrik::engines {

using library::SystemId;

// Which systems an installed executable is given to: on an install, the system and those sharing its
// emulator that have no emulator path; on an update, the system alone. On both, a sharing system
// whose path is the very executable the new release replaces follows it.
enum class PathRule { Install, Update };

// Display options; only the GameCube/Wii emulator reads them.
struct GraphicsOptions {
  std::optional<std::string> resolution;
  std::optional<std::string> aspect_ratio;
  std::optional<std::uint32_t> speed_limit_percent;
  std::optional<std::uint8_t> resolution_custom;
  std::optional<bool> vsync;
};

struct LaunchOptions {
  std::vector<std::string> extra_args;  // the system's arguments, then the game's own
  GraphicsOptions graphics;
  std::optional<std::string> game_id;
  bool fullscreen = false;
};

// A command line not yet started: each argument reaches the emulator as one argv element.
struct ProcessCommand {
  std::string program;
  std::vector<std::string> args;

  // The program then its arguments. A program without a '/' is the file of that name in the
  // working folder (the one is_installed tested), never a PATH look-up.
  std::vector<std::string> argv() const;

  bool operator==(const ProcessCommand&) const = default;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // A given path naming an existing regular file (links followed); never fails.
  bool is_installed(const std::optional<std::string>& path) const;
  // Installs the emulator into `target` (created by the caller) and answers the executable's path;
  // the settings take it by `rule` when the caller finishes the install (finish_install).
  // Blocks while it downloads and unpacks: run it off the main thread.
  virtual Result<std::string> install(const std::filesystem::path& target, PathRule rule) const = 0;
  virtual Result<ProcessCommand> build_command(const std::string& executable, const std::string& game,
                                               const LaunchOptions& options) const = 0;
  // Starts the emulator with default options and this process's standard streams.
  Result<platform::Child> spawn_with_defaults(const std::string& executable, const std::string& game) const;
};

class DolphinEngine final : public Engine {
 public:
  Result<std::string> install(const std::filesystem::path& target, PathRule rule) const override;
  Result<ProcessCommand> build_command(const std::string& executable, const std::string& game,
                                       const LaunchOptions& options) const override;
};

class MelonDsEngine final : public Engine {
 public:
  Result<std::string> install(const std::filesystem::path& target, PathRule rule) const override;
  Result<ProcessCommand> build_command(const std::string& executable, const std::string& game,
                                       const LaunchOptions& options) const override;
};

class SwitchEngine final : public Engine {
 public:
  Result<std::string> install(const std::filesystem::path& target, PathRule rule) const override;
  Result<ProcessCommand> build_command(const std::string& executable, const std::string& game,
                                       const LaunchOptions& options) const override;
};

// Every system without a dedicated engine, driven by its row of the system table.
class GenericEngine final : public Engine {
 public:
  explicit GenericEngine(const library::SystemSpec& row) : row_(row) {}
  Result<std::string> install(const std::filesystem::path& target, PathRule rule) const override;
  Result<ProcessCommand> build_command(const std::string& executable, const std::string& game,
                                       const LaunchOptions& options) const override;

 private:
  const library::SystemSpec& row_;
};

// Shares a process-wide engine for the three dedicated systems, owns a new GenericEngine otherwise.
// `system` must be a row index.
class EngineRef {
 public:
  explicit EngineRef(const Engine& shared) : engine_(&shared) {}
  explicit EngineRef(std::unique_ptr<Engine> owned) : owned_(std::move(owned)), engine_(owned_.get()) {}
  const Engine& operator*() const { return *engine_; }
  const Engine* operator->() const { return engine_; }

 private:
  std::unique_ptr<Engine> owned_;
  const Engine* engine_;
};

EngineRef engine_for(SystemId system);

// The system's configured emulator executable, exactly as stored; nothing when absent or blank.
std::optional<std::string> configured_engine_path(const settings::Settings& settings, SystemId system);

// The system's extra arguments from the settings, split with split_args.
std::vector<std::string> engine_launch_args(const settings::Settings& settings, SystemId system);

// Splits a user-written argument string: Unicode white space separates, double or single quotes
// group (and are dropped), pieces written together join; no escape character, so backslashes stay.
std::vector<std::string> split_args(std::string_view text);

// "-C" "Section.Key=value" pairs for the GameCube/Wii emulator's display settings.
std::vector<std::string> dolphin_config_args(const GraphicsOptions& graphics);

}  // namespace lumavrik::engines
