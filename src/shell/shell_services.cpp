// The shell services: argument decoding, the headless host, and the dispatch of each service to
// the host, the updater or the program.
#include "shell/shell_services.hpp"

#include <fmt/format.h>

#include <memory>

#include "settings/app_data.hpp"
#include "shell/app_config.hpp"

namespace lumavrik::shell {
namespace {

// Records keep their own key order.
CommandReply ok(nlohmann::ordered_json value) {
  // Turns each shell service name and its JSON arguments into a reply for the page. Arguments are
  // checked and decoded first, and a bad argument becomes an error reply without reaching the host
  // or the updater. Dialogs and the window size go to the ShellHost. Updater work is spawned on
  // the task runtime, and the identity and restart services answer at once. Each branch either
  // replies itself or hands `reply` to a host callback or a spawned task. HeadlessHost answers
  // dialogs from the scripted HeadlessDialogs queue instead of showing anything.
  return {.ok = true, .value = std::move(value)};
}
CommandReply err(std::string message) {
  return {.ok = false, .value = std::move(message)};
}

// An absent key and a null value both give an empty string, so an omitted key cannot be told from
// an empty one. Any other non-string type is an error.
Result<std::string> optional_string(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fail(fmt::format("argument {} invalide : texte attendu", key));
  return found->get<std::string>();
}

// Null arguments count as an empty object, so a call with no arguments works for services whose
// keys are all optional. Arrays, strings and numbers are refused.
Result<nlohmann::json> object_of(const nlohmann::json& args) {
  if (!args.is_object() && !args.is_null()) return fail("arguments invalides : objet attendu");
  return args.is_null() ? nlohmann::json::object() : args;
}

// A window size the toolkit can take: whole logical pixels, positive, at most 100,000.
Result<int> dimension(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_number())
    return fail(fmt::format("argument {} invalide : nombre attendu", key));
  double value = found->get<double>();
  // The negated form also refuses a value that compares false both ways, such as NaN.
  if (!(value >= 1 && value <= 100000)) return fail(fmt::format("argument {} invalide : hors limites", key));
  // Rounds half up: 799.5 gives 800 and 1.4 gives 1. The range check keeps the value within 1 to
  // 100000, so the cast cannot overflow.
  return static_cast<int>(value + 0.5);
}

}  // namespace

// Any service name other than "dialog.save" is built as an open dialog; call passes only
// "dialog.open" or "dialog.save".
Result<DialogOptions> dialog_options_from(const std::string& service, const nlohmann::json& args) {
  auto object_or = object_of(args);
  if (!object_or) return fail(object_or.error());
  const auto& object = *object_or;
  DialogOptions options;
  if (service == "dialog.save") {
    options.kind = DialogKind::SaveFile;
    auto name = optional_string(object, "defaultPath");
    if (!name) return fail(name.error());
    options.default_name = std::move(*name);
  } else {
    auto directory = object.find("directory");
    bool folder = false;
    // directory: true gives a folder picker; an absent, null or false value gives a file picker.
    if (directory != object.end() && !directory->is_null()) {
      if (!directory->is_boolean()) return fail("argument directory invalide : booléen attendu");
      folder = directory->get<bool>();
    }
    options.kind = folder ? DialogKind::OpenFolder : DialogKind::OpenFile;
  }
  auto title = optional_string(object, "title");
  if (!title) return fail(title.error());
  options.title = std::move(*title);
  if (auto filters = object.find("filters"); filters != object.end() && !filters->is_null()) {
    if (!filters->is_array()) return fail("argument filters invalide : tableau attendu");
    for (const auto& filter : *filters) {
      FileFilter row;
      // The null default of value() makes a missing name or extensions key fail the type test
      // instead of throwing; is_object is tested first so value() never runs on a non-object.
      if (!filter.is_object() || !filter.value("name", nlohmann::json()).is_string() ||
          !filter.value("extensions", nlohmann::json()).is_array())
        return fail("argument filters invalide : {name, extensions} attendu");
      row.name = filter["name"].get<std::string>();
      for (const auto& extension : filter["extensions"]) {
        // A single non-string extension rejects the whole request, so partly filled options are
        // never returned.
        if (!extension.is_string()) return fail("argument filters invalide : extension non textuelle");
        row.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(row));
    }
  }
  return options;
}

Result<MessageOptions> message_options_from(const nlohmann::json& args) {
  auto object_or = object_of(args);
  if (!object_or) return fail(object_or.error());
  const auto& object = *object_or;
  MessageOptions options;
  auto message = object.find("message");
  // message is the only required key; it must be a string but may be empty.
  if (message == object.end() || !message->is_string()) return fail("argument message invalide : texte attendu");
  options.message = message->get<std::string>();
  auto title = optional_string(object, "title");
  if (!title) return fail(title.error());
  options.title = std::move(*title);
  auto kind = optional_string(object, "kind");
  if (!kind) return fail(kind.error());
  // An absent, null or empty kind means Info.
  if (*kind == "" || *kind == "info")
    options.level = MessageLevel::Info;
  else if (*kind == "warning")
    options.level = MessageLevel::Warning;
  else if (*kind == "error")
    options.level = MessageLevel::Error;
  else
    return fail("argument kind invalide : info, warning ou error attendu");
  auto ok_label = optional_string(object, "okLabel");
  if (!ok_label) return fail(ok_label.error());
  options.ok_label = std::move(*ok_label);
  // Any string, even an empty one, makes cancel_label present, and its presence alone turns the
  // box into a confirmation.
  if (auto cancel = object.find("cancelLabel"); cancel != object.end() && !cancel->is_null()) {
    if (!cancel->is_string()) return fail("argument cancelLabel invalide : texte attendu");
    options.cancel_label = cancel->get<std::string>();
  }
  return options;
}

void HeadlessHost::choose_path(DialogOptions options, PathAnswer answer) {
  answer(dialogs_.show(options));
}

void HeadlessHost::show_message(MessageOptions options, ChoiceAnswer answer) {
  // A plain message box is taken as read and does not consume a scripted answer.
  if (!options.cancel_label) return answer(true);
  auto next = dialogs_.next_answer();
  if (!next) return answer(fail(next.error()));
  auto ok_label = options.ok_label.empty() ? std::string("OK") : options.ok_label;
  // A scripted answer with no value counts as cancel. Only text equal to the OK label confirms, or
  // "OK" when no label was given: with okLabel "Supprimer", the answer "Supprimer" gives true and
  // "OK" gives false.
  answer(*next && **next == ok_label);
}

// There is nothing to resize, so this succeeds at once whatever the size.
void HeadlessHost::set_window_size(int, int, DoneAnswer answer) {
  answer({});
}

void ProgramShellServices::call(const std::string& name, const nlohmann::json& args, ReplyFn reply) {
  auto& host = parts_.host;
  if (name == "dialog.open" || name == "dialog.save") {
    auto options = dialog_options_from(name, args);
    if (!options) return reply(err(options.error()));
    // A cancelled dialog, with no path, replies null; a chosen path replies as a JSON string.
    return host.choose_path(std::move(*options), [reply = std::move(reply)](Result<std::optional<std::string>> answer) {
      if (!answer) return reply(err(answer.error()));
      reply(ok(*answer ? nlohmann::json(**answer) : nlohmann::json()));
    });
  }
  if (name == "dialog.message") {
    auto options = message_options_from(args);
    if (!options) return reply(err(options.error()));
    return host.show_message(std::move(*options), [reply = std::move(reply)](Result<bool> answer) {
      if (!answer) return reply(err(answer.error()));
      reply(ok(*answer));
    });
  }
  if (name == "window.setSize") {
    auto object = object_of(args);
    if (!object) return reply(err(object.error()));
    auto width = dimension(*object, "width");
    if (!width) return reply(err(width.error()));
    auto height = dimension(*object, "height");
    if (!height) return reply(err(height.error()));
    return host.set_window_size(*width, *height, [reply = std::move(reply)](Status done) {
      reply(done ? ok(nullptr) : err(done.error()));
    });
  }
  if (name == "app.info") {
    const auto& config = app_config();
    // headless is true exactly when the host has no window.
    return reply(
        ok({{"version", config.version}, {"identifier", config.identifier}, {"headless", !host.has_window()}}));
  }
  if (name == "app.restart") {
    // Without a window the program restarts only to finish an update.
    if (!host.has_window() && !parts_.updater.installed())
      return reply(err("Redémarrage indisponible sans fenêtre"));
    // The reply is sent before restart is asked for, so the page gets its answer before the
    // program is asked to end. restart may be unset, and then nothing follows the reply.
    reply(ok(nullptr));
    if (parts_.restart) parts_.restart();
    return;
  }
  if (name == "updater.check") {
    // The feed is fetched over the network, so the check runs on the task runtime and replies from
    // there. The task holds a reference to the updater, which must outlive it.
    return parts_.runtime.spawn([&updater = parts_.updater, reply = std::move(reply)] {
      auto offer = updater.check();
      if (!offer) return reply(err(offer.error()));
      reply(ok(*offer ? update_offer_json(**offer) : nlohmann::json()));
    });
  }
  if (name == "updater.downloadAndInstall" || name == "updater.install") {
    // Progress goes out as "updater.progress" events while the download runs, all before the final
    // reply. A failure is also written to the log as a warning.
    return parts_.runtime.spawn([&updater = parts_.updater, &events = parts_.events, reply = std::move(reply)] {
      auto installed =
          updater.download_and_install([&](const nlohmann::json& event) { events.emit("updater.progress", event); });
      if (!installed) {
        settings::app_log("WARN", "Mise à jour : " + installed.error());
        return reply(err(installed.error()));
      }
      reply(ok(nullptr));
    });
  }
  // An unknown name still gets exactly one reply, as an error.
  reply(err(fmt::format("Shell service {} not found", name)));
}

}  // namespace lumavrik::shell
