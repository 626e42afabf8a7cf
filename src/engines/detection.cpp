// Emulator detection. The folders of the Windows layout (Program Files, the local and roaming
// application data, drive roots) have no counterpart here; HOME, PATH, /usr/games and /opt stay.
#include "engines/detection.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/unicode.hpp"
#include "library/system_table.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

bool names_regular_file(const fs::path& candidate) {
  std::error_code ec;
  // Errors count as absent. is_regular_file follows links, so a link to an executable counts.
  return fs::is_regular_file(candidate, ec);
}

std::string path_text(const fs::path& path) {
  return unicode::decode_lossy(path.native());
}

// An unset variable gives nullopt; a variable that is set but empty gives an empty string.
std::optional<std::string> variable(const platform::Environment& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// Installers and packages put emulators in folders named after them.
std::vector<std::string_view> extra_folder_names(std::string_view system) {
  // Keys are system ids from the table.
  if (system == "gamecube_wii") return {"Dolphin-x64", "Dolphin Emulator"};
  if (system == "ds") return {"melonDS-emu"};
  if (system == "switch") return {"ryujinx-publish"};
  return {};
}

// Empty and relative entries are skipped: they would store a path relative to wherever this
// program happened to be started.
std::vector<fs::path> path_entries(const std::optional<std::string>& path_list) {
  std::vector<fs::path> folders;
  if (!path_list) return folders;
  std::string_view rest = *path_list;
  while (true) {
    // "/usr/bin::bin:/opt/x" yields "/usr/bin" and "/opt/x"; the empty entry and "bin" are
    // skipped.
    auto end = rest.find(':');
    auto entry = rest.substr(0, end);
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return folders;
}

std::optional<DetectedEngine> find_bundle(const library::SystemSpec& row, const DetectionPlaces& places,
                                          const std::optional<std::string>& home) {
  std::vector<fs::path> folders = places.bundle_folders;
  // $HOME/Applications is searched after the configured bundle folders.
  if (home) folders.push_back(fs::path(*home) / "Applications");
  // Folders are the outer loop: any match in an earlier folder wins, whichever executable name it
  // has.
  for (const auto& folder : folders) {
    for (auto name : row.executables) {
      std::string n(name);
      // For the name "emu", this gives <folder>/emu.app/Contents/MacOS/emu.
      auto candidate = folder / (n + ".app") / "Contents" / "MacOS" / n;
      if (names_regular_file(candidate)) {
        auto last = candidate.filename().native();
        return DetectedEngine{std::string(row.id), path_text(candidate),
                              unicode::is_valid_utf8(last) ? last : std::string()};
      }
    }
  }
  return std::nullopt;
}

std::vector<fs::path> search_folders(const library::SystemSpec& row, const DetectionPlaces& places,
                                     const std::optional<std::string>& home) {
  // The order is PATH, ~/.local/bin, ~/Applications, the shared folders, then ~/<executable> and
  // ~/<extra name>. Without HOME, only PATH and the shared folders remain.
  auto folders = path_entries(variable(places.environment, "PATH"));
  if (home) {
    folders.push_back(fs::path(*home) / ".local/bin");
    folders.push_back(fs::path(*home) / "Applications");
  }
  folders.insert(folders.end(), places.shared_folders.begin(), places.shared_folders.end());
  if (home) {
    for (auto name : row.executables) folders.push_back(fs::path(*home) / name);
    for (auto name : extra_folder_names(row.id)) folders.push_back(fs::path(*home) / name);
  }
  return folders;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const DetectedEngine& engine) {
  json = nlohmann::ordered_json{{"system", engine.system}, {"path", engine.path}, {"name", engine.name}};
}

DetectionPlaces detection_places(platform::Environment environment) {
  auto root = variable(environment, "LUMAVRIK_DETECTION_ROOT");
  DetectionPlaces places{.environment = std::move(environment)};
  // A relative or unset root leaves the defaults unchanged. The environment is kept either way, so
  // HOME and PATH are never rebased.
  if (!root || !root->starts_with('/')) return places;
  // The defaults' own absolute paths, read below the root instead of /.
  auto below = [&](std::vector<fs::path>& folders) {
    // relative_path drops the leading "/": with root "/tmp/r", "/usr/games" becomes
    // "/tmp/r/usr/games".
    for (auto& folder : folders) folder = fs::path(*root) / folder.relative_path();
  };
  below(places.bundle_folders);
  below(places.shared_folders);
  return places;
}

DetectionPlaces default_detection_places() {
  return detection_places(platform::current_environment());
}

std::vector<DetectedEngine> detect_engines(const DetectionPlaces& places) {
  std::vector<DetectedEngine> found;
  auto home = variable(places.environment, "HOME");
  for (const auto& row : library::system_table()) {
    // A bundle takes precedence over any executable found in the folders.
    if (auto bundle = find_bundle(row, places, home)) {
      found.push_back(std::move(*bundle));
      continue;
    }
    auto folders = search_folders(row, places, home);
    bool done = false;
    // Names are the outer loop: the first listed executable wins over later names, even when a
    // later one sits in an earlier folder.
    for (auto name : row.executables) {
      for (const auto& folder : folders) {
        auto candidate = folder / name;
        if (names_regular_file(candidate)) {
          found.push_back({std::string(row.id), path_text(candidate), std::string(name)});
          done = true;
          break;
        }
      }
      // Leaves the name loop too, so each system yields at most one entry.
      if (done) break;
    }
  }
  return found;
}

}  // namespace lumavrik::engines
