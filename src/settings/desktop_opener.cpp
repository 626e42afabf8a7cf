// The real opener, kept apart so code that injects its own never links the process layer.
#include "platform/process.hpp"
#include "settings/commands.hpp"

namespace lumavrik::settings {

const Opener& desktop_opener() {
  static const Opener opener = [](const std::string& target) { return platform::open_with_desktop(target); };
  return opener;
}

}  // namespace lumavrik::settings
