// Save backups. An archive is written under a temporary name and renamed once complete, so the
// folder only ever lists whole archives. A restore writes only where a backup takes files from,
// each file through a temporary file renamed into place.
#include "engines/backups.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include "common/json_description.hpp"
#include "common/json_reading.hpp"
#include "common/path_components.hpp"
#include "common/unicode.hpp"
#include "engines/file_swap.hpp"
#include "library/database.hpp"
#include "library/store.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folder_walk.hpp"
#include "platform/process.hpp"
#include "platform/user_folders.hpp"
#include "platform/zip_archive.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kDsSaveExtensions = {"sav", "dsv", "duc"};
constexpr std::array<std::string_view, 3> kDolphinSaveFolders = {"GC", "Wii", "StateSaves"};
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kSafetySuffix = ".lumavrik-bak";

// The part after the last "."; a name whose only "." leads has none.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Path components without empty and "." ones; absolute paths get a leading "/" component.
std::vector<std::string_view> rooted_components(std::string_view path) {
  auto parts = path_components(path);
  if (!path.empty() && path.front() == '/') parts.insert(parts.begin(), "/");
  return parts;
}

std::string path_text(const fs::path& path) {
  return unicode::decode_lossy(path.native());
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<fs::path> folder_or_none(Result<fs::path> folder) {
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// The entry name of the file at `position`: its last component, or "fichier" when it has none
// that is text.
std::string entry_name(std::size_t position, const fs::path& file) {
  std::string name = file.filename().native();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "fichier";
  return fmt::format("files/{}/{}", position, name);
}

std::string manifest_text(const std::vector<ManifestEntry>& manifest) {
  auto json = nlohmann::ordered_json::array();
  for (const auto& entry : manifest)
    json.push_back(nlohmann::ordered_json{{"archive", entry.archive}, {"original", entry.original}});
  return json.dump(2);
}

Result<std::vector<ManifestEntry>> parse_manifest(std::string_view text) {
  auto parsed = parse_whole_json_or_error(text);
  if (!parsed) return fail(std::move(parsed.error()));
  const nlohmann::json& json = *parsed;
  if (!json.is_array())
    return fail(fmt::format("invalid type: {}, expected a sequence", describe_json_value(json)));
  std::vector<ManifestEntry> manifest;
  for (const auto& line : json) {
    if (!line.is_object())
      return fail(fmt::format("invalid type: {}, expected struct ManifestEntry", describe_json_value(line)));
    ManifestEntry entry;
    for (auto [key, field] : {std::pair{"archive", &entry.archive}, std::pair{"original", &entry.original}}) {
      auto found = line.find(key);
      if (found == line.end()) return fail(fmt::format("missing field `{}`", key));
      if (!found->is_string())
        return fail(fmt::format("invalid type: {}, expected a string", describe_json_value(*found)));
      *field = found->get<std::string>();
    }
    manifest.push_back(std::move(entry));
  }
  return manifest;
}

bool is_ds_save(const fs::path& path) {
  const std::string name = path.filename().native();
  auto extension = extension_of(name);
  if (!extension) return false;
  auto lower = unicode::ascii_lower(*extension);
  return std::ranges::find(kDsSaveExtensions, lower) != kDsSaveExtensions.end();
}

// Whether `path` lies below the GC, Wii or StateSaves folder of one of the user-folder candidates.
bool is_in_dolphin_save_folder(const std::vector<std::string_view>& path,
                               const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    for (auto folder : kDolphinSaveFolders) {
      const std::string base_text = (candidate / folder).native();
      auto base = rooted_components(base_text);
      if (path.size() > base.size() && std::equal(base.begin(), base.end(), path.begin())) return true;
    }
  }
  return false;
}

// Absolute, without "..": the form every recorded original has.
bool is_plain_absolute(const std::vector<std::string_view>& components) {
  return !components.empty() && components.front() == "/" &&
         std::ranges::find(components, std::string_view("..")) == components.end();
}

enum class Restored { Written, LeftAlone };

// Copies what is at `path` aside, then puts `content` there.
Result<Restored> restore_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    fs::path safety = path;
    safety += kSafetySuffix;
    if (auto copied = copy_file_replacing(path, safety); !copied) {
      settings::app_log(
          "WARN",
          fmt::format("Restauration : copie de sécurité de {} impossible ({}), fichier laissé tel quel",
                      path_text(path), copied.error()));
      return Restored::LeftAlone;
    }
  }
  if (auto written = replace_file(path, content); !written) return fail(written.error());
  return Restored::Written;
}

Result<std::string> read_manifest(const fs::path& archive, const RestoreLimits& limits) {
  auto reader = platform::ZipReader::open(archive);
  if (!reader) return fail(reader.error());
  while (true) {
    auto entry = reader->next();
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    if ((*entry)->name != kManifestName) continue;
    if ((*entry)->encrypted) break;
    auto text = reader->read(limits.manifest_bytes);
    if (!text) return fail(text.error());
    if (!*text) return fail("Archive invalide : manifeste trop volumineux");
    if (!unicode::is_valid_utf8(**text)) return fail("stream did not contain valid UTF-8");
    return std::move(**text);
  }
  return fail("Archive invalide : manifeste absent");
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const BackupInfo& info) {
  json = nlohmann::ordered_json{
      {"name", info.name}, {"size_bytes", info.size_bytes}, {"created_at", info.created_at}};
}

Result<fs::path> backups_dir() {
  auto data = settings::app_data_dir();
  if (!data) return fail(data.error());
  auto folder = *data / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return folder;
}

std::vector<BackupInfo> list_backup_files(const fs::path& folder) {
  std::vector<BackupInfo> backups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (extension_of(name) != "zip") continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_mtime < 0) continue;
    backups.push_back(BackupInfo{.name = unicode::decode_lossy(name),
                                 .size_bytes = static_cast<std::uint64_t>(st.st_size),
                                 .created_at = static_cast<std::int64_t>(st.st_mtime)});
  }
  std::ranges::sort(backups, [](const BackupInfo& a, const BackupInfo& b) { return a.name > b.name; });
  return backups;
}

std::string backup_archive_name(std::int64_t seconds) {
  return fmt::format("backup-{:012}.zip", seconds);
}

std::vector<fs::path> ds_save_files(const std::vector<library::Game>& games) {
  std::vector<fs::path> saves;
  for (const auto& game : games) {
    if (game.system != "ds") continue;
    for (auto extension : kDsSaveExtensions) {
      auto save = fs::path(game.path).replace_extension(extension);
      std::error_code ec;
      if (fs::is_regular_file(save, ec)) saves.push_back(std::move(save));
    }
  }
  return saves;
}

std::vector<fs::path> dolphin_user_dir_candidates(const settings::Settings& settings) {
  std::vector<fs::path> candidates;
  if (settings.dolphin_path) {
    auto parent = fs::path(*settings.dolphin_path).parent_path();
    if (!parent.empty()) candidates.push_back(parent / "User");
  }
  if (auto config = folder_or_none(platform::user_config_home()))
    candidates.push_back(*config / "Dolphin Emulator");
  if (auto data = folder_or_none(platform::user_data_home())) {
    for (auto name : {"dolphin-emu", "Dolphin", "Dolphin Emulator"}) candidates.push_back(*data / name);
  }
  return candidates;
}

std::vector<fs::path> dolphin_user_dirs(const settings::Settings& settings) {
  auto candidates = dolphin_user_dir_candidates(settings);
  std::erase_if(candidates, [](const fs::path& folder) { return !is_folder(folder); });
  return candidates;
}

std::vector<fs::path> dolphin_save_files(const fs::path& user_dir) {
  std::vector<fs::path> files;
  for (auto name : kDolphinSaveFolders) {
    auto folder = user_dir / name;
    if (!is_folder(folder)) continue;
    platform::walk_folder(folder.string(), [&](const platform::WalkEntry& entry) {
      if (entry.type() == platform::EntryType::RegularFile) files.emplace_back(entry.path());
      return platform::WalkStep::Continue;
    });
  }
  return files;
}

void sort_unique_paths(std::vector<fs::path>& paths) {
  auto key = [](const fs::path& path) { return rooted_components(path.native()); };
  std::ranges::stable_sort(paths, [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  auto duplicates =
      std::ranges::unique(paths, [&](const fs::path& a, const fs::path& b) { return key(a) == key(b); });
  paths.erase(duplicates.begin(), duplicates.end());
}

Result<std::size_t> write_backup_archive(const fs::path& archive, const std::vector<fs::path>& files,
                                         std::int64_t mtime) {
  if (archive.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  std::size_t written = 0;
  auto complete = replace_file_with(archive, 0644, [&](int fd) -> Status {
    auto writer = platform::ZipWriter::to_descriptor(fd);
    if (!writer) return fail(writer.error());
    std::vector<ManifestEntry> manifest;
    for (std::size_t position = 0; position < files.size(); ++position) {
      // A save that vanished or cannot be read since it was listed is left out.
      auto content = platform::read_whole_file(files[position]);
      if (!content) continue;
      auto name = entry_name(position, files[position]);
      if (auto added = writer->add(name, *content, mtime); !added) return added;
      manifest.push_back({.archive = std::move(name), .original = path_text(files[position])});
    }
    if (auto added = writer->add(kManifestName, manifest_text(manifest), mtime); !added) return added;
    if (auto finished = writer->finish(); !finished) return finished;
    written = manifest.size();
    return {};
  });
  if (!complete) return fail(complete.error());
  return written;
}

std::size_t prune_backups(const fs::path& folder, std::uint32_t keep, std::string_view spared) {
  if (keep == 0) keep = 1;
  auto backups = list_backup_files(folder);
  std::size_t deleted = 0;
  for (std::size_t i = keep; i < backups.size(); ++i) {
    if (backups[i].name == spared) continue;
    if (::unlink((folder / backups[i].name).c_str()) == 0) ++deleted;
  }
  return deleted;
}

Result<std::size_t> create_save_backup(const Clock& clock) {
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  std::vector<library::Game> games;
  {
    auto db = library::open_library();
    if (!db) return fail(db.error());
    auto listed = library::list_visible_games(*db);
    if (!listed) return fail(listed.error());
    games = std::move(*listed);
  }
  auto files = ds_save_files(games);
  for (const auto& user_dir : dolphin_user_dirs(*settings)) {
    auto saves = dolphin_save_files(user_dir);
    files.insert(files.end(), saves.begin(), saves.end());
  }
  sort_unique_paths(files);
  if (files.empty())
    return fail(
        "Aucune sauvegarde de jeu trouvée (DS : fichiers .sav à côté des ROM ; Dolphin : dossiers GC/Wii)");

  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  const auto now = std::max<std::int64_t>(clock.now_seconds(), 0);
  const auto name = backup_archive_name(now);
  auto count = write_backup_archive(*folder / name, files, now);
  if (!count) return fail(count.error());
  (void)prune_backups(*folder, settings->backup_keep.value_or(10), name);
  settings::app_log("INFO", fmt::format("Sauvegarde créée : {} fichier(s)", *count));
  return *count;
}

Result<std::vector<BackupInfo>> list_backups() {
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  return list_backup_files(*folder);
}

bool is_valid_backup_name(std::string_view name) {
  return name.ends_with(".zip") && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

Result<std::size_t> restore_backup_archive(const fs::path& archive, const RestoreLimits& limits) {
  auto text = read_manifest(archive, limits);
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(manifest.error());
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  const auto candidates = dolphin_user_dir_candidates(*settings);

  // Archive entry name -> the manifest lines it restores, in manifest order.
  std::map<std::string, std::vector<fs::path>, std::less<>> targets;
  std::size_t outside = 0;
  for (const auto& line : *manifest) {
    auto components = rooted_components(line.original);
    if (!is_plain_absolute(components)) continue;
    fs::path path(line.original);
    if (!is_ds_save(path) && !is_in_dolphin_save_folder(components, candidates)) {
      ++outside;
      continue;
    }
    targets[line.archive].push_back(std::move(path));
  }
  const auto archive_name = path_text(archive.filename());
  if (outside > 0)
    settings::app_log("WARN",
                      fmt::format("Sauvegarde {} : {} fichier(s) hors des dossiers de sauvegarde ignoré(s)",
                                  archive_name, outside));

  auto reader = platform::ZipReader::open(archive);
  if (!reader) return fail(reader.error());
  std::size_t count = 0;
  std::size_t oversized = 0;
  while (!targets.empty()) {
    auto entry = reader->next();
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    auto wanted = targets.find((*entry)->name);
    if (wanted == targets.end()) continue;
    auto paths = std::move(wanted->second);
    targets.erase(wanted);
    if ((*entry)->encrypted || !(*entry)->regular_file) continue;
    if ((*entry)->size && *(*entry)->size > limits.entry_bytes) {
      ++oversized;
      continue;
    }
    auto content = reader->read(limits.entry_bytes);
    if (!content) return fail(content.error());
    if (!*content) {
      ++oversized;
      continue;
    }
    for (const auto& path : paths) {
      auto restored = restore_file(path, **content);
      if (!restored) return fail(restored.error());
      if (*restored == Restored::Written) ++count;
    }
  }
  if (oversized > 0)
    settings::app_log("WARN", fmt::format("Sauvegarde {} : {} fichier(s) trop volumineux ignoré(s)",
                                          archive_name, oversized));
  return count;
}

Result<std::size_t> restore_backup(const std::string& name) {
  if (!is_valid_backup_name(name)) return fail("Nom de sauvegarde invalide");
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  auto count = restore_backup_archive(*folder / name);
  if (!count) return fail(count.error());
  settings::app_log("INFO", fmt::format("Sauvegarde {} restaurée : {} fichier(s)", name, *count));
  return *count;
}

Status delete_backup(const std::string& name) {
  if (!is_valid_backup_name(name)) return fail("Nom de sauvegarde invalide");
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  if (::unlink((*folder / name).c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Status open_backups_dir() {
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  return platform::open_with_desktop(folder->string());
}

}  // namespace lumavrik::engines
