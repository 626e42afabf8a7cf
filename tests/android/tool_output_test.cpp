/*
 * Tests turn text printed by the Android SDK tools into lists of records and compare them with
 * expected records, then check the JSON form of each record type. The listing parsers run on whole
 * captured listings from fake_sdk and on small hand-written blocks, each of which pins down one
 * rule: where a key ends, which section a row belongs to, and which rows are shaped right. Each
 * table-driven loop streams its input into the failure message so the failing case is named.
 */
#include "android/tool_output.hpp"

#include <gtest/gtest.h>

#include "android/fake_sdk.hpp"

namespace lumavrik::android {
namespace {

// A CR LF pair ends one line, but LF followed by CR ends two. A line end at the very end adds no
// empty last line, so "a\r" gives just "a". An empty text gives no lines, not one empty line.
TEST(SplitLines, EndsALineAtALineFeedACarriageReturnOrBoth) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    const char* text;
    Lines lines;
  };
  for (const auto& [text, lines] : {
           Case{"", {}}, Case{"a\r\nb\n", {"a", "b"}}, Case{"a\n\nb", {"a", "", "b"}}, Case{"a\r", {"a"}},
           Case{"a\rb\r\n", {"a", "b"}}, Case{"a\r\rb", {"a", "", "b"}},
           Case{"a\n\rb", {"a", "", "b"}},  // a line feed then a carriage return are two line ends
       }) {
    // PrintToString quotes the text, so its carriage returns and line feeds show in the failure
    // message.
    EXPECT_EQ(split_lines(text), lines) << ::testing::PrintToString(text);
  }
}

TEST(ParseAvdListing, ReadsTheValidDevicesOfTheRealListing) {
  EXPECT_EQ(parse_avd_listing(testing::kAvdListing),
            (std::vector<Avd>{{"Pixel_7", "pixel_7 (Google)", "Google Play (Google Inc.)"},
                              {"Tablet", "Nexus 10 (Google)", "Google APIs (Google Inc.)"}}));
}

// Devices under the could-not-be-loaded header are left out even with no blank line before that
// header. An empty valid section gives an empty list, not the broken devices.
TEST(ParseAvdListing, LeavesOutTheDevicesThatCouldNotBeLoaded) {
  // avdmanager prints no separator between the last valid device and the broken ones' header.
  EXPECT_EQ(parse_avd_listing("Available Android Virtual Devices:\n"
                              "    Name: Pixel_7\n"
                              "    Path: /home/u/.android/avd/Pixel_7.avd\n"
                              "\n"
                              "The following Android Virtual Devices could not be loaded:\n"
                              "    Name: Broken\n"
                              "    Path: /home/u/.android/avd/Broken.avd\n"
                              "   Error: Missing system image for Google Play arm64-v8a Broken.\n"),
            (std::vector<Avd>{{"Pixel_7"}}));
  EXPECT_EQ(
      parse_avd_listing("Available Android Virtual Devices:\n"
                        "\n"
                        "The following Android Virtual Devices could not be loaded:\n"
                        "    Name: music_bridge_api35\n"
                        "    Path: /home/u/.android/avd/music_bridge_api35.avd\n"
                        "   Error: Missing system image for Google APIs arm64-v8a music bridge api35.\n"),
      std::vector<Avd>{});
}

// A key ends at the first colon and spaces before that colon are dropped ("Name : Spaced"), while
// the value keeps any later colons. Keys are matched by case, so "name:" alone gives nullopt, as
// does a block with no Name line. "Name:" gives an empty name rather than nullopt. A later Name
// replaces an earlier one, and a trailing CR is stripped from the value.
TEST(ParseAvdBlock, ReadsKeysAtTheFirstColon) {
  struct Case {
    const char* block;
    std::optional<Avd> avd;
  };
  for (const auto& [block, avd] : {
           Case{"Name: Solo", Avd{"Solo"}},  // no separator: one block
           Case{"Name:", Avd{""}},
           Case{"Name : Spaced\nTarget: a: b: c", Avd{"Spaced", std::nullopt, "a: b: c"}},
           Case{"name: lower\nDevice: d", std::nullopt},
           Case{"Name: first\nName: second\r\n", Avd{"second"}},
           Case{"Name Pixel\nno colon here", std::nullopt},
       }) {
    EXPECT_EQ(parse_avd_block(block), avd) << block;
  }
  // A run of dashes splits blocks even when more text follows it on the same line, so two devices
  // come out.
  EXPECT_EQ(parse_avd_listing("Name: a\n---------\n---------Name: b").size(), 2u);
}

// The id is the first double-quoted run on an id line. An unquoted or unclosed id gives nullopt
// unless a later id line supplies one, as the "bad" case shows. Empty quotes give an empty id. A
// Name line is required, and the OEM line is ignored.
TEST(ParseDeviceBlock, TakesTheFirstQuotedIdAndTheName) {
  struct Case {
    const char* block;
    std::optional<DeviceDefinition> device;
  };
  for (const auto& [block, device] : {
           Case{"id: 1 or \"pixel_7\"\n    Name: Pixel 7\n    OEM : Google",
                DeviceDefinition{"pixel_7", "Pixel 7"}},
           Case{"id: 1 or pixel_7\nName: Pixel 7", std::nullopt},
           Case{"id: 1 or \"pixel_7\nName: Pixel 7", std::nullopt},
           Case{"id: \"bad\nid: \"a\" \"b\" \"c\"\nName: N", DeviceDefinition{"a", "N"}},
           Case{"id: \"\"\nName: Empty", DeviceDefinition{"", "Empty"}},
           Case{"  id: \"x\"\n", std::nullopt},  // no Name line
           Case{"Name: Only", std::nullopt},
       }) {
    EXPECT_EQ(parse_device_block(block), device) << block;
  }
  // The last definition keeps spaces and parentheses in its id and an embedded double quote in its
  // name.
  EXPECT_EQ(parse_device_listing(testing::kDeviceListing),
            (std::vector<DeviceDefinition>{{"automotive_1024p_landscape", "Automotive (1024p landscape)"},
                                           {"pixel_7", "Pixel 7"},
                                           {"4in WVGA (Nexus S)", "4\" WVGA (Nexus S)"}}));
}

// Rows under Installed packages come out with installed true. The same package listed again under
// Available packages comes out a second time with installed false. Only the arm64 image is marked
// not host compatible here.
TEST(ParseSystemImages, ReadsBothSectionsOfTheRealListingAndNotItsUpdates) {
  // The update row of the installed image ("| 8 | 9") is no third image described "9".
  EXPECT_EQ(parse_system_images(testing::kImageListing),
            (std::vector<SystemImage>{
                {"system-images;android-35;google_apis_playstore;x86_64", "Google Play Intel x86_64 Atom",
                 true, true},
                {"system-images;android-34;google_apis;arm64-v8a", "Google APIs ARM 64 v8a System Image",
                 false, false},
                {"system-images;android-35;google_apis_playstore;x86_64",
                 "Google Play Intel x86_64 Atom System Image", false, true},
            }));
}

// The older tools print a progress bar ahead of the header, so the parser must search for the
// header line rather than expect it first.
TEST(ParseSystemImages, FindsTheHeaderAfterTheOlderToolsProgressBar) {
  EXPECT_EQ(parse_system_images(testing::kOldImageListing),
            (std::vector<SystemImage>{
                {"system-images;android-28;google_apis_playstore;x86",
                 "Google Play Intel x86 Atom System Image", true, true},
                {"system-images;android-28;google_apis_playstore;x86",
                 "Google Play Intel x86 Atom System Image", false, true},
                {"system-images;android-28;default;x86_64", "Intel x86 Atom_64 System Image", false, true},
            }));
}

// Rows before any recognised header are dropped. The lower-case header is not recognised, and the
// indented header is matched after trimming. A row with only two columns is dropped, and an empty
// third column gives an empty description. Pipes need no surrounding spaces, a fourth column is
// ignored, and packages other than system images are dropped. Rows under Available Updates are
// skipped until the next Available Packages header.
TEST(ParseSystemImages, KeepsToTheSectionHeadersAndTheRowShape) {
  auto images = parse_system_images(
      "system-images;before;x86 | 1 | Before any header\n"
      "installed packages:\n"
      "system-images;lower;x86 | 1 | Header of the wrong case\n"
      "  Installed packages:  \n"
      "system-images;two;x86 | 1\n"
      "system-images;empty;x86 | 1 |\n"
      "Some Other Header:\n"
      "system-images;android-30;default;armeabi-v7a|1|Arm 32\n"
      "Available Packages:\n"
      "system-images;android-30;default;armeabi-v7a | 1 | Arm 32\n"
      "system-images;android-30;default;x86 | 1 | Intel 32\n"
      "system-images;android-30;default;riscv64 | 1 | Other ABI | extra\n"
      "platforms;android-30 | 1 | Not an image\n"
      "Available Updates:\n"
      "system-images;android-30;default;x86 | 1 | 2\n"
      "Available Packages:\n"
      "system-images;android-31;default;x86 | 1 | After the updates\n");
  // The unspaced armeabi row comes out installed because the unknown "Some Other Header" line does
  // not end the installed section. In these cases only the ARM ABIs come out as not host
  // compatible.
  EXPECT_EQ(images, (std::vector<SystemImage>{
                        {"system-images;empty;x86", "", true, true},
                        {"system-images;android-30;default;armeabi-v7a", "Arm 32", true, false},
                        {"system-images;android-30;default;armeabi-v7a", "Arm 32", false, false},
                        {"system-images;android-30;default;x86", "Intel 32", false, true},
                        {"system-images;android-30;default;riscv64", "Other ABI", false, true},
                        {"system-images;android-31;default;x86", "After the updates", false, true},
                    }));
}

// Only a serial beginning "emulator-" whose second field is exactly "device" is returned.
// Surrounding whitespace and extra fields are allowed. Other states, physical serials, a missing
// state and an empty line all give nullopt.
TEST(ParseAdbDeviceLine, GivesOnlyEmulatorsInStateDevice) {
  struct Case {
    const char* line;
    std::optional<std::string> serial;
  };
  for (const auto& [line, serial] : {
           Case{"emulator-5554\tdevice", "emulator-5554"},
           Case{"  emulator-5556   device  product:sdk model:x  ", "emulator-5556"},
           Case{"emulator-5558\toffline", std::nullopt},
           Case{"emulator-5560\tunauthorized", std::nullopt},
           Case{"R58M12345\tdevice", std::nullopt},
           Case{"emulator-5554", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(parse_adb_device_line(line), serial) << line;
  }
}

// ordered_json keeps the fields in declaration order, and an unset optional field is written as
// null rather than left out.
TEST(RecordJson, KeepsTheKeyOrderAndNulls) {
  EXPECT_EQ(nlohmann::ordered_json(Avd{"a"}).dump(), R"({"name":"a","device":null,"target":null})");
  EXPECT_EQ(nlohmann::ordered_json(DeviceDefinition{"i", "n"}).dump(), R"({"id":"i","name":"n"})");
  EXPECT_EQ(nlohmann::ordered_json(SystemImage{"p", "d", true, false}).dump(),
            R"({"package":"p","description":"d","installed":true,"host_compatible":false})");
}

}  // namespace
}  // namespace lumavrik::android
