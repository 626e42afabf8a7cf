// An Android emulator console on 127.0.0.1 for the machine's real adb: `adb -s emulator-PORT emu
// ...` connects straight to PORT (no adb server involved), sends "auth <token>" when
// ~/.emulator_console_auth_token exists, then its command and "quit", and prints what the console
// says after its first two "OK" lines. The texts are the emulator's own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumavrik::testing {

class FakeConsole {
 public:
  enum class Answer {
    Name,    // accepts adb's token and answers the device name
    Refuse,  // the token is not the emulator's: every command gets "KO: ..."
    Silent,  // accepts the connection and never says a word
  };

  explicit FakeConsole(Answer answer, std::string name = "Pixel_7")
      : answer_(answer), name_(std::move(name)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeConsole() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : silent_) ::close(fd);
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  std::string serial() const { return "emulator-" + std::to_string(port_); }
  int connections() const { return connections_; }
  // Everything adb sent, all connections together.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static constexpr const char* kGreeting =
      "Android Console: Authentication required\r\n"
      "Android Console: type 'auth <auth_token>' to authenticate\r\n"
      "Android Console: you can find your <auth_token> in \r\n"
      "'/home/u/.emulator_console_auth_token'\r\n"
      "OK\r\n";

  // Waits for `fd` or the stop pipe; false when stopping.
  bool wait_for(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }

  void send(int fd, const std::string& text) const {
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void serve() {
    while (wait_for(listener_)) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      if (answer_ == Answer::Silent) {
        silent_.push_back(fd);
        continue;
      }
      send(fd, kGreeting);
      std::string commands;
      char buffer[512];
      while (commands.find("quit\n") == std::string::npos && wait_for(fd)) {
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        commands.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        received_ += commands;
      }
      if (answer_ == Answer::Refuse) {
        send(fd,
             "KO: authentication token does not match ~/.emulator_console_auth_token\r\n"
             "KO: unknown command, try 'help'\r\n");
      } else {
        send(fd, "Android Console: type 'help' for a list of commands\r\nOK\r\n");
        if (commands.find("avd name\n") != std::string::npos) send(fd, name_ + "\r\nOK\r\n");
        if (commands.find("kill\n") != std::string::npos) send(fd, "OK: killing emulator, bye bye\r\n");
      }
      ::close(fd);
    }
  }

  Answer answer_;
  std::string name_;
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<int> silent_;
  std::thread thread_;
};

}  // namespace lumavrik::testing
