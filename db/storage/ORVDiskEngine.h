// The disk engine's database data and table data: one TORVDiskDatabaseData
// serves a database file in the process (its page manager, the system
// directory, table list and sessions file, the table lock manager, the
// sessions connected to it); one TORVDiskTableData serves each open table
// of the file (its managers, its locks, metadata and most-updated files,
// its BLOB manager and the temporary page manager of its temporary
// indexes).
//
// Structure changes (create, rename, delete a table; the table list) are
// made under the engine's own session -2 and applied at once, outside any
// user transaction, while the database-wide table-list lock (a byte lock
// in the file) is held. Record changes go through ORVRunRecordOperation:
// outside a transaction or batch update a failed insert, update or delete
// drops the session's changes before it returns; inside one the commit
// (or the batch end) refuses until it is rolled back.
//
// In multi-user mode every read a cursor makes takes a shared table lock,
// reloads the table's most-updated values and brings the session's
// temporary indexes up to date, so other processes' commits are seen;
// every change reloads them first, and the table list is read again before
// it is listed or changed. A cursor that hands out auto-increment values
// in multi-user mode reloads the counters (LoadMostUpdated) before it does.
//
// A table whose last cursor closes keeps its definitions, managers and
// table files for the next open (it is "parked") while no other handle can
// write the file: a single-user database whose handle holds the file
// exclusively or is its only writer (TORVDiskPageManager::IsSoleWriter),
// not read-only. Then every change of the table's definition comes through
// this process's own table data, which changes the kept copies in place as
// it does for open cursors. The next first open takes them again, without
// reading the table list, the locks file or the metadata, and without the
// table-list lock, when nothing since can have made them wrong: the table
// list unchanged (no create, drop or rename, no cancelled structure change;
// TableListGeneration) and no session's changes dropped since (a rollback
// or cancel may take back an index or a record count: the page manager's
// DiscardCount). It reloads the most-updated values unless the same
// session read or wrote them last and they are unchanged in memory since
// (FCountersRead).
// Temporary indexes are never parked (a table that has one closes as
// before), nor a table being repaired, dropped or renamed. Multi-user and
// read-only handles (another process may change the file) never park:
// each first open reads the table afresh. A read-only handle of a file
// that another process holds single-user (that writer takes no table
// locks) reads the table list, a table's definitions at its first open
// and each record under the header lock, which that writer commits under,
// and drops its cached pages and reloads the counters when a commit was
// made since it last read (TORVDiskPageManager::FollowCommits).
//
// BLOB fields are read and written through TORVLocalBLOBStream
// (ORVBlobFieldStream.h): InternalCreateBlobStream makes one,
// WriteBLOBFieldToRecordBuffer stores its content in the record buffer.
//
// Table names are UTF-8, 1 to 255 bytes.
//
// Ownership: the database data owns its page manager, internal files, lock
// manager and table data (the table data borrow the page manager); a table
// data owns its managers and table files. Sessions and cursors are borrowed.
// Threads: everything runs under the database data's re-entrant lock
// (TORVTableData::Lock), except the operations marked "no lock".
// Errors: EORVException with the codes named at each operation, and those
// of the page manager, internal files and managers beneath.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVSecurity.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVDiskEngineBlobs.h"
#include "db/storage/ORVLockTypes.h"

class TORVDiskPageManager;
class TORVDiskRecordManager;
class TORVDiskTableFiles;
class TORVSystemDirectory;
class TORVActiveSessionsFile;
class TORVTableListFile;
class TORVTableLocksFile;
class TORVDatabaseTableLockManager;
class TORVTemporaryPageManager;

// How long the engine waits for its locks: tries and the pause between
// them. The defaults are the engine's; tests shrink them.
struct TORVDiskLockWaits {
  int TableListTries = 200;  // the database-wide table-list lock
  int TableListDelayMS = 20;
  int OpenTries = 50;  // ltX / ltIS when a cursor opens a table
  int OpenDelayMS = 100;
  int ReadTries = 2250;  // ltS around every multi-user read
  int ReadDelayMS = 40;
  int ObjectIDTries = 5;  // a new object ID
  int ObjectIDDelayMS = 100;
};

class TORVDiskDatabaseData : public TORVDatabaseData {
 public:
  // A closed database data for the file `databaseName`, shared by the
  // sessions named `sessionName`. Before CreateDatabase the session sets
  // FPassword, FPageSize, FPageCountInExtent and FMaxSessionCount. No lock.
  TORVDiskDatabaseData(const std::string& databaseName, const std::string& sessionName);
  // Closes the database (the table data go first).
  ~TORVDiskDatabaseData() override;

  // Opens the file for the session (its multi-user flag, `exclusive`);
  // repairNeeded tells that a repair is due. A failed open leaves the
  // database closed and raises again.
  void OpenDatabase(TORVBaseSession& session, bool exclusive, bool& repairNeeded);
  void CloseDatabase();
  bool IsOpen() const { return FDiskPageManager != nullptr; }
  // Closes the idle cursors of `session` (of every session with null) and
  // frees the table data they leave without cursors. Raises what closing
  // raises; the cursors are released all the same.
  void ReleaseIdleCursors(const TORVBaseSession* session);

  // Opens the file on first use (the session's FRepairNeeded and
  // FMultiUser are set from it) and gives the session its ID: a free slot
  // of the sessions file in multi-user mode, else 0 (a single-user slot
  // held by another process leaves the database read-only). 20235 when the
  // session's multi-user flag differs from the open database's.
  void ConnectSession(TORVBaseSession& session) override;
  // Releases the session's slot; the last one rolls back an open
  // transaction and closes the database. The session's idle cursors
  // (TORVCursor::FIdle) are closed first.
  void DisconnectSession(TORVBaseSession& session) override;
  void GetTablesList(TStrings& list) override;

 protected:
  bool ListsTable(const std::string& tableName) override;

 public:
  // Creates the file (replacing a file of the name that no handle holds;
  // one another handle or process holds open is refused) with its system
  // directory, sessions file and table list; the database stays closed.
  void CreateDatabase() override;
  TORVTableData* CreateTableData(TORVCursor& cursor) override;
  std::int32_t GetNewObjectId() override;
  // Multi-user: the modified tables' locks are taken first (20233). A
  // transaction in which a record operation failed is refused (20297).
  void Commit(std::int32_t sessionID, bool doFlushBuffers) override;
  void Rollback(std::int32_t sessionID) override;
  // No lock.
  void FlushBuffers() override;

  // The table list (under the lock; 20129-20131 without a table list).
  void AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                std::int32_t mostUpdatedFilePageNo, std::int32_t metadataFilePageNo);
  void OpenTable(const std::string& tableName, std::int32_t& tableID, std::int32_t& locksFilePageNo,
                 std::int32_t& mostUpdatedFilePageNo, std::int32_t& metadataFilePageNo);
  void RemoveTable(const std::string& tableName);
  void RenameTable(const std::string& tableName, const std::string& newTableName);
  // Reads the table list again (after a cancelled change, or to see other
  // processes' changes).
  void ReloadTableList();
  // Reads the table list again where another process may have changed it
  // since: a multi-user file, or a read-only handle following a
  // single-user writer (TORVDiskPageManager::FollowsAnotherWriter).
  void RefreshTableList();
  // Whether a closed table may stay parked (see above): single-user, not
  // read-only, and no other handle can write the file. No lock.
  bool MayParkTables() const;
  // Counts the changes of the table list made or dropped through this
  // database data (create, drop, rename, a reload, a rollback, the close).
  // Read under the lock.
  std::uint64_t TableListGeneration() const { return FTableListGeneration; }
  // The database-wide table-list lock: 20210 when not obtained, 20211 when
  // it cannot be released. Nested calls of this process share one lock.
  void LockTables();
  void UnlockTables();

  // No lock.
  void TruncateDatabase();
  std::int32_t GetDBFileConnectionsCount();
  const TORVPassword& GetPassword() const { return FPassword; }
  bool GetEncrypted() const;
  // Kept for the session component; the free-space map reports header
  // errors either way.
  bool GetSuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool value) { FSuppressDBHeaderErrors = value; }

  // Commits that skip the journal and fdatasync, for a rebuild's new file
  // that no one else sees until the rebuild syncs it and renames it into
  // place (TORVDiskPageManager::SetUnjournaledCommits). Set only by a
  // rebuild, on the open database; ends with the close. No lock.
  void SetUnjournaledCommits(bool value);
  // True once a commit without the journal failed: the file is torn.
  bool UnjournaledCommitFailed() const;

  // The failure flag of the session's transaction (see Commit).
  bool* TransactionFailureFlag(std::int32_t sessionID) { return &FFailedTransactions[sessionID]; }

  TORVDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
  // The pages of the file's own files, for its full check: the system
  // directory, the files it lists, and each listed table's locks,
  // metadata and most-updated files (the tables' records, BLOBs and
  // indexes are their own: TORVDiskTableData::AddOwnedPages). Reads the
  // table list again; raises on a chain that loops or leaves the file.
  std::vector<std::int32_t> InternalFilePages();
  TORVDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }

  // Settings: set by the session before CreateDatabase, read from the file
  // after opening.
  TORVPassword FPassword;
  std::int32_t FMaxSessionCount = 256;
  std::int32_t FPageSize = 4096;
  std::int32_t FPageCountInExtent = 8;
  // Pages the page cache holds; -1 for the engine's default.
  std::int32_t FCacheCapacity = -1;
  TORVDiskLockWaits FLockWaits;

 private:
  std::unique_ptr<TORVDiskPageManager> FDiskPageManager;
  std::unique_ptr<TORVSystemDirectory> FSystemDir;
  std::unique_ptr<TORVActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TORVTableListFile> FTableListFile;
  std::unique_ptr<TORVDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
  int FTableListLockCount = 0;
  std::uint64_t FTableListGeneration = 0;
  bool FSuppressDBHeaderErrors = false;
  std::map<std::int32_t, bool> FFailedTransactions;
};

class TORVDiskTableData : public TORVTableData {
 public:
  // A closed table data named after nothing yet (CreateTableData names it).
  explicit TORVDiskTableData(TORVDiskDatabaseData* databaseData);
  ~TORVDiskTableData() override;
  // As for parking: single-user, not read-only, and this handle holds the
  // file exclusively or is its only writer.
  bool NoOtherWriter() const override;

  // --- Structure ---------------------------------------------------------------
  // A disk record manager over the field definitions; 20174 when a record
  // does not fit a page.
  void CreateRecordManager() override;
  void CreateBlobManager();
  void CreateFieldManager(TORVFieldDefs& fieldDefs) override;
  // A fresh temporary page manager holds the temporary indexes.
  void CreateIndexManager(TORVIndexDefs& indexDefs) override;
  // 30040 for a foreign key or an unknown type.
  void CreateConstraintManager(TORVConstraintDefs& constraintDefs) override;
  // The page manager's (outside a transaction) and the temporary page
  // manager's (always).
  void ApplyChanges(std::int32_t sessionID, bool inTransaction) override;
  void CancelChanges(std::int32_t sessionID, bool inTransaction) override;
  // 20128 without fields; 20302 for a bad name; 30395 when the name is
  // taken. A failure cancels every change of session -2.
  void CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                   TORVIndexDefs& indexDefs) override;
  // 20017 while other cursors have the table open; 20208 when another
  // process has it open (the table list is left alone then).
  void DeleteTable(TORVCursor* cursor, bool designMode) override;
  void EmptyTable(TORVCursor* cursor) override;
  // Proves exclusive access, then renames the table-list entry; this
  // object keeps the old name. 20302 for a bad new name.
  void RenameTable(const std::string& newTableName, TORVCursor* cursor) override;
  // 20242 exclusive open while others have it open here; 20208 / 20209 when
  // the table lock is not obtained. A failed open leaves the cursor out of
  // the cursor list.
  void OpenTable(TORVCursor& cursor) override;
  void CloseTable(TORVCursor& cursor) override;
  void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
  void AddIndex(TORVIndexDef& indexDef, TORVCursor* cursor) override;
  void DeleteIndex(std::int32_t indexID, TORVCursor* cursor) override;
  // Frees this object (it leaves the database data) when no cursor has it
  // and it is not parked.
  void FreeIfNoCursorsConnected();
  bool IsParked() const { return FParked; }
  // 20142 for a table without fields.
  std::int32_t GetDiskRecordBufferSize() const;

  // --- Record slots for bitmaps: page * M + slot --------------------------------
  std::int64_t GetBitmapRecordCount(std::int32_t sessionID) override;
  std::int64_t GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) override;
  void GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) override;

  // --- Records (multi-user reads take ltS: the codes say "Table is locked") --
  void ClearBlobsCacheInRecordBuffer(std::uint8_t* buffer) override;
  // grrError when the shared lock is not obtained.
  TORVGetRecordResult GetRecordBuffer(TORVCursor& cursor, TORVGetRecordMode getRecordMode) override;
  bool Locate(TORVCursor& cursor, TORVBaseExpression* searchExpression) override;   // 20214
  bool FindKey(TORVCursor& cursor, TORVSearchCondition searchCondition) override;  // 20215
  bool FindKeyRecordIDs(TORVCursor& cursor, std::vector<TORVPageItemID>& ids) override;  // 20215
  bool FindKeysRecordIDs(TORVCursor& cursor, const std::vector<const std::uint8_t*>& keyBuffers,
                         std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) override;  // 20215
  bool FindIntegerKeysRecordIDs(TORVCursor& cursor, std::span<const std::int64_t> keys,
                                std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) override;  // 20215
  void WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo, TORVStream& blobStream) override;
  void ClearBLOBFieldInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo) override;
  // A TORVLocalBLOBStream of the field's plain bytes (written back by
  // WriteBLOBFieldToRecordBuffer, which takes only such streams): 20149
  // block size 0, 20248 a negative stored size; the stream raises 10115 /
  // 10116 for a write to a stream opened for reading.
  std::unique_ptr<TORVStream> InternalCreateBlobStream(TORVCursor& cursor, bool toInsert, TORVBLOBOpenMode openMode,
                                                       std::int32_t fieldNo) override;
  // blobDescriptor points to a TORVPartialTemporaryBLOBDescriptor; the data
  // stays owned by the field's BLOB cache.
  void GetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data, std::uint8_t* blobDescriptor,
                         const std::uint8_t* recordBuffer) override;
  void SetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                         const std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) override;
  void FreeDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data, std::uint8_t* blobDescriptor,
                          std::uint8_t* recordBuffer) override;
  // 20135 / 20136, 20137, 20138 / 20139 without a record manager or
  // buffer. False or an exception leave nothing of the change behind
  // (outside a transaction or batch) or mark the transaction or batch.
  bool InsertRecord(TORVCursor& cursor) override;
  bool DeleteRecord(TORVCursor& cursor) override;
  bool UpdateRecord(TORVCursor& cursor) override;
  void SetRecNo(TORVCursor& cursor, std::int64_t recNo) override;  // 20216
  std::int64_t GetRecNo(TORVCursor& cursor) override;              // 20217
  void InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) override;  // 20219
  std::int64_t InternalGetRecNo(TORVCursor& cursor) override;              // 20220
  std::int64_t InternalGetRecordCount(TORVCursor& cursor) override;        // 20218
  std::int64_t LastAutoincValue(std::int32_t fieldNo, TORVBaseSession* session) override;
  void Rollback(std::int32_t sessionID) override;
  void ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* recordBuffer) override;

  // --- Table and record locks (single-user: always true) -----------------------
  bool LockTable(std::int32_t sessionID, TORVLockType lockType, int tryCount, int delayMS, bool allowXIRWAfterSIRW);
  bool UnlockTable(std::int32_t sessionID, TORVLockType lockType, bool ignoreIfNoLock);
  bool LockRecord(std::int32_t sessionID, const TORVPageItemID& recordID, int delayMS, int tryCount);
  bool UnlockRecord(std::int32_t sessionID, const TORVPageItemID& recordID);
  bool IsRecordLocked(std::int32_t sessionID, const TORVPageItemID& recordID);

  // The failure flag of the cursor's batch update: true (and cleared) when
  // a record operation failed since the batch began.
  bool TakeBatchFailure(const TORVCursor& cursor);

  // --- Table files -----------------------------------------------------------------
  void LoadMetadataFile(std::int32_t sessionID);
  void SaveMetadataFile(std::int32_t sessionID);
  // 20176 without a most-updated file.
  void LoadMostUpdated(std::int32_t sessionID);
  void SaveMostUpdated(std::int32_t sessionID);
  void CleanMostUpdated(std::int32_t sessionID);
  // 10512 when a disk record does not fit a page.
  void RebuildRecordPageIndex(std::int32_t sessionID);
  void ValidateRecordPageIndex(std::int32_t sessionID);
  // Appends the pages of the table's records and BLOBs (the page indexes,
  // the pages they list, large BLOBs) to `pages`, for the file's full
  // check; the indexes' trees and the table's files are counted apart.
  void AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages);
  void ValidateAndRepairMostUpdatedAndRecordPageIndex(TORVCursor& cursor);

  TORVDiskDatabaseData* DiskDatabaseData() const { return LDatabaseData; }
  TORVDiskRecordManager* DiskRecordManager() const;
  TORVTemporaryPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }

  std::int32_t FTableID = 0;
  bool FExclusive = false;
  bool FIsChangingTableList = false;

 private:
  // Holds the table data's lock for a scope.
  struct ScopedLock {
    explicit ScopedLock(TORVTableData& tableData) : tableData(tableData) { tableData.Lock(); }
    ~ScopedLock() { tableData.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    TORVTableData& tableData;
  };
  static bool InTransaction(const TORVCursor& cursor) { return cursor.FSession && cursor.FSession->FInTransaction; }

  void CreateTableFiles();
  void OpenTableFiles(std::int32_t locksFilePageNo, std::int32_t mostUpdatedFilePageNo,
                      std::int32_t metadataFilePageNo);
  void DeleteTableFiles();
  void FreeTableFiles();
  void FreeManagers();
  void InitRecordManager();
  // What a multi-user read does around its work: everything, no index
  // synchronisation, or (for the record count) only the lock and reload.
  enum class TORVReadGuard { Full, NoIndexes, CountOnly };
  // A read as multi-user cursors make it; `read` runs between the guards.
  // errorCode 0: a GetRecordBuffer that answers grrError without the lock.
  template <typename Read>
  auto GuardedRead(TORVCursor& cursor, TORVReadGuard guard, int errorCode, Read read);
  void SynchronizeTemporaryIndexes(TORVCursor& cursor);
  // Multi-user: the table's counters reloaded, the session's temporary
  // indexes brought up to date, before a record changes.
  void PrepareChange(TORVCursor& cursor);
  bool RunRecordOperation(TORVCursor& cursor, const std::function<bool()>& operation);
  void RestoreCounters(std::int32_t sessionID);
  // After a record changed: the counters (record count, table state,
  // auto-increment values) reach the session's pages at once, except in a
  // batch update or a transaction on a single-user file, where they stay
  // in memory and are written once, just before any commit of the
  // session's pages (or at the table's close); a cancel or rollback of
  // those pages reloads them from the file.
  void CountersChanged(TORVCursor& cursor, std::int32_t sessionID);
  void SavePendingCounters();
  // Sessions whose counters are kept in memory (see CountersChanged).
  std::set<std::int32_t> FCountersPending;
  // Parking (see the top of this header): whether the last close may keep
  // the table, whether the kept state may serve `cursor`'s open, and the
  // marks of the file's state the kept copies were true for.
  bool MayPark() const;
  bool ParkedStateServes(const TORVCursor& cursor) const;
  bool FParked = false;
  // Set once the table is dropped or renamed: this object goes with its
  // last cursor.
  bool FRetired = false;
  std::uint64_t FParkedGeneration = 0;
  std::uint64_t FParkedDiscards = 0;
  // The counters as this table data last read them from, or wrote them
  // to, one session's view of the most-updated file, with that session and
  // the page manager's DiscardCount then. A parked table's next open by the
  // same session keeps the counters in memory instead of reading the file
  // again while they still equal these: nothing but this table data writes
  // the file while the table may park, and only a discard takes a
  // session's view back.
  struct TCountersRead {
    bool Valid = false;
    std::int32_t SessionID = 0;
    std::uint64_t Discards = 0;
    std::vector<std::int64_t> LastAutoIncValues;
    std::int32_t TableState = 0;
    std::int64_t RecordCount = 0;
  };
  TCountersRead FCountersRead;
  void NoteCountersRead(std::int32_t sessionID);
  bool CountersReadServe(std::int32_t sessionID) const;
  // A handle that follows another process's commits
  // (TORVDiskPageManager::FollowsAnotherWriter): the page manager's
  // DiscardCount when this table's counters were last read.
  std::uint64_t FFollowedDiscards = 0;

  TORVDiskDatabaseData* LDatabaseData;
  std::unique_ptr<TORVTableLocksFile> FTableLocksFile;
  std::unique_ptr<TORVDiskTableFiles> FTableFiles;
  std::unique_ptr<TORVDiskBlobManager> FBlobManager;
  std::unique_ptr<TORVTemporaryPageManager> FTemporaryPageManager;
  std::map<const TORVCursor*, bool> FFailedBatches;
  std::int32_t FCreatedLocksFilePageNo = -1;
};
