/*
 * Drives disk tables through the local cursor, with rows held as optional strings. A database
 * fixture owns the engine data and one session, and cursors borrow that session to open tables by
 * name. Every record operation goes through one shared record buffer: a read fills it, field
 * setters change it, and a post stores it. A cursor therefore has to be opened before it reads or
 * writes, and an edit or delete acts on the record last read.
 */
#include "db/storage/tests/DiskEngineTableSupport.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTreeRecordIndex.h"

namespace disktest {

// Keeps only a pointer to the session, so the session must outlive the cursor. Nothing is opened
// here.
DiskCursor::DiskCursor(TORVBaseSession& session, const std::string& tableName, bool exclusive) {
  FSession = &session;
  FTableName = tableName;
  FExclusive = exclusive;
}

DiskCursor::~DiskCursor() { FreeBuffer(); }

void DiskCursor::FreeBuffer() {
  FreeRecordBuffer(Buffer);
  FCurrentRecordBuffer = nullptr;
}

// Closing first lets an open cursor be opened again without keeping its old buffer. The three
// definition lists go in empty.
void DiskCursor::Open() {
  Close();
  TORVFieldDefs fields;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;
  OpenTableByFieldDefs(fields, indexes, constraints);
  InternalInitFieldDefs();
  Buffer = AllocateRecordBuffer();
  FCurrentRecordBuffer = Buffer;
}

// The buffer goes first, while the table it was allocated for is still open.
void DiskCursor::Close() {
  FreeBuffer();
  CloseTable();
}

// --- Helpers --------------------------------------------------------------------------

void DiskCursor::SetField(std::int32_t fieldNo, const Value& value) {
  const TORVFieldDef& def = *FFieldDefs->GetFieldDef(fieldNo);
  if (IsBLOBFieldType(def.FBaseFieldType)) {
    // A null BLOB takes the same path as an empty one: the stream is opened for writing and closed
    // with nothing written.
    WriteBlob(fieldNo, value.value_or(""));
    return;
  }
  if (!value) {
    SetNullFlag(true, fieldNo, FCurrentRecordBuffer);
    return;
  }
  // The field's whole memory slot is copied: pad the text to it.
  std::vector<char> slot(static_cast<std::size_t>(def.FMemoryDataSize), '\0');
  // Text that is too long is cut so that the last byte stays zero: an 11-byte slot takes at most
  // 10 characters.
  std::copy_n(value->data(), std::min(value->size(), slot.size() - 1), slot.begin());
  SetFieldData(fieldNo, slot.data(), FCurrentRecordBuffer);
}

void DiskCursor::WriteBlob(std::int32_t fieldNo, const std::string& bytes) {
  TORVStream* stream = InternalCreateBlobStream(false, false, false, bomWrite, fieldNo);
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  InternalCloseBLOB(fieldNo);
}

std::string DiskCursor::ReadBlob(std::int32_t fieldNo) {
  TORVStream* stream = InternalCreateBlobStream(false, false, true, bomRead, fieldNo);
  std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  InternalCloseBLOB(fieldNo);
  return bytes;
}

int DiskCursor::Append(const Row& row) {
  FTableData->ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
  InternalInitRecord(FCurrentRecordBuffer, true);
  // Values match fields by position, so a row shorter than the field list leaves the remaining
  // fields as the initialised record has them.
  for (std::size_t i = 0; i < row.size(); ++i) SetField(static_cast<std::int32_t>(i), row[i]);
  InternalInsert();
  InternalPost(true);
  return FErrorCode;
}

int DiskCursor::Edit(const Row& row) {
  // The record as read, for the indexes' old keys and the check that
  // nobody changed it meanwhile.
  FEditRecordBuffer = AllocateRecordBuffer();
  std::memcpy(FEditRecordBuffer, FCurrentRecordBuffer, static_cast<std::size_t>(FRecordBufferSize));
  // Frees the saved copy on every way out, including the early return and an exception.
  struct Free {
    DiskCursor& c;
    ~Free() { c.FreeRecordBuffer(c.FEditRecordBuffer); }
  } free{*this};
  InternalEdit();
  if (FErrorCode != 0) return FErrorCode;
  for (std::size_t i = 0; i < row.size(); ++i) SetField(static_cast<std::int32_t>(i), row[i]);
  InternalPost(false);
  return FErrorCode;
}

int DiskCursor::Delete() {
  InternalDelete();
  // Loads the record the cursor now stands on, unless the delete failed or the cursor is at either
  // end. The read's own result is dropped.
  if (FErrorCode == 0 && !FirstPosition && !LastPosition) Read(grmCurrent);
  return FErrorCode;
}

TORVGetRecordResult DiskCursor::Read(TORVGetRecordMode mode) {
  const TORVGetRecordResult result = GetRecordBuffer(mode);
  if (result != grrOK) return result;
  // The bookmark is the record ID followed by one zero byte. It is written only after a successful
  // read.
  std::memcpy(FCurrentRecordBuffer + FBookmarkOffset, &CurrentRecordID, sizeof(TORVPageItemID));
  FCurrentRecordBuffer[FBookmarkOffset + sizeof(TORVPageItemID)] = 0;
  return result;
}

// Positions before the first record and steps onto it, so an empty table gives false.
bool DiskCursor::First() {
  InternalFirst();
  return Read(grmNext) == grrOK;
}

// False means any result but grrOK, so a failed read looks the same as the end of the table.
bool DiskCursor::Next() { return Read(grmNext) == grrOK; }
bool DiskCursor::Prior() { return Read(grmPrior) == grrOK; }

Row DiskCursor::Current() {
  Row row;
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (CheckNullFlag(i, FCurrentRecordBuffer)) {
      row.push_back(std::nullopt);
    } else if (IsBLOBFieldType(def.FBaseFieldType)) {
      row.push_back(ReadBlob(i));
    } else {
      // The extra zero byte ends the text even when the slot is full; the string stops at the
      // first zero byte.
      std::vector<char> text(static_cast<std::size_t>(def.FMemoryDataSize) + 1, '\0');
      std::memcpy(text.data(), FCurrentRecordBuffer + def.FMemoryOffset, static_cast<std::size_t>(def.FMemoryDataSize));
      row.push_back(std::string(text.data()));
    }
  }
  return row;
}

Rows DiskCursor::ReadAll() {
  Rows rows;
  for (bool ok = First(); ok; ok = Next()) rows.push_back(Current());
  return rows;
}

void CreateTableData(TORVDiskDatabaseData& database, TORVCursor& cursor, TORVFieldDefs& fieldDefs,
                     TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) {
  auto* tableData = static_cast<TORVDiskTableData*>(database.FindOrCreateTableData(cursor));
  try {
    tableData->CreateTable(cursor, fieldDefs, constraintDefs, indexDefs);
  } catch (...) {
    // Released on failure as well as success, so a failed creation leaves no unused table data
    // behind.
    tableData->FreeIfNoCursorsConnected();
    throw;
  }
  tableData->FreeIfNoCursorsConnected();
}

void AddFields(TORVFieldDefs& defs, const std::vector<FieldSpec>& fields) {
  for (const FieldSpec& spec : fields) {
    TORVFieldDef* f = defs.AddCreated();
    f->FName = spec.Name;
    f->SetFieldDefDataType(spec.Type, spec.Size);
  }
  // Offsets depend on the types and sizes of the fields, so they are computed once all are set.
  defs.RecalcFieldOffsets();
}

std::vector<FieldSpec> CatalogueFields() {
  return {{"VIEWNAME", aftString, 1024}, {"FILENAME", aftString, 1024}, {"DEALCODE", aftString, 10}};
}

DiskDatabase::DiskDatabase(const std::string& name, bool multiUser, bool create) : path(dir / name) {
  RegisterBTreeRecordIndex();
  db = std::make_unique<TORVDiskDatabaseData>(path, "test");
  session = std::make_unique<DiskSession>(*db);
  session->FDatabaseName = path;
  session->FMultiUser = multiUser;
  // Without `create` the session stays unconnected, and the caller has to call Connect.
  if (create) {
    db->CreateDatabase();
    Connect();
  }
}

DiskDatabase::~DiskDatabase() {
  if (db && session) {
    // An exception leaving a destructor would end the test process, so a failed disconnect is
    // swallowed.
    try {
      Disconnect();
    } catch (...) {
    }
  }
}

void DiskDatabase::Connect() { db->ConnectSession(*session); }

void DiskDatabase::Disconnect() {
  // Checking the list makes a second Disconnect do nothing, so a test may disconnect before the
  // destructor does.
  if (std::find(db->FSessionList.begin(), db->FSessionList.end(), session.get()) != db->FSessionList.end())
    db->DisconnectSession(*session);
}

void DiskDatabase::Reopen() {
  Disconnect();
  Connect();
}

void DiskDatabase::CreateTable(const std::string& name, const std::vector<FieldSpec>& fields,
                               const std::vector<std::string>& indexedFields) {
  TORVFieldDefs defs;
  AddFields(defs, fields);
  TORVIndexDefs indexes;
  for (const std::string& field : indexedFields) {
    TORVIndexDef* index = indexes.AddCreated();
    index->FName = field;
    index->SetColumnCount(1);
    index->GetIndexColumn(0)->FFieldName = field;
  }
  TORVConstraintDefs constraints;
  // This cursor is never opened; it only supplies the session and table name.
  DiskCursor cursor(*session, name);
  CreateTableData(*db, cursor, defs, indexes, constraints);
}

}  // namespace disktest
