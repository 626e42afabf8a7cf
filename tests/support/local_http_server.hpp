// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests of network code.
// By default each connection carries one request and is closed after the answer; with keep_alive a
// connection carries as many requests as the client sends, each connection on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumavrik::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool answered = false;  // the whole answer was written (the client may have stopped reading)
};

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, these bytes are sent as they are in place of the response above (a length that lies,
  // a body cut short), and the connection is closed.
  std::optional<std::string> raw;
  bool chunked = false;  // sent in chunks, without a stated length
};

struct LocalHttpServerOptions {
  bool keep_alive = false;
};

class LocalHttpServer {
 public:
  using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

  // With keep_alive the handler may run on several threads at once.
  explicit LocalHttpServer(Handler handler, LocalHttpServerOptions options = {});
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string url(const std::string& target) const;
  std::vector<ReceivedRequest> requests() const;
  // Waits (up to 30 s) until the answer of every request received so far is written or given up.
  void wait_for_answers() const;
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace lumavrik::testing
