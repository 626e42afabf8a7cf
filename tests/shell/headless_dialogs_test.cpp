/*
 * HeadlessDialogs answers dialog requests from a JSON queue file instead of showing windows. Each
 * show call takes the next entry, a string being the chosen path and null a cancel. Once the queue
 * is spent, or when there is no queue, every dialog returns an empty answer as a cancel. A queue
 * that is not an array of strings and nulls makes show fail with a message naming
 * LUMAVRIK_TEST_DIALOGS, the variable queue_from_environment reads.
 */
#include "shell/headless_dialogs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/temp_folders.hpp"

namespace lumavrik::shell {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

using Answers = std::vector<std::optional<std::string>>;

// The dialog's kind does not change the answer: entries are consumed by OpenFile calls and the
// trailing cancel comes from a SaveFile call.
TEST(HeadlessDialogs, AnswersComeFromTheQueueInOrderThenEveryDialogIsCancelled) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::optional<std::string> file_text;  // nothing: the file does not exist
    Answers expected;                      // followed by one more dialog, which is cancelled
  } cases[] = {
      {"paths and a cancel", R"(["/games/a.iso", null, "/saves"])", {"/games/a.iso", std::nullopt, "/saves"}},
      {"empty queue", "[]", {}},
      {"missing file", std::nullopt, {}},
      {"non-ASCII path", R"(["/jeux/été.iso"])", {"/jeux/été.iso"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = folder / c.name;
    // The missing-file case writes nothing, so a queue path that does not exist acts like an empty
    // queue.
    if (c.file_text) std::ofstream(file) << *c.file_text;
    HeadlessDialogs dialogs(file);
    for (const auto& expected : c.expected) {
      auto answer = dialogs.show({.kind = DialogKind::OpenFile});
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, expected);
    }
    auto last = dialogs.show({.kind = DialogKind::SaveFile});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, std::nullopt);
  }
}

TEST(HeadlessDialogs, WithoutAQueueEveryDialogIsCancelled) {
  HeadlessDialogs dialogs(std::nullopt);
  for (auto kind : {DialogKind::OpenFile, DialogKind::OpenFolder, DialogKind::SaveFile}) {
    auto answer = dialogs.show({.kind = kind});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
  }
}

// A wrong top-level type, a non-string entry, a boolean entry and text that is not JSON each fail
// the first show call instead of cancelling it.
TEST(HeadlessDialogs, AMalformedQueueIsAnErrorNotASilentCancel) {
  TempFolder folder;
  for (const char* text : {"{}", "[1]", "[\"/a\", true]", "not json"}) {
    SCOPED_TRACE(text);
    auto file = folder / "queue.json";
    std::ofstream(file, std::ios::trunc) << text;
    HeadlessDialogs dialogs(file);
    auto answer = dialogs.show({});
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("LUMAVRIK_TEST_DIALOGS"), std::string::npos);
  }
}

// An empty value counts as no queue, the same as an unset variable.
TEST(HeadlessDialogs, TheQueueIsNamedByTheEnvironment) {
  ::setenv("LUMAVRIK_TEST_DIALOGS", "/tmp/queue.json", 1);
  EXPECT_EQ(HeadlessDialogs::queue_from_environment(), fs::path("/tmp/queue.json"));
  ::setenv("LUMAVRIK_TEST_DIALOGS", "", 1);
  EXPECT_EQ(HeadlessDialogs::queue_from_environment(), std::nullopt);
  ::unsetenv("LUMAVRIK_TEST_DIALOGS");
  EXPECT_EQ(HeadlessDialogs::queue_from_environment(), std::nullopt);
}

}  // namespace
}  // namespace lumavrik::shell
