// The window's icon: a 512 x 512 RGBA PNG carried inside the program, decoded at every start.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "shell/window_gtk.hpp"

namespace lumavrik::shell {

std::span<const unsigned char> window_icon_png();

// The picture, refused unless it is a 512 x 512 image with an alpha channel.
Result<GObjectPtr<GdkPixbuf>> decode_window_icon(std::span<const unsigned char> png);

// The picture at the sizes task bars and window lists pick from, smallest first: 16 to 256 pixels
// (GTK drops a window icon larger than 256 x 256 from _NET_WM_ICON).
std::vector<GObjectPtr<GdkPixbuf>> window_icon_sizes(GdkPixbuf* picture);

// Writes the carried picture to `file` (the tray takes pictures by file name).
Status write_window_icon(const std::filesystem::path& file);

}  // namespace lumavrik::shell
