// The real program started headless in a private home, and a page's connection to its bridge.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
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
  // From the start to the address line: how long the program took to serve its page.
  double startup_seconds() const { return startup_seconds_; }
  // Watches held by the program's inotify descriptors.
  std::size_t inotify_watches() const;
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // Resident memory now and at its highest since the start or the last reset_peak (VmRSS, VmHWM), in
  // bytes.
  std::uint64_t resident_bytes() const;
  std::uint64_t peak_resident_bytes() const;
  void reset_peak() const;
  // Processor time used so far (user and system), in seconds.
  double processor_seconds() const;

 private:
  platform::Child child_;
  std::uint16_t port_ = 0;
  std::string token_;
  double startup_seconds_ = 0;
};

// A page: one session and its bridge WebSocket.
class BridgeClient {
 public:
  explicit BridgeClient(const RunningProgram& program);

  // Sends {"id", "cmd", "args"} and reads the whole reply frame; the reply's text.
  std::string call(std::string_view command, std::string_view args_json = "{}");
  // The same in two halves: send answers the request's id; wait_for reads frames (events, and
  // replies of requests nobody waits for) until the one naming that id, and answers it.
  std::uint64_t send(std::string_view command, std::string_view args_json = "{}");
  std::string wait_for(std::uint64_t id);
  // Frames read so far that were events.
  std::uint64_t events() const { return events_; }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::uint64_t next_id_ = 1;
  std::uint64_t events_ = 0;
};

}  // namespace lumavrik::bench
