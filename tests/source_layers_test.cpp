// The subsystem folders form layers: a folder includes headers from its own layer or the layers
// below it, never from above, so the core can be read (and built) from the bottom up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace lumavrik {
namespace {

namespace fs = std::filesystem;

// Folders on one rank may use each other; a higher rank may use every lower one.
const std::map<std::string, int> kRanks = {
    {"common", 0},  {"platform", 1}, {"settings", 2}, {"library", 3},
    {"engines", 4}, {"metadata", 4}, {"android", 4},  {"shell", 5},
};

TEST(SourceLayers, NoFolderIncludesAHeaderOfAFolderAboveIt) {
  const fs::path src = fs::path(LUMAVRIK_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/)re");
  std::vector<std::string> upward;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".hpp" && ext != ".cpp") continue;
    auto folder = entry.path().lexically_relative(src).begin()->string();
    auto rank = kRanks.find(folder);
    if (rank == kRanks.end()) {
      upward.push_back(folder + " has no rank");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, include)) continue;
      auto used = kRanks.find(match[1].str());
      if (used != kRanks.end() && used->second > rank->second)
        upward.push_back(entry.path().lexically_relative(src).string() + ": " + line);
    }
  }
  EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}

}  // namespace
}  // namespace lumavrik
