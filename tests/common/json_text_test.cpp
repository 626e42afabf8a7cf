/*
 * Checks the hand-written JSON appenders against nlohmann::json, which serves as the reference.
 * Strings must match dump byte for byte, including invalid UTF-8, which dump is told to replace
 * instead of throwing on. The integer and boolean appenders are also checked, along with
 * json_nesting_within, which judges bracket depth without building a tree.
 */
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "common/json_nesting.hpp"

namespace lumavrik {
namespace {

std::string written(std::string_view value) {
  std::string out;
  append_json_string(out, value);
  return out;
}

std::string dumped(std::string_view value) {
  return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringsAreWrittenExactlyAsTheTreeDumpsThem) {
  // Every byte alone and after a lead byte, then random bytes weighted towards UTF-8 lead bytes.
  for (int a = 0; a < 256; ++a) {
    std::string one(1, static_cast<char>(a));
    ASSERT_EQ(written(one), dumped(one)) << a;
    // The second bytes are chosen to follow a possible lead byte: continuation bytes at both ends
    // of their range, one byte that is no continuation, and characters that need escaping.
    for (int b : {0x80, 0xA0, 0xBF, 0xC0, 0x22, 0x5C, 0x0A}) {
      std::string two = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(written(two), dumped(two)) << a << " " << b;
    }
  }
  // The fixed seed gives the same 20000 random strings, of 0 to 11 bytes, on every run, so a
  // failure can be repeated.
  std::mt19937 random(17);
  const unsigned char alphabet[] = {'a',  '"',  '\\', 0x01, 0x1F, 0x7F, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0,
                                    0x9F, 0x8E, 0xAE, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0xC0, 0xFF, '\n'};
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, ' ');
    for (auto& c : text) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
    ASSERT_EQ(written(text), dumped(text)) << dumped(text);
  }
  EXPECT_EQ(written("été \"x\" \\ \x01"), R"("été \"x\" \\ \u0001")");
}

TEST(JsonText, IntegersAndBooleans) {
  for (std::int64_t value :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    append_json_integer(out, value);
    EXPECT_EQ(out, nlohmann::json(value).dump());
  }
  std::string out;
  append_json_bool(out, true);
  append_json_bool(out, false);
  EXPECT_EQ(out, "truefalse");
}

// Brackets inside strings do not count, even after an escaped quote, while an escaped backslash
// lets the string close at the next quote. A depth equal to the limit is within it: the first text
// reaches 5, so it passes at 5 and fails at 4.
TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {R"({"id": 1, "args": {"a": [1, {"b": []}]}})", 5, true},
      {R"({"id": 1, "args": {"a": [1, {"b": []}]}})", 4, false},
      {R"({"id": "[[[[[[", "args": {}})", 2, true},
      {R"({"id": "\"[[[[", "args": {}})", 2, true},
      {R"({"id": "\\", "x": [[[[]]]]})", 3, false},
      {"]]]]]][[", 2, true},
      {"", 0, true},
      {std::string(100000, '[') + std::string(100000, ']'), kMaxJsonNesting, false},
      {std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']'), kMaxJsonNesting, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text.substr(0, 60);
}

}  // namespace
}  // namespace lumavrik
