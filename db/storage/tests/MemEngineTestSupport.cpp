#include "db/storage/tests/MemEngineTestSupport.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBTreeRecordIndex.h"

namespace memtest {

// --- Cursor ---------------------------------------------------------------------------------

EngineCursor::EngineCursor(TORVDatabaseData& database, TORVBaseSession& session, const std::string& tableName)
    : FDatabaseData(database) {
  FSession = &session;
  FTableName = tableName;
}

EngineCursor::~EngineCursor() { CloseTable(); }

void EngineCursor::CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs,
                               TORVConstraintDefs& constraintDefs) {
  FDatabaseData.FindOrCreateTableData(*this)->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
}

void EngineCursor::DeleteTable() {
  TORVTableData* table = FDatabaseData.FindTableData(*this);
  CloseTable();
  if (table) table->DeleteTable(this, false);
}

void EngineCursor::OpenTableByFieldDefs(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&) {
  FTableData = FDatabaseData.FindTableData(*this);
  if (!FTableData) throw EORVException(10028, "Table not found, table name = %s", {FTableName});
  FTableData->OpenTable(*this);
  FIsOpen = true;
  InternalInitFieldDefs();
  FRecordBitmap = std::make_unique<TORVRecordBitmap>(FTableData);
  Buffer = AllocateRecordBuffer();
  EditBuffer = AllocateRecordBuffer();
  FCurrentRecordBuffer = Buffer;
  InternalFirst();
}

void EngineCursor::InternalInitFieldDefs() {
  FFieldDefs = std::make_unique<TORVFieldDefs>();
  FFieldDefs->Assign(*FTableData->FFieldManager->FFieldDefs);
  FFieldDefs->RecalcFieldOffsets();
  FVisibleFieldDefs = std::make_unique<TORVFieldDefs>();
  FVisibleFieldDefs->Assign(*FFieldDefs);
  for (std::int32_t i = 0; i < FVisibleFieldDefs->GetCount(); ++i)
    FVisibleFieldDefs->GetFieldDef(i)->FFieldNoReference = i;
  FIndexDefs = std::make_unique<TORVIndexDefs>();
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
  FConstraintDefs = std::make_unique<TORVConstraintDefs>();
  FConstraintDefs->Assign(*FTableData->FConstraintManager->FConstraintDefs);
  FTableData->InitCursor(*this);
  const std::int32_t fieldsEnd = FRecordSize;
  FBookmarkOffset = FKeyOffset = fieldsEnd;
  FKeyBufferSize = fieldsEnd + 6;
  FRecordSize = FCalculatedFieldsOffset = FRecordBufferSize = fieldsEnd + 7;
}

void EngineCursor::CloseTable() {
  ClearBLOBStreams(false);
  if (FTableData) FTableData->CloseTable(*this);
  FTableData = nullptr;
  FIsOpen = false;
  FreeRecordBuffer(Buffer);
  FreeRecordBuffer(EditBuffer);
  FCurrentRecordBuffer = nullptr;
  FEditRecordBuffer = nullptr;
}

void EngineCursor::AddIndex(TORVIndexDef& indexDef) {
  FTableData->AddIndex(indexDef, this);
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void EngineCursor::DeleteIndex(const std::string& name) {
  TORVIndexDef* def = FTableData->FIndexManager->FIndexDefs->GetIndexDefByName(name);
  if (!def) throw EORVException(20021, "Cannot delete index '%s'. Index not found", {name});
  FTableData->DeleteIndex(def->FObjectID, this);
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void EngineCursor::InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) {
  std::memset(recordBuffer, 0, FBookmarkOffset);
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) SetNullFlag(true, i, recordBuffer);
  if (insertMode) FTableData->FFieldManager->ApplyDefaultValuesToRecordBuffer(FSession, recordBuffer);
}

void EngineCursor::InternalEdit() {
  std::memcpy(EditBuffer, FCurrentRecordBuffer, FRecordBufferSize);
  FEditRecordBuffer = EditBuffer;
}

void EngineCursor::InternalCancel(bool toInsert) {
  ClearBLOBStreams(true);
  if (toInsert)
    FTableData->ClearBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  else if (auto* memory = dynamic_cast<TORVMemoryTableData*>(FTableData))
    memory->ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
}

void EngineCursor::InternalPost(bool toInsert) {
  ClearBLOBStreams(true);
  if (toInsert) FTableData->FFieldManager->ApplyAutoincsToRecordBuffer(FSession, FCurrentRecordBuffer);
  if (toInsert)
    FErrorCode = FTableData->InsertRecord(*this) ? 0 : -1;
  else
    FErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
}

void EngineCursor::ActivateFilters(const std::string& filterText, TORVParseOptions options) {
  auto expression = CreateExpression();
  expression->ParseForFilter(this, filterText, options);
  FFilterExpression = std::move(expression);
  DisableRecordBitmap();
}

TORVStream* EngineCursor::InternalCreateBlobStream(bool toInsert, bool, bool, TORVBLOBOpenMode openMode,
                                                   std::int32_t fieldNo) {
  FBLOBStreams.push_back(FTableData->InternalCreateBlobStream(*this, toInsert, openMode, fieldNo));
  return FBLOBStreams.back().get();
}

void EngineCursor::InternalCloseBLOB(std::int32_t fieldNo) {
  for (auto it = FBLOBStreams.begin(); it != FBLOBStreams.end();) {
    auto* stream = dynamic_cast<TORVLocalBLOBStream*>(it->get());
    if (stream && stream->FFieldNo == fieldNo) {
      if (stream->Modified()) FTableData->WriteBLOBFieldToRecordBuffer(*this, fieldNo, *stream);
      it = FBLOBStreams.erase(it);
    } else {
      ++it;
    }
  }
}

void EngineCursor::ClearBLOBStreams(bool) {
  while (!FBLOBStreams.empty())
    InternalCloseBLOB(static_cast<TORVLocalBLOBStream&>(*FBLOBStreams.front()).FFieldNo);
}

// --- Table ----------------------------------------------------------------------------------

Table::Table(TORVDatabaseData& database, bool index, bool disableTempFiles, const std::string& name)
    : cursor(database, session, name), withIndex(index) {
  RegisterBTreeRecordIndex();
  database.ConnectSession(session);
  cursor.FDisableTempFiles = disableTempFiles;
}

Table::~Table() {
  cursor.CloseTable();
  cursor.FDatabaseData.DisconnectSession(session);
}

void Table::Create() {
  TORVFieldDefs fields;
  TORVFieldDef* i = fields.AddCreated();
  i->FName = "I";
  i->SetFieldDefDataType(aftInteger, 0);
  TORVFieldDef* s = fields.AddCreated();
  s->FName = "S";
  s->SetFieldDefDataType(aftString, 40);
  TORVFieldDef* b = fields.AddCreated();
  b->FName = "B";
  b->SetFieldDefDataType(aftBlob, 0);
  b->FBLOBCompressionAlgorithm = acaZLIB;
  b->FBLOBCompressionMode = 1;
  b->FBLOBBlockSize = 1000;
  TORVIndexDefs indexes;
  if (withIndex) {
    TORVIndexDef* byI = indexes.AddCreated();
    byI->FName = "BYI";
    byI->SetColumnCount(1);
    byI->GetIndexColumn(0)->FFieldName = "I";
  }
  TORVConstraintDefs constraints;
  cursor.CreateTable(fields, indexes, constraints);
  cursor.OpenTableByFieldDefs(fields, indexes, constraints);
}

void Table::Fill(const Row& row) {
  std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
  enginetest::SetIntField(*cursor.FFieldDefs, 0, buffer, row.i);
  const TORVFieldDef& s = *cursor.FFieldDefs->GetFieldDef(1);
  std::memset(buffer + s.FMemoryOffset, 0, s.FMemoryDataSize);
  std::memcpy(buffer + s.FMemoryOffset, row.s.data(), std::min<std::size_t>(row.s.size(), 40));
  SetNullFlag(false, 1, buffer);
}

bool Table::Insert(const Row& row) {
  cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
  Fill(row);
  if (row.b) {
    TORVStream* blob = cursor.InternalCreateBlobStream(true, false, true, bomWrite, 2);
    blob->Write(row.b->data(), static_cast<std::int64_t>(row.b->size()));
  }
  cursor.InternalPost(true);
  return cursor.FErrorCode == 0;
}

bool Table::Update(const TORVPageItemID& id, const Row& row) {
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = id;
  if (cursor.GetRecordBuffer(grmCurrent) != grrOK) cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, false);
  cursor.CurrentRecordID = id;
  cursor.InternalEdit();
  Fill(row);
  TORVStream* blob = cursor.InternalCreateBlobStream(false, true, true, bomWrite, 2);
  if (row.b)
    blob->Write(row.b->data(), static_cast<std::int64_t>(row.b->size()));
  else
    blob->SetSize(0);
  cursor.InternalPost(false);
  return cursor.FErrorCode == 0;
}

bool Table::Delete(const TORVPageItemID& id) {
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = id;
  cursor.InternalDelete();
  return cursor.FErrorCode == 0;
}

Row Table::Current() {
  Row row;
  const std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
  row.i = enginetest::IntField(*cursor.FFieldDefs, 0, buffer);
  const TORVFieldDef& s = *cursor.FFieldDefs->GetFieldDef(1);
  const char* text = reinterpret_cast<const char*>(buffer + s.FMemoryOffset);
  row.s.assign(text, strnlen(text, 40));
  if (!CheckNullFlag(2, buffer)) {
    TORVStream* blob = cursor.InternalCreateBlobStream(false, false, true, bomRead, 2);
    std::string bytes(static_cast<std::size_t>(blob->Size()), '\0');
    blob->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    cursor.InternalCloseBLOB(2);
    row.b = bytes;
  }
  return row;
}

std::vector<std::pair<TORVPageItemID, Row>> Table::Rows() {
  std::vector<std::pair<TORVPageItemID, Row>> rows;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(grmNext) == grrOK) rows.emplace_back(cursor.CurrentRecordID, Current());
  return rows;
}

void Table::CheckIndex() {
  const std::int32_t id = Data().FIndexManager->FIndexDefs->GetDef(0)->FObjectID;
  auto& index = static_cast<TORVBTreeRecordIndex&>(*Data().FIndexManager->OpenIndex(id));
  index.Tree(20127).CheckIntegrity(Data().SessionIDOf(&cursor));
}

std::vector<std::optional<std::int32_t>> Table::IndexOrder() {
  std::vector<std::optional<std::int32_t>> order;
  cursor.FIndexID = Data().FIndexManager->FIndexDefs->GetDef(0)->FObjectID;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(grmNext) == grrOK)
    order.push_back(enginetest::IntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer));
  cursor.FIndexID = -1;
  return order;
}

}  // namespace memtest
