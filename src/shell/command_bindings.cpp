// One line per command, grouped by subsystem in table order: the typed bodies of each subsystem,
// fed from the decoded arguments and the application's shared states.
#include "shell/command_bindings.hpp"

#include "engines/commands.hpp"
#include "engines/sessions.hpp"
#include "library/system_table.hpp"
#include "settings/commands.hpp"
#include "settings/secrets.hpp"

namespace lumavrik::shell {

void register_all_commands(CommandBodies& bodies) {
  using A = const Arguments&;
  using App = Application&;

  // Settings and shared services
  bodies.bind("get_log", [](A a) { return settings::get_log(a.optional_unsigned("lines")); });
  bodies.bind("clear_log", [](A) { return settings::clear_log(); });
  bodies.bind("log_client_error", [](A a) { settings::log_client_error(a.text("message")); });
  bodies.bind("open_url", [](A a) { return settings::open_url(a.text("url")); });
  bodies.bind("open_data_dir", [](A) { return settings::open_data_dir(); });
  bodies.bind("secrets_status", [](A) { return settings::secrets_status(); });

  // Game library
  bodies.bind("list_systems", [](A) { return library::list_systems(); });

  // Emulator engines and play sessions
  bodies.bind("launch_game", [](App app, A a) {
    return engines::launch_game(a.integer("gameId"), app.state<engines::Sessions>(), app.events());
  });
  bodies.bind("stop_game",
              [](App app, A a) { return engines::stop_game(a.integer("gameId"), app.state<engines::Sessions>()); });
  bodies.bind("running_games", [](App app, A) { return engines::running_games(app.state<engines::Sessions>()); });
  bodies.bind("engine_status", [](A a) { return engines::engine_status(a.text("system")); });
  bodies.bind("engines_status", [](A) { return engines::engines_status(); });
  bodies.bind("launch_engine", [](A a) { return engines::launch_engine(a.text("system")); });
  bodies.bind("detect_engines", [](A) { return engines::detect_engines(); });
  bodies.bind("apply_detected_engines", [](A) { return engines::apply_detected_engines(); });
  bodies.bind("vita_installed", [](A a) { return engines::vita_installed(a.integer("gameId")); });
  bodies.bind("install_vita_package", [](A a) { return engines::install_vita_package(a.integer("gameId")); });
}

}  // namespace lumavrik::shell
