// Rows are written in one transaction through one prepared statement. Values vary the way a real
// library's do: most games have a cover and a size, some a disc id, a few tags, notes or metadata,
// and every tenth was played.
#include "game_rows.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "library/database.hpp"
#include "library/system_table.hpp"

namespace lumavrik::bench {
namespace {

void check(const Status& status, const char* what) {
  if (status) return;
  std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
  std::exit(1);
}

constexpr std::array<const char*, 16> kWords = {"Légende", "Dragon", "Quest", "Super",  "Étoile",  "Chrono",
                                                "Racing",  "Kart",   "Metal", "Zone",   "Tactics", "Fantasy",
                                                "Château", "Ninja",  "Space", "Odyssey"};

}  // namespace

void write_game_rows(const std::filesystem::path& database, const GameRowsShape& shape) {
  std::filesystem::create_directories(database.parent_path());
  std::error_code ignored;
  std::filesystem::remove(database, ignored);
  auto db = library::open_db(database);
  if (!db) {
    std::fprintf(stderr, "library.db: %s\n", db.error().c_str());
    std::exit(1);
  }
  check(db->execute_batch("BEGIN"), "begin");
  auto insert = db->prepare(
      "INSERT INTO games (path, system, title, cover_path, metadata_checked, favorite, play_count, "
      "play_time_secs, last_played, added_at, kind, game_id, size_bytes, missing, title_locked, rating, "
      "notes, "
      "tags, launch_args, year, genres, developer, summary, resolution) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
      "?21, "
      "?22, ?23, ?24)");
  if (!insert) {
    std::fprintf(stderr, "prepare: %s\n", insert.error().c_str());
    std::exit(1);
  }
  std::mt19937_64 random(shape.seed);
  const auto& systems = library::system_table();
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (std::size_t i = 0; i < shape.games; ++i) {
    const auto& system = systems[pick(systems.size())];
    std::string title = fmt::format("{} {} {}", kWords[pick(kWords.size())], kWords[pick(kWords.size())], i);
    std::string extension = system.extensions.empty() ? "bin" : std::string(system.extensions[0]);
    const bool played = i % 10 == 0;
    const bool enriched = i % 4 == 0;
    auto& s = *insert;
    const std::string path = fmt::format("/home/joueur/Jeux/{}/{}/{}.{}", system.id,
                                         kWords[pick(kWords.size())], title, extension);
    check(s.bind(1, std::string_view(path)), "bind");
    check(s.bind(2, system.id), "bind");
    check(s.bind(3, std::string_view(title)), "bind");
    check(s.bind(4, i % 2 ? std::optional<std::string>(fmt::format(
                                "/home/joueur/.local/share/com.caldrenvoss.lumavrik/covers/{}.jpg", i + 1))
                          : std::nullopt),
          "bind");
    check(s.bind(5, std::int64_t{enriched}), "bind");
    check(s.bind(6, std::int64_t{i % 17 == 0}), "bind");
    check(s.bind(7, std::int64_t{played ? static_cast<std::int64_t>(pick(40)) : 0}), "bind");
    check(s.bind(8, std::int64_t{played ? static_cast<std::int64_t>(pick(400'000)) : 0}), "bind");
    check(s.bind(9, played ? std::optional<std::int64_t>(1'700'000'000 +
                                                         static_cast<std::int64_t>(pick(30'000'000)))
                           : std::nullopt),
          "bind");
    check(s.bind(10, std::int64_t{1'690'000'000 + static_cast<std::int64_t>(i)}), "bind");
    check(s.bind(11, system.id == std::string_view("gamecube_wii") ? std::optional<std::string>("gamecube")
                                                                   : std::nullopt),
          "bind");
    check(s.bind(12, i % 3 == 0 ? std::optional<std::string>(fmt::format("SLUS-{:05}", i % 100'000))
                                : std::nullopt),
          "bind");
    check(s.bind(13, std::optional<std::int64_t>(static_cast<std::int64_t>(pick(4'000'000'000)))), "bind");
    check(s.bind(14, std::int64_t{i % 50 == 0}), "bind");
    check(s.bind(15, std::int64_t{0}), "bind");
    check(s.bind(16, std::int64_t{static_cast<std::int64_t>(pick(6))}), "bind");
    check(s.bind(17, i % 20 == 0 ? std::optional<std::string>("Fini à 100 %, revoir le \"boss\" final.")
                                 : std::nullopt),
          "bind");
    check(s.bind(18, i % 8 == 0 ? std::optional<std::string>(R"(["rpg","co-op"])") : std::nullopt), "bind");
    check(s.bind(19, i % 40 == 0 ? std::optional<std::string>("--fullscreen") : std::nullopt), "bind");
    check(s.bind(20, enriched ? std::optional<std::int64_t>(1985 + static_cast<std::int64_t>(pick(40)))
                              : std::nullopt),
          "bind");
    check(s.bind(21, enriched ? std::optional<std::string>("Action, Aventure") : std::nullopt), "bind");
    check(s.bind(22, enriched ? std::optional<std::string>("Studio Lumière") : std::nullopt), "bind");
    check(s.bind(23, enriched
                         ? std::optional<std::string>("Un héros parcourt un monde ouvert à la recherche de "
                                                      "huit fragments de cristal.")
                         : std::nullopt),
          "bind");
    check(s.bind(24, std::optional<std::string>()), "bind");
    check(s.run(), "insert");
    s.reset();
  }
  check(db->execute_batch("INSERT INTO play_sessions (game_id, started_at, secs) "
                          "SELECT id, last_played, play_time_secs FROM games WHERE last_played IS NOT NULL"),
        "sessions");
  check(db->execute_batch("COMMIT"), "commit");
}

}  // namespace lumavrik::bench
