/*
 * Carries the part of table and database handling that engines share: installing a table's
 * managers, tracking the cursors open on it, pairing index changes with constraint changes, and
 * finding a database that several sessions use. A session's cursor reaches its table through the
 * database data, which looks it up by name or has the engine create it. Changes outside a
 * transaction go to the page manager at once; inside one they wait for the database's Commit or
 * Rollback. Lookup and removal run under the database's re-entrant lock, so these methods can call
 * each other while holding it. The process-wide list owns the database data and frees one when its
 * last session has gone.
 */
#include "db/storage/ORVBaseEngine.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVPageCache.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

// GetRecordBufferSize reads this to let a table without fields through instead of raising.
bool IsDesignMode = false;

namespace {

// Runs `body` with the cursor's position saved and restored afterwards,
// also when it raises.
template <typename Body>
void AroundSavedPosition(TORVCursor* cursor, Body body) {
  // Without a cursor there is no position to keep; AddIndex relies on this, as it passes its
  // cursor pointer on unchecked.
  if (!cursor) {
    body();
    return;
  }
  auto position = cursor->SavePosition();
  try {
    body();
  } catch (...) {
    cursor->RestorePosition(*position);
    throw;
  }
  cursor->RestorePosition(*position);
}

// A cursor without a session counts as outside a transaction, so its changes are applied or
// cancelled at once.
bool InTransaction(const TORVCursor& cursor) { return cursor.FSession && cursor.FSession->FInTransaction; }

}  // namespace

// --- TORVTableData -----------------------------------------------------------------

TORVTableData::TORVTableData(TORVDatabaseData* databaseData)
    : FPageManager(databaseData ? databaseData->FPageManager : nullptr), FDatabaseData(databaseData) {}

// Left to themselves, the members would be destroyed in reverse order of declaration, the record
// manager ahead of the index manager that still needs it. The explicit resets put the index
// manager first.
TORVTableData::~TORVTableData() {
  // Indexes refer to the other managers while they close.
  FIndexManager.reset();
  FRecordManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
}

// The lock is re-entrant, so each Lock needs its own Unlock; one Unlock too few keeps other
// threads out of the whole database, not just this table.
void TORVTableData::Lock() { FDatabaseData->Lock(); }
void TORVTableData::Unlock() { FDatabaseData->Unlock(); }

std::int32_t TORVTableData::SessionIDOf(const TORVCursor* cursor) const {
  return cursor && cursor->FSession ? cursor->FSession->FSessionID : -2;
}

// Overwrites the IDs in the caller's own definitions. The managers copy them afterwards, so caller
// and manager end up with the same numbers.
void TORVTableData::FillDefsByObjectId(TORVMetaObjectDefs& defs) {
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) defs.GetDef(i)->FObjectID = FDatabaseData->GetNewObjectId();
}

void TORVTableData::CreateFieldManager(TORVFieldDefs& fieldDefs) {
  FillDefsByObjectId(fieldDefs);
  // Built aside and installed only as the last step, so a raise on the way leaves the previous
  // field manager in place. Offsets are computed from the copied definitions, hence Assign comes
  // first.
  auto manager = std::make_unique<TORVBaseFieldManager>(this);
  manager->FFieldDefs->Assign(fieldDefs);
  manager->RecalcFieldOffsets();
  manager->InitLastAutoIncValues();
  FFieldManager = std::move(manager);
}

void TORVTableData::CreateIndexManager(TORVIndexDefs& indexDefs) {
  FillDefsByObjectId(indexDefs);
  auto manager = std::make_unique<TORVBaseIndexManager>(this, nullptr);
  manager->CreateIndexDefs(indexDefs);
  FIndexManager = std::move(manager);
}

void TORVTableData::CreateConstraintManager(TORVConstraintDefs& constraintDefs) {
  // The whole list is checked before the first ID is handed out, so a list with one unsupported
  // type is refused with its definitions untouched.
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    auto type = static_cast<TORVConstraintDef*>(constraintDefs.GetDef(i))->FConstraintType;
    if (type == ctFK || type > ctCheck)
      throw EORVException(ORVErNotImplementedYetInTableDataCreateConstraintManager, "Not implemented yet");
  }
  FillDefsByObjectId(constraintDefs);
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    TORVMetaObjectDef* def = constraintDefs.GetDef(i);
    // The casts go by class, so definitions derived from these two take the table's name as well.
    if (auto* column = dynamic_cast<TORVConstraintDefNotNull*>(def)) column->FTableName = ORVShortName(FTableName);
    if (auto* key = dynamic_cast<TORVConstraintDefUnique*>(def)) key->FTableName = ORVShortName(FTableName);
  }
  auto manager = std::make_unique<TORVBaseConstraintManager>(this);
  manager->FConstraintDefs->Assign(constraintDefs);
  FConstraintManager = std::move(manager);
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TORVTableData::InitCursor(TORVCursor& cursor) {
  const TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  // Field values start at the first field's offset. The 0 for a table without fields lasts only in
  // design mode, since GetRecordBufferSize raises otherwise.
  cursor.FFieldValuesOffset = defs.GetCount() > 0 ? defs.GetFieldDef(0)->FMemoryOffset : 0;
  cursor.FRecordSize = GetRecordBufferSize();
}

void TORVTableData::ApplyChanges(std::int32_t sessionID, bool inTransaction) {
  // Inside a transaction this does nothing: the changes stay pending until
  // TORVDatabaseData::Commit or Rollback calls the page manager directly.
  if (!inTransaction && FPageManager) FPageManager->ApplyChanges(sessionID);
}

TORVTableData::TRecordsMark TORVTableData::RecordsMark() const {
  // Without a page manager the discard count stays 0, and the change counter alone tells two marks
  // apart.
  return {TableState(), FPageManager ? FPageManager->DiscardCount() : 0};
}

bool TORVTableData::NoOtherWriter() const {
  return FDatabaseData && !FDatabaseData->FMultiUser && !FDatabaseData->FReadOnly;
}

void TORVTableData::CancelChanges(std::int32_t sessionID, bool inTransaction) {
  if (!inTransaction && FPageManager) FPageManager->CancelChanges(sessionID);
}

// The base only decides whether the deletion may go ahead and removes nothing itself. In design
// mode idle cursors are not released either and stay in the list.
void TORVTableData::DeleteTable(TORVCursor* /*cursor*/, bool designMode) {
  if (!designMode) ReleaseIdleCursors();
  if (!designMode && !FCursorList.empty())
    throw EORVException(ORVErCannotDeleteTableTableOpen, "Cannot delete table '%s'. Table is open by another dataset",
                        {FTableName});
}

// Restarts the auto-increment values and empties the indexes; the records themselves are not
// touched here.
void TORVTableData::EmptyTable(TORVCursor* cursor) {
  FFieldManager->InitLastAutoIncValues();
  EmptyAllIndexes(SessionIDOf(cursor));
}

void TORVTableData::RenameTable(const std::string& newTableName, TORVCursor* /*cursor*/) {
  // Idle cursors are still in FCursorList, so without this step they would count as open and block
  // the rename.
  ReleaseIdleCursors();
  if (!FCursorList.empty())
    throw EORVException(ORVErCannotRenameTableTableOpen, "Cannot rename table '%s'. Table is open by another dataset",
                        {FTableName});
  FTableName = newTableName;
}

void TORVTableData::OpenTable(TORVCursor& cursor) {
  // A cursor that opens the table twice is listed once, so a single CloseTable takes it out.
  if (std::find(FCursorList.begin(), FCursorList.end(), &cursor) == FCursorList.end()) FCursorList.push_back(&cursor);
}

void TORVTableData::CloseTable(TORVCursor& cursor) { std::erase(FCursorList, &cursor); }

void TORVTableData::ReleaseIdleCursors(const TORVBaseSession* session) {
  // Collected first because CloseTable erases from FCursorList, which would invalidate a loop
  // running over it.
  std::vector<TORVCursor*> idle;
  for (TORVCursor* cursor : FCursorList)
    if (cursor->FIdle && (!session || cursor->FSession == session)) idle.push_back(cursor);
  for (TORVCursor* cursor : idle) {
    cursor->FIdle = false;
    // The destructor makes the call to TableReleased happen after CloseTable even when that
    // raises. The exception then ends the loop, and the idle cursors not yet reached stay listed
    // and idle.
    struct Told {
      TORVCursor& cursor;
      ~Told() { cursor.TableReleased(); }
    } told{*cursor};
    CloseTable(*cursor);
  }
}

void TORVTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  TORVFieldDef* def = defs.GetFieldDefByName(fieldName);
  if (!def) throw EORVException(ORVErFieldNotFoundInTableDataRenameField, "Field '%s' not found", {fieldName});
  // Renaming a field to the name it already has is refused too, because the lookup finds the field
  // itself.
  if (defs.GetFieldDefByName(newFieldName))
    throw EORVException(ORVErCannotRenameFieldFieldAlreadyInTableDataRenameField,
                        "Cannot rename field '%s'. Field '%s' already exists", {fieldName, newFieldName});
  FFieldManager->ForgetSharedFieldDefs();
  def->FName = ORVShortName(newFieldName);
  if (FIndexManager) FIndexManager->RenameField(fieldName, newFieldName);
}

void TORVTableData::AddIndex(TORVIndexDef& indexDef, TORVCursor* cursor) {
  // Only a lasting index brings a constraint with it: neither the index nor the cursor may be
  // temporary. A call without a cursor still adds one.
  AroundSavedPosition(cursor, [&] { FIndexManager->CreateIndex(cursor, indexDef); });
  if (!indexDef.FTemporary && !(cursor && cursor->FTemporary) && FConstraintManager)
    FConstraintManager->AddConstraintFromIndex(indexDef);
}

void TORVTableData::DeleteIndex(std::int32_t indexID, TORVCursor* cursor) {
  // The definition is read before DropIndex takes it away. An unknown ID counts as not temporary
  // and is passed on to both managers.
  const TORVMetaObjectDef* def = FIndexManager->FIndexDefs->GetDefByObjectId(indexID);
  bool temporary = def && static_cast<const TORVIndexDef*>(def)->FTemporary;
  // The constraint goes while its index still exists. Without a cursor the constraints are left as
  // they are.
  if (cursor && !temporary && !cursor->FTemporary && FConstraintManager)
    FConstraintManager->DeleteConstraintForIndexID(indexID);
  FIndexManager->DropIndex(SessionIDOf(cursor), indexID);
}

void TORVTableData::ClearBLOBFieldsInRecordBuffer(std::uint8_t* recordBuffer) {
  if (!FFieldManager->BlobFieldsPresent()) return;
  const TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) ClearBLOBFieldInRecordBuffer(recordBuffer, i);
}

std::int32_t TORVTableData::GetRecordBufferSize() const {
  const TORVFieldDefs& defs = *FFieldManager->FFieldDefs;
  if (defs.GetCount() == 0 && !IsDesignMode)
    throw EORVException(ORVErCreatingTableInRecalcFieldOffsets, "Error creating table - no fields were specified");
  return defs.GetMemoryRecordBufferSize();
}

void TORVTableData::EmptyIndex(std::int32_t indexID, std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData->FCSect);
  FIndexManager->EmptyIndex(sessionID, indexID);
}

// Takes no lock of its own, unlike EmptyIndex, so the database's lock has to be held already.
void TORVTableData::EmptyAllIndexes(std::int32_t sessionID) { FIndexManager->EmptyAllIndexes(sessionID); }

// Deletes whatever definition is first until none is left, so three indexes take three passes at
// position 0. Each DeleteIndex must remove its definition or raise, or the loop would not end.
// Going through the virtual method lets constraints and engine overrides follow.
void TORVTableData::DeleteAllIndexes(TORVCursor* cursor) {
  while (FIndexManager->FIndexDefs->GetCount() > 0) DeleteIndex(FIndexManager->FIndexDefs->GetDef(0)->FObjectID, cursor);
}

void TORVTableData::FindOrCreateIndex(TORVCursor& cursor, const TStrings& fieldNamesList, std::string& indexName,
                                      bool& isCreated, const TStrings& caseSensitivityList,
                                      const TStrings& ascDescList) {
  std::lock_guard lock(FDatabaseData->FCSect);
  std::int32_t sessionID = SessionIDOf(&cursor);
  // The try block sits inside the saved position, so after a failure the changes are cancelled
  // first and the cursor is put back afterwards.
  AroundSavedPosition(&cursor, [&] {
    try {
      std::int32_t id =
          FIndexManager->FindOrCreateIndex(cursor, fieldNamesList, isCreated, caseSensitivityList, ascDescList);
      const TORVMetaObjectDef* def = FIndexManager->FIndexDefs->GetDefByObjectId(id);
      // Raised inside the try block, so a missing definition also cancels what was done.
      if (!def) throw EORVException(ORVErCannotFindIndexID, "Cannot find index by ID = %d", {id});
      indexName = def->FName;
      // An index found is only read: a commit would write nothing, yet be
      // refused while another cursor of the session holds a page.
      if (isCreated) ApplyChanges(sessionID, InTransaction(cursor));
    } catch (...) {
      // Has an effect only outside a transaction; inside one the pending changes are left to the
      // transaction's rollback.
      CancelChanges(sessionID, InTransaction(cursor));
      throw;
    }
  });
}

bool TORVTableData::IndexExists(TORVCursor& cursor, const TStrings& fieldNamesList,
                                const TStrings& caseSensitivityList, const TStrings& ascDescList) {
  std::lock_guard lock(FDatabaseData->FCSect);
  // The direction list comes before the case list here, the reverse of FindOrCreateIndex. Both are
  // TStrings, so the compiler would not notice a swap.
  return FIndexManager->IsIndexExists(fieldNamesList, ascDescList, *cursor.FFieldDefs, SessionIDOf(&cursor),
                                      caseSensitivityList);
}

bool TORVTableData::IsUniqueConstraintFailed(std::int32_t sessionID, std::int32_t indexID,
                                             const TORVPageItemID& /*recordID*/, bool isInsert,
                                             const std::uint8_t* oldRecordBuffer,
                                             const std::uint8_t* newRecordBuffer) {
  // With no records there is nothing to collide with, so the index is not even opened.
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return false;
  TORVIndex* index = FIndexManager->OpenIndex(indexID);
  // The index answers whether the record may be stored, hence the negation: true here means a
  // violation. An insert ignores the old record buffer.
  return isInsert ? !index->CanInsertRecord(sessionID, newRecordBuffer)
                  : !index->CanUpdateRecord(sessionID, oldRecordBuffer, newRecordBuffer);
}

void TORVTableData::RebuildTemporaryIndexes(std::int32_t sessionID) {
  for (TORVCursor* cursor : FCursorList) {
    // Cursors without a session have ID -2 and are reached only when -2 is asked for. Sessions
    // connected by the base ConnectSession all have ID 0, so one call covers the cursors of all of
    // them.
    if (SessionIDOf(cursor) != sessionID) continue;
    bool isChanged = false;
    FIndexManager->SynchronizeTemporaryIndexes(*cursor, isChanged);
  }
}

// --- TORVDatabaseData ----------------------------------------------------------------

bool TORVDatabaseKey::Matches(const TORVDatabaseKey& other) const {
  // For example, MEMORY with session Main matches MEMORY with session main, but not Memory with
  // session Main.
  return Identity == other.Identity && AnsiSameText(SessionName, other.SessionName);
}

TORVDatabaseData::TORVDatabaseData() = default;

std::int32_t TORVDatabaseData::GetNewTemporaryObjectId() {
  // Never reused: a dropped index's number may still key a cursor's caches.
  static std::atomic<std::int32_t> next{std::numeric_limits<std::int32_t>::max()};
  // fetch_sub returns the value before the subtraction: the first call gives 2147483647, the next
  // 2147483646. Relaxed order is enough because only the uniqueness of the number matters.
  return next.fetch_sub(1, std::memory_order_relaxed);
}

TORVDatabaseData::~TORVDatabaseData() {
  // Tables go first, while the lock and the other members that they reach through FDatabaseData
  // still exist.
  FTableDataList.clear();
  // After a call through the list's Free or Clear the entry is already out and this finds nothing.
  // It matters when the object is destroyed some other way while still listed.
  DBDataList().Remove(this);
}

void TORVDatabaseData::ConnectSession(TORVBaseSession& session) {
  std::lock_guard lock(FCSect);
  // A session that connects twice is listed twice, but one DisconnectSession removes both entries.
  FSessionList.push_back(&session);
  session.FSessionID = 0;
}

void TORVDatabaseData::DisconnectSession(TORVBaseSession& session) {
  std::lock_guard lock(FCSect);
  std::erase(FSessionList, &session);
}

void TORVDatabaseData::FreeIfNoSessionsConnected() {
  // The answer is carried out of the locked block because Free destroys this object together with
  // its mutex, and because the list's lock must not be taken while the database's is held.
  bool empty;
  {
    std::lock_guard lock(FCSect);
    empty = FSessionList.empty();
  }
  // The object may be gone after this call, so neither this method nor its caller may use it
  // again.
  if (empty) DBDataList().Free(this);
}

void TORVDatabaseData::GetTablesList(TStrings& list) {
  std::lock_guard lock(FCSect);
  // Names are appended; what the list already holds stays.
  for (const auto& tableData : FTableDataList) list.Add(tableData->FTableName);
}

TORVTableData* TORVDatabaseData::FindTableData(const TORVCursor& cursor) {
  std::lock_guard lock(FCSect);
  for (const auto& tableData : FTableDataList)
    if (AnsiSameText(tableData->FTableName, cursor.FTableName)) return tableData.get();
  return nullptr;
}

TORVTableData* TORVDatabaseData::FindOrCreateTableData(TORVCursor& cursor) {
  // Held across search and creation, so two threads asking for the same new table cannot both
  // create it. FindTableData takes the lock a second time, which the re-entrant mutex allows.
  std::lock_guard lock(FCSect);
  TORVTableData* tableData = FindTableData(cursor);
  return tableData ? tableData : CreateTableData(cursor);
}

void TORVDatabaseData::Commit(std::int32_t sessionID, bool /*doFlushBuffers*/) {
  std::lock_guard lock(FCSect);
  if (FPageManager) FPageManager->ApplyChanges(sessionID);
}

void TORVDatabaseData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  // Page changes are dropped before the tables are told, because the base table Rollback brings
  // temporary indexes in line with the records, which must be the restored ones by then.
  if (FPageManager) FPageManager->CancelChanges(sessionID);
  for (const auto& tableData : FTableDataList) tableData->Rollback(sessionID);
}

bool TORVDatabaseData::TableExists(const std::string& tableName) {
  std::lock_guard lock(FCSect);
  // The virtual lookup runs with the lock held, so overrides need not take it.
  return ListsTable(tableName);
}

bool TORVDatabaseData::ListsTable(const std::string& tableName) {
  for (const auto& tableData : FTableDataList)
    if (AnsiSameText(tableData->FTableName, tableName)) return true;
  return false;
}

TORVTableData* TORVDatabaseData::AddTableData(std::unique_ptr<TORVTableData> tableData) {
  std::lock_guard lock(FCSect);
  // The pointer stays valid when the list grows, since only the owning pointers move.
  return FTableDataList.emplace_back(std::move(tableData)).get();
}

void TORVDatabaseData::FreeTableData(TORVTableData* tableData) {
  std::lock_guard lock(FCSect);
  // The table data is destroyed here, under the lock, and pointers to it become invalid. One that
  // is not listed changes nothing.
  std::erase_if(FTableDataList, [&](const auto& entry) { return entry.get() == tableData; });
}

// --- The process-wide list ------------------------------------------------------------

TORVDatabaseData* TORVDatabaseDataList::Add(std::unique_ptr<TORVDatabaseData> databaseData) {
  std::lock_guard lock(FCSect);
  // Keys are not compared here: of two entries with equal keys, Find returns the one added first.
  return FList.emplace_back(std::move(databaseData)).get();
}

TORVDatabaseData* TORVDatabaseDataList::Find(const TORVDatabaseKey& key) {
  std::lock_guard lock(FCSect);
  for (const auto& entry : FList)
    if (entry->FKey.Matches(key)) return entry.get();
  return nullptr;
}

TORVDatabaseData* TORVDatabaseDataList::FindIf(const std::function<bool(TORVDatabaseData&)>& predicate) {
  std::lock_guard lock(FCSect);
  for (const auto& entry : FList)
    if (predicate(*entry)) return entry.get();
  return nullptr;
}

void TORVDatabaseDataList::Remove(TORVDatabaseData* databaseData) {
  std::lock_guard lock(FCSect);
  for (auto it = FList.begin(); it != FList.end(); ++it) {
    // The owning pointer lets go before the erase; otherwise erasing would delete an object whose
    // destructor is already running.
    if (it->get() == databaseData) {
      (void)it->release();
      FList.erase(it);
      return;
    }
  }
}

void TORVDatabaseDataList::Free(TORVDatabaseData* databaseData) {
  std::unique_ptr<TORVDatabaseData> entry;
  {
    std::lock_guard lock(FCSect);
    auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& e) { return e.get() == databaseData; });
    if (it == FList.end()) return;
    // Moving the owner out leaves an empty slot, so the erase destroys nothing. The Remove call
    // from the destructor later finds no entry.
    entry = std::move(*it);
    FList.erase(it);
  }
  // Freed outside the list's lock: its destructor asks the list again.
}

void TORVDatabaseDataList::Clear() {
  // The swap empties FList in one step, and the entries are freed on return, after the lock is
  // released. Each destructor's call to Remove then searches the emptied list, not the one being
  // destroyed.
  std::vector<std::unique_ptr<TORVDatabaseData>> entries;
  {
    std::lock_guard lock(FCSect);
    entries.swap(FList);
  }
}

std::size_t TORVDatabaseDataList::Count() {
  std::lock_guard lock(FCSect);
  return FList.size();
}

TORVDatabaseDataList& DBDataList() {
  // Created on first use and destroyed at exit, when its destructor frees what is left. The
  // entries' destructors come back here at that point, and the list's members still exist while
  // Clear runs.
  static TORVDatabaseDataList list;
  return list;
}
