// BIOS hints against the files of the user's BIOS folder, and the Switch key file search.
#include "engines/bios.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "common/unicode.hpp"
#include "library/system_table.hpp"
#include "platform/user_folders.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

// Tried in this order under each root, and the first key file found is the one reported, so this
// order decides the answer when several emulators keep one.
constexpr std::array<std::string_view, 6> kSwitchEmulatorFolders = {"Ryujinx", "Ryubing", "yuzu",
                                                                    "eden",    "suyu",    "citron"};

// A file name as the folder spells it, and lower-cased for the prefix tests.
struct FileName {
  // Used only for the prefix tests in find_bios_files; `shown` is what gets reported back.
  std::string lower;
  std::string shown;
};

FileName file_name(const fs::path& path) {
  // The native bytes are decoded lossily, so a name that is not valid UTF-8 still yields a string;
  // `lower` is derived from that decoded text, not from the raw bytes.
  auto shown = unicode::decode_lossy(path.filename().native());
  return FileName{.lower = unicode::to_lower(shown), .shown = shown};
}

// Names of the regular files (links not followed) listed in `folder`; with `depth` 2, also those of
// its sub-folders. A folder that cannot be listed contributes nothing.
void collect_names(const fs::path& folder, int depth, std::vector<FileName>& names) {
  // A folder that fails to open stops the loop before its first test; a failure while advancing
  // ends the listing, and the names already collected are kept.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // symlink_status does not follow links, so a link to a file is not counted and a link to a
    // folder is not descended into.
    auto status = it->symlink_status(ec);
    // An entry whose status cannot be read is skipped, and `ec` is cleared so that the loop's
    // `!ec` test does not end the whole listing.
    if (ec) {
      ec.clear();
      continue;
    }
    // With depth 2, each sub-folder is listed with depth 1: its regular files count and its own
    // sub-folders are ignored.
    if (fs::is_regular_file(status))
      names.push_back(file_name(it->path()));
    else if (fs::is_directory(status) && depth > 1)
      collect_names(it->path(), depth - 1, names);
  }
}

// No folder stored gives no candidates, so every hint then ends up missing.
std::vector<FileName> bios_candidates(const std::optional<std::string>& dir) {
  std::vector<FileName> names;
  if (!dir) return names;
  fs::path root(*dir);
  struct stat st {};
  // lstat also fails when the path does not exist, which yields no candidates.
  if (::lstat(root.c_str(), &st) != 0) return names;
  // A root that is itself a regular file is the only candidate, so hints are matched against that
  // one file.
  if (S_ISREG(st.st_mode)) {
    names.push_back(file_name(root));
    return names;
  }
  // A root given as a link to a folder is listed like the folder itself.
  collect_names(root, 2, names);
  // The listing has no order of its own: the file named for a hint is the same at every call.
  std::ranges::sort(names, {}, &FileName::shown);
  return names;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const BiosStatus& status) {
  json = nlohmann::ordered_json::object();
  json["required"] = status.required;
  // When no folder is stored, "dir" is written as null rather than left out.
  json["dir"] = status.dir ? nlohmann::ordered_json(*status.dir) : nlohmann::ordered_json(nullptr);
  json["found"] = status.found;
  json["missing"] = status.missing;
  json["found_files"] = status.found_files;
}

void to_json(nlohmann::ordered_json& json, const SwitchKeysStatus& status) {
  json = nlohmann::ordered_json::object();
  json["found"] = status.found;
  json["path"] = status.path ? nlohmann::ordered_json(*status.path) : nlohmann::ordered_json(nullptr);
}

// The folder is listed once, and the same names are reused for every hint.
BiosFiles find_bios_files(const std::optional<std::string>& dir, std::span<const std::string> hints) {
  const auto names = bios_candidates(dir);
  BiosFiles files;
  for (const auto& hint : hints) {
    // Lower-casing the hint, as FileName::lower is lower-cased, makes the prefix test ignore case.
    const std::string lower = unicode::to_lower(hint);
    const FileName* found = nullptr;
    std::string_view rest = lower;
    // Alternatives are tried left to right, each against every name: "scph|ps1" tests "scph"
    // first, and only if no name starts with it does `rest` become "ps1" for a second pass, after
    // which `bar` is npos and the loop ends.
    while (!found) {
      auto bar = rest.find('|');
      // On the last alternative, substr(0, npos) takes the whole remainder. An empty alternative
      // ("a||b", or an empty hint) is a prefix of every name, so it matches the first file in
      // sorted order.
      auto alternative = rest.substr(0, bar);
      for (const auto& name : names) {
        if (name.lower.starts_with(alternative)) {
          // Points into `names`, which lives until the function returns; the spelled name is
          // copied out below.
          found = &name;
          break;
        }
      }
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    // Each hint lands in exactly one of found or missing, and found_files grows only with found,
    // so the two lists share indices.
    if (found) {
      files.found.push_back(hint);
      files.found_files.push_back(found->shown);
    } else {
      files.missing.push_back(hint);
    }
  }
  return files;
}

Result<BiosStatus> bios_status(const std::string& system) {
  auto row = library::system_by_id(system);
  // An unknown system fails before the settings are read.
  if (!row) return fail("Système inconnu");
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  BiosStatus status;
  // With no entry, `dir` stays empty, and every required hint is reported missing.
  if (auto entry = settings->bios_dirs.find(system); entry != settings->bios_dirs.end())
    status.dir = entry->second;
  // The table's hints are copied as strings, in table order, which is the order found and missing
  // keep.
  for (auto hint : library::system_table()[*row].bios_files) status.required.emplace_back(hint);
  auto files = find_bios_files(status.dir, status.required);
  status.found = std::move(files.found);
  status.missing = std::move(files.missing);
  status.found_files = std::move(files.found_files);
  return status;
}

Status set_bios_dir(const std::string& system, const std::optional<std::string>& dir) {
  // Checked before writing, so an unknown id never adds a key to bios_dirs.
  if (!library::system_by_id(system)) return fail("Système inconnu");
  auto written = settings::update_settings([&](settings::Settings& record) {
    // `trimmed` views the caller's string, which outlives this call: "  /x/bios " is stored as
    // "/x/bios", while "   " or null erases the entry.
    auto trimmed = dir ? unicode::trim(*dir) : std::string_view();
    if (!trimmed.empty())
      record.bios_dirs[system] = std::string(trimmed);
    else
      record.bios_dirs.erase(system);
  });
  if (!written) return fail(written.error());
  return {};
}

SwitchKeysStatus find_switch_keys(const std::optional<fs::path>& first,
                                  const std::optional<fs::path>& second) {
  // The order is root, then emulator, then "system" before "keys": a first root holding only
  // yuzu/system wins over a second root holding Ryujinx/system.
  for (const auto* root : {&first, &second}) {
    if (!*root) continue;
    for (auto emulator : kSwitchEmulatorFolders) {
      for (auto below : {"system", "keys"}) {
        auto candidate = **root / emulator / below / "prod.keys";
        std::error_code ec;
        // An error while checking (such as a denied permission) counts as absent, and the search
        // goes on.
        if (fs::is_regular_file(candidate, ec))
          return SwitchKeysStatus{.found = true, .path = unicode::decode_lossy(candidate.native())};
      }
    }
  }
  // found is false and path is null.
  return SwitchKeysStatus{};
}

SwitchKeysStatus switch_keys_status() {
  // A folder the platform cannot determine becomes an absent root, which find_switch_keys skips
  // rather than failing.
  auto as_option = [](Result<fs::path> folder) -> std::optional<fs::path> {
    if (!folder) return std::nullopt;
    return std::move(*folder);
  };
  return find_switch_keys(as_option(platform::user_config_home()), as_option(platform::user_data_home()));
}

}  // namespace lumavrik::engines
