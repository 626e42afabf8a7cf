// Main-thread commands are decoded and run on the main executor, in arrival order; task commands
// are moved whole into a task and decoded there, and a blocking step runs the body on the
// blocking pool so the task pool never waits on a walk or a child process. A whole-library read
// waits its turn on the main executor like a main-thread command, then leaves it for the blocking
// pool: it sees the writes sent before it without holding up the ones sent after it. A request
// whose asker has gone by the time it would start is dropped there, unrun.
#include "shell/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

namespace lumavrik::shell {
namespace {

// Owns the reply channel; whoever holds it last answers. A request dropped unrun (the runtime
// shutting down) still gets its one answer, unless its asker has gone.
class ReplyOnce {
 public:
  ReplyOnce(std::string_view command, ReplyFn fn, StillWanted wanted)
      : command_(command), fn_(std::move(fn)), wanted_(std::move(wanted)) {}
  ReplyOnce(ReplyOnce&& other) noexcept
      : command_(other.command_), fn_(std::exchange(other.fn_, nullptr)), wanted_(std::move(other.wanted_)) {}
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ~ReplyOnce() {
    if (fn_ && still_wanted())
      send({.ok = false, .value = fmt::format("command {} was cancelled", command_)});
  }

  bool still_wanted() const { return !wanted_ || wanted_(); }

  // Lets the channel go without an answer: nobody is left to read it.
  void drop() { fn_ = nullptr; }

  void settle(Result<CommandValue> result) {
    if (result)
      send({.ok = true, .value = std::move(*result)});
    else
      send({.ok = false, .value = std::move(result).error()});
  }

 private:
  void send(CommandReply reply) noexcept {
    auto fn = std::exchange(fn_, nullptr);
    if (!fn) return;
    try {
      fn(std::move(reply));
    } catch (...) {
      // The channel's own failure; the command has answered and nobody else can be told.
    }
  }

  std::string_view command_;  // a name from the constant table
  ReplyFn fn_;
  StillWanted wanted_;
};

Result<CommandValue> run_body(Application& app, const CommandBodies& bodies, const CommandDescriptor& command,
                              const Arguments& args) {
  const auto* body = bodies.find(command);
  if (body == nullptr) return fail(fmt::format("Commande indisponible : {}", command.name));
  try {
    return (*body)(app, args);
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail(fmt::format("command {} failed", command.name));
  }
}

void serve(Application& app, const CommandBodies& bodies, const CommandDescriptor& command,
           const CommandPayload& payload, ReplyOnce& reply) {
  auto args = decode_arguments(command, payload);
  if (!args) return reply.settle(fail(std::move(args).error()));
  reply.settle(run_body(app, bodies, command, *args));
}

void serve_with_blocking_step(Application& app, const CommandBodies& bodies, const CommandDescriptor& command,
                              const CommandPayload& payload, ReplyOnce& reply) {
  auto args = decode_arguments(command, payload);
  if (!args) return reply.settle(fail(std::move(args).error()));
  app.runtime().spawn_blocking(
      [&app, &bodies, &command, args = std::move(*args), reply = std::move(reply)]() mutable {
        if (!reply.still_wanted()) return reply.drop();
        reply.settle(run_body(app, bodies, command, args));
      });
}

}  // namespace

bool dispatch_command(Application& app, const CommandBodies& bodies, std::string_view name,
                      CommandPayload&& args, ReplyFn&& reply, StillWanted wanted) {
  const auto* found = find_command(name);
  if (found == nullptr) return false;
  const auto& command = *found;
  auto job = [&app, &bodies, &command, payload = std::move(args),
              reply = ReplyOnce(command.name, std::move(reply), std::move(wanted))]() mutable {
    if (!reply.still_wanted()) return reply.drop();
    if (command.path == CommandPath::TaskBlocking || command.path == CommandPath::LibraryRead)
      serve_with_blocking_step(app, bodies, command, payload, reply);
    else
      serve(app, bodies, command, payload, reply);
  };
  if (command.path == CommandPath::Main || command.path == CommandPath::LibraryRead)
    app.runtime().post_main(std::move(job));
  else
    app.runtime().spawn(std::move(job));
  return true;
}

void CommandDispatcher::dispatch(std::string name, CommandPayload args, ReplyFn reply, StillWanted wanted) {
  if (dispatch_command(app_, bodies_, name, std::move(args), std::move(reply), std::move(wanted))) return;
  if (reply) reply({.ok = false, .value = fmt::format("Command {} not found", name)});
}

void CommandDispatcher::count_reply(std::string name, CommandPayload args, std::uint64_t most, CountFn done) {
  const auto* command = find_command(name);
  const auto* count = command ? bodies_.find_count(*command) : nullptr;
  if (count == nullptr) return done(most + 1);
  app_.runtime().spawn_blocking([command, count, payload = std::move(args), most, done = std::move(done)] {
    auto decoded = decode_arguments(*command, payload);
    std::optional<Result<std::uint64_t>> counted;
    if (decoded) {
      try {
        counted = (*count)(*decoded, most);
      } catch (...) {
        counted.reset();
      }
    }
    done(counted && *counted ? **counted : most + 1);
  });
}

}  // namespace lumavrik::shell
