// The command dispatcher: finds the command, decodes its arguments and runs its body on the path
// the table gives, answering the reply exactly once.
#pragma once

#include <string>
#include <string_view>

#include "shell/application.hpp"
#include "shell/command_bodies.hpp"
#include "shell/command_request.hpp"

namespace lumavrik::shell {

// False, leaving `args` and `reply` untouched, when `name` is none of the commands (compared byte
// for byte). Otherwise takes both, queues the request on the main executor or as a task, and
// returns true; `reply` is then answered once, from the thread that finished the command, unless
// `wanted` has turned false before the body started: the request is then dropped, unanswered.
// `app` and `bodies` must outlive the runtime's shutdown.
bool dispatch_command(Application& app, const CommandBodies& bodies, std::string_view name,
                      CommandPayload&& args, ReplyFn&& reply, StillWanted wanted = {});

class CommandDispatcher final : public CommandHandler {
 public:
  CommandDispatcher(Application& app, const CommandBodies& bodies) : app_(app), bodies_(bodies) {}

  // An unknown name is answered at once with "Command {} not found".
  void dispatch(std::string name, CommandPayload args, ReplyFn reply, StillWanted wanted) override;
  // Counted on the blocking pool by the command's count; one without a count, or whose arguments or
  // count fail, answers `most` + 1.
  void count_reply(std::string name, CommandPayload args, std::uint64_t most, CountFn done) override;

 private:
  Application& app_;
  const CommandBodies& bodies_;
};

}  // namespace lumavrik::shell
