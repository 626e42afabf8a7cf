// Xvfb, the tray watcher and the program runs of the window tests.
#include "shell/window_support.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "support/fake_programs.hpp"
#include "support/gate.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace lumavrik::testing {
namespace {

namespace fs = std::filesystem;

struct Display {
  std::optional<std::string> name;
  std::string failure = "not started";
  std::optional<platform::Child> server;
};

Display& display() {
  static Display instance;
  return instance;
}

// Starts Xvfb on the first free display number for the whole test program.
class XvfbEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& d = display();
    auto log = fs::temp_directory_path() / fmt::format("lumavrik-xvfb-{}.log", ::getpid());
    // Test programs run side by side: without taking turns, two could see one number free, and the
    // loser's check would connect to the winner's server and take it for its own.
    const auto turn_file = fs::temp_directory_path() / "lumavrik-xvfb-start.lock";
    platform::UniqueFd turn(::open(turn_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (turn) (void)::flock(turn.get(), LOCK_EX);
    for (int number = 90; number < 160; ++number) {
      if (fs::exists(fmt::format("/tmp/.X{}-lock", number)) ||
          fs::exists(fmt::format("/tmp/.X11-unix/X{}", number)))
        continue;
      auto name = fmt::format(":{}", number);
      auto started = platform::spawn(
          {.argv = {"Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
           .output_file = log});
      if (!started) {
        d.failure = "Xvfb: " + started.error();
        return;
      }
      auto pid = started->pid();
      // Up once it takes a connection (the socket appears a little earlier).
      bool up = eventually(
          [&] {
            if (process_is_dead(pid)) return true;
            ::Display* x = XOpenDisplay(name.c_str());
            if (x) XCloseDisplay(x);
            return x != nullptr;
          },
          std::chrono::seconds(20));
      if (up && !process_is_dead(pid)) {
        d.server = std::move(*started);
        d.name = name;
        ::setenv("DISPLAY", name.c_str(), 1);
        return;
      }
      ::kill(pid, SIGKILL);
      (void)started->wait();  // only reaped: its log says why it ended
      d.failure = "Xvfb ended at start: " + read_file(log);
    }
  }

  void TearDown() override {
    auto& d = display();
    if (!d.server) return;
    ::kill(d.server->pid(), SIGTERM);
    (void)d.server->wait();  // only reaped
  }
};

[[maybe_unused]] auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

const std::optional<std::string>& test_display() {
  return display().name;
}

std::string display_failure() {
  return display().failure;
}

fs::path artefact_folder() {
  const char* chosen = std::getenv("LUMAVRIK_WINDOW_ARTEFACTS");
  fs::path folder =
      chosen && *chosen ? fs::path(chosen) : fs::temp_directory_path() / "lumavrik-window-artefacts";
  fs::create_directories(folder);
  return folder;
}

std::vector<unsigned long> visible_lumavrik_windows() {
  // xdotool ends on an X error when a window goes away while it reads it (the toolkit's and the
  // panel's come and go as a program starts): that answer tells nothing, so it asks again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto found =
        platform::run_captured({.argv = {"xdotool", "search", "--onlyvisible", "--name", "^Lumavrik$"}});
    if (!found) return {};
    if (found->stderr_text.find("X Error") != std::string::npos) continue;
    std::vector<unsigned long> windows;
    std::istringstream lines(found->stdout_text);
    unsigned long id = 0;
    while (lines >> id) windows.push_back(id);
    return windows;
  }
  return {};
}

void request_close(unsigned long window) {
  ::Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
  XCloseDisplay(x);
}

namespace {

GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// A method call on the session bus; nothing (and a test failure) when it fails.
GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(session_bus(), name.c_str(), path.c_str(), interface, method, parameters,
                                  reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << method << " on " << name << path << ": " << (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  return reply;
}

bool name_has_owner(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The host's bar: its window on the test display.
// The host's visible windows: its bar (one or two), and its menu while it is open.
std::vector<unsigned long> host_windows() {
  std::vector<unsigned long> windows;
  auto found = platform::run_captured(
      {.argv = {"xdotool", "search", "--onlyvisible", "--class", "gtk-sni-tray-standalone"}});
  if (!found) return windows;
  std::istringstream lines(found->stdout_text);
  unsigned long id = 0;
  while (lines >> id) windows.push_back(id);
  return windows;
}

std::optional<unsigned long> host_window() {
  auto windows = host_windows();
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

void xdotool(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "xdotool");
  auto done = platform::run_captured({.argv = std::move(argv)});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->outcome.success) << done->stderr_text;
}

}  // namespace

TrayPanel::TrayPanel() : log_(fs::temp_directory_path() / fmt::format("lumavrik-panel-{}.log", ::getpid())) {
  EXPECT_NE(session_bus(), nullptr) << "no session bus: run under dbus-run-session";
  auto watcher = platform::spawn({.argv = {"status-notifier-watcher"}, .output_file = log_});
  if (!watcher) {
    ADD_FAILURE() << "status-notifier-watcher: " << watcher.error();
    return;
  }
  watcher_ = std::move(*watcher);
  EXPECT_TRUE(eventually([] { return name_has_owner("org.kde.StatusNotifierWatcher"); }, kPatience))
      << read_file(log_);
  auto host = platform::spawn(
      {.argv = {"gtk-sni-tray-standalone", "--bottom", "--beginning", "--size", "32"}, .output_file = log_});
  if (!host) {
    ADD_FAILURE() << "gtk-sni-tray-standalone: " << host.error();
    return;
  }
  host_ = std::move(*host);
  EXPECT_TRUE(eventually([] { return host_window().has_value(); }, kPatience)) << read_file(log_);
}

TrayPanel::~TrayPanel() {
  for (auto* child : {&host_, &watcher_}) {
    if (!*child) continue;
    ::kill((*child)->pid(), SIGTERM);
    (void)(*child)->wait();  // only reaped
  }
  std::error_code ignored;
  fs::remove(log_, ignored);
}

bool TrayPanel::wait_for_item() {
  return eventually(
      [&] {
        GVariant* reply = g_dbus_connection_call_sync(
            session_bus(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return false;
        GVariant* items = nullptr;
        g_variant_get(reply, "(v)", &items);
        std::string first;
        if (g_variant_n_children(items) > 0) {
          const gchar* entry = nullptr;
          g_variant_get_child(items, 0, "&s", &entry);
          first = entry ? entry : "";
        }
        g_variant_unref(items);
        g_variant_unref(reply);
        if (first.empty()) return false;
        // "name/path", or a bare name at the usual path.
        auto slash = first.find('/');
        item_name_ = first.substr(0, slash);
        item_path_ = slash == std::string::npos ? "/StatusNotifierItem" : first.substr(slash);
        return true;
      },
      kPatience);
}

namespace {

GVariant* item_property(const std::string& name, const std::string& path, const char* property) {
  GVariant* reply =
      call(name, path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

std::string TrayPanel::item_text(const char* name) {
  GVariant* value = item_property(item_name_, item_path_, name);
  if (!value) return {};
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  return text;
}

bool TrayPanel::item_flag(const char* name) {
  GVariant* value = item_property(item_name_, item_path_, name);
  if (!value) return false;
  bool flag = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return flag;
}

std::string TrayPanel::tooltip_title() {
  GVariant* value = item_property(item_name_, item_path_, "ToolTip");
  if (!value) return {};
  std::string title;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* text = nullptr;
    g_variant_get_child(value, 2, "&s", &text);
    title = text ? text : "";
  }
  g_variant_unref(value);
  return title;
}

std::vector<std::pair<int, std::string>> TrayPanel::menu_items() {
  std::vector<std::pair<int, std::string>> items;
  auto menu = item_text("Menu");
  const gchar* none[] = {nullptr};
  GVariant* reply = call(item_name_, menu, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return items;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    items.emplace_back(id, g_variant_lookup(properties, "label", "&s", &label) && label ? label : "");
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

std::vector<std::string> TrayPanel::menu_labels() {
  std::vector<std::string> labels;
  for (auto& [id, label] : menu_items()) labels.push_back(std::move(label));
  return labels;
}

void TrayPanel::send_menu_click(const std::string& label) {
  auto items = menu_items();
  auto found =
      std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.second == label; });
  ASSERT_NE(found, items.end()) << "no menu item " << label;
  GVariant* reply =
      call(item_name_, item_text("Menu"), "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", found->first, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply) g_variant_unref(reply);
}

void TrayPanel::click_icon(int button) {
  auto bar = host_window();
  ASSERT_TRUE(bar.has_value()) << "the tray host shows no bar: " << read_file(log_);
  // The bar's first icon sits at its start, as tall as the bar.
  xdotool({"mousemove", "--window", std::to_string(*bar), "16", "16"});
  xdotool({"click", std::to_string(button)});
}

void TrayPanel::choose(const std::string& label) {
  auto labels = menu_labels();
  auto found = std::find(labels.begin(), labels.end(), label);
  ASSERT_NE(found, labels.end()) << "no menu item " << label;
  auto shown = host_windows().size();
  // The host fills its menu from the item's and shows it, then the menu takes the keyboard. A host
  // that has only just been told of the item may not have drawn its icon yet: click again then.
  bool opened = false;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!opened && std::chrono::steady_clock::now() < until) {
    ASSERT_NO_FATAL_FAILURE(click_icon(3));
    opened = eventually([&] { return host_windows().size() > shown; }, std::chrono::seconds(3));
  }
  EXPECT_TRUE(opened) << "the host opened no menu: " << read_file(log_);
  std::vector<std::string> keys{"key", "--delay", "100"};
  for (auto i = labels.begin(); i <= found; ++i) keys.push_back("Down");
  keys.push_back("Return");
  xdotool(keys);
}

WindowProgram::WindowProgram(const std::string& settings_json)
    : runtime_(root_ / "run"), programs_(root_ / "bin") {
  fs::create_directories(runtime_);
  fs::create_directories(programs_);
  fs::permissions(runtime_, fs::perms::owner_all);
  write_file(home_.data_dir() / "settings.json", settings_json);
}

// A test that stopped early leaves its runs behind: their windows would be taken for the next
// test's. The pidfd names the run itself, so a run already reaped (and its pid reused) is left be.
WindowProgram::~WindowProgram() {
  for (int run : runs_alive_) {
    ::syscall(SYS_pidfd_send_signal, run, SIGKILL, nullptr, 0);
    ::close(run);
  }
}

platform::Child WindowProgram::start(const platform::Environment& extra,
                                     const std::vector<std::string>& args) {
  const char* binary = std::getenv("LUMAVRIK_BINARY");
  if (!binary) throw std::runtime_error("LUMAVRIK_BINARY must name the built program");
  auto environment = platform::current_environment();
  environment["XDG_RUNTIME_DIR"] = runtime_.string();
  // No emulator of the machine's: a PATH of the test's own (LUMAVRIK_DETECTION_ROOT comes from the
  // test's home).
  environment["PATH"] = programs_.string();
  environment["LUMAVRIK_UPDATE_FEED"] = "http://127.0.0.1:9";
  // Under the sanitizers: their runtime misreads the thread-local storage of libraries loaded after
  // start (the window module's) when it looks for leaks at exit. Not tracking it leaves the leak
  // check itself on.
  auto& asan = environment["ASAN_OPTIONS"];
  asan += asan.empty() ? "intercept_tls_get_addr=0" : ":intercept_tls_get_addr=0";
  for (const auto& [name, value] : extra) environment[name] = value;
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = platform::spawn({.argv = argv,
                                .environment = environment,
                                .output_file = root_ / ("run-" + std::to_string(++runs_) + ".log")});
  if (!child) throw std::runtime_error(child.error());
  if (int run = static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)); run >= 0)
    runs_alive_.push_back(run);
  return std::move(*child);
}

std::optional<int> exit_code_within(platform::Child& child, std::chrono::milliseconds limit) {
  if (!eventually([&] { return process_is_dead(child.pid()); }, limit)) return std::nullopt;
  auto outcome = child.wait();
  if (!outcome) return -1;
  return outcome->code;
}

}  // namespace lumavrik::testing
