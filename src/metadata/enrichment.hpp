// The metadata enrichment job: turns remote cover addresses into local files, then asks the
// providers about every game not looked up yet and writes what they found into the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "library/database.hpp"
#include "library/game.hpp"
#include "metadata/provider.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {

struct MetadataReport {
  std::uint64_t updated = 0;    // a provider found the game
  std::uint64_t not_found = 0;  // no provider found it and none failed
  std::uint64_t failed = 0;     // no provider found it and at least one failed

  bool operator==(const MetadataReport&) const = default;
};

// {"updated", "not_found", "failed"} in that order.
nlohmann::ordered_json metadata_report_json(const MetadataReport& report);

// How long the job waits out a library that another connection (a scan) keeps locked: the opening and
// each statement are tried again, after a pause, until `budget` has passed since their first try.
struct BusyRetry {
  std::chrono::milliseconds budget{60'000};
  std::chrono::milliseconds pause{50};
  std::function<void()> on_retry;  // told before each new try; may be empty
  // How long SQLite itself waits for the lock within one try, on the connection the job opens.
  std::chrono::milliseconds lock_wait{library::kBusyTimeoutMs};
};

// A provider whose searches fail this many times in a row without an answer from its service (not
// reached, no answer in time, or a server error) sits out the rest of the run: a silent or broken
// service would otherwise cost each game the client's whole time-out, or a request for nothing.
inline constexpr int kFailingSearchesInARow = 3;

struct EnrichmentRun {
  library::Database& db;
  std::span<const std::unique_ptr<MetadataProvider>> providers;  // asked in this order
  settings::HttpClient& cover_client;
  std::filesystem::path covers_folder;
  EventSink& events;
  BusyRetry busy = {};
};

// The names a game is looked up by, each once, in this order: the stem of its file (its title when the
// path has no usable stem), that stem without the flags current dump sets add (see
// without_dump_set_flags), then without its bracketed tags too (without_bracket_tags), then the stem
// tidied by clean_title. A game named from its own files (a PlayStation parameter file or game
// folder, whose file is EBOOT.BIN or a package named anyhow) is looked up by its title first, then by
// the name of its dump's folder (dump_folder_name) or its package's stem, unless that is its title
// id, as the stem above, and last by its title tidied. A title's line breaks are read as blanks.
std::vector<std::string> names_to_try(const library::Game& game);

// The title a game that no provider finds is given: the first name tried, tidied; a game named from
// its own files keeps its title, on one line.
std::string title_when_not_found(const library::Game& game);

// library.db opened as open_library opens it, the opening tried again as the statements are while
// another connection holds the lock.
Result<library::Database> open_library_waiting(const BusyRetry& busy);

// One run over the visible games of `run.db`. A found game takes the provider's title unless its
// title was read from its own files (a PlayStation parameter file), which stays. A failed statement of
// the lookup phase ends the run with its error; provider errors and failed downloads never do.
Result<MetadataReport> run_enrichment(const EnrichmentRun& run);

// The three providers in the order they are asked: IGDB, TheGamesDB, libretro.
std::vector<std::unique_ptr<MetadataProvider>> make_providers(
    const std::optional<std::string>& igdb_client_id, const std::optional<std::string>& igdb_client_secret,
    const std::optional<std::string>& thegamesdb_api_key);

}  // namespace lumavrik::metadata
