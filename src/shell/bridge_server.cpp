// The command bridge. One I/O thread serves everything; command bodies run wherever the command
// handler sends them and answer through the hub, which is the only way to reach a connection from
// another thread.
#include "shell/bridge_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "settings/app_data.hpp"
#include "shell/app_config.hpp"
#include "shell/embedded_assets.hpp"

namespace lumavrik::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxBridgeMessage = 16 * 1024 * 1024;
constexpr auto kHttpTimeout = std::chrono::seconds(30);

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return fail("RAND_bytes a échoué");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char byte : raw) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Boost 1.74's string_view does not convert to the standard one.
std::string_view sv(beast::string_view text) {
  return {text.data(), text.size()};
}
beast::string_view bsv(std::string_view text) {
  return {text.data(), text.size()};
}

// Every value of header `name`.
std::vector<std::string_view> values_of(const Request& request, http::field name) {
  std::vector<std::string_view> values;
  auto [first, last] = request.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(sv(it->value()));
  return values;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

class BridgeConnection;

// Live bridge connections, each reached under one lock, so that nothing outside the server thread
// holds a connection once the server stops, and frames are queued in the order they were produced.
class Hub {
 public:
  std::uint64_t add(std::shared_ptr<BridgeConnection> connection);
  void remove(std::uint64_t id);
  void send(std::uint64_t id, std::string frame);
  void broadcast(const std::string& frame);
  std::vector<std::shared_ptr<BridgeConnection>> close();

 private:
  std::mutex lock_;
  bool open_ = true;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<BridgeConnection>> connections_;
};

// What every connection shares: the run's identity, secrets and sessions.
struct Site {
  Site(CommandHandler& command_handler, ShellServices& services, fs::path root, std::uint16_t listening,
       std::string secret)
      : commands(command_handler),
        shell(services),
        data_root(std::move(root)),
        port(listening),
        token(std::move(secret)),
        host(fmt::format("127.0.0.1:{}", port)),
        origin(fmt::format("http://{}", host)),
        csp(content_security_policy(origin)),
        cookie_name(fmt::format("lumavrik-session-{}", port)) {}

  CommandHandler& commands;
  ShellServices& shell;
  const fs::path data_root;  // canonical
  const std::uint16_t port;
  const std::string token;
  const std::string host;    // "127.0.0.1:PORT"
  const std::string origin;  // "http://127.0.0.1:PORT"
  const std::string csp;
  const std::string cookie_name;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();

  std::mutex sessions_lock;
  std::deque<std::string> sessions;

  Result<std::string> open_session() {
    auto id = random_hex(32);
    if (!id) return id;
    std::lock_guard guard(sessions_lock);
    // Each page load opens one; the oldest are forgotten so reloads cannot grow this forever.
    if (sessions.size() == kMaxSessions) sessions.pop_front();
    sessions.push_back(*id);
    return id;
  }

  bool known_session(std::string_view value) {
    std::lock_guard guard(sessions_lock);
    bool found = false;
    for (const auto& session : sessions) found |= same_secret(session, value);
    return found;
  }

  bool has_session(const Request& request) {
    for (auto rest : values_of(request, http::field::cookie)) {
      while (!rest.empty()) {
        auto end = rest.find(';');
        auto pair = trim_blanks(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim_blanks(pair.substr(0, equals)) == cookie_name &&
            known_session(trim_blanks(pair.substr(equals + 1))))
          return true;
      }
    }
    return false;
  }

  bool authorized(const Request& request) const {
    if (request.count(http::field::authorization) != 1) return false;
    std::string_view value = sv(request[http::field::authorization]);
    constexpr std::string_view kScheme = "Bearer ";
    if (!value.starts_with(kScheme)) return false;
    return same_secret(value.substr(kScheme.size()), token);
  }
};

void harden(http::fields& fields, std::string_view cache) {
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set(http::field::cache_control, bsv(cache));
}

TextResponse text_response(const Request& request, http::status status) {
  TextResponse response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  harden(response, "no-store");
  response.body() = std::string(sv(http::obsolete_reason(status))) + "\n";
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

TextResponse method_not_allowed(const Request& request, std::string_view allowed) {
  auto response = text_response(request, http::status::method_not_allowed);
  response.set(http::field::allow, bsv(allowed));
  return response;
}

struct Outcome {
  std::variant<TextResponse, FileResponse> response;
  bool upgrade = false;
};

bool inside(const fs::path& path, const fs::path& root) {
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

Outcome serve_asset(const Site& site, const Request& request, std::string_view encoded) {
  auto not_found = [&] { return Outcome{text_response(request, http::status::not_found)}; };
  auto decoded = percent_decode(encoded);
  if (!decoded || decoded->empty() || decoded->front() != '/') return not_found();
  fs::path requested(*decoded);
  for (const auto& part : requested)
    if (part == "..") return not_found();
  std::error_code ec;
  auto real = fs::canonical(requested, ec);
  if (ec || !inside(real, site.data_root)) return not_found();
  // O_NONBLOCK so that a FIFO cannot hold the server; only regular files are served.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return not_found();
  beast::file file;
  file.native_handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return not_found();
  http::file_body::value_type body;
  beast::error_code opened;
  body.reset(std::move(file), opened);
  if (opened) return not_found();

  FileResponse response{http::status::ok, request.version(), std::move(body)};
  auto type = mime_type_for(real.filename().string());
  response.set(http::field::content_type,
               bsv(type.starts_with("image/") ? type : "application/octet-stream"));
  // Never a document of the page's origin, whatever the file holds.
  response.set("Content-Security-Policy", "default-src 'none'; sandbox");
  harden(response, "no-cache");
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return Outcome{std::move(response)};
}

Outcome route(Site& site, const Request& request) {
  auto refuse = [&](http::status status) { return Outcome{text_response(request, status)}; };
  // The Host check keeps out pages of other names that resolve to this machine (DNS rebinding).
  if (request.count(http::field::host) != 1 || sv(request[http::field::host]) != site.host)
    return refuse(http::status::forbidden);
  for (auto origin : values_of(request, http::field::origin))
    if (origin != site.origin) return refuse(http::status::forbidden);

  std::string_view target = sv(request.target());
  auto path = target.substr(0, target.find('?'));

  if (path == "/session") {
    if (request.method() != http::verb::post) return Outcome{method_not_allowed(request, "POST")};
    if (!site.authorized(request)) {
      auto response = text_response(request, http::status::unauthorized);
      response.set(http::field::www_authenticate, "Bearer");
      return Outcome{std::move(response)};
    }
    auto session = site.open_session();
    if (!session) return refuse(http::status::internal_server_error);
    TextResponse response{http::status::no_content, request.version()};
    harden(response, "no-store");
    response.set(http::field::set_cookie,
                 fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", site.cookie_name, *session));
    response.keep_alive(request.keep_alive());
    return Outcome{std::move(response)};
  }

  if (path == "/bridge") {
    if (request.method() != http::verb::get) return Outcome{method_not_allowed(request, "GET")};
    if (!site.has_session(request)) return refuse(http::status::forbidden);
    if (!websocket::is_upgrade(request)) {
      auto response = text_response(request, http::status::upgrade_required);
      response.set(http::field::upgrade, "websocket");
      return Outcome{std::move(response)};
    }
    return Outcome{TextResponse{}, true};
  }

  constexpr std::string_view kAssetPrefix = "/asset/";
  if (path.starts_with(kAssetPrefix)) {
    if (request.method() != http::verb::get) return Outcome{method_not_allowed(request, "GET")};
    if (!site.has_session(request)) return refuse(http::status::forbidden);
    return serve_asset(site, request, path.substr(kAssetPrefix.size()));
  }

  if (request.method() != http::verb::get) return Outcome{method_not_allowed(request, "GET")};
  // The page switches views in memory, so any other path is simply absent.
  const auto* asset = find_embedded_asset(path == "/" ? std::string_view("/index.html") : path);
  if (!asset) return refuse(http::status::not_found);
  TextResponse response{http::status::ok, request.version()};
  response.set(http::field::content_type, bsv(asset->mime_type));
  response.set("Content-Security-Policy", bsv(site.csp));
  harden(response, "no-cache");
  response.body() = asset->bytes;
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return Outcome{std::move(response)};
}

// One page's WebSocket: reads requests, writes replies and events from one ordered queue.
class BridgeConnection : public std::enable_shared_from_this<BridgeConnection> {
 public:
  BridgeConnection(tcp::socket socket, std::shared_ptr<Site> site)
      : ws_(std::move(socket)), site_(std::move(site)) {}

  void accept(const Request& request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { harden(response, "no-store"); }));
    ws_.read_message_max(kMaxBridgeMessage);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->id_ = self->site_->hub->add(self);
      if (self->id_ != 0) self->read();
    });
  }

  // Any thread; called under the hub's lock, so frames keep the order they were produced in.
  void queue(std::string frame) {
    std::lock_guard guard(out_lock_);
    outgoing_.push_back(std::move(frame));
    if (writing_) return;
    writing_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }

 private:
  void read() {
    ws_.async_read(buffer_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      site_->hub->remove(id_);
      return;
    }
    // Binary frames carry nothing the bridge understands.
    if (ws_.got_text()) handle(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    read();
  }

  ReplyFn reply_to(nlohmann::json id) {
    return [hub = std::weak_ptr<Hub>(site_->hub), connection = id_, id = std::move(id)](CommandReply reply) {
      auto frame = fmt::format(R"({{"id":{},"{}":{}}})", json_text(id), reply.ok ? "ok" : "err",
                               json_text(reply.value));
      if (auto live = hub.lock()) live->send(connection, std::move(frame));
    };
  }

  void handle(const std::string& text) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    // Without an id there is nobody to answer.
    if (message.is_discarded() || !message.is_object() || !message.contains("id")) return;
    auto reply = reply_to(message["id"]);
    nlohmann::json args = nlohmann::json::object();
    if (auto given = message.find("args"); given != message.end()) args = std::move(*given);
    auto command = message.find("cmd");
    auto service = message.find("shell");
    if (command != message.end() && command->is_string()) {
      site_->commands.dispatch(command->get<std::string>(), CommandPayload(std::move(args)),
                               std::move(reply));
    } else if (service != message.end() && service->is_string()) {
      auto name = service->get<std::string>();
      if (!shell_service_permitted(name))
        reply({.ok = false, .value = fmt::format("Shell service {} not allowed", name)});
      else
        site_->shell.call(name, args, std::move(reply));
    } else {
      reply({.ok = false, .value = "invalid message: \"cmd\" or \"shell\" expected"});
    }
  }

  void write_next() {
    {
      std::lock_guard guard(out_lock_);
      if (outgoing_.empty()) {
        writing_ = false;
        return;
      }
      current_ = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    ws_.text(true);
    ws_.async_write(asio::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // On a failed write the queue stays marked busy: the read side sees the end and unregisters.
      if (!ec) self->write_next();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Site> site_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::mutex out_lock_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  std::string current_;
};

std::uint64_t Hub::add(std::shared_ptr<BridgeConnection> connection) {
  std::lock_guard guard(lock_);
  if (!open_) return 0;
  auto id = next_++;
  connections_.emplace(id, std::move(connection));
  return id;
}

void Hub::remove(std::uint64_t id) {
  std::lock_guard guard(lock_);
  connections_.erase(id);
}

void Hub::send(std::uint64_t id, std::string frame) {
  std::lock_guard guard(lock_);
  if (auto found = connections_.find(id); found != connections_.end()) found->second->queue(std::move(frame));
}

void Hub::broadcast(const std::string& frame) {
  std::lock_guard guard(lock_);
  for (auto& [id, connection] : connections_) connection->queue(frame);
}

std::vector<std::shared_ptr<BridgeConnection>> Hub::close() {
  std::lock_guard guard(lock_);
  open_ = false;
  std::vector<std::shared_ptr<BridgeConnection>> closing;
  for (auto& [id, connection] : connections_) closing.push_back(std::move(connection));
  connections_.clear();
  return closing;
}

// One HTTP connection until it upgrades to the bridge or ends.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Site> site)
      : stream_(std::move(socket)), site_(std::move(site)) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    if (ec) return;
    auto request = parser_->release();
    auto outcome = route(*site_, request);
    if (outcome.upgrade) {
      stream_.expires_never();
      std::make_shared<BridgeConnection>(stream_.release_socket(), site_)->accept(request);
      return;
    }
    std::visit([this](auto& response) { write(std::move(response)); }, outcome.response);
  }

  template <typename Body>
  void write(http::response<Body> response) {
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (message->need_eof()) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Site> site_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

Status listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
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

Status keep_port(const fs::path& data_dir, std::uint16_t port) {
  auto file = data_dir / kBridgePortFile;
  auto temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return fail(fmt::format("{} : écriture impossible", temporary.string()));
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) return fail(fmt::format("{} : {}", file.string(), ec.message()));
  return {};
}

}  // namespace

std::optional<std::uint16_t> read_kept_port(const fs::path& data_dir) {
  std::ifstream in(data_dir / kBridgePortFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex(text[i + 1]);
      int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

struct BridgeServer::Impl {
  explicit Impl(EventBus& bus) : events(bus) {}

  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) std::make_shared<HttpSession>(std::move(socket), site)->read();
      if (!ec) return accept_next();
      // Out of descriptors and the like: wait a little instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code waited) {
        if (!waited) accept_next();
      });
    });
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
  auto token = random_hex(32);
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

  impl->site = std::make_shared<Site>(options.commands, options.shell, root, port, std::move(*token));
  impl->subscription = options.events.subscribe([hub = std::weak_ptr<Hub>(impl->site->hub)](
                                                    const std::string& event, const nlohmann::json& payload) {
    if (auto live = hub.lock())
      live->broadcast(fmt::format(R"({{"event":{},"payload":{}}})", json_text(nlohmann::json(event)), json_text(payload)));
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
  auto closing = impl.site->hub->close();
  impl.ioc.stop();
  if (impl.thread.joinable()) impl.thread.join();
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
