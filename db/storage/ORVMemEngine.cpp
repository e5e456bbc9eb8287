#include "db/storage/ORVMemEngine.h"

#include "db/core/ORVExcept.h"

namespace {
[[noreturn]] void NotBuilt() { throw EORVException(30040, "Memory engine: not built yet"); }
}  // namespace

TORVTableBLOBStream::TORVTableBLOBStream(std::unique_ptr<TORVStream> storedBytes, const TORVBLOBDescriptor&, bool,
                                         std::int32_t fieldNo, TORVBLOBOpenMode openMode, TORVCursor* cursor)
    : FStoredBytes(std::move(storedBytes)), FFieldNo(fieldNo), FOpenMode(openMode), FCursor(cursor) {
  NotBuilt();
}
TORVTableBLOBStream::~TORVTableBLOBStream() = default;
std::int64_t TORVTableBLOBStream::Read(void*, std::int64_t) { NotBuilt(); }
std::int64_t TORVTableBLOBStream::Write(const void*, std::int64_t) { NotBuilt(); }
std::int64_t TORVTableBLOBStream::Seek(std::int64_t, TSeekOrigin) { NotBuilt(); }
void TORVTableBLOBStream::SetSize(std::int64_t) { NotBuilt(); }
std::int64_t TORVTableBLOBStream::Size() { NotBuilt(); }
TORVCompressedBLOBStream& ORVCompressedBLOBStreamOf(TORVStream&) { NotBuilt(); }
TORVBLOBDescriptor ORVFieldBLOBDescriptor(const TORVFieldDef&, int) { NotBuilt(); }

void TORVProcessTableData::CreateIndexManager(TORVIndexDefs&) { NotBuilt(); }
void TORVProcessTableData::OpenTable(TORVCursor&) { NotBuilt(); }
void TORVProcessTableData::AddIndex(TORVIndexDef&, TORVCursor*) { NotBuilt(); }
void TORVProcessTableData::DeleteIndex(std::int32_t, TORVCursor*) { NotBuilt(); }
void TORVProcessTableData::DeleteTable(TORVCursor*, bool) { NotBuilt(); }
std::int64_t TORVProcessTableData::LastAutoincValue(std::int32_t, TORVBaseSession*) { NotBuilt(); }
void TORVProcessTableData::BuildTable(TORVCursor&, TORVFieldDefs&, TORVConstraintDefs&, TORVIndexDefs&, int) {
  NotBuilt();
}
TORVChangeContext TORVProcessTableData::ChangeContext(TORVCursor&, bool*) { NotBuilt(); }
void TORVProcessTableData::ShowOrHideInBitmap(TORVCursor&) { NotBuilt(); }
bool TORVProcessTableData::InTransaction(const TORVCursor*) const { NotBuilt(); }

TORVProcessDatabaseData::TORVProcessDatabaseData(const std::string& name, int nilCode) : FNilCode(nilCode) {
  FDatabaseName = name;
}
TORVProcessDatabaseData::~TORVProcessDatabaseData() = default;
std::int32_t TORVProcessDatabaseData::GetNewObjectId() { NotBuilt(); }

const std::array<std::uint8_t, 256> TORVMemoryRecordManager::FBitsTable{};
TORVMemoryRecordManager::TORVMemoryRecordManager(std::int32_t, std::int32_t allocRecordsBy)
    : FAllocRecordsBy(allocRecordsBy) {
  NotBuilt();
}
TORVMemoryRecordManager::~TORVMemoryRecordManager() = default;
void TORVMemoryRecordManager::Empty(std::int32_t) { NotBuilt(); }
bool TORVMemoryRecordManager::AddRecord(std::int32_t, const std::uint8_t*, TORVPageItemID&) { NotBuilt(); }
bool TORVMemoryRecordManager::UpdateRecord(std::int32_t, const std::uint8_t*, const TORVPageItemID&) { NotBuilt(); }
bool TORVMemoryRecordManager::DeleteRecord(std::int32_t, const TORVPageItemID&) { NotBuilt(); }
void TORVMemoryRecordManager::GetRecordBuffer(std::int32_t, TORVNavigationInfo&) { NotBuilt(); }
std::int32_t TORVMemoryRecordManager::CompareRecordID(const TORVPageItemID&, const TORVPageItemID&) { NotBuilt(); }
std::int64_t TORVMemoryRecordManager::GetApproximateRecNo(std::int32_t, const TORVPageItemID&) { NotBuilt(); }
std::int64_t TORVMemoryRecordManager::FindRecord(std::int64_t) const { NotBuilt(); }
std::int64_t TORVMemoryRecordManager::GetTablePositionByRecordID(std::int64_t) const { NotBuilt(); }
bool TORVMemoryRecordManager::IsLive(std::int64_t) const { NotBuilt(); }
const std::uint8_t* TORVMemoryRecordManager::Record(std::int64_t) const { NotBuilt(); }
bool TORVMemoryRecordManager::IsDeleted(std::int64_t) const { NotBuilt(); }
void TORVMemoryRecordManager::SetDeleted(std::int64_t, bool) { NotBuilt(); }

TORVMemoryTableData::TORVMemoryTableData(TORVDatabaseData* databaseData, std::int32_t allocRecordsBy)
    : TORVProcessTableData(databaseData), FAllocRecordsBy(allocRecordsBy) {}
TORVMemoryTableData::~TORVMemoryTableData() = default;
void TORVMemoryTableData::CreateRecordManager() { NotBuilt(); }
void TORVMemoryTableData::CreateTable(TORVCursor&, TORVFieldDefs&, TORVConstraintDefs&, TORVIndexDefs&) { NotBuilt(); }
void TORVMemoryTableData::EmptyTable(TORVCursor*) { NotBuilt(); }
std::int64_t TORVMemoryTableData::GetBitmapRecordCount(std::int32_t) { NotBuilt(); }
void TORVMemoryTableData::GetRecordIDByBitmapRecNo(TORVPageItemID&, std::int64_t) { NotBuilt(); }
bool TORVMemoryTableData::AllBitmapRecordsLive() const { NotBuilt(); }
void TORVMemoryTableData::WriteBLOBFieldToRecordBuffer(TORVCursor&, std::int32_t, TORVStream&) { NotBuilt(); }
void TORVMemoryTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t*, std::int32_t) { NotBuilt(); }
void TORVMemoryTableData::ClearBlobsCacheInRecordBuffer(std::uint8_t*) { NotBuilt(); }
void TORVMemoryTableData::ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t*) { NotBuilt(); }
std::unique_ptr<TORVStream> TORVMemoryTableData::InternalCreateBlobStream(TORVCursor&, bool, TORVBLOBOpenMode,
                                                                          std::int32_t) {
  NotBuilt();
}
void TORVMemoryTableData::GetDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*,
                                            const std::uint8_t*) {
  NotBuilt();
}
void TORVMemoryTableData::SetDirectBlobData(TORVCursor&, std::int32_t, const std::uint8_t*, const std::uint8_t*,
                                            std::uint8_t*) {
  NotBuilt();
}
void TORVMemoryTableData::FreeDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*,
                                             std::uint8_t*) {
  NotBuilt();
}
bool TORVMemoryTableData::InsertRecord(TORVCursor&) { NotBuilt(); }
bool TORVMemoryTableData::DeleteRecord(TORVCursor&) { NotBuilt(); }
bool TORVMemoryTableData::UpdateRecord(TORVCursor&) { NotBuilt(); }
void TORVMemoryTableData::InternalSetRecNo(TORVCursor&, std::int64_t) { NotBuilt(); }
std::int64_t TORVMemoryTableData::InternalGetRecNo(TORVCursor&) { NotBuilt(); }
std::int64_t TORVMemoryTableData::InternalGetRecordCount(TORVCursor&) { NotBuilt(); }

TORVMemoryDatabaseData::TORVMemoryDatabaseData() : TORVProcessDatabaseData("MEMORY", 10258) {}
void TORVMemoryDatabaseData::ConnectSession(TORVBaseSession&) { NotBuilt(); }
TORVTableData* TORVMemoryDatabaseData::CreateTableData(TORVCursor&) { NotBuilt(); }
