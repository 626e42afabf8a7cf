#include "settings/library_folders.hpp"

#include <gtest/gtest.h>

namespace lumavrik::settings {
namespace {

using List = std::vector<std::string>;

TEST(LibraryFolderNormalisation, TrimsDeduplicatesAndKeepsOnlyTopFolders) {
  struct Case {
    List input;
    List expected;
  } cases[] = {
      {{}, {}},
      {{" /games/ ", "/games", "/games/ps2", "/roms"}, {"/games", "/roms"}},
      {{"\u3000/games//\u00A0", "\t"}, {"/games"}},
      // The root keeps its one separator and holds every other absolute folder.
      {{"/games", "/"}, {"/"}},
      {{"//", "///", "/a"}, {"/a"}},
      // Linux names are case-sensitive: these are different folders.
      {{"/Games", "/games", "/GAMES/ps2"}, {"/Games", "/games", "/GAMES/ps2"}},
      {{"/É", "/é"}, {"/É", "/é"}},
      // "\" is an ordinary character of a Linux name, not a separator.
      {{"/games\\", "/games"}, {"/games\\", "/games"}},
      {{"/games", "/games\\ps2"}, {"/games", "/games\\ps2"}},
      {{"/game", "/games"}, {"/game", "/games"}},
      {{"/jeux/ps2", "/jeux"}, {"/jeux"}},
      {{"/jeux/ps2/", "/jeux/"}, {"/jeux"}},
      {{"relative/a", "relative"}, {"relative"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_library_folders(c.input), c.expected) << ::testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace lumavrik::settings
