// The string writer matches nlohmann's serializer byte for byte on valid UTF-8 and hands anything
// else to it, so text written here and text dumped from a tree never differ.
#include "common/json_text.hpp"

#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/unicode.hpp"

namespace lumavrik {

namespace {

// At most two spare buffers, each under 256 MiB: enough for two pages listing at once.
constexpr std::size_t kSpareBuffers = 2;
constexpr std::size_t kLargestSpare = std::size_t{256} << 20;

std::mutex spare_lock;
std::vector<std::string>& spares() {
  static std::vector<std::string> buffers;
  return buffers;
}

void give_back(std::string* buffer) {
  std::unique_ptr<std::string> owned(buffer);
  if (owned->capacity() > kLargestSpare) return;
  owned->clear();
  std::lock_guard guard(spare_lock);
  if (spares().size() < kSpareBuffers) spares().push_back(std::move(*owned));
}

}  // namespace

JsonText JsonText::recycling(std::string buffer) {
  JsonText text;
  text.text_ = std::shared_ptr<const std::string>(
      new std::string(std::move(buffer)),
      [](const std::string* used) { give_back(const_cast<std::string*>(used)); });
  return text;
}

const std::string& JsonText::empty() {
  static const std::string nothing;
  return nothing;
}

std::string take_text_buffer() {
  std::lock_guard guard(spare_lock);
  if (spares().empty()) return {};
  auto buffer = std::move(spares().back());
  spares().pop_back();
  return buffer;
}

void append_json_string(std::string& out, std::string_view value) {
  if (!unicode::is_valid_utf8(value)) {
    out += nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not written yet
  for (std::size_t i = 0; i < value.size(); ++i) {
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
