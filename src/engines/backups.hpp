// Save backups: the DS saves beside the library's DS games and the GameCube/Wii emulator's save
// folders, packed into "backups/backup-<seconds>.zip" with a manifest of where each file came from;
// listing, pruning, restoring and deleting those archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "library/game.hpp"
#include "settings/settings.hpp"

namespace lumavrik::engines {

struct BackupInfo {
  std::string name;
  std::uint64_t size_bytes = 0;
  std::int64_t created_at = 0;  // last write, seconds since 1970

  bool operator==(const BackupInfo&) const = default;
};

// {"name", "size_bytes", "created_at"}.
void to_json(nlohmann::ordered_json& json, const BackupInfo& info);

// One line of an archive's "manifest.json".
struct ManifestEntry {
  std::string archive;   // the entry's name in the archive
  std::string original;  // the absolute path the file was read from

  bool operator==(const ManifestEntry&) const = default;
};

// The data folder's "backups", created with its parents when missing.
Result<std::filesystem::path> backups_dir();

// The folder's "*.zip" entries, newest name first (names compared byte for byte). Never fails.
std::vector<BackupInfo> list_backup_files(const std::filesystem::path& folder);

// "backup-" and the seconds zero-padded to 12 digits, then ".zip": name order is time order.
std::string backup_archive_name(std::int64_t seconds);

// The existing .sav, .dsv and .duc files beside each DS game, in game order.
std::vector<std::filesystem::path> ds_save_files(const std::vector<library::Game>& games);
// Those that lie inside one of the library folders, the only places a restore writes DS saves to.
std::vector<std::filesystem::path> ds_save_files(const std::vector<library::Game>& games,
                                                 const std::vector<std::string>& library_folders);

// Where the GameCube/Wii emulator may keep its user folder: beside a configured executable
// ("User"), then in the user's configuration and data folders. Existing or not.
std::vector<std::filesystem::path> dolphin_user_dir_candidates(const settings::Settings& settings);
// The candidates that are folders.
std::vector<std::filesystem::path> dolphin_user_dirs(const settings::Settings& settings);
// Every regular file below the user folder's "GC", "Wii" and "StateSaves", less the restore's own
// safety copies and the temporary files a killed process left.
std::vector<std::filesystem::path> dolphin_save_files(const std::filesystem::path& user_dir);

// Sorted by path component by component, duplicates removed.
void sort_unique_paths(std::vector<std::filesystem::path>& paths);

// What one restore takes from an archive; a backup refuses a file a restore would refuse.
struct RestoreLimits {
  std::uint64_t entry_bytes = 512ull * 1024 * 1024;
  std::uint64_t manifest_bytes = 16ull * 1024 * 1024;
  // What one restore may write in all, every line that names an entry counted.
  std::uint64_t total_bytes = 8ull * 1024 * 1024 * 1024;
};

// Writes the files (unreadable ones left out, their positions kept) and the manifest into a new
// archive at `archive`, complete or not at all. A file the restore could not take back (larger than
// its limits, or whose path is not UTF-8 text) fails the whole archive with a message naming it.
// Answers the number of files written.
Result<std::size_t> write_backup_archive(const std::filesystem::path& archive,
                                         const std::vector<std::filesystem::path>& files, std::int64_t mtime,
                                         const RestoreLimits& limits = {});

// Deletes the archives beyond the `keep` newest names (0 counts as 1); the archive named `spared`
// is never deleted. Answers how many were deleted.
std::size_t prune_backups(const std::filesystem::path& folder, std::uint32_t keep,
                          std::string_view spared = {});

// The create_backup command: answers the number of files archived.
Result<std::size_t> create_save_backup(const Clock& clock = system_clock());

Result<std::vector<BackupInfo>> list_backups();

// Ends with ".zip", holds no "/", no "\" and no "..".
bool is_valid_backup_name(std::string_view name);

// Writes each archived file back to where it came from, in the manifest's order (of two lines for
// one path the later one wins; several lines may name one entry), when that is a place a backup takes
// files from: a DS save inside a library folder, or a file in the GameCube/Wii emulator's save
// folders. A save folder linked as a whole (a library folder, GC, Wii, StateSaves, the emulator's user
// folder) is followed wherever it leads; below it a link (the save's or a folder's) is followed only
// to a save by the same rule (a DS save name; a file inside where one of the emulator's save folders
// leads); any other is refused and nothing is written there. A backup takes only what this writes
// back. Each entry streams from the archive to a temporary file beside its save, a piece at a time.
// A file that already holds the archived content is left alone; any other existing file is first
// copied to "<path>.lumavrik-bak", keeping its permission bits, unless it still holds what an earlier
// restore wrote: the safety copy keeps the user's own last content. With no readable record of what
// restores wrote there, an existing safety copy stays and the file's content is kept beside it, in
// "<path>.<n>.lumavrik-bak". Answers the files restored (left alone included); when any file could
// not be restored (an error, a size limit, a refusal), an error that says how many were and names
// those that were not.
Result<std::size_t> restore_backup_archive(const std::filesystem::path& archive,
                                           const RestoreLimits& limits = {});

Result<std::size_t> restore_backup(const std::string& name);
Status delete_backup(const std::string& name);
// Opens the backups folder in the desktop's file manager.
Status open_backups_dir();

}  // namespace lumavrik::engines
