// The entry point of a build without the window: every start serves headless.
#include <fmt/format.h>

#include <cstdio>

#include "shell/program.hpp"

namespace lumavrik::shell {

int run(int argc, char** argv) {
  if (parse_arguments(argc, argv).window_module_file) {
    fmt::print(stderr, "erreur : cette version de Lumavrik n'a pas de module de fenêtre\n");
    return 1;
  }
  return run_headless(argc, argv);
}

}  // namespace lumavrik::shell
