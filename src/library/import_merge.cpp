// An import's merge of its entries into the library, in short batches.
#include "library/import_merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "library/database.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"

namespace lumavrik::library {
namespace {

// An import's batch ends at this many entries or past this time, whichever comes first.
constexpr std::size_t kImportBatch = 1000;
constexpr std::chrono::milliseconds kImportBatchTime{10};

// An entry enters a new game, or merges into the game of its path, in one statement. A new game takes
// what the merge would give a row of defaults; a known one is marked present, takes the entry's kind,
// game id and size where it has them, and merges the user's fields without lowering a counter or the
// rating or replacing notes, arguments or tags it has. Every right-hand side reads the row as it was.
constexpr std::string_view kMergeStatement =
    "INSERT INTO games (path, system, title, added_at, kind, game_id, size_bytes, favorite, play_count, "
    "play_time_secs, last_played, title_locked, rating, notes, launch_args, tags) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, MAX(0, ?9), MAX(0, ?10), ?11, ?12, MAX(0, ?13), ?14, ?15, ?16) "
    "ON CONFLICT(path) DO UPDATE SET missing = 0, kind = COALESCE(?5, kind), game_id = COALESCE(?6, "
    "game_id), "
    "size_bytes = COALESCE(?7, size_bytes), favorite = ?8, play_count = MAX(play_count, ?9), "
    "play_time_secs = MAX(play_time_secs, ?10), last_played = COALESCE(?11, last_played), "
    "title = CASE WHEN ?12 = 1 THEN ?3 ELSE title END, title_locked = MAX(title_locked, ?12), "
    "rating = MAX(rating, ?13), notes = COALESCE(notes, ?14), launch_args = COALESCE(launch_args, ?15), "
    "tags = COALESCE(tags, ?16)";

// `merge` is kMergeStatement, prepared once for every entry of an import.
Status merge_entry(Statement& merge_statement, const Game& entry, SystemId system, const Clock& clock) {
  Statement* merge = &merge_statement;
  merge->reset();
  // Tags are stored even when normalising leaves none ("[]"); an entry without tags leaves them alone.
  std::optional<std::string> tags;
  if (!entry.tags.empty()) tags = tags_to_json(normalize_tags(entry.tags));
  LUMAVRIK_TRY(merge->bind_borrowed(1, std::string_view(entry.path)));
  LUMAVRIK_TRY(merge->bind(2, system_table()[system].id));
  LUMAVRIK_TRY(merge->bind_borrowed(3, std::string_view(entry.title)));
  LUMAVRIK_TRY(merge->bind(4, clock.now_seconds()));
  LUMAVRIK_TRY(merge->bind_borrowed(5, entry.kind));
  LUMAVRIK_TRY(merge->bind_borrowed(6, entry.game_id));
  LUMAVRIK_TRY(merge->bind(7, entry.size_bytes));
  LUMAVRIK_TRY(merge->bind(8, std::int64_t{entry.favorite ? 1 : 0}));
  LUMAVRIK_TRY(merge->bind(9, entry.play_count));
  LUMAVRIK_TRY(merge->bind(10, entry.play_time_secs));
  LUMAVRIK_TRY(merge->bind(11, entry.last_played));
  LUMAVRIK_TRY(merge->bind(12, std::int64_t{entry.title_locked ? 1 : 0}));
  LUMAVRIK_TRY(merge->bind(13, entry.rating));
  LUMAVRIK_TRY(merge->bind_borrowed(14, entry.notes));
  LUMAVRIK_TRY(merge->bind_borrowed(15, entry.launch_args));
  LUMAVRIK_TRY(merge->bind(16, tags));
  return merge->run();
}

}  // namespace

struct ImportMerge::State {
  State(Database&& opened, const Clock& clock) : db(std::move(opened)), clock(&clock) {}
  Database db;
  std::optional<BulkWrites> bulk;
  std::optional<Statement> merge;
  std::vector<std::pair<const Game*, SystemId>> known;
  const Clock* clock;
  std::size_t next = 0;    // the first entry not merged yet
  bool over = false;       // after a failing entry
  std::uint64_t kept = 0;  // entries committed
};

namespace {

// A merge that stopped says how much of the file the library kept.
std::string import_stopped_text(std::uint64_t kept, const std::string& error) {
  if (kept == 0) return fmt::format("Import interrompu, aucun jeu importé : {}", error);
  if (kept == 1) return fmt::format("Import interrompu après 1 jeu importé : {}", error);
  return fmt::format("Import interrompu après {} jeux importés : {}", kept, error);
}

}  // namespace

Result<ImportMerge> ImportMerge::start(const std::vector<Game>& entries, const Clock& clock) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto state = std::make_unique<State>(std::move(*db), clock);
  state->known.reserve(entries.size());
  for (const auto& entry : entries)
    if (auto system = system_by_id(entry.system)) state->known.emplace_back(&entry, *system);
  state->bulk.emplace(state->db);
  auto merge = state->db.prepare(kMergeStatement);
  if (!merge) return fail(std::move(merge.error()));
  state->merge.emplace(std::move(*merge));
  return ImportMerge(std::move(state));
}

ImportMerge::ImportMerge(std::unique_ptr<State> state) : state_(std::move(state)) {}
ImportMerge::ImportMerge(ImportMerge&&) noexcept = default;
ImportMerge& ImportMerge::operator=(ImportMerge&&) noexcept = default;

ImportMerge::~ImportMerge() {
  if (!state_) return;
  // The statement belongs to the connection: it goes first, then the log is copied into the file.
  state_->merge.reset();
  state_->bulk.reset();
}

// One transaction per batch: one sync per batch instead of one per statement, and a batch short
// enough that a write waiting for it is not held up for long. A failing entry still keeps, when the
// disk lets it, every entry before it.
Result<bool> ImportMerge::merge_next_batch() {
  auto& s = *state_;
  if (s.over || s.next >= s.known.size()) return false;
  auto stopped = [&s](const std::string& error) -> Result<bool> {
    s.over = true;
    return fail(import_stopped_text(s.kept, error));
  };
  const std::size_t begin = s.next;
  const std::size_t end = std::min(s.known.size(), begin + kImportBatch);
  const auto deadline = std::chrono::steady_clock::now() + kImportBatchTime;
  auto batch = Transaction::begin(s.db);
  if (!batch) return stopped(batch.error());
  std::size_t i = begin;
  for (; i < end && (i == begin || std::chrono::steady_clock::now() < deadline); ++i) {
    auto entry_merged = merge_entry(*s.merge, *s.known[i].first, s.known[i].second, *s.clock);
    if (entry_merged) continue;
    // The entries before the failing one, as far as the commit keeps them: a commit that fails
    // (a full disk) keeps nothing of the batch.
    std::size_t entered = i;
    bool committed = false;
    if (s.db.in_transaction()) {
      committed = static_cast<bool>(batch->commit());
    } else {
      // SQLite rolled the whole batch back: enter its earlier entries again, alone.
      batch->rollback();
      auto again = Transaction::begin(s.db);
      entered = begin;
      while (again && entered < i &&
             merge_entry(*s.merge, *s.known[entered].first, s.known[entered].second, *s.clock))
        ++entered;
      committed = again && again->commit();
    }
    if (committed) s.kept += entered - begin;
    s.next = i;
    return stopped(entry_merged.error());
  }
  if (auto committed = batch->commit(); !committed) return stopped(committed.error());
  s.kept += i - begin;
  s.next = i;
  return true;
}

std::uint64_t ImportMerge::merged() const {
  return state_->kept;
}

Result<std::uint64_t> merge_import_entries(const std::vector<Game>& entries, const Clock& clock) {
  auto merge = ImportMerge::start(entries, clock);
  if (!merge) return fail(std::move(merge.error()));
  for (;;) {
    auto more = merge->merge_next_batch();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return merge->merged();
  }
}
}  // namespace lumavrik::library
