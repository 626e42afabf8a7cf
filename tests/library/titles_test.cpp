#include "library/titles.hpp"

#include <gtest/gtest.h>

namespace lumavrik::library {
namespace {

TEST(Titles, CleanTitleDropsBracketedPartsAndTidiesSeparators) {
  struct Case {
    std::string_view stem;
    std::string_view title;
  } cases[] = {
      {"Super_Mario_64 (USA)", "Super Mario 64"},
      {"Chrono Trigger [T+Fre] (Europe)", "Chrono Trigger"},
      {"Game (Disc 1) - Part 2", "Game - Part 2"},
      {"Zelda - (Rev 1)", "Zelda"},
      {"Sonic ((beta) x) Adventure", "Sonic Adventure"},
      {"A (b [c) d] e", "A e"},
      {"Fifa )98( demo", "Fifa 98"},
      {"Tetris,", "Tetris"},
      {"(Demo)", "(Demo)"},
      {"", ""},
      {" \t\u3000 ", ""},
      {"  (USA) [!]  ", "(USA) [!]"},      // all bracketed: the given text, trimmed
      {" _,-_ ", "_,-_"},                  // only separators: the given text, trimmed
      {"Mega_Man_(X_Y)_2", "Mega Man 2"},  // underscores inside brackets go with them
      {"Half (open forever", "Half"},      // an unclosed bracket drops the rest
      {"a]b", "ab"},                       // a stray closer changes nothing else
      {"One\tTwo\nThree\u00A0Four", "One Two Three Four"},
      {"\u2014Title\u2014", "\u2014Title\u2014"},  // em dashes are not separators
      {"\u3000-Caf\u00E9-\u3000", "Caf\u00E9"},    // multi-byte white space trims whole
      {"{Braces} stay", "{Braces} stay"},
      {"Game\x0B\x0C\rName", "Game Name"},  // every ASCII White_Space character parts words
      {"--Game  ,  Name--", "Game , Name"},
      {"_Game_(Europe)_(Rev_2)_", "Game"},
      {"\x1FGame\x7F", "\x1FGame\x7F"},  // control characters that are not white space stay
      {"Caf\xC3\xA9  -  Game ,", "Caf\xC3\xA9 - Game"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_title(c.stem), c.title) << c.stem;
}

TEST(Titles, TrimTitleSeparatorsLeavesTheMiddleAlone) {
  EXPECT_EQ(trim_title_separators(" ,-a - b,- \u2003"), "a - b");
  EXPECT_EQ(trim_title_separators("-,-"), "");
  EXPECT_EQ(trim_title_separators("\u2013x\u2013"), "\u2013x\u2013");
}

TEST(Titles, StripLeadingArticleLowerCasesAndDropsOneArticle) {
  struct Case {
    std::string_view title;
    std::string_view key;
  } cases[] = {
      {"The Legend of Zelda", "legend of zelda"},
      {"Les Mis\u00E9rables", "mis\u00E9rables"},
      {"LA ISLA", "isla"},
      {"A Boy and His Blob", "boy and his blob"},
      {"Theatre", "theatre"},
      {"L'Odyss\u00E9e", "l'odyss\u00E9e"},
      {"The The Game", "the game"},
      {"The", "the"},
      {"Thesis", "thesis"},
      {"The  Gap", " gap"},  // the article's own space only
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},
      {"Le\u00A0Jeu", "le\u00A0jeu"},  // only a plain space ends an article
  };
  for (const auto& c : cases) EXPECT_EQ(strip_leading_article(c.title), c.key) << c.title;
  EXPECT_EQ(strip_leading_article("\u00C9COLE DES FANS"), strip_leading_article("\u00E9cole des fans"));
}

TEST(Titles, TitleOnOneLineJoinsTheLinesOfATitleWithOneBlank) {
  struct Case {
    std::string_view title;
    std::string_view one_line;
  } cases[] = {
      {"METAL GEAR SOLID 4\nGUNS OF THE PATRIOTS", "METAL GEAR SOLID 4 GUNS OF THE PATRIOTS"},
      {"Uncharted \r\n  Drake's Fortune", "Uncharted Drake's Fortune"},
      {"\nTitle\r\n", "Title"},
      {"A\u2028B\u0085C", "A B C"},
      {"Two  blanks\tand a tab", "Two  blanks\tand a tab"},  // no line break: unchanged
      {"Caf\u00E9\n\u3000Th\u00E9", "Caf\u00E9 Th\u00E9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_on_one_line(c.title), c.one_line) << c.title;
}

TEST(Titles, WithoutDumpSetFlagsDropsTheGroupsThumbnailNamesLack) {
  struct Case {
    std::string_view stem;
    std::string_view kept_pirate;
    std::string_view dropped_pirate;
  } cases[] = {
      // Current dump set names and the names their pictures are filed under.
      {"Piecrust (World) (Unl)", "Piecrust (World)", "Piecrust (World)"},
      {"Cells & Bombs (World) (Aftermarket) (Unl)", "Cells & Bombs (World)", "Cells & Bombs (World)"},
      {"Wildwaters (USA) (1999-06-15) (Proto)", "Wildwaters (USA) (Proto)", "Wildwaters (USA) (Proto)"},
      {"All Star Tennis '99 (USA) (Proto) (1999-09-13) (GB Compatible)",
       "All Star Tennis '99 (USA) (Proto) (GB Compatible)",
       "All Star Tennis '99 (USA) (Proto) (GB Compatible)"},
      {"Flash Masta Firmware (World) (2016-05-13) (Aftermarket) (Unl)", "Flash Masta Firmware (World)",
       "Flash Masta Firmware (World)"},
      {"Action 52 (USA) (Alt 1) (Unl)", "Action 52 (USA) (Alt 1)", "Action 52 (USA) (Alt 1)"},
      {"14-in-1 (Taiwan) (En) (Aftermarket) (Pirate)", "14-in-1 (Taiwan) (En) (Pirate)",
       "14-in-1 (Taiwan) (En)"},
      {"Game (Japan) (19980705) (Beta) [!]", "Game (Japan) (Beta) [!]", "Game (Japan) (Beta) [!]"},
      // Nothing to drop: unchanged.
      {"Zelda no Densetsu - Yume o Miru Shima DX (Japan) (Beta) (1998-07-05T180056) (GB Compatible)",
       "Zelda no Densetsu - Yume o Miru Shima DX (Japan) (Beta) (1998-07-05T180056) (GB Compatible)",
       "Zelda no Densetsu - Yume o Miru Shima DX (Japan) (Beta) (1998-07-05T180056) (GB Compatible)"},
      {"102 Dalmatians - Puppies to the Rescue (2000)(Disney)(EU-US)",
       "102 Dalmatians - Puppies to the Rescue (2000)(Disney)(EU-US)",
       "102 Dalmatians - Puppies to the Rescue (2000)(Disney)(EU-US)"},
      {"Unl (World)", "Unl (World)", "Unl (World)"},
      {"(Unl) Edition (USA)", "(Unl) Edition (USA)", "(Unl) Edition (USA)"},  // not among the last groups
      {"(Unl)", "(Unl)", "(Unl)"},                                            // nothing would be left
      {"Game (1999-6-15)", "Game (1999-6-15)", "Game (1999-6-15)"},
      {"Plain", "Plain", "Plain"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_dump_set_flags(c.stem), c.kept_pirate) << c.stem;
    EXPECT_EQ(without_dump_set_flags(c.stem, PirateGroup::Dropped), c.dropped_pirate) << c.stem;
  }
}

TEST(Titles, WithoutBracketTagsDropsSerialsAndDumpTagsKeepingTheRegion) {
  struct Case {
    std::string_view stem;
    std::string_view without;
  } cases[] = {
      // PlayStation 3 folders named with their serial, and the names their pictures are filed under.
      {"Demon's Souls (USA) [BLUS30443]", "Demon's Souls (USA)"},
      {"Lollipop Chainsaw (Premium Edition) (Japan) [BLJM60470]",
       "Lollipop Chainsaw (Premium Edition) (Japan)"},
      {"Resistance [BCUS98107]", "Resistance"},
      {"Metroid Fusion (Europe) [!]", "Metroid Fusion (Europe)"},
      {"Game (USA) [b1] (Rev 1) [!]", "Game (USA) (Rev 1)"},
      // Only the groups that end the name, and never all of it.
      {"[BLUS30443] Demon's Souls (USA)", "[BLUS30443] Demon's Souls (USA)"},
      {"Demon's Souls [BLUS30443] Edition", "Demon's Souls [BLUS30443] Edition"},
      {"[BLUS30443]", "[BLUS30443]"},
      {"Demon's Souls (USA)", "Demon's Souls (USA)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_bracket_tags(c.stem), c.without) << c.stem;
}

}  // namespace
}  // namespace lumavrik::library
