// Which system a candidate game file belongs to, from its name, extension, content and folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/system_table.hpp"

namespace lumavrik::library {

struct Classification {
  std::optional<std::string> kind;     // "gamecube" or "wii"
  std::optional<std::string> game_id;  // disc id, disc serial or title id
  std::optional<std::string> title;    // PlayStation 3, 4, 5 and Vita games only
  SystemId system = kNoSystem;

  bool operator==(const Classification&) const = default;
};

// The game a file is, or nothing when it is not one. `size` is the size the scan read (0 when none).
// Never fails: unreadable files only make the answer smaller.
std::optional<Classification> classify_path(const std::filesystem::path& path, std::uint64_t size);

// classify_path of a path held as text: the files whose extension alone decides, most of them, are
// answered without a filesystem path being made of it.
std::optional<Classification> classify_path_text(const std::string& path, std::uint64_t size);

// Whether classify_path reads the bytes of a file of this name, and no other file: its answer then
// depends on nothing but the file's path, size and bytes.
bool classified_by_own_bytes(std::string_view file_name);

// Whether the games of `system` are named from their own files (parameter files, game folders) rather
// than after their file's name: PlayStation 3, 4, 5 and Vita.
bool titles_from_game_files(SystemId system);

// The name of the folder a PlayStation game dump started by its EBOOT.BIN is kept in, the name its
// owner gave it: the folder that holds PS3_GAME when USRDIR is on the path, else the folder that holds
// the file. Nothing for another file name, a path of no such form, or a name that is not UTF-8. Reads
// only the path.
std::optional<std::string> dump_folder_name(const std::filesystem::path& boot_file);

// The system of the first folder rule one of the path's pieces names; kNoSystem when none.
SystemId classify_by_folder_names(const std::filesystem::path& path);

// Whether the first data file the cue sheet names is a Sega Saturn disc.
bool cue_points_to_saturn(const std::filesystem::path& cue_sheet);

// The first entry of `folder` whose name equals `name` without regard to ASCII case.
std::optional<std::filesystem::path> find_child_ignore_case(const std::filesystem::path& folder,
                                                            std::string_view name);

}  // namespace lumavrik::library
