// IGDB: the year rule, the query text, the answer's decoding, and the provider's requests against a
// local stand-in of the token and games endpoints.
#include "metadata/igdb.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/unicode.hpp"
#include "metadata/metadata_service.hpp"

namespace lumavrik::metadata {
namespace {

using metadata_test::CannedResponse;
using metadata_test::json_answer;
using metadata_test::MetadataService;
using metadata_test::status_answer;

// Passed to search as the system; the filtered queries below expect the platform list "7" for it,
// against "21,5" for library::kGameCubeWii.
constexpr library::SystemId kPs1 = 3;

// The token answer served on the token route; every games request that follows must carry "Bearer
// tok-1".
const char kToken[] = R"({"access_token":"tok-1","expires_in":5000,"token_type":"bearer"})";
// One game dated 1039651200, which falls in 2002, with two genres and three involved companies.
// The second company is the first marked developer; the third, "Later", is also a developer and
// must not be taken.
const char kZelda[] =
    R"([{"id":1,"name":"The Legend of Zelda: The Wind Waker","cover":{"id":9,"image_id":"co1abc"},)"
    R"("first_release_date":1039651200,"summary":"Link sails.","genres":[{"id":1,"name":"Adventure"},)"
    R"({"id":2,"name":"Puzzle"}],"involved_companies":[{"developer":false,"company":{"name":"Nintendo"}},)"
    R"({"developer":true,"company":{"name":"Nintendo EAD"}},{"developer":true,"company":{"name":"Later"}}]}])";

// A Unix time in seconds and the UTC calendar year that release_year must give for it.
struct YearCase {
  std::int64_t seconds;
  std::int64_t year;
};

// Each case sits on a year boundary. 31'536'000 is 365 × 86'400, the first second of 1971.
// 31'556'951 is one second below the mean Gregorian year of 31'556'952 seconds. Negative times
// must round toward earlier years, so -1 is 1969 and -31'536'001 falls into 1968. Year 0 and year
// 10000 come out as plain numbers.
TEST(IgdbReleaseYear, IsTheUtcCalendarYear) {
  const YearCase cases[] = {
      {0, 1970},
      {-1, 1969},
      {31'535'999, 1970},  // 1970-12-31 23:59:59
      {31'536'000, 1971},  // 1971-01-01 00:00:00, which an average-year division puts in 1970
      {31'556'951, 1971},
      {946'684'799, 1999},
      {946'684'800, 2000},  // 2000-01-01
      {978'307'200, 2001},  // 2001-01-01, after a leap year
      {1'704'067'199, 2023},
      {1'704'067'200, 2024},
      {-31'536'000, 1969},  // 1969-01-01 00:00:00
      {-31'536'001, 1968},
      {-2'208'988'800, 1900},  // 1900-01-01
      {-2'208'988'801, 1899},
      {-62'135'596'800, 1},  // 0001-01-01
      {-62'135'596'801, 0},
      {253'402'300'799, 9999},
      {253'402'300'800, 10000},
  };
  // The seconds are streamed on failure so the failing case can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(release_year(c.seconds), c.year) << c.seconds;
}

// The largest and smallest int64 second counts must still give a year without overflowing; the
// expected values are the floored calendar years of those instants.
TEST(IgdbReleaseYear, ExtremeValuesStayWithinRange) {
  EXPECT_EQ(release_year(std::numeric_limits<std::int64_t>::max()), 292'277'026'596);
  EXPECT_EQ(release_year(std::numeric_limits<std::int64_t>::min()), -292'277'022'657);
}

// The platform list goes unchanged into "where platforms = (…)". Without a list the where clause
// is left out, while the field list and "limit 1" stay the same.
TEST(IgdbQuery, FilteredAndUnfilteredBodies) {
  EXPECT_EQ(
      igdb_query("Metroid Prime", "21,5"),
      "search \"Metroid Prime\"; fields name,cover.image_id,first_release_date,summary,genres.name,"
      "involved_companies.developer,involved_companies.company.name; where platforms = (21,5); limit 1;");
  EXPECT_EQ(igdb_query("Metroid Prime", std::nullopt),
            "search \"Metroid Prime\"; fields name,cover.image_id,first_release_date,summary,genres.name,"
            "involved_companies.developer,involved_companies.company.name; limit 1;");
}

// Only the first 31 characters, the search clause, are compared. Quotes and backslashes vanish
// from the title so it cannot close the quoted string. The semicolon and "where x" stay inside the
// quotes as plain text.
TEST(IgdbQuery, QuotesAndBackslashesAreDroppedAndSemicolonsKept) {
  EXPECT_EQ(igdb_query(R"(A "quoted"\ name; where x)", std::nullopt).substr(0, 31),
            "search \"A quoted name; where x\"");
}

TEST(IgdbAnswer, FirstGameIsMapped) {
  // The second argument is the image origin; the cover URL is that origin,
  // "/igdb/image/upload/t_cover_big/", the image_id and ".jpg".
  auto found = igdb_first_game(kZelda, "https://images.example");
  // The outer check is whether the answer decoded; the inner one, on the next line, is whether it
  // held a game.
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  // 2002 follows from 1039651200 − 1009843200 (2002-01-01) = 345 days. Genres are joined with ", "
  // in their order. The developer is the company of the first entry marked developer, so
  // "Nintendo" (a publisher) and "Later" are both skipped.
  EXPECT_EQ(**found,
            (GameMetadata{.title = "The Legend of Zelda: The Wind Waker",
                          .year = 2002,
                          .genres = "Adventure, Puzzle",
                          .developer = "Nintendo EAD",
                          .summary = "Link sails.",
                          .cover_url = "https://images.example/igdb/image/upload/t_cover_big/co1abc.jpg"}));
}

// Each body leaves out or empties one part, and that part must stay at its default instead of
// causing an error.
TEST(IgdbAnswer, AbsentPartsStayAbsent) {
  struct Case {
    const char* body;
    GameMetadata expected;
  };
  // The last case checks that a date of -1 gives 1969 and that only the first element of the list
  // is read.
  const Case cases[] = {
      {R"([{"name":"Bare"}])", {.title = "Bare"}},
      {R"([{"name":"Empty lists","genres":[],"involved_companies":[]}])", {.title = "Empty lists"}},
      // The first developer names no company: no developer, later ones are not looked at.
      {R"([{"name":"D","involved_companies":[{"developer":true},{"developer":true,"company":{"name":"X"}}]}])",
       {.title = "D"}},
      {R"([{"name":"No dev","involved_companies":[{"developer":false,"company":{"name":"Pub"}}]}])",
       {.title = "No dev"}},
      {R"([{"name":"Second","first_release_date":-1},{"name":"ignored"}])",
       {.title = "Second", .year = 1969}},
  };
  for (const auto& c : cases) {
    auto found = igdb_first_game(c.body, "https://i");
    ASSERT_TRUE(found) << c.body << ": " << found.error();
    ASSERT_TRUE(*found) << c.body;
    EXPECT_EQ(**found, c.expected) << c.body;
  }
}

// An empty list decodes successfully but holds no game, which is what a search reports as not
// found.
TEST(IgdbAnswer, EmptyListIsNothing) {
  auto found = igdb_first_game("[]", "https://i");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

// The error text must name what is wrong, and any one bad field fails the whole answer.
TEST(IgdbAnswer, UnreadableAnswersAreErrorsNamingTheFault) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The cases are a game without name, a cover without image_id, a genre without name, and wrong
  // JSON types. They also include a date above the int64 range, a map instead of a list, a bare
  // string, and an array of the wrong length.
  const Case cases[] = {
      {R"([{"cover":{"image_id":"x"}}])", "missing field `name`"},
      {R"([{"name":"A","cover":{}}])", "missing field `image_id`"},
      {R"([{"name":"A","genres":[{"id":3}]}])", "missing field `name`"},
      {R"([{"name":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"name":"A","first_release_date":1.5}])", "invalid type: floating point `1.5`, expected i64"},
      {R"([{"name":"A","first_release_date":18446744073709551615}])",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"name":"A"})", "invalid type: map, expected a sequence"},
      {R"(["A"])", "invalid type: string \"A\", expected struct IgdbGame"},
      {R"([["A"]])", "invalid length 1, expected struct IgdbGame with 6 elements"},
      {R"([{"name":"A","involved_companies":[{"developer":"yes"}]}])",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto found = igdb_first_game(c.body, "https://i");
    ASSERT_FALSE(found) << c.body;
    EXPECT_EQ(found.error(), c.error) << c.body;
  }
  // Text that is not JSON gives a parse error; only that phrase is checked, not the whole message.
  auto html = igdb_first_game("<html>busy</html>", "https://i");
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().find("parse error"), std::string::npos) << html.error();
}

TEST(IgdbAnswer, GameGivenAsASequenceOfItsFields) {
  // A game may also come as a six-element array. Here the first element is the name, the third (0)
  // is the release date giving 1970, and the nulls leave the other fields absent.
  auto found = igdb_first_game(R"([["Seq",null,0,null,null,null]])", "https://i");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, (GameMetadata{.title = "Seq", .year = 1970}));
}

// Each test gets its own MetadataService; provider() points the token, API and image addresses all
// at it.
class IgdbProviderTest : public ::testing::Test {
 protected:
  // The default credentials carry surrounding blanks and a tab, so every provider test using them
  // also checks trimming.
  IgdbProvider provider(std::optional<std::string> id = "  client-id ",
                        std::optional<std::string> secret = "s3cret\t") {
    return IgdbProvider(std::move(id), std::move(secret), service.igdb_addresses());
  }
  // Counts match by route prefix through MetadataService::requests, so the games count also takes
  // in any route that starts with "POST /v4/games".
  std::size_t token_requests() const { return service.requests("POST /oauth2/token").size(); }
  std::size_t game_requests() const { return service.requests("POST /v4/games").size(); }

  MetadataService service;
};

TEST_F(IgdbProviderTest, FoundGameSendsTheTokenRequestAndTheFilteredQuery) {
  service.always("POST /oauth2/token", json_answer(kToken));
  service.always("POST /v4/games", json_answer(kZelda));
  auto igdb = provider();

  // library::kGameCubeWii turns into the platform list "21,5", as the games body check below
  // shows.
  auto found = igdb.search("Wind Waker", library::kGameCubeWii);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->title, "The Legend of Zelda: The Wind Waker");
  EXPECT_EQ((*found)->cover_url, service.url("/igdb/image/upload/t_cover_big/co1abc.jpg"));

  auto token = service.requests("POST /oauth2/token");
  ASSERT_EQ(token.size(), 1u);
  // The credentials are trimmed, and the secret travels only in the body.
  EXPECT_EQ(token[0].target, "/oauth2/token");
  // " client-id " and "s3cret\t" arrive trimmed in the form body.
  EXPECT_EQ(token[0].body, "client_id=client-id&client_secret=s3cret&grant_type=client_credentials");
  EXPECT_EQ(token[0].headers["content-type"], "application/x-www-form-urlencoded");
  auto games = service.requests("POST /v4/games");
  ASSERT_EQ(games.size(), 1u);
  // The games request carries the client id as a header and the token from kToken as a bearer
  // authorization; the secret is not among them.
  EXPECT_EQ(games[0].headers["client-id"], "client-id");
  EXPECT_EQ(games[0].headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(games[0].body, igdb_query("Wind Waker", "21,5"));
}

// The token from the first search is reused for the second. That makes one token request and two
// games requests, all over a single connection.
TEST_F(IgdbProviderTest, TokenIsKeptForLaterSearches) {
  service.always("POST /oauth2/token", json_answer(kToken));
  service.always("POST /v4/games", json_answer(kZelda));
  auto igdb = provider();
  ASSERT_TRUE(igdb.search("a", kPs1));
  ASSERT_TRUE(igdb.search("b", kPs1));
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(game_requests(), 2u);
  // One client for the provider: the requests share a connection.
  EXPECT_EQ(service.connections(), 1u);
}

// A 400 status and an empty list to the filtered query each make the provider ask again without a
// platform filter. A fresh service per case keeps the queued answers and request counts apart.
TEST_F(IgdbProviderTest, RefusedOrEmptyFilteredQueryIsFollowedByTheUnfilteredOne) {
  for (auto first : {status_answer(400), json_answer("[]")}) {
    MetadataService fresh;
    fresh.always("POST /oauth2/token", json_answer(kToken));
    fresh.queue("POST /v4/games", first);
    fresh.queue("POST /v4/games", json_answer(R"([{"name":"Unfiltered"}])"));
    IgdbProvider igdb("id", "secret", fresh.igdb_addresses());
    auto found = igdb.search("Game", kPs1);
    ASSERT_TRUE(found && *found) << first.status;
    EXPECT_EQ((*found)->title, "Unfiltered");
    auto games = fresh.requests("POST /v4/games");
    ASSERT_EQ(games.size(), 2u);
    // kPs1 gives the platform list "7"; the second request drops the where clause.
    EXPECT_EQ(games[0].body, igdb_query("Game", "7"));
    EXPECT_EQ(games[1].body, igdb_query("Game", std::nullopt));
  }
}

// Empty lists to both queries give not found, not an error.
TEST_F(IgdbProviderTest, EmptyListsToBothQueriesIsNotFound) {
  service.always("POST /oauth2/token", json_answer(kToken));
  service.always("POST /v4/games", json_answer("[]"));
  auto igdb = provider();
  auto found = igdb.search("Nothing", kPs1);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  // Both the filtered and the unfiltered query ran before the search reported not found.
  EXPECT_EQ(game_requests(), 2u);
}

TEST_F(IgdbProviderTest, UnauthorizedOnceGetsANewTokenAndTriesAgain) {
  // Queued answers are used once each, in order: first "old" and a 401, then "new" and the game.
  service.queue("POST /oauth2/token", json_answer(R"({"access_token":"old"})"));
  service.queue("POST /oauth2/token", json_answer(R"({"access_token":"new"})"));
  service.queue("POST /v4/games", status_answer(401));
  service.queue("POST /v4/games", json_answer(kZelda));
  auto igdb = provider();
  auto found = igdb.search("Zelda", library::kGameCubeWii);
  ASSERT_TRUE(found && *found);
  auto games = service.requests("POST /v4/games");
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].headers["authorization"], "Bearer old");
  EXPECT_EQ(games[1].headers["authorization"], "Bearer new");
  // The retry with the new token repeats the same filtered query; it does not fall back to the
  // unfiltered one.
  EXPECT_EQ(games[1].body, games[0].body);  // still the filtered query
}

// The counts fit one new-token retry per query. The filtered query gets 401, then a new token and
// 401 again. The unfiltered query then gets 401, a third token and 401. That is four games
// requests and three tokens, and the result is not found rather than an error.
TEST_F(IgdbProviderTest, TokenAlwaysRefusedCostsFourQueriesAndThreeTokensThenNotFound) {
  service.always("POST /oauth2/token", json_answer(kToken));
  service.always("POST /v4/games", status_answer(401));
  auto igdb = provider();
  auto found = igdb.search("Game", kPs1);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  EXPECT_EQ(game_requests(), 4u);
  EXPECT_EQ(token_requests(), 3u);
}

// 429 and 5xx answers are errors at once. A status with no known reason phrase, such as 599, is
// shown as "<unknown status code>".
TEST_F(IgdbProviderTest, RateLimitAndServerErrorsEndTheSearchAtOnce) {
  struct Case {
    int status;
    const char* error;
  };
  for (auto c :
       {Case{429, "IGDB: HTTP 429 Too Many Requests"}, Case{503, "IGDB: HTTP 503 Service Unavailable"},
        Case{599, "IGDB: HTTP 599 <unknown status code>"}}) {
    MetadataService fresh;
    fresh.always("POST /oauth2/token", json_answer(kToken));
    fresh.always("POST /v4/games", status_answer(c.status));
    IgdbProvider igdb("id", "secret", fresh.igdb_addresses());
    auto found = igdb.search("Game", kPs1);
    ASSERT_FALSE(found) << c.status;
    EXPECT_EQ(found.error(), c.error);
    // The search stops after the first games request; the unfiltered query is not tried.
    EXPECT_EQ(fresh.requests("POST /v4/games").size(), 1u) << "the unfiltered query is not tried";
  }
}

// A refused token is not remembered, so each search asks for one again. Each fails with the same
// message, which quotes the status and reason but not the secret.
TEST_F(IgdbProviderTest, RefusedCredentialsFailEverySearchWithOneTokenRequestEach) {
  service.always("POST /oauth2/token",
                 json_answer(R"({"status":400,"message":"invalid client secret"})", 400));
  auto igdb = provider();
  for (int i = 0; i < 2; ++i) {
    auto found = igdb.search("Game", kPs1);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "IGDB/Twitch : identifiants refusés (HTTP 400 Bad Request)");
    EXPECT_EQ(found.error().find("s3cret"), std::string::npos);
  }
  // Two searches make two token requests and no games request.
  EXPECT_EQ(token_requests(), 2u);
  EXPECT_EQ(game_requests(), 0u);
}

// A token answer lacking access_token is a decoding error that names the field.
TEST_F(IgdbProviderTest, TokenAnswerWithoutATokenIsAnError) {
  service.always("POST /oauth2/token", json_answer(R"({"expires_in":1})"));
  auto found = provider().search("Game", kPs1);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "missing field `access_token`");
}

// A games answer that does not decode becomes the search's error, with the same field-naming text
// as igdb_first_game.
TEST_F(IgdbProviderTest, UnreadableGamesAnswerIsAnError) {
  service.always("POST /oauth2/token", json_answer(kToken));
  service.always("POST /v4/games", json_answer(R"([{"id":3}])"));
  auto found = provider().search("Game", kPs1);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "missing field `name`");
}

// Absent values and values that are blank after trimming both count as missing. Either credential
// missing makes the search not found without sending a single request.
TEST_F(IgdbProviderTest, MissingOrBlankCredentialsAreNotFoundWithoutARequest) {
  const std::optional<std::string> cases[][2] = {{std::nullopt, std::nullopt},
                                                 {"id", std::nullopt},
                                                 {std::nullopt, "secret"},
                                                 {"id", "  "},
                                                 {" \t", "secret"}};
  for (const auto& c : cases) {
    auto found = provider(c[0], c[1]).search("Game", kPs1);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(IgdbProviderTest, UnreachableServiceIsAnErrorWithoutTheSecret) {
  std::string closed;
  {
    // The service is destroyed when the block ends, so its origin points at a port nobody listens
    // on.
    MetadataService gone;
    closed = gone.origin();
  }
  IgdbProvider igdb("id", "s3cret", {.token = closed, .api = closed, .images = closed});
  auto found = igdb.search("Game", kPs1);
  ASSERT_FALSE(found);
  // The error is of kind Unreachable, and the secret appears nowhere in its text.
  EXPECT_TRUE(found.error().is(ErrorKind::Unreachable)) << found.error();
  EXPECT_EQ(found.error().find("s3cret"), std::string::npos);
}

TEST_F(IgdbProviderTest, RefusedServiceAddressIsAnError) {
  // fail("refused") is given as the token address; its message comes back as the search's error,
  // and nothing reaches the service.
  IgdbProvider igdb("id", "secret",
                    {.token = fail("refused"), .api = service.origin(), .images = service.origin()});
  auto found = igdb.search("Game", kPs1);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "refused");
  EXPECT_TRUE(service.requests().empty());
}

// The secret, the client id and the token go to the configured host and nowhere else.
TEST_F(IgdbProviderTest, RedirectsToAnotherHostAreRefusedWithoutSendingTheCredentials) {
  // A second service that answers every route for both POST and GET, so any followed redirect
  // would succeed there and raise its connection count.
  MetadataService elsewhere;
  elsewhere.always("POST /oauth2/token", json_answer(kToken));
  elsewhere.always("POST /v4/games", json_answer(kZelda));
  elsewhere.always("GET /oauth2/token", json_answer(kToken));
  elsewhere.always("GET /v4/games", json_answer(kZelda));
  // The same server and port as elsewhere, reached under the host name localhost instead of the
  // origin's host.
  const std::string localhost =
      "http://localhost:" + elsewhere.origin().substr(elsewhere.origin().rfind(':') + 1);
  struct Case {
    std::string route;
    int status;
    std::string location;
  } cases[] = {
      {"POST /oauth2/token", 307, elsewhere.url("/oauth2/token")},
      {"POST /oauth2/token", 308, elsewhere.url("/oauth2/token")},
      {"POST /oauth2/token", 302, elsewhere.url("/oauth2/token")},
      {"POST /oauth2/token", 307, localhost + "/oauth2/token"},
      {"POST /v4/games", 302, elsewhere.url("/v4/games")},
      {"POST /v4/games", 307, elsewhere.url("/v4/games")},
      {"POST /v4/games", 303, localhost + "/v4/games"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + std::to_string(c.status) + " " + c.location);
    MetadataService configured;
    configured.always("POST /oauth2/token", json_answer(kToken));
    configured.always("POST /v4/games", json_answer(kZelda));
    // The case's route is replaced by a redirect. 302 and 303 on a POST, and 307 and 308, are all
    // refused when the Location leaves the configured host.
    configured.always(c.route, CannedResponse{.status = c.status, .headers = {{"Location", c.location}}});
    IgdbProvider igdb("client-id", "s3cret", configured.igdb_addresses());
    auto found = igdb.search("Zelda", kPs1);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().find("s3cret"), std::string::npos) << found.error();
  }
  // No case reached the other host; not even a connection was opened.
  EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST_F(IgdbProviderTest, ARedirectWithinTheServiceIsFollowed) {
  service.always("POST /oauth2/token", json_answer(kToken));
  // A 308 with a relative Location stays on the configured host and is followed.
  service.always("POST /v4/games",
                 CannedResponse{.status = 308, .headers = {{"Location", "/v4/games/moved"}}});
  service.always("POST /v4/games/moved", json_answer(kZelda));
  auto found = provider().search("Zelda", kPs1);
  ASSERT_TRUE(found && *found) << (found ? "not found" : found.error());
  auto moved = service.requests("POST /v4/games/moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].headers["client-id"], "client-id");
  // The moved request keeps the method, the client-id header and the filtered body.
  EXPECT_EQ(moved[0].body, igdb_query("Zelda", "7"));
}

// A broken answer is an error that is short, valid UTF-8 and free of the answer's own bytes, since
// it ends in the log and on the page.
TEST_F(IgdbProviderTest, BrokenAnswersAreShortCleanErrors) {
  // One answer is broken per case. Cases are a byte that is not valid UTF-8, a NUL after a valid
  // answer, and 100'000 nested arrays. Another is a body over settings::kMaxAnswerBytes. The last
  // two carry 10'000-byte strings that must not be copied whole into the error; the final one
  // expects the first 40 characters followed by an ellipsis.
  struct Case {
    std::string route;
    std::string body;
    std::string error;  // a part of it
  } cases[] = {
      {"POST /v4/games", "[{\"name\":\"Pok\xE9mon\"}]", "ill-formed UTF-8"},
      {"POST /oauth2/token", "{\"access_token\":\"\xE9t\xE9\"}", "ill-formed UTF-8"},
      {"POST /v4/games", std::string(kZelda) + std::string("\0[]", 3), "NUL byte"},
      {"POST /v4/games", std::string(100'000, '[') + std::string(100'000, ']'), "deeper than 64 levels"},
      {"POST /v4/games", "[{\"name\":\"" + std::string(settings::kMaxAnswerBytes, 'x') + "\"}]",
       "IGDB : réponse trop volumineuse (plus de 4 Mio)"},
      {"POST /v4/games", "[{\"name\":7,\"summary\":\"" + std::string(10'000, 'x') + "\"}]",
       "invalid type: integer `7`, expected a string"},
      {"POST /v4/games", "[{\"name\":\"A\",\"first_release_date\":\"" + std::string(10'000, 'x') + "\"}]",
       "invalid type: string \"" + std::string(40, 'x') + "\"…, expected i64"},
  };
  // The case's route is set last, so it replaces the standing answer given just before for that
  // route.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body.substr(0, 40));
    MetadataService fresh;
    fresh.always("POST /oauth2/token", json_answer(kToken));
    fresh.always("POST /v4/games", json_answer(kZelda));
    fresh.always(c.route, json_answer(c.body));
    IgdbProvider igdb("id", "secret", fresh.igdb_addresses());
    auto found = igdb.search("Game", kPs1);
    ASSERT_FALSE(found);
    // The error must contain the expected part, be valid UTF-8 and be at most 300 bytes long.
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error().substr(0, 300);
    EXPECT_TRUE(unicode::is_valid_utf8(found.error()));
    EXPECT_LE(found.error().size(), 300u);
  }
}

}  // namespace
}  // namespace lumavrik::metadata
