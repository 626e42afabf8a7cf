// Xvfb, the tray watcher and the program runs of the window tests.
#include "shell/window_support.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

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
    for (int number = 90; number < 160; ++number) {
      if (fs::exists(fmt::format("/tmp/.X{}-lock", number)) || fs::exists(fmt::format("/tmp/.X11-unix/X{}", number)))
        continue;
      auto name = fmt::format(":{}", number);
      auto started = platform::spawn({.argv = {"Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                                      .output_file = log});
      if (!started) {
        d.failure = "Xvfb: " + started.error();
        return;
      }
      auto pid = started->pid();
      // Up once it takes a connection (the socket appears a little earlier).
      bool up = eventually([&] {
        if (process_is_dead(pid)) return true;
        ::Display* x = XOpenDisplay(name.c_str());
        if (x) XCloseDisplay(x);
        return x != nullptr;
      }, std::chrono::seconds(20));
      if (up && !process_is_dead(pid)) {
        d.server = std::move(*started);
        d.name = name;
        ::setenv("DISPLAY", name.c_str(), 1);
        return;
      }
      ::kill(pid, SIGKILL);
      started->wait();
      d.failure = "Xvfb ended at start: " + read_file(log);
    }
  }

  void TearDown() override {
    auto& d = display();
    if (!d.server) return;
    ::kill(d.server->pid(), SIGTERM);
    d.server->wait();
  }
};

[[maybe_unused]] auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

const std::optional<std::string>& test_display() {
  return display().name;
}

std::string display_failure() {
  return display().failure;
}

fs::path artefact_folder() {
  const char* chosen = std::getenv("LUMAVRIK_WINDOW_ARTEFACTS");
  fs::path folder = chosen && *chosen ? fs::path(chosen) : fs::temp_directory_path() / "lumavrik-window-artefacts";
  fs::create_directories(folder);
  return folder;
}

std::vector<unsigned long> visible_lumavrik_windows() {
  auto found = platform::run_captured({.argv = {"xdotool", "search", "--onlyvisible", "--name", "^Lumavrik$"}});
  std::vector<unsigned long> windows;
  if (!found) return windows;
  std::istringstream lines(found->stdout_text);
  unsigned long id = 0;
  while (lines >> id) windows.push_back(id);
  return windows;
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

struct TrayWatcher::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  guint object = 0;
  guint name = 0;
  Gate owned;
  std::thread thread;

  std::mutex lock;
  std::condition_variable changed;
  std::string item_sender;
  std::string item_path;

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& state = *static_cast<State*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard guard(state.lock);
      // Items register by object path (on their own connection) or by bus name.
      if (service && service[0] == '/') {
        state.item_sender = sender;
        state.item_path = service;
      } else {
        state.item_sender = service ? service : "";
        state.item_path = "/StatusNotifierItem";
      }
      state.changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto& state = *static_cast<State*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    std::lock_guard guard(state.lock);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!state.item_sender.empty())
      g_variant_builder_add(&items, "s", (state.item_sender + state.item_path).c_str());
    return g_variant_builder_end(&items);
  }
};

TrayWatcher::TrayWatcher() : state_(std::make_unique<State>()) {
  auto* state = state_.get();
  state->thread = std::thread([state] {
    g_main_context_push_thread_default(state->context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      state->connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    if (error) g_error_free(error);
    if (!state->connection) {
      state->owned.open();
      g_main_context_pop_thread_default(state->context);
      return;
    }
    static const GDBusInterfaceVTable vtable = {&State::on_call, &State::on_get, nullptr, {}};
    state->object = g_dbus_connection_register_object(state->connection, "/StatusNotifierWatcher",
                                                      state->node->interfaces[0], &vtable, state, nullptr, nullptr);
    state->name = g_bus_own_name_on_connection(
        state->connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->owned.open(); },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->owned.open(); }, state,
        nullptr);
    g_main_loop_run(state->loop);
    g_bus_unown_name(state->name);
    g_dbus_connection_unregister_object(state->connection, state->object);
    g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
    g_object_unref(state->connection);
    g_main_context_pop_thread_default(state->context);
  });
  EXPECT_TRUE(state->owned.wait());
  EXPECT_NE(state->connection, nullptr) << "no session bus: run under dbus-run-session";
}

TrayWatcher::~TrayWatcher() {
  g_main_context_invoke(
      state_->context, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
  g_dbus_node_info_unref(state_->node);
}

bool TrayWatcher::wait_for_item() {
  std::unique_lock guard(state_->lock);
  return state_->changed.wait_for(guard, kPatience, [&] { return !state_->item_sender.empty(); });
}

std::string TrayWatcher::item_property(const char* name) {
  std::string sender, path;
  {
    std::lock_guard guard(state_->lock);
    sender = state_->item_sender;
    path = state_->item_path;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(state_->connection, sender.c_str(), path.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::string text = error ? error->message : "?";
    if (error) g_error_free(error);
    ADD_FAILURE() << "Get " << name << ": " << text;
    return {};
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

namespace {

// (id, label) of the menu's top-level items, in order.
std::vector<std::pair<int, std::string>> menu_items(GDBusConnection* connection, const std::string& sender,
                                                    const std::string& menu) {
  GError* error = nullptr;
  const gchar* none[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      connection, sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  std::vector<std::pair<int, std::string>> items;
  if (!reply) {
    ADD_FAILURE() << "GetLayout: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return items;
  }
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    std::string text;
    if (g_variant_lookup(properties, "label", "&s", &label)) text = label;
    items.emplace_back(id, text);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

}  // namespace

std::vector<std::string> TrayWatcher::menu_labels() {
  auto menu = item_property("Menu");
  std::vector<std::string> labels;
  for (auto& [id, label] : menu_items(state_->connection, state_->item_sender, menu)) labels.push_back(label);
  return labels;
}

void TrayWatcher::click(const std::string& label) {
  auto menu = item_property("Menu");
  for (auto& [id, text] : menu_items(state_->connection, state_->item_sender, menu)) {
    if (text != label) continue;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        state_->connection, state_->item_sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      ADD_FAILURE() << "Event: " << error->message;
      g_error_free(error);
    }
    return;
  }
  ADD_FAILURE() << "no menu item " << label;
}

WindowProgram::WindowProgram(const std::string& settings_json) : runtime_(root_ / "run") {
  fs::create_directories(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all);
  write_file(home_.data_dir() / "settings.json", settings_json);
}

WindowProgram::~WindowProgram() = default;

platform::Child WindowProgram::start(const platform::Environment& extra,
                                     const std::vector<std::string>& args) {
  const char* binary = std::getenv("LUMAVRIK_BINARY");
  if (!binary) throw std::runtime_error("LUMAVRIK_BINARY must name the built program");
  auto environment = platform::current_environment();
  environment["XDG_RUNTIME_DIR"] = runtime_.string();
  environment["LUMAVRIK_UPDATE_FEED"] = "http://127.0.0.1:9";
  for (const auto& [name, value] : extra) environment[name] = value;
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = platform::spawn({.argv = argv,
                                .environment = environment,
                                .output_file = root_ / ("run-" + std::to_string(++runs_) + ".log")});
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

std::optional<int> exit_code_within(platform::Child& child, std::chrono::milliseconds limit) {
  if (!eventually([&] { return process_is_dead(child.pid()); }, limit)) return std::nullopt;
  auto outcome = child.wait();
  if (!outcome) return -1;
  return outcome->code;
}

}  // namespace lumavrik::testing
