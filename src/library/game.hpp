// The Game record: how a row of the games table is read and written as JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::library {

class Statement;

struct Game {
  std::int64_t id = 0;
  std::string path;
  std::string system;
  std::string title;
  std::optional<std::string> cover_path;
  bool metadata_checked = false;
  bool favorite = false;
  std::int64_t play_count = 0;
  std::int64_t play_time_secs = 0;
  std::optional<std::int64_t> last_played;
  std::int64_t added_at = 0;
  std::optional<std::string> kind;
  std::optional<std::string> game_id;
  std::optional<std::int64_t> size_bytes;
  bool missing = false;
  bool title_locked = false;
  std::int64_t rating = 0;
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  std::optional<std::string> launch_args;
  std::optional<std::int64_t> year;
  std::optional<std::string> genres;
  std::optional<std::string> developer;
  std::optional<std::string> summary;
  std::optional<std::string> resolution;

  bool operator==(const Game&) const = default;
};

// The column list every query that yields games selects, in field order.
inline constexpr std::string_view kGameColumns =
    "id, path, system, title, cover_path, metadata_checked, favorite, play_count, play_time_secs, "
    "last_played, added_at, kind, game_id, size_bytes, missing, title_locked, rating, notes, tags, "
    "launch_args, year, genres, developer, summary, resolution";

// Maps the current row of a statement selecting kGameColumns; the first unreadable column is the error.
Result<Game> game_from_row(const Statement& row);

// The tags column's text as a list; nothing when it is not a JSON array of strings.
std::optional<std::vector<std::string>> tags_from_json(std::string_view text);
// The compact JSON array text the tags column holds.
std::string tags_to_json(const std::vector<std::string>& tags);

// All 25 keys in field order; absent values as null.
void to_json(nlohmann::ordered_json& json, const Game& game);
// No white space outside strings.
std::string game_json_compact(const Game& game);
// Two spaces per level, as the library export writes it.
std::string game_json_pretty(const Game& game);

}  // namespace lumavrik::library
