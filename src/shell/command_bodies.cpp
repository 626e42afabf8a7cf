// Bodies are kept by table position, so a lookup after find_command is an index.
#include "shell/command_bodies.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace lumavrik::shell {

// Both vectors get one slot per table entry, indexed by command_index, and start empty.
CommandBodies::CommandBodies() : bodies_(command_table().size()), counts_(command_table().size()) {}

// Unknown names, empty bodies and second bodies all throw std::logic_error, so wiring mistakes
// surface at registration.
void CommandBodies::add(std::string_view name, CommandBody body) {
  const auto* command = find_command(name);
  if (command == nullptr) throw std::logic_error(fmt::format("no command named {}", name));
  if (!body) throw std::logic_error(fmt::format("empty body for command {}", name));
  auto& slot = bodies_[command_index(*command)];
  if (slot) throw std::logic_error(fmt::format("command {} already has a body", name));
  slot = std::move(body);
}

const CommandBody* CommandBodies::find(const CommandDescriptor& command) const {
  const auto& body = bodies_[command_index(command)];
  return body ? &body : nullptr;
}

void CommandBodies::add_count(std::string_view name, CountBody count) {
  const auto* command = find_command(name);
  if (command == nullptr) throw std::logic_error(fmt::format("no command named {}", name));
  auto& slot = counts_[command_index(*command)];
  // An empty count is also refused, with the same "already has a count" text.
  if (slot || !count) throw std::logic_error(fmt::format("command {} already has a count", name));
  slot = std::move(count);
}

const CountBody* CommandBodies::find_count(const CommandDescriptor& command) const {
  const auto& count = counts_[command_index(command)];
  return count ? &count : nullptr;
}

// Names come in table order: every command that still has no body.
std::vector<std::string_view> CommandBodies::missing() const {
  std::vector<std::string_view> names;
  for (const auto& command : command_table())
    if (!bodies_[command_index(command)]) names.push_back(command.name);
  return names;
}

}  // namespace lumavrik::shell
