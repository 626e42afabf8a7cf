// The StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus, under a name of its own,
// registered with the watcher and again whenever a new watcher appears (a panel restarted); its
// menu is a com.canonical.dbusmenu object served by libdbusmenu-glib.
#include "shell/window_tray.hpp"

#include <fmt/format.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "shell/window_gtk.hpp"

namespace lumavrik::shell {
namespace {

// The watcher's well-known bus name, also used as its interface name in the
// RegisterStatusNotifierItem calls of on_watcher and register_item.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kTitle = "Lumavrik";
// Limit in milliseconds for every bus call made here: the synchronous ones in register_item,
// status_notifier_watcher_present and the destructor, and the asynchronous re-registration.
constexpr int kCallTimeoutMs = 5000;
// Panels draw the icon between 16 and 48 pixels, at twice that on dense screens.
constexpr std::array kPixmapSizes = {16, 22, 24, 32, 48, 64};

// Parsed by register_item, which exports interfaces[0], the only interface here; each property
// listed is answered by a branch of Item::on_get, each method by Item::on_call.
const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// A fresh floating empty a(iiay), used where the item has no pixels; wrapped with @ in a tuple or
// returned from on_get, it is taken over by the receiver.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The picture at each size as the protocol wants it: ARGB32 in network byte order.
GVariant* pixmaps_of(GdkPixbuf* picture) {
  // One (iiay) entry per size in kPixmapSizes; with no picture the array stays empty, so
  // IconPixmap is then an empty array rather than an error.
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
  if (picture) {
    for (int size : kPixmapSizes) {
      // Scaled to a square whatever the picture's proportions; a size whose scaling fails is
      // skipped, so the array can hold fewer than six entries.
      GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(picture, size, size, GDK_INTERP_HYPER));
      if (!scaled) continue;
      int channels = gdk_pixbuf_get_n_channels(scaled.get());
      // Rows can be padded past size * channels, so each pixel is found from the rowstride, not
      // from its index alone.
      int stride = gdk_pixbuf_get_rowstride(scaled.get());
      bool alpha = gdk_pixbuf_get_has_alpha(scaled.get());
      const guchar* pixels = gdk_pixbuf_read_pixels(scaled.get());
      std::vector<guchar> argb;
      // Four bytes per pixel: 16 pixels square gives 1024 bytes, 64 square gives 16384.
      argb.reserve(static_cast<std::size_t>(size) * size * 4);
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const guchar* p = pixels + y * stride + x * channels;
          // Reorders each pixel from R,G,B(,A) to A,R,G,B: RGBA 10,20,30,128 becomes bytes
          // 128,10,20,30, and a picture without alpha gets 255, fully opaque.
          argb.insert(argb.end(), {alpha ? p[3] : guchar{255}, p[0], p[1], p[2]});
        }
      }
      g_variant_builder_add(&all, "(ii@ay)", size, size,
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
  }
  // Sinks the floating result so pixmaps_ owns one full reference, released in the destructor;
  // on_get hands out extra references from it.
  return g_variant_ref_sink(g_variant_builder_end(&all));
}

}  // namespace

// Static callbacks given to GDBus; their user data is the Tray itself, so the destructor ends the
// watch and the object registration before the Tray goes away.
struct Tray::Item {
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    // Each method, the ignored SecondaryActivate, ContextMenu and Scroll included, gets its empty
    // reply before any action, so the panel is answered even while on_activate runs.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A left click. The menu is the panel's to open (Menu); middle clicks and scrolling do nothing.
    if (g_strcmp0(method, "Activate") == 0 && tray.options_.on_activate) tray.options_.on_activate();
  }

  // Returns a new value for GDBus to send and release; an unknown name sets an UnknownProperty
  // error and returns null.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    const auto& options = tray.options_;
    std::string_view name = property;
    auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return text(options.id);
    if (name == "Title") return g_variant_new_string(kTitle);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Splits icon_file into folder and name without extension: "/opt/app/lumavrik.png" gives
    // IconThemePath "/opt/app" and IconName "lumavrik"; an empty path gives two empty strings.
    if (name == "IconThemePath")
      return text(options.icon_file.empty() ? "" : options.icon_file.parent_path().string());
    if (name == "IconName") return text(options.icon_file.empty() ? "" : options.icon_file.stem().string());
    // GDBus releases the returned value, so the shared pixmaps get an extra reference instead of
    // being handed over.
    if (name == "IconPixmap") return g_variant_ref(tray.pixmaps_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    // The tooltip: no icon of its own, the title, no further text.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), kTitle, "");
    // False, so a panel sends Activate on a left click instead of opening the menu itself.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // A watcher came (back): a panel started after the program, or restarted.
  static void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    // The name watch started at the end of register_item calls this once straight away for the
    // owner already recorded, and again whenever a new owner takes the name; this check skips an
    // owner the item is already registered with.
    if (owner && tray.watcher_owner_ == owner) return;
    // Asynchronous and without a reply callback, so its outcome is not checked here.
    g_dbus_connection_call(tray.bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray.bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
    // Remembered so that repeated calls for the same owner register only once.
    tray.watcher_owner_ = owner ? owner : "";
  }
};

// Asks the bus daemon whether the watcher's name has an owner; an empty Status means yes, and each
// failure becomes its own message.
Status status_notifier_watcher_present() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return fail("bus de session injoignable : " + error_text(error.get()));
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  // Frees the earlier error, if any, before keeping the one from this call.
  error.reset(raw);
  if (!reply) return fail("bus de session : " + error_text(error.get()));
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  if (!present) return fail("aucun StatusNotifierWatcher sur le bus de session");
  return {};
}

// Builds the menu first and checks for a watcher only then, so nothing is exported on the bus when
// no panel can show the icon; any early return destroys the partly built Tray, whose destructor
// skips members still null or zero.
Result<std::unique_ptr<Tray>> Tray::build(TrayOptions options) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->options_ = std::move(options);

  // Makes one labelled entry whose id string is owned by the entry and freed with it; the
  // activation handler keeps a raw Tray pointer, and root_ with its children is released in the
  // Tray destructor.
  auto item = [&](const char* id, const char* label) {
    auto* entry = dbusmenu_menuitem_new();
    if (!entry) return entry;
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, label);
    g_object_set_data_full(G_OBJECT(entry), "lumavrik-item", g_strdup(id), g_free);
    g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* self, guint, gpointer data) {
                       auto* owner = static_cast<Tray*>(data);
                       auto* chosen =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(self), "lumavrik-item"));
                       // chosen is the id given to item, "show" or "quit" here.
                       if (owner->options_.on_menu_item && chosen) owner->options_.on_menu_item(chosen);
                     }),
                     tray.get());
    return entry;
  };
  GObjectPtr<DbusmenuMenuitem> show(item("show", "Afficher Lumavrik"));
  if (!show) return fail("élément de menu « show » impossible à créer");
  GObjectPtr<DbusmenuMenuitem> quit(item("quit", "Quitter"));
  if (!quit) return fail("élément de menu « quit » impossible à créer");
  tray->root_ = dbusmenu_menuitem_new();
  if (!tray->root_) return fail("menu impossible à créer");
  dbusmenu_menuitem_child_append(tray->root_, show.get());
  dbusmenu_menuitem_child_append(tray->root_, quit.get());

  if (auto watcher = status_notifier_watcher_present(); !watcher) return fail(watcher.error());
  // Served at kMenuPath, the same path the Menu property gives panels.
  tray->menu_ = dbusmenu_server_new(kMenuPath);
  if (!tray->menu_) return fail("menu impossible à publier");
  dbusmenu_server_set_root(tray->menu_, tray->root_);
  // Computed once; a null picture gives an empty array.
  tray->pixmaps_ = pixmaps_of(tray->options_.picture);
  if (auto registered = tray->register_item(); !registered) return fail(registered.error());
  return tray;
}

// Connects to the session bus, exports the item object, takes the per-process name, registers with
// the current watcher, then watches for later watchers; the object is exported before the name is
// taken, so a watcher inspecting the name finds it.
Status Tray::register_item() {
  GError* raw = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  if (!bus_) return fail("bus de session injoignable : " + error_text(error.get()));

  node_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // Static because GDBus keeps using the table for as long as the object is registered; no setter,
  // since every property is read-only.
  static const GDBusInterfaceVTable vtable = {&Item::on_call, &Item::on_get, nullptr, {}};
  raw = nullptr;
  object_ =
      g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &vtable, this, nullptr, &raw);
  error.reset(raw);
  if (object_ == 0) return fail("icône de barre système impossible à publier : " + error_text(error.get()));

  // The name the protocol asks items to take, so that panels find the item at its usual path.
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  raw = nullptr;
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (!owned) return fail(fmt::format("nom {} indisponible : {}", bus_name_, error_text(error.get())));
  guint32 outcome = 0;
  g_variant_get(owned, "(u)", &outcome);
  g_variant_unref(owned);
  // Any reply other than primary owner is a failure; bus_name_ is cleared so the destructor does
  // not release a name this process does not hold.
  if (outcome != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
    auto taken = fmt::format("nom {} déjà pris", bus_name_);
    bus_name_.clear();
    return fail(taken);
  }

  raw = nullptr;
  // The watcher's unique connection name is fetched so on_watcher can tell this watcher from a
  // later one.
  GVariant* owner = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (!owner) return fail("aucun StatusNotifierWatcher sur le bus de session");
  const gchar* unique = nullptr;
  // The &s string points inside owner, so it is copied into watcher_owner_ before owner is
  // released.
  g_variant_get(owner, "(&s)", &unique);
  watcher_owner_ = unique ? unique : "";
  g_variant_unref(owner);

  raw = nullptr;
  // Synchronous here, unlike in on_watcher, so a refused registration makes build fail.
  GVariant* registered =
      g_dbus_connection_call_sync(bus_, kWatcherName, kWatcherPath, kWatcherName,
                                  "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (!registered) return fail("StatusNotifierWatcher : " + error_text(error.get()));
  g_variant_unref(registered);

  // Started last, once watcher_owner_ holds the current owner; there is no vanished handler, so a
  // departing watcher only matters when another appears.
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Item::on_watcher, nullptr, this, nullptr);
  return {};
}

// Stops the watch and unregisters the object first, so no callback runs on a Tray being torn down,
// then releases the name, the menu, the pixmaps and the parsed XML.
Tray::~Tray() {
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  // bus_name_ is non-empty only after RequestName made this process the primary owner.
  if (bus_ && !bus_name_.empty()) {
    GVariant* released = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        nullptr);
    if (released) g_variant_unref(released);
  }
  if (menu_) g_object_unref(menu_);
  if (root_) g_object_unref(root_);
  if (pixmaps_) g_variant_unref(pixmaps_);
  if (node_) g_dbus_node_info_unref(node_);
  if (bus_) {
    // The menu answers a click over the session bus after acting on it: a "Quitter" click must
    // not leave with its answer still queued.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

}  // namespace lumavrik::shell
