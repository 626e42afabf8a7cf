// One line per command, grouped by subsystem in table order: the typed bodies of each subsystem,
// fed from the decoded arguments and the application's shared states.
#include "shell/command_bindings.hpp"

#include "android/commands.hpp"
#include "engines/backups.hpp"
#include "engines/bios.hpp"
#include "engines/commands.hpp"
#include "engines/engine_paths.hpp"
#include "engines/install_commands.hpp"
#include "engines/sessions.hpp"
#include "library/commands.hpp"
#include "library/duplicates.hpp"
#include "library/editing_commands.hpp"
#include "library/export_import_commands.hpp"
#include "library/import_merge.hpp"
#include "library/save_settings.hpp"
#include "library/scan.hpp"
#include "library/statistics_commands.hpp"
#include "library/system_table.hpp"
#include "library/watcher.hpp"
#include "metadata/commands.hpp"
#include "platform/memory.hpp"
#include "settings/commands.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "settings/settings_commands.hpp"
#include "shell/app_update_check.hpp"
#include "shell/display_info.hpp"

namespace lumavrik::shell {
namespace {

// The JSON of a record whose key order is fixed by its own writer.
template <typename T, typename ToJson>
Result<nlohmann::ordered_json> answer_with(Result<T> result, ToJson to_json) {
  // A failure passes through with its message unchanged. A success goes through the record's own
  // writer, and ordered_json keeps the key order that writer gives.
  if (!result) return fail(result.error());
  return to_json(*result);
}

// The listing and its count both build their arguments here, so they read the same keys. Every key
// is optional, and an absent one reaches the library as nullopt.
library::ListGamesArguments list_games_arguments(const Arguments& a) {
  return {.limit = a.optional_unsigned("limit"),
          .after_title = a.optional_text("afterTitle"),
          .after_id = a.optional_integer("afterId"),
          .game_id = a.optional_integer("gameId"),
          .fields = a.optional_text("fields"),
          .order = a.optional_text("order"),
          .until_title = a.optional_text("untilTitle"),
          .until_id = a.optional_integer("untilId"),
          .every = a.optional_unsigned("every")};
}

}  // namespace

// The watcher thread keeps its sink alive through a shared pointer; the application's bus
// outlives every watcher, so it is lent without ownership.
std::shared_ptr<EventSink> watcher_event_sink(Application& app) {
  // This uses the aliasing constructor with an empty owner: the pointer points at the bus but owns
  // nothing and never deletes it. It stays valid only while the application lives.
  return std::shared_ptr<EventSink>(std::shared_ptr<void>(), &app.events());
}

// Each body takes either the arguments alone or the application and the arguments. It may ask only
// for the keys and kinds its command's parameters declare, since any other request throws
// std::logic_error when the body runs.
void register_all_commands(CommandBodies& bodies) {
  using A = const Arguments&;
  using App = Application&;

  // Settings and shared services
  bodies.bind("get_settings",
              [](A) { return answer_with(settings::get_settings(), settings::settings_to_json); });
  bodies.bind("save_settings", [](App app, A a) -> Status {
    // decode_arguments only checked that the record is an object or array with no NUL. The record
    // is read here, and a read failure is worded through argument_message so the page sees the
    // same form as decode failures.
    auto sent = settings::settings_from_json(a.settings("settings"));
    if (!sent) return fail(argument_message("save_settings", "settings", sent.error()));
    // Saving receives the watcher's sink and state, so the folder watcher can follow the saved
    // settings.
    return library::save_settings(*sent, watcher_event_sink(app), app.state<library::WatcherState>());
  });
  bodies.bind("get_log", [](A a) { return settings::get_log(a.optional_unsigned("lines")); });
  bodies.bind("clear_log", [](A) { return settings::clear_log(); });
  bodies.bind("log_client_error", [](A a) { settings::log_client_error(a.text("message")); });
  bodies.bind("open_url", [](A a) { return settings::open_url(a.text("url")); });
  bodies.bind("open_data_dir", [](A) { return settings::open_data_dir(); });
  bodies.bind("secrets_status", [](A) { return settings::secrets_status(); });
  bodies.bind("pick_path", [](App app, A a) { return engines::pick_path(a.text("field"), app.dialogs()); });

  // Game library
  bodies.bind("list_games", [](A a) { return library::list_games_stream(list_games_arguments(a)); });
  // The count that goes with list_games. It reads the same arguments and takes `most` as its
  // ceiling.
  bodies.add_count("list_games", [](A a, std::uint64_t most) {
    return library::count_listed_games(list_games_arguments(a), most);
  });
  bodies.bind("scan_library", [](App app, A) {
    // The scan's report and its list of changes are joined into one answer.
    return answer_with(library::scan_library(app.events()), [](const library::ScanOutcome& outcome) {
      return library::scan_answer_json(outcome.report, outcome.changes);
    });
  });
  bodies.bind("list_systems", [](A) { return library::list_systems(); });
  bodies.bind("set_favorite",
              [](A a) { return library::set_favorite(a.integer("gameId"), a.boolean("favorite")); });
  bodies.bind("set_rating",
              [](A a) { return library::set_rating(a.integer("gameId"), a.integer("rating")); });
  bodies.bind("rename_game", [](A a) { return library::rename_game(a.integer("gameId"), a.text("title")); });
  // An absent or null "notes" reaches set_notes as nullopt. The same holds for the other optional
  // texts below.
  bodies.bind("set_notes",
              [](A a) { return library::set_notes(a.integer("gameId"), a.optional_text("notes")); });
  bodies.bind("set_launch_args",
              [](A a) { return library::set_launch_args(a.integer("gameId"), a.optional_text("args")); });
  bodies.bind("set_game_resolution", [](A a) {
    return library::set_game_resolution(a.integer("gameId"), a.optional_text("resolution"));
  });
  bodies.bind("set_tags", [](A a) { return library::set_tags(a.integer("gameId"), a.texts("tags")); });
  bodies.bind("hide_game", [](A a) { return library::hide_game(a.integer("gameId")); });
  bodies.bind("unhide_all_games", [](A) { return library::unhide_all_games(); });
  bodies.bind("cleanup_missing", [](A) { return library::cleanup_missing(); });
  bodies.bind("game_sessions", [](A a) {
    return answer_with(library::game_sessions(a.integer("gameId")), [](const auto& sessions) {
      // Sessions are written in the order game_sessions returns them.
      auto list = nlohmann::ordered_json::array();
      for (const auto& session : sessions) list.push_back(library::play_session_json(session));
      return list;
    });
  });
  bodies.bind("playtime_by_day", [](A a) { return library::playtime_by_day(a.optional_integer("days")); });
  bodies.bind("library_stats",
              [](A) { return answer_with(library::library_stats(), library::library_stats_json); });
  bodies.bind("find_duplicates", [](A) { return library::find_duplicates(); });
  bodies.bind("export_library", [](A a) { return library::export_library(a.text("path")); });
  // The merge is a lambda called at once, so return_free_memory runs after a failure as well as
  // after a success.
  bodies.bind("import_library", [](App app, A a) -> Result<std::uint64_t> {
    // Reading and decoding the file leaves the main executor free; the merge is a write, so each of its
    // short batches takes a turn there like the page's other writes, which go between them.
    auto merged = [&]() -> Result<std::uint64_t> {
      auto entries = library::read_import_file(a.text("path"));
      if (!entries) return fail(std::move(entries.error()));
      // The merge ends on this thread too, where its log is copied into the library file.
      auto merge = library::ImportMerge::start(*entries);
      if (!merge) return fail(std::move(merge.error()));
      // Each batch is its own call on the main executor. A failure ends the loop with that error,
      // true asks for another batch, and false ends it with the merged count.
      for (;;) {
        // get() blocks this thread until the batch has run, which is why capturing merge by
        // reference is sound.
        auto more = app.runtime().run_on_main([&merge] { return merge->merge_next_batch(); }).get();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return merge->merged();
      }
    }();
    // The entries of a large file took tens of megabytes in small pieces.
    platform::return_free_memory();
    return merged;
  });
  bodies.bind("export_csv", [](A a) { return library::export_csv(a.text("path")); });
  bodies.bind("add_library_path", [](A a) { return library::add_library_path(a.text("path")); });
  bodies.bind("reveal_in_folder", [](A a) { return library::reveal_in_folder(a.text("path")); });

  // Emulator engines and play sessions
  bodies.bind("launch_game", [](App app, A a) {
    // Launching gets the shared forms of the sessions and the event bus, while stop_game and
    // running_games are handed the sessions state through state().
    return engines::launch_game(a.integer("gameId"), app.shared_state<engines::Sessions>(),
                                app.shared_events());
  });
  bodies.bind("stop_game", [](App app, A a) {
    return engines::stop_game(a.integer("gameId"), app.state<engines::Sessions>());
  });
  bodies.bind("running_games",
              [](App app, A) { return engines::running_games(app.state<engines::Sessions>()); });
  bodies.bind("engine_status", [](A a) { return engines::engine_status(a.text("system")); });
  bodies.bind("engines_status", [](A) { return engines::engines_status(); });
  bodies.bind("launch_engine", [](A a) { return engines::launch_engine(a.text("system")); });
  bodies.bind("detect_engines", [](A) { return engines::detect_engines(); });
  bodies.bind("apply_detected_engines", [](A) { return engines::apply_detected_engines(); });
  bodies.bind("vita_installed", [](A a) { return engines::vita_installed(a.integer("gameId")); });
  bodies.bind("install_vita_package", [](A a) { return engines::install_vita_package(a.integer("gameId")); });
  bodies.bind("install_engine", [](A a) { return engines::install_system_engine(a.text("system")); });
  bodies.bind("install_all_engines", [](App app, A) { return engines::install_all_engines(app.events()); });
  bodies.bind("update_engine", [](A a) { return engines::update_engine(a.text("system")); });
  bodies.bind("check_engine_update", [](A a) { return engines::check_engine_update(a.text("system")); });
  bodies.bind("bios_status", [](A a) { return engines::bios_status(a.text("system")); });
  bodies.bind("set_bios_dir",
              [](A a) { return engines::set_bios_dir(a.text("system"), a.optional_text("dir")); });
  bodies.bind("switch_keys_status", [](A) { return engines::switch_keys_status(); });
  bodies.bind("create_backup", [](A) { return engines::create_save_backup(); });
  bodies.bind("list_backups", [](A) { return engines::list_backups(); });
  bodies.bind("restore_backup", [](A a) { return engines::restore_backup(a.text("name")); });
  bodies.bind("delete_backup", [](A a) { return engines::delete_backup(a.text("name")); });
  bodies.bind("open_backups_dir", [](A) { return engines::open_backups_dir(); });

  // Application shell
  bodies.bind("display_info", [](A) { return answer_with(display_info(), display_info_json); });
  bodies.bind("check_app_update", [](A) { return answer_with(check_app_update(), app_update_info_json); });

  // Metadata and covers
  bodies.bind("enrich_missing_metadata", [](App app, A) {
    // The metadata report goes through its own JSON writer, like the other records.
    return answer_with(metadata::enrich_missing_metadata(app.events()), metadata::metadata_report_json);
  });
  bodies.bind("set_game_cover",
              [](A a) { return metadata::set_game_cover(a.integer("gameId"), a.optional_text("path")); });
  // The game id is optional here; an absent one reaches reset_metadata as nullopt.
  bodies.bind("reset_metadata", [](A a) { return metadata::reset_metadata(a.optional_integer("gameId")); });

  // Android virtual devices
  bodies.bind("list_avds", [](A) { return android::list_avds(); });
  bodies.bind("list_device_definitions", [](A) { return android::list_device_definitions(); });
  bodies.bind("list_system_images", [](A) { return android::list_system_images(); });
  bodies.bind("create_avd",
              [](A a) { return android::create_avd(a.text("name"), a.text("package"), a.text("deviceId")); });
  bodies.bind("delete_avd", [](A a) { return android::delete_avd(a.text("name")); });
  bodies.bind("launch_avd", [](A a) { return android::launch_avd(a.text("name")); });
  bodies.bind("running_avds", [](A) { return android::running_avds(); });
  bodies.bind("stop_avd", [](A a) { return android::stop_avd(a.text("name")); });
  bodies.bind("install_apk", [](A a) { return android::install_apk(a.text("name"), a.text("path")); });
  bodies.bind("install_system_image", [](A a) { return android::install_system_image(a.text("package")); });
}

}  // namespace lumavrik::shell
