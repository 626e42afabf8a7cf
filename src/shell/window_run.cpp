// The window module's entry point: single instance, GTK, the window program and its loop. The
// program loads this module only for a start with a window (main_window_module.cpp).
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/display.hpp"
#include "platform/executable.hpp"
#include "platform/single_instance.hpp"
#include "settings/app_data.hpp"
#include "shell/program.hpp"
#include "shell/window_app.hpp"
#include "shell/window_gtk.hpp"

namespace lumavrik::shell {
namespace {

void fatal(std::string_view message) {
  fmt::print(stderr, "erreur au lancement de Lumavrik : {}\n", message);
  settings::app_log("ERROR", fmt::format("erreur au lancement de Lumavrik : {}", message));
}

// Started from a menu, the program has no terminal: the user is told in a box when a display
// can be had, and on stderr in any case.
void refuse_start(std::string_view message, int& argc, char**& argv) {
  fmt::print(stderr, "Lumavrik : {}\n", message);
  if (!gtk_init_check(&argc, &argv)) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                          "%s", std::string(message).c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Lumavrik");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

int run_window(int argc, char** argv) {
  auto data_dir = settings::app_data_dir();
  if (!data_dir) {
    fatal(data_dir.error());
    return 1;
  }
  auto executable = platform::current_executable();

  // A later start hands over to the running one before it even needs a display. The callback
  // runs on the guard's thread; the window is reached on its own.
  WindowApp* running = nullptr;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto claimed = platform::claim_single_instance({
      .folder = platform::runtime_folder(*data_dir),
      .key = std::string(app_config().identifier),
      .start = {.args = std::vector<std::string>(argv + 1, argv + argc), .working_dir = cwd.string()},
      .on_second_start =
          [&running](platform::SecondStart) {
            // The second start's arguments and folder open nothing.
            post_to_window_thread([&running] {
              if (running) running->show_main_window();
            });
          },
  });
  std::unique_ptr<platform::InstanceGuard> guard;
  if (!claimed) {
    settings::app_log("WARN", "Instance unique indisponible : " + claimed.error());
  } else if (std::holds_alternative<platform::HandedOver>(*claimed)) {
    return 0;
  } else {
    guard = std::move(std::get<std::unique_ptr<platform::InstanceGuard>>(*claimed));
  }
  // Held until the process ends: another program on this data folder (another login, a start that
  // could not reach this one) refuses to start.
  auto data_lock = platform::lock_data_folder(*data_dir);
  if (!data_lock) {
    // A later start must not hand over to a program that is only saying it cannot run.
    guard.reset();
    refuse_start(data_lock.error(), argc, argv);
    return 1;
  }

  platform::enable_x11_threads();
  g_set_prgname("lumavrik");
  g_set_application_name("Lumavrik");
  if (!gtk_init_check(&argc, &argv)) {
    fatal("GTK : aucun affichage (lancez Lumavrik avec --headless pour servir la page sans fenêtre)");
    return 1;
  }
  settings::app_log("INFO", "Lumavrik " LUMAVRIK_VERSION " démarré");

  bool restart = false;
  {
    WindowApp app({.data_dir = *data_dir,
                   .executable = executable,
                   .quit = [] { gtk_main_quit(); },
                   .restart =
                       [&restart] {
                         // The request comes from the bridge's thread.
                         post_to_window_thread([&restart] {
                           restart = true;
                           gtk_main_quit();
                         });
                       },
                   .on_command = {}});
    if (auto started = app.start(); !started) {
      fatal(started.error());
      return 1;
    }
    running = &app;
    gtk_main();
    running = nullptr;
    // A new start must find no socket from here on, even while the jobs are ended.
    guard.reset();
    if (!app.quit(std::chrono::steady_clock::now() + kQuitLimit)) end_now(restart, executable, argc, argv);
  }
  if (!restart) return 0;
  auto restarted = restart_program(executable, argc, argv);
  fatal("redémarrage impossible : " + restarted.error());
  return 1;
}

}  // namespace
}  // namespace lumavrik::shell

// Looked up by name once the module is loaded.
extern "C" __attribute__((visibility("default"))) int lumavrik_window_main(int argc, char** argv) {
  return lumavrik::shell::run_window(argc, argv);
}
