// The libretro thumbnail provider: file names, addresses and the HEAD request's statuses.
#include "metadata/libretro.hpp"

#include <gtest/gtest.h>

#include "metadata/metadata_service.hpp"

namespace lumavrik::metadata {
namespace {

using metadata_test::MetadataService;
using metadata_test::status_answer;

// Together with library::kSwitch, these ids have no thumbnail folder, so searches for them send no
// request.
constexpr library::SystemId kPs4 = 7;
constexpr library::SystemId kPs5 = 8;

TEST(SanitizeFileName, ReplacesTheElevenCharactersOnly) {
  struct Case {
    const char* name;
    const char* sanitized;
  };
  const Case cases[] = {
      {"Plain Name (Europe) [!]", "Plain Name (Europe) [!]"},
      {"Zelda: A Link/Past", "Zelda_ A Link_Past"},
      {R"(a&b*c`d<e>f?g\h|i"j)", "a_b_c_d_e_f_g_h_i_j"},
      {"::", "__"},
      {"Pokémon ★ 日本", "Pokémon ★ 日本"},
      {"it's #1 ~ 100% + {x}", "it's #1 ~ 100% + {x}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.sanitized) << c.name;
  // With Ampersand::Kept the '&' stays, while the other ten characters are still replaced.
  EXPECT_EQ(sanitize_file_name(R"(a&b*c`d<e>f?g\h|i"j:k)", Ampersand::Kept), "a&b_c_d_e_f_g_h_i_j_k");
}

// An extension or kind can name a model's folder, which is tried before the system's own folder.
TEST(ThumbnailFolders, TheModelsOwnFolderComesBeforeTheSystems) {
  const auto id = [](std::string_view system) { return *library::system_by_id(system); };
  struct Case {
    library::SystemId system;
    GameFileFacts file;
    std::vector<std::string_view> folders;
  };
  // gbc adds Game Boy Color, and kind "wii" adds Wii whatever the extension. A plain iso or kind
  // "gamecube" gives GameCube alone. gbc under the DS adds nothing, and Switch has no folder.
  const Case cases[] = {
      {id("gb"), {.extension = "gbc"}, {"Nintendo - Game Boy Color", "Nintendo - Game Boy"}},
      {id("gb"), {.extension = "gb"}, {"Nintendo - Game Boy"}},
      {id("wonderswan"), {.extension = "wsc"}, {"Bandai - WonderSwan Color", "Bandai - WonderSwan"}},
      {id("wonderswan"), {.extension = "ws"}, {"Bandai - WonderSwan"}},
      {id("ngp"), {.extension = "ngc"}, {"SNK - Neo Geo Pocket Color", "SNK - Neo Geo Pocket"}},
      {id("pcengine"),
       {.extension = "sgx"},
       {"NEC - PC Engine SuperGrafx", "NEC - PC Engine - TurboGrafx 16"}},
      {id("nes"),
       {.extension = "fds"},
       {"Nintendo - Family Computer Disk System", "Nintendo - Nintendo Entertainment System"}},
      {id("nes"), {.extension = "nes"}, {"Nintendo - Nintendo Entertainment System"}},
      {library::kGameCubeWii, {.extension = "rvz", .kind = "wii"}, {"Nintendo - Wii", "Nintendo - GameCube"}},
      {library::kGameCubeWii, {.extension = "wad", .kind = "wii"}, {"Nintendo - Wii", "Nintendo - GameCube"}},
      {library::kGameCubeWii, {.extension = "iso", .kind = "gamecube"}, {"Nintendo - GameCube"}},
      {library::kGameCubeWii, {.extension = "iso"}, {"Nintendo - GameCube"}},
      // Only within the system the extension belongs to.
      {library::kDs, {.extension = "gbc"}, {"Nintendo - Nintendo DS"}},
      {library::kSwitch, {.extension = "nsp"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_folders(c.system, c.file), c.folders) << int(c.system) << " " << c.file.extension;
}

TEST(ThumbnailUrl, EachSegmentIsPercentEncoded) {
  // Folder and name are percent-encoded separately, with "Named_Boxarts" between them and ".png"
  // added; parentheses are kept.
  EXPECT_EQ(thumbnail_url("https://t.example", "Nintendo - Nintendo DS", "Some Game (Europe)"),
            "https://t.example/Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png");
  // The name is sanitized before encoding, so ':' '/' '"' and '?' become '_'. Then é is encoded as
  // its UTF-8 bytes %C3%A9, '#' as %23 and '%' as %25.
  EXPECT_EQ(
      thumbnail_url("https://t.example", "Sony - PlayStation", "Pokémon #1: 50% / \"x\"?"),
      "https://t.example/Sony%20-%20PlayStation/Named_Boxarts/Pok%C3%A9mon%20%231_%2050%25%20_%20_x__.png");
}

class LibretroTest : public ::testing::Test {
 protected:
  // A new provider is built on every call, so nothing one search remembers carries into the next.
  SearchResult search(std::string_view title, library::SystemId system) {
    LibretroProvider provider(service.origin());
    return provider.search(title, system);
  }

  MetadataService service;
};

TEST_F(LibretroTest, ExistingPictureIsFoundWithATidiedTitle) {
  const std::string path = "/Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png";
  // Only this exact path answers 200; any other name or folder would get the 404 default.
  service.always("HEAD " + path, {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = "png"});
  auto found = search("Some Game (Europe)", library::kDs);
  ASSERT_TRUE(found && *found);
  // The returned title drops the "(Europe)" part, while the lookup used the full name.
  EXPECT_EQ(**found, (GameMetadata{.title = "Some Game", .cover_url = service.url(path)}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, path);
}

// The lookup name has '_' for ':' and '/', but the returned title keeps the original characters.
TEST_F(LibretroTest, ColonsAndSlashesAreLookedUpAsUnderscores) {
  const std::string path = "/Nintendo%20-%20GameCube/Named_Boxarts/Zelda_%20Twilight_Dusk.png";
  service.always("HEAD " + path, status_answer(200));
  auto found = search("Zelda: Twilight/Dusk", library::kGameCubeWii);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->title, "Zelda: Twilight/Dusk");
}

// With no route set the service answers 404, which is not found. 403 and 500 become errors
// carrying the status and its reason phrase.
TEST_F(LibretroTest, StatusesOtherThanSuccessAnd404AreErrors) {
  auto missing = search("Nothing", library::kDs);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  service.always("HEAD /Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Locked.png", status_answer(403));
  auto forbidden = search("Locked", library::kDs);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), "Libretro: HTTP 403 Forbidden");

  service.always("HEAD /Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Down.png", status_answer(500));
  auto down = search("Down", library::kDs);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "Libretro: HTTP 500 Internal Server Error");
}

// Real box-art names of the public thumbnail repositories, looked up from the file each would come from.
TEST_F(LibretroTest, RealNamesAreFoundInTheirModelsFolder) {
  const auto id = [](std::string_view system) { return *library::system_by_id(system); };
  struct Case {
    library::SystemId system;
    GameFileFacts file;
    const char* name;
    const char* path;
  };
  // Each name holds '&' and each file marks a model. The first request, to the model's folder with
  // '&' as '_', already finds the picture, so every search costs exactly one request.
  const Case cases[] = {
      {id("gb"),
       {.extension = "gbc"},
       "Asterix & Obelix (Europe) (En,Fr,De,Es)",
       "/Nintendo%20-%20Game%20Boy%20Color/Named_Boxarts/"
       "Asterix%20_%20Obelix%20(Europe)%20(En,Fr,De,Es).png"},
      {id("wonderswan"),
       {.extension = "wsc"},
       "Final Lap Special - GT & Formula Machine (Japan)",
       "/Bandai%20-%20WonderSwan%20Color/Named_Boxarts/"
       "Final%20Lap%20Special%20-%20GT%20_%20Formula%20Machine%20(Japan).png"},
      {id("ngp"),
       {.extension = "ngc"},
       "Rockman - Battle & Fighters (Japan)",
       "/SNK%20-%20Neo%20Geo%20Pocket%20Color/Named_Boxarts/"
       "Rockman%20-%20Battle%20_%20Fighters%20(Japan).png"},
      {id("pcengine"),
       {.extension = "sgx"},
       "Daimakaimura (Japan) (En)",
       "/NEC%20-%20PC%20Engine%20SuperGrafx/Named_Boxarts/Daimakaimura%20(Japan)%20(En).png"},
      {id("nes"),
       {.extension = "fds"},
       "Zelda no Densetsu - The Hyrule Fantasy (Japan)",
       "/Nintendo%20-%20Family%20Computer%20Disk%20System/Named_Boxarts/"
       "Zelda%20no%20Densetsu%20-%20The%20Hyrule%20Fantasy%20(Japan).png"},
      {library::kGameCubeWii,
       {.extension = "wbfs", .kind = "wii"},
       "ABC Wipeout - Create & Crash (USA)",
       "/Nintendo%20-%20Wii/Named_Boxarts/ABC%20Wipeout%20-%20Create%20_%20Crash%20(USA).png"},
  };
  for (const auto& c : cases) service.always(std::string("HEAD ") + c.path, status_answer(200));
  LibretroProvider provider(service.origin());
  for (const auto& c : cases) {
    const auto before = service.requests().size();
    auto found = provider.search_file(c.name, c.system, c.file);
    ASSERT_TRUE(found && *found) << c.name;
    EXPECT_EQ((*found)->cover_url, service.url(c.path)) << c.name;
    EXPECT_EQ(service.requests().size(), before + 1) << c.name;
  }
}

// The search tries four names in order. The model's folder comes first with '_' and then '&', then
// the system's folder with '_' and then '&'.
TEST_F(LibretroTest, TheSystemsFolderAndTheNameKeepingItsAmpersandComeAfter) {
  // A WonderSwan name that its repository keeps with "&", asked for a WonderSwan Color file.
  const std::string kept =
      "/Bandai%20-%20WonderSwan/Named_Boxarts/"
      "Rockman%20&%20Forte%20-%20Mirai%20Kara%20no%20Chousensha%20(1999-10-28)(Bandai)[SWJ-BAN013].png";
  service.always("HEAD " + kept, status_answer(200));
  LibretroProvider provider(service.origin());
  auto found =
      provider.search_file("Rockman & Forte - Mirai Kara no Chousensha (1999-10-28)(Bandai)[SWJ-BAN013]",
                           *library::system_by_id("wonderswan"), {.extension = "wsc"});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->cover_url, service.url(kept));
  // The title drops the trailing date, maker and bracketed code, while the file name keeps them.
  EXPECT_EQ((*found)->title, "Rockman & Forte - Mirai Kara no Chousensha");
  std::vector<std::string> asked;
  for (const auto& request : service.requests()) asked.push_back(request.target);
  const std::string name = "Mirai%20Kara%20no%20Chousensha%20(1999-10-28)(Bandai)[SWJ-BAN013].png";
  // '&' is not percent-encoded in the path; only the fourth try matches.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/Bandai%20-%20WonderSwan%20Color/Named_Boxarts/Rockman%20_%20Forte%20-%20" + name,
                       "/Bandai%20-%20WonderSwan%20Color/Named_Boxarts/Rockman%20&%20Forte%20-%20" + name,
                       "/Bandai%20-%20WonderSwan/Named_Boxarts/Rockman%20_%20Forte%20-%20" + name,
                       kept,
                   }));
}

// Lynx has a single folder, so the name with '_' and then with '&' make the two requests.
TEST_F(LibretroTest, AmpersandNamesOfTheLynxRepositoryAndTitlesWithoutOne) {
  const std::string bill =
      "/Atari%20-%20Lynx/Named_Boxarts/Bill%20&%20Ted's%20Excellent%20Adventure%20(1991)(Atari%20Corp).png";
  service.always("HEAD " + bill, status_answer(200));
  LibretroProvider provider(service.origin());
  const auto lynx = *library::system_by_id("lynx");
  auto found =
      provider.search_file("Bill & Ted's Excellent Adventure (1991)(Atari Corp)", lynx, {.extension = "lnx"});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->cover_url, service.url(bill));
  EXPECT_EQ(service.requests().size(), 2u);

  // Without "&" there is one name per folder.
  auto missing =
      provider.search_file("XI Little (Japan)", *library::system_by_id("wonderswan"), {.extension = "wsc"});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Without '&' each of the two WonderSwan folders is asked once, two requests more.
  EXPECT_EQ(service.requests().size(), 4u);
}

// None of these systems has a folder, so each search is not found without a request.
TEST_F(LibretroTest, SystemsWithoutAThumbnailNameAreNotFoundWithoutARequest) {
  for (auto system : {library::kSwitch, kPs4, kPs5}) {
    auto found = search("Game", system);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
  EXPECT_TRUE(service.requests().empty());
}

// ™ and ® are removed together with one blank before them. © and a trailing blank after it are
// left as they are.
TEST(WithoutTrademarkSigns, LeavesNoSignNorTheBlankBeforeIt) {
  struct Case {
    const char* title;
    const char* without;
  };
  // Titles of PlayStation parameter files; no thumbnail name holds either sign.
  const Case cases[] = {
      {"Demon's Souls\u2122", "Demon's Souls"},
      {"NARUTO SHIPPUDEN\u2122: Ultimate Ninja STORM 3", "NARUTO SHIPPUDEN: Ultimate Ninja STORM 3"},
      {"Tom Clancy's Splinter Cell\u00AE Blacklist", "Tom Clancy's Splinter Cell Blacklist"},
      {"LEGO\u00AE Batman\u2122 3", "LEGO Batman 3"},
      {"Name \u2122 II", "Name II"},
      {"Name \u00AE", "Name"},
      {"\u2122\u00AE", ""},
      {"Pok\u00E9mon \u00A9 ", "Pok\u00E9mon \u00A9 "},
  };
  for (const auto& c : cases) EXPECT_EQ(without_trademark_signs(c.title), c.without) << c.title;
}

// The first try already uses the name without ™. The extension "bin" names no model, so the
// PlayStation 3 folder is asked directly.
TEST_F(LibretroTest, TheFirstRequestIsTheNameWithoutTrademarkSigns) {
  const auto ps3 = *library::system_by_id("ps3");
  const std::string path = "/Sony%20-%20PlayStation%203/Named_Boxarts/Demon's%20Souls.png";
  service.always("HEAD " + path, status_answer(200));
  LibretroProvider provider(service.origin());
  auto found = provider.search_file("Demon's Souls\u2122", ps3, {.extension = "bin"});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->cover_url, service.url(path));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, path);
}

TEST_F(LibretroTest, AFileNameAnswered404IsNotAskedAgain) {
  // A parameter file's title and the folder's name tidied make one file name.
  const auto ps3 = *library::system_by_id("ps3");
  LibretroProvider provider(service.origin());
  // The ™ title and the plain title tidy to the same file name, which answered 404 once and is not
  // asked again. The bracketed code survives tidying, so it makes a second, distinct name.
  for (const char* name : {"Demon's Souls\u2122", "Demon's Souls [BLUS30443]", "Demon's Souls"}) {
    auto found = provider.search_file(name, ps3, {.extension = "bin"});
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
  std::vector<std::string> asked;
  for (const auto& request : service.requests()) asked.push_back(request.target);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/Sony%20-%20PlayStation%203/Named_Boxarts/Demon's%20Souls.png",
                       "/Sony%20-%20PlayStation%203/Named_Boxarts/Demon's%20Souls%20[BLUS30443].png",
                   }));
  // A server error is not remembered: the next search asks again.
  service.always("HEAD /Sony%20-%20PlayStation%203/Named_Boxarts/Down.png", status_answer(503));
  // A 503 is an error each time; both searches send a request, bringing the total to four.
  EXPECT_FALSE(provider.search_file("Down", ps3, {}));
  EXPECT_FALSE(provider.search_file("Down", ps3, {}));
  EXPECT_EQ(service.requests().size(), 4u);
}

}  // namespace
}  // namespace lumavrik::metadata
