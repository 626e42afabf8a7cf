/*
 * Tests the JSON forms of the Settings record: the compact and indented text writers,
 * settings_to_json, settings_from_json_text and settings_from_json. The writers emit every field
 * in declaration order, with null for unset optional fields and false for unset flags. The readers
 * take either an object keyed by exact field names or a list that fills fields in declaration
 * order. They reject wrong kinds, out-of-range numbers, repeated known keys, and any text that is
 * not one object or list with JSON white space around it.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace lumavrik::settings {
namespace {

// The compact form of a default record has no white space. Lists and maps are empty, plain flags
// are false and every optional field is null.
constexpr std::string_view kDefaultReply =
    R"({"folders":[],"dolphin_path":null,"melonds_path":null,"switch_path":null,"android_sdk_path":null,)"
    R"("igdb_client_id":null,"igdb_client_secret":null,"thegamesdb_api_key":null,"theme":null,)"
    R"("auto_update":null,"language":null,"fullscreen":false,"auto_scan":false,"dolphin_args":null,)"
    R"("melonds_args":null,"switch_args":null,"android_cold_boot":false,"confirm_before_launch":false,)"
    R"("accent":null,"resolution_preset":null,"resolution_custom":null,"vsync":null,)"
    R"("speed_limit_percent":null,"aspect_ratio":null,"disable_sdl_tweaks":false,"sdl_mappings":null,)"
    R"("sdl_mappings_file":null,"gamepad_deadzone":null,"gamepad_swap_ab":false,"auto_scan_minutes":null,)"
    R"("close_to_tray":false,"disable_watch":false,"backup_keep":null,"engine_paths":{},"engine_args":{},)"
    R"("bios_dirs":{}})";

// Every field away from its default, texts with characters that need escaping or none.
Settings full_record() {
  Settings s;
  s.folders = {"/games/a", "/games/\"quoted\""};
  s.dolphin_path = "/opt/dolphin";
  // An empty path must stay distinct from an unset one after a round trip.
  s.melonds_path = "";
  s.switch_path = "/opt/ryujinx";
  s.android_sdk_path = "/sdk";
  s.igdb_client_id = "id";
  s.igdb_client_secret = "se\\cret";
  // Newline, tab and a raw control byte must be escaped on writing and restored on reading.
  s.thegamesdb_api_key = "key\n\t\x01";
  s.theme = "light";
  s.auto_update = false;
  s.language = "fr";
  s.fullscreen = true;
  s.auto_scan = true;
  s.dolphin_args = "-b";
  s.melonds_args = "--x";
  // Multi-byte UTF-8, including a character outside the basic plane, passes through unescaped.
  s.switch_args = "é€😀";
  s.android_cold_boot = true;
  s.confirm_before_launch = true;
  s.accent = "#aabbcc";
  s.resolution_preset = "custom";
  // 255 and 4294967295 are the largest values the decode cases below accept for these two fields.
  s.resolution_custom = 255;
  s.vsync = true;
  s.speed_limit_percent = 4294967295u;
  s.aspect_ratio = "16:9";
  s.disable_sdl_tweaks = true;
  s.sdl_mappings = "a\nb";
  s.sdl_mappings_file = "/m.txt";
  s.gamepad_deadzone = 0.35;
  s.gamepad_swap_ab = true;
  // Zero minutes is a set value and must not come back as null.
  s.auto_scan_minutes = 0;
  s.close_to_tray = true;
  s.disable_watch = true;
  s.backup_keep = 10;
  s.engine_paths = {{"ps2", "/opt/pcsx2"}, {"gba", "/opt/mgba"}};
  s.engine_args = {{"ps2", "-fullscreen"}};
  s.bios_dirs = {{"ps1", "/bios/ps1"}};
  return s;
}

TEST(Settings, DefaultRecordReplyFormIsAllKeysInOrderWithoutWhiteSpace) {
  EXPECT_EQ(settings_to_compact_json(Settings{}), kDefaultReply);
}

TEST(Settings, IndentedLayoutMatchesTheFileFormatByteForByte) {
  Settings s;
  s.folders = {"/games/a", "/games/b"};
  s.theme = "light";
  s.fullscreen = true;
  s.resolution_custom = 3;
  // A whole real still prints with its fraction, as 1.0.
  s.gamepad_deadzone = 1.0;
  s.bios_dirs = {{"ps2", "/bios"}};
  // Indentation is two spaces with one field per line, an empty map is written as {}, and there is
  // no final newline.
  const std::string expected = R"({
  "folders": [
    "/games/a",
    "/games/b"
  ],
  "dolphin_path": null,
  "melonds_path": null,
  "switch_path": null,
  "android_sdk_path": null,
  "igdb_client_id": null,
  "igdb_client_secret": null,
  "thegamesdb_api_key": null,
  "theme": "light",
  "auto_update": null,
  "language": null,
  "fullscreen": true,
  "auto_scan": false,
  "dolphin_args": null,
  "melonds_args": null,
  "switch_args": null,
  "android_cold_boot": false,
  "confirm_before_launch": false,
  "accent": null,
  "resolution_preset": null,
  "resolution_custom": 3,
  "vsync": null,
  "speed_limit_percent": null,
  "aspect_ratio": null,
  "disable_sdl_tweaks": false,
  "sdl_mappings": null,
  "sdl_mappings_file": null,
  "gamepad_deadzone": 1.0,
  "gamepad_swap_ab": false,
  "auto_scan_minutes": null,
  "close_to_tray": false,
  "disable_watch": false,
  "backup_keep": null,
  "engine_paths": {},
  "engine_args": {},
  "bios_dirs": {
    "ps2": "/bios"
  }
})";
  EXPECT_EQ(settings_to_indented_json(s), expected);
}

TEST(Settings, BothLayoutsReadBackToAnEqualRecord) {
  const Settings original = full_record();
  // Both layouts must decode to the full record, so every escape, number and map survives either
  // writer.
  for (const auto& text : {settings_to_compact_json(original), settings_to_indented_json(original)}) {
    auto decoded = settings_from_json_text(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, original);
  }
}

TEST(Settings, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
  Settings s;
  s.theme = "a\"b\\c\x01\n/é";
  auto text = settings_to_compact_json(s);
  EXPECT_NE(text.find(R"("theme":"a\"b\\c\u0001\n/é")"), std::string::npos) << text;
}

TEST(Settings, RealsAreShortestPlainTextAndNonFiniteIsNull) {
  struct Case {
    double value;
    std::string_view written;
  } cases[] = {
      {0.35, "0.35"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.gamepad_deadzone = c.value;
    auto text = settings_to_compact_json(s);
    EXPECT_NE(text.find("\"gamepad_deadzone\":" + std::string(c.written) + ","), std::string::npos) << text;
  }
}

// One field given in an object, decoded alone; `check` looks at the decoded record.
struct DecodeCase {
  std::string text;
  bool accepted;
  // The default check accepts any record, for cases that only test acceptance.
  std::function<bool(const Settings&)> check = [](const Settings&) { return true; };
};

TEST(Settings, ObjectFormKindRules) {
  // Plain flags reject null and any non-boolean, while optional fields read null as unset.
  // Integers must be plain non-negative literals within the field's width, so 2.0, 1e0 and 256 for
  // resolution_custom fail. Reals accept integers but reject an overflowing 1e400. A repeated
  // unknown key is skipped, but a repeated known key fails even when both values are equal.
  const DecodeCase cases[] = {
      {R"({})", true, [](const Settings& s) { return s == Settings{}; }},
      {R"({"fullscreen":null})", false},
      {R"({"fullscreen":1})", false},
      {R"({"fullscreen":"true"})", false},
      {R"({"fullscreen":true})", true, [](const Settings& s) { return s.fullscreen; }},
      {R"({"folders":null})", false},
      {R"({"folders":["a",1]})", false},
      {R"({"folders":["b","a"]})", true,
       [](const Settings& s) {
         return s.folders == std::vector<std::string>{"b", "a"};
       }},
      {R"({"theme":null})", true, [](const Settings& s) { return !s.theme; }},
      {R"({"theme":""})", true, [](const Settings& s) { return s.theme == ""; }},
      {R"({"theme":1})", false},
      {R"({"vsync":false})", true, [](const Settings& s) { return s.vsync == false; }},
      {R"({"vsync":0})", false},
      {R"({"resolution_custom":255})", true, [](const Settings& s) { return s.resolution_custom == 255; }},
      {R"({"resolution_custom":256})", false},
      {R"({"resolution_custom":-1})", false},
      {R"({"resolution_custom":2.0})", false},
      {R"({"resolution_custom":1e0})", false},
      {R"({"resolution_custom":"3"})", false},
      {R"({"speed_limit_percent":4294967295})", true,
       [](const Settings& s) { return s.speed_limit_percent == 4294967295u; }},
      {R"({"speed_limit_percent":4294967296})", false},
      {R"({"backup_keep":18446744073709551616})", false},
      {R"({"gamepad_deadzone":1})", true, [](const Settings& s) { return s.gamepad_deadzone == 1.0; }},
      {R"({"gamepad_deadzone":-2.5e-3})", true,
       [](const Settings& s) { return s.gamepad_deadzone == -2.5e-3; }},
      {R"({"gamepad_deadzone":1e400})", false},
      {R"({"gamepad_deadzone":"0.3"})", false},
      {R"({"engine_paths":null})", false},
      {R"({"engine_paths":{"ps2":1}})", false},
      {R"({"engine_paths":{"ps2":"a","ps2":"b","nope":"c"}})", true,
       [](const Settings& s) {
         // Inside a map, a repeated key keeps its last value and any key name is kept.
         return s.engine_paths == TextMap{{"ps2", "b"}, {"nope", "c"}};
       }},
      // Only the exact key counts; other spellings are unknown keys and skipped.
      {R"({"Fullscreen":true,"closeToTray":true})", true, [](const Settings& s) { return s == Settings{}; }},
      {R"({"x":{"a":[1,{"b":null}]},"theme":"light","y":[[]]})", true,
       [](const Settings& s) { return s.theme == "light"; }},
      {R"({"x":1,"x":2})", true},
      {R"({"theme":"a","theme":"a"})", false},
      {R"({"fullscreen":true,"fullscreen":false})", false},
      {R"({"theme":"a",})", false},
  };
  for (const auto& c : cases) {
    auto decoded = settings_from_json_text(c.text);
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.text << (decoded ? "" : " -> " + decoded.error());
    // The check runs only on an accepted decode. A wrongly accepted case is already reported by
    // the line above.
    if (decoded && c.accepted) {
      EXPECT_TRUE(c.check(*decoded)) << c.text;
    }
  }
}

TEST(Settings, ListFormFillsFieldsInDeclarationOrder) {
  // A list shorter than the field count fills its leading fields and leaves the rest at defaults.
  auto only_folders = settings_from_json_text(R"([["/a","/b"]])");
  ASSERT_TRUE(only_folders) << only_folders.error();
  Settings expected;
  expected.folders = {"/a", "/b"};
  EXPECT_EQ(*only_folders, expected);

  auto empty = settings_from_json_text("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Settings{});

  // The compact object form's values, in order, make a complete list form of the same record.
  const Settings full = full_record();
  nlohmann::json list = nlohmann::json::array();
  const auto object = settings_to_json(full);
  // Each value of the object form is copied into the list through dump and parse. The 36 values
  // then decode to the same record as the object form does.
  for (const auto& [key, value] : object.items()) list.push_back(nlohmann::json::parse(value.dump()));
  ASSERT_EQ(list.size(), 36u);
  auto decoded = settings_from_json_text(list.dump());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, full);

  // A 37th element makes both readers reject the list.
  list.push_back(nullptr);
  EXPECT_FALSE(settings_from_json_text(list.dump()));
  EXPECT_FALSE(settings_from_json(list));
  EXPECT_FALSE(
      settings_from_json_text(R"([[], null, null, null, null, null, null, null, null, null, null, null])"))
      << "the twelfth element is the flag fullscreen";
}

TEST(Settings, TopLevelTextMustBeOneObjectOrListWithOnlyJsonWhiteSpaceAround) {
  // Only space, tab, CR and LF count as surrounding white space. Form feed, other Unicode white
  // space, bytes before the brace, a second value, text after the value and bare scalars are all
  // rejected.
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"{}", true},
      {"{}\n\n", true},
      {" \t\r\n{} \t\r\n", true},
      {"[]", true},
      {"", false},
      {" \n ", false},
      {"null", false},
      {"true", false},
      {"12", false},
      {R"("text")", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {"\u00A0{}", false},
      {"\f{}", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_from_json_text(c.text).has_value(), c.accepted) << '"' << c.text << '"';
  }
}

TEST(Settings, ParsedValueMustBeObjectOrArray) {
  for (const auto& value :
       {nlohmann::json(nullptr), nlohmann::json("x"), nlohmann::json(3), nlohmann::json(true)}) {
    auto decoded = settings_from_json(value);
    ASSERT_FALSE(decoded) << value.dump();
    // For a non-container value, the error names the target type struct Settings.
    EXPECT_NE(decoded.error().find("struct Settings"), std::string::npos) << decoded.error();
  }
  auto object = settings_from_json(nlohmann::json{{"theme", "light"}, {"backup_keep", 3}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->theme, "light");
  EXPECT_EQ(object->backup_keep, 3u);
  // A negative integer for an unsigned field is rejected.
  EXPECT_FALSE(settings_from_json(nlohmann::json{{"backup_keep", -3}}));
  // Infinity given as an in-memory number is rejected, although the writer would turn it into
  // null.
  EXPECT_FALSE(
      settings_from_json(nlohmann::json{{"gamepad_deadzone", std::numeric_limits<double>::infinity()}}));
}

}  // namespace
}  // namespace lumavrik::settings
