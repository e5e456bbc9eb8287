// Disk tables driven through the local cursor: a session joined to a disk
// database data the test owns, the cursor with a dataset's steps, and
// helpers that read whole tables back as rows of strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/tests/EngineTestSupport.h"
#include "db/storage/tests/StorageTestSupport.h"

namespace disktest {

using storagetest::CodeOf;

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// A session joined straight to a disk database data the test owns (not
// through the process-wide list): the test connects and disconnects it.
class DiskSession : public TORVLocalSession {
 public:
  explicit DiskSession(TORVDiskDatabaseData& database) { FDatabaseData = &database; }
  // Leaves the database data to its owner.
  ~DiskSession() override { FDatabaseData = nullptr; }
};

// The local cursor on a disk table with the steps a dataset takes: one
// record buffer, opened and closed with the table, and the record
// operations with their result codes.
class DiskCursor : public TORVLocalCursor {
 public:
  DiskCursor(TORVBaseSession& session, const std::string& tableName, bool exclusive = false);
  // Frees the record buffer while the table is open.
  ~DiskCursor() override;

  // Opens the table (exclusively when the cursor was made so) with a
  // current record buffer.
  void Open();
  // Frees the record buffer and closes the table.
  void Close();
  // The disk table data of the open table.
  TORVDiskTableData* Disk() const { return static_cast<TORVDiskTableData*>(FTableData); }
  // The dataset's steps: a new record from `row` posted; the current
  // record changed to `row` and posted; the current record deleted and
  // the one the cursor moves to read. Return FErrorCode.
  int Append(const Row& row);
  int Edit(const Row& row);
  int Delete();
  // Reads a record into the buffer and stamps its ID into the buffer's
  // bookmark, as the dataset does.
  TORVGetRecordResult Read(TORVGetRecordMode mode);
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

  std::uint8_t* Buffer = nullptr;

 private:
  void FreeBuffer();
};

// Creates the table of the cursor's name through the disk table data itself
// (the local cursor would replace a table of that name), which is let go
// again when no cursor has it open.
void CreateTableData(TORVDiskDatabaseData& database, TORVCursor& cursor, TORVFieldDefs& fieldDefs,
                     TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs);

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
