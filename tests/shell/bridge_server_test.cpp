/*
 * Tests BridgeServer end to end over real loopback sockets. It covers which HTTP requests are
 * served, by host, origin, cookie and path; session cookies and the start token; page files and
 * pictures; the WebSocket bridge's replies, events and ordering; and the caps on connections,
 * queues, time-outs, whole-library replies and replies written in parts. BridgeServerTest starts a
 * server on a temporary data folder, with FakeCommands and NoShell sharing the fixture's EventBus.
 * Page speaks WebSocket through Beast, RawClient writes raw bytes and reads frame heads to watch
 * flow control, and send_http makes one HTTP exchange. Each client runs its own io_context on its
 * own thread, and every wait gives up after ten seconds.
 */
#include "shell/bridge_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "settings/app_data.hpp"
#include "shell/bridge_server_connections.hpp"
#include "shell/bridge_server_whole_replies.hpp"
#include "shell/compressed_assets.hpp"
#include "shell/dispatcher.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// Percent-encodes every byte except letters, digits and "-_.~", so a path's slashes become %2F and
// the whole path fits in one /asset/ segment: "/a b" gives "%2Fa%20b". Casting to unsigned char
// keeps isalnum defined for bytes above 127.
std::string encode_component(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Commands the tests script: "echo" answers its arguments, "fail" an error, "emit" sends events
// around its reply from another thread, "hold" keeps its reply for the test to give later, as do
// "list_games" and "find_duplicates" (but a piece of the list is answered at once). The game list is
// that of a library of kFakeGames games whose ids follow their title order ("Jeu 00001"...).
json progress_payload(int index, bool long_path = false) {
  // progress_payload(3) gives count 80 and a file path ending in "Jeu 3 (Europe) (Fr,De).iso".
  // With long_path, the folder "PS2" is replaced by 70,000 'd's.
  auto folder = long_path ? std::string(70'000, 'd') : std::string("PS2");
  return json{{"count", (index + 1) * 20},
              {"file", fmt::format("/home/u/Games/{}/Jeu {} (Europe) (Fr,De).iso", folder, index)}};
}

json progress_event(int index, bool long_path = false) {
  return json{{"event", "scan-progress"}, {"payload", progress_payload(index, long_path)}};
}

constexpr std::uint64_t kFakeGames = 5000;

// How many entries the fake list_games answers for `body`.
std::uint64_t fake_list_size(const json& body) {
  // A body that is not an object counts as the whole library of kFakeGames entries.
  if (!body.is_object()) return kFakeGames;
  if (body.contains("gameId")) return 1;
  // Worked examples: afterId 1000 with untilId 2000 lists 1000 entries, which is a piece. untilId
  // 1,000,000 is capped at 5000. {"every":1000} lists 5000 / 1000 = 5. {"limit":4294967295} lists
  // min(5000, limit) = 5000.
  auto after = body.value("afterId", std::uint64_t{0});
  auto until = std::min(body.value("untilId", kFakeGames), kFakeGames);
  auto listed = until > after ? until - after : 0;
  if (auto every = body.value("every", std::uint64_t{0}); every > 0) listed /= every;
  return std::min(listed, body.value("limit", listed));
}

// Commands answered according to the script described above. Held replies, their bodies, the
// parked StillWanted checks and the peak count all sit behind one mutex, because dispatch and the
// test's accessors run on different threads, which is why the tests poll held_count with
// eventually. The destructor joins every "emit" worker, so a test must let each of them finish.
class FakeCommands final : public CommandHandler {
 public:
  explicit FakeCommands(EventBus& events) : events_(events) {}
  ~FakeCommands() override {
    for (auto& worker : workers_) worker.join();
  }

  void dispatch(std::string name, CommandPayload args, ReplyFn reply, StillWanted wanted) override {
    // A bytes payload is answered with the error "bytes" before its name is even looked at.
    if (std::holds_alternative<std::vector<std::uint8_t>>(args))
      return reply({.ok = false, .value = "bytes"});
    auto body = std::get<json>(std::move(args));
    if (name == "echo") return reply({.ok = true, .value = body});
    // ordered_json keeps keys in insertion order, so this reply shows whether the server keeps a
    // record's own key order (zeta before alpha) when it writes it.
    if (name == "ordered") {
      nlohmann::ordered_json record;
      record["zeta"] = 1;
      record["alpha"] = {{"b", 1}, {"a", 2}};
      return reply({.ok = true, .value = record});
    }
    // park never replies. It keeps only the StillWanted check, so a test can later see whether the
    // asker's connection is still there.
    if (name == "park") {
      std::lock_guard guard(lock_);
      parked_.push_back(std::move(wanted));
      return;
    }
    if (name == "fail") return reply({.ok = false, .value = "boom"});
    // A list_games request that the fake counts at 1000 entries or fewer is answered "piece" at
    // once. Larger ones fall through to the holding branch below.
    if (name == "list_games" && fake_list_size(body) <= 1000) return reply({.ok = true, .value = "piece"});
    if (name == "hold" || name == "list_games" || name == "find_duplicates") {
      std::lock_guard guard(lock_);
      held_.push_back(std::move(reply));
      held_bodies_.push_back(std::move(body));
      // The peak lets a test check that no more whole-library replies were ever in progress at
      // once than the limit allows.
      most_held_ = std::max(most_held_, held_.size());
      return;
    }
    if (name == "emit") {
      int count = body.value("count", 0);
      int reply_after = body.value("replyAfter", 0);
      // "scan-progress" payloads as a scan sends them, every `longEvery`th with a long path.
      bool progress = body.value("progress", false);
      int long_every = body.value("longEvery", 0);
      // The reply is moved into the worker and called once: just before event number replyAfter,
      // or after all events when replyAfter is at least count. With count 50 and replyAfter 20,
      // ticks 0 to 19 go first, then the reply, then ticks 20 to 49.
      workers_.emplace_back([this, count, reply_after, progress, long_every, reply = std::move(reply)] {
        for (int i = 0; i < count; ++i) {
          if (i == reply_after) reply({.ok = true, .value = "done"});
          if (progress)
            events_.emit("scan-progress", progress_payload(i, long_every > 0 && i % long_every == 0));
          else
            events_.emit("tick", i);
        }
        if (reply_after >= count) reply({.ok = true, .value = "done"});
      });
      return;
    }
    reply({.ok = false, .value = fmt::format("Command {} not found", name)});
  }

  // Answers the fake size capped at most + 1. Any other command, and a bytes payload, is answered
  // with most + 1, so it always counts as more than most.
  void count_reply(std::string name, CommandPayload args, std::uint64_t most, CountFn done) override {
    const auto* body = std::get_if<json>(&args);
    if (name != "list_games" || body == nullptr) return done(most + 1);
    done(std::min(fake_list_size(*body), most + 1));
  }

  // The arguments of each held request, in the order they came.
  std::vector<json> held_bodies() {
    std::lock_guard guard(lock_);
    return held_bodies_;
  }

  // The held reply of the first request whose arguments are `body`.
  ReplyFn take_held(const json& body) {
    // Returns an empty ReplyFn when no held request has these arguments. Removing by index keeps
    // held_ and held_bodies_ aligned.
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (held_bodies_[i] != body) continue;
      auto reply = std::move(held_[i]);
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
      held_bodies_.erase(held_bodies_.begin() + static_cast<std::ptrdiff_t>(i));
      return reply;
    }
    return {};
  }

  // Whether the asker of each parked request still waits.
  std::vector<bool> parked_wanted() {
    std::lock_guard guard(lock_);
    std::vector<bool> wanted;
    // Each check is called under the lock and tells whether its asker still waits.
    for (const auto& still : parked_) wanted.push_back(still());
    return wanted;
  }

  std::size_t held_count() {
    std::lock_guard guard(lock_);
    return held_.size();
  }

  // The most replies held at once so far.
  std::size_t most_held() {
    std::lock_guard guard(lock_);
    return most_held_;
  }

  // The oldest held reply, removed together with its body. It is empty when nothing is held.
  ReplyFn take_held() {
    std::lock_guard guard(lock_);
    if (held_.empty()) return {};
    auto reply = std::move(held_.front());
    held_.erase(held_.begin());
    held_bodies_.erase(held_bodies_.begin());
    return reply;
  }

 private:
  EventBus& events_;
  std::mutex lock_;
  // held_ and held_bodies_ are parallel: entry i of one belongs to entry i of the other.
  std::vector<ReplyFn> held_;
  std::vector<json> held_bodies_;
  std::size_t most_held_ = 0;
  std::vector<StillWanted> parked_;
  // One thread per "emit" command, joined by the destructor.
  std::vector<std::thread> workers_;
};

// Answers every shell call at once, echoing the service name and arguments, so a test can see what
// the server passed on.
class NoShell final : public ShellServices {
 public:
  void call(const std::string& name, const json& args, ReplyFn reply) override {
    reply({.ok = true, .value = json{{"service", name}, {"args", args}}});
  }
};

// A client on its own I/O thread; every operation gives up after a few seconds instead of hanging.
class Client {
 public:
  // The work guard keeps run from returning while nothing is pending, until the destructor resets
  // it, stops the context and joins the thread. ioc_ and work_ are declared before thread_, so
  // both exist by the time the thread starts running.
  Client() : work_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Client() {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  template <typename T>
  static T wait(std::future<T> future) {
    // A server that never answers then fails the test with "timed out" rather than hanging it.
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("timed out");
    return future.get();
  }
  static void wait(std::future<void> future) {
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("timed out");
    future.get();
  }

  asio::io_context& ioc() { return ioc_; }

  // Starts an operation with `start(handler)` and waits for its handler, which runs on this client's
  // thread. A WebSocket operation keeps the stream's state alive until it returns: completed on
  // asio's own threads instead (as with use_future), it could still hold that state after the test
  // had moved on and this client's I/O context was gone.
  template <typename Start>
  void run(Start&& start) {
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    // bind_executor makes the handler run on this client's I/O thread. Any extra handler
    // arguments, such as a byte count, are ignored, and an error becomes a system_error that wait
    // rethrows.
    start(asio::bind_executor(ioc_, [done](beast::error_code error, auto&&...) {
      if (error)
        done->set_exception(std::make_exception_ptr(boost::system::system_error(error)));
      else
        done->set_value();
    }));
    wait(std::move(result));
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

struct HttpResult {
  unsigned status = 0;
  http::fields headers;
  std::string body;
};

// Makes one HTTP/1.1 exchange on a fresh client and connection. prepare_payload sets
// Content-Length from the body.
HttpResult send_http(std::uint16_t port, http::request<http::string_body> request) {
  Client client;
  tcp::socket socket(client.ioc());
  Client::wait(socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_future));
  request.prepare_payload();
  Client::wait(http::async_write(socket, request, asio::use_future));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD answer announces a body that never follows, so the parser is told not to wait for one.
  if (request.method() == http::verb::head) parser.skip(true);
  Client::wait(http::async_read(socket, buffer, parser, asio::use_future));
  auto response = parser.release();
  // The headers are copied out of the response, so the result owns them after the parser is gone.
  return {response.result_int(), static_cast<http::fields>(response.base()), response.body()};
}

// One page's WebSocket to the bridge.
class Page {
 public:
  // Connects first, then installs a decorator so that the handshake carries the session cookie and
  // the page's own origin, then upgrades on /bridge. The decorator must be set before
  // async_handshake for the handshake to use it.
  Page(std::uint16_t port, const std::string& cookie) : ws_(client_.ioc()) {
    client_.run([&](auto done) {
      ws_.next_layer().async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, std::move(done));
    });
    ws_.set_option(websocket::stream_base::decorator([cookie, port](websocket::request_type& request) {
      request.set(http::field::cookie, cookie);
      request.set(http::field::origin, fmt::format("http://127.0.0.1:{}", port));
    }));
    client_.run([&](auto done) {
      ws_.async_handshake(fmt::format("127.0.0.1:{}", port), "/bridge", std::move(done));
    });
  }

  void send(std::string_view text) {
    // The frame kind is a setting of the stream, so each send sets its own before writing.
    ws_.text(true);
    client_.run([&](auto done) { ws_.async_write(asio::buffer(text), std::move(done)); });
  }
  void send_json(const json& message) { send(message.dump()); }
  void send_binary(std::string_view bytes) {
    ws_.binary(true);
    client_.run([&](auto done) { ws_.async_write(asio::buffer(bytes), std::move(done)); });
  }

  std::string receive_text() {
    beast::flat_buffer buffer;
    // One read gives one whole message, however many frames the server split it into.
    client_.run([&](auto done) { ws_.async_read(buffer, std::move(done)); });
    return beast::buffers_to_string(buffer.data());
  }
  json receive() { return json::parse(receive_text()); }

 private:
  Client client_;
  websocket::stream<tcp::socket> ws_;
};

class BridgeServerTest : public ::testing::Test {
 protected:
  // Each test gets its own data folder inside a TempFolder and a running server. TearDown stops
  // the server while the commands, shell and event bus it was given still exist.
  void SetUp() override {
    data_ = home_ / "data";
    fs::create_directories(data_);
    start();
  }
  void TearDown() override { server_.reset(); }
  // The old server is stopped before the new one starts, since the new one may want the same kept
  // port.
  void restart(BridgeLimits limits, CommandHandler* commands = nullptr) {
    server_.reset();
    start(limits, commands);
  }

  void start(BridgeLimits limits = {}, CommandHandler* commands = nullptr) {
    // A null commands pointer means the fixture's FakeCommands is used.
    auto started = BridgeServer::start({.data_dir = data_,
                                        .commands = commands ? *commands : commands_,
                                        .shell = shell_,
                                        .events = events_,
                                        .limits = limits});
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }

  // A new page's whole list is handed on at once: the place it needs is free.
  void expect_a_whole_list_answered_at_once() {
    // Used after a limit of one whole-library reply. held_count reaching 1 shows that no earlier
    // reply still holds the only place; otherwise this request would wait.
    Page page(port(), open_session());
    page.send(R"({"id": 2, "cmd": "list_games", "args": {}})");
    ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
    // A ready JsonText "[]" arrives at the page as an empty array.
    commands_.take_held()({.ok = true, .value = JsonText("[]")});
    EXPECT_EQ(page.receive(), json::parse(R"({"id": 2, "ok": []})"));
  }

  std::uint16_t port() const { return server_->port(); }
  std::string host() const { return fmt::format("127.0.0.1:{}", port()); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port()); }

  http::request<http::string_body> request(http::verb method, std::string target) const {
    http::request<http::string_body> r{method, target, 11};
    r.set(http::field::host, host());
    return r;
  }

  // "name=value" of a new session.
  std::string open_session() {
    auto r = request(http::verb::post, "/session");
    // The token goes as a Bearer credential. The Set-Cookie value is cut at its first ';', leaving
    // the name=value pair that a page sends back.
    r.set(http::field::authorization, "Bearer " + server_->token());
    auto answer = send_http(port(), r);
    EXPECT_EQ(answer.status, 204u);
    std::string cookie(answer.headers[http::field::set_cookie]);
    return cookie.substr(0, cookie.find(';'));
  }

  TempFolder home_;
  // app_log writes below XDG_DATA_HOME: keep it away from the real home.
  ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / "xdg").string()};
  // HOME also points into the temporary folder.
  ScopedEnv user_home_{"HOME", home_.path().string()};
  fs::path data_;
  EventBus events_;
  FakeCommands commands_{events_};
  NoShell shell_;
  // Declared last, so it is destroyed first, before the commands, shell and bus it was started
  // with.
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(BridgeServerTest, RequestsAreServedOnlyWithTheRightHostOriginCookieAndPath) {
  auto cookie = open_session();
  // The length is given, so the string is built from exactly these 13 bytes.
  const std::string cover_bytes("\x89PNG\r\n\x1a\ncover", 13);
  write_file(data_ / "covers" / "1.png", cover_bytes);
  // Pictures, so that only where they lie can keep them from being served.
  const std::string secret_bytes("\x89PNG\r\n\x1a\nsecret", 14);
  // data-evil is a sibling of data_ whose path begins with data_'s own path, which a check by text
  // prefix alone would let through.
  write_file(home_ / "outside" / "secret.png", secret_bytes);
  write_file(home_ / "data-evil" / "secret.png", secret_bytes);
  // link-out leads outside and must give 404, while link-in leads to a cover inside and is served,
  // so a link is judged by where it leads.
  fs::create_symlink(home_ / "outside" / "secret.png", data_ / "covers" / "link-out.png");
  fs::create_symlink(data_ / "covers" / "1.png", data_ / "covers" / "link-in.png");
  // A FIFO with a picture's name must give 404 within the client's ten seconds, rather than a read
  // that waits for a writer.
  ASSERT_EQ(::mkfifo((data_ / "covers" / "fifo.png").c_str(), 0600), 0);

  auto asset = [](const fs::path& path) { return "/asset/" + encode_component(path.string()); };
  const std::string cover = asset(data_ / "covers" / "1.png");
  // dots hides both the slashes and the dots behind escapes, so only decoding reveals the "..".
  // raw_dots puts them in the target as they are.
  const std::string dots = "/asset/" + encode_component(data_.string()) + "%2F%2e%2e%2Foutside%2Fsecret.png";
  const std::string raw_dots = "/asset" + data_.string() + "/../outside/secret.png";

  enum class HostIs { Right, Wrong, Localhost, Missing };
  enum class CookieIs { None, Valid, Bogus, Token };
  // The cookie variants: none, the real session, a made-up value under the session's name, or the
  // token under that name. origin "self" means the server's own.
  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    unsigned expected;
    HostIs host = HostIs::Right;
    CookieIs cookie = CookieIs::None;
    std::string origin = "";  // "self" for the page's own
    std::string authorization = "";
    bool upgrade = false;
  } cases[] = {
      {"page", http::verb::get, "/", 200},
      {"page with its own origin", http::verb::get, "/index.html", 200, HostIs::Right, CookieIs::None,
       "self"},
      {"page for another host name", http::verb::get, "/", 403, HostIs::Localhost},
      {"page for another port", http::verb::get, "/", 403, HostIs::Wrong},
      {"page without Host", http::verb::get, "/", 403, HostIs::Missing},
      {"page from a foreign origin", http::verb::get, "/", 403, HostIs::Right, CookieIs::None,
       "http://evil.test"},
      {"page from an opaque origin", http::verb::get, "/", 403, HostIs::Right, CookieIs::None, "null"},
      {"unknown page file", http::verb::get, "/settings", 404},
      {"post to the page", http::verb::post, "/", 405},
      {"delete the page", http::verb::delete_, "/index.html", 405},
      {"session without token", http::verb::post, "/session", 401},
      {"session with a wrong token", http::verb::post, "/session", 401, HostIs::Right, CookieIs::None, "",
       "Bearer " + std::string(64, '0')},
      {"session with a token prefix", http::verb::post, "/session", 401, HostIs::Right, CookieIs::None, "",
       "Bearer " + server_->token().substr(0, 32)},
      {"session with the token but another scheme", http::verb::post, "/session", 401, HostIs::Right,
       CookieIs::None, "", "Basic " + server_->token()},
      {"session from a foreign origin", http::verb::post, "/session", 403, HostIs::Right, CookieIs::None,
       "http://evil.test", "Bearer " + server_->token()},
      {"session for another host name", http::verb::post, "/session", 403, HostIs::Localhost, CookieIs::None,
       "", "Bearer " + server_->token()},
      {"session by GET", http::verb::get, "/session", 405, HostIs::Right, CookieIs::None, "",
       "Bearer " + server_->token()},
      {"cover without cookie", http::verb::get, cover, 403},
      {"cover with a made-up cookie", http::verb::get, cover, 403, HostIs::Right, CookieIs::Bogus},
      {"cover with the token as cookie", http::verb::get, cover, 403, HostIs::Right, CookieIs::Token},
      {"cover", http::verb::get, cover, 200, HostIs::Right, CookieIs::Valid},
      {"cover from a foreign origin", http::verb::get, cover, 403, HostIs::Right, CookieIs::Valid,
       "http://evil.test"},
      {"cover by PUT", http::verb::put, cover, 405, HostIs::Right, CookieIs::Valid},
      {"cover through a link inside", http::verb::get, asset(data_ / "covers" / "link-in.png"), 200,
       HostIs::Right, CookieIs::Valid},
      {"file through a link out", http::verb::get, asset(data_ / "covers" / "link-out.png"), 404,
       HostIs::Right, CookieIs::Valid},
      {"encoded dot-dot", http::verb::get, dots, 404, HostIs::Right, CookieIs::Valid},
      {"plain dot-dot", http::verb::get, raw_dots, 404, HostIs::Right, CookieIs::Valid},
      {"file beside the data folder", http::verb::get, asset(home_ / "data-evil" / "secret.png"), 404,
       HostIs::Right, CookieIs::Valid},
      {"file outside", http::verb::get, asset(home_ / "outside" / "secret.png"), 404, HostIs::Right,
       CookieIs::Valid},
      {"the data folder itself", http::verb::get, asset(data_), 404, HostIs::Right, CookieIs::Valid},
      {"a pipe", http::verb::get, asset(data_ / "covers" / "fifo.png"), 404, HostIs::Right, CookieIs::Valid},
      {"a missing cover", http::verb::get, asset(data_ / "covers" / "2.png"), 404, HostIs::Right,
       CookieIs::Valid},
      {"a relative path", http::verb::get, "/asset/covers%2F1.png", 404, HostIs::Right, CookieIs::Valid},
      {"a bad escape", http::verb::get, "/asset/%2Fzz%G1", 404, HostIs::Right, CookieIs::Valid},
      {"a NUL byte", http::verb::get, asset(data_ / "covers" / "1.png") + "%00.txt", 404, HostIs::Right,
       CookieIs::Valid},
      {"bridge without cookie", http::verb::get, "/bridge", 403, HostIs::Right, CookieIs::None, "self", "",
       true},
      {"bridge from a foreign origin", http::verb::get, "/bridge", 403, HostIs::Right, CookieIs::Valid,
       "http://evil.test", "", true},
      {"bridge for another host name", http::verb::get, "/bridge", 403, HostIs::Localhost, CookieIs::Valid,
       "self", "", true},
      {"bridge without upgrade", http::verb::get, "/bridge", 426, HostIs::Right, CookieIs::Valid},
      {"bridge by POST", http::verb::post, "/bridge", 405, HostIs::Right, CookieIs::Valid, "self", "", true},
      {"bridge", http::verb::get, "/bridge", 101, HostIs::Right, CookieIs::Valid, "self", "", true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::request<http::string_body> r{c.method, c.target, 11};
    switch (c.host) {
      case HostIs::Right:
        r.set(http::field::host, host());
        break;
      case HostIs::Wrong:
        // Port + 1 names the same address on a port the server does not listen on.
        r.set(http::field::host, fmt::format("127.0.0.1:{}", port() + 1));
        break;
      case HostIs::Localhost:
        r.set(http::field::host, fmt::format("localhost:{}", port()));
        break;
      case HostIs::Missing:
        break;
    }
    switch (c.cookie) {
      case CookieIs::None:
        break;
      case CookieIs::Valid:
        // Another cookie comes first, so the server must find its own cookie among several.
        r.set(http::field::cookie, "theme=dark; " + cookie);
        break;
      case CookieIs::Bogus:
        // Keeps the cookie's name and replaces its value with 64 'a's, the length of a token.
        r.set(http::field::cookie, cookie.substr(0, cookie.find('=') + 1) + std::string(64, 'a'));
        break;
      case CookieIs::Token:
        r.set(http::field::cookie, cookie.substr(0, cookie.find('=') + 1) + server_->token());
        break;
    }
    if (c.origin == "self")
      r.set(http::field::origin, origin());
    else if (!c.origin.empty())
      r.set(http::field::origin, c.origin);
    if (!c.authorization.empty()) r.set(http::field::authorization, c.authorization);
    if (c.upgrade) {
      // The minimal WebSocket upgrade headers. The key is a fixed sample value, since no test
      // checks the accept hash.
      r.set(http::field::connection, "Upgrade");
      r.set(http::field::upgrade, "websocket");
      r.set(http::field::sec_websocket_version, "13");
      r.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    auto answer = send_http(port(), r);
    EXPECT_EQ(answer.status, c.expected);
    // Only the cover's body is compared, but no answer of any status may contain "secret".
    if (answer.status == 200 && c.target == cover) {
      EXPECT_EQ(answer.body, cover_bytes);
    }
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
  }
}

TEST_F(BridgeServerTest, SessionCookieIsAFreshHttpOnlyStrictIdAndTheTokenIsNeverLogged) {
  auto r = request(http::verb::post, "/session");
  r.set(http::field::authorization, "Bearer " + server_->token());
  r.set(http::field::origin, origin());
  // The same token, sent twice, must give two different cookies.
  auto first = send_http(port(), r);
  auto second = send_http(port(), r);
  ASSERT_EQ(first.status, 204u);
  std::string set_cookie(first.headers[http::field::set_cookie]);
  EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_NE(set_cookie.find("; Path=/"), std::string::npos);
  // The cookie holds a session id, not the token.
  EXPECT_EQ(set_cookie.find(server_->token()), std::string::npos);
  EXPECT_NE(set_cookie, std::string(second.headers[http::field::set_cookie]));
  // Session answers are not cached and carry no CORS header that would let another origin read
  // them.
  EXPECT_EQ(first.headers[http::field::cache_control], "no-store");
  EXPECT_FALSE(first.headers.count(http::field::access_control_allow_origin));

  EXPECT_EQ(server_->token().size(), 64u);
  EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  // The page address carries the token after "#", in the fragment.
  EXPECT_EQ(server_->page_address(), fmt::format("http://127.0.0.1:{}/#{}", port(), server_->token()));

  // After a restart the token is new, and the old one is refused with 401.
  auto old_token = server_->token();
  server_.reset();
  start();
  EXPECT_NE(server_->token(), old_token);
  auto stale = request(http::verb::post, "/session");
  stale.set(http::field::authorization, "Bearer " + old_token);
  EXPECT_EQ(send_http(port(), stale).status, 401u);

  // The log check is skipped when there is no log path or no log file yet.
  if (auto log = settings::log_file_path(); log && fs::exists(*log)) {
    auto text = read_file(*log);
    EXPECT_EQ(text.find(old_token), std::string::npos);
    EXPECT_EQ(text.find(server_->token()), std::string::npos);
  }
}

TEST_F(BridgeServerTest, EveryPageFileIsServedWholeWithTheContentSecurityPolicy) {
  // Every stored page file must come back with nosniff and a policy that limits scripts to the
  // page itself and connections to this port's ws address.
  for (const auto& stored : compressed_assets()) {
    SCOPED_TRACE(std::string(stored.path));
    auto answer = send_http(port(), request(http::verb::get, std::string(stored.path)));
    ASSERT_EQ(answer.status, 200u);
    // The body's length must equal the size recorded for the stored file.
    EXPECT_EQ(answer.body.size(), stored.size);
    EXPECT_EQ(answer.headers["X-Content-Type-Options"], "nosniff");
    std::string csp(answer.headers["Content-Security-Policy"]);
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_NE(csp.find(fmt::format("connect-src 'self' ws://127.0.0.1:{}", port())), std::string::npos)
        << csp;
  }
  auto root = send_http(port(), request(http::verb::get, "/"));
  // "/" is served as the HTML page that holds the app's root element.
  EXPECT_EQ(root.headers[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(root.body.find("id=\"app\""), std::string::npos);
}

// Going by the table, a file leaves only when its first bytes are those of a PNG, JPEG, WebP or
// GIF and its name ends in a picture extension of any case. The content type follows the bytes, so
// 13.png holding JPEG bytes is served as image/jpeg. A file without an extension, a name ending in
// .txt, script text, an empty file and a cut-off WebP head all give 404.
TEST_F(BridgeServerTest, OnlyPicturesLeaveTheDataFolderTheirTypeTakenFromTheirFirstBytes) {
  auto cookie = open_session();
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  const std::string jpeg("\xFF\xD8\xFF\xE0", 4);
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;  // empty: 404
  } cases[] = {
      {"covers/7 é.jpg", jpeg, "image/jpeg"},
      {"covers/8.png", png, "image/png"},
      {"covers/9.JPEG", jpeg, "image/jpeg"},
      {"covers/10.webp", webp, "image/webp"},
      {"covers/11.gif", "GIF89a\x01\0", "image/gif"},
      {"covers/12.gif", "GIF87a\x01\0", "image/gif"},
      {"covers/13.png", jpeg, "image/jpeg"},  // a picture under another picture's name
      {"covers/page.html", "<script>alert(1)</script>", ""},
      {"covers/page.png", "<script>alert(1)</script>", ""},
      {"covers/empty.png", "", ""},
      {"covers/short.webp", "RIFF", ""},
      {"covers/png", png, ""},
      {"covers/cover.png.txt", png, ""},
      {"settings.json", R"({"igdb_client_secret": "secret"})", ""},
      {"library.db", "SQLite format 3", ""},
      {"lumavrik.log", "INFO secret", ""},
  };
  // Every file is written before the first request, so each case runs with the whole set in place.
  for (const auto& c : cases) write_file(data_ / c.name, c.bytes);
  auto get = [&](const fs::path& file) {
    auto r = request(http::verb::get, "/asset/" + encode_component(file.string()));
    r.set(http::field::cookie, cookie);
    return send_http(port(), r);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = get(data_ / c.name);
    // A refused file's text must not appear in the 404 body either.
    if (c.type.empty()) {
      EXPECT_EQ(answer.status, 404u);
      EXPECT_EQ(answer.body.find("secret"), std::string::npos);
      EXPECT_EQ(answer.body.find("script"), std::string::npos);
      continue;
    }
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, c.bytes);
    EXPECT_EQ(answer.headers[http::field::content_type], c.type);
    // Served pictures carry a policy with sandbox, so a picture opened on its own runs no script.
    EXPECT_NE(std::string(answer.headers["Content-Security-Policy"]).find("sandbox"), std::string::npos);
  }
}

TEST_F(BridgeServerTest, RepliesCarryTheRequestIdAndUnanswerableMessagesLeaveTheSocketOpen) {
  Page page(port(), open_session());
  struct Case {
    std::string sent;
    // An empty optional means the server must send nothing back.
    std::optional<json> expected;  // nothing: no reply at all
  } cases[] = {
      {R"({"id": 1, "cmd": "echo", "args": {"gameId": 4}})",
       json::parse(R"({"id": 1, "ok": {"gameId": 4}})")},
      {R"({"id": 2, "cmd": "echo"})", json::parse(R"({"id": 2, "ok": {}})")},
      {R"({"id": "a", "cmd": "fail", "args": {}})", json::parse(R"({"id": "a", "err": "boom"})")},
      {R"({"id": 3, "cmd": "no_such_command", "args": {}})",
       json::parse(R"({"id": 3, "err": "Command no_such_command not found"})")},
      {R"({"id": 4, "shell": "dialog.open", "args": {"directory": true}})",
       json::parse(R"({"id": 4, "ok": {"service": "dialog.open", "args": {"directory": true}}})")},
      {R"({"id": 5, "shell": "window.close", "args": {}})",
       json::parse(R"({"id": 5, "err": "Shell service window.close not allowed"})")},
      {R"({"id": 6, "args": {}})",
       json::parse(R"({"id": 6, "err": "invalid message: \"cmd\" or \"shell\" expected"})")},
      {R"({"id": 7, "cmd": 12})",
       json::parse(R"({"id": 7, "err": "invalid message: \"cmd\" or \"shell\" expected"})")},
      {R"({"cmd": "echo", "args": {}})", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"([1, 2])", std::nullopt},
      // An id is a number or a string; nothing else is echoed back.
      {R"({"id": {"a": 1}, "cmd": "echo"})", std::nullopt},
      {R"({"id": [9], "cmd": "echo"})", std::nullopt},
      {R"({"id": null, "cmd": "echo"})", std::nullopt},
      {R"({"id": true, "cmd": "echo"})", std::nullopt},
      {R"({"id": 1e400, "cmd": "echo"})", std::nullopt},
      {"{\"id\": " + std::string(100000, '[') + std::string(100000, ']') + R"(, "cmd": "echo"})",
       std::nullopt},
      // A message the bridge cannot read is still answered when its id comes first.
      {R"({"id": 9, "cmd": "echo", "args": {"deep": )" + std::string(100000, '[') + std::string(100000, ']') +
           "}}",
       json::parse(R"({"id": 9, "err": "invalid message: JSON text nested deeper than 64 levels"})")},
      {R"({"id": 1.5, "cmd": "echo"})", json::parse(R"({"id": 1.5, "ok": {}})")},
      {R"({"id": "", "cmd": "echo"})", json::parse(R"({"id": "", "ok": {}})")},
      {R"({"id": 8, "cmd": "echo", "args": {"text": "\u00e9t\u00e9"}})",
       json::parse(R"({"id": 8, "ok": {"text": "été"}})")},
  };
  // A message that expects no reply is only sent. The next reply then proves that the socket
  // stayed open and that nothing arrived in between.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    page.send(c.sent);
    if (!c.expected) continue;
    EXPECT_EQ(page.receive(), *c.expected);
  }
}

TEST_F(BridgeServerTest, RepliesAndEventsArriveInTheOrderTheyHappened) {
  Page page(port(), open_session());
  Page other(port(), open_session());

  // A command whose body emits 50 events from another thread and replies after the 20th.
  page.send_json(json{{"id", 1}, {"cmd", "emit"}, {"args", {{"count", 50}, {"replyAfter", 20}}}});
  // The reply must fall exactly between tick 19 and tick 20, since the fake replies just before
  // emitting event 20.
  for (int i = 0; i < 50; ++i) {
    if (i == 20) {
      EXPECT_EQ(page.receive(), json::parse(R"({"id": 1, "ok": "done"})"));
    }
    EXPECT_EQ(page.receive(), (json{{"event", "tick"}, {"payload", i}}));
  }
  // Every connected page receives every event, in the same order; replies only reach their page.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(other.receive(), (json{{"event", "tick"}, {"payload", i}}));

  // A reply that comes later does not hold back the replies that come before it.
  page.send(R"({"id": 2, "cmd": "hold"})");
  page.send(R"({"id": 3, "cmd": "echo", "args": {"n": 3}})");
  EXPECT_EQ(page.receive()["id"], 3);
  auto held = commands_.take_held();
  ASSERT_TRUE(held);
  // The held reply is called from another thread, as a command's own thread would, and must still
  // reach the page. It arrives after the reply to id 3.
  std::thread([&] { held({.ok = true, .value = nullptr}); }).join();
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 2, "ok": null})"));
}

TEST_F(BridgeServerTest, ABurstOfProgressEventsArrivesWholeAndInOrderOnEveryPage) {
  Page page(port(), open_session());
  Page other(port(), open_session());
  // A round trip on other makes sure its connection is taken in before the events start, so it
  // must see every one of them.
  other.send(R"({"id": 1, "cmd": "echo"})");
  EXPECT_EQ(other.receive()["id"], 1);

  // As many as a scan of 100,000 files sends, from another thread, and its answer after them; a
  // few paths are longer than a loopback segment.
  constexpr int kEvents = 5000;
  page.send_json(
      json{{"id", 2},
           {"cmd", "emit"},
           {"args", {{"count", kEvents}, {"replyAfter", kEvents}, {"progress", true}, {"longEvery", 997}}}});
  for (int i = 0; i < kEvents; ++i) {
    auto expected = progress_event(i, i % 997 == 0);
    // ASSERT stops at the first mismatch rather than reporting thousands.
    ASSERT_EQ(page.receive(), expected) << i;
    ASSERT_EQ(other.receive(), expected) << i;
  }
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 2, "ok": "done"})"));
}

// With a one-hour progress window, progress events are never sent on their own. Each case then
// shows that any other outgoing frame pushes the waiting ones out first.
TEST_F(BridgeServerTest, AnyOtherFrameSendsTheWaitingProgressEventsAheadOfIt) {
  // Progress events wait until something else is sent.
  restart({.progress_window = std::chrono::hours(1)});
  Page page(port(), open_session());
  page.send(R"({"id": 0, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 0);

  struct Case {
    std::string name;
    std::function<void()> send;
    json expected;
  } cases[] = {
      {"reply", [&] { page.send(R"({"id": 1, "cmd": "echo", "args": {"n": 1}})"); },
       json::parse(R"({"id": 1, "ok": {"n": 1}})")},
      {"shell reply", [&] { page.send(R"({"id": 2, "shell": "dialog.open", "args": {}})"); },
       json::parse(R"({"id": 2, "ok": {"service": "dialog.open", "args": {}}})")},
      {"late reply", [&] { std::thread([&] { commands_.take_held()({.ok = true, .value = 3}); }).join(); },
       json::parse(R"({"id": 3, "ok": 3})")},
      {"other event", [&] { events_.emit("library-changed", nullptr); },
       json::parse(R"({"event": "library-changed", "payload": null})")},
  };
  int next = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The late reply needs a held command. Waiting for held_count makes sure the hold was taken in
    // before the progress events are emitted.
    if (c.name == "late reply") {
      page.send(R"({"id": 3, "cmd": "hold"})");
      ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
    }
    int first = next;
    // Three new progress events per case. next keeps counting across cases, so each case expects
    // its own events.
    for (int i = 0; i < 3; ++i) events_.emit("scan-progress", progress_payload(next++));
    c.send();
    for (int i = first; i < next; ++i) EXPECT_EQ(page.receive(), progress_event(i));
    EXPECT_EQ(page.receive(), c.expected);
  }
}

TEST_F(BridgeServerTest, StoppingSendsTheWaitingProgressEventsBeforeTheEnd) {
  restart({.progress_window = std::chrono::hours(1)});
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 1);
  constexpr int kEvents = 40;
  for (int i = 0; i < kEvents; ++i) events_.emit("scan-progress", progress_payload(i));
  // Stopping sends the 40 waiting events and then closes, so the read after them throws.
  server_.reset();
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(page.receive(), progress_event(i)) << i;
  EXPECT_THROW(page.receive_text(), boost::system::system_error);
}

TEST_F(BridgeServerTest, StoppingWhileAReplyIsPendingDropsTheLateReply) {
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "hold"})");
  ReplyFn held;
  // Polls for up to about five seconds, 500 tries of 10 ms, until the hold has been taken in.
  for (int tries = 0; !held && tries < 500; ++tries) {
    held = commands_.take_held();
    if (!held) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(held);
  server_.reset();
  // The test requires only that the late reply and an event emitted after the stop return without
  // crashing.
  held({.ok = true, .value = "too late"});
  events_.emit("after-stop", nullptr);
}

TEST_F(BridgeServerTest, ThePortIsKeptAcrossStartsAndReplacedWhenTaken) {
  auto first = port();
  // The chosen port is written into the data folder, and the next start listens on it again.
  EXPECT_EQ(read_kept_port(data_), first);
  server_.reset();
  start();
  EXPECT_EQ(port(), first);

  // Someone else listens on the kept port: a new one is chosen and kept.
  server_.reset();
  asio::io_context ioc;
  // The listener on the kept port makes the next start choose another port and keep that one
  // instead.
  tcp::acceptor squatter(ioc, {asio::ip::make_address_v4("127.0.0.1"), first});
  start();
  EXPECT_NE(port(), first);
  EXPECT_EQ(read_kept_port(data_), port());
  EXPECT_EQ(send_http(port(), request(http::verb::get, "/")).status, 200u);

  // An empty file, a word, 0, a port over 65535, two numbers or a negative number each read as no
  // kept port, and the next start writes its own port.
  for (const char* garbage : {"", "banana", "0", "70000", "80 81", "-5"}) {
    SCOPED_TRACE(garbage);
    server_.reset();
    write_file(data_ / kBridgePortFile, garbage);
    EXPECT_EQ(read_kept_port(data_), std::nullopt);
    start();
    EXPECT_EQ(read_kept_port(data_), port());
  }
}

// A TCP client that speaks as little as a test needs, to see what the server does with a client
// that sends half a request, stops reading, or is simply there.
class RawClient {
 public:
  // The small receive buffer is set before connecting, so it applies to the connection from its
  // start and makes the server's writes back up soon.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) : socket_(client_.ioc()) {
    socket_.open(tcp::v4());
    if (receive_buffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    Client::wait(socket_.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_future));
  }
  // Closed on the client's thread, where a write started by write_later may still be under way.
  ~RawClient() {
    // The close is posted to the client's thread and awaited there, so it never runs at the same
    // time as a write started by write_later.
    std::promise<void> closed;
    asio::post(client_.ioc(), [&] {
      beast::error_code ignored;
      socket_.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }

  void write(std::string_view bytes) {
    Client::wait(asio::async_write(socket_, asio::buffer(bytes), asio::use_future));
  }
  // Starts writing `bytes` without waiting for the server to take them.
  void write_later(std::string bytes) {
    // The bytes are kept alive by the handler's shared pointer, so the buffer outlives the write
    // although write_later returns at once.
    auto kept = std::make_shared<std::string>(std::move(bytes));
    asio::post(client_.ioc(), [this, kept] {
      asio::async_write(socket_, asio::buffer(*kept), [kept](beast::error_code, std::size_t) {});
    });
  }

  // Reads until `bytes` more have come; false when the server closed first.
  bool read_exactly(std::string& into, std::size_t bytes) {
    auto start = into.size();
    // Reads into the tail of into. On failure it is shrunk back, so into only ever holds complete
    // reads.
    into.resize(start + bytes);
    try {
      Client::wait(asio::async_read(socket_, asio::buffer(into.data() + start, bytes), asio::use_future));
      return true;
    } catch (const boost::system::system_error&) {
      into.resize(start);
      return false;
    }
  }

  // Reads through the HTTP head of a response.
  std::string read_head() {
    std::string head;
    // Reads one byte at a time, so nothing after the blank line is consumed. It stops early when
    // the server closes.
    while (!head.ends_with("\r\n\r\n"))
      if (!read_exactly(head, 1)) break;
    return head;
  }

  // Whether the server closes the connection within `limit` (anything it sends meanwhile is skipped).
  bool closed_within(std::chrono::milliseconds limit) {
    // Everything read is thrown away. Any read error, the server's close or a reset, counts as
    // closed.
    auto until = std::chrono::steady_clock::now() + limit;
    std::array<char, 4096> sink;
    for (;;) {
      auto read = socket_.async_read_some(asio::buffer(sink), asio::use_future);
      auto left = until - std::chrono::steady_clock::now();
      // max clamps a remaining time that has already passed to zero.
      if (read.wait_for(std::max<std::chrono::steady_clock::duration>(left, 0s)) !=
          std::future_status::ready) {
        beast::error_code ignored;
        // On time-out the read is cancelled and awaited, so it never runs on, writing into sink,
        // after this function returns.
        socket_.cancel(ignored);
        read.wait();
        return false;
      }
      try {
        read.get();
      } catch (const boost::system::system_error&) {
        return true;
      }
    }
  }

  // Opens the bridge by hand: the upgrade request, then the 101 head.
  void upgrade(std::uint16_t port, const std::string& cookie) {
    // Unlike Page, this upgrade sends no Origin header.
    write(
        fmt::format("GET /bridge HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nConnection: Upgrade\r\n"
                    "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                    port, cookie));
    auto head = read_head();
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  }

  // One masked text frame, as a browser sends it.
  void send_text_frame(std::string_view text) { write(text_frame(text)); }
  static std::string text_frame(std::string_view text) {
    // 0x81 is a final text frame. In the length byte, 0x80 marks the frame as masked.
    std::string frame = "\x81";
    const char mask[4] = {1, 2, 3, 4};
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      // Payloads of 126 bytes or more use the 8-byte big-endian length form; the 2-byte form is
      // never written here.
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xFF);
    }
    frame.append(mask, 4);
    // Each byte is XORed with mask[i % 4]: 'a' (0x61) at index 0 becomes 0x60.
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return frame;
  }

  struct FrameHead {
    bool fin = false;
    int opcode = 0;
    std::uint64_t length = 0;
  };
  std::optional<FrameHead> read_frame_head() {
    std::string head;
    if (!read_exactly(head, 2)) return std::nullopt;
    // Byte 0 holds FIN and the opcode. The low 7 bits of byte 1 hold the length, where 126 and 127
    // mean that a 2- or 8-byte big-endian length follows. Server frames are unmasked, so no mask
    // key is read.
    FrameHead frame{(head[0] & 0x80) != 0, head[0] & 0x0F, static_cast<std::uint64_t>(head[1] & 0x7F)};
    int extra = frame.length == 126 ? 2 : frame.length == 127 ? 8 : 0;
    if (extra > 0) {
      std::string length;
      if (!read_exactly(length, extra)) return std::nullopt;
      frame.length = 0;
      for (unsigned char byte : length) frame.length = frame.length << 8 | byte;
    }
    return frame;
  }

  int native_handle() { return socket_.native_handle(); }

 private:
  Client client_;
  tcp::socket socket_;
};

// This process's descriptors that are TCP sockets bound to `port` (the server's side of things).
std::vector<int> sockets_on_port(std::uint16_t port) {
  // Both the listener and the server's accepted sockets report this port as their local port. The
  // test's own client sockets use other local ports and are left out.
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // Descriptors that are not sockets fail getsockname, and non-IPv4 sockets are skipped.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
      continue;
    if (ntohs(address.sin_port) == port) found.push_back(fd);
  }
  return found;
}

bool is_listening(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  // SO_ACCEPTCONN is nonzero only on a listening socket.
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

TEST_F(BridgeServerTest, TheServersSocketsAreClosedOnExecAndRepliesLeaveAsOneFrameWithoutDelay) {
  auto cookie = open_session();
  RawClient page(port());
  page.upgrade(port(), cookie);

  // Every server socket on the port must be close-on-exec, and each connection must have
  // TCP_NODELAY set.
  auto sockets = sockets_on_port(port());
  ASSERT_GE(sockets.size(), 2u);  // the listener and the page's connection
  for (int fd : sockets) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    if (is_listening(fd)) continue;
    int no_delay = 0;
    socklen_t size = sizeof no_delay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
    EXPECT_NE(no_delay, 0) << fd;
  }

  // A 100 KB reply comes as one final text frame holding all of it.
  const std::string text(100'000, 'x');
  // A 100,000-byte echo: its answer must come as one frame, final and of type text, whose length
  // covers the whole payload.
  auto request = json{{"id", 1}, {"cmd", "echo"}, {"args", {{"text", text}}}}.dump();
  page.send_text_frame(request);
  auto frame = page.read_frame_head();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->fin);
  EXPECT_EQ(frame->opcode, 1);
  std::string payload;
  ASSERT_TRUE(page.read_exactly(payload, frame->length));
  EXPECT_EQ(json::parse(payload), (json{{"id", 1}, {"ok", {{"text", text}}}}));
}

TEST_F(BridgeServerTest, RecordsArriveInTheirOwnKeyOrder) {
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "ordered"})");
  // The raw text is compared, so the reply must keep zeta before alpha and b before a.
  EXPECT_EQ(page.receive_text(), R"({"id":1,"ok":{"zeta":1,"alpha":{"b":1,"a":2}}})");
}

TEST_F(BridgeServerTest, MessagesWithoutAUsableIdAreDroppedWithOneWarning) {
  Page page(port(), open_session());
  page.send(R"({"cmd": "echo", "args": {}})");
  page.send_binary("\x01\x02 not json");
  page.send(R"({"id": 1, "cmd": "echo"})");
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 1, "ok": {}})"));
  // The log lives below XDG_DATA_HOME, which the fixture points into the temporary folder. It is
  // read after the reply to id 1, which comes after both dropped messages.
  auto log = read_file(*settings::log_file_path());
  std::vector<std::string> warnings;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("[WARN] Pont") != std::string::npos) warnings.push_back(line);
  // One warning for each dropped message. The first one, which has no id, must say so ("sans id").
  ASSERT_EQ(warnings.size(), 2u) << log;
  EXPECT_NE(warnings[0].find("sans id"), std::string::npos);
}

// The real dispatcher over one body, to see what a binary frame is answered.
struct RealDispatcher {
  using NoDialogs = testing::NoDialogs;
  // A real CommandDispatcher over two bound bodies: set_favorite reads arguments, list_systems
  // reads none.
  RealDispatcher() {
    bodies.bind("set_favorite", [](const Arguments&) { return Status{}; });
    bodies.bind("list_systems", [](const Arguments&) { return std::vector<std::string>{"gba"}; });
  }
  // The runtime is shut down in the destructor's body, before the dispatcher, bodies and app
  // members are destroyed.
  ~RealDispatcher() { runtime.shutdown(); }

  TaskRuntime runtime;
  NoDialogs dialogs;
  Application app{testing::shared_null_event_sink(), runtime, dialogs};
  CommandBodies bodies;
  CommandDispatcher dispatcher{app, bodies};
};

TEST_F(BridgeServerTest, ABinaryFrameNamingAnIdIsAnsweredWithTheBytesPayloadRefusal) {
  RealDispatcher real;
  restart({}, &real.dispatcher);
  Page page(port(), open_session());
  // A binary frame is read as a bytes payload. set_favorite, which reads gameId, refuses it with
  // that key named. list_systems runs. A shell service needs JSON arguments. An unknown command is
  // still named in its error.
  page.send_binary(R"({"id": 7, "cmd": "set_favorite", "args": {"gameId": 1, "favorite": true}})");
  EXPECT_EQ(page.receive(),
            (json{{"id", 7},
                  {"err",
                   "invalid args `gameId` for command `set_favorite`: command set_favorite expected a value "
                   "for key gameId but the IPC call used a bytes payload"}}));
  // A command that reads no argument has nothing to refuse.
  page.send_binary(R"({"id": 8, "cmd": "list_systems"})");
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 8, "ok": ["gba"]})"));
  page.send_binary(R"({"id": 9, "shell": "dialog.open", "args": {}})");
  EXPECT_EQ(page.receive()["err"],
            "Shell service dialog.open expected JSON arguments but the IPC call used a bytes payload");
  page.send_binary(R"({"id": 10, "cmd": "no_such_command"})");
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 10, "err": "Command no_such_command not found"})"));
}

TEST_F(BridgeServerTest, ACommandOfAClosedConnectionIsNoLongerWanted) {
  {
    Page page(port(), open_session());
    page.send(R"({"id": 1, "cmd": "park"})");
    // The echo's reply shows that park was dispatched before its check is read.
    page.send(R"({"id": 2, "cmd": "echo"})");
    EXPECT_EQ(page.receive()["id"], 2);
    EXPECT_EQ(commands_.parked_wanted(), std::vector<bool>{true});
  }
  // Once the page's connection has closed, the parked StillWanted check turns false.
  EXPECT_TRUE(testing::eventually([&] { return commands_.parked_wanted() == std::vector<bool>{false}; }));
}

TEST_F(BridgeServerTest, APageThatStopsReadingIsClosedOnceItsQueueIsFull) {
  // With a 1 MB queue and a 4 KB receive buffer, the events below far exceed what can wait for
  // this client.
  restart({.max_queued_bytes = 1 << 20});
  RawClient stalled(port(), 4096);
  stalled.upgrade(port(), open_session());
  // 64 events of 256 KB: far more than the socket buffers (4 MB at most) and the 1 MB queue together.
  const std::string payload(256 * 1024, 'e');
  constexpr int kEvents = 64;
  // Emitted from the test thread without waiting; the server queues them for every connected page.
  for (int i = 0; i < kEvents; ++i) events_.emit("big", payload);
  int received = 0;
  // Reads frames until the server closes the connection, counting the text frames that got
  // through.
  while (auto frame = stalled.read_frame_head()) {
    std::string body;
    if (!stalled.read_exactly(body, frame->length)) break;
    if (frame->opcode == 1) ++received;
  }
  EXPECT_LT(received, kEvents);

  // The server itself is fine.
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 1);
}

TEST_F(BridgeServerTest, IdleAndSlowConnectionsAreClosedAfterTheRequestTimeOut) {
  // A one-second time-out. idle sends nothing at all.
  restart({.request_timeout = 1s});
  auto started = std::chrono::steady_clock::now();
  RawClient idle(port());
  EXPECT_TRUE(idle.closed_within(10s));
  // The close must not come much earlier than the time-out, 900 ms allowing for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);

  // Half a request, then a byte now and then: still closed once the time-out has passed since it began.
  RawClient slow(port());
  slow.write(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nX-Slow: ", host()));
  // One byte every 25 ms for up to 1.5 s keeps the connection busy past the one-second time-out. A
  // failed write means the server has already closed it.
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(25ms);
    try {
      slow.write("a");
    } catch (const std::exception&) {
      break;
    }
  }
  EXPECT_TRUE(slow.closed_within(10s));

  // The page's bridge is no request: it stays open however quiet it is. A connection opened after
  // it and closed for its silence shows that the page has been quiet longer than the time-out.
  Page page(port(), open_session());
  // later is closed after one second of silence, which shows that the page's bridge has been quiet
  // that long without being closed.
  RawClient later(port());
  EXPECT_TRUE(later.closed_within(10s));
  page.send(R"({"id": 1, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 1);
}

TEST_F(BridgeServerTest, StrangersCannotCrowdOutThePage) {
  // Six connections in all, three of them for guests, meaning connections that are not the page's
  // bridge.
  restart({.max_connections = 6, .max_guest_connections = 3});
  Page page(port(), open_session());

  // Guests past their cap push out the oldest guest, never the page.
  std::vector<std::unique_ptr<RawClient>> guests;
  // Three raw connections fill the guest cap.
  for (int i = 0; i < 3; ++i) guests.push_back(std::make_unique<RawClient>(port()));
  // The third is served: the server holds all three.
  guests[2]->write(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", host()));
  EXPECT_TRUE(guests[2]->read_head().starts_with("HTTP/1.1 200"));
  // A fourth guest comes past the cap and must push out the oldest.
  guests.push_back(std::make_unique<RawClient>(port()));
  // guests[0] is the oldest, so it is the one closed.
  EXPECT_TRUE(guests[0]->closed_within(5s));
  // Only the oldest went: at the cap itself no guest was pushed out, or the fourth would have
  // pushed out the second.
  guests[1]->write(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", host()));
  EXPECT_TRUE(guests[1]->read_head().starts_with("HTTP/1.1 200"));
  // Twenty more guests each push out an older guest; the page's bridge is never pushed out.
  for (int i = 0; i < 20; ++i) guests.push_back(std::make_unique<RawClient>(port()));
  page.send(R"({"id": 1, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 1);
  // A new session can still be had, and the newest guests are still served.
  auto cookie = open_session();
  EXPECT_FALSE(cookie.empty());
  guests.back()->write(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", host()));
  EXPECT_TRUE(guests.back()->read_head().starts_with("HTTP/1.1 200"));
  guests.clear();

  // Once members hold every place, a newcomer is closed at once.
  auto server_side = [&] {
    // Counts the server's connections: every socket on the port except the listener.
    auto sockets = sockets_on_port(port());
    return std::count_if(sockets.begin(), sockets.end(), [](int fd) { return !is_listening(fd); });
  };
  std::vector<std::unique_ptr<Page>> pages;
  // The first page plus five more fill the six places. The connection that asked for each session
  // must be gone before the next page joins, so the count is exact.
  for (int i = 0; i < 5; ++i) {
    auto session = open_session();
    // The connection that opened the session is gone before the next page comes.
    ASSERT_TRUE(testing::eventually([&] { return server_side() == i + 1; }));
    pages.push_back(std::make_unique<Page>(port(), session));
  }
  ASSERT_TRUE(testing::eventually([&] { return server_side() == 6; }));
  RawClient late(port());
  // With every place held by a page, a new guest has nothing to push out and is closed.
  EXPECT_TRUE(late.closed_within(5s));
}

// With one-hour grace no request is ever old, so only how far each guest has got decides who is
// closed.
TEST_F(BridgeServerTest, StrangersThatHaveSentNothingMakeRoomBeforeARequestUnderWay) {
  // Every request here is young.
  restart({.max_connections = 8, .max_guest_connections = 3, .request_grace = std::chrono::hours(1)});
  // The page asks for its session; the head of its request has not all come yet.
  RawClient page(port());
  // The page's head lacks its final blank line, so its request is under way but unfinished.
  page.write(fmt::format("POST /session HTTP/1.1\r\nHost: {}\r\n", host()));
  RawClient first(port());
  RawClient second(port());
  // One guest too many: the oldest that has sent nothing goes, not the page's older request.
  RawClient third(port());
  // first has sent nothing, so it is closed, not the page's older request.
  EXPECT_TRUE(first.closed_within(5s));
  page.write(fmt::format("Authorization: Bearer {}\r\n\r\n", server_->token()));
  EXPECT_TRUE(page.read_head().starts_with("HTTP/1.1 204"));

  // When every guest has begun a request, the oldest of them goes.
  const auto half_request = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host());
  // Two guests begin requests, then a fourth comes and begins one too.
  second.write(half_request);
  third.write(half_request);
  RawClient fourth(port());
  fourth.write(half_request);
  RawClient fifth(port());
  // second is the oldest of the guests whose requests are under way, so it is the one closed.
  // third and fourth are still answered once their heads are finished.
  EXPECT_TRUE(second.closed_within(5s));
  for (auto* guest : {&third, &fourth}) {
    guest->write("\r\n");
    EXPECT_TRUE(guest->read_head().starts_with("HTTP/1.1 200"));
  }
}

TEST_F(BridgeServerTest, OnlyAFewWholeLibraryRepliesAreBuiltAtOnceAndNothingElseWaitsForThem) {
  // Two whole-library replies may be in progress at once. The five whole lists and find_duplicates
  // all count as whole.
  restart({.max_whole_library_replies = 2});
  Page page(port(), open_session());
  // Of these, only two are handed to the commands; the rest wait for a place.
  for (int id = 1; id <= 5; ++id)
    page.send_json({{"id", id}, {"cmd", "list_games"}, {"args", json::object()}});
  // find_duplicates queues behind the five lists.
  page.send(R"({"id": 6, "cmd": "find_duplicates", "args": {}})");
  // A piece of the list and a small command pass the waiting ones; once they are answered, every
  // request before them has been taken in.
  page.send(R"({"id": 7, "cmd": "list_games", "args": {"limit": 8}})");
  page.send(R"({"id": 8, "cmd": "echo"})");
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 7, "ok": "piece"})"));
  EXPECT_EQ(page.receive()["id"], 8);
  // Exactly two replies are held, the first two lists.
  EXPECT_EQ(commands_.held_count(), 2u);
  Page other(port(), open_session());
  const json other_list = {{"fields", "columns"}};
  // other's whole list must wait as well, but its echo does not.
  other.send_json({{"id", 1}, {"cmd", "list_games"}, {"args", other_list}});
  other.send(R"({"id": 2, "cmd": "echo"})");
  EXPECT_EQ(other.receive()["id"], 2);

  // The first place given back goes to the page that holds none, ahead of the first page's backlog.
  commands_.take_held()({.ok = true, .value = 1});
  // Answering page's id 1 frees a place. other, which holds none, gets it ahead of page's ids 3 to
  // 6.
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 1, "ok": 1})"));
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_bodies().back() == other_list; }));
  commands_.take_held(other_list)({.ok = true, .value = "other"});
  EXPECT_EQ(other.receive(), json::parse(R"({"id": 1, "ok": "other"})"));

  // Each reply made lets the next waiting one start, in the order they came.
  for (int id = 2; id <= 6; ++id) {
    ASSERT_TRUE(testing::eventually([&] {
      // Worked: after each answer the next waiting request starts. At id 2 to 5 two are held. At
      // id 6 only find_duplicates is left, and min(2, 7 - 6) gives 1.
      return commands_.held_count() == std::min<std::size_t>(2, 7 - id);
    })) << id;
    commands_.take_held()({.ok = true, .value = id});
    EXPECT_EQ(page.receive(), (json{{"id", id}, {"ok", id}}));
  }
  // At no time were more than two replies held at once.
  EXPECT_EQ(commands_.most_held(), 2u);
}

TEST_F(BridgeServerTest, EveryFormOfAListLongerThanAPieceWaitsForAPlaceAndThePagesPiecesNever) {
  restart({.max_whole_library_replies = 2});
  // The fake library holds 5,000 games; a piece is 1,000.
  const json forms[] = {
      {{"limit", 4294967295u}},
      {{"afterTitle", ""}, {"afterId", 0}, {"fields", "columns"}},
      {{"untilTitle", "Zzz"}, {"untilId", 1'000'000}},
      {{"every", 1}},
  };
  // Each form the fake counts at 5000 entries, more than a piece, so every request must wait for a
  // place.
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(std::make_unique<Page>(port(), open_session()));
  // ids 1000 to 2000, 1000 entries.
  const json piece = {{"afterTitle", "Jeu 01000"},
                      {"afterId", 1000},
                      {"untilTitle", "Jeu 02000"},
                      {"untilId", 2000},
                      {"fields", "columns"}};
  // first_piece ends at id 1000, 1000 entries, and {"every":1000} lists 5000 / 1000 = 5. All three
  // are pieces and are answered at once.
  const json first_piece = {{"untilTitle", "Jeu 01000"}, {"untilId", 1000}};
  // The four forms in turn: a huge limit, an after range from 0, an until range capped at 5000,
  // and every 1.
  for (const auto& form : forms) {
    SCOPED_TRACE(form.dump());
    // 32 at once, from four pages.
    for (int id = 1; id <= 8; ++id)
      for (auto& page : pages) page->send_json({{"id", id}, {"cmd", "list_games"}, {"args", form}});
    // The page's own pieces and small commands pass them.
    pages[0]->send_json({{"id", 100}, {"cmd", "list_games"}, {"args", piece}});
    pages[0]->send_json({{"id", 101}, {"cmd", "list_games"}, {"args", first_piece}});
    pages[0]->send_json({{"id", 102}, {"cmd", "list_games"}, {"args", {{"every", 1000}}}});
    pages[0]->send(R"({"id": 103, "cmd": "echo"})");
    // The three pieces and the echo come back before any whole list.
    for (int id = 100; id <= 102; ++id) EXPECT_EQ(pages[0]->receive(), (json{{"id", id}, {"ok", "piece"}}));
    EXPECT_EQ(pages[0]->receive()["id"], 103);

    // Each reply made lets one more start; every reply comes whole and right.
    for (int left = 32; left > 0; --left) {
      // Two replies are in progress while two or more are left, then one for the last.
      const auto building = static_cast<std::size_t>(std::min(2, left));
      ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == building; })) << left;
      // The oldest held request always has the form under test.
      ASSERT_EQ(commands_.held_bodies().front(), form);
      commands_.take_held()({.ok = true, .value = json{{"games", left}}});
    }
    for (auto& page : pages)
      for (int id = 1; id <= 8; ++id) {
        auto reply = page->receive();
        EXPECT_EQ(reply["id"], id);
        EXPECT_TRUE(reply["ok"].contains("games")) << reply.dump();
      }
    // The peak stays at two for every form.
    EXPECT_EQ(commands_.most_held(), 2u);
  }
}

TEST_F(BridgeServerTest, AWholeLibraryReplyHoldsItsPlaceUntilItHasBeenWritten) {
  // So that replies made for pages that read slowly do not pile up in the program.
  restart({.max_whole_library_replies = 1, .stalled_write = std::chrono::hours(1)});
  // A 4 KB receive buffer, and this client reads nothing until the end.
  RawClient slow(port(), 4096);
  slow.upgrade(port(), open_session());
  slow.send_text_frame(R"({"id": 1, "cmd": "list_games"})");
  Page page(port(), open_session());
  page.send(R"({"id": 2, "cmd": "list_games"})");
  page.send(R"({"id": 3, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 3);
  // slow's list has the only place; page's list waits, and its echo does not.
  ASSERT_EQ(commands_.held_count(), 1u);

  // Far more than the socket buffers hold: the reply stays in the program until the page reads it.
  const std::string list(16 << 20, 'g');
  // The 16 MB reply cannot all leave. The place stays held until it has been written, so page's
  // list does not start.
  commands_.take_held()({.ok = true, .value = list});
  page.send(R"({"id": 4, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 4);
  // Zero held means page's list has not started, although slow's list is made.
  EXPECT_EQ(commands_.held_count(), 0u);

  auto frame = slow.read_frame_head();
  ASSERT_TRUE(frame);
  std::string text;
  ASSERT_TRUE(slow.read_exactly(text, frame->length));
  EXPECT_EQ(json::parse(text), (json{{"id", 1}, {"ok", list}}));
  // Once slow has read the whole frame, the place is free and page's list starts.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
  commands_.take_held()({.ok = true, .value = 2});
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 2, "ok": 2})"));
}

TEST_F(BridgeServerTest, ClientsThatNeverReadGiveTheirPlacesBackOnceTheirWritesStall) {
  // Two places. A write that makes no progress for 100 ms counts as stalled.
  restart({.max_whole_library_replies = 2, .stalled_write = std::chrono::milliseconds(100)});
  // Two logged-in clients that ask the whole list again and again and read nothing.
  std::vector<std::unique_ptr<RawClient>> stalled;
  // Each raw client asks for three whole lists and never reads.
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port(), 4096));
    stalled.back()->upgrade(port(), open_session());
    for (int id = 1; id <= 3; ++id)
      stalled.back()->send_text_frame(fmt::format(R"({{"id": {}, "cmd": "list_games", "args": {{}}}})", id));
  }
  // The two places go to the clients' first requests.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 2; }));
  Page page(port(), open_session());
  const json page_list = {{"fields", "columns"}};
  // page's list waits behind them.
  page.send_json({{"id", 1}, {"cmd", "list_games"}, {"args", page_list}});
  page.send(R"({"id": 2, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 2);

  // Far more than the socket buffers hold: these lists stay in the program, unread.
  // Each client holds no place once its list is made, and asking again puts it behind those that
  // wait for their first: the page starts once two lists are made.
  const std::string list(8 << 20, 'g');
  // Each made list stalls on its client and gives its place back.
  for (int made = 0; made < 2; ++made) {
    ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 2; })) << made;
    // 8 MB lists, far more than the socket buffers hold.
    commands_.take_held()({.ok = true, .value = list});
  }
  ASSERT_TRUE(testing::eventually([&] {
    auto bodies = commands_.held_bodies();
    return std::find(bodies.begin(), bodies.end(), page_list) != bodies.end();
  }));
  // The page's list is then among those started; answering it reaches the page in full.
  commands_.take_held(page_list)({.ok = true, .value = list});
  EXPECT_EQ(page.receive(), (json{{"id", 1}, {"ok", list}}));
}

TEST_F(BridgeServerTest, OnePagesFloodNeverStandsInFrontOfAnotherPagesCommand) {
  // A connection may have 16 requests in progress at once.
  restart({.max_requests_in_flight = 16});
  Page page(port(), open_session());
  // The flooding connection has a small buffer and never reads.
  RawClient flood(port(), 4096);
  flood.upgrade(port(), open_session());
  // Thousands of commands at once, none of their answers read; the program holds each one it takes.
  constexpr int kFlood = 5000;
  std::string frames;
  for (int id = 1; id <= kFlood; ++id)
    frames +=
        RawClient::text_frame(fmt::format(R"({{"id": {}, "cmd": "hold", "args": {{"from": "flood"}}}})", id));
  // write_later does not wait for the server to take all 5000 frames.
  flood.write_later(std::move(frames));
  // Only 16 of the flood are taken in.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 16; }));
  page.send(R"({"id": 1, "cmd": "hold", "args": {"from": "page"}})");
  // The page's command is taken in at once, beside the flood's 16.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 17; }));
  EXPECT_EQ(commands_.held_bodies().back(), json({{"from", "page"}}));

  // Each answer lets one more of the flood in.
  std::thread([held = commands_.take_held()] { held({.ok = true, .value = nullptr}); }).join();
  // After one flood command is answered, the next one from the flood is taken in, making 17 again.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 17; }));
  page.send(R"({"id": 2, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 2);
  EXPECT_EQ(commands_.held_bodies().back(), json({{"from", "flood"}}));
}

// A reply written as it is sent: `parts` handed to the sink one by one, `before(i, sink)` first
// (false fails the writer there). Written whole, the same parts are joined.
JsonStream parts_stream(std::vector<std::string> parts,
                        std::function<bool(std::size_t, JsonSink&)> before = {}) {
  // The parts are shared by both write functions through one pointer. A before that returns false
  // ends with "boom"; a put refused by the sink ends with "stopped".
  auto kept = std::make_shared<const std::vector<std::string>>(std::move(parts));
  auto write = [kept, before](JsonSink& sink) -> Status {
    for (std::size_t i = 0; i < kept->size(); ++i) {
      if (before && !before(i, sink)) return fail("boom");
      if (!sink.put((*kept)[i])) return fail("stopped");
    }
    return {};
  };
  // A JsonStream is built from a whole-text producer and a streaming writer. The whole form writes
  // every part into Joined and returns the joined text.
  return JsonStream(
      [write]() -> Result<JsonText> {
        struct Joined final : JsonSink {
          std::string text;
          // Joined asks for 1 MB parts and takes every part it is given.
          std::size_t part_bytes() const override { return 1 << 20; }
          bool put(std::string part) override {
            text += part;
            return true;
          }
        } joined;
        LUMAVRIK_TRY(write(joined));
        return JsonText(std::move(joined.text));
      },
      write);
}

// `text` cut into parts of `size` bytes.
std::vector<std::string> cut(const std::string& text, std::size_t size) {
  std::vector<std::string> parts;
  // cut("abcde", 2) gives "ab", "cd", "e".
  for (std::size_t at = 0; at < text.size(); at += size) parts.push_back(text.substr(at, size));
  return parts;
}

// A JSON array of `count` strings of `length` letters each.
std::string long_list(std::size_t count, std::size_t length) {
  json list = json::array();
  // long_list(2, 3) gives ["aaa","bbb"].
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(std::string(length, static_cast<char>('a' + i % 26)));
  return list.dump();
}

// The thread that writes a reply for the test. Should the test end early, the server stops first,
// so that a writer waiting for the page to read is told to stop.
class WriterThread {
 public:
  // server_ refers to the fixture's own pointer, so the destructor can stop the very server the
  // test is using.
  WriterThread(std::unique_ptr<BridgeServer>& server, std::function<void()> write)
      : server_(server), thread_(std::move(write)) {}
  ~WriterThread() {
    // A joined thread needs nothing more. Only a writer that was never joined stops the server
    // first.
    if (!thread_.joinable()) return;
    server_.reset();
    thread_.join();
  }
  void join() { thread_.join(); }

 private:
  std::unique_ptr<BridgeServer>& server_;
  std::thread thread_;
};

TEST_F(BridgeServerTest, AWholeListLeavesInFragmentsOfOneMessageWhileItIsWritten) {
  // Parts of 1000 bytes, at most 4000 unsent, and writes never counted as stalled.
  restart(
      {.stalled_write = std::chrono::hours(1), .stream_part_bytes = 1000, .most_unsent_stream_bytes = 4000});
  RawClient reader(port());
  reader.upgrade(port(), open_session());
  reader.send_text_frame(R"({"id": 7, "cmd": "list_games", "args": {}})");
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
  // 30 strings of 900 letters, cut into 1000-byte parts.
  const auto list = long_list(30, 900);
  const auto parts = cut(list, 1000);
  // The writer goes on only once the first part has reached the page.
  testing::Gate first_part_read;
  WriterThread writer(server_, [reply = commands_.take_held(), &parts, &first_part_read]() mutable {
    reply({.ok = true, .value = parts_stream(parts, [&](std::size_t i, JsonSink&) {
                         // Part 0 goes at once. Later parts wait until the test opens the gate, so
                         // the first frame holds only the reply's head and part 0.
                         return i == 0 || first_part_read.is_open() || first_part_read.wait();
                       })});
  });
  auto first = reader.read_frame_head();
  ASSERT_TRUE(first);
  std::string message;
  ASSERT_TRUE(reader.read_exactly(message, first->length));
  first_part_read.open();
  EXPECT_EQ(first->opcode, 1);
  EXPECT_FALSE(first->fin);
  // The first frame is a text frame, not final, holding exactly the reply's head and part 0.
  EXPECT_EQ(message, R"({"id":7,"ok":)" + parts[0]);
  std::size_t fragments = 1;
  for (bool fin = false; !fin; ++fragments) {
    auto next = reader.read_frame_head();
    ASSERT_TRUE(next);
    // The rest come as continuation frames (opcode 0) until the final one.
    EXPECT_EQ(next->opcode, 0);
    fin = next->fin;
    std::string payload;
    ASSERT_TRUE(reader.read_exactly(payload, next->length));
    message += payload;
  }
  writer.join();
  EXPECT_EQ(message, R"({"id":7,"ok":)" + list + "}");
  // At least one frame per part.
  EXPECT_GE(fragments, parts.size());
  // The place is given back once the last part is written: the next whole list is built.
  reader.send_text_frame(R"({"id": 8, "cmd": "list_games", "args": {}})");
  // The place was given back after the last part, so the next whole list starts.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
}

TEST_F(BridgeServerTest, TheWriterOfAListWaitsWhileTooMuchOfItIsUnsent) {
  // Parts of 16 KB, at most 64 KB unsent.
  constexpr std::size_t kPart = 16 << 10;
  constexpr std::size_t kMostUnsent = 64 << 10;
  restart({.stalled_write = std::chrono::hours(1),
           .stream_part_bytes = kPart,
           .most_unsent_stream_bytes = kMostUnsent});
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "list_games", "args": {"fields": "list"}})");
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
  // Far more than the socket buffers hold, in parts far faster to make than to send.
  const auto list = long_list(12, 1 << 20);
  std::size_t most_unsent = 0;
  WriterThread writer(server_, [reply = commands_.take_held(), &list, &most_unsent]() mutable {
    reply({.ok = true, .value = parts_stream(cut(list, kPart), [&](std::size_t, JsonSink& sink) {
                         // unsent() is sampled before each part is put.
                         most_unsent = std::max(most_unsent, sink.unsent());
                         return true;
                       })});
  });
  EXPECT_EQ(page.receive_text(), R"({"id":1,"ok":)" + list + "}");
  writer.join();
  // The writer may be at most one part past the bound.
  EXPECT_LE(most_unsent, kMostUnsent + kPart);
}

TEST_F(BridgeServerTest, APageThatLeavesWhileItsListIsSentStopsItsWriterAndGivesThePlaceBack) {
  // One place, 1000-byte parts, at most 4000 unsent.
  restart({.max_whole_library_replies = 1,
           .stalled_write = std::chrono::hours(1),
           .stream_part_bytes = 1000,
           .most_unsent_stream_bytes = 4000});
  auto leaving = std::make_unique<RawClient>(port(), 4096);
  leaving->upgrade(port(), open_session());
  leaving->send_text_frame(R"({"id": 1, "cmd": "list_games", "args": {}})");
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
  // Endless, unless the writer is told to stop.
  auto stopped = std::make_shared<std::promise<std::size_t>>();
  // Resolves with the count of parts written once the writer returns.
  auto parts_written = stopped->get_future();
  WriterThread writer(server_, [reply = commands_.take_held(), stopped]() mutable {
    std::size_t written = 0;
    // The whole form always fails, so only the streaming writer can answer.
    auto endless = JsonStream([] { return Result<JsonText>(fail("whole")); },
                              [&](JsonSink& sink) -> Status {
                                // Ten million parts: the writer ends only when put returns false.
                                for (; written < 10'000'000; ++written)
                                  if (!sink.put(std::string(1000, 'x'))) return fail("stopped");
                                return {};
                              });
    reply({.ok = true, .value = endless});
    stopped->set_value(written);
  });
  auto head = leaving->read_frame_head();
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->fin);
  // Destroying the client closes its connection while the reply is still being written.
  leaving.reset();
  ASSERT_EQ(parts_written.wait_for(testing::kPatience), std::future_status::ready);
  // The writer was stopped well before its last part.
  EXPECT_LT(parts_written.get(), 10'000'000u);
  writer.join();

  // The place came back, so a new page's whole list starts at once.
  expect_a_whole_list_answered_at_once();
}

TEST_F(BridgeServerTest, AListForAPageThatNeverReadsGivesItsPlaceBackAndItsWriterEndsOnceTheWriteStalls) {
  // One place, 100 ms to stall, 64 KB parts, at most 256 KB unsent.
  restart({.max_whole_library_replies = 1,
           .stalled_write = std::chrono::milliseconds(100),
           .stream_part_bytes = 64 << 10,
           .most_unsent_stream_bytes = 256 << 10});
  RawClient stalled(port(), 4096);
  stalled.upgrade(port(), open_session());
  stalled.send_text_frame(R"({"id": 1, "cmd": "list_games", "args": {}})");
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
  // Far more than the socket buffers hold.
  auto written = std::make_shared<std::promise<void>>();
  auto done = written->get_future();
  WriterThread writer(server_, [reply = commands_.take_held(), written]() mutable {
    // 16 lists of 1 MB in 64 KB parts.
    reply({.ok = true, .value = parts_stream(cut(long_list(16, 1 << 20), 64 << 10))});
    written->set_value();
  });
  // The writer does not wait for a page that stopped reading: it ends, as a whole reply would.
  ASSERT_EQ(done.wait_for(testing::kPatience), std::future_status::ready);
  // The writer returned, and now the thread is joined.
  writer.join();
  expect_a_whole_list_answered_at_once();
}

TEST_F(BridgeServerTest, AListThatFailsIsAnErrorBeforeItsFirstPartAndClosesOnlyItsPageAfter) {
  // 1000-byte parts, at most 4000 unsent, so the failure at part 3 comes after the message has
  // begun.
  restart(
      {.stalled_write = std::chrono::hours(1), .stream_part_bytes = 1000, .most_unsent_stream_bytes = 4000});
  Page page(port(), open_session());
  Page other(port(), open_session());
  const auto parts = cut(long_list(10, 900), 1000);
  // before returns false at index fails_at, so parts_stream ends with "boom" there.
  auto answer = [&](std::size_t fails_at) {
    ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
    commands_.take_held()(
        {.ok = true, .value = parts_stream(parts, [=](std::size_t i, JsonSink&) { return i != fails_at; })});
  };
  page.send(R"({"id": 1, "cmd": "list_games", "args": {}})");
  // Failing before part 0 means nothing has been sent, so the page gets an ordinary error reply.
  answer(0);
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 1, "err": "boom"})"));

  page.send(R"({"id": 2, "cmd": "list_games", "args": {}})");
  // Failing at part 3 comes after the message has begun.
  answer(3);
  // The message cannot end as an error once it has begun: the page's connection closes instead.
  EXPECT_ANY_THROW(page.receive_text());
  // The other page's connection is unaffected.
  other.send(R"({"id": 3, "cmd": "echo", "args": {"still": true}})");
  EXPECT_EQ(other.receive(), json::parse(R"({"id": 3, "ok": {"still": true}})"));

  // A writer that throws ends its reply the same ways.
  auto answer_throwing = [&](std::size_t fails_at) {
    ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
    commands_.take_held()({.ok = true, .value = parts_stream(parts, [=](std::size_t i, JsonSink&) {
                             if (i == fails_at) throw std::runtime_error("boom");
                             return true;
                           })});
  };
  other.send(R"({"id": 4, "cmd": "list_games", "args": {}})");
  // A writer that throws before its first part gives the same error reply.
  answer_throwing(0);
  EXPECT_EQ(other.receive(), json::parse(R"({"id": 4, "err": "boom"})"));
  other.send(R"({"id": 5, "cmd": "list_games", "args": {}})");
  // A throw after the message has begun closes other's connection, and a new page is still served.
  answer_throwing(3);
  EXPECT_ANY_THROW(other.receive_text());
  Page third(port(), open_session());
  third.send(R"({"id": 6, "cmd": "echo", "args": {"still": true}})");
  EXPECT_EQ(third.receive(), json::parse(R"({"id": 6, "ok": {"still": true}})"));
}

TEST_F(BridgeServerTest, AWholeLibraryRequestOfAPageThatLeftWhileItWaitedIsNeverStarted) {
  // One place; page's list takes it.
  restart({.max_whole_library_replies = 1});
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "list_games"})");
  {
    Page leaving(port(), open_session());
    // leaving's find_duplicates waits for the place, then its page leaves.
    leaving.send(R"({"id": 1, "cmd": "find_duplicates"})");
    leaving.send(R"({"id": 2, "cmd": "echo"})");
    EXPECT_EQ(leaving.receive()["id"], 2);
  }
  // The program has seen it go: only the first page's connection is left.
  ASSERT_TRUE(testing::eventually([&] {
    // Waits until the server has seen leaving close, so only page's connection is left.
    auto sockets = sockets_on_port(port());
    return std::count_if(sockets.begin(), sockets.end(), [](int fd) { return !is_listening(fd); }) == 1;
  }));
  Page next(port(), open_session());
  next.send(R"({"id": 7, "cmd": "list_games"})");
  next.send(R"({"id": 8, "cmd": "echo"})");
  EXPECT_EQ(next.receive()["id"], 8);

  // Only page's list is in progress; leaving's and next's wait.
  ASSERT_EQ(commands_.held_count(), 1u);
  commands_.take_held()({.ok = true, .value = 1});
  EXPECT_EQ(page.receive(), json::parse(R"({"id": 1, "ok": 1})"));
  // The place passes over the page that left to the next one.
  ASSERT_TRUE(testing::eventually([&] { return commands_.held_count() == 1; }));
  // The freed place skips leaving's request and goes to next's list.
  commands_.take_held()({.ok = true, .value = 7});
  EXPECT_EQ(next.receive(), json::parse(R"({"id": 7, "ok": 7})"));
}

TEST_F(BridgeServerTest, AWholeLibraryReplyThatEndsAfterTheServerStoppedStartsNoOther) {
  // One place. The list holds it, and find_duplicates waits.
  restart({.max_whole_library_replies = 1});
  Page page(port(), open_session());
  page.send(R"({"id": 1, "cmd": "list_games"})");
  page.send(R"({"id": 2, "cmd": "find_duplicates"})");
  page.send(R"({"id": 3, "cmd": "echo"})");
  EXPECT_EQ(page.receive()["id"], 3);
  auto held = commands_.take_held();
  ASSERT_TRUE(held);
  // The server is stopped while the list's reply is still held.
  server_.reset();
  // A command's thread gives its place back once the server and its I/O thread are gone.
  held({.ok = true, .value = 1});
  // Dropping the reply after the server is gone must not start the waiting find_duplicates, so
  // nothing is held.
  held = {};
  EXPECT_EQ(commands_.held_count(), 0u);
}

// Read off the table with a piece size of 1000: no range, or a null value, is Whole, as is
// find_duplicates. A limit up to 1000, a gameId, every of 1000 or more, a bytes payload, or
// another command is a Piece. Other ranges, limits over 1000, a negative limit and every under
// 1000 are Counted, and are then sized through count_reply.
TEST(BridgeReplyCost, KeysTellAPieceOrTheWholeLibraryAndRangesAreCounted) {
  using bridge::ReplyCost;
  struct Case {
    std::string command;
    CommandPayload args;
    ReplyCost cost;
  } cases[] = {
      {"list_games", json::object(), ReplyCost::Whole},
      {"list_games", json{{"fields", "columns"}}, ReplyCost::Whole},
      {"list_games", json{{"limit", nullptr}, {"gameId", nullptr}}, ReplyCost::Whole},
      {"list_games", json::array(), ReplyCost::Whole},
      {"list_games", json{{"order", "last_played"}}, ReplyCost::Whole},
      {"list_games", json{{"limit", 300}, {"fields", "list"}}, ReplyCost::Piece},
      {"list_games", json{{"limit", 1000}, {"afterTitle", "A"}, {"afterId", 1}}, ReplyCost::Piece},
      {"list_games", json{{"limit", 8}, {"order", "added_at"}}, ReplyCost::Piece},
      {"list_games", json{{"gameId", 12}}, ReplyCost::Piece},
      {"list_games", json{{"limit", 1001}}, ReplyCost::Counted},
      {"list_games", json{{"limit", 4294967295u}}, ReplyCost::Counted},
      {"list_games", json{{"limit", -1}}, ReplyCost::Counted},
      {"list_games", json{{"every", 1000}}, ReplyCost::Piece},
      {"list_games", json{{"every", 999}}, ReplyCost::Counted},
      {"list_games", json{{"every", 0}}, ReplyCost::Counted},
      {"list_games", json{{"afterTitle", "Zelda"}, {"afterId", 4}, {"fields", "columns"}},
       ReplyCost::Counted},
      {"list_games", json{{"untilTitle", "Mario"}, {"untilId", 2}}, ReplyCost::Counted},
      {"list_games", json{{"afterId", 2}}, ReplyCost::Counted},
      {"list_games", std::vector<std::uint8_t>{'{', '}'}, ReplyCost::Piece},
      {"find_duplicates", json::object(), ReplyCost::Whole},
      {"library_stats", json::object(), ReplyCost::Piece},
      {"export_library", json{{"path", "/tmp/x.json"}}, ReplyCost::Piece},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge::reply_cost(c.command, c.args, 1000), c.cost)
        << c.command << " "
        << (std::holds_alternative<json>(c.args) ? std::get<json>(c.args).dump() : "bytes");
}

// A guest whose standing the test sets.
struct FakeGuest final : bridge::Closable {
  // A guest whose standing is fixed. close_now only records that it was called.
  explicit FakeGuest(bridge::RequestProgress standing) : progress_(standing) {}
  void close_now() override { closed = true; }
  bridge::RequestProgress progress() const override { return progress_; }
  bridge::RequestProgress progress_;
  bool closed = false;
};

// Going by the rows, a guest whose request is past the 500 ms grace and not moving goes first, the
// oldest of those. Next comes a young guest that has sent nothing. Then the oldest young guest
// with a partial request. A guest whose request moves on goes last, the oldest of them.
TEST(BridgeConnectionTable, ANewcomerClosesTheGuestThatHasNotFinishedItsRequestBeforeOneThatMovesOn) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  enum class Is { Silent, Partial, Moving };
  struct Guest {
    const char* name;
    std::chrono::milliseconds age;  // since its request began
    Is is;
  };
  struct Case {
    const char* name;
    std::vector<Guest> guests;  // in the order they came
    const char* closed;         // nullptr: the newcomer gets no place
  } cases[] = {
      {"a stranger stuck past the grace goes before young ones",
       {{"page", 5ms, Is::Moving}, {"fresh", 1ms, Is::Silent}, {"stuck", 600ms, Is::Partial}},
       "stuck"},
      {"one that has sent nothing for long as well",
       {{"young", 5ms, Is::Partial}, {"idle", 900ms, Is::Silent}, {"page", 1ms, Is::Moving}},
       "idle"},
      {"of those past the grace, the oldest",
       {{"later", 600ms, Is::Silent}, {"first", 800ms, Is::Partial}, {"page", 1ms, Is::Moving}},
       "first"},
      {"young: one that has sent nothing before one under way",
       {{"half", 50ms, Is::Partial}, {"nothing", 10ms, Is::Silent}, {"page", 1ms, Is::Moving}},
       "nothing"},
      {"young and under way: the oldest",
       {{"a", 30ms, Is::Partial}, {"b", 40ms, Is::Partial}, {"page", 100ms, Is::Moving}},
       "b"},
      {"a request that moves on goes last, however old",
       {{"page", 5s, Is::Moving}, {"stranger", 1ms, Is::Partial}, {"other", 2ms, Is::Partial}},
       "other"},
      {"when all move on, the oldest",
       {{"a", 10ms, Is::Moving}, {"b", 20ms, Is::Moving}, {"c", 5ms, Is::Moving}},
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight places in all, and as many guest places as the row has guests, so admitting the
    // newcomer must close exactly one.
    auto table = std::make_shared<bridge::ConnectionTable>(8, c.guests.size(), 500ms);
    std::vector<std::shared_ptr<FakeGuest>> guests;
    std::vector<bridge::Ticket> tickets;
    for (const auto& guest : c.guests) {
      guests.push_back(std::make_shared<FakeGuest>(bridge::RequestProgress{
          .since = now - guest.age, .moving = guest.is == Is::Moving, .silent = guest.is == Is::Silent}));
      // Each guest is admitted at the moment its request began.
      tickets.push_back(table->admit(guests.back(), now - guest.age));
      ASSERT_TRUE(tickets.back());
    }
    // The newcomer must always get a place.
    auto newcomer = std::make_shared<FakeGuest>(bridge::RequestProgress{.since = now});
    EXPECT_TRUE(table->admit(newcomer, now));
    std::vector<std::string> closed;
    for (std::size_t i = 0; i < guests.size(); ++i)
      if (guests[i]->closed) closed.push_back(c.guests[i].name);
    // Exactly the named guest was closed.
    EXPECT_EQ(closed, std::vector<std::string>{c.closed});
  }
}

TEST(BridgeConnectionCap, DescriptorsAreKeptInReserveForTheProgramsOwnFiles) {
  // Going by the rows, the cap is the smaller of max_connections and the descriptor limit less
  // 256, but never under 16: a limit of 400 gives 144, and 256 or 100 gives 16.
  BridgeLimits limits;  // 256 connections, 256 descriptors kept
  struct Case {
    std::size_t descriptor_limit;
    std::size_t cap;
  } cases[] = {
      {1024, 256}, {524288, 256}, {400, 144}, {256, 16}, {100, 16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connection_cap(limits, c.descriptor_limit), c.cap) << c.descriptor_limit;
  // An explicit max of 4 stays 4: the floor of 16 does not raise a smaller max.
  EXPECT_EQ(connection_cap({.max_connections = 4}, 1024), 4u);
}

TEST(BridgePercentDecoding, EscapesDecodeAndMalformedOnesAreRefused) {
  // Escapes of either case decode. '+' stays a plus sign, and multi-byte escapes give their raw
  // bytes.
  EXPECT_EQ(percent_decode("%2Fhome%2Fu%2Fcovers%2F12.jpg"), "/home/u/covers/12.jpg");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  // A lone or short "%", a non-hex digit, and "%00" all make decoding fail.
  for (const char* bad : {"%", "%2", "%zz", "a%0", "%00", "a%G1"})
    EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace lumavrik::shell
