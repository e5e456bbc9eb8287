/*
 * Builds a three-column test table and runs it through a local cursor. Create declares the columns
 * and hands over to Open, which attaches the current and edit buffers that the row operations work
 * in. Insert and Update share Fill for the integer and the string and write the BLOB through a
 * stream on field 2. Update and Delete first go through Position, while the scans rewind and fetch
 * with grmNext. Failures of the row operations show up in the cursor's FErrorCode, which becomes
 * their bool result.
 */
#include "db/storage/tests/MemEngineTestSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBTreeRecordIndex.h"

namespace memtest {

// --- Table ----------------------------------------------------------------------------------

Table::Table(TORVDatabaseData& database, bool index, bool disableTempFiles, const std::string& name)
    : database(database), withIndex(index) {
  RegisterBTreeRecordIndex();
  database.ConnectSession(session);
  session.FDatabaseData = &database;
  cursor.FSession = &session;
  cursor.FTableName = name;
  cursor.FDisableTempFiles = disableTempFiles;
}

// Teardown runs inwards out: buffers go back while the cursor is still open, the table closes
// while its session is connected, and the session leaves the database last.
Table::~Table() {
  FreeBuffers();
  cursor.CloseTable();
  database.DisconnectSession(session);
  session.FDatabaseData = nullptr;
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
  database.FindOrCreateTableData(cursor)->CreateTable(cursor, fields, constraints, indexes);
  Open();
}

// The cursor's two pointers alias these buffers, so they are cleared together with them. Open also
// calls this before the first allocation, when both are still null.
void Table::FreeBuffers() {
  cursor.FreeRecordBuffer(buffer);
  cursor.FreeRecordBuffer(edit);
  cursor.FCurrentRecordBuffer = cursor.FEditRecordBuffer = nullptr;
}

void Table::Open() {
  FreeBuffers();
  TORVFieldDefs fields;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;
  cursor.OpenTableByFieldDefs(fields, indexes, constraints);
  cursor.InternalInitFieldDefs();
  // Buffers are allocated after the open and the field setup, because their size depends on the
  // table's record layout.
  buffer = cursor.AllocateRecordBuffer();
  edit = cursor.AllocateRecordBuffer();
  cursor.FCurrentRecordBuffer = buffer;
  cursor.FEditRecordBuffer = edit;
}

void Table::Empty() {
  cursor.EmptyTable();
  Open();
}

void Table::Fill(const Row& row) {
  std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
  enginetest::SetIntField(*cursor.FFieldDefs, 0, buffer, row.i);
  const TORVFieldDef& s = *cursor.FFieldDefs->GetFieldDef(1);
  // Clearing the whole field first keeps a shorter text from inheriting a tail: "xy" over "abcdef"
  // would otherwise read back as "xycdef". Text beyond 40 bytes is cut, and an empty string is
  // stored as not null.
  std::memset(buffer + s.FMemoryOffset, 0, s.FMemoryDataSize);
  std::memcpy(buffer + s.FMemoryOffset, row.s.data(), std::min<std::size_t>(row.s.size(), 40));
  SetNullFlag(false, 1, buffer);
}

bool Table::Insert(const Row& row) {
  cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
  Fill(row);
  // An empty but present b still opens a stream and writes zero bytes; nullopt leaves the column
  // as InternalInitRecord set it.
  if (row.b) {
    TORVStream* blob = cursor.InternalCreateBlobStream(true, false, true, bomWrite, 2);
    blob->Write(row.b->data(), static_cast<std::int64_t>(row.b->size()));
  }
  cursor.InternalPost(true);
  return cursor.FErrorCode == 0;
}

void Table::Position(const TORVPageItemID& id) {
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = id;
  if (cursor.GetRecordBuffer(grmCurrent) != grrOK) cursor.InternalInitRecord(buffer, false);
  // The ID is set again because the fetch or the initialisation above may have moved it. The
  // bookmark in the buffer gets the same ID followed by a zero byte.
  cursor.CurrentRecordID = id;
  std::memcpy(buffer + cursor.FBookmarkOffset, &id, sizeof(id));
  buffer[cursor.FBookmarkOffset + sizeof(id)] = 0;
}

bool Table::Update(const TORVPageItemID& id, const Row& row) {
  Position(id);
  // The edit buffer takes the old record before Fill changes the current one, so both versions are
  // at hand when the update is posted.
  std::memcpy(edit, buffer, static_cast<std::size_t>(cursor.FRecordBufferSize));
  cursor.InternalEdit();
  if (cursor.FErrorCode != 0) return false;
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
  Position(id);
  cursor.InternalDelete();
  return cursor.FErrorCode == 0;
}

Row Table::Current() {
  Row row;
  const std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
  row.i = enginetest::IntField(*cursor.FFieldDefs, 0, buffer);
  const TORVFieldDef& s = *cursor.FFieldDefs->GetFieldDef(1);
  const char* text = reinterpret_cast<const char*>(buffer + s.FMemoryOffset);
  // A text of exactly 40 bytes need not end in a zero within the field, hence the bounded length.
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
  // InternalFirst stands before the first record, so the first grmNext fetches record one.
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(grmNext) == grrOK) rows.emplace_back(cursor.CurrentRecordID, Current());
  return rows;
}

std::uint8_t* Table::FirstDirectBlob(TORVPartialTemporaryBLOBDescriptor& descriptor) {
  cursor.InternalFirst();
  if (cursor.GetRecordBuffer(grmNext) != grrOK) throw std::runtime_error("no record");
  std::uint8_t* data = nullptr;
  Data().GetDirectBlobData(cursor, 2, data, reinterpret_cast<std::uint8_t*>(&descriptor), cursor.FCurrentRecordBuffer);
  return data;
}

void Table::CheckIndex() {
  const std::int32_t id = Data().FIndexManager->FIndexDefs->GetDef(0)->FObjectID;
  // The cast relies on the table having been created with its index, whose definition is the first
  // one.
  auto& index = static_cast<TORVBTreeRecordIndex&>(*Data().FIndexManager->OpenIndex(id));
  index.Tree(20127).CheckIntegrity(Data().SessionIDOf(&cursor));
}

std::vector<std::optional<std::int32_t>> Table::IndexOrder() {
  std::vector<std::optional<std::int32_t>> order;
  cursor.FIndexID = Data().FIndexManager->FIndexDefs->GetDef(0)->FObjectID;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(grmNext) == grrOK)
    order.push_back(enginetest::IntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer));
  // Back to no index, so that a later Rows call does not scan in index order.
  cursor.FIndexID = -1;
  return order;
}

}  // namespace memtest
