/*
 * Checks the shell's command table against a list written by hand. Each descriptor is rendered
 * into four columns (name, arguments, answer and execution path) by render with kind_words,
 * argument_words and answer_words. The rendered row is compared with the row at the same index of
 * expected_rows, so a wrong key, kind, order, path or answer shows up as one differing row. A
 * second pass counts descriptors per path. A last test checks that find_command matches names
 * exactly and that command_index gives back each descriptor's own position in the table.
 */
#include "shell/command_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumavrik::shell {
namespace {

// The table written the way the command list reads; the descriptors are rendered into the same
// words, so any wrong key, kind, order, path or answer shows as a differing row.
struct Row {
  std::string name;
  // The parameters in descriptor order, joined with ", ", or "none" when the command has none.
  std::string arguments;
  // The result kind in words, with "; never fails" appended when the descriptor says so.
  std::string answer;
  // The execution path in words; "main turn, then blocking" stands for CommandPath::LibraryRead.
  std::string path;
  // The defaulted comparison checks all four strings, so EXPECT_EQ reports a row as soon as any
  // one column differs.
  bool operator==(const Row&) const = default;
};

// Lets gtest print a differing Row as one readable line, with columns separated by " | ", instead
// of a byte dump; gtest finds it by argument-dependent lookup in this namespace.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name << " | " << row.arguments << " | " << row.answer << " | " << row.path;
}

// Sixty-eight rows in table order: forty run on the main executor, five are whole-library reads,
// and twenty-three are tasks, sixteen of which have a blocking step; the counting test below
// asserts these same totals on the table.
const std::vector<Row> expected_rows = {
    {"get_settings", "handle", "record", "main"},
    {"save_settings", "handle, state WatcherState, settings: Settings record", "null", "main"},
    {"get_log", "handle, lines: optional unsigned integer", "text; never fails", "main"},
    {"clear_log", "handle", "null", "main"},
    {"log_client_error", "handle, message: text", "null; never fails", "main"},
    {"open_url", "url: text", "null", "main"},
    {"open_data_dir", "handle", "null", "main"},
    {"secrets_status", "none", "text; never fails", "task, blocking"},
    {"pick_path", "handle, field: text", "text or null", "task"},
    {"list_games",
     "handle, limit: optional unsigned integer, afterTitle: optional text, afterId: optional integer, "
     "gameId: optional integer, fields: optional text, order: optional text, untilTitle: optional text, "
     "untilId: optional integer, every: optional unsigned integer",
     "list", "main turn, then blocking"},
    {"scan_library", "handle", "record", "task, blocking"},
    {"list_systems", "none", "list; never fails", "main"},
    {"set_favorite", "handle, gameId: integer, favorite: boolean", "null", "main"},
    {"set_rating", "handle, gameId: integer, rating: integer", "null", "main"},
    {"rename_game", "handle, gameId: integer, title: text", "null", "main"},
    {"set_notes", "handle, gameId: integer, notes: optional text", "null", "main"},
    {"set_launch_args", "handle, gameId: integer, args: optional text", "null", "main"},
    {"set_game_resolution", "handle, gameId: integer, resolution: optional text", "null", "main"},
    {"set_tags", "handle, gameId: integer, tags: list of texts", "list", "main"},
    {"hide_game", "handle, gameId: integer", "null", "main"},
    {"unhide_all_games", "handle", "count", "main"},
    {"cleanup_missing", "handle", "count", "main"},
    {"game_sessions", "handle, gameId: integer", "list", "main"},
    {"playtime_by_day", "handle, days: optional integer", "list", "main"},
    {"library_stats", "handle", "record", "main turn, then blocking"},
    {"find_duplicates", "handle", "list", "main turn, then blocking"},
    {"export_library", "handle, path: text", "count", "main turn, then blocking"},
    {"import_library", "handle, path: text", "count", "task, blocking"},
    {"export_csv", "handle, path: text", "count", "main turn, then blocking"},
    {"add_library_path", "handle, path: text", "text", "main"},
    {"reveal_in_folder", "path: text", "null", "main"},
    {"launch_game", "handle, state Sessions, gameId: integer", "null", "main"},
    {"stop_game", "state Sessions, gameId: integer", "null", "main"},
    {"running_games", "state Sessions", "list; never fails", "main"},
    {"engine_status", "handle, system: text", "boolean", "main"},
    {"engines_status", "handle", "object", "main"},
    {"launch_engine", "handle, system: text", "null", "main"},
    {"detect_engines", "none", "list; never fails", "main"},
    {"apply_detected_engines", "handle", "list", "main"},
    {"vita_installed", "handle, gameId: integer", "boolean", "main"},
    {"install_vita_package", "handle, gameId: integer", "null", "task, blocking"},
    {"install_engine", "handle, system: text", "null", "task"},
    {"install_all_engines", "handle", "list", "task"},
    {"update_engine", "handle, system: text", "null", "task"},
    {"check_engine_update", "handle, system: text", "record", "task"},
    {"bios_status", "handle, system: text", "record", "main"},
    {"set_bios_dir", "handle, system: text, dir: optional text", "null", "main"},
    {"switch_keys_status", "handle", "record; never fails", "main"},
    {"create_backup", "handle", "count", "task, blocking"},
    {"list_backups", "handle", "list", "main"},
    {"restore_backup", "handle, name: text", "count", "task, blocking"},
    {"delete_backup", "handle, name: text", "null", "main"},
    {"open_backups_dir", "handle", "null", "main"},
    {"display_info", "handle", "record", "task, blocking"},
    {"check_app_update", "none", "record", "task"},
    {"enrich_missing_metadata", "handle", "record", "task"},
    {"set_game_cover", "handle, gameId: integer, path: optional text", "text or null", "main"},
    {"reset_metadata", "handle, gameId: optional integer", "null", "main"},
    {"list_avds", "handle", "list", "task, blocking"},
    {"list_device_definitions", "handle", "list", "task, blocking"},
    {"list_system_images", "handle", "list", "task, blocking"},
    {"create_avd", "handle, name: text, package: text, deviceId: text", "null", "task, blocking"},
    {"delete_avd", "handle, name: text", "null", "task, blocking"},
    {"launch_avd", "handle, name: text", "null", "main"},
    {"running_avds", "handle", "list", "task, blocking"},
    {"stop_avd", "handle, name: text", "null", "task, blocking"},
    {"install_apk", "handle, name: text, path: text", "null", "task, blocking"},
    {"install_system_image", "handle, package: text", "null", "task, blocking"},
};

// Gives words for the kinds that carry a request value. The injected kinds never get here because
// argument_words answers them first, so "?" would only show for a kind without wording, and its
// row would then differ.
std::string kind_words(ParamKind kind) {
  switch (kind) {
    case ParamKind::Integer:
      return "integer";
    case ParamKind::OptionalInteger:
      return "optional integer";
    case ParamKind::OptionalUnsigned:
      return "optional unsigned integer";
    case ParamKind::Boolean:
      return "boolean";
    case ParamKind::Text:
      return "text";
    case ParamKind::OptionalText:
      return "optional text";
    case ParamKind::TextList:
      return "list of texts";
    case ParamKind::SettingsRecord:
      return "Settings record";
    default:
      return "?";
  }
}

// Injected parameters render as "handle", "state Sessions" or "state WatcherState" only under
// their usual key; any other key is spelled out, so an App parameter under "application" would
// read "handle under application" and fail its row. Every other parameter reads "key: kind", e.g.
// "gameId: integer".
std::string argument_words(const Param& param) {
  switch (param.kind) {
    case ParamKind::App:
      return param.key == "app" ? "handle" : "handle under " + std::string(param.key);
    case ParamKind::SessionsState:
      return param.key == "sessionsState" ? "state Sessions" : "Sessions under " + std::string(param.key);
    case ParamKind::WatcherState:
      return param.key == "watcherState" ? "state WatcherState"
                                         : "WatcherState under " + std::string(param.key);
    default:
      return std::string(param.key) + ": " + kind_words(param.kind);
  }
}

// The switch covers each ResultKind used by the table. never_fails is added afterwards, so a Text
// result that cannot fail reads "text; never fails", as get_log expects.
std::string answer_words(const CommandDescriptor& command) {
  std::string words;
  switch (command.result) {
    case ResultKind::Null:
      words = "null";
      break;
    case ResultKind::Record:
      words = "record";
      break;
    case ResultKind::List:
      words = "list";
      break;
    case ResultKind::Count:
      words = "count";
      break;
    case ResultKind::Text:
      words = "text";
      break;
    case ResultKind::OptionalText:
      words = "text or null";
      break;
    case ResultKind::Boolean:
      words = "boolean";
      break;
    case ResultKind::TextBooleanMap:
      words = "object";
      break;
  }
  return command.never_fails ? words + "; never fails" : words;
}

Row render(const CommandDescriptor& command) {
  // Name and answer are filled at once; arguments and path are built below.
  Row row{std::string(command.name), "", answer_words(command), ""};
  // The separator goes only between parameters, so two of them read "handle, gameId: integer" with
  // no leading or trailing comma.
  for (const auto& param : command.params)
    row.arguments += (row.arguments.empty() ? "" : ", ") + argument_words(param);
  // A command without parameters, such as list_systems, reads "none" rather than an empty column.
  if (row.arguments.empty()) row.arguments = "none";
  switch (command.path) {
    case CommandPath::Main:
      row.path = "main";
      break;
    case CommandPath::Task:
      row.path = "task";
      break;
    case CommandPath::TaskBlocking:
      row.path = "task, blocking";
      break;
    case CommandPath::LibraryRead:
      row.path = "main turn, then blocking";
      break;
  }
  return row;
}

TEST(CommandTable, EveryDescriptorMatchesTheCommandList) {
  auto table = command_table();
  // The size is asserted first so that the indexed loop below cannot read past expected_rows when
  // the table has grown or shrunk.
  ASSERT_EQ(table.size(), expected_rows.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(render(table[i]), expected_rows[i]);

  // Each comparison adds one or zero; a TaskBlocking command counts under both task and blocking.
  int main = 0, reads = 0, task = 0, blocking = 0;
  for (const auto& command : table) {
    main += command.path == CommandPath::Main;
    reads += command.path == CommandPath::LibraryRead;
    task += command.path == CommandPath::Task || command.path == CommandPath::TaskBlocking;
    blocking += command.path == CommandPath::TaskBlocking;
  }
  // The whole-library reads leave the main executor once their turn has come; the import reads its
  // file as a task and merges it on the main executor (see the command bindings).
  EXPECT_EQ(main, 40);
  EXPECT_EQ(reads, 5);
  // Forty main commands, five reads and twenty-three tasks make sixty-eight, the size asserted
  // above, so every descriptor has one of the four paths; the sixteen blocking ones are already
  // inside the twenty-three.
  EXPECT_EQ(task, 23);
  EXPECT_EQ(blocking, 16);
}

// For every row, find_command must return a pointer into the table itself: command_index of the
// found descriptor must index back to that same address.
TEST(CommandTable, LookupIsExactAndFindsEveryRow) {
  for (const auto& command : command_table()) {
    const auto* found = find_command(command.name);
    ASSERT_NE(found, nullptr) << command.name;
    EXPECT_EQ(found->name, command.name);
    EXPECT_EQ(&command_table()[command_index(*found)], found);
  }
  // The misses differ from a real name by case, by surrounding spaces, by a missing or extra
  // letter, or by a trailing NUL, and one is empty. The last view is eleven bytes long, so a
  // lookup that stopped at the NUL would match list_games.
  const std::string_view misses[] = {"List_games",
                                     "list_games ",
                                     " list_games",
                                     "list_game",
                                     "list_gamess",
                                     "",
                                     std::string_view("list_games\0", 11)};
  // The miss is streamed into the failure message so the output shows which one was found.
  for (auto miss : misses) EXPECT_EQ(find_command(miss), nullptr) << miss;
}

}  // namespace
}  // namespace lumavrik::shell
