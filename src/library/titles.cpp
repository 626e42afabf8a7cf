// Display titles from file stems, and the comparison form of titles.
#include "library/titles.hpp"

#include <array>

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

std::string strip_leading_article(std::string_view title) {
  static constexpr std::array<std::string_view, 5> kArticles = {"the ", "le ", "la ", "les ", "a "};
  std::string lower = unicode::to_lower(title);
  for (auto article : kArticles) {
    if (lower.starts_with(article)) return lower.substr(article.size());
  }
  return lower;
}

}  // namespace lumavrik::library
