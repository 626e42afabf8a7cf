// The body of find_duplicates: the visible games that look like the same game, grouped. Read-only; it
// opens its own library connections.
#pragma once

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace lumavrik::library {

// Groups of two or more visible games that look like the same game, as the JSON array of arrays of
// Game records, written straight from the rows.
Result<JsonText> find_duplicates();

}  // namespace lumavrik::library
