// Bodies of the library's editing commands: the game list and the changes a page makes to one game;
// the dispatcher decodes the arguments, calls these and answers their result in its JSON form. Each
// opens its own library connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace lumavrik::library {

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
// The same answer, written when it is sent: whole, or in parts into a sink without ever being held
// whole. The arguments are checked and the library opened here; the rows are read by the writer.
Result<JsonStream> list_games_stream(const ListGamesArguments& arguments = {});
// How many entries list_games would answer for `arguments` (games, or places with `every`), counted
// no further than `most` + 1: enough to tell a piece of the list from much of it without reading it.
// A row of the latest games without a limit counts as `most` + 1.
Result<std::uint64_t> count_listed_games(const ListGamesArguments& arguments, std::uint64_t most);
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

}  // namespace lumavrik::library
