// Test fixtures of the library work: disc headers, a fixed clock, and games and settings put into
// (or read from) the library of the current data home.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "library/database.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::library_fixture {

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

}  // namespace lumavrik::library_fixture
