// Percent-encoding for form bodies, query strings and path segments.
#include "metadata/url_encoding.hpp"

namespace lumavrik::metadata {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  // High nibble first, in upper-case hex: byte 0xC3 gives "%C3".
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void append_form_text(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    // Every byte outside this set is escaped, including "~" and each byte of a UTF-8 sequence.
    // Example: "a b~" gives "a+b%7E".
    if (is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      append_escaped(out, c);
  }
}

}  // namespace

void append_form_field(std::string& out, std::string_view name, std::string_view value) {
  // The "&" goes only between fields, so the first field starts the string bare.
  if (!out.empty()) out += '&';
  append_form_text(out, name);
  out += '=';
  append_form_text(out, value);
}

std::string form_urlencode(std::initializer_list<FormField> fields) {
  std::string out;
  // Fields are kept in the order given; duplicate names are all written.
  for (const auto& [name, value] : fields) append_form_field(out, name, value);
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  constexpr std::string_view kEscaped = "\"#%/<>?\\`{}";
  std::string out;
  for (unsigned char c : segment) {
    // Blanks become "%20", never "+". Characters such as "&", "+" and ":" are kept. Example:
    // "Pac-Man #2" gives "Pac-Man%20%232".
    if (c <= ' ' || c >= 0x7F || kEscaped.find(static_cast<char>(c)) != std::string_view::npos)
      append_escaped(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace lumavrik::metadata
