// The hub's table of live connections.
#include "shell/bridge_server_hub.hpp"

#include "shell/bridge_server_websocket.hpp"

namespace lumavrik::shell::bridge {

bool ReplyStream::make_room(std::size_t bytes, std::size_t most) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return ended_ || unbounded_ || unsent_ <= most; });
  if (ended_) return false;
  unsent_ += bytes;
  return true;
}

std::size_t ReplyStream::unsent() const {
  std::lock_guard guard(lock_);
  return unsent_;
}

bool ReplyStream::ended() const {
  std::lock_guard guard(lock_);
  return ended_;
}

void ReplyStream::sent(std::size_t bytes) {
  {
    std::lock_guard guard(lock_);
    unsent_ -= std::min(bytes, unsent_);
  }
  changed_.notify_all();
}

void ReplyStream::done() {
  std::shared_ptr<const void> place;
  std::lock_guard guard(lock_);
  place = std::move(held_);
}

void ReplyStream::stall() {
  std::shared_ptr<const void> place;
  {
    std::lock_guard guard(lock_);
    unbounded_ = true;
    place = std::move(held_);
  }
  changed_.notify_all();
}

void ReplyStream::end() {
  std::shared_ptr<const void> place;
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    place = std::move(held_);
  }
  changed_.notify_all();
}

std::uint64_t Hub::add(std::shared_ptr<BridgeConnection> connection) {
  std::lock_guard guard(lock_);
  if (!open_) return 0;
  auto id = next_++;
  connections_.emplace(id, std::move(connection));
  return id;
}

void Hub::remove(std::uint64_t id) {
  std::shared_ptr<BridgeConnection> leaving;
  std::lock_guard guard(lock_);
  if (auto found = connections_.find(id); found != connections_.end()) {
    leaving = std::move(found->second);
    connections_.erase(found);
  }
}

bool Hub::send(std::uint64_t id, Frame frame) {
  std::lock_guard guard(lock_);
  auto found = connections_.find(id);
  if (found == connections_.end()) return false;
  found->second->queue(std::move(frame));
  return true;
}

void Hub::post(std::uint64_t id, std::function<void(BridgeConnection&)> job) {
  std::lock_guard guard(lock_);
  if (auto found = connections_.find(id); found != connections_.end()) found->second->later(std::move(job));
}

void Hub::broadcast(const Frame& frame) {
  std::lock_guard guard(lock_);
  for (auto& [id, connection] : connections_) connection->queue(frame);
}

std::vector<std::shared_ptr<BridgeConnection>> Hub::close() {
  std::lock_guard guard(lock_);
  open_ = false;
  std::vector<std::shared_ptr<BridgeConnection>> closing;
  for (auto& [id, connection] : connections_) closing.push_back(std::move(connection));
  connections_.clear();
  return closing;
}

}  // namespace lumavrik::shell::bridge
