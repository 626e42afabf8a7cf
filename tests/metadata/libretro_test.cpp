// The libretro thumbnail provider: file names, addresses and the HEAD request's statuses.
#include "metadata/libretro.hpp"

#include <gtest/gtest.h>

#include "metadata/metadata_service.hpp"

namespace lumavrik::metadata {
namespace {

using metadata_test::MetadataService;
using metadata_test::status_answer;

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
}

TEST(ThumbnailUrl, EachSegmentIsPercentEncoded) {
  EXPECT_EQ(thumbnail_url("https://t.example", "Nintendo - Nintendo DS", "Some Game (Europe)"),
            "https://t.example/Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png");
  EXPECT_EQ(
      thumbnail_url("https://t.example", "Sony - PlayStation", "Pokémon #1: 50% / \"x\"?"),
      "https://t.example/Sony%20-%20PlayStation/Named_Boxarts/Pok%C3%A9mon%20%231_%2050%25%20_%20_x__.png");
}

class LibretroTest : public ::testing::Test {
 protected:
  SearchResult search(std::string_view title, library::SystemId system) {
    LibretroProvider provider(service.origin());
    return provider.search(title, system);
  }

  MetadataService service;
};

TEST_F(LibretroTest, ExistingPictureIsFoundWithATidiedTitle) {
  const std::string path = "/Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png";
  service.always("HEAD " + path, {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = "png"});
  auto found = search("Some Game (Europe)", library::kDs);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (GameMetadata{.title = "Some Game", .cover_url = service.url(path)}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, path);
}

TEST_F(LibretroTest, ColonsAndSlashesAreLookedUpAsUnderscores) {
  const std::string path = "/Nintendo%20-%20GameCube/Named_Boxarts/Zelda_%20Twilight_Dusk.png";
  service.always("HEAD " + path, status_answer(200));
  auto found = search("Zelda: Twilight/Dusk", library::kGameCubeWii);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->title, "Zelda: Twilight/Dusk");
}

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

TEST_F(LibretroTest, SystemsWithoutAThumbnailNameAreNotFoundWithoutARequest) {
  for (auto system : {library::kSwitch, kPs4, kPs5}) {
    auto found = search("Game", system);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace lumavrik::metadata
