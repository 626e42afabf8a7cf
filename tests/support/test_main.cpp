// The main of the C++ test programs. Every test runs in a home of its own (HOME and the XDG folders
// below a temporary folder, no keyring, and an empty folder where emulator detection looks for the
// system's program folders), made before it starts and removed after it, so neither a test nor a
// program it starts can write into the folders of whoever runs the tests, nor find the emulators
// installed on the machine there. As a guard,
// the data folder of the home the tests were started in is watched: a test that changes it is
// named and the run fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"
#include "support/test_home.hpp"

namespace lumavrik::testing {
namespace {

namespace fs = std::filesystem;

fs::path resolve_starting_data_folder() {
  fs::path data_home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    data_home = data;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    data_home = fs::path(home) / ".local" / "share";
  else
    return {};
  return data_home / "com.caldrenvoss.lumavrik";
}

fs::path& starting_folder() {
  static fs::path folder;
  return folder;
}

fs::path& home_root() {
  static fs::path root;
  return root;
}

// Each entry of the folder (not below it) with its size and modification time; nothing when
// there is no folder. The log, the settings and the library all lie at its top.
using FolderState = std::optional<std::map<std::string, std::pair<std::uintmax_t, std::int64_t>>>;

FolderState folder_state(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::nullopt;
  std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> entries;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    entries[it->path().filename().string()] = {static_cast<std::uintmax_t>(st.st_size),
                                               st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return entries;
}

// HOME, the XDG folders and the detection's system root below one temporary folder, and no
// keyring, until the end of the test.
class OwnHome {
 public:
  OwnHome() {
    const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_STATE_HOME", "state"},
                                                           {"LUMAVRIK_DETECTION_ROOT", "system"}};
    for (const auto& [variable, name] : folders) {
      fs::create_directories(root_ / name);
      variables_.push_back(std::make_unique<ScopedEnv>(variable, (root_ / name).string()));
    }
    variables_.push_back(std::make_unique<ScopedEnv>("LUMAVRIK_SECRET_STORE", "none"));
  }
  const fs::path& root() const { return root_.path(); }

 private:
  TempFolder root_;
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

class OwnHomePerTest final : public ::testing::EmptyTestEventListener {
 public:
  explicit OwnHomePerTest(std::vector<std::string>& leaks) : leaks_(leaks) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    before_ = folder_state(starting_data_folder());
    home_.emplace();
    home_root() = home_->root();
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    home_.reset();
    home_root().clear();
    if (folder_state(starting_data_folder()) == before_) return;
    leaks_.push_back(std::string(test.test_suite_name()) + "." + test.name());
    before_ = folder_state(starting_data_folder());
  }

 private:
  std::vector<std::string>& leaks_;
  FolderState before_;
  std::optional<OwnHome> home_;
};

}  // namespace

const fs::path& starting_data_folder() {
  return starting_folder();
}

const fs::path& own_home_root() {
  return home_root();
}

}  // namespace lumavrik::testing

int main(int argc, char** argv) {
  using namespace lumavrik::testing;
  starting_folder() = resolve_starting_data_folder();
  ::testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> leaks;
  if (!std::getenv(kInheritedHome))
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnHomePerTest(leaks));
  int result = RUN_ALL_TESTS();
  if (leaks.empty()) return result;
  std::fprintf(stderr, "\n*** Tests changed %s, the data folder of the home the tests were started in:\n",
               starting_data_folder().c_str());
  for (const auto& name : leaks) std::fprintf(stderr, "***   %s\n", name.c_str());
  std::fprintf(stderr, "*** Each test must keep to the home it is given.\n");
  return 1;
}
