// The command bridge: the page and its bridge served on 127.0.0.1 to the one page that holds this
// run's token. HTTP and WebSocket (Boost.Beast) on a thread of its own.
//
//   POST /session   Authorization: Bearer TOKEN -> 204 + HttpOnly, SameSite=Strict session cookie
//   GET  /bridge    WebSocket (cookie): {"id","cmd"|"shell","args"} -> {"id","ok"|"err"}, events
//                   {"event","payload"}, all in the order they happened
//   GET  /asset/<percent-encoded absolute path>   a picture inside the data folder (cookie)
//   GET  /...       the page's files, with its content security policy
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/event_bus.hpp"
#include "common/result.hpp"
#include "shell/command_request.hpp"
#include "shell/shell_services.hpp"

namespace lumavrik::shell {

// What one local client may hold of the program. Any process of the machine can connect; only the
// page has the token, so the limits keep strangers from taking descriptors, memory or the executor.
struct BridgeLimits {
  // Connections at once, HTTP and bridge together; fewer for connections that have not shown a
  // session (or the token) yet: past that, the oldest of them is closed to let a new one in.
  std::size_t max_connections = 256;
  std::size_t max_guest_connections = 64;
  // Descriptors left to the program's own files (library.db, settings, logs, children's pipes):
  // connections are capped lower when the process may hold fewer than this plus the cap.
  std::size_t reserved_descriptors = 256;
  // A connection that has not sent a whole request within this time (or read a response) is closed.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
  // To let a newcomer in, a guest that has not finished its request within this time, and has no
  // more of it waiting to be read, is closed before any other.
  std::chrono::milliseconds request_grace = std::chrono::milliseconds(500);
  std::chrono::milliseconds response_timeout = std::chrono::seconds(30);
  // Bytes of replies and events queued for one page that it has not read yet; past this the
  // connection is closed and what it had pending is dropped. A single larger frame still goes
  // out when nothing else is queued.
  std::size_t max_queued_bytes = std::size_t{128} << 20;
  // Replies that list more than `largest_piece` entries (games, or places of pieces), over every
  // page, while they are built: each may cost the library's whole text. Past this they wait their
  // turn, taken page by page; other commands never wait for them. The page reads the whole list in
  // pieces of 1,000 games, which never wait.
  std::size_t max_whole_library_replies = 2;
  std::uint64_t largest_piece = 1000;
  // A reply holds its place until it is written, so that replies built for pages that read slowly
  // do not pile up; but a write that has not ended within this time gives the place back, so that a
  // page that stopped reading keeps no other page's list waiting. Its reply still goes out.
  std::chrono::milliseconds stalled_write = std::chrono::seconds(1);
  // A reply written as it is sent (the whole list) leaves as one message in fragments of about
  // this size, each as soon as it is written, so that it is never held whole. Its writer waits
  // while more than `most_unsent_stream_bytes` of it wait to be sent, unless its write has stalled:
  // its place is then given back and the rest is written ahead, as a whole reply would be.
  std::size_t stream_part_bytes = std::size_t{512} << 10;
  std::size_t most_unsent_stream_bytes = std::size_t{4} << 20;
  // Requests one page may have handed on and not had answered; its further messages wait unread in
  // its socket meanwhile, so that one page's backlog never stands in front of another's commands.
  std::size_t max_requests_in_flight = 32;
  // A progress event that finds the writer idle waits this long for the ones that follow, so that
  // a scan's events leave a few at a time instead of one write and one wake-up each. Any other
  // frame sends what waits at once, ahead of it.
  std::chrono::milliseconds progress_window = std::chrono::milliseconds(5);
};

struct BridgeOptions {
  // Keeps "bridge-port"; the only folder /asset/ serves from.
  std::filesystem::path data_dir;
  CommandHandler& commands;
  ShellServices& shell;
  EventBus& events;
  BridgeLimits limits = {};
};

class BridgeServer {
 public:
  // Listens on the port kept in the data folder, or on a new one (then kept) when there is none or
  // it is taken, and serves until stop().
  [[nodiscard]] static Result<std::unique_ptr<BridgeServer>> start(const BridgeOptions& options);

  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  ~BridgeServer();

  // Closes every connection and waits for the server thread. Replies that come later are dropped.
  void stop();

  std::uint16_t port() const;
  // 256 random bits in hex, new at every start.
  const std::string& token() const;
  // "http://127.0.0.1:PORT/#TOKEN", the address a browser opens.
  std::string page_address() const;

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kBridgePortFile = "bridge-port";

// The port kept in `data_dir`, or nothing when the file is absent or does not hold a port.
std::optional<std::uint16_t> read_kept_port(const std::filesystem::path& data_dir);

// `text` with its %XX escapes decoded; nothing for a malformed escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// How many connections the bridge takes at once when the process may hold `descriptor_limit`
// descriptors: max_connections, lowered to keep reserved_descriptors free, but never below a few.
std::size_t connection_cap(const BridgeLimits& limits, std::size_t descriptor_limit);

}  // namespace lumavrik::shell
