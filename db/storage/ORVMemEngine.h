// The memory engine: whole tables in process memory, with no file, no
// locks between processes and no persistence. One process-wide database
// data named "MEMORY" serves every in-memory table; the temporary engine
// (ORVTempEngine.h) shares the table and database shapes declared here.
//
// Records are slots of one growing array, addressed by the record ID
// (slot, 0). A deleted slot is only flagged; a new record always goes
// after the highest live slot, so deleted slots are reused only once the
// table has been emptied (a workload that inserts at the end and deletes
// at the front grows until then). Record numbers map to slots directly
// until the first delete, then by counting live slots a byte of flags at
// a time.
//
// A BLOB field of a memory record holds, in its first 4 bytes, a 32-bit
// handle into the table's table of live BLOB blocks (0: none). Handles are
// never reused, so a stale or copied buffer finds no block rather than
// freed memory. A block is either stored (owned by the record that names
// it) or pending (set in a cursor's buffer and not yet stored): a pending
// block becomes stored when its record is inserted or updated, and the
// block it replaced is freed only then. A cancelled edit's pending blocks
// are freed by ClearModifiedBLOBFieldsInRecordBuffer, or else at that
// cursor's next BLOB write, insert or update (when its buffer no longer
// names them) or when it closes the table. An inserted record that names
// another record's stored block gets its own copy, so no two records share
// one.
//
// Index pages live in the table's own memory page manager. Changes to them
// are applied at once outside a transaction; the memory page manager keeps
// no undo, so a rollback applies them too (records are not transactional
// either, so indexes and records stay consistent).
//
// Ownership: the database data owns its table data; a table data owns its
// managers, its page manager and its BLOB blocks.
// Threads: the operations that change shared state take the table data's
// lock (the database data's re-entrant lock, shared by every memory table).
// Failure: EORVException with the codes noted at each operation; the
// record manager's add, update and delete answer False instead of raising.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVCompressedBLOBStream.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVBlobFieldStream.h"
#include "db/storage/ORVDiskEngineBlobs.h"
#include "db/storage/ORVDiskEngineRecordOps.h"
#include "db/storage/ORVMemPageManager.h"

// --- Shared by the memory and the temporary engines ----------------------------------

// A table of a process database ("MEMORY" or "TEMP"): the steps of a
// record operation, index changes applied at once outside a transaction,
// and the numbering of records for bitmaps by their dense IDs.
class TORVProcessTableData : public TORVTableData {
 public:
  explicit TORVProcessTableData(TORVDatabaseData* databaseData) : TORVTableData(databaseData) {}

  // Index manager over the table's own page manager (also for temporary
  // indexes).
  void CreateIndexManager(TORVIndexDefs& indexDefs) override;
  void OpenTable(TORVCursor& cursor) override;
  // Under the table data's lock; outside a transaction the page changes
  // are applied at once.
  void AddIndex(TORVIndexDef& indexDef, TORVCursor* cursor) override;
  void DeleteIndex(std::int32_t indexID, TORVCursor* cursor) override;
  // Unless in design mode with cursors still open, frees this table data
  // (the object is gone on return). 20017 while other cursors have it open
  // outside design mode.
  void DeleteTable(TORVCursor* cursor, bool designMode) override;
  std::int64_t LastAutoincValue(std::int32_t fieldNo, TORVBaseSession* session) override;

 protected:
  // Builds the managers of a new table (fields, indexes, constraints,
  // records in this order) and sets up the cursor; `noFieldsCode` for a
  // table without fields.
  void BuildTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                  TORVIndexDefs& indexDefs, int noFieldsCode);
  // Empties the table and drops its indexes and page changes before the
  // derived table's page manager goes; never raises.
  void ReleaseTable(TORVPageManager* pageManager) noexcept;
  // The change context of a record operation by the cursor: its page
  // changes are stored at once outside a transaction. Records are not
  // transactional, so a failure inside one leaves nothing for the commit
  // to refuse: each operation takes back its own half-made changes.
  TORVChangeContext ChangeContext(TORVCursor& cursor);
  // Inserts the keys of the cursor's new record; when that fails, takes out
  // whatever keys it got and lets `removeRecord` take the record back out
  // before the error goes on.
  void InsertKeysOrUndo(TORVCursor& cursor, const std::function<void()>& removeRecord);
  // Shows the cursor's current record in its active bitmap when it passes
  // the cursor's filters, else hides it.
  void ShowOrHideInBitmap(TORVCursor& cursor);
  bool InTransaction(const TORVCursor* cursor) const;
  // Whether a record can be stored as it is given, no field of it to
  // number or keep apart: the table has its managers and no autoincrement
  // or BLOB field (a table's CanAppendRecords asks this first).
  bool FieldsStoredAsGiven() const;
};

// The database data of a process database: no page manager, object IDs
// from 1, every table freed at destruction. `name` is also its identity
// in the process-wide list.
class TORVProcessDatabaseData : public TORVDatabaseData {
 public:
  explicit TORVProcessDatabaseData(const std::string& name);
  ~TORVProcessDatabaseData() override;
  std::int32_t GetNewObjectId() override;
  // The session's page changes of every table are stored; pages changed
  // in place cannot be rolled back (see ORVMemPageManager.h), records
  // never were.
  void Commit(std::int32_t sessionID, bool doFlushBuffers) override;
  void Rollback(std::int32_t sessionID) override;

  std::int32_t FLastObjectID = 0;
};

// --- The memory engine -----------------------------------------------------------------

// Records lie in blocks of slots, each block allocated when the slots run
// out and then neither moved nor cleared: allocRecordsBy slots rounded down
// to a power of two, of at most 64 KiB (one slot at least). Blocks that
// small come from the allocator's heap, where a table freed earlier left
// them, instead of from new memory the system must first map in.
class TORVMemoryRecordManager : public TORVBaseRecordManager {
 public:
  // 10011 "Invalid record size = %d" for a size below 1.
  TORVMemoryRecordManager(std::int32_t recordSize, std::int32_t allocRecordsBy);
  ~TORVMemoryRecordManager() override;

  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) override;
  // False for a slot outside first..last or a deleted one.
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                    const TORVPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, const TORVPageItemID& recordID) override;
  // 10019 "Error retrieving record" when the copy fails.
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo) override;
  std::int32_t CompareRecordID(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) override;
  // Within 1..record count; -1 for an empty table or a slot outside
  // first..last.
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TORVPageItemID& recordID) override;

  // The slot of the live record preceded by n live records; -1 when n < 0
  // or n > count. n = count names no live record.
  std::int64_t FindRecord(std::int64_t n) const;
  // The 1-based record number of a slot (live slots up to it); -1 beyond
  // the allocated slots.
  std::int64_t GetTablePositionByRecordID(std::int64_t slot) const;
  bool IsLive(std::int64_t slot) const;
  // The stored record of a live slot, else nullptr (valid until the next
  // add or empty).
  const std::uint8_t* Record(std::int64_t slot) const;

  std::int32_t FirstRecordID() const { return FFirstRecordID; }
  std::int32_t LastRecordID() const { return FLastRecordID; }
  std::int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

 private:
  bool IsDeleted(std::int64_t slot) const;
  void SetDeleted(std::int64_t slot, bool deleted);

  std::uint8_t* Slot(std::int64_t slot) const {
    return FBlocks[static_cast<std::size_t>(slot >> FBlockShift)].get() + (slot & FBlockMask) * FRecordBufferSize;
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;  // 2^FBlockShift slots each
  int FBlockShift = 0;
  std::int64_t FBlockMask = 0;
  std::vector<std::uint8_t> FDeleteFlagBuffer;  // bit set = deleted (never-used slots too)
  std::int32_t FAllocatedRecordCount = 0;
  std::int32_t FFirstRecordID = 0;
  std::int32_t FLastRecordID = 0;
  bool FNoRecordsDeleted = true;
  static const std::array<std::uint8_t, 256> FBitsTable;  // zero bits of each byte value
};

// A BLOB value kept in memory: the compressed BLOB stream's data with its
// block count and plain size.
struct TORVMemoryBlobBlock {
  std::int32_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  std::vector<std::uint8_t> Data;
  bool Stored = false;  // owned by a stored record; else pending in a buffer
};

class TORVMemoryTableData : public TORVProcessTableData {
 public:
  TORVMemoryTableData(TORVDatabaseData* databaseData, std::int32_t allocRecordsBy);
  ~TORVMemoryTableData() override;

  void CreateRecordManager() override;
  // 10025 "Error creating table - no fields were specified".
  void CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                   TORVIndexDefs& indexDefs) override;
  // Autoinc values reset, indexes and records emptied, every BLOB block
  // freed.
  void EmptyTable(TORVCursor* cursor) override;
  // Frees the cursor's pending BLOB blocks.
  void CloseTable(TORVCursor& cursor) override;

  std::int64_t GetBitmapRecordCount(std::int32_t sessionID) override;
  std::int64_t GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) override { return recordID.PageNo; }
  void GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) override;
  bool AllBitmapRecordsLive() const override;

  // A modified stream becomes a new pending block (an empty one makes the
  // field null); a pending block it replaces is freed. 10117 on a short
  // read of the stream's data.
  void WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo, TORVStream& blobStream) override;
  // Frees the field's pending block and sets the null bit; a stored block
  // stays with its record.
  void ClearBLOBFieldInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo) override;
  // Frees the pending blocks of a buffer whose edit is cancelled.
  void ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* recordBuffer) override;
  // 10420 for a block size of 0; 10112 for a non-null field without a
  // block.
  std::unique_ptr<TORVStream> InternalCreateBlobStream(TORVCursor& cursor, bool toInsert, TORVBLOBOpenMode openMode,
                                                       std::int32_t fieldNo) override;
  // `blobDescriptor` points at a TORVPartialTemporaryBLOBDescriptor. Get
  // hands out a copy of the stored bytes (nullptr for a null field), freed
  // by FreeDirectBlobData; 10511 for a non-null field without a block.
  void GetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data, std::uint8_t* blobDescriptor,
                         const std::uint8_t* recordBuffer) override;
  void SetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                         const std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) override;
  void FreeDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, std::uint8_t*& data,
                          std::uint8_t* blobDescriptor, std::uint8_t* recordBuffer) override;

  // 10010 / 10018 without record manager / current buffer.
  bool InsertRecord(TORVCursor& cursor) override;
  // A table filled row by row from records made in memory form (SELECT
  // INTO MEMORY): true when AppendRecord stores a record as the cursor's
  // post of an insert would, with nothing to number, check or index (no
  // autoincrement or BLOB field, no constraint, no index).
  bool CanAppendRecords() const;
  // Appends the cursor's current record buffer as the post of an insert
  // would where CanAppendRecords holds, without the post's per-record work
  // (records are not transactional and no page changes); the cursor is
  // left on the new record. False when the record manager could not take
  // it (nothing is added; the post then reports why). Locks the database
  // data as InsertRecord does.
  bool AppendRecord(TORVCursor& cursor);
  // 10013 without record manager. BLOB blocks are freed after the delete.
  bool DeleteRecord(TORVCursor& cursor) override;
  // 10014 / 10017. False for a deleted record.
  bool UpdateRecord(TORVCursor& cursor) override;
  // 10074, 10033, 10009 without record manager.
  void InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) override;
  std::int64_t InternalGetRecNo(TORVCursor& cursor) override;
  std::int64_t InternalGetRecordCount(TORVCursor& cursor) override;

  TORVMemoryPageManager& PageManager() { return *FMemoryPageManager; }
  TORVMemoryRecordManager& Records() { return static_cast<TORVMemoryRecordManager&>(*FRecordManager); }
  // Live BLOB blocks, stored and pending.
  std::size_t BlobBlockCount() const { return FBlobBlocks.size(); }

  std::int32_t FAllocRecordsBy;

 private:
  std::uint32_t HandleOf(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const;
  void SetHandle(std::uint8_t* recordBuffer, std::int32_t fieldNo, std::uint32_t handle) const;
  TORVMemoryBlobBlock* Block(std::uint32_t handle) const;
  // A pending block is listed under the cursor whose buffer holds it.
  std::uint32_t AddBlock(std::unique_ptr<TORVMemoryBlobBlock> block, const TORVCursor* owner);
  // Frees the cursor's pending blocks that its current buffer no longer
  // names (a cancelled edit's); all of them with `all`.
  void ReleasePendingBlocks(const TORVCursor& cursor, bool all);
  void FreeBlock(std::uint32_t handle);
  // The field's block, or nullptr for a null field; `nilCode` when a
  // non-null field has none.
  const TORVMemoryBlobBlock* FieldBlock(const std::uint8_t* recordBuffer, std::int32_t fieldNo, int nilCode) const;
  // Puts a new pending block in the field of the cursor's current buffer
  // (freeing a pending one it replaces); nullptr makes the field null.
  void SetFieldBlock(TORVCursor& cursor, std::int32_t fieldNo, std::unique_ptr<TORVMemoryBlobBlock> block);
  // Before a record is stored: blocks of other records than `own` (the
  // record's stored version, or nullptr) get copied into pending ones of
  // this buffer; handles that name no block become null fields.
  void OwnBlobsOf(TORVCursor& cursor, const std::uint8_t* own);
  // After a record is stored: its pending blocks become stored; blocks of
  // `replaced` (the record's earlier version) that it no longer names are
  // freed.
  void StoreBlobsOf(const std::uint8_t* recordBuffer, const std::uint8_t* replaced);
  // Frees the stored blocks a record names.
  void FreeStoredBlobsOf(const std::uint8_t* recordBuffer);
  std::vector<std::int32_t> BlobFieldNumbers() const;

  std::unique_ptr<TORVMemoryPageManager> FMemoryPageManager;
  std::map<std::uint32_t, std::unique_ptr<TORVMemoryBlobBlock>> FBlobBlocks;
  std::map<const TORVCursor*, std::vector<std::uint32_t>> FPendingBlocks;
  std::uint32_t FNextHandle = 1;
};

class TORVMemoryDatabaseData : public TORVProcessDatabaseData {
 public:
  // Name and identity "MEMORY".
  TORVMemoryDatabaseData();

  // The session's ID becomes 0.
  void ConnectSession(TORVBaseSession& session) override;
  // A memory table data growing by 1000 records.
  TORVTableData* CreateTableData(TORVCursor& cursor) override;
};
