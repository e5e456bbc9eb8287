/*
 * Keeps whole table records as byte vectors in memory and serves them through the engine
 * interfaces: a cursor calls its table data, which stores records by slot and tells the index
 * manager about each change. Slot numbers and record addresses convert both ways, and that mapping
 * ties together navigation, record numbers and bitmaps. Indexes hold no keys of their own; they
 * sort the live slots again whenever an order is needed. Expressions and indexes reach the engine
 * through factories that TestServices installs, so an instance must be alive while tables with
 * indexes, filters or expression defaults are in use. Operations outside this small model throw an
 * exception with code 1.
 */
#include "db/storage/tests/EngineTestSupport.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVTypesArrays.h"
#include "platform/rtl/Variant.h"

namespace enginetest {

namespace {
// Being [[noreturn]], it can be the whole body of a method that has to return a value, without a
// dummy return statement.
[[noreturn]] void NotInTestEngine() { throw EORVException(1, "Not part of the test engine"); }

// A cursor without a session is given the number -2, so callers need no null check of their own.
std::int32_t SessionOf(const TORVCursor& cursor) { return cursor.FSession ? cursor.FSession->FSessionID : -2; }
}  // namespace

// Slot 7 gives page 7 / 3 + 1 = 3 and item 7 % 3 = 1. Pages count from 1 and items from 0.
TORVPageItemID SlotToID(std::int64_t slot) {
  return {static_cast<std::int32_t>(slot / 3 + 1), static_cast<std::uint16_t>(slot % 3)};
}

// Inverse of SlotToID: page 3, item 1 gives (3 - 1) * 3 + 1 = 7. The page number is widened before
// the arithmetic. Page 0 with items 0 to 2 yields -3 to -1, which Exists rejects, so such an
// address simply finds no record.
std::int64_t IDToSlot(const TORVPageItemID& id) { return (static_cast<std::int64_t>(id.PageNo) - 1) * 3 + id.PageItemNo; }

// The null flag decides before the value bytes are looked at. The copy through memcpy puts no
// alignment demand on the field's offset; it takes four bytes whatever the field's type, so the
// field must be a 32-bit integer.
std::optional<std::int32_t> IntField(const TORVFieldDefs& defs, std::int32_t fieldNo, const std::uint8_t* buffer) {
  if (CheckNullFlag(fieldNo, buffer)) return std::nullopt;
  std::int32_t value = 0;
  std::memcpy(&value, buffer + defs.GetFieldDef(fieldNo)->FMemoryOffset, 4);
  return value;
}

void SetIntField(const TORVFieldDefs& defs, std::int32_t fieldNo, std::uint8_t* buffer,
                 std::optional<std::int32_t> value) {
  // The flag and the value bytes are both written on each call. A null stores 0 in the bytes, so
  // no earlier value lingers behind the flag.
  SetNullFlag(!value, fieldNo, buffer);
  std::int32_t v = value.value_or(0);
  std::memcpy(buffer + defs.GetFieldDef(fieldNo)->FMemoryOffset, &v, 4);
}

// --- Records --------------------------------------------------------------------------

void TestRecordManager::Empty(std::int32_t) {
  // Dropping the slots themselves, not just their contents, makes addresses start again at slot 0.
  // FTableState keeps rising here as with the other changes; it is not reset.
  Slots.clear();
  FRecordCount = 0;
  ++FTableState;
}

bool TestRecordManager::AddRecord(std::int32_t, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) {
  // FRecordBufferSize bytes are copied, so the caller's buffer must hold at least that many and
  // may be reused afterwards. The slot is appended even when earlier ones are empty, which keeps
  // the address of a deleted record from being handed out again.
  Slots.emplace_back(std::vector<std::uint8_t>(recordBuffer, recordBuffer + FRecordBufferSize));
  recordID = SlotToID(Size() - 1);
  ++FRecordCount;
  ++FTableState;
  return true;
}

// Overwrites the record in place, so its address stays the same. An unknown or deleted address
// returns false and leaves FTableState alone.
bool TestRecordManager::UpdateRecord(std::int32_t, const std::uint8_t* recordBuffer, const TORVPageItemID& recordID) {
  std::int64_t slot = IDToSlot(recordID);
  if (!Exists(slot)) return false;
  Slots[slot]->assign(recordBuffer, recordBuffer + FRecordBufferSize);
  ++FTableState;
  return true;
}

bool TestRecordManager::DeleteRecord(std::int32_t, const TORVPageItemID& recordID) {
  std::int64_t slot = IDToSlot(recordID);
  if (!Exists(slot)) return false;
  // The slot is emptied but stays in the vector; erasing it would shift the addresses of all later
  // records. From here on Size() still counts it while FRecordCount does not.
  Slots[slot].reset();
  --FRecordCount;
  ++FTableState;
  return true;
}

// Walks in slot order. FirstPosition stands for "before the first record" and LastPosition for
// "after the last"; RecordID matters only when the flag tested for the direction does not settle
// the start. A mode other than next or prior reads the record at RecordID itself.
void TestRecordManager::GetRecordBuffer(std::int32_t, TORVNavigationInfo& nav) {
  std::int64_t slot = IDToSlot(nav.RecordID);
  if (nav.GetRecordMode == grmNext) {
    // With slot 1 deleted, next from slot 0 starts at 1 and the loop moves on to 2. Coming from
    // LastPosition the start is Size(), which ends in EOF at once.
    slot = nav.FirstPosition ? 0 : nav.LastPosition ? Size() : slot + 1;
    while (slot < Size() && !Exists(slot)) ++slot;
    // RecordID and the buffer keep their old contents at EOF. The flags now say "after the last",
    // so a following prior call starts from the highest slot.
    if (slot >= Size()) {
      nav.GetRecordResult = grrEOF;
      nav.FirstPosition = false;
      nav.LastPosition = true;
      return;
    }
  } else if (nav.GetRecordMode == grmPrior) {
    // Mirror image of the next case: from FirstPosition the start is -1, which reports BOF without
    // reading anything.
    slot = nav.LastPosition ? Size() - 1 : nav.FirstPosition ? -1 : slot - 1;
    while (slot >= 0 && !Exists(slot)) --slot;
    if (slot < 0) {
      nav.GetRecordResult = grrBOF;
      nav.FirstPosition = true;
      nav.LastPosition = false;
      return;
    }
  } else if (!Exists(slot)) {
    // The addressed record was deleted or never existed. Only the result is set; position flags
    // and buffer stay as they were.
    nav.GetRecordResult = grrError;
    return;
  }
  std::memcpy(nav.RecordBuffer, Slots[slot]->data(), FRecordBufferSize);
  nav.RecordID = SlotToID(slot);
  nav.FirstPosition = false;
  nav.LastPosition = false;
  nav.GetRecordResult = grrOK;
}

std::int32_t TestRecordManager::CompareRecordID(const TORVPageItemID& a, const TORVPageItemID& b) {
  return IDToSlot(a) < IDToSlot(b) ? -1 : IDToSlot(a) > IDToSlot(b) ? 1 : 0;
}

// Counts deleted slots too, hence approximate: with slot 1 deleted, slot 2 yields 3 here but 2
// from InternalGetRecNo.
std::int64_t TestRecordManager::GetApproximateRecNo(std::int32_t, const TORVPageItemID& recordID) {
  return IDToSlot(recordID) + 1;
}

// --- Index ----------------------------------------------------------------------------

TestIndex::TestIndex(TORVBaseIndexManager& manager) : TORVIndex(&manager) {}

std::map<std::string, int>& TestIndex::Calls() {
  // One map for all indexes of the process. It outlives tables and cursors, and the TestServices
  // constructor empties it.
  static std::map<std::string, int> calls;
  return calls;
}

// The cast relies on TestTableData::CreateRecordManager having made the record manager. It is
// looked up on each call, so the index never holds a stale reference to it.
TestRecordManager& TestIndex::Records() const {
  return static_cast<TestRecordManager&>(*FIndexManager->FTableData->FRecordManager);
}

// Looks only at the first index column, even if the definition has more. A null gets the key 0, so
// two nulls compare as equal pairs.
std::pair<bool, std::int32_t> TestIndex::Key(const std::uint8_t* recordBuffer) const {
  const TORVFieldDefs& defs = *FIndexManager->FTableData->FFieldManager->FFieldDefs;
  std::int32_t fieldNo = defs.GetDefNumberByName(FIndexDef->GetIndexColumn(0)->FFieldName);
  auto value = IntField(defs, fieldNo, recordBuffer);
  std::int32_t key = value.value_or(0);
  // Negation turns an ascending sort into a descending one: 5 and 9 become -5 and -9, and 9 comes
  // first. The null flag is not affected, so nulls lead in both directions.
  if (FIndexDef->GetIndexColumn(0)->FDescending) key = -key;
  return {!value.has_value(), key};
}

std::vector<std::int64_t> TestIndex::Order() const {
  std::vector<std::int64_t> order;
  for (std::int64_t slot = 0; slot < Records().Size(); ++slot)
    if (Records().Exists(slot)) order.push_back(slot);
  // The flag from Key is inverted because false sorts before true: a null becomes (false, 0) and
  // the value 5 becomes (true, 5). Stability leaves equal keys in slot order. The slots can be
  // dereferenced since only existing ones were collected.
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    auto ka = Key(Records().Slots[a]->data());
    auto kb = Key(Records().Slots[b]->data());
    // Nulls first.
    return std::make_pair(!ka.first, ka.second) < std::make_pair(!kb.first, kb.second);
  });
  return order;
}

// There is nothing to drop, empty or rebuild, as Order() derives everything from the records. The
// calls are only counted.
void TestIndex::DropIndex(std::int32_t) { Count("drop"); }
void TestIndex::EmptyIndex(std::int32_t) { Count("empty"); }
void TestIndex::RebuildTemporaryIndex(TORVCursor*) { Count("rebuild"); }

// Works on positions within a freshly sorted order, not on slots. Any mode other than grmPrior
// steps forward.
void TestIndex::GetRecordBuffer(std::int32_t, TORVNavigationInfo& nav, std::int32_t, TORVIndexPositionCache*) {
  auto order = Order();
  auto size = static_cast<std::int64_t>(order.size());
  std::int64_t position;
  if (nav.FirstPosition) {
    // The values -1 and size lie just outside the order, so the single step below lands on the
    // first or last record. With three records, prior from LastPosition goes from 3 to 2.
    position = -1;
  } else if (nav.LastPosition) {
    position = size;
  } else {
    // A record that is no longer in the order yields size, the same as LastPosition: next then
    // reports EOF and prior returns the last record.
    position = std::find(order.begin(), order.end(), IDToSlot(nav.RecordID)) - order.begin();
  }
  position += nav.GetRecordMode == grmPrior ? -1 : 1;
  // An empty table ends here in either direction, because no position is below a size of 0.
  if (position < 0 || position >= size) {
    bool forward = nav.GetRecordMode != grmPrior;
    nav.GetRecordResult = forward ? grrEOF : grrBOF;
    nav.FirstPosition = !forward;
    nav.LastPosition = forward;
    return;
  }
  std::memcpy(nav.RecordBuffer, Records().Slots[order[position]]->data(), Records().FRecordBufferSize);
  nav.RecordID = SlotToID(order[position]);
  nav.FirstPosition = false;
  nav.LastPosition = false;
  nav.GetRecordResult = grrOK;
}

void TestIndex::GetClosestRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& nav, std::int32_t tableState,
                                       TORVIndexPositionCache* cache) {
  // The test index keeps no keys of removed records: it starts over.
  nav.FirstPosition = nav.GetRecordMode != grmPrior;
  // Exactly one flag is set, so RecordID is not consulted: prior returns the last record of the
  // order, other modes the first.
  nav.LastPosition = !nav.FirstPosition;
  GetRecordBuffer(sessionID, nav, tableState, cache);
}

TORVKeyPath* TestIndex::CreateIndexPosition() { NotInTestEngine(); }
// CreateIndexPosition never returns an object, so there is nothing to release and clearing the
// caller's pointer is enough.
void TestIndex::FreeIndexPosition(TORVKeyPath*& position) { position = nullptr; }
bool TestIndex::GetIndexPosition(std::int32_t, const TORVPageItemID&, TORVKeyPath&, const std::uint8_t*) {
  NotInTestEngine();
}
std::int32_t TestIndex::CompareRecordPositionsInIndex(const TORVKeyPath&, const TORVKeyPath&) { NotInTestEngine(); }

// Record numbers count from 1 in index order; -1 means the record is not in the table.
std::int64_t TestIndex::GetRecNoByRecordID(std::int32_t, const TORVPageItemID& recordID, const std::uint8_t*) {
  auto order = Order();
  auto it = std::find(order.begin(), order.end(), IDToSlot(recordID));
  return it == order.end() ? -1 : (it - order.begin()) + 1;
}

TORVPageItemID TestIndex::GetRecordIDByRecNo(std::int32_t, std::int64_t recNo) {
  // The bounds check of at() throws std::out_of_range for a number past the end. It also catches
  // 0, because -1 converts to a huge unsigned index.
  return SlotToID(Order().at(recNo - 1));
}

void TestIndex::ApplyDistinctToRecordBitmap(std::int32_t, TORVRecordBitmap&, std::int32_t) { NotInTestEngine(); }
TORVBTreeSearchInfo* TestIndex::CreateSearchInfo() { NotInTestEngine(); }
void TestIndex::FreeSearchInfo(TORVBTreeSearchInfo*& searchInfo) { searchInfo = nullptr; }
bool TestIndex::FindRecord(std::int32_t, bool, bool, TORVScanSearchCondition*, TORVScanSearchCondition*,
                           std::uint8_t*, TORVPageItemID&, TORVBTreeSearchInfo*) {
  NotInTestEngine();
}

// Uses the same inverted pairs as Order(), so "lower" means earlier in the index: on a descending
// column 9 compares lower than 5. The field count is ignored, since only the first column takes
// part.
std::int32_t TestIndex::CompareRecordBuffersByIndex(const std::uint8_t* buffer1, const std::uint8_t* buffer2,
                                                    std::int32_t) {
  auto a = Key(buffer1);
  auto b = Key(buffer2);
  auto ka = std::make_pair(!a.first, a.second);
  auto kb = std::make_pair(!b.first, b.second);
  return ka < kb ? -1 : kb < ka ? 1 : 0;
}

std::int32_t TestIndex::CompareConditions(const TORVScanSearchCondition&, const TORVScanSearchCondition&) {
  NotInTestEngine();
}
std::int64_t TestIndex::GetApproxRangeRecordCount(std::int32_t, std::int64_t, TORVScanSearchCondition*,
                                                  TORVScanSearchCondition*) {
  NotInTestEngine();
}

// Must run before the record is stored, or it would find the record itself as a duplicate. Null
// keys never conflict, not even with each other.
bool TestIndex::CanInsertRecord(std::int32_t, const std::uint8_t* recordBuffer) {
  if (!FIndexDef->FUnique && !FIndexDef->FPrimary) return true;
  auto key = Key(recordBuffer);
  if (key.first) return true;
  for (std::int64_t slot : Order())
    if (Key(Records().Slots[slot]->data()) == key) return false;
  return true;
}

bool TestIndex::CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecordBuffer,
                                const std::uint8_t* newRecordBuffer) {
  // An unchanged key has to be accepted first, because the stored old record would otherwise count
  // as its own duplicate. Changing 5 to 7 goes on to look for another 7.
  return Key(oldRecordBuffer) == Key(newRecordBuffer) || CanInsertRecord(sessionID, newRecordBuffer);
}

void TestIndex::InsertRecord(TORVCursor*) {
  Count("insert");
  // The count was raised just before, so an index gets root page 1001 on its first insert and 1002
  // on its second. The numbers begin again once Calls() is cleared.
  FIndexDef->FRootPageNo = 1000 + Calls()["insert:" + FIndexDef->FName];
}
void TestIndex::DeleteRecord(TORVCursor*) { Count("delete"); }
void TestIndex::UpdateRecord(TORVCursor*, bool) { Count("update"); }
void TestIndex::GetRecordIDByIndexPosition(std::int32_t, const TORVKeyPath&, TORVPageItemID&) { NotInTestEngine(); }

// --- Table and database data -------------------------------------------------------------

void TestTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TestRecordManager>();
  // The record size comes from the field definitions, so the field manager must exist by now.
  FRecordManager->FRecordBufferSize = FFieldManager->FFieldDefs->GetMemoryRecordBufferSize();
}

// The order matters: the record manager takes its record size from the field manager, and the test
// indexes reach records through the record manager, so indexes are created last.
void TestTableData::CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs, TORVConstraintDefs& constraintDefs,
                                TORVIndexDefs& indexDefs) {
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager();
  FIndexManager->CreateIndexesByIndexDefs(&cursor);
}

// Counts all slots, deleted ones included, because bitmap numbers are slot numbers and the highest
// slot must still fit.
std::int64_t TestTableData::GetBitmapRecordCount(std::int32_t) { return Records().Size(); }

void TestTableData::WriteBLOBFieldToRecordBuffer(TORVCursor&, std::int32_t, TORVStream&) { NotInTestEngine(); }
std::unique_ptr<TORVStream> TestTableData::InternalCreateBlobStream(TORVCursor&, bool, TORVBLOBOpenMode, std::int32_t) {
  NotInTestEngine();
}
void TestTableData::GetDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*, const std::uint8_t*) {
  NotInTestEngine();
}
void TestTableData::SetDirectBlobData(TORVCursor&, std::int32_t, const std::uint8_t*, const std::uint8_t*,
                                      std::uint8_t*) {
  NotInTestEngine();
}
void TestTableData::FreeDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*&, std::uint8_t*, std::uint8_t*) {
  NotInTestEngine();
}

// The record is stored first because AddRecord fills in CurrentRecordID, which the index manager
// can then see on the cursor. Unique keys are not checked here; InternalPost runs the constraint
// check beforehand.
bool TestTableData::InsertRecord(TORVCursor& cursor) {
  if (!Records().AddRecord(SessionOf(cursor), cursor.FCurrentRecordBuffer, cursor.CurrentRecordID)) return false;
  FIndexManager->InsertRecord(cursor);
  return true;
}

bool TestTableData::DeleteRecord(TORVCursor& cursor) {
  // The indexes are told while the record is still in its slot; after the removal its old key
  // could no longer be read from there.
  FIndexManager->DeleteRecord(cursor);
  return Records().DeleteRecord(SessionOf(cursor), cursor.CurrentRecordID);
}

// The index manager is called on both sides of the store, with true while the old record is in its
// slot and false once the new one is. If the slot does not exist, the second call is left out.
bool TestTableData::UpdateRecord(TORVCursor& cursor) {
  FIndexManager->UpdateRecord(cursor, true);
  if (!Records().UpdateRecord(SessionOf(cursor), cursor.FCurrentRecordBuffer, cursor.CurrentRecordID)) return false;
  FIndexManager->UpdateRecord(cursor, false);
  return true;
}

void TestTableData::InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) {
  std::int64_t seen = 0;
  // The number counts existing slots only, from 1: with slot 1 deleted, record 2 is slot 2. A
  // number out of range leaves CurrentRecordID unchanged.
  for (std::int64_t slot = 0; slot < Records().Size(); ++slot)
    if (Records().Exists(slot) && ++seen == recNo) cursor.CurrentRecordID = SlotToID(slot);
}

// Reverses InternalSetRecNo by counting the live slots up to and including the current one. Both
// go by slot order, even when the cursor has an index. A deleted current record gives -1.
std::int64_t TestTableData::InternalGetRecNo(TORVCursor& cursor) {
  std::int64_t current = IDToSlot(cursor.CurrentRecordID);
  if (!Records().Exists(current)) return -1;
  std::int64_t rank = 0;
  for (std::int64_t slot = 0; slot <= current; ++slot) rank += Records().Exists(slot) ? 1 : 0;
  return rank;
}

std::int64_t TestTableData::InternalGetRecordCount(TORVCursor&) { return Records().FRecordCount; }

std::vector<std::int64_t> TestTableData::OrderFor(const TORVCursor& cursor) {
  // An index ID of -1 means natural order. The cast holds because TestServices registers the
  // factory that builds each index as a TestIndex.
  if (cursor.FIndexID != -1) return static_cast<TestIndex*>(FIndexManager->OpenIndex(cursor.FIndexID))->Order();
  std::vector<std::int64_t> order;
  for (std::int64_t slot = 0; slot < Records().Size(); ++slot)
    if (Records().Exists(slot)) order.push_back(slot);
  return order;
}

// Scans the cursor's order for the next record that passes each given test, and writes
// foundRecordID only on success. The cursor's own position is not moved; that is left to the
// caller.
bool TestTableData::FindRecord(TORVCursor& cursor, TORVBaseExpression* expression, bool forceFillWholeBitmap,
                               TORVRecordBitmap* bitmap, TORVPageItemID& foundRecordID, bool goForward, bool restart,
                               TORVScanSearchCondition* keyCondition) {
  auto order = OrderFor(cursor);
  // The cursor's record can be longer than the stored one, as TestCursor adds bytes after the
  // fields. The scratch buffer fits the larger of both, and the extra bytes stay zero.
  std::vector<std::uint8_t> buffer(std::max(cursor.FRecordBufferSize, Records().FRecordBufferSize));
  std::uint8_t* saved = cursor.FCurrentRecordBuffer;
  auto passes = [&](std::int64_t slot) {
    std::memcpy(buffer.data(), Records().Slots[slot]->data(), Records().FRecordBufferSize);
    // IsRecordVisible looks at the cursor, so the scratch copy is put in place of its buffer for
    // that call and taken out right after. The record the caller has in its own buffer is not
    // overwritten.
    cursor.FCurrentRecordBuffer = buffer.data();
    bool ok = IsRecordVisible(cursor);
    cursor.FCurrentRecordBuffer = saved;
    if (ok && expression) {
      expression->AssignCursorBuffer(buffer.data(), false);
      ok = expression->GetResult();
    }
    if (ok && keyCondition) {
      // The key condition names its own index, which need not be the cursor's. The result is
      // relative to index order, so on a descending column scGreater selects smaller values.
      std::int32_t c = FIndexManager->OpenIndex(keyCondition->IndexID)
                           ->CompareRecordBuffersByIndex(buffer.data(), keyCondition->KeyRecordBuffer,
                                                         keyCondition->KeyFieldCount);
      switch (keyCondition->Condition) {
        case scEqual: ok = c == 0; break;
        case scLower: ok = c < 0; break;
        case scGreater: ok = c > 0; break;
        case scLowerEqual: ok = c <= 0; break;
        case scGreaterEqual: ok = c >= 0; break;
        default: break;
      }
    }
    return ok;
  };
  // Index-based bitmaps number by index positions, which the test index
  // does not have.
  bool useBits = bitmap && !expression && !keyCondition && cursor.FIndexID == -1;
  // A filled bitmap is reused until it is outdated, unless the caller asks for a complete refill.
  if (useBits && (forceFillWholeBitmap || !bitmap->FActive || bitmap->GetOutdated())) {
    InitRecordBitmap(*bitmap, cursor.FIndexID);
    bitmap->SetSize(Records().Size());
    for (std::int64_t slot : order)
      if (passes(slot)) bitmap->ShowRecord(SlotToID(slot));
    bitmap->FActive = true;
  }
  auto size = static_cast<std::int64_t>(order.size());
  std::int64_t position = goForward ? -1 : size;
  // A continued search starts at the current record, and the loop steps before its first test, so
  // that record is not found again. If it was deleted, the position is size: forward finds
  // nothing, backward begins at the last record.
  if (!restart) position = std::find(order.begin(), order.end(), IDToSlot(cursor.CurrentRecordID)) - order.begin();
  for (position += goForward ? 1 : -1; position >= 0 && position < size; position += goForward ? 1 : -1) {
    std::int64_t slot = order[position];
    if (useBits ? bitmap->IsRecordVisible(SlotToID(slot)) : passes(slot)) {
      foundRecordID = SlotToID(slot);
      return true;
    }
  }
  return false;
}

TORVTableData* TestDatabaseData::CreateTableData(TORVCursor& cursor) {
  auto tableData = std::make_unique<TestTableData>(this);
  tableData->FTableName = cursor.FTableName;
  // Ownership moves into AddTableData; the caller gets a plain pointer that it must not delete.
  return AddTableData(std::move(tableData));
}

// --- Cursor -------------------------------------------------------------------------------

TestCursor::TestCursor(TestDatabaseData& database, TORVBaseSession& session, const std::string& tableName)
    : FDatabaseData(database) {
  FSession = &session;
  FTableName = tableName;
}

TestCursor::~TestCursor() { CloseTable(); }

void TestCursor::CreateTable(TORVFieldDefs& fieldDefs, TORVIndexDefs& indexDefs, TORVConstraintDefs& constraintDefs) {
  // Creates the table without opening it: FTableData stays null until OpenTableByFieldDefs runs.
  FDatabaseData.FindOrCreateTableData(*this)->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
}

// The passed definitions are ignored; the cursor takes its definitions from the table, which must
// have been created in the same database object.
void TestCursor::OpenTableByFieldDefs(TORVFieldDefs&, TORVIndexDefs&, TORVConstraintDefs&) {
  FTableData = static_cast<TestTableData*>(FDatabaseData.FindTableData(*this));
  if (!FTableData)
    throw EORVException(ORVErTableNotFoundInOpenTableByFieldDefs, "Table not found, table name = %s", {FTableName});
  FTableData->OpenTable(*this);
  FIsOpen = true;
  // Sets the record geometry, so it has to come before the record buffer is allocated.
  InternalInitFieldDefs();
  FRecordBitmap = std::make_unique<TORVRecordBitmap>(FTableData);
  Buffer = AllocateRecordBuffer();
  FCurrentRecordBuffer = Buffer;
  // Positions before the first record without reading one, so the buffer holds no record until the
  // first navigation call.
  InternalFirst();
}

void TestCursor::InternalInitFieldDefs() {
  auto defs = std::make_shared<TORVFieldDefs>();
  defs->Assign(*FTableData->FFieldManager->FFieldDefs);
  defs->RecalcFieldOffsets();
  auto visible = std::make_shared<TORVFieldDefs>();
  visible->Assign(*defs);
  // Visible field i refers to field i of FFieldDefs, so both lists number the fields alike after
  // opening.
  for (std::int32_t i = 0; i < visible->GetCount(); ++i) visible->GetFieldDef(i)->FFieldNoReference = i;
  FFieldDefs = std::move(defs);
  FVisibleFieldDefs = std::move(visible);
  FIndexDefs = std::make_unique<TORVIndexDefs>();
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
  auto constraints = std::make_shared<TORVConstraintDefs>();
  constraints->Assign(*FTableData->FConstraintManager->FConstraintDefs);
  FConstraintDefs = std::move(constraints);
  FTableData->InitCursor(*this);
  // The end of the fields must be saved here, because FRecordSize is overwritten below with the
  // full length.
  std::int32_t fieldsEnd = FRecordSize;
  FBookmarkOffset = FKeyOffset = fieldsEnd;
  // If the fields end at 20, the bookmark and key offsets are 20, the key buffer takes 26 bytes
  // and the whole record 27.
  FKeyBufferSize = fieldsEnd + 6;
  FRecordSize = FCalculatedFieldsOffset = FRecordBufferSize = fieldsEnd + 7;
}

void TestCursor::CloseTable() {
  if (FTableData) FTableData->CloseTable(*this);
  FTableData = nullptr;
  FIsOpen = false;
  FreeRecordBuffer(Buffer);
  // Opening made this point at the same memory as Buffer, which has just been freed, so it must
  // not be kept.
  FCurrentRecordBuffer = nullptr;
}

void TestCursor::AddIndex(TORVIndexDef& indexDef) {
  FTableData->AddIndex(indexDef, this);
  // FIndexDefs is the cursor's own copy and does not follow the table, so each index change copies
  // it again. Other open cursors keep their older copy.
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void TestCursor::DeleteIndex(const std::string& name) {
  // The name is looked up in the table's definitions, not in the cursor's copy, which may lag
  // behind changes made through another cursor.
  TORVIndexDef* def = FTableData->FIndexManager->FIndexDefs->GetIndexDefByName(name);
  if (!def) throw EORVException(ORVErCannotDeleteIndexNotFound, "Cannot delete index '%s'. Index not found", {name});
  FTableData->DeleteIndex(def->FObjectID, this);
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void TestCursor::FindOrCreateIndex(const TStrings& fieldNamesList, const TStrings& ascDescList, std::string& indexName,
                                   bool& isCreated, const TStrings& caseSensitivityList) {
  FTableData->FindOrCreateIndex(*this, fieldNamesList, indexName, isCreated, caseSensitivityList, ascDescList);
  FIndexDefs->Assign(*FTableData->FIndexManager->FIndexDefs);
}

void TestCursor::InternalInitRecord(std::uint8_t* recordBuffer, bool insertMode) {
  // Key buffers end at the bookmark: only the null flags and fields.
  std::memset(recordBuffer, 0, FBookmarkOffset);
  // The memset also wiped the null flags, so marking the fields null has to come after it, and
  // default values after that.
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) SetNullFlag(true, i, recordBuffer);
  if (insertMode) FTableData->FFieldManager->ApplyDefaultValuesToRecordBuffer(FSession, recordBuffer);
}

// An exception from the autoincrement or constraint step becomes error code -8 with its message,
// and nothing is stored. A failed store gives -1 for an insert and -2 for an update.
void TestCursor::InternalPost(bool toInsert) {
  FErrorCode = 0;
  try {
    // Autoincrement values are filled in first so that the constraints check the record as it will
    // be stored.
    if (toInsert) FTableData->FFieldManager->ApplyAutoincsToRecordBuffer(FSession, FCurrentRecordBuffer);
    FTableData->FConstraintManager->CheckConstraints(SessionOf(*this), FCurrentRecordBuffer, true, true,
                                                     CurrentRecordID, toInsert, FEditRecordBuffer);
  } catch (const EORVException& e) {
    FErrorCode = -8;
    FErrorMessage = e.Message();
    return;
  }
  if (toInsert)
    FErrorCode = FTableData->InsertRecord(*this) ? 0 : -1;
  else
    FErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
}

void TestCursor::InternalDelete() { FErrorCode = FTableData->DeleteRecord(*this) ? 0 : -3; }

void TestCursor::ActivateFilters(const std::string& filterText, TORVParseOptions options) {
  auto expression = CreateExpression();
  expression->ParseForFilter(this, filterText, options);
  // The old filter is replaced only after parsing succeeded; a parse that throws leaves it active.
  // The bitmap was filled under the old filter and is therefore disabled.
  FFilterExpression = std::move(expression);
  DisableRecordBitmap();
}

bool TestCursor::Locate(const std::string& keyFields, const Variant& keyValues, TORVParseOptions options) {
  auto expression = CreateExpression();
  expression->ParseForLocate(this, keyFields, keyValues, options);
  // The expression lives only for this call, so the search must be finished when Locate returns.
  return FTableData->Locate(*this, expression.get());
}

std::int64_t TestCursor::LastAutoincValue(std::int32_t fieldNo) {
  return FTableData->FFieldManager->GetLastAutoinc(FSession, fieldNo);
}

bool TestCursor::CheckConstraints(bool toInsert) {
  // Passes false where InternalPost passes true and hands the result back, without setting
  // FErrorCode or FErrorMessage itself.
  return FTableData->FConstraintManager->CheckConstraints(SessionOf(*this), FCurrentRecordBuffer, true, false,
                                                          CurrentRecordID, toInsert, FEditRecordBuffer);
}

// --- Expressions -------------------------------------------------------------------------

std::map<std::string, TestExpression::Predicate>& TestExpression::Filters() {
  // Unlike the call counts, this map is not emptied by TestServices, so a registered filter stays
  // for the rest of the process.
  static std::map<std::string, Predicate> filters;
  return filters;
}

void TestExpression::ParseForFilter(TORVCursor* cursor, const std::string& filterText, TORVParseOptions options) {
  if (filterText.empty()) throw EORVException(ORVErBlankSQLCommandInParseForFilter, "Blank SQL command");
  // The whole text is the key and must match exactly; nothing is parsed. The predicate is copied
  // below, so later changes to the map do not affect this expression.
  auto it = Filters().find(filterText);
  if (it == Filters().end()) throw EORVException(2, "Unknown test filter %s", {filterText});
  FCursor = cursor;
  FPredicate = it->second;
  FOptions = options;
}

void TestExpression::ParseForLocate(TORVCursor* cursor, const std::string& keyFields, const Variant& keyValues,
                                    TORVParseOptions options) {
  FCursor = cursor;
  FOptions = options;
  std::int32_t fieldNo = cursor->FFieldDefs->GetDefNumberByName(keyFields);
  std::int32_t wanted = keyValues.AsInteger();
  const TORVFieldDefs* defs = cursor->FFieldDefs.get();
  // An empty optional never equals a number, so null fields do not match, not even when 0 is
  // wanted. The definitions are captured as a plain pointer, so the cursor must keep them while
  // the predicate is in use.
  FPredicate = [defs, fieldNo, wanted](const std::uint8_t* buffer) { return IntField(*defs, fieldNo, buffer) == wanted; };
}

bool TestExpression::ParseForDefaultValueExpression(const std::string& text) {
  if (text != "=NEXT") return false;
  FCounter = &TestServices::DefaultCounter();
  return true;
}

TORVVariant* TestExpression::GetValue(bool) {
  // A default takes precedence over a predicate, and each call advances the shared counter: after
  // a reset the first value is 1, then 2. The returned pointer refers to FValue, which the next
  // call overwrites.
  if (FCounter) {
    FValue.SetDataAsSignedInt32(static_cast<std::int32_t>(++*FCounter));
    return &FValue;
  }
  if (!FPredicate) return nullptr;
  FValue.SetDataAsBoolean(FPredicate(FBuffer));
  return &FValue;
}

bool TestExpression::GetResult() {
  // An expression parsed as a default has no predicate and also ends here; its value is available
  // only through GetValue.
  if (!FPredicate) throw EORVException(ORVErValueNullInGetResult, "Value is Null");
  return FPredicate(FBuffer);
}

std::int64_t& TestServices::DefaultCounter() {
  static std::int64_t counter = 0;
  return counter;
}

// Starts each scope with empty call counts and a counter of 0, so expectations do not depend on
// tests that ran earlier.
TestServices::TestServices() {
  SetExpressionServices({[] { return std::make_unique<TestExpression>(); },
                         [](const TORVVariant& value) {
                           return value.IsStringDataType() && value.AsAnsiString().starts_with("=");
                         }});
  SetRecordIndexFactory([](TORVBaseIndexManager& manager) { return std::make_unique<TestIndex>(manager); });
  TestIndex::Calls().clear();
  DefaultCounter() = 0;
}

// Clears the registrations instead of restoring previous ones, so scopes must not be nested: the
// inner one would leave the outer without services.
TestServices::~TestServices() {
  SetExpressionServices({});
  SetRecordIndexFactory({});
}

}  // namespace enginetest
