// Drives the program's own window for the page benchmark: the program and its main window (the real
// WebKitGTK view, with its settings and injected token) start in this process, as `lumavrik` starts
// them, and the benchmark's scripts run in the page, one JSON line in and one out on the standard
// streams:
//   in:  {"id": 1, "script": "EXPRESSION"}   its value, awaited when it is a promise
//        {"id": 2, "load": true}             the page loaded again; answered once the new document
//                                            has started (its first scripts have run)
//        {"id": 3, "screenshot": "FILE"}     what the screen shows of the window, saved as a PNG;
//                                            answered with its {"width", "height"}
//        {"id": 4, "resize": [W, H]}         the window resized; answered once it has that size
//   out: {"id": 1, "ok": VALUE} or {"id": 1, "err": "message"}
//
//   page_window [--init-script FILE]
//
// FILE runs at the start of every document, before the page's own scripts; the window's first load
// is made again once it is in place, and the first line out, {"ready": true, "window": XID, ...},
// waits for that document, so that scripts sent after it run in the page as the program opened it.
// XID is the window's X window, for the benchmark's real keys (XTEST, as xdotool sends them). The data folder
// is the program's, from XDG_DATA_HOME; run it under Xvfb and dbus-run-session as the window tests do.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "settings/app_data.hpp"
#include "shell/window_app.hpp"

// Last: X11's macros (Status, None) would rewrite the headers above.
#include <gdk/gdkx.h>

namespace {

using lumavrik::shell::WindowApp;
using nlohmann::json;

void answer(const json& reply) {
  std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Driver {
  WebKitWebView* view = nullptr;
  std::string address;
  // The load waiting for its new document, by request id.
  std::optional<json> loading;
  bool announced = false;
};

GdkWindow* toplevel(Driver& driver) {
  return gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(driver.view)));
}

void announce(Driver& driver) {
  driver.announced = true;
  GdkWindow* window = toplevel(driver);
  answer({{"ready", true},
          {"address", driver.address},
          {"window", window ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(window)) : 0}});
}

void evaluate(Driver& driver, const json& id, const std::string& expression) {
  struct Call {
    json id;
  };
  const std::string body = "return await (" + expression + "\n);";
  webkit_web_view_call_async_javascript_function(
      driver.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          answer({{"id", call->id}, {"err", error ? error->message : "?"}});
          if (error) g_error_free(error);
          return;
        }
        json ok = nullptr;
        if (!jsc_value_is_undefined(value)) {
          gchar* text = jsc_value_to_json(value, 0);
          if (text) ok = json::parse(text, nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
        answer({{"id", call->id}, {"ok", ok}});
      },
      new Call{id});
}

// What the X server shows of the window, not what the view could draw: a page painted where the
// window no longer shows it is seen as the user would see it.
void screenshot(Driver& driver, const json& id, const std::string& file) {
  GdkWindow* window = toplevel(driver);
  if (!window) return answer({{"id", id}, {"err", "no window"}});
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (!shot) return answer({{"id", id}, {"err", "the window could not be read"}});
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    answer({{"id", id}, {"err", error ? error->message : "not saved"}});
    if (error) g_error_free(error);
    return;
  }
  answer({{"id", id}, {"ok", {{"width", width}, {"height", height}}}});
}

// Answered once the window has the size asked for; the window's smallest size holds, so a size
// below it is answered with an error after a while rather than never.
void resize(Driver& driver, const json& id, int width, int height) {
  struct Resize {
    Driver* driver;
    json id;
    int width;
    int height;
    int polls = 0;
  };
  gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(driver.view))), width, height);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      +[](gpointer data) -> gboolean {
        auto& r = *static_cast<Resize*>(data);
        GdkWindow* window = toplevel(*r.driver);
        const int width = window ? gdk_window_get_width(window) : 0;
        const int height = window ? gdk_window_get_height(window) : 0;
        if (width == r.width && height == r.height) {
          answer({{"id", r.id}, {"ok", {{"width", width}, {"height", height}}}});
          return G_SOURCE_REMOVE;
        }
        if (++r.polls < 250) return G_SOURCE_CONTINUE;
        answer({{"id", r.id}, {"err", fmt::format("the window stayed at {}x{}", width, height)}});
        return G_SOURCE_REMOVE;
      },
      new Resize{&driver, id, width, height}, +[](gpointer data) { delete static_cast<Resize*>(data); });
}

void on_line(Driver& driver, const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (!request.is_object()) return;
  const json id = request.value("id", json());
  if (request.contains("script")) {
    evaluate(driver, id, request["script"].get<std::string>());
  } else if (request.value("load", false)) {
    driver.loading = id;
    webkit_web_view_load_uri(driver.view, driver.address.c_str());
  } else if (request.contains("screenshot") && request["screenshot"].is_string()) {
    screenshot(driver, id, request["screenshot"].get<std::string>());
  } else if (request.contains("resize") && request["resize"].is_array() && request["resize"].size() == 2 &&
             request["resize"][0].is_number_integer() && request["resize"][1].is_number_integer()) {
    resize(driver, id, request["resize"][0].get<int>(), request["resize"][1].get<int>());
  } else {
    answer({{"id", id}, {"err", "unknown request"}});
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& driver = *static_cast<Driver*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (line) {
    on_line(driver, std::string(line, length));
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& driver = *static_cast<Driver*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Announced before its document, the first script would run in the blank one it replaces.
  if (!driver.announced) return announce(driver);
  if (!driver.loading) return;
  answer({{"id", *driver.loading}, {"ok", true}});
  driver.loading.reset();
}

}  // namespace

int main(int argc, char** argv) {
  std::string init_script;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--init-script" && i + 1 < argc) {
      std::ifstream file(argv[++i]);
      std::stringstream text;
      text << file.rdbuf();
      init_script = text.str();
    } else {
      std::fprintf(stderr, "usage: page_window [--init-script FILE]\n");
      return 2;
    }
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "page_window: no display\n");
    return 1;
  }
  auto data_dir = lumavrik::settings::app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "page_window: %s\n", data_dir.error().c_str());
    return 1;
  }

  WindowApp app({.data_dir = *data_dir,
                 .executable = std::filesystem::path("/nonexistent/lumavrik"),
                 .quit = [] { gtk_main_quit(); },
                 .restart = {},
                 .on_command = {}});
  Driver driver;
  if (auto started = app.start(); !started) {
    std::fprintf(stderr, "page_window: %s\n", started.error().c_str());
    return 1;
  }
  driver.view = app.window().view();
  driver.address = fmt::format("http://127.0.0.1:{}/", app.program().bridge().port());
  if (!init_script.empty()) {
    // The window asked for its page as it was made, before the script could be added: that first
    // load is stopped before it got anywhere and made again, so that it is measured as the start.
    webkit_web_view_stop_loading(driver.view);
    WebKitUserScript* script =
        webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(driver.view), script);
    webkit_user_script_unref(script);
    webkit_web_view_load_uri(driver.view, driver.address.c_str());
  }
  g_signal_connect(driver.view, "load-changed", G_CALLBACK(on_load_changed), &driver);
  // A run that ends without its figures says whether the page's process went away under it.
  g_signal_connect(driver.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     std::fprintf(stderr, "page_window: the page's process ended (%s)\n",
                                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                      ? "memory limit"
                                      : "ended by the program");
                   }),
                   nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &driver);
  if (init_script.empty()) announce(driver);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
