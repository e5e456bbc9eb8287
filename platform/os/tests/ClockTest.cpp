/*
 * Checks that code which waits can run against a substituted clock without real delay, that the
 * system clock does sleep, and that random numbers stay below their bound.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/os/Clock.h"

namespace {

TEST(ClockTest, FakeClockAdvancesOnlyWhenCodeSleeps) {
  os::FakeClock fake(1000);
  os::Clock* previous = os::SetClock(&fake);
  // A retry loop of the engine's shape: up to 90 seconds, one second apart.
  os::Clock& clock = os::GetClock();
  int64_t start = clock.NowMs();
  int tries = 0;
  while (clock.NowMs() - start < 90000) {
    ++tries;
    clock.Sleep(1000);
  }
  EXPECT_EQ(90, tries);
  EXPECT_EQ(91000, fake.NowMs());
  EXPECT_EQ(90000, fake.SleptMs());
  fake.Advance(5);
  EXPECT_EQ(91005, clock.NowMs());
  // The fake lives in this test's frame, so the global clock must be put back before it goes out
  // of scope.
  os::SetClock(previous);
  EXPECT_NE(&os::GetClock(), &fake);
}

TEST(ClockTest, SystemClockIsMonotonicAndSleeps) {
  os::SystemClock clock;
  int64_t before = clock.NowMs();
  clock.Sleep(20);
  EXPECT_GE(clock.NowMs() - before, 20);
}

TEST(ClockTest, RandomStaysInRangeAndFakeRepeats) {
  os::FakeRandom a(7), b(7);
  std::set<uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    uint64_t x = a.Next(10);
    EXPECT_LT(x, 10u);
    EXPECT_EQ(x, b.Next(10));
    seen.insert(x);
  }
  // With a fixed seed, 200 draws give the same outcome on each run.
  EXPECT_EQ(10u, seen.size());
  EXPECT_EQ(0u, a.Next(0));
  for (int i = 0; i < 100; ++i) EXPECT_LT(os::GetRandom().Next(3), 3u);
}

}  // namespace
