/*
 * A test that always succeeds, so it passes whenever this test program builds, links and runs.
 */
#include <gtest/gtest.h>
TEST(WindowBuild, Links) { SUCCEED(); }
