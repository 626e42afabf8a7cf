// The folder watcher: tells the page, with "library-changed", when game files appear in, vanish from
// or are renamed in the library folders, once each burst of changes has settled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "platform/file_watcher.hpp"
#include "settings/settings.hpp"

namespace lumavrik::library {

inline constexpr std::chrono::milliseconds kQuietPeriod = std::chrono::seconds(3);

// A wake-up channel without data: one sending end (the notifier's event handler) and one receiving
// end (the watch loop thread). The channel closes when the sending end goes away.
class WakeChannel;

class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<WakeChannel> channel) : channel_(std::move(channel)) {}
  WakeSender(WakeSender&&) noexcept = default;
  WakeSender& operator=(WakeSender&&) noexcept = default;
  ~WakeSender();
  void send();

 private:
  std::shared_ptr<WakeChannel> channel_;
};

enum class Wake { Woken, TimedOut, Closed };

class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<WakeChannel> channel) : channel_(std::move(channel)) {}
  // Takes one wake-up, waiting until `clock` reaches `deadline` (SteadyClock::kNever: without a
  // limit); Closed once the channel is closed and empty.
  Wake wait_until(const SteadyClock& clock, SteadyClock::TimePoint deadline);

 private:
  std::shared_ptr<WakeChannel> channel_;
};

struct WakeChannelEnds {
  WakeSender sender;
  WakeReceiver receiver;
};
WakeChannelEnds make_wake_channel();

// The current watcher, behind one lock. Starts with none. Its loops wait out their quiet periods on
// `clock`.
class WatcherState {
 public:
  explicit WatcherState(const SteadyClock& clock = system_steady_clock()) : clock_(clock) {}
  WatcherState(const WatcherState&) = delete;
  WatcherState& operator=(const WatcherState&) = delete;

  bool watching();
  // How many times the watcher was replaced (or cleared) so far.
  std::uint64_t generation();
  // Loop threads started from this state that have not ended yet. A replaced watcher's thread ends
  // after its pending quiet period.
  int running_loops() const;
  // Waits until at most `count` loop threads are running, or `limit` has passed.
  bool wait_for_running_loops(int count, std::chrono::milliseconds limit) const;

 private:
  friend void replace_watcher(const std::shared_ptr<EventSink>& events, WatcherState& state,
                              const std::vector<std::string>& folders,
                              std::optional<std::uint64_t> unless_since);

  struct LoopCounter {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    int running = 0;
  };

  const SteadyClock& clock_;
  std::mutex lock_;
  std::unique_ptr<platform::FileWatcher> watcher_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<LoopCounter> loops_ = std::make_shared<LoopCounter>();
};

// The folder list from the record's folders (normalised), or none when disable_watch is set, then
// watch_folders. Never fails.
void restart_watcher(const std::shared_ptr<EventSink>& events, WatcherState& state,
                     const settings::Settings& settings);

// restart_watcher, unless the watcher was replaced since `generation()` answered `generation`: a start
// made late (off the start-up path) never undoes a newer one.
void restart_watcher_unless_replaced(const std::shared_ptr<EventSink>& events, WatcherState& state,
                                     const settings::Settings& settings, std::uint64_t generation);

// watch_folders, or nothing when `unless_since` is given and differs from the state's generation.
void replace_watcher(const std::shared_ptr<EventSink>& events, WatcherState& state,
                     const std::vector<std::string>& folders, std::optional<std::uint64_t> unless_since);

// Replaces the current watcher by one over `folders`. Folders that are not existing directories or
// that cannot be watched are passed over; when none is left, no watcher stays. Never fails.
void watch_folders(const std::shared_ptr<EventSink>& events, WatcherState& state,
                   const std::vector<std::string>& folders);

// Sends at most one wake-up for a notification: a creation, removal or either half of a rename of a
// path whose extension belongs to a system of the table. A dropped queue counts as a change, since
// anything may have happened in it.
void on_folder_event(const platform::FileWatchNotification& notification, WakeSender& sender);

// The watcher thread's body: after each wake-up, waits until kQuietPeriod passes on `clock` without
// another, then emits "library-changed". Ends when the channel closes (a pending change is still
// emitted once).
void library_watch_loop(WakeReceiver receiver, const std::shared_ptr<EventSink>& events,
                        const SteadyClock& clock);

}  // namespace lumavrik::library
