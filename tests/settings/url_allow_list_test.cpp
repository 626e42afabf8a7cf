/*
 * Checks is_allowed_url against a table of addresses, against every host in kAllowedHosts and
 * against each system's download page from the library's system table. Going by the expected
 * results, only the lower-case scheme "https" followed by a listed host or a subdomain of one is
 * accepted, with nothing between the host and the first slash, question mark or hash. A port, a
 * user part or any odd character in the host is refused.
 */
#include "settings/url_allow_list.hpp"

#include <gtest/gtest.h>

#include <string>

#include "library/system_table.hpp"

namespace lumavrik::settings {
namespace {

TEST(UrlAllowList, AcceptsHttpsOnListedHostsAndTheirSubdomainsOnly) {
  // The table pairs each address with its expected answer. A backslash after the first slash is
  // accepted, but a backslash, blank, control byte or non-ASCII byte inside the host is refused.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://github.com", true},
      {"https://github.com/", true},
      {"https://github.com/a/b/releases?x=1#y", true},
      {"https://github.com?x", true},
      {"https://github.com#frag", true},
      {"https://api.github.com/repos", true},
      {"https://mednafen.github.io/", true},
      {"https://www.dolphin-emu.org/download/", true},
      {"https://notgithub.com/", false},
      {"https://github.com.evil.example/", false},
      {"https://github.com:443/", false},
      {"https://user@github.com/", false},
      {"https://evil.example@github.com/", false},
      {"http://github.com/", false},
      {"HTTPS://github.com/", false},
      {"https://GitHub.com/", false},
      {"https://", false},
      {"https:/", false},
      {"", false},
      {"https://evil.example\\.github.com/", false},
      {"https://evil.example .github.com/", false},
      {"https://evil.example\t.github.com/", false},
      {"https://evil.example\n.github.com/", false},
      {"https://evil.example\x7f.github.com/", false},
      {"https://evil.example\xC2\x85.github.com/", false},
      {"https://github.com/path with\\backslash", true},
  };
  // Each failure is followed by its address, so the failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_url(c.url), c.allowed) << c.url;
}

TEST(UrlAllowList, EveryListedHostIsAPlainLowerCaseName) {
  for (auto host : kAllowedHosts) {
    EXPECT_TRUE(is_allowed_url("https://" + std::string(host) + "/")) << host;
    for (char c : host)
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') << host;
  }
}

// The page offers each system's download page; every one of them must open.
TEST(UrlAllowList, AcceptsEverySystemsDownloadPage) {
  // This ties the allow list to the system table, so adding a system whose download page is on an
  // unlisted host fails here.
  for (const auto& system : library::system_table())
    EXPECT_TRUE(is_allowed_url(system.download_page)) << system.id;
}

}  // namespace
}  // namespace lumavrik::settings
