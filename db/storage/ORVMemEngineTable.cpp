// The memory table data: structure, record operations and BLOB blocks.
#include <algorithm>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVMemEngine.h"
#include "platform/rtl/ByteOrder.h"

namespace {

// The cursor's current record and its neighbour in the cursor's order,
// found before a delete so the cursor can move there afterwards.
bool FindNeighbour(TORVTableData& table, TORVCursor& cursor, TORVPageItemID& neighbour) {
  // The saved position serves twice: to start the backward try from the same record when there is
  // no next one, and to put the cursor back whatever the outcome.
  const auto position = cursor.SavePosition();
  std::uint8_t* const buffer = cursor.FCurrentRecordBuffer;
  // The moves below read records through the cursor, so it gets a scratch buffer that is as large
  // as the larger of the two sizes. The caller's record bytes stay as they were.
  std::vector<std::uint8_t> fresh(static_cast<std::size_t>(
      std::max(cursor.FRecordBufferSize, table.FRecordManager->FRecordBufferSize)));
  cursor.FCurrentRecordBuffer = fresh.data();
  bool found = false;
  try {
    found = table.GetRecordBuffer(cursor, grmNext) == grrOK;
    if (!found) {
      // The failed forward move may have shifted the cursor, so the backward move has to start
      // from the saved place again.
      cursor.RestorePosition(*position);
      found = table.GetRecordBuffer(cursor, grmPrior) == grrOK;
    }
    if (found) neighbour = cursor.CurrentRecordID;
  } catch (...) {
    // The buffer pointer must be put back before the exception leaves, because the scratch vector
    // dies with this function and the cursor would keep pointing into it.
    cursor.RestorePosition(*position);
    cursor.FCurrentRecordBuffer = buffer;
    throw;
  }
  // The search leaves no trace on the cursor: the caller still has to delete the original record
  // through CurrentRecordID.
  cursor.RestorePosition(*position);
  cursor.FCurrentRecordBuffer = buffer;
  return found;
}

}  // namespace

TORVMemoryTableData::TORVMemoryTableData(TORVDatabaseData* databaseData, std::int32_t allocRecordsBy)
    : TORVProcessTableData(databaseData),
      FAllocRecordsBy(allocRecordsBy),
      FMemoryPageManager(std::make_unique<TORVMemoryPageManager>()) {
  // FPageManager is a plain pointer to the object that FMemoryPageManager owns, so the two must be
  // changed together.
  FPageManager = FMemoryPageManager.get();
  FDisableTempFiles = true;
}

// The table is released in the destructor body, while the page manager still exists; members are
// destroyed after the body has run.
TORVMemoryTableData::~TORVMemoryTableData() { ReleaseTable(FMemoryPageManager.get()); }

void TORVMemoryTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TORVMemoryRecordManager>(GetRecordBufferSize(), FAllocRecordsBy);
}

void TORVMemoryTableData::CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs,
                                      TORVConstraintDefs& constraintDefs, TORVIndexDefs& indexDefs) {
  // EmptyTable takes FCSect again while this method holds it, so the lock has to be one that the
  // same thread can enter repeatedly.
  std::lock_guard lock(FDatabaseData->FCSect);
  if (FRecordManager) {
    // A table made again under the same name starts empty.
    EmptyTable(nullptr);
    // The old indexes go, and that change is applied, before BuildTable sets up the new structure.
    // Both calls use the same -2 session number as EmptyTable.
    FIndexManager->DropAllIndexes(-2);
    ApplyChanges(-2, false);
  }
  BuildTable(cursor, fieldDefs, constraintDefs, indexDefs, ORVErCreatingTableInMemoryTableDataCreateTable);
  // Indexes are created after BuildTable because they need the finished table. The changes are
  // then applied for the cursor's session, if it has one.
  FIndexManager->CreateIndexesByIndexDefs(&cursor);
  if (cursor.FSession) ApplyChanges(SessionIDOf(&cursor), InTransaction(&cursor));
}

void TORVMemoryTableData::EmptyTable(TORVCursor* /*cursor*/) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVTableData::EmptyTable(nullptr);
  // Stored and pending blocks alike: a buffer still naming one finds none.
  FBlobBlocks.clear();
  // The pending lists hold handle numbers, not blocks, so they must go together with the map
  // above. FNextHandle is not reset, which keeps old handles from matching blocks added later.
  FPendingBlocks.clear();
  if (FRecordManager) FRecordManager->Empty(-2);
  ApplyChanges(-2, false);
}

void TORVMemoryTableData::CloseTable(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  // Pending lists are keyed by the cursor's address. With all set to true this cursor's unstored
  // blocks are freed and its list is removed, so a later cursor at the same address inherits
  // nothing.
  ReleasePendingBlocks(cursor, true);
  TORVProcessTableData::CloseTable(cursor);
}

// --- Bitmaps -----------------------------------------------------------------------------

// Bitmap numbers are slots, so the bitmap must reach the last one.
std::int64_t TORVMemoryTableData::GetBitmapRecordCount(std::int32_t) {
  // The result depends on the last slot and not on how many records there are: with records in
  // slots 0, 3 and 7 it is 8, not 3. Without a record manager or records it is 0.
  return FRecordManager && FRecordManager->FRecordCount > 0 ? std::int64_t{Records().LastRecordID()} + 1 : 0;
}

void TORVMemoryTableData::GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) {
  // A memory record is addressed by its slot in PageNo, and PageItemNo stays 0, so the bitmap
  // number can be used directly.
  recordID = {static_cast<std::int32_t>(bitmapRecNo), 0};
}

bool TORVMemoryTableData::AllBitmapRecordsLive() const {
  return FRecordManager && static_cast<const TORVMemoryRecordManager&>(*FRecordManager).NoRecordsDeleted();
}

// --- BLOB blocks -----------------------------------------------------------------------------

std::uint32_t TORVMemoryTableData::HandleOf(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const {
  // The record holds a 32-bit little-endian handle at the field's memory offset, while the BLOB
  // bytes live in FBlobBlocks. The null flag is not looked at here, so callers must check it
  // themselves.
  return rtl::LoadLE<std::uint32_t>(recordBuffer + FFieldManager->FFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset);
}

void TORVMemoryTableData::SetHandle(std::uint8_t* recordBuffer, std::int32_t fieldNo, std::uint32_t handle) const {
  rtl::StoreLE(recordBuffer + FFieldManager->FFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset, handle);
}

TORVMemoryBlobBlock* TORVMemoryTableData::Block(std::uint32_t handle) const {
  // An unknown handle gives null instead of an error. Handle 0 is one of these, since AddBlock
  // refuses to hand it out, and it therefore serves as "no block".
  auto it = FBlobBlocks.find(handle);
  return it == FBlobBlocks.end() ? nullptr : it->second.get();
}

std::uint32_t TORVMemoryTableData::AddBlock(std::unique_ptr<TORVMemoryBlobBlock> block, const TORVCursor* owner) {
  // Handles are never reused, so a stale copy of a freed one finds nothing.
  if (FNextHandle == 0) throw EORVException(ORVErNoMoreBLOBHandles, "No more BLOB handles");
  // After 4294967295 has been handed out the counter wraps to 0, and the next call throws instead
  // of starting over with numbers that may still be in use.
  const std::uint32_t handle = FNextHandle++;
  FBlobBlocks.emplace(handle, std::move(block));
  // Recording the handle under its cursor is what lets ReleasePendingBlocks find the block if no
  // record ever takes it over.
  if (owner) FPendingBlocks[owner].push_back(handle);
  return handle;
}

void TORVMemoryTableData::ReleasePendingBlocks(const TORVCursor& cursor, bool all) {
  auto it = FPendingBlocks.find(&cursor);
  if (it == FPendingBlocks.end()) return;
  std::vector<std::uint32_t> named;
  // Unless everything is to go, handles that the cursor's buffer still names are collected first,
  // because those values may yet be stored.
  if (!all && cursor.FCurrentRecordBuffer)
    for (std::int32_t fieldNo : BlobFieldNumbers())
      if (!CheckNullFlag(fieldNo, cursor.FCurrentRecordBuffer))
        named.push_back(HandleOf(cursor.FCurrentRecordBuffer, fieldNo));
  // Suppose 5, 6 and 7 are pending, 5 has been stored and the buffer names 7. Then 5 leaves the
  // list but keeps its block, 6 is freed and leaves the list, and 7 stays. Handles freed elsewhere
  // find no block and simply drop out.
  std::erase_if(it->second, [&](std::uint32_t handle) {
    const TORVMemoryBlobBlock* block = Block(handle);
    if (!block || block->Stored) return true;
    if (std::find(named.begin(), named.end(), handle) != named.end()) return false;
    FreeBlock(handle);
    return true;
  });
  if (it->second.empty()) FPendingBlocks.erase(it);
}

void TORVMemoryTableData::FreeBlock(std::uint32_t handle) { FBlobBlocks.erase(handle); }

std::vector<std::int32_t> TORVMemoryTableData::BlobFieldNumbers() const {
  std::vector<std::int32_t> numbers;
  // The numbers are positions in the field definitions, the same ones that HandleOf and the null
  // flag functions take.
  const TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) numbers.push_back(i);
  return numbers;
}

const TORVMemoryBlobBlock* TORVMemoryTableData::FieldBlock(const std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                                           int nilCode) const {
  // A NULL field and a missing block are kept apart: the first returns null, the second throws
  // with the caller's error code. The returned block still belongs to FBlobBlocks, so it must not
  // be used after the handle is freed or the lock is given up.
  if (CheckNullFlag(fieldNo, recordBuffer)) return nullptr;
  const TORVMemoryBlobBlock* block = Block(HandleOf(recordBuffer, fieldNo));
  if (!block) throw EORVException(nilCode, "Nil pointer occured");
  return block;
}

void TORVMemoryTableData::SetFieldBlock(TORVCursor& cursor, std::int32_t fieldNo,
                                        std::unique_ptr<TORVMemoryBlobBlock> block) {
  std::uint8_t* recordBuffer = cursor.FCurrentRecordBuffer;
  // This sweep spares the block the buffer names at the moment, which is why the field's old block
  // is dealt with separately below. Its handle may stay in the pending list until a later sweep
  // finds no block for it.
  ReleasePendingBlocks(cursor, false);
  if (!CheckNullFlag(fieldNo, recordBuffer)) {
    const std::uint32_t old = HandleOf(recordBuffer, fieldNo);
    // A stored block stays with its record until the update is stored.
    if (const TORVMemoryBlobBlock* oldBlock = Block(old); oldBlock && !oldBlock->Stored) FreeBlock(old);
  }
  SetHandle(recordBuffer, fieldNo, block ? AddBlock(std::move(block), &cursor) : 0);
  // The move above leaves block empty in either case, so the handle just written decides: 0 sets
  // the field to NULL, another value clears the flag.
  SetNullFlag(!block && HandleOf(recordBuffer, fieldNo) == 0, fieldNo, recordBuffer);
}

// Makes sure that a record about to be stored does not share a stored block with another record;
// otherwise deleting one would take away the other's value. The own argument is the record's
// present content in an update, and null in an insert.
void TORVMemoryTableData::OwnBlobsOf(TORVCursor& cursor, const std::uint8_t* own) {
  std::uint8_t* recordBuffer = cursor.FCurrentRecordBuffer;
  ReleasePendingBlocks(cursor, false);
  for (std::int32_t fieldNo : BlobFieldNumbers()) {
    if (CheckNullFlag(fieldNo, recordBuffer)) continue;
    const TORVMemoryBlobBlock* block = Block(HandleOf(recordBuffer, fieldNo));
    if (!block) {
      // A handle that names no block (a stale copy) holds no value.
      SetHandle(recordBuffer, fieldNo, 0);
      SetNullFlag(true, fieldNo, recordBuffer);
      continue;
    }
    // A block that is not stored yet can be taken over as it is, without a copy.
    if (!block->Stored) continue;
    // In an update, an untouched field keeps its block. If the old record and the buffer both hold
    // handle 4, nothing is copied; if the buffer holds 9, a stored block that came from elsewhere,
    // it gets a copy under a new handle.
    if (own && !CheckNullFlag(fieldNo, own) && HandleOf(own, fieldNo) == HandleOf(recordBuffer, fieldNo)) continue;
    auto copy = std::make_unique<TORVMemoryBlobBlock>(*block);
    // The copy has to count as pending, or a sweep would take it for a stored block and leave it
    // behind when the operation fails.
    copy->Stored = false;
    SetHandle(recordBuffer, fieldNo, AddBlock(std::move(copy), &cursor));
  }
}

// Runs after the record itself has been stored, since it makes the new blocks permanent and
// destroys the old ones, and neither step is undone here.
void TORVMemoryTableData::StoreBlobsOf(const std::uint8_t* recordBuffer, const std::uint8_t* replaced) {
  for (std::int32_t fieldNo : BlobFieldNumbers()) {
    const bool isNull = CheckNullFlag(fieldNo, recordBuffer);
    // A NULL field counts as handle 0, which names no block and differs from the replaced handle,
    // so the old block is freed below.
    const std::uint32_t handle = isNull ? 0 : HandleOf(recordBuffer, fieldNo);
    if (TORVMemoryBlobBlock* block = Block(handle)) block->Stored = true;
    if (replaced && !CheckNullFlag(fieldNo, replaced)) {
      const std::uint32_t old = HandleOf(replaced, fieldNo);
      // With 4 replaced by 9, block 9 is now stored and block 4 goes. With 4 in both records the
      // block is still in use and must stay.
      if (old != handle) FreeBlock(old);
    }
  }
}

void TORVMemoryTableData::FreeStoredBlobsOf(const std::uint8_t* recordBuffer) {
  // The Stored flag is not checked, so the caller must pass the bytes of a record that is really
  // gone. DeleteRecord keeps a copy of them for this.
  for (std::int32_t fieldNo : BlobFieldNumbers())
    if (!CheckNullFlag(fieldNo, recordBuffer)) FreeBlock(HandleOf(recordBuffer, fieldNo));
}

void TORVMemoryTableData::WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo,
                                                       TORVStream& blobStream) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVCompressedBLOBStream& compressed = ORVCompressedBLOBStreamOf(blobStream);
  // A stream that was opened but not changed leaves the field, and its handle, alone.
  if (!blobStream.Modified() && !compressed.Modified()) return;
  // An empty value is kept as NULL, not as a block without data.
  if (compressed.Size() == 0) {
    SetFieldBlock(cursor, fieldNo, nullptr);
    return;
  }
  auto block = std::make_unique<TORVMemoryBlobBlock>();
  // The block keeps the compressed bytes; the block count and uncompressed size are stored beside
  // them because a reader needs both to set up its BLOB descriptor.
  block->NumBlocks = static_cast<std::int32_t>(compressed.BLOBDescriptor().NumBlocks);
  block->UncompressedSize = compressed.Size();
  TStream& data = *compressed.CompressedStream();
  const std::int64_t size = data.Size();
  block->Data.resize(static_cast<std::size_t>(size));
  // The stream may stand anywhere after writing, and the read below has to cover it from the first
  // byte.
  data.Seek(0, soBeginning);
  const std::int64_t read = data.Read(block->Data.data(), size);
  // A short read throws before SetFieldBlock is reached, so the field keeps its earlier value.
  if (read != size)
    throw EORVException(ORVErCannotReadStreamInWriteBLOBFieldToRecordBuffer,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {std::int64_t{0}, size, size, read});
  SetFieldBlock(cursor, fieldNo, std::move(block));
}

void TORVMemoryTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (CheckNullFlag(fieldNo, recordBuffer)) return;
  const std::uint32_t handle = HandleOf(recordBuffer, fieldNo);
  const TORVMemoryBlobBlock* block = Block(handle);
  // A stored block belongs to the record in the table, so the buffer's field is then left as it
  // is. The field becomes NULL only where a pending block was freed.
  if (!block || block->Stored) return;
  FreeBlock(handle);
  SetNullFlag(true, fieldNo, recordBuffer);
}

void TORVMemoryTableData::ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* recordBuffer) {
  std::lock_guard lock(FDatabaseData->FCSect);
  for (std::int32_t fieldNo : BlobFieldNumbers()) {
    if (CheckNullFlag(fieldNo, recordBuffer)) continue;
    const std::uint32_t handle = HandleOf(recordBuffer, fieldNo);
    // The handle and null flag stay in the buffer. Reading such a field afterwards raises the
    // error in FieldBlock, while OwnBlobsOf turns it into NULL.
    if (const TORVMemoryBlobBlock* block = Block(handle); block && !block->Stored) FreeBlock(handle);
  }
}

std::unique_ptr<TORVStream> TORVMemoryTableData::InternalCreateBlobStream(TORVCursor& cursor, bool toInsert,
                                                                          TORVBLOBOpenMode openMode,
                                                                          std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVBLOBDescriptor descriptor = ORVFieldBLOBDescriptor(*FFieldManager->FFieldDefs->GetFieldDef(fieldNo),
                                                         ORVErStreamBlockSizeInMemoryTableDataInternalCreateBlobStream);
  // The stream works on its own copy of the data, so edits do not reach the block; a changed value
  // comes back through WriteBLOBFieldToRecordBuffer.
  auto stored = std::make_unique<TORVTemporaryStream>(FDisableTempFiles);
  const TORVMemoryBlobBlock* block = nullptr;
  // For an insert or a write-only open the present value is not wanted, so it is not looked up,
  // and a stale handle cannot raise an error here.
  if (!toInsert && openMode != bomWrite && cursor.FCurrentRecordBuffer)
    block = FieldBlock(cursor.FCurrentRecordBuffer, fieldNo, ORVErNilPointerInMemoryTableDataInternalCreateBlobStream);
  if (block) {
    descriptor.NumBlocks = block->NumBlocks;
    descriptor.UncompressedSize = block->UncompressedSize;
    SaveDataToStream(block->Data.data(), static_cast<std::int64_t>(block->Data.size()), *stored,
                     ORVErCannotReadStreamInWriteBLOBFieldToRecordBuffer);
    stored->Seek(0, soBeginning);
  }
  // The third argument is true when there was no block to load: a new record, a write-only open,
  // no record buffer or a NULL field.
  return std::make_unique<TORVLocalBLOBStream>(std::move(stored), descriptor, block == nullptr, fieldNo, openMode,
                                               &cursor);
}

void TORVMemoryTableData::GetDirectBlobData(TORVCursor&, std::int32_t fieldNo, std::uint8_t*& data,
                                            std::uint8_t* blobDescriptor, const std::uint8_t* recordBuffer) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVPartialTemporaryBLOBDescriptor descriptor;
  // For a NULL field the caller gets a null pointer and a descriptor with its default values.
  data = nullptr;
  if (const TORVMemoryBlobBlock* block = FieldBlock(recordBuffer, fieldNo, ORVErNilPointerInGetDirectBlobData)) {
    descriptor.NumBlocks = block->NumBlocks;
    descriptor.UncompressedSize = block->UncompressedSize;
    descriptor.CompressedSize = static_cast<std::int64_t>(block->Data.size());
    // The caller receives its own array and must hand it to FreeDirectBlobData. Being a copy, it
    // stays valid when the block is freed.
    data = new std::uint8_t[std::max<std::size_t>(block->Data.size(), 1)];
    std::memcpy(data, block->Data.data(), block->Data.size());
  }
  std::memcpy(blobDescriptor, &descriptor, sizeof descriptor);
}

void TORVMemoryTableData::SetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                                            const std::uint8_t* blobDescriptor, std::uint8_t* /*recordBuffer*/) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVPartialTemporaryBLOBDescriptor descriptor;
  // The descriptor travels as plain bytes, so it is copied into a local object instead of being
  // read through a cast pointer that might not be aligned.
  std::memcpy(&descriptor, blobDescriptor, sizeof descriptor);
  // A size of zero or less means NULL, and data is not touched in that case.
  if (descriptor.CompressedSize <= 0) {
    SetFieldBlock(cursor, fieldNo, nullptr);
    return;
  }
  auto block = std::make_unique<TORVMemoryBlobBlock>();
  block->NumBlocks = descriptor.NumBlocks;
  block->UncompressedSize = descriptor.UncompressedSize;
  // The bytes are copied, so the caller keeps ownership of data. The value goes into the cursor's
  // current record buffer; the buffer parameter is ignored.
  block->Data.assign(data, data + descriptor.CompressedSize);
  SetFieldBlock(cursor, fieldNo, std::move(block));
}

void TORVMemoryTableData::FreeDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*& data, std::uint8_t*,
                                             std::uint8_t*) {
  // Matches the array new in GetDirectBlobData. Null is accepted, and resetting the pointer makes
  // a second call harmless.
  delete[] data;
  data = nullptr;
}

// --- Record operations ------------------------------------------------------------------------

bool TORVMemoryTableData::InsertRecord(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!FRecordManager) throw EORVException(ORVErMemoryTableDataInsertRecordNilRecordManager, "Nil pointer occured");
  if (!cursor.FCurrentRecordBuffer)
    throw EORVException(ORVErMemoryTableDataInsertRecordNilCurrentRecordBuffer, "Nil pointer occured");
  const std::int32_t sessionID = SessionIDOf(&cursor);
  return ORVRunRecordOperation(ChangeContext(cursor), [&] {
    std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
    // Must come before AddRecord, because it may write new handles into the buffer and the stored
    // record has to carry them. With no own record, each stored block that the buffer names is
    // copied.
    OwnBlobsOf(cursor, nullptr);
    if (!Records().AddRecord(sessionID, buffer, cursor.CurrentRecordID)) return false;
    cursor.CurrentRecordID.PageItemNo = 0;
    ShowOrHideInBitmap(cursor);
    // The record is added before its keys, so the keys can refer to its slot. The function passed
    // here takes the record out again if the keys cannot be inserted.
    InsertKeysOrUndo(cursor, [&] { Records().DeleteRecord(sessionID, cursor.CurrentRecordID); });
    // Until this point the blocks are still pending, so an insert that fails earlier leaves them
    // to ReleasePendingBlocks.
    StoreBlobsOf(buffer, nullptr);
    cursor.FirstPosition = cursor.LastPosition = false;
    return true;
  });
}

bool TORVMemoryTableData::CanAppendRecords() const {
  // AppendRecord writes no index keys, checks no constraints and does no BLOB handling, so a table
  // qualifies only when it has no indexes or constraints and its fields are stored as given.
  // Missing definitions count as a no.
  return FieldsStoredAsGiven() && FIndexManager && FIndexManager->FIndexDefs &&
         FIndexManager->FIndexDefs->GetCount() == 0 && FConstraintManager && FConstraintManager->FConstraintDefs &&
         FConstraintManager->FConstraintDefs->GetCount() == 0;
}

bool TORVMemoryTableData::AppendRecord(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  // The conditions of CanAppendRecords are not checked again here; the caller has to have asked
  // first.
  if (!cursor.FCurrentRecordBuffer ||
      !Records().AddRecord(SessionIDOf(&cursor), cursor.FCurrentRecordBuffer, cursor.CurrentRecordID))
    return false;
  cursor.CurrentRecordID.PageItemNo = 0;
  ShowOrHideInBitmap(cursor);
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

bool TORVMemoryTableData::UpdateRecord(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!FRecordManager) throw EORVException(ORVErMemoryTableDataUpdateRecordNilRecordManager, "Nil pointer occured");
  if (!cursor.FCurrentRecordBuffer)
    throw EORVException(ORVErMemoryTableDataUpdateRecordNilCurrentRecordBuffer, "Nil pointer occured");
  const std::int32_t sessionID = SessionIDOf(&cursor);
  // A deleted record is not brought back by an update.
  const std::uint8_t* stored = Records().Record(cursor.CurrentRecordID.PageNo);
  if (!stored) return false;
  // The old bytes are copied before the store overwrites them: OwnBlobsOf compares handles with
  // them, and StoreBlobsOf later frees the blocks they name.
  const std::vector<std::uint8_t> replaced(stored, stored + FRecordManager->FRecordBufferSize);
  return ORVRunRecordOperation(ChangeContext(cursor), [&] {
    std::uint8_t* buffer = cursor.FCurrentRecordBuffer;
    OwnBlobsOf(cursor, replaced.data());
    // The index manager is called on both sides of the store, with true before and false after.
    // The second call runs even if the store returned false, so the pair stays complete.
    FIndexManager->UpdateRecord(cursor, true);
    const bool stored = Records().UpdateRecord(sessionID, buffer, cursor.CurrentRecordID);
    FIndexManager->UpdateRecord(cursor, false);
    if (!stored) return false;
    // Old blocks are freed only once the new record is in place; a store that returned false has
    // left through the line above with them intact.
    StoreBlobsOf(buffer, replaced.data());
    ShowOrHideInBitmap(cursor);
    return true;
  });
}

bool TORVMemoryTableData::DeleteRecord(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!FRecordManager) throw EORVException(ORVErNilPointerInMemoryTableDataDeleteRecord, "Nil pointer occured");
  const std::int32_t sessionID = SessionIDOf(&cursor);
  const std::uint8_t* stored = Records().Record(cursor.CurrentRecordID.PageNo);
  if (!stored) return false;
  // The handles are needed after the record has been deleted, so its bytes are copied now.
  const std::vector<std::uint8_t> record(stored, stored + FRecordManager->FRecordBufferSize);
  TORVPageItemID neighbour{0, 0};
  // The neighbour is looked up while the record still has its place in the cursor's order.
  // FDeleteWithoutNeighbour skips that search.
  const bool hasNeighbour = !cursor.FDeleteWithoutNeighbour && FindNeighbour(*this, cursor, neighbour);
  return ORVRunRecordOperation(ChangeContext(cursor), [&] {
    // Keys are removed while the record is still in the table and CurrentRecordID still names it.
    FIndexManager->DeleteRecord(cursor);
    // The state before the delete is kept to tell below whether the cursor's bitmap was up to
    // date.
    const std::int32_t tableState = FRecordManager->FTableState;
    if (!Records().DeleteRecord(sessionID, cursor.CurrentRecordID)) return false;
    // Only now that the record is gone do its blocks go.
    FreeStoredBlobsOf(record.data());
    if (TORVRecordBitmap* bitmap = cursor.FRecordBitmap.get(); bitmap && bitmap->FActive) {
      if (!bitmap->FIndexBased) bitmap->HideRecord(cursor.CurrentRecordID);
      // If the delete takes the table state from 12 to 13, a bitmap at 12 was current and moves on
      // to 13. One at 11 had already missed a change and keeps its old number, as does the bitmap
      // of a cursor with distinct applied.
      if (bitmap->FTableState == tableState && !cursor.IsDistinctApplied())
        bitmap->FTableState = FRecordManager->FTableState;
    }
    // With no neighbour to go to, the cursor is marked as standing at the first position.
    // CurrentRecordID changes last because the steps above still need the deleted record's slot.
    cursor.FirstPosition = !hasNeighbour;
    cursor.LastPosition = false;
    if (hasNeighbour) cursor.CurrentRecordID = neighbour;
    return true;
  });
}

void TORVMemoryTableData::InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!FRecordManager) throw EORVException(ORVErNilPointerInMemoryTableDataInternalSetRecNo, "Nil pointer occured");
  // Record numbers start at 1 and FindRecord counts from 0, so record 1 looks for position 0. A
  // negative result leaves the cursor where it was.
  const std::int64_t slot = Records().FindRecord(recNo - 1);
  if (slot >= 0) cursor.CurrentRecordID = {static_cast<std::int32_t>(slot), 0};
}

std::int64_t TORVMemoryTableData::InternalGetRecNo(TORVCursor& cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!FRecordManager) throw EORVException(ORVErNilPointerInMemoryTableDataInternalGetRecNo, "Nil pointer occured");
  // Turns the slot into a position in the table, since the two can differ when there are gaps
  // between records.
  return Records().GetTablePositionByRecordID(cursor.CurrentRecordID.PageNo);
}

std::int64_t TORVMemoryTableData::InternalGetRecordCount(TORVCursor&) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (!FRecordManager)
    throw EORVException(ORVErNilPointerInMemoryTableDataInternalGetRecordCount, "Nil pointer occured");
  // The cursor plays no part, so its bitmap does not change the result. GetBitmapRecordCount goes
  // by the last slot instead and can be larger.
  return FRecordManager->FRecordCount;
}
