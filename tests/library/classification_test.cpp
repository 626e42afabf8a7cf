/*
 * Tests the path classifier that decides which system a file belongs to and what game it is. SetUp
 * writes one tree of PlayStation game folders, disc images, cue sheets and Mega Drive files, and
 * one table gives the expected result for each path. Every table row is checked through both
 * classify_path and classify_path_text, with the size a scan would pass. Further tests cover pipes
 * and devices standing in for files, folder-name rules, dump folder names, the ASCII-only child
 * lookup and the Saturn cue check. The helpers build the expected values and the header bytes that
 * each image check reads.
 */
#include "library/classification.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/test_files.hpp"

namespace lumavrik::library {
namespace {

using namespace std::string_literals;

using namespace testing;

// Argument order (system, id, title, kind) differs from the field order, and designated
// initializers must follow declaration order, so kind is written first. The system id is
// dereferenced unchecked, so it must name a row of the system table.
std::optional<Classification> is(std::string_view system, std::optional<std::string> game_id = std::nullopt,
                                 std::optional<std::string> title = std::nullopt,
                                 std::optional<std::string> kind = std::nullopt) {
  return Classification{.kind = std::move(kind),
                        .game_id = std::move(game_id),
                        .title = std::move(title),
                        .system = *system_by_id(system)};
}
// An empty optional is what the classifier returns for a file it does not take as a game.
const std::optional<Classification> kNotAGame = std::nullopt;

// Writes a 32-byte image start with the six-character id at offset 0 and a fixed be32 word at
// offset 28. gc/Game.ISO built this way yields kind gamecube with id GALE01, while roms/plain.gcm,
// 32 zero bytes, is not a game.
std::string gamecube_header(std::string_view id) {
  std::string h(32, '\0');
  h.replace(0, 6, id);
  h.replace(28, 4, be32(0xC2339F3D));
  return h;
}

// Builds a 48-byte volume descriptor with "CD001" at offset 1 and "PLAYSTATION", padded with
// spaces to 32 bytes, at offset 8. SetUp places it at 0x8000 of PS2/one.iso, beside "BOOT =
// cdrom:" at 0x9000, and that image is classified ps1 even inside a PS2 folder.
std::string playstation_descriptor() {
  std::string d(48, '\0');
  d.replace(1, 5, "CD001");
  d.replace(8, 32, "PLAYSTATION                     ");
  return d;
}

// The first 0x200 bytes of a Mega Drive image: the 68000's 64 vectors (stack pointer, entry point,
// handlers), then the header naming the console.
std::string mega_drive_start() {
  // Two words, then 62 more in the loop, make 64 four-byte vectors, 0x100 bytes in all.
  std::string start = be32(0x00FFFE00) + be32(0x00000206);
  for (int vector = 2; vector < 64; ++vector) start += be32(0x00000200);
  // The 32-character header text brings the start to 0x120 bytes, and spaces fill it up to exactly
  // 0x200.
  start += "SEGA GENESIS    (C)SEGA 1991.APR";
  start += std::string(0x200 - start.size(), ' ');
  return start;
}

// Builds a 64-byte track with the Saturn text at byte offset at. The cue tests use offsets 16 and
// 0, both read as Saturn, and offset 1, which falls back to ps1.
std::string saturn_track(std::uint64_t at) {
  std::string t(64, '\0');
  t.replace(at, 15, "SEGA SEGASATURN");
  return t;
}

// Every precedence rule of the classification over one generated tree.
class ClassificationTree : public ::testing::Test {
 protected:
  // Writes every file of the tree once, before each test. The files that different cases share
  // must be written before they are read.
  void SetUp() override {
    // Writes bytes at a path relative to root_.
    const auto w = [&](const char* relative, std::string_view bytes) { write_file(root_ / relative, bytes); };
    // Two-key parameter tables that several game folders reuse. sfo_untitled has no TITLE, so the
    // folder name must supply the title.
    const std::string sfo_ps3 = SfoBuilder().text("TITLE_ID", "BLUS30001").text("TITLE", "Three").build();
    const std::string sfo_ps4 = SfoBuilder().text("TITLE_ID", "CUSA00001").text("TITLE", "Four").build();
    const std::string sfo_untitled = SfoBuilder().text("TITLE_ID", "CUSA00002").build();

    // Names first: the three PlayStation game-folder forms.
    w("ps3a/Alpha/PS3_GAME/USRDIR/EBOOT.BIN", "x");
    // The standard PlayStation 3 layout: both id and title come from PARAM.SFO.
    w("ps3a/Alpha/PS3_GAME/PARAM.SFO", sfo_ps3);
    // Lower-case folder names and an eboot nested one folder deeper still count. The table has no
    // TITLE here, so the title is the folder Beta.
    w("ps3b/Beta/ps3_game/usrdir/bin/eboot.bin", "x");
    w("ps3b/Beta/ps3_game/param.sfo", SfoBuilder().text("TITLE_ID", "NPEB00002").build());
    // There is no PARAM.SFO: the game keeps no id and takes its folder's name as its title.
    w("ps3c/Gamma/PS3_GAME/USRDIR/EBOOT.BIN", "x");
    // USRDIR with no PS3_GAME above it is not a game, even though a PlayStation 4 parameter file
    // sits under it.
    w("ps3d/Delta/USRDIR/EBOOT.BIN", "x");
    w("ps3d/Delta/USRDIR/sce_sys/param.sfo", sfo_ps4);
    // The folder and file names are in mixed case. defaultLanguage fr-FR picks "Écho" over the
    // en-US name.
    w("ps5a/Echo/eboot.bin", "x");
    w("ps5a/Echo/Sce_Sys/PARAM.JSON",
      R"({"titleId":"PPSA00001","localizedParameters":{"defaultLanguage":"fr-FR",
          "fr-FR":{"titleName":"Écho"},"en-US":{"titleName":"Echo"}}})");
    // A numeric titleId gives no id. The default de-DE entry is absent, so the en-US name "Fox US"
    // is used.
    w("ps5b/Fox/eboot.bin", "x");
    w("ps5b/Fox/sce_sys/param.json",
      R"({"titleId":7,"localizedParameters":{"defaultLanguage":"de-DE","en-US":{"titleName":"Fox US"}}})");
    // The default ja-JP entry exists but has no titleName. The expected title is the folder's
    // name, Golf, not the en-US name.
    w("ps5c/Golf/EBOOT.bin", "x");
    w("ps5c/Golf/sce_sys/param.json",
      R"({"localizedParameters":{"defaultLanguage":"ja-JP","ja-JP":{},"en-US":{"titleName":"Golf US"}}})");
    // Truncated JSON still leaves a ps5 game, with no id and the folder's name as its title.
    w("ps5d/Hotel/eboot.bin", "x");
    w("ps5d/Hotel/sce_sys/param.json", R"({"titleId":"PPSA00004",)");
    // A UTF-8 byte-order mark before the JSON is accepted and the id is read.
    w("ps5e/India/eboot.bin", "x");
    w("ps5e/India/sce_sys/param.json", "\xEF\xBB\xBF{\"titleId\":\"PPSA00005\"}");
    // The std::string literal keeps the NUL and the bytes after it. The game is still ps5 but has
    // no id and takes its folder's name.
    w("ps5h/Papa/eboot.bin", "x");
    w("ps5h/Papa/sce_sys/param.json", "{\"titleId\":\"PPSA00006\"}\0garbage"s);
    // The JSON holds an invalid UTF-8 byte. The param.sfo beside it wins, giving ps4 CUSA00001
    // "Four".
    w("ps5f/Juliet/eboot.bin", "x");
    w("ps5f/Juliet/sce_sys/param.json", "{\"titleId\":\"\xFF\"}");
    w("ps5f/Juliet/sce_sys/param.sfo", sfo_ps4);
    // The same invalid JSON with no param.sfo beside it makes the folder not a game, unlike the
    // truncated JSON in Hotel.
    w("ps5g/Kilo/eboot.bin", "x");
    w("ps5g/Kilo/sce_sys/param.json", "{\"titleId\":\"\xFF\"}");
    w("ps4a/Lima/eboot.bin", "x");
    w("ps4a/Lima/sce_sys/param.sfo", sfo_ps4);
    // Unparseable bytes in param.sfo still give ps4, with no id and the folder's name as title.
    w("ps4b/Mike/eboot.bin", "x");
    w("ps4b/Mike/sce_sys/param.sfo", "not a parameter file");
    // The id is read from the table and the title falls back to the folder's name, November.
    w("ps4c/November/eboot.bin", "x");
    w("ps4c/November/sce_sys/param.sfo", sfo_untitled);
    // A PlayStation 5 parameter file written with a byte-order mark.
    w("ps5i/ASTRO's PLAYROOM/eboot.bin", "x");
    // The title's "\r\n" is expected to come out as one space: "ASTRO's PLAYROOM".
    w("ps5i/ASTRO's PLAYROOM/sce_sys/param.json",
      "\xEF\xBB\xBF{\"titleId\":\"PPSA01325\",\"localizedParameters\":{\"defaultLanguage\":\"en-US\","
      "\"en-US\":{\"titleName\":\"ASTRO's\\r\\nPLAYROOM\"}}}");
    // A PlayStation 3 title the parameter file breaks over two lines.
    w("ps3e/Metal Gear Solid 4 - Guns of the Patriots (USA)/PS3_GAME/USRDIR/EBOOT.BIN", "x");
    // The "\n" inside TITLE becomes a single space in the expected title.
    w("ps3e/Metal Gear Solid 4 - Guns of the Patriots (USA)/PS3_GAME/PARAM.SFO",
      SfoBuilder()
          .text("TITLE_ID", "BLUS30109")
          .text("TITLE", "METAL GEAR SOLID 4\nGUNS OF THE PATRIOTS")
          .build());
    // A PlayStation 4 game with its update and an add-on installed beside it.
    w("ps4u/CUSA00900/eboot.bin", "x");
    // Category gd is accepted as a ps4 game. The gp and ac folders that follow, with the same
    // title id, are not games.
    w("ps4u/CUSA00900/sce_sys/param.sfo", SfoBuilder()
                                              .text("CATEGORY", "gd")
                                              .text("TITLE", "Bloodborne\u2122")
                                              .text("TITLE_ID", "CUSA00900")
                                              .build());
    w("ps4u/CUSA00900-UPDATE/eboot.bin", "x");
    w("ps4u/CUSA00900-UPDATE/sce_sys/param.sfo", SfoBuilder()
                                                     .text("CATEGORY", "gp")
                                                     .text("TITLE", "Bloodborne\u2122")
                                                     .text("TITLE_ID", "CUSA00900")
                                                     .build());
    w("ps4u/CUSA00900-DLC/eboot.bin", "x");
    w("ps4u/CUSA00900-DLC/sce_sys/param.sfo", SfoBuilder()
                                                  .text("CATEGORY", "ac")
                                                  .text("TITLE", "The Old Hunters")
                                                  .text("TITLE_ID", "CUSA00900")
                                                  .build());
    // Vita games dumped as folders, which have the PlayStation 4 layout: by their title id, by the
    // Vita's own keys (an integer entry, and a text one of a homebrew's file), or both.
    w("vita/app/PCSE00120/eboot.bin", "x");
    // Each of these three Vita folders has the PlayStation 4 layout yet is expected to be no game:
    // one by its PSP2 integer key, one by its title id alone, one by its PSP2_DISP_VER text key.
    w("vita/app/PCSE00120/sce_sys/param.sfo", SfoBuilder()
                                                  .text("CATEGORY", "gd")
                                                  .integer("PSP2_SYSTEM_VER", 0x03550000)
                                                  .text("STITLE", "P4G")
                                                  .text("TITLE", "Persona 4 Golden")
                                                  .text("TITLE_ID", "PCSE00120")
                                                  .build());
    w("vita/app/PCSB00245/eboot.bin", "x");
    w("vita/app/PCSB00245/sce_sys/param.sfo", SfoBuilder().text("TITLE_ID", "PCSB00245").build());
    w("vita/app/VITASHELL/eboot.bin", "x");
    w("vita/app/VITASHELL/sce_sys/param.sfo", SfoBuilder()
                                                  .text("PSP2_DISP_VER", "03.600")
                                                  .text("TITLE", "VitaShell")
                                                  .text("TITLE_ID", "VITASHELL")
                                                  .build());
    // sce_sys.txt is a file, not the sce_sys folder, so this eboot.bin is not a game.
    w("lone/Oscar/eboot.bin", "x");
    w("lone/Oscar/sce_sys.txt", "x");

    // Extensions.
    w("gc/Game.ISO", gamecube_header("GALE01"));
    // Unreadable .iso images are placed by their folder: PSP gives psp, while Dreamcast and misc
    // give no game.
    w("PSP/unknown.iso", std::string(100, 'u'));
    w("Dreamcast/unknown.iso", std::string(100, 'u'));
    w("misc/unknown.iso", std::string(100, 'u'));
    // Sparse files keep these images small on disk while their markers sit at 0x10000 or 0x8000.
    write_sparse(root_ / "xb/halo.iso", 0x20000, {{0x10000, "MICROSOFT*XBOX*MEDIA"}});
    write_sparse(root_ / "PS2/one.iso", 0x20000,
                 {{0x8000, playstation_descriptor()}, {0x9000, "BOOT = cdrom:"}});
    // The same .m3u is psp in a PSP folder and ps1 elsewhere. The .cso in a PS2 folder is psp, so
    // the extension outranks that folder.
    w("PSP/rom.m3u", "a.cue");
    w("roms/list.m3u", "a.cue");
    w("PS2/handheld.cso", "x");
    w("roms/track.bin", "x");
    // A 95-byte .rvz, a .bin track, an extension-less name, a bare ".nds" and a name with an
    // invalid UTF-8 byte are all expected to be rejected.
    w("roms/short.rvz", std::string(95, '\0'));
    // An empty .wad is still kind wii.
    w("roms/empty.wad", "");
    w("roms/plain.gcm", std::string(32, '\0'));
    // Expected as kind wii with id RMCP01, read from byte 512.
    w("roms/Disc.WBFS", std::string(512, '\0') + "RMCP01");
    w("roms/packed.gcz", "x");
    w("roms/Pokemon.NDS", "x");
    w("roms/noext", "x");
    w("roms/.nds", "x");
    w("roms/notes.txt", "x");
    w("roms/not-a-zip.vpk", "x");
    w("roms/name-\xFF.nds", "x");

    // Mega Drive images and the documents beside them in homebrew folders.
    w("md/Sonic.md", mega_drive_start() + std::string(0x1000, '\0'));
    w("md/README.md", "# Homebrew pack\n\nBuild with `make`, then run `Game.md` in any emulator.\n");
    w("md/CHANGES.md", "");
    // UTF-8 text whose 512th byte starts a two-byte letter.
    w("md/NOTES.md", std::string(511, '-') + "\xC3\xA9 suite\n");
    w("md/latin1.md", "R\xE9sum\xE9 du jeu\n");

    // Cue sheets.
    w("sat/Saturn Game.cue", "REM x\r\n  file \"Track 01.bin\" BINARY\r\n");
    w("sat/Track 01.bin", saturn_track(16));
    // The file name differs in case from the file on disk, so the track is not found and the sheet
    // falls back to ps1.
    w("sat/Other.cue", "FILE \"TRACK 01.BIN\" BINARY\n");  // names differ in case from the file
    // Only the first FILE line is read. Its unquoted name matches no file, so the quoted second
    // line is never tried.
    w("sat/quoteless.cue", "FILE Track01.bin BINARY\nFILE \"Track 01.bin\" BINARY\n");
    // The second line points at the Saturn track, but only the first is read. The TurboGrafx-16
    // folder then gives pcengine.
    w("TurboGrafx-16/quoteless.cue", "FILE Track01.bin BINARY\nFILE \"../sat/Track 01.bin\" BINARY\n");
    w("sat/at-zero.cue", "FILE \"zero.bin\" BINARY\n");
    w("sat/zero.bin", saturn_track(0));
    w("sat/at-one.cue", "FILE \"one.bin\" BINARY\n");
    w("sat/one.bin", saturn_track(1));
    // A cue sheet above the size limit is not read at all.
    const std::string head = "FILE \"Track 01.bin\" BINARY\n";
    // A 17 MiB sparse sheet whose first line names the Saturn track is expected as ps1, because a
    // sheet this large is not read.
    write_sparse(root_ / "sat/huge.cue", 17 * 1024 * 1024, {{0, head}});
  }

  // Owns the temporary tree. root_ is initialized from it, so dir_ must stay declared first.
  TempFolder dir_;
  fs::path root_ = dir_.path();
};

// Paths never written, such as PS2/absent.iso or roms/absent.vpk, test what the path alone
// decides.
TEST_F(ClassificationTree, EachFileGetsTheRuleThatComesFirst) {
  struct Case {
    std::string path;
    // The size the caller reports. Some rules read it instead of the file, for example .chd at
    // 1'258'291'200 bytes is ps1 and one byte more is ps2.
    std::uint64_t size;
    std::optional<Classification> expected;
  } cases[] = {
      {"ps3a/Alpha/PS3_GAME/USRDIR/EBOOT.BIN", 0, is("ps3", "BLUS30001", "Three")},
      {"ps3b/Beta/ps3_game/usrdir/bin/eboot.bin", 0, is("ps3", "NPEB00002", "Beta")},
      {"ps3c/Gamma/PS3_GAME/USRDIR/EBOOT.BIN", 0, is("ps3", std::nullopt, "Gamma")},
      {"ps3d/Delta/USRDIR/EBOOT.BIN", 0, kNotAGame},
      {"ps5a/Echo/eboot.bin", 0, is("ps5", "PPSA00001", "Écho")},
      {"ps5b/Fox/eboot.bin", 0, is("ps5", std::nullopt, "Fox US")},
      {"ps5c/Golf/EBOOT.bin", 0, is("ps5", std::nullopt, "Golf")},
      {"ps5d/Hotel/eboot.bin", 0, is("ps5", std::nullopt, "Hotel")},
      {"ps5e/India/eboot.bin", 0, is("ps5", "PPSA00005", "India")},
      {"ps5i/ASTRO's PLAYROOM/eboot.bin", 0, is("ps5", "PPSA01325", "ASTRO's PLAYROOM")},
      {"ps3e/Metal Gear Solid 4 - Guns of the Patriots (USA)/PS3_GAME/USRDIR/EBOOT.BIN", 0,
       is("ps3", "BLUS30109", "METAL GEAR SOLID 4 GUNS OF THE PATRIOTS")},
      {"ps4u/CUSA00900/eboot.bin", 0, is("ps4", "CUSA00900", "Bloodborne\u2122")},
      {"ps4u/CUSA00900-UPDATE/eboot.bin", 0, kNotAGame},
      {"ps4u/CUSA00900-DLC/eboot.bin", 0, kNotAGame},
      {"vita/app/PCSE00120/eboot.bin", 0, kNotAGame},
      {"vita/app/PCSB00245/eboot.bin", 0, kNotAGame},
      {"vita/app/VITASHELL/eboot.bin", 0, kNotAGame},
      {"ps5h/Papa/eboot.bin", 0, is("ps5", std::nullopt, "Papa")},
      {"ps5f/Juliet/eboot.bin", 0, is("ps4", "CUSA00001", "Four")},
      {"ps5g/Kilo/eboot.bin", 0, kNotAGame},
      {"ps4a/Lima/eboot.bin", 0, is("ps4", "CUSA00001", "Four")},
      {"ps4b/Mike/eboot.bin", 0, is("ps4", std::nullopt, "Mike")},
      {"ps4c/November/eboot.bin", 0, is("ps4", "CUSA00002", "November")},
      {"lone/Oscar/eboot.bin", 0, kNotAGame},

      {"gc/Game.ISO", 32, is("gamecube_wii", "GALE01", std::nullopt, "gamecube")},
      {"PSP/unknown.iso", 100, is("psp")},
      {"Dreamcast/unknown.iso", 100, kNotAGame},
      {"misc/unknown.iso", 100, kNotAGame},
      {"PS2/absent.iso", 0, is("ps2")},
      {"misc/absent.iso", 0, kNotAGame},
      {"xb/halo.iso", 0, is("xbox")},
      {"PS2/one.iso", 0, is("ps1")},  // the image itself outranks its folder

      {"Games/Sega Saturn/a.chd", 0, is("saturn")},
      {"Games/b.chd", 1'258'291'200, is("ps1")},
      {"Games/b.chd", 1'258'291'201, is("ps2")},
      {"Games/b.CHD", 0, is("ps1")},
      {"ps2/psx/c.chd", 0, is("ps2")},
      {"psx/ps2/c.chd", 0, is("ps2")},
      {"PS2 Games/c.chd", 2'000'000'000, is("ps2")},
      {"PS2 Games/c.chd", 0, is("ps1")},
      {"Dreamcast/c.chd", 0, is("dreamcast")},

      {"roms/not-a-zip.vpk", 1, is("psvita")},
      {"roms/absent.vpk", 0, is("psvita")},

      {"sat/Saturn Game.cue", 0, is("saturn")},
      {"sat/Other.cue", 0, is("ps1")},      // the name's letter case counts on Linux
      {"sat/quoteless.cue", 0, is("ps1")},  // only the first FILE line is looked at
      {"TurboGrafx-16/quoteless.cue", 0, is("pcengine")},
      {"sat/at-zero.cue", 0, is("saturn")},
      {"sat/at-one.cue", 0, is("ps1")},
      {"sat/huge.cue", 0, is("ps1")},
      {"roms/absent.cue", 0, is("ps1")},

      {"PSP/rom.m3u", 0, is("psp")},
      {"roms/list.m3u", 0, is("ps1")},
      {"PS2/handheld.cso", 0, is("psp")},
      {"roms/track.bin", 0, kNotAGame},
      {"roms/short.rvz", 95, kNotAGame},
      {"roms/empty.wad", 0, is("gamecube_wii", std::nullopt, std::nullopt, "wii")},
      {"roms/plain.gcm", 32, kNotAGame},
      {"roms/Disc.WBFS", 518, is("gamecube_wii", "RMCP01", std::nullopt, "wii")},
      {"roms/packed.gcz", 1, is("gamecube_wii", std::nullopt, std::nullopt, "gamecube")},
      {"roms/absent.wbfs", 0, kNotAGame},
      {"roms/Pokemon.NDS", 1, is("ds")},
      {"roms/noext", 1, kNotAGame},
      {"roms/.nds", 1, kNotAGame},
      {"roms/notes.txt", 1, kNotAGame},
      {"roms/name-\xFF.nds", 1, kNotAGame},

      {"md/Sonic.md", 0, is("genesis")},
      {"md/README.md", 0, kNotAGame},
      {"md/CHANGES.md", 0, kNotAGame},
      {"md/NOTES.md", 0, kNotAGame},
      {"md/latin1.md", 0, is("genesis")},  // not UTF-8: nothing says it is a document
      {"md/absent.md", 0, is("genesis")},
  };
  // Each case is run twice: once through the path type and once through the path text used by the
  // scan. Both must agree with the table.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_path(root_ / c.path, c.size), c.expected) << c.path << " size " << c.size;
    // The scan's way in, from the path's text, answers the same.
    EXPECT_EQ(classify_path_text((root_ / c.path).string(), c.size), c.expected)
        << c.path << " size " << c.size;
  }
}

// Pipes and /dev/zero links stand in for game files. Each call below must return instead of
// waiting for a writer or reading without end.
TEST(Classification, PipesAndDevicesInAGameFolderNeverStallIt) {
  TempFolder dir;
  // ASSERT_EQ inside a void lambda only leaves the lambda, so a failed mkfifo is reported and the
  // test goes on.
  const auto fifo = [&](const fs::path& relative) {
    fs::create_directories((dir / relative).parent_path());
    ASSERT_EQ(::mkfifo((dir / relative).c_str(), 0600), 0);
  };
  const auto zero = [&](const fs::path& relative) {
    fs::create_directories((dir / relative).parent_path());
    fs::create_symlink("/dev/zero", dir / relative);
  };
  // A cue sheet that is a pipe, one naming a pipe as its track, and one linked to /dev/zero all
  // fall back to ps1.
  fifo("a/game.cue");
  write_file(dir / "b/game.cue", "FILE \"data.bin\" BINARY\n");
  fifo("b/data.bin");
  zero("c/game.cue");
  // A parameter file that is a pipe or /dev/zero makes the PlayStation 4 folder not a game, unlike
  // Mike's unparseable file.
  write_file(dir / "d/Papa/eboot.bin", "x");
  fifo("d/Papa/sce_sys/param.sfo");
  // The param.json pipe is passed over and the param.sfo beside it gives ps4 with title R.
  write_file(dir / "e/Romeo/eboot.bin", "x");
  fifo("e/Romeo/sce_sys/param.json");
  write_file(dir / "e/Romeo/sce_sys/param.sfo", SfoBuilder().text("TITLE", "R").build());
  write_file(dir / "f/Sierra/eboot.bin", "x");
  zero("f/Sierra/sce_sys/param.sfo");
  // Images that cannot be read are placed by folder, as with absent files.
  zero("PS2/image.iso");
  fifo("PSP/image.iso");
  fifo("i/disc.wbfs");
  fifo("g/pack.vpk");
  // An unreadable PARAM.SFO leaves a ps3 game with no id and the folder's name as its title.
  write_file(dir / "h/Tango/PS3_GAME/USRDIR/EBOOT.BIN", "x");
  zero("h/Tango/PS3_GAME/PARAM.SFO");

  EXPECT_EQ(classify_path(dir / "a/game.cue", 0), is("ps1"));
  EXPECT_EQ(classify_path(dir / "b/game.cue", 0), is("ps1"));
  EXPECT_EQ(classify_path(dir / "c/game.cue", 0), is("ps1"));
  EXPECT_EQ(classify_path(dir / "d/Papa/eboot.bin", 0), kNotAGame);
  EXPECT_EQ(classify_path(dir / "e/Romeo/eboot.bin", 0), is("ps4", std::nullopt, "R"));
  EXPECT_EQ(classify_path(dir / "f/Sierra/eboot.bin", 0), kNotAGame);
  EXPECT_EQ(classify_path(dir / "PS2/image.iso", 0), is("ps2"));
  EXPECT_EQ(classify_path(dir / "PSP/image.iso", 0), is("psp"));
  // The scan's way in, from the path's text, opens the images by their text: a pipe must not stall it either.
  EXPECT_EQ(classify_path_text((dir / "PS2/image.iso").string(), 0), is("ps2"));
  EXPECT_EQ(classify_path_text((dir / "PSP/image.iso").string(), 0), is("psp"));
  EXPECT_EQ(classify_path(dir / "g/pack.vpk", 0), is("psvita"));
  EXPECT_EQ(classify_path_text((dir / "i/disc.wbfs").string(), 0), kNotAGame);
  EXPECT_EQ(classify_path(dir / "h/Tango/PS3_GAME/USRDIR/EBOOT.BIN", 0), is("ps3", std::nullopt, "Tango"));
}

TEST(Classification, FolderRulesMatchWholePiecesInRuleOrder) {
  struct Case {
    std::string_view path;
    // An empty view means kNoSystem is expected.
    std::string_view system;  // empty: none
  } cases[] = {
      {"/games/PSX/a.chd", "ps1"},
      {"D:\\Games\\PlayStation 2\\a.chd", "ps2"},
      {"/psx/x/ps2/a.chd", "ps2"},
      {"/PS2 Games/a.chd", ""},
      {"/x/ps2", "ps2"},  // the file name is a piece too
      {"/x/TurboGrafx-16/a.cue", "pcengine"},
      {"/x/Sega Saturn/a.cue", "saturn"},
      {"/xbox//a", "xbox"},
      {"/x/PSP/Dreamcast/a", "psp"},
      {"/x/\xCE\xA1S2/a", ""},  // Greek capital rho is not a P
      {"relative/pce", "pcengine"},
  };
  for (const auto& c : cases) {
    const SystemId got = classify_by_folder_names(std::string(c.path));
    // kNoSystem cannot index system_table, so it maps to the empty view.
    EXPECT_EQ(got == kNoSystem ? std::string_view() : system_table()[got].id, c.system) << c.path;
  }
}

// The expected name is the folder above PS3_GAME for a PlayStation 3 dump, or the folder holding
// eboot.bin. A USRDIR without PS3_GAME, a .vpk, a bare file name or a folder name with an invalid
// UTF-8 byte gives no name.
TEST(Classification, DumpFolderIsTheOneItsOwnerNamed) {
  struct Case {
    const char* path;
    std::optional<std::string> folder;
  } cases[] = {
      {"/g/Demon's Souls (USA)/PS3_GAME/USRDIR/EBOOT.BIN", "Demon's Souls (USA)"},
      {"/g/Beta/ps3_game/usrdir/bin/eboot.bin", "Beta"},
      {"/g/Bloodborne (USA)/eboot.bin", "Bloodborne (USA)"},
      {"/g/Delta/USRDIR/EBOOT.BIN", std::nullopt},  // no PS3_GAME above USRDIR
      {"/g/Persona 4 Golden (USA).vpk", std::nullopt},
      {"eboot.bin", std::nullopt},
      {"/g/\xFF/eboot.bin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_folder_name(c.path), c.folder) << c.path;
}

// Only ASCII letters are folded. Lower-case é does not find ÉTAT, while É followed by lower-case
// ASCII does. A missing folder gives nullopt.
TEST(Classification, ChildLookupIgnoresAsciiCaseOnly) {
  TempFolder dir;
  write_file(dir / "Sce_Sys" / "x", "");
  write_file(dir / "\xC3\x89TAT", "");
  EXPECT_EQ(find_child_ignore_case(dir.path(), "sce_sys"), dir / "Sce_Sys");
  EXPECT_EQ(find_child_ignore_case(dir.path(), "\xC3\xA9tat"), std::nullopt);
  EXPECT_EQ(find_child_ignore_case(dir.path(), "\xC3\x89tat"), dir / "\xC3\x89TAT");
  EXPECT_EQ(find_child_ignore_case(dir / "absent", "x"), std::nullopt);
}

// The same sheet and track are found through the absolute path. After chdir into the folder, the
// bare name "game.cue" has no folder part, so the check returns false.
TEST(Classification, SaturnCueCheckNeedsAFolderPart) {
  TempFolder dir;
  write_file(dir / "game.cue", "FILE \"data.bin\" BINARY\n");
  write_file(dir / "data.bin", saturn_track(16));
  EXPECT_TRUE(cue_points_to_saturn(dir / "game.cue"));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_FALSE(cue_points_to_saturn("game.cue"));
}

}  // namespace
}  // namespace lumavrik::library
