// A small engine for the object-model tests: records kept in memory slots
// (one slot per record address, never reused), an index that orders by one
// integer field, a condition search that scans, a cursor that forwards to
// the table data, and expressions driven by C++ predicates. It keeps the
// object model's tests apart from any real engine; the engines' own tests
// drive them through the local cursor (TORVLocalCursor), so TestCursor is
// the one test cursor of the storage tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/tests/DbCoreTestSupport.h"
#include "db/storage/ORVEngine.h"

namespace enginetest {

using dbcore_test::CodeOf;

// Record address of slot s: page s / 3 + 1, item s % 3.
TORVPageItemID SlotToID(std::int64_t slot);
// Pure arithmetic: the result may be negative or past the last slot, so test it with Exists before
// using it as an index.
std::int64_t IDToSlot(const TORVPageItemID& id);

// Record store of the test engine. Session numbers are accepted but ignored, so each session sees
// every change at once. FRecordBufferSize must be set before the first record is added, because
// all copies use that length.
class TestRecordManager : public TORVBaseRecordManager {
 public:
  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) override;
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, const TORVPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, const TORVPageItemID& recordID) override;
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo) override;
  std::int32_t CompareRecordID(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) override;
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TORVPageItemID& recordID) override;

  // Accepts any number, including negative ones, and is the guard to use before dereferencing a
  // slot.
  bool Exists(std::int64_t slot) const { return slot >= 0 && slot < Size() && Slots[slot].has_value(); }
  // Number of slots ever appended since the last Empty, deleted ones included; FRecordCount holds
  // the live records.
  std::int64_t Size() const { return static_cast<std::int64_t>(Slots.size()); }
  // An empty optional marks a deleted record. Entries must not be erased or reordered, since a
  // record's address is computed from its index here.
  std::vector<std::optional<std::vector<std::uint8_t>>> Slots;
};

// Orders records by the i32 field `fieldNo` (nulls first), then by slot.
class TestIndex : public TORVIndex {
 public:
  explicit TestIndex(TORVBaseIndexManager& manager);

  void DropIndex(std::int32_t sessionID) override;
  void EmptyIndex(std::int32_t sessionID) override;
  void RebuildTemporaryIndex(TORVCursor* cursor) override;
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                       TORVIndexPositionCache* indexPositionCache) override;
  void GetClosestRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                              TORVIndexPositionCache* indexPositionCache) override;
  TORVKeyPath* CreateIndexPosition() override;
  void FreeIndexPosition(TORVKeyPath*& position) override;
  bool GetIndexPosition(std::int32_t, const TORVPageItemID&, TORVKeyPath&, const std::uint8_t*) override;
  std::int32_t CompareRecordPositionsInIndex(const TORVKeyPath&, const TORVKeyPath&) override;
  std::int64_t GetRecNoByRecordID(std::int32_t sessionID, const TORVPageItemID& recordID,
                                  const std::uint8_t* recordBuffer) override;
  TORVPageItemID GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo) override;
  void ApplyDistinctToRecordBitmap(std::int32_t, TORVRecordBitmap&, std::int32_t) override;
  TORVBTreeSearchInfo* CreateSearchInfo() override;
  void FreeSearchInfo(TORVBTreeSearchInfo*& searchInfo) override;
  bool FindRecord(std::int32_t, bool, bool, TORVScanSearchCondition*, TORVScanSearchCondition*, std::uint8_t*,
                  TORVPageItemID&, TORVBTreeSearchInfo*) override;
  std::int32_t CompareRecordBuffersByIndex(const std::uint8_t* buffer1, const std::uint8_t* buffer2,
                                           std::int32_t indexFieldCount) override;
  std::int32_t CompareConditions(const TORVScanSearchCondition&, const TORVScanSearchCondition&) override;
  std::int64_t GetApproxRangeRecordCount(std::int32_t, std::int64_t, TORVScanSearchCondition*,
                                         TORVScanSearchCondition*) override;
  bool CanInsertRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer) override;
  bool CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecordBuffer,
                       const std::uint8_t* newRecordBuffer) override;
  void InsertRecord(TORVCursor* cursor) override;
  void DeleteRecord(TORVCursor* cursor) override;
  void UpdateRecord(TORVCursor* cursor, bool beforeNewRecordIsStored) override;
  // A fixed answer, as this index has no pages.
  std::int32_t GetMaxEntriesPerPage() override { return 10; }
  void GetRecordIDByIndexPosition(std::int32_t, const TORVKeyPath&, TORVPageItemID&) override;

  // Slots in index order.
  std::vector<std::int64_t> Order() const;

  // Calls seen by every test index, by kind ("drop", "empty", "rebuild",
  // "insert", "update", "delete") and index name.
  static std::map<std::string, int>& Calls();

 private:
  // The index has no reference of its own to the records; it finds them through its index manager
  // and that manager's table data.
  TestRecordManager& Records() const;
  // (null, key) of a record buffer over the index's first column.
  std::pair<bool, std::int32_t> Key(const std::uint8_t* recordBuffer) const;
  // Counts under a joined key such as "insert:ByAge" for an index named ByAge. Indexes with the
  // same name in different tables therefore share one count.
  void Count(const std::string& kind) { ++Calls()[kind + ":" + FIndexDef->FName]; }
};

class TestDatabaseData;

// Table data that joins the slot store to the inherited field, index and constraint managers. Its
// bitmap numbers are slot numbers, which start at 0 and include deleted records, while record
// numbers start at 1 and skip them.
class TestTableData : public TORVTableData {
 public:
  explicit TestTableData(TORVDatabaseData* databaseData) : TORVTableData(databaseData) {}

  void CreateRecordManager() override;
  void CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                   TORVIndexDefs& indexDefs) override;
  std::int64_t GetBitmapRecordCount(std::int32_t sessionID) override;
  // With slot 1 deleted, the record in slot 2 keeps bitmap number 2, so deletions never renumber
  // the bits.
  std::int64_t GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) override { return IDToSlot(recordID); }
  void GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) override {
    // The number is not checked against the store; the address returned may belong to a deleted
    // record.
    recordID = SlotToID(bitmapRecNo);
  }
  void WriteBLOBFieldToRecordBuffer(TORVCursor&, std::int32_t, TORVStream&) override;
  std::unique_ptr<TORVStream> InternalCreateBlobStream(TORVCursor&, bool, TORVBLOBOpenMode, std::int32_t) override;
  void GetDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*, const std::uint8_t*) override;
  void SetDirectBlobData(TORVCursor&, std::int32_t, const std::uint8_t*, const std::uint8_t*, std::uint8_t*) override;
  void FreeDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*, std::uint8_t*) override;
  bool InsertRecord(TORVCursor& cursor) override;
  bool DeleteRecord(TORVCursor& cursor) override;
  bool UpdateRecord(TORVCursor& cursor) override;
  void InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) override;
  std::int64_t InternalGetRecNo(TORVCursor& cursor) override;
  std::int64_t InternalGetRecordCount(TORVCursor& cursor) override;
  bool FindRecord(TORVCursor& cursor, TORVBaseExpression* expression, bool forceFillWholeBitmap,
                  TORVRecordBitmap* bitmap, TORVPageItemID& foundRecordID, bool goForward, bool restart,
                  TORVScanSearchCondition* keyCondition) override;

  // Valid only after CreateRecordManager has run, as it dereferences the manager and relies on its
  // type.
  TestRecordManager& Records() { return static_cast<TestRecordManager&>(*FRecordManager); }

 private:
  // Slots in the cursor's order (index or natural).
  std::vector<std::int64_t> OrderFor(const TORVCursor& cursor);
};

// Holds the tables of one test database in memory. TestCursor keeps a reference to it, so it has
// to outlive its cursors.
class TestDatabaseData : public TORVDatabaseData {
 public:
  TORVTableData* CreateTableData(TORVCursor& cursor) override;
  // The first ID handed out is 101, and IDs are not reused within one database object.
  std::int32_t GetNewObjectId() override { return ++FLastObjectID; }
  std::int32_t FLastObjectID = 100;
};

// A session that always reports being connected and does no database work. Its transaction calls
// only switch a flag: Rollback undoes nothing, so changes made through a cursor stay in the
// records.
class TestSession : public TORVBaseSession {
 public:
  bool GetConnected() override { return true; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(TStrings&) override {}
  // Always false, even for tables that exist in a TestDatabaseData, because the session has no
  // link to one.
  bool TableExists(const std::string&) override { return false; }
  void StartTransaction() override { FInTransaction = true; }
  void Commit(bool) override { FInTransaction = false; }
  void Rollback() override { FInTransaction = false; }
  void FlushBuffers() override {}
};

// A cursor over the test engine: opening copies the table's definitions
// and sets the record geometry; navigation goes to the table data.
class TestCursor : public TORVCursor {
 public:
  // Keeps the database by reference and the session by address, so both must outlive the cursor.
  // No table is opened yet.
  TestCursor(TestDatabaseData& database, TORVBaseSession& session, const std::string& tableName);
  ~TestCursor() override;

  void CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) override;
  void DeleteTable() override {}
  // Does nothing, so the records stay; to clear a table, call Empty on its record manager.
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&) override;
  void CloseTable() override;
  // Needs an open table, as do the other members that forward to FTableData without a null check.
  void LockTableData() override { FTableData->Lock(); }
  void UnlockTableData() override { FTableData->Unlock(); }
  // Table locks are always granted and never recorded, so two cursors cannot block each other
  // through them.
  bool LockTable(TORVLockType, std::int32_t, std::int32_t, bool) override { return true; }
  bool UnlockTable(TORVLockType, bool) override { return true; }
  void AddIndex(TORVIndexDef& indexDef) override;
  void DeleteIndex(const std::string& name) override;
  // Unlike AddIndex and DeleteIndex, this does not copy the definitions again, so FIndexDefs still
  // lists the removed indexes afterwards.
  void DeleteAllIndexes() override { FTableData->DeleteAllIndexes(this); }
  void FindOrCreateIndex(const TStrings& fieldNamesList, const TStrings& ascDescList, std::string& indexName,
                         bool& isCreated, const TStrings& caseSensitivityList) override;
  // Always false, whatever indexes the table has. FindOrCreateIndex does not ask here; it goes to
  // the table data.
  bool IndexExists(const TStrings&, const TStrings&, const TStrings&) override { return false; }
  void CopyFieldValue(std::int32_t, bool, TORVCursor&, std::int32_t) override {}
  void InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) override;
  std::int64_t GetRecordCount() override { return FTableData->GetRecordCount(*this); }
  // Moves and reads in one step. The table data works with this cursor's position flags,
  // CurrentRecordID and record buffer, so those must not be changed between calls without care.
  TORVGetRecordResult GetRecordBuffer(TORVGetRecordMode mode) override {
    return FTableData->GetRecordBuffer(*this, mode);
  }
  void SetRecNo(std::int64_t recNo) override { FTableData->SetRecNo(*this, recNo); }
  std::int64_t GetRecNo() override { return FTableData->GetRecNo(*this); }
  // Treats any two records as equal in order; use CompareRecordID of the record manager to compare
  // addresses.
  std::int32_t CompareRecordsOrder(const TORVPageItemID&, const TORVPageItemID&) override { return 0; }
  // Sets only the position flags. The next read in forward direction then returns the first
  // record, and CurrentRecordID keeps its old value until that happens.
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  // Mirror of InternalFirst: a prior read after it returns the last record.
  void InternalLast() override {
    FirstPosition = false;
    LastPosition = true;
  }
  // Insert, edit and cancel need no preparation here, because the store is changed only by
  // InternalPost and InternalDelete.
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const TStrings&, const TStrings&, const TStrings&) override {}
  void ActivateFilters(const std::string& filterText, TORVParseOptions options) override;
  void DeactivateFilters() override {
    FFilterExpression.reset();
    // The bitmap still reflects the removed filter, so it is disabled here just as when a filter
    // is set.
    DisableRecordBitmap();
  }
  bool Locate(const std::string& keyFields, const Variant& keyValues, TORVParseOptions options) override;
  bool FindKey(TORVSearchCondition searchCondition) override { return FTableData->FindKey(*this, searchCondition); }
  bool IsAnyRecordMatchCondition(const std::string&, TORVDataOperator, const TORVVariant&) override { return false; }
  TORVStream* InternalCreateBlobStream(bool, bool, bool, TORVBLOBOpenMode, std::int32_t) override { return nullptr; }
  void InternalCloseBLOB(std::int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  std::int64_t LastAutoincValue(std::int32_t fieldNo) override;
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool toInsert) override;

  TestDatabaseData& FDatabaseData;
  // Owned by the database data, not by the cursor. It is null before opening and after CloseTable.
  TestTableData* FTableData = nullptr;
  std::uint8_t* Buffer = nullptr;  // the dataset's record buffer
};

// Expressions for the tests: a filter is a predicate on the record buffer
// (registered by its text), a default an expression whose value counts up
// on every evaluation.
class TestExpression : public TORVBaseExpression {
 public:
  void ParseForFilter(TORVCursor* cursor, const std::string& filterText, TORVParseOptions options) override;
  void ParseForLocate(TORVCursor*, const std::string&, const Variant&, TORVParseOptions) override;
  void ParseForIsAnyRecordMatchCondition(TORVCursor*, const std::string&, const TORVVariant&,
                                         TORVDataOperator) override {}
  bool ParseForDefaultValueExpression(const std::string& text) override;
  // Only the cursor is remembered. The predicates look at the record buffer alone, so a changed
  // cursor does not alter a result.
  void AssignCursor(TORVCursor* cursor, void*, TORVCursor*) override { FCursor = cursor; }
  // Keeps the pointer without copying, so the buffer must stay alive until the result has been
  // read. FindRecord assigns its scratch buffer again for each record tested.
  void AssignCursorBuffer(const std::uint8_t* recordBuffer, bool) override { FBuffer = recordBuffer; }
  TORVVariant* GetValue(bool trueFalseNullLogic) override;
  bool GetResult() override;
  // True until one of the parse methods has set a predicate or the counter.
  bool IsEmpty() override { return !FPredicate && !FCounter; }
  void AddNode(TORVExprNode*) override {}
  // Adds no conditions, so a filter or locate expression is always tested record by record and
  // never turned into an index range.
  void CreateIndexScanConditions(TORVIndexDefs&, TORVScanSearchConditionArray&, std::int32_t) override {}
  bool ExtendMultiFieldIndexCondition(TORVScanSearchCondition&, TORVIndexDef&) override { return false; }
  void RemoveExtractedNodes(TORVScanSearchConditionArray&, std::int32_t, std::int32_t) override {}

  using Predicate = std::function<bool(const std::uint8_t* recordBuffer)>;
  // Filter texts the tests use, by name.
  static std::map<std::string, Predicate>& Filters();

  TORVCursor* FCursor = nullptr;
  const std::uint8_t* FBuffer = nullptr;
  // Set by ParseForFilter or ParseForLocate and empty for defaults; GetResult throws while it is
  // empty.
  Predicate FPredicate;
  // Points at the shared counter for a "=NEXT" default and is null otherwise. All such defaults
  // draw from the same sequence, whatever their table or field.
  std::int64_t* FCounter = nullptr;
  // Storage behind the pointer that GetValue returns, so that pointer lives no longer than the
  // expression.
  TORVVariant FValue;
  // Stored by the parse methods but not consulted when a predicate is evaluated: case or
  // partial-match options have no effect.
  TORVParseOptions FOptions;
};

// Registers the test expressions for the scope (defaults whose text starts
// with "=" are non-constant) and the test index.
class TestServices {
 public:
  TestServices();
  ~TestServices();
  // Evaluations of "=NEXT" defaults count on from here.
  static std::int64_t& DefaultCounter();
};

// An i32 field's value, null as nullopt.
std::optional<std::int32_t> IntField(const TORVFieldDefs& defs, std::int32_t fieldNo, const std::uint8_t* buffer);
// The buffer must be laid out by the same definitions, since both the null flag and the offset are
// found through the field number.
void SetIntField(const TORVFieldDefs& defs, std::int32_t fieldNo, std::uint8_t* buffer, std::optional<std::int32_t> value);

}  // namespace enginetest
