// The bridge's connection table: every open connection in the order it came, and the limits that
// keep any local process from taking all the program's descriptors. Used by the bridge only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace lumavrik::shell::bridge {

// Where a connection's request stands, to choose whom to close when a newcomer needs a place.
struct RequestProgress {
  // Since the connection opened, or its last answer was written: when its request began.
  std::chrono::steady_clock::time_point since;
  // It goes on without its client: bytes of the request wait to be read, or the request is whole
  // and being answered.
  bool moving = false;
  // Nothing of a request has come since then.
  bool silent = true;
};

// A connection the server may have to end from outside its own handlers: to make room for
// another, or when the server stops. Called on the I/O thread.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close_now() = 0;
  virtual RequestProgress progress() const = 0;
};

// Every open connection in the order they came. Guests are connections that have not shown a
// session or the token yet; members have.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  ConnectionTable(std::size_t max_all, std::size_t max_guests, std::chrono::milliseconds grace)
      : max_all_(max_all), max_guests_(max_guests), grace_(grace) {}

  // A connection's place; it is given back when the ticket goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<ConnectionTable> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
    Ticket(Ticket&& other) noexcept : table_(std::move(other.table_)), id_(other.id_) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        leave();
        table_ = std::move(other.table_);
        id_ = other.id_;
      }
      return *this;
    }
    ~Ticket() { leave(); }

    explicit operator bool() const { return table_ != nullptr; }
    void make_member() {
      if (table_) table_->make_member(id_);
    }
    // The connection now behind this place (an HTTP connection that became the bridge).
    void hand_to(std::weak_ptr<Closable> holder) {
      if (table_) table_->hand_to(id_, std::move(holder));
    }

   private:
    void leave() {
      if (auto table = std::exchange(table_, nullptr)) table->leave(id_);
    }
    std::shared_ptr<ConnectionTable> table_;
    std::uint64_t id_ = 0;
  };

  // A place for a new guest at `now`. While the guests or all connections are at their caps, guests
  // are closed, the oldest request first within each rank: those that have not finished their
  // request within the grace and wait for more of it (strangers that send a little and stop), then
  // the younger that have sent nothing, then the younger that have sent part of a request, and only
  // then those that move on by themselves (a request whole, or waiting to be read: the page's, which
  // comes in one piece). When every place is held by members, no place is given. I/O thread.
  Ticket admit(std::weak_ptr<Closable> holder, std::chrono::steady_clock::time_point now);

 private:
  struct Entry {
    std::weak_ptr<Closable> holder;
    bool member = false;
  };

  void make_member(std::uint64_t id);
  void hand_to(std::uint64_t id, std::weak_ptr<Closable> holder);
  void leave(std::uint64_t id);

  const std::size_t max_all_;
  const std::size_t max_guests_;
  const std::chrono::milliseconds grace_;
  std::mutex lock_;
  std::uint64_t next_ = 1;
  std::size_t guests_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

using Ticket = ConnectionTable::Ticket;

}  // namespace lumavrik::shell::bridge
