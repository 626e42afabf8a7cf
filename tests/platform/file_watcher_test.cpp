/*
 * Tests the recursive file watcher through a Collector. The Collector records each reported event
 * under a mutex and wakes waiters with a condition variable, and tests then wait, with a time
 * limit, for an event of one kind on one path. The cases cover folders created or moved in after
 * watching begins, renames, writes, removals, a folder moved out, symlinks below and at the root,
 * refusal of non-folders, stopping the notifier's thread, and a kernel queue overflow.
 */
#include "platform/file_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/temp_folders.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;

// Collects the notifier's events and lets a test wait for one.
class Collector {
 public:
  // The handler captures this, so the Collector must outlive the watcher. Each test declares it
  // first, so the watcher is destroyed before it. A notification without an event is dropped but
  // still wakes any waiters.
  FileEventHandler handler() {
    return [this](const FileWatchNotification& n) {
      std::lock_guard guard(lock_);
      if (n) events_.push_back(*n);
      changed_.notify_all();
    };
  }

  // Returns false if no matching event arrives within the limit (5 s by default). The predicate is
  // checked under the lock before waiting, so an event that came before the call also counts.
  bool wait_for(FileEventKind kind, const fs::path& path, std::chrono::milliseconds limit = 5s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return has_locked(kind, path); });
  }

  bool has(FileEventKind kind, const fs::path& path) {
    std::lock_guard guard(lock_);
    return has_locked(kind, path);
  }

  bool wait_for_kind(FileEventKind kind, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](auto& e) { return e.kind == kind; });
    });
  }

 private:
  // The caller must hold lock_. An event matches when its kind is equal and the path is any one of
  // its paths.
  bool has_locked(FileEventKind kind, const fs::path& path) {
    return std::any_of(events_.begin(), events_.end(), [&](const FileEvent& e) {
      return e.kind == kind && std::find(e.paths.begin(), e.paths.end(), path) != e.paths.end();
    });
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<FileEvent> events_;
};

TEST(FileWatcher, FilesInFoldersCreatedAfterTheWatchStartedAreReportedAtAnyDepth) {
  TempFolder root;
  Collector collected;
  auto watcher = create_file_watcher(collected.handler());
  ASSERT_TRUE(watcher) << watcher.error();
  // watch_recursive must succeed before files are made, or their events would not be seen.
  ASSERT_TRUE((*watcher)->watch_recursive(root.path()));

  // The file is written right after the folders, usually before their watches exist.
  fs::create_directories(root / "a/b/c");
  write_file(root / "a/b/c/Zelda.GBA", "x");
  EXPECT_TRUE(collected.wait_for(FileEventKind::Created, root / "a/b/c/Zelda.GBA"));

  // Its report means the watch of its folder is in place (a new folder is watched before it is
  // listed): later files deep down come through that watch.
  write_file(root / "a/b/c/Metroid.gba", "x");
  EXPECT_TRUE(collected.wait_for(FileEventKind::Created, root / "a/b/c/Metroid.gba"));
}

TEST(FileWatcher, ReportsRemovalBothHalvesOfARenameAndClosedWrites) {
  TempFolder root;
  // The subfolder exists before the watch starts, so it is watched from the beginning.
  write_file(root / "sub/old.nes", "x");
  Collector collected;
  auto watcher = create_file_watcher(collected.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_recursive(root.path()));

  fs::rename(root / "sub/old.nes", root / "sub/new.txt");
  EXPECT_TRUE(collected.wait_for(FileEventKind::RenamedFrom, root / "sub/old.nes"));
  EXPECT_TRUE(collected.wait_for(FileEventKind::RenamedTo, root / "sub/new.txt"));
  // Rewriting the file must be reported as Modified on the new name.
  write_file(root / "sub/new.txt", "rewritten");
  EXPECT_TRUE(collected.wait_for(FileEventKind::Modified, root / "sub/new.txt"));
  fs::remove(root / "sub/new.txt");
  EXPECT_TRUE(collected.wait_for(FileEventKind::Removed, root / "sub/new.txt"));
}

TEST(FileWatcher, AFolderMovedInIsWatchedAndOneMovedOutIsNoLongerReported) {
  TempFolder root;
  TempFolder outside;
  fs::create_directories(root / "watched");
  fs::create_directories(outside / "incoming");
  Collector collected;
  auto watcher = create_file_watcher(collected.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_recursive(root / "watched"));

  fs::rename(outside / "incoming", root / "watched/incoming");
  ASSERT_TRUE(collected.wait_for(FileEventKind::RenamedTo, root / "watched/incoming"));
  write_file(root / "watched/incoming/game.sfc", "x");
  EXPECT_TRUE(collected.wait_for(FileEventKind::Created, root / "watched/incoming/game.sfc"));

  fs::rename(root / "watched/incoming", outside / "gone");
  ASSERT_TRUE(collected.wait_for(FileEventKind::RenamedFrom, root / "watched/incoming"));
  // late.sfc is written before marker. Once marker's event has arrived, the test checks that no
  // event reports late.sfc under the folder's old path.
  write_file(outside / "gone/late.sfc", "x");
  write_file(root / "watched/marker", "x");
  ASSERT_TRUE(collected.wait_for(FileEventKind::Created, root / "watched/marker"));
  EXPECT_FALSE(collected.has(FileEventKind::Created, root / "watched/incoming/late.sfc"));
}

TEST(FileWatcher, LinksBelowTheWatchedFolderAreNotFollowedButALinkedRootIs) {
  TempFolder base;
  fs::create_directories(base / "real/inner");
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "real", base / "root-link");
  fs::create_directory_symlink(base / "elsewhere", base / "real/linked");
  Collector collected;
  auto watcher = create_file_watcher(collected.handler());
  ASSERT_TRUE(watcher);
  // The root is given through a symlink, so events are reported under root-link, not real.
  ASSERT_TRUE((*watcher)->watch_recursive(base / "root-link"));

  // hidden.nds is written before seen.nds, so waiting for seen.nds also gives time for any report
  // of hidden.nds through the linked folder.
  write_file(base / "elsewhere/hidden.nds", "x");
  write_file(base / "real/inner/seen.nds", "x");
  ASSERT_TRUE(collected.wait_for(FileEventKind::Created, base / "root-link/inner/seen.nds"));
  EXPECT_FALSE(collected.has(FileEventKind::Created, base / "root-link/linked/hidden.nds"));
}

TEST(FileWatcher, RefusesAPathThatIsNotAFolder) {
  TempFolder root;
  write_file(root / "file.iso", "x");
  auto watcher = create_file_watcher([](const FileWatchNotification&) {});
  ASSERT_TRUE(watcher);
  // A regular file and a missing path are both refused.
  EXPECT_FALSE((*watcher)->watch_recursive(root / "file.iso"));
  EXPECT_FALSE((*watcher)->watch_recursive(root / "absent"));
}

TEST(FileWatcher, DestroyingTheNotifierStopsItsThreadAndReleasesTheHandler) {
  TempFolder root;
  auto token = std::make_shared<int>(0);
  {
    // The handler holds a copy of token, so the use count is 2 while the watcher lives. Back at 1
    // afterwards, it shows the handler was released.
    auto watcher = create_file_watcher([token](const FileWatchNotification&) {});
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch_recursive(root.path()));
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  // A thread left running would hand this change to the destroyed handler, which the sanitizer
  // reports.
  write_file(root / "after.gba", "x");
}

TEST(FileWatcher, AQueueOverflowIsReportedAsOneEventWithoutPaths) {
  int limit = 0;
  // Reads the kernel's queue limit. The test is skipped when the limit is unreadable or above
  // 40000, to keep its time bounded.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 40000) GTEST_SKIP() << "inotify queue limit " << limit << " too large to fill";

  TempFolder root;
  std::mutex lock;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> overflows = 0;
  std::atomic<bool> first = true;
  auto watcher = create_file_watcher([&](const FileWatchNotification& n) {
    if (n && n->kind == FileEventKind::Overflow) {
      EXPECT_TRUE(n->paths.empty());
      ++overflows;
    }
    // Hold the notifier's thread on the first event so the kernel queue fills up.
    if (first.exchange(false)) {
      std::unique_lock guard(lock);
      released_cv.wait(guard, [&] { return released; });
    }
  });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_recursive(root.path()));

  // Each creation and removal queues several events, so this many iterations overfill the queue
  // while the thread is held.
  for (int i = 0; i < limit; ++i) {
    auto path = root / ("f" + std::to_string(i));
    write_file(path, "");
    fs::remove(path);
  }
  {
    std::lock_guard guard(lock);
    released = true;
  }
  released_cv.notify_all();
  // The notifier first works through the whole full queue; a loaded machine takes its time.
  for (int i = 0; i < 3000 && overflows == 0; ++i) std::this_thread::sleep_for(20ms);
  // However full the queue grew, exactly one overflow event must be reported.
  EXPECT_EQ(overflows.load(), 1);
}

}  // namespace
}  // namespace lumavrik::platform
