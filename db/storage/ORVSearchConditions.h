// Merging index conditions of a record search: two comparisons on the same
// index either contradict each other (no record meets both), collapse into
// one, or both stay. The outcome depends on the two comparisons, on how
// their keys compare over the columns both compare (c < 0, c = 0, c > 0)
// and on which compares more leading columns; the table in
// ORVSearchConditions.cpp holds it as data.
//
// Threads: pure functions. Failure: none of their own.
#pragma once

#include <cstdint>

#include "db/storage/ORVBaseEngineConditions.h"

class TORVIndex;

// False when one is an equality and the other a strict bound over more
// columns, or when either compares strings as prefixes.
bool CanBeCorrectlyMerged(const TORVScanSearchCondition& condition1, const TORVScanSearchCondition& condition2);

// `keyCompare` is the comparison of condition1's key with condition2's key
// over the columns both compare. A merge leaves the result in condition1.
void MergeSearchConditions(std::int32_t keyCompare, TORVScanSearchCondition& condition1,
                           const TORVScanSearchCondition& condition2, bool& incompatible, bool& haveBeenMerged);

// The same, comparing the keys through the conditions' index.
void MergeAndCheckSearchConditionsCompatibility(TORVIndex& index, TORVScanSearchCondition& condition1,
                                                const TORVScanSearchCondition& condition2, bool& incompatible,
                                                bool& haveBeenMerged);

// Same index, comparison and column count, and equal keys.
bool IsEqualConditions(TORVIndex& index, const TORVScanSearchCondition& condition1,
                       const TORVScanSearchCondition& condition2);

// Estimated pages read by a range scan of n index entries of entrySize
// bytes; reading the records adds n records of diskRecordSize, and a
// cursor ordered by another index pays for its index once more.
double IndexScanCost(std::int64_t n, double entrySize, double pageDataSize, double diskRecordSize, bool readRecords,
                     bool otherIndex);
// Estimated pages read by reading the `remaining` records from the
// cursor's place: one page per record through an index, else packed.
double FullScanCost(std::int64_t remaining, bool throughIndex, double diskRecordSize, double pageDataSize);
