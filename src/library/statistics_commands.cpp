// Play statistics: a game's sessions, play time per day and the library's counts.
#include "library/statistics_commands.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "library/database.hpp"
#include "library/store.hpp"

namespace lumavrik::library {
namespace {

// At most this many sessions come back from game_sessions; it is bound as the query's LIMIT, so
// the newest 20 are read and older ones are never stepped over.
constexpr std::size_t kSessionsShown = 20;
// Length of the top_played list; it is shorter when fewer games have any play time, since only
// games with positive seconds become candidates.
constexpr std::size_t kTopPlayed = 5;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Thirty days of 86,400 seconds each, the window used when no day count is given.
constexpr std::int64_t kDefaultWindowSeconds = 2'592'000;

// On overflow the true product lies beyond the range on the side its sign gives: operands of
// opposite signs clamp to the minimum, otherwise to the maximum. For example, days = 2^62 times
// 86,400 overflows and yields the maximum, so the cutoff reaches far into the past and every
// session counts.
std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

// Adding a positive number can only overflow upward and a negative one downward, so the sign of b
// alone picks the bound.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Subtracting a negative number can only overflow upward and a positive one downward, so the sign
// of b alone picks the bound.
std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// ordered_json keeps insertion order, so the object always reads started_at first and secs second.
nlohmann::ordered_json play_session_json(const PlaySession& session) {
  nlohmann::ordered_json json;
  json["started_at"] = session.started_at;
  json["secs"] = session.secs;
  return json;
}

nlohmann::ordered_json library_stats_json(const LibraryStats& stats) {
  // Turns a list of (text, number) pairs into an array of two-element arrays, e.g. [["snes", 3],
  // ["gba", 1]], keeping the list's order.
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

// Rows arrive newest first. Any failed step or column read returns the error, and the sessions
// gathered so far are dropped.
Result<std::vector<PlaySession>> game_sessions(std::int64_t game_id) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto query = db->prepare(
      "SELECT started_at, secs FROM play_sessions WHERE game_id = ?1 ORDER BY started_at DESC LIMIT ?2");
  if (!query) return fail(std::move(query.error()));
  LUMAVRIK_TRY(query->bind(1, game_id));
  LUMAVRIK_TRY(query->bind(2, static_cast<std::int64_t>(kSessionsShown)));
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
  // The clock is read once, so the cutoff is fixed for the whole query.
  const std::int64_t now = clock.now_seconds();
  // Saturated, so an absurd number of days means "everything" instead of wrapping around.
  const std::int64_t window = days ? saturating_multiply(*days, kSecondsPerDay) : kDefaultWindowSeconds;
  // Sessions with started_at at or after the cutoff are summed. For example, now = 1,000,000 with
  // days = 2 gives a window of 172,800 and a cutoff of 827,200; a negative day count pushes the
  // cutoff past now.
  const std::int64_t cutoff = saturating_subtract(now, window);
  // date(..., 'unixepoch') turns the start time into UTC YYYY-MM-DD text, so the days sort
  // chronologically as text. A session is counted wholly on the day it started, even when it runs
  // past midnight.
  auto query = db->prepare(
      "SELECT date(started_at, 'unixepoch') AS d, SUM(secs) FROM play_sessions\n"
      "         WHERE started_at >= ?1 GROUP BY d ORDER BY d");
  if (!query) return fail(std::move(query.error()));
  LUMAVRIK_TRY(query->bind(1, cutoff));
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
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  // One pass over the visible games, reading only the columns counted here and in no particular
  // order: sorting the whole library by title would cost more than everything else together, and the
  // visible-title index would cost a seek into the table per row.
  auto query = db->prepare(
      "SELECT id, title, system, favorite, missing, play_time_secs, size_bytes FROM games NOT INDEXED "
      "WHERE hidden = 0");
  if (!query) return fail(std::move(query.error()));

  // A game that may enter the top list. The title is copied because the column's text view does
  // not outlive the next step.
  struct Played {
    std::int64_t id;
    std::string title;
    std::int64_t seconds;
  };
  LibraryStats stats;
  // Maps each system to its game count and its seconds. std::less<> lets find take the column's
  // string_view without building a string, and the map's key order becomes the order of by_system
  // and time_by_system.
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
    // Every column is read first and then checked in turn; the first failed read ends the query
    // with its error.
    for (const Status& read : {to_status(id), to_status(title), to_status(system), to_status(favorite),
                               to_status(missing), to_status(seconds), to_status(size)})
      if (!read) return fail(read.error());
    ++stats.total;
    // The bool adds 0 or 1.
    stats.favorites += *favorite;
    stats.missing += *missing;
    // Sums saturate at the int64 maximum instead of wrapping around.
    stats.play_time_secs = saturating_add(stats.play_time_secs, *seconds);
    // A game whose size is null adds nothing to the total size.
    if (*size) stats.total_size_bytes = saturating_add(stats.total_size_bytes, **size);
    auto entry = per_system.find(*system);
    // The system's text is copied into a key only the first time that system appears.
    if (entry == per_system.end()) entry = per_system.emplace(std::string(*system), std::pair{0, 0}).first;
    auto& [count, system_seconds] = entry->second;
    ++count;
    system_seconds = saturating_add(system_seconds, *seconds);
    // Games with zero or negative play time are left out of the top list but still counted in the
    // totals above.
    if (*seconds > 0) played.push_back({*id, std::string(*title), *seconds});
  }
  // Both lists are filled in the same pass, so they hold the same systems in the same order.
  for (const auto& [system, totals] : per_system) {
    stats.by_system.emplace_back(system, totals.first);
    stats.time_by_system.emplace_back(system, totals.second);
  }
  // The most played first; among equal times, title order.
  const std::size_t shown = std::min(played.size(), kTopPlayed);
  // Only the first `shown` places are sorted. With 8 played games and kTopPlayed 5, the 5 largest
  // come out in order and the other 3 stay unordered. Ties fall back to before_in_title_order, the
  // same order in which list_visible_games gives the games.
  std::partial_sort(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(shown), played.end(),
                    [](const Played& a, const Played& b) {
                      if (a.seconds != b.seconds) return a.seconds > b.seconds;
                      return before_in_title_order(a.title, a.id, b.title, b.id);
                    });
  // The titles are moved out, since `played` is not read again.
  for (std::size_t i = 0; i < shown; ++i)
    stats.top_played.emplace_back(std::move(played[i].title), played[i].seconds);
  return stats;
}

}  // namespace lumavrik::library
