// The library commands: editing, statistics, duplicates, export and import, and the two commands
// about library folders.
#include "library/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

#include "common/unicode.hpp"
#include "library/database.hpp"
#include "library/export_format.hpp"
#include "library/game_list_text.hpp"
#include "library/import_decoder.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "library/titles.hpp"
#include "platform/file_descriptor.hpp"
#include "settings/library_folders.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::library {
namespace {

#define LUMAVRIK_CHECK(expr)                                          \
  do {                                                                \
    if (auto ok_ = (expr); !ok_) return fail(std::move(ok_.error())); \
  } while (false)

constexpr std::size_t kSessionsShown = 20;
constexpr std::size_t kTopPlayed = 5;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDefaultWindowSeconds = 2'592'000;

// Runs one statement whose parameters are bound by `bind`; answers the rows it changed.
template <typename Bind>
Result<std::int64_t> run_statement(std::string_view sql, Bind&& bind) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto statement = db->prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  LUMAVRIK_CHECK(bind(*statement));
  LUMAVRIK_CHECK(statement->run());
  return db->changes();
}

std::optional<std::string> optional_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Status set_optional_text(std::string_view sql, std::int64_t game_id, const std::optional<std::string>& text) {
  auto value = optional_trimmed(text);
  auto changed = run_statement(sql, [&](Statement& s) -> Status {
    LUMAVRIK_CHECK(s.bind(1, value));
    return s.bind(2, game_id);
  });
  if (!changed) return fail(std::move(changed.error()));
  return {};
}

Status to_status(const Result<std::int64_t>& changed) {
  if (!changed) return fail(changed.error());
  return {};
}

std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

Result<std::vector<Game>> visible_games() {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  return list_visible_games(*db);
}

Status write_whole_file(const std::string& path, std::string_view text) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error_text(errno));
  LUMAVRIK_CHECK(platform::write_all(fd.get(), text));
  if (fd.close() != 0) return fail(os_error_text(errno));
  return {};
}

bool is_existing_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path without its last component, read the way paths are split into components: trailing
// separators do not make a component. Nothing for the empty path and for "/".
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  auto parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string("/") : std::string(parent);
}

constexpr std::string_view kMergeStatement =
    "UPDATE games SET favorite = ?1, play_count = MAX(play_count, ?2), play_time_secs = MAX(play_time_secs, "
    "?3), "
    "last_played = COALESCE(?4, last_played), title = CASE WHEN ?5 = 1 THEN ?6 ELSE title END, "
    "title_locked = MAX(title_locked, ?5), rating = MAX(rating, ?8), notes = COALESCE(notes, ?9), "
    "launch_args = COALESCE(launch_args, ?10) WHERE path = ?7";

Status merge_entry(Database& db, const Game& entry, SystemId system, const Clock& clock) {
  auto upserted = upsert_scanned_game(db,
                                      ScannedGame{.path = entry.path,
                                                  .system = system,
                                                  .title = entry.title,
                                                  .kind = entry.kind,
                                                  .game_id = entry.game_id,
                                                  .size_bytes = entry.size_bytes},
                                      clock);
  if (!upserted) return fail(std::move(upserted.error()));

  auto merge = db.prepare(kMergeStatement);
  if (!merge) return fail(std::move(merge.error()));
  LUMAVRIK_CHECK(merge->bind(1, std::int64_t{entry.favorite ? 1 : 0}));
  LUMAVRIK_CHECK(merge->bind(2, entry.play_count));
  LUMAVRIK_CHECK(merge->bind(3, entry.play_time_secs));
  LUMAVRIK_CHECK(merge->bind(4, entry.last_played));
  LUMAVRIK_CHECK(merge->bind(5, std::int64_t{entry.title_locked ? 1 : 0}));
  LUMAVRIK_CHECK(merge->bind(6, std::string_view(entry.title)));
  LUMAVRIK_CHECK(merge->bind(7, std::string_view(entry.path)));
  LUMAVRIK_CHECK(merge->bind(8, entry.rating));
  LUMAVRIK_CHECK(merge->bind(9, entry.notes));
  LUMAVRIK_CHECK(merge->bind(10, entry.launch_args));
  LUMAVRIK_CHECK(merge->run());

  if (entry.tags.empty()) return {};
  auto tags = db.prepare("UPDATE games SET tags = COALESCE(tags, ?1) WHERE path = ?2");
  if (!tags) return fail(std::move(tags.error()));
  const std::string text = tags_to_json(normalize_tags(entry.tags));
  LUMAVRIK_CHECK(tags->bind(1, std::string_view(text)));
  LUMAVRIK_CHECK(tags->bind(2, std::string_view(entry.path)));
  return tags->run();
}

}  // namespace

Result<ScanReport> scan_library(EventSink& events) {
  return run_library_scan(events);
}

// ---------------------------------------------------------------------------------------------------------
// Editing

Result<JsonText> list_games() {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  return visible_games_json(*db);
}

Status set_favorite(std::int64_t game_id, bool favorite) {
  return to_status(run_statement("UPDATE games SET favorite = ?1 WHERE id = ?2", [&](Statement& s) -> Status {
    LUMAVRIK_CHECK(s.bind(1, std::int64_t{favorite ? 1 : 0}));
    return s.bind(2, game_id);
  }));
}

Status set_rating(std::int64_t game_id, std::int64_t rating) {
  std::int64_t limited = std::clamp<std::int64_t>(rating, 0, 5);
  return to_status(run_statement("UPDATE games SET rating = ?1 WHERE id = ?2", [&](Statement& s) -> Status {
    LUMAVRIK_CHECK(s.bind(1, limited));
    return s.bind(2, game_id);
  }));
}

Status rename_game(std::int64_t game_id, std::string_view title) {
  auto trimmed = unicode::trim(title);
  if (trimmed.empty()) return fail("Le titre ne peut pas être vide");
  return to_status(run_statement("UPDATE games SET title = ?1, title_locked = 1 WHERE id = ?2",
                                 [&](Statement& s) -> Status {
                                   LUMAVRIK_CHECK(s.bind(1, trimmed));
                                   return s.bind(2, game_id);
                                 }));
}

Status set_notes(std::int64_t game_id, const std::optional<std::string>& notes) {
  return set_optional_text("UPDATE games SET notes = ?1 WHERE id = ?2", game_id, notes);
}

Status set_launch_args(std::int64_t game_id, const std::optional<std::string>& args) {
  return set_optional_text("UPDATE games SET launch_args = ?1 WHERE id = ?2", game_id, args);
}

Status set_game_resolution(std::int64_t game_id, const std::optional<std::string>& resolution) {
  return set_optional_text("UPDATE games SET resolution = ?1 WHERE id = ?2", game_id, resolution);
}

Result<std::vector<std::string>> set_tags(std::int64_t game_id, const std::vector<std::string>& tags) {
  auto normalized = normalize_tags(tags);
  std::optional<std::string> text;
  if (!normalized.empty()) text = tags_to_json(normalized);
  auto changed = run_statement("UPDATE games SET tags = ?1 WHERE id = ?2", [&](Statement& s) -> Status {
    LUMAVRIK_CHECK(s.bind(1, text));
    return s.bind(2, game_id);
  });
  if (!changed) return fail(std::move(changed.error()));
  return normalized;
}

Status hide_game(std::int64_t game_id) {
  return to_status(run_statement("UPDATE games SET hidden = 1 WHERE id = ?1",
                                 [&](Statement& s) { return s.bind(1, game_id); }));
}

Result<std::uint64_t> unhide_all_games() {
  auto changed =
      run_statement("UPDATE games SET hidden = 0 WHERE hidden = 1", [](Statement&) -> Status { return {}; });
  if (!changed) return fail(std::move(changed.error()));
  return static_cast<std::uint64_t>(*changed);
}

Result<std::uint64_t> cleanup_missing() {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  if (auto refreshed = refresh_missing(*db); !refreshed) return fail(std::move(refreshed.error()));
  auto remove = db->prepare("DELETE FROM games WHERE missing = 1 AND hidden = 0");
  if (!remove) return fail(std::move(remove.error()));
  LUMAVRIK_CHECK(remove->run());
  return static_cast<std::uint64_t>(db->changes());
}

// ---------------------------------------------------------------------------------------------------------
// Statistics and duplicates

nlohmann::ordered_json play_session_json(const PlaySession& session) {
  nlohmann::ordered_json json;
  json["started_at"] = session.started_at;
  json["secs"] = session.secs;
  return json;
}

nlohmann::ordered_json library_stats_json(const LibraryStats& stats) {
  auto pairs = [](const auto& list) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& [text, number] : list) array.push_back(nlohmann::ordered_json::array({text, number}));
    return array;
  };
  nlohmann::ordered_json json;
  json["total"] = stats.total;
  json["favorites"] = stats.favorites;
  json["missing"] = stats.missing;
  json["play_time_secs"] = stats.play_time_secs;
  json["total_size_bytes"] = stats.total_size_bytes;
  json["by_system"] = pairs(stats.by_system);
  json["top_played"] = pairs(stats.top_played);
  json["time_by_system"] = pairs(stats.time_by_system);
  return json;
}

Result<std::vector<PlaySession>> game_sessions(std::int64_t game_id) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto query = db->prepare(
      "SELECT started_at, secs FROM play_sessions WHERE game_id = ?1 ORDER BY started_at DESC LIMIT ?2");
  if (!query) return fail(std::move(query.error()));
  LUMAVRIK_CHECK(query->bind(1, game_id));
  LUMAVRIK_CHECK(query->bind(2, static_cast<std::int64_t>(kSessionsShown)));
  std::vector<PlaySession> sessions;
  for (;;) {
    auto more = query->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto started = query->column_int(0);
    if (!started) return fail(std::move(started.error()));
    auto secs = query->column_int(1);
    if (!secs) return fail(std::move(secs.error()));
    sessions.push_back({*started, *secs});
  }
  return sessions;
}

Result<std::vector<DayTotal>> playtime_by_day(std::optional<std::int64_t> days, const Clock& clock) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  const std::int64_t now = clock.now_seconds();
  // Saturated, so an absurd number of days means "everything" instead of wrapping around.
  const std::int64_t window = days ? saturating_multiply(*days, kSecondsPerDay) : kDefaultWindowSeconds;
  const std::int64_t cutoff = saturating_subtract(now, window);
  auto query = db->prepare(
      "SELECT date(started_at, 'unixepoch') AS d, SUM(secs) FROM play_sessions\n"
      "         WHERE started_at >= ?1 GROUP BY d ORDER BY d");
  if (!query) return fail(std::move(query.error()));
  LUMAVRIK_CHECK(query->bind(1, cutoff));
  std::vector<DayTotal> totals;
  for (;;) {
    auto more = query->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto day = query->column_text(0);
    if (!day) return fail(std::move(day.error()));
    auto secs = query->column_int(1);
    if (!secs) return fail(std::move(secs.error()));
    totals.emplace_back(std::move(*day), *secs);
  }
  return totals;
}

Result<LibraryStats> library_stats() {
  auto games = visible_games();
  if (!games) return fail(std::move(games.error()));
  LibraryStats stats;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> per_system;
  std::vector<const Game*> played;
  for (const auto& game : *games) {
    ++stats.total;
    stats.favorites += game.favorite;
    stats.missing += game.missing;
    stats.play_time_secs += game.play_time_secs;
    if (game.size_bytes) stats.total_size_bytes += *game.size_bytes;
    auto& [count, seconds] = per_system[game.system];
    ++count;
    seconds += game.play_time_secs;
    if (game.play_time_secs > 0) played.push_back(&game);
  }
  for (const auto& [system, totals] : per_system) {
    stats.by_system.emplace_back(system, totals.first);
    stats.time_by_system.emplace_back(system, totals.second);
  }
  std::stable_sort(played.begin(), played.end(),
                   [](const Game* a, const Game* b) { return a->play_time_secs > b->play_time_secs; });
  for (std::size_t i = 0; i < played.size() && i < kTopPlayed; ++i)
    stats.top_played.emplace_back(played[i]->title, played[i]->play_time_secs);
  return stats;
}

Result<std::vector<std::vector<Game>>> find_duplicates() {
  auto games = visible_games();
  if (!games) return fail(std::move(games.error()));
  std::map<std::string, std::vector<Game>> groups;
  for (auto& game : *games) {
    std::string key = game.game_id && !game.game_id->empty()
                          ? "id:" + game.system + ":" + *game.game_id
                          : "title:" + game.system + ":" + strip_leading_article(game.title);
    groups[std::move(key)].push_back(std::move(game));
  }
  std::vector<std::vector<Game>> duplicates;
  for (auto& [key, group] : groups)
    if (group.size() >= 2) duplicates.push_back(std::move(group));
  return duplicates;
}

// ---------------------------------------------------------------------------------------------------------
// Export and import

Result<std::uint64_t> export_library(const std::string& path) {
  auto games = visible_games();
  if (!games) return fail(std::move(games.error()));
  LUMAVRIK_CHECK(write_whole_file(path, export_json_text(*games)));
  return games->size();
}

Result<std::uint64_t> export_csv(const std::string& path) {
  auto games = visible_games();
  if (!games) return fail(std::move(games.error()));
  LUMAVRIK_CHECK(write_whole_file(path, export_csv_text(*games)));
  return games->size();
}

Result<std::uint64_t> import_library(const std::string& path, const Clock& clock) {
  auto text = platform::read_whole_file(path);
  if (!text) return fail(std::move(text.error()));
  if (!unicode::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  auto entries = decode_import_entries(*text);
  if (!entries) return fail("Fichier d'export invalide : " + entries.error());

  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  std::uint64_t merged = 0;
  for (const auto& entry : *entries) {
    auto system = system_by_id(entry.system);
    if (!system) continue;
    LUMAVRIK_CHECK(merge_entry(*db, entry, *system, clock));
    ++merged;
  }
  return merged;
}

// ---------------------------------------------------------------------------------------------------------
// Library folders

Result<std::string> add_library_path(std::string_view path) {
  std::string folder(path);
  if (!is_existing_directory(folder)) {
    auto parent = parent_of(path);
    if (!parent) return fail("Chemin invalide");
    folder = std::move(*parent);
  }
  if (!is_existing_directory(folder)) return fail("Ce chemin n'est pas un dossier");
  // Linux names are bytes; what the page sent was text, but a name below it may not be.
  std::string folder_text = unicode::decode_lossy(folder);

  auto stored = settings::update_settings([&](settings::Settings& record) {
    record.folders.push_back(folder_text);
    record.folders = settings::normalize_library_folders(record.folders);
  });
  if (!stored) return fail(std::move(stored.error()));
  return folder_text;
}

Status reveal_in_folder(std::string_view path, const settings::Opener& opener) {
  // A file handed to the desktop would be opened, maybe run: only its folder is.
  auto folder = parent_of(path);
  if (!folder || folder->empty()) return fail("Impossible d'ouvrir le dossier : " + os_error_text(ENOENT));
  if (auto opened = opener(*folder); !opened)
    return fail("Impossible d'ouvrir le dossier : " + opened.error());
  return {};
}

}  // namespace lumavrik::library
