// The install and update commands over the engines' install operation. Installs into one folder
// are serialised by the folder's lock, in this program and between programs: a second one waits for
// the first instead of unpacking over it at the same time.
#include "engines/install_commands.hpp"

#include <fmt/format.h>

#include <system_error>

#include "common/unicode.hpp"
#include "engines/engine.hpp"
#include "engines/engine_paths.hpp"
#include "engines/installers.hpp"
#include "engines/releases.hpp"
#include "library/system_table.hpp"
#include "platform/file_descriptor.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

bool has_repository(const library::SystemSpec& row) {
  // An empty repository name counts as no repository.
  return row.release_repo && !row.release_repo->empty();
}

// The data folder's engines/<system>, created with its parents.
Result<fs::path> prepared_engine_folder(std::string_view system) {
  auto data = settings::app_data_dir();
  if (!data) return fail(data.error());
  auto folder = engine_folder(*data, system);
  std::error_code ec;
  // A folder that already exists is not an error. Only a failure to create one is answered, as the
  // OS error text.
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return folder;
}

}  // namespace

Result<std::string> install_into_folder(const Engine& engine, const fs::path& folder, PathRule rule) {
  // Every step runs inside a lambda so that any failure is logged once, below. The lock object
  // lives until the lambda returns.
  auto installed = [&]() -> Result<std::string> {
    auto lock = lock_engine_folder(folder);
    if (!lock) return fail(lock.error());
    // What a killed install left for the settings comes first: the new one replaces what they name.
    if (auto finished = finish_install(folder); !finished) return fail(finished.error());
    auto executable = engine.install(folder, rule);
    if (!executable) return executable;
    // Applies what this install just recorded, so the settings take the new executable under
    // `rule`. A failed install has already returned before this second pass.
    if (auto finished = finish_install(folder); !finished) return fail(finished.error());
    return executable;
  }();
  if (!installed) settings::app_log("ERROR", installed.error());
  return installed;
}

std::size_t remove_engine_leftovers(const fs::path& data_dir) {
  // Counts the folders skipped because another install holds their lock.
  std::size_t passed_over = 0;
  for (const auto& row : library::system_table()) {
    const auto folder = engine_folder(data_dir, row.id);
    // No lock can be taken where the engines' folder is missing: nothing was installed there.
    auto lock = try_lock_engine_folder(folder);
    if (!lock) continue;
    // The lock is busy, so another install is running there and its leftovers are not touched.
    if (!*lock) {
      ++passed_over;
      continue;
    }
    remove_install_leftovers(folder);
    (void)finish_install(folder);
    reconcile_engine_paths(folder, row.index);
  }
  return passed_over;
}

void to_json(nlohmann::ordered_json& json, const InstallStatus& status) {
  json = nlohmann::ordered_json{
      {"system", status.system}, {"status", status.status}, {"message", status.message}};
}

void to_json(nlohmann::ordered_json& json, const EngineUpdateInfo& info) {
  json = nlohmann::ordered_json::object();
  // An unknown installed version is written as JSON null, so the object always carries all three
  // keys.
  json["installed"] =
      info.installed ? nlohmann::ordered_json(*info.installed) : nlohmann::ordered_json(nullptr);
  json["latest"] = info.latest;
  json["update_available"] = info.update_available;
}

fs::path engine_folder(const fs::path& data_dir, std::string_view system) {
  return data_dir / "engines" / system;
}

Status install_system_engine(const std::string& system) {
  auto row = library::system_by_id(system);
  if (!row) return fail("Système inconnu");
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  auto engine = engine_for(*row);
  // An emulator already usable at the configured path is left alone and counts as success, with
  // nothing downloaded.
  if (engine->is_installed(configured_engine_path(*settings, *row))) return {};
  auto folder = prepared_engine_folder(system);
  if (!folder) return fail(folder.error());
  settings::app_log("INFO", fmt::format("Installation de l'émulateur {}", system));
  // The path is stored for the system and those sharing its emulator by the install's journal.
  auto executable = install_into_folder(*engine, *folder, PathRule::Install);
  if (!executable) return fail(executable.error());
  return {};
}

Result<std::vector<InstallStatus>> install_all_engines(EventSink& events) {
  std::vector<InstallStatus> outcomes;
  std::vector<std::string_view> installed_emulators;
  for (const auto& row : library::system_table()) {
    // Settings are reloaded for every row, so a path stored by an earlier install in this run is
    // seen. A system sharing that emulator can then report "déjà installé".
    auto settings = settings::load_settings();
    // A settings read failure aborts the whole run, and the outcomes gathered so far are not
    // answered.
    if (!settings) return fail(settings.error());
    InstallStatus outcome{.system = std::string(row.id), .status = "skipped", .message = {}};
    if (engine_for(row.index)->is_installed(configured_engine_path(*settings, row.index))) {
      outcome.message = "déjà installé";
    } else if (!has_repository(row) && row.index != library::kDs) {
      outcome.message = fmt::format("installation manuelle : {}", row.download_page);
    } else if (row.experimental) {
      outcome.message = "expérimental : jamais installé automatiquement";
    } else if (std::ranges::find(installed_emulators, row.emulator) != installed_emulators.end()) {
      outcome.message = "partagé avec un autre système";
    } else {
      // A "start" event names the emulator before the blocking install. Every row, skipped or not,
      // then gets one final event with its outcome.
      nlohmann::ordered_json start = InstallStatus{std::string(row.id), "start", std::string(row.emulator)};
      events.emit("install-progress", start);
      if (auto installed = install_system_engine(std::string(row.id))) {
        outcome.status = "ok";
        outcome.message = std::string(row.emulator);
        installed_emulators.push_back(row.emulator);
      } else {
        outcome.status = "error";
        outcome.message = installed.error();
      }
    }
    events.emit("install-progress", nlohmann::ordered_json(outcome));
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

Status update_engine(const std::string& system) {
  auto row = library::system_by_id(system);
  if (!row) return fail("Système inconnu");
  const auto& spec = library::system_table()[*row];
  // An emulator without a repository cannot be updated here, DS included. An update does not first
  // check whether anything is installed.
  if (!has_repository(spec)) return fail("Mise à jour automatique indisponible pour cet émulateur");
  auto folder = prepared_engine_folder(system);
  if (!folder) return fail(folder.error());
  auto executable = install_into_folder(*engine_for(*row), *folder, PathRule::Update);
  if (!executable) return fail(executable.error());
  settings::app_log("INFO", fmt::format("{} mis à jour", spec.emulator));
  return {};
}

Result<EngineUpdateInfo> check_engine_update(const std::string& system) {
  auto row = library::system_by_id(system);
  if (!row) return fail("Système inconnu");
  const auto& spec = library::system_table()[*row];
  // The repository depends on the build's operating system, and none means no check.
  auto repository = release_repository(spec, build_platform().os);
  if (!repository) return fail("Pas de vérification de mise à jour pour cet émulateur");
  auto release = fetch_latest_release(*repository);
  if (!release) return fail(release.error().text);
  auto data = settings::app_data_dir();
  if (!data) return fail(data.error());

  EngineUpdateInfo info;
  auto marker = platform::read_whole_file(engine_folder(*data, system) / kVersionMarker);
  // A marker that cannot be read or is not valid UTF-8 leaves the installed version unknown, and
  // then no update is reported.
  if (marker && unicode::is_valid_utf8(*marker)) info.installed = std::string(unicode::trim(*marker));
  info.latest = release->tag_name;
  // Any difference from the latest tag counts, not only an older version: a marker "v1.2\n" trims
  // to "v1.2", and against "v1.3" it reports an update.
  info.update_available = info.installed && *info.installed != info.latest;
  return info;
}

}  // namespace lumavrik::engines
