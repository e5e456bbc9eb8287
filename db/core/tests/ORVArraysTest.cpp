/*
 * Exercises the integer array, the bit array, the block header array and the null flag and name
 * helpers through their public members. Results are checked against worked values, and the bit
 * array also against a simple model under random edits. Bad arguments and damaged streams are run
 * through CodeOf, which turns the raised EORVException into its error number so that the exact
 * code can be compared. The tests share no state, and each builds its own arrays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/core/tests/DbCoreTestSupport.h"

namespace {

using dbcore_test::CodeOf;

// Items can be longer than the part in use, so only the first ItemCount entries are copied.
std::vector<std::int32_t> ItemsOf(const TORVIntegerArray& a) {
  return std::vector<std::int32_t>(a.Items.begin(), a.Items.begin() + a.ItemCount);
}

TEST(ORVIntegerArrayTest, GrowthAndShrinkPolicy) {
  TORVIntegerArray a(0, 1000, 10);
  a.Append(1);
  // The expected figures fit a step that doubles before each growth: 10 becomes 20, giving room
  // for 20, then 20 becomes 40, giving 60 when item 21 arrives.
  EXPECT_EQ(a.AllocItemCount, 20);
  for (int i = 2; i <= 21; ++i) a.Append(i);
  EXPECT_EQ(a.AllocItemCount, 60);
  EXPECT_EQ(a.AllocBy, 40);
  for (int i = 22; i <= 5000; ++i) a.Append(i);
  // The doubling stops at the limit given as the second constructor argument.
  EXPECT_EQ(a.AllocBy, 1000);

  TORVIntegerArray b(100, 1000, 10);
  EXPECT_EQ(b.AllocItemCount, 100);
  // Index 99 is valid because the array starts with 100 items, not just room for them. Removing
  // one item keeps the memory, while SetSize(50) below gives half of it back.
  b.Delete(99);
  EXPECT_EQ(b.AllocItemCount, 100);
  b.SetSize(50);
  EXPECT_EQ(b.AllocItemCount, 50);
  // Items that come back after a shrink read 0.
  b.Items[40] = 7;
  b.SetSize(30);
  b.SetSize(45);
  EXPECT_EQ(b.Items[40], 0);
}

TEST(ORVIntegerArrayTest, EditingAndIndexChecks) {
  TORVIntegerArray a(0, 100, 10);
  for (int v : {10, 20, 30, 40}) a.Append(v);
  a.Insert(1, 15);
  // A position past the end appends, so 50 lands after 40; only a negative position is refused, as
  // checked further down.
  a.Insert(99, 50);
  EXPECT_EQ(ItemsOf(a), (std::vector<std::int32_t>{10, 15, 20, 30, 40, 50}));
  // The target is the index the item has after the move: 10 goes to index 3 and the items between
  // shift one place left. The second move, from 4 to 1, shifts them right.
  a.MoveTo(0, 3);
  EXPECT_EQ(ItemsOf(a), (std::vector<std::int32_t>{15, 20, 30, 10, 40, 50}));
  a.MoveTo(4, 1);
  EXPECT_EQ(ItemsOf(a), (std::vector<std::int32_t>{15, 40, 20, 30, 10, 50}));
  a.Delete(0);
  EXPECT_EQ(a.IndexOf(10), 3);
  EXPECT_FALSE(a.IsValueExists(15));
  std::int32_t out[2];
  a.CopyTo(out, 1, 2);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[1], 30);
  TORVIntegerArray copy(0, 100, 10);
  copy.Assign(a);
  EXPECT_EQ(ItemsOf(copy), ItemsOf(a));

  // Five items remain here, so 5 is the first index out of range.
  EXPECT_EQ(CodeOf([&] { a.Delete(5); }), ORVErInvalidItemNo);
  EXPECT_EQ(CodeOf([&] { a.Delete(-1); }), ORVErInvalidItemNo);
  EXPECT_EQ(CodeOf([&] { a.MoveTo(0, 5); }), ORVErInvalidItemNo);
  EXPECT_EQ(CodeOf([&] { a.Insert(-1, 0); }), ORVErInvalidItemNo);
  // Index 4 is valid by itself, but two items from there would need index 5 as well.
  EXPECT_EQ(CodeOf([&] { a.CopyTo(out, 4, 2); }), ORVErInvalidItemNo);
  EXPECT_EQ(CodeOf([&] { a.SetSize(-1); }), ORVErInvalidItemNo);
}

TEST(ORVBitsArrayTest, EdgeCases) {
  TORVBitsArray b;
  b.SetSize(10);
  for (int bit : {1, 3, 9}) b.SetBit(bit, true);
  // Setting a bit that is already set must not raise the count, which stays at 3.
  b.SetBit(3, true);
  EXPECT_EQ(b.NonZeroBitCount(), 3);
  // Positions count the set bits from 0: with bits 1, 3 and 9 set, position 2 is bit 9.
  EXPECT_EQ(b.GetBitNoByBitPosition(2), 9);
  EXPECT_EQ(b.GetBitPositionByBitNo(3), 1);
  // Bit 4 is clear, so the answer is the position of the nearest set bit below it, bit 3. Bit 0
  // has none at or below it and gives -1.
  EXPECT_EQ(b.GetBitPositionByBitNo(4), 1);
  EXPECT_EQ(b.GetBitPositionByBitNo(0), -1);
  std::int32_t found = -1;
  // The first argument asks for the first or last set bit and makes the start number irrelevant;
  // the second chooses forward or backward. The start itself is left out: forward from 3 finds 9,
  // backward from 3 finds 1.
  EXPECT_TRUE(b.Find(false, true, found, 3));
  EXPECT_EQ(found, 9);
  EXPECT_TRUE(b.Find(true, false, found, 0));
  EXPECT_EQ(found, 9);
  EXPECT_TRUE(b.Find(false, false, found, 3));
  EXPECT_EQ(found, 1);
  EXPECT_FALSE(b.Find(false, false, found, 1));
  EXPECT_TRUE(b.FindBit(false, found));
  EXPECT_EQ(found, 0);

  EXPECT_EQ(CodeOf([&] { b.GetBit(10); }), ORVErInvalidBitNumber);
  EXPECT_EQ(CodeOf([&] { b.GetBit(-1); }), ORVErInvalidBitNumber);
  EXPECT_EQ(CodeOf([&] { b.SetBit(-3, true); }), ORVErInvalidBitNoInSetBit);
  // Three bits are set, so positions end at 2 although the array holds 10 bits.
  EXPECT_EQ(CodeOf([&] { b.GetBitNoByBitPosition(3); }), ORVErInvalidBitNoInGetBitNoByBitPosition);
  EXPECT_EQ(CodeOf([&] { b.GetBitPositionByBitNo(10); }), ORVErInvalidBitNoInGetBitPositionByBitNo);

  b.SetAllBits();
  EXPECT_EQ(b.Bits()[0], 0xFF);
  // The whole second byte is filled, although only bits 8 and 9 belong to a size of 10; the count
  // still reports 10.
  EXPECT_EQ(b.Bits()[1], 0xFF);
  EXPECT_EQ(b.NonZeroBitCount(), 10);
  // Growing clears the bits SetAllBits left past the old end.
  b.SetSize(16);
  EXPECT_FALSE(b.GetBit(10));
  EXPECT_EQ(b.GetNonZeroBitCount(), 10);
  EXPECT_EQ(b.NonZeroBitCount(), 10);
  // So does growing again after a shrink, within the memory kept.
  b.SetSize(64);
  b.SetAllBits();
  b.SetSize(3);
  b.SetSize(64);
  // Only bits 0 to 2 outlive the cut to 3; those set above them must not reappear.
  EXPECT_EQ(b.GetNonZeroBitCount(), 3);
  // Grown one bit at a time, as a filter marks the records it finds.
  for (int bit = 64; bit < 100000; ++bit) {
    b.SetSize(bit + 1);
    b.SetBit(bit, bit % 3 == 0);
  }
  // From 64 to 99999 the multiples of 3 run from 66 to 99999, which is 33312 bits; the first 3 are
  // those kept from before.
  EXPECT_EQ(b.GetNonZeroBitCount(), 3 + (100000 - 64 + 2) / 3);
}

// Rank, select, steps to the next set bit either way and the kept count
// against a vector<bool>, through random edits, SetAllBits, shrinks and
// growth (sizes across several words, bits left set past the end).
TEST(ORVBitsArrayTest, RankSelectAndStepsFollowANaiveModel) {
  std::mt19937 rng(42);
  TORVBitsArray b;
  std::vector<bool> model;
  for (int step = 0; step < 3000; ++step) {
    // One step in twenty resizes and one sets all the bits; the others flip into place a single
    // random bit, or do nothing while the array is empty.
    int op = static_cast<int>(rng() % 20);
    if (op == 0) {
      int n = static_cast<int>(rng() % 200);
      b.SetSize(n);
      // New entries are false, matching the rule that growth brings in clear bits.
      model.resize(static_cast<size_t>(n), false);
    } else if (op == 1) {
      b.SetAllBits();
      model.assign(model.size(), true);
    } else if (!model.empty()) {
      int bit = static_cast<int>(rng() % model.size());
      bool v = rng() % 2;
      b.SetBit(bit, v);
      model[static_cast<size_t>(bit)] = v;
    }
    // The set bit numbers in ascending order, rebuilt after each step; rank, select and both
    // searches are read off this list.
    std::vector<int> set;
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i]) set.push_back(static_cast<int>(i));
    ASSERT_EQ(b.NonZeroBitCount(), static_cast<int>(set.size())) << step;
    ASSERT_EQ(b.GetNonZeroBitCount(), static_cast<int>(set.size())) << step;
    // The counts are checked at each step, the costlier walk over all positions only at each
    // tenth.
    if (step % 10) continue;
    for (size_t r = 0; r < set.size(); ++r) ASSERT_EQ(b.GetBitNoByBitPosition(static_cast<int>(r)), set[r]);
    int rank = -1;
    for (size_t i = 0; i < model.size(); ++i) {
      if (model[i]) ++rank;
      ASSERT_EQ(b.GetBitPositionByBitNo(static_cast<int>(i)), rank);
      ASSERT_EQ(b.GetBit(static_cast<int>(i)), model[i]);
    }
    const int size = static_cast<int>(model.size());
    // The range goes one past the array at both ends, since Find must accept -1 and size as
    // starting points.
    for (int from = -1; from <= size; ++from) {
      // The first entry above from is the next bit, and the entry before the first one not below
      // from is the prior bit. With bits 1, 3 and 9 and from = 3, that gives 9 and 1.
      auto next = std::upper_bound(set.begin(), set.end(), from);
      auto prior = std::lower_bound(set.begin(), set.end(), from);
      std::int32_t found = -2;
      ASSERT_EQ(b.Find(false, true, found, from), next != set.end()) << step << " " << from;
      if (next != set.end()) {
        ASSERT_EQ(found, *next) << step << " " << from;
      }
      ASSERT_EQ(b.Find(false, false, found, from), prior != set.begin()) << step << " " << from;
      if (prior != set.begin()) {
        ASSERT_EQ(found, *std::prev(prior)) << step << " " << from;
      }
    }
    std::int32_t first = -2, last = -2;
    ASSERT_EQ(b.Find(true, true, first, 0), !set.empty());
    ASSERT_EQ(b.Find(true, false, last, 0), !set.empty());
    if (!set.empty()) {
      ASSERT_EQ(first, set.front());
      ASSERT_EQ(last, set.back());
    }
  }
}

TEST(ORVBitsArrayTest, StreamFormAndDamagedStreams) {
  TORVBitsArray b;
  b.SetSize(10);
  b.SetBit(1, true);
  b.SetBit(9, true);
  TORVMemoryStream s;
  b.SaveToStream(s);
  // Both numbers are 4 bytes, lowest byte first: the size 10, then the count 2. Two bytes of bits
  // follow, with bit 1 as 0x02 in the first and bit 9 as 0x02 in the second.
  const std::uint8_t golden[] = {10, 0, 0, 0, 2, 0, 0, 0, 0x02, 0x02};
  ASSERT_EQ(s.Size(), 10);
  EXPECT_EQ(std::memcmp(s.Memory(), golden, 10), 0);

  TORVBitsArray back;
  s.SetPosition(0);
  back.LoadFromStream(s);
  EXPECT_EQ(back.Size(), 10);
  EXPECT_EQ(back.GetBitNoByBitPosition(1), 9);

  // Loads the bytes into a fresh array and returns the error code raised, or 0 if they were
  // accepted.
  auto load = [](std::vector<std::uint8_t> bytes) {
    TORVMemoryStream m;
    dbcore_test::FillStream(m, bytes);
    TORVBitsArray a;
    return CodeOf([&] { a.LoadFromStream(m); });
  };
  // The first three streams are cut inside the size, inside the count and inside the bits in turn,
  // so each stage of the read reports its own code.
  EXPECT_EQ(load({10, 0, 0}), ORVErInvalidNumberBits);
  EXPECT_EQ(load({10, 0, 0, 0, 2, 0}), ORVErInvalidNumberSetBits);
  EXPECT_EQ(load({10, 0, 0, 0, 2, 0, 0, 0, 0x02}), ORVErCannotReadStreamInBitsArrayLoadFromStream);
  EXPECT_EQ(load({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}),
            ORVErCannotReadStreamInBitsArrayLoadFromStream);                          // 2^31 bits claimed, none there
  EXPECT_EQ(load({0xF6, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), ORVErInvalidNumberBits);      // negative count
  EXPECT_EQ(load({10, 0, 0, 0, 9, 0, 0, 0, 0x02, 0x02}), ORVErInvalidNumberSetBits);  // wrong set-bit count
  // An empty array cannot have a set bit, so the count is checked even when no bits follow.
  EXPECT_EQ(load({0, 0, 0, 0, 1, 0, 0, 0}), ORVErInvalidNumberSetBits);
}

TEST(ORVHeadersArrayTest, FindPosition) {
  TORVCompressedStreamBlockHeadersArray a;
  EXPECT_EQ(a.FindPosition(5), 0);
  // Item i starts at position i * 100. Going from 0 to 25 items also makes the array grow while it
  // is being filled.
  for (int i = 0; i < 25; ++i) a.AppendItem(TORVCompressedStreamBlockHeader{i, i, 0, 20 + i}, i * 100);
  EXPECT_EQ(a.ItemCount, 25);
  EXPECT_EQ(a.Items[3].CompressedSize, 3);
  EXPECT_EQ(a.FindPosition(-5), 0);
  EXPECT_EQ(a.FindPosition(0), 0);
  // The result is the last item that starts at or before the position, so 250 lies in item 2 and
  // 300 begins item 3. Positions before the start give 0, those beyond the last start give 24.
  EXPECT_EQ(a.FindPosition(250), 2);
  EXPECT_EQ(a.FindPosition(300), 3);
  EXPECT_EQ(a.FindPosition(1000000), 24);
}

TEST(ORVTypesArraysTest, NullFlagsAndTemporaryNames) {
  std::uint8_t buf[2] = {};
  SetNullFlag(true, 9, buf);
  // Flag 9 lives in byte 9 / 8 = 1 at bit 9 % 8 = 1, hence 0x02.
  EXPECT_EQ(buf[1], 0x02);
  EXPECT_TRUE(CheckNullFlag(9, buf));
  SetNullFlag(false, 9, buf);
  EXPECT_FALSE(CheckNullFlag(9, buf));

  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string n = GetTemporaryName("T");
    // One character of prefix and 38 for the part in braces, the braces included.
    ASSERT_EQ(n.size(), 39u);
    ASSERT_EQ(n[1], '{');
    ASSERT_EQ(n.back(), '}');
    names.insert(n);
  }
  // The set drops duplicates, so 50 entries mean that no name came twice.
  EXPECT_EQ(names.size(), 50u);
}

}  // namespace
