// Access checks and routing: every request must name this server's host, come from the page's
// origin when it names one, and show a session (or, for /session, the token) to reach anything
// but the page's own files.
#include "shell/bridge_server_routing.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/beast/websocket.hpp>

#include "platform/file_descriptor.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge_server_assets.hpp"
#include "shell/bridge_server_websocket.hpp"
#include "shell/embedded_assets.hpp"

namespace lumavrik::shell::bridge {
namespace {

namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kMaxRequestBody = 64 * 1024;

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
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

TextResponse method_not_allowed(const Request& request, std::string_view allowed) {
  auto response = text_response(request, http::status::method_not_allowed);
  response.set(http::field::allow, bsv(allowed));
  return response;
}

}  // namespace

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

Site::Site(CommandHandler& command_handler, ShellServices& services, std::filesystem::path root,
           std::uint16_t listening, std::string secret, const BridgeLimits& bridge_limits,
           boost::asio::any_io_executor io)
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
  connections = std::make_shared<ConnectionTable>(all, std::min(limits.max_guest_connections, all),
                                                  limits.request_grace);
  whole_replies = std::make_shared<WholeReplyGate>(std::max<std::size_t>(limits.max_whole_library_replies, 1),
                                                   std::move(io));
}

Result<std::string> Site::open_session() {
  auto id = random_hex(32);
  if (!id) return id;
  std::lock_guard guard(sessions_lock);
  // Each page load opens one; the oldest are forgotten so reloads cannot grow this forever.
  if (sessions.size() == kMaxSessions) sessions.pop_front();
  sessions.push_back(*id);
  return id;
}

bool Site::known_session(std::string_view value) {
  std::lock_guard guard(sessions_lock);
  bool found = false;
  for (const auto& session : sessions) found |= same_secret(session, value);
  return found;
}

bool Site::has_session(const Request& request) {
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

bool Site::authorized(const Request& request) const {
  if (request.count(http::field::authorization) != 1) return false;
  std::string_view value = sv(request[http::field::authorization]);
  constexpr std::string_view kScheme = "Bearer ";
  if (!value.starts_with(kScheme)) return false;
  return same_secret(value.substr(kScheme.size()), token);
}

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

void HttpSession::start(Ticket ticket) {
  ticket_ = std::move(ticket);
  read();
}

void HttpSession::close_now() {
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

RequestProgress HttpSession::progress() const {
  // A request under way is in the parser (a whole one, while it is answered), in the buffer (a head
  // not yet whole) or still in the socket.
  beast::error_code ec;
  auto waiting = stream_.socket().available(ec);
  bool whole = parser_ && parser_->is_done();
  return {.since = since_,
          .moving = whole || (!ec && waiting > 0),
          .silent = buffer_.size() == 0 && !(parser_ && parser_->got_some())};
}

void HttpSession::read() {
  since_ = std::chrono::steady_clock::now();
  parser_.emplace();
  parser_->body_limit(kMaxRequestBody);
  stream_.expires_after(site_->limits.request_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  if (ec == http::error::end_of_stream) return close();
  if (ec) return;
  auto request = parser_->release();
  auto outcome = route(*site_, request);
  if (outcome.member) ticket_.make_member();
  if (outcome.upgrade) {
    stream_.expires_never();
    std::make_shared<BridgeConnection>(stream_.release_socket(), site_, std::move(ticket_))->accept(request);
    return;
  }
  std::visit([this](auto& response) { write(std::move(response)); }, outcome.response);
}

template <typename Body>
void HttpSession::write(http::response<Body> response) {
  auto message = std::make_shared<http::response<Body>>(std::move(response));
  stream_.expires_after(site_->limits.response_timeout);
  http::async_write(stream_, *message,
                    [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      if (message->need_eof()) return self->close();
                      self->read();
                    });
}

void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace lumavrik::shell::bridge
