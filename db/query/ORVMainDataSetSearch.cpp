// The dataset's filters, FindFirst/Next/Last/Prior, Locate and Lookup: the
// cursor evaluates the filter text and the key values; the dataset turns
// the framework's state and events around the calls.
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainDataSet.h"

namespace {

[[noreturn]] void Nil(int code) { throw EORVException(code, "Nil pointer occured"); }

}  // namespace

// Hands both kinds of filter to the cursor: the filter text, and the record handler through a
// static callback. It reads Filter() and OnFilterRecord() from the framework, so callers must
// store new values there before calling it.
void TORVDataSet::ActivateFilters() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInActivateFilters);
  if (!Filter().empty())
    cursor.ActivateFilters(Filter(), {.CaseInsensitive = (FilterOptions() & foCaseInsensitive) != 0,
                                      .PartialKey = (FilterOptions() & foNoPartialCompare) == 0});
  else
    cursor.DeactivateFilters();
  // The callback is static, so the cursor carries this pointer and passes it back; FilterRecord
  // casts it to the same type.
  cursor.Dataset = static_cast<void*>(this);
  cursor.FilterRecord = OnFilterRecord() ? TORVFilterRecordEvent(&TORVDataSet::FilterRecord) : nullptr;
}

void TORVDataSet::DeactivateFilters() {
  TORVCursor& cursor = CheckHandle(ORVErNilPointerInDeactivateFilters);
  cursor.DeactivateFilters();
  // With Filtered off the handler never decides, so the cursor need not
  // call it for every record.
  cursor.FilterRecord = nullptr;
}

bool TORVDataSet::FilterRecord(const std::uint8_t* Buffer, void* Dataset) {
  return static_cast<TORVDataSet*>(Dataset)->InternalFilterRecord(Buffer);
}

bool TORVDataSet::InternalFilterRecord(const std::uint8_t* Buffer) {
  // Without an applicable handler every record passes.
  if (!IsOnFilterRecordApplied()) return true;
  // In dsFilter state field reads come from FFilterBuffer, so the handler sees the record being
  // tested and not the current one. The old buffer and state are kept so that nested calls unwind
  // properly.
  const TDataSetState old = SetTempState(dsFilter);
  TRecordBuffer saved = FFilterBuffer;
  FFilterBuffer = const_cast<TRecordBuffer>(Buffer);
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (...) {
    // A handler that throws does not stop the scan: the error goes to the exception hook, and the
    // record is judged by whatever accept held at that moment, which is true unless the handler
    // had changed it.
    try {
      InternalHandleException();
    } catch (...) {
      // The hook's own failure must not end the scan either.
    }
  }
  FFilterBuffer = saved;
  RestoreState(old);
  return accept;
}

// Uses the same redirection as InternalFilterRecord, but lets errors through once the buffer and
// state are restored.
void TORVDataSet::WriteFieldsInto(TRecordBuffer Buffer, const std::function<void()>& Write) {
  const TDataSetState old = SetTempState(dsFilter);
  TRecordBuffer saved = FFilterBuffer;
  FFilterBuffer = Buffer;
  try {
    Write();
  } catch (...) {
    FFilterBuffer = saved;
    RestoreState(old);
    throw;
  }
  FFilterBuffer = saved;
  RestoreState(old);
}

void TORVDataSet::SetFilterData(const std::string& Text, TFilterOptions Options) {
  if (Active()) {
    CheckBrowseMode();
    CheckHandle(ORVErNilPointerInSetFilterData);
  }
  // The text is stored first because ActivateFilters reads it back. On a closed dataset nothing
  // more happens.
  TDataSet::SetFilterData(Text, Options);
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TORVDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  CheckHandle(ORVErNilPointerInSetFiltered);
  if (Value != Filtered()) {
    TDataSet::SetFiltered(Value);
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters();
  }
  // Runs even when the value did not change, so setting Filtered to true again still goes back to
  // the first record.
  if (Value)
    First();
  else
    Refresh();
}

void TORVDataSet::SetOnFilterRecord(const TFilterRecordEvent& Handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(Handler);
    return;
  }
  CheckHandle(ORVErNilPointerInSetOnFilterRecord);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  TDataSet::SetOnFilterRecord(Handler);
  // Swapping one handler for another needs no new setup, because the static callback looks up the
  // current handler on each call. Only gaining or losing a handler changes what the cursor must be
  // told.
  if (had != static_cast<bool>(Handler)) {
    if (Filtered())
      ActivateFilters();
    else
      DeactivateFilters();
  }
  if (Filtered()) First();
}

bool TORVDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  CheckHandle(ORVErNilPointerInFindRecord);
  UpdateCursorPos();
  CursorPosChanged();
  // With Filtered off, the filters are switched on just for this search and off again on every way
  // out, errors included.
  const bool temporary = !Filtered();
  if (temporary) ActivateFilters();
  bool found = false;
  try {
    // A scratch buffer: only the cursor's new position matters, and Resync reads the visible rows
    // from there.
    TRecordBuffer buffer = AllocRecordBuffer();
    try {
      if (GoForward) {
        if (Restart) InternalFirst();
        found = GetRecord(buffer, gmNext, false) == grOK;
      } else {
        if (Restart) InternalLast();
        found = GetRecord(buffer, gmPrior, false) == grOK;
      }
    } catch (...) {
      FreeRecordBuffer(buffer);
      throw;
    }
    FreeRecordBuffer(buffer);
  } catch (...) {
    if (temporary) DeactivateFilters();
    throw;
  }
  // Done before Resync, so the rows around the match are read unfiltered again.
  if (temporary) DeactivateFilters();
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

bool TORVDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// Finds the record without touching the visible rows or firing scroll events. Locate adds those,
// while Lookup leaves the user's place alone. On success the record is left in TempBuffer for the
// caller.
bool TORVDataSet::LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  if (!FHandle) throw EORVException(ORVErCannotPerformLOCATEClosedDataset, "Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  CursorPosChanged();
  TORVCursor& cursor = *FHandle;
  const TDataSetState old = SetTempState(dsFilter);
  TRecordBuffer saved = FFilterBuffer;
  // Both pointers must refer to the same buffer, so that a filter handler reading fields during
  // the search sees the record the cursor just loaded.
  FFilterBuffer = TempBuffer();
  cursor.FCurrentRecordBuffer = TempBuffer();
  bool found = false;
  try {
    found = cursor.Locate(KeyFields, KeyValues,
                          {.CaseInsensitive = (Options & loCaseInsensitive) != 0,
                           .PartialKey = (Options & loPartialKey) != 0});
  } catch (...) {
    FFilterBuffer = saved;
    RestoreState(old);
    throw;
  }
  if (found) {
    // Stores the found record's ID and, right behind it, the bookmark flag, so TempBuffer is a
    // complete record buffer.
    std::memcpy(TempBuffer() + cursor.FBookmarkOffset, &cursor.CurrentRecordID, sizeof(TORVPageItemID));
    TempBuffer()[cursor.FBookmarkOffset + sizeof(TORVPageItemID)] = bfCurrent;
  }
  FFilterBuffer = saved;
  RestoreState(old);
  return found;
}

Variant TORVDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                            const std::string& ResultFields) {
  Variant result = Null;
  // Options of 0 mean an exact, case-sensitive match; no match gives Null.
  if (!LocateRecord(KeyFields, KeyValues, 0)) return result;
  if (!TempBuffer()) Nil(ORVErNilPointerInLookup);
  // Calculated fields are worked out first, since ResultFields may name one.
  GetCalcFields(TempBuffer());
  ReadFieldsFrom(TempBuffer(), [&] { result = FieldValues(ResultFields); });
  return result;
}
