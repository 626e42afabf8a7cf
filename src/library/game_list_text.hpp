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

// Appends the Game of `row`'s current row (a statement selecting kGameColumns) exactly as
// game_json_compact writes that record; the first unreadable column is the error, as for
// game_from_row.
Status append_game_json(std::string& out, const Statement& row);

// Room for the whole list's text, reserved before writing it. Growing a string of tens of megabytes
// copies it into one twice as large, both resident at once, so the room is generous: pages reserved
// and never written cost no memory.
std::size_t whole_list_reserve(Database& db);

// The games that are not hidden, ordered by title without regard to case, as one JSON array: the
// same text as the records of list_visible_games dumped compactly. With `limit`, the first that many.
Result<JsonText> visible_games_json(Database& db, std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace lumavrik::library
