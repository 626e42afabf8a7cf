// A check run on JSON text from outside before it is parsed into a tree: copying, dumping and
// destroying a tree recurse once per level, so a deep enough message would exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumavrik {

// Enough for every message the page sends (a Settings record is three levels deep).
inline constexpr std::size_t kMaxJsonNesting = 64;

// Whether no array or object in `text` lies deeper than `limit` levels, brackets inside strings
// aside. Says nothing about the text being valid JSON otherwise.
bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace lumavrik
