// The entry point of a build without the window: every start serves headless.
#include "shell/program.hpp"

namespace lumavrik::shell {

int run(int argc, char** argv) {
  return run_headless(argc, argv);
}

}  // namespace lumavrik::shell
