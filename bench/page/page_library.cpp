// Writes a library.db of many games for the page benchmark, straight into a data folder, the way a
// long-used library looks: every system of the table, titles with accents and numbers, a share of
// favourites, ratings, tags, play statistics and a cover each. The games' files need not exist: with no
// library folder in the settings the program never scans, so the rows stay as written.
//
//   page_library --data DIR [--games N] [--seed S] [--covers K] [--systems M] [--playable PATH]
//               [--files DIR]
//
// With --systems, the games belong to the first M systems of the table only. With --playable, one
// more game, a Game Boy Advance game at PATH (a file the caller writes), comes last; its id is printed.
// The ids of the systems used are printed on a line of their own. With --files, the games' files are
// made (empty) under DIR, so that a scan finds every game present.
// Game i's cover is DIR/covers/cover-(i mod K).png (none with K = 0): with K at least the number of
// games each has a picture of its own, as a library whose covers were looked up has. The caller
// writes those pictures.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "library/database.hpp"
#include "library/system_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumavrik::library;

struct Options {
  fs::path data;
  std::size_t games = 100'000;
  std::uint64_t seed = 1;
  std::size_t covers = 64;
  std::size_t systems = kSystemCount;
  std::string playable;
  fs::path files;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: page_library --data DIR [--games N] [--seed S] [--covers K] [--systems M] "
               "[--playable PATH] [--files DIR]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage("every option needs a value");
    const char* value = argv[++i];
    if (arg == "--data")
      options.data = value;
    else if (arg == "--games")
      options.games = std::stoul(value);
    else if (arg == "--seed")
      options.seed = std::stoull(value);
    else if (arg == "--covers")
      options.covers = std::stoul(value);
    else if (arg == "--systems")
      options.systems = std::stoul(value);
    else if (arg == "--playable")
      options.playable = value;
    else if (arg == "--files")
      options.files = value;
    else
      usage("unknown option");
  }
  if (options.data.empty()) usage("--data is required");
  if (options.systems < 1 || options.systems > kSystemCount) usage("--systems must be between 1 and 29");
  return options;
}

constexpr std::array<std::string_view, 40> kWords = {
    "Super",   "Mario",     "Zelda",   "Metroid", "Kirby",   "Pokémon", "Final",   "Fantasy", "Légende",
    "Étoile",  "Dragon",    "Quest",   "Star",    "Fox",     "Donkey",  "Kong",    "Sonic",   "Racing",
    "Party",   "Adventure", "Chronicles", "Tales", "Shadow",  "Island",  "Kingdom", "Hearts",  "Océan",
    "Crystal", "Knight",    "Ninja",   "Street",  "Fighter", "Golf",    "Tennis",  "Soccer",  "Puzzle",
    "Pinball", "Château",   "Galaxy",  "Return"};
constexpr std::array<std::string_view, 8> kJoins = {" ", " ", " ", ": ", " - ", " of the ", " & ", " "};
constexpr std::array<std::string_view, 10> kTags = {"rpg",   "co-op", "Retro", "à finir", "multi",
                                                    "speedrun", "enfants", "favori", "100%", "classique"};
constexpr std::array<std::string_view, 10> kDevelopers = {
    "Nintendo EAD", "Square", "Capcom", "Konami", "Sega", "Namco", "HAL Laboratory", "Rare", "Ubisoft", "Atlus"};
constexpr std::array<std::string_view, 8> kGenres = {"Action",   "Aventure", "RPG",     "Course",
                                                     "Plateforme", "Puzzle", "Sport", "Combat"};

std::string title_for(std::mt19937_64& random) {
  auto word = [&] { return kWords[random() % kWords.size()]; };
  std::string title(word());
  const int more = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < more; ++i) {
    title += kJoins[random() % kJoins.size()];
    title += word();
  }
  if (random() % 3 == 0) title += fmt::format(" {}", 1 + random() % 30);
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::error_code ec;
  fs::create_directories(options.data, ec);
  const fs::path db_path = options.data / kLibraryFileName;
  fs::remove(db_path, ec);

  auto db = open_db(db_path);
  if (!db) {
    std::fprintf(stderr, "library.db: %s\n", db.error().c_str());
    return 1;
  }
  // Written once and thrown away: no need to wait for the disk.
  if (auto s = db->execute_batch("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;"); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  auto transaction = Transaction::begin(*db);
  if (!transaction) {
    std::fprintf(stderr, "%s\n", transaction.error().c_str());
    return 1;
  }
  auto insert = db->prepare(
      "INSERT INTO games (path, system, title, cover_path, metadata_checked, favorite, play_count, "
      "play_time_secs, last_played, added_at, kind, game_id, size_bytes, rating, tags, year, genres, developer, "
      "summary) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
  if (!insert) {
    std::fprintf(stderr, "%s\n", insert.error().c_str());
    return 1;
  }

  std::mt19937_64 random(options.seed);
  const auto& systems = system_table();
  const std::int64_t now = 1'750'000'000;
  const fs::path covers = options.data / "covers";
  auto check = [](const auto& status) {
    if (!status) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      std::exit(1);
    }
  };

  for (std::size_t i = 0; i < options.games; ++i) {
    const auto& system = systems[random() % options.systems];
    const std::string title = title_for(random);
    const std::string_view extension = system.extensions.empty() ? "bin" : system.extensions.front();
    const fs::path folder =
        options.files.empty() ? fs::path("/srv/jeux") / system.id : options.files / system.id;
    const std::string path = (folder / fmt::format("{} ({}).{}", title, i, extension)).string();
    if (!options.files.empty()) {
      fs::create_directories(folder, ec);
      std::ofstream{path};
    }
    const bool played = random() % 5 == 0;
    // Drawn all the same, so that the other fields come out as before.
    (void)random();
    const bool with_cover = options.covers > 0;
    const bool rich = random() % 4 == 0;

    Statement& s = *insert;
    s.reset();
    check(s.bind(1, std::string_view(path)));
    check(s.bind(2, system.id));
    check(s.bind(3, std::string_view(title)));
    if (with_cover)
      check(s.bind(4, std::string_view((covers / fmt::format("cover-{}.png", i % options.covers)).string())));
    else
      check(s.bind(4, std::optional<std::string>{}));
    check(s.bind(5, std::int64_t(random() % 20 == 0 ? 1 : 0)));
    check(s.bind(6, std::int64_t(played ? 1 + random() % 60 : 0)));
    check(s.bind(7, std::int64_t(played ? random() % 400'000 : 0)));
    check(s.bind(8, played ? std::optional<std::int64_t>(now - std::int64_t(random() % 40'000'000)) : std::nullopt));
    check(s.bind(9, std::int64_t(now - std::int64_t(random() % 90'000'000))));
    check(s.bind(10, std::optional<std::string>{}));
    check(s.bind(11, std::optional<std::string>{}));
    check(s.bind(12, std::int64_t(1'000'000 + random() % 8'000'000'000)));
    check(s.bind(13, std::int64_t(random() % 3 == 0 ? 1 + random() % 5 : 0)));
    if (random() % 12 == 0)
      check(s.bind(14, std::string_view(fmt::format("[\"{}\"]", kTags[random() % kTags.size()]))));
    else
      check(s.bind(14, std::optional<std::string>{}));
    check(s.bind(15, rich ? std::optional<std::int64_t>(1985 + random() % 40) : std::nullopt));
    check(s.bind(16, rich ? std::optional<std::string>(kGenres[random() % kGenres.size()]) : std::nullopt));
    check(s.bind(17, rich ? std::optional<std::string>(kDevelopers[random() % kDevelopers.size()]) : std::nullopt));
    check(s.bind(18, rich ? std::optional<std::string>("Un jeu du banc d'essai.") : std::nullopt));
    check(s.run());
  }
  if (!options.playable.empty()) {
    auto playable = db->prepare(
        "INSERT INTO games (path, system, title, metadata_checked, added_at) VALUES (?1, 'gba', ?2, 1, ?3)");
    if (!playable) {
      std::fprintf(stderr, "%s\n", playable.error().c_str());
      return 1;
    }
    check(playable->bind(1, std::string_view(options.playable)));
    check(playable->bind(2, std::string_view("Zz Banc d'essai")));
    check(playable->bind(3, now));
    check(playable->run());
    std::printf("playable game %lld\n", static_cast<long long>(db->last_insert_rowid()));
  }
  check(transaction->commit());
  std::printf("systems:");
  for (std::size_t i = 0; i < options.systems; ++i) std::printf(" %s", std::string(systems[i].id).c_str());
  std::printf("\n%zu games in %s\n", options.games, db_path.c_str());
  return 0;
}
