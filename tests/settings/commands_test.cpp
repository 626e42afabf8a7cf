#include "settings/commands.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/unicode.hpp"
#include "settings/app_data.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::settings {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

struct RecordingOpener {
  std::vector<std::string> opened;
  Status answer = {};
  Opener opener() {
    return [this](const std::string& target) {
      opened.push_back(target);
      return answer;
    };
  }
};

TEST(GetLog, AnswersTheLastLinesThreeHundredByDefault) {
  TempHome home;
  EXPECT_EQ(get_log(std::nullopt), "") << "no log file yet";
  std::filesystem::create_directories(home.data_dir());
  std::string content;
  for (int i = 0; i < 400; ++i) content += "line " + std::to_string(i) + "\n";
  write_file(home.data_dir() / "lumavrik.log", content);

  const std::string default_tail = get_log(std::nullopt);
  EXPECT_EQ(std::count(default_tail.begin(), default_tail.end(), '\n'), 299);
  EXPECT_TRUE(default_tail.starts_with("line 100\n"));
  EXPECT_TRUE(default_tail.ends_with("line 399"));
  EXPECT_EQ(get_log(2), "line 398\nline 399");
  EXPECT_EQ(get_log(0), "");
}

// A log that holds bytes that are not UTF-8 (written by an older version, or by hand) still reads,
// its bad bytes replaced, instead of answering nothing until it is cleared.
TEST(GetLog, ADamagedLogReadsWithReplacementCharacters) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  write_file(home.data_dir() / "lumavrik.log",
             "1 [INFO] d\xE9marr\xE9\n2 [WARN] IGDB : Pok\xE9mon\n3 [INFO] Scan : 1 ajoutés\n");
  EXPECT_EQ(get_log(std::nullopt),
            "1 [INFO] d\uFFFDmarr\uFFFD\n2 [WARN] IGDB : Pok\uFFFDmon\n3 [INFO] Scan : 1 ajoutés");
  EXPECT_EQ(get_log(1), "3 [INFO] Scan : 1 ajoutés");
}

TEST(ClearLog, DeletesTheCurrentLogOnlyAndSucceedsWithoutOne) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  const auto log = home.data_dir() / "lumavrik.log";
  const auto older = home.data_dir() / "lumavrik.log.1";
  write_file(older, "old");
  EXPECT_TRUE(clear_log());
  write_file(log, "current");
  EXPECT_TRUE(clear_log());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(read_file(older), "old");
}

TEST(ClearLog, FailedDeletionAnswersTheSystemsError) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir() / "lumavrik.log" / "blocker");
  auto cleared = clear_log();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), os_error_text(ENOTEMPTY));
}

TEST(LogClientError, KeepsTheFirst2000CodePoints) {
  TempHome home;
  std::string message;
  for (int i = 0; i < 2500; ++i) message += "é😀";
  log_client_error(message);
  const std::string log = read_file(home.data_dir() / "lumavrik.log");
  const std::string marker = " [UI-ERROR] ";
  auto start = log.find(marker);
  ASSERT_NE(start, std::string::npos) << log;
  std::string logged = log.substr(start + marker.size());
  ASSERT_TRUE(logged.ends_with('\n'));
  logged.pop_back();
  EXPECT_EQ(unicode::code_point_count(logged), 2000u);
  EXPECT_TRUE(message.starts_with(logged));
}

TEST(OpenDataDir, HandsTheFolderToTheOpener) {
  TempHome home;
  RecordingOpener recorder;
  ASSERT_TRUE(open_data_dir(recorder.opener()));
  EXPECT_EQ(recorder.opened, std::vector<std::string>{home.data_dir().string()});
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));

  recorder.answer = fail("xdg-open: No such file or directory (os error 2)");
  auto failed = open_data_dir(recorder.opener());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xdg-open: No such file or directory (os error 2)");
}

TEST(OpenDataDir, UnresolvableFolderIsAnErrorAndOpensNothing) {
  testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  RecordingOpener recorder;
  auto opened = open_data_dir(recorder.opener());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unknown path");
  EXPECT_TRUE(recorder.opened.empty());
}

TEST(OpenUrl, OpensOnlyAllowedAddressesExactlyAsGiven) {
  RecordingOpener recorder;
  const std::string url = "https://github.com/mgba-emu/mgba/releases?q=a&b=c#x";
  ASSERT_TRUE(open_url(url, recorder.opener()));
  auto refused = open_url("https://github.com.evil.example/", recorder.opener());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Adresse non autorisée");
  EXPECT_EQ(recorder.opened, std::vector<std::string>{url});
}

}  // namespace
}  // namespace lumavrik::settings
