// The enrichment job, one game after another: the searches, downloads and statements of a run never
// overlap, and the run keeps one library connection and one client per provider.
#include "metadata/enrichment.hpp"

#include <fmt/format.h>

#include <thread>

#include "common/unicode.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "library/titles.hpp"
#include "metadata/covers.hpp"
#include "metadata/igdb.hpp"
#include "metadata/libretro.hpp"
#include "metadata/thegamesdb.hpp"
#include "settings/app_data.hpp"

namespace lumavrik::metadata {
namespace {

constexpr std::string_view kProgressEvent = "metadata-progress";

constexpr std::string_view kStoreFound =
    "UPDATE games SET title = CASE WHEN title_locked = 1 THEN title ELSE ?1 END,\n"
    "            cover_path = COALESCE(?2, cover_path), metadata_checked = 1 WHERE id = ?3";
constexpr std::string_view kStoreDetails =
    "UPDATE games SET year = COALESCE(?1, year), genres = COALESCE(?2, genres),\n"
    "            developer = COALESCE(?3, developer), summary = COALESCE(?4, summary) WHERE id = ?5";
constexpr std::string_view kStoreCover = "UPDATE games SET cover_path = ?1 WHERE id = ?2";

#define LUMAVRIK_TRY(expr)                                            \
  do {                                                                \
    if (auto ok_ = (expr); !ok_) return fail(std::move(ok_.error())); \
  } while (false)

// Runs `attempt` again while it fails on a locked library, until the budget is spent.
template <typename Attempt>
auto retrying_busy(library::Database& db, const BusyRetry& busy, Attempt&& attempt) -> decltype(attempt()) {
  const auto deadline = std::chrono::steady_clock::now() + busy.budget;
  for (;;) {
    auto result = attempt();
    if (result || !db.last_error_busy() || std::chrono::steady_clock::now() >= deadline) return result;
    if (busy.on_retry) busy.on_retry();
    std::this_thread::sleep_for(busy.pause);
  }
}

Status store_found(library::Database& db, const std::string& title, const std::optional<std::string>& cover,
                   std::int64_t id) {
  auto statement = db.prepare(kStoreFound);
  if (!statement) return fail(std::move(statement.error()));
  LUMAVRIK_TRY(statement->bind(1, std::string_view(title)));
  LUMAVRIK_TRY(statement->bind(2, cover));
  LUMAVRIK_TRY(statement->bind(3, id));
  return statement->run();
}

Status store_details(library::Database& db, const GameMetadata& found, std::int64_t id) {
  auto statement = db.prepare(kStoreDetails);
  if (!statement) return fail(std::move(statement.error()));
  LUMAVRIK_TRY(statement->bind(1, found.year));
  LUMAVRIK_TRY(statement->bind(2, found.genres));
  LUMAVRIK_TRY(statement->bind(3, found.developer));
  LUMAVRIK_TRY(statement->bind(4, found.summary));
  LUMAVRIK_TRY(statement->bind(5, id));
  return statement->run();
}

Status store_cover(library::Database& db, const std::string& cover, std::int64_t id) {
  auto statement = db.prepare(kStoreCover);
  if (!statement) return fail(std::move(statement.error()));
  LUMAVRIK_TRY(statement->bind(1, std::string_view(cover)));
  LUMAVRIK_TRY(statement->bind(2, id));
  return statement->run();
}

void send_progress(EventSink& events, std::uint64_t done, std::uint64_t total, const std::string& title) {
  events.emit(kProgressEvent, {{"done", done}, {"total", total}, {"title", title}});
}

// The first provider that finds the game answers; an error moves on to the next provider at once.
struct Lookup {
  std::optional<GameMetadata> found;
  std::optional<std::string> last_error;
};

Lookup look_up(std::span<const std::unique_ptr<MetadataProvider>> providers,
               const std::vector<std::string>& names, library::SystemId system) {
  Lookup lookup;
  for (const auto& provider : providers) {
    for (const auto& name : names) {
      auto answer = provider->search(name, system);
      if (!answer) {
        lookup.last_error = std::move(answer.error());
        break;
      }
      if (*answer) {
        lookup.found = std::move(**answer);
        return lookup;
      }
    }
  }
  return lookup;
}

}  // namespace

nlohmann::ordered_json metadata_report_json(const MetadataReport& report) {
  nlohmann::ordered_json json;
  json["updated"] = report.updated;
  json["not_found"] = report.not_found;
  json["failed"] = report.failed;
  return json;
}

std::vector<std::string> names_to_try(const library::Game& game) {
  std::string_view path = game.path;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::string base = std::filesystem::path(path).stem().native();
  if (base.empty() || base == "." || base == ".." || !unicode::is_valid_utf8(base)) base = game.title;
  std::vector<std::string> names{base};
  if (std::string tidied = library::clean_title(base); tidied != base) names.push_back(std::move(tidied));
  return names;
}

Result<library::Database> open_library_waiting(const BusyRetry& busy) {
  auto path = library::library_path();
  if (!path) return fail(std::move(path.error()));
  auto db = library::connect_db(*path);
  if (!db) return db;
  if (auto set = db->set_busy_timeout(static_cast<int>(busy.lock_wait.count())); !set)
    return fail(std::move(set.error()));
  if (auto ready = retrying_busy(*db, busy, [&] { return library::apply_library_schema(*db); }); !ready)
    return fail(std::move(ready.error()));
  return db;
}

std::vector<std::unique_ptr<MetadataProvider>> make_providers(
    const std::optional<std::string>& igdb_client_id, const std::optional<std::string>& igdb_client_secret,
    const std::optional<std::string>& thegamesdb_api_key) {
  std::vector<std::unique_ptr<MetadataProvider>> providers;
  providers.push_back(std::make_unique<IgdbProvider>(igdb_client_id, igdb_client_secret));
  providers.push_back(std::make_unique<TheGamesDbProvider>(thegamesdb_api_key));
  providers.push_back(std::make_unique<LibretroProvider>());
  return providers;
}

Result<MetadataReport> run_enrichment(const EnrichmentRun& run) {
  auto& db = run.db;
  auto games = retrying_busy(db, run.busy, [&] { return library::list_visible_games(db); });
  if (!games) return fail(std::move(games.error()));

  std::vector<const library::Game*> candidates;
  for (const auto& game : *games)
    if (!game.metadata_checked && !game.missing) candidates.push_back(&game);
  const std::uint64_t total = candidates.size();

  // Covers found by an earlier run whose download failed then; a failure here changes nothing.
  for (const auto& game : *games) {
    if (!game.cover_path || !game.cover_path->starts_with("http")) continue;
    auto file = download_cover(*game.cover_path, run.covers_folder, game.id, run.cover_client);
    if (!file) continue;
    (void)retrying_busy(db, run.busy, [&] { return store_cover(db, path_text(*file), game.id); });
  }

  MetadataReport report;
  for (std::uint64_t i = 0; i < total; ++i) {
    const library::Game& game = *candidates[i];
    send_progress(run.events, i, total, game.title);
    const auto system = library::system_by_id(game.system);
    if (!system) continue;
    const auto names = names_to_try(game);
    Lookup lookup = look_up(run.providers, names, *system);

    if (lookup.found) {
      const GameMetadata& found = *lookup.found;
      std::optional<std::string> cover;
      if (found.cover_url) {
        // A cover that does not download now is kept as its address; the next run fetches it.
        auto file = download_cover(*found.cover_url, run.covers_folder, game.id, run.cover_client);
        cover = file ? path_text(*file) : *found.cover_url;
      }
      LUMAVRIK_TRY(retrying_busy(db, run.busy, [&] { return store_found(db, found.title, cover, game.id); }));
      LUMAVRIK_TRY(retrying_busy(db, run.busy, [&] { return store_details(db, found, game.id); }));
      ++report.updated;
    } else if (!lookup.last_error) {
      const std::string tidied = library::clean_title(names.front());
      LUMAVRIK_TRY(
          retrying_busy(db, run.busy, [&] { return store_found(db, tidied, std::nullopt, game.id); }));
      ++report.not_found;
    } else {
      // Left unchecked, so the next run tries again.
      settings::app_log("WARN", fmt::format("Métadonnées « {} » : {}", game.title, *lookup.last_error));
      ++report.failed;
    }
  }
  send_progress(run.events, total, total, "");
  return report;
}

#undef LUMAVRIK_TRY

}  // namespace lumavrik::metadata
