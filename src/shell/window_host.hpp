// The shell services' host when there is a window: GTK's native file dialogs and message boxes,
// and the window's size. Requests come from any thread and are carried out on the window's.
#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "common/dialogs.hpp"
#include "shell/shell_services.hpp"

namespace lumavrik::shell {

class WindowHost final : public ShellHost, public Dialogs {
 public:
  WindowHost(int min_width, int min_height) : min_width_(min_width), min_height_(min_height) {}

  // The window that dialogs belong to and that window.setSize resizes (window thread).
  void attach(GtkWindow* window) { window_ = window; }
  // The window loop has ended: dialogs that commands still wait for, and later ones, fail.
  void close() { closed_ = true; }

  bool has_window() const override { return true; }
  void choose_path(DialogOptions options, PathAnswer answer) override;
  void show_message(MessageOptions options, ChoiceAnswer answer) override;
  void set_window_size(int width, int height, DoneAnswer answer) override;

  // For commands: blocks until the user answers. Never call it on the window's thread.
  Result<std::optional<std::string>> show(const DialogOptions& options) override;

 private:
  int min_width_;
  int min_height_;
  GtkWindow* window_ = nullptr;  // touched on the window thread only
  std::atomic<bool> closed_ = false;
};

}  // namespace lumavrik::shell
