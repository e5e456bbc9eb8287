// The disk table data's records: insert, update and delete through the one
// record-operation sequence, the reads of multi-user cursors under a
// shared table lock, table and record locks, BLOB fields, record numbers.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVBlobFieldStream.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskEngineRecordOps.h"
#include "db/storage/ORVDiskEngineRecords.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVDiskTableLocks.h"
#include "db/storage/ORVTempEnginePages.h"

namespace {

// The code tells which operation met the missing object, as the text is the same for each.
EORVException NilPointer(int code) { return EORVException(code, "Nil pointer occured"); }

}  // namespace

// --- The shared sequence and the guarded reads ------------------------------------------

bool TORVDiskTableData::RunRecordOperation(TORVCursor& cursor, const std::function<bool()>& operation) {
  // Wraps one insert, update or delete in the apply and cancel steps that ORVRunRecordOperation
  // chooses between. The failure flag belongs to the session's transaction if there is one,
  // otherwise to the cursor, so a failure inside a batch can be asked for later through
  // TakeBatchFailure.
  const std::int32_t sessionID = SessionIDOf(&cursor);
  TORVChangeContext context;
  context.InTransaction = InTransaction(cursor);
  context.InBatchUpdate = cursor.FBatchUpdate;
  // Indexing the map creates the cursor's entry as false when it is missing. The entry then stays
  // until TakeBatchFailure removes it.
  context.FailedInside =
      context.InTransaction ? LDatabaseData->TransactionFailureFlag(sessionID) : &FFailedBatches[&cursor];
  context.Apply = [this, sessionID] { ApplyChanges(sessionID, false); };
  // The changed pages are dropped first and the counters reread afterwards. In the other order the
  // counters in memory would be read from the very pages being cancelled.
  context.Cancel = [this, sessionID] {
    CancelChanges(sessionID, false);
    RestoreCounters(sessionID);
  };
  return ORVRunRecordOperation(context, operation);
}

// Rereads the counters from the file over those in memory. A table whose files or record manager
// are already gone has nothing to restore, which matters because a commit callback can arrive
// late.
void TORVDiskTableData::RestoreCounters(std::int32_t sessionID) {
  if (FTableFiles && FRecordManager) LoadMostUpdated(sessionID);
}

// Decides when changed counters go to the file. A change outside a batch and a transaction, any
// multi-user change, and a table without a page manager save at once. Otherwise the save is put
// off to the commit, so a single-user batch of 1000 inserts registers one callback instead of
// writing the file 1000 times.
void TORVDiskTableData::CountersChanged(TORVCursor& cursor, std::int32_t sessionID) {
  TORVDiskPageManager* pages = LDatabaseData->DiskPageManager();
  // Other processes read the counters from the file before every change.
  if (!(cursor.FBatchUpdate || InTransaction(cursor)) || LDatabaseData->FMultiUser || !pages) {
    SaveMostUpdated(sessionID);
    // The counters have just been saved, so a callback left by an earlier postponed change of this
    // session has no more work and is withdrawn.
    if (FCountersPending.erase(sessionID) > 0 && pages) pages->ClearBeforeCommit(this, sessionID);
    return;
  }
  // A failed insertion into the set means the session's callbacks are already registered. They
  // save the counters as they stand when called, so later changes need nothing more.
  if (!FCountersPending.insert(sessionID).second) return;
  // The first callback stores the counters and then forgets the session. The second stores
  // nothing: it forgets the session and rereads the file, so that counts of changes that were not
  // kept do not stay in memory.
  pages->SetBeforeCommit(
      this, sessionID,
      [this, sessionID] {
        if (FTableFiles && FRecordManager) SaveMostUpdated(sessionID);
        FCountersPending.erase(sessionID);
      },
      [this, sessionID] {
        FCountersPending.erase(sessionID);
        RestoreCounters(sessionID);
      });
}

void TORVDiskTableData::SavePendingCounters() {
  TORVDiskPageManager* pages = LDatabaseData->DiskPageManager();
  // The loop walks a copy of the set because its body erases from the original, which would
  // invalidate the iterator in use.
  for (const std::int32_t sessionID : std::set<std::int32_t>(FCountersPending)) {
    if (FTableFiles && FRecordManager) SaveMostUpdated(sessionID);
    FCountersPending.erase(sessionID);
    if (pages) pages->ClearBeforeCommit(this, sessionID);
  }
}

// Reads and removes the cursor's failure flag in one step. A cursor without an entry counts as not
// failed, and a second call after a failure returns false.
bool TORVDiskTableData::TakeBatchFailure(const TORVCursor& cursor) {
  ScopedLock lock(*this);
  auto it = FFailedBatches.find(&cursor);
  if (it == FFailedBatches.end()) return false;
  const bool failed = it->second;
  FFailedBatches.erase(it);
  return failed;
}

// Brings this process up to date before a change. It has work only in multi-user mode, and each
// record operation calls it before touching records, BLOBs or indexes.
void TORVDiskTableData::PrepareChange(TORVCursor& cursor) {
  if (!LDatabaseData->FMultiUser) return;
  // Counters stored by another process since this one last read them must
  // not be overwritten with older ones (the insert too, unlike the reads'
  // own reload, which it may not follow). Auto-increment values this
  // process handed out since then are kept: the higher value wins.
  const std::vector<std::int64_t> handedOut = FFieldManager->FLastAutoIncValues;
  // The reload overwrites the auto-increment values in place, which is why they were copied first.
  // If this process handed out 12 and the file holds 10, 12 stays; if the file holds 15, 15 wins.
  LoadMostUpdated(SessionIDOf(&cursor));
  std::vector<std::int64_t>& counters = FFieldManager->FLastAutoIncValues;
  for (std::size_t i = 0; i < counters.size() && i < handedOut.size(); ++i)
    counters[i] = std::max(counters[i], handedOut[i]);
  SynchronizeTemporaryIndexes(cursor);
}

void TORVDiskTableData::SynchronizeTemporaryIndexes(TORVCursor& cursor) {
  bool isChanged = false;
  // Temporary indexes live on their own page manager, so their changes are applied separately from
  // the table's pages, and only when the synchronisation changed something.
  FIndexManager->SynchronizeTemporaryIndexes(cursor, isChanged);
  if (isChanged) FTemporaryPageManager->ApplyChanges(SessionIDOf(&cursor));
}

// Runs a read on one of three paths. Single-user with no other writer it calls the read directly;
// single-user beside another writer it follows that writer's commits; multi-user it holds a shared
// table lock, reloads the counters and, depending on the guard, opens the page cache bracket and
// synchronises the temporary indexes. The result has the read's own type.
template <typename Read>
auto TORVDiskTableData::GuardedRead(TORVCursor& cursor, TORVReadGuard guard, int errorCode, Read read) {
  if (!LDatabaseData->FMultiUser) {
    TORVDiskPageManager& pages = *LDatabaseData->DiskPageManager();
    if (!pages.FollowsAnotherWriter()) return read();
    // Another process may hold the file single-user and commit meanwhile:
    // the read waits for its commit and sees what it committed.
    ScopedLock lock(*this);
    // The returned object must live until the read has finished, so it is kept in a named variable
    // although nothing else uses it.
    const auto following = pages.FollowCommits();
    // Counters read before the cached pages were dropped (by this table's
    // read or another's) may be older than the pages now read.
    if (FFollowedDiscards != pages.DiscardCount()) {
      // The discard count is noted only after the reload succeeds. If the reload throws, the old
      // number stays and the next read tries again.
      LoadMostUpdated(SessionIDOf(&cursor));
      FFollowedDiscards = pages.DiscardCount();
    }
    return read();
  }
  ScopedLock lock(*this);
  const std::int32_t sessionID = SessionIDOf(&cursor);
  const TORVDiskLockWaits& waits = LDatabaseData->FLockWaits;
  if (!LockTable(sessionID, ltS, waits.ReadTries, waits.ReadDelayMS, true)) {
    // Only a read that returns a record result can report a failed lock as a value, and it asks
    // for this with error code 0. The test is made at compile time because grrError would not fit
    // the other return types.
    if constexpr (std::is_same_v<decltype(read()), TORVGetRecordResult>) {
      if (errorCode == 0) return grrError;
    }
    throw EORVException(errorCode, "Table is locked");
  }
  TORVDiskTablePagesCacheManager& cache = LDatabaseData->DiskPageManager()->TablePagesCacheManager();
  // A plain record count comes from the counters and reads no record pages, so it needs the lock
  // but no page cache bracket.
  const bool bracket = guard != TORVReadGuard::CountOnly;
  // Undoes the steps in reverse on every way out, including an exception from the read: the
  // bracket is closed while the lock is still held, then the lock is released. An exception must
  // not leave the destructor, since that would end the program.
  struct Release {
    TORVDiskTableData& table;
    TORVDiskTablePagesCacheManager& cache;
    std::int32_t sessionID;
    bool bracketOpen = false;
    ~Release() {
      if (bracketOpen) cache.EndWorkWithTable(sessionID, table.FTableID);
      try {
        table.UnlockTable(sessionID, ltS, false);
      } catch (...) {
        // The read's own outcome matters more; the lock dies with the handle.
      }
    }
  } release{*this, cache, sessionID};
  // The counters are read after the lock is granted, so they belong to the same table state as the
  // pages the read will see.
  LoadMostUpdated(sessionID);
  if (bracket) {
    cache.BeginWorkWithTable(sessionID, FTableID);
    // Set only after the bracket has opened. If opening it throws, the destructor releases the
    // lock without closing a bracket that was never opened.
    release.bracketOpen = true;
  }
  if (guard == TORVReadGuard::Full) SynchronizeTemporaryIndexes(cursor);
  return read();
}

TORVGetRecordResult TORVDiskTableData::GetRecordBuffer(TORVCursor& cursor, TORVGetRecordMode getRecordMode) {
  // Error code 0 turns a lock that cannot be had into grrError instead of an exception. The base
  // class is named in the call because the plain name would come back to this method without end.
  return GuardedRead(cursor, TORVReadGuard::Full, 0,
                     [&] { return TORVTableData::GetRecordBuffer(cursor, getRecordMode); });
}

bool TORVDiskTableData::Locate(TORVCursor& cursor, TORVBaseExpression* searchExpression) {
  // One guard spans the whole search, so the table cannot change under a shared lock between the
  // records it compares.
  return GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInLocate,
                     [&] { return TORVTableData::Locate(cursor, searchExpression); });
}

bool TORVDiskTableData::FindKey(TORVCursor& cursor, TORVSearchCondition searchCondition) {
  return GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInFindKey,
                     [&] { return TORVTableData::FindKey(cursor, searchCondition); });
}

bool TORVDiskTableData::FindKeyRecordIDs(TORVCursor& cursor, std::vector<TORVPageItemID>& ids) {
  return GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInFindKey,
                     [&] { return TORVTableData::FindKeyRecordIDs(cursor, ids); });
}

bool TORVDiskTableData::FindKeysRecordIDs(TORVCursor& cursor, const std::vector<const std::uint8_t*>& keyBuffers,
                                          std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
  // The whole set of keys is looked up under one guard, which costs one lock and one counter
  // reload however many keys there are.
  return GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInFindKey,
                     [&] { return TORVTableData::FindKeysRecordIDs(cursor, keyBuffers, ends, ids); });
}

bool TORVDiskTableData::FindIntegerKeysRecordIDs(TORVCursor& cursor, std::span<const std::int64_t> keys,
                                                 std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
  return GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInFindKey,
                     [&] { return TORVTableData::FindIntegerKeysRecordIDs(cursor, keys, ends, ids); });
}

void TORVDiskTableData::SetRecNo(TORVCursor& cursor, std::int64_t recNo) {
  GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInSetRecNo, [&] { TORVTableData::SetRecNo(cursor, recNo); });
}

std::int64_t TORVDiskTableData::GetRecNo(TORVCursor& cursor) {
  return GuardedRead(cursor, TORVReadGuard::Full, ORVErTableLockedInGetRecNo,
                     [&] { return TORVTableData::GetRecNo(cursor); });
}

void TORVDiskTableData::InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) {
  // The record manager alone resolves the number, without an index, so the guard leaves out the
  // synchronisation of temporary indexes.
  GuardedRead(cursor, TORVReadGuard::NoIndexes, ORVErTableLockedInInternalSetRecNo,
              [&] { DiskRecordManager()->SetRecNo(SessionIDOf(&cursor), cursor.CurrentRecordID, recNo); });
}

std::int64_t TORVDiskTableData::InternalGetRecNo(TORVCursor& cursor) {
  return GuardedRead(cursor, TORVReadGuard::NoIndexes, ORVErTableLockedInInternalGetRecNo,
                     [&] { return DiskRecordManager()->GetRecNo(SessionIDOf(&cursor), cursor.CurrentRecordID); });
}

std::int64_t TORVDiskTableData::InternalGetRecordCount(TORVCursor& cursor) {
  // Reads a counter in memory. The guard is still needed, as it reloads that counter when other
  // processes may have changed it.
  return GuardedRead(cursor, TORVReadGuard::CountOnly, ORVErTableLockedInInternalGetRecordCount,
                     [&] { return FRecordManager->FRecordCount; });
}

std::int64_t TORVDiskTableData::LastAutoincValue(std::int32_t fieldNo, TORVBaseSession* session) {
  // Takes only the lock between threads and does not reload the file, so the answer is the value
  // this process last loaded or handed out.
  ScopedLock lock(*this);
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

void TORVDiskTableData::Rollback(std::int32_t sessionID) {
  // A table data that is not open has nothing of the session's.
  if (!FTableFiles || !FRecordManager) return;
  // Counters are reread and temporary pages cancelled before the base class rolls back. What the
  // rollback itself then does to temporary pages is applied at the end, so a later cancel cannot
  // undo it.
  LoadMostUpdated(sessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionID);
  TORVTableData::Rollback(sessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionID);
}

// --- Bitmap numbering: page * M + slot ----------------------------------------------------

std::int64_t TORVDiskTableData::GetBitmapRecordCount(std::int32_t /*sessionID*/) {
  // Gives the size of the number range, not the number of records. With 120 pages and 50 slots a
  // page it is 6000, and the last slot, page 119 slot 49, has number 5999. An empty table still
  // reports 1. The page count is widened first so that the product is formed in 64 bits.
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return 1;
  // Record pages lie below the file's page count.
  return static_cast<std::int64_t>(FPageManager->GetPageCount()) * DiskRecordManager()->MaxRecordsOnPage();
}

std::int64_t TORVDiskTableData::GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) {
  // With 50 slots a page, page 3 slot 7 becomes 3 * 50 + 7 = 157. Numbers grow with page and slot
  // but have gaps where slots are empty.
  return static_cast<std::int64_t>(recordID.PageNo) * DiskRecordManager()->MaxRecordsOnPage() + recordID.PageItemNo;
}

void TORVDiskTableData::GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) {
  // The inverse of GetBitmapRecNoByRecordID: 157 / 50 gives page 3 and the remainder gives slot 7.
  // Both must use the same slots per page, or a bit would name another record.
  const std::int64_t m = DiskRecordManager()->MaxRecordsOnPage();
  recordID.PageNo = static_cast<std::int32_t>(bitmapRecNo / m);
  recordID.PageItemNo = static_cast<std::uint16_t>(bitmapRecNo % m);
}

// --- Record operations -----------------------------------------------------------------

namespace {

// Shows or hides the stored record in the cursor's active bitmap; the
// bitmap stays valid across the change when it was valid before it (the
// record's bit is the only one the change moves).
void UpdateBitmap(TORVTableData& table, TORVCursor& cursor, bool visible, std::int32_t stateBefore) {
  TORVRecordBitmap* bitmap = cursor.FRecordBitmap.get();
  if (!bitmap || !bitmap->FActive) return;
  if (visible)
    bitmap->ShowRecord(cursor.CurrentRecordID);
  else
    bitmap->HideRecord(cursor.CurrentRecordID);
  // A bitmap that matched state 41 is moved on to the new state, while one that was already behind
  // at 39 stays behind and is not taken as current. FActive is tested again after the bit was
  // changed. With distinct applied, one change may affect other records' bits, so the state is not
  // carried over.
  if (bitmap->FActive && bitmap->FTableState == stateBefore && !cursor.IsDistinctApplied())
    bitmap->FTableState = table.TableState();
}

}  // namespace

bool TORVDiskTableData::InsertRecord(TORVCursor& cursor) {
  ScopedLock lock(*this);
  if (!FRecordManager) throw NilPointer(ORVErDiskTableDataInsertRecordNilRecordManager);
  if (!cursor.FCurrentRecordBuffer) throw NilPointer(ORVErDiskTableDataInsertRecordNilCurrentRecordBuffer);
  const std::int32_t sessionID = SessionIDOf(&cursor);
  // The BLOBs go first because storing them puts their addresses into the buffer that AddRecord
  // then saves. AddRecord fills in CurrentRecordID, which the bitmap and the index keys need, so
  // both come after it. The counters are recorded last, once all parts have succeeded.
  return RunRecordOperation(cursor, [&] {
    PrepareChange(cursor);
    // Taken after PrepareChange and before the store, so that only this operation's change lies
    // between it and the state UpdateBitmap reads.
    const std::int32_t stateBefore = TableState();
    // A copied record's addresses name another record's BLOBs: kept.
    if (FBlobManager->HasBlobFields()) FBlobManager->WriteBlobs(sessionID, cursor.FCurrentRecordBuffer, false);
    if (!FRecordManager->AddRecord(sessionID, cursor.FCurrentRecordBuffer, cursor.CurrentRecordID)) return false;
    if (cursor.FRecordBitmap && cursor.FRecordBitmap->FActive)
      UpdateBitmap(*this, cursor, IsRecordVisible(cursor), stateBefore);
    FIndexManager->InsertRecord(cursor);
    // The cursor now stands on the new record, so it is neither before the first nor after the
    // last.
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    CountersChanged(cursor, sessionID);
    return true;
  });
}

bool TORVDiskTableData::UpdateRecord(TORVCursor& cursor) {
  ScopedLock lock(*this);
  if (!FRecordManager) throw NilPointer(ORVErDiskTableDataUpdateRecordNilRecordManager);
  if (!cursor.FCurrentRecordBuffer) throw NilPointer(ORVErDiskTableDataUpdateRecordNilCurrentRecordBuffer);
  // Two captures, which the std::function holds without a heap block of
  // its own (this runs once for every row an UPDATE changes).
  return RunRecordOperation(cursor, [this, &cursor] {
    const std::int32_t sessionID = SessionIDOf(&cursor);
    PrepareChange(cursor);
    const std::int32_t stateBefore = TableState();
    // The index manager is called twice around the store. At this call the table still holds the
    // old record; at the second, with false, it holds the new one.
    FIndexManager->UpdateRecord(cursor, true);
    // The flag is true here, unlike in the insert, because the BLOB addresses in the buffer belong
    // to this very record.
    if (FBlobManager->HasBlobFields()) FBlobManager->WriteBlobs(sessionID, cursor.FCurrentRecordBuffer, true);
    // A failed store is cancelled whole: no index keys of a value that was
    // never stored.
    if (!FRecordManager->UpdateRecord(sessionID, cursor.FCurrentRecordBuffer, cursor.CurrentRecordID)) return false;
    FIndexManager->UpdateRecord(cursor, false);
    // Visibility is judged after the store, with the new values, since an update can move a record
    // into or out of the filter.
    if (cursor.FRecordBitmap && cursor.FRecordBitmap->FActive)
      UpdateBitmap(*this, cursor, IsRecordVisible(cursor), stateBefore);
    CountersChanged(cursor, sessionID);
    return true;
  });
}

bool TORVDiskTableData::DeleteRecord(TORVCursor& cursor) {
  ScopedLock lock(*this);
  if (!FRecordManager) throw NilPointer(ORVErNilPointerInDiskTableDataDeleteRecord);
  const std::int32_t sessionID = SessionIDOf(&cursor);
  // Finds the neighbour, removes BLOBs and index keys, then the record itself, and finally moves
  // the cursor. The neighbour must be found first, because the cursor cannot step on from a record
  // that no longer exists.
  return RunRecordOperation(cursor, [&] {
    PrepareChange(cursor);
    // The record that becomes current: the next one, else the prior one.
    bool hasNeighbour = false;
    TORVPageItemID neighbour{0, 0};
    if (!cursor.FDeleteWithoutNeighbour) {
      const TORVPageItemID recordID = cursor.CurrentRecordID;
      std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
      // The neighbour is read into a scratch buffer, because the cursor's own buffer holds the
      // record being deleted and the BLOB and index steps still need it.
      std::uint8_t* scratch = cursor.AllocateRecordBuffer();
      auto position = cursor.SavePosition();
      // Puts the cursor back on the record to delete, even if the search throws. The position is
      // restored first, then buffer and record ID are set explicitly, so they hold whatever the
      // restore did to them. BLOB data cached in the scratch buffer is released before the buffer
      // is freed.
      struct Restore {
        TORVDiskTableData& table;
        TORVCursor& cursor;
        const TORVCursorPosition& position;
        std::uint8_t* buffer;
        std::uint8_t* scratch;
        TORVPageItemID recordID;
        ~Restore() {
          cursor.RestorePosition(position);
          cursor.FCurrentRecordBuffer = buffer;
          cursor.CurrentRecordID = recordID;
          try {
            table.ClearBlobsCacheInRecordBuffer(scratch);
          } catch (...) {
          }
          cursor.FreeRecordBuffer(scratch);
        }
      } restore{*this, cursor, *position, buffer, scratch, recordID};
      cursor.FCurrentRecordBuffer = scratch;
      // The base class read is called directly, without the guard's shared lock and reload, as
      // this runs inside a change already prepared.
      if (TORVTableData::GetRecordBuffer(cursor, grmNext) == grrOK) {
        hasNeighbour = true;
      } else {
        // The failed step forward may have moved the cursor, so the step back starts again from
        // the saved position.
        cursor.RestorePosition(*position);
        hasNeighbour = TORVTableData::GetRecordBuffer(cursor, grmPrior) == grrOK;
      }
      // Copied inside the block, because its end puts CurrentRecordID back to the record being
      // deleted.
      if (hasNeighbour) neighbour = cursor.CurrentRecordID;
    }
    // A table without BLOB fields (the blob manager reads the same field
    // definitions) has none to clear in the buffer either.
    const bool blobs = FBlobManager->HasBlobFields();
    if (blobs) {
      // Cached BLOB data in the buffer is released before the stored BLOBs it belongs to are
      // deleted.
      ClearBLOBFieldsInRecordBuffer(cursor.FCurrentRecordBuffer);
      FBlobManager->DeleteBlobs(sessionID, cursor.FCurrentRecordBuffer);
    }
    // A delete by record ID has just read the record into the buffer under
    // the locks it still holds: the keys are made from that.
    FIndexManager->DeleteRecord(cursor, cursor.FDeleteWithoutNeighbour && !blobs);
    const std::int32_t stateBefore = TableState();
    // The index keys are already gone at this point, as making them may need the record while it
    // is still stored.
    if (!FRecordManager->DeleteRecord(sessionID, cursor.CurrentRecordID)) return false;
    CountersChanged(cursor, sessionID);
    // A deleted record is hidden without asking the filter. This must come before CurrentRecordID
    // moves on, or the neighbour's bit would be cleared.
    if (cursor.FRecordBitmap && cursor.FRecordBitmap->FActive) UpdateBitmap(*this, cursor, false, stateBefore);
    // Of records A, B and C, deleting B makes C current and deleting C makes B current. Deleting
    // the sole record, or deleting without a neighbour search, leaves the cursor before the first
    // record.
    if (!hasNeighbour) {
      cursor.FirstPosition = true;
      cursor.LastPosition = false;
    } else {
      cursor.FirstPosition = false;
      cursor.LastPosition = false;
      cursor.CurrentRecordID = neighbour;
    }
    return true;
  });
}

// --- BLOB fields ----------------------------------------------------------------------

void TORVDiskTableData::ClearBlobsCacheInRecordBuffer(std::uint8_t* buffer) {
  // DeleteRecord reaches this while already holding the lock, so the lock must allow the same
  // thread to enter again.
  ScopedLock lock(*this);
  if (FFieldManager) ClearBLOBFieldsInRecordBuffer(buffer);
}

void TORVDiskTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo) {
  ScopedLock lock(*this);
  if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo, false);
}

void TORVDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* recordBuffer) {
  ScopedLock lock(*this);
  if (!FBlobManager || !FBlobManager->HasBlobFields()) return;
  // Looks at every field definition but clears only BLOB fields, passing true where the
  // single-field clear above passes false.
  const TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) FBlobManager->ClearBlobInRecordBuffer(recordBuffer, i, true);
}

void TORVDiskTableData::WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo, TORVStream& blobStream) {
  ScopedLock lock(*this);
  // Only the engine's own local stream carries the descriptor and stored bytes copied here. Any
  // other stream type is refused with the same error as a missing record buffer.
  auto* stream = dynamic_cast<TORVLocalBLOBStream*>(&blobStream);
  if (!stream || !cursor.FCurrentRecordBuffer) throw NilPointer(ORVErDiskTableDataInsertRecordNilCurrentRecordBuffer);
  FBlobManager->CopyBlobFromStreamToRecordBuffer(cursor.FCurrentRecordBuffer, fieldNo,
                                                 stream->BLOBStream().BLOBDescriptor(), stream->StoredBytes());
}

std::unique_ptr<TORVStream> TORVDiskTableData::InternalCreateBlobStream(TORVCursor& cursor, bool /*toInsert*/,
                                                                        TORVBLOBOpenMode openMode,
                                                                        std::int32_t fieldNo) {
  ScopedLock lock(*this);
  TORVBLOBDescriptor descriptor = ORVFieldBLOBDescriptor(*FFieldManager->FFieldDefs->GetFieldDef(fieldNo),
                                                         ORVErStreamBlockSizeInDiskTableDataInternalCreateBlobStream);
  auto stored = std::make_unique<TORVTemporaryStream>(FDisableTempFiles);
  std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
  // When writing, without a buffer, or on a null field there is nothing to load, so the stream
  // starts empty with the field's default descriptor and no BLOB page is read.
  if (openMode == bomWrite || !buffer || TORVCursor::CheckNullFlag(fieldNo, buffer))
    return std::make_unique<TORVLocalBLOBStream>(std::move(stored), descriptor, true, fieldNo, openMode, &cursor);
  try {
    FBlobManager->CopyBlobFromRecordBufferToStream(SessionIDOf(&cursor), buffer, *stored, descriptor, fieldNo);
    if (descriptor.UncompressedSize < 0) throw EORVException(ORVErInvalidBlobFieldSize, "Invalid blob field size");
    // Copying leaves the position at the end of the data, and the caller expects to read from the
    // start.
    stored->SetPosition(0);
    return std::make_unique<TORVLocalBLOBStream>(std::move(stored), descriptor, false, fieldNo, openMode, &cursor);
  } catch (...) {
    // A failed load may leave BLOB data attached to the record buffer, so the field is cleared
    // before the error goes on.
    FBlobManager->ClearBlobInRecordBuffer(buffer, fieldNo, true);
    throw;
  }
}

void TORVDiskTableData::GetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data,
                                          std::uint8_t* blobDescriptor, const std::uint8_t* recordBuffer) {
  ScopedLock lock(*this);
  const std::uint8_t* stored = nullptr;
  auto& descriptor = *reinterpret_cast<TORVPartialTemporaryBLOBDescriptor*>(blobDescriptor);
  // The BLOB cache's handle is written into the buffer's field slot.
  FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionIDOf(&cursor), const_cast<std::uint8_t*>(recordBuffer),
                                                  stored, descriptor, fieldNo);
  // The pointer is passed on as the BLOB manager gave it, without a copy made here.
  // FreeDirectBlobData is the counterpart that clears the field and resets the pointer.
  data = const_cast<std::uint8_t*>(stored);
}

void TORVDiskTableData::SetDirectBlobData(TORVCursor& /*cursor*/, std::int32_t fieldNo, const std::uint8_t* data,
                                          const std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) {
  ScopedLock lock(*this);
  // The raw bytes must hold the same partial descriptor type that GetDirectBlobData fills in, as
  // nothing checks the layout.
  const auto& descriptor = *reinterpret_cast<const TORVPartialTemporaryBLOBDescriptor*>(blobDescriptor);
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(recordBuffer, data, descriptor, fieldNo);
}

void TORVDiskTableData::FreeDirectBlobData(TORVCursor& /*cursor*/, std::int32_t fieldNo, std::uint8_t*& data,
                                           std::uint8_t* /*blobDescriptor*/, std::uint8_t* recordBuffer) {
  ScopedLock lock(*this);
  FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo, false);
  // The pointer is reset because the data it named may have gone with the cleared field.
  data = nullptr;
}

// --- Table and record locks -------------------------------------------------------------

bool TORVDiskTableData::LockTable(std::int32_t sessionID, TORVLockType lockType, int tryCount, int delayMS,
                                  bool allowXIRWAfterSIRW) {
  // A single-user database needs no locks between processes, so each request is granted without
  // recording it.
  if (!LDatabaseData->FMultiUser) return true;
  ScopedLock lock(*this);
  if (!FTableLocksFile || !LDatabaseData->TableLockManager()) return false;
  if (!LDatabaseData->TableLockManager()->LockTable(sessionID, lockType, *FTableLocksFile, tryCount, delayMS, false,
                                                    allowXIRWAfterSIRW))
    return false;
  try {
    // A commit that another process left half done is settled once the lock is held and before the
    // caller reads anything. If that fails the lock is given back, so an exception never leaves
    // the caller with a lock it does not know of.
    LDatabaseData->DiskPageManager()->SettleInterruptedCommit();
  } catch (...) {
    LDatabaseData->TableLockManager()->UnlockTable(sessionID, lockType, *FTableLocksFile, true, false);
    throw;
  }
  TORVDiskTablePagesCacheManager& cache = LDatabaseData->DiskPageManager()->TablePagesCacheManager();
  // The page cache is told only of shared and read-write locks, and only after they are granted.
  // Other lock types leave it untouched.
  if (lockType == ltS) cache.TableIsSLocked(sessionID, FTableID);
  if (lockType == ltRW) cache.TableIsRWLocked(sessionID, FTableID);
  return true;
}

bool TORVDiskTableData::UnlockTable(std::int32_t sessionID, TORVLockType lockType, bool ignoreIfNoLock) {
  if (!LDatabaseData->FMultiUser) return true;
  ScopedLock lock(*this);
  if (!FTableLocksFile || !LDatabaseData->TableLockManager()) return false;
  // If the release fails the method stops here, so the page cache goes on treating the table as
  // locked. Otherwise the cache is told in the same two cases as in LockTable.
  if (!LDatabaseData->TableLockManager()->UnlockTable(sessionID, lockType, *FTableLocksFile, ignoreIfNoLock, false))
    return false;
  TORVDiskTablePagesCacheManager& cache = LDatabaseData->DiskPageManager()->TablePagesCacheManager();
  if (lockType == ltS) cache.TableIsSUnlocked(sessionID, FTableID);
  if (lockType == ltRW) cache.TableIsRWUnlocked(sessionID, FTableID);
  return true;
}

bool TORVDiskTableData::LockRecord(std::int32_t sessionID, const TORVPageItemID& recordID, int delayMS,
                                   int tryCount) {
  if (!LDatabaseData->FMultiUser) return true;
  ScopedLock lock(*this);
  // Without a locks file the answer is false, which a caller cannot tell from a record locked by
  // someone else.
  return FTableLocksFile &&
         LDatabaseData->TableLockManager()->LockRecord(sessionID, *FTableLocksFile, delayMS, tryCount, recordID);
}

bool TORVDiskTableData::UnlockRecord(std::int32_t sessionID, const TORVPageItemID& recordID) {
  if (!LDatabaseData->FMultiUser) return true;
  ScopedLock lock(*this);
  return FTableLocksFile && LDatabaseData->TableLockManager()->UnlockRecord(sessionID, *FTableLocksFile, recordID);
}

bool TORVDiskTableData::IsRecordLocked(std::int32_t sessionID, const TORVPageItemID& recordID) {
  // Single-user mode answers true for any record, in step with LockRecord, which grants every lock
  // there without recording it.
  if (!LDatabaseData->FMultiUser) return true;
  ScopedLock lock(*this);
  return FTableLocksFile && LDatabaseData->TableLockManager()->IsRecordLocked(sessionID, *FTableLocksFile, recordID);
}
