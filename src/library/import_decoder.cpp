// A streaming decoder made for one shape, the export file. It reads the text once, front to back,
// and stops at the first fault in reading order, so a type error early in the file is reported
// before a syntax error further on. General JSON readers reject the same files but word and place
// their errors differently, which would change what users have always been shown.
#include "library/import_decoder.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <variant>

#include "common/unicode.hpp"

namespace lumavrik::library {
namespace {

// Values may nest this deep, the outer array included, before the decoder gives up.
constexpr int kDepthLimit = 128;
// The number of Game fields and of entries in fields(); game_from_list reads at most this many
// values and game_from_object sizes its seen flags by it, so it must match the table's length.
constexpr std::size_t kRecordFields = 25;
// A list-form entry with fewer values than this fails with "invalid length"; from this count on,
// values may be left off and those fields keep their Game defaults.
constexpr std::size_t kRequiredListValues = 6;
// The expected type named in integer messages, as in "invalid type: floating point `1.5`, expected
// i64".
constexpr std::string_view kInteger = "i64";

// Thrown inside this file only; decode_import_entries turns it into the error value.
struct Fault {
  // The message alone; with_position adds the line and column.
  std::string message;
  // Byte offset in the whole text that with_position counts lines and columns up to.
  std::size_t index;
};

enum class Validate { Yes, No };

// A number as the text spelled it: a whole number that fits 64 bits keeps its sign and digits,
// anything else (fractions, exponents, -0, larger numbers) is a double.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// Quotes a string for "invalid type" messages: quote, backslash, newline, return, tab and NUL get
// short escapes, other control points and DEL are written in hex, and every other code point is
// written back as UTF-8.
std::string rust_debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t point : unicode::to_code_points(text)) {
    switch (point) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (point < 0x20 || point == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(point));
        else
          unicode::append_utf8(out, point);
    }
  }
  out += '"';
  return out;
}

// Both integer kinds read "integer `n`"; a double goes through shortest_float_text, so 1e3 reads
// "floating point `1000.0`".
std::string describe_number(const Number& number) {
  if (auto* u = std::get_if<std::uint64_t>(&number)) return fmt::format("integer `{}`", *u);
  if (auto* i = std::get_if<std::int64_t>(&number)) return fmt::format("integer `{}`", *i);
  return fmt::format("floating point `{}`", shortest_float_text(std::get<double>(number)));
}

double parse_double(std::string_view text) {
  // strtod in the "C" locale: the decimal point is always '.', and overflow gives HUGE_VAL.
  static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a NUL-terminated string, and the view points into the middle of the text.
  std::string copy(text);
  // number() has already checked the syntax, so the end pointer is not needed.
  return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

// Takes int so that peek()'s -1 at the end is simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// -1 for any byte that is not a hex digit; hex_escape still reads all four before failing.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A forward-only cursor over the whole text with a nesting budget; GameDecoder reads the Game
// shapes through it, and skip_value reads any other value.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The byte at the current index, or -1 at the end.
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  // No bounds check: callers eat only a byte they have already seen through peek or
  // skip_white_space.
  void eat() { ++index_; }
  // At the end returns -1 and leaves the index where it is.
  int next() {
    int c = peek();
    if (c >= 0) ++index_;
    return c;
  }
  // Only the four JSON white space bytes count; returns the first other byte, or -1 at the end.
  int skip_white_space() {
    while (index_ < text_.size()) {
      char c = text_[index_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++index_;
    }
    return peek();
  }

  // A fault found after reading its last byte, placed on that byte.
  [[noreturn]] void fail_here(std::string message) const { throw Fault{std::move(message), index_}; }
  // A fault found by looking at the next byte, placed on that byte.
  [[noreturn]] void fail_ahead(std::string message) const {
    // Clamped so that a fault at the end of the text is placed on its end, never past it.
    throw Fault{std::move(message), std::min(index_ + 1, text_.size())};
  }

  // At most as many entries as the text holds opening braces (exports write each entry as an object),
  // and no more than one per kRoomPerEntry bytes (an export's entry takes several hundred): reserving
  // that room up front spares moving every entry read so far each time a large list outgrows its
  // storage. Entries written as lists only make the list grow as it goes.
  std::size_t entries_at_most() const {
    // With kRoomPerEntry 256, a 10,000-byte text holding 50 braces reserves min(50, 39) = 39
    // entries.
    constexpr std::size_t kRoomPerEntry = 256;
    // Returns before memchr is given the data of an empty view.
    if (text_.empty()) return 0;
    std::size_t braces = 0;
    for (const char* at = text_.data();
         const auto* found = static_cast<const char*>(
             std::memchr(at, '{', static_cast<std::size_t>(text_.data() + text_.size() - at)));
         at = found + 1)
      ++braces;
    return std::min(braces, text_.size() / kRoomPerEntry);
  }

  // depth_ counts down from kDepthLimit, so the 128th level open at once fails; each enter needs a
  // leave after its closing bracket is eaten.
  void enter() {
    if (--depth_ == 0) fail_ahead("recursion limit exceeded");
  }
  void leave() { ++depth_; }

  // Reads the rest of a keyword whose first byte is already eaten; "nul" at the end fails as EOF,
  // "nulx" as expected ident, placed after the byte that differed.
  void ident(std::string_view rest) {
    for (char expected : rest) {
      int c = next();
      if (c < 0) fail_here("EOF while parsing a value");
      if (c != static_cast<unsigned char>(expected)) fail_here("expected ident");
    }
  }

  // Called after the opening quote.
  std::string string(Validate validate) {
    std::string out;
    string_into(out, validate);
    return out;
  }

  // The same into `out`, emptied first: a buffer used again and again keeps its room.
  void string_into(std::string& out, Validate validate) {
    // clear keeps the capacity, which is what makes reuse worth it.
    out.clear();
    for (;;) {
      // Plain bytes are copied a run at a time; only a quote, a backslash or a control byte stops
      // the scan.
      std::size_t start = index_;
      while (index_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++index_;
      }
      out.append(text_.substr(start, index_ - start));
      int c = peek();
      if (c < 0) fail_here("EOF while parsing a string");
      eat();
      if (c == '"') return;
      // Any raw byte below 0x20 inside a string is a fault.
      if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      escape(out, validate);
    }
  }

  // Called with the cursor on the first digit; for a negative number the '-' is already eaten,
  // which is why start steps back one, so parse_double sees the sign.
  Number number(bool positive, Validate validate) {
    std::size_t start = positive ? index_ : index_ - 1;
    bool is_integer = true;
    bool fits = true;
    // Accumulates every digit; fits turns false once the value would pass 2^64-1
    // (18446744073709551616 fails on its last digit), and the wrapped significand is then not
    // used.
    std::uint64_t significand = 0;
    int c = next();
    if (c < 0) {
      if (validate == Validate::No) fail_here("invalid number");
      fail_here("EOF while parsing a value");
    }
    if (c == '0') {
      // A leading zero followed by a digit, as in "01", fails on the second digit.
      if (is_digit(peek())) fail_ahead("invalid number");
    } else if (c >= '1' && c <= '9') {
      significand = static_cast<std::uint64_t>(c - '0');
      while (is_digit(peek())) {
        auto digit = static_cast<std::uint64_t>(peek() - '0');
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        significand = significand * 10 + digit;
        eat();
      }
    } else {
      fail_here("invalid number");
    }
    if (peek() == '.') {
      is_integer = false;
      eat();
      bool any = false;
      while (is_digit(peek())) {
        eat();
        any = true;
      }
      // "1." with no digit after the point fails; at the very end of the text, when validating,
      // the message is EOF instead.
      if (!any) {
        if (peek() < 0 && validate == Validate::Yes) fail_ahead("EOF while parsing a value");
        fail_ahead("invalid number");
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      is_integer = false;
      eat();
      if (peek() == '+' || peek() == '-') eat();
      // An exponent needs at least one digit after its optional sign: "1e" and "1e+" fail.
      int first = next();
      if (first < 0 && validate == Validate::Yes) fail_here("EOF while parsing a value");
      if (!is_digit(first)) fail_here("invalid number");
      while (is_digit(peek())) eat();
    }
    // A skipped number is never converted.
    if (validate == Validate::No) return std::uint64_t{0};
    if (is_integer && fits) {
      if (positive) return significand;
      // -0 and values below the signed minimum are read as doubles.
      if (significand != 0 && significand <= std::uint64_t{1} << 63)
        return static_cast<std::int64_t>(0 - significand);
    }
    // Fractions, exponents, -0 and whole numbers beyond 64 bits all reach parse_double.
    double value = parse_double(text_.substr(start, index_ - start));
    // Only overflow to infinity fails, as for 1e400; a value too small becomes 0 and is accepted.
    if (std::isinf(value)) fail_here("number out of range");
    return value;
  }

  // Skips one value of any shape, checking its syntax only.
  void skip_value() {
    int c = skip_white_space();
    switch (c) {
      case -1:
        fail_ahead("EOF while parsing a value");
      case 'n':
        eat();
        ident("ull");
        return;
      case 't':
        eat();
        ident("rue");
        return;
      case 'f':
        eat();
        ident("alse");
        return;
      case '-':
        eat();
        number(false, Validate::No);
        return;
      case '"':
        eat();
        string(Validate::No);
        return;
      // Brackets are left uneaten: skip_list and skip_object call enter before eating, so depth is
      // checked first.
      case '[':
        skip_list();
        return;
      case '{':
        skip_object();
        return;
      default:
        if (is_digit(c)) {
          number(true, Validate::No);
          return;
        }
        fail_ahead("expected value");
    }
  }

  std::size_t index() const { return index_; }
  std::string_view text() const { return text_; }

 private:
  // The same syntax checks and messages as the Game list reading, building nothing.
  void skip_list() {
    enter();
    eat();
    int c = skip_white_space();
    if (c == ']') {
      eat();
      leave();
      return;
    }
    if (c < 0) fail_ahead("EOF while parsing a list");
    for (;;) {
      skip_value();
      c = skip_white_space();
      if (c == ',') {
        eat();
        continue;
      }
      if (c == ']') break;
      if (c < 0) fail_ahead("EOF while parsing a list");
      fail_ahead("expected `,` or `]`");
    }
    eat();
    leave();
  }

  // Keys are read without decoding, and duplicates are not looked for here.
  void skip_object() {
    enter();
    eat();
    int c = skip_white_space();
    if (c == '}') {
      eat();
      leave();
      return;
    }
    if (c < 0) fail_ahead("EOF while parsing an object");
    for (;;) {
      c = skip_white_space();
      if (c < 0) fail_ahead("EOF while parsing an object");
      if (c != '"') fail_ahead("key must be a string");
      eat();
      string(Validate::No);
      c = skip_white_space();
      if (c < 0) fail_ahead("EOF while parsing an object");
      if (c != ':') fail_ahead("expected `:`");
      eat();
      skip_value();
      c = skip_white_space();
      if (c == ',') {
        eat();
        continue;
      }
      if (c == '}') break;
      if (c < 0) fail_ahead("EOF while parsing an object");
      fail_ahead("expected `,` or `}`");
    }
    eat();
    leave();
  }

  std::uint32_t hex_escape() {
    // With fewer than four bytes left, the index moves to the end so the fault is placed there.
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      fail_here("EOF while parsing a string");
    }
    std::uint32_t value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(text_[index_ + i]);
      valid = valid && digit >= 0;
      value = value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    index_ += 4;
    if (!valid) fail_here("invalid escape");
    return value;
  }

  // Called after the backslash has been eaten.
  void escape(std::string& out, Validate validate) {
    int c = next();
    switch (c) {
      case -1:
        fail_here("EOF while parsing a string");
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        fail_here("invalid escape");
    }
    std::uint32_t first = hex_escape();
    // A skipped value's text is never used, so its escapes are only checked for their form.
    if (validate == Validate::No) return;
    // A low surrogate (DC00 to DFFF) with no high one before it fails.
    if (first >= 0xDC00 && first <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    // Not a high surrogate: the code point is written as it is.
    if (first < 0xD800 || first > 0xDBFF) {
      unicode::append_utf8(out, static_cast<char32_t>(first));
      return;
    }
    // A high surrogate must be followed at once by a backslash, a 'u' and a low surrogate.
    for (char expected : {'\\', 'u'}) {
      int got = peek();
      if (got < 0) fail_here("EOF while parsing a string");
      eat();
      if (got != expected) fail_here("unexpected end of hex escape");
    }
    std::uint32_t second = hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) fail_here("lone leading surrogate in hex escape");
    std::uint32_t point = (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
    if (point > 0x10FFFF) fail_here("invalid unicode code point");
    unicode::append_utf8(out, static_cast<char32_t>(point));
  }

  // A view: the text must outlive the Reader, which decode_import_entries ensures by keeping both
  // within its call.
  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = kDepthLimit;
};

// Reads values of the kinds the Game record holds, with the messages of a type mismatch.
class GameDecoder {
 public:
  // Holds the Reader by reference and shares its index and depth.
  explicit GameDecoder(Reader& reader) : r_(reader) {}

  // The top level must be a list of Games, each an object or a list; after its closing bracket
  // only white space may follow.
  std::vector<Game> entries() {
    std::vector<Game> games;
    games.reserve(r_.entries_at_most());
    int c = r_.skip_white_space();
    if (c < 0) r_.fail_ahead("EOF while parsing a value");
    // A top-level object fails as "invalid type: map, expected a sequence".
    if (c != '[') invalid_type("a sequence");
    r_.enter();
    r_.eat();
    bool first = true;
    while (next_element(first)) games.push_back(game());
    end_list();
    r_.leave();
    if (r_.skip_white_space() >= 0) r_.fail_ahead("trailing characters");
    return games;
  }

 private:
  enum class Kind { Integer, OptionalInteger, Flag, Text, OptionalText, Tags };

  // read parses one value at the cursor into its field of the Game.
  struct Field {
    std::string_view key;
    Kind kind;
    bool required;  // in the object form: absent is an error
    std::function<void(Game&, GameDecoder&)> read;
  };

  static const std::vector<Field>& fields() {
    using D = GameDecoder;
    // The record's field order: game_from_list reads values by their place here, and
    // game_from_object's guess at the next key relies on it. required applies to objects only; id,
    // path, system, title and metadata_checked are required.
    static const std::vector<Field> table = {
        {"id", Kind::Integer, true, [](Game& g, D& d) { g.id = d.integer(); }},
        {"path", Kind::Text, true, [](Game& g, D& d) { g.path = d.text(); }},
        {"system", Kind::Text, true, [](Game& g, D& d) { g.system = d.text(); }},
        {"title", Kind::Text, true, [](Game& g, D& d) { g.title = d.text(); }},
        {"cover_path", Kind::OptionalText, false, [](Game& g, D& d) { g.cover_path = d.optional_text(); }},
        {"metadata_checked", Kind::Flag, true, [](Game& g, D& d) { g.metadata_checked = d.flag(); }},
        {"favorite", Kind::Flag, false, [](Game& g, D& d) { g.favorite = d.flag(); }},
        {"play_count", Kind::Integer, false, [](Game& g, D& d) { g.play_count = d.integer(); }},
        {"play_time_secs", Kind::Integer, false, [](Game& g, D& d) { g.play_time_secs = d.integer(); }},
        {"last_played", Kind::OptionalInteger, false,
         [](Game& g, D& d) { g.last_played = d.optional_integer(); }},
        {"added_at", Kind::Integer, false, [](Game& g, D& d) { g.added_at = d.integer(); }},
        {"kind", Kind::OptionalText, false, [](Game& g, D& d) { g.kind = d.optional_text(); }},
        {"game_id", Kind::OptionalText, false, [](Game& g, D& d) { g.game_id = d.optional_text(); }},
        {"size_bytes", Kind::OptionalInteger, false,
         [](Game& g, D& d) { g.size_bytes = d.optional_integer(); }},
        {"missing", Kind::Flag, false, [](Game& g, D& d) { g.missing = d.flag(); }},
        {"title_locked", Kind::Flag, false, [](Game& g, D& d) { g.title_locked = d.flag(); }},
        {"rating", Kind::Integer, false, [](Game& g, D& d) { g.rating = d.integer(); }},
        {"notes", Kind::OptionalText, false, [](Game& g, D& d) { g.notes = d.optional_text(); }},
        {"tags", Kind::Tags, false, [](Game& g, D& d) { g.tags = d.tags(); }},
        {"launch_args", Kind::OptionalText, false, [](Game& g, D& d) { g.launch_args = d.optional_text(); }},
        {"year", Kind::OptionalInteger, false, [](Game& g, D& d) { g.year = d.optional_integer(); }},
        {"genres", Kind::OptionalText, false, [](Game& g, D& d) { g.genres = d.optional_text(); }},
        {"developer", Kind::OptionalText, false, [](Game& g, D& d) { g.developer = d.optional_text(); }},
        {"summary", Kind::OptionalText, false, [](Game& g, D& d) { g.summary = d.optional_text(); }},
        {"resolution", Kind::OptionalText, false, [](Game& g, D& d) { g.resolution = d.optional_text(); }},
    };
    return table;
  }

  // Moves to the next element of a list: false at its closing bracket (left unread).
  bool next_element(bool& first) {
    int c = r_.skip_white_space();
    if (c == ']') return false;
    if (c == ',' && !first) {
      r_.eat();
      c = r_.skip_white_space();
    } else if (c >= 0) {
      if (!first) r_.fail_ahead("expected `,` or `]`");
      first = false;
    } else {
      r_.fail_ahead("EOF while parsing a list");
    }
    if (c == ']') r_.fail_ahead("trailing comma");
    if (c < 0) r_.fail_ahead("EOF while parsing a value");
    return true;
  }

  // After a list-form Game's 25 values, a further comma and value fails as "trailing characters".
  void end_list() {
    int c = r_.skip_white_space();
    if (c == ']') {
      r_.eat();
      return;
    }
    if (c == ',') {
      r_.eat();
      if (r_.skip_white_space() == ']') r_.fail_ahead("trailing comma");
      r_.fail_ahead("trailing characters");
    }
    if (c < 0) r_.fail_ahead("EOF while parsing a list");
    r_.fail_ahead("expected `,` or `]`");
  }

  // The value ahead does not have the expected kind: read it to describe it, then fail.
  [[noreturn]] void invalid_type(std::string_view expected) {
    std::string found;
    int c = r_.skip_white_space();
    switch (c) {
      case 'n':
        r_.eat();
        r_.ident("ull");
        found = "null";
        break;
      case 't':
        r_.eat();
        r_.ident("rue");
        found = "boolean `true`";
        break;
      case 'f':
        r_.eat();
        r_.ident("alse");
        found = "boolean `false`";
        break;
      case '-':
        r_.eat();
        found = describe_number(r_.number(false, Validate::Yes));
        break;
      case '"':
        r_.eat();
        // The string's escapes are decoded before it is quoted for the message.
        found = "string " + rust_debug_quoted(r_.string(Validate::Yes));
        break;
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (!is_digit(c)) r_.fail_ahead("expected value");
        found = describe_number(r_.number(true, Validate::Yes));
    }
    r_.fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  void expect_value() {
    if (r_.skip_white_space() < 0) r_.fail_ahead("EOF while parsing a value");
  }

  // Only whole numbers within int64: 9223372036854775808 fails as an invalid value, while
  // -9223372036854775809 is read as a double and fails as "invalid type: floating point
  // `-9.223372036854776e18`".
  std::int64_t integer() {
    expect_value();
    int c = r_.peek();
    Number number;
    if (c == '-') {
      r_.eat();
      number = r_.number(false, Validate::Yes);
    } else if (is_digit(c)) {
      number = r_.number(true, Validate::Yes);
    } else {
      invalid_type(kInteger);
    }
    if (auto* i = std::get_if<std::int64_t>(&number)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&number)) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(*u);
      r_.fail_here(fmt::format("invalid value: {}, expected {}", describe_number(number), kInteger));
    }
    r_.fail_here(fmt::format("invalid type: {}, expected {}", describe_number(number), kInteger));
  }

  bool flag() {
    expect_value();
    int c = r_.peek();
    if (c == 't') {
      r_.eat();
      r_.ident("rue");
      return true;
    }
    if (c == 'f') {
      r_.eat();
      r_.ident("alse");
      return false;
    }
    invalid_type("a boolean");
  }

  std::string text() {
    expect_value();
    if (r_.peek() != '"') invalid_type("a string");
    r_.eat();
    return r_.string(Validate::Yes);
  }

  // Consumes only a value starting with 'n'; one that is not exactly null fails in ident.
  bool null_ahead() {
    if (r_.skip_white_space() != 'n') return false;
    r_.eat();
    r_.ident("ull");
    return true;
  }

  std::optional<std::int64_t> optional_integer() {
    if (null_ahead()) return std::nullopt;
    return integer();
  }

  std::optional<std::string> optional_text() {
    if (null_ahead()) return std::nullopt;
    return text();
  }

  // Every element must be a string, so [null] fails with "expected a string"; the list counts
  // toward the depth limit.
  std::vector<std::string> tags() {
    expect_value();
    if (r_.peek() != '[') invalid_type("a sequence");
    r_.enter();
    r_.eat();
    std::vector<std::string> out;
    bool first = true;
    while (next_element(first)) out.push_back(text());
    end_list();
    r_.leave();
    return out;
  }

  Game game() {
    expect_value();
    int c = r_.peek();
    if (c == '{') return game_from_object();
    if (c == '[') return game_from_list();
    invalid_type("struct Game");
  }

  // Values in field order, six to twenty-five of them: [1,"p","s","t",null,false] leaves the rest
  // at their defaults, and five values fail as "invalid length 5".
  Game game_from_list() {
    r_.enter();
    r_.eat();
    Game game;
    bool first = true;
    const auto& table = fields();
    for (std::size_t i = 0; i < kRecordFields; ++i) {
      if (!next_element(first)) {
        if (i < kRequiredListValues) {
          // Eats the closing bracket so the fault is placed after it.
          r_.eat();
          r_.fail_here(fmt::format("invalid length {}, expected struct Game with 25 elements", i));
        }
        break;
      }
      table[i].read(game, *this);
    }
    end_list();
    r_.leave();
    return game;
  }

  // Keys may come in any order; unknown keys are skipped, a repeated known key fails, and required
  // keys are checked only after the closing brace.
  Game game_from_object() {
    r_.enter();
    r_.eat();
    Game game;
    const auto& table = fields();
    std::array<bool, kRecordFields> seen{};
    // Exports write the keys in the record's order: the key after the last one is looked at first.
    std::size_t expected = 0;
    bool first = true;
    for (;;) {
      int c = r_.skip_white_space();
      if (c == '}') break;
      if (c == ',' && !first) {
        r_.eat();
        c = r_.skip_white_space();
      } else if (c >= 0) {
        if (!first) r_.fail_ahead("expected `,` or `}`");
        first = false;
      } else {
        r_.fail_ahead("EOF while parsing an object");
      }
      if (c == '}') r_.fail_ahead("trailing comma");
      if (c < 0) r_.fail_ahead("EOF while parsing a value");
      if (c != '"') r_.fail_ahead("key must be a string");
      r_.eat();
      r_.string_into(key_, Validate::Yes);
      const std::string& key = key_;
      // When keys come in record order, every lookup matches at the first comparison; otherwise
      // the table is scanned from its start.
      std::size_t found = expected;
      if (found >= table.size() || table[found].key != key) {
        found = 0;
        while (found < table.size() && table[found].key != key) ++found;
      }
      // For an unknown key found is the table's size, so expected passes the end and forces a scan
      // next time.
      expected = found + 1;
      // Checked before the colon, so the fault is placed right after the repeated key.
      if (found < table.size() && seen[found]) r_.fail_here(fmt::format("duplicate field `{}`", key));
      c = r_.skip_white_space();
      if (c < 0) r_.fail_ahead("EOF while parsing an object");
      if (c != ':') r_.fail_ahead("expected `:`");
      r_.eat();
      if (found == table.size()) {
        r_.skip_value();
        continue;
      }
      seen[found] = true;
      table[found].read(game, *this);
    }
    // Eats the closing brace, so a missing field is reported after it.
    r_.eat();
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].required && !seen[i]) r_.fail_here(fmt::format("missing field `{}`", table[i].key));
    r_.leave();
    return game;
  }

  Reader& r_;
  // Reused for each key, so reading keys does not allocate once its room is large enough.
  std::string key_;  // the key being read, its room kept from one to the next
};

std::string with_position(const Fault& fault, std::string_view text) {
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < fault.index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", fault.message, line, fault.index - line_start);
}

}  // namespace

// Every Fault thrown while decoding becomes one error carrying its message and position.
Result<std::vector<Game>> decode_import_entries(std::string_view text) {
  Reader reader(text);
  try {
    return GameDecoder(reader).entries();
  } catch (const Fault& fault) {
    return fail(with_position(fault, text));
  }
}

std::string shortest_float_text(double value) {
  // Zero is handled before to_chars, keeping the sign of -0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is left for from_chars to
  // read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // `point` is where the decimal point falls after the digits' first one: 10^(point-1) <= |value|.
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;
  std::string out = sign;
  // Up to sixteen digits before the point, written out with trailing zeros and ".0": 1e3 gives
  // "1000.0".
  if (point >= length && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (length == 1) {
    out += fmt::format("{}e{}", digits, point - 1);
  } else {
    out += fmt::format("{}.{}e{}", digits.substr(0, 1), digits.substr(1), point - 1);
  }
  return out;
}

}  // namespace lumavrik::library
