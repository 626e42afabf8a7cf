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
#include <new>
#include <stdexcept>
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
  EXPECT_EQ(announced.error(), "réponse trop volumineuse");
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
  EXPECT_NE(answer.error().find("certificat du serveur refusé"), std::string::npos) << answer.error();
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
    EXPECT_EQ(result.error(), "statut HTTP 404 (" + server.url(target) + ")");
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
  auto response = short_client().send({.url = server.url("/page?key=secret"),
                                       .accept = [](long, const HttpHeaders&) { return false; },
                                       .max_body_bytes = std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "réponse refusée (" + server.url("/page") + ")");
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

TEST(HttpClientChecks, ASinkTakesTheFinalBodyPieceByPieceWithinTheLimit) {
  const std::string payload(300'000, 'p');
  LocalHttpServer server([&](const ReceivedRequest& request) {
    if (request.target == "/moved")
      return CannedResponse{.status = 302, .headers = {{"Location", "/file"}}, .body = "<html>moved</html>"};
    if (request.target == "/over") return CannedResponse{.body = payload + "!", .chunked = true};
    return CannedResponse{.body = payload};
  });
  auto client = short_client();
  std::string taken;
  std::size_t pieces = 0;
  auto sink = [&](std::string_view piece) -> Status {
    taken += piece;
    ++pieces;
    return {};
  };
  // The redirect's own body never reaches the sink; the final one is not kept in the response.
  auto response =
      client.send({.url = server.url("/moved"), .max_body_bytes = payload.size(), .body_sink = sink});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(taken, payload);
  EXPECT_GT(pieces, 1u);

  // Past the limit nothing more is given to it.
  taken.clear();
  auto over = client.send({.url = server.url("/over"), .max_body_bytes = payload.size(), .body_sink = sink});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kResponseTooLarge);
  EXPECT_TRUE(over.error().is(ErrorKind::TooLarge));
  EXPECT_LE(taken.size(), payload.size());

  // An error page is no file: the response says its status, and not a byte of it reaches the sink,
  // nor is it read at all (far more than the socket buffers hold).
  LocalHttpServer failing([](const ReceivedRequest&) {
    return CannedResponse{.status = 404, .body = std::string(32 << 20, 'x')};
  });
  taken.clear();
  auto missing =
      client.send({.url = failing.url("/gone"), .max_body_bytes = std::nullopt, .body_sink = sink});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(taken.empty());
  failing.wait_for_answers();
  EXPECT_FALSE(failing.requests().at(0).answered);

  // A sink that fails ends the transfer with its own words.
  auto refused = client.send({.url = server.url("/file"),
                              .body_sink = [](std::string_view) -> Status { return fail("disque plein"); }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disque plein");
}

// ---------------------------------------------------------------------------------------------------------
// Where a client may go: the first address and every redirect.

TEST(HttpClientAddresses, HttpsOrPlainHttpTo127001Only) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.github.com/repos/x/y", true},
      {"HTTPS://API.EXAMPLE.ORG", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080/v4/games?x=1", true},
      {"HTTP://127.0.0.1/", true},
      {"http://localhost:8080/", false},
      {"http://127.0.0.2/", false},
      {"http://[::1]/", false},
      {"http://api.github.com/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"ftp://127.0.0.1/emulator.zip", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"127.0.0.1:80/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_address(c.url), c.allowed) << c.url;
}

TEST(HttpClientAddresses, ARedirectNeverLeadsFromHttpsToPlainHttp) {
  struct Case {
    const char* first;
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://api.github.com/repos/x/y", "https://objects.githubusercontent.com/a.zip", true},
      {"https://api.github.com/repos/x/y", "http://127.0.0.1:8080/a.zip", false},
      {"https://api.github.com/repos/x/y", "http://api.github.com/a.zip", false},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:9090/y", true},
      {"http://127.0.0.1:8080/x", "https://example.org/y", true},
      {"http://127.0.0.1:8080/x", "http://localhost:8080/y", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_allowed_redirect(c.first, c.target), c.allowed) << c.first << " -> " << c.target;
}

TEST(HttpClientAddresses, AFirstAddressOutsideTheRuleIsNeverRequested) {
  LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse{.body = "reached"}; });
  const std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/x?apikey=K3Y";
  auto answer = short_client().get(elsewhere);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "adresse refusée : https, ou http vers 127.0.0.1 seulement (http://localhost:" +
                                std::to_string(server.port()) + "/x)");
  testing::TempFolder folder;
  EXPECT_FALSE(short_client().download(elsewhere, folder / "a.zip"));
  EXPECT_FALSE(std::filesystem::exists(folder / "a.zip"));
  EXPECT_EQ(server.connections(), 0u);
}

// The first server sends each request elsewhere; the second one must see only what was allowed.
TEST(HttpClientRedirects, EachRedirectIsHeldToTheAddressRuleBeforeAnythingIsSentThere) {
  LocalHttpServer target([](const ReceivedRequest&) { return CannedResponse{.body = "arrived"}; });
  const std::string port = std::to_string(target.port());
  struct Case {
    std::string location;
    bool followed;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/ok", true},
      {"http://localhost:" + port + "/stolen", false},
      {"http://LOCALHOST:" + port + "/stolen", false},
      {"http://127.0.0.2:" + port + "/stolen", false},
      {"http://0.0.0.0:" + port + "/stolen", false},
      {"ftp://127.0.0.1:" + port + "/stolen", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto before = target.connections();
    for (int status : {301, 302, 303, 307, 308}) {
      LocalHttpServer origin([&](const ReceivedRequest&) {
        return CannedResponse{.status = status, .headers = {{"Location", c.location}}, .body = "moved"};
      });
      auto get = short_client().get(origin.url("/start?key=K3Y"));
      testing::TempFolder folder;
      auto download = short_client().download(origin.url("/start"), folder / "a.zip");
      EXPECT_EQ(bool(get), c.followed) << status;
      EXPECT_EQ(bool(download), c.followed) << status;
      if (c.followed) {
        ASSERT_TRUE(get);
        EXPECT_EQ(get->body, "arrived");
        EXPECT_EQ(testing::read_file(folder / "a.zip"), "arrived");
        continue;
      }
      EXPECT_FALSE(std::filesystem::exists(folder / "a.zip"));
      ASSERT_FALSE(get);
      EXPECT_NE(get.error().find("refusée : https, ou http vers 127.0.0.1 seulement"), std::string::npos)
          << get.error();
      EXPECT_EQ(get.error().find("K3Y"), std::string::npos) << get.error();
    }
    if (!c.followed) {
      EXPECT_EQ(target.connections(), before);
    }
  }
}

// A request that carries credentials, and any POST, never leaves the origin it was sent to: not
// another port, not "localhost" for "127.0.0.1". Within the origin, redirects work as usual.
TEST(HttpClientRedirects, CredentialsAndPostBodiesNeverFollowARedirectToAnotherOrigin) {
  LocalHttpServer other([](const ReceivedRequest&) { return CannedResponse{.body = "other"}; });
  struct Case {
    std::string method;
    Credentials credentials;
    int status;
    bool same_origin;
    const char* arrived;  // the method the final request used; nullptr: refused
  } cases[] = {
      {"POST", Credentials::Carried, 307, false, nullptr},
      {"POST", Credentials::Carried, 308, false, nullptr},
      {"POST", Credentials::Carried, 302, false, nullptr},
      {"POST", Credentials::None, 307, false, nullptr},
      {"POST", Credentials::None, 303, false, nullptr},
      {"GET", Credentials::Carried, 302, false, nullptr},
      {"GET", Credentials::None, 302, false, "GET"},
      {"POST", Credentials::Carried, 307, true, "POST"},
      {"POST", Credentials::Carried, 308, true, "POST"},
      {"POST", Credentials::Carried, 302, true, "GET"},
      {"POST", Credentials::Carried, 303, true, "GET"},
      {"GET", Credentials::Carried, 301, true, "GET"},
      {"HEAD", Credentials::None, 303, true, "HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + (c.same_origin ? " same origin" : " elsewhere"));
    const auto others_before = other.connections();
    LocalHttpServer origin([&](const ReceivedRequest& request) {
      if (request.target == "/final") return CannedResponse{.body = request.method + ":" + request.body};
      return CannedResponse{.status = c.status,
                            .headers = {{"Location", c.same_origin ? "/final" : other.url("/final")}}};
    });
    auto answer = short_client().send(
        {.method = c.method,
         .url = origin.url("/token"),
         .headers = {{"Client-ID", "client-id"}, {"Authorization", "Bearer tok"}},
         .body = c.method == "POST" ? std::optional<std::string>("client_secret=s3cret") : std::nullopt,
         .credentials = c.credentials});
    if (!c.arrived) {
      ASSERT_FALSE(answer);
      EXPECT_NE(answer.error().find("redirection vers un autre hôte"), std::string::npos) << answer.error();
      EXPECT_EQ(other.connections(), others_before);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    if (!c.same_origin) {
      EXPECT_EQ(answer->body, "other");
      continue;
    }
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.arrived);
    // The body goes again only with the method that carries it.
    EXPECT_EQ(requests[1].body, std::string(c.arrived) == "POST" ? "client_secret=s3cret" : "");
    EXPECT_EQ(requests[1].headers.at("client-id"), "client-id");
  }
}

// Each hop may be quick; the whole request still ends at the overall time-out.
TEST(HttpClientRedirects, TheOverallTimeOutCoversEveryHop) {
  LocalHttpServer server([](const ReceivedRequest& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int hop = std::stoi(request.target.substr(1));
    if (hop == 8) return CannedResponse{.body = "late"};
    return CannedResponse{.status = 302, .headers = {{"Location", "/" + std::to_string(hop + 1)}}};
  });
  HttpClient client(HttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                      .total_timeout = std::chrono::milliseconds(1000)});
  auto answer = client.get(server.url("/0"));
  EXPECT_FALSE(answer) << "came back after " << server.requests().size() << " requests";
  EXPECT_LT(server.requests().size(), 9u);
}

TEST(HttpClientDownload, ARedirectsOwnBodyNeverReachesTheFile) {
  const std::string payload(200'000, 'z');
  LocalHttpServer server([&](const ReceivedRequest& request) {
    if (request.target == "/latest")
      return CannedResponse{
          .status = 302, .headers = {{"Location", "/v2/archive.zip"}}, .body = "<html>moved</html>"};
    return CannedResponse{.body = payload};
  });
  testing::TempFolder folder;
  std::uint64_t last = 0;
  DownloadOptions options{.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
    EXPECT_GE(received, last);
    last = received;
  }};
  auto result = short_client().download(server.url("/latest"), folder / "archive.zip", options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->bytes, payload.size());
  EXPECT_EQ(testing::read_file(folder / "archive.zip"), payload);
  EXPECT_EQ(last, payload.size());
}

// ---------------------------------------------------------------------------------------------------------
// Sizes, and what libcurl's callbacks let through.

TEST(HttpClientChecks, AnAnswerIsCappedUnlessTheRequestSaysOtherwise) {
  const std::string big(kMaxAnswerBytes + 1, 'x');
  for (bool chunked : {false, true}) {
    LocalHttpServer server(
        [&](const ReceivedRequest&) { return CannedResponse{.body = big, .chunked = chunked}; });
    auto capped = short_client().get(server.url("/release"));
    ASSERT_FALSE(capped) << chunked;
    EXPECT_EQ(capped.error(), kResponseTooLarge);
    auto unbounded = short_client().send({.url = server.url("/release"), .max_body_bytes = std::nullopt});
    ASSERT_TRUE(unbounded) << unbounded.error();
    EXPECT_EQ(unbounded->body.size(), big.size());
  }
}

TEST(HttpClientChecks, AnExceptionInACallbackIsAnErrorNotACrash) {
  LocalHttpServer server(
      [](const ReceivedRequest&) { return CannedResponse{.body = std::string(100'000, 'b')}; });
  auto refused = short_client().send(
      {.url = server.url("/"), .accept = [](long, const HttpHeaders&) -> bool { throw std::bad_alloc(); }});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("out of memory"), std::string::npos) << refused.error();

  testing::TempFolder folder;
  DownloadOptions options{.progress = [](std::uint64_t received, std::optional<std::uint64_t>) {
    if (received > 0) throw std::runtime_error("progress sink broke");
  }};
  auto download = short_client().download(server.url("/a.zip"), folder / "a.zip", options);
  ASSERT_FALSE(download);
  EXPECT_NE(download.error().find("progress sink broke"), std::string::npos) << download.error();
  EXPECT_FALSE(std::filesystem::exists(folder / "a.zip"));

  // The client is still usable.
  auto after = short_client().get(server.url("/"));
  ASSERT_TRUE(after) << after.error();
}

// Aborting holds for the whole process and for good: the case runs in a process of its own, which
// reports on stderr and exits with 0 when everything held.
void check(bool held, const char* what) {
  if (held) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

void abort_during_stalled_transfers() {
  // Each connection gets the start of an answer (within the size a request may take), then nothing
  // more.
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
                  asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nPK")), ec);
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
