/*
 * Tests the application update check: version parsing and comparison, the request sent to the
 * release service, how each kind of answer becomes the JSON from app_update_info_json, and the
 * errors for an unreachable or refused address. The network tests answer from a LocalHttpServer
 * that returns canned responses. The API base address comes either from the LUMAVRIK_GITHUB_API
 * variable, set for the test's life by ScopedEnv, or is passed to check_app_update together with
 * an HTTP client.
 */
#include "shell/app_update_check.hpp"

#include <gtest/gtest.h>

#include "support/local_http_server.hpp"
#include "support/scoped_env.hpp"

namespace lumavrik::shell {
namespace {

using testing::CannedResponse;
using testing::LocalHttpServer;
using testing::ReceivedRequest;
using testing::ScopedEnv;

TEST(AppUpdateCheck, VersionComparisons) {
  struct Case {
    const char* candidate;
    const char* reference;
    bool newer;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"v0.9.1", "0.9.0", true},
           {"0.9.0", "0.9.0", false},
           {"v0.9.0", "0.9.0", false},
           {"vv0.9.1", "0.9.0", true},
           {"V0.9.1", "0.9.0", false},  // an upper-case V does not parse
           {"0.10.0", "0.9.0", true},   // numbers, not text
           {"0.9.0-beta.2", "0.9.0", true},  // reads 0.9.0.2: four parts against three
           {"1.0.0-rc1", "1.0.0", false},
           {"4+build7.0", "3.9", true},
           {"  v1.2.0 \u00a0", "1.1", true},  // Unicode white space around it
           {"1.2.0", "1.2", true},
           {"1.2", "1.2.0", false},
           {"1..0", "0.1", false},
           {"1.0.", "0.1", false},
           {"", "0.1", false},
           {"-1", "0.1", false},
           {"123456789012345678901", "1", false},  // 21 digits overflow
           {"18446744073709551615", "18446744073709551614", true},
           {"2.0", "x", false},
       }) {
    EXPECT_EQ(compare_versions(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
  }
  // parse_version_part keeps the leading digits and stops at the first other character, so
  // "3-beta" gives 3, while a leading "+" gives no value at all.
  EXPECT_EQ(parse_version("v1.2.3"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(parse_version_part("3-beta"), 3u);
  EXPECT_EQ(parse_version_part("+3"), std::nullopt);
}

TEST(AppUpdateCheck, AsksTheOwnRepositoryWithOnlyTheUserAgent) {
  // Every request gets one release whose tag is newer than the current "0.9.0", so
  // update_available must be true and url must be copied from html_url.
  LocalHttpServer server([](const ReceivedRequest&) {
    return CannedResponse{.body = R"({"tag_name": "v0.9.1", "html_url": "https://github.com/Caldrenvoss/Lumavrik/releases/tag/v0.9.1"})"};
  });
  // With no arguments, check_app_update takes its base address from this variable, which here
  // names the local server.
  ScopedEnv api("LUMAVRIK_GITHUB_API", server.url(""));
  auto info = check_app_update();
  // The error text is printed when the check failed, so a failure shows why.
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(app_update_info_json(*info).dump(),
            R"({"current":"0.9.0","latest":"v0.9.1","update_available":true,)"
            R"("url":"https://github.com/Caldrenvoss/Lumavrik/releases/tag/v0.9.1"})");
  // Exactly one GET must reach the latest-release path of the project's own repository, with the
  // "Lumavrik" user agent and no authorization header.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/repos/Caldrenvoss/Lumavrik/releases/latest");
  EXPECT_EQ(requests[0].headers["user-agent"], "Lumavrik");
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST(AppUpdateCheck, AnswersOfTheService) {
  struct Case {
    int status;
    const char* body;
    const char* answer;  // JSON, or the start of the error
    bool ok;
  };
  // A 404 or 403 answer is no failure but a result with no latest release. A 200 whose html_url is
  // not a string keeps the tag and gives a null url. A tag that does not parse is still reported
  // as latest but never counts as an update. Only a body that is not JSON makes the check fail.
  for (const auto& c : std::initializer_list<Case>{
           {404, "not json", R"({"current":"0.9.0","latest":null,"update_available":false,"url":null})", true},
           {403, R"({"message": "API rate limit exceeded"})",
            R"({"current":"0.9.0","latest":null,"update_available":false,"url":null})", true},
           {200, R"({"tag_name": "0.9.0", "html_url": 3})",
            R"({"current":"0.9.0","latest":"0.9.0","update_available":false,"url":null})", true},
           {200, R"({"tag_name": "nouvelle"})",
            R"({"current":"0.9.0","latest":"nouvelle","update_available":false,"url":null})", true},
           {200, "<html>", "", false},
       }) {
    // Each row gets a fresh server. Its handler captures the row by reference, which is only used
    // while this iteration runs.
    LocalHttpServer server([&](const ReceivedRequest&) { return CannedResponse{.status = c.status, .body = c.body}; });
    auto client = settings::http_client();
    // This form takes the HTTP client and the base address directly, without reading the
    // environment variable.
    auto info = check_app_update(client, server.url(""));
    ASSERT_EQ(info.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(app_update_info_json(*info).dump(), c.answer);
    }
  }
}

TEST(AppUpdateCheck, UnreachableServiceAndRefusedAddresses) {
  auto client = settings::http_client();
  // A port nobody listens on.
  std::string closed_port;
  {
    // The server is destroyed at the end of this block, so its address then names a port with no
    // listener.
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse{}; });
    closed_port = server.url("");
  }
  auto info = check_app_update(client, closed_port);
  ASSERT_FALSE(info.has_value());
  // The error starts with a fixed French prefix, which is matched here letter for letter.
  EXPECT_TRUE(info.error().starts_with("Impossible de contacter GitHub : ")) << info.error();

  // A plain-http base address is refused, and the error names the variable the address came from.
  ScopedEnv api("LUMAVRIK_GITHUB_API", "http://api.example.org");
  auto refused = check_app_update();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("LUMAVRIK_GITHUB_API"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace lumavrik::shell
