// A thin owner of SQLite connections and statements: reused prepared statements, binds, typed column
// reads that refuse a value of another storage class, and transactions; plus opening library.db.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lumavrik::library {

namespace detail {
struct ConnectionCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
struct CachedStatement {
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt;
  bool in_use = false;
};
}  // namespace detail

// One prepared statement. A statement taken from the connection's cache goes back to it (reset, bindings
// cleared) when this object ends; one prepared while the cached one was in use is finalized instead.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2 ... in the SQL text.
  Status bind(int index, std::int64_t value);
  // Plain ints (a literal 0 would otherwise also match the pointer overload).
  Status bind(int index, int value) { return bind(index, std::int64_t{value}); }
  Status bind(int index, std::string_view value);
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind_null(int index);
  Status bind(int index, const std::optional<std::int64_t>& value);
  Status bind(int index, const std::optional<std::string>& value);
  Status bind(int index, const std::optional<std::string_view>& value);
  // Text that SQLite reads in place instead of copying: it must stay alive and unchanged until the
  // statement is bound again, reset for good or ended.
  Status bind_borrowed(int index, std::string_view value);
  Status bind_borrowed(int index, const std::optional<std::string>& value);

  // Advances to the next row: true when one is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done (for statements that answer no rows).
  Status run();
  // Back to the start, keeping the bindings.
  void reset();

  // Column reads of the current row, numbered from 0. Each accepts only its own storage class
  // (and NULL for the optional forms); no conversion is made.
  Result<std::int64_t> column_int(int index) const;
  Result<std::optional<std::int64_t>> column_optional_int(int index) const;
  // Integer, true when not 0.
  Result<bool> column_bool(int index) const;
  Result<std::string> column_text(int index) const;
  // The same text without a copy; valid until the statement steps again or ends.
  Result<std::string_view> column_text_view(int index) const;
  Result<std::optional<std::string>> column_optional_text(int index) const;
  Result<std::optional<std::string_view>> column_optional_text_view(int index) const;
  int column_count() const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, detail::CachedStatement* cached) : stmt_(stmt), cached_(cached) {}
  Error error_text() const;
  std::string type_error(int index, const char* expected) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  detail::CachedStatement* cached_ = nullptr;  // null: owned, finalized on release
};

// One connection, used by one thread only.
class Database {
 public:
  // SQLite open flags; the library opens with ReadWrite | Create | Uri | NoMutex.
  enum OpenFlags : int {
    kReadOnly = 0x1,
    kReadWrite = 0x2,
    kCreate = 0x4,
    kUri = 0x40,
    kNoMutex = 0x8000,
  };

  static Result<Database> open(const std::filesystem::path& path, int flags);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  // Runs every statement of `sql` in turn.
  Status execute_batch(std::string_view sql);
  // The prepared form of `sql`, kept for the life of the connection and reused.
  Result<Statement> prepare(std::string_view sql);
  Status set_busy_timeout(int milliseconds);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // False once SQLite has rolled a transaction back by itself (a full disk, an I/O error...).
  bool in_transaction() const;
  // SQLite's own message for the last failure, Busy when another connection held the lock past the
  // busy timeout.
  Error error_text() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  Database() = default;
  std::unique_ptr<sqlite3, detail::ConnectionCloser> db_;
  // Declared after db_ so the statements are finalized before the connection closes.
  std::unordered_map<std::string, std::unique_ptr<detail::CachedStatement>> cache_;
};

// A transaction that rolls back when it ends without commit.
class Transaction {
 public:
  // "BEGIN DEFERRED".
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // "COMMIT"; a failed commit is rolled back and its error returned.
  Status commit();
  // "ROLLBACK"; failures are dropped (nothing to undo then).
  void rollback();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

// For a connection that writes much at once (a scan, an import): its pages are copied from the
// write-ahead log into the library file once, when this ends (by the checkpoint runner when there is
// one, see below), instead of every thousand pages with a disk flush each time.
class BulkWrites {
 public:
  explicit BulkWrites(Database& db);
  BulkWrites(const BulkWrites&) = delete;
  BulkWrites& operator=(const BulkWrites&) = delete;
  ~BulkWrites();

 private:
  Database& db_;
};

// Runs a job on another thread.
using JobRunner = std::function<void(std::move_only_function<void()>)>;

// Who copies a long write-ahead log into the library file. Without a runner, the connection whose
// commit made the log long does it before that commit returns, with a disk flush or two. With one,
// the commit returns at once and a job of the runner does it on a connection of its own (one such job
// at a time), so a small write never waits for the disk. Null sets the first way back; the runner
// must drop or run its jobs before it goes.
void set_checkpoint_runner(JobRunner runner);

inline constexpr std::string_view kLibraryFileName = "library.db";
inline constexpr int kBusyTimeoutMs = 5000;

// Opens or creates the database at `path` (its folder must exist), sets the busy timeout and brings the
// schema up to date.
Result<Database> open_db(const std::filesystem::path& path);
// open_db of library.db in the application data folder.
Result<Database> open_library();

// The two halves of open_db, for a caller that waits out a busy library itself: the connection
// with its busy timeout, then the tables and added columns (which read, and may write, the file).
Result<Database> connect_db(const std::filesystem::path& path);
Status apply_library_schema(Database& db);
// library.db in the application data folder.
Result<std::filesystem::path> library_path();

// Copies the whole write-ahead log of the library at `path`, when there is one, into the file and
// empties it, waiting for readers and writers; for the program's end, so that the next start does not
// read a long log again. Creates nothing.
void empty_library_log(const std::filesystem::path& path);

}  // namespace lumavrik::library
