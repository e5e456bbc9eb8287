// The state that all cursors and sessions of one database share: the
// database data (one per open database: a database file, or the process's
// in-memory or temporary database) owns the table data of its open tables;
// a table data owns the table's four managers and knows the cursors open on
// it. The engines derive from both and fill in the abstract operations;
// cursors and sessions talk only to these bases. Record retrieval
// (navigation, view restrictions, the record bitmap, record numbers) is
// the table data's too.
//
// Table names inside a database compare by simple case fold (the format's
// rule). The process-wide list keys database data by the identity of the
// database (the file's identity, given by the engine, compared exactly) and
// the session name (case-insensitive).
//
// Session ID -2 stands for work the engine does without a cursor.
//
// Ownership: the database data owns its table data; the table data its
// managers; the process-wide list the database data added to it. Page
// managers belong to the engines that create them.
// Threads: one re-entrant lock per database data serialises all engine
// work on the database inside the process (a table data's Lock is its
// database data's). The process-wide list has its own lock, taken before a
// database data's lock where both are needed.
// Failure: EORVException with the codes noted at each operation; the base
// operations change nothing when they raise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/core/ORVCompression.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVBaseEngineManagers.h"
#include "db/storage/ORVBaseSession.h"

class TORVDatabaseData;
class TORVTableData;
class TStrings;
class TORVPageManager;
class TORVScanSearchCondition;

// The table's constraints, checked on a record before it is stored.
class TORVBaseConstraintManager {
 public:
  explicit TORVBaseConstraintManager(TORVTableData* tableData);
  ~TORVBaseConstraintManager();
  TORVBaseConstraintManager(const TORVBaseConstraintManager&) = delete;
  TORVBaseConstraintManager& operator=(const TORVBaseConstraintManager&) = delete;

  void LoadMetadata(TStream& stream) { FConstraintDefs->LoadFromStream(stream); }
  void SaveMetadata(TStream& stream) const { FConstraintDefs->SaveToStream(stream); }
  // In list order, the first violation decides: with raiseError it raises,
  // else the result is false.
  //   PK (only with checkUniqueIndexes): 30329 "Field #%d not found"; all
  //     key columns null 30330; a duplicate 30319
  //   FK and unknown types: 30036 "Not implemented yet"
  //   UNIQUE (only with checkUniqueIndexes): 30320
  //   NOT NULL: 30024 "Field #%d not found"; null 30026
  //   CHECK: 30028 "Field #%d not found"; below the minimum 30029, above
  //     the maximum 30030; a null field passes
  bool CheckConstraints(std::int32_t sessionID, const std::uint8_t* newRecordBuffer, bool checkUniqueIndexes,
                        bool raiseError, const TORVPageItemID& currentRecordID, bool isInsert,
                        const std::uint8_t* oldRecordBuffer);
  // Binds index and column names to object IDs: PK / UNIQUE 30325 / 30326
  // "Index '%s' not found", 30331 / 30332 "Field '%s' not found"; NOT NULL
  // and CHECK 30027 "Field '%s' not found"; other types 30037.
  void LinkObjectId(TORVConstraintDef& constraintDef);
  void LinkObjectIds();
  // Nameless NOT NULL and CHECK constraints are named
  // "$C_NotNull$<table>$<column>" ("$C_Check$..."); while the name is
  // taken, a random number below 65535 from os::GetRandom() is appended to
  // that base. Other nameless ones raise 30038.
  void FillConstraintAutoNames();
  // The primary-key or unique constraint a primary or unique index implies.
  void AddConstraintFromIndex(const TORVIndexDef& indexDef);
  void DeleteConstraintForIndexID(std::int32_t indexObjectID);

  std::unique_ptr<TORVConstraintDefs> FConstraintDefs;
  TORVTableData* FTableData;
};

class TORVTableData {
 public:
  explicit TORVTableData(TORVDatabaseData* databaseData);
  virtual ~TORVTableData();
  TORVTableData(const TORVTableData&) = delete;
  TORVTableData& operator=(const TORVTableData&) = delete;

  // --- Structure --------------------------------------------------------------
  virtual void CreateRecordManager() = 0;
  // New object IDs; the manager takes a copy, offsets and counters fresh.
  virtual void CreateFieldManager(TORVFieldDefs& fieldDefs);
  virtual void CreateIndexManager(TORVIndexDefs& indexDefs);
  // New object IDs; FK and unknown types raise 30058 "Not implemented yet";
  // the definitions take the table's name, are linked and named.
  virtual void CreateConstraintManager(TORVConstraintDefs& constraintDefs);
  // The cursor's field offset and record size.
  virtual void InitCursor(TORVCursor& cursor);
  // Outside a transaction the page manager applies (cancels) the session's
  // changes.
  virtual void ApplyChanges(std::int32_t sessionID, bool inTransaction);
  virtual void CancelChanges(std::int32_t sessionID, bool inTransaction);
  virtual void CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                           TORVIndexDefs& indexDefs) = 0;
  // Unless designMode, 20017 "Cannot delete table '%s'. Table is open by
  // another dataset" while cursors have the table open (idle ones are
  // closed first).
  virtual void DeleteTable(TORVCursor* cursor, bool designMode);
  virtual void EmptyTable(TORVCursor* cursor);
  // 10150 "Cannot rename table '%s'. Table is open by another dataset"
  // (idle cursors are closed first).
  virtual void RenameTable(const std::string& newTableName, TORVCursor* cursor);
  virtual void OpenTable(TORVCursor& cursor);
  virtual void CloseTable(TORVCursor& cursor);
  // Closes the idle cursors on the table (TORVCursor::FIdle), those of
  // `session` only when one is given; each is told by TableReleased. The
  // table data stays even when no cursor is left: the caller frees it or
  // goes on using it. Under the database's lock; raises what closing
  // raises, the cursor released all the same.
  void ReleaseIdleCursors(const TORVBaseSession* session = nullptr);
  // 30343 "Field '%s' not found"; 30344 "Cannot rename field '%s'. Field
  // '%s' already exists". Index columns follow.
  virtual void RenameField(const std::string& fieldName, const std::string& newFieldName);
  virtual void AddIndex(TORVIndexDef& indexDef, TORVCursor* cursor);
  virtual void DeleteIndex(std::int32_t indexID, TORVCursor* cursor);

  // --- Record slots for bitmaps -------------------------------------------------
  virtual std::int64_t GetBitmapRecordCount(std::int32_t sessionID) = 0;
  virtual std::int64_t GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) = 0;
  virtual void GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) = 0;
  // True while every bitmap number below GetBitmapRecordCount names a live
  // record (memory tables without deletions, temporary tables), so a bitmap
  // of all records is all bits set.
  virtual bool AllBitmapRecordsLive() const { return false; }

  // --- Records ------------------------------------------------------------------
  virtual void ClearBlobsCacheInRecordBuffer(std::uint8_t* /*buffer*/) {}
  virtual TORVGetRecordResult GetRecordBuffer(TORVCursor& cursor, TORVGetRecordMode getRecordMode);
  // GetRecordBuffer without the table's lock, for a table only one thread
  // reads (a temporary one) and a cursor it can step plainly; false (and
  // nothing done) where GetRecordBuffer under the lock must answer.
  virtual bool GetRecordBufferUnlocked(TORVCursor& /*cursor*/, TORVGetRecordMode /*getRecordMode*/,
                                       TORVGetRecordResult& /*result*/) {
    return false;
  }
  // 10272 "Nil pointer occured" without an expression.
  virtual bool Locate(TORVCursor& cursor, TORVBaseExpression* searchExpression);
  virtual bool FindKey(TORVCursor& cursor, TORVSearchCondition searchCondition);
  // TORVCursor::FindKeyRecordIDs and FindKeysRecordIDs.
  virtual bool FindKeyRecordIDs(TORVCursor& cursor, std::vector<TORVPageItemID>& ids);
  virtual bool FindKeysRecordIDs(TORVCursor& cursor, const std::vector<const std::uint8_t*>& keyBuffers,
                                 std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids);
  // TORVCursor::FindIntegerKeysRecordIDs.
  virtual bool FindIntegerKeysRecordIDs(TORVCursor& cursor, std::span<const std::int64_t> keys,
                                        std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids);
  // Runs `use` with the cursor's index while the table is held (nullptr:
  // the table has no records); false, nothing run, where no index answers
  // alone (none chosen, a restricted view).
  bool WithKeyIndex(TORVCursor& cursor, const std::function<bool(TORVIndex* index)>& use);
  virtual void WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo, TORVStream& blobStream) = 0;
  virtual void ClearBLOBFieldInRecordBuffer(std::uint8_t* /*recordBuffer*/, std::int32_t /*fieldNo*/) {}
  virtual void ClearBLOBFieldsInRecordBuffer(std::uint8_t* recordBuffer);
  // Drops the BLOB values an edit set in the buffer and a cancel discards.
  virtual void ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* /*recordBuffer*/) {}
  virtual std::unique_ptr<TORVStream> InternalCreateBlobStream(TORVCursor& cursor, bool toInsert,
                                                               TORVBLOBOpenMode openMode, std::int32_t fieldNo) = 0;
  virtual void GetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data,
                                 std::uint8_t* blobDescriptor, const std::uint8_t* recordBuffer) = 0;
  virtual void SetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                                 const std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) = 0;
  virtual void FreeDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data,
                                  std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) = 0;
  // Store FCurrentRecordBuffer as a new record (setting CurrentRecordID),
  // delete or rewrite CurrentRecordID.
  virtual bool InsertRecord(TORVCursor& cursor) = 0;
  virtual bool DeleteRecord(TORVCursor& cursor) = 0;
  virtual bool UpdateRecord(TORVCursor& cursor) = 0;
  // 1-based numbers among the cursor's visible records; a number below 1
  // positions on the first, one above the count on the last.
  virtual void SetRecNo(TORVCursor& cursor, std::int64_t recNo);
  // -1 before the first or after the last record, or with no records.
  virtual std::int64_t GetRecNo(TORVCursor& cursor);
  virtual void InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) = 0;
  virtual std::int64_t InternalGetRecNo(TORVCursor& cursor) = 0;
  virtual std::int64_t InternalGetRecordCount(TORVCursor& cursor) = 0;
  virtual std::int64_t LastAutoincValue(std::int32_t /*fieldNo*/, TORVBaseSession* /*session*/) { return 0; }
  virtual void Rollback(std::int32_t sessionID) { RebuildTemporaryIndexes(sessionID); }

  // --- Index-based bitmap numbering (the B-tree's key path numbering) ---------
  virtual std::int64_t GetBitmapRecNoByIndexPosition(std::int32_t indexID, const TORVKeyPath& indexPos);
  virtual void GetIndexPositionByBitmapRecNo(std::int32_t indexID, TORVKeyPath& indexPos, std::int64_t bitmapRecNo);

  // --- The condition search ----------------------------------------------------
  // Finds the next record that passes the expression, the key condition and
  // the cursor's view; fills the bitmap on the way when one is given (with
  // forceFillWholeBitmap every match is shown and the answer is false).
  // Index conditions are merged (contradicting ones find nothing without a
  // read) and answered by one index range scan when that is cheaper than
  // reading every record (ORVSearch.cpp). 20258 for a key condition without
  // an index; 10382, 10386, 10387, 10432 when the scan loses its place;
  // 10019 when a record it found cannot be read.
  virtual bool FindRecord(TORVCursor& cursor, TORVBaseExpression* expression, bool forceFillWholeBitmap,
                          TORVRecordBitmap* bitmap, TORVPageItemID& foundRecordID, bool goForward, bool restart,
                          TORVScanSearchCondition* keyCondition);
  // A step from either end of a view in physical order that no index
  // range answers fills the cursor's bitmap with the whole view (as
  // forceFillWholeBitmap would) in a table of at most its database's
  // FViewFilledOnFirstStep records, and steps through the bitmap from then
  // on; a larger table's steps each search on from their record.

  // Hands each record of the cursor's view, as FindRecord would find them
  // one by one from the first on, to `visit` in a single walk in natural
  // order where the storage holds them (readable only during the call),
  // until it answers false; the cursor does not move. One key's few records
  // of an equality on an indexed column are taken from the index, in the
  // same order. False, with nothing visited, where the view is not read so:
  // an index order, a range, DISTINCT, a filter routine, other conditions
  // an index range answers, or an engine without the walk. `readOffsets`: the memory offsets of the
  // fields `visit` reads (a prefetch hint). `visit` must not change the
  // table. Called under the table's lock.
  bool VisitViewRecords(TORVCursor& cursor, const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit,
                        const std::vector<std::int32_t>& readOffsets);
  // Hands the records whose key in the one-column index `key.IndexID`
  // equals the whole key of `key` (an scEqual condition with its key record
  // filled) to `visit`, in the order VisitViewRecords gives them, until it
  // answers false: the walk VisitViewRecords takes for a filter that is
  // that equality alone, without drawing conditions from an expression.
  // The search state, buffers and record list are the table's own, kept
  // between calls, so a warmed lookup asks the heap for nothing. False,
  // with nothing visited, where that walk is not taken: another index
  // shape, a cursor view that is restricted otherwise, or more records than
  // a lookup's few. Called under the table's lock.
  bool VisitKeyRecords(TORVCursor& cursor, TORVScanSearchCondition& key,
                       const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit);

  // --- Non-virtual ---------------------------------------------------------------
  void Lock();
  void Unlock();
  void FillDefsByObjectId(TORVMetaObjectDefs& defs);
  // 10131 "Error creating table - no fields were specified" for a table
  // without fields (unless the process runs a designer).
  std::int32_t GetRecordBufferSize() const;
  void EmptyIndex(std::int32_t indexID, std::int32_t sessionID);
  void EmptyAllIndexes(std::int32_t sessionID);
  void DeleteAllIndexes(TORVCursor* cursor);
  // 10324 "Cannot find index by ID = %d" when the returned index has no
  // definition.
  void FindOrCreateIndex(TORVCursor& cursor, const TStrings& fieldNamesList, std::string& indexName, bool& isCreated,
                         const TStrings& caseSensitivityList, const TStrings& ascDescList);
  bool IndexExists(TORVCursor& cursor, const TStrings& fieldNamesList, const TStrings& caseSensitivityList,
                   const TStrings& ascDescList);
  bool IsUniqueConstraintFailed(std::int32_t sessionID, std::int32_t indexID, const TORVPageItemID& recordID,
                                bool isInsert, const std::uint8_t* oldRecordBuffer,
                                const std::uint8_t* newRecordBuffer);
  void RebuildTemporaryIndexes(std::int32_t sessionID);

  // Retrieval (see ORVBaseEngineRetrieval.cpp).
  TORVGetRecordResult InternalFindOrGetRecordBuffer(TORVCursor& cursor, TORVGetRecordMode getRecordMode,
                                                    bool forceFillWholeBitmap);
  // 10015 / 10380 / 10016 "Nil pointer occured" without record manager,
  // index manager or record buffer.
  void InternalGetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                               TORVIndexPositionCache* indexPositionCache);
  std::int64_t GetRecordCount(TORVCursor& cursor);
  bool IsRecordInRange(TORVCursor& cursor);
  bool IsRecordVisible(TORVCursor& cursor);
  // Index-based for an index whose positions all number within the bitmap's
  // range (see CanNumberIndexPositions), else by record address.
  bool InitRecordBitmap(TORVRecordBitmap& recordBitmap, std::int32_t indexID, std::int32_t sessionID = -2);
  // True when every position of the index, as deep as it is now, has a bit
  // number within TORVRecordBitmap::MaxBitNo.
  bool CanNumberIndexPositions(std::int32_t sessionID, std::int32_t indexID);
  // Walks the cursor's index order from its current record (from the first
  // or last with restart) and calls `visit` with each record visible in a
  // bitmap by record address until it answers false; false when the walk
  // ran off the end (ORVSearch.cpp).
  bool WalkBitmapInIndexOrder(std::int32_t sessionID, TORVCursor& cursor, const TORVRecordBitmap& bitmap,
                              bool restart, bool goForward,
                              const std::function<bool(const TORVPageItemID& recordID)>& visit);
  void RefreshCursorRecordBitmap(TORVCursor& cursor);
  void BuildCursorRecordBitmap(TORVCursor& cursor);
  // Hands each record of the cursor's restricted view, in the order its
  // steps give them, to `visit` (in the memory layout, without BLOB
  // handles) until it answers false, without moving the cursor: the view's
  // bitmap, made whole first, names them. False, with nothing read, where
  // the steps follow another order (an index, DISTINCT); raises when a
  // record the bitmap names cannot be read. `visit` must not change the
  // table. Called under the table's lock.
  bool VisitViewRecordsByBitmap(TORVCursor& cursor,
                                const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit);
  bool GetIndexPositionByRecordID(std::int32_t sessionID, std::int32_t indexID, TORVKeyPath& indexPos,
                                  const TORVPageItemID& recordID);
  void GetRecordIDByIndexPosition(std::int32_t sessionID, std::int32_t indexID, TORVPageItemID& recordID,
                                  const TORVKeyPath& indexPos);
  std::int32_t TableState() const { return FRecordManager ? FRecordManager->FTableState : 0; }
  // What a reader may note to tell later whether the records it read are
  // still what this process reads: the change counter, which every add,
  // update and delete through this table data moves on, and the page
  // manager's count of dropped changes (a cancel or rollback takes a
  // change and the counter back). Equal marks, equal records, while
  // nothing else changes the table: no other process can write it
  // (NoOtherWriter) and it is not emptied (which starts the counter
  // again). Read under the table's lock.
  struct TRecordsMark {
    std::int32_t TableState = 0;
    std::uint64_t Discards = 0;
    bool operator==(const TRecordsMark&) const = default;
  };
  TRecordsMark RecordsMark() const;
  // Whether every change of the table's records comes through this table
  // data: no other process or handle can write its file. Here: a database
  // that is neither multi-user nor read-only (a memory or temporary one).
  virtual bool NoOtherWriter() const;
  std::int32_t SessionIDOf(const TORVCursor* cursor) const;

  bool FIsRepairing = false;
  TORVPageManager* FPageManager = nullptr;
  TORVDatabaseData* FDatabaseData;
  std::string FTableName;
  TORVCompression FBLOBCompression{};
  bool FActive = false;
  std::unique_ptr<TORVBaseFieldManager> FFieldManager;
  std::unique_ptr<TORVBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TORVBaseIndexManager> FIndexManager;
  std::unique_ptr<TORVBaseRecordManager> FRecordManager;
  std::vector<TORVCursor*> FCursorList;
  bool FDisableTempFiles = false;

 private:
  // The key lookup that needs no condition list (ORVSearch.cpp).
  static bool IsLoneKeyLookup(const TORVCursor& cursor, const TORVBaseExpression* expression,
                              bool forceFillWholeBitmap, const TORVRecordBitmap* bitmap, bool restart,
                              const TORVScanSearchCondition* keyCondition);
  bool FindByLoneKeyCondition(TORVCursor& cursor, TORVScanSearchCondition& keyCondition, bool goForward,
                              TORVPageItemID& foundRecordID);
  // Its record buffer and search state, kept between lookups (used under
  // the table's lock).
  std::vector<std::uint8_t> FKeySearchBuffer;
  std::shared_ptr<TORVBTreeSearchInfo> FKeySearchInfo;
  // VisitKeyRecords' records of one key with their bit numbers, and the
  // buffer each is read into.
  std::vector<std::pair<std::int64_t, TORVPageItemID>> FKeyRecords;
  std::vector<std::uint8_t> FKeyRecordBuffer;
};

// What identifies a database in the process-wide list: the engine's
// identity of the database (for a file its device and inode, or its
// canonical path; "MEMORY" and "TEMP" for the process's own databases),
// compared exactly, and the session component's name, compared by simple
// case fold.
struct TORVDatabaseKey {
  std::string Identity;
  std::string SessionName;
  bool Matches(const TORVDatabaseKey& other) const;
};

class TORVDatabaseData {
 public:
  TORVDatabaseData();
  // Frees the table data and leaves the process-wide list.
  virtual ~TORVDatabaseData();
  TORVDatabaseData(const TORVDatabaseData&) = delete;
  TORVDatabaseData& operator=(const TORVDatabaseData&) = delete;

  // Adds the session; its ID becomes 0.
  virtual void ConnectSession(TORVBaseSession& session);
  virtual void DisconnectSession(TORVBaseSession& session);
  // Without sessions the process-wide list frees this object (when the
  // list holds it).
  virtual void FreeIfNoSessionsConnected();
  virtual void GetTablesList(TStrings& list);
  virtual void CreateDatabase() {}
 protected:
  // TableExists under FCSect. The base looks through its table data (the
  // tables GetTablesList lists) without making the list: temporary tables
  // are made, looked for and deleted per query.
  virtual bool ListsTable(const std::string& tableName);

 public:
  // Creates the engine's table data for cursor.FTableName and adds it.
  virtual TORVTableData* CreateTableData(TORVCursor& cursor) = 0;
  // Table names compare by simple case fold.
  virtual TORVTableData* FindTableData(const TORVCursor& cursor);
  virtual TORVTableData* FindOrCreateTableData(TORVCursor& cursor);
  virtual std::int32_t GetNewObjectId() = 0;
  // The number of an object that lives in this process alone and is never
  // stored (a temporary index): counted down from the top of the range,
  // process-wide, apart from the stored numbers that GetNewObjectId counts
  // up from the bottom, so no file is read or written for it. Any thread.
  static std::int32_t GetNewTemporaryObjectId();
  virtual void Commit(std::int32_t sessionID, bool doFlushBuffers);
  virtual void Rollback(std::int32_t sessionID);
  virtual void FlushBuffers() {}

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }
  // Whether GetTablesList names the table (compared by simple case fold).
  bool TableExists(const std::string& tableName);
  // Takes ownership of a table data made by CreateTableData.
  TORVTableData* AddTableData(std::unique_ptr<TORVTableData> tableData);
  // Frees a table data (it leaves FTableDataList).
  void FreeTableData(TORVTableData* tableData);

  std::recursive_mutex FCSect;
  std::vector<TORVBaseSession*> FSessionList;
  std::vector<std::unique_ptr<TORVTableData>> FTableDataList;
  std::string FDatabaseName;
  TORVPageManager* FPageManager = nullptr;
  bool FReadOnly = false;
  bool FMultiUser = false;
  std::string FSessionName;
  TORVDatabaseKey FKey;
  // The most records of a table whose view is filled whole at a search's
  // first step (TORVTableData::FindRecord; tests lower it).
  static constexpr std::int64_t kViewFilledOnFirstStep = 4096;
  std::int64_t FViewFilledOnFirstStep = kViewFilledOnFirstStep;
};

// The process-wide list of database data.
class TORVDatabaseDataList {
 public:
  TORVDatabaseDataList() = default;
  // Frees the entries still listed (shut-down).
  ~TORVDatabaseDataList() { Clear(); }
  TORVDatabaseDataList(const TORVDatabaseDataList&) = delete;
  TORVDatabaseDataList& operator=(const TORVDatabaseDataList&) = delete;

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }
  TORVDatabaseData* Add(std::unique_ptr<TORVDatabaseData> databaseData);
  // Null when no entry has the key.
  TORVDatabaseData* Find(const TORVDatabaseKey& key);
  // The first entry the predicate accepts (asked under the list's lock),
  // or null.
  TORVDatabaseData* FindIf(const std::function<bool(TORVDatabaseData&)>& predicate);
  // Takes the entry out without freeing it (a database data being freed).
  void Remove(TORVDatabaseData* databaseData);
  // Takes the entry out and frees it; nothing when it is not listed.
  void Free(TORVDatabaseData* databaseData);
  // Frees every entry (shut-down).
  void Clear();
  std::size_t Count();

 private:
  std::recursive_mutex FCSect;
  std::vector<std::unique_ptr<TORVDatabaseData>> FList;
};

TORVDatabaseDataList& DBDataList();

// Set while a dataset or database component is created under a designer.
extern bool IsDesignMode;
