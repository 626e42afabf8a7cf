// The texts of the library export (JSON, read back by the import) and of the CSV export.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "library/game.hpp"

namespace lumavrik::library {

// The JSON array of the games, two spaces per level; "[]" when there are none. No final line feed.
std::string export_json_text(std::span<const Game> games);

inline constexpr std::string_view kCsvHeader =
    "title,system,kind,game_id,favorite,rating,play_count,play_time_secs,size_bytes,year,genres,developer,"
    "tags,"
    "path";

// The header line and one line of fourteen fields per game, each line ended by a line feed.
std::string export_csv_text(std::span<const Game> games);

// A text holding a comma, a double quote or a line feed, in double quotes with inner quotes doubled;
// any other text unchanged.
std::string csv_field(std::string_view text);

}  // namespace lumavrik::library
