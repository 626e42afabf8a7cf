/*
 * Tests for recognising console disc and package images from their bytes. identify_disc picks
 * GameCube or Wii from the file's extension and header, sniff_iso_image reads the Xbox and ISO
 * 9660 markers and the boot and serial text, parse_param_sfo and param_sfo_keys read parameter
 * tables, and read_vpk_param_sfo finds such a table inside a zip. Helpers from test_files build
 * inputs with bytes at exact offsets: be32 and le32 and le16 encode integers, write_sparse places
 * patches in a file of a given size, SfoBuilder assembles tables, and write_zip writes archives.
 */
#include "library/disc_identification.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/test_files.hpp"

namespace lumavrik::library {
namespace {

using namespace testing;

// Both values are written big-endian. Case f in the table below swaps them between their offsets
// and is refused, so each value counts only at its own offset.
const std::string kGameCubeMagic = be32(0xC2339F3D);
const std::string kWiiMagic = be32(0x5D1C9EA3);

// 32 bytes: the id at 0, the Wii value at 24, the GameCube value at 28.
std::string disc_header(std::string_view id, std::string_view wii, std::string_view gamecube) {
  // Bytes that are not set stay zero, so an empty wii argument leaves no Wii mark at offset 24.
  std::string header(32, '\0');
  header.replace(0, id.size(), id);
  header.replace(24, wii.size(), wii);
  header.replace(28, gamecube.size(), gamecube);
  return header;
}

// 96 bytes: the platform value at 72 and the id at 88.
std::string rvz_header(std::uint32_t platform, std::string_view id) {
  // Four bytes of "RVZ\x01" plus 92 zeros make 96 bytes. The same layout is also written to .wia
  // files in the cases below.
  std::string header = "RVZ\x01" + std::string(92, '\0');
  header.replace(72, 4, be32(platform));
  header.replace(88, id.size(), id);
  return header;
}

TEST(DiscIdentification, GameCubeAndWiiHeaders) {
  // The cases show the following: an id with a space or non-ASCII bytes is dropped while the
  // system is kept, lower-case ids are accepted, a header one byte short fails, and extensions
  // match in either case. A .wbfs file takes its id from offset 512 and still counts as Wii when
  // the id is cut short. A .gcz, .ciso or .wad file gets its system from the extension alone, even
  // when empty, but fails when absent. Names with no extension, or an extension that is not a disc
  // extension, fail. The literal "GAL\xC3\xA9" is split off from "1" because a hex escape would
  // otherwise take in the digit.
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<DiscInfo> expected;
  } cases[] = {
      {"a.iso", disc_header("GALE01", "", kGameCubeMagic), DiscInfo{"GALE01", "gamecube"}},
      {"b.GCM", disc_header("GA E01", "", kGameCubeMagic), DiscInfo{std::nullopt, "gamecube"}},
      {"c.iso",
       disc_header("GAL\xC3\xA9"
                   "1",
                   "", kGameCubeMagic),
       DiscInfo{std::nullopt, "gamecube"}},
      {"d.iso", disc_header("rmge01", kWiiMagic, kGameCubeMagic), DiscInfo{"rmge01", "wii"}},
      {"e.iso", disc_header("GALE01", "", kGameCubeMagic).substr(0, 31), std::nullopt},
      {"f.iso", disc_header("GALE01", kGameCubeMagic, kWiiMagic), std::nullopt},  // values swapped
      {"g.rvz", rvz_header(1, "GZLE01"), DiscInfo{"GZLE01", "gamecube"}},
      {"h.wia", rvz_header(2, "RSBE01"), DiscInfo{"RSBE01", "wii"}},
      {"i.wia", rvz_header(3, "RSBE01"), DiscInfo{std::nullopt, "gamecube"}},
      {"j.rvz", rvz_header(1, "GZLE01").substr(0, 95), std::nullopt},
      {"k.wbfs", std::string(512, 'W') + "RMCP01", DiscInfo{"RMCP01", "wii"}},
      {"l.wbfs", std::string(512, 'W') + "RMCP0", DiscInfo{std::nullopt, "wii"}},
      {"m.gcz", "", DiscInfo{std::nullopt, "gamecube"}},
      {"n.ciso", "x", DiscInfo{std::nullopt, "gamecube"}},
      {"o.WAD", "", DiscInfo{std::nullopt, "wii"}},
      {"p.wad", std::nullopt, std::nullopt},  // cannot be opened
      {"q.gcz", std::nullopt, std::nullopt},
      {"iso", disc_header("GALE01", "", kGameCubeMagic), std::nullopt},   // no extension
      {".iso", disc_header("GALE01", "", kGameCubeMagic), std::nullopt},  // a leading dot is no extension
      {"r.nds", disc_header("GALE01", "", kGameCubeMagic), std::nullopt},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    // A nullopt content means no file is written, which makes the "cannot be opened" cases.
    if (c.content) write_file(path, *c.content);
    EXPECT_EQ(identify_disc(path), c.expected) << c.name;
  }
}

TEST(DiscIdentification, OnlyRegularFilesAreRead) {
  TempFolder dir;
  // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends. Both must
  // be refused without being read, as must a directory, while a symlink to a regular file is
  // followed.
  ASSERT_EQ(::mkfifo((dir / "pipe.wad").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.iso");
  std::filesystem::create_directory(dir / "folder.gcz");
  write_file(dir / "real.gcm", disc_header("GALE01", "", kGameCubeMagic));
  std::filesystem::create_symlink(dir / "real.gcm", dir / "link.gcm");
  EXPECT_EQ(identify_disc(dir / "pipe.wad"), std::nullopt);
  EXPECT_EQ(identify_disc(dir / "zero.iso"), std::nullopt);
  EXPECT_EQ(identify_disc(dir / "folder.gcz"), std::nullopt);
  EXPECT_EQ(identify_disc(dir / "link.gcm"), (DiscInfo{"GALE01", "gamecube"}));
  // The ISO reader and the package reader refuse non-regular files in the same way.
  EXPECT_EQ(sniff_iso_image(dir / "zero.iso", 0), std::nullopt);
  EXPECT_EQ(read_vpk_param_sfo(dir / "pipe.wad").game_id, std::nullopt);
}

// An id is exactly six ASCII letters or digits, in either case. An underscore, an embedded NUL or
// a length of five is refused.
TEST(DiscIdentification, DiscGameIdNeedsSixAsciiLettersOrDigits) {
  EXPECT_EQ(disc_game_id("GALE01"), "GALE01");
  EXPECT_EQ(disc_game_id("gz2p01"), "gz2p01");
  EXPECT_EQ(disc_game_id("GALE0_"), std::nullopt);
  EXPECT_EQ(disc_game_id(std::string_view("GALE0\0", 6)), std::nullopt);
  EXPECT_EQ(disc_game_id("GALE0"), std::nullopt);
}

// The first volume descriptor, 48 bytes, with the system identifier padded to 32 bytes.
std::string volume_descriptor(std::string_view system_identifier, std::string_view standard = "CD001") {
  // Byte 0 is the descriptor type 1, bytes 1 to 5 are the standard identifier, byte 6 is the
  // version 1, and bytes 8 to 39 hold the system identifier padded with spaces and cut to 32
  // bytes.
  std::string d(48, '\0');
  d[0] = 1;
  d.replace(1, 5, standard);
  d[6] = 1;
  d.replace(8, 32, std::string(32, ' '));
  d.replace(8, std::min<std::size_t>(system_identifier.size(), 32), system_identifier.substr(0, 32));
  return d;
}

// In ISO 9660 the first volume descriptor sits in sector 16 of 2048-byte sectors, which is 0x8000.
// kXbox is where these tests place the Xbox mark, and kImage, 128 KiB, is the usual file size.
constexpr std::uint64_t kDescriptor = 0x8000;
constexpr std::uint64_t kXbox = 0x10000;
constexpr std::uint64_t kImage = 0x20000;

TEST(DiscIdentification, IsoImagesBySystemIdentifierAndBootFile) {
  const std::string ps = volume_descriptor("PLAYSTATION");
  // The cases show the following: the Xbox mark wins over ISO 9660, and cut by one byte it is not
  // seen. PSP needs "PSP GAME" with its space, though leading spaces are allowed. BOOT2 means ps2
  // even at size 1, while BOOT with or without spaces means ps1 even at 900 MB. Without boot text,
  // sizes up to 786'432'000 bytes, or an unknown size of 0, give ps1 and one byte more gives ps2.
  // BOOT2 at 0x480000 is not seen, so the search stops within the first 4 MiB.
  struct Case {
    std::string_view label;
    std::uint64_t file_size;
    std::vector<Patch> patches;
    std::uint64_t size;  // as given by the scan
    std::optional<std::string_view> system;
    std::optional<std::string_view> game_id = std::nullopt;
  } cases[] = {
      {"xbox before iso9660", kImage, {{kXbox, "MICROSOFT*XBOX*MEDIA"}, {kDescriptor, ps}}, 0, "xbox"},
      {"xbox magic cut by end of file", kXbox + 19, {{kXbox, "MICROSOFT*XBOX*MEDI"}}, 0, std::nullopt},
      {"psp padded", kImage, {{kDescriptor, volume_descriptor("  PSP GAME")}}, 0, "psp"},
      {"psp without space", kImage, {{kDescriptor, volume_descriptor("PSPGAME")}}, 0, std::nullopt},
      {"no CD001", kImage, {{kDescriptor, volume_descriptor("PLAYSTATION", "CD002")}}, 0, std::nullopt},
      {"descriptor cut", kDescriptor + 47, {{kDescriptor, ps.substr(0, 47)}}, 0, std::nullopt},
      {"other identifier", kImage, {{kDescriptor, volume_descriptor("LINUX")}}, 0, std::nullopt},
      {"boot2 wins",
       kImage,
       {{kDescriptor, ps}, {0x9000, "BOOT = cdrom:"}, {0xA000, "BOOT2 = cdrom0:"}},
       1,
       "ps2"},
      {"boot with space", kImage, {{kDescriptor, ps}, {0x9000, "BOOT = cdrom:"}}, 900'000'000, "ps1"},
      {"boot without space", kImage, {{kDescriptor, ps}, {0x9000, "BOOT=cdrom:"}}, 900'000'000, "ps1"},
      {"no boot, at the limit", kImage, {{kDescriptor, ps}}, 786'432'000, "ps1"},
      {"no boot, above the limit", kImage, {{kDescriptor, ps}}, 786'432'001, "ps2"},
      {"no boot, size unknown", kImage, {{kDescriptor, ps}}, 0, "ps1"},
      {"boot2 beyond 4 MiB", 0x500000, {{kDescriptor, ps}, {0x480000, "BOOT2"}}, 0, "ps1"},
      {"serial", kImage, {{kDescriptor, ps}, {0x9000, "cdrom:\\SLUS_012.34;1"}}, 0, "ps1", "SLUS_012.34"},
      {"first serial",
       kImage,
       {{kDescriptor, ps}, {0x9000, "SCES_999.99"}, {0x100, "SLES_123.45"}},
       0,
       "ps1",
       "SLES_123.45"},
      {"lower-case serial", kImage, {{kDescriptor, ps}, {0x9000, "slus_012.34"}}, 0, "ps1"},
      {"hyphen serial", kImage, {{kDescriptor, ps}, {0x9000, "SLUS-012.34"}}, 0, "ps1"},
      {"serial next to high bytes",
       kImage,
       {{kDescriptor, ps}, {0x9000, "\xFFSCUS_971.13\xFF"}},
       0,
       "ps1",
       "SCUS_971.13"},
      {"serial at end of file",
       kImage,
       {{kDescriptor, ps}, {kImage - 11, "SLPS_000.01"}},
       0,
       "ps1",
       "SLPS_000.01"},
  };
  TempFolder dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = write_sparse(dir / (std::to_string(n++) + ".iso"), c.file_size, c.patches);
    const auto got = sniff_iso_image(path, c.size);
    if (!c.system) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got);
    // The result holds an index into system_table, which is compared through its id.
    EXPECT_EQ(system_table()[got->system].id, *c.system);
    EXPECT_EQ(got->game_id, c.game_id ? std::optional<std::string>(*c.game_id) : std::nullopt);
    // The ISO reader never sets kind or title in these cases.
    EXPECT_EQ(got->kind, std::nullopt);
    EXPECT_EQ(got->title, std::nullopt);
  }
  EXPECT_EQ(sniff_iso_image(dir / "absent.iso", 0), std::nullopt);
}

TEST(ParamSfo, TextEntriesAreRead) {
  const std::string sfo = SfoBuilder()
                              .text("TITLE_ID", "NPUB30001")
                              .integer("PARENTAL_LEVEL", 5)
                              .entry({.key = "TITLE", .value = "Caf\xC3\xA9 \xFF", .format = 0x0004})
                              .entry({.key = "CUT", .value = std::string("ab\0cd", 5)})
                              .text("TITLE_ID", "NPUB30002")
                              .build();
  const SfoTable table = parse_param_sfo(sfo);
  // A repeated key keeps its later value, the integer entry is left out, and an entry of format
  // 0x0004 is kept with its invalid byte 0xFF replaced by U+FFFD. A value with a NUL ends at the
  // NUL, so "ab\0cd" reads as "ab".
  EXPECT_EQ(table, (SfoTable{{"TITLE_ID", "NPUB30002"}, {"TITLE", "Caf\u00E9 \uFFFD"}, {"CUT", "ab"}}));
}

TEST(ParamSfo, DamagedFilesKeepWhatCanBeRead) {
  struct Case {
    std::string_view label;
    std::string bytes;
    SfoTable expected;
  } cases[] = {
      {"too short", std::string("\0PSF", 4) + std::string(15, '\0'), {}},
      {"wrong magic", SfoBuilder().text("A", "x").magic("\0PSG").build(), {}},
      {"empty", "", {}},
      // Announcing three entries where two fit: the third would run past the end.
      {"cut entry table",
       SfoBuilder().text("A", "x").text("B", "y").announce(3).build(),
       {{"A", "x"}, {"B", "y"}}},
      {"key past the end",
       SfoBuilder().entry({.key = "A", .value = "x", .key_offset = 0x7FFF}).text("B", "y").build(),
       {{"B", "y"}}},
      {"value past the end",
       SfoBuilder().entry({.key = "A", .value = "x", .length = 0xFFFFFFFF}).text("B", "y").build(),
       {{"B", "y"}}},
      {"value offset past the end",
       SfoBuilder().entry({.key = "A", .value = "x", .data_offset = 0xFFFFFFF0}).text("B", "y").build(),
       {{"B", "y"}}},
      {"other format skipped", SfoBuilder().entry({.key = "A", .value = "x", .format = 0x0005}).build(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_param_sfo(c.bytes), c.expected) << c.label;

  // A key starting exactly at the end of the data is the empty key.
  std::string at_end = SfoBuilder().text("A", "v").build();
  // Offset 8 holds the start of the key table and offset 20 the first entry's key offset. Their
  // sum, (size - 4) + 4, equals the file size, so the key starts exactly at the end and reads as
  // empty.
  const auto key_table = at_end.size() - 4;  // "A\0v\0" ends the file: offset 4 lands on its end
  at_end.replace(8, 4, le32(static_cast<std::uint32_t>(key_table)));
  at_end.replace(20, 2, le16(4));
  EXPECT_EQ(parse_param_sfo(at_end), (SfoTable{{"", "v"}}));
}

TEST(ParamSfo, KeysOfEveryFormatAreListed) {
  // A Vita game's file: its system version is an integer entry the table leaves out.
  const std::string sfo = SfoBuilder()
                              .text("TITLE_ID", "PCSE00120")
                              .integer("PSP2_SYSTEM_VER", 0x03600000)
                              .entry({.key = "OUTSIDE", .value = "x", .length = 0xFFFFFFFF})
                              .entry({.key = "PAST", .value = "x", .key_offset = 0x7FFF})
                              .build();
  // Keys are listed whatever their format, including OUTSIDE, whose value runs past the end. PAST,
  // whose key lies past the end, is left out.
  EXPECT_EQ(param_sfo_keys(sfo), (std::vector<std::string>{"TITLE_ID", "PSP2_SYSTEM_VER", "OUTSIDE"}));
  EXPECT_EQ(parse_param_sfo(sfo), (SfoTable{{"TITLE_ID", "PCSE00120"}}));
  EXPECT_TRUE(param_sfo_keys("not a parameter file").empty());
}

TEST(ParamSfo, OnlyTheFirst256EntriesAreExamined) {
  SfoBuilder builder;
  for (int i = 0; i < 300; ++i) builder.text("K" + std::to_string(i), "v");
  // 300 entries with 1000 announced: only K0 to K255 are read, and nothing past the data is
  // touched.
  const SfoTable table = parse_param_sfo(builder.announce(1000).build());
  EXPECT_EQ(table.size(), 256u);
  EXPECT_TRUE(table.contains("K255"));
  EXPECT_FALSE(table.contains("K256"));
}

TEST(ParamSfo, EveryPrefixOfAFileReadsSafely) {
  const std::string sfo = SfoBuilder().text("TITLE_ID", "PCSE00001").text("TITLE", "Game").build();
  const SfoTable whole = parse_param_sfo(sfo);
  ASSERT_EQ(whole.size(), 2u);
  // Every cut of the file, from 0 bytes up to its full size, must parse without failing. Each key
  // found must also be a key of the whole file, and its value a prefix of the whole value, since a
  // cut can shorten a value.
  for (std::size_t n = 0; n <= sfo.size(); ++n) {
    for (const auto& [key, value] : parse_param_sfo(sfo.substr(0, n))) {
      ASSERT_TRUE(whole.contains(key)) << n;
      EXPECT_TRUE(whole.at(key).starts_with(value)) << n;
    }
  }
}

TEST(VitaPackage, TitleIdAndShortTitleFromTheParameterFile) {
  TempFolder dir;
  const auto sfo_both =
      SfoBuilder().text("TITLE_ID", "PCSE00001").text("TITLE", "Long").text("STITLE", "Short").build();
  const auto sfo_title = SfoBuilder().text("TITLE_ID", "PCSB00002").text("TITLE", "Only").build();
  struct Case {
    std::string_view label;
    std::vector<ZipEntry> entries;
    std::optional<std::string> game_id;
    std::optional<std::string> title;
  } cases[] = {
      {"short title first",
       {{"eboot.bin", std::string(70000, 'e')}, {"sce_sys/param.sfo", sfo_both}},
       "PCSE00001",
       "Short"},
      {"title", {{"sce_sys/param.sfo", sfo_title}}, "PCSB00002", "Only"},
      {"title on two lines",
       {{"sce_sys/param.sfo",
         SfoBuilder().text("TITLE_ID", "PCSE00120").text("STITLE", "Persona 4\nGolden").build()}},
       "PCSE00120",
       "Persona 4 Golden"},
      {"name in other case", {{"SCE_SYS/param.sfo", sfo_both}}, std::nullopt, std::nullopt},
      {"not a parameter file", {{"sce_sys/param.sfo", "junk"}}, std::nullopt, std::nullopt},
      {"no parameter file", {{"readme.txt", "hi"}}, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = write_zip(dir / (std::to_string(n++) + ".vpk"), c.entries);
    const Classification got = read_vpk_param_sfo(path);
    // The system is psvita whatever the archive holds, so only game_id and title vary.
    EXPECT_EQ(got,
              (Classification{.game_id = c.game_id, .title = c.title, .system = *system_by_id("psvita")}))
        << c.label;
  }
  // A file that is not a zip, and a path with no file, both still give a Classification carrying
  // only the psvita system.
  for (auto bad : {write_file(dir / "text.vpk", "not a zip"), dir / "absent.vpk"}) {
    EXPECT_EQ(read_vpk_param_sfo(bad), Classification{.system = *system_by_id("psvita")}) << bad;
  }
}

}  // namespace
}  // namespace lumavrik::library
