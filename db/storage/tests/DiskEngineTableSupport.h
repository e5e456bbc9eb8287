// Disk tables at the table-data level: a session that commits through the
// disk database data, a cursor that opens, reads and writes through a disk
// table data the way the local cursor will, and helpers that read whole
// tables back as rows of strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/storage/ORVDiskEngine.h"
#include "db/storage/tests/EngineTestSupport.h"
#include "db/storage/tests/StorageTestSupport.h"

namespace disktest {

using storagetest::CodeOf;

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

class DiskSession : public enginetest::TestSession {
 public:
  explicit DiskSession(TORVDiskDatabaseData& database) : FDatabase(database) {}
  void Commit(bool doFlushBuffers) override;
  void Rollback() override;
  TORVDiskDatabaseData& FDatabase;
};

class DiskCursor : public TORVCursor {
 public:
  DiskCursor(TORVDiskDatabaseData& database, TORVBaseSession& session, const std::string& tableName,
             bool exclusive = false);
  ~DiskCursor() override;

  void CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newTableName) override;
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&) override { Open(); }
  void CloseTable() override;
  void LockTableData() override { FTableData->Lock(); }
  void UnlockTableData() override { FTableData->Unlock(); }
  bool LockTable(TORVLockType lockType, std::int32_t tryCount, std::int32_t delayMS, bool allowXIRWAfterSIRW) override;
  bool UnlockTable(TORVLockType lockType, bool ignoreIfNoLock) override;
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
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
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
  TORVStream* InternalCreateBlobStream(bool, bool, bool, TORVBLOBOpenMode, std::int32_t) override { return nullptr; }
  void InternalCloseBLOB(std::int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  std::int64_t LastAutoincValue(std::int32_t fieldNo) override;
  void BeginBatchUpdate() override { FBatchUpdate = true; }
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool) override { return true; }

  // Opens the table (exclusively when the cursor was made so).
  void Open();
  // The dataset's steps: a new record from `row` posted; the current
  // record changed to `row` and posted; the current record deleted. Return
  // FErrorCode.
  int Append(const Row& row);
  int Edit(const Row& row);
  int Delete();
  // First, Next: true on a record.
  bool First();
  bool Next();
  bool Prior();
  // The current record's fields (BLOB fields read whole).
  Row Current();
  // Every record from the first, in the cursor's order.
  Rows ReadAll();
  // Sets the field of the current record buffer; nullopt makes it null.
  void SetField(std::int32_t fieldNo, const Value& value);
  void WriteBlob(std::int32_t fieldNo, const std::string& bytes);
  std::string ReadBlob(std::int32_t fieldNo);

  TORVDiskDatabaseData& FDatabase;
  TORVDiskTableData* FTableData = nullptr;
  std::uint8_t* Buffer = nullptr;
};

// A field list: name, type and size.
struct FieldSpec {
  const char* Name;
  TORVAdvancedFieldType Type;
  int Size;
};
void AddFields(TORVFieldDefs& defs, const std::vector<FieldSpec>& fields);
// VIEWNAME String 1024, FILENAME String 1024, DEALCODE String 10.
std::vector<FieldSpec> CatalogueFields();

// A database file in a scratch folder with one connected session.
struct DiskDatabase {
  explicit DiskDatabase(const std::string& name = "db.orv", bool multiUser = false, bool create = true);
  ~DiskDatabase();
  // Reconnects after closing (the session's settings kept).
  void Connect();
  void Disconnect();
  // Creates table `name` with `fields`, an index on each of `indexedFields`
  // (named after the field), no constraint.
  void CreateTable(const std::string& name, const std::vector<FieldSpec>& fields,
                   const std::vector<std::string>& indexedFields = {});
  // Closes the file and opens it again.
  void Reopen();

  storagetest::TempDir dir;
  std::string path;
  enginetest::TestServices services;
  std::unique_ptr<TORVDiskDatabaseData> db;
  std::unique_ptr<DiskSession> session;
};

}  // namespace disktest
