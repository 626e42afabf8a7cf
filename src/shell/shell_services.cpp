// Headless answers of the shell services.
#include "shell/shell_services.hpp"

#include <fmt/format.h>

#include "shell/app_config.hpp"

namespace lumavrik::shell {
namespace {

// Records keep their own key order.
CommandReply ok(nlohmann::ordered_json value) {
  return {.ok = true, .value = std::move(value)};
}
CommandReply err(std::string message) {
  return {.ok = false, .value = std::move(message)};
}

Result<std::string> optional_string(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fail(fmt::format("argument {} invalide : texte attendu", key));
  return found->get<std::string>();
}

}  // namespace

Result<DialogOptions> dialog_options_from(const std::string& service, const nlohmann::json& args) {
  if (!args.is_object() && !args.is_null()) return fail("arguments invalides : objet attendu");
  const auto& object = args.is_null() ? nlohmann::json::object() : args;
  DialogOptions options;
  if (service == "dialog.save") {
    options.kind = DialogKind::SaveFile;
    auto name = optional_string(object, "defaultPath");
    if (!name) return fail(name.error());
    options.default_name = std::move(*name);
  } else {
    auto directory = object.find("directory");
    bool folder = false;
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
      if (!filter.is_object() || !filter.value("name", nlohmann::json()).is_string() ||
          !filter.value("extensions", nlohmann::json()).is_array())
        return fail("argument filters invalide : {name, extensions} attendu");
      row.name = filter["name"].get<std::string>();
      for (const auto& extension : filter["extensions"]) {
        if (!extension.is_string()) return fail("argument filters invalide : extension non textuelle");
        row.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(row));
    }
  }
  return options;
}

void HeadlessShellServices::call(const std::string& name, const nlohmann::json& args, ReplyFn reply) {
  if (name == "dialog.open" || name == "dialog.save") {
    auto options = dialog_options_from(name, args);
    if (!options) return reply(err(options.error()));
    auto answer = dialogs_.show(*options);
    if (!answer) return reply(err(answer.error()));
    return reply(ok(*answer ? nlohmann::ordered_json(**answer) : nlohmann::ordered_json()));
  }
  if (name == "window.setSize") return reply(ok(nullptr));
  if (name == "app.info") {
    const auto& config = app_config();
    return reply(ok({{"version", config.version}, {"identifier", config.identifier}, {"headless", true}}));
  }
  if (name == "app.restart") return reply(err("Redémarrage indisponible sans fenêtre"));
  if (name == "updater.check" || name == "updater.install") return reply(err("indisponible"));
  reply(err(fmt::format("Shell service {} not found", name)));
}

}  // namespace lumavrik::shell
