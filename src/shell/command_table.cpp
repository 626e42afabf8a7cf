// One row per command. Argument keys are what the page sends; "app", "sessionsState" and
// "watcherState" name what the dispatcher supplies and are never looked up in a request.
#include "shell/command_table.hpp"

namespace lumavrik::shell {
namespace {

using enum CommandPath;
using enum ResultKind;

// The three parameters the dispatcher supplies are single constants, because their keys are never
// looked up in a request; each request parameter is made from its key by one of the helpers below.
constexpr Param app{"app", ParamKind::App};
constexpr Param sessions{"sessionsState", ParamKind::SessionsState};
constexpr Param watcher{"watcherState", ParamKind::WatcherState};
// Each helper only pairs a key with its kind; because they are constexpr, the whole table below
// stays a compile-time constant.
constexpr Param integer(std::string_view key) {
  return {key, ParamKind::Integer};
}
constexpr Param optional_integer(std::string_view key) {
  return {key, ParamKind::OptionalInteger};
}
constexpr Param optional_unsigned(std::string_view key) {
  return {key, ParamKind::OptionalUnsigned};
}
constexpr Param boolean(std::string_view key) {
  return {key, ParamKind::Boolean};
}
constexpr Param text(std::string_view key) {
  return {key, ParamKind::Text};
}
constexpr Param optional_text(std::string_view key) {
  return {key, ParamKind::OptionalText};
}
constexpr Param texts(std::string_view key) {
  return {key, ParamKind::TextList};
}
constexpr Param settings_record(std::string_view key) {
  return {key, ParamKind::SettingsRecord};
}
// Shared by every command that acts on one game, and read from the request's "gameId" key as an
// integer.
constexpr Param game_id = integer("gameId");
// Gives the descriptor's last field a readable name in the rows; a row that leaves it out keeps
// the default false.
constexpr bool never_fails = true;

// The size must equal the row count: one row too many does not compile, and one too few leaves a
// trailing default row with an empty name. A row's position is its command_index, so reordering
// rows changes each command's index. Parameters are listed in decoding order; list_games fills all
// ten slots of ParamList, and an eleventh would stop the table from being a constant.
constexpr std::array<CommandDescriptor, 68> commands{{
    // Settings and shared services
    {"get_settings", {app}, Main, Record},
    {"save_settings", {app, watcher, settings_record("settings")}, Main, Null},
    {"get_log", {app, optional_unsigned("lines")}, Main, Text, never_fails},
    {"clear_log", {app}, Main, Null},
    {"log_client_error", {app, text("message")}, Main, Null, never_fails},
    {"open_url", {text("url")}, Main, Null},
    {"open_data_dir", {app}, Main, Null},
    {"secrets_status", {}, TaskBlocking, Text, never_fails},
    {"pick_path", {app, text("field")}, Task, OptionalText},
    // Game library
    {"list_games",
     {app, optional_unsigned("limit"), optional_text("afterTitle"), optional_integer("afterId"),
      optional_integer("gameId"), optional_text("fields"), optional_text("order"),
      optional_text("untilTitle"), optional_integer("untilId"), optional_unsigned("every")},
     LibraryRead,
     List},
    {"scan_library", {app}, TaskBlocking, Record},
    {"list_systems", {}, Main, List, never_fails},
    {"set_favorite", {app, game_id, boolean("favorite")}, Main, Null},
    {"set_rating", {app, game_id, integer("rating")}, Main, Null},
    {"rename_game", {app, game_id, text("title")}, Main, Null},
    {"set_notes", {app, game_id, optional_text("notes")}, Main, Null},
    {"set_launch_args", {app, game_id, optional_text("args")}, Main, Null},
    {"set_game_resolution", {app, game_id, optional_text("resolution")}, Main, Null},
    {"set_tags", {app, game_id, texts("tags")}, Main, List},
    {"hide_game", {app, game_id}, Main, Null},
    {"unhide_all_games", {app}, Main, Count},
    {"cleanup_missing", {app}, Main, Count},
    {"game_sessions", {app, game_id}, Main, List},
    {"playtime_by_day", {app, optional_integer("days")}, Main, List},
    {"library_stats", {app}, LibraryRead, Record},
    {"find_duplicates", {app}, LibraryRead, List},
    {"export_library", {app, text("path")}, LibraryRead, Count},
    {"import_library", {app, text("path")}, TaskBlocking, Count},
    {"export_csv", {app, text("path")}, LibraryRead, Count},
    {"add_library_path", {app, text("path")}, Main, Text},
    {"reveal_in_folder", {text("path")}, Main, Null},
    // Emulator engines and play sessions
    {"launch_game", {app, sessions, game_id}, Main, Null},
    {"stop_game", {sessions, game_id}, Main, Null},
    {"running_games", {sessions}, Main, List, never_fails},
    {"engine_status", {app, text("system")}, Main, Boolean},
    {"engines_status", {app}, Main, TextBooleanMap},
    {"launch_engine", {app, text("system")}, Main, Null},
    {"detect_engines", {}, Main, List, never_fails},
    {"apply_detected_engines", {app}, Main, List},
    {"vita_installed", {app, game_id}, Main, Boolean},
    {"install_vita_package", {app, game_id}, TaskBlocking, Null},
    {"install_engine", {app, text("system")}, Task, Null},
    {"install_all_engines", {app}, Task, List},
    {"update_engine", {app, text("system")}, Task, Null},
    {"check_engine_update", {app, text("system")}, Task, Record},
    {"bios_status", {app, text("system")}, Main, Record},
    {"set_bios_dir", {app, text("system"), optional_text("dir")}, Main, Null},
    {"switch_keys_status", {app}, Main, Record, never_fails},
    {"create_backup", {app}, TaskBlocking, Count},
    {"list_backups", {app}, Main, List},
    {"restore_backup", {app, text("name")}, TaskBlocking, Count},
    {"delete_backup", {app, text("name")}, Main, Null},
    {"open_backups_dir", {app}, Main, Null},
    // Application shell
    {"display_info", {app}, TaskBlocking, Record},
    {"check_app_update", {}, Task, Record},
    // Metadata and covers
    {"enrich_missing_metadata", {app}, Task, Record},
    {"set_game_cover", {app, game_id, optional_text("path")}, Main, OptionalText},
    {"reset_metadata", {app, optional_integer("gameId")}, Main, Null},
    // Android virtual devices
    {"list_avds", {app}, TaskBlocking, List},
    {"list_device_definitions", {app}, TaskBlocking, List},
    {"list_system_images", {app}, TaskBlocking, List},
    {"create_avd", {app, text("name"), text("package"), text("deviceId")}, TaskBlocking, Null},
    {"delete_avd", {app, text("name")}, TaskBlocking, Null},
    {"launch_avd", {app, text("name")}, Main, Null},
    {"running_avds", {app}, TaskBlocking, List},
    {"stop_avd", {app, text("name")}, TaskBlocking, Null},
    {"install_apk", {app, text("name"), text("path")}, TaskBlocking, Null},
    {"install_system_image", {app, text("package")}, TaskBlocking, Null},
}};

}  // namespace

// A view over the one static array, so every call sees the same rows at the same addresses, which
// command_index depends on.
std::span<const CommandDescriptor> command_table() {
  return commands;
}

// Linear scan in table order, where the first equal name wins; an empty or unknown name walks all
// 68 rows and gets nullptr.
const CommandDescriptor* find_command(std::string_view name) {
  // string_view equality tests the length before the bytes.
  for (const auto& command : commands)
    if (command.name == name) return &command;
  return nullptr;
}

// Pointer difference from the first row, so only a descriptor that lives in this table (from
// command_table or find_command) gives a meaningful index; for example get_log, the third row,
// gives 2.
std::size_t command_index(const CommandDescriptor& command) {
  return static_cast<std::size_t>(&command - commands.data());
}

}  // namespace lumavrik::shell
