// The main window's policies that need no toolkit: what a close request does (close it, which
// ends the program, or hide it to the tray), and which addresses it may show.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "settings/settings.hpp"

namespace lumavrik::shell {

enum class CloseAction { Close, HideToTray };

// `settings` is read afresh at every request; a settings file that cannot be read lets the window
// close.
CloseAction close_request_action(const Result<settings::Settings>& settings, bool tray_present);

// Whether `uri` is an address of the page's own origin ("http://127.0.0.1:PORT"): the only
// addresses the window navigates to.
bool is_page_address(std::string_view uri, std::string_view origin);

}  // namespace lumavrik::shell
