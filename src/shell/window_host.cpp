// GtkFileChooserNative for files and folders, GtkMessageDialog for messages.
#include "shell/window_host.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

#include "shell/window_gtk.hpp"

namespace lumavrik::shell {
namespace {

// "iso" -> "*.[iI][sS][oO]": GTK's patterns are case-sensitive, file names on disc vary.
std::string any_case_pattern(const std::string& extension) {
  // A lone "*" is returned whole so the filter lists every file, even ones without an extension;
  // any other entry gets "*." in front.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // Each byte goes through as unsigned char so the <cctype> calls get a non-negative value: "7z"
  // gives "*.7[zZ]", and "a[1]" gives "*.[aA]\[1\]" with its glob characters escaped.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '\\';
      pattern += static_cast<char>(c);
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// OpenFile, and any value the switch does not list, gives a plain open dialog.
GtkFileChooserAction action_of(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::OpenFile:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// Carried to the response handler as signal data; the handler takes it back into a unique_ptr, so
// it is freed once the answer has been given.
struct PathRequest {
  ShellHost::PathAnswer answer;
};

struct ChoiceRequest {
  ShellHost::ChoiceAnswer answer;
  bool confirmation = false;
};

}  // namespace

void WindowHost::choose_path(DialogOptions options, PathAnswer answer) {
  // Once the loop has ended, the answer comes at once, on the caller's thread, with an error;
  // otherwise it comes later on the window thread.
  if (closed_) return answer(fail("Fenêtre fermée"));
  post_to_window_thread([this, options = std::move(options), answer = std::move(answer)]() mutable {
    // An empty title is passed as null so GTK picks its own; the null button labels likewise leave
    // the labels to GTK.
    auto* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), window_,
                                               action_of(options.kind), nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    for (const auto& filter : options.filters) {
      auto* row = gtk_file_filter_new();
      gtk_file_filter_set_name(row, filter.name.c_str());
      // Each extension is a pattern of its own on the same filter, so a filter of "iso" and "img"
      // lists files of either kind.
      for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(row, any_case_pattern(extension).c_str());
      gtk_file_chooser_add_filter(chooser, row);
    }
    if (options.kind == DialogKind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // With "/tmp/out.json" the dialog opens in /tmp and proposes out.json; a relative "out.json"
      // sets only the name and leaves the folder to GTK.
      std::filesystem::path proposed(options.default_name);
      if (proposed.has_parent_path() && proposed.is_absolute())
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
      if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
    // The unary plus makes the capture-less lambda a plain function pointer. Any response but
    // accept answers an empty optional, not an error; then the dialog's creation reference is
    // dropped.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
                       std::unique_ptr<PathRequest> request(static_cast<PathRequest*>(data));
                       std::optional<std::string> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
                         if (name) chosen = name.get();
                       }
                       request->answer(chosen);
                       g_object_unref(self);
                     }),
                     new PathRequest{std::move(answer)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void WindowHost::show_message(MessageOptions options, ChoiceAnswer answer) {
  if (closed_) return answer(fail("Fenêtre fermée"));
  post_to_window_thread([this, options = std::move(options), answer = std::move(answer)]() mutable {
    GtkMessageType type = options.level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                          : options.level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
    // The message goes through "%s" so that a % in its text is never read as a format directive.
    auto* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (options.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "OK" : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* request = new ChoiceRequest{std::move(answer), options.cancel_label.has_value()};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                       std::unique_ptr<ChoiceRequest> request(static_cast<ChoiceRequest*>(data));
                       // A box with one button is answered however it is dismissed.
                       request->answer(!request->confirmation || response == GTK_RESPONSE_OK);
                       gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     request);
    gtk_widget_show_all(dialog);
  });
}

void WindowHost::set_window_size(int width, int height, DoneAnswer answer) {
  if (closed_) return answer(fail("Fenêtre fermée"));
  post_to_window_thread([this, width, height, answer = std::move(answer)] {
    // Both sides are raised to the window's minimum: 300 x 200 with a minimum of 800 x 600 gives
    // 800 x 600. Before attach, nothing is resized but the request is still answered as done.
    if (window_) gtk_window_resize(window_, std::max(width, min_width_), std::max(height, min_height_));
    answer({});
  });
}

Result<std::optional<std::string>> WindowHost::show(const DialogOptions& options) {
  // Held by shared_ptr so the callback keeps the promise alive even when show returns early below
  // and the dialog answers later.
  auto promise = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto future = promise->get_future();
  // If the host is already closed, choose_path answers inline with its error and the future is
  // ready before the first wait.
  choose_path(options, [promise](Result<std::optional<std::string>> answer) { promise->set_value(std::move(answer)); });
  // The window loop may end while the dialog is open; the command then gets an error instead of
  // holding the program's teardown.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (closed_) return fail("Fenêtre fermée");
  return future.get();
}

}  // namespace lumavrik::shell
