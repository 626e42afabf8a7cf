// The main window's policies that need no toolkit: what a close request does (close it, which
// ends the program, or hide it to the tray), which addresses it may show, and whether its GL
// renderer draws in software.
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

// Whether a GL renderer, as GL names it (GL_RENDERER), rasterises on the processor: Mesa's llvmpipe,
// softpipe and swrast (alone or under zink), Windows' basic render driver (WSL). The web view then
// paints the page itself instead of compositing it through GL, which costs several times as much
// there.
bool is_software_renderer(std::string_view renderer);

}  // namespace lumavrik::shell
