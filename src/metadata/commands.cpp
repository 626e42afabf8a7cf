// The metadata commands over the library, the settings and the providers.
#include "metadata/commands.hpp"

#include "library/database.hpp"
#include "metadata/covers.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::metadata {
namespace {

// Shared by set_game_cover (no path given) and reset_metadata (one game).
constexpr std::string_view kUncheckOne = "UPDATE games SET metadata_checked = 0 WHERE id = ?1";

// Prepares `sql`, lets `bind` fill its parameters and runs it.
template <typename Bind>
Status run_update(library::Database& db, std::string_view sql, Bind&& bind) {
  // A failed prepare returns before `bind` is called, and a failing bind is returned before the
  // statement runs.
  auto statement = db.prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  LUMAVRIK_TRY(bind(*statement));
  return statement->run();
}

}  // namespace

// The settings, the library and the covers folder are all resolved before any provider is built,
// so a failure in any of them returns without a single request.
Result<MetadataReport> enrich_missing_metadata(EventSink& events, const BusyRetry& busy) {
  auto settings = settings::load_settings();
  if (!settings) return fail(std::move(settings.error()));
  // A scan may hold the library's lock as the job starts: the opening waits as the statements do.
  auto db = open_library_waiting(busy);
  if (!db) return fail(std::move(db.error()));
  auto folder = covers_dir();
  if (!folder) return fail(std::move(folder.error()));
  auto cover_client = settings::http_client();
  const auto providers =
      make_providers(settings->igdb_client_id, settings->igdb_client_secret, settings->thegamesdb_api_key);
  return run_enrichment({.db = *db,
                         .providers = providers,
                         .cover_client = cover_client,
                         .covers_folder = std::move(*folder),
                         .events = events,
                         .busy = busy});
}

// The picture is copied before the row is updated, so the stored path names a file that already
// exists.
Result<std::optional<std::string>> set_game_cover(std::int64_t game_id,
                                                  const std::optional<std::string>& path) {
  auto db = library::open_library();
  if (!db) return fail(std::move(db.error()));
  std::optional<std::string> cover;
  if (path) {
    auto folder = covers_dir();
    if (!folder) return fail(std::move(folder.error()));
    auto copied = import_cover_file(*path, *folder, game_id);
    if (!copied) return fail(std::move(copied.error()));
    cover = path_text(*copied);
  }
  // The same statement serves both cases: with no path, `cover` is empty and binding it clears the
  // cover.
  LUMAVRIK_TRY(
      run_update(*db, "UPDATE games SET cover_path = ?1 WHERE id = ?2", [&](library::Statement& s) -> Status {
        LUMAVRIK_TRY(s.bind(1, cover));
        return s.bind(2, game_id);
      }));
  // A new cover leaves the checked mark as it is.
  if (cover) return cover;
  // Only a cleared cover resets the mark, so the next enrichment run looks this game up again.
  LUMAVRIK_TRY(run_update(*db, kUncheckOne, [&](library::Statement& s) { return s.bind(1, game_id); }));
  return std::optional<std::string>();
}

Status reset_metadata(std::optional<std::int64_t> game_id) {
  auto db = library::open_library();
  if (!db) return fail(std::move(db.error()));
  if (game_id)
    return run_update(*db, kUncheckOne, [&](library::Statement& s) { return s.bind(1, *game_id); });
  // This statement has no parameters, so the binder does nothing and reports success.
  return run_update(*db, "UPDATE games SET metadata_checked = 0",
                    [](library::Statement&) { return Status(); });
}

#undef LUMAVRIK_TRY

}  // namespace lumavrik::metadata
