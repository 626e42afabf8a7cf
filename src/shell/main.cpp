// Lumavrik's entry point.
#include "shell/program.hpp"

int main(int argc, char** argv) {
  return lumavrik::shell::run(argc, argv);
}
