#include "db/storage/ORVSearchConditions.h"

#include <algorithm>

#include "db/storage/ORVBaseEngineManagers.h"

namespace {

// One cell of the merge table, for one sign of the key comparison.
enum TMerge : std::uint8_t {
  mNone,        // no record meets both
  mFirst,       // condition1 stays, condition2 goes
  mSecond,      // condition2's content replaces condition1
  mMin,         // the one with fewer columns (condition1 on a tie)
  mMax,         // the one with more columns (condition1 on a tie)
  mKeep,        // both stay
  mFirstIfK1Max,   // mFirst when k1 is the larger count, else mKeep
  mSecondIfK2Max,  // mSecond when k2 is the larger count, else mKeep
  mNoneIfK1Min,    // mNone when k1 is the smaller count, else mKeep
  mNoneIfK2Min,    // mNone when k2 is the smaller count, else mKeep
  mEqualIfSameK,   // k1 = k2: the max, turned into an equality; else mKeep
};

// [condition1 - scEqual][condition2 - scEqual][c < 0, c = 0, c > 0]
constexpr TMerge kMergeTable[5][5][3] = {
    // condition1 scEqual
    {{mNone, mMax, mNone},
     {mFirst, mNone, mNone},
     {mNone, mNone, mFirst},
     {mFirst, mFirstIfK1Max, mNone},
     {mNone, mFirstIfK1Max, mFirst}},
    // condition1 scLower
    {{mNone, mNone, mSecond},
     {mFirst, mMin, mSecond},
     {mNone, mNone, mKeep},
     {mFirst, mFirst, mSecond},
     {mNone, mNoneIfK1Min, mKeep}},
    // condition1 scGreater
    {{mSecond, mNone, mNone},
     {mKeep, mNone, mNone},
     {mSecond, mMin, mFirst},
     {mKeep, mNoneIfK1Min, mNone},
     {mSecond, mFirst, mFirst}},
    // condition1 scLowerEqual
    {{mNone, mSecondIfK2Max, mSecond},
     {mFirst, mKeep, mSecond},
     {mNone, mNoneIfK2Min, mKeep},
     {mFirst, mMax, mSecond},
     {mNone, mEqualIfSameK, mKeep}},
    // condition1 scGreaterEqual
    {{mSecond, mSecondIfK2Max, mNone},
     {mKeep, mNoneIfK2Min, mNone},
     {mSecond, mSecond, mFirst},
     {mKeep, mEqualIfSameK, mNone},
     {mSecond, mMax, mFirst}},
};

bool IsStrict(TORVSearchCondition c) { return c == scLower || c == scGreater; }

}  // namespace

bool CanBeCorrectlyMerged(const TORVScanSearchCondition& condition1, const TORVScanSearchCondition& condition2) {
  // Prefix comparisons order differently from whole values: keep both.
  if (condition1.PartialCompare || condition2.PartialCompare) return false;
  if (condition1.Condition == scEqual && IsStrict(condition2.Condition))
    return condition1.KeyFieldCount >= condition2.KeyFieldCount;
  if (condition2.Condition == scEqual && IsStrict(condition1.Condition))
    return condition2.KeyFieldCount >= condition1.KeyFieldCount;
  return true;
}

void MergeSearchConditions(std::int32_t keyCompare, TORVScanSearchCondition& condition1,
                           const TORVScanSearchCondition& condition2, bool& incompatible, bool& haveBeenMerged) {
  incompatible = false;
  haveBeenMerged = false;
  if (condition1.Condition == scNone || condition2.Condition == scNone) return;
  const std::int32_t k1 = condition1.KeyFieldCount, k2 = condition2.KeyFieldCount;
  const int sign = keyCompare < 0 ? 0 : (keyCompare == 0 ? 1 : 2);
  TMerge m = kMergeTable[condition1.Condition - scEqual][condition2.Condition - scEqual][sign];
  const std::int32_t kMax = std::max(k1, k2), kMin = std::min(k1, k2);
  switch (m) {
    case mFirstIfK1Max: m = k1 == kMax ? mFirst : mKeep; break;
    case mSecondIfK2Max: m = k2 == kMax ? mSecond : mKeep; break;
    case mNoneIfK1Min: m = k1 == kMin ? mNone : mKeep; break;
    case mNoneIfK2Min: m = k2 == kMin ? mNone : mKeep; break;
    case mMin: m = k2 < k1 ? mSecond : mFirst; break;
    case mMax: m = k2 > k1 ? mSecond : mFirst; break;
    case mEqualIfSameK:
      if (k1 != k2) {
        m = mKeep;
      } else {
        condition1.Condition = scEqual;
        haveBeenMerged = true;
        return;
      }
      break;
    default: break;
  }
  switch (m) {
    case mNone: incompatible = true; break;
    case mFirst: haveBeenMerged = true; break;
    case mSecond:
      condition1.Assign(condition2);
      haveBeenMerged = true;
      break;
    default: break;
  }
}

void MergeAndCheckSearchConditionsCompatibility(TORVIndex& index, TORVScanSearchCondition& condition1,
                                                const TORVScanSearchCondition& condition2, bool& incompatible,
                                                bool& haveBeenMerged) {
  incompatible = haveBeenMerged = false;
  if (condition1.Condition == scNone || condition2.Condition == scNone) return;
  const std::int32_t c = index.CompareRecordBuffersByIndex(
      condition1.KeyRecordBuffer, condition2.KeyRecordBuffer,
      std::min(condition1.KeyFieldCount, condition2.KeyFieldCount));
  MergeSearchConditions(c, condition1, condition2, incompatible, haveBeenMerged);
}

bool IsEqualConditions(TORVIndex& index, const TORVScanSearchCondition& condition1,
                       const TORVScanSearchCondition& condition2) {
  return condition1.IndexID == condition2.IndexID && condition1.Condition != scNone &&
         condition1.Condition == condition2.Condition && condition1.KeyFieldCount == condition2.KeyFieldCount &&
         index.CompareRecordBuffersByIndex(condition1.KeyRecordBuffer, condition2.KeyRecordBuffer,
                                           condition1.KeyFieldCount) == 0;
}

double IndexScanCost(std::int64_t n, double entrySize, double pageDataSize, double diskRecordSize, bool readRecords,
                     bool otherIndex) {
  const double count = static_cast<double>(n);
  double cost = count * entrySize / pageDataSize;
  if (readRecords || otherIndex) cost += count * diskRecordSize / pageDataSize;
  if (otherIndex) cost += count * entrySize / pageDataSize;
  return cost;
}

double FullScanCost(std::int64_t remaining, bool throughIndex, double diskRecordSize, double pageDataSize) {
  const double r = static_cast<double>(std::max<std::int64_t>(remaining, 0));
  return throughIndex ? r : r * diskRecordSize / pageDataSize;
}
