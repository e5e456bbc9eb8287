/*
 * Keeps a table's records in key order by storing, for each record, a short key built from its
 * indexed columns and a six-byte reference to where the record lies. Callers reach a tree through
 * Tree(), which checks the root page, and both tree and searches share one FKeyRef. That key
 * reference must be built by CreateIndex or OpenIndex first, and its compare settings are narrowed
 * for a search and put back afterwards. Positions are paths of entry numbers from root to leaf:
 * navigation, range scans and record counts find a path, step it, and turn it back into a record
 * ID. Inserts, deletes and updates rebuild the key from the cursor's buffers, so those must hold
 * the values the entry was or will be made from.
 */
#include "db/storage/ORVBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVBaseEngineConditions.h"
#include "db/storage/ORVPageCache.h"

namespace {

// The page number takes bytes 0 to 3 and the item number bytes 4 and 5, both little-endian: page
// 5, item 3 becomes 05 00 00 00 03 00. Stored entries hold this layout, so it must stay in step
// with FromReference and with FReferenceSize.
std::array<std::uint8_t, 6> Reference(const TORVPageItemID& id) {
  std::array<std::uint8_t, 6> r{};
  StoreLE(r.data(), id.PageNo);
  StoreLE(r.data() + 4, id.PageItemNo);
  return r;
}

// Reads exactly six bytes, so the pointer must have that many left in the page or buffer it points
// into.
TORVPageItemID FromReference(const std::uint8_t* r) {
  return {LoadLE<std::int32_t>(r), LoadLE<std::uint16_t>(r + 4)};
}

// Puts the key reference's compare settings back whatever happens.
class CompareScope {
 public:
  explicit CompareScope(TORVRecordKeyRef& keyRef) : keyRef_(keyRef) {}
  ~CompareScope() {
    // The count goes back to the full part count, not to what it was on entry. Scopes on one key
    // reference therefore do not nest: when an inner one ends, the outer search would go on with
    // wider compares.
    keyRef_.FCompareFieldCount = keyRef_.GetPartCount();
    keyRef_.SetPartialCompare(nullptr, false);
  }
  // A copy would reset the settings when it died, while the search that set them could still be
  // running.
  CompareScope(const CompareScope&) = delete;
  CompareScope& operator=(const CompareScope&) = delete;

 private:
  TORVRecordKeyRef& keyRef_;
};

}  // namespace

void RegisterBTreeRecordIndex() {
  SetRecordIndexFactory([](TORVBaseIndexManager& manager) -> std::unique_ptr<TORVIndex> {
    return std::make_unique<TORVBTreeRecordIndex>(&manager);
  });
}

TORVPageManager* TORVBTreeRecordIndex::PageManager() const { return FIndexManager->GetPageManager(*this); }

// Makes a tree handle for one operation; the caller picks the error code, so a missing root is
// reported under the operation that met it. The handle gets FKeyRef by address, which lets callers
// narrow the compare settings after making it.
TORVBTree TORVBTreeRecordIndex::Tree(int missingRootCode) {
  if (FIndexDef->FRootPageNo == -1) throw EORVException(missingRootCode, "Invalid page number");
  return TORVBTree(PageManager(), &FKeyRef, FIndexDef->FRootPageNo);
}

// Starts from a blank key reference so that nothing from an earlier definition survives. FIndexDef
// must already be set, which is why the base class call comes first in CreateIndex and OpenIndex.
void TORVBTreeRecordIndex::BuildKeyRef() {
  FKeyRef = TORVRecordKeyRef();
  FKeyRef.Assign(*FIndexDef, FIndexManager->FTableData);
  // Must equal the length of the array that Reference returns.
  FKeyRef.FReferenceSize = 6;
  // The reader captures the table pointer itself and is stored in FKeyRef, so the table must
  // outlive the key reference.
  TORVTableData* table = FIndexManager->FTableData;
  FKeyRef.FRecordReader = [table](std::int32_t sessionID, const TORVPageItemID& id, std::vector<std::uint8_t>& buffer) {
    // The buffer is resized and zeroed on each read, so a compare can pass the same vector again
    // without seeing bytes of the previous record.
    buffer.assign(static_cast<std::size_t>(table->GetRecordBufferSize()), 0);
    TORVNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = buffer.data();
    table->FRecordManager->GetRecordBuffer(sessionID, nav);
    return nav.GetRecordResult == grrOK;
  };
}

namespace {

// The short key of a record buffer, on the stack unless it is large: every
// lookup, insert, update and delete makes one, and none needs a heap block.
class TStackShortKey {
 public:
  TStackShortKey(TORVRecordKeyRef& keyRef, const std::uint8_t* recordBuffer)
      : FKey(static_cast<std::size_t>(keyRef.FShortKeySize)) {
    // Zeroed first so that bytes the key maker might leave unwritten have a fixed value instead of
    // whatever was on the stack.
    std::memset(FKey.Data(), 0, static_cast<std::size_t>(keyRef.FShortKeySize));
    keyRef.MakeShortKeyFromRecordBuffer(recordBuffer, FKey.Data());
  }
  std::uint8_t* Data() { return FKey.Data(); }

 private:
  TORVScratchKey<256> FKey;
};

}  // namespace

// Sets up the definition and an empty root, then, given a cursor, fills the tree from the stored
// records in bulk instead of inserting them one at a time.
void TORVBTreeRecordIndex::CreateIndex(TORVCursor* cursor, const TORVIndexDef& indexDef) {
  TORVIndex::CreateIndex(cursor, indexDef);
  BuildKeyRef();
  TORVTableData* table = FIndexManager->FTableData;
  const std::int32_t sessionID = cursor ? table->SessionIDOf(cursor) : -2;
  // The root gets its page number here and keeps it: the builder later writes the finished tree to
  // this same page number.
  FIndexDef->FRootPageNo = TORVBTree::CreateRoot(sessionID, PageManager(), &FKeyRef);
  // Without a cursor no records are read, and the index stays an empty root.
  if (!cursor) return;
  // The stored records' entries, sorted and written as a whole tree.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table->GetRecordBufferSize()), 0);
  TORVBTreeBuilder builder(PageManager(), &FKeyRef, sessionID);
  builder.Reserve(table->FRecordManager->FRecordCount);
  // A unique index over records that already repeat a key would hold what
  // it exists to refuse: the build fails as an insert of the repeat would.
  if (!FIndexDef->FTemporary) {
    // Primary is tested before unique, so an index flagged as both reports the primary key error.
    // Temporary indexes skip the check and may hold repeated keys.
    if (FIndexDef->FPrimary)
      builder.RefuseEqualKeys(EORVException(ORVErPrimaryKeyConstraintViolated,
                                            "Primary Key constraint '%s' violated. Duplicate found.",
                                            {FIndexDef->FName}));
    else if (FIndexDef->FUnique)
      builder.RefuseEqualKeys(EORVException(ORVErConstraintUniqueViolated,
                                            "Constraint unique '%s' violated. Duplicate found.", {FIndexDef->FName}));
  }
  TORVKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
  // The records where they lie, in one pass of large reads, where the
  // record manager offers that; else one by one. The pages read stay
  // cached while there is room: a walk in the new index's order (what an
  // index is made for at once) reads them again.
  std::optional<TORVPageManager::TScanScope> keep;
  // The scope lasts until the method returns, so it covers the scan and the writing of the tree
  // alike.
  if (FIndexManager->FPageManager) keep.emplace(*FIndexManager->FPageManager);
  const auto visited = table->FRecordManager->VisitRecords(
      sessionID, true, [&](const TORVPageItemID& id, const std::uint8_t* record) {
        FKeyRef.MakeShortKeyFromRecordBuffer(record, key.data());
        builder.Add(key.data(), Reference(id).data());
        return true;
      });
  TORVNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = buffer.data();
  nav.FirstPosition = true;
  // The condition does not change inside the loop: it decides whether the fallback runs at all,
  // and the break on a failed read is what ends it.
  while (visited == TORVBaseRecordManager::TVisitResult::Unsupported) {
    table->FRecordManager->GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK) break;
    // Cleared after the first successful read so that the next grmNext steps on from nav.RecordID
    // instead of starting again at the first record.
    nav.FirstPosition = false;
    FKeyRef.MakeShortKeyFromRecordBuffer(buffer.data(), key.data());
    builder.Add(key.data(), Reference(nav.RecordID).data());
  }
  // The compares read records by reference; the scan's buffer goes now.
  FKeyRef.LRecordBuffer = nullptr;
  builder.WriteTo(FIndexDef->FRootPageNo);
}

// Leaves FRootPageNo as it is, so the index must not be used again until CreateIndex has stored a
// new root number.
void TORVBTreeRecordIndex::DropIndex(std::int32_t sessionID) {
  Tree(ORVErInvalidPageNumberInDropIndex).FreeAllPages(sessionID, false);
}

void TORVBTreeRecordIndex::EmptyIndex(std::int32_t sessionID) {
  // The true flag is what differs from DropIndex. The definition keeps its root page number, and
  // later operations go on using it.
  Tree(ORVErInvalidPageNumberInEmptyIndex).FreeAllPages(sessionID, true);
}

void TORVBTreeRecordIndex::OpenIndex(const TORVIndexDef& indexDef) {
  TORVIndex::OpenIndex(indexDef);
  BuildKeyRef();
}

void TORVBTreeRecordIndex::RebuildTemporaryIndex(TORVCursor* cursor) {
  // The drop has to come first: CreateIndex overwrites FRootPageNo, and without the old number the
  // old tree's pages could no longer be reached.
  DropIndex(FIndexManager->FTableData->SessionIDOf(cursor));
  CreateIndex(cursor, *FIndexDef);
}

// Asks for the entry's reference alone, passing no buffer for the key. An empty path names no
// entry and throws.
TORVPageItemID TORVBTreeRecordIndex::RecordIDAt(std::int32_t sessionID, const TORVKeyPath& position) {
  if (position.Count() == 0) throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
  std::uint8_t ref[6];
  Tree(ORVErIndexEntryPositionInvalid).GetEntry(sessionID, position, nullptr, ref);
  return FromReference(ref);
}

// The record ID is already known, so the read must be of that very record, not of its neighbour in
// the caller's direction. The caller's mode is put back on both the normal and the throwing path,
// because its next step depends on it.
void TORVBTreeRecordIndex::ReadRecord(std::int32_t sessionID, TORVNavigationInfo& navigationInfo) {
  const TORVGetRecordMode mode = navigationInfo.GetRecordMode;
  navigationInfo.GetRecordMode = grmCurrent;
  try {
    FIndexManager->FTableData->FRecordManager->GetRecordBuffer(sessionID, navigationInfo);
  } catch (...) {
    navigationInfo.GetRecordMode = mode;
    throw;
  }
  navigationInfo.GetRecordMode = mode;
}

// Marks the end that was passed, without touching the record ID or buffer. After running off
// forward, LastPosition makes the next GetRecordBuffer call read the last entry with no further
// step; running off backward does the same with the first.
void TORVBTreeRecordIndex::RanOff(TORVNavigationInfo& navigationInfo, bool forward) {
  navigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
  navigationInfo.LastPosition = forward;
  navigationInfo.FirstPosition = !forward;
}

// Clears both edge flags so that the next call steps from this record. The cache is filled after
// the read, so a read that throws leaves the previous cached position in place.
void TORVBTreeRecordIndex::ReadAt(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                                  TORVIndexPositionCache* indexPositionCache, const TORVKeyPath& position) {
  navigationInfo.FirstPosition = navigationInfo.LastPosition = false;
  navigationInfo.RecordID = RecordIDAt(sessionID, position);
  ReadRecord(sessionID, navigationInfo);
  if (indexPositionCache) {
    indexPositionCache->IndexID = FIndexDef->FObjectID;
    indexPositionCache->TableState = tableState;
    indexPositionCache->RecordID = navigationInfo.RecordID;
    indexPositionCache->Position = position;
  }
}

// Finds the path of the entry to start from, then steps once by the mode, unless an edge was asked
// for. The start is the first or last entry, the cached path, or a search by the current record's
// key and ID.
void TORVBTreeRecordIndex::GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo,
                                           std::int32_t tableState, TORVIndexPositionCache* indexPositionCache) {
  // Current gives no direction to step in.
  if (navigationInfo.GetRecordMode == grmCurrent)
    throw EORVException(ORVErInvalidModeIndex, "Invalid 'get record' mode for index: grmCurrent");
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  TORVKeyPath position;
  bool found = false;
  // At an edge the path found is already the answer; otherwise it is that of the caller's present
  // record and still needs a step.
  const bool edge = navigationInfo.FirstPosition || navigationInfo.LastPosition;
  if (navigationInfo.FirstPosition) {
    found = tree.GetFirstPosition(sessionID, position);
  } else if (navigationInfo.LastPosition) {
    // The cached path saves a search from the root, but counts only for this index, the same table
    // state and the same record. A changed table state may mean that entries have moved, so the
    // path would point at another one.
    found = tree.GetLastPosition(sessionID, position);
  } else if (indexPositionCache && indexPositionCache->IndexID == FIndexDef->FObjectID &&
             indexPositionCache->TableState == tableState && indexPositionCache->Position.Count() > 0 &&
             indexPositionCache->RecordID.PageNo == navigationInfo.RecordID.PageNo &&
             indexPositionCache->RecordID.PageItemNo == navigationInfo.RecordID.PageItemNo) {
    position = indexPositionCache->Position;
    found = true;
  } else {
    // The key is made from RecordBuffer, so the buffer must still hold the values under which this
    // record was indexed.
    found = GetIndexPosition(sessionID, navigationInfo.RecordID, position, navigationInfo.RecordBuffer);
  }
  // This is an error and not an end of data. An empty index asked for its first or last entry also
  // comes here.
  if (!found) {
    navigationInfo.GetRecordResult = grrError;
    return;
  }
  if (!edge) {
    const bool forward = navigationInfo.GetRecordMode == grmNext;
    if (!(forward ? tree.GetNextPosition(sessionID, position) : tree.GetPriorPosition(sessionID, position))) {
      RanOff(navigationInfo, forward);
      return;
    }
  }
  ReadAt(sessionID, navigationInfo, tableState, indexPositionCache, position);
}

// Works from the key in RecordBuffer alone, so that record need not be in the index. Entries with
// an equal key are passed over: with keys 10, 20, 20, 30 and a buffer holding 20, forward lands on
// 30 and backward on 10.
void TORVBTreeRecordIndex::GetClosestRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo,
                                                  std::int32_t tableState, TORVIndexPositionCache* indexPositionCache) {
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetClosestRecordBuffer);
  const bool forward = navigationInfo.GetRecordMode == grmNext;
  TStackShortKey key(FKeyRef, navigationInfo.RecordBuffer);
  TORVKeyPath position;
  if (!tree.FindByCondition(sessionID, forward, key.Data(), forward ? scGreater : scLower, position)) {
    RanOff(navigationInfo, forward);
    return;
  }
  ReadAt(sessionID, navigationInfo, tableState, indexPositionCache, position);
}

// Searches by key and reference together, which picks out this record's own entry among others
// with an equal key. The buffer must match the stored entry's key, or the result is false.
bool TORVBTreeRecordIndex::GetIndexPosition(std::int32_t sessionID, const TORVPageItemID& recordID,
                                            TORVKeyPath& position, const std::uint8_t* recordBuffer) {
  position.Clear();
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetIndexPosition);
  TStackShortKey key(FKeyRef, recordBuffer);
  return tree.FindEntry(sessionID, key.Data(), position, Reference(recordID).data());
}

// Reads no page, so the answer has meaning only while both paths describe the tree in the same
// state.
std::int32_t TORVBTreeRecordIndex::CompareRecordPositionsInIndex(const TORVKeyPath& position1,
                                                                 const TORVKeyPath& position2) {
  return position1.Compare(position2);
}

// Counts from 1: the entry's place in its leaf plus the sizes of the leaves to its left. An entry
// numbered 2, with leaves of 10 and 8 before it, gives 3 + 10 + 8 = 21. The cost grows with the
// number of leaves passed, and a record not found gives -1.
std::int64_t TORVBTreeRecordIndex::GetRecNoByRecordID(std::int32_t sessionID, const TORVPageItemID& recordID,
                                                      const std::uint8_t* recordBuffer) {
  TORVKeyPath position;
  if (!GetIndexPosition(sessionID, recordID, position, recordBuffer)) return -1;
  std::int64_t recNo = position.Items.back().EntryNo + 1;
  TORVPage* page = PageManager()->GetPage(sessionID, position.Items.back().PageNo, true, ptTableIndex);
  std::int32_t left = TORVBTreePage(page, &FKeyRef).LeftPageNo();
  PageManager()->PutPage(page);
  for (std::int64_t steps = 0; left != -1; ++steps) {
    // A sound chain passes each page at most once, so far more steps than there are pages means
    // that the links form a loop.
    if (steps > PageManager()->GetPageCount() + 1000000)
      throw EORVException(ORVErIndexCircularLinks, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                          {left, -1});
    page = PageManager()->GetPage(sessionID, left, true, ptTableIndex);
    TORVBTreePage leaf(page, &FKeyRef);
    recNo += leaf.EntryCount();
    // The link is read before the page is handed back, as the leaf object works on that page.
    left = leaf.LeftPageNo();
    PageManager()->PutPage(page);
  }
  return recNo;
}

// The reverse of GetRecNoByRecordID, walking right from the first leaf. For record 21 with leaves
// of 10, 8 and 5, before reaches 18 and the third leaf's entry 21 - 18 - 1 = 2 is taken.
TORVPageItemID TORVBTreeRecordIndex::GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo) {
  TORVBTree tree = Tree(ORVErCannotRetrieveRecordEmptyIndex);
  TORVKeyPath position;
  if (!tree.GetFirstPosition(sessionID, position))
    throw EORVException(ORVErCannotRetrieveRecordEmptyIndex, "Cannot retrieve record from empty index");
  std::int64_t before = 0;
  std::int32_t pageNo = position.Items.back().PageNo;
  // A number below 1 skips the loop and ends in the same error as one past the last record.
  for (std::int64_t steps = 0; pageNo != -1 && recNo >= 1; ++steps) {
    TORVPage* page = PageManager()->GetPage(sessionID, pageNo, true, ptTableIndex);
    TORVBTreePage leaf(page, &FKeyRef);
    leaf.Validate();
    const int n = leaf.EntryCount();
    if (before + n >= recNo) {
      // The ID is copied out before the page that holds the reference is put back.
      const TORVPageItemID id = FromReference(leaf.GetPReference(static_cast<int>(recNo - before - 1)));
      PageManager()->PutPage(page);
      return id;
    }
    before += n;
    pageNo = leaf.RightPageNo();
    PageManager()->PutPage(page);
    if (steps > PageManager()->GetPageCount() + 1000000) break;
  }
  throw EORVException(ORVErCannotSetRecNoGreaterRecordCountInGetRecordIDByRecNo,
                      "Cannot set RecNo greater than RecordCount");
}

// Equal keys are neighbours in index order, so each visible entry needs comparing just with the
// last one kept. Keys A, A, B, all visible, leave the first A and B and hide the second A.
void TORVBTreeRecordIndex::ApplyDistinctToRecordBitmap(std::int32_t sessionID, TORVRecordBitmap& bitmap,
                                                       std::int32_t distinctFieldCount) {
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  CompareScope scope(FKeyRef);
  FKeyRef.FCompareFieldCount = distinctFieldCount;
  TORVKeyPath position;
  if (!tree.GetFirstPosition(sessionID, position)) return;
  TORVKeyBuffer remembered = FKeyRef.AllocShortKeyBuffer(), key = FKeyRef.AllocShortKeyBuffer();
  std::uint8_t rememberedRef[6], ref[6];
  bool any = false;
  do {
    tree.GetEntry(sessionID, position, key.data(), ref);
    // In this kind of loop, continue still runs the condition at the bottom, so the walk moves on.
    // An entry skipped here is not remembered either, so a record already hidden cannot cause a
    // later one to be hidden.
    if (!bitmap.IsRecordVisible(FIndexDef->FObjectID, position, FromReference(ref))) continue;
    // Both keys come from stored entries, so neither side may be read from a record buffer left by
    // an earlier key; the references are passed for that.
    FKeyRef.LRecordBuffer = nullptr;
    if (any && FKeyRef.CompareShortKeys(key.data(), remembered.data(), true, sessionID, ref, rememberedRef) == 0) {
      bitmap.HideRecord(FIndexDef->FObjectID, position, FromReference(ref));
      continue;
    }
    remembered = key;
    std::memcpy(rememberedRef, ref, 6);
    any = true;
  } while (tree.GetNextPosition(sessionID, position));
}

// With first set it finds the first entry that meets the condition, otherwise the last. A
// keyFieldCount of 0 or more overrides the condition's own count.
bool TORVBTreeRecordIndex::FindByScanCondition(std::int32_t sessionID, const TORVScanSearchCondition& condition,
                                               bool first, bool partialCompare, TORVKeyPath& position,
                                               std::int32_t keyFieldCount) {
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  CompareScope scope(FKeyRef);
  // Capped at the number of parts: a condition on 2 fields of a 3-part index compares 2, and a
  // count of 5 would compare 3.
  FKeyRef.FCompareFieldCount =
      std::min(keyFieldCount >= 0 ? keyFieldCount : condition.KeyFieldCount, FKeyRef.GetPartCount());
  TStackShortKey key(FKeyRef, condition.KeyRecordBuffer);
  if (partialCompare) FKeyRef.SetPartialCompare(condition.KeyRecordBuffer, true);
  return tree.FindByCondition(sessionID, first, key.Data(), condition.Condition, position);
}

// False means that the condition is not one this method handles, and the caller must search
// another way; true with nothing added means no entry has the key. IDs are appended, so earlier
// contents of the list stay. A resume path carries the place from one lookup to the next, so that
// a nearby key may be found without a search from the root.
bool TORVBTreeRecordIndex::FindKeyEntries(std::int32_t sessionID, const TORVScanSearchCondition& condition,
                                          std::vector<TORVPageItemID>& ids, TORVKeyPath* resume) {
  if (condition.Condition != scEqual || !condition.KeyRecordBuffer) return false;
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  CompareScope scope(FKeyRef);
  FKeyRef.FCompareFieldCount = std::min(condition.KeyFieldCount, FKeyRef.GetPartCount());
  TStackShortKey key(FKeyRef, condition.KeyRecordBuffer);
  if (condition.PartialCompare) FKeyRef.SetPartialCompare(condition.KeyRecordBuffer, true);
  TORVKeyPath own;
  TORVKeyPath& position = resume ? *resume : own;
  // The entries of one key lie together from the first, which the search
  // found equal: the first that compares otherwise (as the leaf search
  // compared, full keys settling cut values) ends them. The walk's state
  // is one pointer, so the visitor needs no allocation of its own.
  struct Walk {
    TORVRecordKeyRef& keyRef;
    const std::uint8_t* key;
    std::int32_t sessionID;
    std::vector<TORVPageItemID>& ids;
    bool first = true;
  } state{FKeyRef, key.Data(), sessionID, ids};
  const TORVBTree::TEntryVisitor walk = [w = &state](const std::uint8_t* entry, const std::uint8_t* reference) {
    if (!std::exchange(w->first, false)) {
      int c;
      // The quick compare settles the order by itself where it can. Otherwise the slower one runs,
      // with no reference for the left side, because that key comes from the caller's buffer and
      // not from a stored record.
      if (!w->keyRef.QuickCompare(w->key, entry, c))
        c = w->keyRef.CompareShortKeys(w->key, entry, true, w->sessionID, nullptr, reference);
      if (c != 0) return false;
    }
    w->ids.push_back(FromReference(reference));
    return true;
  };
  bool more = false;
  // Three outcomes: below 0 the leaf cannot answer and a full search follows, 0 means the key has
  // no entry, and above 0 the visitor has already collected the matches.
  const int onLeaf = resume ? tree.FindOnLeafFrom(sessionID, key.Data(), position, &walk, &more) : -1;
  if (onLeaf == 0) return true;
  if (onLeaf < 0) {
    if (!tree.FindByCondition(sessionID, true, key.Data(), scEqual, position)) return true;
    more = tree.WalkEntries(sessionID, position, walk);
  }
  // Past the last entry no later key is found by resuming.
  if (!more) position.Clear();
  return true;
}

// Looks up many integers in one pass. The IDs for keys[i] run from ends[i - 1], or 0 for the
// first, up to ends[i]. If 5 has two entries, 7 none and 9 one, keys 5, 7, 9 give ends 2, 2, 3.
// False means that this index cannot serve such a lookup, and both lists are then untouched.
bool TORVBTreeRecordIndex::FindIntegerKeyEntries(std::int32_t sessionID, std::span<const std::int64_t> keys,
                                                 std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
  if (FKeyRef.Parts.empty()) return false;
  // Just the first part has to be an ascending integer; further parts are left out by the compare
  // count of 1 below.
  const TORVKeyPart& part = FKeyRef.Parts[0];
  // Dates and times take the integer compare too, but a join's integer
  // means no date.
  if (part.Descending ||
      (part.DataType != bftSignedInt16 && part.DataType != bftSignedInt32 && part.DataType != bftSignedInt64))
    return false;
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  CompareScope scope(FKeyRef);
  FKeyRef.SetPartialCompare(nullptr, false);
  FKeyRef.FCompareFieldCount = 1;
  const auto keySize = static_cast<std::size_t>(FKeyRef.FShortKeySize);
  // Room for at least one key even when keys is empty, because the probe below writes one.
  std::vector<std::uint8_t> shortKeys(keySize * std::max<std::size_t>(keys.size(), 1));
  // No integer compare for this tree's keys (a value of 0 fits any part).
  if (!FKeyRef.MakeQuickIntegerKey(0, shortKeys.data())) return false;
  // The short keys of the values the part can hold, and whose each is.
  std::vector<std::size_t> keyOf;
  keyOf.reserve(keys.size());
  // A value that does not fit uses up no slot, so keyOf maps slots back to places in keys. On a
  // 16-bit part, 5, 70000, 9 give keyOf 0, 2, and 70000 ends up with an empty range.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (FKeyRef.MakeQuickIntegerKey(keys[i], shortKeys.data() + keyOf.size() * keySize)) keyOf.push_back(i);
  ends.clear();
  ids.clear();
  ends.reserve(keys.size());
  // The entries come key after key: a key's first entry ends the keys before it.
  tree.FindEqualEntries(sessionID, shortKeys.data(), keyOf.size(), [&](std::size_t keyNo, const std::uint8_t* reference) {
    while (ends.size() < keyOf[keyNo]) ends.push_back(ids.size());
    // Entries must arrive in rising key number, since a range already closed in ends is not
    // reopened.
    ids.push_back(FromReference(reference));
  });
  while (ends.size() < keys.size()) ends.push_back(ids.size());
  return true;
}

// Seeks the far end of the range by searching against the scan direction: the last matching entry
// for a forward scan, the first for a backward one. With no end condition the start condition
// bounds both sides, and its PartialCompare applies either way.
bool TORVBTreeRecordIndex::FindEnd(std::int32_t sessionID, const TORVScanSearchCondition& startScanCondition,
                                   const TORVScanSearchCondition* endScanCondition, bool goForward,
                                   TORVBTreeSearchInfo& searchInfo) {
  const TORVScanSearchCondition& end = endScanCondition ? *endScanCondition : startScanCondition;
  std::unique_ptr<TORVKeyPath> endPath = std::move(searchInfo.SpareEndKeyPath);
  // A path kept from an earlier search is reused to save an allocation, so its fields are put back
  // by hand first.
  if (endPath) {
    endPath->Clear();
    endPath->PositionType = kppUnknown;
    endPath->IndexState = 0;
  } else {
    endPath = std::make_unique<TORVKeyPath>();
  }
  if (!FindByScanCondition(sessionID, end, !goForward, startScanCondition.PartialCompare, *endPath)) {
    // Handed back so that the allocation is kept for the next attempt.
    searchInfo.SpareEndKeyPath = std::move(endPath);
    return false;
  }
  searchInfo.EndKeyPath = std::move(endPath);
  return true;
}

// Serves both the first call and the later steps of a scan, with the state between them in
// searchInfo. With restart it lands on the first entry of the range; without it, an unstarted scan
// goes on from recordID and a started one from CurrentKeyPath. Reaching the end of the range
// returns false and leaves recordID alone.
bool TORVBTreeRecordIndex::FindRecord(std::int32_t sessionID, bool restart, bool goForward,
                                      TORVScanSearchCondition* startScanCondition,
                                      TORVScanSearchCondition* endScanCondition, std::uint8_t* recordBuffer,
                                      TORVPageItemID& recordID, TORVBTreeSearchInfo* searchInfo) {
  if (!searchInfo) throw EORVException(ORVErPointerNilInFindRecord, "Pointer is nil");
  // A started scan already has its range end fixed, so starting over needs a fresh searchInfo.
  if (restart && searchInfo->Started) throw EORVException(ORVErIndexErrorInFindRecord, "Index error: invalid params");
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  TORVKeyPath& current = searchInfo->CurrentKeyPath;
  bool found = true;
  if (restart || !searchInfo->Started) {
    if (startScanCondition) {
      found = FindByScanCondition(sessionID, *startScanCondition, goForward, startScanCondition->PartialCompare,
                                  current);
      if (found && !restart) {
        // Continue from the caller's record unless it lies before the range.
        TORVKeyPath own;
        if (!GetIndexPosition(sessionID, recordID, own, recordBuffer)) return false;
        const int c = own.Compare(current);
        // If the range covers entries 4 to 8 and the caller stands at 2, current becomes 3 and the
        // step further down lands on 4. A caller already at 6 goes on from there to 7.
        if (goForward ? c < 0 : c > 0) {
          // One step back so that the coming step lands on the range start.
          if (!(goForward ? tree.GetPriorPosition(sessionID, current) : tree.GetNextPosition(sessionID, current))) {
            // The range starts at the first entry: stand before it.
            restart = true;
          }
        } else {
          current = own;
        }
      }
    } else if (restart) {
      found = goForward ? tree.GetFirstPosition(sessionID, current) : tree.GetLastPosition(sessionID, current);
    } else {
      found = GetIndexPosition(sessionID, recordID, current, recordBuffer);
    }
    // The range end is worked out once, on the first call, and just when there is a start
    // condition; an end condition given alone is not consulted.
    if (found && !searchInfo->Started && startScanCondition) {
      if (restart && !endScanCondition) {
        // The range is the entries that meet the start condition, and the
        // first one found is among them: its other end is only sought once
        // the scan steps on (a key lookup never does).
        searchInfo->PendingEnd = startScanCondition;
      } else if (!FindEnd(sessionID, *startScanCondition, endScanCondition, goForward, *searchInfo)) {
        return false;
      }
    }
  } else if (searchInfo->PendingEnd) {
    // This is the caller's own condition, kept by pointer since the first call, so it must still
    // exist now. The exchange clears it, so the end is sought once.
    const TORVScanSearchCondition& start = *std::exchange(searchInfo->PendingEnd, nullptr);
    // Uses the direction saved on the first call, because that decided which end of the range the
    // start was.
    if (!FindEnd(sessionID, start, nullptr, searchInfo->GoForward, *searchInfo)) return false;
  }
  if (!found) return false;
  // A restarted scan already stands on its answer. The flag is also raised above when a range
  // begins at the very edge of the tree, where there is no entry to step back to.
  if (!restart && !(goForward ? tree.GetNextPosition(sessionID, current) : tree.GetPriorPosition(sessionID, current)))
    return false;
  if (searchInfo->EndKeyPath) {
    const int c = current.Compare(*searchInfo->EndKeyPath);
    if (goForward ? c > 0 : c < 0) return false;
  }
  recordID = RecordIDAt(sessionID, current);
  // Set on the first success alone, so a first call that finds nothing leaves the scan unstarted.
  if (!searchInfo->Started) {
    searchInfo->GoForward = goForward;
    searchInfo->Started = true;
  }
  return true;
}

// Delivers the IDs of a range leaf by leaf in ascending order, reading each leaf's references at
// once instead of stepping entry by entry. The visitor stops the walk by returning false; the
// method returns true in either case.
bool TORVBTreeRecordIndex::VisitRangeRecordIDs(std::int32_t sessionID, TORVScanSearchCondition* startScanCondition,
                                               TORVScanSearchCondition* endScanCondition,
                                               const std::function<bool(TORVRecordIDBatch)>& visit) {
  // The first entry and the range's end are found as FindRecord finds them.
  TORVBTreeSearchInfo info;
  TORVPageItemID first{0, 0};
  if (!FindRecord(sessionID, true, true, startScanCondition, endScanCondition, nullptr, first, &info)) return true;
  if (info.PendingEnd) {
    const TORVScanSearchCondition& start = *std::exchange(info.PendingEnd, nullptr);
    if (!FindEnd(sessionID, start, nullptr, true, info)) {
      // A range of one entry: its end is not sought past the first.
      visit(TORVRecordIDBatch(&first, 1));
      return true;
    }
  }
  TORVBTree tree = Tree(ORVErInvalidPageNumberInGetRecordBuffer);
  TORVKeyPath& current = info.CurrentKeyPath;
  std::vector<std::uint8_t> references;
  // Refilled for each leaf, so the visitor must take what it needs from a batch before it returns.
  std::vector<TORVPageItemID> ids;
  for (;;) {
    int size = 0;
    tree.GetLeafReferences(sessionID, current, references, size);
    TORVKeyPathItem& leaf = current.Items.back();
    // A reference size of 0 counts as an empty leaf and avoids dividing by zero.
    const int count = size > 0 ? static_cast<int>(references.size()) / size : 0;
    int last = count - 1;
    bool ends = false;
    if (info.EndKeyPath) {
      // Positions compare entry by entry from the root, so an end at or
      // before this leaf's last entry lies on this leaf.
      const std::int32_t at = leaf.EntryNo;
      // Moves the path to the leaf's last entry for one compare, to test the whole leaf against
      // the end. With 10 entries, the path at 3 and the end at 6, entry 9 lies beyond it, so the
      // path returns to 3 and entries 3 to 6 are delivered.
      leaf.EntryNo = last;
      const int beyond = current.Compare(*info.EndKeyPath);
      leaf.EntryNo = at;
      if (beyond >= 0) {
        // The path itself already lies past the end, so nothing on this leaf belongs to the range.
        if (current.Compare(*info.EndKeyPath) > 0) return true;
        ends = true;
        last = info.EndKeyPath->Items.back().EntryNo;
      }
    }
    ids.clear();
    for (int i = std::max(leaf.EntryNo, 0); i <= last && i < count; ++i)
      ids.push_back(FromReference(references.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size)));
    if (!ids.empty() && !visit(ids)) return true;
    if (ends || count == 0) return true;
    // Standing on the last entry makes the next step go to the following leaf.
    leaf.EntryNo = count - 1;
    if (!tree.GetNextPosition(sessionID, current)) return true;
  }
}

// Orders two records as the index would, on the first indexFieldCount parts. It builds full keys
// from the buffers, so neither record has to be stored yet.
std::int32_t TORVBTreeRecordIndex::CompareRecordBuffersByIndex(const std::uint8_t* buffer1,
                                                               const std::uint8_t* buffer2,
                                                               std::int32_t indexFieldCount) {
  // An UPDATE that leaves the indexed columns alone compares each row's
  // old and new keys twice: equal bytes settle it without making keys.
  if (FKeyRef.SameKeyBytes(buffer1, buffer2, indexFieldCount)) return 0;
  CompareScope scope(FKeyRef);
  // On the stack unless large: an UPDATE compares each row's old and new
  // keys twice, and a range each row with its ends.
  const std::size_t size = static_cast<std::size_t>(FKeyRef.FFullKeySize);
  TORVScratchKey<256> full1(size), full2(size);
  std::memset(full1.Data(), 0, size);
  std::memset(full2.Data(), 0, size);
  FKeyRef.MakeFullKeyFromRecordBuffer(buffer1, full1.Data());
  FKeyRef.MakeFullKeyFromRecordBuffer(buffer2, full2.Data());
  FKeyRef.FCompareFieldCount = std::min(indexFieldCount, FKeyRef.GetPartCount());
  return FKeyRef.CompareFullKeys(full1.Data(), full2.Data());
}

// Tells which bound comes first from the first condition alone: a "greater" kind opens a range and
// gives -1, a "lower" kind closes one and gives 1.
std::int32_t TORVBTreeRecordIndex::CompareConditions(const TORVScanSearchCondition& condition1,
                                                     const TORVScanSearchCondition&) {
  switch (condition1.Condition) {
    case scGreater:
    case scGreaterEqual:
      return -1;
    case scLower:
    case scLowerEqual:
      return 1;
    default:
      return 0;
  }
}

// Estimates the size of a range from how far along the index its first and last entries lie,
// without counting entries.
std::int64_t TORVBTreeRecordIndex::GetApproxRangeRecordCount(std::int32_t sessionID, std::int64_t tableRecordCount,
                                                             TORVScanSearchCondition* rangeCondition1,
                                                             TORVScanSearchCondition* rangeCondition2) {
  // The handle is dropped at once; the call is there to report a missing root under this method's
  // own error code.
  Tree(ORVErInvalidPageNumberInGetApproxRangeRecordCount);
  TORVScanSearchCondition* start = rangeCondition1;
  TORVScanSearchCondition* end = rangeCondition2;
  // Puts the lower bound first: given "< 50" and "> 10", the first yields 1 and the two change
  // places.
  if (start && end && CompareConditions(*start, *end) >= 0) std::swap(start, end);
  if (!start) return 0;
  if (!end) end = start;
  // Each search sets and restores the compare count itself, so a failure in
  // between leaves the key reference as it was.
  TORVKeyPath p1, p2;
  if (!FindByScanCondition(sessionID, *start, true, start->PartialCompare, p1)) return 0;
  // The end is compared on the start's field count, so that both bounds cut the key at the same
  // part.
  if (!FindByScanCondition(sessionID, *end, false, start->PartialCompare, p2, start->KeyFieldCount)) return 0;
  // The two values act as fractions of the index: 0.20 and 0.45 over 1000 records give 250. A
  // range of a single entry has equal paths and gives 0, so 0 does not prove the range empty.
  const double n = std::nearbyint((p2.GetApproxRecNoInPercents() - p1.GetApproxRecNoInPercents()) *
                                  static_cast<double>(tableRecordCount));
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(n), 0, tableRecordCount);
}

// For a unique or primary index, looks for the key alone without a reference, so an entry of
// another record or of this one blocks the insert. The root is checked first, even for an index
// that accepts repeats.
bool TORVBTreeRecordIndex::CanInsertRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer) {
  TORVBTree tree = Tree(ORVErInvalidPageNumberInCanInsertRecord);
  if (!FIndexDef->FUnique && !FIndexDef->FPrimary) return true;
  TStackShortKey key(FKeyRef, recordBuffer);
  TORVKeyPath position;
  return !tree.FindByCondition(sessionID, true, key.Data(), scEqual, position);
}

bool TORVBTreeRecordIndex::CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecordBuffer,
                                           const std::uint8_t* newRecordBuffer) {
  // With the key unchanged, the record's own entry would be found and taken for a duplicate.
  if (CompareRecordBuffersByIndex(oldRecordBuffer, newRecordBuffer, FKeyRef.GetPartCount()) == 0) return true;
  return CanInsertRecord(sessionID, newRecordBuffer);
}

// Does not look for duplicates; CanInsertRecord answers that beforehand. The cursor's record ID
// must already be the stored one, as it goes into the entry.
void TORVBTreeRecordIndex::InsertRecord(TORVCursor* cursor) {
  TORVBTree tree = Tree(ORVErInvalidPageNumberInInsertRecord);
  const std::int32_t sessionID = FIndexManager->FTableData->SessionIDOf(cursor);
  TStackShortKey key(FKeyRef, cursor->FCurrentRecordBuffer);
  tree.InsertLeafEntry(sessionID, key.Data(), Reference(cursor->CurrentRecordID).data());
}

void TORVBTreeRecordIndex::DeleteRecord(TORVCursor* cursor) {
  TORVBTree tree = Tree(ORVErInvalidPageNumberInInsertRecord);
  const std::int32_t sessionID = FIndexManager->FTableData->SessionIDOf(cursor);
  TStackShortKey key(FKeyRef, cursor->FCurrentRecordBuffer);
  const auto ref = Reference(cursor->CurrentRecordID);
  // A statement deleting many records mostly finds the next key in the leaf
  // it took the last one from. That leaf is tried first while it is surely
  // still this tree's: one process writes the file, the same session, no
  // change cancelled and no tree page freed since.
  const TORVPageManager& pages = *PageManager();
  const bool single = !pages.FMultiUser;
  // Taken before the delete so that a page freed by it shows as a difference afterwards.
  const std::uint64_t freed = TORVBTree::FreedPageCount();
  if (single && FDeleteHint.Valid && FDeleteHint.SessionID == sessionID &&
      FDeleteHint.RootPageNo == FIndexDef->FRootPageNo && FDeleteHint.Discards == pages.DiscardCount() &&
      FDeleteHint.Freed == freed &&
      tree.DeleteLeafEntryIn(sessionID, FDeleteHint.PageNo, key.Data(), ref.data(), FDeleteHint.EntryNo))
    return;
  // Cleared before the full search, so that a delete that throws leaves no old hint behind.
  FDeleteHint.Valid = false;
  std::int32_t leaf = -1;
  int entry = -1;
  if (!tree.DeleteLeafEntry(sessionID, key.Data(), ref.data(), &leaf, &entry))
    throw EORVException(ORVErIndexErrorInDeleteRecord, "Index error: cannot delete entry. Entry not found");
  // If the delete freed a page, the reported leaf may be the one that went, so no hint is kept.
  if (single && leaf >= 0 && TORVBTree::FreedPageCount() == freed)
    FDeleteHint = {true, sessionID, FIndexDef->FRootPageNo, leaf, entry, pages.DiscardCount(), freed};
}

// Meant to be called twice for one update: first with the flag set, to remove the old key held in
// FEditRecordBuffer, then without it, to add the new key from FCurrentRecordBuffer. The old entry
// goes while the stored record still has its old values, since compares may read records by
// reference. Both calls must see the same buffers, or one half would be skipped.
void TORVBTreeRecordIndex::UpdateRecord(TORVCursor* cursor, bool beforeNewRecordIsStored) {
  if (CompareRecordBuffersByIndex(cursor->FEditRecordBuffer, cursor->FCurrentRecordBuffer, FKeyRef.GetPartCount()) ==
      0)
    return;
  TORVBTree tree = Tree(ORVErInvalidPageNumberInInsertRecord);
  const std::int32_t sessionID = FIndexManager->FTableData->SessionIDOf(cursor);
  const auto ref = Reference(cursor->CurrentRecordID);
  if (beforeNewRecordIsStored) {
    TStackShortKey key(FKeyRef, cursor->FEditRecordBuffer);
    if (!tree.DeleteLeafEntry(sessionID, key.Data(), ref.data()))
      throw EORVException(ORVErIndexErrorInUpdateRecord, "Index error: cannot delete entry. Entry not found");
  } else {
    TStackShortKey key(FKeyRef, cursor->FCurrentRecordBuffer);
    tree.InsertLeafEntry(sessionID, key.Data(), ref.data());
  }
}

// A path has one item for each level, so its length is the depth, leaf level included.
std::int32_t TORVBTreeRecordIndex::GetDepth(std::int32_t sessionID) {
  TORVKeyPath position;
  Tree(ORVErInvalidPageNumberInGetDepth).GetFirstPosition(sessionID, position);
  return position.Count();
}

std::int32_t TORVBTreeRecordIndex::GetMaxEntriesPerPage() {
  // Rounded down: 4000 data bytes and a 16-byte short key give 4000 / 20 = 200.
  return PageManager()->PageDataSize() / (FKeyRef.FShortKeySize + 4);
}

// Walks down from the root by entry numbers alone, following the child links it reads and not the
// page numbers in the path.
void TORVBTreeRecordIndex::GetRecordIDByIndexPosition(std::int32_t sessionID, const TORVKeyPath& position,
                                                      TORVPageItemID& recordID) {
  std::int32_t pageNo = FIndexDef->FRootPageNo;
  for (const TORVKeyPathItem& item : position.Items) {
    TORVPage* page = PageManager()->GetPage(sessionID, pageNo, true, ptTableIndex);
    TORVBTreePage p(page, &FKeyRef);
    try {
      p.Validate();
      // Catches a path that no longer fits the page, but not one whose entries have moved while
      // the number stayed in range.
      if (item.EntryNo < 0 || item.EntryNo >= p.EntryCount())
        throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
      if (p.IsLeaf()) {
        recordID = FromReference(p.GetPReference(item.EntryNo));
        PageManager()->PutPage(page);
        return;
      }
      pageNo = p.ChildPageNo(item.EntryNo);
    } catch (...) {
      // Each page taken is handed back on the way out, also when a check throws.
      PageManager()->PutPage(page);
      throw;
    }
    PageManager()->PutPage(page);
  }
  // Reached when the path is empty or stops above the leaf level.
  throw EORVException(ORVErIndexEntryPositionInvalid, "Index error: invalid position");
}
