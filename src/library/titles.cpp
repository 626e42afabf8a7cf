// Display titles from file stems, and the comparison form of titles.
#include "library/titles.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "common/unicode.hpp"

namespace lumavrik::library {
namespace {

bool is_separator(char32_t point) {
  return point == U',' || point == U'-' || unicode::is_white_space(point);
}

// The White_Space characters and title separators among ASCII characters.
bool is_ascii_white_space(char c) {
  return (c >= 0x09 && c <= 0x0D) || c == ' ';
}
bool is_ascii_separator(char c) {
  return c == ',' || c == '-' || is_ascii_white_space(c);
}

// Length in bytes of the UTF-8 sequence starting with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool is_line_break(char32_t point) {
  return (point >= U'\n' && point <= U'\r') || point == U'\u0085' || point == U'\u2028' || point == U'\u2029';
}

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD" or "YYYYMMDD", as dump sets date their prototypes and undated releases.
bool is_date(std::string_view text) {
  if (text.size() == 8) return all_digits(text);
  return text.size() == 10 && all_digits(text.substr(0, 4)) && text[4] == '-' &&
         all_digits(text.substr(5, 2)) && text[7] == '-' && all_digits(text.substr(8, 2));
}

bool is_dump_set_flag(std::string_view group, PirateGroup pirate) {
  if (group == "(Unl)" || group == "(Aftermarket)") return true;
  if (group == "(Pirate)") return pirate == PirateGroup::Dropped;
  return group.starts_with('(') && is_date(group.substr(1, group.size() - 2));
}

}  // namespace

std::string_view trim_title_separators(std::string_view text) {
  // Walk code point by code point so a multi-byte White_Space character is trimmed whole.
  auto points = unicode::to_code_points(text);
  std::size_t first = 0;
  std::size_t skip_bytes = 0;
  while (first < points.size() && is_separator(points[first])) {
    skip_bytes += sequence_length(static_cast<unsigned char>(text[skip_bytes]));
    ++first;
  }
  std::string_view rest = text.substr(std::min(skip_bytes, text.size()));
  std::size_t last = points.size();
  while (last > first && is_separator(points[last - 1])) {
    --last;
    // Drop the final code point: back up over continuation bytes to its lead byte.
    std::size_t end = rest.size();
    do {
      --end;
    } while (end > 0 && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80);
    rest = rest.substr(0, end);
  }
  return rest;
}

std::string clean_title(std::string_view stem) {
  std::string kept;
  kept.reserve(stem.size());
  int parens = 0;
  int brackets = 0;
  for (char c : stem) {
    switch (c) {
      case '(':
        ++parens;
        continue;
      case ')':
        if (parens > 0) --parens;
        continue;
      case '[':
        ++brackets;
        continue;
      case ']':
        if (brackets > 0) --brackets;
        continue;
      default:
        break;
    }
    // Bytes of multi-byte characters are never brackets, so byte-wise copying keeps characters whole.
    if (parens == 0 && brackets == 0) kept.push_back(c == '_' ? ' ' : c);
  }
  if (unicode::is_ascii(kept)) {
    // Each White_Space character of ASCII text is one byte: words are joined and separators trimmed
    // in place, with no pieces or code points made (most file names are ASCII).
    std::size_t length = 0;
    bool gap = false;
    for (char c : kept) {
      if (is_ascii_white_space(c)) {
        gap = length > 0;
        continue;
      }
      if (gap) kept[length++] = ' ';
      gap = false;
      kept[length++] = c;
    }
    kept.resize(length);
    while (!kept.empty() && is_ascii_separator(kept.back())) kept.pop_back();
    std::size_t first = 0;
    while (first < kept.size() && is_ascii_separator(kept[first])) ++first;
    kept.erase(0, first);
    if (!kept.empty()) return kept;
    return std::string(unicode::trim(stem));
  }
  std::string joined;
  for (const auto& piece : unicode::split_white_space(kept)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
  }
  std::string_view title = trim_title_separators(joined);
  if (!title.empty()) return std::string(title);
  return std::string(unicode::trim(stem));
}

std::string title_on_one_line(std::string_view title) {
  // Every line break is a byte below 0x20 or begins with 0xC2 or 0xE2.
  if (title.find_first_of("\n\v\f\r\xC2\xE2") == std::string_view::npos) return std::string(title);
  const std::u32string points = unicode::to_code_points(title);
  std::u32string joined;
  for (std::size_t i = 0; i < points.size();) {
    if (!unicode::is_white_space(points[i])) {
      joined.push_back(points[i++]);
      continue;
    }
    std::size_t end = i;
    bool breaks = false;
    for (; end < points.size() && unicode::is_white_space(points[end]); ++end)
      breaks |= is_line_break(points[end]);
    if (!breaks) {
      joined.append(points, i, end - i);
    } else if (i > 0 && end < points.size()) {
      joined.push_back(U' ');
    }
    i = end;
  }
  return unicode::from_code_points(joined);
}

namespace {

// `stem` without those of the groups that end it that `drop` picks, the others kept with the blanks
// before them; unchanged when none is picked or nothing would be left.
template <typename Drop>
std::string without_trailing_groups(std::string_view stem, Drop&& drop) {
  // The groups that end the stem, last first: [open, close] of each.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t end = stem.size();;) {
    while (end > 0 && stem[end - 1] == ' ') --end;
    if (end == 0 || (stem[end - 1] != ')' && stem[end - 1] != ']')) break;
    const auto open = stem.rfind(stem[end - 1] == ')' ? '(' : '[', end - 1);
    if (open == std::string_view::npos) break;
    groups.emplace_back(open, end);
    end = open;
  }
  std::ranges::reverse(groups);
  if (groups.empty()) return std::string(stem);
  // The name before the groups, then each kept group with the blanks that stood before it.
  std::size_t name_end = groups.front().first;
  while (name_end > 0 && stem[name_end - 1] == ' ') --name_end;
  if (name_end == 0) return std::string(stem);
  std::string kept(stem.substr(0, name_end));
  bool dropped = false;
  std::size_t from = name_end;
  for (const auto& [open, end] : groups) {
    if (drop(stem.substr(open, end - open))) {
      dropped = true;
    } else {
      kept += stem.substr(from, end - from);
    }
    from = end;
  }
  if (!dropped) return std::string(stem);
  return kept + std::string(stem.substr(from));
}

}  // namespace

std::string without_dump_set_flags(std::string_view stem, PirateGroup pirate) {
  return without_trailing_groups(
      stem, [pirate](std::string_view group) { return is_dump_set_flag(group, pirate); });
}

std::string without_bracket_tags(std::string_view stem) {
  return without_trailing_groups(stem, [](std::string_view group) { return group.starts_with('['); });
}

std::string strip_leading_article(std::string_view title) {
  static constexpr std::array<std::string_view, 5> kArticles = {"the ", "le ", "la ", "les ", "a "};
  std::string lower = unicode::to_lower(title);
  for (auto article : kArticles) {
    if (lower.starts_with(article)) return lower.substr(article.size());
  }
  return lower;
}

}  // namespace lumavrik::library
