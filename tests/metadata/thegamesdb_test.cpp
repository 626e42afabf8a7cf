// TheGamesDB: the request's parameters, the choice of box art and the answers that are errors or
// not found, against a local stand-in of the games-by-name endpoint.
#include "metadata/thegamesdb.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/unicode.hpp"
#include "metadata/metadata_service.hpp"

namespace lumavrik::metadata {
namespace {

using metadata_test::CannedResponse;
using metadata_test::json_answer;
using metadata_test::MetadataService;
using metadata_test::status_answer;

// A system for which the provider sends no platform filter, as the test
// SystemsWithoutPlatformIdsSendNoFilter shows.
constexpr library::SystemId kPs1 = 3;
// The route key is the method and path without the query; it selects the queued answers and
// filters the recorded requests.
constexpr std::string_view kRoute = "GET /v1/Games/ByGameName";

std::string answer_with_boxart(std::string_view id, std::string_view boxart,
                               std::string_view base = "https://cdn.example/large/") {
  return fmt::format(
      R"({{"code":200,"data":{{"count":1,"games":[{{"id":{},"game_title":"Metroid Prime"}}]}},)"
      R"("include":{{"boxart":{{"base_url":{{"original":"https://cdn.example/original/","large":"{}"}},)"
      R"("data":{{"{}":{}}}}}}}}})",
      id, base, id, boxart);
}

class TheGamesDbTest : public ::testing::Test {
 protected:
  SearchResult search(std::string_view title, library::SystemId system,
                      std::optional<std::string> key = " k3y ") {
    TheGamesDbProvider provider(std::move(key), service.origin());
    return provider.search(title, system);
  }
  // Queues one answer and searches. A cover is returned only when the search succeeded and found a
  // game: the outer value is the search result, and the inner optional is the game.
  std::optional<std::string> found_cover(const std::string& body) {
    service.queue(std::string(kRoute), json_answer(body));
    auto found = search("Metroid Prime", library::kGameCubeWii);
    EXPECT_TRUE(found && *found) << body;
    return found && *found ? (*found)->cover_url : std::nullopt;
  }

  MetadataService service;
};

TEST_F(TheGamesDbTest, RequestCarriesKeyNameBoxartAndThePlatformFilter) {
  service.always(std::string(kRoute),
                 json_answer(answer_with_boxart("7", R"([{"side":"front","filename":"f.jpg"}])")));
  // The title is form-encoded in the query: '&' becomes %26, ':' becomes %3A and a space becomes
  // '+'.
  auto found = search("Zelda & Link: 2", library::kGameCubeWii);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found,
            (GameMetadata{.title = "Metroid Prime", .cover_url = "https://cdn.example/large/f.jpg"}));
  // The "GET /v1/" prefix counts only API requests.
  auto requests = service.requests("GET /v1/");
  ASSERT_EQ(requests.size(), 1u);
  // Parameters come in the order apikey, name, include=boxart, then filter[platform], which is
  // "2,9" for GameCube/Wii.
  EXPECT_EQ(
      requests[0].target,
      "/v1/Games/ByGameName?apikey=k3y&name=Zelda+%26+Link%3A+2&include=boxart&filter%5Bplatform%5D=2%2C9");
}

TEST_F(TheGamesDbTest, SystemsWithoutPlatformIdsSendNoFilter) {
  (void)search("Crash", kPs1);
  auto requests = service.requests("GET /v1/");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/Games/ByGameName?apikey=k3y&name=Crash&include=boxart");
}

TEST_F(TheGamesDbTest, BoxArtChoice) {
  // The front cover wherever it stands; else the first entry, a back cover included.
  EXPECT_EQ(found_cover(answer_with_boxart(
                "5", R"([{"side":"back","filename":"b.jpg"},{"side":"front","filename":"f.jpg"}])")),
            "https://cdn.example/large/f.jpg");
  EXPECT_EQ(found_cover(answer_with_boxart("5", R"([{"side":"back","filename":"b.jpg"}])")),
            "https://cdn.example/large/b.jpg");
  // A side spelled "Front" still counts as the front cover.
  EXPECT_EQ(
      found_cover(answer_with_boxart("5", R"([{"side":"Front","filename":"F.jpg"},{"filename":"x.jpg"}])")),
      "https://cdn.example/large/F.jpg");
  // The base address is joined to the file name as it is.
  EXPECT_EQ(found_cover(answer_with_boxart("5", R"([{"side":"front","filename":"f.jpg"}])",
                                           "https://cdn.example/large")),
            "https://cdn.example/largef.jpg");
  // Negative ids find their own entry.
  EXPECT_EQ(found_cover(answer_with_boxart("-4", R"([{"side":"front","filename":"n.jpg"}])")),
            "https://cdn.example/large/n.jpg");
}

// Each of these bodies still yields the game, since found_cover expects one: art that is empty, a
// file name that is not a string, an object instead of an array, no include at all, or art only
// under another id.
TEST_F(TheGamesDbTest, MissingOrMalformedBoxArtOnlyLeavesTheCoverOut) {
  EXPECT_EQ(found_cover(answer_with_boxart("5", "[]")), std::nullopt);
  EXPECT_EQ(found_cover(answer_with_boxart("5", R"([{"side":"front","filename":3}])")), std::nullopt);
  EXPECT_EQ(found_cover(answer_with_boxart("5", R"({"side":"front"})")), std::nullopt);
  EXPECT_EQ(found_cover(R"({"data":{"games":[{"id":5,"game_title":"T"}]}})"), std::nullopt);
  EXPECT_EQ(
      found_cover(
          R"({"data":{"games":[{"id":5,"game_title":"T"}]},"include":{"boxart":{"base_url":{"large":"h/"},"data":{"6":[{"filename":"x"}]}}}})"),
      std::nullopt);
}

// None of these names a game with an in-range integer id and a string title. The id
// 18446744073709551615 does not fit. A non-object root such as [1,2] is included as well. Each one
// is a successful search with no game, not an error.
TEST_F(TheGamesDbTest, AnswersThatNameNoUsableGameAreNotFound) {
  const char* bodies[] = {
      R"({"data":{"count":0,"games":[]}})",
      R"({"data":{}})",
      R"({"data":{"games":{"id":1}}})",
      R"({"data":{"games":[{"id":"5","game_title":"String id"}]}})",
      R"({"data":{"games":[{"id":5.0,"game_title":"Real id"}]}})",
      R"({"data":{"games":[{"id":18446744073709551615,"game_title":"Too big"}]}})",
      R"({"data":{"games":[{"id":5,"game_title":null}]}})",
      R"([1,2])",
  };
  for (const char* body : bodies) {
    service.queue(std::string(kRoute), json_answer(body));
    auto found = search("Game", kPs1);
    ASSERT_TRUE(found) << body << ": " << found.error();
    EXPECT_FALSE(*found) << body;
  }
}

TEST_F(TheGamesDbTest, StatusesAndUnreadableBodies) {
  // 404 and 403 are taken as "not found". 502 and 429 become errors named with the code and its
  // reason phrase.
  service.queue(std::string(kRoute), status_answer(404));
  auto not_found = search("Game", kPs1);
  ASSERT_TRUE(not_found);
  EXPECT_FALSE(*not_found);

  service.queue(std::string(kRoute), status_answer(403));
  auto forbidden = search("Game", kPs1);
  ASSERT_TRUE(forbidden);
  EXPECT_FALSE(*forbidden);

  service.queue(std::string(kRoute), status_answer(502));
  auto bad_gateway = search("Game", kPs1);
  ASSERT_FALSE(bad_gateway);
  EXPECT_EQ(bad_gateway.error(), "TheGamesDB: HTTP 502 Bad Gateway");

  service.queue(std::string(kRoute), status_answer(429));
  auto limited = search("Game", kPs1);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "TheGamesDB: HTTP 429 Too Many Requests");

  // An HTML body with status 200 fails as a JSON parse error.
  service.queue(
      std::string(kRoute),
      {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<html>maintenance</html>"});
  auto html = search("Game", kPs1);
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().find("parse error"), std::string::npos) << html.error();
}

TEST_F(TheGamesDbTest, MissingOrBlankKeyIsNotFoundWithoutARequest) {
  // An absent key and a whitespace-only key both end the search as "not found".
  for (auto key : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    auto found = search("Game", kPs1, key);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
  // An empty request list proves neither search reached the service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(TheGamesDbTest, TransportErrorNeverCarriesTheKey) {
  std::string closed;
  {
    MetadataService gone;
    closed = gone.origin();
  }
  TheGamesDbProvider provider("secret-key-123", closed);
  auto found = provider.search("Game", kPs1);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("/v1/Games/ByGameName"), std::string::npos) << found.error();
  EXPECT_EQ(found.error().find("secret-key-123"), std::string::npos) << found.error();
  EXPECT_EQ(found.error().find("apikey"), std::string::npos) << found.error();
}

// The key rides in the query: a redirect may not take it to another host.
TEST_F(TheGamesDbTest, ARedirectToAnotherHostIsRefusedWithoutSendingTheKey) {
  MetadataService elsewhere;
  elsewhere.always(std::string(kRoute), json_answer(answer_with_boxart("1", "[]")));
  // The port of "elsewhere" is everything after the last ':'. The second location reaches the same
  // server under the host name localhost.
  const std::string port = elsewhere.origin().substr(elsewhere.origin().rfind(':') + 1);
  for (const std::string& location : {elsewhere.url("/v1/Games/ByGameName?apikey=k3y"),
                                      "http://localhost:" + port + "/v1/Games/ByGameName"}) {
    SCOPED_TRACE(location);
    service.queue(std::string(kRoute), CannedResponse{.status = 302, .headers = {{"Location", location}}});
    auto found = search("Game", kPs1);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().find("k3y"), std::string::npos) << found.error();
  }
  // No connection reached the other server, so the key never went there.
  EXPECT_EQ(elsewhere.connections(), 0u);

  // Within the service a redirect is followed.
  service.queue(std::string(kRoute),
                CannedResponse{.status = 301, .headers = {{"Location", "/v1.1/Games/ByGameName"}}});
  service.always("GET /v1.1/Games/ByGameName", json_answer(answer_with_boxart("1", "[]")));
  auto moved = search("Metroid Prime", kPs1);
  ASSERT_TRUE(moved && *moved) << (moved ? "not found" : moved.error());
}

// For each broken body, the error must contain the given phrase and never the key, even when the
// body echoes it. It must also be valid UTF-8 and at most 300 bytes long.
TEST_F(TheGamesDbTest, BrokenAnswersAreShortCleanErrorsWithoutTheKey) {
  struct Case {
    std::string body;
    std::string error;  // a part of it
  } cases[] = {
      // A malformed error page that echoes the query.
      {R"({"code":403,"status":"Invalid apikey=k3y&name=Game)", "parse error"},
      {"{\"data\":{\"games\":[{\"id\":1,\"game_title\":\"Pok\xE9mon\"}]}}", "ill-formed UTF-8"},
      {answer_with_boxart("1", "[]") + std::string("\0{}", 3), "NUL byte"},
      {std::string(settings::kMaxAnswerBytes + 1, ' '),
       "TheGamesDB : réponse trop volumineuse (plus de 4 Mio)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    service.queue(std::string(kRoute), json_answer(c.body));
    auto found = search("Game", kPs1);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error().substr(0, 300);
    EXPECT_EQ(found.error().find("k3y"), std::string::npos) << found.error();
    EXPECT_TRUE(unicode::is_valid_utf8(found.error()));
    EXPECT_LE(found.error().size(), 300u);
  }
}

}  // namespace
}  // namespace lumavrik::metadata
