// The bridge's bound on whole-library replies: each holds the library's whole text from the moment
// its command is handed on until its frame has left for the socket, so only a few may exist at once.
// Used by the bridge only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/command_request.hpp"

namespace lumavrik::shell::bridge {

// Whether the reply to `command` holds the whole library: the game list unless a piece, a few games
// or the places of its pieces are asked for, and the duplicates.
bool whole_library_reply(std::string_view command, const CommandPayload& args);

// Places for whole-library replies, shared by every page. A request that finds them all taken waits,
// in the order it came, until one is given back; no other request ever waits for them.
class WholeReplyGate : public std::enable_shared_from_this<WholeReplyGate> {
 public:
  // Held by the command's reply, then by its frame; given back once the last copy goes.
  using Place = std::shared_ptr<const void>;
  using Start = std::function<void(Place)>;

  // A start that waited runs on `executor` (the I/O thread): a place is given back wherever its
  // frame goes, often under a connection's locks.
  WholeReplyGate(std::size_t places, boost::asio::any_io_executor executor)
      : places_(places), executor_(std::move(executor)) {}

  // Runs `start` now with a place when one is free; else keeps it for the next place given back.
  void enter(Start start);

  // The server stops: waiting starts are dropped and no more are taken.
  void close();

 private:
  class Held;
  Place take();
  void give_back();

  const std::size_t places_;
  boost::asio::any_io_executor executor_;
  std::mutex lock_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::deque<Start> waiting_;
};

}  // namespace lumavrik::shell::bridge
