// The built program as a user starts it: which libraries a headless run maps, and the answer to a
// restart after an update, each time the program starts again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <regex>

#include "shell/window_support.hpp"
#include "support/fake_programs.hpp"
#include "support/local_http_server.hpp"
#include "support/minisign_keys.hpp"

namespace lumavrik::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using json = nlohmann::json;

constexpr auto kStart = std::chrono::seconds(60);
const std::regex kAddressLine(R"(Lumavrik: http://127\.0\.0\.1:(\d+)/#([0-9a-f]{64}))");

// The libraries of the window: the toolkit, the web view (with its script engine and speech
// voices) and the tray's menu.
const std::vector<std::string> kWindowLibraries = {
    "libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1", "libjavascriptcoregtk-4.1",
    "libdbusmenu", "libayatana",  "libflite"};

std::vector<std::string> window_libraries_mapped(pid_t pid) {
  auto maps = read_file(fmt::format("/proc/{}/maps", pid));
  std::vector<std::string> mapped;
  for (const auto& library : kWindowLibraries)
    if (maps.find(library) != std::string::npos) mapped.push_back(library);
  return mapped;
}

const char* built_program() {
  const char* binary = std::getenv("LUMAVRIK_BINARY");
  if (!binary) throw std::runtime_error("LUMAVRIK_BINARY must name the built program");
  return binary;
}

// The built program at `to`, as a file of its own name that an update may replace: a hard link
// when the folders share a file system (the replacement is a rename, the build's file stays).
void place_program(const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code linked;
  fs::create_hard_link(built_program(), to, linked);
  if (linked) fs::copy_file(built_program(), to);
}

// The program started with --headless in a private home; both output streams go to one file.
class HeadlessProgram {
 public:
  explicit HeadlessProgram(fs::path binary = built_program(), platform::Environment extra = {})
      : binary_(std::move(binary)), extra_(std::move(extra)) {}

  platform::Child start() {
    auto environment = platform::current_environment();
    // No emulator of the machine's: an empty PATH of its own (the detection's system root comes
    // from the test's home).
    fs::create_directories(home_.root() / "bin");
    environment["PATH"] = (home_.root() / "bin").string();
    for (auto& [name, value] : extra_) environment[name] = value;
    auto child = platform::spawn(
        {.argv = {binary_.string(), "--headless"}, .environment = environment, .output_file = output_file()});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

  fs::path output_file() const { return home_.root() / "output.log"; }
  fs::path data_dir() const { return home_.data_dir(); }
  std::string output() const { return fs::exists(output_file()) ? read_file(output_file()) : ""; }
  std::string log() const { return read_file(home_.data_dir() / "lumavrik.log"); }

  // The address lines printed so far: one per start, restarts included.
  std::vector<std::pair<std::uint16_t, std::string>> addresses() const {
    std::vector<std::pair<std::uint16_t, std::string>> found;
    auto text = output();
    for (std::sregex_iterator it(text.begin(), text.end(), kAddressLine), end; it != end; ++it)
      found.emplace_back(static_cast<std::uint16_t>(std::stoi((*it)[1])), (*it)[2]);
    return found;
  }

 private:
  TempHome home_;
  fs::path binary_;
  platform::Environment extra_;
};

// The page's side of the bridge, reading with a time limit so a lost answer fails the test
// instead of holding it.
class BridgeClient {
 public:
  BridgeClient(std::uint16_t port, const std::string& token) : ws_(ioc_) {
    auto host = fmt::format("127.0.0.1:{}", port);
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    std::string cookie;
    {
      asio::ip::tcp::socket socket(ioc_);
      socket.connect(endpoint);
      http::request<http::string_body> request{http::verb::post, "/session", 11};
      request.set(http::field::host, host);
      request.set(http::field::authorization, "Bearer " + token);
      request.prepare_payload();
      http::write(socket, request);
      beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(socket, buffer, response);
      std::string set_cookie(response[http::field::set_cookie]);
      cookie = set_cookie.substr(0, set_cookie.find(';'));
    }
    ws_.next_layer().connect(endpoint);
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws_.set_option(websocket::stream_base::decorator([cookie, host](websocket::request_type& request) {
      request.set(http::field::cookie, cookie);
      request.set(http::field::origin, "http://" + host);
    }));
    ws_.handshake(host, "/bridge");
  }

  // Sends a shell service call and answers its reply, skipping events; nothing when the
  // connection ends first.
  std::optional<json> call(int id, const std::string& service) {
    ws_.text(true);
    ws_.write(asio::buffer(json{{"id", id}, {"shell", service}, {"args", json::object()}}.dump()));
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return std::nullopt;
      auto message = json::parse(beast::buffers_to_string(buffer.data()));
      if (message.value("id", json()) == id) return message;
    }
  }

 private:
  asio::io_context ioc_;
  websocket::stream<asio::ip::tcp::socket> ws_;
};

TEST(ProgramRun, AHeadlessRunMapsNoWindowLibraryAndAWindowRunDoes) {
  HeadlessProgram headless;
  auto child = headless.start();
  ASSERT_TRUE(eventually([&] { return !headless.addresses().empty(); }, kStart)) << headless.output();
  EXPECT_EQ(window_libraries_mapped(child.pid()), std::vector<std::string>{}) << headless.output();
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(exit_code_within(child, kStart), 0) << headless.output();

  // The same check finds them in a run with a window.
  REQUIRE_TEST_DISPLAY();
  WindowProgram program;
  auto windowed = program.start();
  ASSERT_TRUE(eventually([] { return !visible_lumavrik_windows().empty(); }, kStart)) << program.output(1);
  auto mapped = window_libraries_mapped(windowed.pid());
  EXPECT_NE(std::find(mapped.begin(), mapped.end(), "libgtk-3.so"), mapped.end());
  EXPECT_NE(std::find(mapped.begin(), mapped.end(), "libwebkit2gtk-4.1"), mapped.end());
  request_close(visible_lumavrik_windows().front());
  EXPECT_EQ(exit_code_within(windowed, kStart), 0) << program.output(1);
}

// Where the GNU build-id note of an ELF file starts, found without reading its headers: name size 4,
// descriptor size 20 (SHA-1), type 3, "GNU".
constexpr std::string_view kBuildIdNoteHead{"\x04\0\0\0\x14\0\0\0\x03\0\0\0GNU\0", 16};

// A core file or a profile names the window module by a file that went with the run: the program
// writes the module it carries, byte for byte, and prints the build-id that names it.
TEST(ProgramRun, TheCarriedWindowModuleIsWrittenAndItsBuildIdPrinted) {
  TempFolder folder;
  const auto file = folder / "lumavrik-window.so";
  auto run =
      platform::run_captured({.argv = {built_program(), "--write-window-module", file.string()}}, kStart);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.code, 0) << run->stderr_text;
  const auto written = read_file(file);
  EXPECT_EQ(written, read_file(LUMAVRIK_WINDOW_MODULE));
  const auto at = written.find(kBuildIdNoteHead);
  ASSERT_NE(at, std::string::npos);
  std::string id;
  for (unsigned char byte : written.substr(at + kBuildIdNoteHead.size(), 20))
    id += fmt::format("{:02x}", byte);
  EXPECT_EQ(run->stdout_text, id + "\n");

  // Nowhere to write it: said, with the path, and no id printed.
  const auto nowhere = folder / "absent" / "lumavrik-window.so";
  for (const auto& argv :
       {std::vector<std::string>{built_program(), "--write-window-module", nowhere.string()},
        std::vector<std::string>{built_program(), "--write-window-module"}}) {
    auto refused = platform::run_captured({.argv = argv}, kStart);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->outcome.code, 1);
    EXPECT_EQ(refused->stdout_text, "");
    EXPECT_TRUE(refused->stderr_text.starts_with("erreur : ")) << refused->stderr_text;
    if (argv.size() == 3) {
      EXPECT_NE(refused->stderr_text.find(nowhere.string()), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(nowhere));
}

// What installs and self-updates left when they were killed or the program quit during them goes
// at the next start, once the page is served; names the program never makes stay.
TEST(ProgramRun, AStartRemovesWhatKilledInstallsAndUpdatesLeft) {
  TempFolder folder;
  auto program = folder / "app" / "lumavrik";
  place_program(program);
  HeadlessProgram headless(program);
  const auto engines = headless.data_dir() / "engines";
  const std::vector<fs::path> leftovers = {
      write_file(engines / "ps2.lumavrik-staging-Ab12Cd" / "pcsx2-v2.6.0-linux-appimage-x64-Qt.AppImage",
                 "half"),
      write_file(engines / "ps1" / "DuckStation-x64.AppImage.lumavrik-tmp-Q1w2E3", "half"),
      write_file(folder / "app" / ".lumavrik-update-Zz00Zz", "half a program"),
  };
  const std::vector<fs::path> kept = {
      write_file(engines / "ps1" / "notes.lumavrik-tmp-short", "mine"),
      write_file(engines / "ps1" / "DuckStation-x64.AppImage", "installed"),
      write_file(folder / "app" / ".lumavrik-update-notmine", "mine"),
  };
  auto child = headless.start();
  ASSERT_TRUE(eventually([&] { return !headless.addresses().empty(); }, kStart)) << headless.output();
  EXPECT_TRUE(eventually(
      [&] {
        return std::none_of(leftovers.begin(), leftovers.end(),
                            [](const fs::path& p) { return fs::exists(p); });
      },
      kStart));
  for (const auto& mine : kept) EXPECT_TRUE(fs::exists(mine)) << mine;
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(exit_code_within(child, kStart), 0) << headless.output();
}

// Each run installs a signed "new version" (a script that notes it was started) and asks for the
// restart that finishes the update: its answer must reach the page before the program starts
// again, every time.
TEST(ProgramRun, EveryHeadlessRestartIsAnsweredBeforeTheProgramStartsAgain) {
  TempFolder folder;
  auto marker = folder / "restarted-with";
  auto next = write_script(folder / "lumavrik-0.9.1", fmt::format("echo \"$@\" >> '{}'\n", marker.string()));
  MinisignKeys keys;
  auto signature = keys.sign(next);

  std::string feed;
  LocalHttpServer server([&](const ReceivedRequest& request) -> CannedResponse {
    if (request.target == "/gh/Lumavrik/releases/latest/download/latest.json")
      return {.headers = {{"Content-Type", "application/json"}}, .body = feed};
    if (request.target == "/lumavrik-0.9.1") return {.body = read_file(next)};
    return {.status = 404};
  });
  feed = json{{"version", "0.9.1"},
              {"platforms",
               {{"linux-x86_64", {{"url", server.url("/lumavrik-0.9.1")}, {"signature", signature}}}}}}
             .dump();

  constexpr int kRestarts = 8;
  for (int run = 1; run <= kRestarts; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    auto program = folder / fmt::format("app-{}", run) / "lumavrik";
    place_program(program);
    HeadlessProgram headless(program, {{"LUMAVRIK_UPDATE_FEED", server.url("")},
                                       {"LUMAVRIK_UPDATE_PUBLIC_KEY", keys.public_text()}});
    auto child = headless.start();
    ASSERT_TRUE(eventually([&] { return !headless.addresses().empty(); }, kStart)) << headless.output();
    auto [port, token] = headless.addresses().front();
    BridgeClient page(port, token);
    auto offer = page.call(1, "updater.check");
    ASSERT_TRUE(offer.has_value());
    ASSERT_EQ(offer->value("ok", json()).value("version", ""), "0.9.1") << offer->dump();
    auto installed = page.call(2, "updater.downloadAndInstall");
    ASSERT_TRUE(installed.has_value());
    ASSERT_TRUE(installed->contains("ok")) << installed->dump() << headless.log();
    auto restarted = page.call(3, "app.restart");
    EXPECT_EQ(restarted.value_or(json()), (json{{"id", 3}, {"ok", nullptr}}))
        << "the restart's answer was lost";
    // The new version ran in place of the program, with the arguments of its start.
    EXPECT_EQ(exit_code_within(child, kStart), 0) << headless.output();
    std::string starts;
    for (int i = 0; i < run; ++i) starts += "--headless\n";
    EXPECT_EQ(read_file(marker), starts);
  }
}

}  // namespace
}  // namespace lumavrik::testing
