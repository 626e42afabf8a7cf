// The two automatic installers: melonDS from its own release rule, and every other emulator that
// publishes its builds as releases of its repository. Each answers the installed executable's path.
// Both download and unpack in the calling thread: run them off the main thread.
//
// The download streams into a file of a staging folder beside the engine folder ("<folder>.lumavrik-
// staging-XXXXXX"; beside the folder a link in its place leads to, when it is one), hashed on the way,
// so no download is ever held in memory. The staging folder then gets links to the files already
// installed, so whatever the new release lacks is kept, and the new release: the archive unpacked, or
// the AppImage renamed into it. The version marker and the install journal are its last files, and
// it takes the engine folder's place in one rename. A folder that is the root of a mounted drive
// cannot be renamed: its staging folder lies inside it, is renamed "…lumavrik-commit-…" once whole,
// and its entries are then moved over the folder's one by one, a move the start finishes after a kill.
//
// The journal (".lumavrik-install.json") names the new executable and the one it replaces: the
// settings are changed to the new one, then the replaced one is removed once no system names it, then
// the journal goes. A process killed at any point leaves the folder as it was, or with a journal that
// the next start (or the next install of that engine) carries out, so that what the folder holds and
// what the settings name agree. Everything an install does in an engine folder is done under the
// folder's lock (lock_engine_folder), which another program sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engines/engine.hpp"
#include "engines/releases.hpp"
#include "library/system_table.hpp"
#include "platform/file_lock.hpp"

namespace lumavrik::engines {

// The file kept alongside an installed emulator, holding the tag of its release.
inline constexpr std::string_view kVersionMarker = "lumavrik-version.txt";

inline constexpr std::uint64_t kGenericDownloadLimit = 900ull * 1024 * 1024;
inline constexpr std::uint64_t kMelonDsDownloadLimit = 300ull * 1024 * 1024;
// What one archive may unpack to: far above any emulator's release, far below a full disk.
inline constexpr std::uint64_t kUnpackLimit = 2048ull * 1024 * 1024;

struct GenericInstallOptions {
  ReleasePlatform platform = build_platform();
  PathRule rule = PathRule::Install;
  std::uint64_t download_limit = kGenericDownloadLimit;
  std::uint64_t unpack_limit = kUnpackLimit;
};

// Which melonDS build suits a platform and how its executable is recognised.
struct MelonDsProfile {
  // Case-sensitive parts of the asset's name, best first: the first one any asset holds decides.
  std::span<const std::string_view> asset_markers;
  std::string_view executable;  // exact file name
  // The first "melonDS*.AppImage" (suffix in any case) comes before the exact name: the AppImage
  // carries its own libraries, the bare program needs the distribution's.
  bool appimage_first = false;
};

inline constexpr std::string_view kMelonDsWindowsMarkers[] = {"windows-x86_64"};
inline constexpr std::string_view kMelonDsLinuxMarkers[] = {"appimage-x86_64", "ubuntu-x86_64"};
inline constexpr std::string_view kMelonDsLinuxArmMarkers[] = {"appimage-aarch64", "ubuntu-aarch64"};

inline constexpr MelonDsProfile kMelonDsWindows{.asset_markers = kMelonDsWindowsMarkers,
                                                .executable = "melonDS.exe"};
inline constexpr MelonDsProfile kMelonDsLinux{
    .asset_markers = kMelonDsLinuxMarkers, .executable = "melonDS", .appimage_first = true};
inline constexpr MelonDsProfile kMelonDsLinuxArm{
    .asset_markers = kMelonDsLinuxArmMarkers, .executable = "melonDS", .appimage_first = true};

// This build's profile.
MelonDsProfile build_melonds_profile();

struct MelonDsInstallOptions {
  MelonDsProfile profile = build_melonds_profile();
  PathRule rule = PathRule::Install;
  std::uint64_t download_limit = kMelonDsDownloadLimit;
  std::uint64_t unpack_limit = kUnpackLimit;
};

// The lock of an engine folder, held while an install works in it and while leftovers are removed:
// beside the folder ("<folder>.lumavrik-lock", where a link in its place leads), or inside it when it
// is the root of a mounted drive. Waits for it.
Result<platform::LockFile> lock_engine_folder(const std::filesystem::path& target);
// The same, or nothing while an install, in this program or another, holds it.
Result<std::optional<platform::LockFile>> try_lock_engine_folder(const std::filesystem::path& target);

// Removes what an install killed half-way left: staging folders beside `target` and beside the
// folder a link in its place leads to (a folder put aside while being swapped is put back when the
// engine folder is missing), and temporary files in the engine folder itself; a move into a mounted
// folder that was under way is finished. Only the program's own names are touched. The installers
// call it first; the caller holds the folder's lock.
void remove_install_leftovers(const std::filesystem::path& target);

// Carries out the install journal in the engine folder `target` (as the data folder names it), when
// there is one and it was written for this data folder: stores the new executable's path by its
// rule, removes the replaced executable once no system names it, then removes the journal. Nothing
// to do is no failure. The caller holds the folder's lock.
Status finish_install(const std::filesystem::path& target);

// A stored path of `system`, or of a system sharing its emulator, that names a missing file inside
// the engine folder `target` (through it or where its link leads) is given the main program the
// folder holds, found by the installer's own rule: another program whose settings did not name the
// replaced executable removed it in a folder both reach. A path elsewhere, or one that names
// something, is never changed; nothing found changes nothing. The caller holds the folder's lock.
void reconcile_engine_paths(const std::filesystem::path& target, library::SystemId system);

Result<std::string> install_melonds(const std::filesystem::path& target,
                                    const MelonDsInstallOptions& options = {});
Result<std::string> install_from_github_release(const library::SystemSpec& row,
                                                const std::filesystem::path& target,
                                                const GenericInstallOptions& options = {});

}  // namespace lumavrik::engines
