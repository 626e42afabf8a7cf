// The command bridge. One I/O thread serves everything; command bodies run wherever the command
// handler sends them and answer through the hub, which is the only way to reach a connection from
// another thread. Every connection holds a place in the connection table, which caps how many a
// client can open and closes the oldest stranger to let a newcomer in.
#include "shell/bridge_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "common/picture_type.hpp"
#include "platform/file_descriptor.hpp"
#include "settings/app_data.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge_message.hpp"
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
// However few descriptors the process may hold, the page still gets a few connections.
constexpr std::size_t kFewestConnections = 16;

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

// A connection the server may have to end from outside its own handlers: to make room for
// another, or when the server stops. Called on the I/O thread.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close_now() = 0;
};

// Every open connection in the order they came. Guests are connections that have not shown a
// session or the token yet; members have.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  ConnectionTable(std::size_t max_all, std::size_t max_guests) : max_all_(max_all), max_guests_(max_guests) {}

  // A connection's place; it is given back when the ticket goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<ConnectionTable> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
    Ticket(Ticket&& other) noexcept : table_(std::move(other.table_)), id_(other.id_) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        leave();
        table_ = std::move(other.table_);
        id_ = other.id_;
      }
      return *this;
    }
    ~Ticket() { leave(); }

    explicit operator bool() const { return table_ != nullptr; }
    void make_member() {
      if (table_) table_->make_member(id_);
    }
    // The connection now behind this place (an HTTP connection that became the bridge).
    void hand_to(std::weak_ptr<Closable> holder) {
      if (table_) table_->hand_to(id_, std::move(holder));
    }

   private:
    void leave() {
      if (auto table = std::exchange(table_, nullptr)) table->leave(id_);
    }
    std::shared_ptr<ConnectionTable> table_;
    std::uint64_t id_ = 0;
  };

  // A place for a new guest. The oldest guests are closed while the guests or all connections are
  // at their caps; when every place is held by members, no place is given.
  Ticket admit(std::weak_ptr<Closable> holder) {
    std::vector<std::weak_ptr<Closable>> closing;
    Ticket ticket;
    {
      std::lock_guard guard(lock_);
      while (entries_.size() >= max_all_ || guests_ >= max_guests_) {
        auto oldest =
            std::find_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second.member; });
        if (oldest == entries_.end()) break;
        closing.push_back(std::move(oldest->second.holder));
        entries_.erase(oldest);
        --guests_;
      }
      if (entries_.size() < max_all_ && guests_ < max_guests_) {
        auto id = next_++;
        entries_.emplace(id, Entry{std::move(holder), false});
        ++guests_;
        ticket = Ticket(shared_from_this(), id);
      }
    }
    for (auto& weak : closing)
      if (auto connection = weak.lock()) connection->close_now();
    return ticket;
  }

 private:
  struct Entry {
    std::weak_ptr<Closable> holder;
    bool member = false;
  };

  void make_member(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.member) return;
    found->second.member = true;
    --guests_;
  }

  void hand_to(std::uint64_t id, std::weak_ptr<Closable> holder) {
    std::lock_guard guard(lock_);
    if (auto found = entries_.find(id); found != entries_.end()) found->second.holder = std::move(holder);
  }

  void leave(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;  // closed to make room: already counted out
    if (!found->second.member) --guests_;
    entries_.erase(found);
  }

  const std::size_t max_all_;
  const std::size_t max_guests_;
  std::mutex lock_;
  std::uint64_t next_ = 1;
  std::size_t guests_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

using Ticket = ConnectionTable::Ticket;

// One frame to write: `head`, the value, then the closing brace. The value is shared, so one event
// goes to every page without a copy each, and a large reply is never copied into its frame.
struct Frame {
  std::string head;
  std::shared_ptr<const std::string> value;

  std::size_t size() const { return head.size() + value->size() + kFrameTail.size(); }
};

class BridgeConnection;

// Live bridge connections, each reached under one lock, so that nothing outside the server thread
// holds a connection once the server stops, and frames are queued in the order they were produced.
class Hub {
 public:
  std::uint64_t add(std::shared_ptr<BridgeConnection> connection);
  void remove(std::uint64_t id);
  void send(std::uint64_t id, Frame frame);
  void broadcast(const Frame& frame);
  std::vector<std::shared_ptr<BridgeConnection>> close();

 private:
  std::mutex lock_;
  bool open_ = true;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<BridgeConnection>> connections_;
};

// What every connection shares: the run's identity, secrets, sessions, limits and connections.
struct Site {
  Site(CommandHandler& command_handler, ShellServices& services, fs::path root, std::uint16_t listening,
       std::string secret, const BridgeLimits& bridge_limits)
      : commands(command_handler),
        shell(services),
        data_root(std::move(root)),
        port(listening),
        token(std::move(secret)),
        host(fmt::format("127.0.0.1:{}", port)),
        origin(fmt::format("http://{}", host)),
        csp(content_security_policy(origin)),
        cookie_name(fmt::format("lumavrik-session-{}", port)),
        limits(bridge_limits) {
    auto all = connection_cap(limits, platform::open_file_limit());
    connections = std::make_shared<ConnectionTable>(all, std::min(limits.max_guest_connections, all));
  }

  CommandHandler& commands;
  ShellServices& shell;
  const fs::path data_root;  // canonical
  const std::uint16_t port;
  const std::string token;
  const std::string host;    // "127.0.0.1:PORT"
  const std::string origin;  // "http://127.0.0.1:PORT"
  const std::string csp;
  const std::string cookie_name;
  const BridgeLimits limits;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<ConnectionTable> connections;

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
  // The request showed a session or the token: its connection is the page's.
  bool member = false;
};

bool inside(const fs::path& path, const fs::path& root) {
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool picture_name(const fs::path& path) {
  auto extension = path.extension().string();
  for (std::string_view allowed : {".png", ".jpg", ".jpeg", ".webp", ".gif"})
    if (extension.size() == allowed.size() &&
        std::equal(extension.begin(), extension.end(), allowed.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
      return true;
  return false;
}

// Only pictures leave the data folder through /asset/: it also holds settings.json (credentials in
// clear when no keyring answers), library.db and the logs.
Outcome serve_asset(const Site& site, const Request& request, std::string_view encoded) {
  auto not_found = [&] { return Outcome{text_response(request, http::status::not_found)}; };
  auto decoded = percent_decode(encoded);
  if (!decoded || decoded->empty() || decoded->front() != '/') return not_found();
  fs::path requested(*decoded);
  for (const auto& part : requested)
    if (part == "..") return not_found();
  std::error_code ec;
  auto real = fs::canonical(requested, ec);
  if (ec || !inside(real, site.data_root) || !picture_name(real)) return not_found();
  // O_NONBLOCK so that a FIFO cannot hold the server; only regular files are served.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return not_found();
  beast::file file;
  file.native_handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return not_found();
  std::array<char, kPictureSignatureBytes> first{};
  ssize_t got = ::pread(fd, first.data(), first.size(), 0);
  auto type = got > 0 ? picture_type({first.data(), static_cast<std::size_t>(got)}) : std::nullopt;
  if (!type) return not_found();
  http::file_body::value_type body;
  beast::error_code opened;
  body.reset(std::move(file), opened);
  if (opened) return not_found();

  FileResponse response{http::status::ok, request.version(), std::move(body)};
  response.set(http::field::content_type, bsv(*type));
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
    return Outcome{std::move(response), false, true};
  }

  if (path == "/bridge") {
    if (request.method() != http::verb::get) return Outcome{method_not_allowed(request, "GET")};
    if (!site.has_session(request)) return refuse(http::status::forbidden);
    if (!websocket::is_upgrade(request)) {
      auto response = text_response(request, http::status::upgrade_required);
      response.set(http::field::upgrade, "websocket");
      return Outcome{std::move(response), false, true};
    }
    return Outcome{TextResponse{}, true, true};
  }

  constexpr std::string_view kAssetPrefix = "/asset/";
  if (path.starts_with(kAssetPrefix)) {
    if (request.method() != http::verb::get) return Outcome{method_not_allowed(request, "GET")};
    if (!site.has_session(request)) return refuse(http::status::forbidden);
    auto outcome = serve_asset(site, request, path.substr(kAssetPrefix.size()));
    outcome.member = true;
    return outcome;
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

// One page's WebSocket: reads requests, writes replies and events from one ordered queue, bounded
// in bytes. Once it closes, its pending frames are dropped and commands it sent that have not
// started are no longer wanted.
class BridgeConnection final : public Closable, public std::enable_shared_from_this<BridgeConnection> {
 public:
  BridgeConnection(tcp::socket socket, std::shared_ptr<Site> site, Ticket ticket)
      : ws_(std::move(socket)), site_(std::move(site)), ticket_(std::move(ticket)) {}

  void accept(const Request& request) {
    ticket_.hand_to(weak_from_this());
    ticket_.make_member();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // The upgrade request has arrived within the request time-out; the handshake left is a response.
    timeouts.handshake_timeout = site_->limits.response_timeout;
    // A page that answers pings stays however long it is quiet; a peer that vanished does not.
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { harden(response, "no-store"); }));
    ws_.read_message_max(kMaxBridgeMessage);
    // A reply leaves as one frame: fragments would each wait for the peer's delayed ACK.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->id_ = self->site_->hub->add(self);
      if (self->id_ != 0) self->read();
    });
  }

  // Any thread; called under the hub's lock, so frames keep the order they were produced in.
  void queue(Frame frame) {
    std::lock_guard guard(out_lock_);
    if (!open_->load()) return;
    auto size = frame.size();
    auto pending = queued_bytes_ + writing_bytes_;
    if (pending > 0 && pending + size > site_->limits.max_queued_bytes) {
      // A page that stopped reading: rather than hold its replies without end, close it.
      give_up();
      return;
    }
    queued_bytes_ += size;
    outgoing_.push_back(std::move(frame));
    if (writing_) return;
    writing_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }

  void close_now() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();
    auto data = buffer_.cdata();
    handle({static_cast<const char*>(data.data()), data.size()},
           ws_.got_text() ? FrameKind::Text : FrameKind::Binary);
    buffer_.consume(buffer_.size());
    read();
  }

  // The connection is over: nothing more is sent, queued frames go, unstarted commands are dropped.
  void finish() {
    {
      std::lock_guard guard(out_lock_);
      open_->store(false);
      outgoing_.clear();
      queued_bytes_ = 0;
    }
    if (id_ != 0) site_->hub->remove(id_);
    close_now();
  }

  // Under out_lock_.
  void give_up() {
    open_->store(false);
    outgoing_.clear();
    queued_bytes_ = 0;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

  ReplyFn reply_to(std::string id) {
    return [hub = std::weak_ptr<Hub>(site_->hub), connection = id_, open = open_,
            id = std::move(id)](CommandReply reply) {
      if (!open->load()) return;
      Frame frame{reply_frame_head(id, reply.ok), shared_command_value_text(reply.value)};
      if (auto live = hub.lock()) live->send(connection, std::move(frame));
    };
  }

  void handle(std::string_view bytes, FrameKind kind) {
    auto message = read_bridge_message(bytes, kind);
    if (auto* dropped = std::get_if<BridgeDrop>(&message)) return settings::app_log("WARN", dropped->reason);
    if (auto* refused = std::get_if<BridgeRefusal>(&message))
      return reply_to(std::move(refused->id))({.ok = false, .value = std::move(refused->message)});
    auto& call = std::get<BridgeCall>(message);
    auto reply = reply_to(std::move(call.id));
    if (call.target == BridgeCall::Target::Shell)
      return site_->shell.call(call.name, std::get<nlohmann::json>(call.payload), std::move(reply));
    site_->commands.dispatch(std::move(call.name), std::move(call.payload), std::move(reply),
                             [open = open_] { return open->load(); });
  }

  void write_next() {
    {
      std::lock_guard guard(out_lock_);
      if (outgoing_.empty() || !open_->load()) {
        writing_ = false;
        return;
      }
      current_ = std::move(outgoing_.front());
      outgoing_.pop_front();
      queued_bytes_ -= current_.size();
      writing_bytes_ = current_.size();
    }
    ws_.text(true);
    std::array<asio::const_buffer, 3> pieces{asio::buffer(current_.head), asio::buffer(*current_.value),
                                             asio::buffer(kFrameTail.data(), kFrameTail.size())};
    ws_.async_write(pieces, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      {
        std::lock_guard guard(self->out_lock_);
        self->writing_bytes_ = 0;
        self->current_ = {};
      }
      // On a failed write the read side sees the end and finishes the connection.
      if (ec) return self->close_now();
      self->write_next();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Site> site_;
  Ticket ticket_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex out_lock_;
  std::deque<Frame> outgoing_;
  std::size_t queued_bytes_ = 0;   // in outgoing_
  std::size_t writing_bytes_ = 0;  // of current_, while it is written
  bool writing_ = false;
  Frame current_;
};

std::uint64_t Hub::add(std::shared_ptr<BridgeConnection> connection) {
  std::lock_guard guard(lock_);
  if (!open_) return 0;
  auto id = next_++;
  connections_.emplace(id, std::move(connection));
  return id;
}

void Hub::remove(std::uint64_t id) {
  std::shared_ptr<BridgeConnection> leaving;
  std::lock_guard guard(lock_);
  if (auto found = connections_.find(id); found != connections_.end()) {
    leaving = std::move(found->second);
    connections_.erase(found);
  }
}

void Hub::send(std::uint64_t id, Frame frame) {
  std::lock_guard guard(lock_);
  if (auto found = connections_.find(id); found != connections_.end()) found->second->queue(std::move(frame));
}

void Hub::broadcast(const Frame& frame) {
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

// One HTTP connection until it upgrades to the bridge or ends. A request must arrive whole within
// the request time-out, a response be read within the response time-out.
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Site> site)
      : stream_(std::move(socket)), site_(std::move(site)) {}

  void start(Ticket ticket) {
    ticket_ = std::move(ticket);
    read();
  }

  void close_now() override {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(site_->limits.request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    if (ec) return;
    auto request = parser_->release();
    auto outcome = route(*site_, request);
    if (outcome.member) ticket_.make_member();
    if (outcome.upgrade) {
      stream_.expires_never();
      std::make_shared<BridgeConnection>(stream_.release_socket(), site_, std::move(ticket_))
          ->accept(request);
      return;
    }
    std::visit([this](auto& response) { write(std::move(response)); }, outcome.response);
  }

  template <typename Body>
  void write(http::response<Body> response) {
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    stream_.expires_after(site_->limits.response_timeout);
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
  Ticket ticket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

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

std::size_t connection_cap(const BridgeLimits& limits, std::size_t descriptor_limit) {
  auto room =
      descriptor_limit > limits.reserved_descriptors ? descriptor_limit - limits.reserved_descriptors : 0;
  return std::min(limits.max_connections, std::max(room, kFewestConnections));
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
    auto ticket = site->connections->admit(session);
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

  impl->site =
      std::make_shared<Site>(options.commands, options.shell, root, port, std::move(*token), options.limits);
  impl->subscription = options.events.subscribe([hub = std::weak_ptr<Hub>(impl->site->hub)](
                                                    const std::string& event, const nlohmann::json& payload) {
    if (auto live = hub.lock())
      live->broadcast(
          Frame{event_frame_head(event), std::make_shared<const std::string>(json_text(payload))});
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
