#include "common/json_reading.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/unicode.hpp"

namespace lumavrik {
namespace {

using nlohmann::json;

TEST(JsonReading, OnlyOneWholeValueIsRead) {
  struct Case {
    std::string text;
    const char* error;  // part of the reason; nullptr: read
  } cases[] = {
      {R"({"id": 14, "cmd": "get_settings"})", nullptr},
      {" [1, 2]\n", nullptr},
      {std::string(R"({"id": 14, "cmd": "get_settings"})") + std::string("\0garbage", 8),
       "NUL byte at byte 33"},
      {std::string("[\"a\0b\"]", 7), "NUL byte at byte 3"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {R"({"a": 1} {"b": 2})", "parse error"},
      {"", "parse error"},
      {std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']'), nullptr},
      {std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']'),
       "deeper than 64 levels"},
      // Refused before any of it is built, however much of it there is.
      {std::string(20 << 20, '['), "deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto read = parse_whole_json_or_error(c.text);
    EXPECT_EQ(parse_whole_json(c.text).is_discarded(), c.error != nullptr);
    if (!c.error) {
      ASSERT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

TEST(JsonReading, AFilesByteOrderMarkCanBeLeftOut) {
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");  // one mark only
  EXPECT_EQ(without_byte_order_mark("{}"), "{}");
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB"), "\xEF\xBB");
  EXPECT_FALSE(parse_whole_json(without_byte_order_mark("\xEF\xBB\xBF{\"a\": 1}")).is_discarded());
}

TEST(JsonReading, ADeeperBoundCanBeAsked) {
  const std::string three = "[[[1]]]";
  EXPECT_FALSE(parse_whole_json_or_error(three, 2));
  EXPECT_TRUE(parse_whole_json_or_error(three, 3));
}

// What a broken answer holds (a key it echoes, bytes in another encoding, megabytes of one string)
// must not come back in the reason, which goes to the log and the page.
TEST(JsonReading, TheReasonNeverQuotesTheText) {
  struct Case {
    std::string text;
    std::string kept;  // what the reason still says
  } cases[] = {
      {R"({"error": "bad request: apikey=SECRET123&name=x)", "parse error"},
      {R"({"error": apikey=SECRET123})", "invalid literal"},
      {"[\"Pok\xE9mon\"]", "ill-formed UTF-8"},
      {"[\"" + std::string(1 << 20, 'x'), "parse error"},
      {"[1e400, \"SECRET123\"]", "number overflow"},
      {R"(["SECRET123" "x"])", "expected ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto read = parse_whole_json_or_error(c.text);
    ASSERT_FALSE(read);
    const std::string& reason = read.error();
    EXPECT_NE(reason.find(c.kept), std::string::npos) << reason;
    EXPECT_EQ(reason.find("SECRET123"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("xxxx"), std::string::npos) << reason.substr(0, 300);
    EXPECT_EQ(reason.find("last read"), std::string::npos) << reason;
    EXPECT_TRUE(unicode::is_valid_utf8(reason));
    EXPECT_LE(reason.size(), 400u);
  }
}

}  // namespace
}  // namespace lumavrik
