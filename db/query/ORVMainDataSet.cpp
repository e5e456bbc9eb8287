/*
 * Adapts the dataset contract to a TORVCursor: buffers, navigation, edits and field values asked
 * of the dataset become calls on FHandle, with the buffer to work on placed in the cursor first.
 * An open links the database component through SetDBFlag, obtains the cursor, converts its
 * definitions to field definitions and then binds fields; a close undoes this in reverse. Rows
 * travel as raw record buffers that carry a record ID and a flag byte, and these tie a buffer back
 * to the cursor's position. Methods that need the cursor for a side question borrow its position
 * and buffer in scopes, so the dataset's own place is unchanged.
 */
#include "db/query/ORVMainDataSet.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/query/ORVMainErrors.h"
#include "db/query/ORVMainSessions.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

// Dates, times and record IDs are copied byte for byte between buffers and native variables, with
// no byte swapping.
static_assert(std::endian::native == std::endian::little, "record buffers hold little-endian values");

using query::CursorBufferScope;
using query::CursorPositionScope;

namespace {

constexpr char NilPointer[] = "Nil pointer occured";
// Bookmarks are compared and copied by this many bytes, so an ID is the leading part of a bookmark
// and the flag byte follows it.
constexpr std::int32_t RecordIDSize = sizeof(TORVPageItemID);
// The bookmark area: the record ID, then the flag byte.
constexpr int BookmarkAreaSize = RecordIDSize + 1;

// The message is the same for each caller; the code alone tells which method met the null.
[[noreturn]] void Nil(int code) { throw EORVException(code, NilPointer); }

// These are the four kinds that EngineToNative and NativeToEngine convert. A kind added here but
// not there would leave the caller's buffer unwritten, because their default case does nothing.
bool IsDateOrTimeField(const TField* field) {
  switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      return true;
    default:
      return false;
  }
}

bool IsEditState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

}  // namespace

TORVDataSet::TORVDataSet(TComponent* Owner)
    : TDataSet(Owner), FIndexDefs(this) {}

void TORVDataSet::TakeRestructureFieldDefs() {
  // The pending flag falls after the copy, so a copy that raises is still marked as outstanding.
  RestructureFieldsList().Assign(FAdvFieldDefs);
  FRestructureFieldsPending = false;
}

void TORVDataSet::TakeRestructureIndexDefs() {
  RestructureIndexesList().Assign(FAdvIndexDefs, false);
  FRestructureIndexesPending = false;
}

TORVDataSet::~TORVDataSet() {
  CloseForDestruction();
  // The edit buffer is raw memory and has to be freed by hand. The flags follow because clearing
  // the last one takes this object out of the database's list, which would otherwise keep a
  // pointer to a destroyed dataset.
  try {
    if (FEditRecordBuffer) MemoryManager->FreeAndNillMem(FEditRecordBuffer);
    ReleaseAllDBFlags();
  } catch (...) {
    // A destructor must not raise; the database component stays with its
    // session.
  }
}

std::string TORVDataSet::CurrentVersion() const { return "7.94 "; }

// --- Properties ---------------------------------------------------------------------------------

void TORVDataSet::SetDatabaseName(const std::string& Value) {
  // While the component is being loaded the name is taken as it comes, without the state checks or
  // the change event below.
  if (HasState(csLoading)) {
    FDatabaseName = Value;
    FInMemory = SameText(Value, "MEMORY");
    return;
  }
  // Assigning the name already held is accepted even on an open dataset, since this returns before
  // CheckInactive.
  if (Value == FDatabaseName) return;
  CheckInactive();
  // An inactive dataset can still be linked to a database, because a flag other than dbfOpened may
  // hold it.
  if (FDatabase) DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = Value;
  FInMemory = SameText(Value, "MEMORY");
  DataEvent(deFieldListChange, 0);
}

void TORVDataSet::SetSessionName(const std::string& Value) {
  CheckInactive();
  FSessionName = Value;
  DataEvent(deFieldListChange, 0);
}

void TORVDataSet::SetInMemory(bool Value) {
  CheckInactive();
  // Set before the name, because SetDatabaseName returns early when the name is already "MEMORY"
  // and would not set the flag itself. Passing false leaves the database name as it is.
  FInMemory = Value;
  if (Value) SetDatabaseName("MEMORY");
}

void TORVDataSet::SetActive(bool Value) {
  if (HasState(csLoading) && StartDisconnected) return;
  // The cursor has to undo a pending change while its handle and buffers still exist; the close
  // that follows releases them.
  if (!Value && IsEditState(State())) InternalCancel();
  TDataSet::SetActive(Value);
}

// --- Database link ----------------------------------------------------------------------------------

void TORVDataSet::SetDBFlag(TORVDBFlags Flag, bool Value) {
  // The flags are the reasons for holding the database: the first one set opens and links it, the
  // last one cleared unlinks and closes it. With dbfOpened and dbfRepair both set, clearing
  // dbfOpened removes a bit and the database stays linked until dbfRepair goes too.
  const std::uint32_t bit = 1u << Flag;
  // Flags are not counted: setting one twice and clearing it once leaves it clear.
  if (Value == HasDBFlag(Flag)) return;
  if (Value) {
    if (FDBFlags == 0) {
      CheckDBSessionName();
      // The bit is set after the open, so an open that raises leaves FDBFlags at 0 and the next
      // attempt starts afresh.
      FDatabase = OpenDatabase();
      FDatabase->FDataSets.push_back(this);
    }
    FDBFlags |= bit;
    return;
  }
  FDBFlags &= ~bit;
  if (FDBFlags != 0 || !FDatabase) return;
  // Both pointers are kept in locals because the release below clears FDatabase before the
  // database is closed.
  TORVDatabase* database = FDatabase;
  TORVSession* session = database->Session();
  auto release = [&] {
    std::erase(database->FDataSets, static_cast<query::DataSetLink*>(this));
    FDatabase = nullptr;
    CloseDatabase(database);
  };
  // The database's dataset list is changed under its session's lock. Without a session there is no
  // lock to take, and CloseDatabase then does nothing.
  if (session) {
    query::SessionLock lock(*session);
    release();
  } else {
    release();
  }
}

void TORVDataSet::ReleaseAllDBFlags() {
  // Runs downwards from dbfRepair, so dbfOpened is cleared last. The loop depends on the numeric
  // order of the flags and on dbfRepair being the upper bound.
  for (int flag = dbfRepair; flag >= dbfOpened; --flag)
    if (HasDBFlag(static_cast<TORVDBFlags>(flag))) SetDBFlag(static_cast<TORVDBFlags>(flag), false);
}

void TORVDataSet::Disconnect() { Close(); }

void TORVDataSet::ReleaseDatabase() {
  // Drops the link from this side alone: the database's list is not touched and nothing is closed,
  // so the caller has to deal with both. A later SetDBFlag(flag, false) finds the bit clear and
  // returns at once.
  FDBFlags = 0;
  FDatabase = nullptr;
}

TORVDatabase* TORVDataSet::OpenDatabase() {
  if (!Sessions) throw EORVException(ORVErDatabaseEngineNotInitialized, "Database Engine is not initialized");
  return Sessions->GetSessionByName(FSessionName)->DoOpenDatabase(FDatabaseName, Owner());
}

void TORVDataSet::CloseDatabase(TORVDatabase* Database) {
  if (Database && Database->Session()) Database->Session()->CloseDatabase(Database);
}

void TORVDataSet::CheckDBSessionName() {
  // Acts in one case: the named session exists but does not know the database, while the
  // process-wide session does. That database component is then made to check its session name.
  // SetDBFlag calls this before OpenDatabase looks the database up.
  if (FSessionName.empty() || FDatabaseName.empty() || !Sessions) return;
  TORVSession* named = Sessions->FindSession(FSessionName);
  if (!named || named->DoFindDatabase(FDatabaseName, Owner())) return;
  TORVSession* fallback = ::Session;
  TORVDatabase* database = fallback ? fallback->DoFindDatabase(FDatabaseName, Owner()) : nullptr;
  if (database) database->CheckSessionName(true);
}

TORVSession* TORVDataSet::GetDBSession() {
  // The linked database's session wins over the session name, and the process-wide session is the
  // last resort. The result can be null, so callers test it.
  if (FDatabase && FDatabase->Session()) return FDatabase->Session();
  if (Sessions)
    if (TORVSession* named = Sessions->FindSession(FSessionName)) return named;
  return ::Session;
}

void TORVDataSet::GetDatabaseNameList(TStrings& List) {
  List.Clear();
  if (TORVSession* session = GetDBSession()) session->GetDatabaseNames(List);
}

// --- Open and close --------------------------------------------------------------------------------

std::unique_ptr<TORVCursor> TORVDataSet::CreateHandle() { return std::move(FExternalHandle); }

// Gives the cursor away with its buffer pointers cleared and leaves FHandle null. Without a cursor
// the result is null.
std::unique_ptr<TORVCursor> TORVDataSet::DetachHandle() {
  if (FHandle) {
    // The buffers the cursor points into go with this close.
    FHandle->FCurrentRecordBuffer = FHandle->FEditRecordBuffer = FHandle->FKeyBuffer = nullptr;
    FHandle->FRangeStartBuffer = FHandle->FRangeEndBuffer = nullptr;
  }
  return std::move(FHandle);
}

void TORVDataSet::DestroyHandle() {
  // With FKeepHandle set the cursor outlives the close: it moves to FExternalHandle, and
  // CreateHandle as defined here hands it back to the next OpenCursor.
  if (FKeepHandle && FHandle) {
    FExternalHandle = DetachHandle();
    return;
  }
  if (FHandle) FHandle->FSettingProjection = false;
  FHandle.reset();
  FExternalHandle.reset();
}

void TORVDataSet::OpenCursor(bool InfoQuery) {
  if (FDatabaseName.empty()) DatabaseError("DatabaseName property is blank", this);
  // The database is linked before the cursor is made, and CloseCursor lets go of it after the
  // cursor.
  SetDBFlag(dbfOpened, true);
  if (!FHandle) FHandle = CreateHandle();
  // CreateHandle as defined here can supply nothing but a handle stored in FExternalHandle; a
  // dataset that makes its own cursor has to override it, or the open ends here.
  if (!FHandle) throw EORVException(ORVErCreatingTableHandle, "Error creating table handle");
  TDataSet::OpenCursor(InfoQuery);
}

void TORVDataSet::CloseCursor() {
  // The base close comes first because InternalClose uses FHandle to decide which buffers to free.
  // The cursor goes next and the hold on the database last.
  TDataSet::CloseCursor();
  if (FHandle || FExternalHandle) DestroyHandle();
  SetDBFlag(dbfOpened, false);
}

void TORVDataSet::InternalOpen() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInDatabaseOf);
  SetBookmarkSize(BookmarkAreaSize);
  // Default fields over a cursor without an index may wait until they are
  // asked for; the cursor reads its own definitions now.
  const bool later = FFieldsOnDemand && !FFieldDefsReadFromHandle && FieldCount() == 0 && cursor.FIndexName.empty();
  // The cursor's definitions are read but the dataset's own list stays marked out of date, so that
  // MakePendingFields can convert it later.
  if (later) {
    ReadCursorFieldDefs(cursor);
    FieldDefs().Updated = false;
  } else if (!FFieldDefsReadFromHandle || !FieldDefs().Updated) {
    // Clearing Updated makes Update read the definitions again through InternalInitFieldDefs. The
    // branch is skipped when they were already read from this handle and are still current.
    FieldDefs().Updated = false;
    FieldDefs().Update();
  }
  // The mark serves one open; the next one reads the definitions again unless it is set anew.
  FFieldDefsReadFromHandle = false;
  // Has to follow the field definitions, because index columns are looked up by name in them. A
  // deferred open has not filled them yet, which is why it is limited to cursors without an index:
  // GetIndexInfo then returns early.
  GetIndexInfo();
  if (FEditRecordBuffer) MemoryManager->FreeAndNillMem(FEditRecordBuffer);
  if (!later) {
    // Sizes are corrected before CreateFields, which builds the fields from these definitions.
    FixGuidFieldDefSizes();
    if (FieldCount() == 0) CreateFields();
  }
  BindFields(true);
  if (later) SetFieldsPending(true);
  cursor.Dataset = static_cast<void*>(this);
  // The calculated area is added to the size instead of being set, so the cursor's layout must
  // start without it on each open. It is added after BindFields and before PrepareCursor.
  cursor.FRecordBufferSize += CalcFieldsSize();
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  // Key buffers from before are dropped first, so ResetCursorRange finds none and simply resets
  // the cursor's range.
  AllocKeyBuffers();
  ResetCursorRange();
  PrepareCursor();
}

void TORVDataSet::ReadCursorFieldDefs(TORVCursor& cursor) {
  // A projection's reopen keeps the cursor's copies of the table's
  // definitions; its record layout starts again without calculated fields.
  if (FReopeningOnKeptHandle && cursor.FSettingProjection)
    cursor.InitRecordGeometry();
  else
    cursor.InternalInitFieldDefs();
}

void TORVDataSet::FixGuidFieldDefSizes() {
  TFieldDefs& defs = FieldDefs();
  // A GUID in text form takes 38 characters: 32 hexadecimal digits, four hyphens and two braces.
  for (int i = 0; i < defs.Count(); ++i)
    if (defs[i].DataType == ftGuid) defs[i].Size = 38;
}

void TORVDataSet::MakePendingFields() {
  // Completes an open that InternalOpen deferred, in the same order: definitions, GUID sizes,
  // fields, binding. It raises if the cursor is already gone.
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInDatabaseOf);
  ConvertCursorFieldDefs(cursor);
  FixGuidFieldDefSizes();
  CreateFields();
  BindFields(true);
}

void TORVDataSet::InternalInitFieldDefs() {
  // Reached through FieldDefs().Update(). Without a cursor the list is left empty and no error is
  // raised.
  FieldDefs().Clear();
  if (!FHandle) return;
  TORVCursor& cursor = *FHandle;
  ReadCursorFieldDefs(cursor);
  ConvertCursorFieldDefs(cursor);
}

void TORVDataSet::ConvertCursorFieldDefs(const TORVCursor& cursor) {
  // An empty list stands in for a cursor that has no constraint definitions, so both conversions
  // can take a reference.
  TORVConstraintDefs none;
  const TORVConstraintDefs& constraints = cursor.FConstraintDefs ? *cursor.FConstraintDefs : none;
  ConvertORVFieldDefsToFieldDefs(*cursor.FVisibleFieldDefs, constraints, FieldDefs());
  // The list read before goes, unless its copy is still to be taken.
  SettleRestructureFieldDefs();
  // The visible definitions give the fields as the dataset shows them; the cursor's complete list
  // is passed along because a visible field refers to its physical column by number.
  ConvertORVFieldDefsToAdvFieldDefs(*cursor.FVisibleFieldDefs, *cursor.FFieldDefs, constraints, FAdvFieldDefs);
  AdvFieldDefsRead();
  FieldDefs().Updated = true;
}

void TORVDataSet::InternalClose() {
  if (FHandle) {
    // The copy of the unedited record and the key buffers are of no use after the close. The next
    // InternalOpen or the destructor frees an edit buffer that is still left.
    if (FEditRecordBuffer) MemoryManager->FreeAndNillMem(FEditRecordBuffer);
    FreeKeyBuffers();
  }
  FIndexDefsPending = false;
  // Fields are unbound while they still exist, and default fields are destroyed afterwards.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // A copy still to be taken is the very list the close lets go of.
  if (FRestructureFieldsPending) {
    RestructureFieldsList();
    // Swapping hands the list over without copying it. What the restructure list held before lands
    // in FAdvFieldDefs and is cleared with it below.
    FRestructureFieldDefs->FDefsList.swap(FAdvFieldDefs.FDefsList);
    FRestructureFieldsPending = false;
  }
  // A projection's reopen keeps the index lists it does not read again.
  const bool keepIndexes = FReopeningOnKeptHandle && FIndexDefs.Updated;
  // When the index lists are kept, the copy can stay pending, because its source is not cleared
  // either.
  if (FRestructureIndexesPending && !keepIndexes) {
    RestructureIndexesList();
    FRestructureIndexDefs->FDefsList.swap(FAdvIndexDefs.FDefsList);
    FRestructureIndexesPending = false;
  }
  FAdvFieldDefs.Clear();
  if (!keepIndexes) FAdvIndexDefs.Clear();
  // GetIsIndexField searches this map, so entries left from the closed cursor would match fields
  // of the next one.
  FIndexFieldCount = 0;
  FIndexFieldMap.clear();
  FKeySize = 0;
}

// --- Record buffers and bookmarks -----------------------------------------------------------------

TORVCursor& TORVDataSet::CheckHandle(int Code) const {
  // Turns a missing cursor into an exception carrying the caller's code, so callers can use the
  // reference without a test of their own.
  if (!FHandle) Nil(Code);
  return *FHandle;
}

TRecordBuffer TORVDataSet::AllocRecordBuffer() {
  return CheckHandle(ORVErNilPointerInAllocRecordBuffer).AllocateRecordBuffer();
}

void TORVDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  // Buffers are the memory manager's; they can go after the cursor.
  if (FHandle)
    FHandle->FreeRecordBuffer(Buffer);
  else if (Buffer)
    MemoryManager->FreeAndNillMem(Buffer);
}

void TORVDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  CheckHandle(ORVErNilPointerInInternalInitRecord).InternalInitRecord(Buffer, true);
}

int TORVDataSet::GetRecordSize() const {
  // The cursor's FRecordSize counts the record ID and flag byte, which are no part of the size
  // reported here.
  return CheckHandle(ORVErNilPointerInGetRecordSize).FRecordSize - BookmarkAreaSize;
}

void TORVDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  // Written after the base initialisation so that it cannot overwrite them. The bfInserted flag
  // makes GetCurrentRecord refuse this row, and the ID is a placeholder until the record has one
  // of its own.
  SetBookmarkFlag(Buffer, bfInserted);
  const TORVPageItemID inserted{-1, 0xFFFF};
  std::memcpy(Buffer + CheckHandle(ORVErNilPointerInInitRecord).FBookmarkOffset, &inserted, RecordIDSize);
}

void TORVDataSet::ClearCalcArea(TRecordBuffer Buffer) const {
  // FHandle is used without a check when there are calculated fields, so callers must have made
  // sure of the cursor.
  if (CalcFieldsSize() > 0)
    std::memset(Buffer + FHandle->FCalculatedFieldsOffset, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TORVDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (!Buffer) Nil(ORVErClearCalcFieldsNilBuffer);
  CheckHandle(ORVErClearCalcFieldsNoHandle);
  ClearCalcArea(Buffer);
}

TBookmarkFlag TORVDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  if (!Buffer) Nil(ORVErGetBookmarkFlagNilBuffer);
  std::uint8_t flag = Buffer[CheckHandle(ORVErGetBookmarkFlagNoHandle).FBookmarkOffset + RecordIDSize];
  // The byte comes from raw record memory, so a value above bfInserted is read as bfCurrent
  // instead of being cast to a flag that does not exist; a stored 200 gives bfCurrent.
  return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TORVDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) {
  if (!Buffer) Nil(ORVErNilPointerInInitRecord);
  Buffer[CheckHandle(ORVErNilPointerInInitRecord).FBookmarkOffset + RecordIDSize] = static_cast<std::uint8_t>(Flag);
}

void TORVDataSet::GetBookmarkData(TRecordBuffer Buffer, std::uint8_t* Data) {
  if (!Buffer) Nil(ORVErGetBookmarkDataNilBuffer);
  if (!Data) Nil(ORVErGetBookmarkDataNilData);
  // Copies the record ID without the flag byte. The bookmark size set in InternalOpen is one byte
  // larger, and that last byte of Data is left untouched.
  std::memcpy(Data, Buffer + CheckHandle(ORVErGetBookmarkDataNoHandle).FBookmarkOffset, RecordIDSize);
}

void TORVDataSet::SetBookmarkData(TRecordBuffer Buffer, const std::uint8_t* Data) {
  if (!Buffer) Nil(ORVErSetBookmarkDataNilBuffer);
  // A null source leaves the buffer's ID unchanged, whereas GetBookmarkData raises on a null
  // target.
  if (!Data) return;
  std::memcpy(Buffer + CheckHandle(ORVErSetBookmarkDataNoHandle).FBookmarkOffset, Data, RecordIDSize);
}

TORVPageItemID TORVDataSet::RecordIDOf(const std::uint8_t* Buffer) const {
  // Copied out because the ID may lie at any alignment within the record. The caller must know
  // that FHandle exists.
  TORVPageItemID id;
  std::memcpy(&id, Buffer + FHandle->FBookmarkOffset, RecordIDSize);
  return id;
}

int TORVDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() || Bookmark2.empty()) {
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    // An empty bookmark sorts after a filled one: filled against empty gives -1, empty against
    // filled gives 1, and two empty ones are equal. None of these cases needs a cursor.
    return Bookmark2.empty() ? -1 : 1;
  }
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInCompareBookmarks);
  // A bookmark too short to hold a record ID raises here, while BookmarkValid answers false for
  // it.
  if (Bookmark1.size() < RecordIDSize || Bookmark2.size() < RecordIDSize) DatabaseError(data::SBookmarkInvalid, this);
  TORVPageItemID id1, id2;
  std::memcpy(&id1, Bookmark1.data(), RecordIDSize);
  std::memcpy(&id2, Bookmark2.data(), RecordIDSize);
  return cursor.CompareRecordsOrder(id1, id2);
}

bool TORVDataSet::BookmarkValid(const TBookmark& Bookmark) {
  // Decides by actually reading the record the bookmark names into a scratch buffer; the bytes of
  // the bookmark alone do not tell whether the record is still there.
  if (!FHandle || Bookmark.size() < RecordIDSize) return false;
  TORVCursor& cursor = *FHandle;
  CursorPosChanged();
  CursorPositionScope position(cursor);
  std::uint8_t* scratch = cursor.AllocateRecordBuffer();
  bool valid = false;
  try {
    // The loan ends when the try block is left, before either path frees the scratch buffer, so
    // the cursor does not keep a pointer to freed memory.
    CursorBufferScope lent(cursor, scratch);
    // Cleared so that the cursor takes its position from CurrentRecordID and not from a start or
    // end mark.
    cursor.FirstPosition = cursor.LastPosition = false;
    std::memcpy(&cursor.CurrentRecordID, Bookmark.data(), RecordIDSize);
    valid = cursor.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    cursor.FreeRecordBuffer(scratch);
    throw;
  }
  cursor.FreeRecordBuffer(scratch);
  return valid;
}

void TORVDataSet::InternalGotoBookmark(const std::uint8_t* Bookmark) {
  if (!Bookmark) Nil(ORVErInternalGotoBookmarkNilBookmark);
  TORVCursor& cursor = CheckHandle(ORVErInternalGotoBookmarkNoHandle);
  // Positions the cursor without reading anything; a record that no longer exists shows up at the
  // next read.
  std::memcpy(&cursor.CurrentRecordID, Bookmark, RecordIDSize);
  cursor.FirstPosition = cursor.LastPosition = false;
}

void TORVDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  if (!Buffer) Nil(ORVErInternalSetToRecordNilBuffer);
  // The bookmark area begins with the record ID, so a pointer into the buffer serves directly as a
  // bookmark.
  InternalGotoBookmark(Buffer + CheckHandle(ORVErInternalSetToRecordNoHandle).FBookmarkOffset);
}

// --- Navigation ---------------------------------------------------------------------------------------

void TORVDataSet::InternalFirst() { CheckHandle(ORVErNilPointerInInternalFirst).InternalFirst(); }

void TORVDataSet::InternalLast() { CheckHandle(ORVErNilPointerInInternalLast).InternalLast(); }

TGetResult TORVDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGetRecord);
  // This is not a loan: Buffer stays the cursor's current buffer after the call.
  cursor.FCurrentRecordBuffer = Buffer;
  const TORVGetRecordMode mode = GetMode == gmCurrent ? grmCurrent : GetMode == gmNext ? grmNext : grmPrior;
  switch (cursor.GetRecordBuffer(mode)) {
    case grrOK:
      // The cursor has moved to the record it read, so its CurrentRecordID belongs to this buffer.
      // The ID is stored before the calculated fields are computed, because GetRecNo takes it from
      // the buffer if it is asked during the calculation.
      std::memcpy(Buffer + cursor.FBookmarkOffset, &cursor.CurrentRecordID, RecordIDSize);
      Buffer[cursor.FBookmarkOffset + RecordIDSize] = bfCurrent;
      // Nothing to clear or compute without calculated fields.
      if (CalcFieldsSize() > 0 || HasCalcFields()) GetCalcFields(Buffer);
      return grOK;
    case grrBOF:
      return grBOF;
    case grrEOF:
      return grEOF;
    default:
      // The caller chooses between an exception and grError; reaching either end of the data is
      // not treated as an error.
      if (DoCheck) throw EORVException(ORVErCannotRetrieveRecord, "Cannot retrieve record");
      return grError;
  }
}

bool TORVDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // A row flagged as inserted or as lying beyond either end has no stored record to read again.
  if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  // Brings the cursor to the active row, since reads ahead for other rows may have left it
  // elsewhere.
  UpdateCursorPos();
  CursorBufferScope lent(*FHandle, Buffer);
  return FHandle->GetRecordBuffer(grmCurrent) == grrOK;
}

int TORVDataSet::GetRecordCount() const {
  if (!Active()) return 0;
  return static_cast<int>(CheckHandle(ORVErNilPointerInGetRecordCount).GetRecordCount());
}

int TORVDataSet::GetRecNo() const {
  // A row being inserted has no number yet and reports -1, as does a dataset without a buffer.
  if (State() == dsInsert) return -1;
  TRecordBuffer buffer = State() == dsCalcFields ? CalcTarget() : ActiveBuffer();
  if (!buffer) return -1;
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGetRecNo);
  // The cursor is moved to the buffer's record just to ask for its number, and the scope puts it
  // back.
  CursorPositionScope position(cursor);
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = RecordIDOf(buffer);
  return static_cast<int>(cursor.GetRecNo());
}

void TORVDataSet::SetRecNoImpl(int Value) {
  // A pending edit is settled before the cursor moves; Resync then refills the row buffers around
  // the new position.
  CheckBrowseMode();
  DoBeforeScroll();
  CheckHandle(ORVErNilPointerInSetRecNoImpl).SetRecNo(Value);
  Resync(rmCenter);
  DoAfterScroll();
}

void TORVDataSet::InternalRefresh() {
  // A filter handler is program code whose answers can change although no record did, so in that
  // case the cursor's record bitmap is not relied on across a refresh.
  if (Active() && FHandle && IsOnFilterRecordApplied()) FHandle->DisableRecordBitmap();
}

bool TORVDataSet::ReadRecordAt(int RecNo, TRecordBuffer Buffer) {
  if (!FHandle || RecNo < 1) return false;
  TORVCursor& cursor = *FHandle;
  // Both scopes together let another row be read without disturbing the dataset's position or
  // current buffer. Calculated fields are not computed for it.
  CursorPositionScope position(cursor);
  CursorBufferScope lent(cursor, Buffer);
  // Row numbers run from 1 to the record count: with five records, 5 is read while 0 and 6 give
  // false.
  if (RecNo > cursor.GetRecordCount()) return false;
  cursor.SetRecNo(RecNo);
  if (cursor.GetRecordBuffer(grmCurrent) != grrOK) return false;
  std::memcpy(Buffer + cursor.FBookmarkOffset, &cursor.CurrentRecordID, RecordIDSize);
  Buffer[cursor.FBookmarkOffset + RecordIDSize] = bfCurrent;
  return true;
}

// --- Editing ----------------------------------------------------------------------------------------------

bool TORVDataSet::GetCanModify() const { return TDataSet::GetCanModify() && !FReadOnly; }

void TORVDataSet::InternalInsert() {
  // Returns silently when the dataset is read-only or has no cursor, unlike InternalPost, which
  // raises.
  if (FReadOnly || !FHandle) return;
  FHandle->FCurrentRecordBuffer = ActiveBuffer();
  FHandle->InternalInsert();
}

void TORVDataSet::InternalEdit() {
  if (FReadOnly) return;
  TORVCursor& cursor = CheckHandle(ORVErInternalEditNoHandle);
  TRecordBuffer active = ActiveBuffer();
  if (!active) Nil(ORVErInternalEditNilActive);
  if (FEditRecordBuffer) MemoryManager->FreeAndNillMem(FEditRecordBuffer);
  FEditRecordBuffer = cursor.AllocateRecordBuffer();
  // This copy of the unedited row answers old-value reads and goes to the cursor at the post. It
  // covers FRecordSize bytes, not the larger buffer size that InternalOpen extends for calculated
  // fields.
  std::memcpy(FEditRecordBuffer, active, static_cast<std::size_t>(cursor.FRecordSize));
  try {
    cursor.FCurrentRecordBuffer = active;
    cursor.InternalEdit();
    // Checked inside the try, so an error raised here frees the copy too and no edit buffer
    // remains for an edit that never began.
    Check(cursor);
  } catch (...) {
    MemoryManager->FreeAndNillMem(FEditRecordBuffer);
    throw;
  }
}

void TORVDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (!Active()) throw EORVException(ORVErDatasetNotOpenedInInternalPost, "Dataset is not opened");
  if (!IsEditState(State()))
    throw EORVException(ORVErDatasetNotInsertEditModeInInternalPost, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EORVException(ORVErDatasetReadOnlyModeInInternalPost, "Dataset is in read only mode");
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInInternalPost);
  const bool editing = State() == dsEdit;
  cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
  // The cursor receives the unedited row beside the changed one. An insert has no earlier row and
  // passes none.
  if (editing) cursor.FEditRecordBuffer = FEditRecordBuffer;
  cursor.InternalPost(!editing);
  // On an error the copy is kept, so the edit can be posted again or cancelled. That is why the
  // error code is tested here, before Check reports it.
  if (editing && cursor.FErrorCode == 0) {
    cursor.FEditRecordBuffer = nullptr;
    MemoryManager->FreeAndNillMem(FEditRecordBuffer);
  }
  Check(cursor);
}

void TORVDataSet::InternalCancel() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInInternalCancel);
  if (FEditRecordBuffer) {
    // The cursor's pointer is cleared before the memory behind it is freed. An insert normally has
    // no such copy and goes straight on.
    cursor.FEditRecordBuffer = nullptr;
    MemoryManager->FreeAndNillMem(FEditRecordBuffer);
  }
  cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
  cursor.InternalCancel(State() == dsInsert);
  Check(cursor);
}

void TORVDataSet::InternalDelete() {
  if (!Active()) throw EORVException(ORVErDatasetNotOpenedInInternalDelete, "Dataset is not opened");
  if (FReadOnly) throw EORVException(ORVErDatasetReadOnlyModeInInternalDelete, "Dataset is in read only mode");
  TORVCursor& cursor = CheckHandle(ORVErInternalDeleteNoHandle);
  TRecordBuffer active = ActiveBuffer();
  if (!active) Nil(ORVErInternalDeleteNilActive);
  // The cursor works on the active buffer, whose bookmark area identifies the row.
  cursor.FCurrentRecordBuffer = active;
  cursor.InternalDelete();
  Check(cursor);
}

void TORVDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  if (!Active()) throw EORVException(ORVErDatasetNotOpenedInInternalAddRecord, "Dataset is not opened");
  if (State() != dsInsert)
    throw EORVException(ORVErDatasetNotInsertEditModeInInternalAddRecord, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EORVException(ORVErDatasetReadOnlyModeInInternalAddRecord, "Dataset is in read only mode");
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInInternalAddRecord);
  cursor.FCurrentRecordBuffer = Buffer;
  // Posts the caller's buffer as a new record. The append wish is ignored, so both kinds of add
  // take the same path.
  cursor.InternalPost(true);
  Check(cursor);
}

void TORVDataSet::InternalHandleException() { TDataSet::InternalHandleException(); }

// --- Field data ----------------------------------------------------------------------------------------

TRecordBuffer TORVDataSet::GetActiveRecordBuffer() const {
  // Decides which record field reads and writes apply to in the present state. A null result makes
  // GetFieldData report no value and SetFieldData raise.
  switch (State()) {
    case dsSetKey:
      return FKeyBuffer;
    case dsFilter:
      return FFilterBuffer;
    case dsOldValue:
      // Null when no edit is under way, so an old value is then read as empty.
      return FEditRecordBuffer;
    case dsNewValue:
      return nullptr;
    case dsBrowse:
      // Read for every field of every row: the active record, unless a
      // grid's read of another row lends its own (the base's answer).
      if (!PeekBuffer()) return RecordCountInRing() > 0 ? ActiveBuffer() : nullptr;
      return TDataSet::GetActiveRecordBuffer();
    default:
      return TDataSet::GetActiveRecordBuffer();
  }
}

void TORVDataSet::DateTimeConvert(const TField* Field, const void* Source, void* Dest, bool ToNative) const {
  // ToNative names the engine as the target: true converts the field's form to the engine's, false
  // the other way round.
  if (ToNative)
    NativeToEngine(Field, Source, static_cast<std::uint8_t*>(Dest));
  else
    EngineToNative(Field, static_cast<const std::uint8_t*>(Source), Dest);
}

void TORVDataSet::EngineToNative(const TField* Field, const std::uint8_t* Engine, void* Native) const {
  switch (Field->DataType()) {
    case ftDate: {
      std::int32_t day;
      std::memcpy(&day, Engine, sizeof day);
      // The engine's day number becomes a TDateTime and is then shifted by ORVDateDelta;
      // NativeToEngine subtracts the same delta.
      auto native = static_cast<std::int32_t>(std::trunc(ORVDateToDate(day)) + ORVDateDelta);
      std::memcpy(Native, &native, sizeof native);
      break;
    }
    case ftTime: {
      std::int32_t ms;
      std::memcpy(&ms, Engine, sizeof ms);
      TDateTime d = ORVTimeToTime(ms);
      // Rounded rather than truncated, because a fraction of a day is seldom exact in binary and
      // could otherwise lose a millisecond. A fraction of 0.5 gives 43,200,000.
      auto native = static_cast<std::int32_t>(std::llround((d - std::trunc(d)) * MILSECS_IN_DAY));
      std::memcpy(Native, &native, sizeof native);
      break;
    }
    case ftDateTime: {
      // Milliseconds from the day number and the time of day: exact, and a
      // date before 1899-12-30 keeps its time of day.
      TORVDateTime pair;
      std::memcpy(&pair, Engine, sizeof pair);
      // Day 2 with a time of 1,000 ms becomes 2 * 86,400,000 + 1,000 = 172,801,000.
      double native = static_cast<double>(pair.Date) * MILSECS_IN_DAY + pair.Time;
      std::memcpy(Native, &native, sizeof native);
      break;
    }
    case ftTimeStamp: {
      TORVDateTime pair;
      std::memcpy(&pair, Engine, sizeof pair);
      TSQLTimeStamp native = DateTimeToSQLTimeStamp(ORVDateTimeToDateTime(pair));
      std::memcpy(Native, &native, sizeof native);
      break;
    }
    default:
      break;
  }
}

void TORVDataSet::NativeToEngine(const TField* Field, const void* Native, std::uint8_t* Engine) const {
  switch (Field->DataType()) {
    case ftDate: {
      std::int32_t day;
      std::memcpy(&day, Native, sizeof day);
      std::int32_t engine = DateToORVDate(static_cast<TDateTime>(day) - ORVDateDelta);
      std::memcpy(Engine, &engine, sizeof engine);
      break;
    }
    case ftTime: {
      std::int32_t ms;
      std::memcpy(&ms, Native, sizeof ms);
      std::int32_t engine = TimeToORVTime(static_cast<TDateTime>(ms) / MILSECS_IN_DAY);
      std::memcpy(Engine, &engine, sizeof engine);
      break;
    }
    case ftDateTime: {
      double native;
      std::memcpy(&native, Native, sizeof native);
      const auto ms = static_cast<std::int64_t>(std::llround(native));
      std::int64_t day = ms / MILSECS_IN_DAY;
      // Integer division rounds towards zero, so a negative remainder needs the day before to keep
      // the time within 0 to 86,399,999. For ms = -1 the quotient is 0 and the remainder -1: day
      // becomes -1 and the time -1 + 86,400,000 = 86,399,999.
      if (ms % MILSECS_IN_DAY < 0) --day;
      TORVDateTime pair{static_cast<std::int32_t>(day), static_cast<std::int32_t>(ms - day * MILSECS_IN_DAY)};
      std::memcpy(Engine, &pair, sizeof pair);
      break;
    }
    case ftTimeStamp: {
      TSQLTimeStamp native;
      std::memcpy(&native, Native, sizeof native);
      TORVDateTime pair = DateTimeToORVDateTime(SQLTimeStampToDateTime(native));
      std::memcpy(Engine, &pair, sizeof pair);
      break;
    }
    default:
      break;
  }
}

bool TORVDataSet::GetFieldData(const TField* Field, void* Buffer) {
  if (!Active()) return false;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGetFieldData);
  if (Field->FieldKind() != fkData) return GetCalcFieldData(Field, record + cursor.FCalculatedFieldsOffset, Buffer);
  // Field numbers count from 1 and the cursor's fields from 0.
  const std::int32_t fieldNo = Field->FieldNo() - 1;
  // A null Buffer asks whether there is a value, so there is nothing to convert and the cursor is
  // called directly.
  if (!Buffer || !IsDateOrTimeField(Field)) return cursor.GetFieldData(fieldNo, Buffer, record);
  // Sized for the widest of the four engine forms; a date or a time alone uses its first four
  // bytes. If the field is null, the caller's Buffer is not written.
  std::uint8_t engine[sizeof(TORVDateTime)] = {};
  if (!cursor.GetFieldData(fieldNo, engine, record)) return false;
  DateTimeConvert(Field, engine, Buffer, false);
  return true;
}

const std::uint8_t* TORVDataSet::FieldDataInPlace(const TField* Field, bool& IsNull) {
  // Until PlainFieldData is asked, a null result with IsNull false means that the value cannot be
  // had this way, not that it is null; the caller then has to use GetFieldData.
  IsNull = false;
  // Date and time fields convert; calculated ones live in their own area.
  if (!FHandle || !Active() || Field->FieldKind() != fkData || IsDateOrTimeField(Field)) return nullptr;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return nullptr;
  return FHandle->PlainFieldData(Field->FieldNo() - 1, Field->DataSize(), record, IsNull);
}

void TORVDataSet::SetFieldData(TField* Field, const void* Buffer) {
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      throw EORVException(ORVErDatasetNotEditInsertModeInSetFieldData, "Dataset not in edit or insert mode");
  }
  // A search key may hold just the fields of the current index. With no index in use
  // FIndexFieldCount is 0, and any field whose number is not negative is accepted.
  if (State() == dsSetKey &&
      (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(Field))))
    throw EORVException(ORVErFieldNotCurrentIndex, "Field %s is not in the current index", {Field->DisplayName()});
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInSetFieldData);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) Nil(ORVErNilPointerInSetFieldData);
  if (Field->FieldKind() != fkData) {
    SetCalcFieldData(Field, record + cursor.FCalculatedFieldsOffset, Buffer);
  } else if (Buffer && IsDateOrTimeField(Field)) {
    // A null Buffer does not come here: it goes to the cursor unconverted in the last branch.
    std::uint8_t engine[sizeof(TORVDateTime)] = {};
    DateTimeConvert(Field, Buffer, engine, true);
    cursor.SetFieldData(Field->FieldNo() - 1, engine, record);
  } else {
    cursor.SetFieldData(Field->FieldNo() - 1, Buffer, record);
  }
  // Writes made while calculating, filtering or setting new values are not announced as field
  // changes; edits, inserts and key entry are.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

void TORVDataSet::FieldRangeError(const TField& Field, std::int64_t Value) {
  const TORVBaseFieldType type = ColumnBaseType(Field);
  // A column whose engine type cannot be traced is not checked here, and the call returns
  // normally.
  if (type != bftUnknown) CheckIntegerFitsField(Value, type, Field.FieldName());
}

TORVBaseFieldType TORVDataSet::ColumnBaseType(const TField& Field) const {
  // Answers bftUnknown for fields of another dataset and for fields that are not stored in the
  // table, because their numbers would select an unrelated column.
  if (!FHandle || Field.DataSet() != this || Field.FieldKind() != fkData || Field.FieldNo() <= 0) return bftUnknown;
  const TORVCursor& cursor = *FHandle;
  if (!cursor.FVisibleFieldDefs || !cursor.FFieldDefs || Field.FieldNo() > cursor.FVisibleFieldDefs->GetCount())
    return bftUnknown;
  // A visible field refers to its physical column, counted from 0: if the first visible field has
  // the reference 3, the type comes from the fourth physical definition.
  const std::int32_t physical = cursor.FVisibleFieldDefs->GetFieldDef(Field.FieldNo() - 1)->FFieldNoReference;
  if (physical < 0 || physical >= cursor.FFieldDefs->GetCount()) return bftUnknown;
  return cursor.FFieldDefs->GetFieldDef(physical)->FBaseFieldType;
}

void TORVDataSet::DataConvert(const TField* Field, const void* Source, void* Dest, bool ToNative) {
  // Converts between TDateTime and the engine's integers directly, unlike EngineToNative, which
  // produces the field's own storage form. Kinds other than date and time are left to the base
  // class.
  switch (Field->DataType()) {
    case ftDate:
      if (ToNative) {
        TDateTime d;
        std::memcpy(&d, Source, sizeof d);
        std::int32_t day = DateToORVDate(d);
        std::memcpy(Dest, &day, sizeof day);
      } else {
        std::int32_t day;
        std::memcpy(&day, Source, sizeof day);
        TDateTime d = ORVDateToDate(day);
        std::memcpy(Dest, &d, sizeof d);
      }
      break;
    case ftTime:
      if (ToNative) {
        TDateTime d;
        std::memcpy(&d, Source, sizeof d);
        std::int32_t ms = TimeToORVTime(d);
        std::memcpy(Dest, &ms, sizeof ms);
      } else {
        std::int32_t ms;
        std::memcpy(&ms, Source, sizeof ms);
        TDateTime d = ORVTimeToTime(ms);
        std::memcpy(Dest, &d, sizeof d);
      }
      break;
    default:
      TDataSet::DataConvert(Field, Source, Dest, ToNative);
  }
}

bool TORVDataSet::GetIsIndexField(const TField* Field) const {
  const int no = Field->FieldNo();
  // Rejecting 0 matters: GetIndexInfo enters 0 for an index column missing from the field
  // definitions, and no field may match that entry.
  if (no <= 0) return false;
  for (std::int16_t entry : FIndexFieldMap)
    if (entry == no) return true;
  return false;
}

// --- Index information --------------------------------------------------------------------------------

void TORVDataSet::GetIndexInfo() {
  // Cleared first, so that an early return or a missing index leaves nothing of the previous index
  // behind.
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  if (!FHandle || FHandle->FIndexName.empty()) return;
  TORVIndexDefs* defs = FHandle->GetIndexDefs();
  TORVIndexDef* def = defs ? defs->GetIndexDefByName(FHandle->FIndexName) : nullptr;
  if (!def) throw EORVException(ORVErCannotFindIndex, "Cannot find index %s", {FHandle->FIndexName});
  FIndexFieldCount = def->GetColumnCount();
  for (std::int32_t i = 0; i < FIndexFieldCount; ++i) {
    const std::string& name = def->GetIndexColumn(i)->FFieldName;
    // IndexOf counts from 0 and gives -1 for an unknown name: position 2 is stored as field number
    // 3, a missing column as 0.
    FIndexFieldMap.push_back(static_cast<std::int16_t>(FieldDefs().IndexOf(name) + 1));
    // The key size sums the in-memory sizes of the index columns that are visible; a hidden column
    // adds nothing.
    if (FHandle->FVisibleFieldDefs)
      if (TORVFieldDef* field = FHandle->FVisibleFieldDefs->GetFieldDefByName(name))
        FKeySize += field->FMemoryDataSize;
  }
}

void TORVDataSet::SwitchToIndex(const std::string& IndexName) {
  // The range is dropped while the old index is still in force, since its bounds are keys of that
  // index. The cursor is then brought to the active row before the index changes. Row buffers are
  // not reloaded here.
  ResetCursorRange();
  UpdateCursorPos();
  CheckHandle(ORVErNilPointerInSwitchToIndex).SetIndexName(IndexName);
  FKeySize = 0;
  FIndexFieldCount = 0;
  GetIndexInfo();
}

bool TORVDataSet::ResetCursorRange() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInResetCursorRange);
  // The byte at FKeyOffset marks a buffer that has been given key values. A buffer that was never
  // made counts as unmodified.
  auto modified = [&](std::uint8_t* buffer) { return buffer && buffer[cursor.FKeyOffset] != 0; };
  if (!modified(FKeyBuffers[kiCurRangeStart]) && !modified(FKeyBuffers[kiCurRangeEnd])) {
    cursor.ResetRange();
    return false;
  }
  // One of the two may still be null when just the other bound was set; InitKeyBuffer passes a
  // null through.
  InitKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  InitKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  cursor.ResetRange();
  // True tells the caller that bounds had been set. The cursor's range is reset in either case.
  return true;
}

void TORVDataSet::AllocKeyBuffers() {
  CheckHandle(ORVErNilPointerInAllocKeyBuffers);
  // Most opens never set a key or a range: each buffer is made when first
  // used (KeyBuffer), not here.
  FreeKeyBuffers();
}

std::uint8_t* TORVDataSet::KeyBuffer(TKeyIndex Index) {
  // A reference into the array, so the buffer made here is kept for later calls until
  // FreeKeyBuffers frees it.
  std::uint8_t*& buffer = FKeyBuffers[Index];
  if (!buffer) buffer = InitKeyBuffer(CheckHandle(ORVErNilPointerInAllocKeyBuffers).AllocateKeyRecordBuffer());
  return buffer;
}

void TORVDataSet::FreeKeyBuffers() {
  for (auto& buffer : FKeyBuffers)
    if (buffer) MemoryManager->FreeAndNillMem(buffer);
  // Cleared too, because it would otherwise go on pointing at a freed buffer; field reads in
  // dsSetKey then find no record.
  FKeyBuffer = nullptr;
}

std::uint8_t* TORVDataSet::InitKeyBuffer(std::uint8_t* Buffer) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInInitKeyBuffer);
  if (Buffer) cursor.InternalInitKeyBuffer(Buffer);
  // Returns its argument so that an allocation can be initialised and stored in one expression, as
  // KeyBuffer does.
  return Buffer;
}
