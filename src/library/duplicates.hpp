// The body of find_duplicates: the visible games that look like the same game, grouped. Read-only; it
// opens its own library connections.
#pragma once

#include <cstddef>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace lumavrik::library {

// How the duplicates are looked for: by how many connections side by side, each reading its own
// share of the games; 0 lets the library's size and the machine decide.
struct DuplicateSearch {
  std::size_t readers = 0;
};
// Groups of two or more visible games that look like the same game, as the JSON array of arrays of
// Game records, written straight from the rows.
Result<JsonText> find_duplicates(const DuplicateSearch& search = {});

}  // namespace lumavrik::library
