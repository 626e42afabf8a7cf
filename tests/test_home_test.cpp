// The home every test runs in (tests/support/test_main.cpp): a test that forgets to make one of its
// own still writes nowhere near the home the tests were started in.
#include "support/test_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "settings/app_data.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::testing {
namespace {

namespace fs = std::filesystem;

bool below(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Size and modification time of a file, or nothing when it is absent.
std::optional<std::pair<off_t, std::int64_t>> file_state(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

TEST(TestHome, EveryTestRunsInAHomeOfItsOwnAndTheProgramsLogStaysThere) {
  const auto& own = own_home_root();
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(below(own, fs::temp_directory_path())) << own;
  for (const char* variable :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* value = std::getenv(variable);
    ASSERT_NE(value, nullptr) << variable;
    EXPECT_TRUE(below(value, own)) << variable << "=" << value;
  }
  EXPECT_STREQ(std::getenv("LUMAVRIK_SECRET_STORE"), "none");

  const auto real_log = starting_data_folder() / "lumavrik.log";
  const auto before = file_state(real_log);
  auto folder = settings::app_data_dir();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(below(*folder, own)) << *folder;
  EXPECT_NE(*folder, starting_data_folder());
  settings::app_log("INFO", "a line of a test");
  EXPECT_NE(read_file(*folder / "lumavrik.log").find("a line of a test"), std::string::npos);
  EXPECT_EQ(file_state(real_log), before) << real_log;
}

}  // namespace
}  // namespace lumavrik::testing
