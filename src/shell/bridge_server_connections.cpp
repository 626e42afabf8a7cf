// The connection table and the cap on connections the process can afford.
#include "shell/bridge_server_connections.hpp"

#include <algorithm>
#include <vector>

#include "shell/bridge_server.hpp"

namespace lumavrik::shell {
namespace {

// However few descriptors the process may hold, the page still gets a few connections.
constexpr std::size_t kFewestConnections = 16;

}  // namespace

std::size_t connection_cap(const BridgeLimits& limits, std::size_t descriptor_limit) {
  auto room =
      descriptor_limit > limits.reserved_descriptors ? descriptor_limit - limits.reserved_descriptors : 0;
  return std::min(limits.max_connections, std::max(room, kFewestConnections));
}

namespace bridge {

Ticket ConnectionTable::admit(std::weak_ptr<Closable> holder, std::chrono::steady_clock::time_point now) {
  std::vector<std::weak_ptr<Closable>> closing;
  // Guests asked where they stand, let go only once the lock is: the last owner's going gives its
  // place back.
  std::vector<std::shared_ptr<Closable>> asked;
  Ticket ticket;
  {
    std::lock_guard guard(lock_);
    while (entries_.size() >= max_all_ || guests_ >= max_guests_) {
      auto chosen = entries_.end();
      std::pair<int, std::chrono::steady_clock::time_point> chosen_key;
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (entry->second.member) continue;
        auto connection = entry->second.holder.lock();
        // A connection already gone holds its place for nothing.
        std::pair key{-1, std::chrono::steady_clock::time_point()};
        if (connection) {
          auto progress = connection->progress();
          asked.push_back(std::move(connection));
          int rank = 3;
          if (!progress.moving) rank = now - progress.since >= grace_ ? 0 : progress.silent ? 1 : 2;
          key = {rank, progress.since};
        }
        if (chosen == entries_.end() || key < chosen_key) {
          chosen = entry;
          chosen_key = key;
        }
      }
      if (chosen == entries_.end()) break;
      closing.push_back(std::move(chosen->second.holder));
      entries_.erase(chosen);
      --guests_;
    }
    if (entries_.size() < max_all_ && guests_ < max_guests_) {
      auto id = next_++;
      entries_.emplace(id, Entry{std::move(holder), false});
      ++guests_;
      ticket = Ticket(shared_from_this(), id);
    }
  }
  for (auto& weak : closing)
    if (auto connection = weak.lock()) connection->close_now();
  return ticket;
}

void ConnectionTable::make_member(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.member) return;
  found->second.member = true;
  --guests_;
}

void ConnectionTable::hand_to(std::uint64_t id, std::weak_ptr<Closable> holder) {
  std::lock_guard guard(lock_);
  if (auto found = entries_.find(id); found != entries_.end()) found->second.holder = std::move(holder);
}

void ConnectionTable::leave(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;  // closed to make room: already counted out
  if (!found->second.member) --guests_;
  entries_.erase(found);
}

}  // namespace bridge
}  // namespace lumavrik::shell
