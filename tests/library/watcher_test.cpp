#include "library/watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "settings/app_data.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::TempFolder;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;
using platform::FileEvent;
using platform::FileEventKind;

int wake_ups_for(const platform::FileWatchNotification& notification) {
  auto [sender, receiver] = make_wake_channel();
  on_folder_event(notification, sender);
  int count = 0;
  while (receiver.wait_for(0ms) == Wake::Woken) ++count;
  return count;
}

TEST(FolderWatcher, OnlyCreationsRemovalsAndRenamesOfGameFilesWakeTheLoop) {
  struct Case {
    FileEventKind kind;
    std::vector<fs::path> paths;
    int wake_ups;
  };
  const std::vector<Case> cases = {
      {FileEventKind::Created, {"/g/zelda.gba"}, 1},
      {FileEventKind::Created, {"/g/deep/er/ZELDA.GBA"}, 1},
      {FileEventKind::Removed, {"/g/a.nds"}, 1},
      {FileEventKind::RenamedFrom, {"/g/a.nds"}, 1},
      {FileEventKind::RenamedTo, {"/g/a.nds"}, 1},
      {FileEventKind::RenamedTo, {"/g/a.txt"}, 0},
      {FileEventKind::Modified, {"/g/a.nds"}, 0},
      {FileEventKind::Attributes, {"/g/a.nds"}, 0},
      {FileEventKind::Created, {"/g/a.chd"}, 0},
      {FileEventKind::Created, {"/g/EBOOT.BIN"}, 0},
      {FileEventKind::Created, {"/g/New folder"}, 0},
      {FileEventKind::Created, {"/g/notes.txt"}, 0},
      {FileEventKind::Created, {"/g/.gba"}, 0},
      {FileEventKind::Created, {"/g/folder.iso"}, 1},
      {FileEventKind::Created, {"/g/a.\xff"}, 0},
      {FileEventKind::Created, {"/g/a.txt", "/g/b.sfc"}, 1},
      {FileEventKind::Created, {"/g/a.sfc", "/g/b.sfc"}, 1},
      {FileEventKind::Overflow, {}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wake_ups_for(FileEvent{c.kind, c.paths}), c.wake_ups)
        << static_cast<int>(c.kind) << " " << (c.paths.empty() ? "" : c.paths.front().string());
  }
  EXPECT_EQ(wake_ups_for(fail("inotify broke")), 0);
}

struct LoopRun {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<WakeSender> sender;
  std::thread thread;

  explicit LoopRun(std::chrono::milliseconds quiet) {
    auto [s, receiver] = make_wake_channel();
    sender.emplace(std::move(s));
    thread = std::thread([r = std::move(receiver), events = sink, quiet]() mutable {
      library_watch_loop(std::move(r), events, quiet);
    });
  }
  ~LoopRun() {
    sender.reset();
    if (thread.joinable()) thread.join();
  }
};

TEST(FolderWatcher, ABurstOfChangesGivesOneEventAQuietPeriodAfterItsLast) {
  // The quiet period is far longer than the pauses, so a loaded machine cannot split the burst.
  LoopRun run(1s);
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    // Read before the change is sent: read after it, the clock could run on while this thread waits
    // for a processor, and the quiet period would seem to end early.
    last = std::chrono::steady_clock::now();
    run.sender->send();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(run.sink->wait_for("library-changed", 1, 5s));
  std::this_thread::sleep_for(300ms);
  auto events = run.sink->named("library-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(events[0].at - last, 1s);
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST(FolderWatcher, ChangesWithoutPauseDelayTheEventUntilTheFirstPause) {
  LoopRun run(1s);
  auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    run.sender->send();
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(run.sink->named("library-changed").empty());
  EXPECT_TRUE(run.sink->wait_for("library-changed", 1, 5s));
}

TEST(FolderWatcher, ALoopWhoseChannelClosesDuringAQuietPeriodStillEmitsOnceAndEnds) {
  LoopRun run(10s);
  run.sender->send();
  std::this_thread::sleep_for(50ms);
  run.sender.reset();
  run.thread.join();
  EXPECT_EQ(run.sink->named("library-changed").size(), 1u);
}

// Real folders, real notifications, a quiet period short enough for tests yet long enough that a
// loaded machine does not split one change into two.
class WatchedFolder : public ::testing::Test {
 protected:
  void SetUp() override { state.quiet_period = 500ms; }
  void TearDown() override {
    watch_folders(sink, state, {});
    EXPECT_TRUE(state.wait_for_running_loops(0, 5s));
  }

  // Waits long enough for a change to have been reported if it was going to be.
  std::size_t changes_after_settling() {
    std::this_thread::sleep_for(1500ms);
    return sink->named("library-changed").size();
  }

  TempHome home;
  TempFolder folder;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  WatcherState state;
};

TEST_F(WatchedFolder, AGameFileCreatedDeepInANewFolderWithACapitalisedExtensionIsReported) {
  watch_folders(sink, state, {folder.path().string()});
  ASSERT_TRUE(state.watching());
  fs::create_directories(folder / "a/b/c");
  write_file(folder / "a/b/c/Metroid.GBA", "x");
  ASSERT_TRUE(sink->wait_for("library-changed", 1, 5s));
  EXPECT_EQ(changes_after_settling(), 1u);
}

TEST_F(WatchedFolder, FilesWithoutAGameExtensionAndRewritesInPlaceAreNotReported) {
  write_file(folder / "known.nds", "x");
  watch_folders(sink, state, {folder.path().string()});
  write_file(folder / "disc.chd", "x");
  write_file(folder / "EBOOT.BIN", "x");
  write_file(folder / "notes.txt", "x");
  fs::create_directories(folder / "New folder");
  write_file(folder / "known.nds", "rewritten");
  EXPECT_EQ(changes_after_settling(), 0u);

  fs::rename(folder / "known.nds", folder / "known.bak");
  ASSERT_TRUE(sink->wait_for("library-changed", 1, 5s));
}

TEST_F(WatchedFolder, DisablingTheWatchStopsTheWatcherAndEndsItsThread) {
  watch_folders(sink, state, {folder.path().string()});
  ASSERT_EQ(state.running_loops(), 1);
  settings::Settings record;
  record.folders = {folder.path().string()};
  record.disable_watch = true;
  restart_watcher(sink, state, record);
  EXPECT_FALSE(state.watching());
  EXPECT_TRUE(state.wait_for_running_loops(0, 5s));
  write_file(folder / "late.gba", "x");
  EXPECT_EQ(changes_after_settling(), 0u);
}

TEST_F(WatchedFolder, AnEmptyOrAllMissingFolderListLeavesNoWatcherNoThreadAndNoLogLine) {
  for (const auto& folders :
       {std::vector<std::string>{}, std::vector<std::string>{(folder / "absent").string()},
        std::vector<std::string>{(folder / "file.gba").string()}}) {
    write_file(folder / "file.gba", "x");
    watch_folders(sink, state, folders);
    EXPECT_FALSE(state.watching());
    EXPECT_EQ(state.running_loops(), 0);
  }
  EXPECT_FALSE(fs::exists(*settings::log_file_path()));
}

TEST_F(WatchedFolder, AfterTwoRestartsOnlyTheSecondWatcherReports) {
  settings::Settings record;
  record.folders = {folder.path().string() + "/", folder.path().string()};
  restart_watcher(sink, state, record);
  restart_watcher(sink, state, record);
  EXPECT_TRUE(state.wait_for_running_loops(1, 5s));
  write_file(folder / "one.sfc", "x");
  ASSERT_TRUE(sink->wait_for("library-changed", 1, 5s));
  EXPECT_EQ(changes_after_settling(), 1u);
}

// The start-up watcher is started late, off the start-up path: a watcher the user chose meanwhile
// (settings saved) must stay.
TEST_F(WatchedFolder, ALateStartNeverUndoesANewerWatcher) {
  TempFolder other;
  settings::Settings at_start;
  at_start.folders = {folder.path().string()};
  const auto generation = state.generation();

  watch_folders(sink, state, {other.path().string()});
  restart_watcher_unless_replaced(sink, state, at_start, generation);
  write_file(folder / "ignored.gba", "x");
  EXPECT_EQ(changes_after_settling(), 0u);
  write_file(other / "seen.gba", "x");
  ASSERT_TRUE(sink->wait_for("library-changed", 1, 5s));

  // Nothing replaced it since: the late start goes ahead.
  restart_watcher_unless_replaced(sink, state, at_start, state.generation());
  write_file(folder / "now.gba", "x");
  ASSERT_TRUE(sink->wait_for("library-changed", 2, 5s));
}

}  // namespace
}  // namespace lumavrik::library
