/*
 * Checks that path_components splits only at forward slashes. It drops empty and "." parts but
 * keeps "..", so leading, trailing or doubled slashes add nothing, and a backslash stays inside
 * its part.
 */
#include "common/path_components.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumavrik {
namespace {

TEST(PathComponents, SplitsAtSlashesLeavingOutEmptyAndDotParts) {
  struct Case {
    std::string path;
    std::vector<std::string_view> parts;
  };
  for (const auto& [path, parts] : std::vector<Case>{{"", {}},
                                                     {"/", {}},
                                                     {"a", {"a"}},
                                                     {"/home//u/./saves/", {"home", "u", "saves"}},
                                                     {"./a/../b", {"a", "..", "b"}},
                                                     {"a\\b/c", {"a\\b", "c"}}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path_components(path), parts);
  }
}

}  // namespace
}  // namespace lumavrik
