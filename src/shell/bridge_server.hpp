// The command bridge: the page and its bridge served on 127.0.0.1 to the one page that holds this
// run's token. HTTP and WebSocket (Boost.Beast) on a thread of its own.
//
//   POST /session   Authorization: Bearer TOKEN -> 204 + HttpOnly, SameSite=Strict session cookie
//   GET  /bridge    WebSocket (cookie): {"id","cmd"|"shell","args"} -> {"id","ok"|"err"}, events
//                   {"event","payload"}, all in the order they happened
//   GET  /asset/<percent-encoded absolute path>   a file inside the data folder (cookie)
//   GET  /...       the page's files, with its content security policy
#pragma once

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

struct BridgeOptions {
  // Keeps "bridge-port"; the only folder /asset/ serves from.
  std::filesystem::path data_dir;
  CommandHandler& commands;
  ShellServices& shell;
  EventBus& events;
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

}  // namespace lumavrik::shell
