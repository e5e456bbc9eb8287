/*
 * Checks GUID text conversion and creation, and the seeded random generator. Both have
 * process-wide state, the random byte source and RandSeed, which the tests set to known values to
 * get predictable results. Where the output can't be predicted they check only its form, its range
 * or that no value repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Random.h"

namespace {

TEST(Guid, TextRoundTripAndErrors) {
  TGUID g = StringToGUID("{0123abcd-4567-89AB-cdef-0123456789AB}");
  // Each of the first three groups is read as one number. D4 takes the last two groups byte by
  // byte, so D4[0] is the CD of "cdef".
  EXPECT_EQ(g.D1, 0x0123ABCDu);
  EXPECT_EQ(g.D2, 0x4567);
  EXPECT_EQ(g.D3, 0x89AB);
  EXPECT_EQ(g.D4[0], 0xCD);
  EXPECT_EQ(g.D4[7], 0xAB);
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
  for (const char* bad : {"", "0123ABCD-4567-89AB-CDEF-0123456789AB", "{0123ABCD-4567-89AB-CDEF-0123456789A}",
                          "{0123ABCD-4567-89AB-CDEF-0123456789AG}", "{0123ABCD+4567-89AB-CDEF-0123456789AB}",
                          "{0123ABCD-4567-89AB-CDEF-0123456789ABC}", "{+123ABCD-4567-89AB-CDEF-0123456789AB}"})
    EXPECT_THROW(StringToGUID(bad), EConvertError) << bad;
}

TEST(Guid, CreateTakesItsBytesFromTheSource) {
  rtl::SetRandomBytesSource([](std::uint8_t* out, std::size_t n) { std::memset(out, 0xFF, n); });
  // With all source bits set, the digits that are not F show what CreateGUID fixes itself: version
  // 4, and the variant bits 10, which turn F into B.
  EXPECT_EQ(GUIDToString(CreateGUID()), "{FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF}");
  // Drops the constant source; with it still in place the hundred GUIDs below would be equal.
  rtl::SetRandomBytesSource(nullptr);
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string s = GUIDToString(CreateGUID());
    EXPECT_EQ(s.size(), 38u);
    // The version digit: it follows the brace, 8 digits, a dash, 4 digits and another dash.
    EXPECT_EQ(s[15], '4');
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Guid, CountedGuidsDifferAcrossCallsAndThreads) {
  std::vector<std::string> first, second;
  auto make = [](std::vector<std::string>& out) {
    for (int i = 0; i < 1000; ++i) out.push_back(GUIDToString(CreateCountedGUID()));
  };
  // Each thread fills its own vector, so no lock is needed, but second may be read only after the
  // join.
  std::thread other(make, std::ref(second));
  make(first);
  other.join();
  std::set<std::string> seen(first.begin(), first.end());
  seen.insert(second.begin(), second.end());
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(first[0].size(), 38u);
}

TEST(Random, SeededSequencesRepeatAndStayInRange) {
  RandSeed = 42;
  std::vector<int> first;
  for (int i = 0; i < 50; ++i) first.push_back(Random(10));
  RandSeed = 42;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Random(10), first[static_cast<size_t>(i)]);
  std::set<int> values(first.begin(), first.end());
  EXPECT_GT(values.size(), 5u);
  EXPECT_GE(*values.begin(), 0);
  EXPECT_LT(*values.rbegin(), 10);
  // The generator's first steps from seed 0: 1, then 1 * 134775813 + 1.
  RandSeed = 0;
  // The seed steps from 0 to 1 first, and 1 scaled from 2^32 down to 2^30 is below one, hence 0.
  EXPECT_EQ(Random(1 << 30), 0);
  EXPECT_EQ(RandSeed, 1u);
  // Random() gives the new seed divided by 2^32; multiplying by that brings back the whole seed.
  EXPECT_EQ(static_cast<std::uint32_t>(Random() * 4294967296.0), 134775814u);
  EXPECT_EQ(Random(0), 0);
  // From here the seed is unknown, so only the range can be checked.
  Randomize();
  double d = Random();
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
}

}  // namespace
