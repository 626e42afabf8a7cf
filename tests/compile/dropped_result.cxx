// Must not compile: an error dropped without a word.
#include "common/result.hpp"

namespace {
lumavrik::Status save() { return lumavrik::fail("disk full"); }
lumavrik::Result<int> count() { return 1; }
}  // namespace

int main() {
  save();
  count();
  return 0;
}
