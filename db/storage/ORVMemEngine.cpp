// The shared pieces of the process databases and the memory record manager.
#include "db/storage/ORVMemEngine.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"

// --- Process tables ------------------------------------------------------------------------

void TORVProcessTableData::CreateIndexManager(TORVIndexDefs& indexDefs) {
  TORVTableData::CreateIndexManager(indexDefs);
  FIndexManager->FTemporaryPageManager = FPageManager;
}

// Called while the derived table still exists, since EmptyTable is virtual and the page manager
// must outlive the indexes. The steps go from contents to index pages to managers, and an error in
// an early one does not stop the managers from being released.
void TORVProcessTableData::ReleaseTable(TORVPageManager* pageManager) noexcept {
  try {
    if (FRecordManager) EmptyTable(nullptr);
    if (FIndexManager) FIndexManager->DropAllIndexes(-2);
    if (pageManager) pageManager->ApplyChanges(-2);
  } catch (...) {
    // Everything below goes with the table anyway.
  }
  // The indexes work on the page manager while they close.
  FIndexManager.reset();
  FRecordManager.reset();
}

void TORVProcessTableData::OpenTable(TORVCursor& cursor) {
  FTableName = cursor.FTableName;
  TORVTableData::OpenTable(cursor);
}

bool TORVProcessTableData::InTransaction(const TORVCursor* cursor) const {
  return cursor && cursor->FSession && cursor->FSession->FInTransaction;
}

void TORVProcessTableData::AddIndex(TORVIndexDef& indexDef, TORVCursor* cursor) {
  // The lock covers the base call and ApplyChanges together, so another thread taking it meets the
  // index and its page changes as one step.
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVTableData::AddIndex(indexDef, cursor);
  ApplyChanges(SessionIDOf(cursor), InTransaction(cursor));
}

void TORVProcessTableData::DeleteIndex(std::int32_t indexID, TORVCursor* cursor) {
  std::lock_guard lock(FDatabaseData->FCSect);
  TORVTableData::DeleteIndex(indexID, cursor);
  ApplyChanges(SessionIDOf(cursor), InTransaction(cursor));
}

void TORVProcessTableData::DeleteTable(TORVCursor* cursor, bool designMode) {
  TORVTableData::DeleteTable(cursor, designMode);
  if (designMode && !FCursorList.empty()) return;
  FDatabaseData->FreeTableData(this);
}

std::int64_t TORVProcessTableData::LastAutoincValue(std::int32_t fieldNo, TORVBaseSession* session) {
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

void TORVProcessTableData::BuildTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs,
                                      TORVConstraintDefs& constraintDefs, TORVIndexDefs& indexDefs,
                                      int noFieldsCode) {
  // Checked before anything is built, so a table without fields leaves this object as it was.
  if (fieldDefs.GetCount() == 0) throw EORVException(noFieldsCode, "Error creating table - no fields were specified");
  FTableName = cursor.FTableName;
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager();
  InitCursor(cursor);
}

TORVChangeContext TORVProcessTableData::ChangeContext(TORVCursor& cursor) {
  const std::int32_t sessionID = SessionIDOf(&cursor);
  TORVChangeContext context;
  context.InTransaction = InTransaction(&cursor);
  // The closures keep the session ID by value and do not need the cursor again, but they hold this
  // table data by pointer and must not outlive it.
  context.Apply = [this, sessionID] { ApplyChanges(sessionID, false); };
  context.Cancel = [this, sessionID] { CancelChanges(sessionID, false); };
  return context;
}

void TORVProcessTableData::InsertKeysOrUndo(TORVCursor& cursor, const std::function<void()>& removeRecord) {
  try {
    FIndexManager->InsertRecord(cursor);
  } catch (...) {
    // Records are not transactional: the record and the keys it got go
    // again here, or they would stay without the rest.
    for (auto& index : FIndexManager->FOpenIndexList) {
      try {
        index->DeleteRecord(&cursor);
      } catch (...) {
        // This index never got the key.
      }
    }
    removeRecord();
    throw;
  }
}

bool TORVProcessTableData::FieldsStoredAsGiven() const {
  if (!FRecordManager || !FFieldManager || !FFieldManager->FFieldDefs) return false;
  const TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    const TORVFieldDef& def = *defs.GetFieldDef(i);
    if (def.IsAutoinc() || IsBLOBFieldType(def.FBaseFieldType)) return false;
  }
  return true;
}

void TORVProcessTableData::ShowOrHideInBitmap(TORVCursor& cursor) {
  if (!cursor.FRecordBitmap || !cursor.FRecordBitmap->FActive || cursor.FRecordBitmap->FIndexBased) return;
  if (IsRecordVisible(cursor))
    cursor.FRecordBitmap->ShowRecord(cursor.CurrentRecordID);
  else
    cursor.FRecordBitmap->HideRecord(cursor.CurrentRecordID);
}

TORVProcessDatabaseData::TORVProcessDatabaseData(const std::string& name) {
  FDatabaseName = name;
  FKey.Identity = name;
}

// The base frees the table data; each table data's destructor empties it.
TORVProcessDatabaseData::~TORVProcessDatabaseData() = default;

std::int32_t TORVProcessDatabaseData::GetNewObjectId() {
  std::lock_guard lock(FCSect);
  return ++FLastObjectID;
}

void TORVProcessDatabaseData::Commit(std::int32_t sessionID, bool /*doFlushBuffers*/) {
  std::lock_guard lock(FCSect);
  // The session still has FInTransaction set at this point, so false is passed to have its page
  // changes stored now instead of held.
  for (const auto& tableData : FTableDataList) tableData->ApplyChanges(sessionID, false);
}

void TORVProcessDatabaseData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  for (const auto& tableData : FTableDataList) {
    tableData->CancelChanges(sessionID, false);
    tableData->Rollback(sessionID);
  }
}

// --- Memory records ------------------------------------------------------------------------

namespace {

// Counts the live slots a flag byte stands for, since a set bit means deleted: 0xFF gives 0, and
// 0xF5 (11110101) gives 2, for bits 1 and 3.
constexpr std::array<std::uint8_t, 256> ZeroBitsTable() {
  std::array<std::uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int zeros = 0;
    for (int bit = 0; bit < 8; ++bit) zeros += (value >> bit) & 1 ? 0 : 1;
    table[value] = static_cast<std::uint8_t>(zeros);
  }
  return table;
}

}  // namespace

const std::array<std::uint8_t, 256> TORVMemoryRecordManager::FBitsTable = ZeroBitsTable();

TORVMemoryRecordManager::TORVMemoryRecordManager(std::int32_t recordSize, std::int32_t allocRecordsBy) {
  if (recordSize <= 0)
    throw EORVException(ORVErInvalidRecordSizeInTORVMemoryRecordManager, "Invalid record size = %d", {recordSize});
  FRecordBufferSize = recordSize;
  constexpr std::int64_t kBlockBytes = 64 * 1024;
  // Rounding to a power of two lets Slot() split a slot number by shift and mask. With 100-byte
  // records and 1000 asked for, 65536 / 100 = 655 slots fit, so the block gets 512 and FBlockShift
  // is 9. A record over 64 KiB makes this 0, and the loop leaves one slot per block.
  const std::int64_t wanted = std::min<std::int64_t>(std::max(allocRecordsBy, 1), kBlockBytes / recordSize);
  while ((std::int64_t{2} << FBlockShift) <= wanted) ++FBlockShift;
  FBlockMask = (std::int64_t{1} << FBlockShift) - 1;
}

TORVMemoryRecordManager::~TORVMemoryRecordManager() = default;

bool TORVMemoryRecordManager::IsDeleted(std::int64_t slot) const { return CheckNullFlag(static_cast<std::int32_t>(slot), FDeleteFlagBuffer.data()); }

void TORVMemoryRecordManager::SetDeleted(std::int64_t slot, bool deleted) {
  SetNullFlag(deleted, static_cast<std::int32_t>(slot), FDeleteFlagBuffer.data());
}

bool TORVMemoryRecordManager::IsLive(std::int64_t slot) const {
  // An empty table has first and last both 0, so without the count slot 0 would pass the range
  // test and its flag be read, perhaps from an empty buffer.
  return FRecordCount > 0 && slot >= FFirstRecordID && slot <= FLastRecordID && !IsDeleted(slot);
}

const std::uint8_t* TORVMemoryRecordManager::Record(std::int64_t slot) const {
  return IsLive(slot) ? Slot(slot) : nullptr;
}

void TORVMemoryRecordManager::Empty(std::int32_t /*sessionID*/) {
  std::vector<std::unique_ptr<std::uint8_t[]>>().swap(FBlocks);
  std::vector<std::uint8_t>().swap(FDeleteFlagBuffer);
  FAllocatedRecordCount = 0;
  FRecordCount = 0;
  FFirstRecordID = FLastRecordID = 0;
}

// A new record takes slot 0 in an empty table, else the slot after the last live one. Running out
// of memory or of 32-bit slot numbers gives false, with the records and their count unchanged.
bool TORVMemoryRecordManager::AddRecord(std::int32_t, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) {
  try {
    const std::int64_t slot = FRecordCount == 0 ? 0 : std::int64_t{FLastRecordID} + 1;
    if (slot >= FAllocatedRecordCount) {
      const std::int64_t allocated =
          std::min<std::int64_t>(std::int64_t{FAllocatedRecordCount} + FBlockMask + 1, INT32_MAX);
      if (slot >= allocated) return false;
      // Never-used slots count as deleted, so the counts skip them.
      FDeleteFlagBuffer.resize(static_cast<std::size_t>((allocated + 7) / 8), 0xFF);
      // The flag bytes grow first and the allocated count is raised last, so an allocation failure
      // at either step leaves a state the next call can continue from: the same resize then
      // changes nothing.
      FBlocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(
          static_cast<std::size_t>((FBlockMask + 1) * FRecordBufferSize)));
      FAllocatedRecordCount = static_cast<std::int32_t>(allocated);
    }
    std::memcpy(Slot(slot), recordBuffer, FRecordBufferSize);
    SetDeleted(slot, false);
    const auto slot32 = static_cast<std::int32_t>(slot);
    FFirstRecordID = FRecordCount == 0 ? slot32 : std::min(FFirstRecordID, slot32);
    FLastRecordID = FRecordCount == 0 ? slot32 : std::max(FLastRecordID, slot32);
    ++FRecordCount;
    ++FTableState;
    recordID = {slot32, 0};
    return true;
  } catch (...) {
    return false;
  }
}

bool TORVMemoryRecordManager::UpdateRecord(std::int32_t, const std::uint8_t* recordBuffer,
                                           const TORVPageItemID& recordID) {
  if (!IsLive(recordID.PageNo)) return false;
  std::memcpy(Slot(recordID.PageNo), recordBuffer, FRecordBufferSize);
  ++FTableState;
  return true;
}

bool TORVMemoryRecordManager::DeleteRecord(std::int32_t, const TORVPageItemID& recordID) {
  const std::int32_t slot = recordID.PageNo;
  if (!IsLive(slot)) return false;
  SetDeleted(slot, true);
  --FRecordCount;
  if (FRecordCount == 0) {
    // Both ends return to 0, and the next AddRecord starts again at slot 0.
    FFirstRecordID = FLastRecordID = 0;
  } else {
    // The ends must stay on live slots, because navigation returns them directly. With slots 0 to
    // 5 and 1 deleted earlier, deleting 0 moves the first to 2. A live record remains, so neither
    // loop can run past the slots.
    if (slot == FFirstRecordID)
      while (IsDeleted(FFirstRecordID)) ++FFirstRecordID;
    if (slot == FLastRecordID)
      while (IsDeleted(FLastRecordID)) --FLastRecordID;
  }
  FNoRecordsDeleted = false;
  ++FTableState;
  return true;
}

void TORVMemoryRecordManager::GetRecordBuffer(std::int32_t, TORVNavigationInfo& info) {
  int edge = -1;
  if (!ORVNavigationStart(info, FRecordCount, edge)) return;
  std::int64_t slot = info.RecordID.PageNo;
  if (edge >= 0) {
    slot = edge == 1 ? FLastRecordID : FFirstRecordID;
  } else if (info.GetRecordMode == grmCurrent) {
    if (!IsLive(slot)) info.GetRecordResult = grrError;
  } else if (info.GetRecordMode == grmNext) {
    // A step from a slot deleted meanwhile goes on from where it was.
    slot = std::max<std::int64_t>(slot + 1, FFirstRecordID);
    while (slot <= FLastRecordID && IsDeleted(slot)) ++slot;
    if (slot > FLastRecordID) info.GetRecordResult = grrEOF;
  } else {
    // The mirror of the forward step: a position past the last live slot, left by deletes at the
    // end, is pulled back to it. With the last at 4, a step back from 7 gives min(6, 4) = 4.
    slot = std::min<std::int64_t>(slot - 1, FLastRecordID);
    while (slot >= FFirstRecordID && IsDeleted(slot)) --slot;
    if (slot < FFirstRecordID) info.GetRecordResult = grrBOF;
  }
  // A step that found no record leaves RecordID and the position flags as they stand, so a later
  // step can start from the same place.
  if (info.GetRecordResult != grrOK) return;
  if (!info.RecordBuffer) throw EORVException(ORVErRetrievingRecordInGetRecordBuffer, "Error retrieving record");
  std::memcpy(info.RecordBuffer, Slot(slot), FRecordBufferSize);
  info.RecordID = {static_cast<std::int32_t>(slot), 0};
  info.FirstPosition = info.LastPosition = false;
}

std::int32_t TORVMemoryRecordManager::CompareRecordID(const TORVPageItemID& recordID1,
                                                      const TORVPageItemID& recordID2) {
  return recordID1.PageNo > recordID2.PageNo ? 1 : recordID1.PageNo < recordID2.PageNo ? -1 : 0;
}

std::int64_t TORVMemoryRecordManager::GetApproximateRecNo(std::int32_t, const TORVPageItemID& recordID) {
  const std::int64_t slot = recordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
  if (FRecordCount == 1) return 1;
  // Halves round to even (the default rounding mode).
  const double estimate = std::nearbyint(static_cast<double>(slot - FFirstRecordID) /
                                         static_cast<double>(FRecordCount) * (FLastRecordID - FFirstRecordID));
  // With many slots deleted the estimate could pass the count.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(estimate) + 1, 1, FRecordCount);
}

// Turns a 0-based count into a slot. Until the first delete the slots run without gaps from 0, so
// n is the slot itself; afterwards whole flag bytes are skipped by their live counts.
std::int64_t TORVMemoryRecordManager::FindRecord(std::int64_t n) const {
  if (n < 0 || n > FRecordCount) return -1;
  if (FNoRecordsDeleted) return n;
  std::int64_t seen = 0;
  for (std::size_t byte = 0; byte < FDeleteFlagBuffer.size(); ++byte) {
    const std::uint8_t flags = FDeleteFlagBuffer[byte];
    // The test passes over a byte whose live slots all precede the wanted one. For n = 1 and a
    // first byte of 0xF5, 0 + 2 <= 1 fails, and the bit loop meets bit 1 as number 0 and bit 3 as
    // number 1, so slot 3 is returned.
    if (seen + FBitsTable[flags] <= n) {
      seen += FBitsTable[flags];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if (flags & (1u << bit)) continue;
      if (seen++ == n) return static_cast<std::int64_t>(byte) * 8 + bit;
    }
  }
  // n = count: the slot after the last record, which names no record.
  return std::int64_t{FLastRecordID} + 1;
}

std::int64_t TORVMemoryRecordManager::GetTablePositionByRecordID(std::int64_t slot) const {
  if (slot < 0 || slot >= FAllocatedRecordCount) return -1;
  if (FNoRecordsDeleted) return slot + 1;
  std::int64_t live = 0;
  const auto lastByte = static_cast<std::size_t>(slot / 8);
  // Whole bytes come from the table, the last byte's slots one by one. With slots 0 to 9 filled
  // and 0 and 2 deleted, slot 9 gets 6 from byte 0 and 2 from slots 8 and 9, so 8. A deleted slot
  // gets the number of the live record before it.
  for (std::size_t byte = 0; byte < lastByte; ++byte) live += FBitsTable[FDeleteFlagBuffer[byte]];
  for (std::int64_t s = std::int64_t(lastByte) * 8; s <= slot; ++s) live += IsDeleted(s) ? 0 : 1;
  return live;
}

// --- The memory database --------------------------------------------------------------------

TORVMemoryDatabaseData::TORVMemoryDatabaseData() : TORVProcessDatabaseData("MEMORY") {}

void TORVMemoryDatabaseData::ConnectSession(TORVBaseSession& session) {
  TORVDatabaseData::ConnectSession(session);
  // Set after the base call so that 0 stands whatever ID that gave; commits and rollbacks of all
  // memory sessions thus name the same ID.
  session.FSessionID = 0;
}

TORVTableData* TORVMemoryDatabaseData::CreateTableData(TORVCursor& cursor) {
  // The 1000 is rounded down to blocks of 512 slots for records up to 128 bytes, and larger
  // records get fewer.
  auto tableData = std::make_unique<TORVMemoryTableData>(this, 1000);
  tableData->FTableName = cursor.FTableName;
  return AddTableData(std::move(tableData));
}
