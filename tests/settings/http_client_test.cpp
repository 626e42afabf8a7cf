#include "settings/http_client.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/local_http_server.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::settings {
namespace {

using testing::CannedResponse;
using testing::LocalHttpServer;
using testing::ReceivedRequest;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

HttpClient short_client() {
  return HttpClient(HttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                      .total_timeout = std::chrono::seconds(20)});
}

TEST(HttpClient, GetSendsHeadersAndAnswersStatusHeadersAndBody) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    if (request.target != "/found") return CannedResponse{.status = 404, .body = "nope"};
    return CannedResponse{.headers = {{"X-Reply", "yes"}},
                          .body = "agent=" + request.headers.at("user-agent")};
  });
  auto client = short_client();
  auto found = client.get(server.url("/found"), {{"User-Agent", "Lumavrik"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->body, "agent=Lumavrik");
  EXPECT_EQ(found->header("x-reply"), "yes");

  // A status is an answer, not a failure: the caller decides what a 404 means.
  auto missing = client.get(server.url("/missing"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
}

TEST(HttpClient, RequestWithoutUserAgentSendsNone) {
  LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse{}; });
  ASSERT_TRUE(short_client().get(server.url("/")));
  EXPECT_FALSE(server.requests().at(0).headers.contains("user-agent"));
}

TEST(HttpClient, PostSendsTheBody) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    return CannedResponse{.body = request.method + ":" + request.body};
  });
  auto answer = short_client().post(server.url("/token"), "client_id=a&grant_type=client_credentials",
                                    {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "POST:client_id=a&grant_type=client_credentials");
  EXPECT_EQ(server.requests().at(0).headers.at("content-type"), "application/x-www-form-urlencoded");
}

TEST(HttpClient, HeaderWithALineBreakIsRefusedBeforeSending) {
  LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse{}; });
  EXPECT_FALSE(short_client().get(server.url("/"), {{"X-A", "1\r\nX-B: 2"}}));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, FollowsRedirectsAndKeepsOnlyTheLastResponsesHeaders) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/start")
      return CannedResponse{.status = 302, .headers = {{"Location", "/end"}, {"X-Hop", "1"}}};
    return CannedResponse{.headers = {{"X-Final", "1"}}, .body = "arrived"};
  });
  auto answer = short_client().get(server.url("/start"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "arrived");
  EXPECT_FALSE(answer->header("X-Hop"));
  EXPECT_EQ(answer->header("X-Final"), "1");
}

TEST(HttpClient, BodyLimitRefusesAnAnnouncedLengthBeforeReadingAndCutsAnUnannouncedBody) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    // The announced length is a lie the body never fulfils: only the header can refuse it.
    if (request.target == "/announced")
      return CannedResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nabc"};
    if (request.target == "/chunked")
      return CannedResponse{.raw =
                                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                "6\r\nabcdef\r\n5\r\nghijk\r\n0\r\n\r\n"};
    return CannedResponse{.body = "0123456789"};
  });
  auto client = short_client();
  auto get = [&](const std::string& target, std::uint64_t limit) {
    return client.send(HttpRequest{.url = server.url(target), .max_body_bytes = limit});
  };
  auto announced = get("/announced", 10);
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error(), kResponseTooLarge);
  auto chunked = get("/chunked", 10);
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error(), kResponseTooLarge);

  auto exact = get("/exact", 10);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body, "0123456789");
  auto whole = get("/chunked", 11);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body, "abcdefghijk");
}

TEST(HttpClient, EndlessRedirectsStopWithAnError) {
  LocalHttpServer server([](const ReceivedRequest&) {
    return CannedResponse{.status = 302, .headers = {{"Location", "/again"}}};
  });
  auto answer = short_client().get(server.url("/again"));
  ASSERT_FALSE(answer);
  EXPECT_LE(server.requests().size(), 11u);
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpokenAlsoAfterARedirect) {
  testing::TempFolder folder;
  testing::write_file(folder / "local.txt", "local file");
  auto local = short_client().get("file://" + (folder / "local.txt").string());
  EXPECT_FALSE(local) << "read a local file: " << local->body;

  // An FTP listener that must never see a connection (libcurl follows redirects to FTP by default).
  asio::io_context io;
  tcp::acceptor ftp(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ftp.non_blocking(true);
  const std::string ftp_url =
      "ftp://127.0.0.1:" + std::to_string(ftp.local_endpoint().port()) + "/emulator.zip";
  LocalHttpServer server([&](const ReceivedRequest&) {
    return CannedResponse{.status = 302, .headers = {{"Location", ftp_url}}};
  });
  HttpClient client(HttpClientOptions{.connect_timeout = std::chrono::seconds(2),
                                      .total_timeout = std::chrono::seconds(2)});
  EXPECT_FALSE(client.get(server.url("/to-ftp")));
  boost::system::error_code ec;
  tcp::socket attempt = ftp.accept(ec);
  EXPECT_EQ(ec, asio::error::would_block) << "the redirect reached the FTP listener";
}

TEST(HttpClient, ErrorTextNamesTheAddressWithoutQueryOrUserInformation) {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = std::to_string(probe.local_endpoint().port());
  probe.close();  // nothing listens there any more
  auto answer =
      short_client().get("http://user:hunter2@127.0.0.1:" + port + "/api/games?apikey=SECRET123&name=x#frag");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("http://127.0.0.1:" + port + "/api/games"), std::string::npos)
      << answer.error();
  for (const char* leaked : {"SECRET123", "apikey", "hunter2", "frag"})
    EXPECT_EQ(answer.error().find(leaked), std::string::npos) << answer.error();
}

TEST(HttpClient, RedactUrlKeepsSchemeHostPortAndPath) {
  EXPECT_EQ(redact_url("https://api.example.org:8443/v1/x?key=1#f"), "https://api.example.org:8443/v1/x");
  EXPECT_EQ(redact_url("https://u:p@example.org?key=1"), "https://example.org");
  EXPECT_EQ(redact_url("https://example.org/a@b/c"), "https://example.org/a@b/c");
}

// A server that accepts the connection and never answers.
TEST(HttpClient, SilentServerFailsAtTheOverallTimeOut) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::promise<void> done;
  std::thread holder([&] {
    boost::system::error_code ec;
    tcp::socket socket = acceptor.accept(ec);
    done.get_future().wait();
  });
  HttpClient client(HttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                      .total_timeout = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  auto answer = client.get("http://127.0.0.1:" + std::to_string(port) + "/");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done.set_value();
  holder.join();
  ASSERT_FALSE(answer);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// A self-signed certificate, made afresh, so a client that skipped verification would get through.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClient, UntrustedTlsCertificateIsRefused) {
  SelfSigned identity;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  ASSERT_EQ(SSL_CTX_use_certificate(tls.native_handle(), identity.cert), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(tls.native_handle(), identity.key), 1);
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::atomic<bool> request_read = false;
  std::thread server([&] {
    boost::system::error_code ec;
    asio::ssl::stream<tcp::socket> stream(acceptor.accept(ec), tls);
    if (ec) return;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    char buffer[512];
    if (stream.read_some(asio::buffer(buffer), ec) > 0) request_read = true;
  });
  // A handshake under the sanitizers on a loaded machine may take longer than short_client's connect
  // phase allows, and would fail for the wrong reason.
  HttpClient client(HttpClientOptions{.connect_timeout = std::chrono::seconds(60),
                                      .total_timeout = std::chrono::seconds(90)});
  auto answer = client.get("https://127.0.0.1:" + std::to_string(port) + "/?token=T0K3N");
  server.join();
  ASSERT_FALSE(answer);
  EXPECT_FALSE(request_read);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().find("T0K3N"), std::string::npos) << answer.error();
}

TEST(HttpClientDownload, WritesTheBodyAndReportsProgress) {
  const std::string payload(300'000, 'z');
  LocalHttpServer server([&](const ReceivedRequest&) { return CannedResponse{.body = payload}; });
  testing::TempFolder folder;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  int calls = 0;
  DownloadOptions options{.progress = [&](std::uint64_t received, std::optional<std::uint64_t> expected) {
    EXPECT_GE(received, last);
    last = received;
    total = expected;
    ++calls;
  }};
  auto result = short_client().download(server.url("/archive.zip"), folder / "archive.zip", options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->bytes, payload.size());
  EXPECT_EQ(testing::read_file(folder / "archive.zip"), payload);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(last, payload.size());
  EXPECT_EQ(total, payload.size());
}

TEST(HttpClientDownload, ErrorStatusFailsAndLeavesNoFile) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/moved") return CannedResponse{.status = 301, .headers = {{"Location", "/gone"}}};
    return CannedResponse{.status = 404, .body = "<html>not found</html>"};
  });
  testing::TempFolder folder;
  for (const char* target : {"/gone", "/moved"}) {
    auto result = short_client().download(server.url(target), folder / "archive.zip");
    ASSERT_FALSE(result) << target;
    EXPECT_FALSE(std::filesystem::exists(folder / "archive.zip")) << target;
  }
}

TEST(HttpClientDownload, StopRequestCancelsAndRemovesThePartialFile) {
  const std::string payload(4'000'000, 'z');
  LocalHttpServer server([&](const ReceivedRequest&) { return CannedResponse{.body = payload}; });
  testing::TempFolder folder;
  std::stop_source stop;
  DownloadOptions options{.progress =
                              [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                if (received > 0) stop.request_stop();
                              },
                          .stop = stop.get_token()};
  auto result = short_client().download(server.url("/big.zip"), folder / "big.zip", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kDownloadCancelled);
  EXPECT_FALSE(std::filesystem::exists(folder / "big.zip"));

  auto already = short_client().download(server.url("/big.zip"), folder / "big.zip", options);
  ASSERT_FALSE(already);
  EXPECT_EQ(already.error(), kDownloadCancelled);
}

TEST(HttpClientChecks, AcceptSeesOnlyTheFinalResponseBeforeItsBody) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/moved") return CannedResponse{.status = 302, .headers = {{"Location", "/final"}}};
    return CannedResponse{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = "png"};
  });
  std::vector<long> seen;
  std::string type;
  auto response = short_client().send(
      {.url = server.url("/moved"), .accept = [&](long status, const HttpHeaders& headers) {
         seen.push_back(status);
         for (const auto& [name, value] : headers)
           if (name == "Content-Type") type = value;
         return true;
       }});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "png");
  EXPECT_EQ(seen, std::vector<long>{200});
  EXPECT_EQ(type, "image/png");
}

TEST(HttpClientChecks, RefusedResponseEndsTheTransferBeforeItsBodyIsRead) {
  // Far more than the socket buffers hold: the server could only finish if the client read it.
  LocalHttpServer server([](const ReceivedRequest&) {
    return CannedResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::string(32 << 20, 'x')};
  });
  auto response = short_client().send(
      {.url = server.url("/page?key=secret"), .accept = [](long, const HttpHeaders&) { return false; }});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            "error sending request for url (" + server.url("/page") + "): response refused");
  server.wait_for_answers();
  EXPECT_FALSE(server.requests().at(0).answered);
}

TEST(HttpClientChecks, ResponseWithoutABodyIsCheckedToo) {
  LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse{.status = 204}; });
  int calls = 0;
  auto response = short_client().send(
      {.method = "HEAD", .url = server.url("/"), .accept = [&](long status, const HttpHeaders&) {
         ++calls;
         return status == 200;
       }});
  EXPECT_FALSE(response);
  EXPECT_EQ(calls, 1);
}

TEST(HttpClientChecks, BodyLimitKeepsABodyOfExactlyTheLimitAndStopsPastIt) {
  for (bool chunked : {false, true}) {
    LocalHttpServer server([&](const ReceivedRequest& request) {
      return CannedResponse{.body = std::string(request.target == "/exact" ? 1000 : 1001, 'b'),
                            .chunked = chunked};
    });
    auto client = short_client();
    auto exact = client.send({.url = server.url("/exact"), .max_body_bytes = 1000});
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->body.size(), 1000u);
    auto over = client.send({.url = server.url("/over"), .max_body_bytes = 1000});
    ASSERT_FALSE(over) << chunked;
    EXPECT_EQ(over.error(), kResponseTooLarge);
  }
}

// Aborting holds for the whole process and for good: the case runs in a process of its own, which
// reports on stderr and exits with 0 when everything held.
void check(bool held, const char* what) {
  if (held) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

void abort_during_stalled_transfers() {
  // Each connection gets the start of a long answer, then nothing more.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto base = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::atomic<int> stalled = 0;
  std::promise<void> release;
  std::thread server([&, released = release.get_future()] {
    std::vector<tcp::socket> held;
    for (int i = 0; i < 2; ++i) {
      boost::system::error_code ec;
      tcp::socket socket = acceptor.accept(ec);
      if (ec) return;
      char request[4096];
      socket.read_some(asio::buffer(request), ec);
      asio::write(socket,
                  asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nPK")),
                  ec);
      held.push_back(std::move(socket));
      ++stalled;
    }
    released.wait();
  });
  testing::TempFolder folder;
  auto request = std::async(std::launch::async, [&] { return http_client().get(base + "/releases/latest"); });
  auto download = std::async(
      std::launch::async, [&] { return download_client().download(base + "/big.zip", folder / "big.zip"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (stalled < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  check(stalled == 2, "both transfers reached the server");

  abort_all_transfers();
  using std::future_status::ready;
  check(request.wait_for(std::chrono::seconds(3)) == ready, "the request ended within 3 s");
  check(download.wait_for(std::chrono::seconds(3)) == ready, "the download ended within 3 s");
  auto answered = request.get();
  auto downloaded = download.get();
  check(!answered && answered.error() == kTransfersAborted, "the request failed as aborted");
  check(!downloaded && downloaded.error() == kTransfersAborted, "the download failed as aborted");
  check(!std::filesystem::exists(folder / "big.zip"), "the partial download was removed");

  // Later transfers fail at once, without reaching the network.
  auto later = http_client().get("http://127.0.0.1:9/");
  check(!later && later.error() == kTransfersAborted, "a later request fails as aborted");
  auto later_download = download_client().download("http://127.0.0.1:9/a.zip", folder / "a.zip");
  check(!later_download && later_download.error() == kTransfersAborted, "a later download fails as aborted");

  release.set_value();
  server.join();
  std::exit(0);
}

TEST(HttpClientAbort, StalledRequestsAndDownloadsEndWithinSecondsAndLaterOnesFailAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(abort_during_stalled_transfers(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumavrik::settings
