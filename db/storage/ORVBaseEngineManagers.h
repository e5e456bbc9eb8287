// The managers a table data owns: the record manager (abstract record
// storage, one per engine), the field manager (field definitions, stored
// and memory record layouts, defaults, auto-increment counters), the index
// manager (index definitions, open indexes, temporary indexes, and the
// fan-out of record writes to every index) and the abstract index.
//
// Record layouts: memory and stored records both start with ceil(n/8) null
// flag bytes (bit set = null); each field follows at its FMemoryOffset
// (FMemoryDataSize bytes) or FDiskOffset (FDiskDataSize bytes; a BLOB field
// stores its 6-byte reference).
//
// Most-updated data of the field manager (the front of a disk table's
// most-updated block): i32 entry count n, then n i64 last auto-increment
// values, little-endian.
//
// Index positions (TORVKeyPath) and search states (TORVBTreeSearchInfo)
// belong to the index: it creates and frees them, the manager and the table
// data only pass them through.
//
// Ownership: each manager owns its definitions; the index manager owns its
// open indexes. Table data and page managers are borrowed.
// Threads: callers hold the database-wide lock (TORVTableData::Lock).
// Failure: EORVException with the codes noted at each operation; a failed
// index build leaves no definition behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/storage/ORVBaseDefs.h"

class TORVBaseSession;
class TORVBaseIndexManager;
class TORVCursor;
class TORVPageManager;
class TORVRecordBitmap;
class TORVTableData;
class TORVIndexPositionCache;
class TORVKeyPath;
class TORVScanSearchCondition;
struct TORVBTreeSearchInfo;
struct TORVRecordTest;
class TStrings;

// One navigation request to a record manager or an index.
// Record IDs handed out together (a leaf's entries, a bitmap word's
// records), readable while the call that hands them out lasts.
using TORVRecordIDBatch = std::span<const TORVPageItemID>;

struct TORVNavigationInfo {
  TORVGetRecordMode GetRecordMode = grmCurrent;
  std::int32_t IndexID = -1;
  TORVPageItemID RecordID{0, 0};
  std::uint8_t* RecordBuffer = nullptr;
  bool FirstPosition = false;
  bool LastPosition = false;
  TORVGetRecordResult GetRecordResult = grrOK;  // set by the callee
};

// Where a record manager's navigation starts: with no records it answers
// grrEOF; before the first record (after the last) only a step forward
// (back) reads, and reads the first (last) record. False when `info` is
// answered; else `edge` is -1 (step from info.RecordID), 0 (read the
// first record) or 1 (read the last).
bool ORVNavigationStart(TORVNavigationInfo& info, std::int64_t recordCount, int& edge);

class TORVBaseRecordManager {
 public:
  virtual ~TORVBaseRecordManager() = default;

  virtual void Empty(std::int32_t sessionID) = 0;
  virtual bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) = 0;
  virtual bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                            const TORVPageItemID& recordID) = 0;
  virtual bool DeleteRecord(std::int32_t sessionID, const TORVPageItemID& recordID) = 0;
  // Reads the record at RecordID (grmCurrent), or the first, last, next or
  // prior one in natural order, into RecordBuffer; sets RecordID, the
  // position marks and GetRecordResult.
  virtual void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo) = 0;
  virtual std::int32_t CompareRecordID(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) = 0;
  virtual std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TORVPageItemID& recordID) = 0;

  // A scan in natural order from the first record (forward) or the last,
  // without a copy per record: `visit` sees each record's ID and its bytes
  // in memory form, readable only during the call (they may lie in a
  // cached page; the record's BLOB handles are not set), until it answers
  // false. The visitor must not change the table.
  enum class TVisitResult { Unsupported, Stopped, Ended };
  using TRecordVisitor = std::function<bool(const TORVPageItemID& recordID, const std::uint8_t* record)>;
  // Unsupported (nothing visited) unless the manager offers the scan; the
  // caller then reads record by record with GetRecordBuffer.
  // `readOffsets` are the offsets in the memory record of the fields the
  // visitor reads: a hint, so that a manager can load them ahead.
  // `pretest` (optional): the records it answers No to are passed over
  // without a visit (the visitor's own first test, taken without the call).
  // `from` (optional): the scan goes on past this record in its direction
  // instead of starting at the table's end, as steps from it would; when
  // the record's page is no longer the table's the answer is Unsupported.
  virtual TVisitResult VisitRecords(std::int32_t /*sessionID*/, bool /*forward*/, const TRecordVisitor& /*visit*/,
                                    std::span<const std::int32_t> /*readOffsets*/ = {},
                                    const TORVRecordTest* /*pretest*/ = nullptr,
                                    const TORVPageItemID* /*from*/ = nullptr) {
    return TVisitResult::Unsupported;
  }

  // The records whose IDs `next` gives, a batch at a time (an empty one
  // ends them), each handed to `visit` as VisitRecords hands them out
  // (readable only during the call), until they end or `visit` answers
  // false; a record that cannot be read is handed out as null. Cheapest
  // when the IDs come in page order, as a record bitmap gives them.
  // Unsupported (nothing visited) unless the manager offers it; the caller
  // then reads record by record.
  using TRecordIDSource = std::function<TORVRecordIDBatch()>;
  virtual TVisitResult VisitRecordsByID(std::int32_t /*sessionID*/, const TRecordIDSource& /*next*/,
                                        const TRecordVisitor& /*visit*/) {
    return TVisitResult::Unsupported;
  }

  // A hint from a reader about to read the records `recordIDs` by ID
  // (GetRecordBuffer, grmCurrent), in that order: a manager may load the
  // pages they lie in at once. `onlyRead`: the reader changes none of them
  // (a join's found records), so their pages need not come into the cache.
  // Changes nothing a read sees; raises nothing.
  virtual void ReadRecordsAhead(std::int32_t /*sessionID*/, const TORVPageItemID* /*recordIDs*/,
                                std::size_t /*count*/, bool /*onlyRead*/ = false) {}

  std::int64_t FRecordCount = 0;
  // Change counter: every add, update and delete adds 1.
  std::int32_t FTableState = 0;
  std::int32_t FRecordBufferSize = 0;
};

class TORVBaseFieldManager {
 public:
  explicit TORVBaseFieldManager(TORVTableData* tableData);
  virtual ~TORVBaseFieldManager();
  TORVBaseFieldManager(const TORVBaseFieldManager&) = delete;
  TORVBaseFieldManager& operator=(const TORVBaseFieldManager&) = delete;

  // The field's counter moves by its increment (1 for 0) and is returned.
  // Past a non-zero maximum, or outside the range of the field's type, a
  // cycled field restarts at its minimum and any other raises 20160
  // "Autoinc max value exceeded for field '%s'" with the counter unchanged. 30402 / 30403
  // "Field #%d not found" for a bad number.
  virtual std::int64_t GetNextAutoincVal(std::int32_t fieldNo);
  // Every non-BLOB field with a default gets it (an expression default is
  // evaluated now); its null flag is cleared.
  virtual void ApplyDefaultValuesToRecordBuffer(TORVBaseSession* session, std::uint8_t* recordBuffer);
  // Null auto-increment fields get the next value; given values move the
  // counter forward when larger.
  virtual void ApplyAutoincsToRecordBuffer(TORVBaseSession* session, std::uint8_t* recordBuffer);
  // GetNextAutoincVal, remembered as the session's last value of the field.
  virtual std::int64_t GetNextAutoinc(TORVBaseSession* session, std::int32_t fieldNo);
  // The session's last value of the field; without one a multi-user session
  // raises 30012, a single-user one gets the counter (0 for other fields).
  virtual std::int64_t GetLastAutoinc(TORVBaseSession* session, std::int32_t fieldNo);

  // The field definitions, their offsets and fresh counters.
  void LoadMetadata(TStream& stream);
  void SaveMetadata(TStream& stream) const;
  // The counters at `offset` of a block of `bufferSize` bytes; `offset`
  // moves past them. A count the block cannot hold raises 10159.
  void LoadMostUpdated(const std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t& offset);
  // 10158 when the block is too small.
  void SaveMostUpdated(std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t& offset) const;
  std::int32_t MostUpdatedSize() const { return 4 + 8 * static_cast<std::int32_t>(FLastAutoIncValues.size()); }
  void RecalcFieldOffsets() { FFieldDefs->RecalcFieldOffsets(); }
  // One counter per field: auto-increment fields start at their initial
  // value, others at 0.
  void InitLastAutoIncValues();
  void DiskRecordBufferToMemRecordBuffer(const std::uint8_t* diskRecordBuffer, std::uint8_t* memRecordBuffer) const;
  void MemRecordBufferToDiskRecordBuffer(const std::uint8_t* memRecordBuffer, std::uint8_t* diskRecordBuffer) const;
  // True when the null flags and every field's stored bytes (at the memory
  // offsets) are equal.
  bool CompareRecordBuffers(const std::uint8_t* recordBuffer1, const std::uint8_t* recordBuffer2) const;
  // 10421 "BLOB block size should be > 0 for field %s" when the first BLOB
  // field has none.
  bool BlobFieldsPresent() const;
  void UpdateLastAutoinc(TORVBaseSession* session, std::int32_t fieldNo, std::int64_t insertedValue);

  // One read-only copy of FFieldDefs that the table's cursors share as their
  // physical and visible definitions (each field's FFieldNoReference is its
  // own position), instead of two copies per open. Made by the first call
  // after a change; null (each cursor copies for itself) while a field has
  // a default expression, whose evaluation keeps state in the definition.
  // A cursor keeps the copy it took for as long as it is open, as it kept
  // its own copies. Whoever changes FFieldDefs in place calls
  // ForgetSharedFieldDefs; a manager made afresh (a table reopened from its
  // file, where another process may have changed it) starts without one.
  // Called under the table data's lock.
  std::shared_ptr<const TORVFieldDefs> SharedFieldDefs();
  void ForgetSharedFieldDefs() { FSharedFieldDefs.reset(); }

  std::unique_ptr<TORVFieldDefs> FFieldDefs;
  TORVTableData* FTableData;
  std::vector<std::int64_t> FLastAutoIncValues;

 private:
  std::shared_ptr<const TORVFieldDefs> FSharedFieldDefs;
  void RememberLastValue(TORVBaseSession* session, std::int32_t fieldNo, std::int64_t value);
  // The null flags and every field's stored bytes between the layouts.
  void CopyRecord(const std::uint8_t* source, bool fromDisk, std::uint8_t* dest) const;
};

// The abstract index over a table's records.
class TORVIndex {
 public:
  explicit TORVIndex(TORVBaseIndexManager* indexManager);
  virtual ~TORVIndex();
  TORVIndex(const TORVIndex&) = delete;
  TORVIndex& operator=(const TORVIndex&) = delete;

  // Builds the index over the table's records. The base takes a copy of
  // the definition (nothing when given its own).
  virtual void CreateIndex(TORVCursor* cursor, const TORVIndexDef& indexDef);
  virtual void DropIndex(std::int32_t sessionID) = 0;
  virtual void EmptyIndex(std::int32_t sessionID) = 0;
  // The base takes a copy of the definition.
  virtual void OpenIndex(const TORVIndexDef& indexDef);
  virtual void RebuildTemporaryIndex(TORVCursor* cursor) = 0;
  virtual void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                               TORVIndexPositionCache* indexPositionCache) = 0;
  // Positions by the key of a record that is no longer stored.
  virtual void GetClosestRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo,
                                      std::int32_t tableState, TORVIndexPositionCache* indexPositionCache) = 0;
  virtual TORVKeyPath* CreateIndexPosition() = 0;
  virtual void FreeIndexPosition(TORVKeyPath*& position) = 0;
  virtual bool GetIndexPosition(std::int32_t sessionID, const TORVPageItemID& recordID, TORVKeyPath& position,
                                const std::uint8_t* recordBuffer) = 0;
  virtual std::int32_t CompareRecordPositionsInIndex(const TORVKeyPath& position1, const TORVKeyPath& position2) = 0;
  virtual std::int64_t GetRecNoByRecordID(std::int32_t sessionID, const TORVPageItemID& recordID,
                                          const std::uint8_t* recordBuffer) = 0;
  virtual TORVPageItemID GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo) = 0;
  virtual void ApplyDistinctToRecordBitmap(std::int32_t sessionID, TORVRecordBitmap& bitmap,
                                           std::int32_t distinctFieldCount) = 0;
  virtual TORVBTreeSearchInfo* CreateSearchInfo() = 0;
  virtual void FreeSearchInfo(TORVBTreeSearchInfo*& searchInfo) = 0;
  virtual bool FindRecord(std::int32_t sessionID, bool restart, bool goForward,
                          TORVScanSearchCondition* startScanCondition, TORVScanSearchCondition* endScanCondition,
                          std::uint8_t* recordBuffer, TORVPageItemID& recordID, TORVBTreeSearchInfo* searchInfo) = 0;
  // Every record whose key equals the condition's (scEqual over its leading
  // columns, by the index's own compare), in index order, appended to ids;
  // false when this index has no such lookup (the caller walks FindRecord's
  // range instead). `resume`, when given, carries a batch of lookups over
  // one unchanged index from one key to the next: where the key before
  // ended (empty at first), so a key above it is sought from there, and
  // where this one ends.
  virtual bool FindKeyEntries(std::int32_t /*sessionID*/, const TORVScanSearchCondition& /*condition*/,
                              std::vector<TORVPageItemID>& /*ids*/, TORVKeyPath* /*resume*/ = nullptr) {
    return false;
  }
  // FindKeyEntries for each of `keys`, integers of the index's first column
  // alone, where that column is a signed integer in ascending order: key
  // i's records are appended to ids and end at ends[i]. A value the column
  // cannot hold has none. False (nothing appended) where this index has no
  // such lookup.
  virtual bool FindIntegerKeyEntries(std::int32_t /*sessionID*/, std::span<const std::int64_t> /*keys*/,
                                     std::vector<std::size_t>& /*ends*/, std::vector<TORVPageItemID>& /*ids*/) {
    return false;
  }
  // The record IDs of every entry FindRecord would find going forward from
  // a restart with these conditions, in the same order, handed to `visit` a
  // leaf's at a time (readable only during the call), until `visit`
  // returns false. False, with nothing visited, where the index cannot
  // walk so.
  virtual bool VisitRangeRecordIDs(std::int32_t /*sessionID*/, TORVScanSearchCondition* /*startScanCondition*/,
                                   TORVScanSearchCondition* /*endScanCondition*/,
                                   const std::function<bool(TORVRecordIDBatch)>& /*visit*/) {
    return false;
  }
  // -1, 0, 1 over the first indexFieldCount columns (direction and case
  // rules of the index).
  virtual std::int32_t CompareRecordBuffersByIndex(const std::uint8_t* buffer1, const std::uint8_t* buffer2,
                                                   std::int32_t indexFieldCount) = 0;
  virtual std::int32_t CompareConditions(const TORVScanSearchCondition& condition1,
                                         const TORVScanSearchCondition& condition2) = 0;
  virtual std::int64_t GetApproxRangeRecordCount(std::int32_t sessionID, std::int64_t tableRecordCount,
                                                 TORVScanSearchCondition* rangeCondition1,
                                                 TORVScanSearchCondition* rangeCondition2) = 0;
  // False when a unique index already holds the key.
  virtual bool CanInsertRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer) = 0;
  virtual bool CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecordBuffer,
                               const std::uint8_t* newRecordBuffer) = 0;
  virtual void InsertRecord(TORVCursor* cursor) = 0;
  virtual void DeleteRecord(TORVCursor* cursor) = 0;
  virtual void UpdateRecord(TORVCursor* cursor, bool beforeNewRecordIsStored) = 0;
  virtual std::int32_t GetMaxEntriesPerPage() = 0;
  virtual void GetRecordIDByIndexPosition(std::int32_t sessionID, const TORVKeyPath& position,
                                          TORVPageItemID& recordID) = 0;

  std::unique_ptr<TORVIndexDef> FIndexDef;
  TORVBaseIndexManager* FIndexManager;
};

// Makes the engine's record index object for an index manager. The B-tree
// record index registers itself; tests may register their own.
using TORVRecordIndexFactory = std::function<std::unique_ptr<TORVIndex>(TORVBaseIndexManager& indexManager)>;
void SetRecordIndexFactory(TORVRecordIndexFactory factory);

class TORVBaseIndexManager {
 public:
  TORVBaseIndexManager(TORVTableData* tableData, TORVPageManager* tempPageManager);
  virtual ~TORVBaseIndexManager();
  TORVBaseIndexManager(const TORVBaseIndexManager&) = delete;
  TORVBaseIndexManager& operator=(const TORVBaseIndexManager&) = delete;

  virtual void LoadMetadata(TStream& stream) { FIndexDefs->LoadFromStream(stream); }
  virtual void SaveMetadata(TStream& stream) const { FIndexDefs->SaveToStream(stream); }
  // Takes a copy.
  virtual void CreateIndexDefs(const TORVIndexDefs& indexDefs);

  // The temporary page manager for a temporary index, else the table's.
  TORVPageManager* GetPageManager(const TORVIndex& index) const;
  void DropTemporaryIndexes(std::int32_t sessionID);
  bool IsIndexExists(const TStrings& fieldNames, const TStrings& ascDescList, const TORVFieldDefs& fieldDefs,
                     std::int32_t sessionID, const TStrings& caseSensitivityList) const;
  std::int32_t FindIndex(const TStrings& fieldNames, const TStrings& ascDescList, const TORVFieldDefs& fieldDefs,
                         std::int32_t sessionID, const TStrings& caseSensitivityList) const;
  // A temporary index of the cursor's session, named "TEMPORARY_INDEX_" and
  // a GUID; returns its object ID.
  std::int32_t CreateTemporaryIndex(TORVCursor& cursor, const TStrings& fieldNamesList,
                                    const TStrings& caseSensitivityList, const TStrings& ascDescList);
  std::int32_t FindOrCreateIndex(TORVCursor& cursor, const TStrings& fieldNamesList, bool& isCreated,
                                 const TStrings& caseSensitivityList, const TStrings& ascDescList);
  void CreateIndexesByIndexDefs(TORVCursor* cursor);
  TORVIndex* FindOpenIndex(std::int32_t indexID) const;
  // A new object ID for the definition, a copy kept, the index built;
  // returns the ID. On failure the copy is removed again.
  std::int32_t CreateIndex(TORVCursor* cursor, TORVIndexDef& indexDef);
  // 20018 "Index not found" when no definition has the ID.
  TORVIndex* OpenIndex(std::int32_t indexID);
  void CloseIndex(std::int32_t indexID);
  void DropIndex(std::int32_t sessionID, std::int32_t indexID);
  void DropAllIndexes(std::int32_t sessionID);
  void EmptyIndex(std::int32_t sessionID, std::int32_t indexID);
  void EmptyAllIndexes(std::int32_t sessionID);
  // Navigation in index order; a request from a record that is gone is
  // served from the closest key.
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                       TORVIndexPositionCache* indexPositionCache);
  void InsertRecord(TORVCursor& cursor);
  void UpdateRecord(TORVCursor& cursor, bool beforeNewRecordIsStored);
  // Takes the keys of the cursor's current record out of every index. They
  // are made from the record as stored, read again into the cursor's
  // buffer, unless `bufferIsStored` says the buffer holds it already (read
  // under the same locks just before, no BLOB handles in it).
  void DeleteRecord(TORVCursor& cursor, bool bufferIsStored = false);
  // Rebuilds the temporary indexes that are behind the table's state.
  void SynchronizeTemporaryIndexes(TORVCursor& cursor, bool& isChanged);
  void RenameField(const std::string& fieldName, const std::string& newFieldName);

  TORVTableData* FTableData;
  std::unique_ptr<TORVIndexDefs> FIndexDefs;
  std::vector<std::unique_ptr<TORVIndex>> FOpenIndexList;
  TORVPageManager* FPageManager;
  TORVPageManager* FTemporaryPageManager;
  bool FSynchronizingTemporaryIndexes = false;

 private:
  std::unique_ptr<TORVIndex> NewRecordIndex();
  TORVIndexDef& IndexDefByID(std::int32_t indexID) const;
};
