// Boost.Beast server behind LocalHttpServer: one accepting thread; connections served on it one
// request each, or with keep_alive on a thread per connection.
#include "support/local_http_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <set>

namespace lumavrik::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct LocalHttpServer::State {
  State(Handler h, LocalHttpServerOptions o) : handler(std::move(h)), options(o), acceptor(io) {}

  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      {
        std::lock_guard guard(mutex);
        ++accepted;
      }
      if (options.keep_alive) {
        std::lock_guard guard(mutex);
        open_sockets.insert(socket.native_handle());
        workers.emplace_back([this, socket = std::move(socket)]() mutable { serve_all(socket); });
      } else {
        serve(socket);
      }
      accept_next();
    });
  }

  void serve_all(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    while (serve_one(socket, buffer, true)) {
    }
    std::lock_guard guard(mutex);
    open_sockets.erase(socket.native_handle());
    boost::system::error_code ec;
    socket.close(ec);
  }

  void serve(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    serve_one(socket, buffer, false);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // True when the connection can carry another request.
  bool serve_one(tcp::socket& socket, boost::beast::flat_buffer& buffer, bool keep_alive) {
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return false;
    ReceivedRequest received;
    received.method = std::string(request.method_string());
    received.target = std::string(request.target());
    for (const auto& field : request) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      received.headers[name] = std::string(field.value());
    }
    received.body = request.body();
    std::size_t index = 0;
    {
      std::lock_guard guard(mutex);
      index = requests.size();
      requests.push_back(received);
    }
    CannedResponse canned = handler(received);
    if (canned.raw) {
      asio::write(socket, asio::buffer(*canned.raw), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      {
        std::lock_guard guard(mutex);
        requests[index].answered = !ec;
        ++finished;
      }
      changed.notify_all();
      return false;
    }
    http::response<http::string_body> response{static_cast<http::status>(canned.status), 11};
    for (const auto& [name, value] : canned.headers) response.set(name, value);
    response.body() = std::move(canned.body);
    const bool again = keep_alive && request.keep_alive();
    response.keep_alive(again);
    response.prepare_payload();
    if (canned.chunked) response.chunked(true);
    // A HEAD answer announces the body's length without sending it.
    if (request.method() == http::verb::head) {
      http::response_serializer<http::string_body> serializer(response);
      http::write_header(socket, serializer, ec);
    } else {
      http::write(socket, response, ec);
    }
    {
      std::lock_guard guard(mutex);
      requests[index].answered = !ec;
      ++finished;
    }
    changed.notify_all();
    return again && !ec;
  }

  Handler handler;
  LocalHttpServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> requests;
  std::size_t accepted = 0;
  std::size_t finished = 0;  // answers written or given up
  mutable std::condition_variable changed;
  std::set<int> open_sockets;
  std::vector<std::thread> workers;
};

LocalHttpServer::LocalHttpServer(Handler handler, LocalHttpServerOptions options)
    : state_(std::make_unique<State>(std::move(handler), options)) {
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
  std::vector<std::thread> workers;
  {
    // Wakes the connections still waiting for a request; each then closes its socket.
    std::lock_guard guard(state_->mutex);
    for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    workers = std::move(state_->workers);
  }
  for (auto& worker : workers) worker.join();
}

std::string LocalHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<ReceivedRequest> LocalHttpServer::requests() const {
  std::lock_guard guard(state_->mutex);
  return state_->requests;
}

void LocalHttpServer::wait_for_answers() const {
  std::unique_lock guard(state_->mutex);
  state_->changed.wait_for(guard, std::chrono::seconds(30),
                           [&] { return state_->finished >= state_->requests.size(); });
}

std::size_t LocalHttpServer::connections() const {
  std::lock_guard guard(state_->mutex);
  return state_->accepted;
}

}  // namespace lumavrik::testing
