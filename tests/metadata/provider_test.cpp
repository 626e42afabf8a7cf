// Which search errors mean that a provider's service was not reached.
#include "metadata/provider.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "platform/file_descriptor.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {
namespace {

using namespace std::chrono_literals;

// A socket bound to a free port of 127.0.0.1; listening when asked, so connections complete in the
// kernel's backlog and then hear nothing.
struct LocalPort {
  explicit LocalPort(bool listening) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd.get(), 8), 0);
    }
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  platform::UniqueFd fd;
  int port = 0;
};

TEST(UnreachableError, RefusedAndSilentServicesAreUnreachable) {
  settings::HttpClient client({.connect_timeout = 5s, .total_timeout = 300ms});
  const LocalPort closed(false);  // bound, not listening: connections are refused
  auto refused = client.get(closed.url("/oauth2/token"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_unreachable_error(refused.error())) << refused.error();

  const LocalPort silent(true);
  auto timed_out =
      client.send({.method = "HEAD", .url = silent.url("/Atari%20-%20Lynx/Named_Boxarts/a.png")});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(is_unreachable_error(timed_out.error())) << timed_out.error();
}

TEST(UnreachableError, AnswersThatCameBackAreNot) {
  const std::string not_reached[] = {
      "IGDB: HTTP 503 Service Unavailable",
      "TheGamesDB: HTTP 504 Gateway Timeout",
      "Libretro: HTTP 408 Request Timeout",
      "IGDB/Twitch : identifiants refusés (HTTP 401 Unauthorized)",
      std::string(settings::kResponseTooLarge),
      "error sending request for url (http://127.0.0.1:9/timed%20out): response refused",
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error",
      "URL Libretro invalide",
      "Operation timed out after 30001 milliseconds with 0 bytes received",
  };
  for (const auto& error : not_reached) EXPECT_FALSE(is_unreachable_error(error)) << error;
}

TEST(ServerError, OnlyTheProvidersWordsForA5xxStatus) {
  const std::string server_errors[] = {
      "IGDB: HTTP 503 Service Unavailable",
      "TheGamesDB: HTTP 500 Internal Server Error",
      "Libretro: HTTP 502 Bad Gateway",
      "Libretro: HTTP 599 <unknown status code>",
      "IGDB/Twitch : identifiants refusés (HTTP 503 Service Unavailable)",
  };
  for (const auto& error : server_errors) EXPECT_TRUE(is_server_error(error)) << error;
  const std::string others[] = {
      "Libretro: HTTP 403 Forbidden",
      "IGDB: HTTP 429 Too Many Requests",
      "IGDB/Twitch : identifiants refusés (HTTP 401 Unauthorized)",
      "TheGamesDB: HTTP 5000",
      "Libretro: HTTP 50",
      "error sending request for url (http://127.0.0.1:9/Libretro: HTTP 503): response refused",
      "URL Libretro invalide",
  };
  for (const auto& error : others) EXPECT_FALSE(is_server_error(error)) << error;
}

}  // namespace
}  // namespace lumavrik::metadata
