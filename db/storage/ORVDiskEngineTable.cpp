// The disk table data's structure: creating, opening, closing, emptying,
// renaming and deleting a table; its managers and its table files.
#include <algorithm>
#include <exception>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskEngineRecordOps.h"
#include "db/storage/ORVDiskEngineRecords.h"
#include "db/storage/ORVDiskEngineTableFiles.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVDiskTableLocks.h"
#include "db/storage/ORVLocalEngineFiles.h"
#include "db/storage/ORVPathCounts.h"
#include "db/storage/ORVTempEnginePages.h"

namespace {

// Forces the cursor's exclusive flag for a scope.
struct ForcedExclusive {
  // CloseTable picks the lock to release from this same flag, so the scope must outlast both
  // OpenTable and CloseTable. If it ended between them, an ltX lock would be released as ltIS.
  explicit ForcedExclusive(TORVCursor& cursor) : cursor(cursor), saved(cursor.FExclusive) { cursor.FExclusive = true; }
  ~ForcedExclusive() { cursor.FExclusive = saved; }
  TORVCursor& cursor;
  bool saved;
};

// Sets a flag for a scope.
struct FlagScope {
  explicit FlagScope(bool& flag) : flag(flag) { flag = true; }
  // Clears the flag rather than restoring an earlier value, so two scopes on one flag must not
  // nest: the inner one would switch it off for the rest of the outer.
  ~FlagScope() { flag = false; }
  bool& flag;
};

// Runs `body` holding the database's table-list lock.
template <typename Body>
void UnderTableListLock(TORVDiskDatabaseData& database, Body body) {
  // Taken outside the try, so a lock that was never obtained is not released in the handler.
  database.LockTables();
  try {
    body();
  } catch (...) {
    try {
      database.UnlockTables();
    } catch (...) {
      // The body's error says more.
    }
    throw;
  }
  // On success an unlock error does reach the caller, unlike in the handler above, where it is
  // swallowed.
  database.UnlockTables();
}

// Runs a change made under session -2 (table files, the table list) and
// applies it; a failure cancels it and reads the table list again.
template <typename Body>
void StructureChange(TORVDiskDatabaseData& database, Body body) {
  try {
    body();
    // Inside the try, so a failed apply is cancelled just like a failed body.
    database.FPageManager->ApplyChanges(ORVEngineSessionID);
  } catch (...) {
    // The cancel comes before the reload, so that the list is not read back from pages of the
    // change being dropped.
    database.FPageManager->CancelChanges(ORVEngineSessionID);
    database.ReloadTableList();
    throw;
  }
}

TORVCursor& CheckedCursor(TORVCursor* cursor) {
  if (!cursor) throw EORVException(ORVErPointerNilInCheckedCursor, "Pointer is nil");
  return *cursor;
}

}  // namespace

TORVDiskTableData::TORVDiskTableData(TORVDiskDatabaseData* databaseData)
    : TORVTableData(databaseData), LDatabaseData(databaseData) {}

TORVDiskTableData::~TORVDiskTableData() {
  // Nothing of this table may run at a later commit.
  if (TORVDiskPageManager* pages = LDatabaseData->DiskPageManager())
    for (const std::int32_t sessionID : FCountersPending) pages->ClearBeforeCommit(this, sessionID);
  FreeManagers();
}

// The cast holds because CreateRecordManager and OpenTable both fill FRecordManager with the disk
// class. The result is null after FreeManagers.
TORVDiskRecordManager* TORVDiskTableData::DiskRecordManager() const {
  return static_cast<TORVDiskRecordManager*>(FRecordManager.get());
}

// --- Managers ---------------------------------------------------------------------

void TORVDiskTableData::CreateRecordManager() {
  // Needs the field manager to exist already: the new manager borrows its definitions, and Init
  // takes both record sizes from them. FTableID must be set too, as it is handed over here.
  FRecordManager.reset();
  FRecordManager = std::make_unique<TORVDiskRecordManager>(FPageManager, FFieldManager->FFieldDefs.get(), FTableID);
  InitRecordManager();
}

void TORVDiskTableData::InitRecordManager() {
  DiskRecordManager()->Init(GetRecordBufferSize(), GetDiskRecordBufferSize());
}

// The BLOB manager keeps raw pointers to the record manager and the field definitions, so it is
// made after both and must be made again when either is replaced.
void TORVDiskTableData::CreateBlobManager() {
  FBlobManager.reset();
  FBlobManager =
      std::make_unique<TORVDiskBlobManager>(FPageManager, FRecordManager.get(), FFieldManager->FFieldDefs.get());
}

void TORVDiskTableData::CreateFieldManager(TORVFieldDefs& fieldDefs) {
  FFieldManager.reset();
  TORVTableData::CreateFieldManager(fieldDefs);
}

void TORVDiskTableData::CreateIndexManager(TORVIndexDefs& indexDefs) {
  // The old index manager goes first because it was given a pointer to the temporary page manager
  // that the next line replaces.
  FIndexManager.reset();
  FTemporaryPageManager = std::make_unique<TORVTemporaryPageManager>(FDisableTempFiles);
  FillDefsByObjectId(indexDefs);
  FIndexManager = std::make_unique<TORVBaseIndexManager>(this, FTemporaryPageManager.get());
  FIndexManager->CreateIndexDefs(indexDefs);
}

void TORVDiskTableData::CreateConstraintManager(TORVConstraintDefs& constraintDefs) {
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    auto type = static_cast<TORVConstraintDef*>(constraintDefs.GetDef(i))->FConstraintType;
    // The second test relies on the order of the enum: any type declared after ctCheck is refused.
    // The check runs over all definitions before the current manager is dropped, so a refusal
    // leaves it in place.
    if (type == ctFK || type > ctCheck)
      throw EORVException(ORVErNotImplementedYetInDiskTableDataCreateConstraintManager, "Not implemented yet");
  }
  FConstraintManager.reset();
  TORVTableData::CreateConstraintManager(constraintDefs);
}

void TORVDiskTableData::FreeManagers() {
  // The remembered counters are compared with values inside these managers. CountersReadServe
  // looks at this flag first, which keeps it from reaching through the null pointers left below.
  FCountersRead.Valid = false;
  // Indexes refer to the other managers and to the temporary pages.
  FRecordManager.reset();
  FConstraintManager.reset();
  FIndexManager.reset();
  FTemporaryPageManager.reset();
  FFieldManager.reset();
  FBlobManager.reset();
}

std::int32_t TORVDiskTableData::GetDiskRecordBufferSize() const {
  if (!FFieldManager || FFieldManager->FFieldDefs->GetCount() == 0)
    throw EORVException(ORVErCreatingTableInGetDiskRecordBufferSize, "Error creating table - no fields were specified");
  return FFieldManager->FFieldDefs->GetDiskRecordBufferSize();
}

void TORVDiskTableData::ApplyChanges(std::int32_t sessionID, bool inTransaction) {
  TORVTableData::ApplyChanges(sessionID, inTransaction);
  // Temporary pages have a page manager of their own, so they are applied separately, after the
  // table's changes. It is null once FreeManagers has run.
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionID);
}

void TORVDiskTableData::CancelChanges(std::int32_t sessionID, bool inTransaction) {
  TORVTableData::CancelChanges(sessionID, inTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionID);
}

// --- Table files ------------------------------------------------------------------

void TORVDiskTableData::CreateTableFiles() {
  auto disk = LDatabaseData->DiskPageManager();
  FTableLocksFile = std::make_unique<TORVTableLocksFile>(disk);
  // The page number is kept in a member because AddTable needs it at the end of CreateTable, to
  // put it in the table list.
  FCreatedLocksFilePageNo = FTableLocksFile->CreateFile(LDatabaseData->FMaxSessionCount);
  FTableFiles = std::make_unique<TORVDiskTableFiles>(disk);
  FTableFiles->CreateTableFiles(ORVEngineSessionID);
}

void TORVDiskTableData::OpenTableFiles(std::int32_t locksFilePageNo, std::int32_t mostUpdatedFilePageNo,
                                       std::int32_t metadataFilePageNo) {
  auto disk = LDatabaseData->DiskPageManager();
  FTableFiles = std::make_unique<TORVDiskTableFiles>(disk);
  FTableFiles->OpenTableFiles(metadataFilePageNo, mostUpdatedFilePageNo);
  // The number comes from the table list and is checked before it is used. With 50 pages in the
  // file, 1 to 49 pass, while -1, 0 and 50 raise.
  if (locksFilePageNo <= 0 || locksFilePageNo >= disk->GetPageCount())
    throw EORVException(ORVErInvalidTableHeaderData, "Invalid table header data");
  FTableLocksFile = std::make_unique<TORVTableLocksFile>(disk);
  FTableLocksFile->OpenFile(locksFilePageNo);
}

// Any lock held through the locks file must be released before this call, since the file is gone
// afterwards. DeleteTable does so just before.
void TORVDiskTableData::DeleteTableFiles() {
  if (FTableLocksFile && FTableLocksFile->IsOpened()) FTableLocksFile->DeleteFile();
  if (FTableFiles) FTableFiles->DeleteTableFiles(ORVEngineSessionID);
  FreeTableFiles();
}

// May run twice in a row: the second call finds null pointers and does nothing. CreateTable relies
// on this when the apply fails after its body has already released the files.
void TORVDiskTableData::FreeTableFiles() {
  if (FTableLocksFile) FTableLocksFile->CloseFile();
  FTableLocksFile.reset();
  FTableFiles.reset();
}

void TORVDiskTableData::LoadMetadataFile(std::int32_t sessionID) {
  // The definitions are filled in place through these pointers, while the two index roots come
  // back in the struct itself. All three managers must therefore exist before the call.
  TORVTableMetadata metadata{FFieldManager->FFieldDefs.get(), FIndexManager->FIndexDefs.get(),
                             FConstraintManager->FConstraintDefs.get()};
  FTableFiles->LoadMetadataFile(sessionID, metadata);
  // The offsets have to be set before InitRecordManager runs, because the record sizes and the
  // choice of copying method are worked out from them.
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
  if (FFieldManager->FFieldDefs->GetCount() == 0)
    throw EORVException(ORVErInvalidTableHeaderData, "Invalid table header data");
  const std::int32_t pages = FPageManager->GetPageCount();
  // Page 0 and anything at or past the page count cannot be an index root. For BLOBs -1 is also
  // accepted, and means that the table has no BLOB page index.
  auto inFile = [&](std::int32_t pageNo) { return pageNo > 0 && pageNo < pages; };
  if (!inFile(metadata.RecordPageIndexRoot) ||
      (metadata.BlobPageIndexRoot != -1 && !inFile(metadata.BlobPageIndexRoot)))
    throw EORVException(ORVErInvalidTableHeaderData, "Invalid table header data");
  DiskRecordManager()->OpenRecordPageIndex(metadata.RecordPageIndexRoot);
  if (metadata.BlobPageIndexRoot != -1) FBlobManager->OpenBlobPageIndex(metadata.BlobPageIndexRoot);
}

void TORVDiskTableData::SaveMetadataFile(std::int32_t sessionID) {
  // LoadMetadataFile reads -1 as "no BLOB page index" and then leaves the BLOB manager's index
  // unopened.
  const std::int32_t blobRoot = FBlobManager->HasBlobFields() ? FBlobManager->BlobPageIndexRoot() : -1;
  FTableFiles->SaveMetadataFile(sessionID, {FFieldManager->FFieldDefs.get(), FIndexManager->FIndexDefs.get(),
                                            FConstraintManager->FConstraintDefs.get(),
                                            DiskRecordManager()->RecordPageIndexRoot(), blobRoot});
}

// Collects the counters from the two managers that hold them: the last autoincrement values from
// the field manager, table state and record count from the record manager. Once written, memory
// and stored values agree, so they are noted as read.
void TORVDiskTableData::SaveMostUpdated(std::int32_t sessionID) {
  TORVMostUpdatedValues values;
  values.LastAutoincValues = FFieldManager->FLastAutoIncValues;
  values.TableState = FRecordManager->FTableState;
  values.RecordCount = FRecordManager->FRecordCount;
  FTableFiles->SaveMostUpdated(sessionID, values);
  NoteCountersRead(sessionID);
}

void TORVDiskTableData::LoadMostUpdated(std::int32_t sessionID) {
  if (!FTableFiles) throw EORVException(ORVErPointerNilInLoadMostUpdated, "Pointer is nil");
  ++ORVPathCounts().CounterLoads;
  // The field count tells the loader how many autoincrement values to expect, so the metadata must
  // be loaded first. Memory is assigned only after the whole load succeeded; a failed load leaves
  // the old counters untouched.
  const TORVMostUpdatedValues values =
      FTableFiles->LoadMostUpdated(sessionID, FFieldManager->FFieldDefs->GetCount());
  FFieldManager->FLastAutoIncValues = values.LastAutoincValues;
  FRecordManager->FTableState = values.TableState;
  FRecordManager->FRecordCount = values.RecordCount;
  LDatabaseData->DiskPageManager()->TablePagesCacheManager().SetIsMostUpdatedLoaded(sessionID, FTableID,
                                                                                    values.TableState);
  NoteCountersRead(sessionID);
}

void TORVDiskTableData::NoteCountersRead(std::int32_t sessionID) {
  // Without all three managers there is nothing to compare against later, so the note is marked
  // invalid and the rest is skipped.
  FCountersRead.Valid = FPageManager && FFieldManager && FRecordManager;
  if (!FCountersRead.Valid) return;
  FCountersRead.SessionID = sessionID;
  // The discard count dates the note: once it has moved on, the counters are read again even if
  // the values in memory have not changed.
  FCountersRead.Discards = FPageManager->DiscardCount();
  FCountersRead.LastAutoIncValues = FFieldManager->FLastAutoIncValues;
  FCountersRead.TableState = FRecordManager->FTableState;
  FCountersRead.RecordCount = FRecordManager->FRecordCount;
}

// Answers whether a reopen may skip LoadMostUpdated. Session, discard count and all three counters
// must match the note. For example, a note of 120 records with 121 now in memory gives False, and
// the counters are loaded.
bool TORVDiskTableData::CountersReadServe(std::int32_t sessionID) const {
  return FCountersRead.Valid && FCountersRead.SessionID == sessionID &&
         FCountersRead.Discards == FPageManager->DiscardCount() &&
         FCountersRead.TableState == FRecordManager->FTableState &&
         FCountersRead.RecordCount == FRecordManager->FRecordCount &&
         FCountersRead.LastAutoIncValues == FFieldManager->FLastAutoIncValues;
}

void TORVDiskTableData::CleanMostUpdated(std::int32_t sessionID) { FTableFiles->CleanMostUpdated(sessionID); }

void TORVDiskTableData::RebuildRecordPageIndex(std::int32_t sessionID) {
  // Refuses a record that leaves no room beside it in a page's data area. With 4000 data bytes, a
  // record of 3999 goes on and one of 4000 raises.
  if (GetDiskRecordBufferSize() >= FPageManager->PageDataSize())
    throw EORVException(ORVErCannotRepairPageIndexLarge, "Cannot repair page index for large table. Table name: \"%s\"",
                        {FTableName});
  DiskRecordManager()->RebuildRecordPageIndex(sessionID);
}

void TORVDiskTableData::ValidateRecordPageIndex(std::int32_t sessionID) {
  DiskRecordManager()->ValidateRecordPageIndex(sessionID);
}

void TORVDiskTableData::AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages) {
  DiskRecordManager()->AddOwnedPages(sessionID, pages);
  if (FBlobManager) FBlobManager->AddOwnedPages(sessionID, pages);
}

// Both checks must pass for the early return. Only EORVException leads to the repair; other
// exceptions go to the caller with nothing rebuilt.
void TORVDiskTableData::ValidateAndRepairMostUpdatedAndRecordPageIndex(TORVCursor& cursor) {
  const std::int32_t sessionID = SessionIDOf(&cursor);
  try {
    LoadMostUpdated(sessionID);
    ValidateRecordPageIndex(sessionID);
    return;
  } catch (const EORVException&) {
    // Repaired below.
  }
  RebuildRecordPageIndex(sessionID);
  // The rebuilt index is a new one, so its root page must be stored in the metadata, or the next
  // open would follow the old root.
  SaveMetadataFile(sessionID);
  CleanMostUpdated(sessionID);
  // Follows the rebuild because that recounts the records; the corrected count is what gets stored
  // here.
  SaveMostUpdated(sessionID);
  ApplyChanges(sessionID, false);
}

// --- Structure operations ------------------------------------------------------------

void TORVDiskTableData::CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs,
                                    TORVConstraintDefs& constraintDefs, TORVIndexDefs& indexDefs) {
  if (fieldDefs.GetCount() < 1)
    throw EORVException(ORVErCreatingTableInDiskTableDataCreateTable,
                        "Error creating table - no fields were specified");
  ORVCheckTableName(cursor.FTableName);
  ScopedLock lock(*this);
  FTableName = cursor.FTableName;
  FDisableTempFiles = cursor.FDisableTempFiles;
  FPageManager = LDatabaseData->FPageManager;
  FTableID = LDatabaseData->GetNewObjectId();
  // The list lock encloses the structure change, so the new entry is applied, or cancelled and the
  // list reloaded, before the lock is released.
  UnderTableListLock(*LDatabaseData, [&] {
    try {
      StructureChange(*LDatabaseData, [&] {
        // The managers below follow their dependencies: record and BLOB managers borrow the field
        // definitions, and the BLOB manager borrows the record manager. The counters can be saved
        // only once field and record managers exist.
        CreateTableFiles();
        CreateFieldManager(fieldDefs);
        CreateIndexManager(indexDefs);
        CreateConstraintManager(constraintDefs);
        CreateRecordManager();
        CreateBlobManager();
        SaveMostUpdated(ORVEngineSessionID);
        DiskRecordManager()->CreateRecordPageIndex();
        if (FBlobManager->HasBlobFields()) FBlobManager->CreateBlobPageIndex();
        FIndexManager->CreateIndexesByIndexDefs(nullptr);
        // Comes after the page indexes and the table's indexes are created, because it stores the
        // index roots and definitions as they stand at this moment.
        SaveMetadataFile(ORVEngineSessionID);
        LDatabaseData->AddTable(FTableID, FTableName, FCreatedLocksFilePageNo, FTableFiles->MostUpdatedStartPageNo(),
                                FTableFiles->MetadataStartPageNo());
        // The table is left closed: only the files are released, and the first OpenTable opens
        // them again and replaces the managers.
        FreeTableFiles();
      });
    } catch (...) {
      FreeTableFiles();
      throw;
    }
  });
}

// Decides whether the last close may keep managers and files for the next open. FRetired is set by
// RenameTable and DeleteTable, whose tables must not be kept under their old entry. A repair or a
// running list change also rules it out.
bool TORVDiskTableData::MayPark() const {
  if (FRetired || FIsChangingTableList || FIsRepairing || !FIndexManager || !FTableFiles || !FTableLocksFile ||
      !NoOtherWriter())
    return false;
  // A temporary index goes with the table's last cursor, as it always did.
  const TORVIndexDefs& indexes = *FIndexManager->FIndexDefs;
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i)
    if (static_cast<const TORVIndexDef*>(indexes.GetDef(i))->FTemporary) return false;
  return true;
}

bool TORVDiskTableData::NoOtherWriter() const {
  // Besides the database's consent, the table must still use the database's present page manager,
  // since its managers hold pointers to the one they were built with.
  return LDatabaseData->MayParkTables() && FPageManager == LDatabaseData->FPageManager;
}

bool TORVDiskTableData::ParkedStateServes(const TORVCursor& cursor) const {
  // Temporary pages were set up with FDisableTempFiles, so a cursor that wants the other setting
  // needs a full open. The generation and discard count must equal those noted at parking: parked
  // at generation 7 and now at 8 means the definitions are read again.
  return FParked && FCursorList.empty() && !FRetired && !FIsRepairing && !cursor.FIsRepairing &&
         cursor.FDisableTempFiles == FDisableTempFiles && NoOtherWriter() &&
         FParkedGeneration == LDatabaseData->TableListGeneration() &&
         FParkedDiscards == FPageManager->DiscardCount();
}

void TORVDiskTableData::OpenTable(TORVCursor& cursor) {
  ScopedLock lock(*this);
  const std::int32_t sessionID = SessionIDOf(&cursor);
  // Kept definitions need neither the table list nor its lock: no other
  // handle can change them. Nor does a further cursor of a table open here.
  const bool reuse = !cursor.FExclusive && ParkedStateServes(cursor);
  // The second case is a table already open here: its definitions are in memory, so the cursor
  // only has to join the list and take its table lock.
  const bool listUnneeded =
      reuse || (!cursor.FExclusive && !FCursorList.empty() && !FIsRepairing && LDatabaseData->MayParkTables());
  // A structure change that opens the table already holds the table-list
  // lock.
  const auto open = [&] {
    // Runs before the test below, so that idle cursors do not count as users that block an
    // exclusive open.
    if (cursor.FExclusive) ReleaseIdleCursors();
    // When the table is already open exclusively here, a further exclusive cursor passes this
    // test, and LockTable below decides.
    if (!FCursorList.empty() && cursor.FExclusive && !FExclusive)
      throw EORVException(ORVErTableExclusiveOpenByOtherCursors,
                          "Cannot access table '%s' in exclusive mode. Table is open by other cursors", {FTableName});
    // There are three ways on: take up the parked state, open from the files, or, when other
    // cursors are listed, do neither and go straight to the lock.
    if (FCursorList.empty() && reuse) {
      FParked = false;
      try {
        // Counters that still match the note need no read; the cache manager is only told that
        // this session has them, as LoadMostUpdated would do.
        if (CountersReadServe(sessionID))
          LDatabaseData->DiskPageManager()->TablePagesCacheManager().SetIsMostUpdatedLoaded(
              sessionID, FTableID, FRecordManager->FTableState);
        else
          LoadMostUpdated(sessionID);
        FExclusive = cursor.FExclusive;
      } catch (...) {
        FreeManagers();
        FreeTableFiles();
        throw;
      }
    } else if (FCursorList.empty()) {
      FParked = false;
      // The definitions are read as the other process's last commit left
      // them, while it cannot commit (see GuardedRead).
      TORVDiskPageManager& pages = *LDatabaseData->DiskPageManager();
      // The returned object is held until this branch ends, so definitions and counters are read
      // under the same hold.
      const auto following = pages.FollowCommits();
      FFollowedDiscards = pages.DiscardCount();
      try {
        FPageManager = LDatabaseData->FPageManager;
        FDisableTempFiles = cursor.FDisableTempFiles;
        std::int32_t locks = 0, mostUpdated = 0, metadata = 0;
        LDatabaseData->OpenTable(FTableName, FTableID, locks, mostUpdated, metadata);
        OpenTableFiles(locks, mostUpdated, metadata);
        // Managers can be left over from CreateTable, which releases only its files. They are
        // dropped here, once the table's files are known to open.
        FreeManagers();
        FFieldManager = std::make_unique<TORVBaseFieldManager>(this);
        FTemporaryPageManager = std::make_unique<TORVTemporaryPageManager>(FDisableTempFiles);
        FIndexManager = std::make_unique<TORVBaseIndexManager>(this, FTemporaryPageManager.get());
        FConstraintManager = std::make_unique<TORVBaseConstraintManager>(this);
        // Built without Init, because the field definitions are still empty. LoadMetadataFile
        // fills them and opens the page index, and only then can InitRecordManager work out the
        // sizes.
        FRecordManager =
            std::make_unique<TORVDiskRecordManager>(FPageManager, FFieldManager->FFieldDefs.get(), FTableID);
        CreateBlobManager();
        LoadMetadataFile(sessionID);
        InitRecordManager();
        if (FIsRepairing)
          ValidateAndRepairMostUpdatedAndRecordPageIndex(cursor);
        else
          LoadMostUpdated(sessionID);
        FExclusive = cursor.FExclusive;
      } catch (...) {
        FreeManagers();
        FreeTableFiles();
        throw;
      }
    }
    // The cursor is listed before it has its lock, so each failure below has to take it off again.
    FCursorList.push_back(&cursor);
    try {
      const bool exclusive = cursor.FExclusive;
      // An exclusive cursor asks for ltX, any other for ltIS. The wait is bounded by the
      // database's number of tries and delay, after which the open fails.
      if (!LockTable(sessionID, exclusive ? ltX : ltIS, LDatabaseData->FLockWaits.OpenTries,
                     LDatabaseData->FLockWaits.OpenDelayMS, true)) {
        if (exclusive)
          throw EORVException(ORVErTableExclusiveOpenByAnotherUser,
                              "Cannot access table '%s' in exclusive mode. Table is open by another user",
                              {FTableName});
        throw EORVException(ORVErCannotOpenTableTableLocked, "Cannot open table '%s'. Table is locked", {FTableName});
      }
      cursor.FTableLockedByCursor = true;
      // A database that continues read-only (another process holds its
      // single-user slot) opens its tables read-only.
      if (LDatabaseData->FReadOnly) cursor.FReadOnly = true;
    } catch (...) {
      // A cursor that could not open is no user of the table.
      std::erase(FCursorList, &cursor);
      // Other cursors still use the managers and files, so these are freed only when the failed
      // cursor was the sole one.
      if (FCursorList.empty()) {
        FreeManagers();
        FreeTableFiles();
      }
      throw;
    }
  };
  // RenameTable and DeleteTable set FIsChangingTableList while they hold the list lock, so it must
  // not be requested a second time here.
  if (FIsChangingTableList || listUnneeded)
    open();
  else
    UnderTableListLock(*LDatabaseData, open);
}

void TORVDiskTableData::CloseTable(TORVCursor& cursor) {
  ScopedLock lock(*this);
  // A cursor that is not listed is no error: it has no lock to give back, and the erasures below
  // find nothing.
  const bool listed = std::find(FCursorList.begin(), FCursorList.end(), &cursor) != FCursorList.end();
  if (listed && FTableLocksFile && cursor.FTableLockedByCursor) {
    // The mode must be the one taken at open, so the cursor's FExclusive may not change while it
    // has the table. The flag cleared next prevents a second unlock.
    UnlockTable(SessionIDOf(&cursor), cursor.FExclusive ? ltX : ltIS, false);
    cursor.FTableLockedByCursor = false;
  }
  std::erase(FCursorList, &cursor);
  FFailedBatches.erase(&cursor);
  if (FCursorList.empty()) {
    // The counters kept in memory go into the session's pages with the
    // records they count.
    try {
      // Must come before the managers are freed or parked, because the counters live in them. If
      // it fails, the table is closed fully rather than parked.
      SavePendingCounters();
    } catch (...) {
      FParked = false;
      FreeManagers();
      FreeTableFiles();
      throw;
    }
    FParked = MayPark();
    if (FParked) {
      // These two values date the parked state; ParkedStateServes compares them at the next open.
      FParkedGeneration = LDatabaseData->TableListGeneration();
      FParkedDiscards = FPageManager->DiscardCount();
      return;
    }
    FreeManagers();
    FreeTableFiles();
  }
}

void TORVDiskTableData::EmptyTable(TORVCursor* cursorPtr) {
  TORVCursor& cursor = CheckedCursor(cursorPtr);
  ScopedLock lock(*this);
  ForcedExclusive exclusive(cursor);
  // Stands outside the try: a failed open has already taken the cursor off the list, so there is
  // nothing to close.
  OpenTable(cursor);
  try {
    RunRecordOperation(cursor, [&] {
      const std::int32_t sessionID = SessionIDOf(&cursor);
      TORVTableData::EmptyTable(&cursor);
      if (FBlobManager->HasBlobFields()) FBlobManager->Empty(sessionID);
      FRecordManager->Empty(sessionID);
      // Saved after the record manager has been emptied, so the stored counters are those of the
      // empty table, within the same record operation.
      SaveMostUpdated(sessionID);
      return true;
    });
  } catch (...) {
    CloseTable(cursor);
    throw;
  }
  CloseTable(cursor);
}

void TORVDiskTableData::RenameTable(const std::string& newTableName, TORVCursor* cursorPtr) {
  TORVCursor& cursor = CheckedCursor(cursorPtr);
  ORVCheckTableName(newTableName);
  // One lock order for every structure change: the table data's lock,
  // then the table-list lock.
  ScopedLock lock(*this);
  // Makes MayPark answer False, so the CloseTable below frees the managers and files instead of
  // keeping them.
  FRetired = true;
  UnderTableListLock(*LDatabaseData, [&] {
    ForcedExclusive exclusive(cursor);
    {
      FlagScope changing(FIsChangingTableList);
      // Opening exclusively and closing at once is the test that nobody else uses the table: the
      // open raises if so, before the list is touched. The list lock stays held until the rename
      // is applied.
      OpenTable(cursor);
      CloseTable(cursor);
    }
    StructureChange(*LDatabaseData, [&] { LDatabaseData->RenameTable(FTableName, newTableName); });
  });
}

void TORVDiskTableData::DeleteTable(TORVCursor* cursorPtr, bool designMode) {
  TORVCursor& cursor = CheckedCursor(cursorPtr);
  ScopedLock lock(*this);
  TORVTableData::DeleteTable(&cursor, designMode);
  FRetired = true;
  UnderTableListLock(*LDatabaseData, [&] {
    FlagScope changing(FIsChangingTableList);
    ForcedExclusive exclusive(cursor);
    // Without the exclusive lock another user has the table: its entry
    // stays in the table list.
    OpenTable(cursor);
    std::exception_ptr failure;
    try {
      const std::int32_t sessionID = SessionIDOf(&cursor);
      // Indexes, BLOBs and records are dropped under the engine session, so their pages are
      // applied by the StructureChange below, together with the removal from the list.
      FIndexManager->DropAllIndexes(ORVEngineSessionID);
      if (FBlobManager->HasBlobFields()) FBlobManager->Delete(ORVEngineSessionID);
      DiskRecordManager()->Delete(ORVEngineSessionID);
      // The lock goes back while the locks file still exists. Clearing the cursor's flag then
      // keeps CloseTable from unlocking through a deleted file.
      UnlockTable(sessionID, ltX, false);
      cursor.FTableLockedByCursor = false;
      DeleteTableFiles();
    } catch (...) {
      // The error is held back so that closing and removal still run, and is raised once the
      // removal has been applied.
      failure = std::current_exception();
    }
    // The table goes from the list whatever its pages did: a half-deleted
    // table is never left listed.
    CloseTable(cursor);
    StructureChange(*LDatabaseData, [&] { LDatabaseData->RemoveTable(FTableName); });
    if (failure) std::rethrow_exception(failure);
  });
}

void TORVDiskTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  ScopedLock lock(*this);
  TORVTableData::RenameField(fieldName, newFieldName);
  // The metadata is written and applied under the engine session, so the new name does not wait
  // for a cursor's transaction.
  StructureChange(*LDatabaseData, [&] { SaveMetadataFile(ORVEngineSessionID); });
}

void TORVDiskTableData::AddIndex(TORVIndexDef& indexDef, TORVCursor* cursor) {
  ScopedLock lock(*this);
  const std::int32_t sessionID = SessionIDOf(cursor);
  const bool inTransaction = cursor && InTransaction(*cursor);
  try {
    TORVTableData::AddIndex(indexDef, cursor);
    // The index definitions are part of the metadata file, so it is written in the same session as
    // the new index and is applied or cancelled with it.
    SaveMetadataFile(sessionID);
    ApplyChanges(sessionID, inTransaction);
  } catch (...) {
    CancelChanges(sessionID, inTransaction);
    throw;
  }
}

void TORVDiskTableData::DeleteIndex(std::int32_t indexID, TORVCursor* cursor) {
  ScopedLock lock(*this);
  // Looked up before the deletion, while the definition can still be found. An unknown ID counts
  // as not temporary.
  const TORVMetaObjectDef* def = FIndexManager->FIndexDefs->GetDefByObjectId(indexID);
  const bool temporary = def && static_cast<const TORVIndexDef*>(def)->FTemporary;
  const std::int32_t sessionID = SessionIDOf(cursor);
  const bool inTransaction = cursor && InTransaction(*cursor);
  try {
    TORVTableData::DeleteIndex(indexID, cursor);
    // Without a cursor the method neither saves, applies nor cancels anything; that stays with the
    // caller.
    if (!cursor) return;
    // Dropping a temporary index leaves the stored metadata as it is.
    if (!temporary) SaveMetadataFile(sessionID);
    ApplyChanges(sessionID, inTransaction);
  } catch (...) {
    if (cursor) CancelChanges(sessionID, inTransaction);
    throw;
  }
}

void TORVDiskTableData::FreeIfNoCursorsConnected() {
  bool unused;
  {
    // The inner block releases the lock before FreeTableData is called, because this object, and
    // the lock with it, may be gone when that call returns. A parked table has no cursors but is
    // kept for its next open.
    ScopedLock lock(*this);
    unused = FCursorList.empty() && !FParked;
  }
  if (unused) LDatabaseData->FreeTableData(this);
}
