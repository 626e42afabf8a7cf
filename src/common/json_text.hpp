// JSON already written as text, for replies too big to go through a tree of values (the whole
// library), and the pieces that write it exactly as nlohmann's compact dump would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lumavrik {

// One complete JSON value as text. Whoever makes it answers for its being well formed; the
// dispatcher and the bridge pass it on unchanged, shared rather than copied.
class JsonText {
 public:
  JsonText() = default;
  explicit JsonText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  const std::string& text() const { return text_ ? *text_ : empty(); }
  std::shared_ptr<const std::string> share() const {
    return text_ ? text_ : std::make_shared<const std::string>();
  }

  bool operator==(const JsonText& other) const { return text() == other.text(); }

 private:
  static const std::string& empty();
  std::shared_ptr<const std::string> text_;
};

// `value` as a JSON string, as dump(-1, ' ', false, replace) writes it: UTF-8 kept as it is, the
// control characters escaped, each invalid UTF-8 sequence replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view value);
void append_json_integer(std::string& out, std::int64_t value);
inline void append_json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace lumavrik
