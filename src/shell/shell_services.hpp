// The shell's own services that the page reaches beside the commands (dialogs, window size, the
// application's identity, restart, updater). They never go through the command dispatcher.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/dialogs.hpp"
#include "shell/command_request.hpp"

namespace lumavrik::shell {

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // `reply` is called exactly once, possibly before call returns.
  virtual void call(const std::string& name, const nlohmann::json& args, ReplyFn reply) = 0;
};

// The services of a run without a window: dialogs from `dialogs`, no window to size, no restart.
class HeadlessShellServices final : public ShellServices {
 public:
  explicit HeadlessShellServices(Dialogs& dialogs) : dialogs_(dialogs) {}
  void call(const std::string& name, const nlohmann::json& args, ReplyFn reply) override;

 private:
  Dialogs& dialogs_;
};

// The dialog request of "dialog.open" / "dialog.save" arguments.
Result<DialogOptions> dialog_options_from(const std::string& service, const nlohmann::json& args);

}  // namespace lumavrik::shell
