// The game list as JSON text written straight from the rows, for lists too long to build as records
// and then as a tree (the whole library).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "library/database.hpp"

namespace lumavrik::library {

// The members each listed game carries.
enum class GameFields {
  // The 25 of the record, exactly as game_json_compact writes them.
  All,
  // What a view of the whole library shows, searches, filters and sorts by: no notes, summary,
  // launch arguments, render resolution, metadata or title-lock flags (a library of 100,000 games
  // with summaries would be mostly summaries), and `cover_version`, the cover file's modification
  // time in milliseconds (null without a local cover), so that a page can tell a changed cover.
  List,
  // The members of List, written as one object of arrays, one per member, each holding that member
  // of every game in the list's order: {"id":[...],"path_folder":[...],...}. Without a key per game
  // it is about half the text, and a page parses it in about half the time. Texts that many games
  // share are written once: `folders` lists the folders of the paths and covers (each up to and with
  // its last '/'), and a path is its folder's place in it (`path_folder`) and the rest
  // (`path_name`), a cover the same (`cover_folder`, `cover_name`, both null without a cover);
  // `systems` lists the systems, and `system` holds each game's place in it.
  Columns,
};

// The order of the list.
enum class GameOrder {
  // Title without regard to ASCII case, then id: the list's own order.
  Title,
  // The latest first, ties in title order; only games with that date whose file is present: what a
  // row of recently played or added games shows.
  LastPlayed,
  AddedAt,
};

// A game of the list: the place after which a piece of the list starts.
struct GameListPlace {
  std::string title;
  std::int64_t id = 0;
};

struct GameListQuery {
  // At most this many games.
  std::optional<std::uint64_t> limit;
  // Only the games after this place in the list's order: title without regard to ASCII case, then id.
  std::optional<GameListPlace> after;
  // Only the games up to this place, itself included: with `after`, one piece of the list between
  // two places, read whole whatever was added or removed elsewhere since the places were taken.
  std::optional<GameListPlace> until;
  // Only this game (when it is visible).
  std::optional<std::int64_t> game_id;
  GameFields fields = GameFields::All;
  GameOrder order = GameOrder::Title;
};

// Appends the Game of `row`'s current row (a statement selecting kGameColumns) exactly as
// game_json_compact writes that record; the first unreadable column is the error, as for
// game_from_row.
Status append_game_json(std::string& out, const Statement& row);

// Room for the whole list's text, reserved before writing it. Growing a string of tens of megabytes
// copies it into one twice as large, both resident at once, so the room is generous: pages reserved
// and never written cost no memory. It is never less than platform::kReturnedWholeBytes, so the text
// is mapped apart and goes back to the system once sent, however small the library.
std::size_t whole_list_reserve(Database& db);

// The games that are not hidden, ordered by title without regard to case then by id (or as the query
// orders them), as one JSON array; with no query, the same text as the records of list_visible_games
// dumped compactly.
Result<JsonText> visible_games_json(Database& db, const GameListQuery& query = {});
// The same text handed to `sink` in parts as they fill, never held whole (the column form holds its
// columns, not their text).
Status write_visible_games_json(Database& db, const GameListQuery& query, JsonSink& sink);

// The places ending the pieces of `every` games of the visible list in its title order (the
// every-th game, then the 2·every-th...) as [[title, id], ...]: a page asks for all the pieces at
// once, each between two places, instead of one after the other. `every` is at least 1.
Result<JsonText> piece_places_json(Database& db, std::uint64_t every);
// The same text handed to `sink` in parts as they fill.
Status write_piece_places_json(Database& db, std::uint64_t every, JsonSink& sink);

}  // namespace lumavrik::library
