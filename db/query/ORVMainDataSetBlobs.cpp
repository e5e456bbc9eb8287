// BLOB access of the dataset (CreateBlobStream and TORVBLOBStream over the
// cursor's engine stream), the engine-level field values the SQL engine
// uses, the projection, and the provider hooks.
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVVariant.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainErrors.h"
#include "db/storage/ORVBlobFieldStream.h"
#include "platform/rtl/UserHook.h"

using query::CursorBufferScope;
using query::CursorPositionScope;

namespace {

[[noreturn]] void Nil(int code) { throw EORVException(code, "Nil pointer occured"); }

// Any mode other than plain reading or plain writing opens the engine stream for both.
TORVBLOBOpenMode EngineMode(TBlobStreamMode mode) {
  switch (mode) {
    case bmRead: return bomRead;
    case bmWrite: return bomWrite;
    default: return bomReadWrite;
  }
}

// Call this only from inside a catch block: the bare throw re-raises the exception being handled
// so its type can be sorted out here, and with none in flight it would terminate the program.
// Exceptions not derived from std::exception are dropped.
void ReportToHook() {
  try {
    throw;
  } catch (const std::exception& e) {
    rtl::GetUserHook().HandleException(e);
  } catch (...) {
  }
}

}  // namespace

// --- TORVBLOBStream -----------------------------------------------------------------------------------

TORVBLOBStream::TORVBLOBStream(TField* Field, TBlobStreamMode Mode) {
  auto* dataSet = dynamic_cast<TORVDataSet*>(Field->DataSet());
  if (!dataSet) Nil(ORVErNilPointerInTORVBLOBStream);
  if (Mode != bmRead && dataSet->FReadOnly)
    throw EORVException(ORVErDatasetReadOnlyModeInTORVBLOBStream, "Dataset is in read only mode");
  // The dataset's own field of that name is preferred for opening the stream; the caller's field
  // object serves only when the lookup finds nothing. FField keeps the caller's object either way.
  TField* own = dataSet->FindField(Field->FieldName());
  FBLOBStream = dataSet->InternalCreateBlobStream(own ? own : Field, Mode);
  // Having no engine stream is not an error here. FDataSet and FField then stay unset, so every
  // method that uses them tests FBLOBStream first, and CreateBlobStream checks HasEngineStream to
  // decide on a refresh.
  if (!FBLOBStream) return;
  FBlockSize = FBLOBStream->BlockSize();
  FField = Field;
  FDataSet = dataSet;
  if (Mode != bmWrite) return;
  // Write mode starts by cutting off the old contents. An exception that leaves a constructor
  // skips the destructor, so the blob opened above has to be closed here by hand.
  try {
    Truncate();
  } catch (...) {
    try {
      FDataSet->CloseBlob(FField);
    } catch (...) {
      // The truncation's error is the one to report.
    }
    throw;
  }
}

// Closing the blob comes first and the change notice second, so listeners run once the engine
// stream has been closed. Neither step may let an exception out, since a destructor that throws
// terminates the program; errors go to the user hook instead.
TORVBLOBStream::~TORVBLOBStream() {
  if (!FBLOBStream) return;
  // Taken before CloseBlob because the engine stream is not touched again after the close.
  FModified = FBLOBStream->Modified();
  try {
    FDataSet->CloseBlob(FField);
  } catch (...) {
    ReportToHook();
  }
  // Reached even when the close failed: a modified blob is still announced.
  if (!FModified) return;
  try {
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
  } catch (...) {
    ReportToHook();
  }
}

std::int64_t TORVBLOBStream::Read(void* Buffer, std::int64_t Count) {
  return FBLOBStream ? FBLOBStream->Read(Buffer, Count) : 0;
}

std::int64_t TORVBLOBStream::Write(const void* Buffer, std::int64_t Count) {
  if (!FBLOBStream) return 0;
  const std::int64_t written = FBLOBStream->Write(Buffer, Count);
  // A write that stores nothing leaves the flag alone, so merely opening a stream and writing zero
  // bytes causes no field change event.
  if (written > 0) FBLOBStream->SetModified(true);
  return written;
}

std::int64_t TORVBLOBStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  return FBLOBStream ? FBLOBStream->Seek(Offset, Origin) : 0;
}

void TORVBLOBStream::SetSize(std::int64_t NewSize) {
  if (!FBLOBStream) return;
  FBLOBStream->SetSize(NewSize);
  // The size is read back because the engine may not have taken it; only a resize that took effect
  // counts as a modification. Setting the size it already has counts too.
  if (FBLOBStream->Size() == NewSize) FBLOBStream->SetModified(true);
}

std::int64_t TORVBLOBStream::Size() { return FBLOBStream ? FBLOBStream->Size() : 0; }

// Cuts at the current position: with 100 bytes stored and the position at 40, the first 40 remain.
void TORVBLOBStream::Truncate() { SetSize(Seek(0, soFromCurrent)); }

std::int64_t TORVBLOBStream::GetCompressedSize() {
  return FBLOBStream ? ORVCompressedBLOBStreamOf(*FBLOBStream).GetCompressedSize() : 0;
}

// --- The dataset's BLOB access ------------------------------------------------------------------------

std::unique_ptr<TStream> TORVDataSet::CreateBlobStream(TField* Field, bool ForWrite) {
  return CreateBlobStream(Field, ForWrite ? bmWrite : bmRead);
}

std::unique_ptr<TORVBLOBStream> TORVDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && FReadOnly)
    throw EORVException(ORVErDatasetReadOnlyModeInCreateBlobStream, "Dataset is in read only mode");
  auto stream = std::make_unique<TORVBLOBStream>(Field, Mode);
  // No engine stream may mean the current record is out of date, so the dataset is refreshed once.
  // FIsRefreshing keeps blob streams opened during that refresh from starting another. The stream
  // already made is not reopened: the caller gets it detached, reading as empty, and a later call
  // can succeed.
  if (!stream->HasEngineStream() && !FIsRefreshing) {
    FIsRefreshing = true;
    try {
      Refresh();
    } catch (...) {
      // The flag must drop on failure too, or no later call would ever refresh again.
      FIsRefreshing = false;
      throw;
    }
    FIsRefreshing = false;
  }
  return stream;
}

// Opens the engine's stream on the active record. Writing needs the dataset in edit or insert
// state, while reading is allowed in any state.
TORVStream* TORVDataSet::InternalCreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  TORVCursor& cursor = CheckHandle(ORVErInternalCreateBlobStreamNoHandle);
  const TDataSetState state = State();
  if (Mode != bmRead && state != dsEdit && state != dsInsert)
    throw EORVException(ORVErDatasetNotEditInsertModeInInternalCreateBlobStream, "Dataset not in edit or insert mode");
  TRecordBuffer record = GetActiveRecordBuffer();
  CursorBufferScope lent(cursor, record);
  // Framework field numbers start at 1 and engine numbers at 0, so field 3 here is engine field 2.
  // CloseBlob has to make the same shift to close the same blob.
  const std::int32_t fieldNo = Field->FieldNo() - 1;
  // Without an active record there is no record ID to copy, so the call passes the insert flag
  // alone, whatever the state is.
  if (!record) return cursor.InternalCreateBlobStream(true, false, false, EngineMode(Mode), fieldNo);
  CursorPositionScope position(cursor);
  // The record buffer carries its page item ID at FBookmarkOffset. The cursor must point at that
  // record before the open, as it may have moved on while filling other buffers. The position
  // scope has to exist before this overwrite.
  std::memcpy(&cursor.CurrentRecordID, record + cursor.FBookmarkOffset, sizeof(TORVPageItemID));
  // At most one of the three flags is true; in a state such as dsFilter all of them are false.
  return cursor.InternalCreateBlobStream(state == dsInsert, state == dsEdit, state == dsBrowse, EngineMode(Mode),
                                         fieldNo);
}

void TORVDataSet::CloseBlob(TField* Field) {
  TORVCursor& cursor = CheckHandle(ORVErInternalCreateBlobStreamNoHandle);
  CursorBufferScope lent(cursor, GetActiveRecordBuffer());
  cursor.InternalCloseBLOB(Field->FieldNo() - 1);
}

// --- Engine-level values ------------------------------------------------------------------------------

namespace {

// The framework field behind an engine field number: the visible position,
// or with direct access the first visible field on that physical field.
TField* FieldOfEngineNumber(TORVDataSet& dataSet, TORVCursor& cursor, std::int32_t fieldNo, bool directAccess) {
  std::int32_t position = fieldNo;
  if (directAccess) {
    position = -1;
    // The stored number is searched for among the visible definitions. If these refer to stored
    // fields 2, 0 and 1, stored field 0 is at visible position 1. A stored field the projection
    // leaves out keeps -1 and raises the error below.
    for (std::int32_t i = 0; i < cursor.FVisibleFieldDefs->GetCount(); ++i)
      if (cursor.FVisibleFieldDefs->GetFieldDef(i)->FFieldNoReference == fieldNo) {
        position = i;
        break;
      }
  }
  if (position < 0 || position >= dataSet.FieldCount())
    throw EORVException(ORVErGetFieldValueBadVisibleFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, dataSet.FieldCount()});
  // Relies on Fields() having the same order as the visible definitions.
  return dataSet.Fields()[position];
}

}  // namespace

// Ordinary values come straight from the cursor. BLOBs are read in full through a TORVBLOBStream,
// so the value reflects what the dataset's own blob access sees for the active record.
void TORVDataSet::GetFieldValue(TORVVariant& Value, std::int32_t FieldNo, bool DirectAccess) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGetFieldValue);
  cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
  // FieldNo counts in the stored definitions with direct access and in the visible ones otherwise,
  // so the range check and the type lookup must use the matching list.
  const TORVFieldDefs* defs = DirectAccess ? cursor.FFieldDefs.get() : cursor.FVisibleFieldDefs.get();
  if (!defs || FieldNo < 0 || FieldNo >= defs->GetCount()) {
    cursor.GetFieldValue(Value, FieldNo, DirectAccess);  // raises the cursor's error for the number
    return;
  }
  const TORVBaseFieldType type = defs->GetFieldDef(FieldNo)->FBaseFieldType;
  if (!IsBLOBFieldType(type)) {
    cursor.GetFieldValue(Value, FieldNo, DirectAccess);
    return;
  }
  // Sets the type before anything is read, so an empty or missing BLOB returns as a cleared value
  // of the right type.
  Value.Clear(type);
  TField* field = FieldOfEngineNumber(*this, cursor, FieldNo, DirectAccess);
  TORVBLOBStream stream(field, bmRead);
  const std::int64_t size = stream.Size();
  if (size <= 0) return;
  // SetData takes a 32-bit length: 2147483647 bytes still pass, one more raises the error instead
  // of being cut by the cast.
  if (size > INT32_MAX)
    throw EORVException(ORVErBLOBBytesTooLargeValue, "BLOB of %d bytes is too large for a value", {size});
  std::string bytes(static_cast<std::size_t>(size), '\0');
  stream.Seek(0, soFromBeginning);
  stream.ReadBuffer(bytes.data(), size);
  Value.SetData(bytes.data(), static_cast<std::int32_t>(size), type, true);
}

void TORVDataSet::SetFieldValue(const TORVVariant& Value, std::int32_t FieldNo, bool DirectAccess) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInSetFieldValue);
  cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
  const TORVFieldDefs* defs = DirectAccess ? cursor.FFieldDefs.get() : cursor.FVisibleFieldDefs.get();
  // A number out of range counts as not a BLOB, which leaves it to the cursor's SetFieldValue.
  // Null takes that path as well, so a BLOB is set to null by the cursor and not by writing an
  // empty stream.
  const bool blob = defs && FieldNo >= 0 && FieldNo < defs->GetCount() &&
                    IsBLOBFieldType(defs->GetFieldDef(FieldNo)->FBaseFieldType);
  if (!blob || Value.IsNull()) {
    cursor.SetFieldValue(Value, FieldNo, nullptr, DirectAccess);
    return;
  }
  // The same field as GetFieldValue reads, and the value's own size.
  TField* field = FieldOfEngineNumber(*this, cursor, FieldNo, DirectAccess);
  // Opening with bmWrite truncates first, so a shorter value leaves no tail of the old one. The
  // stream's destructor then closes the blob and sends the change event.
  TORVBLOBStream stream(field, bmWrite);
  stream.WriteBuffer(Value.pData(), Value.DataSize());
}

void TORVDataSet::CopyFieldValue(std::int32_t SrcFieldNo, bool UseDirectFieldAccess, TORVDataSet* DestDataset,
                                 std::int32_t DestFieldNo) {
  TORVCursor& cursor = CheckHandle(ORVErCopyFieldValueNoHandle);
  if (!DestDataset) Nil(ORVErCopyFieldValueNilDestDataset);
  if (!DestDataset->FHandle) Nil(ORVErCopyFieldValueNilHandle);
  // Both cursors must look at their dataset's active record before the copy, because the engine
  // works on FCurrentRecordBuffer and knows nothing of the framework's buffers.
  cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
  DestDataset->FHandle->FCurrentRecordBuffer = DestDataset->GetActiveRecordBuffer();
  cursor.CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, *DestDataset->FHandle, DestFieldNo);
}

void TORVDataSet::SetSQLFilter(TORVBaseExpression* FilterExpr, void* ParentQueryAO, TORVCursor* ParentCursor) {
  CheckHandle(ORVErNilPointerInSetSQLFilter).SetSQLFilter(FilterExpr, ParentQueryAO, ParentCursor);
}

void TORVDataSet::ApplyProjection(const TStrings& FieldNamesList, const TStrings& AliasList) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInApplyProjection);
  cursor.ApplyProjection(FieldNamesList, AliasList);
  // An open that left its field definitions and fields for later has read
  // nothing of the shown fields: they are made from the projection when
  // first asked for, and the record layout is the stored one either way,
  // so the rows are only read again from the first.
  if (FieldsPending() && State() == dsBrowse) {
    if (FDatabase && FDatabase->Handle()) cursor.FSession = FDatabase->Handle().get();
    First();
    return;
  }
  // The projection is already on the cursor; a close and reopen on the same cursor makes the
  // dataset rebuild its fields from it. The flag tells the cursor that this reopening is under
  // way.
  cursor.FSettingProjection = true;
  cursor.FirstPosition = true;
  // Closing keeps the cursor as the external handle the next open takes.
  FKeepHandle = true;
  FReopeningOnKeptHandle = true;
  // The cursor may be in either slot, depending on how far the close and open got, so the flag is
  // cleared on whichever exists.
  auto finish = [this] {
    FKeepHandle = false;
    FReopeningOnKeptHandle = false;
    for (TORVCursor* c : {FHandle.get(), FExternalHandle.get()})
      if (c) c->FSettingProjection = false;
  };
  try {
    Close();
    try {
      Open();
    } catch (...) {
      // Back to every field of the same cursor; the projection's error is
      // the one that passes.
      Close();
      // Without the flag the second open goes back to the full field list. If that fails too, its
      // error is swallowed and the dataset stays closed.
      if (FExternalHandle) FExternalHandle->FSettingProjection = false;
      try {
        Open();
      } catch (...) {
      }
      throw;
    }
    if (FDatabase && FHandle && FDatabase->Handle()) FHandle->FSession = FDatabase->Handle().get();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Closes the dataset but hands its cursor to the caller, who then owns it; a dataset without a
// handle gives null. The cursor leaves with FSettingProjection set, ready for another reopening.
std::unique_ptr<TORVCursor> TORVDataSet::CloseKeepingHandle() {
  if (!FHandle) return nullptr;
  FKeepHandle = true;
  try {
    Close();
  } catch (...) {
    FKeepHandle = false;
    throw;
  }
  FKeepHandle = false;
  std::unique_ptr<TORVCursor> cursor = std::move(FExternalHandle);
  if (cursor) cursor->FSettingProjection = true;
  return cursor;
}

bool TORVDataSet::IsIndexApplied() { return CheckHandle(ORVErNilPointerInIsIndexApplied).IsIndexApplied(); }

bool TORVDataSet::IsDistinctApplied() { return CheckHandle(ORVErNilPointerInIsDistinctApplied).IsDistinctApplied(); }

// --- Provider hooks -------------------------------------------------------------------------------------

bool TORVDataSet::PSInTransaction() {
  // A closed dataset, or a cursor without a session, counts as not being in a transaction.
  return FHandle && FHandle->FSession && FHandle->FSession->FInTransaction;
}

void TORVDataSet::PSReset() {
  TDataSet::PSReset();
  if (Active()) {
    Close();
    Open();
  }
}

bool TORVDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord) return false;
  // The action starts as failure, so a handler that sets nothing is not mistaken for one that
  // applied the update. Only uaApplied returns true.
  TUpdateAction action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, action);
  return action == uaApplied;
}

void TORVDataSet::PSStartTransaction() {
  // The provider flag goes on before the start and is withdrawn if the start fails. After a
  // success it stays on until PSEndTransaction, which clears it whether or not the commit or
  // rollback throws.
  SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
}

void TORVDataSet::PSEndTransaction(bool Commit) {
  try {
    if (FDatabase) {
      if (Commit)
        FDatabase->Commit(true);
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
  SetDBFlag(dbfProvider, false);
}

// Tells whether a field can be copied between two records as raw bytes. An empty result means it
// cannot: a bad number, different base types or sizes, or a BLOB. A 4-byte integer at offset 12
// going to offset 20 gives offsets 12 and 20 with size 4.
query::StoredBytes query::StoredBytesOf(const TORVFieldDefs& from, std::int32_t fromNo, const TORVFieldDefs& to,
                                        std::int32_t toNo) {
  if (fromNo < 0 || fromNo >= from.GetCount() || toNo < 0 || toNo >= to.GetCount()) return {};
  const TORVFieldDef& f = *from.GetFieldDef(fromNo);
  const TORVFieldDef& t = *to.GetFieldDef(toNo);
  if (f.FBaseFieldType != t.FBaseFieldType || IsBLOBFieldType(f.FBaseFieldType) ||
      f.FMemoryDataSize != t.FMemoryDataSize)
    return {};
  return {fromNo, f.FMemoryOffset, toNo, t.FMemoryOffset, f.FMemoryDataSize};
}

void query::InsertThroughCursor(TORVCursor& cursor, std::uint8_t* record) {
  cursor.FCurrentRecordBuffer = record;
  cursor.InternalPost(true);
  if (cursor.FErrorCode == 0) return;
  // InternalPost reports through FErrorCode, not by throwing. The error is captured before
  // InternalCancel so that the cancel cannot change what is reported.
  EORVEngineError error = EngineErrorOf(cursor);
  cursor.InternalCancel(true);
  throw error;
}
