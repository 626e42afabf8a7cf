/*
 * Checks the short text describe_json_value gives for a JSON value. Scalars are shown with their
 * kind and their value, in backticks or quotes, while arrays and objects are named only by their
 * kind. Floats keep a decimal point, invalid UTF-8 is replaced instead of throwing, and long
 * strings are cut after forty characters with an ellipsis.
 */
#include "common/json_description.hpp"

#include <gtest/gtest.h>

namespace lumavrik {
namespace {

using nlohmann::json;

// An integer above the int64 range is still shown exactly. "1e3" parses as a float and so is shown
// as "1000.0". A string is shown escaped as JSON text, and containers show no contents.
TEST(JsonDescription, NamesEachKindOfValueAsItWasWritten) {
  struct Case {
    json value;
    std::string expected;
  } cases[] = {
      {json::parse("null"), "null"},
      {json::parse("false"), "boolean `false`"},
      {json::parse("-5"), "integer `-5`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      // A whole float keeps its decimal point, so it cannot be read as the integer it equals.
      {json::parse("12.0"), "floating point `12.0`"},
      {json::parse("1e3"), "floating point `1000.0`"},
      {json::parse("-0.25"), "floating point `-0.25`"},
      {json::parse(R"("a\"b\nc é")"), R"(string "a\"b\nc é")"},
      {json::parse("[1]"), "sequence"},
      {json::parse("{}"), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.expected) << c.value.dump();
}

TEST(JsonDescription, AStringWithInvalidUtf8IsDescribedNotThrown) {
  // The invalid byte becomes U+FFFD in the description, and no exception is thrown.
  EXPECT_EQ(describe_json_value(json("a\xFF")), "string \"a\uFFFD\"");
}

// A message quoting a value goes to the page and the log: a long string is quoted in part only.
TEST(JsonDescription, ALongStringIsQuotedByItsFirstFortyCharacters) {
  // Each "é" is two bytes, so this is eighty bytes but forty characters: the cut counts code
  // points, not bytes.
  const std::string forty_e = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "é";
    return text;
  }();
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {std::string(40, 'a'), "string \"" + std::string(40, 'a') + "\""},
      {std::string(41, 'a'), "string \"" + std::string(40, 'a') + "\"…"},
      {std::string(1 << 20, 'a'), "string \"" + std::string(40, 'a') + "\"…"},
      {forty_e, "string \"" + forty_e + "\""},
      {forty_e + "!", "string \"" + forty_e + "\"…"},
      {std::string(200, '\xE9'), "string \"" +
                                     [] {
                                       // Each of the 200 lone bytes becomes one replacement
                                       // character, so the cut is made after replacement and keeps
                                       // forty of them plus the ellipsis.
                                       std::string text;
                                       for (int i = 0; i < 40; ++i) text += "\uFFFD";
                                       return text;
                                     }() +
                                     "\"…"},
  };
  // Only the first 50 bytes go into the failure message, so the megabyte case does not flood the
  // log.
  for (const auto& c : cases)
    EXPECT_EQ(describe_json_value(json(c.value)), c.expected) << c.value.substr(0, 50);
}

}  // namespace
}  // namespace lumavrik
