/*
 * Shared helpers of the engine cursor: they map field numbers, move values in and out of record
 * buffers, allocate buffers, and set the index, projection, range and SQL filter of a view.
 * Callers number fields as the visible definitions do; each of those carries the number of the
 * physical field behind it, whose definition gives the offset and size in the record. Reads of
 * simple types skip that walk through a table of places found once, which must be forgotten
 * whenever either definition list is replaced. A new range only clears the record bitmap here; the
 * next restricted read fills it again.
 */
#include "db/storage/ORVBaseCursor.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVBaseEngineFields.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

// Both are defined here because the header only forward-declares the bitmap class held by
// unique_ptr, and destroying it needs the complete type.
TORVCursor::TORVCursor() = default;
TORVCursor::~TORVCursor() = default;

// Works on the physical fields only, so the new name must be free among all of them, including
// those a projection hides. Giving a field the name it already has also raises the "already
// exists" error, as the lookup finds the field itself.
void TORVCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  const std::int32_t number = FFieldDefs ? FFieldDefs->GetDefNumberByName(fieldName) : -1;
  if (number < 0) throw EORVException(ORVErFieldNotFoundInCursorRenameField, "Field '%s' not found", {fieldName});
  if (FFieldDefs->GetFieldDefByName(newFieldName))
    throw EORVException(ORVErCannotRenameFieldFieldAlreadyInCursorRenameField,
                        "Cannot rename field '%s'. Field '%s' already exists", {fieldName, newFieldName});
  // The definitions may be shared (with the visible ones too, which keep
  // their names): the rename goes into a copy of them.
  auto renamed = std::make_shared<TORVFieldDefs>();
  renamed->AssignDistinct(*FFieldDefs);
  // The physical numbers are carried over one by one, so that the copy maps its fields exactly as
  // the original did.
  for (std::int32_t i = 0; i < renamed->GetCount(); ++i)
    renamed->GetFieldDef(i)->FFieldNoReference = FFieldDefs->GetFieldDef(i)->FFieldNoReference;
  renamed->GetFieldDef(number)->FName = ORVShortName(newFieldName);
  FFieldDefs = std::move(renamed);
  // Needed although PlainFieldOf compares the definition pointers: a new object may be allocated
  // at the address of a freed one, and the old places would then pass for current.
  ForgetPlainFields();
}

void TORVCursor::FreeRecordBuffer(std::uint8_t*& buffer) { MemoryManager->FreeAndNillMem(buffer); }

// An unknown name is still kept in FIndexName, but FIndexID becomes -1 and IsIndexApplied answers
// false. The list is asked for through CursorIndexDefs, since FIndexDefs may still be null at this
// point.
void TORVCursor::SetIndexName(const std::string& value) {
  FIndexName = value;
  TORVIndexDefs* indexes = value.empty() ? nullptr : CursorIndexDefs();
  TORVIndexDef* def = indexes ? indexes->GetIndexDefByName(value) : nullptr;
  FIndexID = def ? def->FObjectID : -1;
}

// With stored fields A, B, C and a projection C, A, visible field 0 holds reference 2 and visible
// field 1 holds reference 0. With directAccess the number already is the physical one, and field 0
// is A.
std::int32_t TORVCursor::PhysicalFieldNo(std::int32_t fieldNo, bool directAccess, int visibleCode,
                                         int physicalCode) const {
  // Read for every field of every row: the lists are indexed directly once
  // the numbers are checked.
  const TORVFieldDefs* defs = directAccess ? FFieldDefs.get() : FVisibleFieldDefs.get();
  std::int32_t count = defs ? static_cast<std::int32_t>(defs->FDefsList.size()) : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw EORVException(directAccess ? physicalCode : visibleCode,
                        "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  std::int32_t physical =
      directAccess ? fieldNo
                   : static_cast<const TORVFieldDef*>(defs->FDefsList[static_cast<std::size_t>(fieldNo)].get())
                         ->FFieldNoReference;
  // The reference is checked apart from the visible number, because the two lists are separate
  // objects and may differ in length. A failure here raises physicalCode and reports the physical
  // number, not the one the caller passed.
  std::int32_t physicalCount = FFieldDefs ? static_cast<std::int32_t>(FFieldDefs->FDefsList.size()) : 0;
  if (physical < 0 || physical >= physicalCount)
    throw EORVException(physicalCode, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {physical, physicalCount});
  return physical;
}

namespace {

// The physical field behind visible field `fieldNo` when its stored form
// is its value (text, most integers, doubles; not BLOBs); null for any
// other field and for a bad number, left to the checked path.
const TORVFieldDef* PlainField(const TORVFieldDefs* visible, const TORVFieldDefs* all, std::int32_t fieldNo,
                               std::int32_t& physical) {
  if (!visible || !all || fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= visible->FDefsList.size())
    return nullptr;
  physical = static_cast<const TORVFieldDef&>(*visible->FDefsList[static_cast<std::size_t>(fieldNo)]).FFieldNoReference;
  if (physical < 0 || static_cast<std::size_t>(physical) >= all->FDefsList.size()) return nullptr;
  const auto& def = static_cast<const TORVFieldDef&>(*all->FDefsList[static_cast<std::size_t>(physical)]);
  // Only types listed here are copied as raw bytes; a type left out still reads correctly, just
  // through the slower general path. Add one only if its stored bytes are exactly what a reader
  // expects.
  switch (def.FAdvancedFieldType) {
    case aftChar: case aftString: case aftWideChar: case aftWideString: case aftSmallint: case aftInteger:
    case aftLargeint: case aftWord: case aftAutoInc: case aftAutoIncInteger: case aftAutoIncLargeint:
    case aftDouble:
      return IsBLOBFieldType(def.FBaseFieldType) ? nullptr : &def;
    default:
      return nullptr;
  }
}

}  // namespace

// Remembers which two definition objects the places belong to, so PlainFieldOf can tell when
// either was replaced. If a list is missing, the table stays empty and the next read tries again.
void TORVCursor::FindPlainFields() const {
  const TORVFieldDefs* visible = FVisibleFieldDefs.get();
  const TORVFieldDefs* all = FFieldDefs.get();
  FPlainFields.clear();
  FPlainVisible = visible;
  FPlainAll = all;
  if (!visible || !all) return;
  FPlainFields.resize(visible->FDefsList.size());
  for (std::size_t i = 0; i < FPlainFields.size(); ++i) {
    std::int32_t physical = -1;
    // A field that is not plain keeps the default Offset of -1, which sends its readers to the
    // general path.
    if (const TORVFieldDef* def = PlainField(visible, all, static_cast<std::int32_t>(i), physical))
      FPlainFields[i] = {def->FMemoryOffset, def->FMemoryDataSize, physical};
  }
}

bool TORVCursor::GetFieldData(std::int32_t fieldNo, void* buffer, const std::uint8_t* recordBuffer) {
  // Read for every field of every row: a plain field is copied in one step
  // from its place found once; every other case, and every error, as below.
  if (const TPlainField* plain = buffer ? PlainFieldOf(fieldNo) : nullptr; plain && plain->Offset >= 0) {
    // The null flags are numbered by physical field, hence plain->Physical and not fieldNo. For a
    // null value the caller's buffer is left untouched.
    if (CheckNullFlag(plain->Physical, recordBuffer)) return false;
    std::memcpy(buffer, recordBuffer + plain->Offset, static_cast<std::size_t>(plain->Size));
    return true;
  }
  return ::GetFieldData(PhysicalFieldNo(fieldNo, false, ORVErInvalidFieldNumberInCursorGetFieldData,
                                        ORVErInvalidFieldNumberInCursorGetFieldData),
                        *FFieldDefs, buffer, recordBuffer);
}

void TORVCursor::SetFieldData(std::int32_t fieldNo, const void* buffer, std::uint8_t* recordBuffer) {
  ::SetFieldData(PhysicalFieldNo(fieldNo, false, ORVErInvalidFieldNumberInCursorSetFieldData,
                                 ORVErInvalidFieldNumberInCursorSetFieldData),
                 *FFieldDefs, buffer, recordBuffer);
}

void TORVCursor::GetFieldValue(TORVVariant& value, std::int32_t fieldNo, bool directAccess) {
  std::int32_t physical =
      PhysicalFieldNo(fieldNo, directAccess, ORVErGetFieldValueBadVisibleFieldNo, ORVErGetFieldValueBadPhysicalFieldNo);
  const TORVFieldDef& def = *FFieldDefs->GetFieldDef(physical);
  if (CheckNullFlag(physical, FCurrentRecordBuffer)) {
    // The null value still gets the field's base type, so the caller can tell what kind of null it
    // holds.
    value.Clear(def.FBaseFieldType);
    return;
  }
  value.SetData(FCurrentRecordBuffer + def.FMemoryOffset, def.FMemoryDataSize, def.FBaseFieldType, true);
}

void TORVCursor::SetFieldValue(const TORVVariant& value, std::int32_t fieldNo, std::uint8_t* recordBuffer,
                               bool directAccess) {
  std::int32_t physical =
      PhysicalFieldNo(fieldNo, directAccess, ORVErSetFieldValueBadVisibleFieldNo, ORVErSetFieldValueBadPhysicalFieldNo);
  const TORVFieldDef& def = *FFieldDefs->GetFieldDef(physical);
  std::uint8_t* record = recordBuffer ? recordBuffer : FCurrentRecordBuffer;
  StoreValueInField(value, def, physical, record);
}

// Example: a narrow field of 6 bytes holding "ab", a zero and three leftover bytes has its
// terminator at 2, so end is 3 and bytes 3 to 5 are zeroed. A null field keeps end at 0 and is
// zeroed whole.
void TORVCursor::ClearStringFieldsGarbage(std::uint8_t* recordBuffer) {
  if (!FFieldDefs) return;
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *FFieldDefs->GetFieldDef(i);
    bool wide = def.FBaseFieldType == bftWideChar || def.FBaseFieldType == bftWideVarchar;
    bool narrow = def.FBaseFieldType == bftChar || def.FBaseFieldType == bftVarchar;
    if (!wide && !narrow) continue;
    std::uint8_t* field = recordBuffer + def.FMemoryOffset;
    std::int32_t end = 0;  // first byte after the terminator
    if (!CheckNullFlag(i, recordBuffer)) {
      std::int32_t unit = wide ? 2 : 1;
      // Without a terminator the text fills the field: end stays at the full size and the memset
      // below clears nothing.
      end = def.FMemoryDataSize;
      // Wide text is stepped two bytes at a time, and both must be zero. A single zero byte is
      // often just half of a character, and stopping there would cut the text.
      for (std::int32_t p = 0; p + unit <= def.FMemoryDataSize; p += unit) {
        if (field[p] == 0 && (!wide || field[p + 1] == 0)) {
          end = p + unit;
          break;
        }
      }
    }
    std::memset(field + end, 0, def.FMemoryDataSize - end);
  }
}

std::uint8_t* TORVCursor::AllocateRecordBuffer() {
  return static_cast<std::uint8_t*>(MemoryManager->AllocMem(FRecordBufferSize));
}

std::uint8_t* TORVCursor::AllocateKeyRecordBuffer() {
  return static_cast<std::uint8_t*>(MemoryManager->GetMem(FKeyBufferSize));
}

void TORVCursor::InternalInitKeyBuffer(std::uint8_t* recordBuffer) {
  // AllocateKeyRecordBuffer hands out uncleared memory, so it is zeroed here first. Only
  // FKeyBufferSize bytes may be touched, as a key buffer ends before the bookmark flag.
  std::memset(recordBuffer, 0, FKeyBufferSize);
  InternalInitRecord(recordBuffer, false);
}

std::unique_ptr<TORVCursorPosition> TORVCursor::SavePosition() const {
  return std::make_unique<TORVCursorPosition>(Position());
}

// Puts back only the marks and the record ID. No record is read, so FCurrentRecordBuffer keeps
// whatever it held until the caller reads again.
void TORVCursor::RestorePosition(const TORVCursorPosition& position) {
  FirstPosition = position.FirstPosition;
  LastPosition = position.LastPosition;
  CurrentRecordID = position.RecordID;
}

void TORVCursor::DisableRecordBitmap() {
  if (FRecordBitmap) FRecordBitmap->Clear();
}

// Names are looked up among the stored fields, not the current visible ones, so a later projection
// may bring back a field an earlier one dropped. The new list is built aside and installed at the
// end: an unknown name raises and leaves the old projection in force.
void TORVCursor::ApplyProjection(const TStrings& fieldNamesList, const TStrings& aliasList) {
  if (fieldNamesList.Count() != aliasList.Count())
    throw EORVException(ORVErDifferentListLengthsInApplyProjection, "Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNamesList.Count(), aliasList.Count()});
  if (fieldNamesList.Count() == 0)
    throw EORVException(ORVErNoFieldsSpecifiedWhileSetting, "No fields were specified while setting projection");
  auto visible = std::make_unique<TORVFieldDefs>();
  const std::int32_t storedCount = FFieldDefs ? FFieldDefs->GetCount() : 0;
  // A short projection (a statement's result) compares names in place;
  // a long one hashes them (SameTextKey), so that thousands of fields take
  // linear time: each stored field's first position, and the names the
  // projection has given so far.
  const bool hashed = storedCount > kShortProjection || fieldNamesList.Count() > kShortProjection;
  std::unordered_map<std::u32string, std::int32_t> stored;
  std::unordered_set<std::u32string> given;
  std::vector<const std::string*> givenNames;
  if (hashed) {
    stored.reserve(static_cast<size_t>(storedCount));
    // try_emplace keeps the first position of a repeated name, the same one the in-place search
    // below would return.
    for (std::int32_t k = 0; k < storedCount; ++k) stored.try_emplace(SameTextKey(FFieldDefs->GetDef(k)->FName), k);
  } else {
    givenNames.reserve(static_cast<size_t>(fieldNamesList.Count()));
  }
  auto storedNo = [&](const std::string& name) -> std::int32_t {
    if (hashed) {
      const auto found = stored.find(SameTextKey(name));
      return found == stored.end() ? -1 : found->second;
    }
    for (std::int32_t k = 0; k < storedCount; ++k)
      if (SameText(FFieldDefs->GetDef(k)->FName, name)) return k;
    return -1;
  };
  auto isGiven = [&](const std::string& name) {
    if (hashed) return given.count(SameTextKey(name)) > 0;
    return std::any_of(givenNames.begin(), givenNames.end(), [&](const std::string* n) { return SameText(*n, name); });
  };
  for (int i = 0; i < fieldNamesList.Count(); ++i) {
    const std::string& name = fieldNamesList.Strings(i);
    const std::int32_t physical = storedNo(name);
    if (physical < 0) throw EORVException(ORVErCannotFindFieldInApplyProjection, "Cannot find field %s", {name});
    TORVFieldDef* copy = visible->AddCreated();
    copy->Assign(*FFieldDefs->GetFieldDef(physical));
    // Set after Assign so that it holds this field's place in FFieldDefs; PhysicalFieldNo and
    // PlainField follow it to the data.
    copy->FFieldNoReference = physical;
    const std::string& alias = aliasList.Strings(i);
    if (!alias.empty()) {
      std::string candidate;
      // For three aliases "X", the third finds "X" and "X_1" taken and gets "X_2". An empty alias
      // skips this, and the field keeps its stored name.
      for (int k = 0; k <= fieldNamesList.Count(); ++k) {
        candidate = ORVShortName(k == 0 ? alias : alias + "_" + std::to_string(k));
        if (!isGiven(candidate)) break;
      }
      copy->FName = candidate;
    }
    // Recorded only once the name is final. The short form keeps pointers to the names, which stay
    // good while the list grows because it holds its definitions by pointer.
    if (hashed)
      given.insert(SameTextKey(copy->FName));
    else
      givenNames.push_back(&copy->FName);
  }
  FVisibleFieldDefs = std::move(visible);
  ForgetPlainFields();
}

// The field counts and exclusive flags keep their old values; IsRangeApplied looks at the two
// buffers alone. The buffers themselves are not freed.
void TORVCursor::ResetRange() {
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

// Only the pointers are stored, so both buffers must outlive the range. The bitmap is cleared
// because it may hold the records of the range before; changing a buffer's bytes in place does not
// do that, so call this again afterwards.
void TORVCursor::ApplyRange(std::uint8_t* startBuffer, std::uint8_t* endBuffer, std::int32_t startKeyFieldCount,
                            std::int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
  FRangeStartBuffer = startBuffer;
  FRangeEndBuffer = endBuffer;
  FRangeStartKeyFieldCount = startKeyFieldCount;
  FRangeEndKeyFieldCount = endKeyFieldCount;
  FRangeStartExclusive = startExclusive;
  FRangeEndExclusive = endExclusive;
  DisableRecordBitmap();
}

// Null takes the filter off and binds nothing. As the cursor keeps a bare pointer, the owner must
// take the filter off before freeing the expression if the cursor is still to be used.
void TORVCursor::SetSQLFilter(TORVBaseExpression* filterExpr, void* parentQueryAO, TORVCursor* parentCursor) {
  FSQLFilterExpression = filterExpr;
  if (filterExpr) filterExpr->AssignCursor(this, parentQueryAO, parentCursor);
}

