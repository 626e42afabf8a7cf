#include "library/watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "settings/app_data.hpp"
#include "support/gate.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumavrik::testing::Gate;
using lumavrik::testing::kPatience;
using lumavrik::testing::ManualClock;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::TempFolder;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;
using platform::FileEvent;
using platform::FileEventKind;

// The wake-ups waiting in the channel, taken without waiting.
int pending_wake_ups(WakeReceiver& receiver) {
  int count = 0;
  while (receiver.wait_until(system_steady_clock(), SteadyClock::TimePoint{}) == Wake::Woken) ++count;
  return count;
}

int wake_ups_for(const platform::FileWatchNotification& notification) {
  auto [sender, receiver] = make_wake_channel();
  on_folder_event(notification, sender);
  return pending_wake_ups(receiver);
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

// The real notifier's reports of real changes, through the same filter. The rename of a game file
// to another name comes last: once its second half is reported, every earlier change has been.
TEST(FolderWatcher, RealChangesWithoutAGameExtensionAndRewritesInPlaceWakeNothing) {
  TempFolder folder;
  write_file(folder / "known.nds", "x");
  auto [sender, receiver] = make_wake_channel();
  Gate renamed;
  auto notifier = platform::create_file_watcher([&](const platform::FileWatchNotification& n) {
    on_folder_event(n, sender);
    if (n && n->kind == FileEventKind::RenamedTo && n->paths == std::vector<fs::path>{folder / "known.bak"})
      renamed.open();
  });
  ASSERT_TRUE(notifier) << notifier.error();
  ASSERT_TRUE((*notifier)->watch_recursive(folder.path()));

  write_file(folder / "disc.chd", "x");
  write_file(folder / "EBOOT.BIN", "x");
  write_file(folder / "notes.txt", "x");
  fs::create_directories(folder / "New folder");
  write_file(folder / "known.nds", "rewritten");
  fs::rename(folder / "known.nds", folder / "known.bak");
  ASSERT_TRUE(renamed.wait());
  notifier->reset();

  // The old name of the rename alone.
  EXPECT_EQ(pending_wake_ups(receiver), 1);
}

// The watch loop on a clock of the test's: a change is taken in when the loop waits for the quiet
// period from the present, and the loop is idle when it waits without a limit.
struct LoopRun {
  ManualClock clock;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<WakeSender> sender;
  std::thread thread;

  LoopRun() {
    auto [s, receiver] = make_wake_channel();
    sender.emplace(std::move(s));
    thread = std::thread([r = std::move(receiver), events = sink, this]() mutable {
      library_watch_loop(std::move(r), events, clock);
    });
  }
  ~LoopRun() {
    sender.reset();
    if (thread.joinable()) thread.join();
  }

  bool change() {
    sender->send();
    return clock.wait_for_waiter(clock.now() + kQuietPeriod);
  }
  bool idle() { return clock.wait_for_waiter(SteadyClock::kNever); }
  std::size_t events() const { return sink->named("library-changed").size(); }
};

TEST(FolderWatcher, ChangesGiveOneEventOnceAQuietPeriodPassedAfterTheLast) {
  struct Case {
    const char* what;
    std::chrono::milliseconds gap;
    std::chrono::milliseconds during;
  } cases[] = {
      {"twenty files copied within two seconds", 100ms, 2s},
      {"a file every few seconds for a minute", kQuietPeriod - 1ms, 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopRun run;
    ASSERT_TRUE(run.idle());
    const auto start = run.clock.now();
    auto last = start;
    while (run.clock.now() - start < c.during) {
      last = run.clock.now();
      ASSERT_TRUE(run.change());
      // The loop took the change in: had the time before ended its quiet period, it would have
      // emitted first.
      ASSERT_EQ(run.events(), 0u);
      run.clock.advance(c.gap);
    }

    // A moment short of the quiet period after the last change, the loop still waits for it.
    run.clock.advance(last + kQuietPeriod - 1ms - run.clock.now());
    EXPECT_TRUE(run.clock.wait_for_waiter(last + kQuietPeriod));
    run.clock.advance(1ms);
    ASSERT_TRUE(run.sink->wait_for("library-changed", 1, kPatience));
    ASSERT_TRUE(run.idle());
    auto events = run.sink->named("library-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].payload.is_null());
  }
}

TEST(FolderWatcher, ALoopWhoseChannelClosesDuringAQuietPeriodStillEmitsOnceAndEnds) {
  LoopRun run;
  ASSERT_TRUE(run.change());
  run.sender.reset();
  run.thread.join();
  EXPECT_EQ(run.events(), 1u);
}

// Real folders and notifications; the quiet period on a clock of the test's.
class WatchedFolder : public ::testing::Test {
 protected:
  void TearDown() override {
    watch_folders(sink, state, {});
    EXPECT_TRUE(state.wait_for_running_loops(0, kPatience));
  }

  // Waits until the current watcher's loop, alone on the clock, has taken a change in, then lets
  // quiet periods pass until the loop is idle again: answers how many times the page was told so far.
  std::size_t reported() {
    EXPECT_TRUE(state.wait_for_running_loops(1, kPatience));
    EXPECT_TRUE(clock.wait_for_waiter(clock.now() + kQuietPeriod)) << "no change was taken in";
    // The notifier may report one new file twice (in its new folder's listing and through the
    // folder's own watch), the second time within the quiet period, which then starts again.
    for (int period = 0; period < 3; ++period) {
      clock.advance(kQuietPeriod);
      auto next = clock.next_deadline();
      EXPECT_TRUE(next) << "the loop no longer waits on the clock";
      if (!next || *next == SteadyClock::kNever) break;
    }
    EXPECT_TRUE(clock.wait_for_waiter(SteadyClock::kNever)) << "the loop is still in a quiet period";
    return changes();
  }
  std::size_t changes() const { return sink->named("library-changed").size(); }

  TempHome home;
  TempFolder folder;
  ManualClock clock;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  WatcherState state{clock};
};

TEST_F(WatchedFolder, AGameFileCreatedDeepInANewFolderWithACapitalisedExtensionIsReported) {
  watch_folders(sink, state, {folder.path().string()});
  ASSERT_TRUE(state.watching());
  fs::create_directories(folder / "a/b/c");
  write_file(folder / "a/b/c/Metroid.GBA", "x");
  EXPECT_EQ(reported(), 1u);
}

TEST_F(WatchedFolder, DisablingTheWatchStopsTheWatcherAndEndsItsThread) {
  watch_folders(sink, state, {folder.path().string()});
  ASSERT_EQ(state.running_loops(), 1);
  settings::Settings record;
  record.folders = {folder.path().string()};
  record.disable_watch = true;
  restart_watcher(sink, state, record);
  EXPECT_FALSE(state.watching());
  ASSERT_TRUE(state.wait_for_running_loops(0, kPatience));
  // No loop is left to tell the page.
  write_file(folder / "late.gba", "x");
  EXPECT_EQ(changes(), 0u);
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
  ASSERT_TRUE(state.wait_for_running_loops(1, kPatience));
  write_file(folder / "one.sfc", "x");
  EXPECT_EQ(reported(), 1u);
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
  write_file(other / "seen.gba", "x");
  EXPECT_EQ(reported(), 1u);

  // Nothing replaced it since: the late start goes ahead.
  restart_watcher_unless_replaced(sink, state, at_start, state.generation());
  write_file(folder / "now.gba", "x");
  EXPECT_EQ(reported(), 2u);
}

}  // namespace
}  // namespace lumavrik::library
