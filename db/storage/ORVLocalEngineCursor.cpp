// The local cursor: structure operations, definitions, navigation, the
// multi-user write protocol and BLOB streams over any engine's table data.
#include <algorithm>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVVariant.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVBaseEngineFields.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskEngineRecordOps.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVTempEngine.h"
#include "platform/os/Clock.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// Retry budgets of the write protocol (tries, milliseconds between them).
constexpr std::int32_t EditLockTries = 900, EditLockDelayMS = 100;
// The budget is tries times delay: 2250 tries 40 ms apart come to 90,000 ms, the 90 s a post waits
// for its table lock. Changing one number without the other changes how long a blocked caller
// hangs.
constexpr std::int32_t PostLockTries = 2250, PostLockDelayMS = 40;
constexpr std::int32_t DeleteLockTries = 900, DeleteLockDelayMS = 100;
constexpr std::int32_t BlobLockTries = 2250, BlobLockDelayMS = 40;
// A record lock is tried far more briefly than a table lock: 15 times 100 ms is 1.5 s. It is asked
// for while the table lock is already held, so a long wait here would hold up the table's other
// users.
constexpr std::int32_t RecordLockTries = 15, RecordLockDelayMS = 100;

// The bookmark flag of a record the cursor has just inserted.
constexpr std::uint8_t InsertedBookmarkFlag = 3;

// A stored table's data is a TORVDiskTableData itself, which the exact type
// tells at once: a dynamic_cast walks the hierarchy, and the edit and post
// of every row of an UPDATE ask three times.
bool IsExactlyDisk(TORVTableData* tableData) {
  // The null test has to come first, since typeid of a dereferenced null pointer throws
  // std::bad_typeid. A class derived from TORVDiskTableData answers false here; AsDisk catches
  // that case with its cast.
  return tableData && typeid(*tableData) == typeid(TORVDiskTableData);
}
TORVDiskTableData* AsDisk(TORVTableData* tableData) {
  // Both branches give the same answer and differ in cost alone. A null pointer fails the exact
  // test and comes back as null from the dynamic_cast, so callers can pass FTableData unchecked.
  return IsExactlyDisk(tableData) ? static_cast<TORVDiskTableData*>(tableData)
                                  : dynamic_cast<TORVDiskTableData*>(tableData);
}
// The class is final: its type compared, without a walk of the hierarchy
// (a delete by ID asks at every record).
bool IsTemporaryTable(TORVTableData* tableData) {
  return tableData && typeid(*tableData) == typeid(TORVTemporaryTableData);
}

// Frees a table data its database still lists (the process engines free a
// deleted table themselves).
void ForgetTableData(TORVDatabaseData& database, TORVTableData* tableData) {
  const auto& list = database.FTableDataList;
  // The pointer is compared with the list's entries and not dereferenced, so this may be asked
  // after the table data has been destroyed.
  if (std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.get() == tableData; }))
    database.FreeTableData(tableData);
}

// Holds a lockable for a scope: Lock() now, Unlock() at the end, also when
// the body raises.
template <typename T>
class ScopedLock {
 public:
  // When Lock() raises, the object was never constructed and the destructor does not run, so there
  // is no Unlock() without its Lock().
  explicit ScopedLock(T& object) : LObject(object) { LObject.Lock(); }
  ~ScopedLock() { LObject.Unlock(); }
  // A copy would unlock a second time for a single Lock().
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  T& LObject;
};

// A cursor's read-only copy of its table's constraints; the tables without
// any (most) share one empty list.
std::shared_ptr<const TORVConstraintDefs> CopyOfConstraintDefs(const TORVConstraintDefs& source) {
  // Built once, on the first call, and C++ makes that initialisation thread-safe. Cursors can
  // share the list because it is const; one that needs other constraints gets a new pointer, not a
  // changed list.
  static const auto none = std::make_shared<const TORVConstraintDefs>();
  if (source.GetCount() == 0) return none;
  auto copy = std::make_shared<TORVConstraintDefs>();
  copy->Assign(source);
  return copy;
}

// The cursor's table data; 10260 "Nil pointer occured" without one.
TORVTableData& TableDataOf(const TORVLocalCursor& cursor) {
  // Callers use this as the argument of ScopedLock, so a closed cursor raises before a lock is
  // taken and there is nothing to release.
  if (!cursor.FTableData) throw EORVException(ORVErNilPointerInTableDataOf, "Nil pointer occured");
  return *cursor.FTableData;
}

// A copy of a record buffer that can be put back.
class SavedRecord {
 public:
  // The buffer's address is remembered along with its bytes. PutBack writes to that address even
  // if the cursor's FCurrentRecordBuffer points elsewhere by then, so the buffer must outlive this
  // object.
  SavedRecord(std::uint8_t* buffer, std::int32_t size) : LBuffer(buffer), LCopy(buffer, buffer + size) {}
  void PutBack() { std::memcpy(LBuffer, LCopy.data(), LCopy.size()); }
  const std::uint8_t* Data() const { return LCopy.data(); }

 private:
  std::uint8_t* LBuffer;
  std::vector<std::uint8_t> LCopy;
};

// Reads the record ID stored behind the field values. The bookmark starts right after the last
// field with no rounding up, so it can lie at an unaligned address; memcpy reads it there where a
// cast pointer might not.
TORVPageItemID BookmarkOf(const std::uint8_t* buffer, std::int32_t bookmarkOffset) {
  TORVPageItemID id{0, 0};
  std::memcpy(&id, buffer + bookmarkOffset, sizeof(id));
  return id;
}

}  // namespace

TORVLocalCursor::TORVLocalCursor() { FKeepsIndexPosition = true; }

// Inside the destructor the virtual call runs this class's CloseTable, not an override of a
// derived class.
TORVLocalCursor::~TORVLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // A destructor must not raise; closing frees memory only.
  }
}

// Tests FTableData and not FIsOpen, so it also passes while a structure operation has its table
// data attached and the cursor is not yet open.
void TORVLocalCursor::CheckOpen() const { TableDataOf(*this); }

// --- Session state ------------------------------------------------------------------

TORVDatabaseData* TORVLocalCursor::SessionDatabaseData() {
  // FDatabaseData is looked up again at each call, so a session that was reconnected gives its
  // present database. A session of another class, or none, leaves it null and raises.
  auto* session = dynamic_cast<TORVLocalSession*>(FSession);
  FDatabaseData = session ? session->FDatabaseData : nullptr;
  if (!FDatabaseData) throw EORVException(ORVErPointerNilInCheckedCursor, "Pointer is nil");
  return FDatabaseData;
}

bool TORVLocalCursor::InTransaction() const { return FSession && FSession->FInTransaction; }
bool TORVLocalCursor::MultiUser() const { return FSession && FSession->FMultiUser; }
// Without a session the ID is -2, and the two questions above answer false: such a cursor takes
// the single-user paths of the write protocol.
std::int32_t TORVLocalCursor::SessionID() const { return FSession ? FSession->FSessionID : -2; }

// --- Structure -----------------------------------------------------------------------

void TORVLocalCursor::CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs,
                                  TORVConstraintDefs& constraintDefs) {
  // Creates a table and leaves the cursor closed. The database lock is held from the check for an
  // old table to the end, so no other thread can make the same table in between. DeleteTable below
  // takes the same lock again on this thread, so the lock has to be re-entrant.
  TORVDatabaseData& database = *SessionDatabaseData();
  ScopedLock lock(database);
  CloseTable();
  // An existing table of this name is dropped with its records; creating over it is not an error.
  if (database.TableExists(FTableName)) DeleteTable();
  try {
    FTableData = database.FindOrCreateTableData(*this);
    if (!FTableData) throw EORVException(ORVErPointerNilInCheckedCursor, "Pointer is nil");
    FTableData->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
  } catch (...) {
    // The cursor may already hold the table data when the create fails. Closing lets go of it, and
    // the caller still gets the first error.
    CloseTable();
    throw;
  }
  CloseTable();
}

// Shared frame of delete, empty and rename: lock the database, close the cursor, prove that the
// table exists, run `check`, attach the table data, run `body`, close again. `body` can count on a
// non-null FTableData and may set it to null itself, as DeleteTable does; CloseTable copes with
// both.
void TORVLocalCursor::OnExistingTable(std::int32_t missingCode, std::int32_t nilCode,
                                      const std::function<void(TORVDatabaseData&)>& check,
                                      const std::function<void(TORVDatabaseData&)>& body) {
  TORVDatabaseData& database = *SessionDatabaseData();
  ScopedLock lock(database);
  CloseTable();
  // A memory or temporary database lists its tables as their table data:
  // a table found there exists, and is not searched for a second time.
  TORVTableData* listed = database.FindTableData(*this);
  // A disk table's data in the list is set aside here, so its existence is decided by TableExists
  // and its data comes from FindOrCreateTableData.
  if (listed && AsDisk(listed)) listed = nullptr;
  if (!listed && !database.TableExists(FTableName))
    throw EORVException(missingCode, "Table '%s' not found", {FTableName});
  // Runs once the table is known to exist but before table data is attached, so a refusal leaves
  // nothing to undo.
  if (check) check(database);
  try {
    FTableData = listed ? listed : database.FindOrCreateTableData(*this);
    if (!FTableData) throw EORVException(nilCode, "Table not found, table name = %s", {FTableName});
    body(database);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

void TORVLocalCursor::DeleteTable() {
  // Deletes the table in an order that depends on the engine. A disk table stays attached, and the
  // closing CloseTable detaches the cursor and frees the data. The other engines may free the
  // table data within the delete, so the cursor lets go of it first.
  OnExistingTable(ORVErDeleteTableNotFound, ORVErNoTableDataForDeleteTable, nullptr, [&](TORVDatabaseData& database) {
    // The session's last auto-increment values of the table's fields go.
    if (FSession) {
      // Read before the delete, because the object IDs come from the field definitions that belong
      // to the table data. A table data without a field manager simply skips the loop.
      const TORVFieldDefs* defs = FTableData->FFieldManager ? FTableData->FFieldManager->FFieldDefs.get() : nullptr;
      for (std::int32_t i = 0; defs && i < defs->GetCount(); ++i) FSession->DeleteObject(defs->GetDef(i)->FObjectID);
    }
    TORVTableData* tableData = FTableData;
    // Worked out before the delete: AsDisk looks into the object, which may be gone afterwards.
    const bool disk = AsDisk(tableData) != nullptr;
    // With this null, the CloseTable that OnExistingTable runs at the end does not touch a freed
    // table.
    if (!disk) FTableData = nullptr;
    tableData->DeleteTable(this, false);
    if (!disk) ForgetTableData(database, tableData);
  });
}

void TORVLocalCursor::EmptyTable() {
  OnExistingTable(ORVErEmptyTableNotFound, ORVErNoTableDataForEmptyTable, nullptr,
                  [&](TORVDatabaseData&) { FTableData->EmptyTable(this); });
}

void TORVLocalCursor::RenameTable(const std::string& newTableName) {
  auto check = [&](TORVDatabaseData& database) {
    // The comparison ignores letter case, so renaming "orders" to "Orders" is not stopped by the
    // table finding itself. "orders" to an existing "items" raises 30451, and "orders" to "orders"
    // falls to the exact comparison below and raises 30452.
    if (!AnsiSameText(newTableName, FTableName) && database.TableExists(newTableName))
      throw EORVException(ORVErTableAlreadyExistsInRenameTable, "Table %s already exists", {newTableName});
    if (newTableName == FTableName)
      throw EORVException(ORVErCannotRenameTableItself, "Cannot rename table '%s' into itself", {FTableName});
  };
  OnExistingTable(ORVErRenameTableNotFound, ORVErNoTableDataForRenameTable, check,
                  [&](TORVDatabaseData&) { FTableData->RenameTable(newTableName, this); });
  // Reached only when the rename succeeded; after a failure the cursor still names the table as it
  // is stored.
  FTableName = newTableName;
}

// Fills the cursor's physical fields, visible fields and constraints from its table data, either
// by sharing the table's own list or by copying it. The record geometry is computed afterwards
// because it reads FFieldDefs.
void TORVLocalCursor::InternalInitFieldDefs() {
  std::shared_ptr<const TORVFieldDefs> shared;
  {
    // The lock covers just the fetching of the pointer. The shared_ptr keeps the list alive after
    // that, even if the table moves on to another one.
    ScopedLock lock(*FTableData);
    shared = FTableData->FFieldManager->SharedFieldDefs();
  }
  if (shared) {
    // The table's one copy serves as the physical and the visible list:
    // its fields are shown in their own order.
    FFieldDefs = shared;
    // While a projection is being set, the visible list is the caller's choice and stays as it is.
    if (!FSettingProjection) FVisibleFieldDefs = std::move(shared);
  } else {
    auto defs = std::make_shared<TORVFieldDefs>();
    defs->Assign(*FTableData->FFieldManager->FFieldDefs);
    // The offsets must be right before the visible list is made from this one and before
    // SetRecordGeometry reads them.
    defs->RecalcFieldOffsets();
    if (!FSettingProjection) {
      auto visible = std::make_shared<TORVFieldDefs>();
      visible->AssignDistinct(*defs);
      // A fresh visible list maps each field to itself: visible 3 is physical 3. CopyFieldValue,
      // ReplaceAliases and the BLOB methods go through this number, so it must be a valid index
      // into FFieldDefs.
      for (std::int32_t i = 0; i < visible->GetCount(); ++i) visible->GetFieldDef(i)->FFieldNoReference = i;
      FVisibleFieldDefs = std::move(visible);
    }
    FFieldDefs = std::move(defs);
  }
  SetRecordGeometry();
  ForgetPlainFields();
  FConstraintDefs = CopyOfConstraintDefs(*FTableData->FConstraintManager->FConstraintDefs);
}

// Lays out the record buffer: null flags, field values, then the bookmark. Example: a last field
// at offset 20 with 4 bytes puts the bookmark at 24 and makes the record 31 bytes long. The last
// definition is taken to be the last in memory, so the list must be in offset order.
void TORVLocalCursor::SetRecordGeometry() {
  const std::int32_t count = FFieldDefs->GetCount();
  if (count > 0) {
    const TORVFieldDef& last = *FFieldDefs->GetFieldDef(count - 1);
    FFieldValuesOffset = FFieldDefs->GetFieldDef(0)->FMemoryOffset;
    FBookmarkOffset = last.FMemoryOffset + last.FMemoryDataSize;
  } else {
    FFieldValuesOffset = 0;
    FBookmarkOffset = 0;
  }
  FKeyOffset = FBookmarkOffset;
  FKeyBufferSize = FBookmarkOffset + static_cast<std::int32_t>(sizeof(TORVPageItemID));
  // StoreRecord writes the record ID and one flag byte from the bookmark on, so both have to fit
  // in these seven bytes.
  FRecordSize = FRecordBufferSize = FCalculatedFieldsOffset = FBookmarkOffset + 7;
}

void TORVLocalCursor::InitRecordGeometry() {
  // If one of the three lists is missing, all are fetched anew; otherwise the lists stay and just
  // the offsets are computed from them, which keeps a projection that is already set.
  if (!FFieldDefs || !FVisibleFieldDefs || !FConstraintDefs) {
    InternalInitFieldDefs();
    return;
  }
  SetRecordGeometry();
  ForgetPlainFields();
}

void TORVLocalCursor::OpenTableByFieldDefs(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs,
                                           TORVConstraintDefs& constraintDefs) {
  // Opening an open cursor does nothing: the position, the filter and the streams stay.
  if (FIsOpen) return;
  TORVDatabaseData& database = *SessionDatabaseData();
  ScopedLock lock(database);
  FTableData = database.FindTableData(*this);
  if (!FTableData) {
    // For a disk database just the table data object is made here. In a memory or temporary
    // database the table data is the table itself, so a missing one is an error unless the cursor
    // is designing it.
    if (dynamic_cast<TORVDiskDatabaseData*>(&database)) {
      FTableData = database.CreateTableData(*this);
    } else {
      if (!FIsDesignMode)
        throw EORVException(ORVErTableNotFoundInOpenTableByFieldDefs, "Table not found, table name = %s", {FTableName});
      FTableData = database.CreateTableData(*this);
      try {
        FTableData->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
      } catch (...) {
        // A half-made table must not stay in the database's list, where the next open would find
        // it as an existing table.
        database.FreeTableData(FTableData);
        FTableData = nullptr;
        throw;
      }
    }
  }
  // Handed over before OpenTable, so that the open itself already runs in repair mode.
  FTableData->FIsRepairing = FIsRepairing;
  try {
    FTableData->OpenTable(*this);
  } catch (...) {
    // A failed open leaves no cursor in the table's list.
    FTableData->CloseTable(*this);
    // The table data may have been made for this open alone; with no other cursor on it, it goes
    // again. FTableData is then cleared so that the destructor does not close it a second time.
    if (auto* disk = AsDisk(FTableData)) disk->FreeIfNoCursorsConnected();
    FTableData = nullptr;
    throw;
  }
  StartOnOpenedTable();
}

// Takes the database from the table data and asks no session, so a cursor without one can be used.
// The definitions are loaded before the cursor is started, since its record geometry comes from
// them.
void TORVLocalCursor::OpenTable(TORVTableData* tableData) {
  ScopedLock lock(*tableData->FDatabaseData);
  FDatabaseData = tableData->FDatabaseData;
  FTableData = tableData;
  FTableData->OpenTable(*this);
  InternalInitFieldDefs();
  StartOnOpenedTable();
}

void TORVLocalCursor::StartOnOpenedTable() {
  InternalFirst();
  // The index list is copied when first asked for (CursorIndexDefs): most
  // opens choose no index by name.
  FIndexDefs.reset();
  FBLOBStreams.clear();
  LBlobFields.clear();
  // The bitmap is tied to this table data, so CloseTable and TableReleased drop it before the
  // table can go.
  FRecordBitmap = std::make_unique<TORVRecordBitmap>(FTableData);
  // Set last: opening a BLOB stream is refused until this is true, and OpenTableByFieldDefs
  // returns at once after it.
  FIsOpen = true;
}

// Detaches from the table, then resets the cursor's own state. The second half runs without a
// table too, so closing twice, or after TableReleased, does no harm.
void TORVLocalCursor::CloseTable() {
  if (FTableData) {
    // Fetched while the table data still exists. The lock taken on it is released at the end of
    // the block, when the table data may already be freed.
    TORVDatabaseData& database = *FTableData->FDatabaseData;
    ScopedLock lock(database);
    // Open BLOB fields go unwritten: the record is not being posted.
    FBLOBStreams.clear();
    LBlobFields.clear();
    FRecordBitmap.reset();
    TORVTableData* tableData = FTableData;
    // Cleared before the table is told, so nothing the close calls back into can reach the table
    // through this cursor.
    FTableData = nullptr;
    tableData->CloseTable(*this);
    if (auto* disk = AsDisk(tableData)) {
      // Must follow the table's CloseTable, which takes this cursor off; before that the table
      // would still count it as connected.
      disk->FreeIfNoCursorsConnected();
    } else if (FIsDesignMode) {
      // An in-memory or temporary table vanishes with its last designer.
      tableData->DeleteTable(this, true);
      ForgetTableData(database, tableData);
    }
  }
  FBLOBStreams.clear();
  LBlobFields.clear();
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FFieldDefs.reset();
  // During a change of projection the table is closed and opened again, and the visible list has
  // to survive that.
  if (!FSettingProjection) FVisibleFieldDefs.reset();
  ForgetPlainFields();
  FIndexDefs.reset();
  FConstraintDefs.reset();
  FIsOpen = false;
}

void TORVLocalCursor::TableReleased() {
  // The table data may be freed once it has no cursors left: nothing of it
  // is reached through this cursor again.
  FTableData = nullptr;
  // The bitmap was built on the released table data and must not outlive it.
  FRecordBitmap.reset();
  FIsOpen = false;
}

void TORVLocalCursor::LockTableData() { TableDataOf(*this).Lock(); }

void TORVLocalCursor::UnlockTableData() {
  if (!FTableData) throw EORVException(ORVErNilPointerInUnlockTableData, "Nil pointer occured");
  FTableData->Unlock();
}

bool TORVLocalCursor::LockTable(TORVLockType lockType, std::int32_t tryCount, std::int32_t delayMS,
                                bool allowXIRWAfterSIRW) {
  if (!FTableData) throw EORVException(ORVErPointerNilInLockTable, "Pointer is nil");
  auto* disk = AsDisk(FTableData);
  // Memory and temporary tables have no table locks, so the answer is true and the protocol goes
  // on as if the lock were held. UnlockTable mirrors this.
  return !disk || disk->LockTable(SessionID(), lockType, tryCount, delayMS, allowXIRWAfterSIRW);
}

bool TORVLocalCursor::UnlockTable(TORVLockType lockType, bool ignoreIfNoLock) {
  if (!FTableData) throw EORVException(ORVErPointerNilInUnlockTable, "Pointer is nil");
  auto* disk = AsDisk(FTableData);
  return !disk || disk->UnlockTable(SessionID(), lockType, ignoreIfNoLock);
}

void TORVLocalCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  CheckOpen();
  // The cursor's own copies stay: the dataset layer renames on an
  // exclusively opened table and closes it afterwards.
  FTableData->RenameField(fieldName, newFieldName);
}

// --- Indexes ----------------------------------------------------------------------------

void TORVLocalCursor::RefreshDefsFromTable(bool constraintsToo) {
  if (!FTableData) return;
  if (FTableData->FIndexManager) {
    // The list object is made once and refilled afterwards, so a pointer from GetIndexDefs keeps
    // pointing at the cursor's list until the close. Definitions inside it may be replaced by the
    // refill and should be looked up again.
    if (!FIndexDefs) FIndexDefs = std::make_unique<TORVIndexDefs>();
    FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
  }
  // Constraints get a new copy instead of a refill: the present list may be the empty one shared
  // between cursors.
  if (constraintsToo && FTableData->FConstraintManager)
    FConstraintDefs = CopyOfConstraintDefs(*FTableData->FConstraintManager->FConstraintDefs);
}

// Refreshes the copy at each call, unlike CursorIndexDefs, which keeps the one it has. A caller
// that holds a definition from the list should not call this in between.
TORVIndexDefs* TORVLocalCursor::GetIndexDefs() {
  RefreshDefsFromTable(false);
  return FIndexDefs.get();
}

TORVIndexDefs* TORVLocalCursor::CursorIndexDefs() {
  if (!FIndexDefs && FTableData) {
    ScopedLock lock(*FTableData);
    RefreshDefsFromTable(false);
  }
  return FIndexDefs.get();
}

void TORVLocalCursor::AddIndex(TORVIndexDef& indexDef) {
  CheckOpen();
  const TORVIndexDefs* indexes = CursorIndexDefs();
  // The name is checked against the cursor's copy of the index list, not the table's own list.
  if (indexes && indexes->GetIndexDefByName(indexDef.FName))
    throw EORVException(ORVErCannotCreateIndexExists, "Cannot create index '%s'. Index already exists",
                        {indexDef.FName});
  FTableData->AddIndex(indexDef, this);
  RefreshDefsFromTable(true);
}

void TORVLocalCursor::DeleteIndex(const std::string& name) {
  CheckOpen();
  TORVIndexDefs* indexes = CursorIndexDefs();
  TORVIndexDef* def = indexes ? indexes->GetIndexDefByName(name) : nullptr;
  if (!def) throw EORVException(ORVErCannotDeleteIndexNotFound, "Cannot delete index '%s'. Index not found", {name});
  // The table knows the index by object ID, not by name. `def` points into the cursor's copy,
  // which the refresh on the next line overwrites, so it is not used after that.
  FTableData->DeleteIndex(def->FObjectID, this);
  RefreshDefsFromTable(true);
}

void TORVLocalCursor::DeleteAllIndexes() {
  CheckOpen();
  FTableData->DeleteAllIndexes(this);
  RefreshDefsFromTable(true);
}

// Indexes are built on physical fields, so a name that exists only in the projection is
// translated. If "Total" is visible with reference 2, the name of physical field 2 takes its
// place. A physical name wins over an equal alias, and an unknown name stays for the callee to
// judge.
void TORVLocalCursor::ReplaceAliases(TStrings& fieldNames) const {
  for (int i = 0; i < fieldNames.Count(); ++i) {
    const std::string name = fieldNames.Strings(i);
    if (FFieldDefs->GetFieldDefByName(name)) continue;
    const TORVFieldDef* visible = FVisibleFieldDefs ? FVisibleFieldDefs->GetFieldDefByName(name) : nullptr;
    if (!visible) continue;
    std::int32_t physical = visible->FFieldNoReference;
    if (physical >= 0 && physical < FFieldDefs->GetCount())
      fieldNames.SetStrings(i, FFieldDefs->GetFieldDef(physical)->FName);
  }
}

void TORVLocalCursor::FindOrCreateIndex(const TStrings& fieldNamesList, const TStrings& ascDescList,
                                        std::string& indexName, bool& isCreated,
                                        const TStrings& caseSensitivityList) {
  CheckOpen();
  TStringList names;
  // The caller's list is const and may hold aliases that it still needs, so the replacement works
  // on a copy.
  names.Assign(fieldNamesList);
  ReplaceAliases(names);
  FTableData->FindOrCreateIndex(*this, names, indexName, isCreated, caseSensitivityList, ascDescList);
  // An index that was just created is then in the cursor's own list, where a lookup by name finds
  // it.
  RefreshDefsFromTable(false);
}

bool TORVLocalCursor::IndexExists(const TStrings& fieldNamesList, const TStrings& ascDescList,
                                  const TStrings& caseSensitivityList) {
  CheckOpen();
  TStringList names;
  names.Assign(fieldNamesList);
  ReplaceAliases(names);
  return FTableData->IndexExists(*this, names, caseSensitivityList, ascDescList);
}

// --- Fields and records -------------------------------------------------------------------

void TORVLocalCursor::CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, TORVCursor& destCursor,
                                     std::int32_t destFieldNo) {
  CheckOpen();
  // With `directAccess` the source number counts physical fields, otherwise visible ones. The
  // destination number counts visible fields in both cases.
  const TORVFieldDefs* sourceDefs = directAccess ? FFieldDefs.get() : FVisibleFieldDefs.get();
  std::int32_t sourceCount = sourceDefs ? sourceDefs->GetCount() : 0;
  if (srcFieldNo < 0 || srcFieldNo >= sourceCount)
    throw EORVException(ORVErCopyFieldValueBadSourceField, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {srcFieldNo, sourceCount});
  const TORVFieldDefs* destVisible = destCursor.FVisibleFieldDefs.get();
  std::int32_t destCount = destVisible ? destVisible->GetCount() : 0;
  if (destFieldNo < 0 || destFieldNo >= destCount)
    throw EORVException(ORVErCopyFieldValueBadDestField, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {destFieldNo, destCount});

  const std::int32_t sourcePhysical =
      directAccess ? srcFieldNo : sourceDefs->GetFieldDef(srcFieldNo)->FFieldNoReference;
  // The destination's table data counts physical fields: map the visible
  // number through the destination's projection.
  const std::int32_t destPhysical = destVisible->GetFieldDef(destFieldNo)->FFieldNoReference;
  const TORVFieldDef& source = *FFieldDefs->GetFieldDef(sourcePhysical);
  const TORVFieldDef& dest = *destCursor.FFieldDefs->GetFieldDef(destPhysical);

  // Tested before the types, because the value bytes of a null field mean nothing. The destination
  // gets its flag alone.
  if (CheckNullFlag(sourcePhysical, FCurrentRecordBuffer)) {
    SetNullFlag(true, destPhysical, destCursor.FCurrentRecordBuffer);
    return;
  }
  // Equal types are not enough: a string field of 21 bytes copied raw into one of 11 would run
  // over the fields behind it. Different sizes take the variant way below. BLOB fields are left
  // out because the record does not hold their content itself.
  if (source.FBaseFieldType == dest.FBaseFieldType && !IsBLOBFieldType(source.FBaseFieldType) &&
      source.FMemoryDataSize == dest.FMemoryDataSize) {
    SetNullFlag(false, destPhysical, destCursor.FCurrentRecordBuffer);
    std::memcpy(destCursor.FCurrentRecordBuffer + dest.FMemoryOffset, FCurrentRecordBuffer + source.FMemoryOffset,
                source.FMemoryDataSize);
    return;
  }
  // The direct BLOB copy needs table data on both sides. A destination of another cursor class, or
  // a non-BLOB field on either side, goes through the variant instead.
  auto* destLocal = dynamic_cast<TORVLocalCursor*>(&destCursor);
  if (IsBLOBFieldType(source.FBaseFieldType) && destLocal && destLocal->FTableData &&
      IsBLOBFieldType(dest.FBaseFieldType)) {
    std::uint8_t* data = nullptr;
    std::vector<std::uint8_t> descriptor(sizeof(TORVPartialTemporaryBLOBDescriptor));
    // The source table hands out the block and gets it back by FreeDirectBlobData on both paths,
    // success and failure. Returning without that call would leak it.
    FTableData->GetDirectBlobData(*this, sourcePhysical, data, descriptor.data(), FCurrentRecordBuffer);
    try {
      destLocal->FTableData->SetDirectBlobData(destCursor, destPhysical, data, descriptor.data(),
                                               destCursor.FCurrentRecordBuffer);
    } catch (...) {
      FTableData->FreeDirectBlobData(*this, sourcePhysical, data, descriptor.data(), FCurrentRecordBuffer);
      throw;
    }
    FTableData->FreeDirectBlobData(*this, sourcePhysical, data, descriptor.data(), FCurrentRecordBuffer);
    return;
  }
  TORVVariant value;
  // The caller's field numbers are used here and not the physical ones, since both calls do their
  // own mapping.
  GetFieldValue(value, srcFieldNo, directAccess);
  destCursor.SetFieldValue(value, destFieldNo, nullptr, false);
}

// Resets a record to nulls and then, for an insert, to the table's defaults. One flag bit per
// field is rounded up to bytes: 9 fields give (9 + 7) / 8 = 2 bytes of 0xFF, which marks each
// field null.
void TORVLocalCursor::InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) {
  const std::int32_t count = FFieldDefs ? FFieldDefs->GetCount() : 0;
  const std::int32_t flagBytes = (count + 7) / 8;
  // Only the memory record: key buffers end at the bookmark.
  std::memset(recordBuffer, 0xFF, flagBytes);
  // The test keeps the size from going negative, which memset would take as a huge count. With no
  // fields both numbers are 0 and nothing is written.
  if (FBookmarkOffset > flagBytes) std::memset(recordBuffer + flagBytes, 0, FBookmarkOffset - flagBytes);
  if (insertMode && !FTemporary && FTableData)
    FTableData->FFieldManager->ApplyDefaultValuesToRecordBuffer(FSession, recordBuffer);
}

void TORVLocalCursor::FreeRecordBuffer(std::uint8_t*& buffer) {
  // The BLOB cache is reached through the buffer, so it has to go before the base class frees the
  // buffer.
  if (FTableData && buffer && !LayoutWithoutBlobs()) FTableData->ClearBlobsCacheInRecordBuffer(buffer);
  TORVCursor::FreeRecordBuffer(buffer);
}

bool TORVLocalCursor::LayoutWithoutBlobs() {
  if (!FFieldDefs) return false;
  // Comparing addresses is enough because the list last found without BLOBs is held by a
  // shared_ptr: while it is held, no other list can sit at its address.
  if (FDefsWithoutBlobs == FFieldDefs) return true;
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(FFieldDefs->GetFieldDef(i)->FBaseFieldType)) return false;
  // Only the answer "no BLOBs" is remembered. A layout with a BLOB field is scanned again, up to
  // its first such field.
  FDefsWithoutBlobs = FFieldDefs;
  return true;
}

std::int64_t TORVLocalCursor::GetRecordCount() {
  CheckOpen();
  return FTableData->GetRecordCount(*this);
}

// Tries the read that needs no table lock first. When the table declines it, `result` is ignored
// and the full read runs under the lock.
TORVGetRecordResult TORVLocalCursor::GetRecordBuffer(TORVGetRecordMode getRecordMode) {
  CheckOpen();
  TORVGetRecordResult result;
  if (FTableData->GetRecordBufferUnlocked(*this, getRecordMode, result)) return result;
  ScopedLock lock(*FTableData);
  return FTableData->GetRecordBuffer(*this, getRecordMode);
}

bool TORVLocalCursor::VisitRecords(const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit,
                                   const std::vector<std::int32_t>& readOffsets) {
  CheckOpen();
  if (IsIndexApplied() || !FTableData->FRecordManager) return false;
  ScopedLock lock(*FTableData);
  // A filtered or ranged view has two walks, tried in turn: the first also uses `readOffsets`, the
  // second goes by bitmap. False from both means that the caller has to step by itself.
  if (IsViewRestricted())
    return FTableData->VisitViewRecords(*this, visit, readOffsets) ||
           FTableData->VisitViewRecordsByBitmap(*this, visit);
  // A walk that `visit` stopped early still counts as done. False means that the records have not
  // been handed over this way.
  return FTableData->FRecordManager->VisitRecords(FTableData->SessionIDOf(this), true, visit, readOffsets) !=
         TORVBaseRecordManager::TVisitResult::Unsupported;
}

bool TORVLocalCursor::VisitKeyRecords(TORVScanSearchCondition& key,
                                      const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit) {
  CheckOpen();
  if (IsIndexApplied() || !FTableData->FRecordManager) return false;
  ScopedLock lock(*FTableData);
  return FTableData->VisitKeyRecords(*this, key, visit);
}

// Reads one record into the caller's buffer by borrowing the cursor: position and buffer are
// switched, the normal read of the current record runs, and Restore switches them back. Refused
// for a restricted or DISTINCT view, where the record might not belong to the view.
bool TORVLocalCursor::ReadRecordOfID(const TORVPageItemID& recordID, std::vector<std::uint8_t>& into) {
  CheckOpen();
  if (IsViewRestricted() || IsDistinctApplied() || !FTableData->FRecordManager) return false;
  // The read may be done by the cursor's or the record manager's idea of the size, so the buffer
  // is made large enough for both.
  into.resize(static_cast<std::size_t>(std::max(FRecordBufferSize, FTableData->FRecordManager->FRecordBufferSize)));
  // The read of the current record, pointed at the wanted one and at the
  // caller's buffer; the cursor's own position is put back after it.
  struct Restore {
    TORVLocalCursor& cursor;
    TORVPageItemID id;
    bool first, last;
    std::uint8_t* buffer;
    // Runs after the result has been computed and also when the read raises, so the cursor never
    // stays pointed at the caller's vector.
    ~Restore() {
      cursor.CurrentRecordID = id;
      cursor.FirstPosition = first;
      cursor.LastPosition = last;
      cursor.FCurrentRecordBuffer = buffer;
    }
  } restore{*this, CurrentRecordID, FirstPosition, LastPosition, FCurrentRecordBuffer};
  CurrentRecordID = recordID;
  // A cursor marked as before the first or after the last record has no current record to read, so
  // both marks are cleared.
  FirstPosition = LastPosition = false;
  FCurrentRecordBuffer = into.data();
  return GetRecordBuffer(grmCurrent) == grrOK;
}

void TORVLocalCursor::ReadRecordsAhead(const TORVPageItemID* recordIDs, std::size_t count, bool onlyRead) {
  // Reading ahead is only preparation, so a closed cursor or an unsuitable view is passed over
  // without an error.
  if (!FTableData || IsViewRestricted() || IsDistinctApplied() || !FTableData->FRecordManager) return;
  ScopedLock lock(*FTableData);
  FTableData->FRecordManager->ReadRecordsAhead(FTableData->SessionIDOf(this), recordIDs, count, onlyRead);
}

void TORVLocalCursor::SetRecNo(std::int64_t recNo) {
  CheckOpen();
  FTableData->SetRecNo(*this, recNo);
}

std::int64_t TORVLocalCursor::GetRecNo() {
  CheckOpen();
  return FTableData->GetRecNo(*this);
}

// Reads both records to compare them by the index's columns, then falls back on the address. Page
// comes before item: (5,2) sorts before (5,7), and (6,0) after (5,7).
std::int32_t TORVLocalCursor::CompareRecordsOrder(const TORVPageItemID& recordID1,
                                                  const TORVPageItemID& recordID2) {
  if (IsIndexApplied()) {
    TORVIndex* index = FTableData->FIndexManager->OpenIndex(FIndexID);
    auto position = SavePosition();
    std::uint8_t* const saved = FCurrentRecordBuffer;
    std::uint8_t* buffer1 = AllocateRecordBuffer();
    std::uint8_t* buffer2 = AllocateRecordBuffer();
    // Used on both ways out. The cursor's own buffer is put back before the two temporary ones are
    // freed, so FCurrentRecordBuffer is not left pointing at freed memory.
    auto restore = [&] {
      RestorePosition(*position);
      FCurrentRecordBuffer = saved;
      FreeRecordBuffer(buffer1);
      FreeRecordBuffer(buffer2);
    };
    std::int32_t result = 0;
    try {
      auto read = [&](std::uint8_t* buffer, const TORVPageItemID& id) {
        FirstPosition = LastPosition = false;
        CurrentRecordID = id;
        FCurrentRecordBuffer = buffer;
        return GetRecordBuffer(grmCurrent) == grrOK;
      };
      // A record that cannot be read sorts first, and this decides the order without a look at the
      // addresses. If both are gone, the first one is found missing and the answer is -1.
      if (!read(buffer1, recordID1)) {
        result = -1;
      } else if (!read(buffer2, recordID2)) {
        result = 1;
      } else {
        result = index->CompareRecordBuffersByIndex(buffer1, buffer2, index->FIndexDef->GetColumnCount());
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (result != 0) return result;
  }
  // Reached without an index or with equal keys. The address makes the order definite: 0 comes
  // back for the same record alone.
  if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo < recordID2.PageNo ? -1 : 1;
  if (recordID1.PageItemNo != recordID2.PageItemNo) return recordID1.PageItemNo < recordID2.PageItemNo ? -1 : 1;
  return 0;
}

// Sets the marks and reads nothing; the next GetRecordBuffer does the moving. Not both marks may
// be set, hence the pair of assignments.
void TORVLocalCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TORVLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

// --- The write protocol ---------------------------------------------------------------------

TORVGetRecordResult TORVLocalCursor::ReReadCurrentRecord() {
  const bool first = FirstPosition, last = LastPosition;
  FirstPosition = LastPosition = false;
  TORVGetRecordResult result = GetRecordBuffer(grmCurrent);
  FirstPosition = first;
  LastPosition = last;
  return result;
}

// Call with the table data's lock held; it is held again on return, whether or not the table lock
// was won. Between tries it is free and other threads may change the table, so what was read
// before this call must be checked again, as StoreRecord and DeleteLockedRecord do.
bool TORVLocalCursor::LockTableRetrying(TORVLockType lockType, std::int32_t tries, std::int32_t delayMS) {
  for (std::int32_t attempt = 0; attempt < tries; ++attempt) {
    if (LockTable(lockType, 1, 0, true)) return true;
    // Other threads of the process may hold what blocks us: let them run.
    UnlockTableData();
    os::GetClock().Sleep(delayMS);
    LockTableData();
  }
  return false;
}

// Starts an edit: table lock, record lock, then a comparison of the stored record with the one the
// user saw. On success both locks stay until InternalPost or InternalCancel gives them up. On
// failure they are released here and FErrorCode says why.
void TORVLocalCursor::InternalEdit() {
  ScopedLock lock(TableDataOf(*this));
  FErrorCode = 0;
  if (IsTemporaryTable(FTableData)) {
    FErrorCode = -9;
    return;
  }
  auto* disk = AsDisk(FTableData);
  // With a single user, or a table that is not on disk, no other session can interfere through the
  // file: the edit starts without locks and with code 0.
  if (!disk || !MultiUser()) return;
  const TORVLockType lockType = InTransaction() ? ltXIRW : ltSIRW;
  if (!LockTable(lockType, EditLockTries, EditLockDelayMS, true)) {
    FErrorCode = -13;
    return;
  }
  if (!disk->LockRecord(SessionID(), CurrentRecordID, RecordLockDelayMS, RecordLockTries)) {
    // Whoever fails at the second lock gives back the first, or the table would stay locked with
    // no edit to end it.
    UnlockTable(lockType, false);
    FErrorCode = -12;
    return;
  }
  try {
    SavedRecord copy(FCurrentRecordBuffer, FRecordBufferSize);
    // -6 means that the record can no longer be read, -4 that its values changed since the cursor
    // read it. In both cases the user's version returns to the buffer; when they agree, the fresh
    // one stays.
    if (ReReadCurrentRecord() != grrOK) {
      FErrorCode = -6;
      copy.PutBack();
    } else if (!FTableData->FFieldManager->CompareRecordBuffers(FCurrentRecordBuffer, copy.Data())) {
      FErrorCode = -4;
      copy.PutBack();
    }
  } catch (...) {
    disk->UnlockRecord(SessionID(), CurrentRecordID);
    UnlockTable(lockType, false);
    throw;
  }
  if (FErrorCode != 0) {
    // Released in the reverse order of taking.
    disk->UnlockRecord(SessionID(), CurrentRecordID);
    UnlockTable(lockType, false);
  }
}

// Stores the current record buffer as a new or changed record. The order matters: auto-increment
// values, constraints, BLOB content, then the write. A record refused by a constraint thus leaves
// its writing streams open.
void TORVLocalCursor::StoreRecord(bool toInsert) {
  try {
    if (toInsert) {
      // Another process may have handed out values since this one read the
      // counters. A single-user file has no other writer, and this
      // process keeps its counters current itself (a cancelled change or a
      // rollback reloads them), so the reload is skipped there.
      if (MultiUser())
        if (auto* disk = AsDisk(FTableData)) disk->LoadMostUpdated(SessionID());
      // Filled in before the constraint check, so that the check sees the final values.
      FTableData->FFieldManager->ApplyAutoincsToRecordBuffer(FSession, FCurrentRecordBuffer);
    }
    if (!IsTemporaryTable(FTableData))
      FTableData->FConstraintManager->CheckConstraints(SessionID(), FCurrentRecordBuffer, true, true, CurrentRecordID,
                                                       toInsert, FEditRecordBuffer);
  } catch (const EORVException& e) {
    // A refused record becomes code -8 with the original exception kept for the caller. Other
    // exception types pass through. InternalPost leaves an edit's locks in place for -8, so the
    // same edit can be corrected and posted again.
    FErrorCode = -8;
    FErrorMessage = e.Message();
    FErrorException = std::current_exception();
    return;
  }
  // Closing a writing stream puts its content in the record buffer, so this has to happen before
  // the record is written.
  ClearBLOBStreams(true);
  if (toInsert) {
    FErrorCode = FTableData->InsertRecord(*this) ? 0 : -1;
    // Disk tables can drop a batch's pending changes, the others cannot; the new ID is noted so
    // that CancelBatchUpdate can delete the record.
    if (FErrorCode == 0 && FBatchUpdate && !AsDisk(FTableData)) FBatchInserted.push_back(CurrentRecordID);
    if (FErrorCode == 0) {
      // The buffer's bookmark must name the new record: a later update or delete takes its target
      // from there.
      std::memcpy(FCurrentRecordBuffer + FBookmarkOffset, &CurrentRecordID, sizeof(CurrentRecordID));
      FCurrentRecordBuffer[FBookmarkOffset + sizeof(CurrentRecordID)] = InsertedBookmarkFlag;
    }
    return;
  }
  // The bookmark decides which record is updated. CurrentRecordID may have moved since the buffer
  // was read.
  CurrentRecordID = BookmarkOf(FCurrentRecordBuffer, FBookmarkOffset);
  // The re-read below looks for changes by other sessions. With one user and an edit buffer known
  // to be the stored record there is nothing to find, so it is skipped.
  if (FEditRecordBuffer && FEditRecordIsStored && !MultiUser()) {
    FErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
    return;
  }
  SavedRecord copy(FCurrentRecordBuffer, FRecordBufferSize);
  if (ReReadCurrentRecord() != grrOK) {
    FErrorCode = -6;
    copy.PutBack();
    return;
  }
  // Compares the stored record with the one the edit began with, not with the new values, which
  // are expected to differ. Without an edit buffer there is nothing to compare and the update goes
  // ahead.
  const bool unchanged =
      !FEditRecordBuffer || FTableData->FFieldManager->CompareRecordBuffers(FCurrentRecordBuffer, FEditRecordBuffer);
  // Putting the copy back restores the new values and their BLOB handles.
  copy.PutBack();
  if (!unchanged) {
    FErrorCode = -4;
    return;
  }
  FErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
}

// In multi-user mode wraps StoreRecord in a table lock. Outside a transaction the lock ends with
// the post; inside one it stays past the post, so other sessions keep out until the transaction is
// over.
void TORVLocalCursor::InternalPost(bool toInsert) {
  ScopedLock lock(TableDataOf(*this));
  FErrorCode = 0;
  if (!MultiUser()) {
    StoreRecord(toInsert);
    return;
  }
  auto* disk = AsDisk(FTableData);
  const TORVLockType lockType = InTransaction() ? ltXIRW : ltRW;
  if (disk && !LockTableRetrying(lockType, PostLockTries, PostLockDelayMS)) {
    // The store was not tried, and the locks that InternalEdit took remain, so the post can be
    // repeated or cancelled.
    FErrorCode = -13;
    return;
  }
  try {
    StoreRecord(toInsert);
  } catch (...) {
    if (disk && !InTransaction()) UnlockTable(ltRW, false);
    throw;
  }
  if (!disk) return;
  // An edit ends here, and its record lock with it, also after a conflict such as -4 or -6. An
  // insert took no such locks.
  if (!toInsert && FErrorCode != -8) {
    disk->UnlockRecord(SessionID(), CurrentRecordID);
    // An edit inside a transaction took ltXIRW instead of ltSIRW, so a missing ltSIRW is tolerated
    // there. Outside a transaction it must exist.
    UnlockTable(ltSIRW, InTransaction());
  }
  if (!InTransaction()) UnlockTable(ltRW, false);
}

void TORVLocalCursor::InternalCancel(bool toInsert) {
  ScopedLock lock(TableDataOf(*this));
  FErrorCode = 0;
  // Closing the writing streams first moves their content into the record buffer, where the
  // clearing below finds and removes it. In the other order the content would be left in the
  // buffer.
  ClearBLOBStreams(true);
  auto* disk = AsDisk(FTableData);
  // The values a cancelled edit set go (a memory table frees their blocks
  // at once); a cancelled insert's fields are all cleared.
  if (!toInsert || disk) FTableData->ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  if (toInsert) FTableData->ClearBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  if (MultiUser() && !toInsert && disk) {
    disk->UnlockRecord(SessionID(), CurrentRecordID);
    // The lock may be missing without this being an error. In a transaction the edit's table lock
    // is kept for the transaction to release.
    if (!InTransaction()) UnlockTable(ltSIRW, true);
  }
}

// Deletes the record the buffer shows, provided that its stored values are still the same: -7 when
// it is gone, -5 when it changed, -3 when the table refuses. DeleteWithLocks has the locks by
// then.
void TORVLocalCursor::DeleteLockedRecord() {
  if (IsTemporaryTable(FTableData)) {
    FErrorCode = -10;
    return;
  }
  CurrentRecordID = BookmarkOf(FCurrentRecordBuffer, FBookmarkOffset);
  SavedRecord copy(FCurrentRecordBuffer, FRecordBufferSize);
  if (ReReadCurrentRecord() != grrOK) {
    FErrorCode = -7;
    copy.PutBack();
    return;
  }
  // The stored values decide, not the buffer's bytes: a BLOB field's cache
  // handle and the bookmark flag differ without the record having changed.
  const bool unchanged = FTableData->FFieldManager->CompareRecordBuffers(FCurrentRecordBuffer, copy.Data());
  // Put back before the result is looked at, so the caller's buffer is as it was whether or not
  // the delete goes on.
  copy.PutBack();
  if (!unchanged) {
    FErrorCode = -5;
    return;
  }
  FErrorCode = FTableData->DeleteRecord(*this) ? 0 : -3;
}

void TORVLocalCursor::InternalDelete() {
  DeleteWithLocks(BookmarkOf(FCurrentRecordBuffer, FBookmarkOffset), [this] { DeleteLockedRecord(); });
}

void TORVLocalCursor::DeleteRecordByID(const TORVPageItemID& recordID) {
  // No comparison with an earlier version is made here: the record is read under the locks and
  // deleted under the same ones.
  DeleteWithLocks(recordID, [&] {
    if (IsTemporaryTable(FTableData)) {
      FErrorCode = -10;
      return;
    }
    CurrentRecordID = recordID;
    FirstPosition = LastPosition = false;
    if (GetRecordBuffer(grmCurrent) != grrOK) {
      FErrorCode = -7;
      return;
    }
    FDeleteWithoutNeighbour = true;
    struct Reset {
      bool& flag;
      // A destructor resets the flag, so a delete that raises does not leave later deletes without
      // their neighbour.
      ~Reset() { flag = false; }
    } reset{FDeleteWithoutNeighbour};
    FErrorCode = FTableData->DeleteRecord(*this) ? 0 : -3;
    FirstPosition = true;
    LastPosition = false;
  });
}

bool TORVLocalCursor::CollectViewRecordIDs(std::vector<TORVPageItemID>& ids) {
  CheckOpen();
  // Stepping through a filter that no index range answers starts its walk
  // again at every match; one walk filling a bitmap reads the table once.
  if (!IsViewRestricted() || IsIndexApplied() || IsDistinctApplied() || !FTableData->FRecordManager) return false;
  ScopedLock lock(*FTableData);
  TORVRecordBitmap bitmap(FTableData);
  TORVPageItemID found{0, 0};
  // The walk's hits arrive in the bitmap. `found` just serves as the argument the call needs and
  // is reused below.
  FTableData->FindRecord(*this, nullptr, true, &bitmap, found, true, true, nullptr);
  std::int32_t bit = 0;
  // `bit` is both the place to go on from and the result; `restart` is true for the first search
  // alone. The bitmap's first stored bit is added to get the record number: 64 and bit 3 give 67.
  // IDs are appended, so earlier content of `ids` stays.
  for (bool restart = true; bitmap.FBitmap.Find(restart, true, bit, bit); restart = false) {
    FTableData->GetRecordIDByBitmapRecNo(found, bitmap.FirstStoredBit() + bit);
    ids.push_back(found);
  }
  return true;
}

bool TORVLocalCursor::VisitRecordsAfter(const TORVPageItemID* after,
                                        const std::function<bool(const TORVPageItemID&, const std::uint8_t*)>& visit,
                                        bool& ended) {
  CheckOpen();
  ended = false;
  // Another process's changes come in through the reads' own guard, which
  // the walk does not take.
  if (IsViewRestricted() || IsIndexApplied() || MultiUser() || !FTableData->FRecordManager) return false;
  ScopedLock lock(*FTableData);
  using TVisitResult = TORVBaseRecordManager::TVisitResult;
  const TVisitResult result =
      FTableData->FRecordManager->VisitRecords(FTableData->SessionIDOf(this), true, visit, {}, nullptr, after);
  // True with `ended` false means that `visit` stopped the walk. The caller passes the last ID it
  // took as `after` to go on from there.
  ended = result == TVisitResult::Ended;
  return result != TVisitResult::Unsupported;
}

// Runs `remove` under a table lock and a record lock, taken in that order and released in reverse.
// `remove` reports through FErrorCode and must not change these locks. In a transaction the table
// lock stays after a completed delete.
void TORVLocalCursor::DeleteWithLocks(const TORVPageItemID& recordID, const std::function<void()>& remove) {
  ScopedLock lock(TableDataOf(*this));
  FErrorCode = 0;
  // Asked in this order: a statement deleting thousands of records by ID
  // asks at each one.
  auto* disk = MultiUser() ? AsDisk(FTableData) : nullptr;
  if (!disk) {
    remove();
    return;
  }
  const TORVLockType lockType = InTransaction() ? ltXIRW : ltRW;
  if (!LockTableRetrying(lockType, DeleteLockTries, DeleteLockDelayMS)) {
    FErrorCode = -13;
    return;
  }
  if (!disk->LockRecord(SessionID(), recordID, RecordLockDelayMS, RecordLockTries)) {
    // Nothing has been deleted yet, so the table lock goes back even inside a transaction.
    UnlockTable(lockType, false);
    FErrorCode = -12;
    return;
  }
  try {
    remove();
  } catch (...) {
    disk->UnlockRecord(SessionID(), recordID);
    if (!InTransaction()) UnlockTable(ltRW, false);
    throw;
  }
  disk->UnlockRecord(SessionID(), recordID);
  if (!InTransaction()) UnlockTable(ltRW, false);
}

bool TORVLocalCursor::IsRecordLocked() {
  ScopedLock lock(TableDataOf(*this));
  // Moves the cursor's current ID to the record in the buffer as a side effect. Tables that are
  // not on disk answer false.
  CurrentRecordID = BookmarkOf(FCurrentRecordBuffer, FBookmarkOffset);
  auto* disk = AsDisk(FTableData);
  return disk && disk->IsRecordLocked(SessionID(), CurrentRecordID);
}

// --- Views ----------------------------------------------------------------------------------

void TORVLocalCursor::ApplyDistinct(const TStrings& fieldNamesList, const TStrings& ascDescList,
                                    const TStrings& caseSensitivityList) {
  ScopedLock lock(TableDataOf(*this));
  std::string indexName;
  bool isCreated = false;
  FindOrCreateIndex(fieldNamesList, ascDescList, indexName, isCreated, caseSensitivityList);
  SetIndexName(indexName);
  // The number of leading index fields that count as "the same"; the index must therefore begin
  // with exactly these fields.
  FDistinctFieldCount = fieldNamesList.Count();
  DisableRecordBitmap();
}

void TORVLocalCursor::ActivateFilters(const std::string& filterText, TORVParseOptions options) {
  // The old filter goes first, and the new one is installed only once it has been parsed: a text
  // that cannot be parsed leaves the cursor without a filter.
  FFilterExpression.reset();
  auto expression = CreateExpression();
  expression->ParseForFilter(this, filterText, options);
  FFilterExpression = std::move(expression);
  // The record bitmap describes the view under the previous filter and is no longer valid.
  DisableRecordBitmap();
}

void TORVLocalCursor::DeactivateFilters() {
  FFilterExpression.reset();
  DisableRecordBitmap();
}

bool TORVLocalCursor::Locate(const std::string& keyFields, const Variant& keyValues, TORVParseOptions options) {
  CheckOpen();
  // The expression belongs to this search alone and is freed on return; an active filter stays in
  // FFilterExpression.
  auto expression = CreateExpression();
  expression->ParseForLocate(this, keyFields, keyValues, options);
  return FTableData->Locate(*this, expression.get());
}

bool TORVLocalCursor::FindKey(TORVSearchCondition searchCondition) {
  CheckOpen();
  return FTableData->FindKey(*this, searchCondition);
}

bool TORVLocalCursor::FindKeyRecordIDs(std::vector<TORVPageItemID>& ids) {
  CheckOpen();
  return FTableData->FindKeyRecordIDs(*this, ids);
}

bool TORVLocalCursor::FindKeysRecordIDs(const std::vector<const std::uint8_t*>& keyBuffers,
                                        std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) {
  CheckOpen();
  return FTableData->FindKeysRecordIDs(*this, keyBuffers, ends, ids);
}

bool TORVLocalCursor::FindIntegerKeysRecordIDs(std::span<const std::int64_t> keys, std::vector<std::size_t>& ends,
                                               std::vector<TORVPageItemID>& ids) {
  CheckOpen();
  return FTableData->FindIntegerKeysRecordIDs(*this, keys, ends, ids);
}

bool TORVLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, TORVDataOperator op,
                                                const TORVVariant& value) {
  CheckOpen();
  auto expression = CreateExpression();
  expression->ParseForIsAnyRecordMatchCondition(this, fieldName, value, op);
  return FTableData->Locate(*this, expression.get());
}

// --- BLOB streams -----------------------------------------------------------------------------

const TORVLocalCursor::BlobField* TORVLocalCursor::BlobFieldOf(const TORVStream* stream) const {
  for (const BlobField& field : LBlobFields)
    if (field.Stream == stream) return &field;
  return nullptr;
}

TORVStream* TORVLocalCursor::InternalCreateBlobStream(bool toInsert, bool toEdit, bool canDoGetRecordBuffer,
                                                      TORVBLOBOpenMode openMode, std::int32_t fieldNo) {
  ScopedLock lock(TableDataOf(*this));
  const std::int32_t visibleCount = FVisibleFieldDefs ? FVisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= visibleCount)
    throw EORVException(ORVErInvalidFieldNumberInInternalCreateBlobStream,
                        "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, visibleCount});
  // From here on the physical number counts, so two visible fields over the same physical one
  // share the rule of one writing stream.
  return CreateBlobStreamOfField(toInsert, toEdit, canDoGetRecordBuffer, openMode,
                                 FVisibleFieldDefs->GetFieldDef(fieldNo)->FFieldNoReference);
}

TORVStream* TORVLocalCursor::CreateBlobReadStreamOfField(std::int32_t physicalFieldNo) {
  ScopedLock lock(TableDataOf(*this));
  const std::int32_t count = FFieldDefs ? FFieldDefs->GetCount() : 0;
  if (physicalFieldNo < 0 || physicalFieldNo >= count)
    throw EORVException(ORVErInvalidFieldNumberInInternalCreateBlobStream,
                        "Invalid field number - FieldNo = %d, FieldCount = %d", {physicalFieldNo, count});
  return CreateBlobStreamOfField(false, false, false, bomRead, physicalFieldNo);
}

void TORVLocalCursor::CloseBLOBOfField(std::int32_t physicalFieldNo) {
  ScopedLock lock(TableDataOf(*this));
  CloseBLOBStreamsOfField(physicalFieldNo);
}

// Opens a stream, for a multi-user disk table under a shared table lock that lasts for the opening
// alone. Null is returned without an exception when the lock is not won or the record can no
// longer be read, so callers have to test the result.
TORVStream* TORVLocalCursor::CreateBlobStreamOfField(bool toInsert, bool toEdit, bool canDoGetRecordBuffer,
                                                     TORVBLOBOpenMode openMode, std::int32_t physical) {
  auto open = [&]() -> TORVStream* {
    if (!FIsOpen) throw EORVException(ORVErInternalCreateBlobStreamNilIsOpen, "Nil pointer occured");
    // Only a second writer is refused: two writing streams on one field would each store their
    // content at the close, and the later would replace the earlier.
    if (openMode != bomRead) {
      for (const BlobField& open : LBlobFields)
        if (open.FieldNo == physical && open.OpenMode != bomRead)
          throw EORVException(ORVErCannotWriteReadOnlyStreamInWrite,
                              "BLOB field already opened. FieldNo = %d, FieldName = %s",
                              {physical, FFieldDefs->GetFieldDef(physical)->FName});
    }
    std::unique_ptr<TORVStream> stream = FTableData->InternalCreateBlobStream(*this, toInsert, openMode, physical);
    // The entry's raw pointer identifies the stream that FBLOBStreams owns. The two lists have to
    // change together.
    LBlobFields.push_back({stream.get(), physical, openMode});
    return FBLOBStreams.emplace_back(std::move(stream)).get();
  };
  auto* disk = AsDisk(FTableData);
  if (!disk || !MultiUser()) return open();
  if (!LockTable(ltS, BlobLockTries, BlobLockDelayMS, true)) return nullptr;
  TORVStream* result = nullptr;
  try {
    bool readable = true;
    // The record is read afresh only while browsing with no stream open. During an insert or edit
    // the read would overwrite the new values in the buffer, and open streams depend on what the
    // buffer holds.
    if (canDoGetRecordBuffer && !toInsert && !toEdit && FBLOBStreams.empty()) {
      auto position = SavePosition();
      readable = ReReadCurrentRecord() == grrOK;
      RestorePosition(*position);
    }
    if (readable) result = open();
  } catch (...) {
    UnlockTable(ltS, false);
    throw;
  }
  UnlockTable(ltS, false);
  return result;
}

// Closes each stream of one field; a writing one stores its content in the record buffer. With -1
// it drops the streams that have no entry in LBlobFields.
void TORVLocalCursor::CloseBLOBStreamsOfField(std::int32_t physicalFieldNo) {
  for (std::size_t i = 0; i < FBLOBStreams.size();) {
    const BlobField* field = BlobFieldOf(FBLOBStreams[i].get());
    // A stream the cursor did not open is only dropped.
    const std::int32_t fieldNo = field ? field->FieldNo : -1;
    const TORVBLOBOpenMode openMode = field ? field->OpenMode : bomRead;
    if (fieldNo != physicalFieldNo) {
      ++i;
      continue;
    }
    // Out of the lists first, so that a failing write still closes it.
    std::unique_ptr<TORVStream> stream = std::move(FBLOBStreams[i]);
    FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
    // Matched by the address, which is still valid because `stream` owns the object until the end
    // of this round.
    std::erase_if(LBlobFields, [&](const BlobField& f) { return f.Stream == stream.get(); });
    // There is no field to write such a stream to.
    if (fieldNo < 0) continue;
    if (openMode != bomRead)
      FTableData->WriteBLOBFieldToRecordBuffer(*this, fieldNo, *stream);
    else if (AsDisk(FTableData))
      // Drops the BLOB cache the read made, unless it holds a new value.
      FTableData->ClearBLOBFieldInRecordBuffer(FCurrentRecordBuffer, fieldNo);
  }
}

void TORVLocalCursor::InternalCloseBLOB(std::int32_t fieldNo) {
  ScopedLock lock(TableDataOf(*this));
  const std::int32_t visibleCount = FVisibleFieldDefs ? FVisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= visibleCount)
    throw EORVException(ORVErNoMoreBLOBHandles, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, visibleCount});
  CloseBLOBStreamsOfField(FVisibleFieldDefs->GetFieldDef(fieldNo)->FFieldNoReference);
}

void TORVLocalCursor::ClearBLOBStreams(bool writeOnly) {
  // Closing a field closes every stream on it, so the scan starts again
  // after each close.
  for (;;) {
    // Picks the next stream to close: any at all, or with `writeOnly` the writing ones and those
    // without an entry. Reading streams then stay open.
    auto it = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(), [&](const auto& stream) {
      const BlobField* field = BlobFieldOf(stream.get());
      return !writeOnly || !field || field->OpenMode != bomRead;
    });
    if (it == FBLOBStreams.end()) return;
    const BlobField* field = BlobFieldOf(it->get());
    // At least the stream just found leaves the list, so the loop comes to an end.
    CloseBLOBStreamsOfField(field ? field->FieldNo : -1);
  }
}

// --- The rest -----------------------------------------------------------------------------------

std::int64_t TORVLocalCursor::LastAutoincValue(std::int32_t fieldNo) {
  CheckOpen();
  return FTableData->LastAutoincValue(fieldNo, FSession);
}

void TORVLocalCursor::BeginBatchUpdate() {
  // Inside a transaction the flag stays off and the two calls that end a batch return at once:
  // commit or rollback of the transaction decides about the records.
  if (!InTransaction()) FBatchUpdate = true;
  FBatchInserted.clear();
}

void TORVLocalCursor::EndBatchUpdate() {
  if (InTransaction() || !FBatchUpdate) return;
  // Cleared before the store, so a commit that fails does not leave the cursor in batch mode.
  FBatchUpdate = false;
  FBatchInserted.clear();
  auto* disk = AsDisk(FTableData);
  if (!disk) return;
  // A batch in which a record operation failed is not stored: its changes
  // are dropped and the caller told.
  if (disk->TakeBatchFailure(*this)) {
    disk->CancelChanges(SessionID(), false);
    ORVCheckNoFailedChanges(true);
  }
  try {
    disk->ApplyChanges(SessionID(), false);
  } catch (...) {
    // The store failed and left the file as it was: the batch's changes go
    // too, as a single operation's do, so the table does not show them and
    // the next commit does not carry them.
    try {
      disk->CancelChanges(SessionID(), false);
    } catch (...) {
    }
    // Rethrows the store's error. A second failure while dropping the changes was swallowed above,
    // so that it does not hide the first.
    throw;
  }
}

void TORVLocalCursor::CancelBatchUpdate() {
  if (InTransaction() || !FBatchUpdate) return;
  FBatchUpdate = false;
  if (auto* disk = AsDisk(FTableData)) {
    // The answer is not needed, since the changes are dropped either way.
    disk->TakeBatchFailure(*this);
    disk->CancelChanges(SessionID(), false);
    return;
  }
  std::vector<TORVPageItemID> inserted;
  // The list is emptied before the deletes start, so an exception in the middle leaves no IDs
  // behind for a later batch. The records go in reverse, the last inserted first.
  inserted.swap(FBatchInserted);
  for (auto id = inserted.rbegin(); id != inserted.rend(); ++id) DeleteRecordByID(*id);
}

// Checks the current record without storing it. Unlike in StoreRecord, an exception is not turned
// into -8 but reaches the caller.
bool TORVLocalCursor::CheckConstraints(bool toInsert) {
  CheckOpen();
  return FTableData->FConstraintManager->CheckConstraints(SessionID(), FCurrentRecordBuffer, true, false,
                                                          CurrentRecordID, toInsert, FEditRecordBuffer);
}
