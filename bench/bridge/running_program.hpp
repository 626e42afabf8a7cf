// The real program started headless in a private home, and a page's connection to its bridge.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace lumavrik::bench {

class RunningProgram {
 public:
  // Starts `program --headless` with XDG_DATA_HOME, XDG_CONFIG_HOME and HOME below `home` and no
  // keyring, and waits for its address line.
  RunningProgram(const std::filesystem::path& program, const std::filesystem::path& home);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // SIGTERM, then waits for it.
  ~RunningProgram();

  pid_t pid() const { return child_.pid(); }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // Resident memory now and at its highest (VmRSS, VmHWM), in bytes.
  std::uint64_t resident_bytes() const;
  std::uint64_t peak_resident_bytes() const;

 private:
  platform::Child child_;
  std::uint16_t port_ = 0;
  std::string token_;
};

// A page: one session and its bridge WebSocket.
class BridgeClient {
 public:
  explicit BridgeClient(const RunningProgram& program);

  // Sends {"id", "cmd", "args"} and reads the whole reply frame; the reply's text.
  std::string call(std::string_view command, std::string_view args_json = "{}");

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::uint64_t next_id_ = 1;
};

}  // namespace lumavrik::bench
