// The shared reads and writes of the library: listing, one game, scanned files, play sessions, tags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "library/database.hpp"
#include "library/game.hpp"
#include "library/system_table.hpp"

namespace lumavrik::library {

// The visible (not hidden) games, by title without regard to ASCII case. Any unreadable row fails it all.
Result<std::vector<Game>> list_visible_games(Database& db);
// Whether the game of `a_title` and `a_id` comes before the other in that order (SQLite's NOCASE
// collation of the titles, then the ids), for games read in another order and sorted afterwards.
bool before_in_title_order(std::string_view a_title, std::int64_t a_id, std::string_view b_title,
                           std::int64_t b_id);
// The same games one at a time, for readers that need not hold them all; stops at the first failure.
Status each_visible_game(Database& db, const std::function<Status(Game&&)>& visit);
// The visible games a metadata run has work for, in the same order: present and not yet looked up,
// or holding a cover that is still a web address.
Result<std::vector<Game>> list_games_needing_metadata(Database& db);

// Nothing when no row has the id.
Result<std::optional<Game>> get_game(Database& db, std::int64_t game_id);

// The size and modification time a scan read of a file whose classification depends on the file's
// path, size and bytes alone. While the file shows the same two, classifying it again gives the kind
// and game id stored beside them, so its bytes need not be read again.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// A file found by a scan or brought in by an import.
struct ScannedGame {
  std::string path;
  SystemId system = kNoSystem;
  std::string title;
  std::optional<std::string> kind;
  std::optional<std::string> game_id;
  std::optional<std::int64_t> size_bytes;
  // Stored with `kind` and `game_id`, which must then be the file's classification; nothing clears it.
  std::optional<FileStamp> stamp;
};

// True when a new row was added; false when the path was known (it is then marked present, and its
// kind, game id and size replaced where given).
Result<bool> upsert_scanned_game(Database& db, const ScannedGame& game, const Clock& clock = system_clock());

// upsert_scanned_game for one file after another on one connection, its statements kept prepared
// from one file to the next.
class ScannedGameWriter {
 public:
  // What became of a game that enter_later() held: added as the row `added_id`, or its path was known.
  using Entered = std::function<void(std::size_t tag, std::optional<std::int64_t> added_id)>;

  explicit ScannedGameWriter(Database& db, const Clock& clock = system_clock(), Entered entered = {})
      : db_(db), clock_(clock), entered_(std::move(entered)) {}
  Result<bool> upsert(const ScannedGame& game);
  // upsert for a game whose path is most likely new, many games to a statement: the game is held until
  // a batch is full or flush() is called, and the writer's `entered` then hears of each game, with
  // `tag`, in the order they came. Rows are added in that order, so they take the ids that one upsert
  // after another would give them. A failure leaves the held games' rows partly written.
  Status enter_later(ScannedGame game, std::size_t tag);
  // Writes every held game.
  Status flush();
  // The update half of upsert, for a path known to have a row: `system` and `title` are not used.
  Status update(const ScannedGame& game);
  // Replaces the stamp of the row `id`, with the kind and game id it was classified with.
  Status restamp(std::int64_t id, const std::optional<FileStamp>& stamp,
                 const std::optional<std::string>& kind, const std::optional<std::string>& game_id);

 private:
  struct Held {
    ScannedGame game;
    std::size_t tag;
  };
  static constexpr std::size_t kBatch = 32;
  Status write_batch();
  Status added_among_held(std::size_t added, std::array<std::optional<std::int64_t>, kBatch>& added_ids);

  Database& db_;
  const Clock& clock_;
  Entered entered_;
  std::vector<Held> held_;
  std::optional<Statement> insert_batch_;
  std::optional<Statement> find_;
  std::optional<Statement> insert_;
  std::optional<Statement> update_;
  std::optional<Statement> restamp_;
};

// The stored facts that entering a scanned file may change, for the games under one folder, read in
// one query: a rescan then passes over the files whose row entering would leave as it is. Only valid
// while no other connection can write, that is once the caller's transaction holds the write lock.
// Held for a look-up per file of a large library: rows side by side, their texts in a few large
// blocks, and a table of row numbers by the hash of the path.
class KnownGames {
 public:
  struct Row {
    std::string_view path;
    std::int64_t id = 0;
    std::optional<std::string_view> kind;
    std::optional<std::string_view> game_id;
    std::optional<std::int64_t> size_bytes;
    std::int64_t missing = 0;
    // What the last scan that read the file stored of it.
    std::optional<FileStamp> stamp;
    std::optional<std::string_view> stamp_kind;
    std::optional<std::string_view> stamp_game_id;

    // True when upsert_scanned_game with these facts would write back exactly what the row holds.
    bool kept_by(const std::optional<std::string>& new_kind, const std::optional<std::string>& new_game_id,
                 const std::optional<std::int64_t>& new_size) const;
  };

  KnownGames() = default;
  // The games whose path begins with `prefix`. A row holding a value of an unexpected storage class is
  // left out, so its file is entered the ordinary way.
  static Result<KnownGames> load(Database& db, std::string_view prefix);

  // The row stays where it is for as long as this object lives, moves included.
  const Row* find(std::string_view path) const;
  std::size_t size() const { return rows_.size(); }
  std::span<const Row> rows() const { return rows_; }
  // The paths [from, to) that the rows were read from, when every stored row of them is here: none
  // left out, and the range could be bounded. Nothing otherwise.
  std::optional<std::pair<std::string, std::string>> whole_range() const;

 private:
  // A copy of `text` among the kept texts.
  std::string_view keep(std::string_view text);
  std::optional<std::string_view> keep(const std::optional<std::string_view>& text);
  void make_index();

  std::vector<Row> rows_;
  std::string from_;
  std::string to_;
  bool whole_ = false;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;
  std::size_t block_left_ = 0;
  // Open addressing over a power of two of slots: a row's number plus one, 0 for an empty slot.
  std::vector<std::uint32_t> slots_;
};

// Adds a session of `seconds` (negative counts as 0) ending now, and counts it on the game.
Status record_play_session(Database& db, std::int64_t game_id, std::int64_t seconds,
                           const Clock& clock = system_clock());

inline constexpr std::size_t kMaxTags = 20;
inline constexpr std::size_t kMaxTagChars = 32;

// Trimmed, non-empty, first spelling of ASCII-case duplicates, at most 20, each cut to 32 characters.
std::vector<std::string> normalize_tags(std::span<const std::string> tags);

// The first `count` code points of `text`.
std::string take_chars(std::string_view text, std::size_t count);

}  // namespace lumavrik::library
