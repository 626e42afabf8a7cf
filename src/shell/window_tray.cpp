// libayatana-appindicator3 and a D-Bus query for the watcher.
#include "shell/window_tray.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/window_gtk.hpp"

namespace lumavrik::shell {

Status status_notifier_watcher_present() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return fail("bus de session injoignable : " + error_text(error.get()));
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &raw);
  error.reset(raw);
  if (!reply) return fail("bus de session : " + error_text(error.get()));
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  if (!present) return fail("aucun StatusNotifierWatcher sur le bus de session");
  return {};
}

Result<std::unique_ptr<Tray>> Tray::build(TrayOptions options) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->options_ = std::move(options);
  auto item = [&](const char* id, const char* label) -> GtkWidget* {
    auto* widget = gtk_menu_item_new_with_label(label);
    if (!widget) return nullptr;
    g_object_set_data_full(G_OBJECT(widget), "lumavrik-item", g_strdup(id), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                       auto* owner = static_cast<Tray*>(data);
                       auto* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "lumavrik-item"));
                       if (owner->options_.on_menu_item && chosen) owner->options_.on_menu_item(chosen);
                     }),
                     tray.get());
    return widget;
  };
  auto* show = item("show", "Afficher Lumavrik");
  if (!show) return fail("élément de menu « show » impossible à créer");
  auto* quit = item("quit", "Quitter");
  if (!quit) {
    gtk_widget_destroy(show);
    return fail("élément de menu « quit » impossible à créer");
  }
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), quit);
  gtk_widget_show_all(tray->menu_);

  if (auto watcher = status_notifier_watcher_present(); !watcher) return fail(watcher.error());
  std::string icon_name;
  std::string theme_path;
  if (!tray->options_.icon_file.empty()) {
    icon_name = tray->options_.icon_file.stem().string();
    theme_path = tray->options_.icon_file.parent_path().string();
  }
  auto* indicator =
      app_indicator_new_with_path(tray->options_.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  theme_path.empty() ? nullptr : theme_path.c_str());
  if (!indicator) return fail("icône de barre système impossible à créer");
  tray->indicator_ = indicator;
  // The item's title is what panels show as its tooltip.
  app_indicator_set_title(indicator, "Lumavrik");
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  // The menu answers a click over the session bus after acting on it: a "Quitter" click must not
  // leave with its answer still queued.
  if (indicator_) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

}  // namespace lumavrik::shell
