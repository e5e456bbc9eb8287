// The record search of the table data: the conditions of a cursor's view,
// a key lookup or a Locate are gathered, merged and either answered by a
// range scan of one index or by reading the records in the cursor's order.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVBaseExpression.h"
#include "db/storage/ORVPageCache.h"
#include "db/storage/ORVSearchConditions.h"

namespace {

constexpr std::int32_t kNone = -1;

bool IsChosen(std::int32_t i, std::int32_t scanNo, std::int32_t endNo) {
  return (i == scanNo || i == endNo) && i <= 255;
}

// Everything one search works with.
}  // namespace

// A record of the cursor's bitmap in index order and its position in the
// index, as the bitmap numbers it.
struct TORVBitmapStep {
  std::int32_t IndexID = -1;
  std::int32_t TableState = -1;
  TORVPageItemID RecordID{0, 0};
  TORVKeyPath Position;
};

namespace {

struct TSearch {
  TORVTableData& table;
  TORVCursor& cursor;
  std::int32_t sessionID;
  TORVScanSearchConditionArray& conditions;
  std::int32_t scanNo = kNone;
  std::int32_t endNo = kNone;
  bool restart = true;
  bool goForward = true;
  TORVRecordBitmap* bitmap = nullptr;
  bool forceFill = false;
  std::vector<std::uint8_t> buffer = {};

  TORVIndex& Index(std::int32_t indexID) { return *table.FIndexManager->OpenIndex(indexID); }
  TORVScanSearchCondition* Condition(std::int32_t no) {
    return no == kNone ? nullptr : conditions.Items[static_cast<std::size_t>(no)].get();
  }
};

// A search state of an index, freed by the index in every case.
struct TSearchState {
  explicit TSearchState(TORVIndex& index) : index(index), info(index.CreateSearchInfo()) {}
  ~TSearchState() { index.FreeSearchInfo(info); }
  TSearchState(const TSearchState&) = delete;
  TSearchState& operator=(const TSearchState&) = delete;
  TORVIndex& index;
  TORVBTreeSearchInfo* info;
};

bool IsRecordMatchCondition(TSearch& s, const TORVScanSearchCondition& condition, const std::uint8_t* record) {
  if (condition.Condition == scNone) return false;
  const std::int32_t c =
      s.Index(condition.IndexID).CompareRecordBuffersByIndex(record, condition.KeyRecordBuffer, condition.KeyFieldCount);
  switch (condition.Condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

bool NeedToCheckOtherConditions(TSearch& s) {
  if (s.cursor.FilterRecord) return true;
  for (std::int32_t i = 0; i < s.conditions.Count(); ++i) {
    if (i == s.scanNo || i == s.endNo) continue;
    const TORVScanSearchCondition& c = *s.conditions.Items[static_cast<std::size_t>(i)];
    if (c.CreatedFromExpression) continue;
    if (c.Expression && c.Expression->IsEmpty()) continue;
    return true;
  }
  return false;
}

bool IsRecordMatchConditions(TSearch& s, const std::uint8_t* record, const TORVPageItemID& recordID) {
  for (std::int32_t i = 0; i < s.conditions.Count(); ++i) {
    if (i == s.scanNo || i == s.endNo) continue;
    const TORVScanSearchCondition& c = *s.conditions.Items[static_cast<std::size_t>(i)];
    if (c.Expression) {
      if (!c.Expression->IsEmpty() && !c.Expression->GetResult()) return false;
    } else if (!IsRecordMatchCondition(s, c, record)) {
      return false;
    }
  }
  if (!s.cursor.FilterRecord) return true;
  // The dataset's routine sees a record of its own cursor's shape, with the
  // record ID at the bookmark.
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(std::max(s.cursor.FRecordBufferSize, s.table.GetRecordBufferSize())), 0);
  std::memcpy(copy.data(), record, static_cast<std::size_t>(s.table.GetRecordBufferSize()));
  if (s.cursor.FBookmarkOffset >= 0 && s.cursor.FBookmarkOffset + 6 <= static_cast<std::int32_t>(copy.size())) {
    StoreLE(copy.data() + s.cursor.FBookmarkOffset, recordID.PageNo);
    StoreLE(copy.data() + s.cursor.FBookmarkOffset + 4, recordID.PageItemNo);
  }
  const bool accepted = s.cursor.FilterRecord(copy.data(), s.cursor.Dataset);
  s.table.ClearBlobsCacheInRecordBuffer(copy.data());
  return accepted;
}

bool ReadCurrent(TSearch& s, const TORVPageItemID& id) {
  TORVNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = id;
  nav.RecordBuffer = s.buffer.data();
  s.table.FRecordManager->GetRecordBuffer(s.sessionID, nav);
  return nav.GetRecordResult == grrOK;
}

// Reads the records in the cursor's order (`indexID`, -1 physical) from its
// current record (from the first or last with restart) into `buffer` and
// hands each to `visit` until it answers false; false when the reads ran
// off the end.
bool WalkCursorOrder(TORVTableData& table, std::int32_t sessionID, TORVCursor& cursor, bool restart, bool goForward,
                     std::vector<std::uint8_t>& buffer,
                     const std::function<bool(const TORVNavigationInfo&, const TORVIndexPositionCache&)>& visit) {
  TORVNavigationInfo nav;
  nav.GetRecordMode = goForward ? grmNext : grmPrior;
  nav.IndexID = cursor.FIndexID;
  nav.RecordID = cursor.CurrentRecordID;
  nav.RecordBuffer = buffer.data();
  nav.FirstPosition = restart && goForward;
  nav.LastPosition = restart && !goForward;
  if (!restart && nav.IndexID != kNone) {
    // The index looks the current record up by its key.
    TORVNavigationInfo current = nav;
    current.GetRecordMode = grmCurrent;
    table.FRecordManager->GetRecordBuffer(sessionID, current);
  }
  TORVIndexPositionCache cache;
  for (;;) {
    table.InternalGetRecordBuffer(sessionID, nav, table.TableState(), &cache);
    if (nav.GetRecordResult != grrOK) return false;
    nav.FirstPosition = nav.LastPosition = false;
    if (!visit(nav, cache)) return true;
  }
}

// Binds the conditions' expressions to `record`.
void BindExpressions(TSearch& s, const std::uint8_t* record) {
  for (auto& c : s.conditions.Items)
    if (c->Expression) c->Expression->AssignCursorBuffer(record, false);
}

// The conditions' tests for a scan that hands out records where they lie:
// each condition's own direct test where its expression offers one, so
// that only the others are bound to every record; an empty expression
// passes every record.
struct TDirectTests {
  std::vector<TORVRecordTest> tests;  // one per condition
  std::vector<bool> empty;            // per condition: an empty expression
};

TDirectTests GetDirectTests(TSearch& s) {
  TDirectTests d;
  for (auto& c : s.conditions.Items) {
    d.empty.push_back(c->Expression && c->Expression->IsEmpty());
    d.tests.push_back(c->Expression && !d.empty.back() ? c->Expression->GetRecordTest() : TORVRecordTest{});
  }
  return d;
}

// IsRecordMatchConditions for a scan without a scan condition or a filter
// routine, through the direct tests where there are some.
bool IsRecordMatchDirect(TSearch& s, const TDirectTests& d, const std::uint8_t* record) {
  for (std::size_t i = 0; i < s.conditions.Items.size(); ++i) {
    const TORVScanSearchCondition& c = *s.conditions.Items[i];
    if (!c.Expression) {
      if (!IsRecordMatchCondition(s, c, record)) return false;
      continue;
    }
    if (d.empty[i]) continue;
    if (const TORVRecordTest& test = d.tests[i]) {
      const TORVRecordTestResult r = test.Test(test.Context, record);
      if (r == TORVRecordTestResult::No) return false;
      if (r == TORVRecordTestResult::Yes) continue;
    }
    c.Expression->AssignCursorBuffer(record, false);
    if (!c.Expression->GetResult()) return false;
  }
  return true;
}

// Visits the records in natural order where the record manager holds them
// (no copy per record), from either end or on from the cursor's record,
// and hands each that passes the conditions to `match` until it answers
// false; Unsupported, with nothing visited, where the manager offers no
// such walk. `readOffsets`: the fields `match` reads besides the
// conditions' (a prefetch hint).
TORVBaseRecordManager::TVisitResult VisitMatchesInPlace(TSearch& s, const TORVBaseRecordManager::TRecordVisitor& match,
                                                        const std::vector<std::int32_t>& readOffsets = {}) {
  // The conditions' fields first: every record is tested, while the
  // visitor reads the few that pass.
  std::vector<std::int32_t> offsets;
  for (auto& c : s.conditions.Items)
    if (c->Expression) c->Expression->GetReadOffsets(offsets);
  offsets.insert(offsets.end(), readOffsets.begin(), readOffsets.end());
  const TDirectTests direct = GetDirectTests(s);
  // The first condition's direct test runs in the scan itself: a record
  // it turns down fails the search as the visitor would fail it, first.
  const TORVRecordTest* pretest = !direct.tests.empty() && direct.tests[0] ? &direct.tests[0] : nullptr;
  const auto visited = s.table.FRecordManager->VisitRecords(
      s.sessionID, s.goForward,
      [&](const TORVPageItemID& id, const std::uint8_t* record) {
        return !IsRecordMatchDirect(s, direct, record) || match(id, record);
      },
      offsets, pretest, s.restart ? nullptr : &s.cursor.CurrentRecordID);
  if (visited != TORVBaseRecordManager::TVisitResult::Unsupported) BindExpressions(s, s.buffer.data());
  return visited;
}

// Reads in the cursor's order and tests every record. A scan in natural
// order tests the records where they lie when the record manager offers
// that; the dataset's filter routine gets its own copy of each record, so
// it takes the reads one by one.
bool FindRecordByScanWithoutCondition(TSearch& s, TORVPageItemID& result) {
  if (s.cursor.FIndexID == kNone && !s.cursor.FilterRecord) {
    const auto visited = VisitMatchesInPlace(s, [&](const TORVPageItemID& id, const std::uint8_t*) {
      if (s.bitmap) s.bitmap->ShowRecord(id);
      if (s.forceFill) return true;
      result = id;
      return false;
    });
    if (visited != TORVBaseRecordManager::TVisitResult::Unsupported)
      return visited == TORVBaseRecordManager::TVisitResult::Stopped;
  }
  return WalkCursorOrder(s.table, s.sessionID, s.cursor, s.restart, s.goForward, s.buffer,
                         [&](const TORVNavigationInfo& nav, const TORVIndexPositionCache& cache) {
                           if (!IsRecordMatchConditions(s, s.buffer.data(), nav.RecordID)) return true;
                           if (s.bitmap) s.bitmap->ShowRecord(cache.IndexID, cache.Position, nav.RecordID);
                           if (s.forceFill) return true;
                           result = nav.RecordID;
                           return false;
                         });
}

// Range scan of the cursor's own index: the index gives the order.
bool FindRecordByScanWithConditionAndConditionIndex(TSearch& s, TORVPageItemID& result) {
  TORVIndex& index = s.Index(s.cursor.FIndexID);
  TORVPageItemID id = s.cursor.CurrentRecordID;
  if (!s.restart && !ReadCurrent(s, id)) return false;
  TSearchState state(index);
  TORVBTreeSearchInfo* info = state.info;
  const bool check = NeedToCheckOtherConditions(s);
  bool restart = s.restart;
  while (index.FindRecord(s.sessionID, restart, s.goForward, s.Condition(s.scanNo), s.Condition(s.endNo),
                          s.buffer.data(), id, info)) {
    restart = false;
    if (check && (!ReadCurrent(s, id) || !IsRecordMatchConditions(s, s.buffer.data(), id))) continue;
    if (s.bitmap) s.bitmap->ShowRecord(s.cursor.FIndexID, info->CurrentKeyPath, id);
    if (s.forceFill) continue;
    result = id;
    return true;
  }
  return false;
}

// Range scan of a condition index while the cursor reads in physical order:
// the nearest match in record-ID order wins.
bool FindRecordByScanWithConditionAndWihtoutCurrentIndex(TSearch& s, TORVPageItemID& result) {
  const TORVScanSearchCondition& scan = *s.Condition(s.scanNo);
  TORVIndex& index = s.Index(scan.IndexID);
  const bool oneColumnEqual =
      scan.Condition == scEqual && !scan.PartialCompare && index.FIndexDef->GetColumnCount() == 1;
  const bool firstFound = oneColumnEqual;
  TORVPageItemID id = s.cursor.CurrentRecordID;
  const TORVPageItemID current = id;
  bool restartScan = true;
  if (!s.restart && oneColumnEqual) {
    if (!ReadCurrent(s, id)) return false;
    restartScan = false;
  }
  if (s.restart && s.bitmap) {
    s.table.InitRecordBitmap(*s.bitmap, kNone, s.sessionID);
    // A bitmap filled whole keeps the size its builder gave it for the
    // table rather than growing a bit at a time as the range's records show.
    if (s.forceFill) s.bitmap->SetSize(s.table.GetBitmapRecordCount(s.sessionID));
  }
  TSearchState state(index);
  TORVBTreeSearchInfo* info = state.info;
  const bool check = NeedToCheckOtherConditions(s);
  bool found = false;
  TORVPageItemID candidate{0, 0};
  TORVBaseRecordManager& records = *s.table.FRecordManager;
  // A whole range that only marks the bitmap takes the index's entries a
  // leaf at a time; the nearest record in record-ID order is the answer.
  const bool wholeRange = s.restart && s.goForward && s.bitmap && !check && !firstFound &&
                          index.VisitRangeRecordIDs(s.sessionID, s.Condition(s.scanNo), s.Condition(s.endNo),
                                                    [&](TORVRecordIDBatch entries) {
                                                      for (const TORVPageItemID& entry : entries) {
                                                        s.bitmap->ShowRecord(entry);
                                                        if (!found || records.CompareRecordID(entry, candidate) < 0) {
                                                          candidate = entry;
                                                          found = true;
                                                        }
                                                      }
                                                      return true;
                                                    });
  while (!wholeRange && index.FindRecord(s.sessionID, restartScan, s.goForward, s.Condition(s.scanNo),
                                         s.Condition(s.endNo), s.buffer.data(), id, info)) {
    restartScan = false;
    if (check && (!ReadCurrent(s, id) || !IsRecordMatchConditions(s, s.buffer.data(), id))) continue;
    if (s.bitmap) s.bitmap->ShowRecord(id);
    if (s.forceFill) continue;
    const std::int32_t dir = s.goForward ? 1 : -1;
    if (!s.restart && records.CompareRecordID(id, current) * dir <= 0) continue;
    if (!found || records.CompareRecordID(id, candidate) * dir < 0) {
      candidate = id;
      found = true;
    }
    if (firstFound && (s.restart || s.goForward)) break;
  }
  if (s.bitmap && !s.forceFill && s.restart && !firstFound) s.bitmap->FActive = true;
  if (found && !s.forceFill) {
    result = candidate;
    return true;
  }
  return false;
}

[[noreturn]] void CannotPlace(std::int32_t code, std::int32_t indexID, const TORVPageItemID& id) {
  throw EORVException(code, "Cannot find record position in index %d, RecordID = %d %d",
                      {indexID, id.PageNo, static_cast<std::int32_t>(id.PageItemNo)});
}

// Range scan of a condition index while the cursor reads in the order of
// another index: the nearest match in that order wins.
bool FindRecordByScanWithConditionAndNonConditionIndex(TSearch& s, TORVPageItemID& result) {
  const TORVScanSearchCondition& scan = *s.Condition(s.scanNo);
  TORVIndex& index = s.Index(scan.IndexID);
  TORVIndex& order = s.Index(s.cursor.FIndexID);
  TORVKeyPath currentPos;
  if (!s.restart) {
    TORVPageItemID id = s.cursor.CurrentRecordID;
    if (!ReadCurrent(s, id)) CannotPlace(ORVErScanCannotReadCurrentRecord, s.cursor.FIndexID, id);
    if (!order.GetIndexPosition(s.sessionID, id, currentPos, s.buffer.data()))
      CannotPlace(ORVErScanCannotPlaceCurrentRecord, s.cursor.FIndexID, id);
  }
  if (s.restart && s.bitmap) s.table.InitRecordBitmap(*s.bitmap, s.cursor.FIndexID, s.sessionID);
  TSearchState state(index);
  TORVBTreeSearchInfo* info = state.info;
  bool found = false, restartScan = true;
  TORVKeyPath best;
  TORVPageItemID bestID{0, 0}, id = s.cursor.CurrentRecordID;
  while (index.FindRecord(s.sessionID, restartScan, s.goForward, s.Condition(s.scanNo), s.Condition(s.endNo),
                          s.buffer.data(), id, info)) {
    restartScan = false;
    if (!ReadCurrent(s, id) || !IsRecordMatchConditions(s, s.buffer.data(), id)) continue;
    TORVKeyPath pos;
    if (!order.GetIndexPosition(s.sessionID, id, pos, s.buffer.data()))
      CannotPlace(ORVErScanCannotPlaceFoundRecord, s.cursor.FIndexID, id);
    if (s.bitmap) s.bitmap->ShowRecord(s.cursor.FIndexID, pos, id);
    if (s.forceFill) continue;
    const std::int32_t dir = s.goForward ? 1 : -1;
    if (!s.restart && order.CompareRecordPositionsInIndex(pos, currentPos) * dir <= 0) continue;
    if (!found || order.CompareRecordPositionsInIndex(pos, best) * dir < 0) {
      best = pos;
      bestID = id;
      found = true;
    }
  }
  if (s.bitmap && !s.forceFill && s.restart) s.bitmap->FActive = true;
  if (found && !s.forceFill) {
    result = bestID;
    return true;
  }
  return false;
}

// A whole bitmap in physical order where every record passes, of a table
// that numbers its records densely (memory tables without deletions,
// temporary tables): all bits at once, without reading a record.
bool FillWholeBitmapWithoutReading(TSearch& s) {
  if (!s.bitmap || !s.forceFill || s.conditions.Count() != 0 || s.cursor.FilterRecord || s.cursor.FIndexID != kNone ||
      !s.table.AllBitmapRecordsLive())
    return false;
  s.bitmap->SetSize(s.table.GetBitmapRecordCount(s.sessionID));
  s.bitmap->SetAllBits();
  return true;
}

bool FindRecordByScan(TSearch& s, TORVPageItemID& result) {
  BindExpressions(s, s.buffer.data());
  if (s.scanNo == kNone) return !FillWholeBitmapWithoutReading(s) && FindRecordByScanWithoutCondition(s, result);
  if (s.scanNo >= s.conditions.Count())
    throw EORVException(ORVErInvalidConditionNumber, "Invalid condition number = %d, count = %d",
                        {s.scanNo, s.conditions.Count()});
  if (s.cursor.FIndexID == kNone) return FindRecordByScanWithConditionAndWihtoutCurrentIndex(s, result);
  if (s.Condition(s.scanNo)->IndexID == s.cursor.FIndexID) return FindRecordByScanWithConditionAndConditionIndex(s, result);
  return FindRecordByScanWithConditionAndNonConditionIndex(s, result);
}

bool FindRecordByBitmapScan(TSearch& s, TORVPageItemID& result) {
  TORVRecordBitmap& bitmap = *s.bitmap;
  if (!bitmap.FIndexBased && s.cursor.FIndexID != kNone)
    return s.table.WalkBitmapInIndexOrder(s.sessionID, s.cursor, bitmap, s.restart, s.goForward,
                                          [&](const TORVPageItemID& id) {
                                            result = id;
                                            return false;
                                          });
  if (!bitmap.FIndexBased) return bitmap.FindRecord(s.restart, s.goForward, result, s.cursor.CurrentRecordID);
  // A walk steps from the record the last step found: its position is
  // kept rather than searched for again (reading the record, making its
  // key, descending the index) while the table and the order are the same.
  TORVKeyPath current, found;
  std::shared_ptr<TORVBitmapStep>& step = s.cursor.FBitmapStep;
  const std::int32_t state = s.table.TableState();
  if (!s.restart) {
    const TORVPageItemID& id = s.cursor.CurrentRecordID;
    if (step && step->IndexID == s.cursor.FIndexID && step->TableState == state &&
        step->RecordID.PageNo == id.PageNo && step->RecordID.PageItemNo == id.PageItemNo)
      current = step->Position;
    else if (!s.table.GetIndexPositionByRecordID(s.sessionID, s.cursor.FIndexID, current, id))
      return false;
  }
  if (!bitmap.FindRecord(s.restart, s.goForward, s.cursor.FIndexID, found, current)) return false;
  s.table.GetRecordIDByIndexPosition(s.sessionID, s.cursor.FIndexID, result, found);
  if (!step) step = std::make_shared<TORVBitmapStep>();
  step->IndexID = s.cursor.FIndexID;
  step->TableState = state;
  step->RecordID = result;
  step->Position = std::move(found);
  return true;
}

// ---- Gathering and merging

void PrepareConditions(TORVCursor& cursor, TORVScanSearchConditionArray& conditions,
                       TORVScanSearchCondition* keyCondition, TORVBaseExpression* searchExpression, bool goForward) {
  if (keyCondition) {
    if (keyCondition->IndexID == kNone)
      throw EORVException(ORVErNoActiveIndexSetKey,
                          "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    conditions.AddCondition(*keyCondition);
  }
  if (searchExpression) conditions.AddExpression(searchExpression);
  if (cursor.FFilterExpression) conditions.AddExpression(cursor.FFilterExpression.get());
  if (cursor.FSQLFilterExpression) conditions.AddExpression(cursor.FSQLFilterExpression);
  auto addBound = [&](std::uint8_t* buffer, std::int32_t size, std::int32_t count, TORVSearchCondition op) {
    TORVScanSearchCondition c(true);
    c.KeyRecordBuffer = buffer;
    c.KeyRecordBufferSize = size;
    c.KeyFieldCount = count;
    c.Condition = op;
    c.IndexID = cursor.FIndexID;
    conditions.AddCondition(c);
  };
  if (cursor.IsRangeApplied() && cursor.FIndexID != kNone) {
    if (cursor.FRangeStartBuffer)
      addBound(cursor.FRangeStartBuffer, cursor.FKeyBufferSize, cursor.FRangeStartKeyFieldCount,
               cursor.FRangeStartExclusive ? scGreater : scGreaterEqual);
    if (cursor.FRangeEndBuffer)
      addBound(cursor.FRangeEndBuffer, cursor.FKeyBufferSize, cursor.FRangeEndKeyFieldCount,
               cursor.FRangeEndExclusive ? scLower : scLowerEqual);
  }
  if (cursor.IsDistinctApplied() && cursor.FIndexID != kNone && cursor.FDistinctRecordBuffer && !cursor.FirstPosition &&
      !cursor.LastPosition)
    addBound(cursor.FDistinctRecordBuffer, cursor.FRecordBufferSize, cursor.FDistinctFieldCount,
             goForward ? scGreater : scLower);
}

void CreateIndexScanConditionsFromExpressions(TORVScanSearchConditionArray& conditions, TORVIndexDefs& indexDefs,
                                              std::int32_t sessionID) {
  const std::int32_t count = conditions.Count();
  for (std::int32_t i = 0; i < count; ++i)
    if (TORVBaseExpression* e = conditions.Items[static_cast<std::size_t>(i)]->Expression)
      e->CreateIndexScanConditions(indexDefs, conditions, sessionID);
  std::vector<TORVBaseExpression*> expressions;
  for (auto& c : conditions.Items)
    if (c->Expression) expressions.push_back(c->Expression);
  if (expressions.empty()) return;
  for (std::int32_t i = 0; i < conditions.Count(); ++i) {
    TORVScanSearchCondition& c = *conditions.Items[static_cast<std::size_t>(i)];
    if (c.Expression) continue;
    auto* def = static_cast<TORVIndexDef*>(indexDefs.GetDefByObjectId(c.IndexID));
    if (!def || def->GetColumnCount() < 2) continue;
    for (bool extended = true; extended && c.KeyFieldCount < def->GetColumnCount();) {
      extended = false;
      for (TORVBaseExpression* e : expressions)
        if (e->ExtendMultiFieldIndexCondition(c, *def)) {
          extended = true;
          break;
        }
    }
  }
}

// Merges the index conditions of each index; false when they contradict.
bool OptimizeSearchConditions(TORVTableData& table, TORVScanSearchConditionArray& conditions) {
  // Expressions alone have nothing to merge and stay as they are.
  if (std::all_of(conditions.Items.begin(), conditions.Items.end(), [](const auto& c) { return c->Expression; }))
    return true;
  TORVScanSearchConditionArray merged;
  std::vector<std::int32_t> indexIDs;
  for (auto& c : conditions.Items)
    if (!c->Expression && std::find(indexIDs.begin(), indexIDs.end(), c->IndexID) == indexIDs.end())
      indexIDs.push_back(c->IndexID);
  for (std::int32_t indexID : indexIDs) {
    TORVIndex& index = *table.FIndexManager->OpenIndex(indexID);
    for (auto& c : conditions.Items) {
      if (c->Expression || c->IndexID != indexID) continue;
      bool absorbed = false;
      for (auto& m : merged.Items) {
        if (m->IndexID != indexID || !CanBeCorrectlyMerged(*m, *c)) continue;
        bool incompatible = false, haveBeenMerged = false;
        MergeAndCheckSearchConditionsCompatibility(index, *m, *c, incompatible, haveBeenMerged);
        if (incompatible) return false;
        if (haveBeenMerged) {
          absorbed = true;
          break;
        }
      }
      if (!absorbed) merged.AddCondition(*c);
    }
  }
  // Duplicates go, the first of each pair.
  for (std::size_t i = 0; merged.Count() > 1 && i < merged.Items.size();) {
    bool duplicate = false;
    for (std::size_t j = 0; j < merged.Items.size() && !duplicate; ++j)
      duplicate = j != i && IsEqualConditions(*table.FIndexManager->OpenIndex(merged.Items[i]->IndexID),
                                               *merged.Items[i], *merged.Items[j]);
    if (duplicate)
      merged.Delete(static_cast<std::int32_t>(i));
    else
      ++i;
  }
  for (auto& c : conditions.Items)
    if (c->Expression) merged.Items.push_back(std::move(c));
  conditions.Items = std::move(merged.Items);
  return true;
}

bool IsIndexUnique(TORVTableData& table, std::int32_t indexID) {
  auto* def = static_cast<TORVIndexDef*>(table.FIndexManager->FIndexDefs->GetDefByObjectId(indexID));
  if (!def) return false;
  if (def->FUnique || def->FPrimary) return true;
  if (def->GetColumnCount() == 0) return false;
  const TORVFieldDef* field = table.FFieldManager->FFieldDefs->GetFieldDefByName(def->GetIndexColumn(0)->FFieldName);
  return field && field->IsAutoinc();
}

void ExtractChosenConditionsFromExpressions(TORVScanSearchConditionArray& conditions, std::int32_t scanNo, std::int32_t endNo) {
  for (auto& c : conditions.Items)
    if (c->Expression) c->Expression->RemoveExtractedNodes(conditions, scanNo, endNo);
}

void ReturnExtractedConditionsToExpressions(TORVScanSearchConditionArray& conditions, std::int32_t scanNo, std::int32_t endNo) {
  for (std::int32_t no : {scanNo, endNo}) {
    if (no < 0 || no > 255 || no >= conditions.Count()) continue;
    const TORVScanSearchCondition& c = *conditions.Items[static_cast<std::size_t>(no)];
    for (std::size_t i = 0; i < c.ParentExpressions.size() && i < c.ParentExpressionNodes.size(); ++i)
      if (c.ParentExpressions[i]) c.ParentExpressions[i]->AddNode(c.ParentExpressionNodes[i]);
  }
}

void RemoveUnusedConditionsCreatedFromExpressions(TORVScanSearchConditionArray& conditions, std::int32_t& scanNo,
                                                  std::int32_t& endNo) {
  std::int32_t i = 0;
  while (i < conditions.Count() - 1) {
    if (!IsChosen(i, scanNo, endNo) && conditions.Items[static_cast<std::size_t>(i)]->CreatedFromExpression) {
      conditions.Delete(i);
      if (scanNo > i) --scanNo;
      if (endNo > i) --endNo;
      i = 0;
    } else {
      ++i;
    }
  }
}

double CandidateCost(TSearch& s, std::int32_t startNo, std::int32_t endNo) {
  TORVScanSearchCondition* start = s.Condition(startNo);
  TORVIndex* index = s.table.FIndexManager->OpenIndex(start->IndexID);
  if (!index) throw EORVException(ORVErPointerNilInCandidateCost, "Pointer is nil");
  const std::int64_t n = index->GetApproxRangeRecordCount(s.sessionID, s.table.FRecordManager->FRecordCount, start,
                                                          endNo == kNone ? start : s.Condition(endNo));
  const double pageData = s.table.FPageManager ? s.table.FPageManager->PageDataSize() : 4096;
  // A leaf entry is the short key and a 6-byte record ID; the index tells
  // how many short keys with a 4-byte link fill a page.
  const double entry = pageData / std::max(index->GetMaxEntriesPerPage(), 1) + 2;
  const std::int32_t savedScan = s.scanNo, savedEnd = s.endNo;
  s.scanNo = startNo;
  s.endNo = endNo;
  ExtractChosenConditionsFromExpressions(s.conditions, startNo, endNo);
  bool readRecords = false;
  try {
    readRecords = NeedToCheckOtherConditions(s);
  } catch (...) {
    ReturnExtractedConditionsToExpressions(s.conditions, startNo, endNo);
    s.scanNo = savedScan, s.endNo = savedEnd;
    throw;
  }
  ReturnExtractedConditionsToExpressions(s.conditions, startNo, endNo);
  s.scanNo = savedScan, s.endNo = savedEnd;
  const bool otherIndex = s.cursor.FIndexID != kNone && s.cursor.FIndexID != start->IndexID;
  return ::IndexScanCost(n, entry, pageData, s.table.FFieldManager->FFieldDefs->GetDiskRecordBufferSize(),
                         readRecords, otherIndex);
}

void ChooseScanConditions(TSearch& s) {
  s.scanNo = s.endNo = kNone;
  const std::int32_t count = s.conditions.Count();
  if (count == 0) return;
  // By rule: an equality on a unique one-column index; or the only index
  // condition when it is on the cursor's index.
  std::int32_t indexConditions = 0, lone = kNone;
  for (std::int32_t i = 0; i < count; ++i) {
    const TORVScanSearchCondition& c = *s.conditions.Items[static_cast<std::size_t>(i)];
    if (c.Expression) continue;
    ++indexConditions;
    lone = i;
    auto* def = static_cast<TORVIndexDef*>(s.table.FIndexManager->FIndexDefs->GetDefByObjectId(c.IndexID));
    if (c.Condition == scEqual && def && def->GetColumnCount() == 1 && IsIndexUnique(s.table, c.IndexID)) {
      s.scanNo = i;
      return;
    }
  }
  if (indexConditions == 1 && s.conditions.Items[static_cast<std::size_t>(lone)]->IndexID == s.cursor.FIndexID) {
    s.scanNo = lone;
    return;
  }
  // By cost.
  double best = static_cast<double>(s.table.FRecordManager->FRecordCount);
  std::int32_t bestStart = kNone, bestEnd = kNone;
  for (std::int32_t i = 0; i < count; ++i) {
    const TORVScanSearchCondition& c = *s.conditions.Items[static_cast<std::size_t>(i)];
    if (c.Expression) continue;
    std::int32_t end = kNone;
    if (i + 1 < count && !s.conditions.Items[static_cast<std::size_t>(i + 1)]->Expression &&
        s.conditions.Items[static_cast<std::size_t>(i + 1)]->IndexID == c.IndexID)
      end = i + 1;
    const double cost = CandidateCost(s, i, end);
    if (cost < best) {
      best = cost;
      bestStart = i;
      bestEnd = end;
    }
    if (end != kNone) ++i;
  }
  if (bestStart != kNone && s.table.FPageManager && s.table.FPageManager->PageDataSize() != 0) {
    const double remaining = static_cast<double>(s.table.FRecordManager->FRecordCount) -
                             static_cast<double>(std::max<std::int64_t>(
                                 0, s.table.FRecordManager->GetApproximateRecNo(s.sessionID, s.cursor.CurrentRecordID)));
    const double full = FullScanCost(static_cast<std::int64_t>(remaining), s.cursor.FIndexID != kNone,
                                     s.table.FFieldManager->FFieldDefs->GetDiskRecordBufferSize(),
                                     s.table.FPageManager->PageDataSize());
    if (full < best) bestStart = bestEnd = kNone;
  }
  s.scanNo = bestStart;
  s.endNo = bestEnd;
  if (s.endNo != kNone) {
    TORVIndex* index = s.table.FIndexManager->OpenIndex(s.Condition(s.scanNo)->IndexID);
    if (!index) throw EORVException(ORVErPointerNilInChooseScanConditions, "Pointer is nil");
    const bool scanIsLower = index->CompareConditions(*s.Condition(s.scanNo), *s.Condition(s.endNo)) < 0;
    if (scanIsLower != s.goForward) std::swap(s.scanNo, s.endNo);
  }
}

// The records of one key of a one-column index, each with its bit number,
// in the order a walk of the view's bitmap gives them. False past
// kMaxKeyRecords: the bitmap takes such a key.
constexpr std::size_t kMaxKeyRecords = 256;
bool CollectKeyRecords(TORVTableData& table, TORVIndex& index, std::int32_t sessionID, TORVScanSearchCondition& key,
                       std::uint8_t* buffer, TORVBTreeSearchInfo* info,
                       std::vector<std::pair<std::int64_t, TORVPageItemID>>& found) {
  found.clear();
  TORVPageItemID id{0, 0};
  for (bool restart = true; index.FindRecord(sessionID, restart, true, &key, nullptr, buffer, id, info);
       restart = false) {
    if (found.size() == kMaxKeyRecords) return false;
    found.emplace_back(0, id);
  }
  if (found.size() > 1) {
    for (auto& [bit, record] : found) bit = table.GetBitmapRecNoByRecordID(record);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return true;
}

// A one-column equality chosen as the scan finds one key's records: they
// come from the index alone and are read in the order a walk of the view's
// bitmap gives them, without a bitmap as large as the table (a point lookup
// would clear and scan one bit per record). False, with nothing visited,
// for any other scan or a key with more records than kMaxKeyRecords: the
// bitmap takes those, and such a key pays that many index steps twice at
// most.
bool VisitEqualKeyRecords(TSearch& s, const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit) {
  TORVScanSearchCondition& scan = *s.Condition(s.scanNo);
  if (s.endNo != kNone || scan.Condition != scEqual || scan.PartialCompare) return false;
  TORVIndex& index = s.Index(scan.IndexID);
  if (index.FIndexDef->GetColumnCount() != 1) return false;
  std::vector<std::pair<std::int64_t, TORVPageItemID>> found;
  {
    TSearchState state(index);
    if (!CollectKeyRecords(s.table, index, s.sessionID, scan, s.buffer.data(), state.info, found)) return false;
  }
  RemoveUnusedConditionsCreatedFromExpressions(s.conditions, s.scanNo, s.endNo);
  ExtractChosenConditionsFromExpressions(s.conditions, s.scanNo, s.endNo);
  try {
    BindExpressions(s, s.buffer.data());
    const bool check = NeedToCheckOtherConditions(s);
    for (const auto& [bit, id] : found) {
      // As the bitmap's search and walk would: a record that cannot be
      // read fails the conditions that need it read, else the walk.
      if (!ReadCurrent(s, id)) {
        if (check) continue;
        throw EORVException(ORVErRetrievingRecordInGetRecordBuffer, "Error retrieving record");
      }
      if (check && !IsRecordMatchConditions(s, s.buffer.data(), id)) continue;
      if (!visit(id, s.buffer.data())) break;
    }
  } catch (...) {
    ReturnExtractedConditionsToExpressions(s.conditions, s.scanNo, s.endNo);
    throw;
  }
  ReturnExtractedConditionsToExpressions(s.conditions, s.scanNo, s.endNo);
  return true;
}

// An index range that alone decides (no other condition to test, not one
// key's equality, which the bitmap's search takes another way): the
// records the bitmap would mark, visited in its order, without the bitmap.
// False, with nothing visited, for any other scan, an index that cannot
// hand out its range's record IDs, a record manager that cannot read by
// ID, or a range of more than kMaxRangeRecords records (the bitmap holds
// those in a bit each).
bool VisitRangeRecords(TSearch& s, const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit) {
  constexpr std::size_t kMaxRangeRecords = 65536;
  TORVScanSearchCondition& scan = *s.Condition(s.scanNo);
  TORVIndex& index = s.Index(scan.IndexID);
  if (!s.goForward || (scan.Condition == scEqual && !scan.PartialCompare && index.FIndexDef->GetColumnCount() == 1))
    return false;
  RemoveUnusedConditionsCreatedFromExpressions(s.conditions, s.scanNo, s.endNo);
  ExtractChosenConditionsFromExpressions(s.conditions, s.scanNo, s.endNo);
  struct Return {
    TSearch& s;
    ~Return() { ReturnExtractedConditionsToExpressions(s.conditions, s.scanNo, s.endNo); }
  } const giveBack{s};
  if (NeedToCheckOtherConditions(s)) return false;
  // The records in the index's order, which is mostly the bitmap's (keys
  // added in order): sorted by bit number only when it is not. Held in
  // small blocks of one size, which the heap hands back from the last
  // range's (a vector grown by doubling lands on fresh pages, a page fault
  // each).
  constexpr std::size_t kBlockShift = 7, kBlock = std::size_t{1} << kBlockShift;
  std::vector<std::unique_ptr<TORVPageItemID[]>> blocks;
  std::size_t count = 0;
  auto at = [&](std::size_t i) -> TORVPageItemID& { return blocks[i >> kBlockShift][i % kBlock]; };
  bool sorted = true;
  std::int64_t last = -1;
  const bool listed = index.VisitRangeRecordIDs(
      s.sessionID, s.Condition(s.scanNo), s.Condition(s.endNo), [&](TORVRecordIDBatch ids) {
        for (const TORVPageItemID& id : ids) {
          const std::int64_t bit = s.table.GetBitmapRecNoByRecordID(id);
          sorted = sorted && last < bit;
          last = bit;
          if (count % kBlock == 0) blocks.push_back(std::make_unique_for_overwrite<TORVPageItemID[]>(kBlock));
          blocks.back()[count++ % kBlock] = id;
        }
        // Past the most: the walk stops there.
        return count <= kMaxRangeRecords;
      });
  if (!listed || count > kMaxRangeRecords) return false;
  if (!sorted) {
    std::vector<std::pair<std::int64_t, TORVPageItemID>> bits;
    bits.reserve(count);
    for (std::size_t i = 0; i < count; ++i) bits.emplace_back(s.table.GetBitmapRecNoByRecordID(at(i)), at(i));
    std::sort(bits.begin(), bits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    count = 0;
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (i == 0 || bits[i].first != bits[i - 1].first) at(count++) = bits[i].second;
  }
  // Handed out a block at a time.
  std::size_t next = 0;
  const auto visited = s.table.FRecordManager->VisitRecordsByID(
      s.sessionID,
      [&]() -> TORVRecordIDBatch {
        const std::size_t from = next;
        next = std::min(count, (from | (kBlock - 1)) + 1);
        return from < count ? TORVRecordIDBatch(&at(from), next - from) : TORVRecordIDBatch();
      },
      [&](const TORVPageItemID& id, const std::uint8_t* record) {
        if (!record) throw EORVException(ORVErRetrievingRecordInGetRecordBuffer, "Error retrieving record");
        return visit(id, record);
      });
  return visited != TORVBaseRecordManager::TVisitResult::Unsupported;
}

}  // namespace

bool TORVTableData::FindRecord(TORVCursor& cursor, TORVBaseExpression* expression, bool forceFillWholeBitmap,
                               TORVRecordBitmap* bitmap, TORVPageItemID& foundRecordID, bool goForward, bool restart,
                               TORVScanSearchCondition* keyCondition) {
  Lock();
  struct Unlock {
    TORVTableData& t;
    ~Unlock() { t.Unlock(); }
  } unlock{*this};
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return false;
  if (IsLoneKeyLookup(cursor, expression, forceFillWholeBitmap, bitmap, restart, keyCondition))
    return FindByLoneKeyCondition(cursor, *keyCondition, goForward, foundRecordID);
  TORVScanSearchConditionArray conditions;
  TSearch s{*this, cursor, SessionIDOf(&cursor), conditions, kNone, kNone, restart, goForward, bitmap,
            forceFillWholeBitmap, {}};
  TORVPageItemID& result = foundRecordID;
  // A cleared bitmap (the view or the cursor's order changed) is set up
  // afresh for the cursor's current order: one numbered by the positions
  // of an index the cursor no longer follows cannot show a record.
  if (bitmap && (forceFillWholeBitmap || bitmap->GetOutdated() || (!bitmap->FActive && bitmap->GetSize() == 0)))
    InitRecordBitmap(*bitmap, cursor.FIndexID, s.sessionID);
  if (bitmap && bitmap->FActive && !forceFillWholeBitmap) return FindRecordByBitmapScan(s, result);
  // The record buffer of a search that reads records (a step through the
  // bitmap reads none).
  s.buffer.assign(static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize)), 0);

  PrepareConditions(cursor, conditions, keyCondition, expression, goForward);
  CreateIndexScanConditionsFromExpressions(conditions, *FIndexManager->FIndexDefs, s.sessionID);
  if (!OptimizeSearchConditions(*this, conditions)) return false;
  ChooseScanConditions(s);
  RemoveUnusedConditionsCreatedFromExpressions(conditions, s.scanNo, s.endNo);
  ExtractChosenConditionsFromExpressions(conditions, s.scanNo, s.endNo);
  // A step from either end through a small table's view that no index
  // range answers reads the whole table once and marks its matches, as a
  // range scan does: the later steps go from bit to bit instead of each
  // searching on from its record. A filter routine is asked record by
  // record as the steps reach them, and an index order keeps its walk.
  const bool fillFirst = bitmap && !forceFillWholeBitmap && restart && s.scanNo == kNone && !expression &&
                         !keyCondition && cursor.FIndexID == kNone && !cursor.FilterRecord &&
                         !cursor.IsDistinctApplied() &&
                         FRecordManager->FRecordCount <= (FDatabaseData ? FDatabaseData->FViewFilledOnFirstStep
                                                                        : TORVDatabaseData::kViewFilledOnFirstStep);
  if (fillFirst) {
    InitRecordBitmap(*bitmap, kNone, s.sessionID);
    bitmap->SetSize(GetBitmapRecordCount(s.sessionID));
    s.forceFill = true;
  }
  bool found = false;
  try {
    found = FindRecordByScan(s, result);
  } catch (...) {
    ReturnExtractedConditionsToExpressions(conditions, s.scanNo, s.endNo);
    throw;
  }
  ReturnExtractedConditionsToExpressions(conditions, s.scanNo, s.endNo);
  if (bitmap && forceFillWholeBitmap) bitmap->FActive = true;
  if (fillFirst) {
    bitmap->FActive = true;
    return bitmap->FindRecord(true, goForward, result, cursor.CurrentRecordID);
  }
  if (bitmap && restart && bitmap->FActive && cursor.IsDistinctApplied() && cursor.FIndexID != kNone)
    FIndexManager->OpenIndex(cursor.FIndexID)->ApplyDistinctToRecordBitmap(s.sessionID, *bitmap,
                                                                           cursor.FDistinctFieldCount);
  return found;
}

bool TORVTableData::VisitViewRecords(TORVCursor& cursor,
                                     const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit,
                                     const std::vector<std::int32_t>& readOffsets) {
  if (!FRecordManager || cursor.FIndexID != kNone || cursor.FilterRecord || cursor.IsRangeApplied() ||
      cursor.IsDistinctApplied())
    return false;
  TORVScanSearchConditionArray conditions;
  TSearch s{*this, cursor, SessionIDOf(&cursor), conditions, kNone, kNone, true, true, nullptr, false, {}};
  s.buffer.assign(static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize)), 0);
  PrepareConditions(cursor, conditions, nullptr, nullptr, true);
  CreateIndexScanConditionsFromExpressions(conditions, *FIndexManager->FIndexDefs, s.sessionID);
  // Conditions that contradict each other let no record through, as a
  // search finds none.
  if (!OptimizeSearchConditions(*this, conditions)) return true;
  // The only condition an index answers is an equality: its key's records,
  // when few, are the cheapest walk whatever the table's size (a walk of
  // the whole table gives them in the same order), and they take fewer
  // steps of the index than the cost estimate's own two searches.
  std::int32_t indexConditions = 0;
  for (std::int32_t i = 0; i < conditions.Count(); ++i)
    if (!conditions.Items[static_cast<std::size_t>(i)]->Expression && ++indexConditions == 1) s.scanNo = i;
  const bool lone = indexConditions == 1;
  if (lone && VisitEqualKeyRecords(s, visit)) return true;
  ChooseScanConditions(s);
  // An index range reads fewer records than the whole table: it is
  // visited in the view's order when the index alone decides it, else the
  // caller steps through it, unless it is one key's few records.
  if (s.scanNo != kNone) return (!lone && VisitEqualKeyRecords(s, visit)) || VisitRangeRecords(s, visit);
  RemoveUnusedConditionsCreatedFromExpressions(conditions, s.scanNo, s.endNo);
  BindExpressions(s, s.buffer.data());
  return VisitMatchesInPlace(s, visit, readOffsets) != TORVBaseRecordManager::TVisitResult::Unsupported;
}

// A key condition on the cursor's own index with nothing else to test (no
// search expression, filter, range or distinct view, no bitmap to fill):
// the gathering below would make it the only condition and choose the range
// scan of that index, whose first entry is the answer.
bool TORVTableData::IsLoneKeyLookup(const TORVCursor& cursor, const TORVBaseExpression* expression,
                                    bool forceFillWholeBitmap, const TORVRecordBitmap* bitmap, bool restart,
                                    const TORVScanSearchCondition* keyCondition) {
  return keyCondition && restart && !expression && !forceFillWholeBitmap && !bitmap &&
         keyCondition->IndexID != kNone && keyCondition->IndexID == cursor.FIndexID && !keyCondition->Expression &&
         !cursor.IsViewRestricted();
}

// That scan, without a condition list or record buffer per lookup.
bool TORVTableData::FindByLoneKeyCondition(TORVCursor& cursor, TORVScanSearchCondition& keyCondition, bool goForward,
                                           TORVPageItemID& foundRecordID) {
  TORVIndex* index = FIndexManager->OpenIndex(keyCondition.IndexID);
  if (!index) throw EORVException(ORVErPointerNilInCandidateCost, "Pointer is nil");
  if (!FKeySearchInfo) FKeySearchInfo = std::make_shared<TORVBTreeSearchInfo>();
  FKeySearchInfo->Reset();
  TORVPageItemID id = cursor.CurrentRecordID;
  FKeySearchBuffer.resize(static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize)));
  if (!index->FindRecord(SessionIDOf(&cursor), true, goForward, &keyCondition, nullptr, FKeySearchBuffer.data(), id,
                         FKeySearchInfo.get()))
    return false;
  foundRecordID = id;
  return true;
}

bool TORVTableData::VisitKeyRecords(TORVCursor& cursor, TORVScanSearchCondition& key,
                                    const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit) {
  // As VisitEqualKeyRecords walks one key's records, with its limit.
  if (!FRecordManager || cursor.FIndexID != kNone || cursor.FilterRecord || cursor.FFilterExpression ||
      cursor.IsRangeApplied() || cursor.IsDistinctApplied() || key.Condition != scEqual || key.PartialCompare || key.Expression ||
      key.KeyFieldCount != 1 || !key.KeyRecordBuffer)
    return false;
  TORVIndex* index = FIndexManager->OpenIndex(key.IndexID);
  if (!index || !index->FIndexDef || index->FIndexDef->GetColumnCount() != 1) return false;
  const std::int32_t sessionID = SessionIDOf(&cursor);
  if (!FKeySearchInfo) FKeySearchInfo = std::make_shared<TORVBTreeSearchInfo>();
  const std::size_t size =
      static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize));
  FKeySearchBuffer.resize(size);
  FKeyRecordBuffer.resize(size);
  FKeySearchInfo->Reset();
  if (!CollectKeyRecords(*this, *index, sessionID, key, FKeySearchBuffer.data(), FKeySearchInfo.get(), FKeyRecords))
    return false;
  for (const auto& [bit, found] : FKeyRecords) {
    TORVNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = found;
    nav.RecordBuffer = FKeyRecordBuffer.data();
    FRecordManager->GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK)
      throw EORVException(ORVErRetrievingRecordInGetRecordBuffer, "Error retrieving record");
    if (!visit(found, FKeyRecordBuffer.data())) break;
  }
  return true;
}

bool TORVTableData::WalkBitmapInIndexOrder(std::int32_t sessionID, TORVCursor& cursor, const TORVRecordBitmap& bitmap,
                                           bool restart, bool goForward,
                                           const std::function<bool(const TORVPageItemID& recordID)>& visit) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize)), 0);
  return WalkCursorOrder(*this, sessionID, cursor, restart, goForward, buffer,
                         [&](const TORVNavigationInfo& nav, const TORVIndexPositionCache&) {
                           return !bitmap.IsRecordVisible(nav.RecordID) || visit(nav.RecordID);
                         });
}

// The positions of a tree d levels deep number up to (M + 1)^d - 1 (M the
// index's most entries per page); past the bitmap's range the cursor falls
// back to a bitmap by record address. Indexes other than the B-tree number
// their own way and are trusted.
bool TORVTableData::CanNumberIndexPositions(std::int32_t sessionID, std::int32_t indexID) {
  TORVIndex* index = FIndexManager->OpenIndex(indexID);
  auto* tree = dynamic_cast<TORVBTreeRecordIndex*>(index);
  if (!tree) return true;
  const auto largest = TORVKeyPath::GetMaxBitmapRecNo(tree->GetDepth(sessionID), tree->GetMaxEntriesPerPage());
  return largest && *largest <= TORVRecordBitmap::MaxBitNo;
}

// Index positions number bitmap bits by their entry numbers (see
// TORVKeyPath); a number past 63 bits comes back as the largest one, which
// the bitmap refuses as out of range rather than wrapping onto another bit.
std::int64_t TORVTableData::GetBitmapRecNoByIndexPosition(std::int32_t indexID, const TORVKeyPath& indexPos) {
  TORVIndex* index = FIndexManager->OpenIndex(indexID);
  return indexPos.GetBitmapRecNoByIndexPosition(index->GetMaxEntriesPerPage())
      .value_or(std::numeric_limits<std::int64_t>::max());
}

void TORVTableData::GetIndexPositionByBitmapRecNo(std::int32_t indexID, TORVKeyPath& indexPos,
                                                  std::int64_t bitmapRecNo) {
  indexPos.FillItemsByBitmapRecNo(bitmapRecNo, FIndexManager->OpenIndex(indexID)->GetMaxEntriesPerPage());
}
