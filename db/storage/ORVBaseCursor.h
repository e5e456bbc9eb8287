// The engine cursor: the one object through which the dataset layer opens,
// reads, navigates, edits and locks a table. It holds everything of one
// open view of a table (position, record buffer geometry, index, range,
// filters, distinct setting, visible fields, open BLOB streams, status of
// the last write); the table's own state is the table data's. The local
// cursor implements the virtual operations; the helpers here are shared.
//
// The dataset layer writes several fields directly (open options, the
// current record buffer before every call, key and range buffers, the
// position marks and CurrentRecordID), so the fields are public and keep
// their names.
//
// Record buffer (FRecordBufferSize bytes, n physical fields, B = the end of
// the last field):
//   0 .. ceil(n/8)-1     null flags: bit i mod 8 of byte i div 8 set = null
//   FFieldValuesOffset   the fields at their FMemoryOffset
//   B + 0                bookmark: i32 record page number
//   B + 4                u16 record item number
//   B + 6                u8 bookmark flag (0 current record, 3 inserted)
//   B + 7                the dataset's calculated fields
// FBookmarkOffset = FKeyOffset = B, FKeyBufferSize = B + 6, FRecordSize =
// FCalculatedFieldsOffset = B + 7; FRecordBufferSize starts at B + 7 and
// the dataset adds its calculated fields. A key buffer is a record buffer
// cut at B + 6 (the dataset keeps an exclusive flag at B + 1 and a key
// field count i32 at B + 2; the engine reads neither).
//
// Write status (FErrorCode after InternalEdit/Post/Cancel/Delete): 0, or
//   -1 "Error adding record"            -2 "Error updating record"
//   -3 "Error deleting record"
//   -4 / -5 changed by another process (update / delete)
//   -6 / -7 deleted by another process (update / delete)
//   -8 a constraint or auto-increment failed: FErrorMessage, and the
//      engine's exception in FErrorException
//   -9 / -10 update / delete in temporary mode
//   -12 "Record is locked"              -13 "Table is locked"
// Writes never raise for these; the dataset layer does.
//
// Filtering order of one record: range, filter expression, SQL filter,
// FilterRecord; the first that rejects decides.
//
// Ownership: the cursor owns its index definitions, its filter expression,
// its BLOB streams, its bitmap and its position cache, and shares its
// read-only field and constraint definitions; record, key and
// range buffers belong to whoever allocated them (buffers come from
// MemoryManager). The SQL filter expression is borrowed.
// Threads: one thread at a time; shared table state is reached under the
// table data's lock.
// Failure: EORVException with the codes noted at each operation.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/core/ORVCompression.h"
#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVTypes.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseExpression.h"
#include "db/storage/ORVBaseSession.h"
#include "db/storage/ORVLockTypes.h"

class TStrings;
class Variant;
class TORVRecordBitmap;
// The index navigation's per-cursor cache; the B-tree defines it.
class TORVIndexPositionCache;
struct TORVBitmapStep;

// The dataset's record filter: the record buffer and the dataset in, accept
// out.
using TORVFilterRecordEvent = std::function<bool(const std::uint8_t* recordBuffer, void* dataset)>;

#pragma pack(push, 1)
// A saved position: the two marks and the current record's address.
struct TORVCursorPosition {
  bool FirstPosition;
  bool LastPosition;
  TORVPageItemID RecordID;
};
#pragma pack(pop)
static_assert(sizeof(TORVCursorPosition) == 8);

class TORVCursor : public TObject {
 public:
  TORVCursor();
  ~TORVCursor() override;
  TORVCursor(const TORVCursor&) = delete;
  TORVCursor& operator=(const TORVCursor&) = delete;

  // --- Virtual operations -----------------------------------------------------
  // Creates table FTableName (replacing one); the cursor stays closed.
  virtual void CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  // On success FTableName becomes the new name.
  virtual void RenameTable(const std::string& newTableName) = 0;
  virtual void InternalInitFieldDefs() = 0;
  // The record geometry set afresh from definitions the cursor read
  // before and its table still has (a result reopened over its own
  // temporary table); a cursor that keeps none reads them again.
  virtual void InitRecordGeometry() { InternalInitFieldDefs(); }
  // The definitions only create a missing in-memory or temporary table.
  virtual void OpenTableByFieldDefs(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs,
                                    TORVConstraintDefs& constraintDefs) = 0;
  virtual void CloseTable() = 0;
  // Called by the table data once it has closed this idle cursor's hold on
  // the table (see FIdle): the cursor forgets its table data and counts as
  // closed; its owner closes or drops it as any closed cursor.
  virtual void TableReleased() { FIsOpen = false; }
  virtual void LockTableData() = 0;
  virtual void UnlockTableData() = 0;
  virtual bool LockTable(TORVLockType lockType, std::int32_t tryCount, std::int32_t delayMS,
                         bool allowXIRWAfterSIRW) = 0;
  virtual bool UnlockTable(TORVLockType lockType, bool ignoreIfNoLock) = 0;
  // 30345 "Field '%s' not found"; 30346 "Cannot rename field '%s'. Field
  // '%s' already exists". The name is cut to 255 bytes.
  virtual void RenameField(const std::string& fieldName, const std::string& newFieldName);
  virtual TORVIndexDefs* GetIndexDefs() { return FIndexDefs.get(); }
  // The index list the cursor goes by: its own copy, which a cursor may
  // take only when first asked for (the local cursor's open leaves it
  // null until then).
  virtual TORVIndexDefs* CursorIndexDefs() { return FIndexDefs.get(); }
  virtual void AddIndex(TORVIndexDef& indexDef) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual void FindOrCreateIndex(const TStrings& fieldNamesList, const TStrings& ascDescList, std::string& indexName,
                                 bool& isCreated, const TStrings& caseSensitivityList) = 0;
  virtual bool IndexExists(const TStrings& fieldNamesList, const TStrings& ascDescList,
                           const TStrings& caseSensitivityList) = 0;
  virtual void CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, TORVCursor& destCursor,
                              std::int32_t destFieldNo) = 0;
  virtual void InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) = 0;
  // Frees a buffer of MemoryManager and empties the variable.
  virtual void FreeRecordBuffer(std::uint8_t*& buffer);
  virtual std::int64_t GetRecordCount() = 0;
  virtual TORVGetRecordResult GetRecordBuffer(TORVGetRecordMode getRecordMode) = 0;
  virtual void SetRecNo(std::int64_t recNo) = 0;
  virtual std::int64_t GetRecNo() = 0;
  virtual std::int32_t CompareRecordsOrder(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInsert() = 0;
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool toInsert) = 0;
  virtual void InternalPost(bool toInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual bool IsRecordLocked() = 0;
  virtual void ApplyDistinct(const TStrings& fieldNamesList, const TStrings& ascDescList,
                             const TStrings& caseSensitivityList) = 0;
  virtual void ActivateFilters(const std::string& filterText, TORVParseOptions options) = 0;
  virtual void DeactivateFilters() = 0;
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TORVParseOptions options) = 0;
  virtual bool FindKey(TORVSearchCondition searchCondition) = 0;
  // Every record whose key in the cursor's index equals the key buffer
  // (FKeyBuffer, FKeyFieldCount), in index order, found in the index alone:
  // no record is read and the cursor stays where it is. False (ids empty)
  // where the index cannot answer alone (a restricted view, no index):
  // the caller then steps with FindKey.
  virtual bool FindKeyRecordIDs(std::vector<TORVPageItemID>& ids) {
    ids.clear();
    return false;
  }
  // FindKeyRecordIDs for each of `keyBuffers` (key buffers as FKeyBuffer,
  // all of FKeyFieldCount columns) in one hold of the table: key i's
  // records are ids[ends[i - 1] .. ends[i]) (from 0 for the first). Keys in
  // the index's ascending order are each sought from where the one before
  // ended. False (both empty) where the index cannot answer alone.
  virtual bool FindKeysRecordIDs(const std::vector<const std::uint8_t*>& /*keyBuffers*/,
                                 std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
    ends.clear();
    ids.clear();
    return false;
  }
  // FindKeysRecordIDs for keys that are integers of the index's first
  // column alone, with no key buffer made, where that column is a signed
  // integer in ascending order (a value it cannot hold finds nothing).
  // False (both empty) where the index cannot answer so: the caller then
  // sets key buffers.
  virtual bool FindIntegerKeysRecordIDs(std::span<const std::int64_t> /*keys*/, std::vector<std::size_t>& ends,
                                        std::vector<TORVPageItemID>& ids) {
    ends.clear();
    ids.clear();
    return false;
  }
  virtual bool IsAnyRecordMatchCondition(const std::string& fieldName, TORVDataOperator op,
                                         const TORVVariant& value) = 0;
  // Null when the record cannot be re-read; the cursor keeps the stream.
  virtual TORVStream* InternalCreateBlobStream(bool toInsert, bool toEdit, bool canDoGetRecordBuffer,
                                               TORVBLOBOpenMode openMode, std::int32_t fieldNo) = 0;
  virtual void InternalCloseBLOB(std::int32_t fieldNo) = 0;
  virtual void ClearBLOBStreams(bool writeOnly) = 0;
  virtual std::int64_t LastAutoincValue(std::int32_t fieldNo) = 0;
  virtual void BeginBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void CancelBatchUpdate() = 0;
  virtual bool CheckConstraints(bool toInsert) = 0;
  // Hands every record of the table to `visit`, in the table's physical
  // order, where the storage holds it (memory form, readable only during
  // the call, BLOB handles not set) without moving the cursor and without
  // keeping the pages of a table larger than the page cache, until `visit`
  // answers false. A view restricted by filter expressions alone hands
  // out the records that pass them in one walk
  // (TORVTableData::VisitViewRecords); one restricted by a range or
  // anything else hands its own records through its bitmap
  // (VisitViewRecordsByBitmap), in the order its steps give them.
  // `readOffsets`: the memory offsets of the fields `visit` reads (a
  // prefetch hint). False, with nothing visited, when the cursor cannot
  // read so: an index order, DISTINCT, or an engine without such a walk;
  // the caller steps with GetRecordBuffer then.
  // `visit` must not change the table.
  virtual bool VisitRecords(const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& /*visit*/,
                            const std::vector<std::int32_t>& /*readOffsets*/) {
    return false;
  }
  // Reads the record `recordID` into `into` (memory form, grown to a
  // record buffer's size, BLOB handles not set) as GetRecordBuffer reads
  // the current record, without moving the cursor: for a reader that
  // already knows which records it wants (a join's index lookup). False
  // when the cursor cannot read so (a filtered, ranged or DISTINCT view, an
  // engine without it) or the record cannot be read: the caller moves the
  // cursor there instead, which raises what a missing record raises.
  virtual bool ReadRecordOfID(const TORVPageItemID& /*recordID*/, std::vector<std::uint8_t>& /*into*/) {
    return false;
  }
  // A hint before ReadRecordOfID of the `count` records `recordIDs`, in
  // that order: the engine may load what they lie in at once (`onlyRead`:
  // the reader changes none of them). Changes nothing a read sees and
  // raises nothing.
  virtual void ReadRecordsAhead(const TORVPageItemID* /*recordIDs*/, std::size_t /*count*/, bool /*onlyRead*/ = false) {
  }

  // --- Helpers ---------------------------------------------------------------
  // FIndexID := the object ID of the index of that name (case-insensitive),
  // -1 when none.
  void SetIndexName(const std::string& value);
  // Visible field numbers; 10005 / 10006 for a bad number. True = not null.
  bool GetFieldData(std::int32_t fieldNo, void* buffer, const std::uint8_t* recordBuffer);
  // Visible field `fieldNo` of `recordBuffer` where its stored bytes are
  // its value (text, most integers, doubles; not BLOBs) and take `size`
  // bytes: those bytes, or null with `isNull` set for a null value. Null
  // with `isNull` clear for any other field or a bad number.
  const std::uint8_t* PlainFieldData(std::int32_t fieldNo, std::int32_t size, const std::uint8_t* recordBuffer,
                                     bool& isNull) const {
    isNull = false;
    const TPlainField* plain = recordBuffer ? PlainFieldOf(fieldNo) : nullptr;
    if (!plain || plain->Offset < 0 || plain->Size != size) return nullptr;
    isNull = CheckNullFlag(plain->Physical, recordBuffer);
    return isNull ? nullptr : recordBuffer + plain->Offset;
  }
  // Whoever replaces FFieldDefs or FVisibleFieldDefs calls this: the plain
  // fields' places, found once for the reads above, are found again.
  void ForgetPlainFields() const { FPlainFields.clear(); }
  void SetFieldData(std::int32_t fieldNo, const void* buffer, std::uint8_t* recordBuffer);
  // Field of FCurrentRecordBuffer as an owned value (null when its flag is
  // set). directAccess: physical numbering (20191), else visible (10317).
  void GetFieldValue(TORVVariant& value, std::int32_t fieldNo, bool directAccess);
  // Into recordBuffer (null: FCurrentRecordBuffer). A null value only sets
  // the null flag; otherwise a copy cast to the field's base type is
  // stored (30509 for an integer the field cannot hold, see
  // StoreValueInField). Bad numbers: 20192 physical, 20193 visible.
  void SetFieldValue(const TORVVariant& value, std::int32_t fieldNo, std::uint8_t* recordBuffer, bool directAccess);
  // Zeroes string fields after their terminator and null string fields
  // whole, so equal keys compare equal byte for byte.
  void ClearStringFieldsGarbage(std::uint8_t* recordBuffer);
  // Zero-filled, FRecordBufferSize bytes of MemoryManager.
  std::uint8_t* AllocateRecordBuffer();
  // FKeyBufferSize bytes, not cleared.
  std::uint8_t* AllocateKeyRecordBuffer();
  void InternalInitKeyBuffer(std::uint8_t* recordBuffer);
  // The position as a value (SavePosition's, without the heap block).
  TORVCursorPosition Position() const { return {FirstPosition, LastPosition, CurrentRecordID}; }
  std::unique_ptr<TORVCursorPosition> SavePosition() const;
  void RestorePosition(const TORVCursorPosition& position);
  static void FreePosition(std::unique_ptr<TORVCursorPosition>& position) { position.reset(); }
  // The next restricted read rebuilds the bitmap.
  void DisableRecordBitmap();
  // Visible fields := the named physical fields in order, renamed by their
  // aliases ("X", then "X_1", ...). 10321 lists of unequal length, 10322 no
  // names, 10323 "Cannot find field %s".
  void ApplyProjection(const TStrings& fieldNamesList, const TStrings& aliasList);
  // Up to this many names a projection compares them in place instead of
  // hashing them.
  static constexpr std::int32_t kShortProjection = 32;
  bool IsIndexApplied() const { return FIndexID != -1; }
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsFilterApplied() const { return FFilterExpression || FSQLFilterExpression || FilterRecord; }
  bool IsRangeApplied() const { return FRangeStartBuffer || FRangeEndBuffer; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
  void ResetRange();
  // A null buffer leaves that side open. The buffers stay the caller's.
  void ApplyRange(std::uint8_t* startBuffer, std::uint8_t* endBuffer, std::int32_t startKeyFieldCount,
                  std::int32_t endKeyFieldCount, bool startExclusive, bool endExclusive);
  // Borrows the expression and binds it to this cursor.
  void SetSQLFilter(TORVBaseExpression* filterExpr, void* parentQueryAO, TORVCursor* parentCursor);
  // True when the field's null flag is set in the record buffer.
  static bool CheckNullFlag(std::int32_t fieldNo, const std::uint8_t* recordBuffer) {
    return ::CheckNullFlag(fieldNo, recordBuffer);
  }

  // --- Fields ----------------------------------------------------------------
  bool FSettingProjection = false;
  std::string FTableName;
  std::string FIndexName;
  std::int32_t FIndexID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TORVBaseSession* FSession = nullptr;
  bool FIsOpen = false;
  bool FPhysicalOrder = false;
  std::uint8_t* FCurrentRecordBuffer = nullptr;
  std::uint8_t* FDistinctRecordBuffer = nullptr;
  std::uint8_t* FEditRecordBuffer = nullptr;
  // Set by a caller that read FEditRecordBuffer from the table itself and
  // has held the table's data lock since: a post on a handle that no other
  // process writes then stores without reading the record again to see
  // whether it changed meanwhile (nothing could have changed it).
  bool FEditRecordIsStored = false;
  // The definitions are read-only: a cursor may share them with the other
  // cursors of its table (and FVisibleFieldDefs may be FFieldDefs itself);
  // a change replaces the object.
  std::shared_ptr<const TORVConstraintDefs> FConstraintDefs;
  TORVCompression FBLOBCompression{};
  std::shared_ptr<const TORVFieldDefs> FFieldDefs;
  std::shared_ptr<const TORVFieldDefs> FVisibleFieldDefs;
  std::unique_ptr<TORVIndexDefs> FIndexDefs;
  std::vector<std::unique_ptr<TORVStream>> FBLOBStreams;
  std::unique_ptr<TORVRecordBitmap> FRecordBitmap;
  std::shared_ptr<TORVIndexPositionCache> FIndexPositionCache;
  // Whether the cursor keeps FIndexPositionCache: made at its first step
  // through an index (most opens of a statement's tables take none).
  bool FKeepsIndexPosition = false;
  // Where the last step through the record bitmap in index order stopped
  // (see the table's bitmap scan); empty until the first step.
  std::shared_ptr<TORVBitmapStep> FBitmapStep;
  bool FTableLockedByCursor = false;
  // Set by an owner that keeps the cursor open between uses only so as not
  // to open it again (a prepared lookup's, ORVSQLKeptLookup.h), and only
  // while it does not use it: whatever needs the table free of other
  // cursors (an exclusive open, a drop or rename, the cursor's session
  // leaving the database) closes such a cursor instead of failing, under
  // the database's lock, and the owner finds it closed at its next use.
  bool FIdle = false;
  bool FBatchUpdate = false;
  // The records a batch inserted into a table that stores them at once
  // (not a disk table), for CancelBatchUpdate.
  std::vector<TORVPageItemID> FBatchInserted;
  // Set while a delete by record ID runs: the caller moves on by record ID,
  // so no neighbour is read to become current (the cursor is left before
  // the first record).
  bool FDeleteWithoutNeighbour = false;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;
  std::int32_t FErrorCode = 0;
  std::string FErrorMessage;
  // Behind -8: the engine's exception itself, so a caller can raise it as
  // it was, code and all.
  std::exception_ptr FErrorException;
  bool FIsDesignMode = false;
  std::int32_t FRecordBufferSize = 0;
  std::int32_t FRecordSize = 0;
  std::int32_t FKeyBufferSize = 0;
  std::int32_t FKeyOffset = 0;
  std::int32_t FKeyFieldCount = 0;
  std::int32_t FFieldValuesOffset = 0;
  std::int32_t FCalculatedFieldsOffset = 0;
  std::int32_t FBookmarkOffset = 0;
  std::unique_ptr<TORVBaseExpression> FFilterExpression;
  TORVBaseExpression* FSQLFilterExpression = nullptr;
  std::uint8_t* FKeyBuffer = nullptr;
  std::uint8_t* FRangeStartBuffer = nullptr;
  std::uint8_t* FRangeEndBuffer = nullptr;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  std::int32_t FRangeStartKeyFieldCount = 0;
  std::int32_t FRangeEndKeyFieldCount = 0;
  std::int32_t FDistinctFieldCount = 0;
  TORVPageItemID CurrentRecordID{0, 0};
  std::int32_t CurrentIndexID = -1;
  bool FirstPosition = false;
  bool LastPosition = false;
  TORVFilterRecordEvent FilterRecord;
  void* Dataset = nullptr;

 private:
  // The physical number behind a visible or physical field number.
  std::int32_t PhysicalFieldNo(std::int32_t fieldNo, bool directAccess, int visibleCode, int physicalCode) const;

  // Where each visible field's value lies when its stored bytes are its
  // value (Offset < 0: not such a field), for the reads made for every
  // field of every row. Built on the first read from the definitions named
  // by Visible and All; emptied by ForgetPlainFields.
  struct TPlainField {
    std::int32_t Offset = -1, Size = 0, Physical = -1;
  };
  mutable std::vector<TPlainField> FPlainFields;
  mutable const TORVFieldDefs* FPlainVisible = nullptr;
  mutable const TORVFieldDefs* FPlainAll = nullptr;
  // The place of visible field `fieldNo`; null for a bad number.
  const TPlainField* PlainFieldOf(std::int32_t fieldNo) const {
    if (FPlainFields.empty() || FPlainVisible != FVisibleFieldDefs.get() || FPlainAll != FFieldDefs.get())
      FindPlainFields();
    if (fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= FPlainFields.size()) return nullptr;
    return &FPlainFields[static_cast<std::size_t>(fieldNo)];
  }
  void FindPlainFields() const;
};
