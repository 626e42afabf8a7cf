/*
 * Checks the system table's rules and its lookups. It covers 29 rows that each know their own
 * position, unique lower-case ids, and extensions owned by at most one row and matched with ASCII
 * case folding only. It also covers exact id lookup, symmetric emulator-sharing groups walked with
 * a cursor, and the listed SystemInfo rows with their JSON form. ids_of turns lookup results back
 * into ids, so expectations read as names. Index-based expectations, such as ps1 at 3, ps2 at 4
 * and atari2600 at 28, change whenever rows are reordered or added.
 */
#include "library/system_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace lumavrik::library {
namespace {

// Maps SystemIds to their row ids and keeps their order. Each id must be a valid index into the
// table.
std::vector<std::string> ids_of(const std::vector<SystemId>& systems) {
  std::vector<std::string> out;
  for (auto s : systems) out.emplace_back(system_table()[s].id);
  return out;
}

TEST(SystemTable, RowsAreTwentyNineWithOwnIndexAndUniqueLowerCaseIds) {
  const auto& table = system_table();
  // The count is fixed, so adding a row means updating this number and the index-based
  // expectations further down.
  ASSERT_EQ(table.size(), 29u);
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    // row.index must equal the row's position, because id lookup and extension lookup are compared
    // against row.index further down.
    EXPECT_EQ(row.index, i) << row.id;
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
    EXPECT_FALSE(row.id.empty());
    // Ids allow only a-z, 0-9 and underscore, with no upper case, which matches the exact id
    // lookup that rejects "PS1".
    for (char c : row.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.id;
    EXPECT_FALSE(row.label.empty()) << row.id;
    EXPECT_FALSE(row.executables.empty()) << row.id;
    EXPECT_FALSE(row.igdb_platforms.empty()) << row.id;
  }
  // The three engines with code of their own sit in the first rows.
  EXPECT_EQ(table[kGameCubeWii].id, "gamecube_wii");
  EXPECT_EQ(table[kDs].id, "ds");
  EXPECT_EQ(table[kSwitch].id, "switch");
}

TEST(SystemTable, ExtensionsAreLowerCaseWithoutDotAndBelongToOneRowOnly) {
  std::map<std::string_view, std::string_view> owner;
  for (const auto& row : system_table()) {
    for (auto ext : row.extensions) {
      EXPECT_FALSE(ext.empty());
      // Extensions are stored without a dot and in lower case, so the case folding in the next
      // test has one stored form to match.
      for (char c : ext) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << ext;
      // emplace gives fresh == false when an earlier row already claimed the extension, and
      // it->second then names that first owner in the failure message.
      auto [it, fresh] = owner.emplace(ext, row.id);
      EXPECT_TRUE(fresh) << ext << " listed by " << it->second << " and " << row.id;
      // Round trip: each listed extension must resolve to the row that lists it.
      EXPECT_EQ(system_for_extension(ext), row.index) << ext;
    }
  }
  // chd and bin belong to no row, so such files get no system from their extension alone.
  EXPECT_FALSE(owner.contains("chd"));
  EXPECT_FALSE(owner.contains("bin"));
  EXPECT_EQ(owner.at("iso"), "gamecube_wii");
  // Systems recognised only by content and folders.
  for (auto id : {"ps2", "ps3", "ps4", "ps5", "saturn"}) {
    // system_by_id is dereferenced, so each of these ids must exist in the table.
    EXPECT_TRUE(system_table()[*system_by_id(id)].extensions.empty()) << id;
  }
}

TEST(SystemTable, ExtensionLookupFoldsAsciiCaseOnly) {
  // The cases cover ASCII case folding, no trimming or dot stripping, exact length including
  // embedded NULs, and prefixes or longer forms of real extensions.
  struct Case {
    std::string_view extension;
    std::string_view expected;  // empty: no system
  } cases[] = {
      {"ISO", "gamecube_wii"},
      {"Iso", "gamecube_wii"},
      {"iso", "gamecube_wii"},
      {"NDS", "ds"},
      {"xiso", "xbox"},
      {"vpk", "psvita"},
      {"M3U", "ps1"},
      {"chd", ""},
      {"bin", ""},
      {"zip", ""},
      {"", ""},
      {".iso", ""},
      {"iso ", ""},
      {"\xC4\xB0SO", ""},  // dotted capital I is not ASCII
      {"VBoy", "virtualboy"},
      {"3DSX", "3ds"},
      {"gb", "gb"},
      {"g", ""},
      {"wbfsx", ""},
      {"isoisoiso", ""},
      {std::string_view("iso\0", 4), ""},
      {std::string_view("gb\0\0", 4), ""},
      {"\xC9SO", ""},  // a byte above ASCII is not folded
  };
  for (const auto& c : cases) {
    const SystemId got = system_for_extension(c.extension);
    if (c.expected.empty()) {
      EXPECT_EQ(got, kNoSystem) << c.extension;
    } else {
      // ASSERT_NE stops the case before kNoSystem could be used as a table index.
      ASSERT_NE(got, kNoSystem) << c.extension;
      EXPECT_EQ(system_table()[got].id, c.expected) << c.extension;
    }
  }
}

TEST(SystemTable, IdLookupIsExact) {
  // ps1 is row 3 and atari2600 is the last row, 28 of 29.
  EXPECT_EQ(system_by_id("ps1"), SystemId{3});
  EXPECT_EQ(system_by_id("atari2600"), SystemId{28});
  // Neither case folding nor trimming is done: only the stored id matches.
  EXPECT_EQ(system_by_id("PS1"), std::nullopt);
  EXPECT_EQ(system_by_id(" ps1"), std::nullopt);
  EXPECT_EQ(system_by_id(""), std::nullopt);
  for (const auto& row : system_table()) EXPECT_EQ(system_by_id(row.id), row.index);
}

TEST(SystemTable, SharingGroupsAreTheRowsWithTheSameEmulatorAndExecutables) {
  EXPECT_EQ(ids_of(systems_sharing_emulator(*system_by_id("gba"))), std::vector<std::string>{"gb"});
  EXPECT_EQ(ids_of(systems_sharing_emulator(*system_by_id("snes"))), std::vector<std::string>{"nes"});
  // Groups come back in table order, and the asked row itself is left out, as gba's group of just
  // gb shows.
  EXPECT_EQ(ids_of(systems_sharing_emulator(*system_by_id("pcengine"))),
            (std::vector<std::string>{"saturn", "mastersystem", "gamegear", "wonderswan", "ngp", "lynx",
                                      "virtualboy"}));
  // A row with no siblings, and kNoSystem, both give an empty list.
  EXPECT_TRUE(systems_sharing_emulator(kGameCubeWii).empty());
  EXPECT_TRUE(systems_sharing_emulator(kNoSystem).empty());

  // Sharing is symmetric, never includes the row itself, and siblings share one release source.
  for (const auto& row : system_table()) {
    for (SystemId sibling : systems_sharing_emulator(row.index)) {
      EXPECT_NE(sibling, row.index);
      const auto back = systems_sharing_emulator(sibling);
      // Symmetry: the sibling's own group must list this row.
      EXPECT_NE(std::find(back.begin(), back.end(), row.index), back.end()) << row.id;
      // Siblings must agree on release_repo, and two empty optionals also compare equal.
      EXPECT_EQ(system_table()[sibling].release_repo, row.release_repo) << row.id;
    }
  }
}

TEST(SystemTable, NextSharingRowMovesPastWhatItAnswers) {
  const SystemSpec& lynx = system_table()[*system_by_id("lynx")];
  std::size_t position = *system_by_id("ngp");
  // position is a cursor: each call returns the next row at or after it that shares lynx's
  // emulator, then moves past that row. Starting at ngp, the calls give ngp, then virtualboy, then
  // kNoSystem.
  EXPECT_EQ(next_system_sharing_emulator(position, lynx), *system_by_id("ngp"));
  // The row itself is skipped.
  EXPECT_EQ(next_system_sharing_emulator(position, lynx), *system_by_id("virtualboy"));
  EXPECT_EQ(next_system_sharing_emulator(position, lynx), kNoSystem);
  // Once no row is left, the cursor rests at the end of the table.
  EXPECT_EQ(position, kSystemCount);
}

TEST(SystemTable, ListedSystemsReflectTheirRows) {
  const auto systems = list_systems();
  ASSERT_EQ(systems.size(), kSystemCount);
  std::set<std::string> installable, experimental, display;
  for (std::size_t i = 0; i < systems.size(); ++i) {
    const auto& info = systems[i];
    const auto& row = system_table()[i];
    EXPECT_EQ(info.id, row.id);
    // Only the counts of extensions and BIOS files are compared with the row.
    EXPECT_EQ(info.extensions.size(), row.extensions.size());
    EXPECT_EQ(info.bios_files.size(), row.bios_files.size());
    if (info.can_install) installable.insert(info.id);
    if (info.experimental) experimental.insert(info.id);
    if (info.display_cli) display.insert(info.id);
    // Download pages open through the allow-list: https, a plain host without user or port.
    ASSERT_TRUE(info.download_page.starts_with("https://")) << info.id;
    const std::string host = info.download_page.substr(8, info.download_page.find_first_of("/?#", 8) - 8);
    EXPECT_FALSE(host.empty()) << info.id;
    // An @ would put a user before the host, a : would add a port, and a backslash or blank would
    // bend how the host is read.
    EXPECT_EQ(host.find_first_of("@:\\ "), std::string::npos) << info.id;
  }
  EXPECT_EQ(installable,
            (std::set<std::string>{"ds", "ps1", "ps2", "psp", "ps3", "ps4", "3ds", "wiiu", "gba", "gb", "nes",
                                   "snes", "n64", "dreamcast", "xbox", "psvita", "atari2600"}));
  EXPECT_EQ(experimental, std::set<std::string>{"ps5"});
  EXPECT_EQ(display, std::set<std::string>{"gamecube_wii"});
}

TEST(SystemTable, ReleaseRepositoriesAreOwnerSlashName) {
  for (const auto& row : system_table()) {
    // Rows without a release source are skipped.
    if (!row.release_repo) continue;
    const auto slash = row.release_repo->find('/');
    ASSERT_NE(slash, std::string_view::npos) << row.id;
    // The single slash needs text on both sides: it can't be first or last, and no second slash
    // may follow.
    EXPECT_GT(slash, 0u) << row.id;
    EXPECT_LT(slash + 1, row.release_repo->size()) << row.id;
    EXPECT_EQ(row.release_repo->find('/', slash + 1), std::string_view::npos) << row.id;
  }
  EXPECT_EQ(system_table()[*system_by_id("nes")].release_repo,
            system_table()[*system_by_id("snes")].release_repo);
}

TEST(SystemTable, SystemInfoJsonKeepsKeyOrder) {
  // ordered_json keeps insertion order, so dump() shows the key order of the SystemInfo
  // conversion. Row 4 is ps2's, whose download_page is spliced in below.
  const nlohmann::ordered_json json = list_systems()[*system_by_id("ps2")];
  EXPECT_EQ(json.dump(),
            R"({"id":"ps2","label":"PlayStation 2","emulator":"PCSX2","extensions":[],"can_install":true,)"
            R"("experimental":false,"download_page":")" +
                std::string(system_table()[4].download_page) +
                R"(","display_cli":false,"bios_files":["scph|bios|rom"]})");
}

}  // namespace
}  // namespace lumavrik::library
