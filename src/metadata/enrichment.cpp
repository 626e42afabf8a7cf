// The enrichment job, one game after another: the searches, downloads and statements of a run never
// overlap, and the run keeps one library connection and one client per provider.
#include "metadata/enrichment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "common/unicode.hpp"
#include "library/classification.hpp"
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

// Runs `attempt` again while it fails on a locked library, until the budget is spent.
template <typename Attempt>
auto retrying_busy(const BusyRetry& busy, Attempt&& attempt) -> decltype(attempt()) {
  const auto deadline = std::chrono::steady_clock::now() + busy.budget;
  for (;;) {
    auto result = attempt();
    if (result || !result.error().is(ErrorKind::Busy) || std::chrono::steady_clock::now() >= deadline)
      return result;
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

// Whether a provider's cover address is a web address; "file:///etc/passwd" or a bare path is none.
bool is_web_address(std::string_view url) {
  const std::string lowered = unicode::ascii_lower(url.substr(0, 8));
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

// A provider's standing over the run: how many of its searches in a row had no answer from its
// service, and whether it sits out the rest of the run.
struct ProviderStanding {
  int failing_in_a_row = 0;
  bool sitting_out = false;
};

// The first provider that finds the game answers; an error moves on to the next provider at once.
struct Lookup {
  std::optional<GameMetadata> found;
  std::optional<std::string> last_error;  // of this game's own searches
  bool provider_sat_out = false;          // a provider sitting out the run was not asked
};

Lookup look_up(std::span<const std::unique_ptr<MetadataProvider>> providers,
               std::vector<ProviderStanding>& standings, const std::vector<std::string>& names,
               library::SystemId system, const GameFileFacts& file) {
  Lookup lookup;
  for (std::size_t p = 0; p < providers.size(); ++p) {
    ProviderStanding& standing = standings[p];
    if (standing.sitting_out) {
      // Not asked, so the game is not known to be missing there: it stays for the next run.
      lookup.provider_sat_out = true;
      continue;
    }
    for (const auto& name : names) {
      auto answer = providers[p]->search_file(name, system, file);
      if (!answer) {
        if (!counts_as_unreachable(answer.error())) {
          standing.failing_in_a_row = 0;
        } else if (++standing.failing_in_a_row == kFailingSearchesInARow) {
          standing.sitting_out = true;
          settings::app_log("WARN", fmt::format("Métadonnées : source injoignable {} fois de suite, ignorée "
                                                "jusqu'à la fin de la recherche : {}",
                                                kFailingSearchesInARow, answer.error()));
        }
        lookup.last_error = std::move(answer.error());
        break;
      }
      standing.failing_in_a_row = 0;
      if (*answer) {
        lookup.found = std::move(**answer);
        return lookup;
      }
    }
  }
  return lookup;
}

// The stem of the game's file, when it has one that is valid UTF-8.
std::optional<std::string> file_stem(const library::Game& game) {
  std::string_view path = game.path;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::string stem = std::filesystem::path(path).stem().native();
  if (stem.empty() || stem == "." || stem == ".." || !unicode::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// The extension of the game's file in lower case, without the dot.
std::string file_extension(const library::Game& game) {
  const std::string extension = std::filesystem::path(game.path).extension().native();
  return extension.empty() ? extension : unicode::ascii_lower(std::string_view(extension).substr(1));
}

// Whether the title came from the game's own files rather than from the name the scan tidied: the
// stored title is then not what the scan makes of the stem (a user's or a provider's later title
// counts as well, which is as good a name to search for).
bool named_by_its_files(const library::Game& game, const std::optional<std::string>& stem) {
  const auto system = library::system_by_id(game.system);
  if (!system || !library::titles_from_game_files(*system)) return false;
  return !stem || game.title != library::clean_title(*stem);
}

// Whether the game's title is one a provider's may replace: a title the scan made from the game's file
// or folder name, not one read from the game's own files. Nothing stores where a title came from; the
// scan names a game from its parameter file's title, else its folder's name, else its file's stem.
bool title_from_its_name(const library::Game& game, const std::optional<std::string>& stem) {
  if (!named_by_its_files(game, stem)) return true;
  const auto folder = library::dump_folder_name(game.path);
  return folder && game.title == *folder;
}

// The game is started by its EBOOT.BIN, whose stem names nothing.
bool is_boot_file(const library::Game& game) {
  return unicode::equals_ascii_case_insensitive(std::filesystem::path(game.path).filename().native(),
                                                "eboot.bin");
}

// A name that is only a title id (CUSA00207, BLUS-30001), as folders and packages are often named.
bool is_title_id(std::string_view name) {
  const auto letters = [](std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  const auto digits = [](std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (name.size() == 10 && (name[4] == '-' || name[4] == '_'))
    return letters(name.substr(0, 4)) && digits(name.substr(5));
  return name.size() == 9 && letters(name.substr(0, 4)) && digits(name.substr(4));
}

void add_name(std::vector<std::string>& names, std::string name) {
  if (!name.empty() && std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
}

// A dump's name as it is, without the flags of current dump sets (a pirate's mark kept first, then
// dropped too), then without its bracketed tags as well, the region kept, then tidied.
void add_dump_names(std::vector<std::string>& names, const std::string& name) {
  add_name(names, name);
  add_name(names, library::without_dump_set_flags(name));
  const std::string without_flags = library::without_dump_set_flags(name, library::PirateGroup::Dropped);
  add_name(names, without_flags);
  add_name(names, library::without_bracket_tags(without_flags));
  add_name(names, library::clean_title(name));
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
  const auto stem = file_stem(game);
  std::vector<std::string> names;
  if (!named_by_its_files(game, stem)) {
    add_dump_names(names, stem ? *stem : library::title_on_one_line(game.title));
    return names;
  }
  const std::string title = library::title_on_one_line(game.title);
  add_name(names, title);
  // What the owner named the dump, as the thumbnail sets name the game: "Demon's Souls (USA)" above
  // PS3_GAME, "Persona 4 Golden (USA).vpk" for a package whose short title is "P4G".
  std::optional<std::string> dump = library::dump_folder_name(game.path);
  if (!dump && !is_boot_file(game)) dump = stem;
  if (dump && !is_title_id(*dump)) add_dump_names(names, *dump);
  add_name(names, library::clean_title(title));
  return names;
}

std::string title_when_not_found(const library::Game& game) {
  const auto stem = file_stem(game);
  if (named_by_its_files(game, stem)) return library::title_on_one_line(game.title);
  return library::clean_title(stem ? *stem : game.title);
}

Result<library::Database> open_library_waiting(const BusyRetry& busy) {
  auto path = library::library_path();
  if (!path) return fail(std::move(path.error()));
  auto db = library::connect_db(*path);
  if (!db) return db;
  if (auto set = db->set_busy_timeout(static_cast<int>(busy.lock_wait.count())); !set)
    return fail(std::move(set.error()));
  if (auto ready = retrying_busy(busy, [&] { return library::apply_library_schema(*db); }); !ready)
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
  auto games = retrying_busy(run.busy, [&] { return library::list_games_needing_metadata(db); });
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
    (void)retrying_busy(run.busy, [&] { return store_cover(db, path_text(*file), game.id); });
  }

  MetadataReport report;
  std::vector<ProviderStanding> standings(run.providers.size());
  std::uint64_t left_by_sitting_out = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    const library::Game& game = *candidates[i];
    send_progress(run.events, i, total, game.title);
    const auto system = library::system_by_id(game.system);
    if (!system) continue;
    const auto names = names_to_try(game);
    const std::string extension = file_extension(game);
    const GameFileFacts facts{.extension = extension, .kind = game.kind};
    Lookup lookup = look_up(run.providers, standings, names, *system, facts);

    if (lookup.found) {
      const GameMetadata& found = *lookup.found;
      std::optional<std::string> cover;
      if (found.cover_url && is_web_address(*found.cover_url)) {
        // A cover that does not download now is kept as its address; the next run fetches it.
        auto file = download_cover(*found.cover_url, run.covers_folder, game.id, run.cover_client);
        cover = file ? path_text(*file) : *found.cover_url;
      }
      // A provider's title is one of the names tried, or its own; the title in the game's files is
      // the publisher's, colons and marks included.
      const auto stem = file_stem(game);
      const std::string title =
          title_from_its_name(game, stem) ? found.title : library::title_on_one_line(game.title);
      LUMAVRIK_TRY(retrying_busy(run.busy, [&] { return store_found(db, title, cover, game.id); }));
      LUMAVRIK_TRY(retrying_busy(run.busy, [&] { return store_details(db, found, game.id); }));
      ++report.updated;
    } else if (lookup.last_error) {
      // Left unchecked, so the next run tries again.
      settings::app_log("WARN", fmt::format("Métadonnées « {} » : {}", game.title, *lookup.last_error));
      ++report.failed;
    } else if (lookup.provider_sat_out) {
      // Left unchecked too; its provider's error was logged once, when it began sitting out.
      ++report.failed;
      ++left_by_sitting_out;
    } else {
      const std::string title = title_when_not_found(game);
      LUMAVRIK_TRY(retrying_busy(run.busy, [&] { return store_found(db, title, std::nullopt, game.id); }));
      ++report.not_found;
    }
  }
  if (left_by_sitting_out > 0)
    settings::app_log("WARN",
                      fmt::format("Métadonnées : {} jeux laissés pour la prochaine recherche, une source "
                                  "ayant été ignorée",
                                  left_by_sitting_out));
  send_progress(run.events, total, total, "");
  return report;
}

#undef LUMAVRIK_TRY

}  // namespace lumavrik::metadata
