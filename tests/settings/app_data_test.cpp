#include "settings/app_data.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "common/unicode.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::settings {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(AppLog, LineHoldsSecondsLevelAndMessageWithLineFeedsShown) {
  TempHome home;
  app_log("INFO", "a\nb");
  app_log("WARN", "c\r\nd");
  app_log("UI-ERROR", "");
  const std::string log = read_file(home.data_dir() / "lumavrik.log");
  std::regex expected(R"(\d+ \[INFO\] a \| b\n\d+ \[WARN\] c\r \| d\n\d+ \[UI-ERROR\] \n)");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// Whatever a message quotes (an answer in Latin-1, a file name in another encoding), the log stays
// UTF-8 so it can always be read back.
TEST(AppLog, InvalidUtf8IsWrittenAsReplacementCharacters) {
  TempHome home;
  app_log("WARN", "Métadonnées : Pok\xE9mon \xFF\xFE");
  const std::string log = read_file(home.data_dir() / "lumavrik.log");
  EXPECT_TRUE(unicode::is_valid_utf8(log)) << log;
  EXPECT_TRUE(log.ends_with("[WARN] Métadonnées : Pok\uFFFDmon \uFFFD\uFFFD\n")) << log;
}

TEST(AppLog, RotatesOnlyAFileLargerThanOneMillionBytes) {
  TempHome home;
  app_log("INFO", "make the folder");
  const auto log = home.data_dir() / "lumavrik.log";
  const auto older = home.data_dir() / "lumavrik.log.1";

  const std::string at_threshold(1'000'000, 'x');
  write_file(log, at_threshold);
  app_log("INFO", "appended");
  EXPECT_FALSE(std::filesystem::exists(older));
  const std::string grown = read_file(log);
  EXPECT_TRUE(grown.starts_with(at_threshold));
  EXPECT_TRUE(grown.ends_with("[INFO] appended\n"));

  write_file(older, "an older generation");
  const std::string over = at_threshold + "y";
  write_file(log, over);
  app_log("INFO", "fresh");
  EXPECT_EQ(read_file(older), over);
  EXPECT_TRUE(std::regex_match(read_file(log), std::regex(R"(\d+ \[INFO\] fresh\n)")));
}

TEST(AppLog, NoDataFolderWritesNothingAndDoesNotFail) {
  testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", "relative/home");
  EXPECT_FALSE(log_file_path());
  app_log("INFO", "dropped");
  EXPECT_FALSE(app_data_dir());
  EXPECT_EQ(app_data_dir().error(), "unknown path");
}

TEST(AppDataDir, IsTheUsersAloneWhetherItIsMadeNowOrWasLeftOpenToOthers) {
  // 0: no folder yet.
  for (unsigned before : {0u, 0755u, 0777u, 0700u}) {
    TempHome home;
    if (before != 0) {
      std::filesystem::create_directories(home.data_dir());
      std::filesystem::permissions(home.data_dir(), std::filesystem::perms(before));
    }
    auto folder = app_data_dir();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home.data_dir());
    EXPECT_EQ(testing::file_mode(*folder), 0700u) << std::oct << before;
  }
}

TEST(TailLines, SplitsAtLineFeedsDroppingTheCarriageReturnBeforeThem) {
  struct Case {
    std::string content;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\r\nb\r\n", 5, "a\nb"},
      {"a\rb\nc", 5, "a\rb\nc"},
      {"a\n\nb\n", 2, "\nb"},
      {"\n", 3, ""},
      {"", 3, ""},
      {"a\nb", 0, ""},
      {"é\n😀\n", 1, "😀"},
      {"ok\n\xFF\n", 1, ""},
  };
  testing::TempFolder folder;
  for (const auto& c : cases) {
    write_file(folder / "log.txt", c.content);
    EXPECT_EQ(tail_lines(folder / "log.txt", c.n), c.expected) << c.content;
  }
  EXPECT_EQ(tail_lines(folder / "missing.txt", 3), "");
}

}  // namespace
}  // namespace lumavrik::settings
