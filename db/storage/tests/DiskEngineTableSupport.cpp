#include "db/storage/tests/DiskEngineTableSupport.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVBlobFieldStream.h"
#include "db/storage/ORVDiskEngineRecordOps.h"

namespace disktest {

namespace {
std::int32_t SessionOf(const TORVCursor& cursor) { return cursor.FSession ? cursor.FSession->FSessionID : -2; }
}  // namespace

void DiskSession::Commit(bool doFlushBuffers) {
  FDatabase.Commit(FSessionID, doFlushBuffers);
  FInTransaction = false;
}

void DiskSession::Rollback() {
  FDatabase.Rollback(FSessionID);
  FInTransaction = false;
}

DiskCursor::DiskCursor(TORVDiskDatabaseData& database, TORVBaseSession& session, const std::string& tableName,
                       bool exclusive)
    : FDatabase(database) {
  FSession = &session;
  FTableName = tableName;
  FExclusive = exclusive;
}

DiskCursor::~DiskCursor() { CloseTable(); }

namespace {
// Runs a structure operation on the table data of the cursor's table and
// lets it go afterwards when no cursor has it open.
template <typename Body>
void OnTableData(TORVDiskDatabaseData& database, TORVCursor& cursor, Body body) {
  auto* tableData = static_cast<TORVDiskTableData*>(database.FindOrCreateTableData(cursor));
  try {
    body(*tableData);
  } catch (...) {
    tableData->FreeIfNoCursorsConnected();
    throw;
  }
  tableData->FreeIfNoCursorsConnected();
}
}  // namespace

void DiskCursor::CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) {
  CloseTable();
  OnTableData(FDatabase, *this, [&](TORVDiskTableData& t) { t.CreateTable(*this, fieldDefs, constraintDefs, indexDefs); });
}

void DiskCursor::DeleteTable() {
  CloseTable();
  OnTableData(FDatabase, *this, [&](TORVDiskTableData& t) { t.DeleteTable(this, false); });
}

void DiskCursor::EmptyTable() {
  CloseTable();
  OnTableData(FDatabase, *this, [&](TORVDiskTableData& t) { t.EmptyTable(this); });
}

void DiskCursor::RenameTable(const std::string& newTableName) {
  CloseTable();
  OnTableData(FDatabase, *this, [&](TORVDiskTableData& t) { t.RenameTable(newTableName, this); });
  FTableName = newTableName;
}

void DiskCursor::Open() {
  CloseTable();
  auto* tableData = static_cast<TORVDiskTableData*>(FDatabase.FindOrCreateTableData(*this));
  tableData->FIsRepairing = FIsRepairing;
  try {
    tableData->OpenTable(*this);
  } catch (...) {
    tableData->FreeIfNoCursorsConnected();
    throw;
  }
  FTableData = tableData;
  FIsOpen = true;
  InternalInitFieldDefs();
  FRecordBitmap = std::make_unique<TORVRecordBitmap>(FTableData);
  Buffer = AllocateRecordBuffer();
  FCurrentRecordBuffer = Buffer;
  InternalFirst();
}

void DiskCursor::InternalInitFieldDefs() {
  FFieldDefs = std::make_unique<TORVFieldDefs>();
  FFieldDefs->Assign(*FTableData->FFieldManager->FFieldDefs);
  FFieldDefs->RecalcFieldOffsets();
  FVisibleFieldDefs = std::make_unique<TORVFieldDefs>();
  FVisibleFieldDefs->Assign(*FFieldDefs);
  for (std::int32_t i = 0; i < FVisibleFieldDefs->GetCount(); ++i) FVisibleFieldDefs->GetFieldDef(i)->FFieldNoReference = i;
  FIndexDefs = std::make_unique<TORVIndexDefs>();
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
  FConstraintDefs = std::make_unique<TORVConstraintDefs>();
  FConstraintDefs->Assign(*FTableData->FConstraintManager->FConstraintDefs);
  FTableData->InitCursor(*this);
  std::int32_t fieldsEnd = FRecordSize;
  FBookmarkOffset = FKeyOffset = fieldsEnd;
  FKeyBufferSize = fieldsEnd + 6;
  FRecordSize = FCalculatedFieldsOffset = FRecordBufferSize = fieldsEnd + 7;
}

void DiskCursor::CloseTable() {
  if (FTableData) {
    if (Buffer) FTableData->ClearBlobsCacheInRecordBuffer(Buffer);
    FTableData->CloseTable(*this);
    FTableData->FreeIfNoCursorsConnected();
  }
  FTableData = nullptr;
  FIsOpen = false;
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FreeRecordBuffer(Buffer);
  FCurrentRecordBuffer = nullptr;
}

bool DiskCursor::LockTable(TORVLockType lockType, std::int32_t tryCount, std::int32_t delayMS,
                           bool allowXIRWAfterSIRW) {
  return FTableData->LockTable(SessionOf(*this), lockType, tryCount, delayMS, allowXIRWAfterSIRW);
}

bool DiskCursor::UnlockTable(TORVLockType lockType, bool ignoreIfNoLock) {
  return FTableData->UnlockTable(SessionOf(*this), lockType, ignoreIfNoLock);
}

void DiskCursor::AddIndex(TORVIndexDef& indexDef) {
  FTableData->AddIndex(indexDef, this);
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void DiskCursor::DeleteIndex(const std::string& name) {
  TORVIndexDef* def = FTableData->FIndexManager->FIndexDefs->GetIndexDefByName(name);
  if (!def) throw EORVException(20021, "Cannot delete index '%s'. Index not found", {name});
  FTableData->DeleteIndex(def->FObjectID, this);
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void DiskCursor::InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) {
  FTableData->ClearBlobsCacheInRecordBuffer(recordBuffer);
  std::memset(recordBuffer, 0, FBookmarkOffset);
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) SetNullFlag(true, i, recordBuffer);
  if (insertMode) FTableData->FFieldManager->ApplyDefaultValuesToRecordBuffer(FSession, recordBuffer);
}

void DiskCursor::InternalPost(bool toInsert) {
  FErrorCode = 0;
  if (toInsert) FTableData->FFieldManager->ApplyAutoincsToRecordBuffer(FSession, FCurrentRecordBuffer);
  if (toInsert)
    FErrorCode = FTableData->InsertRecord(*this) ? 0 : -1;
  else
    FErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
}

void DiskCursor::InternalDelete() { FErrorCode = FTableData->DeleteRecord(*this) ? 0 : -3; }

void DiskCursor::ActivateFilters(const std::string& filterText, TORVParseOptions options) {
  auto expression = CreateExpression();
  expression->ParseForFilter(this, filterText, options);
  FFilterExpression = std::move(expression);
  DisableRecordBitmap();
}

std::int64_t DiskCursor::LastAutoincValue(std::int32_t fieldNo) { return FTableData->LastAutoincValue(fieldNo, FSession); }

void DiskCursor::EndBatchUpdate() {
  FBatchUpdate = false;
  ORVCheckNoFailedChanges(FTableData->TakeBatchFailure(*this));
  FTableData->ApplyChanges(SessionOf(*this), FSession->FInTransaction);
}

void DiskCursor::CancelBatchUpdate() {
  FBatchUpdate = false;
  FTableData->TakeBatchFailure(*this);
  FTableData->CancelChanges(SessionOf(*this), FSession->FInTransaction);
  FTableData->LoadMostUpdated(SessionOf(*this));
}

// --- Helpers --------------------------------------------------------------------------

void DiskCursor::SetField(std::int32_t fieldNo, const Value& value) {
  const TORVFieldDef& def = *FFieldDefs->GetFieldDef(fieldNo);
  if (IsBLOBFieldType(def.FBaseFieldType)) {
    WriteBlob(fieldNo, value.value_or(""));
    return;
  }
  if (!value) {
    SetNullFlag(true, fieldNo, FCurrentRecordBuffer);
    return;
  }
  // The field's whole memory slot is copied: pad the text to it.
  std::vector<char> slot(static_cast<std::size_t>(def.FMemoryDataSize), '\0');
  std::copy_n(value->data(), std::min(value->size(), slot.size() - 1), slot.begin());
  SetFieldData(fieldNo, slot.data(), FCurrentRecordBuffer);
}

void DiskCursor::WriteBlob(std::int32_t fieldNo, const std::string& bytes) {
  auto stream = FTableData->InternalCreateBlobStream(*this, false, bomWrite, fieldNo);
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  FTableData->WriteBLOBFieldToRecordBuffer(*this, fieldNo, *stream);
}

std::string DiskCursor::ReadBlob(std::int32_t fieldNo) {
  auto stream = FTableData->InternalCreateBlobStream(*this, false, bomRead, fieldNo);
  std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

int DiskCursor::Append(const Row& row) {
  InternalInitRecord(FCurrentRecordBuffer, true);
  for (std::size_t i = 0; i < row.size(); ++i) SetField(static_cast<std::int32_t>(i), row[i]);
  InternalPost(true);
  return FErrorCode;
}

int DiskCursor::Edit(const Row& row) {
  // The record as stored, for the indexes' old keys.
  FEditRecordBuffer = AllocateRecordBuffer();
  std::memcpy(FEditRecordBuffer, FCurrentRecordBuffer, static_cast<std::size_t>(FRecordBufferSize));
  struct Free {
    DiskCursor& c;
    ~Free() { c.FreeRecordBuffer(c.FEditRecordBuffer); }
  } free{*this};
  for (std::size_t i = 0; i < row.size(); ++i) SetField(static_cast<std::int32_t>(i), row[i]);
  InternalPost(false);
  return FErrorCode;
}

int DiskCursor::Delete() {
  InternalDelete();
  return FErrorCode;
}

bool DiskCursor::First() {
  InternalFirst();
  return GetRecordBuffer(grmNext) == grrOK;
}

bool DiskCursor::Next() { return GetRecordBuffer(grmNext) == grrOK; }
bool DiskCursor::Prior() { return GetRecordBuffer(grmPrior) == grrOK; }

Row DiskCursor::Current() {
  Row row;
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (CheckNullFlag(i, FCurrentRecordBuffer)) {
      row.push_back(std::nullopt);
    } else if (IsBLOBFieldType(def.FBaseFieldType)) {
      row.push_back(ReadBlob(i));
    } else {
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

void AddFields(TORVFieldDefs& defs, const std::vector<FieldSpec>& fields) {
  for (const FieldSpec& spec : fields) {
    TORVFieldDef* f = defs.AddCreated();
    f->FName = spec.Name;
    f->SetFieldDefDataType(spec.Type, spec.Size);
  }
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
  if (create) {
    db->CreateDatabase();
    Connect();
  }
}

DiskDatabase::~DiskDatabase() {
  if (db && session) {
    try {
      Disconnect();
    } catch (...) {
    }
  }
}

void DiskDatabase::Connect() { db->ConnectSession(*session); }

void DiskDatabase::Disconnect() {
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
  DiskCursor cursor(*db, *session, name);
  cursor.CreateTable(defs, indexes, constraints);
}

}  // namespace disktest
