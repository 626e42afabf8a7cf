// Which search errors mean that a provider's service was not reached: read from their kind.
#include "metadata/provider.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "library/system_table.hpp"
#include "metadata/enrichment.hpp"
#include "metadata/http_status.hpp"
#include "platform/file_descriptor.hpp"
#include "settings/http_client.hpp"
#include "support/local_http_server.hpp"
#include "support/scoped_env.hpp"

namespace lumavrik::metadata {
namespace {

using namespace std::chrono_literals;

// A socket bound to a free port of 127.0.0.1; listening when asked, so connections complete in the
// kernel's backlog and then hear nothing.
struct LocalPort {
  // The address is value-initialized, so its port is 0 and bind lets the kernel pick a free port.
  // getsockname then reads back the port that was chosen. SOCK_CLOEXEC keeps the descriptor out of
  // any child process.
  explicit LocalPort(bool listening) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    // Without listen, a connection to the bound port is refused at once. With listen, the kernel
    // completes the handshake into a backlog of 8, but nothing ever accepts or answers, so the
    // client waits until its own time limit.
    if (listening) {
      EXPECT_EQ(::listen(fd.get(), 8), 0);
    }
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  platform::UniqueFd fd;
  int port = 0;
};

TEST(UnreachableError, RefusedAndSilentServicesAreUnreachable) {
  // The total timeout of 300 ms is far below the 5 s connect timeout. The silent port's handshake
  // completes in the kernel, so the total timeout ends that request, while the closed port fails
  // as soon as it is refused.
  settings::HttpClient client({.connect_timeout = 5s, .total_timeout = 300ms});
  const LocalPort closed(false);  // bound, not listening: connections are refused
  auto refused = client.get(closed.url("/oauth2/token"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(counts_as_unreachable(refused.error())) << refused.error();
  // The refusal message names the whole URL that was asked for.
  EXPECT_EQ(refused.error(), "connexion impossible (" + closed.url("/oauth2/token") + ")");

  const LocalPort silent(true);
  auto timed_out =
      client.send({.method = "HEAD", .url = silent.url("/Atari%20-%20Lynx/Named_Boxarts/a.png")});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(counts_as_unreachable(timed_out.error())) << timed_out.error();
  // Only the start of the message is compared; what follows the opening parenthesis is not checked
  // here.
  EXPECT_TRUE(timed_out.error().starts_with("pas de réponse dans le délai (")) << timed_out.error();
}

TEST(UnreachableError, TheKindDecidesNotTheWords) {
  struct Case {
    Error error;
    bool unreachable;
  };
  // Errors built from a message alone carry no kind, so text that reads like a timeout, a refused
  // connection or a 503 gives false. Only the kinds Unreachable and ServerError give true,
  // whatever their words; TooLarge and Busy do not.
  const Case cases[] = {
      // libcurl's own words, however they read, decide nothing.
      {Error("error sending request for url (https://api.igdb.com/v4/games): Operation timed out after 30001 "
             "milliseconds with 0 bytes received"),
       false},
      {Error("Failed to connect to api.igdb.com port 443 after 3 ms: Couldn't connect to server"), false},
      {Error("IGDB: HTTP 503 Service Unavailable"), false},
      // A reworded failure of the same kind still counts.
      {Error(ErrorKind::Unreachable, "Connection timeout after 30000 ms"), true},
      {Error(ErrorKind::ServerError, "IGDB: HTTP 503 Service Unavailable"), true},
      {Error(ErrorKind::TooLarge, std::string(settings::kResponseTooLarge)), false},
      {Error(ErrorKind::Busy, "database is locked"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(counts_as_unreachable(c.error), c.unreachable) << c.error;
}

TEST(ServerError, OnlyAStatusFrom500To599) {
  // Only 500 through 599 are server errors: 600 and 5000 also begin with 5 but fall outside, and
  // 408 and 429 are client-side statuses.
  for (const long status : {500L, 502L, 503L, 599L})
    EXPECT_TRUE(status_error("x", status).is(ErrorKind::ServerError)) << status;
  for (const long status : {401L, 403L, 408L, 429L, 499L, 600L, 5000L})
    EXPECT_FALSE(status_error("x", status).is(ErrorKind::ServerError)) << status;
}

TEST(ServerError, EachProviderSaysSoOfA503) {
  // The same answer from every service a provider asks.
  testing::LocalHttpServer server(
      [](const testing::ReceivedRequest&) { return testing::CannedResponse{.status = 503, .body = "busy"}; },
      {.keep_alive = true});
  // Every service variable points at the one local server, which answers 503 to any request with
  // keep-alive on, so the IGDB token request also receives the 503.
  const testing::ScopedEnv libretro("LUMAVRIK_LIBRETRO_THUMBNAILS", server.url(""));
  const testing::ScopedEnv thegamesdb("LUMAVRIK_THEGAMESDB_API", server.url(""));
  const testing::ScopedEnv token("LUMAVRIK_IGDB_TOKEN_URL", server.url("/oauth2/token"));
  const testing::ScopedEnv igdb("LUMAVRIK_IGDB_API", server.url(""));
  const testing::ScopedEnv images("LUMAVRIK_IGDB_IMAGES", server.url(""));
  // All three credentials are given; the TheGamesDB tests show that a missing key ends a search
  // without any request.
  auto providers = make_providers("id", "secret", "key");
  ASSERT_EQ(providers.size(), 3u);
  for (auto& provider : providers) {
    // value() requires "gb" to be a known system id.
    auto answer = provider->search("Tetris", library::system_by_id("gb").value());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(ErrorKind::ServerError)) << answer.error();
    EXPECT_TRUE(counts_as_unreachable(answer.error()));
  }
}

}  // namespace
}  // namespace lumavrik::metadata
