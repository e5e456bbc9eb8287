// A cursor over any table data of the process databases, for the memory
// and temporary engine tests until the local cursor lands: opening copies
// the table's definitions, posts and deletes go to the table data, BLOB
// fields are set and read through the table data's BLOB streams. Plus a
// table of an integer column I (indexed by a B-tree when asked), a string
// S and a BLOB B.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/storage/ORVMemEngine.h"
#include "db/storage/tests/EngineTestSupport.h"

namespace memtest {

class EngineCursor : public TORVCursor {
 public:
  EngineCursor(TORVDatabaseData& database, TORVBaseSession& session, const std::string& tableName);
  ~EngineCursor() override;

  void CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override { FTableData->EmptyTable(this); }
  void RenameTable(const std::string&) override {}
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&) override;
  void CloseTable() override;
  void LockTableData() override { FTableData->Lock(); }
  void UnlockTableData() override { FTableData->Unlock(); }
  bool LockTable(TORVLockType, std::int32_t, std::int32_t, bool) override { return true; }
  bool UnlockTable(TORVLockType, bool) override { return true; }
  void AddIndex(TORVIndexDef& indexDef) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override { FTableData->DeleteAllIndexes(this); }
  void FindOrCreateIndex(const TStrings&, const TStrings&, std::string&, bool&, const TStrings&) override {}
  bool IndexExists(const TStrings&, const TStrings&, const TStrings&) override { return false; }
  void CopyFieldValue(std::int32_t, bool, TORVCursor&, std::int32_t) override {}
  void InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) override;
  std::int64_t GetRecordCount() override { return FTableData->GetRecordCount(*this); }
  TORVGetRecordResult GetRecordBuffer(TORVGetRecordMode mode) override {
    return FTableData->GetRecordBuffer(*this, mode);
  }
  void SetRecNo(std::int64_t recNo) override { FTableData->SetRecNo(*this, recNo); }
  std::int64_t GetRecNo() override { return FTableData->GetRecNo(*this); }
  std::int32_t CompareRecordsOrder(const TORVPageItemID&, const TORVPageItemID&) override { return 0; }
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  void InternalLast() override {
    FirstPosition = false;
    LastPosition = true;
  }
  void InternalInsert() override {}
  // The record as stored, for the indexes' two-phase update.
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override { FErrorCode = FTableData->DeleteRecord(*this) ? 0 : -3; }
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const TStrings&, const TStrings&, const TStrings&) override {}
  void ActivateFilters(const std::string& filterText, TORVParseOptions options) override;
  void DeactivateFilters() override {
    FFilterExpression.reset();
    DisableRecordBitmap();
  }
  bool Locate(const std::string&, const Variant&, TORVParseOptions) override { return false; }
  bool FindKey(TORVSearchCondition searchCondition) override { return FTableData->FindKey(*this, searchCondition); }
  bool IsAnyRecordMatchCondition(const std::string&, TORVDataOperator, const TORVVariant&) override { return false; }
  TORVStream* InternalCreateBlobStream(bool toInsert, bool, bool, TORVBLOBOpenMode openMode,
                                       std::int32_t fieldNo) override;
  // A modified stream is written into the current record buffer.
  void InternalCloseBLOB(std::int32_t fieldNo) override;
  void ClearBLOBStreams(bool) override;
  std::int64_t LastAutoincValue(std::int32_t fieldNo) override { return FTableData->LastAutoincValue(fieldNo, FSession); }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }

  TORVDatabaseData& FDatabaseData;
  TORVTableData* FTableData = nullptr;
  std::uint8_t* Buffer = nullptr;      // the dataset's record buffer
  std::uint8_t* EditBuffer = nullptr;  // the record before the edit
};

// One row of the test table: I integer, S string(40), B BLOB.
struct Row {
  std::optional<std::int32_t> i;
  std::string s;
  std::optional<std::string> b;  // nullopt: null
  bool operator==(const Row&) const = default;
};

// The table "T" of a process database, opened by a cursor. `index` adds a
// B-tree index "BYI" on I (the B-tree record index must be registered).
class Table {
 public:
  Table(TORVDatabaseData& database, bool index, bool disableTempFiles = false,
        const std::string& name = "T");
  ~Table();

  // Creates and opens the table (the table data may be prepared first).
  void Create();
  TORVTableData& Data() { return *cursor.FTableData; }
  bool Insert(const Row& row);
  // Positions on the record, edits it to `row` and posts.
  bool Update(const TORVPageItemID& id, const Row& row);
  bool Delete(const TORVPageItemID& id);
  // The current record of the cursor as a row.
  Row Current();
  // Every visible row with its record ID, in the cursor's order.
  std::vector<std::pair<TORVPageItemID, Row>> Rows();
  // Raises the B-tree's integrity errors for index BYI.
  void CheckIndex();
  // The values of I in index order.
  std::vector<std::optional<std::int32_t>> IndexOrder();

  enginetest::TestServices services;
  enginetest::TestSession session;
  EngineCursor cursor;
  bool withIndex;

 private:
  void Fill(const Row& row);
};

}  // namespace memtest
