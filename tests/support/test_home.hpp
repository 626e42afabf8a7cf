// The home each test runs in, given by the test programs' main (test_main.cpp).
#pragma once

#include <filesystem>

namespace lumavrik::testing {

// The data folder of the home the test program was started in, as the program would resolve it
// (XDG_DATA_HOME, else HOME/.local/share), read before any test ran. No test may change it.
const std::filesystem::path& starting_data_folder();

// Set in the environment of a test program that a test runs as its child: that program keeps the
// home it was given, the test's own.
inline constexpr const char* kInheritedHome = "LUMAVRIK_TEST_INHERITED_HOME";

// The temporary folder below which the running test's HOME and XDG folders lie.
const std::filesystem::path& own_home_root();

}  // namespace lumavrik::testing
