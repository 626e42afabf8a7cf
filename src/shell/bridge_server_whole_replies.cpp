// Which replies hold the whole library, and the places they take.
#include "shell/bridge_server_whole_replies.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <string>
#include <utility>

namespace lumavrik::shell::bridge {
namespace {

// Any of these makes list_games answer a piece of the list, a few games or the pieces' places.
constexpr std::array<const char*, 5> kListPieceKeys = {"limit", "gameId", "every", "afterTitle",
                                                       "untilTitle"};

}  // namespace

bool whole_library_reply(std::string_view command, const CommandPayload& args) {
  if (command == "find_duplicates") return true;
  if (command != "list_games") return false;
  const auto* json = std::get_if<nlohmann::json>(&args);
  // A byte body is refused before the body runs.
  if (json == nullptr) return false;
  if (!json->is_object()) return true;
  for (const char* key : kListPieceKeys) {
    auto found = json->find(key);
    if (found != json->end() && !found->is_null()) return false;
  }
  return true;
}

class WholeReplyGate::Held {
 public:
  explicit Held(std::shared_ptr<WholeReplyGate> gate) : gate_(std::move(gate)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { gate_->give_back(); }

 private:
  std::shared_ptr<WholeReplyGate> gate_;
};

WholeReplyGate::Place WholeReplyGate::take() {
  return std::make_shared<const Held>(shared_from_this());
}

void WholeReplyGate::enter(Start start) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    if (taken_ == places_) {
      waiting_.push_back(std::move(start));
      return;
    }
    ++taken_;
  }
  start(take());
}

void WholeReplyGate::give_back() {
  // Posted under the lock: once closed, the I/O context may go at any time, and a reply can still
  // be dropped on a command's thread.
  std::lock_guard guard(lock_);
  if (closed_ || waiting_.empty()) {
    --taken_;
    return;
  }
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  // The place passes straight to the next start.
  boost::asio::post(executor_, [self = shared_from_this(), next = std::move(next)] {
    auto place = self->take();
    {
      std::lock_guard guard(self->lock_);
      if (self->closed_) return;
    }
    next(std::move(place));
  });
}

void WholeReplyGate::close() {
  std::deque<Start> dropped;
  std::lock_guard guard(lock_);
  closed_ = true;
  dropped.swap(waiting_);
}

}  // namespace lumavrik::shell::bridge
