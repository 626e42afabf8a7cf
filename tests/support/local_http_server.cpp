// Boost.Beast server behind LocalHttpServer: one thread, one request per connection.
#include "support/local_http_server.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lumavrik::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct LocalHttpServer::State {
  explicit State(Handler h) : handler(std::move(h)), acceptor(io) {}

  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(socket);
      accept_next();
    });
  }

  void serve(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    ReceivedRequest received;
    received.method = std::string(request.method_string());
    received.target = std::string(request.target());
    for (const auto& field : request) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      received.headers[name] = std::string(field.value());
    }
    received.body = request.body();
    {
      std::lock_guard guard(mutex);
      requests.push_back(received);
    }
    CannedResponse canned = handler(received);
    if (canned.raw) {
      asio::write(socket, asio::buffer(*canned.raw), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    http::response<http::string_body> response{static_cast<http::status>(canned.status), 11};
    for (const auto& [name, value] : canned.headers) response.set(name, value);
    response.body() = std::move(canned.body);
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> requests;
};

LocalHttpServer::LocalHttpServer(Handler handler) : state_(std::make_unique<State>(std::move(handler))) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  state_->accept_next();
  thread_ = std::thread([state = state_.get()] { state->io.run(); });
}

LocalHttpServer::~LocalHttpServer() {
  state_->io.stop();
  thread_.join();
}

std::string LocalHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<ReceivedRequest> LocalHttpServer::requests() const {
  std::lock_guard guard(state_->mutex);
  return state_->requests;
}

}  // namespace lumavrik::testing
