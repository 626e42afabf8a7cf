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

enum class PirateGroup { Kept, Dropped };

// A dump's file stem without the groups that current dump sets add after the name and that the
// thumbnail sets' older names lack: "(Unl)", "(Aftermarket)" and dates, "(YYYY-MM-DD)" or "(YYYYMMDD)",
// among the groups that end the stem, and "(Pirate)" when asked. Other groups, "(Proto)", "(Beta)"
// and the region among them, stay with the blanks before them. The stem unchanged when it has none
// or has nothing else.
std::string without_dump_set_flags(std::string_view stem, PirateGroup pirate = PirateGroup::Kept);

// A dump's name without the groups in square brackets among those that end it: a serial a folder is
// named with ("[BLUS30443]") or a dump tag ("[!]"), which the thumbnail sets' names lack. The groups in
// parentheses, the region among them, stay with the blanks before them. The name unchanged when it
// has none or has nothing else.
std::string without_bracket_tags(std::string_view stem);

}  // namespace lumavrik::library
