// Reading JSON text from outside (the page, the services, files) as a whole. nlohmann's reader stops
// at a NUL byte as if the input ended there, skips a leading byte-order mark, and builds as deep a
// tree as the text asks for; the readers here allow none of that.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/json_nesting.hpp"
#include "common/result.hpp"

namespace lumavrik {

// Where the first NUL byte of `text` is, if any. No JSON text holds one raw.
std::optional<std::size_t> nul_byte_position(std::string_view text);

// `text` without a leading UTF-8 byte-order mark. The readers refuse one; a file that a program or an
// editor may have written with one is passed through this first.
std::string_view without_byte_order_mark(std::string_view text);

// The value of the whole text, or why it is not one JSON value nested at most `max_depth` levels.
// The reason is the reader's own message without the piece of the text it would quote, so it may go
// to a log or the page whatever the text held.
Result<nlohmann::json> parse_whole_json_or_error(std::string_view text,
                                                 std::size_t max_depth = kMaxJsonNesting);

// The same, with a discarded value in place of the reason.
nlohmann::json parse_whole_json(std::string_view text, std::size_t max_depth = kMaxJsonNesting);

}  // namespace lumavrik
