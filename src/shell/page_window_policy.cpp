// The window's policies that need no toolkit.
#include "shell/page_window_policy.hpp"

#include <array>

#include "common/unicode.hpp"

namespace lumavrik::shell {

CloseAction close_request_action(const Result<settings::Settings>& settings, bool tray_present) {
  // Hiding needs both the setting and a tray; an unreadable settings file or a missing tray closes
  // the window.
  if (!settings || !settings->close_to_tray || !tray_present) return CloseAction::Close;
  return CloseAction::HideToTray;
}

bool is_page_address(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 6> kSoftware{
      "llvmpipe", "softpipe", "lavapipe", "swrast", "software rasterizer", "microsoft basic render driver"};
  // Lower-casing lets "LLVMpipe" match, and the substring search finds a name inside a longer
  // string such as zink's.
  const auto name = unicode::ascii_lower(renderer);
  for (auto word : kSoftware)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace lumavrik::shell
