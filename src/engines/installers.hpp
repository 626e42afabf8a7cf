// The two automatic installers: melonDS from its own release rule, and every other emulator that
// publishes its builds as releases of its repository. Each answers the installed executable's path.
// Both download into memory and unpack in the calling thread: run them off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engines/releases.hpp"
#include "library/system_table.hpp"

namespace lumavrik::engines {

// The file kept alongside an installed emulator, holding the tag of its release.
inline constexpr std::string_view kVersionMarker = "lumavrik-version.txt";

inline constexpr std::uint64_t kGenericDownloadLimit = 900ull * 1024 * 1024;
inline constexpr std::uint64_t kMelonDsDownloadLimit = 300ull * 1024 * 1024;

struct GenericInstallOptions {
  ReleasePlatform platform = build_platform();
  std::uint64_t download_limit = kGenericDownloadLimit;
};

// Which melonDS build suits a platform and how its executable is recognised.
struct MelonDsProfile {
  std::string_view asset_marker;   // case-sensitive part of the asset's name
  std::string_view executable;     // exact file name
  bool appimage_fallback = false;  // else the first "melonDS*.AppImage" (suffix in any case)
};

inline constexpr MelonDsProfile kMelonDsWindows{.asset_marker = "windows-x86_64",
                                                .executable = "melonDS.exe"};
inline constexpr MelonDsProfile kMelonDsLinux{
    .asset_marker = "ubuntu-x86_64", .executable = "melonDS", .appimage_fallback = true};
inline constexpr MelonDsProfile kMelonDsLinuxArm{
    .asset_marker = "ubuntu-aarch64", .executable = "melonDS", .appimage_fallback = true};

// This build's profile.
MelonDsProfile build_melonds_profile();

struct MelonDsInstallOptions {
  MelonDsProfile profile = build_melonds_profile();
  std::uint64_t download_limit = kMelonDsDownloadLimit;
};

Result<std::string> install_melonds(const std::filesystem::path& target,
                                    const MelonDsInstallOptions& options = {});
Result<std::string> install_from_github_release(const library::SystemSpec& row,
                                                const std::filesystem::path& target,
                                                const GenericInstallOptions& options = {});

}  // namespace lumavrik::engines
