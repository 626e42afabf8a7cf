// The rows of the system table and the lookups over them.
#include "library/system_table.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace lumavrik::library {
namespace {

using Names = std::string_view;

constexpr Names kNone[] = {""};  // a zero-length span is taken from it with first(0)
// Each empty list in the table (no extensions, arguments, BIOS hints or executables) uses this
// span of size 0. A plain array cannot have zero elements, so kNone holds one element that is
// never read. same_names and to_strings see an empty range.
constexpr std::span<const Names> none() {
  return std::span<const Names>(kNone).first(0);
}

// Executables.
constexpr Names kDolphinExe[] = {"Dolphin", "dolphin-emu"};
// Each executable list names the spellings accepted for one emulator. Rows whose emulator is the
// same point at the same array, but next_system_sharing_emulator compares the lists by content, so
// a separate array with the same names in the same order would also match.
constexpr Names kMelonDsExe[] = {"melonDS", "melonds"};
constexpr Names kSwitchExe[] = {"Ryujinx", "ryujinx", "Ryubing", "eden",  "Eden",
                                "yuzu",    "suyu",    "citron",  "Citron"};
constexpr Names kDuckStationExe[] = {"duckstation-qt-x64-ReleaseLTCG", "duckstation-qt", "duckstation",
                                     "DuckStation"};
constexpr Names kPcsx2Exe[] = {"pcsx2-qt", "pcsx2", "PCSX2"};
constexpr Names kPpssppExe[] = {"PPSSPPSDL", "PPSSPPWindows64", "PPSSPPQt", "ppsspp"};
constexpr Names kRpcs3Exe[] = {"rpcs3", "RPCS3"};
constexpr Names kShadPs4Exe[] = {"shadPS4", "shadps4", "shadPS4QtLauncher"};
constexpr Names kPs5Exe[] = {"SharpEmu", "sharpemu", "KytyPS5", "kyty", "Kyty"};
constexpr Names kAzaharExe[] = {"azahar", "azahar-qt", "lime3ds", "lime3ds-gui", "citra-qt"};
constexpr Names kCemuExe[] = {"Cemu", "cemu"};
constexpr Names kMgbaExe[] = {"mgba-qt", "mGBA", "mgba"};
constexpr Names kMesenExe[] = {"Mesen", "mesen"};
constexpr Names kRmgExe[] = {"RMG", "rmg"};
constexpr Names kBlastEmExe[] = {"blastem", "BlastEm"};
constexpr Names kFlycastExe[] = {"flycast", "Flycast"};
constexpr Names kXemuExe[] = {"xemu"};
constexpr Names kMednafenExe[] = {"mednafen"};
constexpr Names kVita3kExe[] = {"Vita3K", "vita3k"};
constexpr Names kStellaExe[] = {"Stella", "stella"};

// Extensions.
constexpr Names kGameCubeWiiExt[] = {"iso", "rvz", "wia", "gcm", "gcz", "ciso", "wbfs", "wad"};
// Extensions are written without a dot and must be 1 to 7 bytes long; extensions_fit_keys stops
// the build otherwise. No extension may appear under two systems, which the static_assert after
// kExtensionKeys enforces. Case does not matter, since keys fold ASCII letters.
constexpr Names kDsExt[] = {"nds"};
constexpr Names kSwitchExt[] = {"nsp", "xci", "nro", "nsz", "xcz"};
constexpr Names kPs1Ext[] = {"cue", "m3u"};
constexpr Names kPspExt[] = {"cso", "pbp"};
constexpr Names k3dsExt[] = {"3ds", "cci", "cxi", "3dsx"};
constexpr Names kWiiUExt[] = {"wua", "wud", "wux", "rpx"};
constexpr Names kGbaExt[] = {"gba"};
constexpr Names kGbExt[] = {"gb", "gbc"};
constexpr Names kNesExt[] = {"nes", "fds", "unf", "unif"};
constexpr Names kSnesExt[] = {"sfc", "smc", "swc", "fig"};
constexpr Names kN64Ext[] = {"z64", "n64", "v64"};
constexpr Names kGenesisExt[] = {"md", "gen", "smd"};
constexpr Names kDreamcastExt[] = {"gdi", "cdi"};
constexpr Names kXboxExt[] = {"xiso"};
constexpr Names kPceExt[] = {"pce", "sgx"};
constexpr Names kVitaExt[] = {"vpk"};
constexpr Names kSmsExt[] = {"sms"};
constexpr Names kGgExt[] = {"gg"};
constexpr Names kWsExt[] = {"ws", "wsc"};
constexpr Names kNgpExt[] = {"ngp", "ngc"};
constexpr Names kLynxExt[] = {"lnx"};
constexpr Names kVbExt[] = {"vb", "vboy"};
constexpr Names kA26Ext[] = {"a26"};

// Arguments.
constexpr Names kBatch[] = {"-batch"};
// A list can hold a flag and its value as two entries, as kFTrue and kVideoFs do. Each entry stays
// one argument.
constexpr Names kNoGui[] = {"--no-gui"};
constexpr Names kDashFullscreen[] = {"-fullscreen"};
constexpr Names kDashDashFullscreen[] = {"--fullscreen"};
constexpr Names kDashDash[] = {"--"};
constexpr Names kFTrue[] = {"-f", "true"};
constexpr Names kF[] = {"-f"};
constexpr Names kG[] = {"-g"};
constexpr Names kFullScreen[] = {"-full-screen"};
constexpr Names kDvdPath[] = {"-dvd_path"};
constexpr Names kVideoFs[] = {"-video.fs", "1"};
constexpr Names kCapitalF[] = {"-F"};
constexpr Names kR[] = {"-r"};
constexpr Names kFullscreenOne[] = {"-fullscreen", "1"};

// BIOS hints.
constexpr Names kSwitchBios[] = {"prod.keys"};
// Some hints hold alternatives joined by '|' inside one string. list_systems hands each entry on
// unchanged as a single string.
constexpr Names kPs1Bios[] = {"scph"};
constexpr Names kPs2Bios[] = {"scph|bios|rom"};
constexpr Names kDreamcastBios[] = {"dc_boot", "dc_flash"};
constexpr Names kXboxBios[] = {"mcpx", "complex|bios"};
constexpr Names kSaturnBios[] = {"sega_101|mpr-17933"};
constexpr Names kPceBios[] = {"syscard"};
constexpr Names kLynxBios[] = {"lynxboot"};

// These are shared by several rows, so every row of one emulator gives the same download page.
constexpr std::string_view kMednafenSite = "https://mednafen.github.io/";
constexpr std::string_view kMesenSite = "https://www.mesen.ca/";
constexpr std::string_view kMgbaDownloads = "https://mgba.io/downloads.html";

// clang-format off
constexpr std::array<SystemSpec, kSystemCount> kTable = {{
  {"Nintendo - GameCube", "2,9", std::nullopt, "gamecube_wii", "GameCube / Wii", "Dolphin", kDolphinExe, kGameCubeWiiExt,
   none(), none(), none(), "21,5", "https://dolphin-emu.org/download/", none(), 0, false, false},
  {"Nintendo - Nintendo DS", "8", "melonDS-emu/melonDS", "ds", "Nintendo DS", "melonDS", kMelonDsExe, kDsExt,
   none(), none(), none(), "20", "https://melonds.kuribo64.net/downloads.php", none(), 1, false, false},
  {std::nullopt, "4971", std::nullopt, "switch", "Nintendo Switch", "Ryujinx / Eden / yuzu forks", kSwitchExe, kSwitchExt,
   none(), none(), none(), "130", "https://github.com/Ryubing/Ryujinx/releases", kSwitchBios, 2, false, false},
  {"Sony - PlayStation", std::nullopt, "stenzek/duckstation", "ps1", "PlayStation", "DuckStation", kDuckStationExe, kPs1Ext,
   kDashFullscreen, kBatch, kDashDash, "7", "https://github.com/stenzek/duckstation/releases", kPs1Bios, 3, false, false},
  {"Sony - PlayStation 2", std::nullopt, "PCSX2/pcsx2", "ps2", "PlayStation 2", "PCSX2", kPcsx2Exe, none(),
   kDashFullscreen, kBatch, kDashDash, "8", "https://pcsx2.net/downloads/", kPs2Bios, 4, false, false},
  {"Sony - PlayStation Portable", std::nullopt, "hrydgard/ppsspp", "psp", "PlayStation Portable", "PPSSPP", kPpssppExe, kPspExt,
   kDashDashFullscreen, none(), none(), "38", "https://www.ppsspp.org/download/", none(), 5, false, false},
  {"Sony - PlayStation 3", std::nullopt, "RPCS3/rpcs3-binaries-win", "ps3", "PlayStation 3", "RPCS3", kRpcs3Exe, none(),
   kDashDashFullscreen, kNoGui, none(), "9", "https://rpcs3.net/download", none(), 6, false, false},
  {std::nullopt, std::nullopt, "shadps4-emu/shadPS4", "ps4", "PlayStation 4", "shadPS4", kShadPs4Exe, none(),
   kFTrue, none(), kG, "48", "https://github.com/shadps4-emu/shadPS4/releases", none(), 7, false, false},
  {std::nullopt, std::nullopt, std::nullopt, "ps5", "PlayStation 5 (expérimental)", "SharpEmu / KytyPS5 (expérimental)", kPs5Exe, none(),
   none(), none(), none(), "167", "https://github.com/", none(), 8, true, false},
  {"Nintendo - Nintendo 3DS", std::nullopt, "azahar-emu/azahar", "3ds", "Nintendo 3DS", "Azahar / Lime3DS", kAzaharExe, k3dsExt,
   kF, none(), none(), "37", "https://azahar-emu.org/", none(), 9, false, false},
  {"Nintendo - Wii U", std::nullopt, "cemu-project/Cemu", "wiiu", "Wii U", "Cemu", kCemuExe, kWiiUExt,
   kF, none(), kG, "41", "https://cemu.info/", none(), 10, false, false},
  {"Nintendo - Game Boy Advance", std::nullopt, "mgba-emu/mgba", "gba", "Game Boy Advance", "mGBA", kMgbaExe, kGbaExt,
   kF, none(), none(), "24", kMgbaDownloads, none(), 11, false, false},
  {"Nintendo - Game Boy", std::nullopt, "mgba-emu/mgba", "gb", "Game Boy / Color", "mGBA", kMgbaExe, kGbExt,
   kF, none(), none(), "33,22", kMgbaDownloads, none(), 12, false, false},
  {"Nintendo - Nintendo Entertainment System", std::nullopt, "SourMesen/Mesen2", "nes", "NES / Famicom", "Mesen", kMesenExe, kNesExt,
   kDashDashFullscreen, none(), none(), "18", kMesenSite, none(), 13, false, false},
  {"Nintendo - Super Nintendo Entertainment System", std::nullopt, "SourMesen/Mesen2", "snes", "Super Nintendo", "Mesen", kMesenExe, kSnesExt,
   kDashDashFullscreen, none(), none(), "19", kMesenSite, none(), 14, false, false},
  {"Nintendo - Nintendo 64", std::nullopt, "Rosalie241/RMG", "n64", "Nintendo 64", "RMG", kRmgExe, kN64Ext,
   kF, none(), none(), "4", "https://github.com/Rosalie241/RMG/releases", none(), 15, false, false},
  {"Sega - Mega Drive - Genesis", std::nullopt, std::nullopt, "genesis", "Mega Drive / Genesis", "BlastEm", kBlastEmExe, kGenesisExt,
   kF, none(), none(), "29", "https://www.retrodev.com/blastem/", none(), 16, false, false},
  {"Sega - Dreamcast", std::nullopt, "flyinghead/flycast", "dreamcast", "Dreamcast", "Flycast", kFlycastExe, kDreamcastExt,
   none(), none(), none(), "23", "https://github.com/flyinghead/flycast/releases", kDreamcastBios, 17, false, false},
  {"Microsoft - Xbox", std::nullopt, "xemu-project/xemu", "xbox", "Xbox", "xemu", kXemuExe, kXboxExt,
   kFullScreen, none(), kDvdPath, "11", "https://xemu.app/", kXboxBios, 18, false, false},
  {"Sega - Saturn", std::nullopt, std::nullopt, "saturn", "Sega Saturn", "Mednafen", kMednafenExe, none(),
   kVideoFs, none(), none(), "32", kMednafenSite, kSaturnBios, 19, false, false},
  {"NEC - PC Engine - TurboGrafx 16", std::nullopt, std::nullopt, "pcengine", "PC Engine / TurboGrafx-16", "Mednafen", kMednafenExe, kPceExt,
   kVideoFs, none(), none(), "86", kMednafenSite, kPceBios, 20, false, false},
  {"Sony - PlayStation Vita", std::nullopt, "Vita3K/Vita3K", "psvita", "PlayStation Vita", "Vita3K", kVita3kExe, kVitaExt,
   kCapitalF, none(), kR, "46", "https://vita3k.org/", none(), 21, false, true},
  {"Sega - Master System - Mark III", std::nullopt, std::nullopt, "mastersystem", "Master System", "Mednafen", kMednafenExe, kSmsExt,
   kVideoFs, none(), none(), "64", kMednafenSite, none(), 22, false, false},
  {"Sega - Game Gear", std::nullopt, std::nullopt, "gamegear", "Game Gear", "Mednafen", kMednafenExe, kGgExt,
   kVideoFs, none(), none(), "35", kMednafenSite, none(), 23, false, false},
  {"Bandai - WonderSwan", std::nullopt, std::nullopt, "wonderswan", "WonderSwan", "Mednafen", kMednafenExe, kWsExt,
   kVideoFs, none(), none(), "57", kMednafenSite, none(), 24, false, false},
  {"SNK - Neo Geo Pocket", std::nullopt, std::nullopt, "ngp", "Neo Geo Pocket", "Mednafen", kMednafenExe, kNgpExt,
   kVideoFs, none(), none(), "119", kMednafenSite, none(), 25, false, false},
  {"Atari - Lynx", std::nullopt, std::nullopt, "lynx", "Atari Lynx", "Mednafen", kMednafenExe, kLynxExt,
   kVideoFs, none(), none(), "61", kMednafenSite, kLynxBios, 26, false, false},
  {"Nintendo - Virtual Boy", std::nullopt, std::nullopt, "virtualboy", "Virtual Boy", "Mednafen", kMednafenExe, kVbExt,
   kVideoFs, none(), none(), "87", kMednafenSite, none(), 27, false, false},
  {"Atari - 2600", std::nullopt, "stella-emu/stella", "atari2600", "Atari 2600", "Stella", kStellaExe, kA26Ext,
   kFullscreenOne, none(), none(), "59", "https://stella-emu.github.io/downloads.html", none(), 28, false, false},
}};
// clang-format on

bool same_names(std::span<const Names> a, std::span<const Names> b) {
  // The four-iterator std::equal compares lengths too, so lists of different sizes differ, and two
  // empty lists are equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// An extension of up to seven bytes as one number, ASCII letters folded to lower case: its length in
// the low byte, its bytes above it, so that no two texts share a number. The scan looks up several
// extensions per file, and numbers compare without a text being copied or compared.
constexpr std::size_t kLongestExtension = 7;

// Example: "Gb" starts as length 2. 'G' folds to 0x67 and is shifted by 8, giving 0x6700. 'b'
// (0x62) is shifted by 16. The key is 0x626702, the same as for "gb". The eighth byte would be
// shifted by 64, past the width, so callers must keep the length at most 7.
constexpr std::uint64_t extension_key(std::string_view extension) {
  std::uint64_t key = extension.size();
  for (std::size_t i = 0; i < extension.size(); ++i) {
    auto c = static_cast<unsigned char>(extension[i]);
    // Only A to Z are folded. Other bytes, including non-ASCII ones, are kept as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    key |= std::uint64_t{c} << (8 * (i + 1));
  }
  return key;
}

// One entry per extension of the table, pairing its key with the index of the row that lists it.
struct ExtensionKey {
  std::uint64_t key;
  SystemId system;
};

// Sums the extension lists of all rows at compile time to size kExtensionKeys. A row with none()
// adds 0.
constexpr std::size_t extension_count() {
  std::size_t count = 0;
  for (const auto& row : kTable) count += row.extensions.size();
  return count;
}

// Checked by the static_assert below. An empty or over-long extension fails the build rather than
// producing a key that collides or overflows the shift.
constexpr bool extensions_fit_keys() {
  for (const auto& row : kTable)
    for (auto ext : row.extensions)
      if (ext.empty() || ext.size() > kLongestExtension) return false;
  return true;
}
static_assert(extensions_fit_keys());

// Every extension of the table by its number, in increasing order.
constexpr auto kExtensionKeys = [] {
  // Filled in table order, then sorted by key so that system_for_extension can binary-search it.
  // next ends at exactly extension_count(), so every slot is filled.
  std::array<ExtensionKey, extension_count()> keys{};
  std::size_t next = 0;
  for (const auto& row : kTable)
    for (auto ext : row.extensions) keys[next++] = {extension_key(ext), row.index};
  std::ranges::sort(keys, {}, &ExtensionKey::key);
  return keys;
}();
// An extension named by two systems would be found for either.
static_assert(std::ranges::adjacent_find(kExtensionKeys, {}, &ExtensionKey::key) == kExtensionKeys.end());

// Copies each view into an owned string. An empty span gives an empty vector.
std::vector<std::string> to_strings(std::span<const Names> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

// The table is a constant of static storage, so the reference stays valid for the whole run. Each
// row's index equals its position, 0 to 28 in order. systems_sharing_emulator relies on this when
// it indexes kTable by a SystemId.
const std::array<SystemSpec, kSystemCount>& system_table() {
  return kTable;
}

// A linear search with an exact, case-sensitive comparison of the id text. An unknown or empty id
// that no row holds gives nothing.
std::optional<SystemId> system_by_id(std::string_view id) {
  for (const auto& row : kTable) {
    if (row.id == id) return row.index;
  }
  return std::nullopt;
}

// Lengths of 0 or over 7 are rejected before keying, which also keeps extension_key's shift in
// range. Example: "GBC" becomes the key of "gbc". It is found in the Game Boy row, so the result
// is 12. "zip" has no entry, so lower_bound lands on a different key or the end, and the result is
// kNoSystem.
SystemId system_for_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > kLongestExtension) return kNoSystem;
  const std::uint64_t key = extension_key(extension);
  const auto found = std::ranges::lower_bound(kExtensionKeys, key, {}, &ExtensionKey::key);
  return found != kExtensionKeys.end() && found->key == key ? found->system : kNoSystem;
}

// A resumable search: `position` is the caller's cursor and moves past every row examined. The
// given row is skipped by address, so `given` must be an element of kTable itself. A copy of a row
// would be returned as its own match. A match needs the same emulator text and the same executable
// list.
SystemId next_system_sharing_emulator(std::size_t& position, const SystemSpec& given) {
  // Example: given the Game Boy Advance row (11) and position 0. Row 12 has the same emulator text
  // and kMgbaExe, so the call returns 12 and leaves position at 13. The next call scans to the end
  // and returns kNoSystem.
  while (position < kTable.size()) {
    const SystemSpec& row = kTable[position++];
    if (&row == &given) continue;
    if (row.emulator == given.emulator && same_names(row.executables, given.executables)) return row.index;
  }
  return kNoSystem;
}

// An id outside the table gives an empty list. Matches come in table order, so 13 gives {14}, and
// 19 gives the seven other rows whose emulator is listed as the same one, 20 and 22 to 27.
std::vector<SystemId> systems_sharing_emulator(SystemId system) {
  std::vector<SystemId> out;
  if (system >= kSystemCount) return out;
  std::size_t position = 0;
  for (SystemId next; (next = next_system_sharing_emulator(position, kTable[system])) != kNoSystem;) {
    out.push_back(next);
  }
  return out;
}

// One SystemInfo per row, in table order. can_install depends only on whether the row names a
// release repository, so rows with std::nullopt there report false. display_cli is true for the
// kGameCubeWii row alone.
std::vector<SystemInfo> list_systems() {
  std::vector<SystemInfo> out;
  out.reserve(kTable.size());
  for (const auto& row : kTable) {
    out.push_back(SystemInfo{
        .id = std::string(row.id),
        .label = std::string(row.label),
        .emulator = std::string(row.emulator),
        .extensions = to_strings(row.extensions),
        .can_install = row.release_repo.has_value(),
        .experimental = row.experimental,
        .download_page = std::string(row.download_page),
        .display_cli = row.index == kGameCubeWii,
        .bios_files = to_strings(row.bios_files),
    });
  }
  return out;
}

// ordered_json keeps keys in insertion order, so the object lists its fields in the order written
// here. nlohmann::json finds this function by argument-dependent lookup when a SystemInfo is
// converted.
void to_json(nlohmann::ordered_json& json, const SystemInfo& info) {
  json = nlohmann::ordered_json{
      {"id", info.id},
      {"label", info.label},
      {"emulator", info.emulator},
      {"extensions", info.extensions},
      {"can_install", info.can_install},
      {"experimental", info.experimental},
      {"download_page", info.download_page},
      {"display_cli", info.display_cli},
      {"bios_files", info.bios_files},
  };
}

}  // namespace lumavrik::library
