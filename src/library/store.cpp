// The library's shared reads and writes.
#include "library/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "common/unicode.hpp"

namespace lumavrik::library {
namespace {

// The visible games that `condition` (an SQL expression of this file's own) keeps, by title.
Status each_visible_game_where(Database& db, std::string_view condition,
                               const std::function<Status(Game&&)>& visit) {
  // Read in the table's order and sorted once: through the title index, a seek into the table per game.
  auto query = db.prepare(
      fmt::format("SELECT {} FROM games NOT INDEXED WHERE hidden = 0{} ORDER BY title COLLATE NOCASE, id",
                  kGameColumns, condition));
  if (!query) return fail(std::move(query.error()));
  // Ends with an empty Status once the rows run out. A failed step, a row that cannot be decoded
  // or a failing visit stops the walk and returns that error, so visit may have seen only some of
  // the games.
  for (;;) {
    auto row = query->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    auto game = game_from_row(*query);
    if (!game) return fail(std::move(game.error()));
    LUMAVRIK_TRY(visit(std::move(*game)));
  }
}

// The order of SQLite's NOCASE collation (ASCII letters folded, then the shorter text first), with the
// row id after it: the order in which `list_visible_games` gives the games.
struct TitleOrder {
  // Returns the difference of the first folded bytes that differ, else compares lengths. For
  // example, "abc" against "ABd" gives 99 - 100 = -1, and "ab" against "ABC" gives -1 because the
  // shorter text comes first.
  static int compare(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      const int x = ascii_fold(a[i]), y = ascii_fold(b[i]);
      if (x != y) return x - y;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  // Only ASCII A to Z are folded. Bytes of 0x80 and above compare by their unsigned value, so the
  // case of non-ASCII letters still matters.
  static int ascii_fold(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
  }
};

// Gathers every game the condition keeps into one vector, in title order; an error returns
// nothing.
Result<std::vector<Game>> list_visible_games_where(Database& db, std::string_view condition) {
  std::vector<Game> games;
  LUMAVRIK_TRY(each_visible_game_where(db, condition, [&](Game&& game) -> Status {
    games.push_back(std::move(game));
    return {};
  }));
  return games;
}

}  // namespace

// A strict order: titles equal under the folding fall back to the smaller id first, so two
// distinct games never compare equal.
bool before_in_title_order(std::string_view a_title, std::int64_t a_id, std::string_view b_title,
                           std::int64_t b_id) {
  const int order = TitleOrder::compare(a_title, b_title);
  return order != 0 ? order < 0 : a_id < b_id;
}

Result<std::vector<Game>> list_visible_games(Database& db) {
  // The empty condition adds nothing to the WHERE clause, so every visible game is listed.
  return list_visible_games_where(db, "");
}

Status each_visible_game(Database& db, const std::function<Status(Game&&)>& visit) {
  return each_visible_game_where(db, "", visit);
}

// These rows only: a look-up for one game must not wait on the size of the library.
Result<std::vector<Game>> list_games_needing_metadata(Database& db) {
  // Keeps games not yet checked for metadata that are not missing, and any game whose cover path
  // begins with "http", whether checked or not.
  return list_visible_games_where(
      db, " AND ((metadata_checked = 0 AND missing = 0) OR substr(cover_path, 1, 4) = 'http')");
}

// Unlike the lists, this read ignores `hidden`. An id with no row gives an empty optional rather
// than an error, and only the first row is read.
Result<std::optional<Game>> get_game(Database& db, std::int64_t game_id) {
  auto query = db.prepare(fmt::format("SELECT {} FROM games WHERE id = ?1", kGameColumns));
  if (!query) return fail(std::move(query.error()));
  LUMAVRIK_TRY(query->bind(1, game_id));
  auto row = query->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<Game>();
  auto game = game_from_row(*query);
  if (!game) return fail(std::move(game.error()));
  return std::optional<Game>(std::move(*game));
}

Result<bool> upsert_scanned_game(Database& db, const ScannedGame& game, const Clock& clock) {
  // A writer made for a single call prepares its statements anew each time.
  return ScannedGameWriter(db, clock).upsert(game);
}

namespace {

// The statement of `sql`, prepared on first use and reset to be bound again afterwards.
Result<Statement*> ready(Database& db, std::optional<Statement>& statement, std::string_view sql) {
  // The statement stays prepared in `statement` for the next call; the returned pointer refers
  // into that optional.
  if (statement) {
    statement->reset();
    return &*statement;
  }
  auto prepared = db.prepare(sql);
  if (!prepared) return fail(std::move(prepared.error()));
  return &statement.emplace(std::move(*prepared));
}

}  // namespace

namespace {

// Binds the stamp columns at `first` and the three after it: size, modification time, kind, game id.
Status bind_stamp(Statement& statement, int first, const std::optional<FileStamp>& stamp,
                  const std::optional<std::string>& kind, const std::optional<std::string>& game_id) {
  // Without a stamp all four columns are bound null, even when kind and game_id are known, so a
  // row written without a stamp never matches a later stamp.
  const std::optional<std::int64_t> size = stamp ? std::optional(stamp->size) : std::nullopt;
  const std::optional<std::int64_t> mtime = stamp ? std::optional(stamp->mtime_ns) : std::nullopt;
  LUMAVRIK_TRY(statement.bind(first, size));
  LUMAVRIK_TRY(statement.bind(first + 1, mtime));
  // Static, so the borrowed binding below refers to an object that lives as long as the program.
  static const std::optional<std::string> kNull;
  // Borrowed: the texts outlive the statement's run.
  LUMAVRIK_TRY(statement.bind_borrowed(first + 2, stamp ? kind : kNull));
  LUMAVRIK_TRY(statement.bind_borrowed(first + 3, stamp ? game_id : kNull));
  return {};
}

}  // namespace

Result<bool> ScannedGameWriter::upsert(const ScannedGame& game) {
  // Checked before indexing system_table, which holds kSystemCount entries.
  if (game.system >= kSystemCount) return fail(fmt::format("invalid system index {}", game.system));
  const std::string_view system = system_table()[game.system].id;
  // Bound as added_at; only a new row takes it, because update leaves added_at alone.
  const std::int64_t now = clock_.now_seconds();
  auto insert =
      ready(db_, insert_,
            "INSERT OR IGNORE INTO games (path, system, title, added_at, kind, game_id, size_bytes,\n"
            "                             scan_size, scan_mtime, scan_kind, scan_game_id)\n"
            "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert) return fail(std::move(insert.error()));
  Statement& statement = **insert;
  LUMAVRIK_TRY(statement.bind_borrowed(1, std::string_view(game.path)));
  LUMAVRIK_TRY(statement.bind_borrowed(2, system));
  LUMAVRIK_TRY(statement.bind_borrowed(3, std::string_view(game.title)));
  LUMAVRIK_TRY(statement.bind(4, now));
  LUMAVRIK_TRY(statement.bind_borrowed(5, game.kind));
  LUMAVRIK_TRY(statement.bind_borrowed(6, game.game_id));
  LUMAVRIK_TRY(statement.bind(7, game.size_bytes));
  LUMAVRIK_TRY(bind_stamp(statement, 8, game.stamp, game.kind, game.game_id));
  LUMAVRIK_TRY(statement.run());
  // One changed row means the insert took place and the game is new. Otherwise the insert was
  // ignored because the path is already stored, and update refreshes that row. The result is true
  // for added, false for updated.
  if (db_.changes() == 1) return true;
  LUMAVRIK_TRY(update(game));
  return false;
}

// The system index is checked here, so write_batch can index system_table without checking. A
// batch is written as soon as kBatch games are held, and flush must write whatever remains.
Status ScannedGameWriter::enter_later(ScannedGame game, std::size_t tag) {
  if (game.system >= kSystemCount) return fail(fmt::format("invalid system index {}", game.system));
  if (held_.empty()) held_.reserve(kBatch);
  held_.push_back({std::move(game), tag});
  return held_.size() == kBatch ? write_batch() : Status{};
}

Status ScannedGameWriter::flush() {
  // Too few for a batch: each on its own.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    // Each held game goes through upsert. entered_ gets the game's tag with the new row id when it
    // was added, or nothing when it was already stored. On an error the games still held are
    // dropped along with it.
    auto added = upsert(held_[i].game);
    if (!added) {
      held_.clear();
      return fail(std::move(added.error()));
    }
    if (entered_) entered_(held_[i].tag, *added ? std::optional(db_.last_insert_rowid()) : std::nullopt);
  }
  held_.clear();
  return {};
}

Status ScannedGameWriter::write_batch() {
  // Eleven placeholders per game, one for each column listed in the INSERT.
  constexpr int kColumns = 11;
  // The batch statement is built and prepared on first use and only reset afterwards.
  if (!insert_batch_) {
    std::string sql =
        "INSERT OR IGNORE INTO games (path, system, title, added_at, kind, game_id, size_bytes,\n"
        "                             scan_size, scan_mtime, scan_kind, scan_game_id)\n"
        "         VALUES ";
    // Game i binds placeholders i * 11 + 1 through i * 11 + 11. For i = 2 that is 23 to 33.
    for (std::size_t i = 0; i < kBatch; ++i)
      sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?)";
    auto prepared = db_.prepare(sql);
    if (!prepared) return fail(std::move(prepared.error()));
    insert_batch_.emplace(std::move(*prepared));
  } else {
    insert_batch_->reset();
  }
  Statement& statement = *insert_batch_;
  const std::int64_t now = clock_.now_seconds();
  // write_batch runs only when exactly kBatch games are held, so every group of placeholders gets
  // bound.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const ScannedGame& game = held_[i].game;
    const int first = static_cast<int>(i) * kColumns + 1;
    LUMAVRIK_TRY(statement.bind_borrowed(first, std::string_view(game.path)));
    LUMAVRIK_TRY(statement.bind_borrowed(first + 1, system_table()[game.system].id));
    LUMAVRIK_TRY(statement.bind_borrowed(first + 2, std::string_view(game.title)));
    LUMAVRIK_TRY(statement.bind(first + 3, now));
    LUMAVRIK_TRY(statement.bind_borrowed(first + 4, game.kind));
    LUMAVRIK_TRY(statement.bind_borrowed(first + 5, game.game_id));
    LUMAVRIK_TRY(statement.bind(first + 6, game.size_bytes));
    LUMAVRIK_TRY(bind_stamp(statement, first + 7, game.stamp, game.kind, game.game_id));
  }
  if (auto ran = statement.run(); !ran) {
    held_.clear();
    return ran;
  }
  std::array<std::optional<std::int64_t>, kBatch> added_ids;
  // Counts only the rows actually inserted; the paths already stored were ignored.
  const auto added = static_cast<std::size_t>(db_.changes());
  if (added == kBatch) {
    // One row after another: their ids follow each other up to the last one.
    const std::int64_t last = db_.last_insert_rowid();
    // Game i gets last - (kBatch - 1 - i). For example, with last = 1,040 the final game gets
    // 1,040 and the one before it 1,039.
    for (std::size_t i = 0; i < kBatch; ++i) added_ids[i] = last - static_cast<std::int64_t>(kBatch - 1 - i);
  } else if (auto found = added_among_held(added, added_ids); !found) {
    held_.clear();
    return found;
  }
  // Games the batch did not add are updated one by one, then entered_ is told of every game in the
  // order held.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (!added_ids[i]) {
      if (auto updated = update(held_[i].game); !updated) {
        held_.clear();
        return updated;
      }
    }
    if (entered_) entered_(held_[i].tag, added_ids[i]);
  }
  held_.clear();
  return {};
}

Status ScannedGameWriter::added_among_held(std::size_t added,
                                           std::array<std::optional<std::int64_t>, kBatch>& added_ids) {
  // Some paths were stored already. A row added takes an id above every id ever used before, so the
  // rows added are those of the `added` largest ids.
  std::array<std::int64_t, kBatch> ids{};
  for (std::size_t i = 0; i < held_.size(); ++i) {
    auto query = ready(db_, find_, "SELECT id FROM games WHERE path = ?1");
    if (!query) return fail(std::move(query.error()));
    Statement& statement = **query;
    LUMAVRIK_TRY(statement.bind_borrowed(1, std::string_view(held_[i].game.path)));
    auto row = statement.step();
    if (!row) return fail(std::move(row.error()));
    // A held path that the insert neither added nor found stored is reported as an error.
    if (!*row) return fail(fmt::format("no row for {}", held_[i].game.path));
    auto id = statement.column_int(0);
    if (!id) return fail(std::move(id.error()));
    ids[i] = *id;
  }
  std::array<std::int64_t, kBatch> sorted = ids;
  // Only the first held_.size() ids are sorted; any slots beyond are not looked at.
  std::sort(sorted.begin(), sorted.begin() + held_.size());
  // The added-th largest id. For example, ids 5, 900, 12, 901 with added = 2 sort to 5, 12, 900,
  // 901, so lowest_added = sorted[2] = 900 and the games holding 900 and 901 are marked added.
  // With added = 0 the maximum marks none.
  const std::int64_t lowest_added =
      added == 0 ? std::numeric_limits<std::int64_t>::max() : sorted[held_.size() - added];
  for (std::size_t i = 0; i < held_.size(); ++i)
    if (ids[i] >= lowest_added) added_ids[i] = ids[i];
  return {};
}

// Clears `missing`. COALESCE keeps the stored kind, game_id and size whenever the scan gave null,
// while the four stamp columns are always overwritten and become null without a stamp.
Status ScannedGameWriter::update(const ScannedGame& game) {
  auto update = ready(db_, update_,
                      "UPDATE games SET missing = 0,\n"
                      "               kind = COALESCE(?2, kind), game_id = COALESCE(?3, game_id),\n"
                      "               size_bytes = COALESCE(?4, size_bytes),\n"
                      "               scan_size = ?5, scan_mtime = ?6, scan_kind = ?7, scan_game_id = ?8\n"
                      "             WHERE path = ?1");
  if (!update) return fail(std::move(update.error()));
  Statement& statement = **update;
  LUMAVRIK_TRY(statement.bind_borrowed(1, std::string_view(game.path)));
  LUMAVRIK_TRY(statement.bind_borrowed(2, game.kind));
  LUMAVRIK_TRY(statement.bind_borrowed(3, game.game_id));
  LUMAVRIK_TRY(statement.bind(4, game.size_bytes));
  LUMAVRIK_TRY(bind_stamp(statement, 5, game.stamp, game.kind, game.game_id));
  return statement.run();
}

// Rewrites only the stamp columns of the row with this id; the game's own facts and `missing` stay
// as they are.
Status ScannedGameWriter::restamp(std::int64_t id, const std::optional<FileStamp>& stamp,
                                  const std::optional<std::string>& kind,
                                  const std::optional<std::string>& game_id) {
  auto restamp = ready(db_, restamp_,
                       "UPDATE games SET scan_size = ?2, scan_mtime = ?3, scan_kind = ?4, scan_game_id = ?5\n"
                       "             WHERE id = ?1");
  if (!restamp) return fail(std::move(restamp.error()));
  Statement& statement = **restamp;
  LUMAVRIK_TRY(statement.bind(1, id));
  LUMAVRIK_TRY(bind_stamp(statement, 2, stamp, kind, game_id));
  return statement.run();
}

// True when an update carrying these facts would leave the row's `missing`, kind, game_id and size
// as they are; a fact that is absent never counts against it.
bool KnownGames::Row::kept_by(const std::optional<std::string>& new_kind,
                              const std::optional<std::string>& new_game_id,
                              const std::optional<std::int64_t>& new_size) const {
  // The update sets missing to 0 and replaces each of the three facts that is given.
  return missing == 0 && (!new_kind || new_kind == kind) && (!new_game_id || new_game_id == game_id) &&
         (!new_size || new_size == size_bytes);
}

Result<KnownGames> KnownGames::load(Database& db, std::string_view prefix) {
  KnownGames known;
  // Every text that begins with the prefix sorts below the prefix with its last byte raised by one
  // (texts compare bytewise). Without such a bound nothing is loaded: the files then go the slow way.
  std::string upper(prefix);
  while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xFF) upper.pop_back();
  if (upper.empty()) return known;
  upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
  known.whole_ = true;

  auto query = db.prepare(
      "SELECT path, id, kind, game_id, size_bytes, missing, scan_size, scan_mtime, scan_kind, scan_game_id\n"
      "  FROM games WHERE path >= ?1 AND path < ?2");
  if (!query) return fail(std::move(query.error()));
  LUMAVRIK_TRY(query->bind(1, prefix));
  LUMAVRIK_TRY(query->bind(2, std::string_view(upper)));
  for (;;) {
    auto more = query->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto path = query->column_text_view(0);
    auto id = query->column_int(1);
    auto kind = query->column_optional_text_view(2);
    auto game_id = query->column_optional_text_view(3);
    auto size = query->column_optional_int(4);
    auto missing = query->column_int(5);
    // A row with an unreadable column is skipped, and whole_range then reports no range, so
    // callers cannot take a missing row as absent from the library.
    if (!path || !id || !kind || !game_id || !size || !missing) {
      known.whole_ = false;
      continue;
    }
    // make_index stores i + 1 in a uint32 slot with 0 meaning empty, so the row count must stay
    // below the uint32 maximum.
    if (known.rows_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
      known.whole_ = false;
      break;
    }
    // The texts are copied through keep, because the column views stop being valid once the query
    // steps on.
    Row row{.path = known.keep(*path),
            .id = *id,
            .kind = known.keep(*kind),
            .game_id = known.keep(*game_id),
            .size_bytes = *size,
            .missing = *missing};
    // A stamp that cannot be read whole is no stamp: the file is then read again.
    auto stamp_size = query->column_optional_int(6);
    auto stamp_mtime = query->column_optional_int(7);
    auto stamp_kind = query->column_optional_text_view(8);
    auto stamp_game_id = query->column_optional_text_view(9);
    // The stamp is taken only when all four reads succeeded and both size and mtime are non-null;
    // kind and game_id may be null.
    if (stamp_size && stamp_mtime && stamp_kind && stamp_game_id && *stamp_size && *stamp_mtime) {
      row.stamp = FileStamp{.size = **stamp_size, .mtime_ns = **stamp_mtime};
      // Nearly always the texts stored beside them: those are not kept twice.
      row.stamp_kind = *stamp_kind == *kind ? row.kind : known.keep(*stamp_kind);
      row.stamp_game_id = *stamp_game_id == *game_id ? row.game_id : known.keep(*stamp_game_id);
    }
    known.rows_.push_back(row);
  }
  // The index refers to rows by position, so it is built only after every row is in place.
  known.make_index();
  known.from_ = prefix;
  known.to_ = std::move(upper);
  return known;
}

// The half-open path range [from_, to_) in which every stored row was loaded; nothing is given
// when a row was skipped or the prefix had no bound.
std::optional<std::pair<std::string, std::string>> KnownGames::whole_range() const {
  if (!whole_) return std::nullopt;
  return std::pair(from_, to_);
}

// Copies text into large blocks and returns a view into them. The characters stay put when blocks_
// grows, because each block is a separate heap array. An empty text takes no room. When the
// current block is too short, a new one of at least 1 MiB (or the text's size) is started and the
// old block's remaining space is never used.
std::string_view KnownGames::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > block_left_) {
    constexpr std::size_t kBlock = 1 << 20;
    const std::size_t size = std::max(kBlock, text.size());
    // Left uninitialised, since every byte handed out is written by memcpy before use.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_free_ = blocks_.back().get();
    block_left_ = size;
  }
  char* at = block_free_;
  std::memcpy(at, text.data(), text.size());
  block_free_ += text.size();
  block_left_ -= text.size();
  return {at, text.size()};
}

std::optional<std::string_view> KnownGames::keep(const std::optional<std::string_view>& text) {
  return text ? std::optional(keep(*text)) : std::nullopt;
}

void KnownGames::make_index() {
  // A power of two, at least 16 and at least twice the row count. For example, 100 rows need 200
  // and get 256. At most half the slots fill, so probing always meets an empty slot and find ends.
  std::size_t slots = 16;
  while (slots < rows_.size() * 2) slots *= 2;
  slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  // Paths are unique in the table: each goes to the first free slot from its hash on.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::size_t hash = std::hash<std::string_view>{}(rows_[i].path);
    std::size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    // Row i is stored as i + 1, so a slot holding 0 stays free.
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

// Probes linearly from the path's hash until it reaches an empty slot. The pointer stays valid as
// long as this KnownGames is kept and its rows are not changed.
const KnownGames::Row* KnownGames::find(std::string_view path) const {
  // Empty when make_index never ran, as when load found no bound for the prefix.
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = std::hash<std::string_view>{}(path);
  for (std::size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const Row& row = rows_[slots_[at] - 1];
    if (row.path == path) return &row;
  }
  return nullptr;
}

Status record_play_session(Database& db, std::int64_t game_id, std::int64_t seconds, const Clock& clock) {
  // Negative durations count as 0, and the session is taken to have ended now. For example, now =
  // 10,000 with 600 seconds gives started = 9,400.
  const std::int64_t secs = std::max<std::int64_t>(seconds, 0);
  const std::int64_t started = clock.now_seconds() - secs;
  {
    auto insert = db.prepare("INSERT INTO play_sessions (game_id, started_at, secs) VALUES (?1, ?2, ?3)");
    if (!insert) return fail(std::move(insert.error()));
    LUMAVRIK_TRY(insert->bind(1, game_id));
    LUMAVRIK_TRY(insert->bind(2, started));
    LUMAVRIK_TRY(insert->bind(3, secs));
    LUMAVRIK_TRY(insert->run());
  }
  // The counters saturate: SQLite turns an overflowing integer sum into a real number, which no later
  // read of the game would accept.
  auto update = db.prepare(
      "UPDATE games SET play_count = play_count + (play_count < 9223372036854775807),\n"
      "            play_time_secs = CASE WHEN play_time_secs > 9223372036854775807 - ?1\n"
      "                                  THEN 9223372036854775807 ELSE play_time_secs + ?1 END,\n"
      "            last_played = ?2 WHERE id = ?3");
  if (!update) return fail(std::move(update.error()));
  LUMAVRIK_TRY(update->bind(1, secs));
  LUMAVRIK_TRY(update->bind(2, clock.now_seconds()));
  LUMAVRIK_TRY(update->bind(3, game_id));
  // An id with no row updates nothing, which SQLite does not count as an error, while the session
  // row above stays inserted.
  LUMAVRIK_TRY(update->run());
  return {};
}

#undef LUMAVRIK_TRY

// Trims each tag, drops empty ones and ASCII-case-insensitive repeats of a tag kept earlier (the
// first spelling wins), and cuts each to kMaxTagChars code points. Once kMaxTags are kept, the
// rest are skipped.
std::vector<std::string> normalize_tags(std::span<const std::string> tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    const std::string_view trimmed = unicode::trim(tag);
    if (trimmed.empty() || kept.size() >= kMaxTags) continue;
    const bool duplicate = std::ranges::any_of(
        kept, [&](const std::string& k) { return unicode::equals_ascii_case_insensitive(k, trimmed); });
    if (duplicate) continue;
    kept.push_back(take_chars(trimmed, kMaxTagChars));
  }
  return kept;
}

// Counts code points, not bytes, so a multi-byte UTF-8 character is never split.
std::string take_chars(std::string_view text, std::size_t count) {
  return unicode::take_code_points(text, count);
}

}  // namespace lumavrik::library
