// The bridge's hub: the live WebSocket connections, and the only way to reach one from another
// thread. Replies go to one connection, events to all, each in the order it was produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge_message.hpp"

namespace lumavrik::shell::bridge {

// One frame to write: `head`, the value, then the closing brace. The value is shared, so one event
// goes to every page without a copy each, and a large reply is never copied into its frame.
struct Frame {
  std::string head;
  std::shared_ptr<const std::string> value;
  // A progress event: it may wait a moment for the frames that follow it.
  bool may_wait = false;
  // The answer to one of the page's requests, which it no longer has in flight.
  bool answers = false;
  // A place among the replies that hold much of the library: given back once the frame is written,
  // or once its page has stopped reading for a while.
  std::shared_ptr<const void> held;

  std::size_t size() const { return head.size() + value->size() + kFrameTail.size(); }
};

class BridgeConnection;

// Live bridge connections, each reached under one lock, so that nothing outside the server thread
// holds a connection once the server stops, and frames are queued in the order they were produced.
class Hub {
 public:
  std::uint64_t add(std::shared_ptr<BridgeConnection> connection);
  void remove(std::uint64_t id);
  void send(std::uint64_t id, Frame frame);
  // Runs `job` on connection `id`'s I/O thread while it is live; dropped otherwise.
  void post(std::uint64_t id, std::function<void(BridgeConnection&)> job);
  void broadcast(const Frame& frame);
  std::vector<std::shared_ptr<BridgeConnection>> close();

 private:
  std::mutex lock_;
  bool open_ = true;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<BridgeConnection>> connections_;
};

}  // namespace lumavrik::shell::bridge
