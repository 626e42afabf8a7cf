// The texts of the library export (JSON, read back by the import) and of the CSV export.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "library/game.hpp"

namespace lumavrik::library {

enum class ExportFormat { Json, Csv };

// An export's text made a game at a time, so that a whole library never sits in memory as records.
// JSON: the array of the games, two spaces per level, "[]" when there are none, no final line feed.
// CSV: the header line and one line of fourteen fields per game, each ended by a line feed.
class ExportText {
 public:
  explicit ExportText(ExportFormat format);
  void add(const Game& game);
  // What was made since the last take; after finish(), the text's end too.
  std::string take() { return std::exchange(text_, {}); }
  std::size_t pending() const { return text_.size(); }
  void finish();

 private:
  ExportFormat format_;
  std::string text_;
  std::size_t games_ = 0;
};

std::string export_json_text(std::span<const Game> games);

inline constexpr std::string_view kCsvHeader =
    "title,system,kind,game_id,favorite,rating,play_count,play_time_secs,size_bytes,year,genres,developer,"
    "tags,"
    "path";

std::string export_csv_text(std::span<const Game> games);

// A text holding a comma, a double quote or a line feed, in double quotes with inner quotes doubled;
// any other text unchanged.
std::string csv_field(std::string_view text);

}  // namespace lumavrik::library
