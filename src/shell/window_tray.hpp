// The tray icon: a StatusNotifierItem (libayatana-appindicator) with a two-item menu. Panels open
// the menu on a left click; the library reports no other pointer event.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace lumavrik::shell {

// The session bus has a StatusNotifierWatcher (some panel shows tray icons): an error naming
// what is missing otherwise.
Status status_notifier_watcher_present();

struct TrayOptions {
  std::string id;                  // the application identifier
  std::filesystem::path icon_file;  // a PNG; empty: the icon has no picture
  std::function<void(std::string_view item)> on_menu_item;  // "show" or "quit"
};

class Tray {
 public:
  // Menu items "show" ("Afficher Lumavrik") and "quit" ("Quitter"), the menu, then the icon.
  static Result<std::unique_ptr<Tray>> build(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  TrayOptions options_;
  GtkWidget* menu_ = nullptr;
  void* indicator_ = nullptr;  // AppIndicator*
};

}  // namespace lumavrik::shell
