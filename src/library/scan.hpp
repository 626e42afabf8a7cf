// The library scan: walks the library folders, enters the game files it finds and flags the games
// whose file has gone.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "library/database.hpp"

namespace lumavrik::library {

struct ScanReport {
  std::uint64_t added = 0;
  std::uint64_t known = 0;
  std::uint64_t skipped = 0;
  std::uint64_t missing_files = 0;
  std::vector<std::string> missing_folders;

  bool operator==(const ScanReport&) const = default;
};

// {"added", "known", "skipped", "missing_files", "missing_folders"} in that order.
nlohmann::ordered_json scan_report_json(const ScanReport& report);

// The games whose record in the game list a scan changed: added, or their missing flag, kind, game id
// or size rewritten. Past a piece of the list, or when a change could not be tied to its game, only
// that there were changes is kept: the page then reads the whole list again.
class ScanChanges {
 public:
  static constexpr std::size_t kMaxListed = 1000;

  void note(std::int64_t game_id);
  // A change whose game is not known.
  void note_unknown();
  // The games, once each; nothing when they are not all known.
  std::optional<std::vector<std::int64_t>> games() const;

 private:
  std::vector<std::int64_t> games_;
  bool unlisted_ = false;
};

// The scan's answer to the page: the report's keys, then "changed", the ids of ScanChanges::games()
// in increasing order, or null.
nlohmann::ordered_json scan_answer_json(const ScanReport& report, const ScanChanges& changes);

struct FolderCounts {
  std::uint64_t added = 0;
  std::uint64_t known = 0;
  std::uint64_t skipped = 0;

  bool operator==(const FolderCounts&) const = default;
};

// Called with the full path of every candidate file, before the file is examined.
using ScanProgress = std::function<void(std::string_view path)>;

// Emits "scan-progress" {"count", "file"} on every 20th candidate of one scan job, counted across
// all of its folders.
class ScanProgressReporter {
 public:
  explicit ScanProgressReporter(EventSink& events) : events_(events) {}
  void report_scan_progress(std::string_view path);
  std::uint64_t count() const { return count_; }

 private:
  EventSink& events_;
  std::uint64_t count_ = 0;
};

// True for a name that may be a game file: "eboot.bin" in any case, or an extension of the
// system table, or "chd".
bool is_scan_candidate(std::string_view file_name);

// Ids of the games whose file a scan has just read the metadata of. Row ids of a library run from 1
// with few gaps: they are bits, one for each id up to the largest, and only ids far beyond that go
// to a set.
//
// A scan also notes, for each folder whose stored rows it listed whole, the rows whose missing flag
// may have to change (not seen, or flagged when listed): the flags of the rest of that folder's rows
// stand, so setting them afterwards need not read every row of the library again.
class PresentGames {
 public:
  void insert(std::int64_t id);
  bool contains(std::int64_t id) const;

  // Every stored row whose path lies in [from, to) was either seen or given to look_again().
  void cover(std::string from, std::string to);
  void look_again(std::int64_t id);
  // A folder whose rows could not all be listed: the flags are then set from every row.
  void cover_failed() { cover_failed_ = true; }

  // The covered ranges, by where they begin; nothing once a folder could not be covered.
  std::optional<std::vector<std::pair<std::string, std::string>>> covered() const;
  // The rows to look at again, once each.
  std::vector<std::int64_t> to_look_at_again() const;

 private:
  std::vector<std::pair<std::string, std::string>> covered_;
  std::vector<std::int64_t> look_again_;
  bool cover_failed_ = false;

  // 2^26 ids: 8 MiB of bits at most.
  static constexpr std::int64_t kMaxBit = std::int64_t{1} << 26;
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::int64_t> others_;
};

class ScanReaders;

// Scans one folder in one transaction: all of its changes are committed together, or none.
// A candidate whose path is not valid UTF-8 is counted as skipped. When `present` is given, the games
// whose file's metadata could be read are added to it (as far as their id came to light), and the
// folder's rows are covered in it or the cover marked failed (see PresentGames). The
// candidates are read on `readers`, those of the whole scan; without them, on readers of its own.
// The games it changed go to `changes` when given.
Result<FolderCounts> scan_folder(Database& db, const std::string& folder, const ScanProgress& progress,
                                 const Clock& clock = system_clock(), PresentGames* present = nullptr,
                                 ScanReaders* readers = nullptr, ScanChanges* changes = nullptr);

// Sets every game's missing flag from whether its file exists; answers how many are missing.
// Games in `present` count as existing without their file being looked at again. The games whose flag
// it changed go to `changes` when given.
Result<std::uint64_t> refresh_missing(Database& db, const PresentGames* present = nullptr,
                                      ScanChanges* changes = nullptr);

// The whole scan job over the library folders of the settings; the games it changed go to `changes`
// when given.
Result<ScanReport> run_library_scan(EventSink& events, const Clock& clock = system_clock(),
                                    ScanChanges* changes = nullptr);

}  // namespace lumavrik::library
