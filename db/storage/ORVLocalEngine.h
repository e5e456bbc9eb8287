// The local engines as the dataset layer sees them: the cursor over a table
// of any engine (disk, in-memory, temporary) with the BLOB streams opened
// through it, the session that joins a database's shared database data,
// and the engines' start-up.
//
// The cursor is where a record write meets the multi-user protocol: table
// lock, record lock, re-read of the stored record and comparison with the
// record as it was read. Conflicts never raise; they leave a negative code
// in FErrorCode (see ORVBaseCursor.h) and the record buffer as it was.
// Where engines differ the cursor asks its table data's class: disk tables
// take table and record locks in multi-user sessions, temporary tables
// refuse updates and deletes (-9, -10).
//
// Sessions choose their database data in the process-wide list: "MEMORY"
// and "TEMP" (exactly so written) name the process's own databases; any
// other name joins the entry of the same database file (same device and
// inode, or the same absolute path compared case-sensitively) and the same
// session name (case-insensitive), or creates one.
//
// Ownership: a cursor owns its definition copies, filter, bitmap and BLOB
// streams; its session and table data are borrowed. A session borrows its
// database data (owned by the process-wide list). The BLOB streams a
// cursor hands out are TORVLocalBLOBStreams made by its table data, owned
// by the cursor and live until the field is closed.
// Threads: a cursor or session is used by one thread at a time; shared
// state is reached under the database data's lock, and the process-wide
// list lock is taken before it. The multi-user waits (a post tries the
// table lock for about 90 s) sleep on os::GetClock(), so tests with a fake
// clock do not wait.
// Failure: EORVException with the codes noted at each operation; record
// writes report conflicts through FErrorCode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVSecurity.h"
#include "db/storage/ORVEngine.h"

class TORVLocalCursor : public TORVCursor {
 public:
  TORVLocalCursor();
  // Closes the table.
  ~TORVLocalCursor() override;

  // Structure: run under the database data's lock and leave the cursor
  // closed. 20151 "Pointer is nil" without the session's database data or
  // when the create gets no table data; 20132 / 20133 / 20134 "Table '%s'
  // not found"; 10027 / 10073 / 10151 "Table not found, table name = %s"
  // when a delete, empty or rename gets no table data; 30451 "Table %s
  // already exists";
  // 30452 "Cannot rename table '%s' into itself" (a change of letter case
  // alone is allowed).
  void CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newTableName) override;
  // Copies of the table's definitions and the record geometry.
  void InternalInitFieldDefs() override;
  void InitRecordGeometry() override;
  // A missing in-memory or temporary table raises 10028 "Table not found,
  // table name = %s" unless the cursor is in design mode (then the
  // definitions create it).
  void OpenTableByFieldDefs(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs,
                            TORVConstraintDefs& constraintDefs) override;
  void CloseTable() override;
  // 10260 / 10261 "Nil pointer occured" without table data.
  void LockTableData() override;
  void UnlockTableData() override;
  // Disk tables only (others: true); 20221 / 20222 without table data.
  bool LockTable(TORVLockType lockType, std::int32_t tryCount, std::int32_t delayMS, bool allowXIRWAfterSIRW) override;
  bool UnlockTable(TORVLockType lockType, bool ignoreIfNoLock) override;
  void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
  TORVIndexDefs* GetIndexDefs() override;
  // The cursor's copy of its table's index list, taken now if it has none
  // since its open; null without table data.
  TORVIndexDefs* CursorIndexDefs() override;
  // 20022 "Cannot create index '%s'. Index already exists".
  void AddIndex(TORVIndexDef& indexDef) override;
  // 20021 "Cannot delete index '%s'. Index not found".
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  // Visible aliases are replaced by their physical field names.
  void FindOrCreateIndex(const TStrings& fieldNamesList, const TStrings& ascDescList, std::string& indexName,
                         bool& isCreated, const TStrings& caseSensitivityList) override;
  bool IndexExists(const TStrings& fieldNamesList, const TStrings& ascDescList,
                   const TStrings& caseSensitivityList) override;
  // 10501 / 10502 "Invalid field number - FieldNo = %d, FieldCount = %d".
  // A BLOB goes over as its stored bytes, to the destination's physical
  // field behind its visible number.
  void CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, TORVCursor& destCursor,
                      std::int32_t destFieldNo) override;
  void InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) override;
  void FreeRecordBuffer(std::uint8_t*& buffer) override;
  std::int64_t GetRecordCount() override;
  TORVGetRecordResult GetRecordBuffer(TORVGetRecordMode getRecordMode) override;
  bool VisitRecords(const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit,
                    const std::vector<std::int32_t>& readOffsets) override;
  // The records of one key of a one-column index, as
  // TORVTableData::VisitKeyRecords hands them; the caller's SQL filter (if
  // any) must be that key's equality alone. False, with nothing visited,
  // where that walk is not taken: the caller visits the view then.
  bool VisitKeyRecords(TORVScanSearchCondition& key,
                       const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit);
  bool ReadRecordOfID(const TORVPageItemID& recordID, std::vector<std::uint8_t>& into) override;
  void ReadRecordsAhead(const TORVPageItemID* recordIDs, std::size_t count, bool onlyRead = false) override;
  void SetRecNo(std::int64_t recNo) override;
  std::int64_t GetRecNo() override;
  // By the applied index, then by address (page, then item).
  std::int32_t CompareRecordsOrder(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInsert() override {}
  // The write protocol: FErrorCode as ORVBaseCursor.h lists.
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  // Deletes the stored record `recordID`, read afresh into
  // FCurrentRecordBuffer (the caller's buffer) under the locks a delete
  // takes, without reading a neighbour to become current: for a statement
  // that found its rows itself and goes on by record ID. FErrorCode as
  // InternalDelete's (-7: the record is gone); the cursor is left before the
  // first record.
  void DeleteRecordByID(const TORVPageItemID& recordID);
  // The record IDs of a filtered or ranged view in physical order, found by
  // one walk that marks them in a bitmap of its own, without reading a
  // record into a buffer and without moving the cursor. False, with nothing
  // found, for a view in an index's order, DISTINCT or an unrestricted
  // view: the caller steps with GetRecordBuffer.
  bool CollectViewRecordIDs(std::vector<TORVPageItemID>& ids);
  // Hands the records of an unrestricted view to `visit` as VisitRecords
  // does (memory form, readable only during the call, BLOB handles not
  // set), from the one after `after` on (from the first when null), until
  // `visit` answers false; `ended` tells whether the walk reached the end.
  // So a statement can read a table in batches, each under the table's lock
  // alone, and do its work on one batch (writing another table) before it
  // reads the next. False, with nothing visited, where the view is not read
  // so (a filter, a range, an index order, DISTINCT, a file other processes
  // share, an engine without the walk, `after`'s page no longer the
  // table's): the caller steps with GetRecordBuffer then.
  bool VisitRecordsAfter(const TORVPageItemID* after,
                         const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit, bool& ended);
  bool IsRecordLocked() override;
  void ApplyDistinct(const TStrings& fieldNamesList, const TStrings& ascDescList,
                     const TStrings& caseSensitivityList) override;
  void ActivateFilters(const std::string& filterText, TORVParseOptions options) override;
  void DeactivateFilters() override;
  bool Locate(const std::string& keyFields, const Variant& keyValues, TORVParseOptions options) override;
  bool FindKey(TORVSearchCondition searchCondition) override;
  bool FindKeyRecordIDs(std::vector<TORVPageItemID>& ids) override;
  bool FindKeysRecordIDs(const std::vector<const std::uint8_t*>& keyBuffers, std::vector<std::size_t>& ends,
                         std::vector<TORVPageItemID>& ids) override;
  bool FindIntegerKeysRecordIDs(std::span<const std::int64_t> keys, std::vector<std::size_t>& ends,
                                std::vector<TORVPageItemID>& ids) override;
  // A match moves the cursor onto that record.
  bool IsAnyRecordMatchCondition(const std::string& fieldName, TORVDataOperator op, const TORVVariant& value) override;
  // 10110 "Invalid field number - FieldNo = %d, FieldCount = %d"; 10113
  // "Nil pointer occured" on a closed cursor; 10115 "BLOB field already
  // opened. FieldNo = %d, FieldName = %s" for a second writing stream on a
  // field (a reading one beside it is allowed).
  TORVStream* InternalCreateBlobStream(bool toInsert, bool toEdit, bool canDoGetRecordBuffer,
                                       TORVBLOBOpenMode openMode, std::int32_t fieldNo) override;
  // The same for a reading stream on a physical field number, which a
  // filter binds to even where the cursor's visible fields leave the field
  // out or put it elsewhere; 10110 for a bad number.
  TORVStream* CreateBlobReadStreamOfField(std::int32_t physicalFieldNo);
  void CloseBLOBOfField(std::int32_t physicalFieldNo);
  // Writing streams store their content in the current record buffer. 10118
  // for a bad field number.
  void InternalCloseBLOB(std::int32_t fieldNo) override;
  void ClearBLOBStreams(bool writeOnly) override;
  std::int64_t LastAutoincValue(std::int32_t fieldNo) override;
  // A batch outside a transaction is stored whole or not at all: a disk
  // table's changes wait for EndBatchUpdate's commit and CancelBatchUpdate
  // drops them; a memory table stores each record at once, so the records
  // the batch inserted are noted and CancelBatchUpdate deletes them again.
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool toInsert) override;

  // A working cursor straight on a table data (index building).
  void OpenTable(TORVTableData* tableData);
  void TableReleased() override;

  TORVTableData* FTableData = nullptr;
  TORVDatabaseData* FDatabaseData = nullptr;

 private:
  // The offsets and sizes of the record parts from FFieldDefs.
  void SetRecordGeometry();
  // 10260 "Nil pointer occured" when the cursor has no table: the record
  // and index operations need an open table.
  void CheckOpen() const;
  TORVDatabaseData* SessionDatabaseData();
  // The cursor's state on a table its table data has just opened for it:
  // at the first record, with the table's index definitions, no BLOB
  // streams and a fresh record bitmap.
  void StartOnOpenedTable();
  // A structure operation on an existing table (else `missingCode`), under
  // the database data's lock, with the cursor closed before and after, also
  // on failure; `nilCode` when no table data results.
  void OnExistingTable(std::int32_t missingCode, std::int32_t nilCode,
                       const std::function<void(TORVDatabaseData&)>& check,
                       const std::function<void(TORVDatabaseData&)>& body);
  bool InTransaction() const;
  bool MultiUser() const;
  std::int32_t SessionID() const;
  // The store of a post and the delete, once the locks are held.
  void StoreRecord(bool toInsert);
  void DeleteLockedRecord();
  // The locks of a delete of `recordID` in multi-user mode around `remove`.
  void DeleteWithLocks(const TORVPageItemID& recordID, const std::function<void()>& remove);
  // Re-reads the record at CurrentRecordID into FCurrentRecordBuffer; the
  // position marks stay as they were.
  TORVGetRecordResult ReReadCurrentRecord();
  // Takes a table lock by single tries, releasing the table data's lock
  // while it sleeps between them.
  bool LockTableRetrying(TORVLockType lockType, std::int32_t tries, std::int32_t delayMS);
  void CloseBLOBStreamsOfField(std::int32_t physicalFieldNo);
  TORVStream* CreateBlobStreamOfField(bool toInsert, bool toEdit, bool canDoGetRecordBuffer, TORVBLOBOpenMode openMode,
                                      std::int32_t physical);

  // The field and open mode of each stream in FBLOBStreams.
  struct BlobField {
    const TORVStream* Stream;
    std::int32_t FieldNo;  // physical
    TORVBLOBOpenMode OpenMode;
  };
  std::vector<BlobField> LBlobFields;
  const BlobField* BlobFieldOf(const TORVStream* stream) const;
  void ReplaceAliases(TStrings& fieldNames) const;
  void RefreshDefsFromTable(bool constraintsToo);
  // Whether the record layout of FFieldDefs has no BLOB field, so that a
  // freed record buffer holds no BLOB cache of the table's to let go of:
  // a cursor frees a buffer per record of its ring at every close, and
  // asking the table (under its lock, field by field) costs more than
  // the free. The definitions once found so are held here; a replaced
  // list is looked at again.
  bool LayoutWithoutBlobs();
  std::shared_ptr<const TORVFieldDefs> FDefsWithoutBlobs;
};

class TORVLocalSession : public TORVBaseSession {
 public:
  TORVLocalSession() = default;
  // Disconnects.
  ~TORVLocalSession() override;

  bool GetConnected() override { return FDatabaseData != nullptr; }
  // Connects to the shared database data (created when none is open) or
  // disconnects; a database data without sessions is freed. 20298
  // "Database password is invalid." when an encrypted file's stored
  // password differs (the session stays connected until disconnected).
  void SetConnected(bool value) override;
  bool GetSuppressDBHeaderErrors() override;
  void SetSuppressDBHeaderErrors(bool value) override;
  // Creates the database file FDatabaseFileName and leaves it closed. 20092
  // "Cannot create database. Database is already open" when this process
  // has it open under the session name; a file another handle holds open
  // is refused by the file layer (30361) and left as it is.
  void CreateDatabase() override;
  // The database component deletes and renames the file itself.
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string& /*newDatabaseFileName*/) override {}
  void GetTablesList(TStrings& list) override;
  bool TableExists(const std::string& tableName) override;
  void StartTransaction() override { FInTransaction = true; }
  // 20229 "Database is not within a transaction. Cannot perform operation"
  // outside a transaction.
  void Commit(bool doFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;

  const TORVPassword& GetPassword() const { return FPassword; }
  bool IsAppropriateDatabaseData(TORVDatabaseData& databaseData) const;
  // Under the process-wide list's lock. Asking for "MEMORY" or "TEMP"
  // before the engines' start-up raises 20007 "Database Engine is not
  // initialized" (they are never made from a file).
  TORVDatabaseData* FindDatabaseData();
  TORVDatabaseData* CreateDatabaseData();
  TORVDatabaseData* FindOrCreateDatabaseData();
  // Disk databases only.
  void TruncateDatabase();
  std::int32_t GetDBFileConnectionsCount();

  TORVDatabaseData* FDatabaseData = nullptr;
  TORVPassword FPassword;
  std::int32_t FPageSize = 4096;
  std::int32_t FPageCountInExtent = 8;

 private:
  // The connected database data; 20151 "Pointer is nil" without one.
  TORVDatabaseData& ConnectedDatabaseData();
  // `ask` on the database data, connected for the moment when the session
  // is not.
  template <typename Ask>
  auto AskDatabase(Ask ask);
};

// The engines' start-up for the process: the in-memory database "MEMORY"
// and the temporary database "TEMP" join the process-wide list, and the
// B-tree becomes the record index. Calling it again changes nothing. The
// dataset layer's start-up calls it (db/query/ORVMain.h).
void ORVStartLocalEngines();
// Shut-down: frees every database data still listed.
void ORVStopLocalEngines();
