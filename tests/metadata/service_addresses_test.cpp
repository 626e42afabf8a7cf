// Which service addresses are accepted, how they are kept, and where they come from.
#include "metadata/service_addresses.hpp"

#include <gtest/gtest.h>

#include "metadata/http_status.hpp"
#include "metadata/url_encoding.hpp"
#include "support/scoped_env.hpp"

namespace lumavrik::metadata {
namespace {

TEST(ServiceAddress, HttpsAnywhereAndPlainHttpOnlyTo127001) {
  struct Case {
    const char* address;
    const char* kept;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://api.igdb.com", "https://api.igdb.com"},
      {"https://api.example:8443/base/", "https://api.example:8443/base"},
      {"HTTPS://Host.Example", "HTTPS://Host.Example"},
      {"https://[::1]:9000", "https://[::1]:9000"},
      {"http://127.0.0.1:41234", "http://127.0.0.1:41234"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://localhost:80", nullptr},
      {"http://127.0.0.2", nullptr},
      {"http://127.0.0.1.example.com", nullptr},
      {"http://127.0.0.1@evil.example", nullptr},
      {"https://user:pw@host.example", nullptr},
      {"https://host.example/?key=1", nullptr},
      {"https://host.example/#x", nullptr},
      {"https://host example", nullptr},
      {"https://", nullptr},
      {"https://host.example:port", nullptr},
      {"https://host.example:", nullptr},
      {"ftp://host.example", nullptr},
      {"file:///etc/passwd", nullptr},
      {"host.example", nullptr},
  };
  for (const auto& c : cases) {
    // The variable name that is passed in appears in the error text. Every refused case gives the
    // same message, whatever the reason for the refusal.
    auto checked = checked_service_address("LUMAVRIK_IGDB_API", c.address);
    if (c.kept) {
      ASSERT_TRUE(checked) << c.address;
      EXPECT_EQ(*checked, c.kept);
    } else {
      ASSERT_FALSE(checked) << c.address;
      EXPECT_EQ(checked.error(),
                "Adresse refusée dans LUMAVRIK_IGDB_API : https, ou http vers 127.0.0.1 seulement");
    }
  }
}

TEST(ServiceAddress, VariableWhenSetElseThePublicHost) {
  {
    testing::ScopedEnv unset("LUMAVRIK_THEGAMESDB_API", std::nullopt);
    EXPECT_EQ(service_address(Service::TheGamesDb), "https://api.thegamesdb.net");
  }
  {
    testing::ScopedEnv empty("LUMAVRIK_IGDB_TOKEN_URL", "");
    EXPECT_EQ(service_address(Service::IgdbToken), "https://id.twitch.tv");
  }
  testing::ScopedEnv local("LUMAVRIK_LIBRETRO_THUMBNAILS", "http://127.0.0.1:9/");
  EXPECT_EQ(service_address(Service::LibretroThumbnails), "http://127.0.0.1:9");
  testing::ScopedEnv plain("LUMAVRIK_IGDB_IMAGES", "http://images.example");
  EXPECT_FALSE(service_address(Service::IgdbImages));
}

TEST(FormEncoding, KeepsUnreservedBytesAndEncodesTheRest) {
  // Pairs are joined with '&', and each key and value with '='. A space becomes '+', and ':', '&',
  // '/', '[', ']' and ',' become %XX in upper-case hex.
  EXPECT_EQ(form_urlencode({{"name", "Zelda: A Link & B/C"}, {"filter[platform]", "2,9"}}),
            "name=Zelda%3A+A+Link+%26+B%2FC&filter%5Bplatform%5D=2%2C9");
  // Letters, digits and "*-._" stay as they are, but '~', '+', '=' and '%' are encoded.
  EXPECT_EQ(form_urlencode({{"k", "a*b-c.d_e~f+g=h%"}}), "k=a*b-c.d_e%7Ef%2Bg%3Dh%25");
  // Non-ASCII text is encoded byte by byte from UTF-8, so "é" becomes "%C3%A9".
  EXPECT_EQ(form_urlencode({{"k", "Pokémon"}}), "k=Pok%C3%A9mon");
}

TEST(PathSegmentEncoding, EncodesWhatWouldChangeThePath) {
  // A space becomes "%20" here, not '+' as in form encoding.
  EXPECT_EQ(encode_path_segment("Nintendo - Game Boy"), "Nintendo%20-%20Game%20Boy");
  EXPECT_EQ(encode_path_segment("a/b%c?d#e\"f<g>h`i{j}k\\l"),
            "a%2Fb%25c%3Fd%23e%22f%3Cg%3Eh%60i%7Bj%7Dk%5Cl");
  // Sub-delimiters such as "()[]!',;=+@$&" and the characters "~_." stay as they are, since they
  // cannot change the path.
  EXPECT_EQ(encode_path_segment("(Europe) [!] it's +1, ok; =@$&~_."),
            "(Europe)%20[!]%20it's%20+1,%20ok;%20=@$&~_.");
  // Non-ASCII bytes, tabs and DEL are each encoded as %XX.
  EXPECT_EQ(encode_path_segment("é\t\x7F"), "%C3%A9%09%7F");
}

TEST(StatusText, CodeAndStandardReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // Codes with a standard phrase get it, 418 included; other codes, such as 299 and 599, get
  // "<unknown status code>".
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace lumavrik::metadata
