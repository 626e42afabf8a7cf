// The registry of command bodies: one callable per command name of the table.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "shell/application.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_request.hpp"
#include "shell/command_table.hpp"

namespace lumavrik::shell {

// A body gets the application handle and the decoded arguments; it answers the JSON of a success
// (a tree or text already written) or the message of a failure.
using CommandBody = std::function<Result<CommandValue>(Application&, const Arguments&)>;
// How many entries the body would answer for these arguments, counted no further than the second
// argument + 1, without building its reply.
using CountBody = std::function<Result<std::uint64_t>(const Arguments&, std::uint64_t)>;

namespace detail {

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
template <typename T>
struct IsExpected<Result<T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
CommandValue value_json(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsOptional<V>::value)
    return value ? value_json(*std::forward<T>(value)) : CommandValue(nlohmann::ordered_json(nullptr));
  else if constexpr (std::is_same_v<V, JsonText> || std::is_same_v<V, JsonStream>)
    return CommandValue(std::forward<T>(value));
  else if constexpr (std::is_constructible_v<nlohmann::ordered_json, V>)
    return nlohmann::ordered_json(std::forward<T>(value));
  else
    return nlohmann::ordered_json(nlohmann::json(std::forward<T>(value)));
}

}  // namespace detail

// The JSON answer of a body's return value: a Result or Status carries its error through; nothing
// (void, Status) answers null; an optional answers null when empty; JsonText and JsonStream are
// passed on as they stand; anything else goes through nlohmann's to_json.
template <typename R>
Result<CommandValue> to_command_result(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (detail::IsExpected<V>::value) {
    if (!result) return fail(std::forward<R>(result).error());
    if constexpr (std::is_void_v<typename V::value_type>)
      return CommandValue(nlohmann::ordered_json(nullptr));
    else
      return detail::value_json(*std::forward<R>(result));
  } else {
    return detail::value_json(std::forward<R>(result));
  }
}

class CommandBodies {
 public:
  CommandBodies();

  // A name outside the table or a second body for one name is a wiring mistake: std::logic_error.
  void add(std::string_view name, CommandBody body);

  // Wires a typed body in one line. `body` takes (Application&, const Arguments&) or
  // (const Arguments&) and returns void, a value, an optional, Status or Result<T>; see
  // to_command_result for the JSON answered.
  template <typename F>
  void bind(std::string_view name, F body) {
    add(name, [body = std::move(body)](Application& app, const Arguments& args) -> Result<CommandValue> {
      if constexpr (std::is_invocable_v<const F&, Application&, const Arguments&>) {
        return answer([&] { return body(app, args); });
      } else {
        static_assert(std::is_invocable_v<const F&, const Arguments&>,
                      "a body takes (Application&, const Arguments&) or (const Arguments&)");
        return answer([&] { return body(args); });
      }
    });
  }

  // Nothing when the command has no body yet.
  const CommandBody* find(const CommandDescriptor& command) const;

  // The count of a command whose reply may list much of the library; a second one for one name is a
  // wiring mistake.
  void add_count(std::string_view name, CountBody count);
  // Nothing when the command has none.
  const CountBody* find_count(const CommandDescriptor& command) const;

  // The commands still without a body, in table order.
  std::vector<std::string_view> missing() const;

 private:
  template <typename Call>
  static Result<CommandValue> answer(Call call) {
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      return CommandValue(nlohmann::ordered_json(nullptr));
    } else {
      return to_command_result(call());
    }
  }

  std::vector<CommandBody> bodies_;  // indexed like command_table()
  std::vector<CountBody> counts_;    // the same
};

}  // namespace lumavrik::shell
