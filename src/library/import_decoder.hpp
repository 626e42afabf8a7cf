// The decoder of library export files: a JSON array of games, each an object of the Game keys or an
// array of its values. Its error messages name the fault and where it is, the way the files have
// always been reported ("missing field `title` at line 4 column 3").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "library/game.hpp"

namespace lumavrik::library {

// Decodes the whole text (valid UTF-8). One fault anywhere rejects it all; the error is the
// decoder's message followed by " at line L column C" (both from 1, the column counted in bytes).
Result<std::vector<Game>> decode_import_entries(std::string_view text);

// A double written the way the decoder's messages write floating point values: the shortest text
// that reads back the same, plain between 1e-5 and 1e16, else in exponent form ("1e20", "1.5e-7").
std::string shortest_float_text(double value);

}  // namespace lumavrik::library
