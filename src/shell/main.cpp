// Lumavrik's entry point.
#include <cstdio>

#include "settings/app_data.hpp"

int main() {
  lumavrik::settings::app_log("INFO", "Lumavrik " LUMAVRIK_VERSION " démarré");
  std::puts("Lumavrik " LUMAVRIK_VERSION);
  return 0;
}
