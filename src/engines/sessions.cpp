// The running-games registry.
#include "engines/sessions.hpp"

namespace lumavrik::engines {

std::optional<std::uint32_t> Sessions::pid_of(std::int64_t game_id) const {
  std::lock_guard guard(lock_);
  auto it = games_.find(game_id);
  if (it == games_.end()) return std::nullopt;
  return it->second.pid;
}

void Sessions::insert(std::int64_t game_id, std::uint32_t pid) {
  std::lock_guard guard(lock_);
  games_[game_id] = Running{.pid = pid};
}

std::optional<Status> Sessions::stop(std::int64_t game_id, const std::function<Status(std::uint32_t)>& end) {
  std::lock_guard guard(lock_);
  auto it = games_.find(game_id);
  if (it == games_.end()) return std::nullopt;
  Status ended = end(it->second.pid);
  // A failed `end` leaves the flag as it was, so the supervision still reports the exit as a
  // failure if it was one.
  if (ended) it->second.stop_asked = true;
  return ended;
}

bool Sessions::remove(std::int64_t game_id) {
  std::lock_guard guard(lock_);
  auto it = games_.find(game_id);
  if (it == games_.end()) return false;
  // Read before the erase; a game that is absent also answers false, the same as one nobody asked
  // to stop.
  bool stop_asked = it->second.stop_asked;
  games_.erase(it);
  return stop_asked;
}

std::vector<std::int64_t> Sessions::game_ids() const {
  std::lock_guard guard(lock_);
  std::vector<std::int64_t> ids;
  ids.reserve(games_.size());
  // A copy taken under the lock: games may start or end as soon as it is returned.
  for (const auto& [id, game] : games_) ids.push_back(id);
  return ids;
}

}  // namespace lumavrik::engines
