// TORVDataSet: the dataset over an engine cursor, base of the table and
// query components. It implements the data-access framework's record
// contract (platform/data/DataSet.h gives the call order of every override)
// on a TORVCursor (db/storage/ORVBaseCursor.h): record buffers are the
// cursor's, bookmarks are engine record IDs, positions are the cursor's,
// field values move between the framework's native forms (Fields.h) and the
// engine's record image.
//
// Record buffer (B = the cursor's bookmark offset, the end of the record
// image): the engine's image at 0..B-1; at B the record ID (i32 page, u16
// item) and at B+6 the bookmark flag (0 current, 1 before first, 2 after
// last, 3 inserted); from B+7 the calculated fields, each one null byte and
// its native value. The framework is told a record size of B and a bookmark
// size of 7; a bookmark holds the 6 bytes of the record ID and a zero.
//
// Dates and times: the engine keeps a date as an i32 day number (counted
// from 1 January 0001 as day 1), a time as i32 milliseconds since midnight
// and a date-time as the pair {day, milliseconds}; the framework's native
// forms (ftDate i32 days, ftTime i32 ms, ftDateTime double ms since the
// same origin, ftTimeStamp TSQLTimeStamp) are converted on every read and
// write, so a date-time before 1899-12-30 keeps its time of day.
//
// What a descendant supplies (the table and query components):
//   CreateHandle   the open cursor of the dataset (the base hands over
//                  FExternalHandle, a cursor given from outside, else
//                  nothing, which makes the open fail with 20001);
//   PrepareCursor  work on the new cursor after InternalOpen (index, range);
//   SetDBFlag / Disconnect  when they hold the database for more reasons.
// A descendant that creates its cursor sets its FSession from
// FDatabase->Handle() (FDatabase is set when OpenCursor calls CreateHandle).
//
// Database link: the dataset holds its database component (found or made
// through its session by DatabaseName) while any reason in FDBFlags is set,
// and is listed in the component's datasets then; the component closes it
// through Disconnect.
//
// Ownership: the dataset owns its cursor (FHandle), its key buffers, the
// saved edit record and its definition lists; the database component is
// borrowed (its session owns a temporary one). TORVBLOBStream: the caller
// owns it; the cursor owns the engine stream beneath.
// Threads: one thread at a time (the dataset's).
// Failure: EORVException with the codes noted below ("Nil pointer occured"
// when the cursor or a buffer is missing), EORVEngineError for a refused
// record write (ORVMainErrors.h), EDatabaseError from the framework.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVTypes.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainDefs.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/data/DataSet.h"

class TORVBaseExpression;
class TORVDataSet;
class TORVVariant;
class TStrings;

enum TORVDBFlags {
  dbfOpened, dbfPrepared, dbfExecSQL, dbfTable, dbfFieldList, dbfIndexList, dbfStoredProc, dbfExecProc,
  dbfProcDesc, dbfDatabase, dbfProvider, dbfRepair
};

// The six key buffers of the table component's searches and ranges.
enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

// The framework's BLOB open modes.
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

using TORVUpdateRecordEvent =
    std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;
// Progress of InternalCopyRecords: Continue := false stops the copy.
using TORVCopyProgressEvent = std::function<void(TObject* Sender, int PercentDone, bool& Continue)>;

// The stream a dataset hands out for a BLOB field of its current record
// (CreateBlobStream): reads, writes, seeks and sizes through the cursor's
// engine stream. In write mode it starts empty. Its destruction gives the
// BLOB back to the cursor (which stores it into the record buffer) and, when
// anything was written, marks the field changed; an error of that
// notification goes to the user hook, never out of the destructor. Without
// an engine stream (the cursor could not re-read the record) every
// operation does nothing.
class TORVBLOBStream : public TORVStream {
 public:
  // 10106 "Dataset is in read only mode" for a writing mode on a read-only
  // dataset; the errors of InternalCreateBlobStream pass.
  TORVBLOBStream(TField* Field, TBlobStreamMode Mode);
  ~TORVBLOBStream() override;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override;
  std::int64_t Size() override;
  // SetSize(Position).
  void Truncate();
  // The stored (compressed) size; 0 without engine stream.
  std::int64_t GetCompressedSize();
  bool HasEngineStream() const { return FBLOBStream != nullptr; }

  TField* FField = nullptr;
  TORVDataSet* FDataSet = nullptr;
  TORVStream* FBLOBStream = nullptr;  // the cursor's
};

class TORVDataSet : public TDataSet, public query::DataSetLink {
 public:
  explicit TORVDataSet(TComponent* Owner = nullptr);
  ~TORVDataSet() override;

  // --- Properties ---------------------------------------------------------------
  // "7.94 ".
  std::string CurrentVersion() const;
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Closed datasets only ("Cannot perform this operation on an open
  // database" while the database is held); "MEMORY" in any case turns
  // InMemory on.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool InMemory() const { return FInMemory; }
  // True also sets DatabaseName to "MEMORY".
  void SetInMemory(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  TIndexDefs& IndexDefs() {
    EnsureIndexDefs();
    return FIndexDefs;
  }
  void SetIndexDefs(const TIndexDefs& Value) { FIndexDefs.Assign(Value); }
  // A change made through these never reaches the restructure lists below.
  TORVAdvFieldDefs& AdvFieldDefs() {
    EnsureFields();
    SettleRestructureFieldDefs();
    return FAdvFieldDefs;
  }
  TORVAdvIndexDefs& AdvIndexDefs() {
    EnsureIndexDefs();
    SettleRestructureIndexDefs();
    return FAdvIndexDefs;
  }
  // The structure a restructure of the table is to give it: copies of the
  // advanced definitions as last read from the table, which the caller
  // changes. Most opens never ask for them, so the copy is taken when they
  // are first asked for after a read.
  TORVAdvFieldDefs& RestructureFieldDefs() {
    EnsureFields();
    SettleRestructureFieldDefs();
    return RestructureFieldsList();
  }
  TORVAdvIndexDefs& RestructureIndexDefs() {
    EnsureIndexDefs();
    SettleRestructureIndexDefs();
    return RestructureIndexesList();
  }
  bool FieldDefsStored() const { return FStoreDefs && FieldDefs().Count() > 0; }
  bool IndexDefsStored() const { return FStoreDefs && FIndexDefs.Count() > 0; }
  TORVCursor* Handle() const { return FHandle.get(); }
  TORVDatabase* Database() const { return FDatabase; }
  bool HasDBFlag(TORVDBFlags Flag) const { return (FDBFlags & (1u << Flag)) != 0; }

  void SetActive(bool Value) override;

  // --- Database link -----------------------------------------------------------
  // The first reason opens the database component through the session
  // (20002 for an unknown session name) and lists the dataset there; the
  // last one lets it go.
  virtual void SetDBFlag(TORVDBFlags Flag, bool Value);
  // The framework's Close.
  void Disconnect() override;
  void ReleaseDatabase() override;
  TORVDatabase* OpenDatabase();
  void CloseDatabase(TORVDatabase* Database);
  void CheckDBSessionName();
  TORVSession* GetDBSession();
  void GetDatabaseNameList(TStrings& List);

  // --- Bookmarks ------------------------------------------------------------------
  // Both given: the cursor's order; (B, empty) -1, (empty, B) 1, both empty 0.
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;

  // --- Index information (for the table component) ---------------------------------
  // 10325 "Cannot find index %s" when the cursor's index name is unknown.
  void GetIndexInfo();
  void SwitchToIndex(const std::string& IndexName);
  // True when a range was set (the current-range buffers are cleared).
  bool ResetCursorRange();
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  // Key buffer `Index` of the open cursor, made (cleared) on first use.
  std::uint8_t* KeyBuffer(TKeyIndex Index);
  std::uint8_t* InitKeyBuffer(std::uint8_t* Buffer);

  // --- Field data ---------------------------------------------------------------
  TRecordBuffer GetActiveRecordBuffer() const override;
  bool GetFieldData(const TField* Field, void* Buffer) override;
  const std::uint8_t* FieldDataInPlace(const TField* Field, bool& IsNull) override;
  // 10007 outside the editing states; 20019 "Field %s is not in the current
  // index" in the set-key state for a field outside the current index.
  void SetFieldData(TField* Field, const void* Buffer) override;
  // 30509 "Value %d is out of range for field '%s' (%d to %d)" with the
  // range of the field's column, the error the engine raises for every
  // integer a column cannot hold.
  void FieldRangeError(const TField& Field, std::int64_t Value) override;
  // The base type of the column behind a data field of this dataset;
  // bftUnknown for another field or without a cursor.
  TORVBaseFieldType ColumnBaseType(const TField& Field) const;
  void DataConvert(const TField* Field, const void* Source, void* Dest, bool ToNative) override;

  // --- Filters, search, Locate ---------------------------------------------------------
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Handler) override;
  bool IsOnFilterRecordApplied() const { return Filtered() && static_cast<bool>(OnFilterRecord()); }
  void ActivateFilters();
  void DeactivateFilters();
  // The record filter the cursor calls (Dataset is the TORVDataSet).
  static bool FilterRecord(const std::uint8_t* Buffer, void* Dataset);
  // OnFilterRecord in the filter state on Buffer; Accept starts true, and a
  // handler's exception goes to the user hook (the record is judged by
  // Accept as it then stands).
  bool InternalFilterRecord(const std::uint8_t* Buffer);
  // Runs `Write` in the filter state with Buffer as its record: the fields
  // set there convert and store their values as in an edit, without an
  // edit of the dataset's own record and without events (a statement that
  // changes records through the cursor itself).
  void WriteFieldsInto(TRecordBuffer Buffer, const std::function<void()>& Write);
  // 10271 "Cannot perform LOCATE on a closed dataset".
  bool Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  bool LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  // Neither moves the current record nor fires scroll events.
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields) override;

  // --- BLOBs ------------------------------------------------------------------------------
  // 10107 for writing on a read-only dataset. A stream without engine
  // stream refreshes the dataset once.
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, bool ForWrite) override;
  std::unique_ptr<TORVBLOBStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // 10108 without cursor; 10111 "Dataset not in edit or insert mode" for a
  // writing mode outside the editing states. Null when the cursor cannot
  // re-read the record.
  TORVStream* InternalCreateBlobStream(TField* Field, TBlobStreamMode Mode);
  void CloseBlob(TField* Field);

  // --- Engine-level values (SQL engine, table component) ---------------------------------
  // FieldNo is 0-based: visible, or physical with DirectAccess. An empty
  // BLOB reads as null.
  void GetFieldValue(TORVVariant& Value, std::int32_t FieldNo, bool DirectAccess);
  void SetFieldValue(const TORVVariant& Value, std::int32_t FieldNo, bool DirectAccess);
  void CopyFieldValue(std::int32_t SrcFieldNo, bool UseDirectFieldAccess, TORVDataSet* DestDataset,
                      std::int32_t DestFieldNo);
  void SetSQLFilter(TORVBaseExpression* FilterExpr, void* ParentQueryAO, TORVCursor* ParentCursor);
  // Restricts and renames the visible fields and reopens on the same cursor;
  // when that open fails the dataset reopens with every field and the error
  // passes on. An open whose fields are still to be made (FFieldsOnDemand)
  // is not reopened: it goes back to its first row, and its fields, when
  // asked for, are the projection's.
  void ApplyProjection(const TStrings& FieldNamesList, const TStrings& AliasList);
  // Closes the dataset and hands its cursor, closed with its projection
  // kept, to the caller (another dataset may open on it); null when none.
  std::unique_ptr<TORVCursor> CloseKeepingHandle();
  bool IsIndexApplied();
  bool IsDistinctApplied();

  // --- Provider hooks ------------------------------------------------------------------
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() override { return true; }
  std::string PSGetQuoteChar() override { return "`"; }
  bool PSInTransaction() override;
  void PSReset() override;
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  // Runs SQL through a new query component on this dataset's database
  // (ORVMainQuery.cpp); the rows it affected.
  int PSExecuteStatement(const std::string& SQL, TParams* Params) override;

  // --- Record copying ---------------------------------------------------------------------
  // Copies every record of SourceDataset into DestinationDataset, field by
  // field with AssignField; the log receives a line per failure (the table
  // named is the source's PSGetTableName, "unknown" when empty). With
  // IgnoreErrors every failure is logged and skipped and the result is
  // False; without, the first passes on (the destination stays in insert
  // state). RestructuringTable pairs the fields of two TORVDataSets by
  // object ID through the source's restructure definitions. Progress runs
  // from MinProgress to MaxProgress; Continue := false stops the copy.
  bool InternalCopyRecords(TDataSet* SourceDataset, TDataSet* DestinationDataset, std::string& Log,
                                  bool& Continue, bool IgnoreErrors, bool RestructuringTable,
                                  const TORVCopyProgressEvent& ProgressEvent, int MinProgress, int MaxProgress);
  // Values that the copies of this dataset read but could not store (the
  // destination got null instead), counted over its life: a rebuild that
  // lost readable values does not report success.
  std::int64_t ValuesNulledByCopies() const { return FValuesNulledByCopies; }

  TORVUpdateRecordEvent OnUpdateRecord;

  // --- State kept for descendants and the SQL engine ----------------------------------------
  std::string FCurrentVersion;
  std::unique_ptr<TORVCursor> FHandle;
  // A cursor handed in for the next open (taken by CreateHandle).
  std::unique_ptr<TORVCursor> FExternalHandle;
  // The field definitions were just read from the cursor being opened (a
  // table reads them to list its indexes): the open does not read them
  // again.
  bool FFieldDefsReadFromHandle = false;
  std::string FSessionName;
  TRecordBuffer FFilterBuffer = nullptr;
  std::int32_t FIndexFieldCount = 0;
  std::vector<std::int16_t> FIndexFieldMap;  // field numbers, 1-based
  std::int32_t FKeySize = 0;
  std::uint32_t FDBFlags = 0;  // bits by TORVDBFlags
  TORVDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  bool FInMemory = false;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  TRecordBuffer FEditRecordBuffer = nullptr;
  TIndexDefs FIndexDefs;
  // Changed directly only where the restructure lists are settled first
  // (SettleRestructureFieldDefs, SettleRestructureIndexDefs).
  // Members, not separate blocks: every open table has both.
  TORVAdvFieldDefs FAdvFieldDefs;
  TORVAdvIndexDefs FAdvIndexDefs{this};
  std::array<std::uint8_t*, 6> FKeyBuffers{};
  std::uint8_t* FKeyBuffer = nullptr;
  bool FIsRefreshing = false;
  bool FIgnoreDesignMode = false;
  // For a dataset the SQL engine reads through its cursor alone (a table
  // of a statement's FROM list): an open over no index, without fields of
  // the caller's, leaves the field definitions (framework and advanced),
  // the default fields and a table's index list to be read when first
  // asked for (TDataSet::SetFieldsPending); what they then hold is what
  // the open would have read. Set before the open (before a table's
  // create, which then leaves the field definitions to the open too).
  bool FFieldsOnDemand = false;

 protected:
  // --- New virtual operations --------------------------------------------------------------
  // The cursor for the open; see the heading.
  virtual std::unique_ptr<TORVCursor> CreateHandle();
  // Frees the cursor, unless ApplyProjection keeps it for its reopen.
  virtual void DestroyHandle();
  // Takes the cursor out of a closing dataset, its pointers into the
  // dataset's buffers cleared.
  std::unique_ptr<TORVCursor> DetachHandle();
  virtual void PrepareCursor() {}

  // --- Framework overrides -----------------------------------------------------------------
  // "DatabaseName property is blank"; 20001 "Error creating table handle".
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void MakePendingFields() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  int GetRecordSize() const override;
  void InitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) override;
  void GetBookmarkData(TRecordBuffer Buffer, std::uint8_t* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const std::uint8_t* Data) override;
  void InternalGotoBookmark(const std::uint8_t* Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  // 10026 "Cannot retrieve record" for an engine error with DoCheck.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoImpl(int Value) override;
  void InternalRefresh() override;
  bool GetCanModify() const override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalHandleException() override;
  bool GetIsIndexField(const TField* Field) const override;
  void SetFilterData(const std::string& Text, TFilterOptions Options) override;
  bool FindRecord(bool Restart, bool GoForward) override;
  // Reads record RecNo into Buffer around a saved cursor position.
  bool ReadRecordAt(int RecNo, TRecordBuffer Buffer) override;

  // The cursor, or EORVException(Code, "Nil pointer occured").
  TORVCursor& CheckHandle(int Code) const;
  // Zero-fills the calculated area of Buffer.
  void ClearCalcArea(TRecordBuffer Buffer) const;

  // The advanced field (index) definitions were just read from the table:
  // the restructure list is to be their copy, taken when first asked for.
  void AdvFieldDefsRead() { FRestructureFieldsPending = true; }
  void AdvIndexDefsRead() { FRestructureIndexesPending = true; }
  // Set while ApplyProjection closes and reopens the dataset on its own
  // cursor: the table's definitions are those the cursor read at its open
  // (nothing else ran in between), only the shown fields changed.
  bool ReopeningOnKeptHandle() const { return FReopeningOnKeptHandle; }

  // An open left the index list to be read when first asked for (see
  // FFieldsOnDemand); a close or a read of the list ends it.
  void SetIndexDefsPending(bool Value) { FIndexDefsPending = Value; }
  void EnsureIndexDefs() {
    if (!FIndexDefsPending) return;
    FIndexDefsPending = false;
    try {
      FIndexDefs.Update();
    } catch (...) {
      FIndexDefsPending = true;
      throw;
    }
  }

  // Takes the copy that is pending, before the advanced definitions change.
  void SettleRestructureFieldDefs() {
    if (FRestructureFieldsPending) TakeRestructureFieldDefs();
  }
  void SettleRestructureIndexDefs() {
    if (FRestructureIndexesPending) TakeRestructureIndexDefs();
  }

 private:
  friend class TORVBLOBStream;

  std::int64_t FValuesNulledByCopies = 0;
  // Made when first needed: most datasets never restructure.
  std::unique_ptr<TORVAdvFieldDefs> FRestructureFieldDefs;
  std::unique_ptr<TORVAdvIndexDefs> FRestructureIndexDefs;
  TORVAdvFieldDefs& RestructureFieldsList() {
    if (!FRestructureFieldDefs) FRestructureFieldDefs = std::make_unique<TORVAdvFieldDefs>();
    return *FRestructureFieldDefs;
  }
  TORVAdvIndexDefs& RestructureIndexesList() {
    if (!FRestructureIndexDefs) FRestructureIndexDefs = std::make_unique<TORVAdvIndexDefs>(this);
    return *FRestructureIndexDefs;
  }
  // The restructure list is still to be copied from the advanced one.
  bool FRestructureFieldsPending = false;
  bool FRestructureIndexesPending = false;

  void TakeRestructureFieldDefs();
  void TakeRestructureIndexDefs();
  // The cursor's part of reading the field definitions (its own copies and
  // record layout), and the conversion of its shown fields into FieldDefs
  // and the advanced definitions.
  void ReadCursorFieldDefs(TORVCursor& cursor);
  void FixGuidFieldDefSizes();

 protected:
  void ConvertCursorFieldDefs(const TORVCursor& cursor);

 private:

  // The engine's record ID in a buffer's bookmark area.
  TORVPageItemID RecordIDOf(const std::uint8_t* Buffer) const;
  // A date or time value between the framework's native form (Fields.h)
  // and the engine's (ToNative: toward the engine's record).
  void DateTimeConvert(const TField* Field, const void* Source, void* Dest, bool ToNative) const;
  void EngineToNative(const TField* Field, const std::uint8_t* Engine, void* Native) const;
  void NativeToEngine(const TField* Field, const void* Native, std::uint8_t* Engine) const;
  void ReleaseAllDBFlags();

  // ApplyProjection keeps the cursor across its close and reopen.
  bool FKeepHandle = false;
  bool FReopeningOnKeptHandle = false;
  bool FIndexDefsPending = false;
};

namespace query {

// Lends a record buffer to a cursor for a scope: the cursor's current record
// buffer is restored when the scope ends.
class CursorBufferScope {
 public:
  CursorBufferScope(TORVCursor& cursor, std::uint8_t* buffer)
      : cursor_(cursor), saved_(cursor.FCurrentRecordBuffer) {
    cursor.FCurrentRecordBuffer = buffer;
  }
  ~CursorBufferScope() { cursor_.FCurrentRecordBuffer = saved_; }
  CursorBufferScope(const CursorBufferScope&) = delete;
  CursorBufferScope& operator=(const CursorBufferScope&) = delete;

 private:
  TORVCursor& cursor_;
  std::uint8_t* saved_;
};

// Inserts `record`, a record buffer of the cursor, through the cursor
// alone (no dataset takes part); a write the cursor refuses is cancelled
// and raised as a dataset's post raises it. The cursor's current record
// buffer is left at `record`.
void InsertThroughCursor(TORVCursor& cursor, std::uint8_t* record);

// A field that a copy between two engine records moves byte for byte (same
// base type and memory size, not a BLOB), by its physical field numbers
// and memory offsets; From < 0 for any other, which goes through the
// cursor's own value copy. Found once per statement, so that a row copies
// its fields without the checks and look-ups of a copy per value.
struct StoredBytes {
  std::int32_t From = -1, FromOffset = 0, To = 0, ToOffset = 0, Size = 0;
};
// The plan for physical field `fromNo` of `from` into `toNo` of `to`;
// numbers out of range give From < 0.
StoredBytes StoredBytesOf(const TORVFieldDefs& from, std::int32_t fromNo, const TORVFieldDefs& to, std::int32_t toNo);
// Sets the field's null flag in `row` and, when not null, its bytes from
// `data` (the field's bytes in the source record).
inline void PutStoredBytes(const StoredBytes& b, bool null, const std::uint8_t* data, std::uint8_t* row) {
  SetNullFlag(null, b.To, row);
  if (!null) std::memcpy(row + b.ToOffset, data, static_cast<std::size_t>(b.Size));
}
// Copies the field from a source record into `row`.
inline void CopyStoredBytes(const StoredBytes& b, const std::uint8_t* record, std::uint8_t* row) {
  PutStoredBytes(b, TORVCursor::CheckNullFlag(b.From, record), record + b.FromOffset, row);
}

// Saves a cursor's position (its marks and current record) and restores it
// when the scope ends.
class CursorPositionScope {
 public:
  explicit CursorPositionScope(TORVCursor& cursor) : cursor_(cursor), saved_(cursor.SavePosition()) {}
  ~CursorPositionScope() { cursor_.RestorePosition(*saved_); }
  CursorPositionScope(const CursorPositionScope&) = delete;
  CursorPositionScope& operator=(const CursorPositionScope&) = delete;

 private:
  TORVCursor& cursor_;
  std::unique_ptr<TORVCursorPosition> saved_;
};

}  // namespace query

// Copies the value of one dataset field into another, converting between
// the field types: bytes, large integers, wide memos, BLOBs (a graphic
// header of 8 bytes is dropped), wide strings into and out of BLOBs as
// UTF-16, and the framework's own assignment for every other pair.
void AssignField(TField* Source, TField* Dest);
