// The library scan. Each folder is one transaction, so a failure undoes that folder alone and the
// folders already done stay; the missing flags are refreshed only once every folder went through.
#include "library/scan.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>

#include "common/unicode.hpp"
#include "library/classification.hpp"
#include "library/scan_read_ahead.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "library/titles.hpp"
#include "platform/folder_walk.hpp"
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
constexpr std::size_t kReadAheadWindow = 256;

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
                                 const Clock& clock, PresentGames* present, ScanReaders* readers) {
  std::optional<ScanReaders> own_readers;
  if (!readers) readers = &own_readers.emplace(kReaders, kReadAheadWindow);
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail(std::move(transaction.error()));

  std::vector<ScanCandidate> candidates;
  platform::walk_folder(folder, [&](const platform::WalkEntry& entry) {
    if (entry.type() != platform::EntryType::RegularFile || !is_scan_candidate(entry.name()))
      return platform::WalkStep::Continue;
    // A path stored with replacement characters would never match its file again: it would be
    // flagged missing at every scan and entered anew beside itself. One too long to open by path
    // could be neither examined nor launched.
    const bool reachable = unicode::is_valid_utf8(entry.path()) && entry.path().size() < PATH_MAX;
    candidates.push_back({.path = entry.path(),
                          .name_offset = entry.path().size() - entry.name().size(),
                          .reachable = reachable});
    return platform::WalkStep::Continue;
  });

  FolderCounts counts;
  std::optional<std::string> failure;
  // The folder's stored games, read once its transaction holds the write lock, which happens at the
  // first game entered: until then another connection could still change them.
  std::optional<KnownGames> known;
  {
    ScannedGameWriter writer(db, clock);  // its statements are let go before the commit
    ScanReadAhead ahead(*readers, candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const ScanCandidate& candidate = candidates[i];
      progress(candidate.path);
      ExaminedCandidate examined = ahead.take(i);
      if (!candidate.reachable) {
        ++counts.skipped;
        continue;
      }
      const std::uint64_t size = examined.size.value_or(0);
      const KnownGames::Row* row = known ? known->find(candidate.path) : nullptr;
      if (present && examined.size && row) present->insert(row->id);
      auto& classification = examined.classification;
      if (!classification) {
        ++counts.skipped;
        continue;
      }
      const std::optional<std::int64_t> size_bytes = static_cast<std::int64_t>(size);
      if (row && row->kept_by(classification->kind, classification->game_id, size_bytes)) {
        ++counts.known;
        continue;
      }
      ScannedGame game{
          .path = candidate.path,
          .system = classification->system,
          .title = classification->title ? std::move(*classification->title)
                                         : clean_title(stem_of(candidate.name())),
          .kind = std::move(classification->kind),
          .game_id = std::move(classification->game_id),
          .size_bytes = size_bytes,
      };
      auto added = writer.upsert(game);
      if (!added) {
        failure = std::move(added.error());
        break;
      }
      ++(*added ? counts.added : counts.known);
      if (present && examined.size && *added) present->insert(db.last_insert_rowid());
      if (row) {
        known->forget(candidate.path);
      } else if (!known) {
        // Without them every file is entered the ordinary way, which gives the same rows.
        auto loaded = KnownGames::load(db, folder);
        known = loaded ? std::move(*loaded) : KnownGames();
      }
    }
  }

  if (failure) {
    transaction->rollback();
    return fail(std::move(*failure));
  }
  if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
  return counts;
}

Result<std::uint64_t> refresh_missing(Database& db, const PresentGames* present) {
  // Every row is read before the first update. A game the scan saw and not flagged needs nothing
  // more, so only the others are kept.
  struct Row {
    std::int64_t id;
    bool seen;
    bool missing;
    std::string path;  // left empty for a game the scan saw
  };
  std::vector<Row> rows;
  std::uint64_t absent_count = 0;
  {
    auto query = db.prepare("SELECT id, path, missing FROM games");
    if (!query) return fail(std::move(query.error()));
    for (;;) {
      auto more = query->step();
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      auto id = query->column_int(0);
      if (!id) return fail(std::move(id.error()));
      auto path = query->column_text_view(1);
      if (!path) return fail(std::move(path.error()));
      auto missing = query->column_bool(2);
      if (!missing) return fail(std::move(missing.error()));
      const bool seen = present && present->contains(*id);
      if (seen && !*missing) continue;
      rows.push_back({*id, seen, *missing, seen ? std::string() : std::string(*path)});
    }
  }

  for (const auto& row : rows) {
    const bool absent = !row.seen && !exists_following_links(row.path);
    absent_count += absent;
    if (absent == row.missing) continue;
    auto update = db.prepare("UPDATE games SET missing = ?1 WHERE id = ?2");
    if (!update) return fail(std::move(update.error()));
    if (auto ok = update->bind(1, std::int64_t{absent ? 1 : 0}); !ok) return fail(std::move(ok.error()));
    if (auto ok = update->bind(2, row.id); !ok) return fail(std::move(ok.error()));
    if (auto ok = update->run(); !ok) return fail(std::move(ok.error()));
  }
  return absent_count;
}

Result<ScanReport> run_library_scan(EventSink& events, const Clock& clock) {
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
  for (const auto& folder : settings::normalize_library_folders(loaded->folders)) {
    if (!exists_following_links(folder)) {
      report.missing_folders.push_back(folder);
      continue;
    }
    auto counts = scan_folder(*db, folder, progress, clock, &present, &readers);
    if (!counts) return fail(std::move(counts.error()));
    report.added += counts->added;
    report.known += counts->known;
    report.skipped += counts->skipped;
  }

  auto missing = refresh_missing(*db, &present);
  if (!missing) return fail(std::move(missing.error()));
  report.missing_files = *missing;

  settings::app_log("INFO", fmt::format("Scan : {} ajoutés, {} connus, {} ignorés, {} manquants",
                                        report.added, report.known, report.skipped, report.missing_files));
  return report;
}

}  // namespace lumavrik::library
