// The tray icon: a StatusNotifierItem spoken over GDBus, its two-item menu exported with
// libdbusmenu. A panel's left click asks the item to Activate, which shows the window; its menu
// offers "Afficher Lumavrik" and "Quitter".
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace lumavrik::shell {

// The session bus has a StatusNotifierWatcher (some panel shows tray icons): an error naming
// what is missing otherwise.
Status status_notifier_watcher_present();

struct TrayOptions {
  std::string id;                   // the application identifier
  std::filesystem::path icon_file;  // a PNG whose folder and name panels look the icon up by
  GdkPixbuf* picture = nullptr;     // the icon itself, sent at a few sizes; none: no pixels
  std::function<void(std::string_view item)> on_menu_item;  // "show" or "quit"
  std::function<void()> on_activate;                        // the icon was clicked (left button)
};

class Tray {
 public:
  // Menu items "show" ("Afficher Lumavrik") and "quit" ("Quitter"), the menu, then the icon,
  // registered with the watcher. Runs on the window's thread, where the item answers the panel.
  static Result<std::unique_ptr<Tray>> build(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  struct Item;

 private:
  Tray() = default;
  Status register_item();

  TrayOptions options_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  GVariant* pixmaps_ = nullptr;  // a(iiay), floating reference sunk
  DbusmenuServer* menu_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::string bus_name_;
  guint object_ = 0;
  guint watcher_watch_ = 0;
  std::string watcher_owner_;  // the watcher the item is registered with
};

}  // namespace lumavrik::shell
