/*
 * Checks that a Crew runs the given job exactly once per member in every phase, with member 0 on
 * the calling thread. A crew asked for zero members still has one. An exception thrown by any
 * member comes out of run only after all members have ended, and the crew then serves later phases
 * without throwing it again.
 */
#include "common/crew.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace lumavrik {
namespace {

TEST(Crew, EachPhaseRunsEveryMemberOnceTheFirstOnTheCallersThread) {
  for (std::size_t size : {0u, 1u, 4u}) {
    SCOPED_TRACE(size);
    Crew crew(size);
    // A size of zero is raised to one member, so the caller's thread alone runs each phase.
    const std::size_t members = std::max<std::size_t>(size, 1);
    EXPECT_EQ(crew.size(), members);
    for (int phase = 0; phase < 3; ++phase) {
      std::vector<std::atomic<int>> runs(members);
      std::thread::id first;
      crew.run([&](std::size_t i) {
        ++runs[i];
        if (i == 0) first = std::this_thread::get_id();
      });
      for (auto& count : runs) EXPECT_EQ(count.load(), 1);
      EXPECT_EQ(first, std::this_thread::get_id());
    }
  }
}

TEST(Crew, AFailureOnAnyMemberIsThrownOnceAllHaveEndedAndTheCrewServesOn) {
  Crew crew(4);
  std::atomic<int> ended = 0;
  EXPECT_THROW(crew.run([&](std::size_t i) {
    ++ended;
    if (i == 2) throw std::runtime_error("member 2");
  }),
               std::runtime_error);
  // All four members ran, even though member 2 threw, before run rethrew its error.
  EXPECT_EQ(ended.load(), 4);
  // The failure is not thrown again by the next phase.
  std::atomic<int> next = 0;
  EXPECT_NO_THROW(crew.run([&](std::size_t) { ++next; }));
  EXPECT_EQ(next.load(), 4);
}

}  // namespace
}  // namespace lumavrik
