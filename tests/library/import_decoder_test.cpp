/*
 * Checks decode_import_entries, which turns an import's JSON text into a list of Game values or
 * into one error text that names the fault and its line and column. A parameterised table sends
 * malformed or mistyped inputs through a single test, which requires a failure with exactly the
 * expected message. The other tests decode accepted inputs in both entry forms: an object keyed by
 * field name, and a positional list. They compare whole Game values against the result. The last
 * test checks shortest_float_text, the text a double is written as.
 */
#include "library/import_decoder.hpp"

#include <gtest/gtest.h>

namespace lumavrik::library {
namespace {

// The smallest entry the object form accepts.
constexpr std::string_view kEntry =
    R"({"id":1,"path":"p","system":"ps1","title":"t","metadata_checked":false})";

// One row of the fault table: the input text and the exact error message the decoder must return
// for it.
struct FaultCase {
  std::string text;
  std::string message;
};

// Lets gtest name a failing row by its input text alone, instead of printing the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.text;
}

class ImportDecoderFaults : public ::testing::TestWithParam<FaultCase> {};

// ASSERT_FALSE returns before error() is read, because error() needs a failed result. The input is
// streamed with each check so that a broken row can be found in the long table.
TEST_P(ImportDecoderFaults, ReportsTheFaultAndWhereItIs) {
  auto decoded = decode_import_entries(GetParam().text);
  ASSERT_FALSE(decoded) << GetParam().text;
  EXPECT_EQ(decoded.error(), GetParam().message) << GetParam().text;
}

// Opens an array, an object and then 130 nested arrays, so the text ends at column 136. The error
// is expected at column 132, which shows the decoder stops while descending rather than at the end
// of input.
const std::string kNested = R"([{"x":)" + std::string(130, '[');
// A list-form entry of 26 values, one more than the 25 a Game takes. It is refused as trailing
// characters at column 114, the 26th value itself, rather than as a length error.
const std::string k26 =
    R"([[1,"p","ps1","t",null,false,false,0,0,null,0,null,null,null,false,false,0,null,[],null,null,null,null,null,null,7]])";

// Columns count from the start of the line up to the last character read: in "[] x" the x is the
// fourth character, so column 4. A value that only fails its type check is reported where it
// ended: "id":"1" gives column 10, its closing quote.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportDecoderFaults,
    ::testing::Values(
        // Syntax.
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        FaultCase{"[] x", "trailing characters at line 1 column 4"},
        FaultCase{"[", "EOF while parsing a list at line 1 column 1"},
        FaultCase{"[{", "EOF while parsing an object at line 1 column 2"},
        FaultCase{R"([{"id")", "EOF while parsing an object at line 1 column 6"},
        FaultCase{R"([{"id" 1)", "expected `:` at line 1 column 8"},
        FaultCase{R"([{"id":1 "path")", "expected `,` or `}` at line 1 column 10"},
        FaultCase{R"([{"id":1,}])", "trailing comma at line 1 column 10"},
        FaultCase{R"([{1:2}])", "key must be a string at line 1 column 3"},
        FaultCase{R"([{"title":"abc)", "EOF while parsing a string at line 1 column 14"},
        FaultCase{R"([{"x":tru}])", "expected ident at line 1 column 10"},
        FaultCase{R"([{"x":t)", "EOF while parsing a value at line 1 column 7"},
        FaultCase{R"([{"title":"a\q"}])", "invalid escape at line 1 column 14"},
        FaultCase{R"([{"title":"\u12)", "EOF while parsing a string at line 1 column 15"},
        FaultCase{R"([{"title":"\u12G4"}])", "invalid escape at line 1 column 17"},
        FaultCase{R"([{"title":"\uD800"}])", "unexpected end of hex escape at line 1 column 18"},
        FaultCase{R"([{"title":"\uDC00"}])", "lone leading surrogate in hex escape at line 1 column 17"},
        FaultCase{R"([{"title":"\uD800\u0041"}])",
                  "lone leading surrogate in hex escape at line 1 column 23"},
        FaultCase{"[{\"title\":\"a\tb\"}]",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        FaultCase{R"([{"id":01}])", "invalid number at line 1 column 9"},
        FaultCase{R"([{"id":-}])", "invalid number at line 1 column 9"},
        FaultCase{R"([{"id":1.}])", "invalid number at line 1 column 10"},
        FaultCase{R"([{"id":1e}])", "invalid number at line 1 column 10"},
        FaultCase{R"([{"id":1e400}])", "number out of range at line 1 column 12"},
        FaultCase{kNested, "recursion limit exceeded at line 1 column 132"},
        FaultCase{"[" + std::string(kEntry) + " " + std::string(kEntry) + "]",
                  "expected `,` or `]` at line 1 column 74"},
        FaultCase{"[" + std::string(kEntry) + ",]", "trailing comma at line 1 column 74"},
        FaultCase{R"([{"x": 1 2}])", "expected `,` or `}` at line 1 column 10"},
        // Values that are only skipped are still checked for their syntax.
        FaultCase{R"([{"x":[1,]}])", "expected value at line 1 column 10"},
        FaultCase{R"([{"x":-}])", "invalid number at line 1 column 8"},
        FaultCase{R"([{"x":{"a" 1}}])", "expected `:` at line 1 column 12"},
        // Shapes and kinds.
        FaultCase{"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        FaultCase{"null", "invalid type: null, expected a sequence at line 1 column 4"},
        FaultCase{R"("x")", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
        FaultCase{"[5]", "invalid type: integer `5`, expected struct Game at line 1 column 2"},
        FaultCase{R"(["a\"b\nc"])",
                  "invalid type: string \"a\\\"b\\nc\", expected struct Game at line 1 column 10"},
        FaultCase{R"([{"id":"1"}])", "invalid type: string \"1\", expected i64 at line 1 column 10"},
        FaultCase{R"([{"id":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 10"},
        FaultCase{R"([{"id":1e20}])",
                  "invalid type: floating point `1e20`, expected i64 at line 1 column 11"},
        FaultCase{R"([{"id":-0}])", "invalid type: floating point `-0.0`, expected i64 at line 1 column 9"},
        FaultCase{R"([{"id":9223372036854775808}])",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        FaultCase{R"([{"id":-9223372036854775809}])",
                  "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 27"},
        FaultCase{R"([{"favorite":null}])", "invalid type: null, expected a boolean at line 1 column 17"},
        FaultCase{R"([{"favorite":1}])", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
        FaultCase{R"([{"title":true}])",
                  "invalid type: boolean `true`, expected a string at line 1 column 14"},
        FaultCase{R"([{"notes":[]}])", "invalid type: sequence, expected a string at line 1 column 10"},
        FaultCase{R"([{"tags":null}])", "invalid type: null, expected a sequence at line 1 column 13"},
        FaultCase{R"([{"tags":{}}])", "invalid type: map, expected a sequence at line 1 column 9"},
        FaultCase{R"([{"tags":[1]}])", "invalid type: integer `1`, expected a string at line 1 column 11"},
        FaultCase{R"([{"tags":["a",]}])", "trailing comma at line 1 column 15"},
        FaultCase{R"([{"id":1,"id":2}])", "duplicate field `id` at line 1 column 13"},
        FaultCase{R"([{"\u0069d":1,"id":2}])", "duplicate field `id` at line 1 column 18"},
        FaultCase{R"([{"id":1}])", "missing field `path` at line 1 column 9"},
        FaultCase{R"([{"path":"a","system":"ps1","title":"t","id":1}])",
                  "missing field `metadata_checked` at line 1 column 47"},
        FaultCase{R"([[1,"p","ps1","t",null]])",
                  "invalid length 5, expected struct Game with 25 elements at line 1 column 23"},
        FaultCase{k26, "trailing characters at line 1 column 114"},
        // Lines are counted from 1, columns restart after each line feed.
        FaultCase{"[\n  {\n    \"id\": \"x\"\n  }\n]",
                  "invalid type: string \"x\", expected i64 at line 3 column 13"}));

TEST(ImportDecoder, ObjectFormTakesEveryKeyInAnyOrderAndSkipsUnknownOnes) {
  auto decoded = decode_import_entries(R"([
    {"resolution": "2x", "summary": "s", "developer": "d", "genres": "g", "year": -3,
     "launch_args": "--x", "tags": ["a", "b"], "notes": "n", "rating": 4, "title_locked": true,
     "missing": true, "size_bytes": 99, "game_id": "GALE01", "kind": "gamecube", "added_at": 5,
     "last_played": 7, "play_time_secs": 600, "play_count": 3, "favorite": true,
     "metadata_checked": true, "cover_path": "/c.jpg", "title": "T\u00e9\ud83c\udfae",
     "system": "gamecube_wii", "path": "/g/a.iso", "id": 12,
     "unknown": {"deep": [1.5e400, "\udc00", null, {"x": [true]}]}, "\u0069gnored": 1}
  ])");
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->size(), 1u);
  // Designated initialisers must follow Game's declaration order, so this list also fixes that
  // order. The title's surrogate pair in the input must come out as the single character written
  // here.
  Game expected{.id = 12,
                .path = "/g/a.iso",
                .system = "gamecube_wii",
                .title = "T\u00e9\U0001F3AE",
                .cover_path = "/c.jpg",
                .metadata_checked = true,
                .favorite = true,
                .play_count = 3,
                .play_time_secs = 600,
                .last_played = 7,
                .added_at = 5,
                .kind = "gamecube",
                .game_id = "GALE01",
                .size_bytes = 99,
                .missing = true,
                .title_locked = true,
                .rating = 4,
                .notes = "n",
                .tags = {"a", "b"},
                .launch_args = "--x",
                .year = -3,
                .genres = "g",
                .developer = "d",
                .summary = "s",
                .resolution = "2x"};
  EXPECT_EQ((*decoded)[0], expected);
}

// metadata_checked false is what a default Game already holds, so the expected value sets only the
// other four required fields.
TEST(ImportDecoder, AbsentOrNullOptionalKeysGiveNoValueAndDefaultedKeysTheirDefault) {
  auto decoded = decode_import_entries(
      R"([{"id":1,"path":"p","system":"ps1","title":"t","metadata_checked":false,"notes":null,"kind":null}])");
  ASSERT_TRUE(decoded) << decoded.error();
  Game expected{.id = 1, .path = "p", .system = "ps1", .title = "t"};
  EXPECT_EQ((*decoded)[0], expected);
}

// Six values are the least a list entry may hold, since the fault table refuses five. The seventh
// and eighth values land in favorite and play_count, so positions follow the same field order as
// the designated initialisers above.
TEST(ImportDecoder, ListFormNeedsTheFirstSixValuesAndDefaultsTheRest) {
  auto decoded =
      decode_import_entries(R"([[7,"p","ps2","t",null,true],[8,"q","ps2","u","/c",false,true,2]])");
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0],
            (Game{.id = 7, .path = "p", .system = "ps2", .title = "t", .metadata_checked = true}));
  EXPECT_EQ((*decoded)[1].cover_path, "/c");
  EXPECT_TRUE((*decoded)[1].favorite);
  EXPECT_EQ((*decoded)[1].play_count, 2);
}

// Space, carriage return, tab and line feed are skipped around the array and inside it. A leading
// byte-order mark, by contrast, is refused at column 1 in the fault table.
TEST(ImportDecoder, AnEmptyArrayWithSurroundingWhiteSpaceIsNoEntries) {
  auto decoded = decode_import_entries(" \r\n\t[ ]\n\r\t ");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->empty());
}

// Both ends of the signed 64-bit range decode as integers. In the fault table, one past either end
// fails instead: 2^63 as an invalid integer value, and one below the minimum as a floating value.
TEST(ImportDecoder, TheExtremesOfTheIntegerRangeAreAccepted) {
  auto decoded = decode_import_entries(
      R"([{"id":-9223372036854775808,"path":"p","system":"ps1","title":"t","metadata_checked":false,"play_count":9223372036854775807}])");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ((*decoded)[0].id, INT64_MIN);
  EXPECT_EQ((*decoded)[0].play_count, INT64_MAX);
}

// Whole numbers keep a ".0" so the text still reads as a float. 1e15 is written in full but 1e16
// in exponent form, and 0.00001 in full but 1e-6 in exponent form. Exponents are written with no
// plus sign and no leading zeros.
TEST(ImportDecoder, FloatsAreWrittenInTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  for (auto [value, text] :
       {Case{1.5, "1.5"}, Case{3.0, "3.0"}, Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"},
        Case{123456.789, "123456.789"}, Case{0.0001, "0.0001"}, Case{0.00001, "0.00001"}, Case{1e-6, "1e-6"},
        Case{1.25e-7, "1.25e-7"}, Case{-2.5e30, "-2.5e30"}, Case{0.0, "0.0"}})
    EXPECT_EQ(shortest_float_text(value), text) << value;
}

}  // namespace
}  // namespace lumavrik::library
