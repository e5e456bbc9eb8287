// The two internal files a disk table keeps beside its record and BLOB
// pages: the metadata file (page type 8) and the most-updated file (page
// type 9), both transacted internal files.
//
// Metadata file, stored zlib-compressed: the field, index and constraint
// definitions in their stream form, then the record-page index root (i32)
// and the BLOB-page index root (i32, -1 without BLOB fields).
// Most-updated file, stored plain: see TORVMostUpdatedValues.
//
// Ownership: borrows the page manager. Threads: the table data's lock
// serialises callers. Errors: EORVException 20164 for a damaged file, the
// definitions' own stream errors, and the internal files' errors.
#pragma once

#include <cstdint>

#include "db/storage/ORVDiskEngineRecordPage.h"
#include "db/storage/ORVDiskInternalFiles.h"

class TORVFieldDefs;
class TORVIndexDefs;
class TORVConstraintDefs;

struct TORVTableMetadata {
  TORVFieldDefs* FieldDefs = nullptr;  // borrowed; filled by Load
  TORVIndexDefs* IndexDefs = nullptr;
  TORVConstraintDefs* ConstraintDefs = nullptr;
  std::int32_t RecordPageIndexRoot = -1;
  std::int32_t BlobPageIndexRoot = -1;
};

class TORVDiskTableFiles {
 public:
  explicit TORVDiskTableFiles(TORVDiskPageManager* pageManager);

  void CreateTableFiles(std::int32_t sessionID);
  void OpenTableFiles(std::int32_t metadataStartPageNo, std::int32_t mostUpdatedStartPageNo);
  void DeleteTableFiles(std::int32_t sessionID);
  void FreeTableFiles();
  std::int32_t MetadataStartPageNo() const { return FTableMetadataFile.StartPageNo(); }
  std::int32_t MostUpdatedStartPageNo() const { return FTableMostUpdatedFile.StartPageNo(); }

  void SaveMetadataFile(std::int32_t sessionID, const TORVTableMetadata& metadata);
  void LoadMetadataFile(std::int32_t sessionID, TORVTableMetadata& metadata);
  void SaveMostUpdated(std::int32_t sessionID, const TORVMostUpdatedValues& values);
  // `fieldCount` as in TORVMostUpdatedValues::Decode.
  TORVMostUpdatedValues LoadMostUpdated(std::int32_t sessionID, std::int32_t fieldCount);
  // Repair: resets the most-updated file's header.
  void CleanMostUpdated(std::int32_t sessionID) { FTableMostUpdatedFile.InitFileHeader(sessionID); }

 private:
  TORVDiskPageManager* LPageManager;
  TORVInternalDBTransactedAccessFile FTableMetadataFile;
  TORVInternalDBTransactedAccessFile FTableMostUpdatedFile;
};
