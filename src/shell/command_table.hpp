// The fixed table of the program's commands: name, parameters, where each runs, what it answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace lumavrik::shell {

enum class ParamKind : std::uint8_t {
  // Supplied by the dispatcher, never read from the request.
  App,
  SessionsState,
  WatcherState,
  // Read from the request's arguments object by key.
  Integer,
  OptionalInteger,
  OptionalUnsigned,
  Boolean,
  Text,
  OptionalText,
  TextList,
  SettingsRecord,
};

// Whether a parameter of this kind is looked up in the request.
constexpr bool from_request(ParamKind kind) {
  return kind != ParamKind::App && kind != ParamKind::SessionsState && kind != ParamKind::WatcherState;
}

enum class CommandPath : std::uint8_t {
  Main,          // the serial main executor
  Task,          // a task of the task pool
  TaskBlocking,  // a task whose body runs as one job on the blocking pool
  // A read of the whole library: it takes its turn on the main executor, so it sees every write sent
  // before it, and its body runs on the blocking pool with a connection of its own, so the commands
  // sent after it do not wait for it.
  LibraryRead,
};

// The JSON kind of a success.
enum class ResultKind : std::uint8_t {
  Null,
  Record,
  List,
  Count,
  Text,
  OptionalText,
  Boolean,
  TextBooleanMap
};

struct Param {
  std::string_view key;
  ParamKind kind = ParamKind::App;
};

// Up to ten parameters, in decoding order, held inline so the table is one constant.
class ParamList {
 public:
  static constexpr std::size_t capacity = 10;

  constexpr ParamList(std::initializer_list<Param> params) {
    for (const auto& param : params) items_[count_++] = param;  // past capacity: not a constant
  }

  constexpr const Param* begin() const { return items_.data(); }
  constexpr const Param* end() const { return items_.data() + count_; }
  constexpr std::size_t size() const { return count_; }
  constexpr const Param& operator[](std::size_t i) const { return items_[i]; }

 private:
  std::array<Param, capacity> items_{};
  std::size_t count_ = 0;
};

struct CommandDescriptor {
  std::string_view name;
  ParamList params;
  CommandPath path = CommandPath::Main;
  ResultKind result = ResultKind::Null;
  bool never_fails = false;  // the body has no error outcome (arguments can still be refused)
};

std::span<const CommandDescriptor> command_table();

// Exact, case-sensitive match; nothing when `name` is not a command. Allocates nothing.
const CommandDescriptor* find_command(std::string_view name);

// Position of `command` in command_table().
std::size_t command_index(const CommandDescriptor& command);

}  // namespace lumavrik::shell
