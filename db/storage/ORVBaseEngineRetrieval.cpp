// Record retrieval of the table data: navigation in natural or index
// order, the view restrictions and the record bitmap that caches them,
// record numbers, counting, Locate and FindKey.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVBaseEngineConditions.h"

namespace {

// An index position of `index`, freed by the index on every path.
class IndexPosition {
 public:
  // The position is created and freed by the same index, the reference kept beside it, so the
  // index must outlive this object.
  explicit IndexPosition(TORVIndex& index) : FIndex(index), FPosition(index.CreateIndexPosition()) {}
  ~IndexPosition() { FIndex.FreeIndexPosition(FPosition); }
  // Copying is barred because two holders of one position would both hand it back to the index.
  IndexPosition(const IndexPosition&) = delete;
  IndexPosition& operator=(const IndexPosition&) = delete;
  TORVKeyPath& operator*() const { return *FPosition; }

 private:
  TORVIndex& FIndex;
  TORVKeyPath* FPosition;
};

// Reads the record at `recordID` through the record manager.
TORVGetRecordResult ReadRecord(TORVBaseRecordManager& recordManager, std::int32_t sessionID,
                               const TORVPageItemID& recordID, std::uint8_t* buffer) {
  // IndexID stays -1 and both position marks stay false. The read goes by record ID alone and
  // leaves the cursor's own position untouched; the caller must test the result before it uses the
  // buffer.
  TORVNavigationInfo navigation;
  navigation.GetRecordMode = grmCurrent;
  navigation.RecordID = recordID;
  navigation.RecordBuffer = buffer;
  recordManager.GetRecordBuffer(sessionID, navigation);
  return navigation.GetRecordResult;
}

// The search for the cursor's key buffer in the cursor's index.
void SetKeyCondition(TORVScanSearchCondition& condition, const TORVCursor& cursor, TORVSearchCondition searchCondition) {
  // The key's field count and size come from the cursor. FindKeysRecordIDs swaps in another key
  // buffer afterwards and keeps these two, so its keys must have the layout of the cursor's key
  // buffer.
  condition.Condition = searchCondition;
  condition.KeyFieldCount = cursor.FKeyFieldCount;
  condition.KeyRecordBuffer = cursor.FKeyBuffer;
  condition.KeyRecordBufferSize = cursor.FKeyBufferSize;
  condition.IndexID = cursor.FIndexID;
}

// The 64 bits of `bits` from `firstBit` (a multiple of 64 below its size),
// bit 0 the first; bits past the size read as clear (the last byte may
// hold set ones, see TORVBitsArray::SetSize).
std::uint64_t BitmapWord(const TORVBitsArray& bits, std::int32_t firstBit) {
  // With 70 bits and firstBit 64 there are 9 bytes and the word starts at byte 8, so one byte is
  // copied and the rest of w stays 0. The mask then keeps 70 - 64 = 6 bits. A full word skips the
  // mask, as a shift by 64 is undefined.
  const std::int32_t bytes = (bits.Size() + 7) / 8;
  const std::int32_t at = firstBit / 8;
  std::uint64_t w = 0;
  std::memcpy(&w, bits.Bits() + at, static_cast<std::size_t>(std::min(bytes - at, 8)));
  if (bits.Size() - firstBit < 64) w &= (std::uint64_t{1} << (bits.Size() - firstBit)) - 1;
  return w;
}

// The bitmap is made on first use and stays with the cursor, so later steps and counts find what
// earlier ones stored in it.
TORVRecordBitmap& BitmapOf(TORVCursor& cursor, TORVTableData* tableData) {
  if (!cursor.FRecordBitmap) cursor.FRecordBitmap = std::make_unique<TORVRecordBitmap>(tableData);
  return *cursor.FRecordBitmap;
}

}  // namespace

// An empty table answers grrEOF whatever the mode, a step back included.
TORVGetRecordResult TORVTableData::GetRecordBuffer(TORVCursor& cursor, TORVGetRecordMode getRecordMode) {
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return grrEOF;
  if (cursor.IsDistinctApplied() && getRecordMode != grmCurrent && !cursor.FirstPosition && !cursor.LastPosition) {
    // The record left behind is the key the next one must not repeat.
    struct DistinctBuffer {
      TORVCursor& cursor;
      // Frees the buffer on the error return and on an exception too, so the key does not outlive
      // this one step.
      ~DistinctBuffer() { MemoryManager->FreeAndNillMem(cursor.FDistinctRecordBuffer); }
    } distinct{cursor};
    // Sized for the larger of the two record layouts, since the record manager fills the buffer
    // while the cursor may count on its own record size.
    cursor.FDistinctRecordBuffer = static_cast<std::uint8_t*>(
        MemoryManager->AllocMem(std::max(cursor.FRecordBufferSize, FRecordManager->FRecordBufferSize)));
    // Without the record left behind there is no key to compare with, so the step fails before the
    // cursor moves.
    if (ReadRecord(*FRecordManager, SessionIDOf(&cursor), cursor.CurrentRecordID, cursor.FDistinctRecordBuffer) !=
        grrOK)
      return grrError;
    return InternalFindOrGetRecordBuffer(cursor, getRecordMode, false);
  }
  return InternalFindOrGetRecordBuffer(cursor, getRecordMode, false);
}

TORVGetRecordResult TORVTableData::InternalFindOrGetRecordBuffer(TORVCursor& cursor, TORVGetRecordMode getRecordMode,
                                                                 bool forceFillWholeBitmap) {
  // A step in a restricted view first searches for the next visible record's ID and then reads
  // that record by ID. Other requests go straight to the index or the record manager. Either way
  // the cursor's ID and marks are written at the end, from what the read left in `navigation`.
  std::int32_t sessionID = SessionIDOf(&cursor);
  TORVNavigationInfo navigation;
  if (getRecordMode != grmCurrent && cursor.IsViewRestricted()) {
    TORVPageItemID found{0, 0};
    // At either edge CurrentRecordID is no place to step from, so the search starts over from the
    // end of the view that lies in its direction.
    bool restart = cursor.FirstPosition || cursor.LastPosition;
    // When nothing is found the function returns before the assignments at its end, so it does not
    // itself write the cursor's ID or marks.
    if (!FindRecord(cursor, nullptr, forceFillWholeBitmap, &BitmapOf(cursor, this), found,
                    getRecordMode == grmNext, restart, nullptr))
      return getRecordMode == grmNext ? grrEOF : grrBOF;
    navigation.GetRecordMode = grmCurrent;
    navigation.RecordID = found;
    navigation.RecordBuffer = cursor.FCurrentRecordBuffer;
    FRecordManager->GetRecordBuffer(sessionID, navigation);
  } else {
    navigation.GetRecordMode = getRecordMode;
    navigation.IndexID = cursor.FIndexID;
    navigation.RecordID = cursor.CurrentRecordID;
    navigation.RecordBuffer = cursor.FCurrentRecordBuffer;
    navigation.FirstPosition = cursor.FirstPosition;
    navigation.LastPosition = cursor.LastPosition;
    // The position cache is made at the first step in index order by a cursor that keeps one.
    // Natural order and grmCurrent do not go through the index and need none.
    if (cursor.FKeepsIndexPosition && !cursor.FIndexPositionCache && navigation.IndexID != -1 &&
        navigation.GetRecordMode != grmCurrent)
      cursor.FIndexPositionCache = std::make_shared<TORVIndexPositionCache>();
    InternalGetRecordBuffer(sessionID, navigation, TableState(), cursor.FIndexPositionCache.get());
    // With a restricted view just grmCurrent comes this way. The visibility test looks at
    // FCurrentRecordBuffer, so it has to follow the read. A hidden record gives grrError with the
    // cursor's ID and marks unchanged, although the buffer already holds its bytes.
    if (navigation.GetRecordResult == grrOK && cursor.IsViewRestricted() && !IsRecordVisible(cursor)) return grrError;
  }
  // Written back for results other than grrOK as well, so that marks set by a step past the end
  // reach the cursor.
  cursor.CurrentRecordID = navigation.RecordID;
  cursor.FirstPosition = navigation.FirstPosition;
  cursor.LastPosition = navigation.LastPosition;
  return navigation.GetRecordResult;
}

void TORVTableData::InternalGetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo,
                                            std::int32_t tableState, TORVIndexPositionCache* indexPositionCache) {
  if (!FRecordManager) throw EORVException(ORVErInternalGetRecordBufferNilRecordManager, "Nil pointer occured");
  if (!FIndexManager) throw EORVException(ORVErInternalGetRecordBufferNilIndexManager, "Nil pointer occured");
  if (!navigationInfo.RecordBuffer)
    throw EORVException(ORVErInternalGetRecordBufferNilRecordBuffer, "Nil pointer occured");
  // A read by record ID needs no order, so grmCurrent goes to the record manager even when an
  // index is applied.
  if (navigationInfo.IndexID != -1 && navigationInfo.GetRecordMode != grmCurrent)
    FIndexManager->GetRecordBuffer(sessionID, navigationInfo, tableState, indexPositionCache);
  else
    FRecordManager->GetRecordBuffer(sessionID, navigationInfo);
}

bool TORVTableData::Locate(TORVCursor& cursor, TORVBaseExpression* searchExpression) {
  if (!searchExpression) throw EORVException(ORVErNilPointerInLocate, "Nil pointer occured");
  std::lock_guard lock(FDatabaseData->FCSect);
  auto position = cursor.SavePosition();
  TORVPageItemID found{0, 0};
  // Searches forward from the start of the view, not from the current record, and passes no bitmap
  // to fill.
  if (!FindRecord(cursor, searchExpression, false, nullptr, found, true, true, nullptr)) {
    cursor.RestorePosition(*position);
    return false;
  }
  // The marks and the ID must be set before the read below, because GetRecordBuffer takes the
  // record to load from the cursor.
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  cursor.CurrentRecordID = found;
  GetRecordBuffer(cursor, grmCurrent);
  return true;
}

// Like Locate, this searches from the start and puts the position back on a miss. On a hit it sets
// the position but, unlike Locate, does not follow with a read of the record.
bool TORVTableData::FindKey(TORVCursor& cursor, TORVSearchCondition searchCondition) {
  TORVScanSearchCondition condition(true);
  SetKeyCondition(condition, cursor, searchCondition);
  std::lock_guard lock(FDatabaseData->FCSect);
  const TORVCursorPosition position = cursor.Position();
  TORVPageItemID found{0, 0};
  if (!FindRecord(cursor, nullptr, false, nullptr, found, true, true, &condition)) {
    cursor.RestorePosition(position);
    return false;
  }
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  cursor.CurrentRecordID = found;
  return true;
}

bool TORVTableData::WithKeyIndex(TORVCursor& cursor, const std::function<bool(TORVIndex* index)>& use) {
  // An index lookup by key alone would pass over the range and the filters, so a restricted view
  // is refused. False tells the caller to find the records another way.
  if (cursor.FIndexID == -1 || cursor.IsViewRestricted()) return false;
  std::lock_guard lock(FDatabaseData->FCSect);
  Lock();
  // Declared after the lock guard, so the table lock is released first and FCSect last, also when
  // `use` throws.
  struct Unlock {
    TORVTableData& t;
    ~Unlock() { t.Unlock(); }
  } unlock{*this};
  // A null index tells `use` that the table has no records: the lookup can be answered, with
  // nothing found.
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return use(nullptr);
  TORVIndex* index = FIndexManager->OpenIndex(cursor.FIndexID);
  if (!index) throw EORVException(ORVErPointerNilInCandidateCost, "Pointer is nil");
  return use(index);
}

bool TORVTableData::FindKeyRecordIDs(TORVCursor& cursor, std::vector<TORVPageItemID>& ids) {
  ids.clear();
  TORVScanSearchCondition condition(true);
  SetKeyCondition(condition, cursor, scEqual);
  return WithKeyIndex(cursor, [&](TORVIndex* index) {
    // The index's own key lookup comes first. A null index leaves `ids` empty and still counts as
    // answered.
    if (!index || index->FindKeyEntries(SessionIDOf(&cursor), condition, ids)) return true;
    // The search state and the buffer belong to the table data and are reused by later lookups,
    // which is sound because WithKeyIndex holds the table lock here. Reset drops what the previous
    // key left behind.
    if (!FKeySearchInfo) FKeySearchInfo = std::make_shared<TORVBTreeSearchInfo>();
    FKeySearchInfo->Reset();
    FKeySearchBuffer.resize(
        static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize)));
    // The first entry of the key, then the entries after it up to the key's
    // last one (sought once the search steps on).
    TORVPageItemID id = cursor.CurrentRecordID;
    // The first pass seeks the key and later ones step on from the state in FKeySearchInfo. A key
    // with three records appends three IDs, and the fourth call ends the loop.
    for (bool restart = true; index->FindRecord(SessionIDOf(&cursor), restart, true, &condition, nullptr,
                                                FKeySearchBuffer.data(), id, FKeySearchInfo.get());
         restart = false)
      ids.push_back(id);
    return true;
  });
}

// The IDs of all keys lie one after another in `ids`, and ends[i] is where key i's stop. Keys with
// 2, 0 and 3 records give ends of 2, 2 and 5, so the second key's share is empty.
bool TORVTableData::FindKeysRecordIDs(TORVCursor& cursor, const std::vector<const std::uint8_t*>& keyBuffers,
                                      std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
  ends.clear();
  ids.clear();
  return WithKeyIndex(cursor, [&](TORVIndex* index) {
    if (!index) {
      // In an empty table each key's share ends at 0, which keeps one entry per key for the caller
      // to index.
      ends.assign(keyBuffers.size(), 0);
      return true;
    }
    // The index does not change while the table is held: each key goes on
    // from where the one before ended.
    TORVKeyPath resume;
    ends.reserve(keyBuffers.size());
    for (const std::uint8_t* key : keyBuffers) {
      TORVScanSearchCondition condition(true);
      SetKeyCondition(condition, cursor, scEqual);
      // The condition takes a non-const pointer, hence the cast. It points at the caller's key,
      // which must stay in place during the lookup.
      condition.KeyRecordBuffer = const_cast<std::uint8_t*>(key);
      // A refusal may come after earlier keys were answered. Both lists are emptied so that false
      // never comes with a partial result.
      if (!index->FindKeyEntries(SessionIDOf(&cursor), condition, ids, &resume)) {
        ends.clear();
        ids.clear();
        return false;
      }
      ends.push_back(ids.size());
    }
    return true;
  });
}

bool TORVTableData::FindIntegerKeysRecordIDs(TORVCursor& cursor, std::span<const std::int64_t> keys,
                                             std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
  ends.clear();
  ids.clear();
  return WithKeyIndex(cursor, [&](TORVIndex* index) {
    if (!index) {
      ends.assign(keys.size(), 0);
      return true;
    }
    // `ends` and `ids` are laid out as in FindKeysRecordIDs. The index refuses when its first
    // column is not of the kind this lookup needs.
    return index->FindIntegerKeyEntries(SessionIDOf(&cursor), keys, ends, ids);
  });
}

std::int64_t TORVTableData::GetRecordCount(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!cursor.IsViewRestricted()) return InternalGetRecordCount(cursor);
  // The count is read from the bitmap, so the bitmap has to match the present table and view
  // first.
  RefreshCursorRecordBitmap(cursor);
  return cursor.FRecordBitmap->GetRecordCount();
}

void TORVTableData::SetRecNo(TORVCursor& cursor, std::int64_t recNo) {
  std::lock_guard lock(FDatabaseData->FCSect);
  // Besides counting, this call brings the bitmap of a restricted view up to date, and the
  // branches below rely on that. It takes FCSect again while it is held here, so that mutex must
  // allow re-entry by its owner.
  std::int64_t count = GetRecordCount(cursor);
  if (count == 0) return;
  // Numbers start at 1. With 10 records, 0 becomes 1 and 25 becomes 10.
  recNo = std::clamp<std::int64_t>(recNo, 1, count);
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  std::int32_t sessionID = SessionIDOf(&cursor);
  TORVPageItemID recordID{0, 0};
  if (cursor.IsIndexApplied()) {
    TORVIndex& index = *FIndexManager->OpenIndex(cursor.FIndexID);
    // A bitmap that is not index based numbers records in natural order, so the wanted one has to
    // be counted out along the index. For recNo 3 the visitor answers true at 1 and 2 and false at
    // 3, leaving the third ID in recordID.
    if (cursor.IsViewRestricted() && !cursor.FRecordBitmap->FIndexBased) {
      std::int64_t n = 0;
      WalkBitmapInIndexOrder(sessionID, cursor, *cursor.FRecordBitmap, true, true, [&](const TORVPageItemID& id) {
        recordID = id;
        return ++n < recNo;
      });
    } else if (cursor.IsViewRestricted()) {
      // An index-based bitmap turns the number into an index position, and the index turns that
      // into the record ID.
      IndexPosition position(index);
      cursor.FRecordBitmap->GetIndexPosByRecNo(cursor.FIndexID, *position, recNo);
      GetRecordIDByIndexPosition(sessionID, cursor.FIndexID, recordID, *position);
    } else {
      recordID = index.GetRecordIDByRecNo(sessionID, recNo);
    }
  } else if (cursor.IsViewRestricted()) {
    cursor.FRecordBitmap->GetRecordIDByRecNo(recordID, recNo);
  } else {
    // This sets the position on the cursor itself. Returning here matters, since recordID is still
    // {0, 0} and would overwrite it below.
    InternalSetRecNo(cursor, recNo);
    return;
  }
  cursor.CurrentRecordID = recordID;
}

std::int64_t TORVTableData::GetRecNo(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  // At an edge, or with no records in view, there is no current record to number.
  if (cursor.FirstPosition || cursor.LastPosition || GetRecordCount(cursor) == 0) return -1;
  RefreshCursorRecordBitmap(cursor);
  std::int32_t sessionID = SessionIDOf(&cursor);
  if (!cursor.IsIndexApplied())
    return cursor.IsViewRestricted() ? cursor.FRecordBitmap->GetRecNoByRecordID(cursor.CurrentRecordID)
                                     : InternalGetRecNo(cursor);
  // The index finds an entry by its key, so the current record is read first. If it can no longer
  // be read there is no number to give.
  std::vector<std::uint8_t> buffer(std::max(FRecordManager->FRecordBufferSize, cursor.FRecordBufferSize));
  if (ReadRecord(*FRecordManager, sessionID, cursor.CurrentRecordID, buffer.data()) != grrOK) return -1;
  TORVIndex& index = *FIndexManager->OpenIndex(cursor.FIndexID);
  if (!cursor.IsViewRestricted()) return index.GetRecNoByRecordID(sessionID, cursor.CurrentRecordID, buffer.data());
  if (!cursor.FRecordBitmap->FIndexBased) {
    // Counts the records in index order up to and including the current one, so the third visited
    // gives 3. If the walk never meets it, n is just the number of records walked, and -1 is
    // answered instead.
    std::int64_t n = 0;
    const TORVPageItemID current = cursor.CurrentRecordID;
    const bool met = WalkBitmapInIndexOrder(sessionID, cursor, *cursor.FRecordBitmap, true, true,
                                            [&](const TORVPageItemID& id) {
                                              ++n;
                                              return id.PageNo != current.PageNo || id.PageItemNo != current.PageItemNo;
                                            });
    return met ? n : -1;
  }
  IndexPosition position(index);
  if (!GetIndexPositionByRecordID(sessionID, cursor.FIndexID, *position, cursor.CurrentRecordID)) return -1;
  return cursor.FRecordBitmap->GetRecNoByIndexPos(cursor.FIndexID, *position);
}

bool TORVTableData::IsRecordInRange(TORVCursor& cursor) {
  // The bounds are keys of the applied index, so without an index the range restricts nothing.
  if (!cursor.IsRangeApplied() || !cursor.IsIndexApplied()) return true;
  TORVIndex& index = *FIndexManager->OpenIndex(cursor.FIndexID);
  // Just the leading columns given for the bound are compared, by the index's own direction and
  // case rules. With a start key of 10, a record holding 10 compares as 0: it is in range for an
  // inclusive bound and out for an exclusive one.
  if (cursor.FRangeStartBuffer) {
    std::int32_t c = index.CompareRecordBuffersByIndex(cursor.FCurrentRecordBuffer, cursor.FRangeStartBuffer,
                                                       cursor.FRangeStartKeyFieldCount);
    if (cursor.FRangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  // The end has its own column count and exclusive flag, so the two bounds may cover different
  // numbers of columns. A missing bound leaves its side open.
  if (cursor.FRangeEndBuffer) {
    std::int32_t c = index.CompareRecordBuffersByIndex(cursor.FCurrentRecordBuffer, cursor.FRangeEndBuffer,
                                                       cursor.FRangeEndKeyFieldCount);
    if (cursor.FRangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TORVTableData::IsRecordVisible(TORVCursor& cursor) {
  // The tests read FCurrentRecordBuffer, which must hold the record before the call. The record
  // has to pass the range, both filter expressions and the callback, and the first refusal skips
  // the rest.
  if (!IsRecordInRange(cursor)) return false;
  for (TORVBaseExpression* filter : {cursor.FFilterExpression.get(), cursor.FSQLFilterExpression}) {
    if (!filter) continue;
    // The expression must be pointed at the buffer before each evaluation, or it would judge
    // whatever record it was given last.
    filter->AssignCursorBuffer(cursor.FCurrentRecordBuffer, false);
    if (!filter->GetResult()) return false;
  }
  return !cursor.FilterRecord || cursor.FilterRecord(cursor.FCurrentRecordBuffer, cursor.Dataset);
}

bool TORVTableData::InitRecordBitmap(TORVRecordBitmap& recordBitmap, std::int32_t indexID, std::int32_t sessionID) {
  recordBitmap.Clear();
  recordBitmap.FTableState = TableState();
  // Bits follow index order only if the index can number its positions; otherwise they follow
  // natural order. SetRecNo and GetRecNo choose their way by this flag.
  recordBitmap.FIndexBased = indexID != -1 && CanNumberIndexPositions(sessionID, indexID);
  return recordBitmap.FIndexBased;
}

void TORVTableData::RefreshCursorRecordBitmap(TORVCursor& cursor) {
  TORVRecordBitmap& bitmap = BitmapOf(cursor, this);
  // An active bitmap is rebuilt when outdated, and an inactive one is built just for a restricted
  // view. For an unrestricted cursor without an active bitmap the call does nothing, so callers
  // need not check first.
  if (bitmap.FActive ? bitmap.GetOutdated() : cursor.IsViewRestricted()) BuildCursorRecordBitmap(cursor);
}

void TORVTableData::BuildCursorRecordBitmap(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVRecordBitmap& bitmap = BitmapOf(cursor, this);
  // The state is taken before the search so that a bitmap built from a
  // changing table reads as outdated.
  InitRecordBitmap(bitmap, cursor.FIndexID, SessionIDOf(&cursor));
  bitmap.SetSize(GetBitmapRecordCount(SessionIDOf(&cursor)));
  // With no records there is nothing to search, and the cursor has not been touched yet, so
  // nothing needs restoring.
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return;
  std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
  auto position = cursor.SavePosition();
  // Puts the buffer pointer back before the position, also when the search throws; otherwise the
  // cursor would be left without a buffer and at the first edge.
  struct Restore {
    TORVCursor& cursor;
    std::uint8_t* buffer;
    const TORVCursorPosition& position;
    ~Restore() {
      cursor.FCurrentRecordBuffer = buffer;
      cursor.RestorePosition(position);
    }
  } restore{cursor, buffer, *position};
  // With the pointer taken out, the search cannot write over the cursor's current record through
  // it.
  cursor.FCurrentRecordBuffer = nullptr;
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
  TORVPageItemID found{0, 0};
  // Run for its effect on the bitmap: the whole of it is to be filled, not just up to the first
  // match, and `found` is not used.
  FindRecord(cursor, nullptr, true, &bitmap, found, true, true, nullptr);
}

bool TORVTableData::VisitViewRecordsByBitmap(
    TORVCursor& cursor, const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit) {
  // Bits taken in order give natural order and know nothing of distinct keys. False means nothing
  // was visited and the caller must step through the view itself.
  if (cursor.FIndexID != -1 || cursor.IsDistinctApplied() || !FRecordManager) return false;
  RefreshCursorRecordBitmap(cursor);
  const TORVRecordBitmap& bitmap = BitmapOf(cursor, this);
  // An index-numbered bitmap belongs to an index order; an inactive one
  // (an empty table) is left to the steps.
  if (!bitmap.FActive || bitmap.FIndexBased || bitmap.GetOutdated()) return false;
  const std::int32_t sessionID = SessionIDOf(&cursor);
  // Bits of the stored ones, numbered from the first stored.
  const std::int32_t firstBit = bitmap.FirstStoredBit();
  std::int32_t bit = -1;
  bool first = true;
  // The records of one word's set bits go out together; the next word
  // with a bit set is found when they run out.
  TORVPageItemID ids[64];
  // The bits name records in page order: a manager that reads them a page
  // at a time hands them out where they lie.
  const auto visited = FRecordManager->VisitRecordsByID(
      sessionID,
      [&]() -> TORVRecordIDBatch {
        // Looks for the next set bit after `bit`, or from the start while `first` holds. An empty
        // batch ends the visit.
        if (!bitmap.FBitmap.Find(first, true, bit, bit)) return {};
        first = false;
        // For bit 130 the base is 128, and the mask clears the two bits below 130 in that word.
        const std::int32_t base = bit & ~63;
        std::uint64_t pending = BitmapWord(bitmap.FBitmap, base) & (~std::uint64_t{0} << (bit - base));
        std::size_t n = 0;
        // Each round takes the lowest set bit and clears it: with bits 2 and 4 set, base + 2 and
        // then base + 4. `bit` ends on the word's last set bit, so the next Find moves to a later
        // word. One word gives at most 64 IDs, the size of `ids`.
        for (; pending != 0; pending &= pending - 1) {
          bit = base + std::countr_zero(pending);
          GetRecordIDByBitmapRecNo(ids[n++], firstBit + bit);
        }
        return {ids, n};
      },
      [&](const TORVPageItemID& id, const std::uint8_t* record) {
        if (!record) throw EORVException(ORVErRetrievingRecordInGetRecordBuffer, "Error retrieving record");
        return visit(id, record);
      });
  // A visit stopped by the caller counts as done too. The loop below starts from the same `first`
  // and `bit`, so it depends on an unsupporting manager not having asked for a batch.
  if (visited != TORVBaseRecordManager::TVisitResult::Unsupported) return true;
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::max(GetRecordBufferSize(), FRecordManager->FRecordBufferSize)), 0);
  for (; bitmap.FBitmap.Find(first, true, bit, bit); first = false) {
    TORVPageItemID id{0, 0};
    GetRecordIDByBitmapRecNo(id, firstBit + bit);
    if (ReadRecord(*FRecordManager, sessionID, id, buffer.data()) != grrOK)
      throw EORVException(ORVErRetrievingRecordInGetRecordBuffer, "Error retrieving record");
    // Stopping early still returns true, since the records were visited as far as the caller
    // wanted.
    if (!visit(id, buffer.data())) break;
  }
  return true;
}

bool TORVTableData::GetIndexPositionByRecordID(std::int32_t sessionID, std::int32_t indexID, TORVKeyPath& indexPos,
                                               const TORVPageItemID& recordID) {
  std::vector<std::uint8_t> buffer(FRecordManager->FRecordBufferSize);
  // The index needs the record's key to find its entry, so a record that cannot be read has no
  // position.
  if (ReadRecord(*FRecordManager, sessionID, recordID, buffer.data()) != grrOK) return false;
  return FIndexManager->OpenIndex(indexID)->GetIndexPosition(sessionID, recordID, indexPos, buffer.data());
}

void TORVTableData::GetRecordIDByIndexPosition(std::int32_t sessionID, std::int32_t indexID, TORVPageItemID& recordID,
                                               const TORVKeyPath& indexPos) {
  FIndexManager->OpenIndex(indexID)->GetRecordIDByIndexPosition(sessionID, indexPos, recordID);
}
