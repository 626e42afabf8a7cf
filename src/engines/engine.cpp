// Engine selection, the settings every caller reads through it, and each engine's command line.
#include "engines/engine.hpp"

#include <fmt/format.h>

#include <system_error>

#include "common/unicode.hpp"
#include "engines/installers.hpp"

namespace lumavrik::engines {
namespace {

// Uses the error_code overload, so a missing file, a denied look-up or any other error answers
// false instead of throwing. A symbolic link to a regular file counts, because the status is taken
// through the link.
bool names_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Answers a reference to one of the three dedicated fields. Any system other than GameCube/Wii and
// DS lands on the Switch field, so callers reach this only for the dedicated systems.
const std::optional<std::string>& dedicated_value(const std::optional<std::string>& dolphin,
                                                  const std::optional<std::string>& melonds,
                                                  const std::optional<std::string>& switch_value,
                                                  SystemId system) {
  switch (system) {
    case library::kGameCubeWii:
      return dolphin;
    case library::kDs:
      return melonds;
    default:
      return switch_value;
  }
}

// The value a system keeps in one of the per-system settings (three dedicated fields, one map).
std::optional<std::string> per_system_value(const std::optional<std::string>& dolphin,
                                            const std::optional<std::string>& melonds,
                                            const std::optional<std::string>& switch_value,
                                            const settings::TextMap& others, SystemId system) {
  // Ids up to kSwitch are read from the dedicated fields. Every higher id is looked up in the map
  // under its table row's id string, and a missing key answers nothing.
  if (system <= library::kSwitch) return dedicated_value(dolphin, melonds, switch_value, system);
  auto it = others.find(std::string(library::system_table()[system].id));
  if (it == others.end()) return std::nullopt;
  return it->second;
}

void append(std::vector<std::string>& out, std::span<const std::string_view> items) {
  for (auto item : items) out.emplace_back(item);
}

// Dolphin's "EmulationSpeed" is a factor: the percentage over 100, as short as it can be written.
std::string speed_factor(std::uint32_t percent) {
  // For example, 150 gives whole 1 and cents 50, written "1.5". 125 gives "1.25", 200 gives "2",
  // and 5 gives "0.05" because two-digit cents keep their leading zero.
  auto whole = percent / 100;
  auto cents = percent % 100;
  if (cents == 0) return fmt::format("{}", whole);
  if (cents % 10 == 0) return fmt::format("{}.{}", whole, cents / 10);
  return fmt::format("{}.{:02}", whole, cents);
}

// Maps the named resolution to the multiplier Dolphin's InternalResolution setting takes. An
// unknown name, or "custom" without a custom value, answers nothing, so no setting is passed.
std::optional<int> internal_resolution(const GraphicsOptions& graphics) {
  if (!graphics.resolution) return std::nullopt;
  const auto& r = *graphics.resolution;
  if (r == "native") return 1;
  if (r == "720p") return 2;
  if (r == "1080p") return 3;
  if (r == "1440p") return 4;
  if (r == "2160p") return 6;
  if (r == "max") return 8;
  if (r == "custom" && graphics.resolution_custom) {
    int scale = *graphics.resolution_custom;
    // A custom scale of 0 becomes 1 and anything above 8 is capped, so 12 gives 8. The field is a
    // uint8_t, so the value is never negative.
    return scale == 0 ? 1 : std::min(scale, 8);
  }
  return std::nullopt;
}

// Answers the numeric code passed as Dolphin's AspectRatio. Any other text answers nothing and
// leaves the setting out.
std::optional<int> aspect_ratio_code(const std::optional<std::string>& ratio) {
  if (!ratio) return std::nullopt;
  if (*ratio == "auto") return 0;
  if (*ratio == "16:9") return 1;
  if (*ratio == "4:3") return 2;
  if (*ratio == "stretch") return 3;
  return std::nullopt;
}

// melonDS and the Switch emulators take the same simple command line.
ProcessCommand simple_command(const std::string& executable, const std::string& game,
                              const LaunchOptions& options) {
  // Arguments come in a fixed order: "-f" when fullscreen, then the extra arguments, and the game
  // path always last.
  ProcessCommand command{.program = executable, .args = {}};
  if (options.fullscreen) command.args.emplace_back("-f");
  command.args.insert(command.args.end(), options.extra_args.begin(), options.extra_args.end());
  command.args.push_back(game);
  return command;
}

}  // namespace

std::vector<std::string> ProcessCommand::argv() const {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  // "melonDS" becomes "./melonDS", while "/opt/x/melonDS" and "bin/melonDS" stay as they are
  // because they already contain a '/'.
  argv.push_back(program.find('/') == std::string::npos ? "./" + program : program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool Engine::is_installed(const std::optional<std::string>& path) const {
  // An absent path answers false without touching the file system.
  return path && names_regular_file(*path);
}

Result<platform::Child> Engine::spawn_with_defaults(const std::string& executable,
                                                    const std::string& game) const {
  // Goes through the engine's own build_command, so its existence check still applies. Default
  // options mean no fullscreen, no extra argument, no graphics setting and no game id, so a
  // GenericEngine whose row launches by id fails here.
  auto command = build_command(executable, game, LaunchOptions{});
  if (!command) return fail(command.error());
  // With null_stdin false the child keeps this process's standard input.
  auto child = platform::spawn({.argv = command->argv(), .null_stdin = false});
  if (!child) return fail(fmt::format("Échec du lancement : {}", child.error()));
  return child;
}

Result<std::string> DolphinEngine::install(const std::filesystem::path&, PathRule) const {
  return fail("Dolphin n'a pas d'installation automatique : configure son chemin dans Paramètres");
}

Result<ProcessCommand> DolphinEngine::build_command(const std::string& executable, const std::string& game,
                                                    const LaunchOptions& options) const {
  if (!names_regular_file(executable))
    return fail("Dolphin introuvable : configure son chemin dans Paramètres");
  // "-b" always comes first. The fullscreen pair follows, then the graphics "-C" pairs, then the
  // extra arguments, and finally "-e" with the game as the last two arguments.
  ProcessCommand command{.program = executable, .args = {"-b"}};
  if (options.fullscreen) {
    command.args.emplace_back("-C");
    command.args.emplace_back("Dolphin.Display.Fullscreen=True");
  }
  for (auto& arg : dolphin_config_args(options.graphics)) command.args.push_back(std::move(arg));
  command.args.insert(command.args.end(), options.extra_args.begin(), options.extra_args.end());
  command.args.emplace_back("-e");
  command.args.push_back(game);
  return command;
}

Result<std::string> MelonDsEngine::install(const std::filesystem::path& target, PathRule rule) const {
  // The path rule is passed through unchanged, and the installer's answer is the executable's
  // path.
  return install_melonds(target, {.rule = rule});
}

Result<ProcessCommand> MelonDsEngine::build_command(const std::string& executable, const std::string& game,
                                                    const LaunchOptions& options) const {
  if (!names_regular_file(executable))
    return fail("melonDS introuvable : installe-le automatiquement ou configure son chemin dans Paramètres");
  return simple_command(executable, game, options);
}

Result<std::string> SwitchEngine::install(const std::filesystem::path&, PathRule) const {
  return fail(
      "Aucune installation automatique pour Switch : configure le chemin de ton émulateur dans Paramètres");
}

Result<ProcessCommand> SwitchEngine::build_command(const std::string& executable, const std::string& game,
                                                   const LaunchOptions& options) const {
  if (!names_regular_file(executable))
    return fail("Émulateur Switch introuvable : configure son chemin dans Paramètres");
  return simple_command(executable, game, options);
}

Result<std::string> GenericEngine::install(const std::filesystem::path& target, PathRule rule) const {
  // The download is driven by this engine's table row, with the path rule passed along.
  return install_from_github_release(row_, target, {.rule = rule});
}

Result<ProcessCommand> GenericEngine::build_command(const std::string& executable, const std::string& game,
                                                    const LaunchOptions& options) const {
  if (!names_regular_file(executable))
    return fail(fmt::format("{} introuvable : configure son chemin ou lance la détection automatique",
                            row_.emulator));
  ProcessCommand command{.program = executable, .args = {}};
  // The row's arguments surround the user's: the leading ones, the fullscreen ones only when
  // asked, the extra arguments, the pre-game ones, and finally the game id or the game path.
  append(command.args, row_.leading_args);
  if (options.fullscreen) append(command.args, row_.fullscreen_args);
  command.args.insert(command.args.end(), options.extra_args.begin(), options.extra_args.end());
  append(command.args, row_.pre_game_args);
  if (row_.launch_by_id) {
    // A row that launches by id needs a non-empty game id. Without one nothing is built, and the
    // message asks for a rescan.
    if (!options.game_id || options.game_id->empty())
      return fail(fmt::format("Identifiant de jeu inconnu pour {} : rescanne la bibliothèque", row_.label));
    command.args.push_back(*options.game_id);
  } else {
    command.args.push_back(game);
  }
  return command;
}

EngineRef engine_for(SystemId system) {
  // Function-local statics are built once, on first use, so every caller for a dedicated system
  // shares the same engine object.
  static const DolphinEngine dolphin;
  static const MelonDsEngine melonds;
  static const SwitchEngine switch_engine;
  switch (system) {
    case library::kGameCubeWii:
      return EngineRef(dolphin);
    case library::kDs:
      return EngineRef(melonds);
    case library::kSwitch:
      return EngineRef(switch_engine);
    default:
      // Each call makes a new GenericEngine that holds a reference to the table row, not a copy,
      // so the row must stay in place while the EngineRef is used. `system` is not range-checked.
      return EngineRef(std::make_unique<GenericEngine>(library::system_table()[system]));
  }
}

std::optional<std::string> configured_engine_path(const settings::Settings& settings, SystemId system) {
  auto value = per_system_value(settings.dolphin_path, settings.melonds_path, settings.switch_path,
                                settings.engine_paths, system);
  // A value that is empty or only white space counts as absent, but a kept value is answered
  // untrimmed: "  " gives nothing, while " /x " gives " /x ".
  if (!value || unicode::trim(*value).empty()) return std::nullopt;
  return value;
}

std::vector<std::string> engine_launch_args(const settings::Settings& settings, SystemId system) {
  auto value = per_system_value(settings.dolphin_args, settings.melonds_args, settings.switch_args,
                                settings.engine_args, system);
  // A missing setting gives no arguments. An empty or all-blank string also gives none, through
  // split_args.
  if (!value) return {};
  return split_args(*value);
}

std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  // `begun` records a quote seen in the current piece, so a quoted empty string still becomes an
  // argument: `a "" b` gives "a", "", "b".
  bool begun = false;
  char32_t quote = 0;
  for (char32_t c : unicode::to_code_points(text)) {
    if (quote != 0) {
      // Inside quotes only the same quote character closes, so the other kind is kept: `"it's"`
      // gives it's.
      if (c == quote)
        quote = 0;
      else
        unicode::append_utf8(current, c);
    } else if (c == U'"' || c == U'\'') {
      quote = c;
      begun = true;
    } else if (unicode::is_white_space(c)) {
      // Runs of white space add nothing, because after the first separator `current` is empty and
      // `begun` is false.
      if (begun || !current.empty()) args.push_back(std::move(current));
      current.clear();
      begun = false;
    } else {
      unicode::append_utf8(current, c);
    }
  }
  // The last piece is kept even when a quote is never closed: `x "y z` gives "x" and "y z".
  if (begun || !current.empty()) args.push_back(std::move(current));
  return args;
}

std::vector<std::string> dolphin_config_args(const GraphicsOptions& graphics) {
  std::vector<std::string> args;
  auto pair = [&args](std::string setting) {
    args.emplace_back("-C");
    args.push_back(std::move(setting));
  };
  // Settings are added in a fixed order: resolution, vsync, speed, then aspect ratio.
  if (auto scale = internal_resolution(graphics))
    pair(fmt::format("GFX.Settings.InternalResolution={}", *scale));
  // vsync is tested for presence first, so an explicit false is passed as "False" while an absent
  // value is left out.
  if (graphics.vsync) pair(fmt::format("GFX.Hardware.VSync={}", *graphics.vsync ? "True" : "False"));
  if (graphics.speed_limit_percent)
    pair(fmt::format("Dolphin.Core.EmulationSpeed={}", speed_factor(*graphics.speed_limit_percent)));
  // The test is on presence, not value, so code 0 ("auto") still yields a pair.
  if (auto ratio = aspect_ratio_code(graphics.aspect_ratio))
    pair(fmt::format("GFX.Settings.AspectRatio={}", *ratio));
  return args;
}

}  // namespace lumavrik::engines
