// The bridge's bound on replies that hold much of the library: each costs the library's whole text
// while it is built, so only a few are built at once. Used by the bridge only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/command_request.hpp"

namespace lumavrik::shell::bridge {

// What the reply to a request costs, as far as its keys tell.
enum class ReplyCost {
  // Little whatever the library holds: a game, a limit of a piece at most, the places of pieces of
  // a piece's size or more, a small command.
  Piece,
  // The whole library: the game list without a piece key, the duplicates.
  Whole,
  // As many entries as the library holds between the places asked (or up to a large limit, or one
  // place per `every` games): counted before it is built.
  Counted,
};

// `largest_piece`: the most entries a reply may list and still be built outside the bound.
ReplyCost reply_cost(std::string_view command, const CommandPayload& args, std::uint64_t largest_piece);

// Places for replies that hold much of the library, shared by every page. A request that finds them
// all taken waits until one is given back; the waiting requests are taken by asker in turn, the
// next place going to the asker that holds the fewest and, among those, was served the longest ago,
// so that one asker's backlog never stands in front of another's request. No other request ever
// waits for them.
class WholeReplyGate : public std::enable_shared_from_this<WholeReplyGate> {
 public:
  // Held while the reply is built; given back once the last copy goes.
  using Place = std::shared_ptr<const void>;
  using Start = std::function<void(Place)>;

  // A start that waited runs on `executor` (the I/O thread): a place is given back wherever its
  // reply is made, often under a command's locks.
  WholeReplyGate(std::size_t places, boost::asio::any_io_executor executor)
      : places_(places), executor_(std::move(executor)) {}

  // Runs `start` now with a place when one is free; else keeps it for `asker`'s turn.
  void enter(std::uint64_t asker, Start start);

  // The server stops: waiting starts are dropped and no more are taken.
  void close();

 private:
  class Held;
  struct Asker {
    std::deque<Start> waiting;
    std::size_t held = 0;
    std::uint64_t served = 0;  // the serial of its latest place; 0: never served
  };

  Place take(std::uint64_t asker);
  void give_back(std::uint64_t asker);

  const std::size_t places_;
  boost::asio::any_io_executor executor_;
  std::mutex lock_;
  std::size_t taken_ = 0;
  std::uint64_t serial_ = 0;
  bool closed_ = false;
  // Askers that hold a place or wait for one.
  std::map<std::uint64_t, Asker> askers_;
};

}  // namespace lumavrik::shell::bridge
