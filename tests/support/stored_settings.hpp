// The settings file of a test's home, read and written as the program does.
#pragma once

#include <gtest/gtest.h>

#include "settings/settings_file.hpp"

namespace lumavrik::testing {

// The stored record; a failed read fails the test and gives the default record.
inline settings::Settings stored_settings() {
  auto stored = settings::read_settings_file(*settings::settings_path());
  EXPECT_TRUE(stored) << stored.error();
  return stored.value_or(settings::Settings{});
}

inline void store_settings(const settings::Settings& record) {
  ASSERT_TRUE(settings::write_settings_file(*settings::settings_path(), record));
}

}  // namespace lumavrik::testing
