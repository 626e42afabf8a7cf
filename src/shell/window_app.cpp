// Start-up with a window, the setup step and the tray's handlers.
#include "shell/window_app.hpp"

#include <fmt/format.h>

#include "settings/app_data.hpp"
#include "settings/commands.hpp"
#include "settings/http_client.hpp"
#include "settings/settings_file.hpp"
#include "shell/page_window_policy.hpp"

namespace lumavrik::shell {

// Runs the program with a GTK window. The constructor builds the Program around host_, which
// serves as both its host and its dialogs. start launches the program, then builds the main window
// on the bridge's local address and token, attaches it to host_, sets up icons and the tray, and
// shows the window. Teardown in quit or the destructor closes host_ first, then drops the tray,
// the window and the program in that order. The tray's handlers lead back to show_main_window and
// options_.quit.
WindowApp::WindowApp(WindowAppOptions options)
    : options_(std::move(options)), host_(app_config().window.min_width, app_config().window.min_height) {
  program_ = std::make_unique<Program>(ProgramOptions{.data_dir = options_.data_dir,
                                                      .host = host_,
                                                      .dialogs = host_,
                                                      .executable = options_.executable,
                                                      .restart = options_.restart,
                                                      .on_command = options_.on_command});
}

WindowApp::~WindowApp() {
  // Commands still waiting for a dialog give up before the program's teardown waits for them.
  host_.close();
  // The tray and the window go before the program that their callbacks reach through this.
  tray_.reset();
  window_.reset();
  program_.reset();
}

Status WindowApp::start() {
  if (auto started = program_->start(); !started) return started;
  auto& bridge = program_->bridge();
  window_ = std::make_unique<MainWindow>(MainWindowOptions{
      .config = app_config().window,
      .origin = fmt::format("http://127.0.0.1:{}", bridge.port()),
      .token = bridge.token(),
      .events = program_->events(),
      .storage_dir = options_.data_dir / "webview",
      .keep_on_close =
          [this] {
            // Settings are loaded on each close request, so a changed close action applies without
            // a restart.
            return close_request_action(settings::load_settings(), tray_present_) == CloseAction::HideToTray;
          },
      .on_closed = options_.quit,
      .open_outside =
          [this](std::string address) {
            // Opening runs on the task runtime, away from the window's thread; a failure is only
            // logged, with the address redacted.
            program_->app().runtime().spawn([address = std::move(address)] {
              if (auto opened = settings::open_url(address); !opened)
                settings::app_log("WARN", fmt::format("Adresse non ouverte ({}) : {}",
                                                      settings::redact_url(address), opened.error()));
            });
          },
  });
  host_.attach(window_->window());
  if (auto set_up = setup_app(); !set_up) return set_up;
  window_->show_main_window();
  program_->remove_leftovers_later();
  return {};
}

Status WindowApp::setup_app() {
  auto picture = decode_window_icon(options_.icon);
  // An icon that cannot be decoded fails start only when a live window exists; the tray is still
  // built, with no picture.
  if (window_ && window_->alive()) {
    if (!picture) return fail(picture.error());
    // Several sizes, so that task bars and window lists each find one that fits.
    auto sizes = window_icon_sizes(picture->get());
    if (sizes.empty()) return fail("Icône de la fenêtre : mise à l'échelle impossible");
    GList* list = nullptr;
    for (auto& size : sizes) list = g_list_append(list, size.get());
    gtk_window_set_icon_list(window_->window(), list);
    // g_list_free frees only the list cells; the pictures stay owned by sizes.
    g_list_free(list);
  }

  auto icon_file = options_.data_dir / "icons" / "lumavrik.png";
  // A failed write clears the path, so the tray receives an empty icon file.
  if (auto written = write_window_icon(icon_file); !written) icon_file.clear();
  auto tray = Tray::build({.id = std::string(app_config().identifier),
                           .icon_file = icon_file,
                           .picture = picture ? picture->get() : nullptr,
                           .on_menu_item = [this](std::string_view item) { on_tray_menu_event(item); },
                           .on_activate = [this] { show_main_window(); }});
  if (tray) {
    tray_ = std::move(*tray);
    tray_present_ = true;
  } else {
    // A missing tray is only a warning; tray_present_ stays false, and close_request_action
    // receives that value.
    settings::app_log("WARN", "Icône de barre système indisponible : " + tray.error());
  }

  start_folder_watcher(program_->app());
  return {};
}

bool WindowApp::quit(std::chrono::steady_clock::time_point deadline) {
  // Commands still waiting for a dialog give up before the program waits for them.
  host_.close();
  tray_.reset();
  window_.reset();
  // The loop has ended: nothing else would send the window's removal to the display.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return program_->quit(deadline);
}

void WindowApp::show_main_window() {
  if (window_) window_->show_main_window();
}

void WindowApp::on_tray_menu_event(std::string_view item) {
  if (item == "show") return show_main_window();
  // Any other item is ignored, and "quit" does nothing when no quit callback was given.
  if (item == "quit" && options_.quit) options_.quit();
}

}  // namespace lumavrik::shell
