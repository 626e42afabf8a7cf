#include "shell/shell_services.hpp"

#include <gtest/gtest.h>

namespace lumavrik::shell {
namespace {

using nlohmann::json;

class RecordingDialogs final : public Dialogs {
 public:
  Result<std::optional<std::string>> show(const DialogOptions& options) override {
    seen.push_back(options);
    return answer;
  }
  std::vector<DialogOptions> seen;
  Result<std::optional<std::string>> answer = std::optional<std::string>("/chosen");
};

json value_of(const CommandReply& reply) {
  return json::parse(command_value_text(reply.value));
}

CommandReply call(ShellServices& services, const std::string& name, const json& args) {
  std::optional<CommandReply> result;
  services.call(name, args, [&](CommandReply reply) { result = std::move(reply); });
  EXPECT_TRUE(result.has_value()) << name << " did not answer";
  return result.value_or(CommandReply{});
}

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

TEST(ShellServices, MistypedDialogArgumentsAreRefusedBeforeAnyDialogOpens) {
  RecordingDialogs dialogs;
  HeadlessShellServices services(dialogs);
  for (const char* args :
       {R"({"directory": "yes"})", R"({"title": 3})", R"({"filters": {}})", R"({"filters": [{"name": "x"}]})",
        R"({"filters": [{"name": "x", "extensions": [1]}]})", R"([1])"}) {
    SCOPED_TRACE(args);
    auto reply = call(services, "dialog.open", json::parse(args));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(value_of(reply).is_string());
  }
  EXPECT_TRUE(dialogs.seen.empty());
}

TEST(ShellServices, HeadlessServicesAnswerAsAWindowlessProgram) {
  RecordingDialogs dialogs;
  HeadlessShellServices services(dialogs);

  auto chosen = call(services, "dialog.save", json::object());
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(value_of(chosen), "/chosen");

  dialogs.answer = std::optional<std::string>();
  auto cancelled = call(services, "dialog.open", json::object());
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(value_of(cancelled).is_null());

  dialogs.answer = fail("queue cassée");
  auto broken = call(services, "dialog.open", json::object());
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(value_of(broken), "queue cassée");

  auto info = call(services, "app.info", json::object());
  EXPECT_TRUE(info.ok);
  // In the record's own key order.
  EXPECT_EQ(command_value_text(info.value),
            R"({"version":"0.9.0","identifier":"com.caldrenvoss.lumavrik","headless":true})");

  auto size = call(services, "window.setSize", json::parse(R"({"width": 900, "height": 600})"));
  EXPECT_TRUE(size.ok);
  EXPECT_TRUE(value_of(size).is_null());

  for (const char* refused : {"app.restart", "updater.check", "updater.install", "window.close"}) {
    auto reply = call(services, refused, json::object());
    EXPECT_FALSE(reply.ok) << refused;
    EXPECT_TRUE(value_of(reply).is_string()) << refused;
  }
}

}  // namespace
}  // namespace lumavrik::shell
