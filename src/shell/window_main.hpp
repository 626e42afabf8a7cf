// The main window: one GTK window labelled "main" holding a WebKit view of the page the bridge
// serves. The view stays on the page's origin; the token reaches the page through a script run
// at document start; files dropped on it become "shell.drag-drop" events; where GL runs on the
// processor, the view paints the page without GL compositing.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "shell/app_config.hpp"

namespace lumavrik::shell {

struct MainWindowOptions {
  const WindowConfig& config;
  std::string origin;  // "http://127.0.0.1:PORT"
  std::string token;
  EventSink& events;
  // The view's own storage (the page's local storage lives there).
  std::filesystem::path storage_dir;
  // Answers whether a close request hides the window instead of closing it.
  std::function<bool()> keep_on_close;
  // Called once the window is closed for good.
  std::function<void()> on_closed;
  // An address the page may not show was asked for by the user (a link): hand it to the browser.
  std::function<void(std::string)> open_outside;
};

// The renderer behind GTK's GL on this display, as GL names it ("llvmpipe (LLVM 15.0.6, 256
// bits)"); none when GTK has no GL there.
std::optional<std::string> gl_renderer();

class MainWindow {
 public:
  explicit MainWindow(MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }

  // Shows, restores from the minimised state and focuses; each step regardless of the others.
  void show_main_window();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer self);

  void emit_drag(const char* type, const std::vector<std::string>& paths);
  void load_in_fresh_process(std::string address);

  MainWindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool dragging_ = false;
  bool dropping_ = false;
  // A document of the page has been shown: a later load of it is a reload.
  bool page_committed_ = false;
  // The reload under way in a fresh web process: its own navigation goes through.
  bool restarting_ = false;
  guint pending_reload_ = 0;
};

}  // namespace lumavrik::shell
