// The bridge's HTTP side: what every connection shares (the run's identity, token, sessions and
// limits), the access checks of each request, the routing of a request to its answer, and the
// HTTP connection that reads requests until it ends or becomes the bridge.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "shell/bridge_server.hpp"
#include "shell/bridge_server_connections.hpp"
#include "shell/bridge_server_hub.hpp"
#include "shell/bridge_server_whole_replies.hpp"

namespace lumavrik::shell::bridge {

namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

// `bytes` random bytes in hex.
Result<std::string> random_hex(std::size_t bytes);

// Boost 1.74's string_view does not convert to the standard one.
inline std::string_view sv(beast::string_view text) {
  return {text.data(), text.size()};
}
inline beast::string_view bsv(std::string_view text) {
  return {text.data(), text.size()};
}

// What every connection shares: the run's identity, secrets, sessions, limits and connections.
struct Site {
  Site(CommandHandler& command_handler, ShellServices& services, std::filesystem::path root,
       std::uint16_t listening, std::string secret, const BridgeLimits& bridge_limits,
       boost::asio::any_io_executor io);

  CommandHandler& commands;
  ShellServices& shell;
  const std::filesystem::path data_root;  // canonical
  const std::uint16_t port;
  const std::string token;
  const std::string host;    // "127.0.0.1:PORT"
  const std::string origin;  // "http://127.0.0.1:PORT"
  const std::string csp;
  const std::string cookie_name;
  const BridgeLimits limits;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<ConnectionTable> connections;
  std::shared_ptr<WholeReplyGate> whole_replies;

  std::mutex sessions_lock;
  std::deque<std::string> sessions;

  Result<std::string> open_session();
  bool known_session(std::string_view value);
  bool has_session(const Request& request);
  bool authorized(const Request& request) const;
};

// The headers every answer carries: no sniffing of types, and this cache rule.
void harden(http::fields& fields, std::string_view cache);

// An answer with the status's reason as its text.
TextResponse text_response(const Request& request, http::status status);

struct Outcome {
  std::variant<TextResponse, FileResponse> response;
  bool upgrade = false;
  // The request showed a session or the token: its connection is the page's.
  bool member = false;
};

// The answer to one request, after its Host, Origin and session checks.
Outcome route(Site& site, const Request& request);

// One HTTP connection until it upgrades to the bridge or ends. A request must arrive whole within
// the request time-out, a response be read within the response time-out.
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<Site> site)
      : stream_(std::move(socket)), site_(std::move(site)) {}

  void start(Ticket ticket);
  void close_now() override;
  RequestProgress progress() const override;

 private:
  void read();
  void on_read(beast::error_code ec);
  template <typename Body>
  void write(http::response<Body> response);
  void close();

  beast::tcp_stream stream_;
  std::shared_ptr<Site> site_;
  Ticket ticket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

}  // namespace lumavrik::shell::bridge
