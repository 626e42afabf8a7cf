// Game exit supervision and play-session recording.
#include "engines/supervision.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "library/database.hpp"
#include "library/store.hpp"
#include "settings/app_data.hpp"

namespace lumavrik::engines {
namespace {

constexpr auto kRecordBound = std::chrono::seconds(60);
constexpr auto kRecordPause = std::chrono::seconds(1);

Status record_once(std::int64_t game_id, std::int64_t secs, std::chrono::milliseconds busy_timeout) {
  auto folder = settings::app_data_dir();
  if (!folder) return fail(folder.error());
  auto db = library::connect_db(*folder / library::kLibraryFileName);
  if (!db) return fail(db.error());
  if (auto set = db->set_busy_timeout(static_cast<int>(busy_timeout.count())); !set) return set;
  if (auto schema = library::apply_library_schema(*db); !schema) return schema;
  // One transaction: a busy failure between the session row and the game's counters must leave
  // neither, or the next attempt would count the session twice.
  auto transaction = library::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  if (auto recorded = library::record_play_session(*db, game_id, secs); !recorded) return recorded;
  return transaction->commit();
}

std::string wait_outcome_text(const Result<platform::ExitOutcome>& outcome) {
  if (!outcome) return fmt::format("Err({})", outcome.error());
  return fmt::format("Ok(ExitStatus(ExitStatus({})))", outcome->code);
}

}  // namespace

std::string exit_code_text(int code) {
  if (code < 0) return fmt::format("exit code: 0x{:x}", static_cast<unsigned>(code));
  return fmt::format("exit code: {}", code);
}

void record_session_with_retry(std::int64_t game_id, std::int64_t secs, const std::string& title,
                               const SessionRetry& retry) {
  const SteadyClock& clock = *retry.clock;
  auto give_up_at = clock.now() + kRecordBound;
  while (true) {
    auto recorded = record_once(game_id, secs, retry.busy_timeout);
    if (recorded) return;
    // A locked library is the only failure worth waiting out.
    if (!recorded.error().is(ErrorKind::Busy) || clock.now() + kRecordPause >= give_up_at) {
      settings::app_log("WARN", fmt::format("Session de jeu de « {} » ({}s) non enregistrée : {}", title,
                                            secs, recorded.error()));
      return;
    }
    clock.sleep_for(kRecordPause);
  }
}

void game_exit_watch(WatchedGame game, Sessions& sessions, EventSink& events, const SupervisionSeams& seams) {
  auto started = seams.now();
  // The child stays unreaped until the game is out of Sessions, so stop_game can never signal a
  // process group whose number was given to someone else meanwhile.
  auto outcome = game.child.wait_until_exit();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(seams.now() - started).count();
  const bool stop_asked = sessions.remove(game.game_id);
  // Only reaped: the outcome is the one just read.
  if (outcome) (void)game.child.wait();

  // A stop the user asked for kills the emulator: a forced end, but not a failure to report.
  bool failed = !stop_asked && (!outcome || !outcome->success);
  std::string detail;
  if (failed && secs < kFailureReportSecs) {
    detail = settings::tail_lines(game.log_path, kFailureDetailLines);
    settings::app_log("ERROR", fmt::format("« {} » s'est arrêté après {}s ({}) : {}", game.title, secs,
                                           wait_outcome_text(outcome), detail));
  } else {
    failed = false;
    settings::app_log("INFO", fmt::format("« {} » fermé après {}s", game.title, secs));
  }

  if (secs >= kMinSessionSecs) seams.record_session(game.game_id, secs, game.title);

  events.emit("game-exited",
              {{"game_id", game.game_id}, {"secs", secs}, {"failed", failed}, {"detail", detail}});
}

}  // namespace lumavrik::engines
