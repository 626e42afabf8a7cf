// The folder watcher and its wake-up channel. The notifier's thread only filters and sends
// wake-ups; the loop thread owns the quiet period and the event, so a busy disk never delays the
// notifier.
#include "library/watcher.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "common/unicode.hpp"
#include "library/system_table.hpp"
#include "settings/app_data.hpp"
#include "settings/library_folders.hpp"

namespace lumavrik::library {

// Shared by one sender and one receiver through shared_ptr. `pending_` counts wake-ups rather than
// flagging them, so three sends before a take give three Woken results, each taken once. Both
// fields are read and written only under `lock_`.
class WakeChannel {
 public:
  void send() {
    {
      std::lock_guard guard(lock_);
      ++pending_;
    }
    // Notifying after the lock is released lets the woken receiver take the lock at once; there is
    // only one receiving end, so notify_one is enough.
    changed_.notify_one();
  }

  void close() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Pending wake-ups are checked before `closed_`, so wake-ups sent before close are still
  // delivered first. For example, send, send, close gives Woken, Woken, then Closed. A deadline
  // that passes with neither gives TimedOut.
  Wake take(const SteadyClock& clock, SteadyClock::TimePoint deadline) {
    std::unique_lock guard(lock_);
    bool ready = clock.wait_until(guard, changed_, deadline, [this] { return pending_ > 0 || closed_; });
    if (!ready) return Wake::TimedOut;
    if (pending_ > 0) {
      --pending_;
      return Wake::Woken;
    }
    return Wake::Closed;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

// A moved-from sender holds an empty pointer, so only the last owner of the channel closes it.
WakeSender::~WakeSender() {
  if (channel_) channel_->close();
}

void WakeSender::send() {
  if (channel_) channel_->send();
}

Wake WakeReceiver::wait_until(const SteadyClock& clock, SteadyClock::TimePoint deadline) {
  return channel_->take(clock, deadline);
}

WakeChannelEnds make_wake_channel() {
  auto channel = std::make_shared<WakeChannel>();
  return {WakeSender(channel), WakeReceiver(channel)};
}

bool WatcherState::watching() {
  std::lock_guard guard(lock_);
  return watcher_ != nullptr;
}

int WatcherState::running_loops() const {
  std::lock_guard guard(loops_->lock);
  return loops_->running;
}

bool WatcherState::wait_for_running_loops(int count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(loops_->lock);
  return loops_->changed.wait_for(guard, limit, [&] { return loops_->running <= count; });
}

namespace {

// Splits on '/' only and returns a view into `path`'s own string, so `path` must outlive the
// result. "a.tar.gz" gives "gz"; "readme" and ".png" give an empty extension, because a leading
// dot is not a separator.
std::string_view extension_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto slash = text.rfind('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Only events that change which files exist count; other event kinds never wake the loop.
bool counts(platform::FileEventKind kind) {
  using K = platform::FileEventKind;
  return kind == K::Created || kind == K::Removed || kind == K::RenamedFrom || kind == K::RenamedTo;
}

// stat follows links, so a link to a directory is watched too.
bool is_existing_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// An empty notification is ignored. Overflow wakes without checking any path, since its paths say
// nothing about what was lost.
void on_folder_event(const platform::FileWatchNotification& notification, WakeSender& sender) {
  if (!notification) return;
  if (notification->kind == platform::FileEventKind::Overflow) {
    sender.send();
    return;
  }
  if (!counts(notification->kind)) return;
  for (const auto& path : notification->paths) {
    auto extension = extension_of(path);
    // Paths with no extension or a non-UTF-8 one are skipped before the table lookup.
    if (extension.empty() || !unicode::is_valid_utf8(extension)) continue;
    if (system_for_extension(extension) == kNoSystem) continue;
    sender.send();
    // Returning after the first matching path keeps a notification to at most one wake-up, however
    // many paths it lists.
    return;
  }
}

void library_watch_loop(WakeReceiver receiver, const std::shared_ptr<EventSink>& events,
                        const SteadyClock& clock) {
  while (receiver.wait_until(clock, SteadyClock::kNever) == Wake::Woken) {
    // Drains wake-ups until one quiet period passes with none. Changes at 0 s, 1 s and 2 s are
    // emitted once, at about 5 s. A Closed here still falls through to one emit; the outer wait
    // then sees Closed and the loop ends.
    while (receiver.wait_until(clock, clock.now() + kQuietPeriod) == Wake::Woken) {
    }
    try {
      events->emit("library-changed", nullptr);
    } catch (...) {
      // The next change tries again.
    }
  }
}

namespace {

std::vector<std::string> watched_folders(const settings::Settings& settings) {
  if (settings.disable_watch) return {};
  return settings::normalize_library_folders(settings.folders);
}

}  // namespace

void restart_watcher(const std::shared_ptr<EventSink>& events, WatcherState& state,
                     const settings::Settings& settings) {
  watch_folders(events, state, watched_folders(settings));
}

void restart_watcher_unless_replaced(const std::shared_ptr<EventSink>& events, WatcherState& state,
                                     const settings::Settings& settings, std::uint64_t generation) {
  replace_watcher(events, state, watched_folders(settings), generation);
}

void watch_folders(const std::shared_ptr<EventSink>& events, WatcherState& state,
                   const std::vector<std::string>& folders) {
  replace_watcher(events, state, folders, std::nullopt);
}

std::uint64_t WatcherState::generation() {
  std::lock_guard guard(lock_);
  return generation_;
}

// The whole replacement runs under `state.lock_`, so the generation check and the swap cannot
// interleave with another replacement.
void replace_watcher(const std::shared_ptr<EventSink>& events, WatcherState& state,
                     const std::vector<std::string>& folders, std::optional<std::uint64_t> unless_since) {
  std::lock_guard guard(state.lock_);
  if (unless_since && *unless_since != state.generation_) return;
  // The generation is bumped even when no watcher ends up running. For example, a late call that
  // read generation 4 is ignored once any replacement has moved it to 5.
  ++state.generation_;
  // Dropping the notifier drops its handler and with it the sending end: the old loop ends.
  state.watcher_.reset();
  if (folders.empty()) return;

  auto [sender, receiver] = make_wake_channel();
  auto shared_sender = std::make_shared<WakeSender>(std::move(sender));
  auto notifier = platform::create_file_watcher(
      [shared_sender](const platform::FileWatchNotification& n) { on_folder_event(n, *shared_sender); });
  // After this, the handler's copy is the only owner of the sender. Destroying the notifier, or
  // failing to create it, therefore closes the channel.
  shared_sender.reset();
  if (!notifier) {
    settings::app_log("WARN", "Surveillance des dossiers indisponible : " + notifier.error());
    return;
  }

  int accepted = 0;
  for (const auto& folder : folders) {
    if (!is_existing_directory(folder)) continue;
    if ((*notifier)->watch_recursive(folder)) ++accepted;
  }
  // With no accepted folder, the notifier is destroyed on return and `watcher_` stays empty from
  // the reset above.
  if (accepted == 0) return;

  state.watcher_ = std::move(*notifier);
  // The thread keeps its own reference to the counter, so the counter outlives the state if need
  // be.
  auto loops = state.loops_;
  {
    std::lock_guard count_guard(loops->lock);
    // Counted before the thread exists, so running_loops never misses a starting loop; the catch
    // below undoes it.
    ++loops->running;
  }
  try {
    // The thread is detached and holds a reference to the clock the state was built with, so that
    // clock must outlive every loop thread.
    std::thread([receiver = std::move(receiver), events, loops, &clock = state.clock_]() mutable {
      library_watch_loop(std::move(receiver), events, clock);
      {
        std::lock_guard count_guard(loops->lock);
        --loops->running;
      }
      // Notified outside the counter's lock. This wakes wait_for_running_loops callers.
      loops->changed.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    // Without its loop the notifier would only fill a channel nobody reads.
    state.watcher_.reset();
    {
      // Reached when std::thread cannot start a thread. The count goes back down, and with the
      // notifier gone its channel closes.
      std::lock_guard count_guard(loops->lock);
      --loops->running;
    }
    settings::app_log("WARN", "Surveillance des dossiers indisponible : " + std::string(error.what()));
  }
}

}  // namespace lumavrik::library
