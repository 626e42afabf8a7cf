// The web addresses the program agrees to open: https on one of a fixed list of hosts.
#pragma once

#include <array>
#include <string_view>

namespace lumavrik::settings {

inline constexpr std::array<std::string_view, 19> kAllowedHosts = {
    "github.com",             // emulator repositories and release pages
    "developer.android.com",  // Android SDK
    "libretro.com",           // libretro cores and thumbnails
    "dolphin-emu.org",        // GameCube / Wii
    "melonds.kuribo64.net",   // DS
    "pcsx2.net",              // PlayStation 2
    "ppsspp.org",             // PSP
    "rpcs3.net",              // PlayStation 3
    "vita3k.org",             // Vita
    "azahar-emu.org",         // 3DS
    "cemu.info",              // Wii U
    "mgba.io",                // Game Boy Advance
    "mesen.ca",               // NES / SNES
    "xemu.app",               // Xbox
    "git.ryujinx.app",        // Switch (code forge)
    "eden-emu.dev",           // Switch (site)
    "retrodev.com",           // Mega Drive emulator (BlastEm) on its author's site
    "mednafen.github.io",     // Mednafen
    "stella-emu.github.io",   // Atari 2600
};

// "https://" (exact case), then a host up to the first "/", "?" or "#" that holds no "@", ":",
// "\", space or control character and equals an allowed host or is a subdomain of one.
bool is_allowed_url(std::string_view url);

}  // namespace lumavrik::settings
