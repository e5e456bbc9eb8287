/*
 * Stores a table's definitions, page-index roots and counters in two internal files, reached
 * through one borrowed page manager. Both files must first be created, or opened by their start
 * pages, before a save or load can use them. Metadata passes through a memory stream whose write
 * order is the file format, so save and load must change together. The most-updated values are
 * encoded and decoded by their own type, and only their bytes pass through here.
 */
#include "db/storage/ORVDiskEngineTableFiles.h"

#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVDiskPageManager.h"
#include "platform/rtl/Stream.h"

namespace {

EORVException Damaged() { return EORVException(ORVErInvalidTableHeaderData, "Invalid table header data"); }

}  // namespace

TORVDiskTableFiles::TORVDiskTableFiles(TORVDiskPageManager* pageManager)
    : LPageManager(pageManager),
      FTableMetadataFile(pageManager, ptTableMetaDataFile),
      FTableMostUpdatedFile(pageManager, ptTableMostUpdatedFile) {}

void TORVDiskTableFiles::CreateTableFiles(std::int32_t sessionID) {
  FTableMetadataFile.CreateFile(sessionID);
  FTableMostUpdatedFile.CreateFile(sessionID);
}

void TORVDiskTableFiles::OpenTableFiles(std::int32_t metadataStartPageNo, std::int32_t mostUpdatedStartPageNo) {
  // Both page numbers are checked before either file is opened, so a bad pair opens neither. With
  // 40 pages, 1 to 39 pass, while 0 and 40 throw.
  if (metadataStartPageNo <= 0 || mostUpdatedStartPageNo <= 0 || metadataStartPageNo >= LPageManager->GetPageCount() ||
      mostUpdatedStartPageNo >= LPageManager->GetPageCount())
    throw Damaged();
  FTableMetadataFile.OpenFile(metadataStartPageNo);
  FTableMostUpdatedFile.OpenFile(mostUpdatedStartPageNo);
}

void TORVDiskTableFiles::DeleteTableFiles(std::int32_t sessionID) {
  // Each file is deleted only if open, so a table with one open file can still be dropped.
  if (FTableMetadataFile.IsOpened()) FTableMetadataFile.DeleteFile(sessionID);
  if (FTableMostUpdatedFile.IsOpened()) FTableMostUpdatedFile.DeleteFile(sessionID);
  FreeTableFiles();
}

void TORVDiskTableFiles::FreeTableFiles() {
  FTableMetadataFile.CloseFile();
  FTableMostUpdatedFile.CloseFile();
}

void TORVDiskTableFiles::SaveMetadataFile(std::int32_t sessionID, const TORVTableMetadata& metadata) {
  TMemoryStream stream;
  metadata.FieldDefs->SaveToStream(stream);
  metadata.IndexDefs->SaveToStream(stream);
  metadata.ConstraintDefs->SaveToStream(stream);
  // The roots follow the definitions as two raw 4-byte values, and LoadMetadataFile reads them
  // back in this order.
  stream.Write(&metadata.RecordPageIndexRoot, 4);
  stream.Write(&metadata.BlobPageIndexRoot, 4);
  FTableMetadataFile.WriteFile(sessionID, stream.Memory(), 1, acaZLIB, static_cast<std::int32_t>(stream.Size()));
}

void TORVDiskTableFiles::LoadMetadataFile(std::int32_t sessionID, TORVTableMetadata& metadata) {
  std::vector<std::uint8_t> bytes = FTableMetadataFile.ReadWhole(sessionID, true);
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  metadata.FieldDefs->LoadFromStream(stream);
  metadata.IndexDefs->LoadFromStream(stream);
  metadata.ConstraintDefs->LoadFromStream(stream);
  // A file that ends before both roots are read is refused, though the definitions have been
  // filled by then.
  if (stream.Read(&metadata.RecordPageIndexRoot, 4) != 4 || stream.Read(&metadata.BlobPageIndexRoot, 4) != 4)
    throw Damaged();
}

void TORVDiskTableFiles::SaveMostUpdated(std::int32_t sessionID, const TORVMostUpdatedValues& values) {
  const std::vector<std::uint8_t> bytes = values.Encode();
  FTableMostUpdatedFile.WriteFile(sessionID, bytes.data(), 0, acaNone, static_cast<std::int32_t>(bytes.size()));
}

TORVMostUpdatedValues TORVDiskTableFiles::LoadMostUpdated(std::int32_t sessionID, std::int32_t fieldCount) {
  const std::vector<std::uint8_t> bytes = FTableMostUpdatedFile.ReadWhole(sessionID, true);
  return TORVMostUpdatedValues::Decode(bytes.data(), static_cast<std::int64_t>(bytes.size()), fieldCount);
}
