// The running-games registry.
#include "engines/sessions.hpp"

namespace lumavrik::engines {

std::optional<std::uint32_t> Sessions::pid_of(std::int64_t game_id) const {
  std::lock_guard guard(lock_);
  auto it = pids_.find(game_id);
  if (it == pids_.end()) return std::nullopt;
  return it->second;
}

void Sessions::insert(std::int64_t game_id, std::uint32_t pid) {
  std::lock_guard guard(lock_);
  pids_[game_id] = pid;
}

void Sessions::remove(std::int64_t game_id) {
  std::lock_guard guard(lock_);
  pids_.erase(game_id);
}

std::vector<std::int64_t> Sessions::game_ids() const {
  std::lock_guard guard(lock_);
  std::vector<std::int64_t> ids;
  ids.reserve(pids_.size());
  for (const auto& [id, pid] : pids_) ids.push_back(id);
  return ids;
}

}  // namespace lumavrik::engines
