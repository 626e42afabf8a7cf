// A private world for the engine tests: a private home, a library with games, a settings file and
// fake emulators that record what they were given.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "library/database.hpp"
#include "library/store.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::testing {

// Records its argv (one per line) and environment in $RECORD_DIR, writes FAKE_LINES numbered lines
// alternately on stdout and stderr, optionally starts a helper that outlives nothing (FAKE_HELPER),
// sleeps FAKE_SLEEP seconds and exits with FAKE_EXIT.
inline constexpr const char* kFakeEmulator = R"(d="$RECORD_DIR"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/argv"
env > "$d/env"
i=1
while [ "$i" -le "${FAKE_LINES:-2}" ]; do
  if [ $((i % 2)) -eq 0 ]; then echo "line $i" >&2; else echo "line $i"; fi
  i=$((i + 1))
done
if [ -n "$FAKE_HELPER" ]; then
  sleep 60 &
  echo $! > "$d/helper.tmp"
  mv "$d/helper.tmp" "$d/helper.pid"
fi
if [ -n "$FAKE_SLEEP" ]; then sleep "$FAKE_SLEEP"; fi
exit "${FAKE_EXIT:-0}"
)";

class EngineWorld {
 public:
  EngineWorld() : record_env_("RECORD_DIR", (home_.root() / "record").string()) {
    std::filesystem::create_directories(record());
  }

  std::filesystem::path root() const { return home_.root(); }
  std::filesystem::path record() const { return root() / "record"; }
  std::filesystem::path data() const { return *settings::app_data_dir(); }

  std::filesystem::path fake_emulator(const std::string& name = "emu") const {
    return write_script(root() / "bin" / name, kFakeEmulator);
  }

  // A file that stands for a game.
  std::filesystem::path game_file(const std::string& name) const {
    auto file = root() / "games" / name;
    write_file(file, "game");
    return file;
  }

  void save(const settings::Settings& settings) const {
    auto path = settings::settings_path();
    ASSERT_TRUE(path) << path.error();
    auto written = settings::write_settings_file(*path, settings);
    ASSERT_TRUE(written) << written.error();
  }

  // Adds a game and answers its id; `extra_sql` (with ?1 for the id) sets further columns.
  std::int64_t add_game(const std::string& path, const std::string& system, const std::string& title,
                        std::optional<std::string> game_id = std::nullopt,
                        const std::string& extra_sql = "") const {
    auto db = library::open_library();
    EXPECT_TRUE(db) << db.error();
    library::ScannedGame scanned{.path = path, .system = 0, .title = title, .game_id = std::move(game_id)};
    auto added = library::upsert_scanned_game(*db, scanned);
    EXPECT_TRUE(added) << added.error();
    // The scan stores the system id of its row; tests also need ids no row has.
    auto update = db->prepare("UPDATE games SET system = ?1 WHERE path = ?2");
    EXPECT_TRUE(update && update->bind(1, std::string_view(system)) &&
                update->bind(2, std::string_view(path)) && update->run());
    auto select = db->prepare("SELECT id FROM games WHERE path = ?1");
    EXPECT_TRUE(select && select->bind(1, std::string_view(path)));
    auto row = select->step();
    EXPECT_TRUE(row && *row);
    std::int64_t id = *select->column_int(0);
    if (!extra_sql.empty()) {
      auto extra = db->prepare(extra_sql);
      EXPECT_TRUE(extra) << extra.error();
      EXPECT_TRUE(extra->bind(1, id) && extra->run());
    }
    return id;
  }

  library::Game game(std::int64_t id) const {
    auto db = library::open_library();
    auto game = library::get_game(*db, id);
    EXPECT_TRUE(game && *game);
    return **game;
  }

  std::int64_t session_count(std::int64_t id) const {
    auto db = library::open_library();
    auto count = db->prepare("SELECT COUNT(*) FROM play_sessions WHERE game_id = ?1");
    EXPECT_TRUE(count && count->bind(1, id) && count->step());
    return *count->column_int(0);
  }

  std::string app_log_text() const { return read_file(data() / "lumavrik.log"); }
  std::string recorded(const std::string& name) const { return read_file(record() / name); }

 private:
  TempHome home_;
  ScopedEnv record_env_;
};

}  // namespace lumavrik::testing
