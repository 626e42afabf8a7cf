// One line per command: bodies.bind("name", [](Application& app, const Arguments& args) { ... });
// grouped by subsystem, in table order.
#include "shell/command_bindings.hpp"

namespace lumavrik::shell {

void register_all_commands(CommandBodies& bodies) {
  // Settings and shared services

  // Game library

  // Emulator engines and play sessions

  // Application shell

  // Metadata and covers

  // Android virtual devices
  (void)bodies;
}

}  // namespace lumavrik::shell
