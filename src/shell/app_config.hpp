// The application configuration carried inside the program: identity, the window, the page's
// security policy, the updater feed and what the page may ask of the shell. Nothing here is read
// from disk or changed by the user.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace lumavrik::shell {

struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct UpdaterConfig {
  // Host left to each release; the path stays.
  std::string_view endpoint;
  // minisign public key (base64 of its two-line text), from the build option
  // LUMAVRIK_UPDATE_PUBLIC_KEY; empty until a release key exists.
  std::string_view public_key;
};

struct AppConfig {
  std::string_view package_name;
  std::string_view version;
  std::string_view description;
  std::string_view authors;
  std::string_view product_name;
  std::string_view identifier;
  WindowConfig window;
  UpdaterConfig updater;
  // Shell services the page may call (queries and the commands it is granted); the program's own
  // commands need no permission.
  std::array<std::string_view, 9> permitted_shell_services;
};

const AppConfig& app_config();

// The page's content security policy for a page served at `origin` ("http://127.0.0.1:PORT"):
// its own scripts only, pictures from itself, data: and https:, connections only to its bridge.
std::string content_security_policy(std::string_view origin);

bool shell_service_permitted(std::string_view name);

}  // namespace lumavrik::shell
