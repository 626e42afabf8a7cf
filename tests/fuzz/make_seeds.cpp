// Writes the seed corpus of every fuzz target, each input built here from what the readers expect
// (disc headers, PARAM.SFO tables, cue sheets, packages, records and bridge messages):
//   make_seeds OUT_DIR   ->   OUT_DIR/<target>/<n>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "library/game.hpp"
#include "library/test_files.hpp"
#include "settings/settings.hpp"
#include "shell/command_table.hpp"

namespace {

namespace fs = std::filesystem;
using lumavrik::library::testing::be32;
using lumavrik::library::testing::SfoBuilder;
using lumavrik::library::testing::write_zip;
using nlohmann::json;
using nlohmann::ordered_json;

using Corpus = std::map<std::string, std::vector<std::string>>;

// Pads with `fill` or cuts to exactly `size` bytes. For example padded("GALE01", 32, '\0') gives
// the six letters followed by 26 NULs.
std::string padded(std::string text, std::size_t size, char fill = ' ') {
  text.resize(size, fill);
  return text;
}

// One byte, as read by Input::choice at the front of a target's input.
std::string choice(std::uint8_t byte) {
  return std::string(1, static_cast<char>(byte));
}

// The first byte picks the file extension by its index in candidate_extensions, which aborts for a
// name not in that list. The second byte is the layout: bit 1 copies the bytes to 0x8000, bit 2 to
// 0x10000, and bit 4 makes the scan take 800,000,000 bytes as the size read.
std::string candidate(std::string_view extension, std::uint8_t layout, const std::string& bytes) {
  return choice(lumavrik::fuzz::extension_choice(extension)) + choice(layout) + bytes;
}

void classification(Corpus& corpus) {
  auto& seeds = corpus["classification"];
  std::string gamecube = padded("GALE01", 32, '\0');
  // Writes a big-endian word over bytes 28 to 31 of the 32-byte header.
  gamecube.replace(28, 4, be32(0xC2339F3D));
  seeds.push_back(candidate("iso", 0, gamecube));
  seeds.push_back(candidate("gcm", 0, gamecube));
  std::string wii = padded("RMCE01", 32, '\0');
  wii.replace(24, 4, be32(0x5D1C9EA3));
  seeds.push_back(candidate("iso", 0, wii));
  // A 96-byte header with a big-endian 2 at offset 72 and a six-letter id at offset 88.
  std::string rvz = padded("RVZ\x01", 96, '\0');
  rvz.replace(72, 4, be32(2));
  rvz.replace(88, 6, "RMCE01");
  seeds.push_back(candidate("rvz", 0, rvz));
  // The id follows straight after the 512-byte padded block.
  seeds.push_back(candidate("wbfs", 0, padded("WBFS", 512, '\0') + "RSPE01"));
  // ISO volume descriptors (the bytes go to 0x8000 too) naming each PlayStation and the PSP.
  auto volume = [](const std::string& identifier, const std::string& boot) {
    // The literal is split so the compiler does not read "\x01CD" as one hex escape. The result is
    // type byte 1, "CD001", version byte 1 and a NUL, eight bytes in all. Next come the identifier
    // padded to 32 spaces, eight NULs and the boot text.
    return padded(
               "\x01"
               "CD001\x01",
               8, '\0') +
           padded(identifier, 32) + padded("", 8, '\0') + boot;
  };
  // Layout 1 also copies the bytes to 0x8000, where the classification target expects volume
  // descriptors.
  seeds.push_back(candidate("iso", 1, volume("PLAYSTATION", "BOOT2 = cdrom0:\\SLUS_200.62;1\r\n")));
  seeds.push_back(candidate("iso", 1, volume("PLAYSTATION", "BOOT = cdrom:\\SCUS_944.55;1\r\n")));
  // Layout 5 is bits 1 and 4: the descriptor has no boot text, and the large size read is all that
  // is left to decide between the two systems.
  seeds.push_back(candidate("iso", 5, volume("PLAYSTATION", "")));
  seeds.push_back(candidate("iso", 1, volume("PSP GAME", "")));
  // Layout 2 copies the text to 0x10000 as well.
  seeds.push_back(candidate("iso", 2, "MICROSOFT*XBOX*MEDIA"));
  seeds.push_back(candidate("chd", 0, "MComprHD"));
  seeds.push_back(candidate("m3u", 0, "disc1.cue\ndisc2.cue\n"));
  seeds.push_back(candidate("gba", 0, padded("", 192, '\0')));
  seeds.push_back(candidate("bin", 0, "SEGA SEGASATURN"));
  // A Mega Drive image's vector table and header, and the README.md beside it.
  seeds.push_back(candidate(
      "md", 0,
      be32(0x00FFFE00) + be32(0x00000206) + padded("", 248, '\0') + "SEGA MEGA DRIVE (C)SEGA 1991.APR"));
  seeds.push_back(candidate("md", 0, "# Homebrew\n\nR\xC3\xA9sum\xC3\xA9 : build with make.\n"));
}

// Reused as the parameter table inside the first package seed.
std::string sfo() {
  return SfoBuilder()
      .text("TITLE", "Un jeu")
      .text("TITLE_ID", "NPUB31154")
      .text("CATEGORY", "DG")
      .integer("PARENTAL_LEVEL", 3)
      .build();
}

void param_sfo(Corpus& corpus) {
  auto& seeds = corpus["param_sfo"];
  seeds.push_back(sfo());
  seeds.push_back(SfoBuilder().text("TITLE", "Vita").text("TITLE_ID", "PCSE00120").build());
  seeds.push_back(SfoBuilder().text("TITLE", "court").announce(40).build());
  seeds.push_back(SfoBuilder()
                      .entry({.key = "TITLE", .value = "xx", .length = 4096})
                      .entry({.key = "TITLE_ID", .value = "A"})
                      .build());
}

void cue_sheets(Corpus& corpus) {
  auto& seeds = corpus["cue_sheet"];
  const std::string sheet =
      "FILE \"track01.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  // The cue target reads the sheet up to this NUL and writes everything after it to track01.bin.
  seeds.push_back(sheet + '\0' + "SEGA SEGASATURN ");
  // Sixteen 0xFF bytes push the text away from the start of the track file.
  seeds.push_back(sheet + '\0' + padded("", 16, '\xFF') + "SEGA SEGASATURN ");
  seeds.push_back(sheet + '\0' + "PLAYSTATION");
  // A lowercase keyword and a NUL with nothing after it, so the track file is empty.
  seeds.push_back(std::string("REM nothing\nfile \"track01.bin\"\n") + '\0');
}

void packages(Corpus& corpus) {
  // The folder lives for the whole function. Each zip is written to the same path and read back
  // before the next one overwrites it.
  lumavrik::testing::TempFolder folder;
  auto zip = [&](const std::vector<lumavrik::library::testing::ZipEntry>& entries) {
    return lumavrik::testing::read_file(write_zip(folder / "seed.vpk", entries));
  };
  auto& seeds = corpus["vpk"];
  seeds.push_back(zip({{"sce_sys/param.sfo", sfo()}, {"eboot.bin", "SCE"}}));
  seeds.push_back(zip({{"eboot.bin", "SCE"}}));
  seeds.push_back(zip({{"sce_sys/PARAM.SFO", "not a table"}}));
}

void playstation_folders(Corpus& corpus) {
  auto& seeds = corpus["playstation_folders"];
  seeds.push_back(choice(0) + SfoBuilder().text("TITLE", "PS3").text("TITLE_ID", "BLES00001").build());
  seeds.push_back(choice(1) + SfoBuilder().text("TITLE", "PS4").text("TITLE_ID", "CUSA00001").build());
  seeds.push_back(choice(2) + R"({"titleId": "PPSA01234", "localizedParameters": {"defaultLanguage": "fr-FR",
    "fr-FR": {"titleName": "Un jeu"}, "en-US": {"titleName": "A game"}}})");
  seeds.push_back(choice(2) + R"({"titleId": 5, "localizedParameters": []})");
  // A Vita game's file in the PlayStation 4 layout, a PlayStation 4 patch, a title on two lines and a
  // parameter file written with a byte-order mark.
  seeds.push_back(choice(1) + SfoBuilder()
                                  .text("TITLE", "Persona 4 Golden")
                                  .text("TITLE_ID", "PCSE00120")
                                  .integer("PSP2_SYSTEM_VER", 0x03550000)
                                  .build());
  seeds.push_back(
      choice(1) +
      SfoBuilder().text("CATEGORY", "gp").text("TITLE", "Bloodborne").text("TITLE_ID", "CUSA00900").build());
  seeds.push_back(choice(0) + SfoBuilder().text("TITLE", "METAL GEAR SOLID 4\nGUNS OF THE PATRIOTS").build());
  seeds.push_back(
      choice(2) + "\xEF\xBB\xBF" +
      R"({"titleId": "PPSA01325", "localizedParameters": {"en-US": {"titleName": "ASTRO's\r\nPLAYROOM"}}})");
}

// Sets every field with a non-default value so the exported record carries each key.
lumavrik::library::Game full_game() {
  lumavrik::library::Game game;
  game.id = 7;
  game.path = "/jeux/gba/Un jeu.gba";
  game.system = "gba";
  game.title = "Un jeu";
  game.cover_path = "/covers/7.png";
  game.favorite = true;
  game.play_count = 3;
  game.play_time_secs = 3600;
  game.last_played = 1700000000;
  game.added_at = 1690000000;
  game.size_bytes = 16777216;
  game.rating = 4;
  game.notes = "Très bien\n";
  game.tags = {"rpg", "co-op"};
  game.year = 2004;
  game.genres = "RPG";
  return game;
}

void imports(Corpus& corpus) {
  auto& seeds = corpus["import_decoder"];
  auto game = full_game();
  seeds.push_back("[" + lumavrik::library::game_json_pretty(game) + "]");
  ordered_json values = ordered_json::array();
  // The same game as a list of bare values in field order, so the decoder meets an entry that is
  // an array, not an object.
  for (const auto& [key, value] : ordered_json(game).items()) values.push_back(value);
  seeds.push_back("[" + values.dump() + "]");
  seeds.push_back(R"([{"path": "/a.gba", "system": "gba", "title": "A"}])");
  seeds.push_back("[]");
  // Keys whose values have the wrong JSON types.
  seeds.push_back(R"([{"id": 1.5, "path": 3}])");
}

void settings_records(Corpus& corpus) {
  auto& seeds = corpus["settings_codec"];
  lumavrik::settings::Settings settings;
  // A default record first, then one with folders, a theme, an engine path and fullscreen set.
  seeds.push_back(lumavrik::settings::settings_to_indented_json(settings));
  settings.folders = {"/jeux", "/autres jeux"};
  settings.theme = "light";
  settings.engine_paths = {{"ps2", "/emu/pcsx2"}};
  settings.fullscreen = true;
  auto object = lumavrik::settings::settings_to_json(settings);
  seeds.push_back(object.dump(2));
  json list = json::array();
  // The record's values with their keys dropped, so the codec meets an array.
  for (const auto& [key, value] : object.items()) list.push_back(json(value));
  seeds.push_back(list.dump());
  // The same key appears twice with different values.
  seeds.push_back(R"({"theme": "dark", "theme": "light"})");
}

// Gives each parameter kind a value of a matching JSON type. Every kind not listed gets the string
// "ds".
json sample_argument(lumavrik::shell::ParamKind kind) {
  using lumavrik::shell::ParamKind;
  switch (kind) {
    case ParamKind::Integer:
    case ParamKind::OptionalInteger:
    case ParamKind::OptionalUnsigned:
      return 1;
    case ParamKind::Boolean:
      return true;
    case ParamKind::TextList:
      return {"rpg", "co-op"};
    case ParamKind::SettingsRecord:
      return json(lumavrik::settings::settings_to_json(lumavrik::settings::Settings{}));
    default:
      return "ds";
  }
}

json sample_arguments(const lumavrik::shell::CommandDescriptor& command) {
  json args = json::object();
  for (const auto& param : command.params)
    if (lumavrik::shell::from_request(param.kind)) args[std::string(param.key)] = sample_argument(param.kind);
  return args;
}

void command_arguments(Corpus& corpus) {
  auto& seeds = corpus["command_arguments"];
  const auto table = lumavrik::shell::command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Byte i picks command i, since the target takes the index modulo the table size, and byte 0
    // selects the JSON path. The cast wraps past 255.
    seeds.push_back(choice(static_cast<std::uint8_t>(i)) + choice(0) + sample_arguments(table[i]).dump());
    if (!table[i].params.size()) continue;
    // Byte 1 selects the raw-bytes path, seeded only for commands that take parameters.
    seeds.push_back(choice(static_cast<std::uint8_t>(i)) + choice(1) + "\x01\x02");
  }
}

void bridge_frames(Corpus& corpus) {
  auto& seeds = corpus["bridge_frame"];
  const auto text = choice(0);
  const auto binary = choice(1);
  for (const auto& command : lumavrik::shell::command_table())
    seeds.push_back(
        text + json{{"id", seeds.size()}, {"cmd", command.name}, {"args", sample_arguments(command)}}.dump());
  seeds.push_back(text +
                  R"({"id": "a", "shell": "dialog.open", "args": {"directory": true, "title": "Dossier"}})");
  // Ids of a fraction and of an array, and then no id at all.
  seeds.push_back(text + R"({"id": 2.5, "shell": "window.close"})");
  seeds.push_back(text + R"({"id": [1], "cmd": "list_games"})");
  seeds.push_back(text + R"({"cmd": "list_games"})");
  seeds.push_back(binary + R"({"id": 9, "cmd": "set_favorite", "args": {"gameId": 1, "favorite": true}})");
  // A binary frame whose body is not JSON.
  seeds.push_back(binary + "\x00\x01\x02");
  // Not one whole JSON text: refused when the id comes before the fault.
  seeds.push_back(text + R"({"id": 14, "cmd": "get_settings"})" + std::string("\0garbage", 8));
  // A lone high-surrogate escape inside the title string.
  seeds.push_back(text + R"({"id": 15, "cmd": "rename_game", "args": {"gameId": 1, "title": "\ud800"}})");
}

}  // namespace

int main(int argc, char** argv) {
  // Any other argument count prints usage and exits with status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR\n");
    return 2;
  }
  Corpus corpus;
  classification(corpus);
  param_sfo(corpus);
  cue_sheets(corpus);
  packages(corpus);
  playstation_folders(corpus);
  imports(corpus);
  settings_records(corpus);
  command_arguments(corpus);
  bridge_frames(corpus);
  const fs::path out = argv[1];
  for (const auto& [target, seeds] : corpus) {
    // Emptying each target's folder first keeps seeds from an earlier run with more inputs from
    // staying behind.
    fs::remove_all(out / target);
    fs::create_directories(out / target);
    for (std::size_t i = 0; i < seeds.size(); ++i)
      lumavrik::fuzz::put(out / target / std::to_string(i), seeds[i]);
  }
  return 0;
}
