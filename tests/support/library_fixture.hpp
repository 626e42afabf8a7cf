// Test fixtures of the library work: a private temporary folder that also serves as the user's
// data home, file makers, and an event sink that records what it is given.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "library/database.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::library_fixture {

// A fresh folder under TMPDIR, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumavrik-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    // Make unreadable folders removable again first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and HOME at a temporary folder for one test.
class TempHome {
 public:
  TempHome() {
    data_ = folder_ / "data";
    std::filesystem::create_directories(data_);
    std::filesystem::create_directories(folder_ / "config");
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("HOME", folder_.path().c_str(), 1);
    ::setenv("LUMAVRIK_SECRET_STORE", "none", 1);
  }
  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path app_dir() const { return data_ / "com.caldrenvoss.lumavrik"; }

 private:
  TempFolder folder_;
  std::filesystem::path data_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A GameCube disc header: the six-character id at 0 and the GameCube magic at 28.
inline std::string gamecube_header(std::string_view id) {
  std::string bytes(64, '\0');
  bytes.replace(0, id.size(), id);
  const unsigned char magic[4] = {0xC2, 0x33, 0x9F, 0x3D};
  for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<char>(magic[i]);
  return bytes;
}

// A clock that reads what the test sets.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {}
  std::int64_t now_seconds() const override { return now_; }
  void set(std::int64_t now) { now_ = now; }

 private:
  std::int64_t now_;
};

// Runs SQL on library.db (created when missing); fails the test when it fails.
inline void exec_sql(std::string_view sql) {
  auto db = library::open_library();
  ASSERT_TRUE(db) << db.error();
  auto ran = db->execute_batch(sql);
  ASSERT_TRUE(ran) << ran.error() << "\n" << sql;
}

// The first column of the first row of a query, as SQLite prints it ("NULL" for null).
inline std::string query_text(std::string_view sql) {
  auto db = library::open_library();
  if (!db) return "open failed: " + db.error();
  auto query = db->prepare(std::string(sql) + "");
  if (!query) return "prepare failed: " + query.error();
  auto row = query->step();
  if (!row || !*row) return "no row";
  if (auto text = query->column_optional_text(0); text) return text->value_or("NULL");
  if (auto number = query->column_optional_int(0); number)
    return number->has_value() ? std::to_string(**number) : "NULL";
  return "unreadable";
}

// Adds a game with the given path, system and title (and the current time) and answers its id.
inline std::int64_t add_game(const std::string& path, std::string_view system = "gba",
                             std::string_view title = "Game") {
  auto db = library::open_library();
  EXPECT_TRUE(db) << db.error();
  if (!db) return -1;
  auto id = library::system_by_id(system);
  EXPECT_TRUE(id) << system;
  auto added = library::upsert_scanned_game(
      *db, {.path = path, .system = id.value_or(0), .title = std::string(title)});
  EXPECT_TRUE(added && *added) << path;
  return db->last_insert_rowid();
}

// Replaces settings.json by the default record holding `folders`.
inline void write_library_folders(const std::vector<std::string>& folders) {
  auto path = settings::settings_path();
  ASSERT_TRUE(path) << path.error();
  settings::Settings record;
  record.folders = folders;
  auto written = settings::write_settings_file(*path, record);
  ASSERT_TRUE(written) << written.error();
}

// Every row of the games table, hidden ones included, in id order.
struct StoredGame {
  std::int64_t id = 0;
  std::string path;
  std::string system;
  std::string title;
  bool missing = false;
  bool hidden = false;
};

inline std::vector<StoredGame> stored_games() {
  std::vector<StoredGame> games;
  auto db = library::open_library();
  if (!db) {
    ADD_FAILURE() << db.error();
    return games;
  }
  auto query = db->prepare("SELECT id, path, system, title, missing, hidden FROM games ORDER BY id");
  if (!query) {
    ADD_FAILURE() << query.error();
    return games;
  }
  while (query->step().value_or(false)) {
    games.push_back({*query->column_int(0), *query->column_text(1), *query->column_text(2),
                     *query->column_text(3), *query->column_bool(4), *query->column_bool(5)});
  }
  return games;
}

inline const StoredGame* find_game(const std::vector<StoredGame>& games, std::string_view path) {
  for (const auto& game : games)
    if (game.path == path) return &game;
  return nullptr;
}

// Records every event; waits for the ones a test expects.
class RecordingSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::chrono::steady_clock::time_point at;
  };

  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard guard(lock_);
    events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  // Waits until at least `count` events of that name came, or the time is up.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      std::size_t n = 0;
      for (auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace lumavrik::library_fixture
