// Bodies of the library's commands. The dispatcher decodes the arguments, calls these and answers
// their result in its JSON form (nothing answers null). Each opens its own library connection.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"
#include "library/game.hpp"
#include "library/scan.hpp"
#include "settings/commands.hpp"

namespace lumavrik::library {

// Scan. Blocking: the dispatcher runs it on the blocking pool.
Result<ScanReport> scan_library(EventSink& events);

// Editing.
// What a page may ask of the game list; each is optional.
struct ListGamesArguments {
  // At most this many games (a first screenful, a piece of the whole list).
  std::optional<std::uint64_t> limit;
  // Together: only the games after the game of this title and id in the list's order, so that the
  // whole list can be read in pieces, each starting where the previous one ended.
  std::optional<std::string> after_title;
  std::optional<std::int64_t> after_id;
  // Only this game: one record, or none when it is hidden or gone.
  std::optional<std::int64_t> game_id;
  // "list": the members a view of the whole library needs (GameFields::List); "columns": the same
  // members as one object of arrays (GameFields::Columns); absent: all 25.
  std::optional<std::string> fields;
  // "last_played" or "added_at": the latest first, only games with that date whose file is present
  // (GameOrder); absent: the title order. Not with a place to start after.
  std::optional<std::string> order;
  // Together: only the games up to the game of this title and id, itself included; with a place
  // to start after, the piece between two places that `every` gave.
  std::optional<std::string> until_title;
  std::optional<std::int64_t> until_id;
  // Instead of games, the places (title and id) ending each piece of this many games of the title
  // order: [[title, id], ...]. With no other argument.
  std::optional<std::uint64_t> every;
};

// The visible games as one JSON array of Game records in title order (without regard to case, then
// by id) unless asked otherwise, written straight from the rows.
Result<JsonText> list_games(const ListGamesArguments& arguments = {});
Status set_favorite(std::int64_t game_id, bool favorite);
// The rating is kept within 0..5.
Status set_rating(std::int64_t game_id, std::int64_t rating);
// "Le titre ne peut pas être vide" when nothing is left after trimming.
Status rename_game(std::int64_t game_id, std::string_view title);
// Absent, empty or blank texts store nothing (NULL); others are stored trimmed.
Status set_notes(std::int64_t game_id, const std::optional<std::string>& notes);
Status set_launch_args(std::int64_t game_id, const std::optional<std::string>& args);
Status set_game_resolution(std::int64_t game_id, const std::optional<std::string>& resolution);
// Answers the normalised list that was stored.
Result<std::vector<std::string>> set_tags(std::int64_t game_id, const std::vector<std::string>& tags);
Status hide_game(std::int64_t game_id);
// Answers how many games were hidden.
Result<std::uint64_t> unhide_all_games();
// Refreshes the missing flags, then deletes the missing games that are not hidden; answers how many.
Result<std::uint64_t> cleanup_missing();

// Play statistics and duplicates.
struct PlaySession {
  std::int64_t started_at = 0;
  std::int64_t secs = 0;
  bool operator==(const PlaySession&) const = default;
};
nlohmann::ordered_json play_session_json(const PlaySession& session);

// A UTC day as YYYY-MM-DD and the seconds played in sessions started that day; JSON [day, secs].
using DayTotal = std::pair<std::string, std::int64_t>;

struct LibraryStats {
  std::uint64_t total = 0;
  std::uint64_t favorites = 0;
  std::uint64_t missing = 0;
  std::int64_t play_time_secs = 0;
  std::int64_t total_size_bytes = 0;
  std::vector<std::pair<std::string, std::uint64_t>> by_system;
  std::vector<std::pair<std::string, std::int64_t>> top_played;
  std::vector<std::pair<std::string, std::int64_t>> time_by_system;
  bool operator==(const LibraryStats&) const = default;
};
nlohmann::ordered_json library_stats_json(const LibraryStats& stats);

// The 20 latest sessions of the game, newest first.
Result<std::vector<PlaySession>> game_sessions(std::int64_t game_id);
// Seconds played per UTC day over the last `days` days (30 when absent), oldest day first.
Result<std::vector<DayTotal>> playtime_by_day(std::optional<std::int64_t> days,
                                              const Clock& clock = system_clock());
Result<LibraryStats> library_stats();
// How the duplicates are looked for: by how many connections side by side, each reading its own
// share of the games; 0 lets the library's size and the machine decide.
struct DuplicateSearch {
  std::size_t readers = 0;
};
// Groups of two or more visible games that look like the same game, as the JSON array of arrays of
// Game records, written straight from the rows.
Result<JsonText> find_duplicates(const DuplicateSearch& search = {});

// Export and import. Each answers the number of games written or merged.
Result<std::uint64_t> export_library(const std::string& path);
Result<std::uint64_t> export_csv(const std::string& path);
// read_import_file, then merge_import_entries.
Result<std::uint64_t> import_library(const std::string& path, const Clock& clock = system_clock());
// The import's two halves: reading and decoding the file touches no library, so it can run beside the
// library's writers; the merge is a writer among them.
Result<std::vector<Game>> read_import_file(const std::string& path);
Result<std::uint64_t> merge_import_entries(const std::vector<Game>& entries,
                                           const Clock& clock = system_clock());

// An import's merge, a batch at a time: each batch is one short transaction, so the page's other
// writes can take their turns between batches instead of waiting for the whole import. Batches may
// run on different threads, one at a time; the entries must outlive the merge. Ending the merge copies
// what it wrote from the write-ahead log into the library, which no writer waits for.
class ImportMerge {
 public:
  static Result<ImportMerge> start(const std::vector<Game>& entries, const Clock& clock = system_clock());
  ImportMerge(ImportMerge&&) noexcept;
  ImportMerge& operator=(ImportMerge&&) noexcept;
  ~ImportMerge();

  // Merges the next batch in one transaction; false when none was left. After a failure the merge is
  // over: the entries before the failing one stay merged as far as the library could keep them, and
  // the error says how many entries the library kept in all.
  Result<bool> merge_next_batch();
  // The entries of a known system the library kept so far.
  std::uint64_t merged() const;

 private:
  struct State;
  explicit ImportMerge(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Library folders.
// Adds the folder (the path itself when it is a folder, else its parent) to the settings' library
// folders; answers the folder text as derived, before normalisation. Does not restart the watcher.
Result<std::string> add_library_path(std::string_view path);
// Opens the folder holding `path` in the desktop's file manager; never opens the file itself.
Status reveal_in_folder(std::string_view path, const settings::Opener& opener = settings::desktop_opener());

}  // namespace lumavrik::library
