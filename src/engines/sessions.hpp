// The running games: game id to the process id of its emulator, shared by the launch, stop and
// listing commands and the supervision threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::engines {

class Sessions {
 public:
  // Each operation holds the lock for its own duration only.
  std::optional<std::uint32_t> pid_of(std::int64_t game_id) const;
  bool contains(std::int64_t game_id) const { return pid_of(game_id).has_value(); }
  // Replaces any earlier entry of the game.
  void insert(std::int64_t game_id, std::uint32_t pid);
  // Runs `end` on the game's process id under the lock, so the supervision cannot reap the process
  // (and its number go to someone else) meanwhile; once `end` succeeded the game's end counts as asked
  // for. Nothing when the game is not running.
  std::optional<Status> stop(std::int64_t game_id, const std::function<Status(std::uint32_t pid)>& end);
  // Answers whether the user asked for the game's end.
  bool remove(std::int64_t game_id);
  // In the map's own order.
  std::vector<std::int64_t> game_ids() const;

 private:
  struct Running {
    std::uint32_t pid = 0;
    bool stop_asked = false;
  };
  mutable std::mutex lock_;
  std::unordered_map<std::int64_t, Running> games_;
};

}  // namespace lumavrik::engines
