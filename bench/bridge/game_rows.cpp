// Rows as the scan writes them: paths of library folders sorted by system (large collections also by
// letter), file names in the release groups' style with regions, languages and revisions, titles made
// of them by the scan's own clean_title, disc ids and PlayStation title ids where the scan reads them,
// file sizes. On top, what playing and editing adds: favourites, play time and sessions, ratings,
// tags, notes, and metadata with covers for the games the enrichment found. Some titles come out on
// several systems (not duplicates: groups never span systems), and a chosen share of the games are
// duplicates: the same file in a second library folder, or another region's cartridge.
// Rows are written in one transaction through one prepared statement.
#include "game_rows.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/database.hpp"
#include "library/titles.hpp"

namespace lumavrik::bench {
namespace {

void check(const Status& status, const char* what) {
  if (status) return;
  std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
  std::exit(1);
}

enum class GameId { None, Disc, Ps3, Ps4, Ps5 };

// One kind of file a scan enters, with how common it is in a collection.
struct FileShape {
  const char* system;
  const char* folder;
  const char* extension;  // empty: a PlayStation game folder, entered by its eboot.bin
  std::int64_t size;      // typical, in bytes
  GameId game_id;
  int weight;
};

constexpr std::int64_t kMiB = 1024 * 1024;

constexpr std::array<FileShape, 26> kShapes = {{
    {"gba", "Game Boy Advance", "gba", 16 * kMiB, GameId::None, 14},
    {"gb", "Game Boy", "gb", 1 * kMiB, GameId::None, 6},
    {"gb", "Game Boy Color", "gbc", 2 * kMiB, GameId::None, 6},
    {"nes", "NES", "nes", kMiB / 4, GameId::None, 10},
    {"snes", "SNES", "sfc", 4 * kMiB, GameId::None, 10},
    {"n64", "Nintendo 64", "z64", 32 * kMiB, GameId::None, 5},
    {"genesis", "Mega Drive", "md", 2 * kMiB, GameId::None, 7},
    {"ds", "Nintendo DS", "nds", 64 * kMiB, GameId::None, 8},
    {"3ds", "Nintendo 3DS", "3ds", 512 * kMiB, GameId::None, 3},
    {"switch", "Switch", "nsp", 2048 * kMiB, GameId::None, 3},
    {"switch", "Switch", "xci", 4096 * kMiB, GameId::None, 1},
    {"gamecube_wii", "GameCube", "rvz", 900 * kMiB, GameId::Disc, 3},
    {"gamecube_wii", "GameCube", "iso", 1'459'978'240, GameId::Disc, 2},
    {"gamecube_wii", "Wii", "wbfs", 4000 * kMiB, GameId::Disc, 2},
    {"ps1", "PlayStation", "cue", 2200, GameId::None, 5},
    {"ps1", "PlayStation", "chd", 450 * kMiB, GameId::None, 2},
    {"ps2", "PlayStation 2", "chd", 2600 * kMiB, GameId::None, 3},
    {"psp", "PSP", "cso", 900 * kMiB, GameId::None, 3},
    {"ps3", "PS3", "", 30 * kMiB, GameId::Ps3, 1},
    {"ps4", "PS4", "", 30 * kMiB, GameId::Ps4, 1},
    {"pcengine", "PC Engine", "pce", kMiB / 2, GameId::None, 2},
    {"sms", "Master System", "sms", kMiB / 4, GameId::None, 2},
    {"gamegear", "Game Gear", "gg", kMiB / 2, GameId::None, 2},
    {"dreamcast", "Dreamcast", "chd", 1000 * kMiB, GameId::None, 2},
    {"xbox", "Xbox", "xiso", 7000 * kMiB, GameId::None, 1},
    {"wiiu", "Wii U", "wua", 8192 * kMiB, GameId::None, 1},
}};

constexpr std::string_view kCode = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::array<const char*, 32> kWords = {
    "Légende", "Dragon", "Quest",   "Super",   "Étoile",  "Chrono",    "Racing", "Kart",
    "Metal",   "Zone",   "Tactics", "Fantasy", "Château", "Ninja",     "Space",  "Odyssey",
    "Mario",   "Sonic",  "Knight",  "Shadow",  "Crystal", "Pokémon",   "Tennis", "Golf",
    "World",   "Island", "Wars",    "Heroes",  "Saga",    "Adventure", "Rally",  "Monde"};
constexpr std::array<const char*, 6> kSubtitles = {"Le Retour", "Origins", "L'Épreuve",
                                                   "Deluxe",    "Gold",    "Director's Cut"};
constexpr std::array<const char*, 7> kRegions = {"Europe",      "USA",   "Japan",  "France",
                                                 "USA, Europe", "World", "Germany"};
constexpr std::array<const char*, 4> kLanguages = {"", " (En,Fr,De)", " (En,Fr,De,Es,It)", " (Fr)"};
constexpr std::array<const char*, 4> kLibraryFolders = {"/home/joueur/Jeux",
                                                        "/media/joueur/Disque externe/ROMs",
                                                        "/home/joueur/Téléchargements/Jeux", "/mnt/nas/jeux"};
constexpr std::array<const char*, 5> kGenres = {"Action, Aventure", "Jeu de rôle", "Plates-formes", "Course",
                                                "Sport, Simulation"};
constexpr std::array<const char*, 4> kDevelopers = {"Studio Lumière", "Nintendo EAD", "Capcom",
                                                    "Square Enix"};

// One game file as the scan found it.
struct Scanned {
  const FileShape* shape;
  std::string folder;  // library folder
  std::string title;   // the game's name, before regions
  std::string region;
  std::string stem;  // file (or game folder) name without extension
  std::optional<std::string> kind;
  std::optional<std::string> game_id;
  std::int64_t size;
};

class RowMaker {
 public:
  explicit RowMaker(std::uint64_t seed) : random_(seed) {
    for (const auto& shape : kShapes) total_weight_ += shape.weight;
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  Scanned new_game(std::size_t i) {
    Scanned game;
    game.shape = &pick_shape();
    game.folder = kLibraryFolders[pick(kLibraryFolders.size())];
    // A fifth of the titles also came out on another system already listed: the same name, no group.
    if (!titles_.empty() && chance(0.2)) {
      game.title = titles_[pick(titles_.size())];
      while (!used_.insert(fmt::format("{}:{}", game.shape->system, game.title)).second) game.title += " II";
    } else {
      game.title = fmt::format("{} {}", kWords[pick(kWords.size())], kWords[pick(kWords.size())]);
      if (chance(0.4)) game.title += fmt::format(" {}", 2 + pick(5));
      if (chance(0.3)) game.title += fmt::format(" - {}", kSubtitles[pick(kSubtitles.size())]);
      // Keeps the titles distinct within a system, as a collection's are.
      game.title += fmt::format(" {}", i);
      titles_.push_back(game.title);
      used_.insert(fmt::format("{}:{}", game.shape->system, game.title));
    }
    game.region = kRegions[pick(kRegions.size())];
    name(game);
    game.size = game.shape->size + static_cast<std::int64_t>(pick(1 << 20));
    switch (game.shape->game_id) {
      case GameId::Disc:
        // A system letter, a game code and a region letter, as a disc header holds them; distinct per game.
        game.kind = game.shape->folder == std::string_view("Wii") ? "wii" : "gamecube";
        game.game_id = fmt::format("{}{}{}{}{}E", *game.kind == "wii" ? 'R' : 'G', kCode[i / 46656 % 36],
                                   kCode[i / 1296 % 36], kCode[i / 36 % 36], kCode[i % 36]);
        break;
      case GameId::Ps3:
        game.game_id = fmt::format("BLUS{:05}", i % 100'000);
        break;
      case GameId::Ps4:
        game.game_id = fmt::format("CUSA{:05}", i % 100'000);
        break;
      case GameId::Ps5:
        game.game_id = fmt::format("PPSA{:05}", i % 100'000);
        break;
      case GameId::None:
        break;
    }
    return game;
  }

  // The same file in another library folder, or, for a cartridge, the same game from another region.
  Scanned copy_of(const Scanned& original) {
    Scanned copy = original;
    const bool cartridge = original.shape->game_id == GameId::None;
    if (cartridge && chance(0.4)) {
      std::string region = original.region;
      while (region == original.region) region = kRegions[pick(kRegions.size())];
      copy.region = region;
      name(copy);
    } else {
      while (copy.folder == original.folder) copy.folder = kLibraryFolders[pick(kLibraryFolders.size())];
    }
    return copy;
  }

  std::string path_of(const Scanned& game) {
    const std::string letter = random_() % 3 == 0 ? fmt::format("{}/", game.title.substr(0, 1)) : "";
    if (*game.shape->extension == '\0')
      return fmt::format("{}/{}/{}{}/eboot.bin", game.folder, game.shape->folder, letter, game.stem);
    return fmt::format("{}/{}/{}{}.{}", game.folder, game.shape->folder, letter, game.stem,
                       game.shape->extension);
  }

 private:
  const FileShape& pick_shape() {
    int at = static_cast<int>(pick(static_cast<std::size_t>(total_weight_)));
    for (const auto& shape : kShapes) {
      if (at < shape.weight) return shape;
      at -= shape.weight;
    }
    return kShapes.front();
  }

  void name(Scanned& game) {
    game.stem = fmt::format("{} ({}){}", game.title, game.region, kLanguages[pick(kLanguages.size())]);
    if (chance(0.15)) game.stem += fmt::format(" (Rev {})", 1 + pick(2));
  }

  std::mt19937_64 random_;
  int total_weight_ = 0;
  std::vector<std::string> titles_;
  std::unordered_set<std::string> used_;  // system:title of every game made, so no group comes by chance
};

}  // namespace

void write_game_rows(const std::filesystem::path& database, const GameRowsShape& shape) {
  std::filesystem::create_directories(database.parent_path());
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(database.string() + suffix, ignored);
  auto db = library::open_db(database);
  if (!db) {
    std::fprintf(stderr, "library.db: %s\n", db.error().c_str());
    std::exit(1);
  }
  check(db->execute_batch("BEGIN"), "begin");
  auto insert = db->prepare(
      "INSERT OR IGNORE INTO games (path, system, title, cover_path, metadata_checked, favorite, play_count, "
      "play_time_secs, last_played, added_at, kind, game_id, size_bytes, missing, title_locked, rating, "
      "notes, "
      "tags, launch_args, year, genres, developer, summary, resolution, hidden) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
      "?21, "
      "?22, ?23, ?24, ?25)");
  if (!insert) {
    std::fprintf(stderr, "prepare: %s\n", insert.error().c_str());
    std::exit(1);
  }
  RowMaker maker(shape.seed);
  std::vector<Scanned> listed;
  listed.reserve(shape.games);
  const std::int64_t scanned_at = 1'700'000'000;
  for (std::size_t i = 0; i < shape.games; ++i) {
    Scanned game = !listed.empty() && maker.chance(shape.duplicates)
                       ? maker.copy_of(listed[maker.pick(listed.size())])
                       : maker.new_game(i);
    const std::string path = maker.path_of(game);
    // PlayStation 3 and 4 games are titled from their parameter file, the others from the file name.
    const std::string title = game.game_id && !game.kind ? game.title : library::clean_title(game.stem);
    const bool played = maker.chance(0.1);
    const bool checked = maker.chance(0.5);
    const bool enriched = checked && maker.chance(0.6);
    auto& s = *insert;
    s.reset();
    check(s.bind(1, std::string_view(path)), "bind");
    check(s.bind(2, game.shape->system), "bind");
    check(s.bind(3, std::string_view(title)), "bind");
    check(s.bind(4, enriched && maker.chance(0.9)
                        ? std::optional<std::string>(fmt::format(
                              "/home/joueur/.local/share/com.caldrenvoss.lumavrik/covers/{}.jpg", i + 1))
                        : std::nullopt),
          "bind");
    check(s.bind(5, std::int64_t{checked}), "bind");
    check(s.bind(6, std::int64_t{maker.chance(1.0 / 17)}), "bind");
    check(s.bind(7, std::int64_t{played ? static_cast<std::int64_t>(1 + maker.pick(40)) : 0}), "bind");
    check(s.bind(8, std::int64_t{played ? static_cast<std::int64_t>(600 + maker.pick(400'000)) : 0}), "bind");
    check(s.bind(9, played ? std::optional<std::int64_t>(scanned_at +
                                                         static_cast<std::int64_t>(maker.pick(30'000'000)))
                           : std::nullopt),
          "bind");
    check(s.bind(10, scanned_at + static_cast<std::int64_t>(i / 1000)), "bind");
    check(s.bind(11, game.kind), "bind");
    check(s.bind(12, game.game_id), "bind");
    check(s.bind(13, std::optional<std::int64_t>(game.size)), "bind");
    check(s.bind(14, std::int64_t{maker.chance(0.01)}), "bind");
    check(s.bind(15, std::int64_t{maker.chance(0.01)}), "bind");
    check(s.bind(16, std::int64_t{maker.chance(1.0 / 6) ? static_cast<std::int64_t>(1 + maker.pick(5)) : 0}),
          "bind");
    check(
        s.bind(17, maker.chance(0.05) ? std::optional<std::string>("Fini à 100 %, revoir le \"boss\" final.")
                                      : std::nullopt),
        "bind");
    check(s.bind(18, maker.chance(0.125) ? std::optional<std::string>(R"(["rpg","co-op"])") : std::nullopt),
          "bind");
    check(s.bind(19, maker.chance(0.025) ? std::optional<std::string>("--fullscreen") : std::nullopt),
          "bind");
    check(s.bind(20, enriched ? std::optional<std::int64_t>(1985 + static_cast<std::int64_t>(maker.pick(40)))
                              : std::nullopt),
          "bind");
    check(
        s.bind(21, enriched ? std::optional<std::string>(kGenres[maker.pick(kGenres.size())]) : std::nullopt),
        "bind");
    check(s.bind(22, enriched ? std::optional<std::string>(kDevelopers[maker.pick(kDevelopers.size())])
                              : std::nullopt),
          "bind");
    check(s.bind(23, enriched ? std::optional<std::string>(
                                    "Un héros parcourt un monde ouvert à la recherche de huit fragments de "
                                    "cristal, affronte des gardiens et découvre les secrets d'une ancienne "
                                    "civilisation.")
                              : std::nullopt),
          "bind");
    check(s.bind(24, std::optional<std::string>()), "bind");
    check(s.bind(25, std::int64_t{maker.chance(0.005)}), "bind");
    check(s.run(), "insert");
    listed.push_back(std::move(game));
  }
  check(db->execute_batch("INSERT INTO play_sessions (game_id, started_at, secs) "
                          "SELECT id, last_played, play_time_secs FROM games WHERE last_played IS NOT NULL"),
        "sessions");
  check(db->execute_batch("COMMIT"), "commit");
  // As a scan leaves the library: its log copied into the file. Left in the log, every page the program
  // reads would come through a read call from the log instead of the file's memory map.
  check(db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

}  // namespace lumavrik::bench
