// SQLite connections and statements, and the opening of library.db with its schema.
#include "library/database.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "settings/app_data.hpp"

namespace lumavrik::library {

namespace detail {
void ConnectionCloser::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), cached_(std::exchange(other.cached_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (!stmt_) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cached_ = nullptr;
}

namespace {

// SQLITE_BUSY and SQLITE_LOCKED: another connection holds the library, and waiting may get through.
Error connection_error(sqlite3* db, const char* text) {
  const int code = sqlite3_extended_errcode(db) & 0xFF;
  const bool busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  return Error(busy ? ErrorKind::Busy : ErrorKind::Other, text ? text : sqlite3_errmsg(db));
}

}  // namespace

Error Statement::error_text() const {
  return connection_error(sqlite3_db_handle(stmt_), nullptr);
}

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

std::string Statement::type_error(int index, const char* expected) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                     storage_class_name(sqlite3_column_type(stmt_, index)), index, name ? name : "?",
                     expected);
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error_text());
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  // An empty view may have a null data pointer, which SQLite would store as NULL.
  static const char kEmpty[] = "";
  const char* data = value.data() ? value.data() : kEmpty;
  if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return fail(error_text());
  }
  return {};
}

Status Statement::bind_borrowed(int index, std::string_view value) {
  static const char kEmpty[] = "";
  const char* data = value.data() ? value.data() : kEmpty;
  if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return fail(error_text());
  }
  return {};
}

Status Statement::bind_borrowed(int index, const std::optional<std::string>& value) {
  return value ? bind_borrowed(index, std::string_view(*value)) : bind_null(index);
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error_text());
  return {};
}

Status Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Status Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Status Statement::bind(int index, const std::optional<std::string_view>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error message = error_text();
  sqlite3_reset(stmt_);
  return fail(std::move(message));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

// Each value is read through the column's sqlite3_value: every sqlite3_column_* call looks the column
// up again and checks the connection's state, which a scan reading ten columns of every row of a large
// library paid for several times per column.
Result<std::int64_t> Statement::column_int(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return fail(type_error(index, "Integer"));
  return sqlite3_value_int64(value);
}

Result<std::optional<std::int64_t>> Statement::column_optional_int(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(type_error(index, "Integer or Null"));
  return std::optional<std::int64_t>(sqlite3_value_int64(value));
}

Result<bool> Statement::column_bool(int index) const {
  auto value = column_int(index);
  if (!value) return fail(std::move(value.error()));
  return *value != 0;
}

Result<std::string> Statement::column_text(int index) const {
  auto text = column_text_view(index);
  if (!text) return fail(std::move(text.error()));
  return std::string(*text);
}

namespace {

// The text of a value known to be of the Text class; valid until the row changes.
std::string_view text_of(sqlite3_value* value) {
  // The text first, then its length in bytes, as SQLite asks.
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  int size = sqlite3_value_bytes(value);
  return std::string_view(data ? data : "", static_cast<std::size_t>(size));
}

}  // namespace

Result<std::string_view> Statement::column_text_view(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return fail(type_error(index, "Text"));
  return text_of(value);
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  auto text = column_optional_text_view(index);
  if (!text) return fail(std::move(text.error()));
  return *text ? std::optional<std::string>(**text) : std::nullopt;
}

Result<std::optional<std::string_view>> Statement::column_optional_text_view(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return fail(type_error(index, "Text or Null"));
  return std::optional<std::string_view>(text_of(value));
}

// ---------------------------------------------------------------------------------------------------------
// Database

Result<Database> Database::open(const std::filesystem::path& path, int flags) {
  // SQLite's count of its own memory takes one lock for every allocation of every connection, which
  // connections reading side by side then wait on; nothing here reads that count. It can only be
  // turned off before SQLite starts.
  static const bool unlocked_allocations = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)unlocked_allocations;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db;
  db.db_.reset(raw);
  if (rc != SQLITE_OK) {
    return fail(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc)));
  }
  // Extended codes keep "database is locked" and friends apart in messages of later calls.
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Database::~Database() = default;

Status Database::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error = connection_error(db_.get(), message);
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  auto [it, inserted] = cache_.try_emplace(std::string(sql));
  detail::CachedStatement* cached = it->second.get();
  if (!inserted && cached && !cached->in_use) {
    cached->in_use = true;
    return Statement(cached->stmt.get(), cached);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                              inserted ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    if (inserted) cache_.erase(it);
    return fail(error_text());
  }
  if (!inserted) return Statement(stmt, nullptr);  // the cached one is busy: a private copy
  it->second = std::make_unique<detail::CachedStatement>();
  it->second->stmt.reset(stmt);
  it->second->in_use = true;
  return Statement(stmt, it->second.get());
}

Status Database::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return fail(error_text());
  return {};
}

bool Database::in_transaction() const {
  return sqlite3_get_autocommit(db_.get()) == 0;
}

std::int64_t Database::changes() const {
  return sqlite3_changes64(db_.get());
}

std::int64_t Database::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_.get());
}

Error Database::error_text() const {
  return connection_error(db_.get(), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin(Database& db) {
  if (auto ok = db.execute_batch("BEGIN DEFERRED"); !ok) return fail(std::move(ok.error()));
  return Transaction(db);
}

Transaction::~Transaction() {
  rollback();
}

Status Transaction::commit() {
  if (!db_) return {};
  Database* db = std::exchange(db_, nullptr);
  if (auto ok = db->execute_batch("COMMIT"); !ok) {
    // The commit's error is the one to report; SQLite may have rolled back already.
    (void)db->execute_batch("ROLLBACK");
    return ok;
  }
  return {};
}

void Transaction::rollback() {
  // Refused only when SQLite has ended the transaction itself, which is what was asked.
  if (Database* db = std::exchange(db_, nullptr)) (void)db->execute_batch("ROLLBACK");
}

// ---------------------------------------------------------------------------------------------------------
// Checkpoints

namespace {

// SQLite's own length of a log worth copying into the file.
constexpr int kCheckpointPages = 1000;

std::mutex checkpoint_runner_lock;
JobRunner checkpoint_runner;
std::atomic<bool> checkpoint_pending{false};

// Lets the next long log schedule a checkpoint once this job has run, or been dropped unrun.
struct PendingCheckpoint {
  PendingCheckpoint() = default;
  PendingCheckpoint(PendingCheckpoint&& other) noexcept : owner(std::exchange(other.owner, false)) {}
  PendingCheckpoint& operator=(PendingCheckpoint&&) = delete;
  ~PendingCheckpoint() { done(); }
  void done() {
    if (std::exchange(owner, false)) checkpoint_pending = false;
  }
  bool owner = true;
};

// Without waiting for readers: what they still read stays in the log for a later checkpoint.
void checkpoint_passive(sqlite3* db, const char* schema) {
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Copies the log of `db` into its file now, or has the runner do it.
void checkpoint_soon(sqlite3* db, const char* schema) {
  JobRunner runner;
  {
    std::lock_guard lock(checkpoint_runner_lock);
    runner = checkpoint_runner;
  }
  if (!runner) return checkpoint_passive(db, schema);
  if (checkpoint_pending.exchange(true)) return;
  const char* name = sqlite3_db_filename(db, schema);
  if (name == nullptr || *name == '\0') {
    checkpoint_pending = false;
    return;
  }
  runner([file = std::filesystem::path(name), pending = PendingCheckpoint()]() mutable {
    auto own = Database::open(file, Database::kReadWrite | Database::kNoMutex);
    if (own) {
      // Its read waits like every other; closing copies nothing more, so this connection never holds
      // the file for itself while the page's readers wait. Without it the checkpoint only gives up
      // sooner, and runs again after the next write.
      (void)own->set_busy_timeout(kBusyTimeoutMs);
      sqlite3_db_config(own->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    // A connection finds the log when it first reads the file; till then it has nothing to copy.
    if (own && own->execute_batch("SELECT 1 FROM sqlite_schema LIMIT 1"))
      checkpoint_passive(own->handle(), "main");
    pending.done();
  });
}

int on_wal_commit(void*, sqlite3* db, const char* schema, int pages) {
  if (pages >= kCheckpointPages) checkpoint_soon(db, schema);
  return SQLITE_OK;
}

void watch_log_length(Database& db) {
  sqlite3_wal_hook(db.handle(), on_wal_commit, nullptr);
}

}  // namespace

void set_checkpoint_runner(JobRunner runner) {
  std::lock_guard lock(checkpoint_runner_lock);
  checkpoint_runner = std::move(runner);
}

BulkWrites::BulkWrites(Database& db) : db_(db) {
  sqlite3_wal_hook(db_.handle(), nullptr, nullptr);
}

BulkWrites::~BulkWrites() {
  checkpoint_soon(db_.handle(), "main");
  watch_log_length(db_);
}

// ---------------------------------------------------------------------------------------------------------
// library.db

namespace {

constexpr std::string_view kCreateGames =
    "CREATE TABLE IF NOT EXISTS games (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    path TEXT NOT NULL UNIQUE,\n"
    "    system TEXT NOT NULL,\n"
    "    title TEXT NOT NULL,\n"
    "    cover_path TEXT,\n"
    "    metadata_checked INTEGER NOT NULL DEFAULT 0\n"
    ");";

constexpr std::string_view kCreateSessions =
    "CREATE TABLE IF NOT EXISTS play_sessions (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    game_id INTEGER NOT NULL,\n"
    "    started_at INTEGER NOT NULL,\n"
    "    secs INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_sessions_game ON play_sessions(game_id);";

// Made once the `hidden` column exists.
constexpr std::string_view kCreateTitleIndex =
    "CREATE INDEX IF NOT EXISTS idx_games_visible_title ON games(title COLLATE NOCASE, id) WHERE hidden = 0;";

struct AddedColumn {
  std::string_view name;
  std::string_view declaration;
};

// Columns added since the first version, in the order they came.
constexpr std::array<AddedColumn, 24> kAddedColumns = {{
    {"favorite", "INTEGER NOT NULL DEFAULT 0"},
    {"play_count", "INTEGER NOT NULL DEFAULT 0"},
    {"play_time_secs", "INTEGER NOT NULL DEFAULT 0"},
    {"last_played", "INTEGER"},
    {"added_at", "INTEGER NOT NULL DEFAULT 0"},
    {"hidden", "INTEGER NOT NULL DEFAULT 0"},
    {"kind", "TEXT"},
    {"game_id", "TEXT"},
    {"size_bytes", "INTEGER"},
    {"missing", "INTEGER NOT NULL DEFAULT 0"},
    {"title_locked", "INTEGER NOT NULL DEFAULT 0"},
    {"rating", "INTEGER NOT NULL DEFAULT 0"},
    {"notes", "TEXT"},
    {"tags", "TEXT"},
    {"launch_args", "TEXT"},
    {"year", "INTEGER"},
    {"genres", "TEXT"},
    {"developer", "TEXT"},
    {"summary", "TEXT"},
    {"resolution", "TEXT"},
    // What the last scan saw of a file whose classification reads its bytes alone (see FileStamp).
    {"scan_size", "INTEGER"},
    {"scan_mtime", "INTEGER"},
    {"scan_kind", "TEXT"},
    {"scan_game_id", "TEXT"},
}};

Result<std::unordered_set<std::string>> games_columns(Database& db) {
  auto query = db.prepare("PRAGMA table_info(games)");
  if (!query) return fail(std::move(query.error()));
  std::unordered_set<std::string> names;
  for (;;) {
    auto row = query->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto name = query->column_text(1);
    if (!name) return fail(std::move(name.error()));
    names.insert(std::move(*name));
  }
  return names;
}

// The journal mode that `pragma` answers ("wal", "delete"...), empty when it fails.
std::string journal_mode(Database& db, std::string_view pragma) {
  auto mode = db.prepare(pragma);
  if (!mode || !mode->step().value_or(false)) return {};
  return std::string(mode->column_text_view(0).value_or(""));
}

// Whether the file is in write-ahead-log mode, after asking for it. Reading the mode waits for the
// file like any other read; switching to the log needs the file to itself, so it is tried without
// waiting, and a file in use switches at a later opening.
bool write_ahead_log(Database& db) {
  if (journal_mode(db, "PRAGMA journal_mode") == "wal") return true;
  if (!db.set_busy_timeout(0)) return false;
  const bool switched = journal_mode(db, "PRAGMA journal_mode=WAL") == "wal";
  return db.set_busy_timeout(kBusyTimeoutMs) && switched;
}

}  // namespace

Result<Database> connect_db(const std::filesystem::path& path) {
  auto db =
      Database::open(path, Database::kReadWrite | Database::kCreate | Database::kUri | Database::kNoMutex);
  if (!db) return db;
  // Every read and write waits up to the busy timeout for a connection that holds the file, the first
  // one included: a connection that could not read the mode would miss the settings below, and the
  // last such connection to close would copy the whole log into the file while holding it.
  if (auto ok = db->set_busy_timeout(kBusyTimeoutMs); !ok) return fail(std::move(ok.error()));
  // Whole-library reads (the list, the exports) run beside the page's writes on connections of their
  // own. With the write-ahead log a reader keeps its view of the library while a writer commits,
  // instead of holding every write back until it has read the last row. The mode stays with the file.
  const bool logged = write_ahead_log(*db);
  // With the log, a commit need not wait for the disk to confirm it: the file stays whole through a
  // crash of the system, which may only take back the last changes. A click on a favourite then
  // answers in a millisecond instead of one disk flush.
  if (logged) {
    if (auto ok = db->execute_batch("PRAGMA synchronous=NORMAL"); !ok) return fail(std::move(ok.error()));
    // Nor for a long log to be copied into the file, which the checkpoint runner does when there is one.
    watch_log_length(*db);
    // Nor does closing: the last connection to close would copy the log into the file and flush it,
    // and every small command closes its connection.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The log's file stays between connections: once copied, it is cut back to this length when it
    // starts over, instead of keeping the length of the largest import ever made.
    if (auto ok = db->execute_batch("PRAGMA journal_size_limit=8388608"); !ok)
      return fail(std::move(ok.error()));
  }
  return db;
}

Status apply_library_schema(Database& db) {
  if (auto ok = db.execute_batch(kCreateGames); !ok) return ok;
  if (auto ok = db.execute_batch(kCreateSessions); !ok) return ok;
  auto existing = games_columns(db);
  if (!existing) return fail(std::move(existing.error()));
  for (const auto& column : kAddedColumns) {
    if (existing->contains(std::string(column.name))) continue;
    auto ok =
        db.execute_batch(fmt::format("ALTER TABLE games ADD COLUMN {} {};", column.name, column.declaration));
    if (ok) continue;
    // Another opening may have added it since the list was read: only a column still absent
    // under its exact name is a failure.
    auto now = games_columns(db);
    if (!now || !now->contains(std::string(column.name))) return ok;
    existing = std::move(now);
  }
  // The game list's order, so that a piece of it is read without sorting the whole library.
  return db.execute_batch(kCreateTitleIndex);
}

Result<Database> open_db(const std::filesystem::path& path) {
  auto db = connect_db(path);
  if (!db) return db;
  if (auto ok = apply_library_schema(*db); !ok) return fail(std::move(ok.error()));
  return db;
}

Result<std::filesystem::path> library_path() {
  auto dir = settings::app_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  return *dir / kLibraryFileName;
}

void empty_library_log(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return;
  auto db = Database::open(path, Database::kReadWrite | Database::kNoMutex);
  if (!db || !db->set_busy_timeout(kBusyTimeoutMs)) return;
  // The log is found at the first read (see the checkpoint job).
  // A log that cannot be emptied now is emptied by the next start's checkpoint.
  if (db->execute_batch("SELECT 1 FROM sqlite_schema LIMIT 1"))
    (void)db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
}

Result<Database> open_library() {
  auto path = library_path();
  if (!path) return fail(std::move(path.error()));
  return open_db(*path);
}

}  // namespace lumavrik::library
