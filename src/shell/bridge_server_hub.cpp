// The hub's table of live connections.
#include "shell/bridge_server_hub.hpp"

#include "shell/bridge_server_websocket.hpp"

namespace lumavrik::shell::bridge {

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

void Hub::send(std::uint64_t id, Frame frame) {
  std::lock_guard guard(lock_);
  if (auto found = connections_.find(id); found != connections_.end()) found->second->queue(std::move(frame));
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
