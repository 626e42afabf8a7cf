// The one constant configuration record.
#include "shell/app_config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "settings/app_data.hpp"

// The release key is given to the build; without one the updater installs nothing.
#ifndef LUMAVRIK_UPDATE_PUBLIC_KEY
#define LUMAVRIK_UPDATE_PUBLIC_KEY ""
#endif

namespace lumavrik::shell {
namespace {

// Built at compile time; app_config hands out a reference to this one record, which lives for the
// whole run.
constexpr AppConfig kConfig{
    .package_name = "lumavrik",
    .version = "0.9.0",
    .description = "Lumavrik — launcher unifié d'émulateurs",
    .authors = "Caldrenvoss",
    .product_name = "Lumavrik",
    .identifier = settings::kAppIdentifier,
    .window =
        {
            .label = "main",
            .page = "index.html",
            .title = "Lumavrik",
            .width = 1180,
            .height = 760,
            .min_width = 860,
            .min_height = 560,
        },
    .updater =
        {
            .endpoint =
                "https://lumavrik.caldrenvoss.example/gh/Lumavrik/releases/latest/download/latest.json",
            .public_key = LUMAVRIK_UPDATE_PUBLIC_KEY,
        },
    .permitted_shell_services =
        {
            "app.info",
            "window.setSize",
            "dialog.open",
            "dialog.save",
            "dialog.message",
            "updater.check",
            "updater.install",
            "updater.downloadAndInstall",
            "app.restart",
        },
};

// Compilation fails if the identifier taken from settings::kAppIdentifier is not exactly 24
// characters long.
static_assert(kConfig.identifier.size() == 24);

}  // namespace

// Returns a reference to the constant record, not a copy.
const AppConfig& app_config() {
  return kConfig;
}

std::string content_security_policy(std::string_view origin) {
  // The web socket origin is named outright: not every engine lets 'self' cover ws:.
  std::string socket_origin(origin);
  if (socket_origin.starts_with("http://")) socket_origin.replace(0, 4, "ws");
  // The origin is the only value inserted; every other directive is fixed text.
  return fmt::format(
      "object-src 'none'; frame-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: https:; connect-src 'self' {}; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      socket_origin);
}

bool shell_service_permitted(std::string_view name) {
  const auto& names = kConfig.permitted_shell_services;
  // A linear search over the nine names with an exact, case-sensitive comparison, so "Dialog.open"
  // or an empty name is not permitted.
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace lumavrik::shell
