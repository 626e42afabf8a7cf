// The window's icon: a 512 x 512 RGBA PNG carried inside the program, decoded at every start.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <span>

#include "common/result.hpp"
#include "shell/window_gtk.hpp"

namespace lumavrik::shell {

std::span<const unsigned char> window_icon_png();

// The picture, refused unless it is a 512 x 512 image with an alpha channel.
Result<GObjectPtr<GdkPixbuf>> decode_window_icon(std::span<const unsigned char> png);

// Writes the carried picture to `file` (the tray takes pictures by file name).
Status write_window_icon(const std::filesystem::path& file);

}  // namespace lumavrik::shell
