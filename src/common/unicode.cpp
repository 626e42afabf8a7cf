// UTF-8 decoding follows the "maximal subpart" rule, so each bad sequence becomes one U+FFFD
// exactly as browsers and ICU do.
#include "common/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumavrik::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; on an invalid sequence returns U+FFFD and advances past the
// maximal subpart only.
char32_t next_point(std::string_view s, std::size_t& i, bool& valid) {
  // Reads bytes as unsigned so that the range checks below compare 0x80 to 0xFF rather than
  // negative values.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  valid = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t point = 0;
  // The allowed range of the first continuation byte; it narrows for some lead bytes so that
  // overlong forms, surrogates and points past U+10FFFF fail at that byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, point = b0 & 0x0F;
    // E0 needs A0 or more, or the point would fit in two bytes; ED stops at 9F, which keeps out
    // U+D800..DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, point = b0 & 0x07;
    // F0 needs 90 or more to be above U+FFFF; F4 stops at 8F so the point stays at or below
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a lead byte such as C0, C1 or F5..FF, becomes one U+FFFD by
    // itself.
    ++i;
    valid = false;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < len; ++n, ++k) {
    if (k >= s.size()) {
      // Truncated at the end: the lead and the good continuation bytes before the end are consumed
      // together.
      i = k;
      valid = false;
      return kReplacement;
    }
    unsigned char b = byte(k);
    unsigned char min = n == 1 ? lo : 0x80, max = n == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed and starts the next decode. For example, E2 82 41 gives
      // one U+FFFD for E2 82, then 'A'.
      i = k;
      valid = false;
      return kReplacement;
    }
    point = (point << 6) | (b & 0x3F);
  }
  i = k;
  return point;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  bool valid = true;
  while (i < bytes.size()) {
    // Runs of ASCII, most of any path, eight bytes at a time.
    for (std::uint64_t word = 0; i + sizeof word <= bytes.size(); i += sizeof word) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    if (i == bytes.size()) break;
    next_point(bytes, i, valid);
    if (!valid) return false;
  }
  return true;
}

// The byte count follows the range of p. For example, U+00E9 gives 0xC0|(0xE9>>6)=C3, then
// 0x80|0x29=A9.
void append_utf8(std::string& out, char32_t p) {
  if (p < 0x80) {
    out += static_cast<char>(p);
  } else if (p < 0x800) {
    out += static_cast<char>(0xC0 | (p >> 6));
    out += static_cast<char>(0x80 | (p & 0x3F));
  } else if (p < 0x10000) {
    out += static_cast<char>(0xE0 | (p >> 12));
    out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (p & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (p >> 18));
    out += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (p & 0x3F));
  }
}

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  // Each decode consumes at least one byte, so the byte count bounds the number of points.
  out.reserve(utf8.size());
  std::size_t i = 0;
  bool valid = true;
  while (i < utf8.size()) out += next_point(utf8, i, valid);
  return out;
}

std::string from_code_points(std::u32string_view points) {
  std::string out;
  out.reserve(points.size());
  for (char32_t p : points) append_utf8(out, p);
  return out;
}

std::string decode_lossy(std::string_view bytes) {
  // Valid input is copied unchanged; only invalid input goes through the decode and re-encode
  // round trip.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return from_code_points(to_code_points(bytes));
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t i = 0, count = 0;
  bool valid = true;
  while (i < utf8.size()) {
    // Each invalid subpart counts as one point, as it would once replaced by U+FFFD.
    next_point(utf8, i, valid);
    ++count;
  }
  return count;
}

std::string take_code_points(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  bool valid = true;
  if (is_valid_utf8(utf8)) {
    // Valid text is cut at a point boundary and keeps its original bytes. A count of zero gives an
    // empty string.
    for (std::size_t n = 0; n < count && i < utf8.size(); ++n) next_point(utf8, i, valid);
    return std::string(utf8.substr(0, i));
  }
  auto points = to_code_points(utf8);
  points.resize(std::min(points.size(), count));
  return from_code_points(points);
}

bool is_white_space(char32_t p) {
  return (p >= 0x09 && p <= 0x0D) || p == 0x20 || p == 0x85 || p == 0xA0 || p == 0x1680 ||
         (p >= 0x2000 && p <= 0x200A) || p == 0x2028 || p == 0x2029 || p == 0x202F || p == 0x205F ||
         p == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  bool valid = true;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t p = next_point(s, i, valid);
    // An invalid sequence ends the trim, as any non-space would.
    if (!valid || !is_white_space(p)) return s.substr(at);
  }
  return s.substr(s.size());
}

std::string_view trim_end(std::string_view s) {
  std::size_t i = 0, end = 0;
  bool valid = true;
  while (i < s.size()) {
    char32_t p = next_point(s, i, valid);
    // The scan runs forward because the maximal-subpart decoding only runs that way. If every
    // point is white space, end stays 0 and the result is empty.
    if (!valid || !is_white_space(p)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  // Both halves return views into s, so the result lives only as long as s's bytes.
  return trim_end(trim_start(s));
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> pieces;
  std::size_t i = 0, start = 0;
  bool in_piece = false, valid = true;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t p = next_point(s, i, valid);
    // Invalid bytes belong to a piece rather than separating pieces. For example, "a \t b" gives
    // "a" and "b".
    bool space = valid && is_white_space(p);
    if (space && in_piece) {
      pieces.emplace_back(s.substr(start, at - start));
      in_piece = false;
    } else if (!space && !in_piece) {
      start = at;
      in_piece = true;
    }
  }
  if (in_piece) pieces.emplace_back(s.substr(start));
  return pieces;
}

std::string to_lower(std::string_view utf8) {
  // ASCII text lower-cases to ASCII by the same rule: no need for ICU's round trip.
  if (is_ascii(utf8)) return ascii_lower(utf8);
  // ICU takes lengths as int32_t.
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale applies no language-specific rules, so 'I' maps to 'i' everywhere.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  // Comparing sizes first skips the two copies when the lengths differ. ascii_lower keeps the byte
  // count, so strings of different lengths can never match.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace lumavrik::unicode
