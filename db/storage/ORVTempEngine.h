// The temporary engine: append-only work tables that are filled once and
// then read (query results, materialised rows). One process-wide database
// data named "TEMP" serves every temporary table.
//
// Records can be added but neither updated nor deleted (both answer
// False). A record's ID holds its 0-based insertion number (the low 48 bits,
// little-endian, in the 6 bytes of the TORVPageItemID); record numbers are
// exact: ID + 1. Records stay in a memory cache up to a limit and go to an
// unnamed temporary record file beyond it, record n at offset
// (n - limit) * record size; index pages do the same in a
// TORVTemporaryPageManager. With FDisableTempFiles nothing goes to a file.
//
// The cache keeps each record packed, because a record buffer is mostly
// the zeros after short values in wide columns (a name in a column of 1,024
// characters): copying and first touching those zeros was most of the cost
// of a query result. A packed record is a series of runs that rebuild its
// record-size bytes in order:
//   varint L, L literal bytes, varint Z, Z zero bytes, varint L, ...
// ending as soon as the record's bytes are complete (after a literal run or
// after a zero run); a varint is 7 bits per byte, low group first, the high
// bit set on every byte but the last (a record written straight into the
// cache by its first bytes pads its first varint with zero groups to the
// size of the record size's varint). Only runs of at least 16 zero bytes
// become zero runs (a whole record packed looks for them at multiples of 8
// from its start; one given by its extents takes the gaps between them), so
// a packed record is never more than a few bytes larger than the record.
// Packed records lie one after another in blocks that never move (a new
// block when one is full), each record within one block.
//
// The limits are a tenth of the free memory (records: divided by the
// record size), computed in 64 bits and capped at ORVMaxTemporaryCacheBytes
// for records and ORVMaxTemporaryMemoryPages for pages; a table data may
// be given its own limits before CreateTable (tests use one record and one
// page).
//
// BLOB values are appended to one BLOB stream of the table (a memory stream
// with temp files disabled, else a temporary stream) and never removed; a
// record's BLOB field holds the 64-bit position of its value:
//   0  i32 NumBlocks         4  i64 UncompressedSize
//   12 i64 CompressedSize    20 the stored bytes (the compressed BLOB
//                               stream's data)
// all little-endian. Setting a BLOB twice leaves the first value in the
// stream, unreferenced.
//
// Ownership: the database data owns its table data; a table data its
// managers, page manager, record file and BLOB stream.
// Threads: inserts, reads and BLOB operations take no lock: one temporary
// table is used by one thread at a time. AddIndex, DeleteIndex and object
// IDs take the database data's lock.
// Failure: EORVException with the codes noted at each operation; AddRecord
// answers False instead of raising.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "db/storage/ORVMemEngine.h"
#include "db/storage/ORVTempEnginePages.h"

namespace os {
class File;
}

// 256 MiB of cached records at most per table.
constexpr std::int64_t ORVMaxTemporaryCacheBytes = std::int64_t{256} << 20;

// A tenth of `freeMemory`, capped, in records of `recordSize` bytes (0 when
// not even one fits).
std::int64_t ORVTemporaryCachedRecordLimit(std::int64_t freeMemory, std::int32_t recordSize);

// The 48-bit insertion number in a temporary record ID, and back.
std::int64_t ORVTemporaryRecordNo(const TORVPageItemID& recordID);
TORVPageItemID ORVTemporaryRecordID(std::int64_t recordNo);

class TORVTemporaryRecordManager : public TORVBaseRecordManager {
 public:
  // 10124 "Invalid record size = %d" for a size below 1; records per
  // page 0 becomes 1.
  // maxCachedRecordCount < 0: from the free memory. The cache's blocks
  // start small and double up to a bound.
  TORVTemporaryRecordManager(std::int32_t recordSize, bool disableTempFiles, std::int32_t allocRecordsBy,
                             std::int32_t recordsPerPage, std::int64_t maxCachedRecordCount = -1);
  ~TORVTemporaryRecordManager() override;

  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) override;
  // Bytes [Begin, End) of a record.
  struct TExtent {
    std::int32_t Begin = 0, End = 0;
  };
  // AddRecord for a record whose bytes outside `extents` are zero: only
  // the extents are read, so the rest of `recordBuffer` need not be
  // cleared. The extents lie in the record in order without overlapping;
  // False, with nothing added, when they do not (and as AddRecord).
  bool AddRecordOfExtents(const std::uint8_t* recordBuffer, const std::vector<TExtent>& extents,
                          TORVPageItemID& recordID);
  // A record written by its caller straight into the cache, by its first
  // bytes (a result's row of fields that follow each other): PrefixRoom is
  // where the record's bytes go (room for all of them), null when the next
  // record goes to the record file or no room can be had. AddPrefix, called
  // next, adds the record of the first `length` bytes written there and
  // zeros after them, as AddRecordOfExtents would with the one extent
  // [0, length). False, with nothing added, for a bad length or without
  // the room.
  std::uint8_t* PrefixRoom();
  bool AddPrefix(std::int32_t length, TORVPageItemID& recordID);
  // Both False: temporary records are never changed.
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                    const TORVPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, const TORVPageItemID& recordID) override;
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo) override;
  std::int32_t CompareRecordID(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) override;
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TORVPageItemID& recordID) override;

  // Takes back the record just added (its insert failed after the add).
  void RemoveLastRecord();
  // Record n into `record`: 10127 (cache), 10129 / 10130 (file).
  bool ReadRecord(std::uint8_t* record, std::int64_t n);
  // ReadRecord of a record the caller knows is cached (0 <= n <
  // CachedRecordCount()): a result read row after row.
  void ReadCachedRecord(std::uint8_t* record, std::int64_t n) const { UnpackRecord(record, n); }
  // Writes the buffered records to the record file: 10126 more than a
  // page, 10128 the file does not reach the position; a failed write
  // raises the file layer's EWriteError.
  void SaveTempPage();

  // False once some records went to the record file.
  bool AllRecordsCached() const { return FCachedRecordCount == FRecordCount; }
  // Puts the records in a new order: position i takes the record that was
  // at order[i]. `order` is a permutation of the record numbers, used up on
  // the way (each entry becomes its own position). Only the cache's list of
  // where each packed record starts moves. Every record must be in the
  // cache (10127 otherwise, nothing moved).
  void ReorderRecords(std::vector<std::uint32_t>& order);
  std::int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  std::int64_t CachedRecordCount() const { return FCachedRecordCount; }
  bool HasRecordFile() const { return FTempPageFile != nullptr; }

 private:
  std::int32_t FRecordsPerPage;
  std::int64_t FPageSize;
  std::int64_t FCachedRecordCount = 0;
  // AddRecord, of the whole record when `extents` is null.
  bool Add(const std::uint8_t* record, const std::vector<TExtent>* extents, TORVPageItemID& recordID);
  // Where the next packed record starts in the cache's current block, with
  // room for the most a record packs into (a new block when it may not fit).
  std::uint8_t* BlockRoom();
  // Packs a record (the whole of it, or its extents) at BlockRoom and notes
  // where it starts.
  void PackRecord(const std::uint8_t* record, const std::vector<TExtent>* extents);
  void UnpackRecord(std::uint8_t* record, std::int64_t n) const;

  // The cache: blocks of packed records, left uninitialised until written;
  // per cached record, its block (high 32 bits) and offset in it.
  std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;
  std::vector<std::uint64_t> FPacked;
  // The bytes of the record size's varint: a record written in place
  // (PrefixRoom) has its first varint padded to these.
  int FSizeVarintBytes = 1;
  std::int64_t FBlockSize = 0;  // of the last block
  std::int64_t FFirstBlockSize = 0;
  std::int64_t FBlockUsed = 0;  // bytes of the last block taken
  // Set by ReorderRecords: the last record listed may no longer be the last
  // bytes written, so taking it back leaves its bytes in place.
  bool FReordered = false;
  std::vector<std::uint8_t> FTempPage;
  std::int32_t FTempPageRecordCount = 0;
  std::unique_ptr<os::File> FTempPageFile;
  std::int64_t FMaxCachedRecordCount;
  std::int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
};

class TORVTemporaryTableData final : public TORVProcessTableData {
 public:
  TORVTemporaryTableData(TORVDatabaseData* databaseData, std::int32_t allocRecordsBy, std::int32_t recordsPerPage);
  ~TORVTemporaryTableData() override;

  void CreateRecordManager() override;
  void CreateConstraintManager(TORVConstraintDefs& constraintDefs) override;
  // 10132 "Error creating table - no fields were specified". A new page
  // manager, the managers, the BLOB stream and the indexes.
  void CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                   TORVIndexDefs& indexDefs) override;
  // Drops records, index entries and BLOB values; a new, empty BLOB stream
  // takes BLOBs again.
  void EmptyTable(TORVCursor* cursor) override;
  // The BLOB stream of a table with BLOB fields: a new one / none.
  void CreateBLOBFile();
  void DeleteBLOBFile();

  std::int64_t GetBitmapRecordCount(std::int32_t sessionID) override;
  std::int64_t GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) override;
  void GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) override;
  bool AllBitmapRecordsLive() const override { return true; }

  // 10144 without a BLOB stream; 10422 when the stream's end cannot be
  // reached, 10145 when the value cannot be read or appended.
  void WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo, TORVStream& blobStream) override;
  // 10140 without a BLOB stream, 10141 / 10142 seek or header read fails.
  std::unique_ptr<TORVStream> InternalCreateBlobStream(TORVCursor& cursor, bool toInsert, TORVBLOBOpenMode openMode,
                                                       std::int32_t fieldNo) override;
  // 10509 / 10510 (get), 10506 / 10507 / 10508 (set). Get hands out a
  // copy, freed by FreeDirectBlobData.
  void GetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data, std::uint8_t* blobDescriptor,
                         const std::uint8_t* recordBuffer) override;
  void SetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                         const std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) override;
  void FreeDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data,
                          std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) override;

  // A cursor without index, view restriction or DISTINCT steps straight
  // through the record manager (see Threads above).
  bool GetRecordBufferUnlocked(TORVCursor& cursor, TORVGetRecordMode getRecordMode,
                               TORVGetRecordResult& result) override;
  // 10134 / 10135 without record manager / current buffer.
  bool InsertRecord(TORVCursor& cursor) override;
  // A result filled row by row from records made in memory form: true when
  // AppendRecord stores a record as the cursor's post would (no
  // autoincrement field to number, no BLOB field, no open index).
  bool CanAppendRecords() const;
  // Appends the cursor's current record buffer as the cursor's post of an
  // insert would where CanAppendRecords holds, without the post's
  // per-record work; the cursor is left on the new record. False when the
  // record manager could not take it (nothing is added; the post then
  // reports why).
  bool AppendRecord(TORVCursor& cursor);
  // AppendRecord for a current record buffer that is zero outside
  // `extents` (see the record manager's AddRecordOfExtents), whose other
  // bytes are not read. False, with nothing added, when the record manager
  // could not take it or the cursor would have to read the whole record
  // (a record bitmap to keep): the caller then appends the whole record.
  bool AppendRecordOfExtents(TORVCursor& cursor, const std::vector<TORVTemporaryRecordManager::TExtent>& extents);
  // AppendRecordOfExtents of a record the caller writes straight into the
  // record cache by its first bytes (the record manager's PrefixRoom and
  // AddPrefix): null / False where it would not take it or the record
  // goes to the record file; the caller then appends another way.
  std::uint8_t* RecordPrefixRoom(TORVCursor& cursor);
  bool AppendRecordPrefix(TORVCursor& cursor, std::int32_t length);
  // False: temporary records are never changed.
  bool DeleteRecord(TORVCursor& cursor) override;
  bool UpdateRecord(TORVCursor& cursor) override;
  // 10136, 10137, 10133 without record manager.
  void InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) override;
  std::int64_t InternalGetRecNo(TORVCursor& cursor) override;
  std::int64_t InternalGetRecordCount(TORVCursor& cursor) override;

  TORVTemporaryRecordManager& Records() { return static_cast<TORVTemporaryRecordManager&>(*FRecordManager); }
  TORVTemporaryPageManager* PageManager() { return FTemporaryPageManager.get(); }
  TORVStream* BLOBFile() { return FBLOBFile.get(); }

  std::int32_t FRecordsPerPage;
  std::int32_t FAllocRecordsBy;
  // Limits for the next CreateTable; < 0: from the free memory.
  std::int64_t FMaxCachedRecordCount = -1;
  std::int32_t FMaxMemoryPageCount = -1;

 private:
  // Appends a stored value with its header; returns its position.
  std::int64_t AppendBlob(const TORVPartialTemporaryBLOBDescriptor& descriptor, const std::uint8_t* data,
                          int seekCode, int writeCode);
  // Reads the header at the field's position, the stream left at the
  // stored bytes; False for a null field. Sizes the stream cannot hold
  // raise `readCode`.
  bool ReadBlobHeader(const std::uint8_t* recordBuffer, std::int32_t fieldNo,
                      TORVPartialTemporaryBLOBDescriptor& descriptor, int seekCode, int readCode);
  void SetPosition(std::uint8_t* recordBuffer, std::int32_t fieldNo, std::int64_t position) const;

  std::unique_ptr<TORVStream> FBLOBFile;
  std::unique_ptr<TORVTemporaryPageManager> FTemporaryPageManager;
};

class TORVTemporaryDatabaseData : public TORVProcessDatabaseData {
 public:
  // Name and identity "TEMP".
  TORVTemporaryDatabaseData();

  // A temporary table data growing by 1000 records, 10 records per page.
  TORVTableData* CreateTableData(TORVCursor& cursor) override;
};
