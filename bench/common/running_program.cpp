/*
 * Starts the program as a child whose data, config and home folders sit below a private home and
 * whose output goes to a file, then polls that file for the address line to learn the port and
 * token. Measurements read the child's /proc entries: status for resident memory, fdinfo for
 * inotify watches, stat for processor time, and clear_refs to reset the peak. BridgeClient first
 * posts /session with the token as a bearer, keeps the returned cookie, and opens the /bridge
 * WebSocket with it. Requests are JSON text frames whose replies are matched by id. Failures while
 * starting or connecting end the benchmark with status 1.
 */
#include "common/running_program.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumavrik::bench {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// std::stoull skips the spaces after the field name and stops at " kB", so "VmRSS:   2048 kB"
// gives 2048 * 1024 = 2097152 bytes. The answer is 0 when the field or the file is missing.
std::uint64_t status_field(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;  // "... kB"
  return 0;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::filesystem::path& home) {
  for (const char* folder : {"data", "config", "home"}) std::filesystem::create_directories(home / folder);
  auto environment = platform::current_environment();
  environment["XDG_DATA_HOME"] = (home / "data").string();
  environment["XDG_CONFIG_HOME"] = (home / "config").string();
  environment["HOME"] = (home / "home").string();
  environment["LUMAVRIK_SECRET_STORE"] = "none";
  const auto output = home / "program-output.txt";
  // Removing an earlier run's output keeps its stale address line from being read before the new
  // child writes its own.
  std::filesystem::remove(output);
  const auto started = std::chrono::steady_clock::now();
  auto child = platform::spawn(
      {.argv = {program.string(), "--headless"}, .environment = environment, .output_file = output});
  if (!child) give_up(fmt::format("{}: {}", program.string(), child.error()));
  child_ = std::move(*child);

  // "Lumavrik: http://127.0.0.1:PORT/#TOKEN"
  constexpr std::string_view kPrefix = "Lumavrik: http://127.0.0.1:";
  // The file is reopened and reread from its start on each try. 10,000 tries with a 1 ms sleep
  // allow at least about 10 seconds.
  for (int tries = 0; tries < 10'000; ++tries) {
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with(kPrefix)) continue;
      startup_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      auto rest = line.substr(kPrefix.size());
      port_ = static_cast<std::uint16_t>(std::stoul(rest.substr(0, rest.find('/'))));
      token_ = rest.substr(rest.find('#') + 1);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  give_up("the program printed no address");
}

RunningProgram::~RunningProgram() {
  // Only a positive pid is signalled, because kill with 0 or -1 would reach a process group or
  // every process.
  if (child_.pid() > 0) {
    ::kill(child_.pid(), SIGTERM);
    (void)child_.wait();
  }
}

std::uint64_t RunningProgram::resident_bytes() const {
  return status_field(child_.pid(), "VmRSS:");
}

std::uint64_t RunningProgram::peak_resident_bytes() const {
  return status_field(child_.pid(), "VmHWM:");
}

std::size_t RunningProgram::inotify_watches() const {
  // Each watch is one "inotify wd:" line in the fdinfo of an inotify descriptor.
  std::size_t watches = 0;
  std::error_code ignored;
  // On an error the iterator is the end iterator, so a missing process counts 0 watches.
  for (const auto& fd :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/fdinfo", child_.pid()), ignored)) {
    std::ifstream info(fd.path());
    for (std::string line; std::getline(info, line);) watches += line.starts_with("inotify wd:");
  }
  return watches;
}

void RunningProgram::reset_peak() const {
  // "5" resets the peak resident size to the current one.
  std::ofstream(fmt::format("/proc/{}/clear_refs", child_.pid())) << "5";
}

double RunningProgram::processor_seconds() const {
  // Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses.
  std::ifstream stat(fmt::format("/proc/{}/stat", child_.pid()));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name may contain spaces or ')', so parsing starts after the last ')'. Skipping ")
  // " makes the first token field 3, the state.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  // Ticks become seconds, so 250 ticks at 100 ticks per second give 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

BridgeClient::BridgeClient(const RunningProgram& program) : ws_(ioc_) {
  const tcp::endpoint address(boost::asio::ip::make_address_v4("127.0.0.1"), program.port());
  const std::string host = fmt::format("127.0.0.1:{}", program.port());

  // The session is made on its own connection, which closes when `session` leaves scope.
  beast::tcp_stream session(ioc_);
  session.connect(address);
  http::request<http::empty_body> request{http::verb::post, "/session", 11};
  request.set(http::field::host, host);
  request.set(http::field::authorization, "Bearer " + program.token());
  http::write(session, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(session, buffer, response);
  if (response.result() != http::status::no_content) give_up("POST /session was refused");
  std::string cookie(response[http::field::set_cookie]);
  // Only name=value is kept, so "sid=abc; Path=/" becomes "sid=abc".
  cookie = cookie.substr(0, cookie.find(';'));

  ws_.next_layer().connect(address);
  // The decorator must be set before the handshake so the upgrade request carries the cookie.
  ws_.set_option(beast::websocket::stream_base::decorator(
      [cookie](beast::websocket::request_type& upgrade) { upgrade.set(http::field::cookie, cookie); }));
  // Zero lifts Beast's limit on incoming message size.
  ws_.read_message_max(0);
  ws_.handshake(host, "/bridge");
  ws_.text(true);
}

std::string BridgeClient::call(std::string_view command, std::string_view args_json) {
  return wait_for(send(command, args_json));
}

std::uint64_t BridgeClient::send(std::string_view command, std::string_view args_json) {
  auto id = next_id_++;
  // args_json is inserted verbatim and command is not escaped. Id 3 with "install_engine" and
  // {"system":"ps2"} writes {"id":3,"cmd":"install_engine","args":{"system":"ps2"}}.
  ws_.write(boost::asio::buffer(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, command, args_json)));
  return id;
}

std::string BridgeClient::wait_for(std::uint64_t id) {
  // Events may come first; the reply is the frame that names the id.
  const std::string head = fmt::format(R"({{"id":{},)", id);
  // Read into a string of its own, as a page's socket receives each message into fresh memory.
  for (;;) {
    std::string text;
    auto buffer = boost::asio::dynamic_buffer(text);
    ws_.read(buffer);
    if (text.starts_with(head)) return text;
    // Replies for other ids are dropped here, so a later wait_for for one of them never sees it.
    if (text.starts_with(R"({"event")")) ++events_;
  }
}

}  // namespace lumavrik::bench
