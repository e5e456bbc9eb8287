// TDataSet: the record-level framework every dataset derives from (the
// client dataset here, the engine's table and query components above). It
// keeps the state machine, the ring of record buffers that data links look
// through, the fields, editing with its events, bookmarks, filters and the
// notification of data sources. A descendant supplies the storage through
// the virtual operations below; the framework calls them in this order.
//
// Open (Open, or SetActive(true)):
//   BeforeOpen; SetState(dsOpening); OpenCursor(false) -> InternalOpen
//   (the descendant calls InitFieldDefs or FieldDefs.Update, CreateFields
//   when DefaultFields, BindFields(true)); the ring is sized and the calc
//   and temporary buffers allocated (AllocRecordBuffer; GetRecordSize and
//   CalcFieldsSize are known now); SetState(dsBrowse); First-fill
//   (InternalFirst, GetRecord(gmNext) per buffer); deUpdateState;
//   AfterOpen. An exception on the way calls CloseCursor and leaves the
//   dataset dsInactive.
// Close: BeforeClose; SetState(dsInactive); CloseCursor -> buffers freed
//   (FreeRecordBuffer), InternalClose (the descendant unbinds and destroys
//   default fields with BindFields(false) / DestroyFields); AfterClose.
// OpenCursor(true) (InfoQuery) is for definition queries: the descendant
//   opens only what InitFieldDefs needs. FieldDefs.Update calls
//   InitFieldDefs, which calls InternalInitFieldDefs; IndexDefs.Update
//   calls UpdateIndexDefs.
// Navigation: First: CheckBrowseMode; BeforeScroll; ClearBuffers;
//   InternalFirst; GetRecord(gmNext) until the ring is full; Bof; AfterScroll.
//   Last: the same with InternalLast and GetRecord(gmPrior). Next, Prior,
//   MoveBy: inside the ring only ActiveRecord moves; at its edge
//   UpdateCursorPos (InternalSetToRecord of the edge buffer) and
//   GetRecord(gmNext/gmPrior) shift the ring by one.
//   Every GetRecord that returns grOK leaves the descendant's cursor on that
//   record and the buffer filled; the descendant computes calculated fields
//   with GetCalcFields(buffer) (ClearCalcFields, then CalculateFields).
// Resync(mode): CursorPosChanged; with rmExact GetRecord(gmCurrent) must
//   give grOK ("Record not found or changed by another user"); without it
//   gmCurrent, else gmNext, else gmPrior; then the ring is refilled around
//   the record (centred with rmCenter, else at the old ActiveRecord).
// Refresh: CheckBrowseMode; BeforeRefresh; UpdateCursorPos; InternalRefresh;
//   Resync({}); AfterRefresh.
// Edit: nothing in dsEdit/dsInsert; Insert when empty; CheckBrowseMode;
//   CheckCanModify (GetCanModify); BeforeEdit; UpdateCursorPos; InternalEdit
//   (OnEditError); GetCalcFields; SetState(dsEdit); deRecordChange; AfterEdit.
// Insert/Append: CheckBrowseMode; CheckCanModify; BeforeInsert;
//   BeforeScroll; a buffer is made free at the insertion point (Append: the
//   ring is refilled from InternalLast before it); InitRecord
//   (InternalInitRecord, ClearCalcFields, SetBookmarkFlag(bfInserted), or
//   bfEOF for Append); InternalInsert; SetState(dsInsert); DoOnNewRecord
//   (OnNewRecord); Modified := false; deDataSetChange; AfterInsert;
//   AfterScroll.
// Post: UpdateRecord (deUpdateRecord: links write pending edits);
//   deCheckBrowseMode; BeforePost; InternalPost (OnPostError; the base
//   raises "Field 'X' must have a value" for an empty required data field;
//   descendants call it first); SetState(dsBrowse); Resync({}); AfterPost.
// Cancel: deCheckBrowseMode; BeforeCancel; UpdateCursorPos; InternalCancel;
//   SetState(dsBrowse); Resync({}); AfterCancel.
// Delete: in dsInsert a Cancel; "Cannot perform this operation on an empty
//   dataset" when empty; deCheckBrowseMode; BeforeDelete; BeforeScroll;
//   UpdateCursorPos; InternalDelete (OnDeleteError); SetState(dsBrowse);
//   Resync({}); AfterDelete; AfterScroll.
// CheckBrowseMode: deCheckBrowseMode; dsEdit/dsInsert: UpdateRecord, then
//   Post when Modified, else Cancel; dsSetKey: Post.
// The error events get the EDatabaseError and choose daFail (raise it),
//   daAbort (raise EAbort) or daRetry (call the operation again).
// GotoBookmark: CheckBrowseMode; BeforeScroll; InternalGotoBookmark;
//   Resync({rmExact, rmCenter}); AfterScroll.
// Field values: TField::GetData -> GetFieldData(field, buffer) on the buffer
//   that GetActiveRecordBuffer names for the state (the active buffer in
//   dsBrowse/dsEdit/dsInsert, the calc buffer in dsCalcFields and
//   dsInternalCalc, the descendant's for dsFilter, dsSetKey, dsOldValue,
//   dsNewValue). TField::SetData -> Validate (OnValidate) -> SetFieldData,
//   after which the descendant calls DataEvent(deFieldChange, field):
//   Modified := true, calculated fields recomputed, OnChange, links told.
// SetTempState/RestoreState switch the state without any event.
//
// Ring: BufferCount buffers (the largest BufferCount of any data link, at
// least 1), valid ones 0..RecordCountInRing-1, ActiveRecord among them; the
// descendant's cursor stands on CurrentRecord's buffer unless
// CursorPosChanged marked it unknown. Two more buffers: the calculation
// buffer (CalcBuffer) and the temporary one (TempBuffer). All buffers come
// from AllocRecordBuffer and go back through FreeRecordBuffer.
//
// Bookmarks are BookmarkSize bytes that the descendant defines; the flags
// bfCurrent, bfBOF, bfEOF, bfInserted mark a buffer's relation to the data.
//
// Grid reads: PeekRecord(recNo, reader) reads record recNo into a scratch
// buffer through ReadRecordAt (which a descendant implements without moving
// its cursor) and runs `reader` with the fields reading that buffer; the
// current record and the ring stay as they were.
//
// Ownership: the dataset owns its buffers, definitions and default fields;
// persistent fields belong to their owner. Data sources are not owned. A
// descendant's destructor calls CloseForDestruction, while its storage is
// still there; destruction fires no events.
// Threads: one thread (the user-interface thread when bound to controls).
// Failure: EDatabaseError with the texts of DBError.h, prefixed "Name: ".
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/DBError.h"
#include "platform/data/Defs.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

class TDataSource;
class TParams;

using TRecordBuffer = std::uint8_t*;
using TBookmark = std::vector<std::uint8_t>;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll,
  deConnectChange, deReconcileError, deDisabledStateChange
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncModeFlag : unsigned { rmExact = 1, rmCenter = 2 };
using TResyncMode = unsigned;
enum TDataAction { daFail, daAbort, daRetry };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- Opening and state --------------------------------------------------
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool IsEmpty() const { return !Active() || ringCount_ == 0; }
  bool CanModify() const { return GetCanModify(); }

  // --- Fields and definitions -------------------------------------------------
  // Each makes the fields of an open that left them for later (see
  // SetFieldsPending) first.
  TFields& Fields() {
    EnsureFields();
    return fields_;
  }
  const TFields& Fields() const {
    EnsureFields();
    return fields_;
  }
  TFieldDefs& FieldDefs() {
    EnsureFields();
    return fieldDefs_;
  }
  const TFieldDefs& FieldDefs() const {
    EnsureFields();
    return fieldDefs_;
  }
  int FieldCount() const { return Fields().Count(); }
  TField* FindField(const std::string& name) const { return Fields().FindField(name); }
  TField* FieldByName(const std::string& name) const;  // raises "Name: Field 'X' not found"
  // The fields named in "A;B", in that order.
  void GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const;
  // One value, or an array of values for "A;B".
  Variant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const Variant& value);
  bool DefaultFields() const { return defaultFields_; }
  int CalcFieldsSize() const { return calcFieldsSize_; }
  bool AutoCalcFields = true;

  // --- Navigation -----------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // Records visible to the dataset (after filters); -1 when the dataset
  // cannot tell.
  int RecordCount() const { return GetRecordCount(); }
  // 1-based number of the current record; -1 when it has none.
  int RecNo() const { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoImpl(value); }
  void Refresh();
  void Resync(TResyncMode mode);
  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();

  // --- Editing -------------------------------------------------------------
  void Edit();
  void Insert() { BeginInsertAppend(); InsertImpl(false); EndInsertAppend(); }
  void Append() { BeginInsertAppend(); InsertImpl(true); EndInsertAppend(); }
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void CheckBrowseMode();
  void UpdateRecord();
  // Appends a record with these values for the first fields, and posts it.
  void AppendRecord(const std::vector<Variant>& values);

  // --- Bookmarks ---------------------------------------------------------
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // <0, 0, >0 by the order of the records; an empty bookmark sorts first.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int BookmarkSize() const { return bookmarkSize_; }

  // --- Controls ------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // --- Filters, find, locate ------------------------------------------------
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterData(text, filterOptions_); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions options) { SetFilterData(filterText_, options); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& handler);
  bool FindFirst() { return DoFind(true, true); }
  bool FindLast() { return DoFind(true, false); }
  bool FindNext() { return DoFind(false, true); }
  bool FindPrior() { return DoFind(false, false); }
  bool Found() const { return found_; }
  // `keyValues` holds one value, or an array with one value per key field.
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  // The value (or array of values) of `resultFields` in the first record
  // matching; Null when none. Does not move the current record.
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields);

  // --- Links ----------------------------------------------------------------
  // The master source of a detail dataset; nullptr by default.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether `source` is this dataset's master, directly or further up.
  bool IsLinkedTo(const TDataSource* source) const;
  virtual void DataEvent(TDataEvent event, std::intptr_t info);

  // --- Grid reads (see the header comment) -------------------------------
  bool PeekRecord(int recNo, const std::function<void()>& reader);

  // --- Provider hooks: plain virtuals a provider may call --------------------
  virtual std::string PSGetTableName() { return {}; }
  virtual std::string PSGetKeyFields() { return {}; }
  virtual TIndexDef* PSGetDefaultOrder() { return nullptr; }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual std::string PSGetQuoteChar() { return "\""; }
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*commit*/) {}
  virtual int PSExecuteStatement(const std::string& /*sql*/, TParams* /*params*/) { return 0; }
  virtual void PSSetParams(TParams& /*params*/) {}
  virtual void PSReset() {}
  virtual void PSGetAttributes(std::vector<std::pair<std::string, Variant>>& /*list*/) {}
  virtual std::exception_ptr PSGetUpdateException(std::exception_ptr error, TDataSet* /*prev*/) { return error; }
  // The index definitions of the given kinds (all when `types` is 0).
  virtual std::vector<TIndexDef> PSGetIndexDefs(TIndexOptions /*types*/) { return {}; }
  virtual bool PSUpdateRecord(TUpdateKind /*kind*/, TDataSet* /*delta*/) { return false; }

  // --- Events ----------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // --- For fields (called by TField) -----------------------------------------
  // The buffer the current state reads; nullptr when there is none.
  virtual TRecordBuffer GetActiveRecordBuffer() const;
  virtual bool GetFieldData(const TField* field, void* buffer) = 0;
  // Where the active record holds the field's native value itself (its
  // DataSize bytes, as GetFieldData would copy them): a read with no copy,
  // valid until the dataset moves or changes. Null when the value is null
  // (`isNull` set) or when the dataset keeps it otherwise (`isNull` clear:
  // read through GetFieldData).
  virtual const std::uint8_t* FieldDataInPlace(const TField* /*field*/, bool& isNull) {
    isNull = false;
    return nullptr;
  }
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Converts a date or time value between TDateTime (or TSQLTimeStamp for
  // ftTimeStamp) and the native form of Fields.h.
  virtual void DataConvert(const TField* field, const void* source, void* dest, bool toNative);
  // For BLOB fields; the base raises.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, bool forWrite);
  // Called by an integer field just before it refuses `value`, which its
  // native width cannot hold, with EDatabaseError: a dataset whose columns
  // have ranges and errors of their own may raise its error instead. The
  // base does nothing.
  virtual void FieldRangeError(const TField& /*field*/, std::int64_t /*value*/) {}
  void CheckEditing(const TField* field) const;

 protected:
  // --- The descendant's part -----------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const std::uint8_t* bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
  virtual int GetRecordSize() const { return 0; }
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost();  // checks required fields
  virtual void InternalCancel() {}
  virtual void InternalDelete();  // raises: the base cannot delete
  virtual void InternalRefresh() {}
  virtual void InternalAddRecord(TRecordBuffer /*buffer*/, bool /*append*/) {}
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  virtual bool GetCanModify() const { return true; }
  // Reads the current record into `buffer`; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }
  // Whether `field` belongs to the current index.
  virtual bool GetIsIndexField(const TField* /*field*/) const { return false; }
  // Reports the exception being handled (call it inside a catch block)
  // through the user hook.
  virtual void InternalHandleException();
  virtual int GetRecordCount() const { return -1; }
  virtual int GetRecNo() const { return -1; }
  virtual void SetRecNoImpl(int /*value*/) {}
  // Filter and FilterOptions are both set through here; the base stores them.
  virtual void SetFilterData(const std::string& text, TFilterOptions options);
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
  // Reads record `recNo` (1-based, in the dataset's current order and
  // filter) into `buffer` without moving the cursor; false when absent.
  virtual bool ReadRecordAt(int /*recNo*/, TRecordBuffer /*buffer*/) { return false; }
  virtual void DoOnNewRecord();
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  // An open that needs neither its field definitions nor its fields (a
  // reader that goes to the descendant's cursor alone) leaves them for
  // later: while pending, the first call of Fields, FieldDefs, FieldCount,
  // FindField, FieldByName, or a post or append, calls MakePendingFields,
  // which reads the definitions and makes and binds the default fields as
  // the open would have. Set by InternalOpen in place of that work; the
  // close forgets it. A MakePendingFields that raises leaves them pending.
  void SetFieldsPending(bool value) { fieldsPending_ = value; }
  bool FieldsPending() const { return fieldsPending_; }
  virtual void MakePendingFields() {}
  void EnsureFields() const {
    if (fieldsPending_) [[unlikely]]
      const_cast<TDataSet*>(this)->TakePendingFields();
  }

  // --- Helpers for descendants --------------------------------------------------
  // Closes without the Before/After events: for destructors, whose event
  // handlers may already refer to freed objects.
  void CloseForDestruction();
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  void SetModified(bool value) { modified_ = value; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  void CreateFields();
  void DestroyFields();
  // DestroyFields that hands the field objects over instead, for a
  // descendant that reopens over definitions it knows unchanged (and a
  // field of each's text storage with them); PutBackDefaultFields makes
  // them the dataset's default fields again, as CreateFields would.
  std::vector<std::unique_ptr<TField>> TakeDefaultFields();
  void PutBackDefaultFields(std::vector<std::unique_ptr<TField>>& fields);
  // Gives each field its FieldNo (data) or calc-area Offset, and computes
  // CalcFieldsSize; binding=false forgets them.
  void BindFields(bool binding);
  void SetDefaultFields(bool value) { defaultFields_ = value; }
  // ClearCalcFields, then CalculateFields when there are calculated fields.
  void GetCalcFields(TRecordBuffer buffer);
  // Read and write a calculated field in a calculated area (null byte, then
  // the value); `area` is the start of the buffer's calculated area.
  bool GetCalcFieldData(const TField* field, const std::uint8_t* area, void* out) const;
  void SetCalcFieldData(const TField* field, std::uint8_t* area, const void* value);
  bool HasCalcFields() const { return calcFieldCount_ > 0; }
  // A value slot: one byte (0 null, 1 value), then `size` bytes, zero when null.
  static bool ReadSlot(const std::uint8_t* slot, void* out, std::size_t size);
  static void WriteSlot(std::uint8_t* slot, const void* value, std::size_t size);

  TRecordBuffer ActiveBuffer() const { return ringCount_ > 0 || state_ == dsInsert ? buffers_[activeRecord_] : nullptr; }
  // Made on first use while the dataset is open (most opens never need
  // them); null while it is closed.
  TRecordBuffer CalcBuffer() { return SpareBuffer(calcBuffer_); }
  TRecordBuffer TempBuffer() { return SpareBuffer(tempBuffer_); }
  int ActiveRecord() const { return activeRecord_; }
  int BufferCount() const { return bufferCount_; }
  int RecordCountInRing() const { return ringCount_; }
  TRecordBuffer Buffers(int i) const { return buffers_[i]; }
  int CurrentRecordIndex() const { return currentRecord_; }
  void ClearBuffers();
  // The buffer CalculateFields is filling (dsCalcFields).
  TRecordBuffer CalcTarget() const { return calcTarget_; }
  // Runs `reader` with the fields reading `buffer` (calculated fields must
  // already be in it), whatever the state.
  void ReadFieldsFrom(TRecordBuffer buffer, const std::function<void()>& reader);
  // While PeekRecord runs, the buffer the fields read.
  TRecordBuffer PeekBuffer() const { return peekBuffer_; }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;

  void Fire(const TDataSetNotifyEvent& event) { if (event) event(this); }
  void DoInternalOpen();
  void DoInternalClose();
  void SetBufListSize(int count);
  void UpdateBufferCount();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void BeginInsertAppend();
  void InsertImpl(bool append);
  void EndInsertAppend();
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
  bool DoFind(bool restart, bool goForward);
  void NotifySources(TDataEvent event, std::intptr_t info);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool defaultFields_ = false;
  bool fieldsPending_ = false;
  void TakePendingFields();
  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> ownedFields_;  // default fields
  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 0 or 1 spare for Insert
  int bufferCount_ = 0;
  int ringCount_ = 0;      // valid buffers
  int activeRecord_ = 0;
  int currentRecord_ = -1;  // buffer the cursor stands on, -1 unknown
  TRecordBuffer SpareBuffer(TRecordBuffer& slot);
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer tempBuffer_ = nullptr;
  TRecordBuffer peekBuffer_ = nullptr;
  TRecordBuffer peekScratch_ = nullptr;
  TRecordBuffer calcTarget_ = nullptr;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  int calcFieldCount_ = 0;
  int disableCount_ = 0;
  TDataSetState disabledState_ = dsInactive;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  std::vector<TDataSource*> dataSources_;
};
