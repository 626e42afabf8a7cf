// JSON already written as text, for replies too big to go through a tree of values (the whole
// library), and the pieces that write it exactly as nlohmann's compact dump would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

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

// Where a long JSON text goes while it is written: its parts, handed on as they fill, so that it
// is never held whole.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  // A writer hands a part on once it holds at least this many bytes.
  virtual std::size_t part_bytes() const = 0;
  // Takes the next part of the text, waiting while too much of it is still unsent; false once
  // nobody takes the text any more: the writer stops there.
  virtual bool put(std::string part) = 0;
  // Bytes handed on and not sent yet.
  virtual std::size_t unsent() const { return 0; }
};

// One JSON value that its asker may have written whole, or in parts into a sink while it is sent.
// Both give the same text.
class JsonStream {
 public:
  using Whole = std::function<Result<JsonText>()>;
  using Parts = std::function<Status(JsonSink&)>;

  JsonStream(Whole whole, Parts parts) : whole_(std::move(whole)), parts_(std::move(parts)) {}

  // Either of the two, once: each reads its source. A writer that throws fails as one that
  // answers an error, so that its reply is still ended.
  Result<JsonText> whole() const { return guarded(whole_); }
  // Fails with the first error; a sink that stops taking parts fails it too.
  Status write(JsonSink& sink) const { return guarded(parts_, sink); }

 private:
  template <typename F, typename... Args>
  static auto guarded(const F& writer, Args&... args) -> decltype(writer(args...)) {
    try {
      return writer(args...);
    } catch (const std::exception& error) {
      return fail(error.what());
    } catch (...) {
      return fail("liste interrompue");
    }
  }

  Whole whole_;
  Parts parts_;
};

// `value` as a JSON string, as dump(-1, ' ', false, replace) writes it: UTF-8 kept as it is, the
// control characters escaped, each invalid UTF-8 sequence replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view value);
void append_json_integer(std::string& out, std::int64_t value);
inline void append_json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace lumavrik
