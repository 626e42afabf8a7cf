// The GTK host of the shell services: native dialogs answered as a user would, and the window size.
#include "shell/window_host.hpp"

#include <gtest/gtest.h>

#include "shell/window_support.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::shell {
namespace {

bool spin_until(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// The first shown top-level window of that type other than `except`.
template <typename Check>
GtkWindow* find_toplevel(Check is_kind, GtkWindow* except) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (window != except && is_kind(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(all);
  return found;
}

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::test_display()) GTEST_SKIP() << "Xvfb could not start here: " << testing::display_failure();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1180, 760);
    gtk_widget_show_all(GTK_WIDGET(window));
    host.attach(window);
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
  }

  WindowHost host{860, 560};
  GtkWindow* window = nullptr;
};

TEST_F(WindowHostTest, AConfirmationAnswersWhichButtonWasPressed) {
  for (auto [response, expected] : {std::pair{GTK_RESPONSE_OK, true}, std::pair{GTK_RESPONSE_CANCEL, false}}) {
    std::optional<Result<bool>> answer;
    host.show_message({.title = "Nouvelle version disponible",
                       .message = "Installer maintenant ?",
                       .ok_label = "Installer",
                       .cancel_label = "Plus tard"},
                      [&](Result<bool> given) { answer = std::move(given); });
    GtkWindow* box = nullptr;
    ASSERT_TRUE(spin_until([&] {
      return (box = find_toplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }, window)) != nullptr;
    }));
    EXPECT_STREQ(gtk_window_get_title(box), "Nouvelle version disponible");
    EXPECT_EQ(gtk_window_get_transient_for(box), window);
    gtk_dialog_response(GTK_DIALOG(box), response);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, expected);
  }
}

TEST_F(WindowHostTest, AFileDialogAnswersTheChosenPathOrNothing) {
  testing::TempFolder folder;
  auto file = testing::write_file(folder / "lumavrik.json", "{}");
  for (bool accept : {true, false}) {
    std::optional<Result<std::optional<std::string>>> answer;
    host.choose_path({.kind = DialogKind::OpenFile, .title = "Importer", .filters = {{"JSON", {"json"}}}},
                     [&](Result<std::optional<std::string>> given) { answer = std::move(given); });
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] {
      return (chooser = find_toplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER(w); }, window)) != nullptr;
    }));
    EXPECT_STREQ(gtk_window_get_title(chooser), "Importer");
    // The chooser loads the folder before the selection holds.
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str());
    spin_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      bool selected = chosen && file.string() == chosen;
      g_free(chosen);
      return selected;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    if (accept)
      EXPECT_EQ(**answer, file.string());
    else
      EXPECT_FALSE((*answer)->has_value());
  }
}

TEST_F(WindowHostTest, TheWindowIsResizedButNeverBelowItsMinimum) {
  std::vector<std::pair<int, int>> sizes;
  for (auto [width, height] : {std::pair{1300, 900}, std::pair{400, 300}}) {
    bool done = false;
    host.set_window_size(width, height, [&](Status) { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
    spin_until([&] {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      return w == std::max(width, 860) && h == std::max(height, 560);
    });
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    sizes.emplace_back(w, h);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{1300, 900}, {860, 560}}));
}

TEST_F(WindowHostTest, OnceClosedDialogsFailAtOnce) {
  host.close();
  auto shown = host.show({});
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "Fenêtre fermée");
}

}  // namespace
}  // namespace lumavrik::shell
