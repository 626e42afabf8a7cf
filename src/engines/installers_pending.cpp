// Stand-ins until the release installers are built; replace this file with them.
#include <fmt/format.h>

#include "engines/installers.hpp"

namespace lumavrik::engines {

Result<std::string> install_melonds(const std::filesystem::path&) {
  return fail("Installation automatique de melonDS indisponible : configure son chemin dans Paramètres");
}

Result<std::string> install_from_github_release(const library::SystemSpec& row,
                                                const std::filesystem::path&) {
  return fail(fmt::format(
      "Installation automatique de {} indisponible : configure son chemin dans Paramètres", row.emulator));
}

}  // namespace lumavrik::engines
