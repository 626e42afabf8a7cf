// The shell's own services that the page reaches beside the commands (dialogs, window size, the
// application's identity, restart, updater). They never go through the command dispatcher.
//
//   "dialog.open"      {directory?, title?, filters?}          -> path or null (cancelled)
//   "dialog.save"      {title?, defaultPath?, filters?}        -> path or null
//   "dialog.message"   {message, title?, kind?, okLabel?, cancelLabel?}
//                      -> true (confirmed) or false; a box without cancelLabel answers true
//   "window.setSize"   {width, height} in logical pixels       -> null
//   "app.info"                                                  -> {version, identifier, headless}
//   "app.restart"                                               -> null, then the program starts again
//                      (without a window, only once an update was installed)
//   "updater.check"                                             -> null or {version, currentVersion, body, date}
//   "updater.downloadAndInstall" (also "updater.install")       -> null once installed; events
//                      "updater.progress" {"event": "Started"|"Progress"|"Finished", "data": {...}} before
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/dialogs.hpp"
#include "common/event_sink.hpp"
#include "common/task_runtime.hpp"
#include "shell/command_request.hpp"
#include "shell/headless_dialogs.hpp"
#include "shell/updater.hpp"

namespace lumavrik::shell {

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // `reply` is called exactly once, possibly before call returns.
  virtual void call(const std::string& name, const nlohmann::json& args, ReplyFn reply) = 0;
};

enum class MessageLevel { Info, Warning, Error };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageLevel level = MessageLevel::Info;
  std::string ok_label;                     // empty: the toolkit's own
  std::optional<std::string> cancel_label;  // present: a confirmation with two buttons
};

// What surrounds the program: the window, or nothing in a headless run. Every call answers
// exactly once, from any thread, possibly before it returns; none blocks its caller.
class ShellHost {
 public:
  using PathAnswer = std::function<void(Result<std::optional<std::string>>)>;
  using ChoiceAnswer = std::function<void(Result<bool>)>;
  using DoneAnswer = std::function<void(Status)>;

  virtual ~ShellHost() = default;
  virtual bool has_window() const = 0;
  virtual void choose_path(DialogOptions options, PathAnswer answer) = 0;
  virtual void show_message(MessageOptions options, ChoiceAnswer answer) = 0;
  virtual void set_window_size(int width, int height, DoneAnswer answer) = 0;
};

// No window: file dialogs and confirmations answer from the scripted queue (a confirmation is
// accepted when its answer is the OK label), a plain message box is taken as read, the window
// size has nothing to change.
class HeadlessHost final : public ShellHost {
 public:
  explicit HeadlessHost(HeadlessDialogs& dialogs) : dialogs_(dialogs) {}
  bool has_window() const override { return false; }
  void choose_path(DialogOptions options, PathAnswer answer) override;
  void show_message(MessageOptions options, ChoiceAnswer answer) override;
  void set_window_size(int width, int height, DoneAnswer answer) override;

 private:
  HeadlessDialogs& dialogs_;
};

struct ShellServiceParts {
  ShellHost& host;
  Updater& updater;
  TaskRuntime& runtime;  // network and disk work of the updater, away from the bridge's thread
  EventSink& events;
  std::function<void()> restart;  // asks the program to end and start again
};

class ProgramShellServices final : public ShellServices {
 public:
  explicit ProgramShellServices(ShellServiceParts parts) : parts_(std::move(parts)) {}
  void call(const std::string& name, const nlohmann::json& args, ReplyFn reply) override;

 private:
  ShellServiceParts parts_;
};

// The dialog request of "dialog.open" / "dialog.save" arguments.
Result<DialogOptions> dialog_options_from(const std::string& service, const nlohmann::json& args);
// The box of "dialog.message" arguments.
Result<MessageOptions> message_options_from(const nlohmann::json& args);

}  // namespace lumavrik::shell
