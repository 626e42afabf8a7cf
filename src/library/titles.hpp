// How file names become display titles and how titles are compared.
#pragma once

#include <string>
#include <string_view>

namespace lumavrik::library {

// A readable title from a file stem: bracketed parts dropped, '_' as space, white space collapsed.
std::string clean_title(std::string_view stem);

// `text` without white space, ',' and '-' at either end.
std::string_view trim_title_separators(std::string_view text);

// Lower case, without one leading "the ", "le ", "la ", "les " or "a ".
std::string strip_leading_article(std::string_view title);

// A title read from a game's own files on one line: each line break, with the white space around it,
// becomes one space, and is dropped at either end. A parameter file may break a long title in two.
std::string title_on_one_line(std::string_view title);

}  // namespace lumavrik::library
