// The window, its web view and their signal handlers (all on the window's thread).
#include "shell/window_main.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/app_data.hpp"
#include "shell/page_window_policy.hpp"
#include "shell/window_gtk.hpp"

namespace lumavrik::shell {
namespace {

constexpr std::string_view kDragDropEvent = "shell.drag-drop";

WebKitWebContext* make_context(const std::filesystem::path& storage) {
  auto data = (storage / "data").string();
  auto cache = (storage / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr)));
  auto* context = webkit_web_context_new_with_website_data_manager(manager.get());
  // Nothing the page shows is ever saved to disk by the view.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return context;
}

}  // namespace

// Asked of a window of its own, never shown: a window that has had a GL context is drawn through GL
// from then on, and the page painted without GL would no longer show in it.
std::optional<std::string> gl_renderer() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_realize(probe);
  std::optional<std::string> renderer;
  GError* raw = nullptr;
  GObjectPtr<GdkGLContext> context;
  if (GdkWindow* window = gtk_widget_get_window(probe))
    context.reset(gdk_window_create_gl_context(window, &raw));
  GErrorPtr not_created(std::exchange(raw, nullptr));
  if (context && gdk_gl_context_realize(context.get(), &raw)) {
    gdk_gl_context_make_current(context.get());
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
    gdk_gl_context_clear_current();
  }
  GErrorPtr not_realized(raw);
  context.reset();
  gtk_widget_destroy(probe);
  return renderer;
}

MainWindow::MainWindow(MainWindowOptions options) : options_(std::move(options)) {
  const auto& config = options_.config;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), std::string(config.label).c_str());
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);

  GObjectPtr<WebKitWebContext> context(make_context(options_.storage_dir));
  auto* content = webkit_user_content_manager_new();
  // Where GL itself runs on the processor (a virtual machine, a session without a GPU driver), the
  // view's GL compositing costs several times what painting the page directly does: a key typed or
  // a list scrolled would wait for it.
  const auto renderer = gl_renderer();
  const bool software_gl = renderer && is_software_renderer(*renderer);

  // Only the page's own origin ever sees the token. WebKit's patterns leave the port out, so the
  // script checks the whole origin itself. The page also learns how far apart two clicks may be
  // for the desktop to count them as a double click (a card opens on one click and plays on two),
  // and whether GL runs on the processor: the page then never loads its 3D logo, whose script and
  // GL set-up would hold the start-up for a fifth of a second.
  const gchar* allowed[] = {"http://127.0.0.1/*", nullptr};
  gint double_click_ms = 0;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
  auto source = fmt::format(
      "if (location.origin === {}) {{ window.__LUMAVRIK_TOKEN__ = {}; window.__LUMAVRIK_DOUBLE_CLICK_MS__ = "
      "{}; window.__LUMAVRIK_SOFTWARE_GL__ = {}; }}",
      nlohmann::json(options_.origin).dump(), nlohmann::json(options_.token).dump(), double_click_ms,
      software_gl);
  auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  auto* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (software_gl) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    settings::app_log(
        "INFO", fmt::format("GL sur le processeur ({}) : la page est peinte sans composition GL", *renderer));
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<MainWindow*>(self)->page_committed_ = true;
                   }),
                   this);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // Dropped files are the page's business through "shell.drag-drop": the view never opens them.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  webkit_web_view_load_uri(view_, (options_.origin + "/").c_str());
}

MainWindow::~MainWindow() {
  if (pending_reload_ != 0) g_source_remove(pending_reload_);
  if (!window_) return;
  // Torn down by its owner, not closed by the user: nobody is told.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show_main_window() {
  if (!window_) return;
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

gboolean MainWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (!window.options_.keep_on_close || !window.options_.keep_on_close()) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  // A reload still waiting would start a page in a view that is gone.
  if (window.pending_reload_ != 0) g_source_remove(std::exchange(window.pending_reload_, 0));
  window.window_ = nullptr;
  window.view_ = nullptr;
  if (window.options_.on_closed) window.options_.on_closed();
}

gboolean MainWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto& window = *static_cast<MainWindow*>(self);
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      is_page_address(address, window.options_.origin)) {
    // The page loading again (a reload, or its own address once more) starts in a web process of its
    // own: WebKit would keep the previous document's garbage until a whole collection, hundreds of
    // MiB with a large library, and the window's memory would climb with every reload.
    const char* current = webkit_web_view_get_uri(view);
    bool again = window.page_committed_ &&
                 (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                  (current && address == current));
    if (again && !window.restarting_) {
      webkit_policy_decision_ignore(decision);
      window.load_in_fresh_process(address);
      return TRUE;
    }
    window.restarting_ = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  bool asked_by_user =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (asked_by_user && window.options_.open_outside && !address.empty())
    window.options_.open_outside(address);
  return TRUE;
}

void MainWindow::load_in_fresh_process(std::string address) {
  // One reload under way already covers this one.
  if (pending_reload_ != 0) return;
  // Out of the policy signal: WebKit is still answering the navigation it asked about.
  struct Reload {
    GObjectPtr<WebKitWebView> view;
    std::string address;
    MainWindow* window;
  };
  restarting_ = true;
  auto* reload =
      new Reload{GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view_))), std::move(address), this};
  pending_reload_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto& r = *static_cast<Reload*>(data);
        r.window->pending_reload_ = 0;
        webkit_web_view_terminate_web_process(r.view.get());
        webkit_web_view_load_uri(r.view.get(), r.address.c_str());
        return G_SOURCE_REMOVE;
      },
      reload, +[](gpointer data) { delete static_cast<Reload*>(data); });
}

void MainWindow::emit_drag(const char* type, const std::vector<std::string>& paths) {
  options_.events.emit(kDragDropEvent, nlohmann::json{{"type", type}, {"paths", paths}});
}

gboolean MainWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  window.emit_drag(window.dragging_ ? "over" : "enter", {});
  window.dragging_ = true;
  return TRUE;
}

void MainWindow::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop too; the drop answers for both.
  if (window.dropping_ || !window.dragging_) return;
  window.dragging_ = false;
  window.emit_drag("leave", {});
}

gboolean MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                  gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  window.dropping_ = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void MainWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                              guint, guint time, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Only local files have a path the program can read.
      GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
      if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  window.dragging_ = false;
  window.dropping_ = false;
  window.emit_drag("drop", paths);
}

}  // namespace lumavrik::shell
