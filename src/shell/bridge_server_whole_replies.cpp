// What a reply costs before it is built, and the places of those that hold much of the library.
#include "shell/bridge_server_whole_replies.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <string>
#include <utility>

namespace lumavrik::shell::bridge {
namespace {

// Any of these makes list_games answer part of the list, or the places of its pieces: how much
// depends on the library.
constexpr std::array<const char*, 6> kListRangeKeys = {"limit",   "every",      "afterTitle",
                                                       "afterId", "untilTitle", "untilId"};

bool present(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && !found->is_null();
}

// A whole number of at most `largest`.
bool small_count(const nlohmann::json& value, std::uint64_t largest) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= largest;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(value.get<std::int64_t>()) <= largest;
}

}  // namespace

ReplyCost reply_cost(std::string_view command, const CommandPayload& args, std::uint64_t largest_piece) {
  if (command == "find_duplicates") return ReplyCost::Whole;
  if (command != "list_games") return ReplyCost::Piece;
  const auto* json = std::get_if<nlohmann::json>(&args);
  // A byte body is refused before the body runs.
  if (json == nullptr) return ReplyCost::Piece;
  if (!json->is_object()) return ReplyCost::Whole;
  if (present(*json, "gameId")) return ReplyCost::Piece;
  if (auto limit = json->find("limit"); limit != json->end() && small_count(*limit, largest_piece))
    return ReplyCost::Piece;
  // A place per piece at most: a title and an id for each of its games, far less than the games.
  if (auto every = json->find("every");
      every != json->end() && every->is_number_integer() && !small_count(*every, largest_piece - 1))
    return ReplyCost::Piece;
  // A row of the latest games without a limit lists every game played or added.
  if (present(*json, "order") && !present(*json, "limit")) return ReplyCost::Whole;
  for (const char* key : kListRangeKeys)
    if (present(*json, key)) return ReplyCost::Counted;
  return ReplyCost::Whole;
}

class WholeReplyGate::Held {
 public:
  Held(std::shared_ptr<WholeReplyGate> gate, std::uint64_t asker) : gate_(std::move(gate)), asker_(asker) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { gate_->give_back(asker_); }

 private:
  std::shared_ptr<WholeReplyGate> gate_;
  std::uint64_t asker_;
};

WholeReplyGate::Place WholeReplyGate::take(std::uint64_t asker) {
  return std::make_shared<const Held>(shared_from_this(), asker);
}

void WholeReplyGate::enter(std::uint64_t asker, Start start) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    auto& entry = askers_[asker];
    // A free place with others waiting is already promised to one of them.
    if (taken_ == places_ || !entry.waiting.empty()) {
      entry.waiting.push_back(std::move(start));
      return;
    }
    ++taken_;
    ++entry.held;
    entry.served = ++serial_;
  }
  start(take(asker));
}

void WholeReplyGate::give_back(std::uint64_t asker) {
  // Posted under the lock: once closed, the I/O context may go at any time, and a reply can still
  // be made on a command's thread.
  std::lock_guard guard(lock_);
  --taken_;
  if (auto found = askers_.find(asker); found != askers_.end()) {
    --found->second.held;
    if (found->second.held == 0 && found->second.waiting.empty()) askers_.erase(found);
  }
  if (closed_) return;
  auto next = askers_.end();
  for (auto entry = askers_.begin(); entry != askers_.end(); ++entry) {
    if (entry->second.waiting.empty()) continue;
    if (next == askers_.end() || entry->second.held < next->second.held ||
        (entry->second.held == next->second.held && entry->second.served < next->second.served))
      next = entry;
  }
  if (next == askers_.end()) return;
  auto start = std::move(next->second.waiting.front());
  next->second.waiting.pop_front();
  ++taken_;
  ++next->second.held;
  next->second.served = ++serial_;
  // The place passes straight to the chosen start.
  boost::asio::post(executor_, [self = shared_from_this(), chosen = next->first, start = std::move(start)] {
    auto place = self->take(chosen);
    {
      std::lock_guard guard(self->lock_);
      if (self->closed_) return;
    }
    start(std::move(place));
  });
}

void WholeReplyGate::close() {
  std::map<std::uint64_t, Asker> dropped;
  std::lock_guard guard(lock_);
  closed_ = true;
  for (auto& [asker, entry] : askers_) {
    dropped[asker].waiting.swap(entry.waiting);
  }
}

}  // namespace lumavrik::shell::bridge
