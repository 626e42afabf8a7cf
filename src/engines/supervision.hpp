// The supervision of a launched game: wait for its emulator, report how it ended, count the play
// session. One thread per running game.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "engines/sessions.hpp"
#include "library/database.hpp"
#include "platform/process.hpp"

namespace lumavrik::engines {

// A run that fails sooner than this is reported with the end of its log.
inline constexpr std::int64_t kFailureReportSecs = 30;
// Runs shorter than this are not play sessions.
inline constexpr std::int64_t kMinSessionSecs = 10;
inline constexpr std::size_t kFailureDetailLines = 12;

// What launch_game hands over; the thread is the child's only holder.
struct WatchedGame {
  platform::Child child;
  std::int64_t game_id = 0;
  std::filesystem::path log_path;
  std::string title;
};

// How record_session_with_retry waits out a busy library: the pauses between tries and their bound
// are kept on `clock`, and SQLite waits up to `busy_timeout` for the lock within each try. Tests
// drive the clock and let SQLite give up at once.
struct SessionRetry {
  const SteadyClock* clock = &system_steady_clock();
  std::chrono::milliseconds busy_timeout{library::kBusyTimeoutMs};
};

// Stores one play session in library.db. While the library is busy (a scan holds its write
// transaction) it tries again, for about a minute; a session still not stored is logged at WARN.
void record_session_with_retry(std::int64_t game_id, std::int64_t secs, const std::string& title,
                               const SessionRetry& retry = {});

// What the supervision reads of the world; tests replace the clock and the library.
struct SupervisionSeams {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::int64_t game_id, std::int64_t secs, const std::string& title)> record_session =
      [](std::int64_t game_id, std::int64_t secs, const std::string& title) {
        record_session_with_retry(game_id, secs, title);
      };
};

// Waits for the game's emulator to end, removes the game from `sessions`, logs the end, records a
// session of kMinSessionSecs or more, then emits "game-exited" {game_id, secs, failed, detail}. An
// end asked for through Sessions::stop is never a failure.
void game_exit_watch(WatchedGame game, Sessions& sessions, EventSink& events,
                     const SupervisionSeams& seams = SupervisionSeams{});

// "exit code: N", N in hexadecimal with "0x" when its highest bit is set.
std::string exit_code_text(int code);

}  // namespace lumavrik::engines
