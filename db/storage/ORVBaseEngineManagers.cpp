/*
 * Holds the parts of a table that sit around its records: the decision on where a navigation step
 * starts, the field manager and the index manager. The field manager loads definitions, converts
 * records between disk and memory layout, and fills defaults and auto-increment values from one
 * counter slot per field. The index manager keeps a list of definitions and a separate list of
 * open index objects, which it creates on demand through a factory that must be set beforehand.
 * Record changes are passed on to every defined index, whose root page and table state are then
 * copied back or advanced in the definition. Temporary indexes whose state lags behind the table
 * are rebuilt by SynchronizeTemporaryIndexes.
 */
#include "db/storage/ORVBaseEngineManagers.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVBaseEngineFields.h"
#include "db/storage/ORVBaseSession.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

// --- Navigation ------------------------------------------------------------------------

bool ORVNavigationStart(TORVNavigationInfo& info, std::int64_t recordCount, int& edge) {
  // Returns false when the answer is already in info.GetRecordResult. On true, edge tells where to
  // go: -1 continues from the current record, 0 takes the first record, 1 the last.
  info.GetRecordResult = grrOK;
  edge = -1;
  // An empty table answers grrEOF for every mode, backward steps included.
  if (recordCount == 0) {
    info.GetRecordResult = grrEOF;
    return false;
  }
  if (!info.FirstPosition && !info.LastPosition) return true;
  // When both position flags are set, FirstPosition wins.
  const bool last = !info.FirstPosition;
  // At an edge there is no current record, so grmCurrent is an error. Standing at the first
  // position, grmPrior yields grrBOF and grmNext leads to edge 0; at the last position, grmNext
  // yields grrEOF and grmPrior leads to edge 1.
  if (info.GetRecordMode == grmCurrent)
    info.GetRecordResult = grrError;
  else if (info.GetRecordMode == (last ? grmNext : grmPrior))
    info.GetRecordResult = last ? grrEOF : grrBOF;
  else
    edge = last ? 1 : 0;
  return info.GetRecordResult == grrOK;
}

// --- TORVBaseFieldManager ------------------------------------------------------------

TORVBaseFieldManager::TORVBaseFieldManager(TORVTableData* tableData)
    : FFieldDefs(std::make_unique<TORVFieldDefs>()), FTableData(tableData) {}

TORVBaseFieldManager::~TORVBaseFieldManager() = default;

// The order matters: the shared copy describes the old definitions and goes first, and the
// counters come last because they are sized and seeded from the new ones. Counters saved earlier
// are lost here, so LoadMostUpdated has to run after this call.
void TORVBaseFieldManager::LoadMetadata(TStream& stream) {
  ForgetSharedFieldDefs();
  FFieldDefs->LoadFromStream(stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TORVBaseFieldManager::SaveMetadata(TStream& stream) const { FFieldDefs->SaveToStream(stream); }

// Builds an independent copy of the definitions on first use and hands out the same one until it
// is forgotten. Callers must cope with a null result, which means that some field has a default
// expression.
std::shared_ptr<const TORVFieldDefs> TORVBaseFieldManager::SharedFieldDefs() {
  if (FSharedFieldDefs) return FSharedFieldDefs;
  const std::int32_t count = FFieldDefs->GetCount();
  // This answer is not cached, so a table with such a field is scanned again on each call.
  for (std::int32_t i = 0; i < count; ++i)
    if (FFieldDefs->GetFieldDef(i)->FDefaultValueExpr) return nullptr;
  auto copy = std::make_shared<TORVFieldDefs>();
  copy->AssignDistinct(*FFieldDefs);
  copy->RecalcFieldOffsets();
  // Each field of the copy refers to its own position, so the copy maps one to one onto the
  // physical fields.
  for (std::int32_t i = 0; i < count; ++i) copy->GetFieldDef(i)->FFieldNoReference = i;
  // The copy is published only once complete; a throw on the way leaves the cache empty, and the
  // next call starts over.
  FSharedFieldDefs = std::move(copy);
  return FSharedFieldDefs;
}

// Reads a 4-byte count followed by that many 8-byte counters, then moves `offset` past them: three
// counters take 4 + 24 = 28 bytes. On a throw `offset` and the counters are unchanged.
void TORVBaseFieldManager::LoadMostUpdated(const std::uint8_t* buffer, std::int32_t bufferSize,
                                           std::int32_t& offset) {
  std::int32_t count = 0;
  if (offset < 0 || bufferSize - offset < 4)
    throw EORVException(ORVErCannotReadAutoIncrementValues, "Cannot read the auto-increment values");
  std::memcpy(&count, buffer + offset, 4);
  // Dividing the remaining bytes avoids an overflow that 8 * count could cause with a bad count.
  // With 28 bytes left, at most (28 - 4) / 8 = 3 counters are accepted.
  if (count < 0 || count > (bufferSize - offset - 4) / 8)
    throw EORVException(ORVErCannotReadAutoIncrementValues, "Cannot read %d auto-increment values", {count});
  // The length comes from the buffer, not from the field list. The methods that take a field
  // number therefore check it against this vector as well.
  FLastAutoIncValues.assign(count, 0);
  if (count > 0) std::memcpy(FLastAutoIncValues.data(), buffer + offset + 4, 8 * static_cast<std::size_t>(count));
  offset += 4 + 8 * count;
}

// Writes the layout that LoadMostUpdated reads, so MostUpdatedSize() has to equal 4 + 8 * count.
// Nothing is written and `offset` stays put when the room is too small.
void TORVBaseFieldManager::SaveMostUpdated(std::uint8_t* buffer, std::int32_t bufferSize,
                                           std::int32_t& offset) const {
  auto count = static_cast<std::int32_t>(FLastAutoIncValues.size());
  if (offset < 0 || bufferSize - offset < MostUpdatedSize())
    throw EORVException(ORVErCannotWriteAutoIncrementValues, "Cannot write %d auto-increment values", {count});
  std::memcpy(buffer + offset, &count, 4);
  if (count > 0) std::memcpy(buffer + offset + 4, FLastAutoIncValues.data(), 8 * static_cast<std::size_t>(count));
  offset += MostUpdatedSize();
}

// Every field gets a slot, auto-increment or not, so that a field number indexes the vector
// directly. The initial value counts as already used: with 10 and an increment of 5, the first
// number handed out is 15.
void TORVBaseFieldManager::InitLastAutoIncValues() {
  FLastAutoIncValues.assign(FFieldDefs->GetCount(), 0);
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (def.IsAutoinc()) FLastAutoIncValues[i] = def.FAutoincInitialValue;
  }
}

// Converts in either direction by moving each field from one layout's offset to the other's. The
// destination is cleared before the source is read, so the two buffers must not overlap.
void TORVBaseFieldManager::CopyRecord(const std::uint8_t* source, bool fromDisk, std::uint8_t* dest) const {
  // The size is that of the destination layout: memory when coming from disk, disk otherwise.
  std::memset(dest, 0, fromDisk ? FFieldDefs->GetMemoryRecordBufferSize() : FFieldDefs->GetDiskRecordBufferSize());
  std::memcpy(dest, source, FFieldDefs->NullFlagsSize());
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    std::int32_t sourceOffset = fromDisk ? def.FDiskOffset : def.FMemoryOffset;
    std::int32_t destOffset = fromDisk ? def.FMemoryOffset : def.FDiskOffset;
    // The disk size is used both ways. Any bytes that a field has beyond it in memory are not
    // saved and come back as zeros from the memset.
    std::memcpy(dest + destOffset, source + sourceOffset, def.FDiskDataSize);
  }
}

void TORVBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const std::uint8_t* diskRecordBuffer,
                                                             std::uint8_t* memRecordBuffer) const {
  CopyRecord(diskRecordBuffer, true, memRecordBuffer);
}

void TORVBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const std::uint8_t* memRecordBuffer,
                                                             std::uint8_t* diskRecordBuffer) const {
  CopyRecord(memRecordBuffer, false, diskRecordBuffer);
}

// Compares the null flags and then the disk-sized part of each field, so gaps and memory-only
// bytes do not matter. Bytes under a null flag are still compared, so two null fields with
// different leftovers make the records differ.
bool TORVBaseFieldManager::CompareRecordBuffers(const std::uint8_t* recordBuffer1,
                                                const std::uint8_t* recordBuffer2) const {
  if (std::memcmp(recordBuffer1, recordBuffer2, FFieldDefs->NullFlagsSize()) != 0) return false;
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (std::memcmp(recordBuffer1 + def.FMemoryOffset, recordBuffer2 + def.FMemoryOffset, def.FDiskDataSize) != 0)
      return false;
  }
  return true;
}

// Stops at the first BLOB field, so the block size is checked for that field only.
bool TORVBaseFieldManager::BlobFieldsPresent() const {
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (!IsBLOBFieldType(def.FBaseFieldType)) continue;
    if (def.FBLOBBlockSize <= 0)
      throw EORVException(ORVErBLOBBlockSize0Field, "BLOB block size should be > 0 for field %s", {def.FName});
    return true;
  }
  return false;
}

// Advances the table-wide counter and returns the new value. The counter is written only at the
// end, so an exceeded maximum leaves it where it was and the next call fails the same way.
std::int64_t TORVBaseFieldManager::GetNextAutoincVal(std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs->GetCount())
    throw EORVException(ORVErAutoincFieldNoOutOfRange, "Field #%d not found", {fieldNo});
  if (fieldNo >= static_cast<std::int32_t>(FLastAutoIncValues.size()))
    throw EORVException(ORVErAutoincFieldNoWithoutCounter, "Field #%d not found", {fieldNo});
  const TORVFieldDef& def = *FFieldDefs->GetFieldDef(fieldNo);
  // An increment of 0 is taken as 1, otherwise the same number would be returned forever.
  std::int64_t increment = def.FAutoincIncrement == 0 ? 1 : def.FAutoincIncrement;
  std::int64_t next = 0;
  // A counter that would leave its column's type (Int64 for the widest)
  // has passed every maximum, set or not: the column could only store it
  // as its low bytes, a number handed out before.
  const TORVIntegerRange range = IntegerRangeOf(def.FBaseFieldType);
  // The overflow test must come first: it fills `next`, and only without overflow is that value
  // worth comparing. In a column whose range ends at 127, a counter of 127 and an increment of 1
  // give 128, which is outside.
  const bool outside = __builtin_add_overflow(FLastAutoIncValues[fieldNo], increment, &next) ||
                       next < range.Min || next > range.Max;
  // A maximum of 0 means that none is set. With a maximum of 100, a counter of 98 and an increment
  // of 5, 103 exceeds it and either raises the error or starts a new cycle.
  if (outside || (def.FAutoincMaxValue != 0 && next > def.FAutoincMaxValue)) {
    if (!def.FAutoincCycled)
      throw EORVException(ORVErAutoincMaxValueExceededField, "Autoinc max value exceeded for field '%s'", {def.FName});
    // A new cycle hands out the minimum itself, not the minimum plus the increment.
    next = def.FAutoincMinValue;
  }
  FLastAutoIncValues[fieldNo] = next;
  return next;
}

// Files the value in the session under the field's object ID, the key by which GetLastAutoinc
// finds it again. Without a session there is nothing to remember.
void TORVBaseFieldManager::RememberLastValue(TORVBaseSession* session, std::int32_t fieldNo, std::int64_t value) {
  if (!session) return;
  session->SetObject(
      std::make_unique<TORVSessionNamedObjectSequenceValue>(FFieldDefs->GetFieldDef(fieldNo)->FObjectID, value));
}

std::int64_t TORVBaseFieldManager::GetNextAutoinc(TORVBaseSession* session, std::int32_t fieldNo) {
  std::int64_t value = GetNextAutoincVal(fieldNo);
  RememberLastValue(session, fieldNo, value);
  return value;
}

// Looks first for the value that this session got or inserted itself, and only then at the table's
// counter. A field that is not auto-increment, or that has no counter slot, gives 0.
std::int64_t TORVBaseFieldManager::GetLastAutoinc(TORVBaseSession* session, std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs->GetCount())
    throw EORVException(ORVErAutoincFieldNoOutOfRange, "Field #%d not found", {fieldNo});
  const TORVFieldDef& def = *FFieldDefs->GetFieldDef(fieldNo);
  if (session) {
    if (auto* value = dynamic_cast<TORVSessionNamedObjectSequenceValue*>(session->GetObjectByID(def.FObjectID)))
      return value->FValue;
    // With several users the table's counter may have been moved by another session, so it is not
    // offered as this session's last value.
    if (session->FMultiUser)
      throw EORVException(ORVErNoSequenceLastValueSessionSequenceCall,
                          "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", {def.FName});
  }
  return def.IsAutoinc() && fieldNo < static_cast<std::int32_t>(FLastAutoIncValues.size())
             ? FLastAutoIncValues[fieldNo]
             : 0;
}

// Moves the counter up to an explicitly inserted value and never down. With a counter of 10,
// inserting 25 makes 26 the next number at an increment of 1, while inserting 7 changes nothing. A
// field without a slot is ignored, not refused.
void TORVBaseFieldManager::UpdateLastAutoinc(TORVBaseSession* session, std::int32_t fieldNo,
                                             std::int64_t insertedValue) {
  if (fieldNo < 0 || fieldNo >= static_cast<std::int32_t>(FLastAutoIncValues.size())) return;
  if (insertedValue <= FLastAutoIncValues[fieldNo]) return;
  FLastAutoIncValues[fieldNo] = insertedValue;
  RememberLastValue(session, fieldNo, insertedValue);
}

// Gives each null auto-increment field its next number, while a value supplied by the caller goes
// to UpdateLastAutoinc instead. Counters advance as the loop goes, so a throw at a later field
// does not give back numbers already drawn.
void TORVBaseFieldManager::ApplyAutoincsToRecordBuffer(TORVBaseSession* session, std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (!def.IsAutoinc()) continue;
    std::uint8_t* field = recordBuffer + def.FMemoryOffset;
    // The limit of 8 keeps the copies inside the 64-bit `value`, whatever size the definition
    // states.
    auto size = static_cast<std::size_t>(std::clamp(def.FMemoryDataSize, 0, 8));
    if (CheckNullFlag(i, recordBuffer)) {
      std::int64_t value = GetNextAutoinc(session, i);
      // Copies the leading bytes of the integer, which are its low bytes on a little-endian
      // machine: a 2-byte column takes the first two.
      std::memcpy(field, &value, size);
      SetNullFlag(false, i, recordBuffer);
    } else {
      std::int64_t value = 0;
      std::memcpy(&value, field, size);
      UpdateLastAutoinc(session, i, value);
    }
  }
}

// Writes defaults without looking at the null flags, so a value already in the buffer is replaced.
// It therefore belongs before the caller's own values are filled in.
void TORVBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TORVBaseSession* /*session*/, std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    // Fields skipped here keep whatever the buffer holds, null flag included.
    if (IsBLOBFieldType(def.FBaseFieldType) || def.FDefaultValue.IsNull()) continue;
    if (def.FDefaultValueExpr) {
      // A default that evaluates to null leaves the field null.
      if (TORVVariant* value = def.FDefaultValueExpr->GetValue(true)) StoreValueInField(*value, def, i, recordBuffer);
    } else {
      StoreValueInField(def.FDefaultValue, def, i, recordBuffer);
    }
  }
}

// --- TORVIndex ----------------------------------------------------------------------

TORVIndex::TORVIndex(TORVBaseIndexManager* indexManager)
    : FIndexDef(std::make_unique<TORVIndexDef>()), FIndexManager(indexManager) {}

TORVIndex::~TORVIndex() = default;

// The base version only takes over the definition. The address test avoids assigning the
// definition to itself when an index is passed its own.
void TORVIndex::CreateIndex(TORVCursor* /*cursor*/, const TORVIndexDef& indexDef) {
  if (&indexDef != FIndexDef.get()) FIndexDef->Assign(indexDef);
}

void TORVIndex::OpenIndex(const TORVIndexDef& indexDef) {
  if (&indexDef != FIndexDef.get()) FIndexDef->Assign(indexDef);
}

namespace {
// A static inside a function is built on first use, so the factory can be set from another file's
// static initializer whatever the order of start-up.
TORVRecordIndexFactory& RecordIndexFactory() {
  static TORVRecordIndexFactory factory;
  return factory;
}
}  // namespace

// Must run before the first index is created or opened, since NewRecordIndex throws while no
// factory is set. Index objects that already exist are not affected.
void SetRecordIndexFactory(TORVRecordIndexFactory factory) { RecordIndexFactory() = std::move(factory); }

// --- TORVBaseIndexManager -------------------------------------------------------------

TORVBaseIndexManager::TORVBaseIndexManager(TORVTableData* tableData, TORVPageManager* tempPageManager)
    : FTableData(tableData),
      FIndexDefs(std::make_unique<TORVIndexDefs>()),
      FPageManager(tableData ? tableData->FPageManager : nullptr),
      FTemporaryPageManager(tempPageManager) {}

// The body runs before the members are destroyed, so the open indexes go while the definitions and
// the other members still exist.
TORVBaseIndexManager::~TORVBaseIndexManager() { FOpenIndexList.clear(); }

// Replaces the definitions only; the indexes themselves are built by CreateIndexesByIndexDefs.
void TORVBaseIndexManager::CreateIndexDefs(const TORVIndexDefs& indexDefs) { FIndexDefs->Assign(indexDefs); }

std::unique_ptr<TORVIndex> TORVBaseIndexManager::NewRecordIndex() {
  if (!RecordIndexFactory()) throw EORVException(ORVErNotImplementedYetInCheckConstraints, "Not implemented yet");
  return RecordIndexFactory()(*this);
}

// Turns a missing ID into an exception, so callers can use the reference without a test.
TORVIndexDef& TORVBaseIndexManager::IndexDefByID(std::int32_t indexID) const {
  auto* def = static_cast<TORVIndexDef*>(FIndexDefs->GetDefByObjectId(indexID));
  if (!def) throw EORVException(ORVErIndexNotFoundInIndexDefByID, "Index not found");
  return *def;
}

// Sends temporary indexes to their own page manager, apart from the table's pages.
TORVPageManager* TORVBaseIndexManager::GetPageManager(const TORVIndex& index) const {
  return index.FIndexDef->FTemporary ? FTemporaryPageManager : FPageManager;
}

void TORVBaseIndexManager::DropTemporaryIndexes(std::int32_t sessionID) {
  // The position advances only when nothing was dropped, because DropIndex removes entry i and the
  // next one moves into its place. Advancing each time would skip the second of two neighbouring
  // temporary indexes.
  for (std::int32_t i = 0; i < FIndexDefs->GetCount();) {
    if (FIndexDefs->GetIndexDef(i)->FTemporary)
      DropIndex(sessionID, FIndexDefs->GetDef(i)->FObjectID);
    else
      ++i;
  }
}

bool TORVBaseIndexManager::IsIndexExists(const TStrings& fieldNames, const TStrings& ascDescList,
                                         const TORVFieldDefs& fieldDefs, std::int32_t sessionID,
                                         const TStrings& caseSensitivityList) const {
  return FIndexDefs->IsIndexExists(&fieldNames, &ascDescList, fieldDefs, sessionID, &caseSensitivityList);
}

std::int32_t TORVBaseIndexManager::FindIndex(const TStrings& fieldNames, const TStrings& ascDescList,
                                             const TORVFieldDefs& fieldDefs, std::int32_t sessionID,
                                             const TStrings& caseSensitivityList) const {
  return FIndexDefs->FindIndex(&fieldNames, &ascDescList, fieldDefs, sessionID, &caseSensitivityList);
}

std::int32_t TORVBaseIndexManager::CreateTemporaryIndex(TORVCursor& cursor, const TStrings& fieldNamesList,
                                                        const TStrings& caseSensitivityList,
                                                        const TStrings& ascDescList) {
  TORVIndexDef def;
  // Draws names until one is not taken by an existing definition.
  do {
    def.FName = GetTemporaryName("TEMPORARY_INDEX_");
  } while (FIndexDefs->GetIndexDefByName(def.FName));
  def.FTemporary = true;
  def.FIndexType = itBTree;
  def.FUnique = false;
  def.FPrimary = false;
  def.AssignByNames(fieldNamesList, ascDescList, caseSensitivityList);
  // The index is tied to the session of the cursor it was made for, the same ID that
  // FindOrCreateIndex searches with.
  def.FSessionID = FTableData->SessionIDOf(&cursor);
  // Marks the index as level with the table, so SynchronizeTemporaryIndexes leaves it alone until
  // the table's state moves on.
  def.FTableState = FTableData->TableState();
  return CreateIndex(&cursor, def);
}

// Returns the ID of an index that fits the columns, directions and case settings, making a
// temporary one if FindIndex answers -1. isCreated tells the caller which of the two happened.
std::int32_t TORVBaseIndexManager::FindOrCreateIndex(TORVCursor& cursor, const TStrings& fieldNamesList,
                                                     bool& isCreated, const TStrings& caseSensitivityList,
                                                     const TStrings& ascDescList) {
  std::int32_t id = FindIndex(fieldNamesList, ascDescList, *cursor.FFieldDefs, FTableData->SessionIDOf(&cursor),
                              caseSensitivityList);
  isCreated = id == -1;
  return isCreated ? CreateTemporaryIndex(cursor, fieldNamesList, caseSensitivityList, ascDescList) : id;
}

// Builds an index for each definition already in the list and keeps the object IDs they carry,
// where CreateIndex would draw new ones. The index objects are temporary and do not enter the open
// list.
void TORVBaseIndexManager::CreateIndexesByIndexDefs(TORVCursor* cursor) {
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    TORVIndexDef& def = *FIndexDefs->GetIndexDef(i);
    auto index = NewRecordIndex();
    index->CreateIndex(cursor, def);
    // Takes back what the index filled in while it was being created, such as its root page, since
    // the object is about to go.
    def.Assign(*index->FIndexDef);
  }
}

TORVIndex* TORVBaseIndexManager::FindOpenIndex(std::int32_t indexID) const {
  for (const auto& index : FOpenIndexList)
    if (index->FIndexDef->FObjectID == indexID) return index.get();
  return nullptr;
}

// Draws an ID, registers a definition and builds the index, returning the ID. The object used for
// building is not kept open; the first OpenIndex makes another from the registered definition.
std::int32_t TORVBaseIndexManager::CreateIndex(TORVCursor* cursor, TORVIndexDef& indexDef) {
  indexDef.FObjectID =
      indexDef.FTemporary ? TORVDatabaseData::GetNewTemporaryObjectId() : FTableData->FDatabaseData->GetNewObjectId();
  auto* copy = static_cast<TORVIndexDef*>(FIndexDefs->InternalAddCreated());
  try {
    // The definition needs its ID before the build starts, because the handler below finds it by
    // that ID.
    copy->Assign(indexDef);
    auto index = NewRecordIndex();
    index->CreateIndex(cursor, indexDef);
    copy->Assign(*index->FIndexDef);
  } catch (...) {
    // Without this a failed build would leave a definition with no index behind it, and the next
    // InsertRecord would try to open it.
    FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(indexDef.FObjectID));
    throw;
  }
  return indexDef.FObjectID;
}

// Returns the open object for this ID or creates one. FOpenIndexList owns it, so the pointer is
// good only until CloseIndex. An index whose opening throws never enters the list.
TORVIndex* TORVBaseIndexManager::OpenIndex(std::int32_t indexID) {
  if (TORVIndex* open = FindOpenIndex(indexID)) return open;
  const TORVIndexDef& def = IndexDefByID(indexID);
  auto index = NewRecordIndex();
  index->OpenIndex(def);
  return FOpenIndexList.emplace_back(std::move(index)).get();
}

// Destroys the open object, which ends the life of pointers that OpenIndex returned for it. An ID
// that is not open is ignored.
void TORVBaseIndexManager::CloseIndex(std::int32_t indexID) {
  std::erase_if(FOpenIndexList, [&](const auto& index) { return index->FIndexDef->FObjectID == indexID; });
}

// The definition goes last because OpenIndex needs it to reach the index when that is not open
// yet.
void TORVBaseIndexManager::DropIndex(std::int32_t sessionID, std::int32_t indexID) {
  OpenIndex(indexID)->DropIndex(sessionID);
  CloseIndex(indexID);
  FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(indexID));
}

// Takes the first definition each time, as DropIndex shortens the list. A throw from one drop ends
// the loop with the remaining indexes in place.
void TORVBaseIndexManager::DropAllIndexes(std::int32_t sessionID) {
  while (FIndexDefs->GetCount() > 0) DropIndex(sessionID, FIndexDefs->GetDef(0)->FObjectID);
}

// Closing afterwards discards the open object, so the next use starts from a new one made from the
// definition.
void TORVBaseIndexManager::EmptyIndex(std::int32_t sessionID, std::int32_t indexID) {
  OpenIndex(indexID)->EmptyIndex(sessionID);
  CloseIndex(indexID);
}

void TORVBaseIndexManager::EmptyAllIndexes(std::int32_t sessionID) {
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) EmptyIndex(sessionID, FIndexDefs->GetDef(i)->FObjectID);
}

// Checks whether the record to move from still exists before following the index. If it is gone,
// its entry cannot serve as a starting point, and the index is asked for the closest record
// instead. At either edge there is no such record, so the check is skipped.
void TORVBaseIndexManager::GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo,
                                           std::int32_t tableState, TORVIndexPositionCache* indexPositionCache) {
  TORVIndex* index = OpenIndex(navigationInfo.IndexID);
  bool recordGone = false;
  if (!navigationInfo.FirstPosition && !navigationInfo.LastPosition) {
    // The check works on a copy so that its mode and result do not overwrite those of the caller's
    // request.
    TORVNavigationInfo current = navigationInfo;
    current.GetRecordMode = grmCurrent;
    current.FirstPosition = false;
    current.LastPosition = false;
    FTableData->FRecordManager->GetRecordBuffer(sessionID, current);
    recordGone = current.GetRecordResult == grrError;
  }
  if (recordGone)
    index->GetClosestRecordBuffer(sessionID, navigationInfo, tableState, indexPositionCache);
  else
    index->GetRecordBuffer(sessionID, navigationInfo, tableState, indexPositionCache);
}

// Adds the cursor's record to every index, opening those that are not open yet. A throw part way
// leaves the earlier indexes already changed.
void TORVBaseIndexManager::InsertRecord(TORVCursor& cursor) {
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    TORVIndexDef& def = *FIndexDefs->GetIndexDef(i);
    TORVIndex* index = OpenIndex(def.FObjectID);
    index->InsertRecord(&cursor);
    // The state steps once per record change, in pace with the table's own. Otherwise
    // SynchronizeTemporaryIndexes would take an index that is up to date for a stale one and
    // rebuild it.
    ++def.FTableState;
    // An insert can give the index a new root page. The definition must follow, since a later
    // OpenIndex starts from it.
    def.FRootPageNo = index->FIndexDef->FRootPageNo;
  }
}

// Serves both halves of an update, before and after the new record is stored, as told by the flag.
void TORVBaseIndexManager::UpdateRecord(TORVCursor& cursor, bool beforeNewRecordIsStored) {
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    TORVIndexDef& def = *FIndexDefs->GetIndexDef(i);
    TORVIndex* index = OpenIndex(def.FObjectID);
    index->UpdateRecord(&cursor, beforeNewRecordIsStored);
    // Only the second half counts, so one update advances the state by one and not by two.
    if (!beforeNewRecordIsStored) ++def.FTableState;
    def.FRootPageNo = index->FIndexDef->FRootPageNo;
  }
}

// Takes the record's keys out of every index. These keys come from the cursor's buffer, so when
// that does not hold the stored record it is first read again.
void TORVBaseIndexManager::DeleteRecord(TORVCursor& cursor, bool bufferIsStored) {
  // The stored record is read again only for the keys to take out.
  if (FIndexDefs->GetCount() == 0) return;
  if (!bufferIsStored) {
    TORVNavigationInfo current;
    current.GetRecordMode = grmCurrent;
    current.RecordID = cursor.CurrentRecordID;
    // The read goes into the cursor's own record buffer and replaces what was there.
    current.RecordBuffer = cursor.FCurrentRecordBuffer;
    FTableData->FRecordManager->GetRecordBuffer(FTableData->SessionIDOf(&cursor), current);
    // If the stored record cannot be read its keys are unknown, so no index is touched and no
    // state advances.
    if (current.GetRecordResult != grrOK) return;
  }
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    TORVIndexDef& def = *FIndexDefs->GetIndexDef(i);
    TORVIndex* index = OpenIndex(def.FObjectID);
    index->DeleteRecord(&cursor);
    ++def.FTableState;
    def.FRootPageNo = index->FIndexDef->FRootPageNo;
  }
}

// Rebuilds the temporary indexes whose state differs from the table's and reports whether there
// were any. A nested call, such as one reached through the cursor during a rebuild, returns at
// once with isChanged false.
void TORVBaseIndexManager::SynchronizeTemporaryIndexes(TORVCursor& cursor, bool& isChanged) {
  isChanged = false;
  if (FSynchronizingTemporaryIndexes) return;
  FSynchronizingTemporaryIndexes = true;
  // Clears the flag on every way out. If a throwing rebuild left it set, all later calls would
  // return without doing anything.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{FSynchronizingTemporaryIndexes};
  std::int32_t state = FTableData->TableState();
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    TORVIndexDef& def = *FIndexDefs->GetIndexDef(i);
    // Permanent indexes are passed over, as they are kept up to date by the record methods above.
    if (!def.FTemporary || def.FTableState == state) continue;
    OpenIndex(def.FObjectID)->RebuildTemporaryIndex(&cursor);
    // Set only after the rebuild succeeds, so an index whose rebuild threw still counts as stale
    // and is tried again.
    def.FTableState = state;
    isChanged = true;
  }
}

// Renames the column in every index definition that uses it. Names are matched without regard to
// case, while the new name is stored exactly as given.
void TORVBaseIndexManager::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  std::string lower = AnsiLowerCase(fieldName);
  for (std::int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    TORVIndexDef& def = *FIndexDefs->GetIndexDef(i);
    for (auto& column : def.FIndexColumns)
      if (AnsiLowerCase(column->FFieldName) == lower) column->FFieldName = newFieldName;
  }
}
