// Text helpers shared by every subsystem: UTF-8 checks, Unicode White_Space trimming and
// splitting, and the two case foldings the program uses (full Unicode lower case, ASCII only).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumavrik::unicode {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The code points of valid UTF-8 text; invalid sequences count as U+FFFD.
std::u32string to_code_points(std::string_view utf8);
std::string from_code_points(std::u32string_view points);
void append_utf8(std::string& out, char32_t point);

// Number of code points (not bytes).
std::size_t code_point_count(std::string_view utf8);
// The first `count` code points.
std::string take_code_points(std::string_view utf8, std::size_t count);

// The Unicode White_Space property (U+0009..000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t point);

std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Splits at runs of white space; no empty pieces.
std::vector<std::string> split_white_space(std::string_view utf8);

// Full Unicode lower-case mapping (ICU, root locale).
std::string to_lower(std::string_view utf8);
// Every byte below 0x80.
bool is_ascii(std::string_view text);
// Lower-cases A-Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

}  // namespace lumavrik::unicode
