// The main window inside this test program: its page connects to the bridge with the injected
// token, it keeps to the page's origin, and it is photographed in both themes and languages.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/process.hpp"
#include "shell/display_info.hpp"
#include "shell/page_window_policy.hpp"
#include "shell/window_app.hpp"
#include "shell/window_main.hpp"
#include "shell/window_support.hpp"
#include "support/fake_programs.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace lumavrik::shell {
namespace {

using testing::TempHome;

bool gtk_ready() {
  static bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

// Runs the window loop until `condition` holds or the patience runs out.
bool spin_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The page's answer to a script, as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  struct Pending {
    bool done = false;
    std::string value;
  } pending;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto& p = *static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          p.value = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          p.value = std::string("error: ") + (error ? error->message : "?");
        }
        if (error) g_error_free(error);
        p.done = true;
      },
      &pending);
  spin_until([&] { return pending.done; });
  return pending.value;
}

class WindowPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::test_display()) GTEST_SKIP() << "Xvfb could not start here: " << testing::display_failure();
    ASSERT_TRUE(gtk_ready());
    std::filesystem::create_directories(home.data_dir());
  }

  void start(const std::string& settings_json) {
    testing::write_file(home.data_dir() / "settings.json", settings_json);
    app = std::make_unique<WindowApp>(WindowAppOptions{
        .data_dir = home.data_dir(),
        .executable = std::filesystem::path("/nonexistent/lumavrik"),
        .quit = [this] { quit_asked = true; },
        .restart = {},
        .on_command =
            [this](const std::string& name) {
              std::lock_guard guard(lock);
              commands.insert(name);
            },
    });
    auto started = app->start();
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  bool received(const std::string& command) {
    std::lock_guard guard(lock);
    return commands.contains(command);
  }

  void TearDown() override {
    app.reset();
    // Let the view's own processes and sources wind down before the next test.
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  }

  TempHome home;
  std::unique_ptr<WindowApp> app;
  std::mutex lock;
  std::set<std::string> commands;
  bool quit_asked = false;
};

TEST_F(WindowPage, ThePageConnectsWithTheInjectedTokenAndKeepsToItsOrigin) {
  start(R"({"folders": []})");
  auto* window = app->window().window();
  EXPECT_STREQ(gtk_window_get_title(window), "Lumavrik");
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(window)), "main");
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 760);

  // The address carries no token: only the injected script can have given it.
  auto* view = app->window().view();
  auto origin = fmt::format("http://127.0.0.1:{}/", app->program().bridge().port());
  EXPECT_EQ(webkit_web_view_get_uri(view), origin);
  ASSERT_TRUE(spin_until([&] { return received("get_settings") && received("list_games"); }))
      << "the page never reached the bridge: "
      << evaluate(view, "JSON.stringify([location.href, typeof window.__LUMAVRIK_TOKEN__, document.title])");

  evaluate(view, "location.href = 'https://example.org/'; 'sent'");
  evaluate(view, "window.open('https://github.com/'); 'sent'");
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(webkit_web_view_get_uri(view), origin);
  EXPECT_EQ(evaluate(view, "location.origin + '/'"), origin);
}

// A reload starts the page in a web process of its own, so that nothing of the previous document
// stays behind in memory; the page comes back whole. A move within the page keeps its process.
TEST_F(WindowPage, AReloadStartsThePageInAFreshWebProcess) {
  start(R"({"folders": []})");
  auto* view = app->window().view();
  ASSERT_TRUE(spin_until([&] { return received("get_settings"); }));
  int ended = 0;
  auto handler = g_signal_connect(view, "web-process-terminated",
                                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                                 gpointer n) { ++*static_cast<int*>(n); }),
                                  &ended);

  evaluate(view, "window.__kept = 'yes'; location.hash = 'moved'; 'moved'");
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(evaluate(view, "String(window.__kept)"), "yes");

  for (int reload = 1; reload <= 2; ++reload) {
    {
      std::lock_guard guard(lock);
      commands.clear();
    }
    // Asked from a later task, so that the script's own answer comes back first.
    evaluate(view, "setTimeout(() => location.reload(), 0); 'asked'");
    ASSERT_TRUE(spin_until([&] { return received("get_settings"); })) << "reload " << reload;
    EXPECT_EQ(ended, reload);
    EXPECT_EQ(evaluate(view, "String(window.__kept)"), "undefined");
    EXPECT_EQ(evaluate(view, "typeof window.__LUMAVRIK_TOKEN__"), "string");
  }
  g_signal_handler_disconnect(view, handler);
}

// The page waits for a frame before it builds itself, and a hidden window draws none: a page loaded
// while the window is in the tray still starts and reaches the program.
TEST_F(WindowPage, APageLoadedInAHiddenWindowStillStarts) {
  start(R"({"folders": [], "close_to_tray": true})");
  auto* view = app->window().view();
  ASSERT_TRUE(spin_until([&] { return received("get_settings"); }));
  gtk_widget_hide(GTK_WIDGET(app->window().window()));
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  {
    std::lock_guard guard(lock);
    commands.clear();
  }
  webkit_web_view_reload(view);
  EXPECT_TRUE(spin_until([&] { return received("get_settings") && received("list_games"); }));
}

// Where GTK's GL runs on the processor (as under Xvfb), the view paints the page itself and the page
// never fetches its 3D logo; with a GPU, or no GL at all, it keeps WebKit's own choice.
TEST_F(WindowPage, PaintsWithoutGlCompositingWhereGlRunsOnTheProcessor) {
  start(R"({"folders": []})");
  const auto renderer = gl_renderer();
  const bool software = renderer && is_software_renderer(*renderer);
  auto* view = app->window().view();
  const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
  EXPECT_EQ(policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, software) << renderer.value_or("no GL");

  ASSERT_TRUE(spin_until([&] { return received("list_games"); }));
  EXPECT_EQ(evaluate(view, "String(window.__LUMAVRIK_SOFTWARE_GL__)"), software ? "true" : "false");
  if (!software) return;
  // Past the start-up's end and the quiet second the page waits before deferred work.
  spin_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(
      evaluate(view,
               "String(performance.getEntriesByType('resource').some((e) => e.name.includes('Logo3D')))"),
      "false");
}

// The desktop's interface font, as GTK is set, is the page's: a monospaced one here, so that it
// cannot be mistaken for the sans-serif face the page would otherwise fall back to.
TEST_F(WindowPage, ThePageIsWrittenInTheDesktopsInterfaceFont) {
  struct DesktopFont {
    GtkSettings* settings = gtk_settings_get_default();
    gchar* before = nullptr;
    explicit DesktopFont(const char* name) {
      g_object_get(settings, "gtk-font-name", &before, nullptr);
      g_object_set(settings, "gtk-font-name", name, nullptr);
    }
    ~DesktopFont() {
      g_object_set(settings, "gtk-font-name", before, nullptr);
      g_free(before);
    }
  } desktop("Monospace 11");
  start(R"({"folders": []})");
  auto* view = app->window().view();
  ASSERT_TRUE(
      spin_until([&] { return evaluate(view, "document.querySelector('nav') ? 'yes' : 'no'") == "yes"; }));
  auto width = [&](const std::string& family) {
    return evaluate(view, fmt::format(R"((() => {{
      const s = document.createElement('span');
      s.style.fontFamily = '{}';
      s.textContent = 'Bibliothèque de jeux';
      document.body.append(s);
      const w = String(s.getBoundingClientRect().width);
      s.remove();
      return w;
    }})())",
                                      family));
  };
  const auto page = width(""), mono = width("monospace"), sans = width("sans-serif");
  if (mono == sans) GTEST_SKIP() << "one face serves both here";
  EXPECT_EQ(page, mono) << "sans-serif: " << sans;
}

// Sends the mouse's left button to a point of the page through the X server, as a hand would.
void click_page_at(MainWindow& window, int x, int y) {
  int left = 0, top = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(window.view()), GTK_WIDGET(window.window()), x, y, &left, &top);
  auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.window())));
  auto done = platform::run_captured({.argv = {"xdotool", "mousemove", "--window", std::to_string(xid),
                                               std::to_string(left), std::to_string(top), "click", "1"}});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->outcome.success) << done->stderr_text;
}

// Two clicks the desktop counts as a double click play the game, however slow the desktop's
// double click is set; a lone click opens its dialog.
TEST_F(WindowPage, ADoubleClickAsTheDesktopCountsItPlaysTheGame) {
  struct DoubleClickTime {
    GtkSettings* settings = gtk_settings_get_default();
    gint before = 0;
    explicit DoubleClickTime(gint ms) {
      g_object_get(settings, "gtk-double-click-time", &before, nullptr);
      g_object_set(settings, "gtk-double-click-time", ms, nullptr);
    }
    ~DoubleClickTime() { g_object_set(settings, "gtk-double-click-time", before, nullptr); }
  } desktop(1200);
  testing::TempFolder games;
  testing::write_file(games.path() / "Minish Cap.gba", std::string(192, '\0'));
  auto launched = games.path() / "launched.txt";
  auto emulator = testing::write_script(games.path() / "mgba",
                                        fmt::format("printf '%s\\n' \"$@\" > '{}'\n", launched.string()));
  start(fmt::format(R"({{"folders": ["{}"], "auto_scan": true, "engine_paths": {{"gba": "{}"}}}})",
                    games.path().string(), emulator.string()));
  auto* view = app->window().view();
  const std::string corner = R"((() => {
    const card = document.querySelector('[data-game-id]');
    if (!card) return '';
    const r = card.getBoundingClientRect();
    return Math.round(r.left + 8) + ' ' + Math.round(r.top + 8);
  })())";
  std::string at;
  ASSERT_TRUE(spin_until([&] { return !(at = evaluate(view, corner)).empty(); }))
      << evaluate(view, "document.body.innerText");
  EXPECT_EQ(evaluate(view, "String(window.__LUMAVRIK_DOUBLE_CLICK_MS__)"), "1200");
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(at.c_str(), "%d %d", &x, &y), 2) << at;

  // Well past the page's own default wait, well within the desktop's double click.
  ASSERT_NO_FATAL_FAILURE(click_page_at(app->window(), x, y));
  spin_until([] { return false; }, std::chrono::milliseconds(700));
  ASSERT_NO_FATAL_FAILURE(click_page_at(app->window(), x, y));
  ASSERT_TRUE(spin_until([&] { return received("launch_game"); }))
      << evaluate(view, "document.body.innerText");
  // Any opening the first click set off was due before this.
  evaluate(view, R"(setTimeout(() => {
    window.__detailAfterWait = document.querySelector('[data-testid="game-detail"]') ? 'open' : 'closed';
  }, 1200); 'waiting')");
  std::string after;
  ASSERT_TRUE(spin_until(
      [&] { return (after = evaluate(view, "String(window.__detailAfterWait)")) != "undefined"; }));
  EXPECT_EQ(after, "closed");
  EXPECT_TRUE(spin_until([&] { return std::filesystem::exists(launched); }));

  // Two seconds on, a new click is a lone one.
  spin_until([] { return false; }, std::chrono::milliseconds(1500));
  ASSERT_NO_FATAL_FAILURE(click_page_at(app->window(), x, y));
  EXPECT_TRUE(spin_until([&] {
    return evaluate(view, "document.querySelector('[data-testid=\"game-detail\"]') ? 'open' : ''") == "open";
  }));
}

// Task bars read the window's icon from _NET_WM_ICON: width, height, then ARGB pixels, per size.
std::vector<int> net_wm_icon_sizes(GtkWindow* window) {
  std::vector<int> sizes;
  auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  ::Display* x = XOpenDisplay(nullptr);
  if (!x) return sizes;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, xid, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL, &type,
                         &format, &count, &left, &data) == Success &&
      data && format == 32) {
    // 32-bit properties come back as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
      auto width = values[i], height = values[i + 1];
      sizes.push_back(static_cast<int>(width == height ? width : 0));
      i += 2 + width * height;
    }
  }
  if (data) XFree(data);
  XCloseDisplay(x);
  return sizes;
}

TEST_F(WindowPage, TheWindowOffersItsIconToTaskBarsFrom16To256Pixels) {
  start("{}");
  auto* window = app->window().window();
  std::vector<int> sizes;
  ASSERT_TRUE(
      spin_until([&] { return !(sizes = net_wm_icon_sizes(window)).empty(); }, std::chrono::seconds(20)))
      << "no _NET_WM_ICON on the window";
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes.front(), 16);
  EXPECT_EQ(sizes.back(), 256);
  EXPECT_GE(sizes.size(), 5u) << ::testing::PrintToString(sizes);
}

TEST_F(WindowPage, ATraylessCloseClosesTheWindow) {
  start(R"({"close_to_tray": true})");
  ASSERT_FALSE(app->tray_present());
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(app->window().window()))));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_TRUE(spin_until([&] { return quit_asked; }, std::chrono::seconds(10)));
  EXPECT_FALSE(app->window().alive());
}

TEST_F(WindowPage, ACorruptIconEndsStartUp) {
  static const unsigned char kNotAPng[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  testing::write_file(home.data_dir() / "settings.json", "{}");
  WindowApp broken({.data_dir = home.data_dir(),
                    .executable = std::filesystem::path("/nonexistent/lumavrik"),
                    .quit = {},
                    .restart = {},
                    .on_command = {},
                    .icon = kNotAPng});
  auto started = broken.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("Icône de la fenêtre"), std::string::npos) << started.error();
}

TEST_F(WindowPage, DisplayInfoReportsTheXvfbScreen) {
  auto info = display_info();
  ASSERT_TRUE(info.has_value()) << info.error();
  ASSERT_EQ(info->monitors.size(), 1u);
  EXPECT_EQ(info->monitors[0].width, 1600u);
  EXPECT_EQ(info->monitors[0].height, 1000u);
  EXPECT_FALSE(info->monitors[0].name.empty());
  EXPECT_EQ(info->monitors[0].scale_factor, 1.0);
  std::cout << "display_info on Xvfb: " << display_info_json(*info).dump() << "\n";
}

struct Look {
  const char* theme;
  const char* language;
  const char* word;  // a sidebar word of that language
};

class WindowScreenshot : public WindowPage, public ::testing::WithParamInterface<Look> {};

std::size_t distinct_colours(GdkPixbuf* picture) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < height; y += 3)
    for (int x = 0; x < width; x += 3) {
      const guchar* p =
          pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
      colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  return colours.size();
}

TEST_P(WindowScreenshot, IsKeptAsAnArtefact) {
  auto look = GetParam();
  testing::TempFolder games;
  start(fmt::format(R"({{"folders": ["{}"], "theme": "{}", "language": "{}"}})", games.path().string(),
                    look.theme, look.language));
  auto* view = app->window().view();
  auto ready = fmt::format(
      "document.documentElement.dataset.theme === '{}' && document.body.innerText.includes('{}') ? 'yes' : "
      "'no'",
      look.theme, look.word);
  ASSERT_TRUE(spin_until([&] { return evaluate(view, ready) == "yes"; }))
      << evaluate(view, "document.body.innerText");
  // Two frames for the last paint.
  evaluate(view, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r('drawn'))))");
  spin_until([] { return false; }, std::chrono::seconds(1));

  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(app->window().window()));
  int width = gdk_window_get_width(gdk_window);
  int height = gdk_window_get_height(gdk_window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
  ASSERT_NE(shot, nullptr);
  // What the screen shows, not what the view could draw: a window left blank (the page painted where
  // the window no longer shows it) is one or two colours.
  EXPECT_GT(distinct_colours(shot), 50u);
  auto file = testing::artefact_folder() / fmt::format("window-{}-{}.png", look.theme, look.language);
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(shot);
  std::cout << "screenshot: " << file.string() << "\n";
}

INSTANTIATE_TEST_SUITE_P(ThemesAndLanguages, WindowScreenshot,
                         ::testing::Values(Look{"dark", "fr", "Paramètres"},
                                           Look{"light", "fr", "Paramètres"}, Look{"dark", "en", "Settings"},
                                           Look{"light", "en", "Settings"}),
                         [](const auto& info) {
                           return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace lumavrik::shell
