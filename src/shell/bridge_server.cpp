// The command bridge: listening on the kept port, and the server's life. One I/O thread serves
// everything; command bodies run wherever the command handler sends them and answer through the
// hub, which is the only way to reach a connection from another thread. Every connection holds a
// place in the connection table, which caps how many a client can open and closes a stranger to
// let a newcomer in; every reply that lists more than a piece of the library holds a place in the
// gate while it is built, which caps how many are built at once.
#include "shell/bridge_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <charconv>
#include <future>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "settings/app_data.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_server_hub.hpp"
#include "shell/bridge_server_routing.hpp"
#include "shell/bridge_server_websocket.hpp"

namespace lumavrik::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using bridge::Frame;
using bridge::HttpSession;
using bridge::Hub;
using bridge::Site;

namespace {

constexpr auto kFlushPatience = std::chrono::seconds(2);

Status listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  // Asio opens sockets without close-on-exec: no emulator may keep the port listening.
  if (!ec) {
    if (auto marked = platform::set_close_on_exec(acceptor.native_handle()); !marked) {
      acceptor.close(ec);
      return fail(marked.error());
    }
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail(ec.message());
  }
  return {};
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status keep_port(const fs::path& data_dir, std::uint16_t port) {
  auto file = data_dir / kBridgePortFile;
  auto temporary = file;
  temporary += ".tmp";
  {
    platform::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return fail(fmt::format("{} : {}", temporary.string(), os_error_text(errno)));
    auto written = platform::write_all(out.get(), fmt::format("{}\n", port));
    if (!written || out.close() != 0)
      return fail(fmt::format("{} : écriture impossible", temporary.string()));
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) return fail(fmt::format("{} : {}", file.string(), ec.message()));
  return {};
}

// What was queued before the stop still leaves: a page is told the answer to "app.restart" before
// the program starts again. A page that does not read is not waited for long.
void flush_all(asio::io_context& ioc,
               const std::vector<std::shared_ptr<bridge::BridgeConnection>>& connections) {
  if (connections.empty()) return;
  auto left = std::make_shared<std::atomic<std::size_t>>(connections.size());
  auto flushed = std::make_shared<std::promise<void>>();
  auto done = flushed->get_future();
  asio::post(ioc, [connections, left, flushed] {
    for (const auto& connection : connections)
      connection->flush([left, flushed] {
        if (left->fetch_sub(1) == 1) flushed->set_value();
      });
  });
  done.wait_for(kFlushPatience);
}

}  // namespace

std::optional<std::uint16_t> read_kept_port(const fs::path& data_dir) {
  auto read = platform::read_whole_file(data_dir / kBridgePortFile);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct BridgeServer::Impl {
  explicit Impl(EventBus& bus) : events(bus) {}

  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) admit(std::move(socket));
      if (!ec) return accept_next();
      // Out of descriptors and the like: wait a little instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code waited) {
        if (!waited) accept_next();
      });
    });
  }

  void admit(tcp::socket socket) {
    // Asio accepts without close-on-exec; the process layer's clean-up in the child covers the
    // moment between the two calls.
    if (!platform::set_close_on_exec(socket.native_handle())) return;
    // Replies go out as soon as they are written, not after the peer's delayed ACK.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(std::move(socket), site);
    auto ticket = site->connections->admit(session, std::chrono::steady_clock::now());
    if (ticket) session->start(std::move(ticket));  // else the session ends here, closing its socket
  }

  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::shared_ptr<Site> site;
  EventBus& events;
  EventBus::Subscription subscription = 0;
  std::thread thread;
  bool stopped = false;
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() {
  stop();
}

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(const BridgeOptions& options) {
  std::error_code ec;
  auto root = fs::canonical(options.data_dir, ec);
  if (ec) return fail(fmt::format("{} : {}", options.data_dir.string(), ec.message()));
  auto token = bridge::random_hex(32);
  if (!token) return fail(token.error());

  auto impl = std::make_unique<Impl>(options.events);
  auto kept = read_kept_port(root);
  if (!kept || !listen_on(impl->acceptor, *kept)) {
    if (auto listening = listen_on(impl->acceptor, 0); !listening)
      return fail(fmt::format("Pont de commandes : écoute impossible sur 127.0.0.1 : {}", listening.error()));
  }
  auto port = impl->acceptor.local_endpoint().port();
  if (port != kept) {
    if (auto kept_now = keep_port(root, port); !kept_now)
      settings::app_log("WARN", fmt::format("Port du pont non conservé : {}", kept_now.error()));
  }

  impl->site = std::make_shared<Site>(options.commands, options.shell, root, port, std::move(*token),
                                      options.limits, impl->ioc.get_executor());
  impl->subscription = options.events.subscribe(
      [hub = std::weak_ptr<Hub>(impl->site->hub)](const std::string& event, const nlohmann::json& payload) {
        if (auto live = hub.lock())
          live->broadcast(Frame{.head = event_frame_head(event),
                                .value = std::make_shared<const std::string>(json_text(payload)),
                                .may_wait = event.ends_with("-progress")});
      });
  impl->accept_next();
  impl->thread = std::thread([raw = impl.get()] {
    for (;;) {
      try {
        raw->ioc.run();
        return;
      } catch (const std::exception& error) {
        settings::app_log("ERROR", fmt::format("Pont de commandes : {}", error.what()));
      }
    }
  });
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

void BridgeServer::stop() {
  auto& impl = *impl_;
  if (impl.stopped) return;
  impl.stopped = true;
  impl.events.unsubscribe(impl.subscription);
  // Whole-library requests still waiting for a place are not started any more.
  impl.site->whole_replies->close();
  auto closing = impl.site->hub->close();
  flush_all(impl.ioc, closing);
  impl.ioc.stop();
  if (impl.thread.joinable()) impl.thread.join();
  // Replies still being written in parts for them stop: nothing will send their parts now.
  for (const auto& connection : closing) connection->end_streams();
  closing.clear();
}

std::uint16_t BridgeServer::port() const {
  return impl_->site->port;
}

const std::string& BridgeServer::token() const {
  return impl_->site->token;
}

std::string BridgeServer::page_address() const {
  return fmt::format("http://127.0.0.1:{}/#{}", impl_->site->port, impl_->site->token);
}

}  // namespace lumavrik::shell
