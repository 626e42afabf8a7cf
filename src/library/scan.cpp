// The library scan. Each folder is one transaction, so a failure undoes that folder alone and the
// folders already done stay; the missing flags are refreshed only once every folder went through.
#include "library/scan.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <span>

#include "common/unicode.hpp"
#include "library/classification.hpp"
#include "library/scan_read_ahead.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "library/titles.hpp"
#include "platform/folder_walk.hpp"
#include "platform/thread_usage.hpp"
#include "settings/app_data.hpp"
#include "settings/library_folders.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::library {
namespace {

constexpr std::uint64_t kProgressStep = 20;
// Enough reads in flight to keep a disk's queue busy; few enough that the heads they hold stay small
// (a PlayStation image's is the largest, 4 MiB).
constexpr std::size_t kReaders = 8;
// How far the readers may run ahead of the writer, in candidates.
constexpr std::size_t kReadAheadWindow = 512;
// How many candidates the walk reads the metadata of between two looks at whether it waited for the disk.
constexpr std::size_t kWalkCheck = 256;

// The text after the last dot, when that dot is not the name's first character.
std::string_view extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Changes that other connections committed show as a new value; nothing when it cannot be read.
std::optional<std::int64_t> data_version(Database& db) {
  auto query = db.prepare("PRAGMA data_version");
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  auto value = query->column_int(0);
  return value ? std::optional(*value) : std::nullopt;
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool exists_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

nlohmann::ordered_json scan_report_json(const ScanReport& report) {
  nlohmann::ordered_json json;
  json["added"] = report.added;
  json["known"] = report.known;
  json["skipped"] = report.skipped;
  json["missing_files"] = report.missing_files;
  json["missing_folders"] = report.missing_folders;
  return json;
}

void PresentGames::insert(std::int64_t id) {
  if (id < 0 || id >= kMaxBit) {
    others_.insert(id);
    return;
  }
  const auto word = static_cast<std::size_t>(id / 64);
  if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
  bits_[word] |= std::uint64_t{1} << (id % 64);
}

bool PresentGames::contains(std::int64_t id) const {
  if (id < 0 || id >= kMaxBit) return others_.contains(id);
  const auto word = static_cast<std::size_t>(id / 64);
  return word < bits_.size() && (bits_[word] >> (id % 64) & 1) != 0;
}

void PresentGames::cover(std::string from, std::string to) {
  covered_.emplace_back(std::move(from), std::move(to));
}

void PresentGames::look_again(std::int64_t id) {
  look_again_.push_back(id);
}

std::optional<std::vector<std::pair<std::string, std::string>>> PresentGames::covered() const {
  if (cover_failed_) return std::nullopt;
  auto ranges = covered_;
  std::ranges::sort(ranges);
  return ranges;
}

std::vector<std::int64_t> PresentGames::to_look_at_again() const {
  auto ids = look_again_;
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  return ids;
}

void ScanChanges::note(std::int64_t game_id) {
  if (unlisted_) return;
  games_.push_back(game_id);
  // Made unique now and then: a game may be noted more than once.
  if (games_.size() <= 2 * kMaxListed) return;
  std::ranges::sort(games_);
  games_.erase(std::ranges::unique(games_).begin(), games_.end());
  if (games_.size() > kMaxListed) note_unknown();
}

void ScanChanges::note_unknown() {
  unlisted_ = true;
  games_.clear();
  games_.shrink_to_fit();
}

std::optional<std::vector<std::int64_t>> ScanChanges::games() const {
  if (unlisted_) return std::nullopt;
  std::vector<std::int64_t> games = games_;
  std::ranges::sort(games);
  games.erase(std::ranges::unique(games).begin(), games.end());
  if (games.size() > kMaxListed) return std::nullopt;
  return games;
}

nlohmann::ordered_json scan_answer_json(const ScanReport& report, const ScanChanges& changes) {
  nlohmann::ordered_json json = scan_report_json(report);
  auto games = changes.games();
  json["changed"] = games ? nlohmann::ordered_json(*games) : nlohmann::ordered_json(nullptr);
  return json;
}

void ScanProgressReporter::report_scan_progress(std::string_view path) {
  ++count_;
  if (count_ % kProgressStep != 0) return;
  nlohmann::json payload = {{"count", count_}, {"file", unicode::decode_lossy(path)}};
  try {
    events_.emit("scan-progress", payload);
  } catch (...) {
    // A page that cannot be told changes nothing in the scan.
  }
}

bool is_scan_candidate(std::string_view file_name) {
  if (unicode::equals_ascii_case_insensitive(file_name, "eboot.bin")) return true;
  auto extension = extension_of(file_name);
  if (extension.empty() || !unicode::is_valid_utf8(extension)) return false;
  return system_for_extension(extension) != kNoSystem || unicode::ascii_lower(extension) == "chd";
}

Result<FolderCounts> scan_folder(Database& db, const std::string& folder, const ScanProgress& progress,
                                 const Clock& clock, PresentGames* present, ScanReaders* readers,
                                 ScanChanges* changes) {
  std::optional<ScanReaders> own_readers;
  if (!readers) readers = &own_readers.emplace(kReaders, kReadAheadWindow);
  // The folder's stored games, read before its transaction begins: a read inside it would tie it to
  // that view, and its first write would then fail at once, not wait, if another connection wrote in
  // between. They tell the readers which files still show their stamp, and serve the writer once the
  // transaction holds the write lock, unless another connection wrote since they were read.
  std::optional<KnownGames> stored;
  // Read first: a write that came between would then show as a change, never go unseen.
  const std::optional<std::int64_t> stored_version = data_version(db);
  if (auto loaded = KnownGames::load(db, folder)) stored = std::move(*loaded);
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail(std::move(transaction.error()));

  std::vector<ScanCandidate> candidates;
  std::vector<const KnownGames::Row*> stored_rows;  // the stored row of each candidate, if any
  // Metadata read beside the listing costs least, as long as it comes from memory. Once the walk has
  // had to wait for the disk, the readers read it instead, many at once.
  bool metadata_in_walk = true;
  std::uint64_t walk_fetched = platform::storage_bytes_read_by_this_thread();
  std::size_t until_check = kWalkCheck;
  platform::walk_folder(folder, [&](const platform::WalkEntry& entry) {
    if (entry.type() != platform::EntryType::RegularFile || !is_scan_candidate(entry.name()))
      return platform::WalkStep::Continue;
    // A path stored with replacement characters would never match its file again: it would be
    // flagged missing at every scan and entered anew beside itself. One too long to open by path
    // could be neither examined nor launched.
    const bool reachable = unicode::is_valid_utf8(entry.path()) && entry.path().size() < PATH_MAX;
    const KnownGames::Row* row = stored ? stored->find(entry.path()) : nullptr;
    std::optional<FileStamp> metadata;
    if (reachable && metadata_in_walk) {
      if (auto read = entry.metadata())
        metadata = FileStamp{.size = static_cast<std::int64_t>(read->size), .mtime_ns = read->mtime_ns};
      if (--until_check == 0) {
        until_check = kWalkCheck;
        const std::uint64_t fetched = platform::storage_bytes_read_by_this_thread();
        metadata_in_walk = fetched == walk_fetched;
        walk_fetched = fetched;
      }
    }
    candidates.push_back({.path = entry.path(),
                          .name_offset = entry.path().size() - entry.name().size(),
                          .reachable = reachable,
                          .metadata = metadata,
                          .stored = row ? row->stamp : std::nullopt});
    stored_rows.push_back(row);
    return platform::WalkStep::Continue;
  });

  FolderCounts counts;
  std::optional<std::string> failure;
  // The stored games the writer goes by, from the first write on (see above).
  const KnownGames* known = nullptr;
  std::optional<KnownGames> reloaded;
  auto after_write = [&] {
    if (known) return;
    if (stored && stored_version && data_version(db) == stored_version) {
      known = &*stored;
      return;
    }
    // Without them every file is entered the ordinary way, which gives the same rows.
    auto loaded = KnownGames::load(db, folder);
    known = &reloaded.emplace(loaded ? std::move(*loaded) : KnownGames());
  };
  {
    // A file entered: added as the row `added_id`, or its path was known.
    auto entered = [&](bool size_known, std::optional<std::int64_t> added_id) {
      ++(added_id ? counts.added : counts.known);
      if (present && added_id) {
        if (size_known)
          present->insert(*added_id);
        else
          present->look_again(*added_id);
      }
      if (changes && added_id) changes->note(*added_id);
    };
    auto changed = [&](std::int64_t id) {
      if (changes) changes->note(id);
    };
    // Its statements are let go before the commit.
    ScannedGameWriter writer(db, clock, [&](std::size_t size_known, std::optional<std::int64_t> added_id) {
      entered(size_known != 0, added_id);
      // A path held as new had a row after all (one left out of the known games): it was updated.
      if (changes && !added_id) changes->note_unknown();
    });
    ScanReadAhead ahead(*readers, candidates, /*disk_waited=*/!metadata_in_walk);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const ScanCandidate& candidate = candidates[i];
      progress(candidate.path);
      ExaminedCandidate examined = ahead.take(i);
      if (!candidate.reachable) {
        ++counts.skipped;
        continue;
      }
      const KnownGames::Row* row = !known                        ? nullptr
                                   : stored && known == &*stored ? stored_rows[i]
                                                                 : known->find(candidate.path);
      if (examined.unchanged) {
        if (row && row->stamp == examined.stamp) {
          examined.classification =
              Classification{.kind = owned(row->stamp_kind), .game_id = owned(row->stamp_game_id)};
        } else {
          // The row changed since the readers were told of it: the file is read after all.
          ScanCandidate unstamped = candidate;
          unstamped.stored.reset();
          examined = examine_candidate(unstamped);
        }
      }
      const std::uint64_t size = examined.size.value_or(0);
      if (present && examined.size && row) present->insert(row->id);
      auto& classification = examined.classification;
      if (!classification) {
        ++counts.skipped;
        continue;
      }
      const std::optional<std::int64_t> size_bytes = static_cast<std::int64_t>(size);
      if (row && row->kept_by(classification->kind, classification->game_id, size_bytes)) {
        ++counts.known;
        const bool same_stamp = row->stamp == examined.stamp &&
                                (!examined.stamp || (row->stamp_kind == classification->kind &&
                                                     row->stamp_game_id == classification->game_id));
        if (same_stamp) continue;
        if (auto restamped =
                writer.restamp(row->id, examined.stamp, classification->kind, classification->game_id);
            !restamped) {
          failure = std::move(restamped.error());
          break;
        }
        continue;
      }
      ScannedGame game{
          .path = candidate.path,
          .system = classification->system,
          .kind = std::move(classification->kind),
          .game_id = std::move(classification->game_id),
          .size_bytes = size_bytes,
          .stamp = examined.stamp,
      };
      if (examined.unchanged) {
        // A stored row, whose system and title stay.
        if (auto updated = writer.update(game); !updated) {
          failure = std::move(updated.error());
          break;
        }
        ++counts.known;
        changed(row->id);
        continue;
      }
      game.title =
          classification->title ? std::move(*classification->title) : clean_title(stem_of(candidate.name()));
      if (known && !row) {
        // No stored row, and no other connection can add one now: the file is new, as a rule.
        if (auto held = writer.enter_later(std::move(game), examined.size ? 1 : 0); !held) {
          failure = std::move(held.error());
          break;
        }
        continue;
      }
      auto added = writer.upsert(game);
      if (!added) {
        failure = std::move(added.error());
        break;
      }
      entered(examined.size.has_value(), *added ? std::optional(db.last_insert_rowid()) : std::nullopt);
      const bool first_write = !known;
      after_write();
      if (changes && !*added) {
        // The stored row as it was before this write, when no other connection wrote meanwhile.
        const KnownGames::Row* before = row                                          ? row
                                        : first_write && stored && known == &*stored ? stored_rows[i]
                                                                                     : nullptr;
        if (!before) {
          changes->note_unknown();
        } else if (row || !before->kept_by(game.kind, game.game_id, size_bytes)) {
          changes->note(before->id);
        }
      }
    }
    if (!failure) {
      if (auto flushed = writer.flush(); !flushed) failure = std::move(flushed.error());
    }
  }

  if (failure) {
    transaction->rollback();
    return fail(std::move(*failure));
  }
  if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
  if (present) {
    // The rows stored before the transaction, and those it added (seen or to look at again), are all
    // the folder's rows unless another connection wrote meanwhile, which refreshing the flags checks.
    auto range = stored ? stored->whole_range() : std::nullopt;
    if (!range) {
      present->cover_failed();
    } else {
      for (const auto& row : stored->rows())
        if (row.missing != 0 || !present->contains(row.id)) present->look_again(row.id);
      present->cover(std::move(range->first), std::move(range->second));
    }
  }
  return counts;
}

namespace {

// A row whose missing flag may change. A game the scan saw and not flagged needs nothing more, so
// only the others are kept.
struct FlagRow {
  std::int64_t id;
  bool seen;
  bool missing;
  std::string path;  // left empty for a game the scan saw
};

// The rows that `query` gives as (id, path, missing), but for those in `skip` (sorted).
Status collect_flag_rows(Statement& query, const PresentGames* present, std::span<const std::int64_t> skip,
                         std::vector<FlagRow>& rows) {
  for (;;) {
    auto more = query.step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
    auto id = query.column_int(0);
    if (!id) return fail(std::move(id.error()));
    auto missing = query.column_bool(2);
    if (!missing) return fail(std::move(missing.error()));
    const bool seen = present && present->contains(*id);
    if (seen && !*missing) continue;
    if (std::ranges::binary_search(skip, *id)) continue;
    // Its text is read only for a game the scan did not see, nearly none of a whole library.
    std::string path;
    if (!seen) {
      auto text = query.column_text_view(1);
      if (!text) return fail(std::move(text.error()));
      path = *text;
    }
    rows.push_back({*id, seen, *missing, std::move(path)});
  }
}

// Sets the flag of each row from whether its file exists; answers how many are missing.
Result<std::uint64_t> set_missing_flags(Database& db, const std::vector<FlagRow>& rows,
                                        ScanChanges* changes) {
  std::uint64_t absent_count = 0;
  for (const auto& row : rows) {
    const bool absent = !row.seen && !exists_following_links(row.path);
    absent_count += absent;
    if (absent == row.missing) continue;
    auto update = db.prepare("UPDATE games SET missing = ?1 WHERE id = ?2");
    if (!update) return fail(std::move(update.error()));
    if (auto ok = update->bind(1, std::int64_t{absent ? 1 : 0}); !ok) return fail(std::move(ok.error()));
    if (auto ok = update->bind(2, row.id); !ok) return fail(std::move(ok.error()));
    if (auto ok = update->run(); !ok) return fail(std::move(ok.error()));
    if (changes) changes->note(row.id);
  }
  return absent_count;
}

// refresh_missing after a scan that covered `ranges` (sorted), while no other connection wrote: the rows
// outside them, and within them only those the scan gave to look at again.
Result<std::uint64_t> refresh_missing_after_scan(
    Database& db, const PresentGames& present, const std::vector<std::pair<std::string, std::string>>& ranges,
    ScanChanges* changes) {
  std::vector<FlagRow> rows;
  const std::vector<std::int64_t> again = present.to_look_at_again();
  {
    auto query = db.prepare("SELECT id, path, missing FROM games WHERE id = ?1");
    if (!query) return fail(std::move(query.error()));
    for (const std::int64_t id : again) {
      query->reset();
      if (auto ok = query->bind(1, id); !ok) return fail(std::move(ok.error()));
      LUMAVRIK_TRY(collect_flag_rows(*query, &present, {}, rows));
    }
  }
  // Folders may nest in the text order ("/g/lib" before "/g/lib2"): the ranges are joined first.
  std::vector<std::pair<std::string_view, std::string_view>> joined;
  for (const auto& [from, to] : ranges) {
    if (!joined.empty() && from <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, std::string_view(to));
    } else {
      joined.emplace_back(from, to);
    }
  }
  // The gaps: below the first range, between two, above the last (texts of other storage classes
  // sort below or above every text, so they fall in the first or the last).
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    std::string_view sql = "SELECT id, path, missing FROM games WHERE path >= ?1 AND path < ?2";
    if (i == 0) sql = "SELECT id, path, missing FROM games WHERE path < ?2";
    if (i == joined.size()) sql = "SELECT id, path, missing FROM games WHERE path >= ?1";
    if (joined.empty()) sql = "SELECT id, path, missing FROM games";
    auto query = db.prepare(sql);
    if (!query) return fail(std::move(query.error()));
    if (i > 0) {
      if (auto ok = query->bind(1, joined[i - 1].second); !ok) return fail(std::move(ok.error()));
    }
    if (i < joined.size()) {
      if (auto ok = query->bind(2, joined[i].first); !ok) return fail(std::move(ok.error()));
    }
    LUMAVRIK_TRY(collect_flag_rows(*query, &present, again, rows));
  }
  return set_missing_flags(db, rows, changes);
}

}  // namespace

Result<std::uint64_t> refresh_missing(Database& db, const PresentGames* present, ScanChanges* changes) {
  // Every row is read before the first update.
  std::vector<FlagRow> rows;
  {
    auto query = db.prepare("SELECT id, path, missing FROM games");
    if (!query) return fail(std::move(query.error()));
    LUMAVRIK_TRY(collect_flag_rows(*query, present, {}, rows));
  }
  return set_missing_flags(db, rows, changes);
}

Result<ScanReport> run_library_scan(EventSink& events, const Clock& clock, ScanChanges* changes) {
  auto loaded = settings::load_settings();
  if (!loaded) return fail(std::move(loaded.error()));
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));

  BulkWrites bulk(*db);
  ScanReport report;
  // The files this scan has just read need no second look when the missing flags are set: on a
  // large library that look costs as much as the walk itself.
  PresentGames present;
  // One set of readers for every folder.
  ScanReaders readers(kReaders, kReadAheadWindow);
  ScanProgressReporter reporter(events);
  ScanProgress progress = [&reporter](std::string_view path) { reporter.report_scan_progress(path); };
  // Read before the first folder's rows: any write of another connection from here on shows.
  const std::optional<std::int64_t> version = data_version(*db);
  for (const auto& folder : settings::normalize_library_folders(loaded->folders)) {
    if (!exists_following_links(folder)) {
      report.missing_folders.push_back(folder);
      continue;
    }
    auto counts = scan_folder(*db, folder, progress, clock, &present, &readers, changes);
    if (!counts) return fail(std::move(counts.error()));
    report.added += counts->added;
    report.known += counts->known;
    report.skipped += counts->skipped;
  }

  // Unless another connection wrote meanwhile, the rows of the folders scanned that need a look are known.
  const auto covered = present.covered();
  auto missing = covered && !covered->empty() && version && data_version(*db) == version
                     ? refresh_missing_after_scan(*db, present, *covered, changes)
                     : refresh_missing(*db, &present, changes);
  if (!missing) return fail(std::move(missing.error()));
  report.missing_files = *missing;

  settings::app_log("INFO", fmt::format("Scan : {} ajoutés, {} connus, {} ignorés, {} manquants",
                                        report.added, report.known, report.skipped, report.missing_files));
  return report;
}

}  // namespace lumavrik::library
