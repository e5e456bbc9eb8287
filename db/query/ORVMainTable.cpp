/*
 * Gives a dataset one named database table: it opens the cursor, chooses the index, limits the
 * rows to a master's values, runs structure changes and answers a provider's questions.
 * CreateHandle gets a cursor from GetHandle, loads the definition lists through it and sets the
 * index; PrepareCursor applies the master's range. Structure changes check that the file is
 * writable, then pass a cursor to the query functions while DBFlagHold keeps the database in use.
 * The definition lists are caches guarded by their Updated flags, which the index and restructure
 * operations clear so that the next use reads them again. The last part registers the opener
 * through which LASTAUTOINC expressions read a table of their own.
 */
#include "db/query/ORVMainTable.h"

#include <cstring>
#include <new>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/query/ORVExpressionsFunctions.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVLentVector.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"
#include "platform/data/Params.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// Holds one of the dataset's database reasons for a scope.
class DBFlagHold {
 public:
  // If setting the flag throws, the object was never built, so the destructor does not run and the
  // operation behind the hold does not start. Callers declare the hold before their cursor, so the
  // cursor is destroyed first and the database let go last.
  DBFlagHold(TORVDataSet& dataSet, TORVDBFlags flag) : dataSet_(dataSet), flag_(flag) {
    dataSet_.SetDBFlag(flag_, true);
  }
  ~DBFlagHold() {
    try {
      dataSet_.SetDBFlag(flag_, false);
    } catch (...) {
      // Letting go of the database never hides the operation's outcome.
    }
  }
  // A copy would clear the flag at its own end while the first holder still relies on it.
  DBFlagHold(const DBFlagHold&) = delete;
  DBFlagHold& operator=(const DBFlagHold&) = delete;

 private:
  TORVDataSet& dataSet_;
  TORVDBFlags flag_;
};

}  // namespace

// The two operators form a pair: a block from ORVNewObjectBlock has to go back through
// ORVDeleteObjectBlock, so neither can be changed alone. std::make_unique uses them too.
void* TORVTable::operator new(std::size_t Size) { return ORVNewObjectBlock(Size); }

void TORVTable::operator delete(void* Object) noexcept { ORVDeleteObjectBlock(Object); }

TORVTable::TORVTable(TComponent* Owner) : TORVDataSet(Owner) {}

// The close runs while this class's members and overrides still exist; in the base destructor,
// virtual calls would no longer reach them. The master link goes after it, because its callbacks
// capture this object.
TORVTable::~TORVTable() {
  CloseForDestruction();
  FMasterLink.reset();
}

// --- Names and existence ------------------------------------------------------------------------

void TORVTable::SetTableName(const std::string& Value) {
  // While the component is being loaded the name is stored as it comes, without the state check
  // and without an event.
  if (HasState(csLoading)) {
    FTableName = Value;
    return;
  }
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  // DataEvent answers this event by clearing FIndexDefs.Updated, so the index list of the former
  // table is not taken for that of the new one.
  DataEvent(dePropertyChange, 0);
}

void TORVTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TORVTable::SetTemporary(bool Value) {
  // Checked even when the value stays the same, so any assignment on an open table raises. Setting
  // True also moves the table to the database "TEMP"; setting False leaves the database name
  // alone.
  CheckInactive();
  FTemporary = Value;
  if (Value) SetDatabaseName("TEMP");
}

void TORVTable::CheckBlankTableName() const {
  // A name made of blanks only counts as missing.
  if (Trim(FTableName).empty()) DatabaseError("Missing TableName property", this);
}

bool TORVTable::Exists() {
  // Without a database name the answer is a plain "absent", not an error. After that a database
  // already attached is asked first, then a component of that name, and only then is one opened.
  if (FDatabaseName.empty()) return false;
  if (FDatabase) return query::TableExistsIn(*FDatabase, FTableName);
  if (!Sessions) throw EORVException(ORVErDatabaseEngineNotInitialized, "Database Engine is not initialized");
  // A component of that name answers for its file (a missing one is
  // "absent"); otherwise the session's temporary component does.
  if (TORVDatabase* named = Sessions->GetSessionByName(FSessionName)->DoFindDatabase(FDatabaseName, Owner()))
    return query::TableExistsIn(*named, FTableName);
  // OpenDatabase has to be matched by one CloseDatabase on both ways out, so the answer is kept in
  // a local until the database is closed again.
  TORVDatabase* database = OpenDatabase();
  bool exists = false;
  try {
    exists = database->Handle()->TableExists(FTableName);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
  return exists;
}

void TORVTable::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) SetTableName(CommandText);
}

// --- Cursor and definitions -----------------------------------------------------------------------

void TORVTable::AddMissingFieldDefs() {
  // Fields created by the program without a definition get one here. Other kinds than fkData have
  // no column in the table and are passed over. A name already defined keeps its definition, so a
  // second call adds nothing.
  for (TField* field : Fields()) {
    if (field->FieldKind() != fkData) continue;
    if (FieldDefs().IndexOf(field->FieldName()) >= 0) continue;
    FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
  }
}

// Builds a cursor from the table's properties and returns it opened; the caller owns it. It raises
// when the database has no handle, so the methods that work on a closed table take a DBFlagHold
// before calling it.
std::unique_ptr<TORVLocalCursor> TORVTable::GetHandle() {
  if (!FDatabase || !FDatabase->Handle()) throw EORVException(ORVErCreatingTableHandle, "Error creating table handle");
  auto cursor = std::make_unique<TORVLocalCursor>();
  // A plain pointer: the session stays the database's, and the cursor must be gone before the
  // database lets it go.
  cursor->FSession = FDatabase->Handle().get();
  cursor->FTableName = FTableName;
  cursor->FExclusive = FExclusive;
  cursor->FInMemory = FInMemory;
  cursor->FTemporary = FTemporary;
  // Either side is enough: a writable table component on a read-only database still gets a
  // read-only cursor.
  cursor->FReadOnly = FReadOnly || FDatabase->ReadOnly();
  if (FInMemory)
    cursor->FDisableTempFiles = true;
  else
    cursor->FDisableTempFiles = FDatabase->Temporary() ? FDisableTempFiles : FDatabase->DisableTempFiles();
  cursor->FIsDesignMode = FIgnoreDesignMode ? false : IsDesignMode;
  cursor->FIsRepairing = FIsRepairing;
  AddMissingFieldDefs();
  // Only a designer's open creates a missing temporary or in-memory table
  // from the definitions (any other open of one raises "Table not found"):
  // the others leave them unconverted.
  // The engine definitions such a table is made from; an open does not
  // read them back from the cursor, whose own lists hold them.
  TORVFieldDefs fieldDefs;
  // Together with the two lists beside it this stays empty in an ordinary open. Constraints are
  // filled only on the path from the advanced definitions, as plain field definitions are
  // converted without them.
  TORVIndexDefs indexDefs;
  TORVConstraintDefs constraintDefs;
  if ((FTemporary || FInMemory) && cursor->FIsDesignMode) {
    if (FieldDefs().Count() == 0) {
      ConvertAdvFieldDefsToFieldDefs(FAdvFieldDefs, FieldDefs());
      // Whatever the conversion puts in here is dropped at the end of the block; the indexes come
      // from FIndexDefs below.
      TORVIndexDefs none;
      ConvertAdvFieldDefsToORVFieldDefs(FAdvFieldDefs, fieldDefs, none, constraintDefs, FTemporary);
    } else {
      ConvertFieldDefsToORVFieldDefs(FieldDefs(), fieldDefs);
    }
    if (FIndexDefs.Count() > 0) {
      // Has to come before the Clear: a restructure list still waiting to copy FAdvIndexDefs would
      // otherwise find it emptied.
      SettleRestructureIndexDefs();
      FAdvIndexDefs.Clear();
      ConvertIndexDefsToAdvIndexDefs(FIndexDefs, FAdvIndexDefs);
      ConvertAdvIndexDefsToORVIndexDefs(FAdvIndexDefs, indexDefs, FieldDefs());
    }
  }
  cursor->OpenTableByFieldDefs(fieldDefs, indexDefs, constraintDefs);
  // The property takes over the state the cursor has after the open, including the database's
  // read-only state merged in above.
  FReadOnly = cursor->FReadOnly;
  return cursor;
}

std::unique_ptr<TORVCursor> TORVTable::CreateHandle() {
  CheckBlankTableName();
  // A projection's reopen on the same cursor keeps the index list read at
  // the open: the table's indexes are as they were; the shown fields are
  // read again by the open.
  const bool keepIndexes = ReopeningOnKeptHandle() && FIndexDefs.Updated;
  // Without this, UpdateIndexDefs would return early on the list of an earlier open.
  if (!keepIndexes) FIndexDefs.Updated = false;
  // The base class may supply the cursor; only when it returns none is one opened from the table's
  // properties.
  std::unique_ptr<TORVCursor> handle = TORVDataSet::CreateHandle();
  if (!handle) handle = GetHandle();
  // The cursor is parked in the member for the reads below: UpdateIndexDefs and InitFieldDefs use
  // FHandle when it is set and would otherwise open a second cursor. The move at the end hands it
  // to the caller.
  FHandle = std::move(handle);
  // A table read by the engine alone reads its index list when an index is
  // chosen (GetIndexParams) or the list asked for.
  const bool indexesLater = FFieldsOnDemand && FIndexName.empty() && FieldCount() == 0;
  if (!keepIndexes && !indexesLater) {
    // The field definitions are read from this cursor here, once for the
    // index list and the open that follows.
    FieldDefs().Updated = false;
    FIndexDefs.Update();
    // The index update calls FieldDefs().Update(), which fills the definitions from the parked
    // cursor. The flag records whether that happened, as Updated was cleared just before.
    FFieldDefsReadFromHandle = FieldDefs().Updated;
  } else if (keepIndexes) {
    // As a read of them would leave the restructure list.
    AdvIndexDefsRead();
  } else {
    // Marks the list as still to be read; UpdateIndexDefs takes the mark away when it runs.
    SetIndexDefsPending(true);
  }
  // For a field list this is the name of an index found for those fields. An empty result sets no
  // index, and the cursor keeps the order it was opened with.
  const std::string index = GetIndexParams(FIndexName, FFieldsIndex);
  if (!index.empty()) FHandle->SetIndexName(index);
  return std::move(FHandle);
}

void TORVTable::PrepareCursor() { CheckMasterRange(); }

void TORVTable::InitFieldDefs() {
  if (FHandle) {
    InternalInitFieldDefs();
    return;
  }
  // Needed before GetHandle, which raises when no database handle is there.
  DBFlagHold hold(*this, dbfFieldList);
  CheckBlankTableName();
  // The base class's loading, on a cursor of its own for the moment.
  FHandle = GetHandle();
  try {
    InternalInitFieldDefs();
  } catch (...) {
    // A cursor left in the member would make the closed table look as if it had one: IndexCursor
    // and UpdateIndexDefs would go on using it.
    FHandle.reset();
    throw;
  }
  FHandle.reset();
}

void TORVTable::UpdateIndexDefs() {
  // Cleared before the early return as well, since an index list that is already up to date leaves
  // nothing pending.
  SetIndexDefsPending(false);
  if (FIndexDefs.Updated) return;
  DBFlagHold hold(*this, dbfIndexList);
  FieldDefs().Update();
  // Stays empty when the table has a cursor to ask. Otherwise it owns one opened for this read
  // alone, which is destroyed on return before the hold above ends.
  std::unique_ptr<TORVLocalCursor> temporary;
  TORVCursor* cursor = FHandle.get();
  if (!cursor) {
    temporary = GetHandle();
    cursor = temporary.get();
  }
  // The list read before goes, unless its copy is still to be taken.
  SettleRestructureIndexDefs();
  FAdvIndexDefs.Clear();
  // The list is converted in two steps, engine to advanced and advanced to plain, so both lists of
  // the component describe the same indexes. A cursor without a list leaves the advanced one
  // empty.
  if (TORVIndexDefs* defs = cursor->GetIndexDefs()) ConvertORVIndexDefsToAdvIndexDefs(*defs, FAdvIndexDefs);
  ConvertAdvIndexDefsToIndexDefs(FAdvIndexDefs, FIndexDefs);
  AdvIndexDefsRead();
  FIndexDefs.Updated = true;
}

void TORVTable::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == dePropertyChange) FIndexDefs.Updated = false;
  TORVDataSet::DataEvent(Event, Info);
}

void TORVTable::ValidateAndRepairMostUpdatedAndRecordPageIndex() {
  DBFlagHold hold(*this, dbfRepair);
  // The repair is the open itself: GetHandle passes this flag to the cursor, and the opened cursor
  // is dropped at once. The flag must go back on both ways out, or every later open of this
  // component would be a repairing one.
  FIsRepairing = true;
  try {
    GetHandle().reset();
  } catch (...) {
    FIsRepairing = false;
    throw;
  }
  FIsRepairing = false;
}

bool TORVTable::IsRecordLocked() {
  if (!FHandle) return false;
  // The cursor asks about the record whose bookmark its buffer holds.
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  query::CursorBufferScope scope(*FHandle, record);
  return FHandle->IsRecordLocked();
}

std::int64_t TORVTable::LastAutoincValue(std::int32_t FieldIndex) {
  return CheckHandle(ORVErNilPointerInLastAutoincValue).LastAutoincValue(FieldIndex);
}

std::int64_t TORVTable::LastAutoincValue(const std::string& FieldName) {
  // An unknown name raises here. The loop then turns the field into its place counted from 0, so
  // the third field is asked for as 2. A field that is not itself an entry of Fields is passed on
  // as -1.
  TField* field = FieldByName(FieldName);
  const auto& fields = Fields();
  for (int i = 0; i < fields.Count(); ++i)
    if (fields[i] == field) return LastAutoincValue(i);
  return LastAutoincValue(-1);
}

// --- Index selection ------------------------------------------------------------------------------

void TORVTable::SetIndex(const std::string& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  // Both parts count: the same text can be the name of an index or a list of fields, so "City"
  // with another FieldsIndex value is a change.
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    // The cursor switches before the properties are stored, so after a failed switch they still
    // name the former index. The master's values are matched to the fields of the index, so the
    // range is built again for the new one, and Resync rereads the rows last.
    SwitchToIndex(GetIndexParams(Value, FieldsIndex));
    CheckMasterRange();
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (Active()) Resync(0);
}

std::string TORVTable::GetIndexParams(const std::string& IndexName, bool FieldsIndex) {
  if (IndexName.empty()) return {};
  // The list is read again at each choice of an index, so one added or deleted since the last read
  // is taken into account. An index name is returned as it is, without a lookup.
  FIndexDefs.Updated = false;
  FIndexDefs.Update();
  if (!FieldsIndex) return IndexName;
  return FIndexDefs.FindIndexForFields(IndexName).Name;
}

TField* TORVTable::GetIndexField(int Index) {
  // This also stops SetLinkRanges and DoOnNewRecord when the master link has more fields than the
  // index.
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError("Field index out of range", this);
  const int no = FIndexFieldMap.at(static_cast<std::size_t>(Index));
  for (TField* field : Fields())
    if (field->FieldNo() == no) return field;
  // Only for the message. Field numbers count from 1, so number 3 takes its name from the
  // definition at 2; a number outside the definitions is shown as digits.
  const std::string name = no >= 1 && no <= FieldDefs().Count() ? FieldDefs()[no - 1].Name : std::to_string(no);
  DatabaseErrorFmt("Cannot access index field '%s'", {name}, this);
}

void TORVTable::SetIndexField(int Index, TField* Value) { GetIndexField(Index)->SetValue(Value->GetValue()); }

std::string TORVTable::FindOrCreateIndex(const TStrings& FieldNamesList, const TStrings& AscDescList,
                                         const TStrings& CaseSensitivityList, bool& IsCreated) {
  std::string name;
  CheckHandle(ORVErNilPointerInFindOrCreateIndex)
      .FindOrCreateIndex(FieldNamesList, AscDescList, name, IsCreated, CaseSensitivityList);
  return name;
}

bool TORVTable::IndexExists(const TStrings& FieldNamesList, const TStrings& AscDescList,
                            const TStrings& CaseSensitivityList) {
  return CheckHandle(ORVErNilPointerInIndexExists).IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
}

void TORVTable::ApplyDistinct(const TStrings& FieldNamesList, const TStrings& AscDescList,
                              const TStrings& CaseSensitivityList) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInApplyDistinct);
  cursor.ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
  // Takes over the index the cursor names after the call, so the property and the cursor agree.
  SetIndexName(cursor.FIndexName);
}

bool TORVTable::VisitRecords(const std::function<bool(const TORVPageItemID&)>& Row,
                             const std::vector<std::int32_t>& FieldNos) {
  TORVCursor* cursor = Handle();
  // A refusal here comes before any record is handed out, so the caller can still read the rows
  // another way. The check of FVisitedRecord also keeps a walk from starting inside another.
  if (!Active() || State() != dsBrowse || !cursor || FVisitedRecord || !cursor->FFieldDefs) return false;
  const TORVFieldDefs& defs = *cursor->FFieldDefs;
  // The walk hands out records without their BLOB handles.
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) return false;
  TORVLentVector<std::int32_t, TORVLentUse::ReadOffsets> lent;
  std::vector<std::int32_t>& offsets = lent.Items;
  // Turns field numbers, counted from 0, into places in the record buffer. A number out of range
  // is left out without an error.
  for (const std::int32_t no : FieldNos)
    if (no >= 0 && no < defs.GetCount()) offsets.push_back(defs.GetFieldDef(no)->FMemoryOffset);
  // Runs on each way out, also when Row throws. Otherwise GetActiveRecordBuffer would go on
  // returning the walk's buffer after the walk, and no further walk could start.
  struct Leave {
    TRecordBuffer& visited;
    ~Leave() { visited = nullptr; }
  } leave{FVisitedRecord};
  return cursor->VisitRecords(
      [&](const TORVPageItemID& id, const std::uint8_t* record) {
        // Only read: GetFieldValue takes the buffer as the cursor's current
        // record and copies the values out.
        FVisitedRecord = const_cast<TRecordBuffer>(record);
        return Row(id);
      },
      offsets);
}

bool TORVTable::ReadRecordOfID(const TORVPageItemID& RecordID, std::vector<std::uint8_t>& Into) {
  TORVCursor* cursor = Handle();
  if (!Active() || State() != dsBrowse || !cursor || !cursor->FFieldDefs) return false;
  // A record shown (a walk's, or one read before and not let go) stays.
  if (FVisitedRecord) return false;
  const TORVFieldDefs& defs = *cursor->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) return false;
  // Only fills the caller's buffer. The record does not become the active one here, so field reads
  // still see the dataset's own.
  return cursor->ReadRecordOfID(RecordID, Into);
}

void TORVTable::ReadRecordsAhead(const TORVPageItemID* RecordIDs, std::size_t Count) {
  TORVCursor* cursor = Handle();
  // In any other state nothing is read and nothing raised, so a caller need not check first.
  if (Active() && State() == dsBrowse && cursor && !FVisitedRecord) cursor->ReadRecordsAhead(RecordIDs, Count, true);
}

TBookmark TORVTable::BookmarkOf(const TORVPageItemID& RecordID) const {
  // Filled with zeros first, so the bytes behind the record ID are the same in each bookmark built
  // here. If the bookmark size is less than an ID, the result stays all zero.
  TBookmark bookmark(static_cast<std::size_t>(BookmarkSize()), 0);
  if (bookmark.size() >= sizeof RecordID) std::memcpy(bookmark.data(), &RecordID, sizeof RecordID);
  return bookmark;
}

TRecordBuffer TORVTable::GetActiveRecordBuffer() const {
  // While a walk runs, field reads through this buffer see the walked record although the dataset
  // itself has not moved.
  return FVisitedRecord ? FVisitedRecord : TORVDataSet::GetActiveRecordBuffer();
}

void TORVTable::ApplyDistinct(TORVDataSet* DataSet) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInApplyDistinct);
  // Both sides need a cursor: the line above raises for this table, this one for the other. The
  // distinct state is then copied from the other dataset, not worked out again.
  if (!DataSet || !DataSet->Handle()) throw EORVException(ORVErNilPointerInApplyDistinct, "Nil pointer occured");
  SetIndexName(DataSet->Handle()->FIndexName);
  cursor.FDistinctFieldCount = DataSet->Handle()->FDistinctFieldCount;
  cursor.DisableRecordBitmap();
}

// --- Master-detail --------------------------------------------------------------------------------

TMasterDataLink& TORVTable::MasterLink() {
  // Made at the first use, so a table without a master has no link. Code that only asks, such as
  // MasterFields, tests FMasterLink itself and does not create one.
  if (!FMasterLink) {
    FMasterLink = std::make_unique<TMasterDataLink>(this);
    FMasterLink->OnMasterChange = [this](TObject*) { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this](TObject*) { MasterDisabled(); };
  }
  return *FMasterLink;
}

const std::string& TORVTable::MasterFields() const {
  // The result is a reference, so the empty answer needs a string that outlives the call.
  static const std::string none;
  return FMasterLink ? FMasterLink->FieldNames() : none;
}

void TORVTable::SetMasterSource(TDataSource* Value) {
  // A source that leads back to this table would make it its own master, each move changing its
  // own range.
  if (Value && Value->IsLinkedTo(this)) DatabaseError("Circular datalinks are not allowed", this);
  if (!Value && !FMasterLink) return;
  MasterLink().SetDataSource(Value);
}

void TORVTable::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInSetLinkRanges);
  // In this state, values set on fields go into the key buffer and not into the current record.
  // The former state has to come back on failure too, or the table would remain in key editing.
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    FKeyBuffer = InitKeyBuffer(KeyBuffer(kiRangeStart));
    KeyHeader(FKeyBuffer)[0] = 1;
    // Master field i fills index field i, so the order of the master fields has to follow the
    // order of the index.
    for (std::size_t i = 0; i < MasterFields.size(); ++i)
      GetIndexField(static_cast<int>(i))->SetValue(MasterFields[i]->GetValue());
    const std::int32_t count = static_cast<std::int32_t>(MasterFields.size());
    // The number of fields filled goes into the header as a 32-bit integer from byte 2 on; memcpy
    // is used as that place need not be aligned for one.
    std::memcpy(KeyHeader(FKeyBuffer) + 2, &count, sizeof count);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  // With both ends equal, the range holds just the rows that match the master: a master value of 7
  // gives a range from 7 to 7.
  std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart), static_cast<std::size_t>(cursor.FKeyBufferSize));
}

void TORVTable::CheckMasterRange() {
  // Without an active link that has fields, a range already set stays as it is. This sets the
  // range on the cursor only; SetIndex rereads the rows itself afterwards.
  if (FMasterLink && FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    SetLinkRanges(FMasterLink->Fields());
    SetCursorRange();
  }
}

// The link reports changes of an inactive detail too (a master closing or
// going away); a closed table has no range to follow.
void TORVTable::MasterChanged() {
  if (!Active()) return;
  // A pending edit of the detail is settled while its record is still in range; only then does the
  // range move to the new master values.
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  ApplyRange();
}

void TORVTable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TORVTable::DoOnNewRecord() {
  if (FMasterLink && FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const auto& master = FMasterLink->Fields();
    // The same pairing as in SetLinkRanges, so the new record falls into the range shown. It runs
    // before the inherited call, so an OnNewRecord handler finds the master's values in place.
    for (std::size_t i = 0; i < master.size(); ++i)
      GetIndexField(static_cast<int>(i))->SetValue(master[i]->GetValue());
  }
  TORVDataSet::DoOnNewRecord();
  SetDefaultBlobFieldsValues();
}

void TORVTable::SetDefaultBlobFieldsValues() {
  if (!FHandle || !FHandle->FVisibleFieldDefs) return;
  const TORVFieldDefs& defs = *FHandle->FVisibleFieldDefs;
  // Definitions and field objects are walked side by side by position, so the loop ends at the
  // shorter of the two.
  for (std::int32_t i = 0; i < defs.GetCount() && i < FieldCount(); ++i) {
    TORVFieldDef& def = *defs.GetFieldDef(i);
    if ((def.FBaseFieldType != bftBlob && def.FBaseFieldType != bftClob) || def.FDefaultValue.IsNull()) continue;
    std::string text;
    if (def.FDefaultValueExpr) {
      // A default expression that gives null writes an empty text. One that fails to evaluate does
      // not stop the new record: the default's stored text is written in its place.
      try {
        TORVVariant* value = def.FDefaultValueExpr->GetValue(true);
        text = value && !value->IsNull() ? value->AsAnsiString() : std::string();
      } catch (...) {
        text = def.FDefaultValue.AsAnsiString();
      }
    } else {
      text = def.FDefaultValue.AsAnsiString();
    }
    auto stream = CreateBlobStream(Fields()[i], bmWrite);
    stream->Write(text.data(), static_cast<std::int64_t>(text.size()));
  }
}

// --- Structure operations -------------------------------------------------------------------------

std::unique_ptr<TORVLocalCursor> TORVTable::StructureCursor(bool Exclusive) {
  // The callers' DBFlagHold is what brings the database handle. The cursor returned is still
  // closed and is opened, where needed, by the query functions.
  if (!FDatabase || !FDatabase->Handle()) throw EORVException(ORVErCreatingTableHandle, "Error creating table handle");
  query::StructureCursorSetup setup;
  setup.Session = FDatabase->Handle().get();
  setup.TableName = FTableName;
  setup.InMemory = FInMemory;
  setup.Temporary = FTemporary;
  setup.Exclusive = Exclusive;
  return query::NewStructureCursor(setup);
}

void TORVTable::CheckWritable() const {
  // A file opened read-only would refuse the first page written, part way
  // into the change; a table of memory or of the temporary folder is
  // written elsewhere.
  if (!FInMemory && !FTemporary) CheckWritable(FDatabase, FTableName);
}

void TORVTable::CheckWritable(const TORVDatabase* Database, const std::string& TableName) {
  // A missing database is not reported here; the operation raises for it when it asks for its
  // cursor.
  if (!Database || !Database->ReadOnly()) return;
  // A component made for a file a statement names goes by a drawn name
  // the user never saw: the file is named instead.
  const std::string& name = Database->FNamedByStatement ? Database->DatabaseFileName() : Database->DatabaseName();
  throw EORVException(ORVErTableChangeInReadOnlyDatabase, "Cannot change table '%s': database '%s' is opened read-only",
                      {TableName, name});
}

void TORVTable::CreateTable() {
  CheckInactive();
  CheckBlankTableName();
  DBFlagHold hold(*this, dbfTable);
  // Comes before any cursor is made, so a refused create has touched neither the definitions nor
  // the file.
  CheckWritable();
  auto cursor = StructureCursor();
  if (FInMemory)
    cursor->FDisableTempFiles = true;
  else
    cursor->FDisableTempFiles = FDatabase->Temporary() ? FDisableTempFiles : FDatabase->DisableTempFiles();
  AddMissingFieldDefs();
  // The lists go in by reference, so the corrections of the create change the component's own
  // definitions. The last member is False for a table that reads its fields on demand.
  query::CreateTableFromDefs(*cursor, {FieldDefs(), FIndexDefs, AdvFieldDefs(), AdvIndexDefs(), !FFieldsOnDemand},
                             FTemporary);
}

void TORVTable::DeleteTable() {
  // Unlike the other structure operations, which raise on an open table, this one closes it.
  if (Active()) Close();
  CheckBlankTableName();
  DBFlagHold hold(*this, dbfTable);
  CheckWritable();
  // The cursor is a temporary that ends with this statement, before the hold lets the database go.
  query::DeleteTableOn(*StructureCursor());
}

void TORVTable::EmptyTable() {
  CheckInactive();
  DBFlagHold hold(*this, dbfTable);
  CheckWritable();
  query::EmptyTableOn(*StructureCursor());
}

void TORVTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  CheckBlankTableName();
  DBFlagHold hold(*this, dbfTable);
  CheckWritable();
  query::RenameTableOn(*StructureCursor(), NewTableName);
  // Stored only once the rename has succeeded, so after a failure the component still names the
  // existing table. Writing the member directly sends no change event.
  FTableName = NewTableName;
}

void TORVTable::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  CheckInactive();
  const bool exclusive = FExclusive;
  // The rename needs a cursor opened exclusively, and GetHandle takes that from this member. The
  // program's own setting is put back on both ways out, after the close.
  FExclusive = true;
  try {
    Open();
    CheckWritable();
    query::RenameFieldOn(*FHandle, FieldName, NewFieldName);
    Close();
  } catch (...) {
    // Never left open (exclusively) after a failure.
    try {
      Close();
    } catch (...) {
    }
    FExclusive = exclusive;
    throw;
  }
  FExclusive = exclusive;
  // The definitions still hold the old field name and have to be read again.
  FieldDefs().Updated = false;
}

TORVCursor& TORVTable::IndexCursor(std::unique_ptr<TORVLocalCursor>& Temporary) {
  if (FHandle) return *FHandle;
  // The caller's pointer owns the new cursor, so the reference returned is good for as long as
  // that pointer lives.
  Temporary = GetHandle();
  return *Temporary;
}

void TORVTable::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                         const std::string& DescFields, const std::string& CaseInsFields) {
  // AddIndexOn is given these definitions, so they are brought up to date before the index is
  // built.
  FieldDefs().Update();
  DBFlagHold hold(*this, dbfIndexList);
  CheckWritable();
  if (Active()) {
    CheckBrowseMode();
    // Tells the dataset that the cursor may no longer stand on its current record once the index
    // is built.
    CursorPosChanged();
  }
  std::unique_ptr<TORVLocalCursor> temporary;
  query::AddIndexOn(IndexCursor(temporary), Name, Fields, Options, DescFields, CaseInsFields, FieldDefs());
  // The cached list lacks the new index. A failure above skips this line and the list stays valid.
  FIndexDefs.Updated = false;
}

void TORVTable::DeleteIndex(const std::string& Name) {
  DBFlagHold hold(*this, dbfIndexList);
  CheckWritable();
  if (Active()) CheckBrowseMode();
  std::unique_ptr<TORVLocalCursor> temporary;
  query::DeleteIndexOn(IndexCursor(temporary), Name);
  FIndexDefs.Updated = false;
}

void TORVTable::DeleteAllIndexes() {
  DBFlagHold hold(*this, dbfIndexList);
  CheckWritable();
  if (Active()) CheckBrowseMode();
  std::unique_ptr<TORVLocalCursor> temporary;
  query::DeleteAllIndexesOn(IndexCursor(temporary));
  FIndexDefs.Updated = false;
}

bool TORVTable::RestructureTable(std::string& Log) {
  CheckInactive();
  CheckBlankTableName();
  DBFlagHold hold(*this, dbfTable);
  CheckWritable();
  query::RestructureRequest request;
  request.Table.Session = FDatabase->Handle().get();
  request.Table.TableName = FTableName;
  request.Table.InMemory = FInMemory;
  request.Table.Temporary = FTemporary;
  // The request only borrows the two lists and the session, and its callbacks capture this table;
  // that holds because the request lives no longer than this call.
  request.WantedFields = &RestructureFieldDefs();
  request.WantedIndexes = &RestructureIndexDefs();
  request.BeforeCopy = [this] { InternalBeforeRestructure(this); };
  request.Progress = [this](int percent, bool& goOn) { InternalOnRestructureProgress(this, percent, goOn); };
  request.AfterCopy = [this] { InternalAfterRestructure(this); };
  const bool done = query::RestructureTableOn(request, Log);
  // Marked for rereading after a cancelled restructure too. Only an exception passes these two
  // lines by, and then the table is as it was.
  FieldDefs().Updated = false;
  FIndexDefs.Updated = false;
  return done;
}

bool TORVTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

// --- Progress events ------------------------------------------------------------------------------

bool TORVTable::SilentProgress() const { return FTemporary || (FDatabase && FDatabase->SilentMode()); }

namespace {

// Points at the table's own event properties without copying them. They are looked up at each
// step, so a handler assigned while an operation runs is used from the next step on.
struct ProgressHandlers {
  const TORVDataSetNotifyEvent* Before;
  const TORVProgressEvent* Progress;
  const TORVDataSetNotifyEvent* After;
};

ProgressHandlers HandlersOf(const TORVTable& t, TORVProgressOperation operation) {
  switch (operation) {
    case TORVProgressOperation::Copy:
      return {&t.BeforeCopy, &t.OnCopyProgress, &t.AfterCopy};
    case TORVProgressOperation::Import:
      return {&t.BeforeImport, &t.OnImportProgress, &t.AfterImport};
    case TORVProgressOperation::Export:
      return {&t.BeforeExport, &t.OnExportProgress, &t.AfterExport};
    case TORVProgressOperation::Restructure:
      return {&t.BeforeRestructure, &t.OnRestructureProgress, &t.AfterRestructure};
    // Falls to the return below the switch, which gives the function a result on every path. An
    // operation added to the enumeration without a case would get the batch move's handlers.
    case TORVProgressOperation::BatchMove:
      break;
  }
  return {&t.BeforeBatchMove, &t.OnBatchMoveProgress, &t.AfterBatchMove};
}

}  // namespace

// The three steps of one operation have to run on the same table, since frmWait remembers the
// dialog it shows between them.
void TORVTable::InternalBeforeProgress(TORVProgressOperation Operation, TObject* Sender) {
  frmWait.Before(*HandlersOf(*this, Operation).Before, Operation, Sender, SilentProgress());
}

void TORVTable::InternalOnProgress(TORVProgressOperation Operation, TObject* Sender, int PercentDone,
                                   bool& Continue) {
  frmWait.Progress(*HandlersOf(*this, Operation).Progress, Sender, PercentDone, Continue, SilentProgress());
}

void TORVTable::InternalAfterProgress(TORVProgressOperation Operation, TObject* Sender) {
  frmWait.After(*HandlersOf(*this, Operation).After, Sender, SilentProgress());
}

// --- Provider hooks -------------------------------------------------------------------------------

namespace {

// An index is of use to a provider only when the dataset has a field object for each of its
// fields; one missing name rules it out.
bool AllFieldsHaveObjects(const TDataSet& dataSet, const std::string& fields) {
  for (const std::string& name : data::SplitFieldNames(fields))
    if (!dataSet.FindField(name)) return false;
  return true;
}

}  // namespace

std::string TORVTable::PSGetKeyFields() {
  std::string keys = TORVDataSet::PSGetKeyFields();
  // A table that does not exist has no key to offer, so the empty text is returned before any
  // definitions are read.
  if (!keys.empty() || !Exists()) return keys;
  FIndexDefs.Update();
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TIndexDef& def = FIndexDefs[i];
    // The first fitting index in the list wins, be it primary or unique. With no field objects at
    // all, there is nothing to compare and the first such index is taken.
    if (!(def.Options & (ixPrimary | ixUnique))) continue;
    if (FieldCount() == 0 || AllFieldsHaveObjects(*this, def.Fields)) return def.Fields;
  }
  // Without a usable index the whole record is the key: fields ID and Name give "ID;Name".
  for (int i = 0; i < FieldDefs().Count(); ++i) keys += (i ? ";" : "") + FieldDefs()[i].Name;
  return keys;
}

TIndexDef* TORVTable::PSGetDefaultOrder() {
  FIndexDefs.Update();
  const TIndexDef* chosen = nullptr;
  if (!IndexName().empty()) {
    // Find raises for an unknown name, so IndexOf asks first; an index that is gone then leads to
    // the search below.
    if (FIndexDefs.IndexOf(IndexName()) >= 0) chosen = FIndexDefs.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    chosen = FIndexDefs.GetIndexForFields(IndexFieldNames(), false);
  }
  if (chosen && !AllFieldsHaveObjects(*this, chosen->Fields)) chosen = nullptr;
  // The outer loop goes over the kinds, so a primary index is chosen even when a unique one stands
  // before it in the list. An index already chosen skips both rounds.
  for (TIndexOptions kind : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)}) {
    for (int i = 0; !chosen && i < FIndexDefs.Count(); ++i)
      if ((FIndexDefs[i].Options & kind) && AllFieldsHaveObjects(*this, FIndexDefs[i].Fields)) chosen = &FIndexDefs[i];
  }
  // The caller owns the copy.
  return chosen ? new TIndexDef(*chosen) : nullptr;
}

std::vector<TIndexDef> TORVTable::PSGetIndexDefs(TIndexOptions Types) {
  FIndexDefs.Update();
  std::vector<TIndexDef> defs;
  // A Types of 0 asks for every index. Otherwise one shared option is enough, so ixPrimary and
  // ixUnique together return indexes of either kind.
  for (int i = 0; i < FIndexDefs.Count(); ++i)
    if (Types == 0 || (FIndexDefs[i].Options & Types)) defs.push_back(FIndexDefs[i]);
  return defs;
}

void TORVTable::PSSetParams(TParams& Params) {
  // A named parameter goes to the field of that name, one without a name to the index field at its
  // own place in the list: a third, unnamed one fills index field 2.
  auto assign = [&] {
    for (int i = 0; i < Params.Count(); ++i) {
      const TParam& param = Params[i];
      if (!param.Name.empty())
        FieldByName(param.Name)->SetValue(param.Value());
      else
        GetIndexField(i)->SetValue(param.Value());
    }
  };
  if (Params.Count() > 0) {
    // The range calls need an open table. The same values are assigned to the start and the end,
    // so only rows equal to the parameters remain.
    Open();
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  } else if (Active()) {
    // No parameters means no restriction, so a range left by an earlier call is taken off.
    CancelRange();
  }
  PSReset();
}

// --- LASTAUTOINC's table ----------------------------------------------------------------------------

namespace query {

namespace {

// A read-only table opened for one LASTAUTOINC node, closed and freed with
// it.
class LastAutoincTable : public TORVLastAutoincSource {
 public:
  LastAutoincTable(std::unique_ptr<TORVTable> table, std::int32_t fieldNo, TORVAdvancedFieldType type)
      : table_(std::move(table)), fieldNo_(fieldNo), type_(type) {}
  // A destructor must not let an exception out, as that would end the program, so a failing close
  // is swallowed.
  ~LastAutoincTable() override {
    try {
      table_->Close();
    } catch (...) {
    }
  }
  TORVAdvancedFieldType FieldType() const override { return type_; }
  // The field number is the column's place in the table's advanced definitions, counted from 0, as
  // the opener below found it.
  std::int64_t LastAutoincValue() override { return table_->LastAutoincValue(fieldNo_); }

 private:
  std::unique_ptr<TORVTable> table_;
  std::int32_t fieldNo_;
  TORVAdvancedFieldType type_;
};

}  // namespace

void RegisterLastAutoincTable() {
  // The opener makes a new table for each request, sets it up before the open and passes its
  // ownership to the source it returns.
  SetLastAutoincOpener([](const std::string& sessionName, const std::string& databaseName,
                          const std::string& tableName, bool inMemory,
                          const std::string& columnName) -> std::unique_ptr<TORVLastAutoincSource> {
    auto table = std::make_unique<TORVTable>();
    table->SetSessionName(sessionName);
    table->SetDatabaseName(databaseName);
    table->SetTableName(tableName);
    if (inMemory) table->SetInMemory(true);
    table->SetReadOnly(true);
    table->Open();
    // The list belongs to the table object, so it stays valid when the pointer to that table is
    // moved into the source below.
    const TORVAdvFieldDefs& defs = table->AdvFieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
      if (AnsiSameText(defs[i]->FName, columnName))
        return std::make_unique<LastAutoincTable>(std::move(table), i, defs[i]->FDataType);
    // No column of that name, compared without regard to case: the table is closed and freed here,
    // and the caller gets a null source.
    return nullptr;
  });
}

}  // namespace query
