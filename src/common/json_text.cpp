// The string writer matches nlohmann's serializer byte for byte on valid UTF-8 and hands anything
// else to it, so text written here and text dumped from a tree never differ.
#include "common/json_text.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace lumavrik {

const std::string& JsonText::empty() {
  static const std::string nothing;
  return nothing;
}

void append_json_string(std::string& out, std::string_view value) {
  // Most texts are printable ASCII with nothing to escape: written in one piece after one look.
  std::size_t plain_ascii = 0;
  while (plain_ascii < value.size()) {
    const auto byte = static_cast<unsigned char>(value[plain_ascii]);
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
    ++plain_ascii;
  }
  if (plain_ascii == value.size()) {
    out += '"';
    out.append(value);
    out += '"';
    return;
  }
  if (!unicode::is_valid_utf8(value.substr(plain_ascii))) {
    out += nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not written yet
  for (std::size_t i = plain_ascii; i < value.size(); ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(value.data() + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
  }
  out.append(value.data() + plain, value.size() - plain);
  out += '"';
}

void append_json_integer(std::string& out, std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace lumavrik
