// flock on "<key>.lock", and a SOCK_STREAM socket "<key>.sock" carrying one JSON line
// {"args": [...], "cwd": "..."} answered by "ok\n". Only peers of the same user are heard.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/json_reading.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::platform {

namespace fs = std::filesystem;

namespace {

// A hand-over line larger than this is cut short, and a cut line no longer parses as JSON, so that
// start is dropped without an answer.
constexpr std::size_t kMaxHandOver = 256 * 1024;
// Bounds both the listener's wait for a peer's line and the later start's wait for "ok\n".
constexpr auto kPeerTimeout = std::chrono::seconds(5);
// A first start that has the lock but is not listening yet gets this long.
constexpr auto kConnectPatience = std::chrono::seconds(5);

// The path must fit sun_path with its terminating NUL, hence the >= test: on Linux sun_path holds
// 108 bytes, so a path of 108 characters or more is refused.
Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof address.sun_path)
    return fail(fmt::format("{} : chemin trop long pour une socket", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Reads until end of stream, `limit` bytes, or the deadline.
std::string read_until_end(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    // Recomputed on every pass, so an EINTR retry never extends the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) break;
  }
  return text;
}

class ListeningGuard final : public InstanceGuard {
 public:
  ListeningGuard(UniqueFd lock, UniqueFd listener, UniqueFd wake, fs::path socket, Callback callback)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socket_(std::move(socket)),
        callback_(std::move(callback)) {
    // Started in the body, after every member is initialised, because serve() uses them all.
    thread_ = std::thread([this] { serve(); });
  }

  // Writing to the eventfd makes it readable. serve() then returns and the join can finish;
  // without the write, poll would wait forever.
  ~ListeningGuard() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // Removed while the lock is still held, so a new first start never loses its own socket.
    ::unlink(socket_.c_str());
  }

  const fs::path& socket_path() const override { return socket_; }

 private:
  void serve() {
    for (;;) {
      pollfd waits[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
      int ready = ::poll(waits, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake descriptor is checked even when a connection is also ready, so shutdown wins over
      // pending peers.
      if (ready < 0 || waits[1].revents != 0) return;
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      // Peers are served one at a time on this thread, so a slow peer delays later ones by up to
      // kPeerTimeout.
      serve_peer(peer.get());
    }
  }

  void serve_peer(int peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A peer of another uid is dropped unanswered, and its connection closes when `peer` goes out
    // of scope in serve().
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::getuid())
      return;
    auto text = read_until_end(peer, kMaxHandOver, std::chrono::steady_clock::now() + kPeerTimeout);
    auto message = parse_whole_json(text);
    // An unparsable or non-object line gets no "ok". The closed connection makes hand_over report
    // that the running program did not answer.
    if (message.is_discarded() || !message.is_object()) return;
    SecondStart start;
    // Non-string entries are skipped one by one, and the remaining arguments keep their order.
    if (auto args = message.find("args"); args != message.end() && args->is_array())
      for (const auto& arg : *args)
        if (arg.is_string()) start.args.push_back(arg.get<std::string>());
    if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string())
      start.working_dir = cwd->get<std::string>();
    // Runs before "ok" is written. A callback that takes longer than kPeerTimeout makes the later
    // start report no answer, even though its arguments were handled.
    if (callback_) callback_(std::move(start));
    [[maybe_unused]] auto answered = write_all(peer, "ok\n");
  }

  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_;
  fs::path socket_;
  Callback callback_;
  std::thread thread_;
};

Status hand_over(const fs::path& socket, const SecondStart& start) {
  auto address = socket_address(socket);
  if (!address) return fail(address.error());
  // Written with no indentation, and JSON escapes newlines inside strings, so the one trailing
  // '\n' is the only line end. The replace handler swaps invalid UTF-8 in arguments for U+FFFD
  // instead of throwing.
  nlohmann::json message{{"args", start.args}, {"cwd", start.working_dir}};
  auto line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Limits only the connect retries; the answer has its own kPeerTimeout.
  auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(fmt::format("socket : {}", os_error_text(errno)));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      if (auto sent = write_all(fd.get(), line); !sent) return sent;
      ::shutdown(fd.get(), SHUT_WR);
      // 16 bytes is ample for "ok\n".
      auto answer = read_until_end(fd.get(), 16, std::chrono::steady_clock::now() + kPeerTimeout);
      if (answer.starts_with("ok")) return {};
      return fail("Lumavrik est déjà lancé mais n'a pas répondu");
    }
    int err = errno;
    // The first start holds the lock but is not listening yet.
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("Lumavrik est déjà lancé mais injoignable : {}", os_error_text(err)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

fs::path runtime_folder(const fs::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path that is an existing folder is taken. A stat error leaves ec set and
  // is_directory false, so the fallback is used.
  if (runtime && *runtime == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) return runtime;
  }
  return fallback;
}

Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> claim_single_instance(InstanceOptions options) {
  auto lock_path = options.folder / (options.key + ".lock");
  auto socket_path = options.folder / (options.key + ".sock");
  // O_NOFOLLOW refuses a symbolic link at the lock path. Mode 0600 applies only when the file is
  // created.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(fmt::format("{} : {}", lock_path.string(), os_error_text(errno)));
  // Only EINTR loops. EWOULDBLOCK means another start holds the lock, and this start hands over
  // and returns either way.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(fmt::format("{} : {}", lock_path.string(), os_error_text(errno)));
    if (auto handed = hand_over(socket_path, options.start); !handed) return fail(handed.error());
    return HandedOver{};
  }

  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());
  // Whatever lies there was left by a run that ended: the lock was free.
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail(fmt::format("socket : {}", os_error_text(errno)));
  // The socket file is created through the umask, so 077 leaves it reachable by its owner only.
  // errno is saved before the umask is restored.
  auto old_mask = ::umask(077);
  int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return fail(fmt::format("{} : {}", socket_path.string(), os_error_text(bind_error)));
  if (::listen(listener.get(), 8) != 0) return fail(fmt::format("{} : {}", socket_path.string(), os_error_text(errno)));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return fail(fmt::format("eventfd : {}", os_error_text(errno)));
  // The lock descriptor moves into the guard, so the lock is held exactly as long as the guard
  // lives.
  std::unique_ptr<InstanceGuard> guard = std::make_unique<ListeningGuard>(
      std::move(lock), std::move(listener), std::move(wake), socket_path, std::move(options.on_second_start));
  return guard;
}

Result<UniqueFd> lock_data_folder(const fs::path& data_folder, std::chrono::milliseconds patience,
                                  const std::function<void()>& while_held) {
  auto lock_path = data_folder / "lumavrik.lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(fmt::format("{} : {}", lock_path.string(), os_error_text(errno)));
  auto deadline = std::chrono::steady_clock::now() + patience;
  // Retries every 50 ms until `patience` runs out. With patience 0 the deadline has already
  // passed, so the first EWOULDBLOCK fails at once without calling while_held.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(fmt::format("{} : {}", lock_path.string(), os_error_text(errno)));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(
          fmt::format("Lumavrik est déjà lancé sur ce dossier de données ({}) : fermez-le avant d'en "
                      "lancer un autre.",
                      data_folder.string()));
    if (while_held) while_held();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The lock lasts while this descriptor stays open; closing it lets the folder go.
  return lock;
}

}  // namespace lumavrik::platform
