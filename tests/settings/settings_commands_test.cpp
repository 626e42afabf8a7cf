/*
 * Tests store_android_sdk_path against a settings file in a temporary home. The function must
 * change only android_sdk_path, return the record it saved, and leave untouched a file it cannot
 * decode.
 */
#include "settings/settings_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/settings_file.hpp"
#include "support/stored_settings.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::settings {
namespace {

namespace fs = std::filesystem;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;
using lumavrik::testing::stored_settings;

TEST(StoreAndroidSdkPath, KeepsEveryOtherField) {
  TempHome home;
  Settings before;
  before.melonds_path = "/emu/melonds";
  before.theme = "light";
  ASSERT_TRUE(write_settings_file(*settings_path(), before));
  auto stored = store_android_sdk_path("/sdk");
  ASSERT_TRUE(stored) << stored.error();
  Settings expected = before;
  expected.android_sdk_path = "/sdk";
  EXPECT_EQ(*stored, expected);
  // The returned record and the record read back from disk must both equal the old record plus the
  // new path.
  EXPECT_EQ(stored_settings(), expected);
}

TEST(StoreAndroidSdkPath, AnUnreadableSettingsFileIsNotOverwritten) {
  TempHome home;
  auto path = *settings_path();
  // The theme value holds an invalid UTF-8 byte, so the read fails. The test checks the error text
  // and that the file's bytes stay unchanged.
  write_file(path, "{\"theme\": \"\xff\"}");
  auto stored = store_android_sdk_path("/sdk");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(lumavrik::testing::read_file(path), "{\"theme\": \"\xff\"}");
}

}  // namespace
}  // namespace lumavrik::settings
