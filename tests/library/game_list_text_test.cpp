#include "library/game_list_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "library/editing_commands.hpp"
#include "library/game.hpp"
#include "library/store.hpp"
#include "platform/memory.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::exec_sql;
using lumavrik::testing::TempHome;

// The list as the records give it: every game read into a Game, the whole list dumped as a tree.
std::string tree_form(Database& db) {
  auto games = list_visible_games(db);
  EXPECT_TRUE(games) << games.error();
  return nlohmann::ordered_json(games.value_or(std::vector<Game>{}))
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The list form's records made again from the column form, as the page makes them.
nlohmann::ordered_json records_from_columns(const nlohmann::ordered_json& columns) {
  const auto joined = [&](const nlohmann::ordered_json& folder, const nlohmann::ordered_json& name) {
    if (folder.is_null()) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(columns["folders"][folder.get<std::size_t>()].get<std::string>() +
                                  name.get<std::string>());
  };
  auto records = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < columns["id"].size(); ++i) {
    nlohmann::ordered_json game;
    for (const auto& [key, values] : columns.items()) {
      if (key == "folders" || key == "systems" || key == "path_name" || key == "cover_name") continue;
      if (key == "path_folder")
        game["path"] = joined(values[i], columns["path_name"][i]);
      else if (key == "cover_folder")
        game["cover_path"] = joined(values[i], columns["cover_name"][i]);
      else if (key == "system")
        game["system"] = columns["systems"][values[i].get<std::size_t>()];
      else
        game[key] = values[i];
    }
    records.push_back(std::move(game));
  }
  return records;
}

TEST(GameListText, EveryValueAndKeyOrderMatchTheRecordsDumpedAsATree) {
  TempHome home;
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title) VALUES (3, '/g/b.gba', 'gba', 'b plain');
    INSERT INTO games (id, path, system, title, cover_path, metadata_checked, favorite, play_count,
                       play_time_secs, last_played, added_at, kind, game_id, size_bytes, missing,
                       title_locked, rating, notes, tags, launch_args, year, genres, developer, summary,
                       resolution)
      VALUES (9223372036854775807, '/g/"quoted" \back\slash.iso', 'gamecube_wii', 'A tout "remplir"',
              '/covers/1.png', 1, 1, 9223372036854775807, -9223372036854775807 - 1, 0, -5, 'wii', 'RMCE01',
              123456789012, 1, 1, 5, 'ligne 1' || char(10) || 'ligne 2' || char(9) || char(1) || char(31)
              || char(127), '["rpg","co-op","été"]', '--fast', 1998, 'Action, RPG', 'Dév', 'Résumé ✓ 🎮',
              '1920x1080');
    INSERT INTO games (id, path, system, title, tags, notes)
      VALUES (5, '/g/c.gba', 'gba', 'C bad bytes', 'not json', CAST(X'6166FF67C3' AS TEXT));
    INSERT INTO games (id, path, system, title, tags) VALUES (6, '/g/d.gba', 'gba', 'd numbers', '[1, 2]');
    INSERT INTO games (id, path, system, title, tags) VALUES (7, '/g/e.gba', 'gba', 'E list', ' [ "x" , "y\"z" ] ');
    INSERT INTO games (id, path, system, title, hidden) VALUES (8, '/g/hidden.gba', 'gba', 'Hidden', 1);
    INSERT INTO games (id, path, system, title, tags) VALUES (10, CAST(X'2F672FC0AF' AS TEXT), 'gba', 'é', '[]');
  )sql");
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  auto text = visible_games_json(*db);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->text(), tree_form(*db));

  auto listed = nlohmann::ordered_json::parse(text->text());
  ASSERT_EQ(listed.size(), 6u);  // the hidden game is left out
  EXPECT_EQ(listed[0]["title"], "A tout \"remplir\"");
  EXPECT_EQ(listed[0]["tags"], nlohmann::ordered_json({"rpg", "co-op", "été"}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "resolution");
  EXPECT_EQ(keys.size(), 25u);
}

// A limit keeps the first games of the whole list, hidden ones still left out; a limit past the
// library's size, or past what SQLite counts in, lists everything.
TEST(GameListText, ALimitListsTheFirstGamesInTitleOrder) {
  TempHome home;
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title) VALUES (1, '/g/1.gba', 'gba', 'delta');
    INSERT INTO games (id, path, system, title, hidden) VALUES (2, '/g/2.gba', 'gba', 'Alpha', 1);
    INSERT INTO games (id, path, system, title) VALUES (3, '/g/3.gba', 'gba', 'bravo');
    INSERT INTO games (id, path, system, title) VALUES (4, '/g/4.gba', 'gba', 'Charlie');
  )sql");
  struct Case {
    std::optional<std::uint64_t> limit;
    std::vector<std::int64_t> ids;
  };
  for (const auto& [limit, ids] : std::vector<Case>{{0, {}},
                                                    {2, {3, 4}},
                                                    {3, {3, 4, 1}},
                                                    {50, {3, 4, 1}},
                                                    {UINT64_MAX, {3, 4, 1}},
                                                    {std::nullopt, {3, 4, 1}}}) {
    SCOPED_TRACE(limit ? std::to_string(*limit) : "none");
    auto listed = list_games({.limit = limit});
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::int64_t> got;
    for (const auto& game : nlohmann::json::parse(listed->text())) got.push_back(game["id"]);
    EXPECT_EQ(got, ids);
  }
}

std::vector<std::int64_t> ids_of(const std::string& text) {
  std::vector<std::int64_t> ids;
  for (const auto& game : nlohmann::json::parse(text)) ids.push_back(game["id"]);
  return ids;
}

// Titles equal but for case (ordered by id), quotes and accents, and a hidden game: what pieces of the
// list must keep in order.
void add_titles_in_pieces() {
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title) VALUES (1, '/g/1.gba', 'gba', 'delta');
    INSERT INTO games (id, path, system, title) VALUES (2, '/g/2.gba', 'gba', 'ALPHA');
    INSERT INTO games (id, path, system, title) VALUES (3, '/g/3.gba', 'gba', 'alpha');
    INSERT INTO games (id, path, system, title, hidden) VALUES (4, '/g/4.gba', 'gba', 'alpha', 1);
    INSERT INTO games (id, path, system, title) VALUES (5, '/g/5.gba', 'gba', 'Alpha');
    INSERT INTO games (id, path, system, title) VALUES (6, '/g/6.gba', 'gba', 'Bravo ''quoted''');
    INSERT INTO games (id, path, system, title) VALUES (7, '/g/7.gba', 'gba', 'Éclair');
    INSERT INTO games (id, path, system, title) VALUES (8, '/g/8.gba', 'gba', 'alpha 2');
  )sql");
}

// Pieces read one after the other, each from the last game of the one before, give the whole list
// once and in order: titles equal but for case (ordered by id), quotes and accents, hidden games left out.
TEST(GameListText, PiecesReadAfterTheLastGameOfTheOneBeforeMakeTheWholeList) {
  TempHome home;
  add_titles_in_pieces();
  auto whole = list_games();
  ASSERT_TRUE(whole) << whole.error();
  const auto expected = ids_of(whole->text());
  ASSERT_EQ(expected, (std::vector<std::int64_t>{2, 3, 5, 8, 6, 1, 7}));
  for (std::uint64_t size : {1u, 2u, 3u, 7u, 100u}) {
    SCOPED_TRACE(size);
    std::vector<std::int64_t> got;
    ListGamesArguments next{.limit = size};
    for (int pieces = 0; pieces < 20; ++pieces) {
      auto piece = list_games(next);
      ASSERT_TRUE(piece) << piece.error();
      auto games = nlohmann::json::parse(piece->text());
      for (const auto& game : games) got.push_back(game["id"]);
      if (games.size() < size) break;
      next.after_title = games.back()["title"].get<std::string>();
      next.after_id = games.back()["id"].get<std::int64_t>();
    }
    EXPECT_EQ(got, expected);
  }
}

// The places of every n-th game cut the list into pieces that, asked for all at once (the first up
// to the first place, each next one after a place and up to the next), give the whole list once and
// in order; a game added or hidden between taking the places and reading a piece neither goes
// missing nor shows twice.
TEST(GameListText, PiecesBetweenThePlacesOfEveryNthGameMakeTheWholeList) {
  TempHome home;
  add_titles_in_pieces();
  using Places = std::vector<std::pair<std::string, std::int64_t>>;
  auto places_of = [](std::uint64_t every) {
    auto places = list_games({.every = every});
    EXPECT_TRUE(places) << places.error();
    return places ? nlohmann::json::parse(places->text()).get<Places>() : Places{};
  };
  EXPECT_EQ(places_of(2), (Places{{"alpha", 3}, {"alpha 2", 8}, {"delta", 1}}));
  EXPECT_EQ(places_of(7), (Places{{"Éclair", 7}}));
  EXPECT_EQ(places_of(8), Places{});
  // Every piece, read after its places were taken.
  auto read = [](const Places& places) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i <= places.size(); ++i) {
      ListGamesArguments piece;
      if (i > 0) piece.after_title = places[i - 1].first, piece.after_id = places[i - 1].second;
      if (i < places.size()) piece.until_title = places[i].first, piece.until_id = places[i].second;
      auto games = list_games(piece);
      EXPECT_TRUE(games) << games.error();
      if (games)
        for (auto id : ids_of(games->text())) ids.push_back(id);
    }
    return ids;
  };
  for (std::uint64_t every : {1u, 2u, 3u, 7u, 100u}) {
    SCOPED_TRACE(every);
    EXPECT_EQ(read(places_of(every)), (std::vector<std::int64_t>{2, 3, 5, 8, 6, 1, 7}));
  }
  const auto places = places_of(2);
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title) VALUES (9, '/g/9.gba', 'gba', 'alpha 1');
    UPDATE games SET hidden = 1 WHERE id = 8;
  )sql");
  EXPECT_EQ(read(places), (std::vector<std::int64_t>{2, 3, 5, 9, 6, 1, 7}));
}

TEST(GameListText, OneGameIsListedAloneAndAHiddenOrUnknownOneNotAtAll) {
  TempHome home;
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title, notes) VALUES (1, '/g/1.gba', 'gba', 'Un', 'à finir');
    INSERT INTO games (id, path, system, title) VALUES (2, '/g/2.gba', 'gba', 'Deux');
    INSERT INTO games (id, path, system, title, hidden) VALUES (3, '/g/3.gba', 'gba', 'Trois', 1);
  )sql");
  struct Case {
    std::int64_t id;
    std::vector<std::int64_t> ids;
  };
  for (const auto& [id, ids] : std::vector<Case>{{1, {1}}, {2, {2}}, {3, {}}, {99, {}}}) {
    SCOPED_TRACE(id);
    auto listed = list_games({.game_id = id});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids_of(listed->text()), ids);
  }
  // The whole record, long texts included.
  EXPECT_EQ(nlohmann::json::parse(list_games({.game_id = 1})->text())[0]["notes"], "à finir");
}

// The list form leaves out the long texts and the per-game options and tells each local cover's
// version; its other members are the record's own.
TEST(GameListText, TheListFormCarriesTheViewsMembersAndTheCoversVersion) {
  TempHome home;
  const auto cover = home.data_dir() / "covers" / "1.png";
  std::filesystem::create_directories(cover.parent_path());
  testing::write_file(cover, "png");
  const auto when = std::chrono::time_point_cast<std::chrono::milliseconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(30));
  std::filesystem::last_write_time(cover, when);
  const std::int64_t when_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::file_clock::to_sys(when).time_since_epoch())
                                   .count();
  exec_sql(fmt::format(R"sql(
    INSERT INTO games (id, path, system, title, cover_path, notes, summary, launch_args, resolution, tags,
                       year, genres, developer, rating, favorite, missing, title_locked, metadata_checked)
      VALUES (1, '/g/1.iso', 'gamecube_wii', 'A', '{}', 'n', 's', '--x', '1080p', '["rpg"]', 2001, 'RPG',
              'Dév', 4, 1, 1, 1, 1);
    INSERT INTO games (id, path, system, title, cover_path) VALUES (2, '/g/2.gba', 'gba', 'B', 'https://img/2.jpg');
    INSERT INTO games (id, path, system, title, cover_path) VALUES (3, '/g/3.gba', 'gba', 'C', '/nowhere/3.png');
    INSERT INTO games (id, path, system, title) VALUES (4, '/g/4.gba', 'gba', 'D');
  )sql",
                       cover.string()));
  auto full = list_games();
  auto brief = list_games({.fields = "list"});
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(brief) << brief.error();
  auto records = nlohmann::ordered_json::parse(full->text());
  auto listed = nlohmann::ordered_json::parse(brief->text());
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id",       "path",       "system",         "title",       "cover_path", "cover_version",
                "favorite", "play_count", "play_time_secs", "last_played", "added_at",   "kind",
                "game_id",  "size_bytes", "missing",        "rating",      "tags",       "year",
                "genres",   "developer"}));
  for (std::size_t i = 0; i < listed.size(); ++i)
    for (const auto& [key, value] : listed[i].items()) {
      if (key == "cover_version") continue;
      EXPECT_EQ(value, records[i][key]) << key;
    }
  EXPECT_EQ(listed[0]["cover_version"], when_ms);
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_TRUE(listed[i]["cover_version"].is_null()) << i;

  // A cover written again under the same name gets a new version.
  std::filesystem::last_write_time(cover, when + std::chrono::seconds(5));
  auto again = nlohmann::json::parse(list_games({.game_id = 1, .fields = "list"})->text());
  EXPECT_EQ(again[0]["cover_version"], when_ms + 5000);

  // The column form: the list form's members in its key order, each an array over the same games in
  // the same order (a path and a cover as their folder's place and the rest), a piece of it as a piece
  // of the list form.
  for (const auto& [arguments, expected] : std::vector<std::pair<ListGamesArguments, ListGamesArguments>>{
           {{.fields = "columns"}, {.fields = "list"}},
           {{.limit = 2, .after_title = "A", .after_id = 1, .fields = "columns"},
            {.limit = 2, .after_title = "A", .after_id = 1, .fields = "list"}}}) {
    auto columns_text = list_games(arguments);
    ASSERT_TRUE(columns_text) << columns_text.error();
    auto columns = nlohmann::ordered_json::parse(columns_text->text());
    std::vector<std::string> column_keys;
    for (const auto& [key, values] : columns.items()) column_keys.push_back(key);
    EXPECT_EQ(column_keys,
              (std::vector<std::string>{
                  "id",         "path_folder",   "path_name", "system",     "title",          "cover_folder",
                  "cover_name", "cover_version", "favorite",  "play_count", "play_time_secs", "last_played",
                  "added_at",   "kind",          "game_id",   "size_bytes", "missing",        "rating",
                  "tags",       "year",          "genres",    "developer",  "folders",        "systems"}));
    EXPECT_EQ(records_from_columns(columns), nlohmann::ordered_json::parse(list_games(expected)->text()));
  }
}

// The column form sends each folder and each system once, whatever the paths and covers look like.
TEST(GameListText, TheColumnFormSendsEachFolderAndSystemOnce) {
  TempHome home;
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title, cover_path) VALUES (1, '/jeux/gba/a.gba', 'gba', 'A', '/d/covers/1.png');
    INSERT INTO games (id, path, system, title, cover_path)
      VALUES (2, '/jeux/gba/b.gba', 'ps2', 'B', 'https://img.example/box/2.jpg');
    INSERT INTO games (id, path, system, title, cover_path) VALUES (3, 'sans-dossier.iso', 'gba', 'C', '/d/covers/');
    INSERT INTO games (id, path, system, title, cover_path) VALUES (4, '/', 'gba', 'D', '');
    INSERT INTO games (id, path, system, title, cover_path) VALUES (5, '/jeux/gba/', 'n64', 'E', '/jeux/gba/5.png');
    INSERT INTO games (id, path, system, title) VALUES (6, '/jeux/Légende « é »/f.sfc', 'snes', 'F');
  )sql");
  auto columns_text = list_games({.fields = "columns"});
  ASSERT_TRUE(columns_text) << columns_text.error();
  auto columns = nlohmann::ordered_json::parse(columns_text->text());
  EXPECT_EQ(columns["folders"],
            nlohmann::ordered_json(
                {"/jeux/gba/", "/d/covers/", "https://img.example/box/", "", "/", "/jeux/Légende « é »/"}));
  EXPECT_EQ(columns["path_folder"], nlohmann::ordered_json({0, 0, 3, 4, 0, 5}));
  EXPECT_EQ(columns["path_name"],
            nlohmann::ordered_json({"a.gba", "b.gba", "sans-dossier.iso", "", "", "f.sfc"}));
  EXPECT_EQ(columns["cover_folder"], nlohmann::ordered_json({1, 2, 1, 3, 0, nullptr}));
  EXPECT_EQ(columns["cover_name"], nlohmann::ordered_json({"1.png", "2.jpg", "", "", "5.png", nullptr}));
  EXPECT_EQ(columns["systems"], nlohmann::ordered_json({"gba", "ps2", "n64", "snes"}));
  EXPECT_EQ(columns["system"], nlohmann::ordered_json({0, 1, 0, 0, 2, 3}));
  EXPECT_EQ(records_from_columns(columns),
            nlohmann::ordered_json::parse(list_games({.fields = "list"})->text()));
}

// The rows of recent games: the latest first, ties in title order, games without the date and
// missing games left out.
TEST(GameListText, TheRowOrdersGiveTheLatestPresentGamesFirst) {
  TempHome home;
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title, last_played, added_at) VALUES (1, '/g/1.gba', 'gba', 'b', 50, 10);
    INSERT INTO games (id, path, system, title, last_played, added_at) VALUES (2, '/g/2.gba', 'gba', 'A', 50, 30);
    INSERT INTO games (id, path, system, title, last_played, added_at) VALUES (3, '/g/3.gba', 'gba', 'c', 90, 20);
    INSERT INTO games (id, path, system, title, last_played, added_at, missing) VALUES (4, '/g/4.gba', 'gba', 'd', 99, 99, 1);
    INSERT INTO games (id, path, system, title, last_played, added_at, hidden) VALUES (5, '/g/5.gba', 'gba', 'e', 98, 98, 1);
    INSERT INTO games (id, path, system, title, added_at) VALUES (6, '/g/6.gba', 'gba', 'f', 40);
  )sql");
  struct Case {
    ListGamesArguments arguments;
    std::vector<std::int64_t> ids;
  };
  for (const auto& [arguments, ids] : std::vector<Case>{{{.order = "last_played"}, {3, 2, 1}},
                                                        {{.limit = 2, .order = "last_played"}, {3, 2}},
                                                        {{.order = "added_at"}, {6, 2, 3, 1}}}) {
    SCOPED_TRACE(*arguments.order);
    auto listed = list_games(arguments);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids_of(listed->text()), ids);
  }
}

TEST(GameListText, AHalfPlaceAnUnknownFormOrOrderIsRefused) {
  TempHome home;
  struct Case {
    ListGamesArguments arguments;
    std::string error;
  };
  for (const auto& [arguments, error] : std::vector<Case>{
           {{.after_title = "A"}, "list_games : afterTitle et afterId vont ensemble"},
           {{.after_id = 3}, "list_games : afterTitle et afterId vont ensemble"},
           {{.fields = "tout"}, "list_games : champs inconnus « tout »"},
           {{.order = "year"}, "list_games : ordre inconnu « year »"},
           {{.until_id = 3}, "list_games : untilTitle et untilId vont ensemble"},
           {{.every = 0}, "list_games : every compte au moins un jeu"},
           {{.limit = 5, .every = 2}, "list_games : every va seul"},
           {{.after_title = "A", .after_id = 1, .every = 2}, "list_games : every va seul"},
           {{.fields = "list", .every = 2}, "list_games : every va seul"},
           {{.after_title = "A", .after_id = 1, .order = "added_at"},
            "list_games : afterTitle, afterId, untilTitle et untilId suivent l'ordre des titres"},
           {{.order = "last_played", .until_title = "A", .until_id = 1},
            "list_games : afterTitle, afterId, untilTitle et untilId suivent l'ordre des titres"}}) {
    auto listed = list_games(arguments);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), error);
  }
}

// The whole list's text is written into room reserved once: outgrowing it would copy tens of
// megabytes into a buffer twice as large. Rows differ in how much of their text is keys and nulls.
TEST(GameListText, TheWholeListFitsTheRoomReservedForItWhateverTheRowsHold) {
  constexpr std::string_view kRows = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO games (path, system, title, kind, game_id, size_bytes, cover_path, genres, developer,
                       summary, notes, tags, year)
      SELECT {} FROM n;
  )sql";
  struct Case {
    const char* shape;
    const char* values;
  } cases[] = {
      {"bare", "'/g/' || i, 'gba', i, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"},
      {"scanned",
       "'/home/joueur/Jeux/GameCube/A/Game ' || i || ' (Europe) (En,Fr,De).rvz', 'gamecube_wii', 'Game ' || "
       "i, "
       "'gamecube', 'GALE01', 1459978240, NULL, NULL, NULL, NULL, NULL, NULL, NULL"},
      {"enriched",
       "'/jeux/ps1/Jeu ' || i || '.chd', 'ps1', 'Jeu ' || i, NULL, 'SLUS-00594', 700000000, "
       "'/home/joueur/.local/share/com.caldrenvoss.lumavrik/covers/' || i || '.jpg', 'Action, Aventure', "
       "'Studio Lumière', printf('%.300c', 'x'), 'Fini à 100 %', '[\"rpg\",\"co-op\"]', 1998"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    TempHome home;
    exec_sql(fmt::format(kRows, c.values));
    auto db = open_library();
    ASSERT_TRUE(db) << db.error();
    auto text = visible_games_json(*db);
    ASSERT_TRUE(text) << text.error();
    ASSERT_EQ(nlohmann::json::parse(text->text()).size(), 3000u);
    EXPECT_LE(text->text().size(), whole_list_reserve(*db));
  }
}

// However few the games, the whole list's text has a mapping of its own, which goes back to the
// system when the bridge frees it: taken from the building thread's arena, it stayed resident after
// the reply was sent. A piece of the list needs no such room.
TEST(GameListText, TheWholeListOfAFewGamesIsMappedApartInEveryForm) {
  TempHome home;
  exec_sql(R"sql(
    INSERT INTO games (id, path, system, title) VALUES (1, '/g/a.gba', 'gba', 'A');
    INSERT INTO games (id, path, system, title) VALUES (2, '/g/b.gba', 'gba', 'B');
  )sql");
  for (const char* fields : {"", "list", "columns"}) {
    SCOPED_TRACE(fields);
    ListGamesArguments whole;
    if (*fields) whole.fields = fields;
    auto text = list_games(whole);
    ASSERT_TRUE(text) << text.error();
    EXPECT_GE(text->text().capacity(), platform::kReturnedWholeBytes);
    ListGamesArguments piece = whole;
    piece.limit = 1;
    auto first = list_games(piece);
    ASSERT_TRUE(first) << first.error();
    EXPECT_LT(first->text().capacity(), platform::kReturnedWholeBytes);
    // A range with no limit of a piece's size may list every game: it gets the same room, rather
    // than growing to twice its size while it is built.
    ListGamesArguments no_piece_limit = whole;
    no_piece_limit.limit = 4294967295u;
    ListGamesArguments from_the_start = whole;
    from_the_start.after_title = "";
    from_the_start.after_id = 0;
    for (const auto& range : {no_piece_limit, from_the_start}) {
      auto listed = list_games(range);
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_GE(listed->text().capacity(), platform::kReturnedWholeBytes);
    }
  }
}

// Takes parts of `part` bytes, up to `most` of them.
class PartsSink final : public JsonSink {
 public:
  explicit PartsSink(std::size_t part, std::size_t most = SIZE_MAX) : part_(part), most_(most) {}
  std::size_t part_bytes() const override { return part_; }
  bool put(std::string part) override {
    if (parts.size() == most_) return false;
    parts.push_back(std::move(part));
    return true;
  }
  std::string joined() const {
    std::string text;
    for (const auto& part : parts) text += part;
    return text;
  }
  std::vector<std::string> parts;

 private:
  std::size_t part_;
  std::size_t most_;
};

// Written as it is sent, the list is the same text as built whole, in parts of about the size asked,
// in every form and range.
TEST(GameListText, TheListWrittenInPartsIsTheTextBuiltWhole) {
  TempHome home;
  std::string rows;
  for (int id = 1; id <= 300; ++id)
    rows += fmt::format(
        "INSERT INTO games (id, path, system, title, cover_path, notes) VALUES ({0}, '/g/{1}/t{0}.gba', "
        "'gba', 'Title \"{0}\" é', {2}, 'n');",
        id, id % 7, id % 3 == 0 ? fmt::format("'/covers/{}.png'", id) : std::string("NULL"));
  exec_sql(rows);
  ListGamesArguments range{
      .after_title = "title \"1", .after_id = 0, .until_title = "Title \"250", .until_id = 250};
  ListGamesArguments large_limit{.limit = 4294967295u};
  constexpr std::size_t kPart = 1024;
  for (const char* fields : {"", "list", "columns"}) {
    for (auto arguments : {ListGamesArguments{}, range, large_limit}) {
      if (*fields) arguments.fields = fields;
      SCOPED_TRACE(fmt::format("{} {}", fields, arguments.after_title.value_or("")));
      auto whole = list_games(arguments);
      ASSERT_TRUE(whole) << whole.error();
      auto stream = list_games_stream(arguments);
      ASSERT_TRUE(stream) << stream.error();
      PartsSink sink(kPart);
      ASSERT_TRUE(stream->write(sink)) << "written";
      EXPECT_EQ(sink.joined(), whole->text());
      EXPECT_GT(sink.parts.size(), 8u);
      // Each part is handed on once it is full, not much later: the list is never held whole.
      for (std::size_t i = 0; i + 1 < sink.parts.size(); ++i) {
        EXPECT_GE(sink.parts[i].size(), kPart);
        EXPECT_LT(sink.parts[i].size(), 4 * kPart);
      }
      // Whole, the stream gives the same text.
      auto again = list_games_stream(arguments);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->whole().value_or(JsonText()).text(), whole->text());
    }
  }  // The places of pieces too.
  for (std::uint64_t every : {1u, 7u}) {
    auto whole = list_games({.every = every});
    ASSERT_TRUE(whole) << whole.error();
    auto stream = list_games_stream({.every = every});
    ASSERT_TRUE(stream) << stream.error();
    PartsSink sink(kPart);
    ASSERT_TRUE(stream->write(sink)) << "written";
    EXPECT_EQ(sink.joined(), whole->text());
    EXPECT_GT(sink.parts.size(), every == 1 ? 4u : 0u);
  }
}

// A sink that takes no more stops the writer at once: no part is written past it.
TEST(GameListText, AListWhoseSinkStopsTakingPartsStopsThere) {
  TempHome home;
  std::string rows;
  for (int id = 1; id <= 200; ++id)
    rows += fmt::format(
        "INSERT INTO games (id, path, system, title) VALUES ({0}, '/g/{0}.gba', 'gba', 'T{0}');", id);
  exec_sql(rows);
  for (const char* fields : {"", "list", "columns"}) {
    SCOPED_TRACE(fields);
    ListGamesArguments arguments;
    if (*fields) arguments.fields = fields;
    auto stream = list_games_stream(arguments);
    ASSERT_TRUE(stream) << stream.error();
    PartsSink sink(256, 3);
    EXPECT_FALSE(stream->write(sink));
    EXPECT_EQ(sink.parts.size(), 3u);
  }
}

TEST(GameListText, AnEmptyLibraryIsAnEmptyArray) {
  TempHome home;
  auto listed = list_games();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->text(), "[]");
  // Every column is there, empty.
  auto columns = list_games({.fields = "columns"});
  ASSERT_TRUE(columns) << columns.error();
  auto parsed = nlohmann::ordered_json::parse(columns->text());
  EXPECT_EQ(parsed.size(), 24u);
  EXPECT_EQ(parsed.begin().key(), "id");
  for (const auto& [key, values] : parsed.items()) EXPECT_EQ(values, nlohmann::json::array()) << key;
  EXPECT_EQ(nlohmann::json::parse(list_games({.every = 1})->text()), nlohmann::json::array());
}

TEST(GameListText, AColumnOfTheWrongStorageClassFailsTheListAsTheRecordsDo) {
  for (const char* sql : {
           "INSERT INTO games (path, system, title, play_count) VALUES ('/g/a', 'gba', 'A', 'many')",
           "INSERT INTO games (path, system, title) VALUES ('/g/a', 'gba', X'41')",
           "INSERT INTO games (path, system, title, rating) VALUES ('/g/a', 'gba', 'A', 2.5)",
           "INSERT INTO games (path, system, title, size_bytes) VALUES ('/g/a', 'gba', 'A', 1.5)",
           "INSERT INTO games (path, system, title, notes) VALUES ('/g/a', 'gba', 'A', X'00')",
       }) {
    SCOPED_TRACE(sql);
    TempHome home;
    exec_sql(sql);
    auto db = open_library();
    ASSERT_TRUE(db) << db.error();
    auto text = visible_games_json(*db);
    auto records = list_visible_games(*db);
    ASSERT_FALSE(text);
    ASSERT_FALSE(records);
    EXPECT_EQ(text.error(), records.error());
    // The column form reads the view's members only: the notes are not among them.
    auto columns = visible_games_json(*db, {.fields = GameFields::Columns});
    auto listed = visible_games_json(*db, {.fields = GameFields::List});
    ASSERT_EQ(columns.has_value(), listed.has_value());
    if (!columns) {
      EXPECT_EQ(columns.error(), records.error());
    }
  }
}

}  // namespace
}  // namespace lumavrik::library
