#include "common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lumavrik::unicode {
namespace {

TEST(Unicode, InvalidSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"abc", "abc"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82", "\uFFFD"},            // truncated three-byte sequence is one maximal subpart
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are not UTF-8
      {"\xC3\xA9", "\u00E9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected);
  }
}

TEST(Unicode, ValidityDoesNotDependOnWhereASequenceStandsInALongText) {
  // Long texts are checked eight bytes at a time where they are ASCII: a sequence is judged the
  // same at every offset, at the end, and split across two of those words.
  const std::pair<std::string, bool> sequences[] = {
      {"\xFF", false},    {"\xE2\x82", false},        {"\xED\xA0\x80", false},
      {"\xC3\xA9", true}, {"\xF0\x9F\x8E\xAE", true}, {"\xC3", false},
      {"\x80", false},
  };
  for (const auto& [sequence, valid] : sequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), valid) << before << " " << after;
      }
    }
  }
}

TEST(Unicode, TrimAndSplitUseWhiteSpacePropertyNotIsspace) {
  EXPECT_EQ(trim("\u3000\u00A0 x y\u2029\t"), "x y");
  EXPECT_EQ(trim("\u200B x"), "\u200B x");  // zero width space is not White_Space
  EXPECT_EQ(trim(" \u0085 "), "");
  EXPECT_EQ(split_white_space("a\u2003b  c\u202F"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(Unicode, LowerCasingFullVersusAscii) {
  EXPECT_EQ(to_lower("ÉCOLE İ"), "école i\u0307");
  EXPECT_EQ(ascii_lower("ÉCOLE"), "École");
  EXPECT_TRUE(equals_ascii_case_insensitive("D:\\Games", "d:\\GAMES"));
  EXPECT_FALSE(equals_ascii_case_insensitive("É", "é"));
}

TEST(Unicode, CodePointCountingAndTaking) {
  EXPECT_EQ(code_point_count("aé€😀"), 4u);
  EXPECT_EQ(take_code_points("aé€😀", 3), "aé€");
  EXPECT_EQ(take_code_points("ab", 5), "ab");
}

}  // namespace
}  // namespace lumavrik::unicode
