/*
 * Runs the parts of a dataset that do not depend on where its records are stored: opening,
 * navigation, editing, fields, bookmarks and notification. A ring of record buffers holds a window
 * of consecutive records, activeRecord_ names the current one, and currentRecord_ names the slot
 * at which the descendant's cursor stands, or -1 when that is unknown. Reads go through GetRecord
 * and writes through the Internal methods, which descendants supply. Steps that need the cursor on
 * the active record call UpdateCursorPos first, and changes end in Resync, which rebuilds the
 * window. Linked data sources learn of each step through DataEvent.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/data/DataSource.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/UserHook.h"

using namespace data;

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fieldDefs_(this) { fields_.dataSet_ = this; }

// For descendants' destructors, where the virtual calls still reach the descendant. It bypasses
// SetActive, so no close events fire.
void TDataSet::CloseForDestruction() {
  if (state_ == dsInactive) return;
  try {
    SetState(dsInactive);
    CloseCursor();
  } catch (...) {
    // A destructor must not throw; the storage goes with the object.
  }
}

TDataSet::~TDataSet() {
  // Descendants close in their own destructor, while their part is alive.
  state_ = dsInactive;
  // The source loses its pointer before UpdateState, so it sees itself without a dataset. The loop
  // runs over a copy, since the list may change underneath it.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) {
    source->dataSet_ = nullptr;
    source->UpdateState();
  }
  // Takes the owned fields out of the list first; those left belong to someone else and are only
  // detached, so they do not point at a dead dataset.
  DestroyFields();
  for (TField* field : fields_.list_) field->dataSet_ = nullptr;
  fields_.list_.clear();
}

// --- Opening and closing ------------------------------------------------------

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    // Fires before any state changes, so an exception from the handler leaves the dataset closed.
    Fire(BeforeOpen);
    SetState(dsOpening);
    try {
      OpenCursor(false);
    } catch (...) {
      // Set directly, because SetState would notify at once; the sources are told below, after the
      // cleanup. CloseCursor also runs after an open that stopped halfway, so InternalClose must
      // cope with a partly opened cursor.
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open's own error is the one to report.
      }
      DataEvent(deUpdateState, 0);
      throw;
    }
    // Browse state comes before the change event: while opening, GetActiveRecordBuffer yields no
    // record for listeners to read.
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!HasState(csDestroying)) Fire(BeforeClose);
    // Listeners are told while the buffers still exist, and afterwards find an inactive dataset
    // instead of freed memory.
    SetState(dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) Fire(AfterClose);
  }
}

// With infoQuery only the field definitions are fetched; no buffers are made and no records read.
void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

// The window is as large as the largest linked view needs, and at least 1: links asking for 1, 5
// and 20 records give 20. ClearBuffers sets both end flags, so eof_ must be corrected once records
// have arrived.
void TDataSet::DoInternalOpen() {
  InternalOpen();
  int count = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->links_) count = std::max(count, link->bufferCount_);
  SetBufListSize(count);
  ClearBuffers();
  GetNextRecords();
  bof_ = true;
  eof_ = ringCount_ == 0;
}

void TDataSet::CloseCursor() {
  // Fields left for later are never made for a close.
  fieldsPending_ = false;
  // Buffers go back while the descendant's cursor is still open, the reverse of the order used
  // when opening.
  SetBufListSize(0);
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    // A closed dataset is opened just for its definitions and closed again.
    OpenCursor(true);
    CloseCursor();
  }
}

// Keeps buffers_ at bufferCount_ ring slots plus one spare at index bufferCount_. The spare lets a
// record be fetched before it is known whether the fetch succeeds, leaving the window intact on
// failure. A count of zero or less frees everything, including the buffers made on demand.
void TDataSet::SetBufListSize(int count) {
  if (count <= 0) {
    for (TRecordBuffer& b : buffers_) FreeRecordBuffer(b);
    buffers_.clear();
    if (calcBuffer_) FreeRecordBuffer(calcBuffer_);
    if (tempBuffer_) FreeRecordBuffer(tempBuffer_);
    if (peekScratch_) FreeRecordBuffer(peekScratch_);
    calcBuffer_ = tempBuffer_ = peekScratch_ = nullptr;
    bufferCount_ = ringCount_ = activeRecord_ = 0;
    currentRecord_ = -1;
    return;
  }
  if (buffers_.empty()) {
    // An open: the ring is made in the list the last close emptied, whose
    // storage it keeps for a dataset opened over and over.
    buffers_.reserve(static_cast<std::size_t>(count) + 1);
    // The inclusive bound makes the extra spare buffer.
    for (int i = 0; i <= count; ++i) buffers_.push_back(AllocRecordBuffer());
    bufferCount_ = count;
    currentRecord_ = -1;
    return;
  }
  std::vector<TRecordBuffer> ring(buffers_.begin(), buffers_.begin() + bufferCount_);
  TRecordBuffer spare = buffers_.empty() ? AllocRecordBuffer() : buffers_[bufferCount_];
  if (count < static_cast<int>(ring.size())) {
    // Keep the active record: drop records from the front when it would fall off.
    int drop = std::max(0, activeRecord_ - count + 1);
    // With activeRecord_ 7 and a new count of 5, drop is 3: the first three records rotate to the
    // back, where the loop below frees them, and the active record lands in slot 4, the last one
    // kept.
    if (drop > 0) {
      std::rotate(ring.begin(), ring.begin() + drop, ring.end());
      activeRecord_ -= drop;
      ringCount_ = std::max(0, ringCount_ - drop);
    }
    while (static_cast<int>(ring.size()) > count) {
      FreeRecordBuffer(ring.back());
      ring.pop_back();
    }
    ringCount_ = std::min(ringCount_, count);
  }
  while (static_cast<int>(ring.size()) < count) ring.push_back(AllocRecordBuffer());
  ring.push_back(spare);
  buffers_ = std::move(ring);
  bufferCount_ = count;
  // The slots have shifted, so the cursor's slot is unknown until the next repositioning.
  currentRecord_ = -1;
}

// Allocates the given helper buffer on first use. With the dataset closed there is nothing to
// allocate for and the result is null.
TRecordBuffer TDataSet::SpareBuffer(TRecordBuffer& slot) {
  if (!slot && !buffers_.empty()) slot = AllocRecordBuffer();
  return slot;
}

// Refits the window when data sources come or go. New slots are filled only while browsing; during
// an edit or insert the ring is left without further reads.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() || !Active() || buffers_.empty()) return;
  int count = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->links_) count = std::max(count, link->bufferCount_);
  if (count == bufferCount_) return;
  SetBufListSize(count);
  if (state_ == dsBrowse && ringCount_ > 0) GetNextRecords();
}

// --- The ring ------------------------------------------------------------

void TDataSet::ClearBuffers() {
  // The empty window: both end flags are true, as in a dataset without records.
  ringCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
}

// Extends the window by one record at its end. The cursor is first put on the last buffered
// record, since gmNext counts from there. A full ring reads into the spare: A B C with spare S
// becomes B C D with spare A. The active index drops by one to stay on its record; at 0 it stays,
// as that record has left the window.
bool TDataSet::GetNextRecord() {
  if (ringCount_ > 0 && currentRecord_ != ringCount_ - 1) {
    InternalSetToRecord(buffers_[ringCount_ - 1]);
    currentRecord_ = ringCount_ - 1;
  }
  bool full = ringCount_ == bufferCount_;
  TRecordBuffer target = full ? buffers_[bufferCount_] : buffers_[ringCount_];
  if (GetRecord(target, gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (full) {
    // One buffer and its spare (no control shows the dataset): every step.
    if (bufferCount_ == 1)
      std::swap(buffers_[0], buffers_[1]);
    else
      std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
    if (activeRecord_ > 0) --activeRecord_;
  } else {
    ++ringCount_;
  }
  currentRecord_ = ringCount_ - 1;
  return true;
}

// The mirror of GetNextRecord. The new record is read behind the window and rotated to the front:
// B C D with spare S becomes A B C with spare D. The active index moves up with its record, capped
// at the last slot.
bool TDataSet::GetPriorRecord() {
  if (ringCount_ > 0 && currentRecord_ != 0) {
    InternalSetToRecord(buffers_[0]);
    currentRecord_ = 0;
  }
  bool full = ringCount_ == bufferCount_;
  int last = full ? bufferCount_ : ringCount_;
  if (GetRecord(buffers_[last], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  std::rotate(buffers_.begin(), buffers_.begin() + last, buffers_.begin() + last + 1);
  if (!full) ++ringCount_;
  activeRecord_ = std::min(activeRecord_ + 1, ringCount_ - 1);
  currentRecord_ = 0;
  return true;
}

// Fills the free slots only, so a full window is never scrolled by it. The result is the number of
// records read.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (ringCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (ringCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// Brings the descendant's cursor to the active record. It does nothing when the slot numbers
// already agree, which is why code that moves the cursor or the slots must keep currentRecord_
// right.
void TDataSet::UpdateCursorPos() {
  if (ringCount_ > 0 && currentRecord_ != activeRecord_) {
    InternalSetToRecord(ActiveBuffer());
    currentRecord_ = activeRecord_;
  }
}

// Rebuilds the window around the cursor's position. It uses the spare buffer straight away, so the
// dataset must be open.
void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = buffers_[bufferCount_];
  // An exact resync insists on the very record and raises if it is gone. Otherwise the next record
  // stands in, then the prior one, which is how a deletion moves on to the following record, or
  // back from the end.
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordChanged, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The active record keeps its row in the window where it can; rmCenter puts it in the middle,
  // slot 4 of 9.
  int offset = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : std::min(activeRecord_, bufferCount_ - 1);
  // Moves the fetched record from the spare to slot 0 as a window of one, which then grows
  // backwards to the wanted row and forwards to the end. Near the start fewer prior records exist,
  // so the row is taken from the number actually read.
  std::swap(buffers_[0], buffers_[bufferCount_]);
  ringCount_ = 1;
  currentRecord_ = 0;
  activeRecord_ = 0;
  bof_ = eof_ = false;
  int prior = 0;
  while (prior < offset && GetPriorRecord()) ++prior;
  activeRecord_ = prior;
  GetNextRecords();
  DataEvent(deDataSetChange, 0);
}

// --- Navigation ------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Emptied before the move, so a failure leaves an empty window rather than records from the old
  // position.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  // ClearBuffers left eof_ true; it stays so only if nothing was read.
  eof_ = ringCount_ == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  bof_ = ringCount_ == 0;
  // The window was filled backwards from the end, so its last slot holds the last record.
  activeRecord_ = std::max(0, ringCount_ - 1);
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Returns the signed number of steps made, which may be fewer than asked: on record 3 of 5,
// MoveBy(10) returns 2 and sets eof_. The flag is set by trying to pass the end, not by reaching
// it, so MoveBy(2) there leaves eof_ false.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    DoBeforeScroll();
    while (distance > 0) {
      // Steps inside the window need no read; only its edge fetches a record.
      if (activeRecord_ < ringCount_ - 1) {
        ++activeRecord_;
      } else if (GetNextRecord()) {
        // In a full ring GetNextRecord shifted the active index down with its record, so it is set
        // to the new last slot here.
        activeRecord_ = ringCount_ - 1;
      } else {
        eof_ = true;
        break;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else if (GetPriorRecord()) {
        activeRecord_ = 0;
      } else {
        bof_ = true;
        break;
      }
      ++distance;
      --moved;
    }
    DataEvent(deDataSetScroll, moved);
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // The descendant refreshes from the active record, so Resync can return to it or to a neighbour.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

// --- Editing -------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError) {
  // Repeats the operation until it succeeds, fails or is aborted: an action other than daFail and
  // daAbort means another try. The operation must therefore bear being run again after a failure.
  // Other exception types pass straight through without asking the handler.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (onError) onError(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  // There is nothing to edit in an empty dataset, so it starts a new record instead.
  if (ringCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  UpdateCursorPos();
  // The state changes only after this succeeds; a failure leaves the dataset browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

// Settles a pending edit and checks the right to modify. InsertImpl repeats none of this, so it
// relies on these checks having run.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

// Makes room for the new record in the window. Appending rebuilds the window at the end; inserting
// opens a slot at the active record.
void TDataSet::InsertImpl(bool append) {
  if (append) {
    ClearBuffers();
    InitRecord(buffers_[0]);
    // Comes after InitRecord, which sets the flag to bfInserted.
    SetBookmarkFlag(buffers_[0], bfEOF);
    ringCount_ = 1;
    bof_ = false;
    InternalLast();
    // Without this GetPriorRecord would try to position the cursor on the new record, which is not
    // stored yet. With 4 slots and 10 records the window becomes 8, 9, 10, new.
    currentRecord_ = 0;  // the cursor stands after the last record, where buffer 0 belongs
    GetPriorRecords();
    activeRecord_ = ringCount_ - 1;
  } else {
    TBookmark before;
    bool empty = ringCount_ == 0;
    if (!empty) {
      before.resize(bookmarkSize_);
      // Saved before the buffers move; the new record takes on this bookmark to remember the
      // record it stands before.
      GetBookmarkData(ActiveBuffer(), before.data());
    } else {
      activeRecord_ = 0;
    }
    int last = ringCount_ < bufferCount_ ? ringCount_ : bufferCount_;
    // Brings the first free buffer, or the spare, to the active slot and moves the rest down. With
    // A B C, spare S and B active, the result is A S B with C as the spare.
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + last, buffers_.begin() + last + 1);
    TRecordBuffer buffer = buffers_[activeRecord_];
    InitRecord(buffer);
    if (empty)
      SetBookmarkFlag(buffer, bfEOF);
    else
      SetBookmarkData(buffer, before.data());
    if (ringCount_ < bufferCount_) ++ringCount_;
    // No slot is known to match the cursor now, so the next read or UpdateCursorPos repositions
    // it.
    currentRecord_ = -1;
  }
  InternalInsert();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // Runs in insert state so that the handler can assign fields. If it raises, the insert is
    // undone and the window rebuilt before the error goes on.
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a record left
  // untouched instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

// Announces that pending values should be written to the fields; it stores nothing itself.
void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  UpdateRecord();
  if (state_ == dsEdit || state_ == dsInsert) {
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforePost);
    // If this raises, the dataset stays in its edit or insert state with the values kept, so they
    // can be corrected. BeforePost has already run and may have filled required fields.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    // Reads the window again, since the stored record may now have another place in the order.
    Resync(0);
    Fire(AfterPost);
  }
}

// The base part checks required data fields only; storing the record is up to the descendant.
// Read-only fields are exempt, as CheckEditing refuses to let them be filled.
void TDataSet::InternalPost() {
  for (TField* field : Fields())
    if (field->Required && !field->ReadOnly && field->FieldKind() == fkData && field->IsNull())
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
}

void TDataSet::InternalDelete() { DatabaseError(SDataSetReadOnly, this); }

void TDataSet::Cancel() {
  if (state_ == dsEdit || state_ == dsInsert) {
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeCancel);
    // The cursor must stand on the active record before the descendant cancels, because the Resync
    // below starts from there and replaces the edited buffer with a fresh read.
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterCancel);
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not stored yet, so deleting it just means cancelling.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (ringCount_ == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  // The record is gone, so this settles on the one after it, or before it at the end, or empties
  // the window.
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

// Leaves any edit before the caller moves or changes the window. An error from Post propagates and
// so stops the caller's operation.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Must precede the test of modified_: values still held by listeners may reach the fields
      // only now and set it.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  // The fields may still be pending, and the loop below indexes the list directly.
  EnsureFields();
  try {
    // Values go by field position. A calculated field uses up its value without storing it,
    // surplus values are ignored, and fields without a value stay as the new record left them.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields_.Count()); ++i)
      if (!fields_[static_cast<int>(i)]->Calculated()) fields_[static_cast<int>(i)]->SetValue(values[i]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// --- States and checks -----------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  // A real change of state resets modified_ and notifies the sources; setting the same state again
  // does neither.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

// Switches the state silently, without touching modified_ or telling the sources. Callers must put
// the old one back with RestoreState, also when an exception passes.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen, this);
}

void TDataSet::CheckCanModify() const {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
}

// Decides by state whether a field may be written. Editing refuses read-only and calculated
// fields; while calculating it is the reverse, and data fields are refused so that a calculation
// cannot alter the record.
void TDataSet::CheckEditing(const TField* field) const {
  switch (state_) {
    case dsEdit:
    case dsInsert:
      if (field->ReadOnly || field->Calculated()) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
      break;
    case dsCalcFields:
    case dsInternalCalc:
      if (field->FieldKind() == fkData) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
      break;
    case dsSetKey:
    case dsFilter:
    case dsNewValue:
      break;
    default:
      DatabaseError(SNotEditing, this);
  }
}

// --- Fields -----------------------------------------------------------------

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* field = Fields().FindField(name);
  if (!field) DatabaseErrorFmt(SFieldNotFound, {name}, this);
  return field;
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
  list.clear();
  for (const std::string& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
}

// One name gives a plain value, several give a variant array from 0: "A;B" yields elements 0 and
// 1.
Variant TDataSet::FieldValues(const std::string& fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  if (list.size() == 1) return list[0]->GetValue();
  Variant result = VarArrayCreate({{0, static_cast<int>(list.size()) - 1}}, varVariant);
  for (size_t i = 0; i < list.size(); ++i) result.PutElement({static_cast<int>(i)}, list[i]->GetValue());
  return result;
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const Variant& value) {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  if (list.size() == 1 && !value.IsArray()) {
    list[0]->SetValue(value);
    return;
  }
  // Counts from the array's own low bound, so an array starting at 1 gives its element 1 to the
  // first field.
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetValue(value.GetElement({VarArrayLowBound(value, 1) + static_cast<int>(i)}));
}

void TDataSet::TakePendingFields() {
  // Cleared first so that looking at the fields while they are made does not start again; set back
  // on failure so that a later access retries.
  fieldsPending_ = false;
  try {
    MakePendingFields();
  } catch (...) {
    fieldsPending_ = true;
    throw;
  }
}

// Builds one field for each definition that is not hidden. ownedFields_ owns them, while fields_
// holds bare pointers beside any persistent fields.
void TDataSet::CreateFields() {
  for (const auto& def : fieldDefs_.items_) {
    if (def->Hidden) continue;
    std::unique_ptr<TField> field = CreateFieldForType(def->DataType, nullptr);
    field->SetFieldName(def->Name);
    if (def->DataType != ftGuid) field->SetSize(def->Size);
    field->Required = def->Required;
    field->ReadOnly = def->ReadOnly;
    field->dataSet_ = this;
    fields_.Add(field.get());
    ownedFields_.push_back(std::move(field));
  }
  defaultFields_ = true;
}

void TDataSet::DestroyFields() {
  for (auto& field : ownedFields_) {
    fields_.Remove(field.get());
    field->dataSet_ = nullptr;
  }
  ownedFields_.clear();
  defaultFields_ = false;
}

// Hands the default fields to the caller, detached but alive, so that pointers to them stay good
// until PutBackDefaultFields attaches them again.
std::vector<std::unique_ptr<TField>> TDataSet::TakeDefaultFields() {
  for (auto& field : ownedFields_) {
    fields_.Remove(field.get());
    field->dataSet_ = nullptr;
  }
  std::vector<std::unique_ptr<TField>> taken;
  taken.swap(ownedFields_);
  defaultFields_ = false;
  return taken;
}

void TDataSet::PutBackDefaultFields(std::vector<std::unique_ptr<TField>>& fields) {
  for (auto& field : fields) {
    field->dataSet_ = this;
    fields_.Add(field.get());
  }
  // Expects ownedFields_ to be empty, as TakeDefaultFields leaves it; whatever it held would be
  // destroyed by the clear below.
  ownedFields_.swap(fields);
  fields.clear();
  defaultFields_ = true;
}

// Ties data fields to their definitions and lays out the area for the others. Without binding it
// only resets the numbers and offsets.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  calcFieldCount_ = 0;
  int next = 0;  // the definition after the last one bound
  for (TField* field : fields_) {
    field->fieldNo_ = 0;
    field->offset_ = 0;
    if (!binding) continue;
    if (field->FieldKind() == fkData) {
      int index = fieldDefs_.IndexOf(field->FieldName(), next);
      next = index + 1;
      if (index < 0) DatabaseErrorFmt(SFieldNotFound, {field->FieldName()}, this);
      const TFieldDef& def = fieldDefs_[index];
      // Fixed and variable strings are interchangeable here; any other difference in type is an
      // error.
      TFieldType want = def.DataType == ftFixedChar ? ftString : def.DataType;
      TFieldType have = field->DataType() == ftFixedChar ? ftString : field->DataType();
      if (want != have)
        DatabaseErrorFmt(SFieldTypeMismatch,
                         {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType)}, this);
      // The record holds the definition's size; the field must read exactly that.
      if (def.DataType != ftGuid && NativeDataSize(def.DataType, def.Size) != NativeDataSize(def.DataType, 0))
        field->SetSize(def.Size);
      field->fieldNo_ = def.FieldNo;
    } else {
      if (field->Lookup() &&
          (!field->LookupDataSet || field->KeyFields.empty() || field->LookupKeyFields.empty() ||
           field->LookupResultField.empty()))
        DatabaseErrorFmt(SLookupInfoError, {field->DisplayName()}, this);
      // Each slot is a null byte plus the value: a 4-byte field followed by an 8-byte one gets
      // offsets 0 and 5, for a total of 14.
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += 1 + field->DataSize();
      ++calcFieldCount_;
    }
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!buffer) return;
  // Buffers are reused, so values calculated for another record must go even when nothing is
  // calculated anew.
  ClearCalcFields(buffer);
  if (calcFieldCount_ > 0) CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Saved along with the state because calculations can nest, for instance when a handler reads
  // another record of this dataset.
  TRecordBuffer savedTarget = calcTarget_;
  calcTarget_ = buffer;
  TDataSetState old = SetTempState(dsCalcFields);
  try {
    // Lookup fields are filled before the handler runs, so it can use them. A null key or a closed
    // lookup dataset gives null.
    for (TField* field : fields_) {
      if (!field->Lookup()) continue;
      TDataSet* lookup = field->LookupDataSet;
      Variant value = Null;
      if (lookup && lookup->Active()) {
        Variant keys = FieldValues(field->KeyFields);
        if (!keys.IsNull()) value = lookup->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
      }
      field->SetValue(value);
    }
    DoOnCalcFields();
  } catch (...) {
    RestoreState(old);
    calcTarget_ = savedTarget;
    throw;
  }
  RestoreState(old);
  calcTarget_ = savedTarget;
}

// A slot begins with a byte that is 0 for null. With `out` null the call only tests whether there
// is a value.
bool TDataSet::ReadSlot(const std::uint8_t* slot, void* out, std::size_t size) {
  if (slot[0] == 0) return false;
  if (out) std::memcpy(out, slot + 1, size);
  return true;
}

// A null clears the value bytes too, so no old content stays behind the null byte.
void TDataSet::WriteSlot(std::uint8_t* slot, const void* value, std::size_t size) {
  slot[0] = value ? 1 : 0;
  if (value)
    std::memcpy(slot + 1, value, size);
  else
    std::memset(slot + 1, 0, size);
}

bool TDataSet::GetCalcFieldData(const TField* field, const std::uint8_t* area, void* out) const {
  return ReadSlot(area + field->Offset(), out, static_cast<size_t>(field->DataSize()));
}

void TDataSet::SetCalcFieldData(const TField* field, std::uint8_t* area, const void* value) {
  WriteSlot(area + field->Offset(), value, static_cast<size_t>(field->DataSize()));
}

// Decides which record the fields read and write. The calculation target comes first, even during
// a peek, so calculated values land in the buffer being computed; a peeked buffer then overrides
// the state's own. Null means there is no record.
TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  switch (state_) {
    case dsCalcFields:
    case dsInternalCalc:
      return calcTarget_;
    default:
      break;
  }
  if (peekBuffer_) return peekBuffer_;
  switch (state_) {
    case dsBrowse:
      return ringCount_ == 0 ? nullptr : buffers_[activeRecord_];
    case dsEdit:
    case dsInsert:
      return buffers_[activeRecord_];
    case dsFilter:
      return const_cast<TDataSet*>(this)->TempBuffer();
    default:
      return nullptr;
  }
}

// Converts between TDateTime and the stored form. In a TDateTime the whole part is the day and the
// fraction, taken without sign, the time of day. Values are copied bytewise because the pointers
// are untyped and need not be aligned.
void TDataSet::DataConvert(const TField* field, const void* source, void* dest, bool toNative) {
  switch (field->DataType()) {
    case ftDate:
      if (toNative) {
        TDateTime d;
        std::memcpy(&d, source, sizeof d);
        auto days = static_cast<std::int32_t>(std::trunc(d) + DateDelta);
        std::memcpy(dest, &days, sizeof days);
      } else {
        std::int32_t days;
        std::memcpy(&days, source, sizeof days);
        TDateTime d = days - DateDelta;
        std::memcpy(dest, &d, sizeof d);
      }
      break;
    case ftTime:
      if (toNative) {
        TDateTime d;
        std::memcpy(&d, source, sizeof d);
        auto ms = static_cast<std::int32_t>(std::llround(std::fabs(d - std::trunc(d)) * MSecsPerDay));
        // Rounding can reach a full day, which is no valid time of day, so it is held at the last
        // millisecond. Otherwise 0.25 becomes 21600000.
        if (ms >= MSecsPerDay) ms = MSecsPerDay - 1;
        std::memcpy(dest, &ms, sizeof ms);
      } else {
        std::int32_t ms;
        std::memcpy(&ms, source, sizeof ms);
        TDateTime d = static_cast<double>(ms) / MSecsPerDay;
        std::memcpy(dest, &d, sizeof d);
      }
      break;
    case ftDateTime:
      if (toNative) {
        TDateTime d;
        std::memcpy(&d, source, sizeof d);
        // Truncation rather than floor, because of the unsigned fraction: -1.25 is day -1 at
        // 06:00. A time rounded up to a full day simply carries into the next day.
        double days = std::trunc(d);
        double ms = (days + DateDelta) * MSecsPerDay + std::round(std::fabs(d - days) * MSecsPerDay);
        std::memcpy(dest, &ms, sizeof ms);
      } else {
        double ms;
        std::memcpy(&ms, source, sizeof ms);
        double days = std::floor(ms / MSecsPerDay);
        double frac = (ms - days * MSecsPerDay) / MSecsPerDay;
        days -= DateDelta;
        // Puts the fraction back on the side away from zero: day -1 with 0.25 gives -1.25, where
        // adding would give -0.75.
        TDateTime d = days >= 0 ? days + frac : days - frac;
        std::memcpy(dest, &d, sizeof d);
      }
      break;
    case ftTimeStamp:
      if (toNative) {
        TDateTime d;
        std::memcpy(&d, source, sizeof d);
        TSQLTimeStamp ts = DateTimeToSQLTimeStamp(d);
        std::memcpy(dest, &ts, sizeof ts);
      } else {
        TSQLTimeStamp ts;
        std::memcpy(&ts, source, sizeof ts);
        TDateTime d = SQLTimeStampToDateTime(ts);
        std::memcpy(dest, &d, sizeof d);
      }
      break;
    default:
      DatabaseErrorFmt(SFieldAccessError, {field->DisplayName(), FieldTypeName(field->DataType())}, this);
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, bool /*forWrite*/) {
  DatabaseErrorFmt(SFieldAccessError, {field->DisplayName(), FieldTypeName(field->DataType())}, this);
}

// --- Bookmarks ----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark stands for "no position": closed, no records, no bookmark support, or an
  // active record that is not a stored one.
  if (bookmarkSize_ == 0 || !Active() || ringCount_ == 0) return {};
  TRecordBuffer buffer = ActiveBuffer();
  if (GetBookmarkFlag(buffer) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // Ignored, so a result of GetBookmark can be passed back without a test. A wrong length is
  // refused before any pending edit is settled.
  if (bookmark.empty()) return;
  if (static_cast<int>(bookmark.size()) != bookmarkSize_) DatabaseError(SBookmarkInvalid, this);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort before others. Two that are not empty count as equal here; a descendant
  // that knows the order must override this.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return 0;
}

// --- Controls and events ---------------------------------------------------------

void TDataSet::DisableControls() {
  // Only the outermost call records the state, for EnableControls to compare with.
  if (disableCount_ == 0) disabledState_ = state_;
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  // Nested calls must be balanced; the last one sends a single summary of what was held back. A
  // surplus call returned above without effect.
  if (--disableCount_ > 0) return;
  if (state_ != disabledState_) NotifySources(deUpdateState, 0);
  if (state_ != dsInactive && disabledState_ != dsInactive) NotifySources(deDataSetChange, 0);
}

// Does the dataset's own bookkeeping before passing the event on. That part also runs while
// controls are disabled; only the notification is held back.
void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deFieldChange) {
    // For this event info carries the field's pointer.
    auto* field = reinterpret_cast<TField*>(info);
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    if (state_ != dsSetKey) {
      // Recalculation is limited to edit and insert, so assigning fields during a calculation, in
      // state dsCalcFields, does not start another one. It precedes Change, whose handlers then
      // see current calculated values.
      if (field->FieldKind() == fkData && AutoCalcFields && calcFieldCount_ > 0 &&
          (state_ == dsEdit || state_ == dsInsert))
        CalculateFields(ActiveBuffer());
      field->Change();
    }
  }
  if (disableCount_ == 0 && !dataSources_.empty()) NotifySources(event, info);
}

void TDataSet::NotifySources(TDataEvent event, std::intptr_t info) {
  // Every step notifies: a dataset no control shows makes no copy.
  if (dataSources_.empty()) return;
  // A copy, since a listener may attach or detach sources while the loop runs.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  std::erase(dataSources_, source);
  UpdateBufferCount();
}

// Follows the chain of masters upwards to find out whether a link would close a circle. The limit
// of 256 steps ends the walk if the chain already loops.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  const TDataSet* dataSet = this;
  for (int depth = 0; dataSet && depth < 256; ++depth) {
    TDataSource* master = dataSet->GetDataSource();
    if (!master) return false;
    if (master == source) return true;
    dataSet = master->DataSet();
  }
  return false;
}

// --- Filters and searching ---------------------------------------------------------

void TDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
  filterText_ = text;
  filterOptions_ = options;
}
void TDataSet::SetFiltered(bool value) { filtered_ = value; }

// Must be called from within a catch block, as it rethrows the current exception to learn its
// type. Anything not derived from std::exception passes on to the caller.
void TDataSet::InternalHandleException() {
  try {
    throw;
  } catch (const std::exception& e) {
    rtl::GetUserHook().HandleException(e);
  }
}
void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) { onFilterRecord_ = handler; }

bool TDataSet::DoFind(bool restart, bool goForward) {
  // Cleared first, so a search that raises counts as not found.
  found_ = false;
  found_ = FindRecord(restart, goForward);
  return found_;
}

bool TDataSet::Locate(const std::string& /*keyFields*/, const Variant& /*keyValues*/, TLocateOptions /*options*/) {
  return false;
}

Variant TDataSet::Lookup(const std::string& /*keyFields*/, const Variant& /*keyValues*/,
                         const std::string& /*resultFields*/) {
  return Null;
}

// --- Grid reads ---------------------------------------------------------------------

bool TDataSet::PeekRecord(int recNo, const std::function<void()>& reader) {
  // Reads any record through the fields without moving the active one or the window, using a
  // scratch buffer of its own. False means closed or no such record, and the reader is then not
  // called.
  if (!Active() || buffers_.empty()) return false;
  if (!peekScratch_) peekScratch_ = AllocRecordBuffer();
  if (!ReadRecordAt(recNo, peekScratch_)) return false;
  GetCalcFields(peekScratch_);
  ReadFieldsFrom(peekScratch_, reader);
  return true;
}

void TDataSet::ReadFieldsFrom(TRecordBuffer buffer, const std::function<void()>& reader) {
  // The previous buffer is restored on both ways out, so peeks can nest and a failing reader does
  // not leave the fields looking at the wrong record.
  TRecordBuffer saved = peekBuffer_;
  peekBuffer_ = buffer;
  try {
    reader();
  } catch (...) {
    peekBuffer_ = saved;
    throw;
  }
  peekBuffer_ = saved;
}
