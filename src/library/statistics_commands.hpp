// Bodies of the library's play statistics commands, read-only;
// the dispatcher decodes the arguments, calls these and answers their result in its JSON form. Each
// opens its own library connection.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace lumavrik::library {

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

}  // namespace lumavrik::library
