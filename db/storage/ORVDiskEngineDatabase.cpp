// The disk database data: opening and creating the file, sessions, the
// table list and its lock, commits.
#include <algorithm>
#include <exception>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskEngineRecordOps.h"
#include "db/storage/ORVDiskInternalFiles.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVDiskTableLocks.h"
#include "db/storage/ORVLocalEngineFiles.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/os/Clock.h"
#include "platform/rtl/StringList.h"

namespace {

// Turns a missing list, as before an open or after CloseDatabase, into an error with the caller's
// code. RefreshTableList dereferences the list in multi-user mode without asking, so this check
// has to come before it.
void CheckTableList(const TORVTableListFile* list, int code) {
  if (!list) throw EORVException(code, "Pointer is nil");
}


}  // namespace

TORVDiskDatabaseData::TORVDiskDatabaseData(const std::string& databaseName, const std::string& sessionName) {
  FDatabaseName = databaseName;
  FSessionName = sessionName;
}

// FCSect is taken here and again inside CloseDatabase, so it has to be a mutex that its owner may
// lock twice.
TORVDiskDatabaseData::~TORVDiskDatabaseData() {
  std::lock_guard lock(FCSect);
  CloseDatabase();
}

// The order follows the dependencies. The page manager comes first because the other objects hold
// its plain pointer; the system directory then gives the first pages of the session file and the
// table list, and the session file gives the session count the lock manager is built with.
void TORVDiskDatabaseData::OpenDatabase(TORVBaseSession& session, bool exclusive, bool& repairNeeded) {
  std::lock_guard lock(FCSect);
  try {
    FDiskPageManager = std::make_unique<TORVDiskPageManager>(FCacheCapacity);
    FPageManager = FDiskPageManager.get();
    FMultiUser = session.FMultiUser;
    FDiskPageManager->OpenDatabase(FDatabaseName, FPassword, FMultiUser, exclusive, repairNeeded, FReadOnly);
    FPassword = FDiskPageManager->GetPassword();
    // From here both sizes are those of the file's header, replacing whatever the fields held for
    // CreateDatabase.
    FPageSize = FDiskPageManager->GetDbHeader().PageSize;
    FPageCountInExtent = FDiskPageManager->GetDbHeader().PageCountInExtent;
    FSystemDir = std::make_unique<TORVSystemDirectory>(FDiskPageManager.get());
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TORVActiveSessionsFile>(FDiskPageManager.get());
    FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
    FTableListFile = std::make_unique<TORVTableListFile>(FDiskPageManager.get());
    FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    FTableLockManager = std::make_unique<TORVDatabaseTableLockManager>(FMaxSessionCount, FDiskPageManager.get());
  } catch (...) {
    // A failure at any step leaves nothing half open: CloseDatabase copes with members that are
    // still null, and it swallows the errors of cursors and of the page manager's close, so the
    // rethrow carries the original one.
    CloseDatabase();
    throw;
  }
}

void TORVDiskDatabaseData::CloseDatabase() {
  std::lock_guard lock(FCSect);
  try {
    ReleaseIdleCursors(nullptr);
  } catch (...) {
    // The table data go below whatever their pages did.
  }
  // Table data borrow the page manager: they go first.
  FTableDataList.clear();
  FSystemDir.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FTableLockManager.reset();
  FSingleUserConnected = false;
  // With the count at zero a late UnlockTables returns at once instead of reaching for the page
  // manager, which is freed below.
  FTableListLockCount = 0;
  ++FTableListGeneration;
  if (FDiskPageManager) {
    try {
      FDiskPageManager->CloseDatabase();
    } catch (...) {
      // Closing never keeps a handle: the manager is freed below anyway.
    }
  }
  // A plain alias of the object FDiskPageManager owns, so it is cleared before the owner frees it.
  FPageManager = nullptr;
  FDiskPageManager.reset();
}

void TORVDiskDatabaseData::CreateDatabase() {
  std::lock_guard lock(FCSect);
  if (IsOpen())
    throw EORVException(ORVErDatabaseFileUseInCreateAndOpenDatabase, "Error - database file %s is in use.",
                        {FDatabaseName});
  // A local manager does the work, so this object is still closed afterwards and the first
  // ConnectSession opens the new file in the ordinary way.
  TORVDiskPageManager pageManager(FCacheCapacity);
  try {
    // The file layer refuses a file another handle or process holds open.
    pageManager.CreateAndOpenDatabase(FDatabaseName, FPassword, static_cast<std::uint16_t>(FPageCountInExtent),
                                      static_cast<std::uint16_t>(FPageSize));
    ORVCreateInternalFiles(pageManager, FMaxSessionCount);
    pageManager.ApplyChanges(ORVEngineSessionID);
  } catch (...) {
    try {
      // An error of this close is dropped so that the one that stopped the creation gets out.
      pageManager.CloseDatabase();
    } catch (...) {
    }
    throw;
  }
  // On the successful path a close error does reach the caller, unlike in the handler above.
  pageManager.CloseDatabase();
}

// The first session opens the file and so sets the user mode; later ones only join, and are
// refused when their mode differs.
void TORVDiskDatabaseData::ConnectSession(TORVBaseSession& session) {
  std::lock_guard lock(FCSect);
  if (!IsOpen()) {
    bool repairNeeded = false;
    OpenDatabase(session, session.FExclusive, repairNeeded);
    session.FRepairNeeded = repairNeeded;
    // Only the session that opens the file is told about damage; one that joins later gets neither
    // the flag nor the reason from here.
    session.FRepairReason = FDiskPageManager ? FDiskPageManager->FDamageNote : std::string();
    session.FMultiUser = FMultiUser;
  }
  if (session.FMultiUser != FMultiUser)
    throw EORVException(ORVErCannotOpenDatabaseMultiUser,
                        "Cannot open database in multi-user and signle-user mode at the same time");
  if (FMultiUser) {
    session.FSessionID = FActiveSessionsFile->MultiUserConnect();
  } else {
    // Single-user sessions share ID 0, and with it one key in FFailedTransactions and one identity
    // in Commit and Rollback. The slot in the file is likewise taken once for all of them, which
    // FSingleUserConnected remembers.
    session.FSessionID = 0;
    if (!FSingleUserConnected) {
      FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
      // Another process holds the single-user slot: go on read-only.
      if (!FSingleUserConnected) FReadOnly = true;
      // Else no one else writes the file until the close, so the cache may
      // be kept for the next open.
      else if (!FReadOnly) FDiskPageManager->BecomeSoleWriter();
    }
  }
  if (FReadOnly) session.FReadOnly = true;
  FFailedTransactions.erase(session.FSessionID);
  FSessionList.push_back(&session);
}

void TORVDiskDatabaseData::ReleaseIdleCursors(const TORVBaseSession* session) {
  std::lock_guard lock(FCSect);
  // The loop runs over a copy of the pointers because FreeTableData, called inside it, takes
  // entries out of the list. Each table data is freed only in its own turn, so the pointers still
  // to come stay valid.
  std::vector<TORVTableData*> tables;
  for (const auto& tableData : FTableDataList) tables.push_back(tableData.get());
  std::exception_ptr failure;
  for (TORVTableData* tableData : tables) {
    // Table data that had no cursors before the call are left alone; only those that lose their
    // last cursor here are freed.
    const bool used = !tableData->FCursorList.empty();
    try {
      tableData->ReleaseIdleCursors(session);
    } catch (...) {
      // The first error is kept and raised after the loop, so one bad table does not stop the
      // others from being released.
      if (!failure) failure = std::current_exception();
    }
    if (used && tableData->FCursorList.empty()) FreeTableData(tableData);
  }
  if (failure) std::rethrow_exception(failure);
}

// Cursors go first, while the session still has its ID and the file is open. The last session to
// leave also closes the database.
void TORVDiskDatabaseData::DisconnectSession(TORVBaseSession& session) {
  std::lock_guard lock(FCSect);
  ReleaseIdleCursors(&session);
  if (!FSessionList.empty() && FActiveSessionsFile) {
    if (FMultiUser) {
      FActiveSessionsFile->MultiUserDisconnect(session.FSessionID);
    } else if (FSingleUserConnected && FSessionList.size() == 1 && FSessionList.front() == &session) {
      // The single-user slot belongs to all sessions of this object. With two connected, the first
      // to leave finds a list of two and keeps the slot; the second is alone in the list and gives
      // it up.
      FActiveSessionsFile->SingleUserDisconnect();
      FSingleUserConnected = false;
    }
  }
  std::erase(FSessionList, &session);
  if (FSessionList.empty()) {
    // An open transaction is rolled back while the page manager still exists; CloseDatabase frees
    // it right after.
    if (session.FInTransaction) session.Rollback();
    CloseDatabase();
  }
}

// Names are appended, so entries already in the caller's list stay. A closed database adds none.
void TORVDiskDatabaseData::GetTablesList(TStrings& list) {
  std::lock_guard lock(FCSect);
  if (!FTableListFile) return;
  RefreshTableList();
  for (const std::string& name : FTableListFile->GetTablesList()) list.Add(name);
}

bool TORVDiskDatabaseData::ListsTable(const std::string& tableName) {
  TStringList list;
  GetTablesList(list);
  return list.IndexOf(tableName) >= 0;
}

TORVTableData* TORVDiskDatabaseData::CreateTableData(TORVCursor& cursor) {
  std::lock_guard lock(FCSect);
  auto tableData = std::make_unique<TORVDiskTableData>(this);
  tableData->FTableName = cursor.FTableName;
  return AddTableData(std::move(tableData));
}

// Only EORVException is retried, and the last one passes through. With ObjectIDTries at 3 there
// are at most three calls and two sleeps; at 1 or less the first error is final. FCSect stays held
// during the sleeps.
std::int32_t TORVDiskDatabaseData::GetNewObjectId() {
  std::lock_guard lock(FCSect);
  if (!FDiskPageManager)
    throw EORVException(ORVErDatabaseFileNotOpenedInGetNextObjectID, "Error - database file is not opened.");
  for (int attempt = 1;; ++attempt) {
    try {
      return FDiskPageManager->GetNextObjectID();
    } catch (const EORVException&) {
      if (attempt >= FLockWaits.ObjectIDTries) throw;
    }
    os::GetClock().Sleep(FLockWaits.ObjectIDDelayMS);
  }
}

void TORVDiskDatabaseData::Commit(std::int32_t sessionID, bool doFlushBuffers) {
  std::lock_guard lock(FCSect);
  // A session without an entry counts as not failed, since the lookup adds a false one. The check
  // comes before any store, so a refused commit has written nothing.
  ORVCheckNoFailedChanges(FFailedTransactions[sessionID]);
  if (FMultiUser && FTableLockManager && !FTableLockManager->AddRWLocksBeforeCommit(sessionID))
    throw EORVException(ORVErCannotCommitChanges, "Cannot commit changes. Locks of modified tables failed");
  TORVDatabaseData::Commit(sessionID, doFlushBuffers);
  // The cast relies on the list holding TORVDiskTableData, the type CreateTableData makes.
  for (const auto& tableData : FTableDataList) static_cast<TORVDiskTableData&>(*tableData).ApplyChanges(sessionID, true);
  if (doFlushBuffers) FlushBuffers();
  // Locks go last, after the changes are stored and flushed, so other processes are kept out until
  // then. An exception further up skips this line, and the locks then stay until Rollback clears
  // them.
  if (FMultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(sessionID);
}

void TORVDiskDatabaseData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  if (FMultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(sessionID);
  // Removes the mark that makes Commit refuse, so the session can commit again after the rollback.
  FFailedTransactions.erase(sessionID);
  ++FTableListGeneration;
  TORVDatabaseData::Rollback(sessionID);
}

void TORVDiskDatabaseData::FlushBuffers() {
  if (!FDiskPageManager) return;
  // Writes still held by the page manager must reach the file first, or the flush of the file
  // below would miss them.
  FDiskPageManager->FlushPendingWrites();
  FDiskPageManager->DatabaseFile().FlushFileBuffers();
}


// A load, change and save of the whole list. The table-list lock is not taken here, so in
// multi-user mode the caller needs LockTables around the call: otherwise two processes could load
// the same list and the later Save would lose the other's entry. RemoveTable and RenameTable work
// the same way.
void TORVDiskDatabaseData::AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                                    std::int32_t mostUpdatedFilePageNo, std::int32_t metadataFilePageNo) {
  std::lock_guard lock(FCSect);
  CheckTableList(FTableListFile.get(), ORVErPointerNilInAddTable);
  RefreshTableList();
  // Raised before the change, so the generation moves even when the change or its Save throws.
  ++FTableListGeneration;
  FTableListFile->AddTable(tableID, tableName, locksFilePageNo, mostUpdatedFilePageNo, metadataFilePageNo);
  FTableListFile->Save();
}

void TORVDiskDatabaseData::OpenTable(const std::string& tableName, std::int32_t& tableID,
                                     std::int32_t& locksFilePageNo, std::int32_t& mostUpdatedFilePageNo,
                                     std::int32_t& metadataFilePageNo) {
  std::lock_guard lock(FCSect);
  CheckTableList(FTableListFile.get(), ORVErPointerNilInAddTable);
  RefreshTableList();
  FTableListFile->OpenTable(tableName, tableID, locksFilePageNo, mostUpdatedFilePageNo, metadataFilePageNo);
}

void TORVDiskDatabaseData::RemoveTable(const std::string& tableName) {
  std::lock_guard lock(FCSect);
  CheckTableList(FTableListFile.get(), ORVErPointerNilInRemoveTable);
  RefreshTableList();
  ++FTableListGeneration;
  FTableListFile->RemoveTable(tableName);
  FTableListFile->Save();
}

void TORVDiskDatabaseData::RenameTable(const std::string& tableName, const std::string& newTableName) {
  std::lock_guard lock(FCSect);
  CheckTableList(FTableListFile.get(), ORVErPointerNilInRenameTable);
  RefreshTableList();
  ++FTableListGeneration;
  FTableListFile->RenameTable(tableName, newTableName);
  FTableListFile->Save();
}

// Callers hold FCSect and have checked that the list exists. A single-user handle that follows no
// other writer keeps using the list in memory.
void TORVDiskDatabaseData::RefreshTableList() {
  // Other processes change the table list of a multi-user database: it is
  // read again before it is used (changes happen under the table-list lock).
  if (FMultiUser) {
    FTableListFile->Load();
    return;
  }
  // A read-only handle reads it as the single-user writer's last commit
  // left it.
  if (!FDiskPageManager || !FDiskPageManager->FollowsAnotherWriter()) return;
  // Held in a named variable so that it lives until the Load below has finished.
  const auto following = FDiskPageManager->FollowCommits();
  FTableListFile->Load();
}

// Reads the file in every mode, also where RefreshTableList would keep the list in memory.
void TORVDiskDatabaseData::ReloadTableList() {
  std::lock_guard lock(FCSect);
  ++FTableListGeneration;
  if (FTableListFile) FTableListFile->Load();
}

std::vector<std::int32_t> TORVDiskDatabaseData::InternalFilePages() {
  std::lock_guard lock(FCSect);
  std::vector<std::int32_t> pages;
  if (!FDiskPageManager || !FSystemDir) return pages;
  TORVDiskPageManager& pm = *FDiskPageManager;
  const std::int32_t total = pm.GetPageCount();
  // Each file's pages by their links, read as stored (the headers are
  // plain in every page, a direct file's pages are plain whole).
  const auto chain = [&](std::int32_t pageNo) {
    // A link of -1 ends the chain, and a start of -1 adds nothing. The test on n stops links that
    // run in a circle: in a file of 10 pages a chain can hold 10 different ones, so reaching n =
    // 10 means a page came twice.
    for (std::int32_t n = 0; pageNo != -1; ++n) {
      if (pageNo < 0 || pageNo >= total || n >= total)
        throw EORVException(ORVErCannotGetTableFilePage,
                            "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                            {n});
      pages.push_back(pageNo);
      std::uint8_t next[4];
      pm.DatabaseFile().ReadBuffer(next, pm.GetPageOffset(pageNo) + PageHeaderAt::NextPageNo, 4,
                                   ORVErCannotGetTableFilePage);
      pageNo = LoadLE<std::int32_t>(next);
    }
  };
  chain(ORVFirstPageNoSystemDirectory);
  // The table list's own pages come in here, as its first page is an entry of the system
  // directory.
  for (const TORVSystemDirectoryListItem& item : FSystemDir->Items()) chain(item.FirstPageNo);
  if (FTableListFile) {
    FTableListFile->Load();
    for (const TORVTableListItem& item : FTableListFile->Items())
      for (std::int32_t start : {item.LocksFilePageNo, item.MetaDataFilePageNo, item.MostUpdatedFilePageNo})
        chain(start);
  }
  return pages;
}

bool TORVDiskDatabaseData::MayParkTables() const {
  // Both read-only tests are needed: ConnectSession can set FReadOnly after the page manager has
  // already opened the file.
  return !FMultiUser && !FReadOnly && FDiskPageManager && !FDiskPageManager->IsReadOnly() &&
         (FDiskPageManager->IsExclusive() || FDiskPageManager->IsSoleWriter());
}

void TORVDiskDatabaseData::LockTables() {
  std::lock_guard lock(FCSect);
  if (!FDiskPageManager) throw EORVException(ORVErDatabaseTablesLocked, "Database tables are locked");
  // The byte lock is per handle and not re-entrant; nested users of this
  // process share it.
  if (FTableListLockCount == 0 &&
      !TryUsingTimeOut(FLockWaits.TableListTries, FLockWaits.TableListDelayMS,
                       [this] { return FDiskPageManager->LockTables(); }))
    throw EORVException(ORVErDatabaseTablesLocked, "Database tables are locked");
  // The list, like a table, may be as a killed process's commit left it.
  if (FTableListLockCount == 0 && FMultiUser) {
    try {
      FDiskPageManager->SettleInterruptedCommit();
    } catch (...) {
      // The count is still 0 here, so a later UnlockTables would do nothing; the byte lock has to
      // be given back on the spot.
      FDiskPageManager->UnlockTables();
      throw;
    }
  }
  // Two nested calls take the byte lock once and count to 2. The first UnlockTables brings that to
  // 1 and keeps the lock, the second reaches 0 and releases it.
  ++FTableListLockCount;
}

void TORVDiskDatabaseData::UnlockTables() {
  std::lock_guard lock(FCSect);
  // A surplus call is ignored. A positive count also means the page manager exists, since
  // CloseDatabase zeroes the count before freeing it.
  if (FTableListLockCount <= 0) return;
  if (--FTableListLockCount == 0 && !FDiskPageManager->UnlockTables())
    throw EORVException(ORVErCannotUnlockDatabaseTables, "Cannot unlock database tables");
}

void TORVDiskDatabaseData::SetUnjournaledCommits(bool value) {
  // While the database is closed the value is dropped, not kept for the next open.
  if (FDiskPageManager) FDiskPageManager->SetUnjournaledCommits(value);
}

bool TORVDiskDatabaseData::UnjournaledCommitFailed() const {
  return FDiskPageManager && FDiskPageManager->UnjournaledCommitFailed();
}

void TORVDiskDatabaseData::TruncateDatabase() {
  if (FDiskPageManager) FDiskPageManager->TruncateDatabase();
}

std::int32_t TORVDiskDatabaseData::GetDBFileConnectionsCount() {
  return FActiveSessionsFile ? FActiveSessionsFile->GetDBFileConnectionsCount() : 0;
}

bool TORVDiskDatabaseData::GetEncrypted() const { return FDiskPageManager && FDiskPageManager->GetEncrypted(); }

