// The running games: game id to the process id of its emulator, shared by the launch, stop and
// listing commands and the supervision threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lumavrik::engines {

class Sessions {
 public:
  // Each operation holds the lock for its own duration only.
  std::optional<std::uint32_t> pid_of(std::int64_t game_id) const;
  bool contains(std::int64_t game_id) const { return pid_of(game_id).has_value(); }
  // Replaces any earlier entry of the game.
  void insert(std::int64_t game_id, std::uint32_t pid);
  void remove(std::int64_t game_id);
  // In the map's own order.
  std::vector<std::int64_t> game_ids() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::int64_t, std::uint32_t> pids_;
};

}  // namespace lumavrik::engines
