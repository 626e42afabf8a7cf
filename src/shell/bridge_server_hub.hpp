// The bridge's hub: the live WebSocket connections, and the only way to reach one from another
// thread. Replies go to one connection, events to all, each in the order it was produced.
#pragma once

#include <condition_variable>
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

// What a reply sent in parts as it is written shares between its writer and its connection.
class ReplyStream {
 public:
  explicit ReplyStream(std::shared_ptr<const void> place) : held_(std::move(place)) {}

  // Writer: waits while more than `most` bytes are unsent, unless the write stalled; then counts
  // `bytes` more as unsent. False once the connection has ended.
  bool make_room(std::size_t bytes, std::size_t most);
  std::size_t unsent() const;
  bool ended() const;

  // Connection: `bytes` of its parts were written.
  void sent(std::size_t bytes);
  // Its last part was written: its place is given back.
  void done();
  // Its write outlasted the stall limit: its place is given back and its writer waits no more.
  void stall();
  // Nothing more of it is sent: its writer stops.
  void end();

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::size_t unsent_ = 0;
  bool unbounded_ = false;
  bool ended_ = false;
  std::shared_ptr<const void> held_;
};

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
  // A part of a reply sent as it is written: the head goes with its first part, the tail with its
  // last (`fin`), and no other frame of the connection goes between them.
  std::shared_ptr<ReplyStream> stream;
  bool fin = true;

  std::size_t size() const { return head.size() + value->size() + (fin ? kFrameTail.size() : 0); }
};

class BridgeConnection;

// Live bridge connections, each reached under one lock, so that nothing outside the server thread
// holds a connection once the server stops, and frames are queued in the order they were produced.
class Hub {
 public:
  std::uint64_t add(std::shared_ptr<BridgeConnection> connection);
  void remove(std::uint64_t id);
  // False when the connection is gone.
  bool send(std::uint64_t id, Frame frame);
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
