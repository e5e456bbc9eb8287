// TORVTable's key search and ranges over the base class's key buffers.
#include <algorithm>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"

namespace {

// The shared lock around the re-read after a search or a range change.
constexpr std::int32_t ReReadLockTries = 900;
constexpr std::int32_t ReReadLockDelayMS = 100;

// Offsets in the key-buffer header.
constexpr int ModifiedAt = 0;
constexpr int ExclusiveAt = 1;
// The count fills bytes 2 to 5, right after the two flag bytes. Zero doesn't mean an empty key:
// HandKeyToCursor and SetCursorRange read it as all FIndexFieldCount fields.
constexpr int CountAt = 2;

// Copied bytewise because an offset of 2 gives no alignment guarantee for a 32-bit read.
std::int32_t CountOf(const std::uint8_t* header) {
  std::int32_t count;
  std::memcpy(&count, header + CountAt, sizeof count);
  return count;
}

void SetCountOf(std::uint8_t* header, std::int32_t count) { std::memcpy(header + CountAt, &count, sizeof count); }

}  // namespace

// Dereferences FHandle unchecked, so the methods here call CheckHandle before they reach it.
std::uint8_t* TORVTable::KeyHeader(std::uint8_t* Buffer) const { return Buffer + FHandle->FKeyOffset; }

// Runs the re-read whether or not the lock was obtained; the result of LockTable only decides if
// there is something to unlock. An exception from the re-read releases the lock first and then
// goes on to the caller.
template <typename Reread>
void TORVTable::UnderSharedLock(Reread reread) {
  TORVCursor& cursor = *FHandle;
  const bool locked = cursor.LockTable(ltS, ReReadLockTries, ReReadLockDelayMS, true);
  try {
    reread();
  } catch (...) {
    if (locked) cursor.UnlockTable(ltS, false);
    throw;
  }
  if (locked) cursor.UnlockTable(ltS, false);
}

void TORVTable::CheckSetKeyMode() const {
  if (State() != dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
}

// Opens one of the key buffers for editing and leaves the table in dsSetKey until Post or Cancel
// ends it through PostKeyBuffer. FKeyBuffer points at the buffer itself, so edits land there
// directly.
void TORVTable::SetKeyBuffer(TKeyIndex KeyIndex, bool Clear) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInSetKeyBuffer);
  CheckBrowseMode();
  FKeyBuffer = KeyBuffer(KeyIndex);
  // Saved before the clearing, so that Cancel after SetKey brings back the previous key and not an
  // empty one.
  std::memcpy(KeyBuffer(kiSave), FKeyBuffer, static_cast<std::size_t>(cursor.FKeyBufferSize));
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  // Takes up the flag stored with the key, so EditKey followed by Post without a change keeps a
  // set key marked as set.
  SetModified(KeyHeader(FKeyBuffer)[ModifiedAt] != 0);
  DataEvent(deDataSetChange, 0);
}

void TORVTable::PostKeyBuffer(bool Commit) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInPostKeyBuffer);
  // Sent before Modified() is read or the buffer is restored, so a change made by a listener is
  // still covered by the commit or the cancel.
  DataEvent(deCheckBrowseMode, 0);
  if (Commit)
    KeyHeader(FKeyBuffer)[ModifiedAt] = Modified() ? 1 : 0;
  else
    std::memcpy(FKeyBuffer, KeyBuffer(kiSave), static_cast<std::size_t>(cursor.FKeyBufferSize));
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TORVTable::SetKey() { SetKeyBuffer(kiLookup, true); }
void TORVTable::EditKey() { SetKeyBuffer(kiLookup, false); }
void TORVTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
void TORVTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
void TORVTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
void TORVTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

// The state is tested after the base call, and only a key edit still open then is committed.
void TORVTable::Post() {
  TORVDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TORVTable::Cancel() {
  TORVDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

bool TORVTable::KeyExclusive() {
  CheckHandle(ORVErNilPointerInSwitchToIndex);
  CheckSetKeyMode();
  return KeyHeader(FKeyBuffer)[ExclusiveAt] != 0;
}

// The flag lives in the key buffer's header, so Cancel undoes it together with the field values.
void TORVTable::SetKeyExclusive(bool Value) {
  CheckHandle(ORVErNilPointerInSetKeyExclusive);
  CheckSetKeyMode();
  KeyHeader(FKeyBuffer)[ExclusiveAt] = Value ? 1 : 0;
}

int TORVTable::KeyFieldCount() {
  CheckHandle(ORVErNilPointerInKeyFieldCount);
  CheckSetKeyMode();
  return CountOf(KeyHeader(FKeyBuffer));
}

void TORVTable::SetKeyFieldCount(int Value) {
  CheckHandle(ORVErNilPointerInSetKeyFieldCount);
  CheckSetKeyMode();
  SetCountOf(KeyHeader(FKeyBuffer), Value);
}

// Fills a key buffer in one go, without the save copy and events of SetKeyBuffer. The values go to
// the index fields in order: two values on a three-field index give a count of 2, a partial key.
void TORVTable::SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values) {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInSetKeyFields);
  if (cursor.FIndexID == -1) DatabaseError("No index currently active", this);
  // The temporary state makes the field assignments below write to FKeyBuffer instead of a record;
  // it is restored on failure too.
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    FKeyBuffer = InitKeyBuffer(KeyBuffer(KeyIndex));
    // Reset first, so the flag stored below tells whether this call set anything. With no values
    // it stays 0, and SetCursorRange then leaves that side of the range open.
    SetModified(false);
    for (std::size_t i = 0; i < Values.size(); ++i) GetIndexField(static_cast<int>(i))->SetValue(Values[i]);
    SetCountOf(KeyHeader(FKeyBuffer), static_cast<std::int32_t>(Values.size()));
    KeyHeader(FKeyBuffer)[ModifiedAt] = Modified() ? 1 : 0;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool TORVTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TORVTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

bool TORVTable::FindKeyBookmarks(const std::vector<Variant>& KeyValues, std::vector<TBookmark>& Bookmarks) {
  Bookmarks.clear();
  CheckBrowseMode();
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGotoKey);
  SetKeyFields(kiLookup, KeyValues);
  HandKeyToCursor(cursor);
  std::vector<TORVPageItemID> ids;
  if (!cursor.FindKeyRecordIDs(ids)) return false;
  // A bookmark is the record's address followed by a flag byte.
  const auto size = static_cast<std::size_t>(BookmarkSize());
  // Guards the copy below, which needs room for a whole record address.
  if (size < sizeof(TORVPageItemID)) return false;
  for (const TORVPageItemID& id : ids) {
    TBookmark& bookmark = Bookmarks.emplace_back(size, 0);
    std::memcpy(bookmark.data(), &id, sizeof id);
  }
  return true;
}

// KeyValues holds Count keys end to end: 6 values for 3 keys make a width of 2, while 7 values are
// refused. Ends[i] is where the IDs of key i stop in IDs, so a key without records repeats the end
// before it.
bool TORVTable::FindKeysRecordIDs(const std::vector<Variant>& KeyValues, std::size_t Count,
                                  std::vector<std::size_t>& Ends, std::vector<TORVPageItemID>& IDs) {
  Ends.clear();
  IDs.clear();
  CheckBrowseMode();
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGotoKey);
  // Must come before the division by Count.
  if (Count == 0) return true;
  const std::size_t width = KeyValues.size() / Count;
  if (width == 0 || width * Count != KeyValues.size()) return false;
  // Integers of one column are sought by value, without a key buffer each
  // (a whole record's, zeroed and set field by field).
  if (width == 1) {
    std::vector<std::int64_t> integers;
    integers.reserve(Count);
    for (const Variant& value : KeyValues) {
      const TVarType type = value.VarType();
      if (type != varShortInt && type != varSmallint && type != varInteger && type != varInt64 && type != varByte &&
          type != varWord && type != varLongWord)
        break;
      integers.push_back(value.AsInt64());
    }
    // The loop stops at the first value that is no integer, so a shorter list means a mixed batch,
    // which takes the general way below, as does a failed integer search.
    if (integers.size() == Count && FindIntegerKeysRecordIDs(integers, Ends, IDs)) return true;
  }
  // Each key set as FindKeyBookmarks sets it, and its buffer (a whole
  // record's) kept: in chunks, so the buffers of many keys of a wide
  // table take little memory.
  constexpr std::size_t kChunk = 64;
  const auto size = static_cast<std::size_t>(cursor.FKeyBufferSize);
  std::vector<std::uint8_t> buffers(size * std::min(Count, kChunk));
  std::vector<const std::uint8_t*> keys;
  std::vector<Variant> key(width);
  std::vector<std::size_t> ends;
  std::vector<TORVPageItemID> ids;
  for (std::size_t from = 0; from < Count; from += kChunk) {
    const std::size_t n = std::min(kChunk, Count - from);
    keys.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(KeyValues.begin() + static_cast<std::ptrdiff_t>((from + i) * width), width, key.begin());
      SetKeyFields(kiLookup, key);
      // Each SetKeyFields overwrites the one lookup buffer, so the finished key is copied out
      // before the next.
      std::memcpy(buffers.data() + i * size, KeyBuffer(kiLookup), size);
      keys[i] = buffers.data() + i * size;
    }
    // Once per chunk is enough, since all its keys have the same width and so the same field
    // count.
    HandKeyToCursor(cursor);
    // All or nothing: a failure in a later chunk also drops the results of earlier ones.
    if (!cursor.FindKeysRecordIDs(keys, ends, ids)) {
      Ends.clear();
      IDs.clear();
      return false;
    }
    const std::size_t before = IDs.size();
    // Ends of a chunk count from its own start. With 5 IDs already gathered, ends 2, 2, 3 become
    // 7, 7, 8.
    for (std::size_t end : ends) Ends.push_back(before + end);
    IDs.insert(IDs.end(), ids.begin(), ids.end());
  }
  return true;
}

bool TORVTable::FindIntegerKeysRecordIDs(std::span<const std::int64_t> Keys, std::vector<std::size_t>& Ends,
                                         std::vector<TORVPageItemID>& IDs) {
  Ends.clear();
  IDs.clear();
  CheckBrowseMode();
  return CheckHandle(ORVErNilPointerInGotoKey).FindIntegerKeysRecordIDs(Keys, Ends, IDs);
}

void TORVTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

// The cursor gets a pointer to the lookup buffer, not a copy, so the key must be complete before
// the search and unchanged during it.
void TORVTable::HandKeyToCursor(TORVCursor& Cursor) {
  std::uint8_t* lookup = KeyBuffer(kiLookup);
  Cursor.FKeyBuffer = lookup;
  const std::int32_t count = CountOf(KeyHeader(lookup));
  Cursor.FKeyFieldCount = count != 0 ? count : FIndexFieldCount;
}

bool TORVTable::GotoKey() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGotoKey);
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  HandKeyToCursor(cursor);
  // A miss returns without the re-read and without DoAfterScroll, though DoBeforeScroll has
  // already run.
  if (!cursor.FindKey(scEqual)) return false;
  UnderSharedLock([this] { Resync(rmExact | rmCenter); });
  DoAfterScroll();
  return true;
}

void TORVTable::GotoNearest() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInGotoNearest);
  CheckBrowseMode();
  CursorPosChanged();
  HandKeyToCursor(cursor);
  const bool exclusive = KeyHeader(KeyBuffer(kiLookup))[ExclusiveAt] != 0;
  // With keys 10, 20 and 30, a search for 20 lands on 20, or on 30 if the key is exclusive.
  const bool found = cursor.FindKey(exclusive ? scGreater : scGreaterEqual);
  UnderSharedLock([&] {
    // Past the last key: the last record.
    if (!found) cursor.InternalLast();
    Resync(rmCenter);
  });
}

bool TORVTable::SetCursorRange() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInSetCursorRange);
  const auto size = static_cast<std::size_t>(cursor.FKeyBufferSize);
  // The comparison below is bytewise over whole buffers, so leftover bytes in string fields would
  // make equal ranges look different.
  for (TKeyIndex k : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    cursor.ClearStringFieldsGarbage(KeyBuffer(k));
  // False tells ApplyRange that the range is already in force, and it then leaves the current
  // position alone.
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiCurRangeEnd), size) == 0)
    return false;
  std::memcpy(KeyBuffer(kiCurRangeStart), KeyBuffer(kiRangeStart), size);
  std::memcpy(KeyBuffer(kiCurRangeEnd), KeyBuffer(kiRangeEnd), size);
  // The cursor keeps the buffers it is given: it gets the current-range
  // copies, which only this function changes. A side never set stays open.
  std::uint8_t* start = KeyBuffer(kiCurRangeStart);
  std::uint8_t* end = KeyBuffer(kiCurRangeEnd);
  auto count = [&](std::uint8_t* buffer) {
    const std::int32_t n = CountOf(KeyHeader(buffer));
    return n != 0 ? n : FIndexFieldCount;
  };
  cursor.ApplyRange(KeyHeader(start)[ModifiedAt] ? start : nullptr, KeyHeader(end)[ModifiedAt] ? end : nullptr,
                    count(start), count(end), KeyHeader(start)[ExclusiveAt] != 0, KeyHeader(end)[ExclusiveAt] != 0);
  return true;
}

void TORVTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) UnderSharedLock([this] { First(); });
}

void TORVTable::CancelRange() {
  CheckBrowseMode();
  // Done before the range is dropped, so that the Resync starts from the current record rather
  // than from wherever the cursor stood.
  UpdateCursorPos();
  if (ResetCursorRange()) UnderSharedLock([this] { Resync(0); });
}
