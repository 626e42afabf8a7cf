// The library commands: editing, statistics, duplicates, export and import, and the two commands
// about library folders.
#include "library/commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "common/unicode.hpp"
#include "library/database.hpp"
#include "library/export_format.hpp"
#include "library/game_list_text.hpp"
#include "library/import_decoder.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "library/titles.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/memory.hpp"
#include "platform/processors.hpp"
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
// Far above any real export (a game takes about 500 bytes), far below what would exhaust memory.
constexpr std::size_t kMaxImportBytes = std::size_t{512} << 20;
// An import's batch ends at this many entries or past this time, whichever comes first.
constexpr std::size_t kImportBatch = 1000;
constexpr std::chrono::milliseconds kImportBatchTime{10};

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

template <typename T>
Status to_status(const Result<T>& result) {
  if (!result) return fail(result.error());
  return {};
}

std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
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

// An entry enters a new game, or merges into the game of its path, in one statement. A new game takes
// what the merge would give a row of defaults; a known one is marked present, takes the entry's kind,
// game id and size where it has them, and merges the user's fields without lowering a counter or the
// rating or replacing notes, arguments or tags it has. Every right-hand side reads the row as it was.
constexpr std::string_view kMergeStatement =
    "INSERT INTO games (path, system, title, added_at, kind, game_id, size_bytes, favorite, play_count, "
    "play_time_secs, last_played, title_locked, rating, notes, launch_args, tags) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, MAX(0, ?9), MAX(0, ?10), ?11, ?12, MAX(0, ?13), ?14, ?15, ?16) "
    "ON CONFLICT(path) DO UPDATE SET missing = 0, kind = COALESCE(?5, kind), game_id = COALESCE(?6, "
    "game_id), "
    "size_bytes = COALESCE(?7, size_bytes), favorite = ?8, play_count = MAX(play_count, ?9), "
    "play_time_secs = MAX(play_time_secs, ?10), last_played = COALESCE(?11, last_played), "
    "title = CASE WHEN ?12 = 1 THEN ?3 ELSE title END, title_locked = MAX(title_locked, ?12), "
    "rating = MAX(rating, ?13), notes = COALESCE(notes, ?14), launch_args = COALESCE(launch_args, ?15), "
    "tags = COALESCE(tags, ?16)";

// `merge` is kMergeStatement, prepared once for every entry of an import.
Status merge_entry(Statement& merge_statement, const Game& entry, SystemId system, const Clock& clock) {
  Statement* merge = &merge_statement;
  merge->reset();
  // Tags are stored even when normalising leaves none ("[]"); an entry without tags leaves them alone.
  std::optional<std::string> tags;
  if (!entry.tags.empty()) tags = tags_to_json(normalize_tags(entry.tags));
  LUMAVRIK_CHECK(merge->bind_borrowed(1, std::string_view(entry.path)));
  LUMAVRIK_CHECK(merge->bind(2, system_table()[system].id));
  LUMAVRIK_CHECK(merge->bind_borrowed(3, std::string_view(entry.title)));
  LUMAVRIK_CHECK(merge->bind(4, clock.now_seconds()));
  LUMAVRIK_CHECK(merge->bind_borrowed(5, entry.kind));
  LUMAVRIK_CHECK(merge->bind_borrowed(6, entry.game_id));
  LUMAVRIK_CHECK(merge->bind(7, entry.size_bytes));
  LUMAVRIK_CHECK(merge->bind(8, std::int64_t{entry.favorite ? 1 : 0}));
  LUMAVRIK_CHECK(merge->bind(9, entry.play_count));
  LUMAVRIK_CHECK(merge->bind(10, entry.play_time_secs));
  LUMAVRIK_CHECK(merge->bind(11, entry.last_played));
  LUMAVRIK_CHECK(merge->bind(12, std::int64_t{entry.title_locked ? 1 : 0}));
  LUMAVRIK_CHECK(merge->bind(13, entry.rating));
  LUMAVRIK_CHECK(merge->bind_borrowed(14, entry.notes));
  LUMAVRIK_CHECK(merge->bind_borrowed(15, entry.launch_args));
  LUMAVRIK_CHECK(merge->bind(16, tags));
  return merge->run();
}

}  // namespace

Result<ScanReport> scan_library(EventSink& events) {
  return run_library_scan(events);
}

// ---------------------------------------------------------------------------------------------------------
// Editing

Result<JsonText> list_games(const ListGamesArguments& arguments) {
  GameListQuery query{.limit = arguments.limit, .game_id = arguments.game_id};
  if (arguments.after_title.has_value() != arguments.after_id.has_value())
    return fail("list_games : afterTitle et afterId vont ensemble");
  if (arguments.after_title) query.after = GameListPlace{*arguments.after_title, *arguments.after_id};
  if (arguments.until_title.has_value() != arguments.until_id.has_value())
    return fail("list_games : untilTitle et untilId vont ensemble");
  if (arguments.until_title) query.until = GameListPlace{*arguments.until_title, *arguments.until_id};
  if (arguments.every) {
    if (*arguments.every == 0) return fail("list_games : every compte au moins un jeu");
    if (arguments.limit || query.after || query.until || arguments.game_id || arguments.fields ||
        arguments.order)
      return fail("list_games : every va seul");
    auto db = open_library();
    if (!db) return fail(std::move(db.error()));
    return piece_places_json(*db, *arguments.every);
  }
  if (arguments.fields) {
    if (*arguments.fields == "list")
      query.fields = GameFields::List;
    else if (*arguments.fields == "columns")
      query.fields = GameFields::Columns;
    else
      return fail(fmt::format("list_games : champs inconnus « {} »", *arguments.fields));
  }
  if (arguments.order) {
    if (*arguments.order == "last_played")
      query.order = GameOrder::LastPlayed;
    else if (*arguments.order == "added_at")
      query.order = GameOrder::AddedAt;
    else
      return fail(fmt::format("list_games : ordre inconnu « {} »", *arguments.order));
    if (query.after || query.until)
      return fail("list_games : afterTitle, afterId, untilTitle et untilId suivent l'ordre des titres");
  }
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  return visible_games_json(*db, query);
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

namespace {

// The order of SQLite's NOCASE collation (ASCII letters folded, then the shorter text first), with the
// row id after it: the order in which `list_visible_games` gives the games.
struct TitleOrder {
  static int compare(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      const int x = ascii_fold(a[i]), y = ascii_fold(b[i]);
      if (x != y) return x - y;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  static int ascii_fold(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
  }
};

bool before_in_title_order(std::string_view a_title, std::int64_t a_id, std::string_view b_title,
                           std::int64_t b_id) {
  const int order = TitleOrder::compare(a_title, b_title);
  return order != 0 ? order < 0 : a_id < b_id;
}

}  // namespace

Result<LibraryStats> library_stats() {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  // One pass over the visible games, reading only the columns counted here and in no particular
  // order: sorting the whole library by title would cost more than everything else together, and the
  // visible-title index would cost a seek into the table per row.
  auto query = db->prepare(
      "SELECT id, title, system, favorite, missing, play_time_secs, size_bytes FROM games NOT INDEXED "
      "WHERE hidden = 0");
  if (!query) return fail(std::move(query.error()));

  struct Played {
    std::int64_t id;
    std::string title;
    std::int64_t seconds;
  };
  LibraryStats stats;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>, std::less<>> per_system;
  std::vector<Played> played;
  for (;;) {
    auto more = query->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto id = query->column_int(0);
    auto title = query->column_text_view(1);
    auto system = query->column_text_view(2);
    auto favorite = query->column_bool(3);
    auto missing = query->column_bool(4);
    auto seconds = query->column_int(5);
    auto size = query->column_optional_int(6);
    for (const Status& read : {to_status(id), to_status(title), to_status(system), to_status(favorite),
                               to_status(missing), to_status(seconds), to_status(size)})
      if (!read) return fail(read.error());
    ++stats.total;
    stats.favorites += *favorite;
    stats.missing += *missing;
    stats.play_time_secs = saturating_add(stats.play_time_secs, *seconds);
    if (*size) stats.total_size_bytes = saturating_add(stats.total_size_bytes, **size);
    auto entry = per_system.find(*system);
    if (entry == per_system.end()) entry = per_system.emplace(std::string(*system), std::pair{0, 0}).first;
    auto& [count, system_seconds] = entry->second;
    ++count;
    system_seconds = saturating_add(system_seconds, *seconds);
    if (*seconds > 0) played.push_back({*id, std::string(*title), *seconds});
  }
  for (const auto& [system, totals] : per_system) {
    stats.by_system.emplace_back(system, totals.first);
    stats.time_by_system.emplace_back(system, totals.second);
  }
  // The most played first; among equal times, title order.
  const std::size_t shown = std::min(played.size(), kTopPlayed);
  std::partial_sort(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(shown), played.end(),
                    [](const Played& a, const Played& b) {
                      if (a.seconds != b.seconds) return a.seconds > b.seconds;
                      return before_in_title_order(a.title, a.id, b.title, b.id);
                    });
  for (std::size_t i = 0; i < shown; ++i)
    stats.top_played.emplace_back(std::move(played[i].title), played[i].seconds);
  return stats;
}

namespace {

// The text by which duplicates are grouped: the system and the game id when there is one, else the
// system and the title without its leading article. Written into `key`, which is reused row after row.
void write_duplicate_key(std::string& key, std::string_view system, std::optional<std::string_view> game_id,
                         std::string_view title) {
  key.clear();
  if (game_id && !game_id->empty()) {
    key.append("id:").append(system).append(":").append(*game_id);
    return;
  }
  key.append("title:").append(system).append(":");
  // Titles of ASCII and Latin-1 letters, nearly all of them, are lower-cased here without a round trip
  // through ICU: each such capital's lower case is the letter 0x20 further (the multiplication sign
  // aside), exactly as ICU maps it. Any other letter takes the whole title through ICU.
  const std::size_t start = key.size();
  key.append(title);
  for (std::size_t i = start; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') key[i] = static_cast<char>(byte + 0x20);
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < key.size()) {
      // U+0080 to U+00FF; the capitals U+00C0 to U+00DE are C3 80 to C3 9E.
      const auto next = static_cast<unsigned char>(key[++i]);
      if (byte == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
        key[i] = static_cast<char>(next + 0x20);
    } else {
      key.resize(start);
      key.append(strip_leading_article(title));
      return;
    }
  }
  for (std::string_view article : {"the ", "le ", "la ", "les ", "a "}) {
    if (std::string_view(key).substr(start).starts_with(article)) {
      key.erase(start, article.size());
      break;
    }
  }
}

// Room reserved for each grouped game's object: more than nearly any game's object takes. Pages never
// written are never given memory; growing the text instead would copy it and touch fresh pages, each
// a fault.
constexpr std::size_t kDuplicateObjectRoom = 2048;
// Room reserved for each game's key and title.
constexpr std::size_t kKeyAndTitleRoom = 256;

// The readers' buffers are mapped apart, each in large pages: a reader thread's arena would keep
// their memory after the call, and written afresh in small pages they would cost a fault every four
// kilobytes.
template <typename T>
using ReaderBuffer = std::vector<T, platform::MappedAllocator<T>>;
using ReaderText = std::basic_string<char, std::char_traits<char>, platform::MappedAllocator<char>>;

// Each connection reads at least this many row ids' worth of games: for fewer, another connection
// would cost more to open than it saves.
constexpr std::uint64_t kGamesPerReader = 10'000;
constexpr std::size_t kMostReaders = 8;
constexpr std::uint64_t kMostGamesExpected = 1 << 20;

// A visible game as the key pass read it: its key's hash, where its key and title lie in its reader's
// texts, and later where its object lies in its reader's objects.
struct Keyed {
  std::uint64_t hash = 0;
  std::int64_t id = 0;
  std::uint32_t key_begin = 0, key_size = 0;
  std::uint32_t title_begin = 0, title_size = 0;
  std::uint32_t object_begin = 0, object_end = 0;
};

// One connection reading one share of the games, by row id, in a read transaction of its own that
// lasts until the answer is written: the games it keys are the games it writes, as they were at one
// moment, so none can go missing between the two. The shares are not read at one moment together: a
// game added, removed or changed in another share meanwhile is seen as that share's reader found it.
struct DuplicateReader {
  std::int64_t first_id = 0, last_id = 0;
  std::size_t expected_games = 0;  // room made for its games before reading them
  std::optional<Database> db;
  std::optional<Transaction> reading;
  Status status;
  // Its visible games, in hash order once read, and their keys and titles.
  ReaderBuffer<Keyed> games;
  ReaderText texts;
  // Which of them are grouped (indexes into `games`), and their objects back to back.
  std::vector<std::uint32_t> grouped;
  ReaderText objects;

  std::string_view text(std::uint32_t begin, std::uint32_t size) const {
    return std::string_view(texts).substr(begin, size);
  }
  std::string_view key_of(const Keyed& g) const { return text(g.key_begin, g.key_size); }
  std::string_view title_of(const Keyed& g) const { return text(g.title_begin, g.title_size); }
  std::string_view object_of(const Keyed& g) const {
    return std::string_view(objects).substr(g.object_begin, g.object_end - g.object_begin);
  }

  Status read_keys() {
    if (!db) {
      auto opened = open_library();
      if (!opened) return fail(std::move(opened.error()));
      db.emplace(std::move(*opened));
    }
    // A small cache of its own: the key pass reads each page once, a page read again for an object
    // is still in the system's cache, and a larger cache would stay in this thread's arena after the
    // call. Read through a memory map instead, the file was mapped and unmapped by every reader, and
    // those calls waited on one another.
    LUMAVRIK_CHECK(db->execute_batch("PRAGMA cache_size=-256"));
    auto begun = Transaction::begin(*db);
    if (!begun) return fail(std::move(begun.error()));
    reading.emplace(std::move(*begun));

    // Only the few columns of the key, in the table's own order: through the title index, each row
    // would be a seek into the table.
    auto query = db->prepare(
        "SELECT id, system, game_id, title FROM games NOT INDEXED WHERE hidden = 0 AND id BETWEEN ?1 AND ?2");
    if (!query) return fail(std::move(query.error()));
    LUMAVRIK_CHECK(query->bind(1, first_id));
    LUMAVRIK_CHECK(query->bind(2, last_id));
    std::string key;
    for (;;) {
      auto more = query->step();
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      auto id = query->column_int(0);
      auto system = query->column_text_view(1);
      auto game_id = query->column_optional_text_view(2);
      auto title = query->column_text_view(3);
      for (const Status& read : {to_status(id), to_status(system), to_status(game_id), to_status(title)})
        if (!read) return fail(read.error());
      write_duplicate_key(key, *system, *game_id, *title);
      games.push_back({.hash = std::hash<std::string_view>{}(key),
                       .id = *id,
                       .key_begin = static_cast<std::uint32_t>(texts.size()),
                       .key_size = static_cast<std::uint32_t>(key.size()),
                       .title_begin = static_cast<std::uint32_t>(texts.size() + key.size()),
                       .title_size = static_cast<std::uint32_t>(title->size())});
      texts += key;
      texts += *title;
    }
    std::sort(games.begin(), games.end(), [](const Keyed& a, const Keyed& b) { return a.hash < b.hash; });
    return {};
  }

  // Each grouped game's object, from its row read again in row id order.
  Status write_objects() {
    if (grouped.empty()) return {};
    std::sort(grouped.begin(), grouped.end(),
              [&](std::uint32_t a, std::uint32_t b) { return games[a].id < games[b].id; });
    auto row = db->prepare(fmt::format("SELECT {} FROM games WHERE id = ?1", kGameColumns));
    if (!row) return fail(std::move(row.error()));
    std::string object;  // one at a time, then copied into the mapped text
    for (std::uint32_t index : grouped) {
      row->reset();
      LUMAVRIK_CHECK(row->bind(1, games[index].id));
      auto found = row->step();
      if (!found) return fail(std::move(found.error()));
      // Its transaction still sees the library as the key pass did.
      if (!*found) return fail(std::string("A game was removed while it was being read."));
      object.clear();
      LUMAVRIK_CHECK(append_game_json(object, *row));
      games[index].object_begin = static_cast<std::uint32_t>(objects.size());
      objects += object;
      games[index].object_end = static_cast<std::uint32_t>(objects.size());
    }
    return {};
  }
};

// Threads kept for the phases of one command, each phase run on all of them side by side: threads
// made afresh for each phase map and unmap their stacks each time, and those calls wait on each
// other and on the readers' page faults for the process's memory map.
class Crew {
 public:
  explicit Crew(std::size_t size) : failures_(std::max<std::size_t>(size, 1)) {
    threads_.reserve(failures_.size() - 1);
    try {
      for (std::size_t i = 1; i < failures_.size(); ++i) threads_.emplace_back([this, i] { serve(i); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Crew() { stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  std::size_t size() const { return failures_.size(); }

  // Runs work(0) .. work(size() - 1) side by side, the first on this thread. Once all have ended,
  // the failure of the first that threw is thrown again here: thrown on a thread of its own, it
  // would end the program.
  void run(const std::function<void(std::size_t)>& work) {
    {
      std::lock_guard hold(lock_);
      work_ = &work;
      busy_ = threads_.size();
      ++phase_;
    }
    wake_.notify_all();
    attempt(0);
    {
      std::unique_lock hold(lock_);
      done_.wait(hold, [&] { return busy_ == 0; });
      work_ = nullptr;
    }
    std::exception_ptr first;
    for (auto& failure : failures_)
      if (failure && !first) first = std::exchange(failure, nullptr);
      else failure = nullptr;
    if (first) std::rethrow_exception(first);
  }

 private:
  void attempt(std::size_t i) {
    try {
      (*work_)(i);
    } catch (...) {
      failures_[i] = std::current_exception();
    }
  }

  void serve(std::size_t i) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [&] { return stopping_ || phase_ != seen; });
        if (stopping_) return;
        seen = phase_;
      }
      attempt(i);
      std::lock_guard hold(lock_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins them
  }

  std::vector<std::exception_ptr> failures_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::uint64_t phase_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// Runs `work` for every reader still without a failure, side by side; a failure is kept in its
// reader's status.
template <typename Work>
void for_each_reader(Crew& crew, std::vector<DuplicateReader>& readers, const Work& work) {
  crew.run([&](std::size_t i) {
    auto& reader = readers[i];
    if (!reader.status) return;
    try {
      reader.status = work(reader);
    } catch (const std::exception& error) {
      reader.status = fail(std::string(error.what()));
    }
  });
}

Status first_failure(const std::vector<DuplicateReader>& readers) {
  for (const auto& reader : readers)
    if (!reader.status) return fail(reader.status.error());
  return {};
}

// A game of a group: its reader, and its place in that reader's games.
struct Member {
  std::uint32_t reader = 0, index = 0;
};

// Readers for the library's row ids, each with its share: by row id, so that each reads its rows in
// the table's order. The outer ends stay open, so a game added past them since is read all the same.
Result<std::vector<DuplicateReader>> share_out_games(std::size_t wanted) {
  std::vector<DuplicateReader> readers(1);
  auto opened = open_library();
  if (!opened) return fail(std::move(opened.error()));
  readers[0].db.emplace(std::move(*opened));
  // Each bound alone from an end of the table's tree: together in one query they would scan it.
  auto bounds = readers[0].db->prepare("SELECT (SELECT min(id) FROM games), (SELECT max(id) FROM games)");
  if (!bounds) return fail(std::move(bounds.error()));
  auto row = bounds->step();
  if (!row) return fail(std::move(row.error()));
  auto low = bounds->column_optional_int(0);
  auto high = bounds->column_optional_int(1);
  for (const Status& read : {to_status(low), to_status(high)})
    if (!read) return fail(read.error());
  if (*low && *high) {
    const std::uint64_t span = static_cast<std::uint64_t>(**high) - static_cast<std::uint64_t>(**low) + 1;
    std::size_t count = wanted;
    if (count == 0) {
      const std::size_t processors = platform::usable_processors();
      count = std::clamp<std::uint64_t>(span / kGamesPerReader, 1, std::min(kMostReaders, processors));
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, span));
    readers.resize(count);
    for (std::size_t i = 1; i < count; ++i) {
      readers[i].first_id = **low + static_cast<std::int64_t>(span / count * i);
      readers[i - 1].last_id = readers[i].first_id - 1;
    }
    // Its row ids count a share's games generously: ids are given once and rarely removed. Room
    // never written costs no memory, but an absurd span is not taken at its word.
    for (auto& reader : readers)
      reader.expected_games =
          static_cast<std::size_t>(std::min<std::uint64_t>(span / count + 1, kMostGamesExpected));
  }
  readers.front().first_id = std::numeric_limits<std::int64_t>::min();
  readers.back().last_id = std::numeric_limits<std::int64_t>::max();
  return readers;
}

}  // namespace

Result<JsonText> find_duplicates(const DuplicateSearch& search) {
  auto shared = share_out_games(search.readers);
  if (!shared) return fail(std::move(shared.error()));
  auto& readers = *shared;
  // The readers' room is mapped here, one buffer after another, and so is their objects' below:
  // mapped by the readers side by side, each mapping waited for the others and for their page faults.
  for (auto& reader : readers) {
    reader.games.reserve(reader.expected_games);
    reader.texts.reserve(reader.expected_games * kKeyAndTitleRoom);
  }
  Crew crew(readers.size());
  for_each_reader(crew, readers, [](DuplicateReader& reader) { return reader.read_keys(); });
  LUMAVRIK_CHECK(first_failure(readers));

  auto game_of = [&](const Member& m) -> const Keyed& { return readers[m.reader].games[m.index]; };
  auto key_of = [&](const Member& m) { return readers[m.reader].key_of(game_of(m)); };
  // Each group in title order, as the games are listed.
  auto before_in_group = [&](const Member& a, const Member& b) {
    if (int order = key_of(a).compare(key_of(b)); order != 0) return order < 0;
    return before_in_title_order(readers[a.reader].title_of(game_of(a)), game_of(a).id,
                                 readers[b.reader].title_of(game_of(b)), game_of(b).id);
  };
  struct Group {
    std::string_view key;
    std::size_t begin = 0, end = 0;  // its games in `members`
  };
  std::vector<Member> members;
  std::vector<Group> groups;
  {
    // Only games whose key's hash another shares can be duplicates: a large library holds few. Each
    // reader's games are in hash order; merging them finds the shared hashes, and only the games of
    // a shared hash are sorted. The hashes are cut into as many ranges as there are readers, each
    // range merged on a thread of its own.
    struct Part {
      std::vector<Member> members;
      std::vector<Group> groups;  // their games in the part's members
    };
    std::vector<Part> parts(readers.size());
    auto lowest_hash_of = [&](std::size_t part) {
      return part == 0 ? 0 : (std::numeric_limits<std::uint64_t>::max() / parts.size() + 1) * part;
    };
    crew.run([&](std::size_t p) {
      auto& [part_members, part_groups] = parts[p];
      // Where the range starts and ends in each reader's games.
      std::vector<std::size_t> next(readers.size()), end(readers.size());
      for (std::size_t r = 0; r < readers.size(); ++r) {
        const auto& games = readers[r].games;
        auto first_from = [&](std::uint64_t hash) {
          return static_cast<std::size_t>(
              std::lower_bound(games.begin(), games.end(), hash,
                               [](const Keyed& game, std::uint64_t h) { return game.hash < h; }) -
              games.begin());
        };
        next[r] = first_from(lowest_hash_of(p));
        end[r] = p + 1 == parts.size() ? games.size() : first_from(lowest_hash_of(p + 1));
      }
      for (;;) {
        std::optional<std::uint64_t> hash;
        for (std::size_t r = 0; r < readers.size(); ++r)
          if (next[r] < end[r] && (!hash || readers[r].games[next[r]].hash < *hash))
            hash = readers[r].games[next[r]].hash;
        if (!hash) break;
        const std::size_t run = part_members.size();
        for (std::uint32_t r = 0; r < readers.size(); ++r)
          for (; next[r] < end[r] && readers[r].games[next[r]].hash == *hash; ++next[r])
            part_members.push_back({r, static_cast<std::uint32_t>(next[r])});
        if (part_members.size() - run < 2) {
          part_members.resize(run);
          continue;
        }
        // Nearly always one key; two keys of one hash make two groups, and a group of one drops out.
        std::sort(part_members.begin() + static_cast<std::ptrdiff_t>(run), part_members.end(),
                  before_in_group);
        for (std::size_t begin = run, last = run; begin < part_members.size(); begin = last) {
          for (last = begin + 1;
               last < part_members.size() && key_of(part_members[last]) == key_of(part_members[begin]);)
            ++last;
          if (last - begin >= 2) part_groups.push_back({key_of(part_members[begin]), begin, last});
        }
      }
    });
    for (auto& part : parts) {
      const std::size_t offset = members.size();
      members.insert(members.end(), part.members.begin(), part.members.end());
      for (Group group : part.groups) {
        group.begin += offset;
        group.end += offset;
        groups.push_back(group);
      }
    }
  }
  // The groups by key, bytewise.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
  for (const auto& group : groups)
    for (std::size_t i = group.begin; i < group.end; ++i)
      readers[members[i].reader].grouped.push_back(members[i].index);

  // Each reader writes the objects of its own grouped games, from the rows it has just read.
  for (auto& reader : readers) reader.objects.reserve(kDuplicateObjectRoom * reader.grouped.size());
  for_each_reader(crew, readers, [](DuplicateReader& reader) {
    auto written = reader.write_objects();
    // Closed by its own thread, beside the others: the connection is done with.
    reader.reading.reset();
    reader.db.reset();
    return written;
  });
  LUMAVRIK_CHECK(first_failure(readers));
  // The keys are done with too: the groups are in order already.
  for (auto& reader : readers) reader.texts = ReaderText();

  // Last, the objects joined in the answer's order, into a text of exactly the answer's length: each
  // group's place is known, so slices of the groups are copied side by side.
  std::vector<std::size_t> places(groups.size() + 1, 1);  // where each group starts
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t size = 2 + (groups[g].end - groups[g].begin - 1);
    for (std::size_t i = groups[g].begin; i < groups[g].end; ++i)
      size += readers[members[i].reader].object_of(game_of(members[i])).size();
    places[g + 1] = places[g] + size + 1;
  }
  const std::size_t length = groups.empty() ? 2 : places.back();
  auto write_group = [&](char* text, std::size_t g) {
    char* at = text + places[g];
    *at++ = '[';
    for (std::size_t i = groups[g].begin; i < groups[g].end; ++i) {
      if (i > groups[g].begin) *at++ = ',';
      const auto object = readers[members[i].reader].object_of(game_of(members[i]));
      at = std::copy(object.begin(), object.end(), at);
    }
    *at++ = ']';
    *at = g + 1 < groups.size() ? ',' : ']';
  };
  // Mapped apart, whichever thread frees it once it is sent.
  std::string out;
  out.reserve(std::max(length, platform::kReturnedWholeBytes));
  platform::prefer_large_pages(out.data(), out.capacity());
  out.resize_and_overwrite(length, [&](char* text, std::size_t) {
    text[0] = '[';
    text[length - 1] = ']';
    const std::size_t slices = crew.size();
    crew.run([&](std::size_t slice) {
      auto first_at = [&](std::size_t n) {
        return static_cast<std::size_t>(
            std::lower_bound(places.begin(), places.end() - 1, length / slices * n) - places.begin());
      };
      const std::size_t last = slice + 1 == slices ? groups.size() : first_at(slice + 1);
      for (std::size_t g = slice == 0 ? 0 : first_at(slice); g < last; ++g) write_group(text, g);
    });
    return length;
  });
  readers.clear();
  return JsonText(std::move(out));
}

// ---------------------------------------------------------------------------------------------------------
// Export and import

namespace {

// Written as the games are read, a megabyte at a time: the export of a large library never sits whole
// in memory. The games are read once before the file is opened, so a library that cannot be read
// leaves an earlier export at that path as it was.
Result<std::uint64_t> export_games(const std::string& path, ExportFormat format) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  LUMAVRIK_CHECK(each_visible_game(*db, [](Game&&) -> Status { return {}; }));
  auto fd = platform::create_regular_file(path);
  if (!fd) return fail(std::move(fd.error()));
  constexpr std::size_t kChunk = 1 << 20;
  ExportText text(format);
  std::uint64_t count = 0;
  LUMAVRIK_CHECK(each_visible_game(*db, [&](Game&& game) -> Status {
    text.add(game);
    ++count;
    if (text.pending() < kChunk) return {};
    return platform::write_all(fd->get(), text.take());
  }));
  text.finish();
  LUMAVRIK_CHECK(platform::write_all(fd->get(), text.take()));
  if (fd->close() != 0) return fail(os_error_text(errno));
  return count;
}

}  // namespace

Result<std::uint64_t> export_library(const std::string& path) {
  return export_games(path, ExportFormat::Json);
}

Result<std::uint64_t> export_csv(const std::string& path) {
  return export_games(path, ExportFormat::Csv);
}

Result<std::uint64_t> import_library(const std::string& path, const Clock& clock) {
  auto entries = read_import_file(path);
  if (!entries) return fail(std::move(entries.error()));
  return merge_import_entries(*entries, clock);
}

Result<std::vector<Game>> read_import_file(const std::string& path) {
  auto text = platform::read_regular_file(path, kMaxImportBytes);
  if (!text) return fail(std::move(text.error()));
  if (!unicode::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  auto entries = decode_import_entries(*text);
  if (!entries) return fail("Fichier d'export invalide : " + entries.error());
  return entries;
}

struct ImportMerge::State {
  State(Database&& opened, const Clock& clock) : db(std::move(opened)), clock(&clock) {}
  Database db;
  std::optional<BulkWrites> bulk;
  std::optional<Statement> merge;
  std::vector<std::pair<const Game*, SystemId>> known;
  const Clock* clock;
  std::size_t next = 0;    // the first entry not merged yet
  bool over = false;       // after a failing entry
  std::uint64_t kept = 0;  // entries committed
};

namespace {

// A merge that stopped says how much of the file the library kept.
std::string import_stopped_text(std::uint64_t kept, const std::string& error) {
  if (kept == 0) return fmt::format("Import interrompu, aucun jeu importé : {}", error);
  if (kept == 1) return fmt::format("Import interrompu après 1 jeu importé : {}", error);
  return fmt::format("Import interrompu après {} jeux importés : {}", kept, error);
}

}  // namespace

Result<ImportMerge> ImportMerge::start(const std::vector<Game>& entries, const Clock& clock) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto state = std::make_unique<State>(std::move(*db), clock);
  state->known.reserve(entries.size());
  for (const auto& entry : entries)
    if (auto system = system_by_id(entry.system)) state->known.emplace_back(&entry, *system);
  state->bulk.emplace(state->db);
  auto merge = state->db.prepare(kMergeStatement);
  if (!merge) return fail(std::move(merge.error()));
  state->merge.emplace(std::move(*merge));
  return ImportMerge(std::move(state));
}

ImportMerge::ImportMerge(std::unique_ptr<State> state) : state_(std::move(state)) {}
ImportMerge::ImportMerge(ImportMerge&&) noexcept = default;
ImportMerge& ImportMerge::operator=(ImportMerge&&) noexcept = default;

ImportMerge::~ImportMerge() {
  if (!state_) return;
  // The statement belongs to the connection: it goes first, then the log is copied into the file.
  state_->merge.reset();
  state_->bulk.reset();
}

// One transaction per batch: one sync per batch instead of one per statement, and a batch short
// enough that a write waiting for it is not held up for long. A failing entry still keeps, when the
// disk lets it, every entry before it.
Result<bool> ImportMerge::merge_next_batch() {
  auto& s = *state_;
  if (s.over || s.next >= s.known.size()) return false;
  auto stopped = [&s](const std::string& error) -> Result<bool> {
    s.over = true;
    return fail(import_stopped_text(s.kept, error));
  };
  const std::size_t begin = s.next;
  const std::size_t end = std::min(s.known.size(), begin + kImportBatch);
  const auto deadline = std::chrono::steady_clock::now() + kImportBatchTime;
  auto batch = Transaction::begin(s.db);
  if (!batch) return stopped(batch.error());
  std::size_t i = begin;
  for (; i < end && (i == begin || std::chrono::steady_clock::now() < deadline); ++i) {
    auto entry_merged = merge_entry(*s.merge, *s.known[i].first, s.known[i].second, *s.clock);
    if (entry_merged) continue;
    // The entries before the failing one, as far as the commit keeps them: a commit that fails
    // (a full disk) keeps nothing of the batch.
    std::size_t entered = i;
    bool committed = false;
    if (s.db.in_transaction()) {
      committed = static_cast<bool>(batch->commit());
    } else {
      // SQLite rolled the whole batch back: enter its earlier entries again, alone.
      batch->rollback();
      auto again = Transaction::begin(s.db);
      entered = begin;
      while (again && entered < i &&
             merge_entry(*s.merge, *s.known[entered].first, s.known[entered].second, *s.clock))
        ++entered;
      committed = again && again->commit();
    }
    if (committed) s.kept += entered - begin;
    s.next = i;
    return stopped(entry_merged.error());
  }
  if (auto committed = batch->commit(); !committed) return stopped(committed.error());
  s.kept += i - begin;
  s.next = i;
  return true;
}

std::uint64_t ImportMerge::merged() const {
  return state_->kept;
}

Result<std::uint64_t> merge_import_entries(const std::vector<Game>& entries, const Clock& clock) {
  auto merge = ImportMerge::start(entries, clock);
  if (!merge) return fail(std::move(merge.error()));
  for (;;) {
    auto more = merge->merge_next_batch();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return merge->merged();
  }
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
  // Like any path that does not exist, one without a folder part shows nothing.
  if (!folder || folder->empty()) return {};
  if (auto opened = opener(*folder); !opened)
    return fail("Impossible d'ouvrir le dossier : " + opened.error());
  return {};
}

}  // namespace lumavrik::library
