// Merging index conditions, against a brute-force oracle over every key
// tuple of a small two-column domain.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>

#include "db/storage/ORVSearchConditions.h"

namespace {

using Tuple = std::array<std::uint8_t, 2>;

// Lexicographic order over the first `count` columns only, so {2, 1} and {2, 3} compare equal at
// count 1.
int CompareKeys(const Tuple& a, const Tuple& b, int count) {
  for (int i = 0; i < count; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The key acts as a prefix: with count 1, scGreater on {2, 3} needs a > 2, so {2, 4} does not
// match. An operator outside the five cases matches everything.
bool Meets(const Tuple& t, TORVSearchCondition op, const Tuple& key, int count) {
  const int c = CompareKeys(t, key, count);
  switch (op) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return true;
  }
}

// Tuples of the domain {0..4}^2 that meet the condition.
std::set<Tuple> Matches(const TORVScanSearchCondition& c) {
  // Both bytes are read even for a one-column condition; Meets then ignores the second.
  Tuple key{c.KeyRecordBuffer[0], c.KeyRecordBuffer[1]};
  std::set<Tuple> out;
  for (std::uint8_t a = 0; a < 5; ++a)
    for (std::uint8_t b = 0; b < 5; ++b)
      if (Meets({a, b}, c.Condition, key, c.KeyFieldCount)) out.insert({a, b});
  return out;
}

// The key comes by reference so the buffer pointer handed to Assign refers to the caller's tuple,
// which outlives this call.
void Make(TORVScanSearchCondition& c, TORVSearchCondition op, int count, Tuple& key) {
  TORVScanSearchCondition source(true);
  source.Condition = op;
  source.KeyFieldCount = count;
  source.KeyRecordBuffer = key.data();
  source.KeyRecordBufferSize = 2;
  source.IndexID = 7;
  c.Assign(source);
}

TEST(SearchConditionMerge, AgreesWithBruteForceOverEveryPair) {
  const TORVSearchCondition ops[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  std::vector<Tuple> keys;
  // Key values 1 to 3 lie strictly inside the domain 0 to 4, so even a strict bound on one column
  // has tuples on both sides.
  for (std::uint8_t a = 1; a < 4; ++a)
    for (std::uint8_t b = 1; b < 4; ++b) keys.push_back({a, b});
  std::ostringstream wrong;
  int merged = 0, refused = 0;
  for (auto op1 : ops)
    for (int k1 : {1, 2})
      for (Tuple key1 : keys)
        for (auto op2 : ops)
          for (int k2 : {1, 2})
            for (Tuple key2 : keys) {
              TORVScanSearchCondition c1, c2;
              Make(c1, op1, k1, key1);
              Make(c2, op2, k2, key2);
              if (!CanBeCorrectlyMerged(c1, c2)) continue;
              std::set<Tuple> both;
              // The intersection is taken before the merge, because the merge writes its result
              // into c1.
              for (const Tuple& t : Matches(c1))
                if (Matches(c2).count(t)) both.insert(t);
              bool incompatible = false, haveBeenMerged = false;
              // The keys are compared over the columns both conditions use: {1, 2} at one column
              // against {1, 3} at two gives 0.
              MergeSearchConditions(CompareKeys(key1, key2, std::min(k1, k2)), c1, c2, incompatible, haveBeenMerged);
              // An incompatible verdict demands an empty intersection, and a merge demands that c1
              // alone selects exactly the intersection. A pair left unmerged passes.
              const bool ok = incompatible ? both.empty() : (!haveBeenMerged || Matches(c1) == both);
              merged += haveBeenMerged;
              refused += incompatible;
              if (!ok)
                wrong << int(op1) << "/" << k1 << " vs " << int(op2) << "/" << k2 << " keys " << int(key1[0])
                      << int(key1[1]) << " " << int(key2[0]) << int(key2[1]) << (incompatible ? " none" : " merged")
                      << "\n";
            }
  EXPECT_EQ(wrong.str(), "");
  // Without these two counts the loop would also pass if no pair were ever merged or found
  // incompatible.
  EXPECT_GT(merged, 0);
  EXPECT_GT(refused, 0);
}

TEST(SearchConditionMerge, PartialComparesAndWiderStrictBoundsStayApart) {
  Tuple k{1, 7};
  TORVScanSearchCondition eq, lt;
  Make(eq, scEqual, 1, k);
  Make(lt, scLower, 2, k);
  // a = 1 together with (a, b) < (1, 7) means a = 1 and b < 7, which no single condition can
  // express.
  EXPECT_FALSE(CanBeCorrectlyMerged(eq, lt));
  Make(lt, scLower, 1, k);
  EXPECT_TRUE(CanBeCorrectlyMerged(eq, lt));
  lt.PartialCompare = true;
  EXPECT_FALSE(CanBeCorrectlyMerged(eq, lt));
  // a >= 5 and a <= 5 become a = 5.
  Tuple five{5, 0};
  TORVScanSearchCondition ge, le;
  Make(ge, scGreaterEqual, 1, five);
  Make(le, scLowerEqual, 1, five);
  bool incompatible = false, merged = false;
  MergeSearchConditions(0, ge, le, incompatible, merged);
  EXPECT_TRUE(merged);
  EXPECT_EQ(ge.Condition, scEqual);
}

// 1000 records in physical order, 4096-byte pages, 1024-byte records,
// 20-byte index entries: the range scan wins only when it reads fewer pages.
TEST(ScanChoice, CostExample) {
  struct Case {
    std::int64_t range;
    bool otherConditions;
    double indexCost;
    bool rangeScanWins;
  };
  const double full = FullScanCost(1000, false, 1024, 4096);
  EXPECT_DOUBLE_EQ(full, 250.0);
  // With the flag set the expected cost is one per record, instead of 1000 / 4 records a page =
  // 250.
  EXPECT_DOUBLE_EQ(FullScanCost(1000, true, 1024, 4096), 1000.0);
  // The first cost fits 990 / 204.8 entries a page, about 4.8, plus 990 / 4 = 247.5 for the
  // records. Without other conditions only the 4.8 remains.
  for (const Case& c : {Case{990, true, 252.3, false}, Case{900, true, 229.4, true}, Case{990, false, 4.8, true}}) {
    const double cost = IndexScanCost(c.range, 20, 4096, 1024, c.otherConditions, false);
    EXPECT_NEAR(cost, c.indexCost, 0.05) << c.range;
    EXPECT_EQ(cost < full, c.rangeScanWins) << c.range;
  }
}

}  // namespace
