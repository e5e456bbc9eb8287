#include "db/storage/ORVTempEngine.h"

#include "db/core/ORVExcept.h"
#include "platform/os/File.h"

namespace {
[[noreturn]] void NotBuilt() { throw EORVException(30040, "Temporary engine: not built yet"); }
}  // namespace

std::int64_t ORVTemporaryCachedRecordLimit(std::int64_t, std::int32_t) { NotBuilt(); }
std::int64_t ORVTemporaryRecordNo(const TORVPageItemID&) { NotBuilt(); }
TORVPageItemID ORVTemporaryRecordID(std::int64_t) { NotBuilt(); }

TORVTemporaryRecordManager::TORVTemporaryRecordManager(std::int32_t, bool disableTempFiles,
                                                       std::int32_t allocRecordsBy, std::int32_t recordsPerPage,
                                                       std::int64_t maxCachedRecordCount)
    : FRecordsPerPage(recordsPerPage),
      FPageSize(0),
      FMaxCachedRecordCount(maxCachedRecordCount),
      FAllocRecordsBy(allocRecordsBy),
      FDisableTempFiles(disableTempFiles) {
  NotBuilt();
}
TORVTemporaryRecordManager::~TORVTemporaryRecordManager() = default;
void TORVTemporaryRecordManager::Empty(std::int32_t) { NotBuilt(); }
bool TORVTemporaryRecordManager::AddRecord(std::int32_t, const std::uint8_t*, TORVPageItemID&) { NotBuilt(); }
bool TORVTemporaryRecordManager::UpdateRecord(std::int32_t, const std::uint8_t*, const TORVPageItemID&) {
  return false;
}
bool TORVTemporaryRecordManager::DeleteRecord(std::int32_t, const TORVPageItemID&) { return false; }
void TORVTemporaryRecordManager::GetRecordBuffer(std::int32_t, TORVNavigationInfo&) { NotBuilt(); }
std::int32_t TORVTemporaryRecordManager::CompareRecordID(const TORVPageItemID&, const TORVPageItemID&) {
  NotBuilt();
}
std::int64_t TORVTemporaryRecordManager::GetApproximateRecNo(std::int32_t, const TORVPageItemID&) { NotBuilt(); }
bool TORVTemporaryRecordManager::ReadRecord(std::uint8_t*, std::int64_t) { NotBuilt(); }
void TORVTemporaryRecordManager::SaveTempPage() { NotBuilt(); }

TORVTemporaryTableData::TORVTemporaryTableData(TORVDatabaseData* databaseData, std::int32_t allocRecordsBy,
                                               std::int32_t recordsPerPage)
    : TORVProcessTableData(databaseData), FRecordsPerPage(recordsPerPage), FAllocRecordsBy(allocRecordsBy) {}
TORVTemporaryTableData::~TORVTemporaryTableData() = default;
void TORVTemporaryTableData::CreateRecordManager() { NotBuilt(); }
void TORVTemporaryTableData::CreateConstraintManager(TORVConstraintDefs&) { NotBuilt(); }
void TORVTemporaryTableData::CreateTable(TORVCursor&, TORVFieldDefs&, TORVConstraintDefs&, TORVIndexDefs&) {
  NotBuilt();
}
void TORVTemporaryTableData::EmptyTable(TORVCursor*) { NotBuilt(); }
void TORVTemporaryTableData::CreateBLOBFile() { NotBuilt(); }
void TORVTemporaryTableData::DeleteBLOBFile() { NotBuilt(); }
std::int64_t TORVTemporaryTableData::GetBitmapRecordCount(std::int32_t) { NotBuilt(); }
std::int64_t TORVTemporaryTableData::GetBitmapRecNoByRecordID(const TORVPageItemID&) { NotBuilt(); }
void TORVTemporaryTableData::GetRecordIDByBitmapRecNo(TORVPageItemID&, std::int64_t) { NotBuilt(); }
void TORVTemporaryTableData::WriteBLOBFieldToRecordBuffer(TORVCursor&, std::int32_t, TORVStream&) { NotBuilt(); }
std::unique_ptr<TORVStream> TORVTemporaryTableData::InternalCreateBlobStream(TORVCursor&, bool, TORVBLOBOpenMode,
                                                                             std::int32_t) {
  NotBuilt();
}
void TORVTemporaryTableData::GetDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*,
                                               const std::uint8_t*) {
  NotBuilt();
}
void TORVTemporaryTableData::SetDirectBlobData(TORVCursor&, std::int32_t, const std::uint8_t*, const std::uint8_t*,
                                               std::uint8_t*) {
  NotBuilt();
}
void TORVTemporaryTableData::FreeDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*,
                                                std::uint8_t*) {
  NotBuilt();
}
bool TORVTemporaryTableData::InsertRecord(TORVCursor&) { NotBuilt(); }
bool TORVTemporaryTableData::DeleteRecord(TORVCursor&) { return false; }
bool TORVTemporaryTableData::UpdateRecord(TORVCursor&) { return false; }
void TORVTemporaryTableData::InternalSetRecNo(TORVCursor&, std::int64_t) { NotBuilt(); }
std::int64_t TORVTemporaryTableData::InternalGetRecNo(TORVCursor&) { NotBuilt(); }
std::int64_t TORVTemporaryTableData::InternalGetRecordCount(TORVCursor&) { NotBuilt(); }
std::int64_t TORVTemporaryTableData::AppendBlob(const TORVPartialTemporaryBLOBDescriptor&, TStream*, int, int) {
  NotBuilt();
}
bool TORVTemporaryTableData::ReadBlobHeader(const std::uint8_t*, std::int32_t, TORVPartialTemporaryBLOBDescriptor&,
                                            int, int) {
  NotBuilt();
}
void TORVTemporaryTableData::SetPosition(std::uint8_t*, std::int32_t, std::int64_t) const { NotBuilt(); }

TORVTemporaryDatabaseData::TORVTemporaryDatabaseData() : TORVProcessDatabaseData("TEMP") {}
TORVTableData* TORVTemporaryDatabaseData::CreateTableData(TORVCursor&) { NotBuilt(); }
