#include "shell/shell_services.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;
using testing::TempFolder;
using testing::write_file;

json value_of(const CommandReply& reply) {
  return json::parse(command_value_text(reply.value));
}

// A host that records every request and answers as told.
class FakeHost final : public ShellHost {
 public:
  bool has_window() const override { return window; }
  void choose_path(DialogOptions options, PathAnswer answer) override {
    paths.push_back(std::move(options));
    answer(path_answer);
  }
  void show_message(MessageOptions options, ChoiceAnswer answer) override {
    messages.push_back(std::move(options));
    answer(true);
  }
  void set_window_size(int width, int height, DoneAnswer answer) override {
    sizes.emplace_back(width, height);
    answer({});
  }

  bool window = true;
  Result<std::optional<std::string>> path_answer = std::optional<std::string>("/chosen");
  std::vector<DialogOptions> paths;
  std::vector<MessageOptions> messages;
  std::vector<std::pair<int, int>> sizes;
};

struct Services {
  FakeHost host;
  Updater updater{fail("pas de mise à jour dans ce test")};
  TaskRuntime runtime;
  testing::RecordingSink events;
  int restarts = 0;
  ProgramShellServices services{
      {.host = host, .updater = updater, .runtime = runtime, .events = events, .restart = [this] { ++restarts; }}};

  // The reply, waited for (updater services answer from the task pool).
  CommandReply call(const std::string& name, const json& args = json::object()) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    services.call(name, args, [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }
};

TEST(ShellServices, DialogArgumentsBecomeTheNativeDialogRequest) {
  auto parsed = dialog_options_from(
      "dialog.open", json::parse(R"({"directory": false, "title": "Jeu", "filters": [{"name": "Disques",
                                   "extensions": ["iso", "rvz"]}]})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->kind, DialogKind::OpenFile);
  EXPECT_EQ(parsed->title, "Jeu");
  ASSERT_EQ(parsed->filters.size(), 1u);
  EXPECT_EQ(parsed->filters[0].name, "Disques");
  EXPECT_EQ(parsed->filters[0].extensions, (std::vector<std::string>{"iso", "rvz"}));

  auto folder = dialog_options_from("dialog.open", json::parse(R"({"directory": true})"));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->kind, DialogKind::OpenFolder);

  auto save = dialog_options_from("dialog.save", json::parse(R"({"defaultPath": "lumavrik.json"})"));
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(save->kind, DialogKind::SaveFile);
  EXPECT_EQ(save->default_name, "lumavrik.json");

  auto bare = dialog_options_from("dialog.open", json::object());
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->kind, DialogKind::OpenFile);
  EXPECT_TRUE(bare->filters.empty());
}

TEST(ShellServices, MessageArgumentsBecomeTheBox) {
  auto confirm = message_options_from(json::parse(
      R"({"message": "Installer maintenant ?", "title": "Nouvelle version disponible", "kind": "info",
          "okLabel": "Installer", "cancelLabel": "Plus tard"})"));
  ASSERT_TRUE(confirm.has_value()) << confirm.error();
  EXPECT_EQ(confirm->level, MessageLevel::Info);
  EXPECT_EQ(confirm->ok_label, "Installer");
  EXPECT_EQ(confirm->cancel_label, "Plus tard");

  auto error = message_options_from(json::parse(R"({"message": "Vérification impossible", "kind": "error"})"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->level, MessageLevel::Error);
  EXPECT_FALSE(error->cancel_label.has_value());

  for (const char* bad : {R"({})", R"({"message": 3})", R"({"message": "x", "kind": "question"})",
                          R"({"message": "x", "cancelLabel": false})", R"("x")"})
    EXPECT_FALSE(message_options_from(json::parse(bad)).has_value()) << bad;
}

TEST(ShellServices, MistypedArgumentsAreRefusedBeforeAnyDialogOrResize) {
  Services s;
  for (const char* args :
       {R"({"directory": "yes"})", R"({"title": 3})", R"({"filters": {}})", R"({"filters": [{"name": "x"}]})",
        R"({"filters": [{"name": "x", "extensions": [1]}]})", R"([1])"}) {
    auto reply = s.call("dialog.open", json::parse(args));
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_TRUE(value_of(reply).is_string()) << args;
  }
  for (const char* args : {R"({})", R"({"width": 900})", R"({"width": "900", "height": 600})",
                           R"({"width": 0, "height": 600})", R"({"width": 900, "height": 1e9})"}) {
    auto reply = s.call("window.setSize", json::parse(args));
    EXPECT_FALSE(reply.ok) << args;
  }
  EXPECT_TRUE(s.host.paths.empty());
  EXPECT_TRUE(s.host.sizes.empty());
}

TEST(ShellServices, ServicesReachTheHostAndTheProgram) {
  Services s;
  auto chosen = s.call("dialog.save", json::object());
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(value_of(chosen), "/chosen");
  s.host.path_answer = std::optional<std::string>();
  auto cancelled = s.call("dialog.open");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(value_of(cancelled).is_null());
  s.host.path_answer = fail("dialogue impossible");
  auto broken = s.call("dialog.open");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(value_of(broken), "dialogue impossible");

  auto confirmed = s.call("dialog.message", json::parse(R"({"message": "Lumavrik est à jour."})"));
  EXPECT_TRUE(confirmed.ok);
  EXPECT_EQ(value_of(confirmed), true);
  ASSERT_EQ(s.host.messages.size(), 1u);
  EXPECT_EQ(s.host.messages[0].message, "Lumavrik est à jour.");

  auto size = s.call("window.setSize", json::parse(R"({"width": 900.4, "height": 600})"));
  EXPECT_TRUE(size.ok);
  EXPECT_TRUE(value_of(size).is_null());
  EXPECT_EQ(s.host.sizes, (std::vector<std::pair<int, int>>{{900, 600}}));

  auto info = s.call("app.info");
  EXPECT_EQ(value_of(info), json::parse(R"({"version": "0.9.0", "identifier": "com.caldrenvoss.lumavrik", "headless": false})"));
  auto restart = s.call("app.restart");
  EXPECT_TRUE(restart.ok);
  EXPECT_EQ(s.restarts, 1);

  // Without a window, and no update installed, there is nothing to restart for.
  s.host.window = false;
  EXPECT_EQ(value_of(s.call("app.info"))["headless"], true);
  auto headless_restart = s.call("app.restart");
  EXPECT_FALSE(headless_restart.ok);
  EXPECT_EQ(value_of(headless_restart), "Redémarrage indisponible sans fenêtre");
  EXPECT_EQ(s.restarts, 1);

  auto check = s.call("updater.check");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(value_of(check), "pas de mise à jour dans ce test");

  auto unknown = s.call("window.close");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(value_of(unknown), "Shell service window.close not found");
}

TEST(ShellServices, HeadlessConfirmationsAnswerFromTheDialogQueue) {
  TempFolder folder;
  auto queue = write_file(folder / "dialogs.json", R"(["Installer", "/home/u/jeux", null, "Plus tard"])");
  HeadlessDialogs dialogs(queue);
  HeadlessHost host(dialogs);
  auto ask = [&](MessageOptions options) {
    std::optional<Result<bool>> answer;
    host.show_message(std::move(options), [&](Result<bool> given) { answer = std::move(given); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(fail("pas de réponse"));
  };
  MessageOptions confirm{.message = "Installer ?", .ok_label = "Installer", .cancel_label = "Plus tard"};
  // A plain box is taken as read and consumes nothing.
  EXPECT_EQ(ask({.message = "Lumavrik est à jour."}), true);
  EXPECT_EQ(ask(confirm), true);

  std::optional<Result<std::optional<std::string>>> path;
  host.choose_path({}, [&](Result<std::optional<std::string>> given) { path = std::move(given); });
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(**path, "/home/u/jeux");

  EXPECT_EQ(ask(confirm), false);  // null: cancelled
  EXPECT_EQ(ask(confirm), false);  // the other button
  EXPECT_EQ(ask(confirm), false);  // queue exhausted
  EXPECT_FALSE(host.has_window());
}

}  // namespace
}  // namespace lumavrik::shell
