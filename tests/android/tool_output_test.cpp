#include "android/tool_output.hpp"

#include <gtest/gtest.h>

#include "android/fake_sdk.hpp"

namespace lumavrik::android {
namespace {

std::vector<Avd> avds_of(std::string_view output) {
  std::vector<Avd> avds;
  for (auto block : split_blocks(output))
    if (auto avd = parse_avd_block(block)) avds.push_back(*avd);
  return avds;
}

TEST(SplitLines, CutsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\r"), (Lines{"a\r"}));  // a last carriage return without line feed stays
}

TEST(ParseAvdBlock, ReadsTheRealListing) {
  EXPECT_EQ(avds_of(testing::kAvdListing),
            (std::vector<Avd>{{"Pixel_7", "pixel_7 (Google)", "Google Play (Google Inc.)"},
                              {"Tablet", std::nullopt, std::nullopt}}));
}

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
  EXPECT_EQ(avds_of("Name: a\n---------\n---------Name: b").size(), 2u);
}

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
  std::vector<DeviceDefinition> devices;
  for (auto block : split_blocks(testing::kDeviceListing))
    if (auto device = parse_device_block(block)) devices.push_back(*device);
  EXPECT_EQ(devices,
            (std::vector<DeviceDefinition>{{"automotive_1024p_landscape", "Automotive (1024p landscape)"},
                                           {"pixel_7", "Pixel 7"}}));
}

TEST(ParseSystemImages, ReadsBothSectionsOfTheRealListing) {
  EXPECT_EQ(parse_system_images(testing::kImageListing),
            (std::vector<SystemImage>{
                {"system-images;android-34;google_apis_playstore;x86_64", "Google Play Intel x86_64 Atom",
                 true, true},
                {"system-images;android-34;google_apis;arm64-v8a", "Google APIs ARM 64 v8a System Image",
                 false, false},
            }));
}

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
      "platforms;android-30 | 1 | Not an image\n");
  EXPECT_EQ(images, (std::vector<SystemImage>{
                        {"system-images;empty;x86", "", true, true},
                        {"system-images;android-30;default;armeabi-v7a", "Arm 32", true, false},
                        {"system-images;android-30;default;armeabi-v7a", "Arm 32", false, false},
                        {"system-images;android-30;default;x86", "Intel 32", false, true},
                        {"system-images;android-30;default;riscv64", "Other ABI", false, true},
                    }));
}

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

TEST(RecordJson, KeepsTheKeyOrderAndNulls) {
  EXPECT_EQ(nlohmann::ordered_json(Avd{"a"}).dump(), R"({"name":"a","device":null,"target":null})");
  EXPECT_EQ(nlohmann::ordered_json(DeviceDefinition{"i", "n"}).dump(), R"({"id":"i","name":"n"})");
  EXPECT_EQ(nlohmann::ordered_json(SystemImage{"p", "d", true, false}).dump(),
            R"({"package":"p","description":"d","installed":true,"host_compatible":false})");
}

}  // namespace
}  // namespace lumavrik::android
