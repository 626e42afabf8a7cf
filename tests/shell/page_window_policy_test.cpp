#include "shell/page_window_policy.hpp"

#include <gtest/gtest.h>

namespace lumavrik::shell {
namespace {

settings::Settings with_close_to_tray(bool on) {
  settings::Settings settings;
  settings.close_to_tray = on;
  return settings;
}

TEST(PageWindowPolicy, CloseRequests) {
  struct Case {
    Result<settings::Settings> settings;
    bool tray;
    CloseAction action;
  };
  for (const auto& c : std::vector<Case>{
           {with_close_to_tray(true), true, CloseAction::HideToTray},
           {with_close_to_tray(true), false, CloseAction::Close},
           {with_close_to_tray(false), true, CloseAction::Close},
           {settings::Settings{}, true, CloseAction::Close},
           {fail("settings.json illisible"), true, CloseAction::Close},
       }) {
    EXPECT_EQ(close_request_action(c.settings, c.tray), c.action);
  }
}

TEST(PageWindowPolicy, OnlyThePageOriginIsShown) {
  constexpr std::string_view origin = "http://127.0.0.1:4321";
  for (const char* shown : {"http://127.0.0.1:4321", "http://127.0.0.1:4321/", "http://127.0.0.1:4321/index.html",
                            "http://127.0.0.1:4321/?x=1", "http://127.0.0.1:4321#t"})
    EXPECT_TRUE(is_page_address(shown, origin)) << shown;
  for (const char* refused : {"http://127.0.0.1:43210/", "http://127.0.0.1:4321@evil.example/", "https://github.com/",
                              "file:///etc/passwd", "http://127.0.0.1:4321.evil.example/", "about:blank", ""})
    EXPECT_FALSE(is_page_address(refused, origin)) << refused;
  EXPECT_FALSE(is_page_address("http://127.0.0.1:4321/", ""));
}

}  // namespace
}  // namespace lumavrik::shell
