/*
 * Changes table structure: creates, deletes, renames and indexes tables, rebuilds a table under
 * new definitions, and reports the progress of long operations. CreateTableFromDefs corrects,
 * checks and converts the wanted definitions before a cursor acts on them. RestructureTableOn uses
 * it to build a NEW_ copy, moves the records across, then swaps the two tables by way of an OLD_
 * name. RecoverRestructures reads those table names back to finish or undo a swap that was cut
 * off, so both must agree on the name format. TORVWaitProgress stands apart: Before, Progress and
 * After run in that order and share FCaption.
 */
#include "db/query/ORVMainStructure.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVMainErrors.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/UserHook.h"

// --- The wait dialog of the long operations -------------------------------------------------------------

const char* TORVWaitProgress::Caption(TORVProgressOperation Operation) {
  switch (Operation) {
    case TORVProgressOperation::Copy:
      return "Copy Table...";
    case TORVProgressOperation::Import:
      return "Import Table...";
    case TORVProgressOperation::Export:
      return "Export Table...";
    case TORVProgressOperation::Restructure:
      return "Restructure Table...";
    case TORVProgressOperation::BatchMove:
      return "Batch Moving...";
  }
  // An empty caption makes Progress and After behave as if no dialog had been opened.
  return "";
}

// A handler takes the place of the dialog: it is called even when Silent is set, and FCaption is
// then left alone. Otherwise a non-silent call stores the caption, which is how Progress and After
// know that a dialog is up.
void TORVWaitProgress::Before(const TORVDataSetNotifyEvent& Handler, TORVProgressOperation Operation,
                              TObject* Sender, bool Silent) {
  if (Handler) {
    Handler(Sender);
    return;
  }
  if (Silent) return;
  FCaption = Caption(Operation);
  // The hook's answer is dropped here, so a cancel given at 0 percent has no effect; only Progress
  // passes one on.
  bool ignored = true;
  rtl::GetUserHook().Progress(FCaption, 0, ignored);
  if (Operation == TORVProgressOperation::Copy) rtl::GetUserHook().ProcessPendingEvents();
}

// Continue is written only when the hook is asked. In the silent case, or when Before opened no
// dialog, it keeps the caller's value, so the caller must set it beforehand.
void TORVWaitProgress::Progress(const TORVProgressEvent& Handler, TObject* Sender, int PercentDone, bool& Continue,
                                bool Silent) {
  if (Handler) {
    Handler(Sender, PercentDone, Continue);
    return;
  }
  if (Silent || FCaption.empty()) return;
  bool goOn = true;
  rtl::GetUserHook().Progress(FCaption, PercentDone, goOn);
  // Pending events are handled after the hook has answered, so Continue carries the answer from
  // this call and not one caused by these events.
  rtl::GetUserHook().ProcessPendingEvents();
  Continue = goOn;
}

void TORVWaitProgress::After(const TORVDataSetNotifyEvent& Handler, TObject* Sender, bool Silent) {
  if (Handler) {
    Handler(Sender);
    return;
  }
  if (Silent || FCaption.empty()) return;
  // Cleared before the hook is called, so the dialog counts as closed even if the hook throws, and
  // a second After does nothing.
  FCaption.clear();
  bool ignored = true;
  try {
    rtl::GetUserHook().Progress("", 100, ignored);
  } catch (...) {
    // Closing the dialog must not hide the operation's own outcome.
  }
}

// --- Cursors --------------------------------------------------------------------------------------------

namespace query {

// Returns a cursor that is set up but not opened; the caller owns it. Operations such as create,
// delete and rename work on it in this state, while reading records needs OpenStructureCursor
// first.
std::unique_ptr<TORVLocalCursor> NewStructureCursor(const StructureCursorSetup& Setup) {
  auto cursor = std::make_unique<TORVLocalCursor>();
  cursor->FSession = Setup.Session;
  cursor->FTableName = Setup.TableName;
  cursor->FInMemory = Setup.InMemory;
  cursor->FTemporary = Setup.Temporary;
  cursor->FExclusive = Setup.Exclusive;
  cursor->FReadOnly = Setup.ReadOnly;
  cursor->FDisableTempFiles = Setup.DisableTempFiles;
  cursor->FIsDesignMode = Setup.IsDesignMode;
  cursor->FIsRepairing = Setup.IsRepairing;
  return cursor;
}

// Leaves the cursor either open with its field definitions initialised or closed again: if the
// second step fails, the table is closed before the error goes on. The three definition lists
// start empty and are dropped on return.
void OpenStructureCursor(TORVLocalCursor& Cursor) {
  TORVFieldDefs fieldDefs;
  TORVIndexDefs indexDefs;
  TORVConstraintDefs constraintDefs;
  Cursor.OpenTableByFieldDefs(fieldDefs, indexDefs, constraintDefs);
  try {
    Cursor.InternalInitFieldDefs();
  } catch (...) {
    Cursor.CloseTable();
    throw;
  }
}

// A cursor without a session passes. The message text is the same for all callers, so each passes
// its own Code, and RestructureTableOn relies on that to recognise a refusal that came from
// CreateTableFromDefs.
void CheckNotInTransaction(const TORVCursor& Cursor, std::int32_t Code, const std::string& Operation) {
  if (Cursor.FSession && Cursor.FSession->FInTransaction)
    throw EORVException(Code, "Cannot perform '%s' operation on a database in a transaction", {Operation});
}

}  // namespace query

// --- Corrections and checks of CreateTable --------------------------------------------------------------

namespace {

// Length of a GUID as text with braces: 32 hex digits, 4 dashes and 2 braces.
constexpr std::int32_t GuidSize = 38;

// Tells for which base types a declared size is kept; AutoCorrectAdvFieldDefs sets it to 0 for the
// others.
bool KeepsSize(TORVBaseFieldType type) {
  switch (type) {
    case bftChar:
    case bftWideChar:
    case bftVarchar:
    case bftWideVarchar:
    case bftBytes:
    case bftVarBytes:
      return true;
    default:
      return false;
  }
}

// A non-null value whose text is empty becomes null of the type, any
// other is converted to it; an integer the field cannot hold is refused.
void CorrectBound(TORVVariant& value, TORVBaseFieldType type, const std::string& fieldName) {
  // Null is tested first, so the text is read only from a value that has one. Null and empty text
  // both end as a null that carries the field's type.
  if (value.IsNull() || value.AsAnsiString().empty()) {
    value.Clear(type);
  } else {
    // The check has to see the value before Cast changes it.
    CheckValueFitsField(value, type, fieldName);
    value.Cast(type);
  }
}

// Only a string can hold an expression, so other values are constant at once. Text that
// IsNonConstantExpression rejects by throwing also counts as constant, and CorrectBound then
// converts it or reports the error.
bool IsNonConstantDefault(const TORVVariant& value) {
  if (!value.IsStringDataType()) return false;
  try {
    return IsNonConstantExpression(value);
  } catch (...) {
    return false;  // converted all the same
  }
}

}  // namespace

void AutoCorrectFieldDefs(TFieldDefs& FieldDefs) {
  for (int i = 0; i < FieldDefs.Count(); ++i)
    if (FieldDefs[i].DataType == ftGuid) FieldDefs[i].Size = GuidSize;
}

// Brings each definition into the form that CheckAdvFieldDefs and the engine conversion expect, so
// it must run before them. A default that is a non-constant expression stays as text; a constant
// one is converted to the field's type, as are the minimum and maximum.
void AutoCorrectAdvFieldDefs(TORVAdvFieldDefs& AdvFieldDefs) {
  for (std::int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    TORVAdvFieldDef& def = *AdvFieldDefs[i];
    const TORVBaseFieldType type = AdvancedFieldTypeToBaseFieldType(def.FDataType);
    if (!def.FDefaultValue.IsNull()) {
      if (def.FDefaultValue.AsAnsiString().empty())
        def.FDefaultValue.Clear(type);
      else if (!IsNonConstantDefault(def.FDefaultValue))
        CorrectBound(def.FDefaultValue, type, def.FName);
    }
    CorrectBound(def.FMinValue, type, def.FName);
    CorrectBound(def.FMaxValue, type, def.FName);
    // A size left on a type that has none is dropped: an integer field given with FSize 4 goes on
    // with 0.
    if (def.FSize != 0 && !KeepsSize(type)) def.FSize = 0;
    // Comes after the reset above, so a GUID field ends with 38 whatever size it was given and
    // whatever its base type is.
    if (def.FDataType == aftGuid) def.FSize = GuidSize;
  }
}

// Throws at the first definition that cannot be used and changes nothing. TableName serves the
// messages only, which lets a restructure show the user's table name instead of the NEW_ one.
// FieldNo counts from 0.
void CheckAdvFieldDefs(const TORVAdvFieldDefs& AdvFieldDefs, const std::string& TableName) {
  for (std::int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TORVAdvFieldDef& def = *AdvFieldDefs[i];
    if (def.FName.empty())
      throw EORVException(ORVErIntegerOverflow, "Missing field name. FieldNo=%d, table '%s'", {i, TableName});
    const TORVAdvancedFieldType t = def.FDataType;
    const bool sized = t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid ||
                       t == aftBytes || t == aftVarBytes;
    // GUID fields pass because both correction functions set their size beforehand; the other
    // types listed need a positive size from the caller.
    if (sized && def.FSize <= 0)
      throw EORVException(ORVErCannotCreateTableField, "Cannot create table '%s' with field: %s %s(%d)",
                          {TableName, def.FName, BftToStr(AdvancedFieldTypeToBaseFieldType(t)), def.FSize});
    // The blob types are tested as a range of enumerators, so a new value placed between aftBlob
    // and aftWideMemo falls under this check too. The mode matters only when an algorithm is
    // chosen: with caNone a mode of 0 is accepted.
    if (t >= aftBlob && t <= aftWideMemo && def.FBLOBCompressionAlgorithm != TCompressionAlgorithm::caNone &&
        (def.FBLOBCompressionMode == 0 || def.FBLOBCompressionMode > 9))
      throw EORVException(ORVErInvalidBlobCompressionMode,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
                          "table '%s'",
                          {def.FName, TableName});
  }
}

// Works through an engine definition because the column sizes are edited there, and writes it back
// only if a column changed. FieldDefs must already describe the table's fields, since the
// conversion uses it.
void AutoCorrectAdvIndexDefs(TORVAdvIndexDefs& AdvIndexDefs, const TORVAdvFieldDefs& AdvFieldDefs,
                             const TFieldDefs& FieldDefs) {
  for (std::int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    TORVIndexDef engineDef;
    ConvertAdvIndexDefToORVIndexDef(*AdvIndexDefs[i], engineDef, FieldDefs);
    bool changed = false;
    for (std::int32_t c = 0; c < engineDef.GetColumnCount(); ++c) {
      TORVIndexColumn& column = *engineDef.GetIndexColumn(c);
      const TORVAdvFieldDef* field = AdvFieldDefs.Find(column.FFieldName);
      // A positive size is kept for a sizable field and for a field that is not found. The default
      // replaces a size of 0 or less on any column, and any size on a field that is not sizable:
      // 20 on a sizable string field stays, 0 on the same field becomes ORVDefaultMaxIndexedSize.
      if (column.FMaxIndexedSize > 0 && (!field || IsSizebleFieldType(field->FDataType))) continue;
      if (column.FMaxIndexedSize != ORVDefaultMaxIndexedSize) {
        column.FMaxIndexedSize = ORVDefaultMaxIndexedSize;
        changed = true;
      }
    }
    if (changed) ConvertORVIndexDefToAdvIndexDef(engineDef, *AdvIndexDefs[i]);
  }
}

// --- The operations -------------------------------------------------------------------------------------

namespace query {

namespace {

// Passed to LockTable by AddIndexOn: 50 tries with 100 ms between them come to about five seconds
// before it gives up.
constexpr std::int32_t AddIndexLockTries = 50;
constexpr std::int32_t AddIndexLockDelayMS = 100;

// Table names are stored in 255 bytes; a longer one would be cut and name
// another table than the caller meant.
void CheckTableName(const std::string& name) {
  // Counts bytes, not characters, so a name in a multi-byte encoding reaches the limit sooner. The
  // message shows only the first 40 bytes.
  if (name.size() > 255)
    throw EORVException(ORVErTableNameLonger255Bytes, "Table name '%s' is longer than 255 bytes",
                        {name.substr(0, 40) + "..."});
}

}  // namespace

// The advanced lists lead: when one has entries, it is what the engine gets, and the plain list is
// at most refilled from it; when it is empty, it is built from the plain list. Fields are settled
// before indexes because the index conversions look their columns up in FieldDefs.
void CreateTableFromDefs(TORVCursor& Cursor, TORVTableDefLists Defs, bool Temporary, const std::string& ShownName) {
  CheckTableName(Cursor.FTableName);
  // ShownName replaces the cursor's table name in the field checks only; the length check above
  // tests the real name.
  const std::string& shown = ShownName.empty() ? Cursor.FTableName : ShownName;
  if (Defs.AdvFieldDefs.Count() == 0) {
    AutoCorrectFieldDefs(Defs.FieldDefs);
    ConvertFieldDefsToAdvFieldDefs(Defs.FieldDefs, Defs.AdvFieldDefs);
    CheckAdvFieldDefs(Defs.AdvFieldDefs, shown);
  } else {
    AutoCorrectAdvFieldDefs(Defs.AdvFieldDefs);
    CheckAdvFieldDefs(Defs.AdvFieldDefs, shown);
    // The index conversions below find their columns in FieldDefs.
    if (Defs.FillFieldDefs || Defs.AdvIndexDefs.Count() > 0 || Defs.IndexDefs.Count() > 0)
      ConvertAdvFieldDefsToFieldDefs(Defs.AdvFieldDefs, Defs.FieldDefs);
  }
  if (Defs.AdvIndexDefs.Count() == 0) {
    Defs.AdvIndexDefs.Clear();
    ConvertIndexDefsToAdvIndexDefs(Defs.IndexDefs, Defs.AdvIndexDefs);
  } else {
    ConvertAdvIndexDefsToIndexDefs(Defs.AdvIndexDefs, Defs.IndexDefs);
  }
  AutoCorrectAdvIndexDefs(Defs.AdvIndexDefs, Defs.AdvFieldDefs, Defs.FieldDefs);
  TORVIndexDefs indexDefs;
  ConvertAdvIndexDefsToORVIndexDefs(Defs.AdvIndexDefs, indexDefs, Defs.FieldDefs);
  TORVFieldDefs fieldDefs;
  TORVConstraintDefs constraintDefs;
  // Needs the engine index definitions from the step above, and fills the constraints along with
  // the fields.
  ConvertAdvFieldDefsToORVFieldDefs(Defs.AdvFieldDefs, fieldDefs, indexDefs, constraintDefs, Temporary);
  // Tested after the definitions, so a bad definition is reported first even inside a transaction.
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInCreateTableFromDefs, "CreateTable");
  Cursor.CreateTable(fieldDefs, indexDefs, constraintDefs);
}

void DeleteTableOn(TORVCursor& Cursor) {
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInDeleteTableOn, "DeleteTable");
  Cursor.DeleteTable();
}

// Unlike the operations around it, this one makes no transaction check of its own.
void EmptyTableOn(TORVCursor& Cursor) { Cursor.EmptyTable(); }

void RenameTableOn(TORVCursor& Cursor, const std::string& NewTableName) {
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInRenameTableOn, "RenameTable");
  CheckTableName(NewTableName);
  Cursor.RenameTable(NewTableName);
}

void RenameFieldOn(TORVCursor& Cursor, const std::string& FieldName, const std::string& NewFieldName) {
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInRenameFieldOn, "RenameField");
  Cursor.RenameField(FieldName, NewFieldName);
}

// Checks its arguments and the transaction first, then holds an exclusive table lock while the
// index is built. The lock is released on success and on failure alike; if it cannot be had, an
// error is thrown and nothing was changed.
void AddIndexOn(TORVCursor& Cursor, const std::string& Name, const std::string& Fields, TIndexOptions Options,
                const std::string& DescFields, const std::string& CaseInsFields, const TFieldDefs& FieldDefs) {
  if (Name.empty()) throw EORVException(ORVErInvalidIndexNameInAddIndexOn, "Invalid index name '%s'", {std::string()});
  if (Fields.empty())
    throw EORVException(ORVErCannotFindIndexFieldInAddIndexOn, "Cannot find index field '%s'", {std::string()});
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInAddIndexOn, "AddIndex");
  TORVIndexDef def;
  FillORVIndexDef(def, Name, Fields, Options, false, DescFields, CaseInsFields, "", FieldDefs);
  Cursor.InternalInitFieldDefs();
  if (!Cursor.LockTable(ltX, AddIndexLockTries, AddIndexLockDelayMS, true))
    throw EORVException(ORVErCannotAccessTableExclusiveModeInAddIndexOn,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {Cursor.FTableName});
  try {
    Cursor.AddIndex(def);
  } catch (...) {
    Cursor.UnlockTable(ltX, false);
    throw;
  }
  Cursor.UnlockTable(ltX, false);
}

// The field definitions are loaded first because the cursor arrives without them;
// DeleteAllIndexesOn does the same.
void DeleteIndexOn(TORVCursor& Cursor, const std::string& Name) {
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInDeleteIndexOn, "DeleteIndex");
  Cursor.InternalInitFieldDefs();
  Cursor.DeleteIndex(Name);
}

void DeleteAllIndexesOn(TORVCursor& Cursor) {
  CheckNotInTransaction(Cursor, ORVErCannotPerformOperationDatabaseTransactionInDeleteAllIndexesOn, "DeleteAllIndexes");
  Cursor.InternalInitFieldDefs();
  Cursor.DeleteAllIndexes();
}

// Leaves the connection as it found it: a database that was closed is opened for the question and
// closed again, also when the question fails.
bool TableExistsIn(TORVDatabase& Database, const std::string& TableName) {
  const bool wasConnected = Database.Connected();
  // Answers without opening when the database has a file name but no such file exists. With an
  // empty file name there is nothing to test, so it goes on to Open.
  if (!wasConnected && !Database.DatabaseFileName().empty() && !Database.Exists()) return false;
  if (!wasConnected) Database.Open();
  bool exists = false;
  try {
    exists = Database.Handle()->TableExists(TableName);
  } catch (...) {
    if (!wasConnected) Database.Close();
    throw;
  }
  if (!wasConnected) Database.Close();
  return exists;
}

// --- Restructure ----------------------------------------------------------------------------------------

namespace {

const char NewPrefix[] = "NEW_";
const char OldPrefix[] = "OLD_";

// A table opened for a copy, with its record buffers, closed and freed on
// every way out.
class CopyCursor {
 public:
  // Exclusive is forced on whatever the setup says, so other users stay out of both tables while
  // the records are copied.
  CopyCursor(StructureCursorSetup setup, const std::string& tableName) {
    setup.TableName = tableName;
    setup.Exclusive = true;
    cursor_ = NewStructureCursor(setup);
    OpenStructureCursor(*cursor_);
    buffer_ = cursor_->AllocateRecordBuffer();
    edit_ = cursor_->AllocateRecordBuffer();
    cursor_->FCurrentRecordBuffer = buffer_;
    cursor_->FEditRecordBuffer = edit_;
  }
  ~CopyCursor() { Close(); }
  CopyCursor(const CopyCursor&) = delete;
  CopyCursor& operator=(const CopyCursor&) = delete;

  TORVLocalCursor& operator*() { return *cursor_; }
  TORVLocalCursor* operator->() { return cursor_.get(); }
  // May be called more than once; a null cursor_ marks the work as done. The buffers are detached
  // and freed before the table is closed, because the cursor itself has to free them.
  void Close() {
    if (!cursor_) return;
    cursor_->FCurrentRecordBuffer = cursor_->FEditRecordBuffer = nullptr;
    if (buffer_) cursor_->FreeRecordBuffer(buffer_);
    if (edit_) cursor_->FreeRecordBuffer(edit_);
    try {
      cursor_->CloseTable();
    } catch (...) {
      // The table is left either way; the caller's outcome stands.
    }
    cursor_.reset();
  }

 private:
  std::unique_ptr<TORVLocalCursor> cursor_;
  std::uint8_t* buffer_ = nullptr;
  std::uint8_t* edit_ = nullptr;
};

// Runs one structure operation on a closed cursor of `tableName`.
template <typename Operation>
void OnTable(const StructureCursorSetup& setup, const std::string& tableName, Operation operation) {
  // Copies the setup, so only the table name differs for this one operation. The cursor is freed
  // on return and when the operation throws.
  StructureCursorSetup s = setup;
  s.TableName = tableName;
  auto cursor = NewStructureCursor(s);
  operation(*cursor);
}

void DeleteQuietly(const StructureCursorSetup& setup, const std::string& tableName) {
  try {
    if (setup.Session && setup.Session->TableExists(tableName))
      OnTable(setup, tableName, [](TORVCursor& c) { c.DeleteTable(); });
  } catch (...) {
    // A NEW_ table left behind is removed at the next exclusive open.
  }
}

// Field pairs (source visible number, destination visible number).
std::vector<std::pair<std::int32_t, std::int32_t>> PairFields(TORVLocalCursor& source, TORVLocalCursor& destination,
                                                              const TORVAdvFieldDefs& wanted) {
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  const TORVFieldDefs& from = *source.FVisibleFieldDefs;
  // Assumes the destination was created from `wanted`, so that position j means the same field in
  // both.
  const std::int32_t count = std::min(destination.FVisibleFieldDefs->GetCount(), wanted.Count());
  for (std::int32_t j = 0; j < count; ++j) {
    std::int32_t s = -1;
    // The object id is tried before the name, so a renamed field keeps its data: if id 3 was "Qty"
    // and is now wanted as "Amount", it still finds the old column. An id of -1 goes straight to
    // the name. A field found by neither gets no pair and keeps what InternalInitRecord gave it.
    if (wanted[j]->FObjectID != -1) s = from.GetDefNumberByObjectId(wanted[j]->FObjectID);
    if (s < 0) s = from.GetDefNumberByName(wanted[j]->FName);
    if (s >= 0) pairs.emplace_back(s, j);
  }
  return pairs;
}

// Copies every record; false when the progress handler cancelled.
bool CopyRecords(CopyCursor& source, CopyCursor& destination, const RestructureRequest& request) {
  const auto pairs = PairFields(*source, *destination, *request.WantedFields);
  const std::int64_t total = source->GetRecordCount();
  constexpr std::int64_t BatchSize = 1000;
  std::int64_t copied = 0;
  // Starts below every real percentage, so the first record is always reported.
  int reported = -1;
  source->InternalFirst();
  destination->BeginBatchUpdate();
  try {
    while (source->GetRecordBuffer(grmNext) == grrOK) {
      destination->InternalInitRecord(destination->FCurrentRecordBuffer, true);
      for (const auto& [s, d] : pairs) source->CopyFieldValue(s, false, *destination, d);
      destination->InternalInsert();
      destination->InternalPost(true);
      Check(*destination);
      ++copied;
      // Ends the batch after every 1000 records, so one batch never grows to the size of the
      // table. Cancelling therefore undoes the current batch only; the caller has to delete the
      // destination table to be rid of earlier ones.
      if (copied % BatchSize == 0) {
        destination->EndBatchUpdate();
        destination->BeginBatchUpdate();
      }
      // Stays at 99 or below: with 200 records, record 100 gives 100 * 99 / 200 = 49 and the last
      // one gives 99. The cap covers a count that turns out too low.
      const int percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(copied * 99 / total, 99)) : 99;
      if (percent != reported && request.Progress) {
        reported = percent;
        bool goOn = true;
        request.Progress(percent, goOn);
        if (!goOn) {
          destination->CancelBatchUpdate();
          return false;
        }
      }
    }
    destination->EndBatchUpdate();
  } catch (...) {
    destination->CancelBatchUpdate();
    throw;
  }
  return true;
}

}  // namespace

// Returns true only when all steps succeeded. A cancelled copy gives false without a log line, a
// failed create or final delete gives false with one, and other failures are thrown. Until the
// first rename the original table is only read, so up to there a failure costs no more than the
// copy.
bool RestructureTableOn(const RestructureRequest& Request, std::string& Log) {
  const StructureCursorSetup& table = Request.Table;
  const std::string& name = table.TableName;
  // One GUID goes into both names, which lets RecoverRestructures tell that a NEW_ and an OLD_
  // table belong to the same run.
  const std::string guid = GetTemporaryName("");
  const std::string newName = NewPrefix + name + "_" + guid;
  const std::string oldName = OldPrefix + name + "_" + guid;
  {
    // The table must be there before anything is made beside it.
    auto probe = NewStructureCursor(table);
    OpenStructureCursor(*probe);
    // Closed at once, because the table is opened again in exclusive mode for the copy.
    probe->CloseTable();
  }
  try {
    TFieldDefs fieldDefs;
    TIndexDefs indexDefs;
    TORVAdvFieldDefs advFieldDefs;
    // The create step corrects its lists in place, so it is given copies and the request's own
    // lists stay as they are.
    advFieldDefs.Assign(*Request.WantedFields);
    TORVAdvIndexDefs advIndexDefs;
    advIndexDefs.Assign(*Request.WantedIndexes);
    StructureCursorSetup created = table;
    created.TableName = newName;
    auto cursor = NewStructureCursor(created);
    CreateTableFromDefs(*cursor, {fieldDefs, indexDefs, advFieldDefs, advIndexDefs}, table.Temporary, name);
  } catch (const std::exception& e) {
    DeleteQuietly(table, newName);
    Log += "Error restructuring table. Cannot create table due to error: " + std::string(e.what()) + "\r\n";
    // A refusal because of a transaction is thrown again under the restructure's own code and
    // name; any other create error ends in the log and a false result.
    if (const auto* engine = dynamic_cast<const EORVException*>(&e);
        engine && engine->NativeError == ORVErCannotPerformOperationDatabaseTransactionInCreateTableFromDefs)
      throw EORVException(ORVErCannotPerformOperationDatabaseTransactionInRestructureTableOn,
                          "Cannot perform '%s' operation on a database in a transaction",
                          {std::string("RestructureTable")});
    return false;
  }

  bool complete = false;
  try {
    // Both cursors live inside this try block, so they are closed before a handler deletes the
    // copy and before the swap renames the tables.
    CopyCursor destination(table, newName);
    CopyCursor source(table, name);
    if (Request.BeforeCopy) Request.BeforeCopy();
    try {
      complete = CopyRecords(source, destination, Request);
    } catch (...) {
      // Once BeforeCopy has returned, AfterCopy runs whether the copy finishes, is cancelled or
      // throws, so a dialog opened by the one is closed by the other.
      if (Request.AfterCopy) Request.AfterCopy();
      throw;
    }
    if (Request.AfterCopy) Request.AfterCopy();
  } catch (...) {
    DeleteQuietly(table, newName);
    throw;
  }
  if (!complete) {
    DeleteQuietly(table, newName);
    return false;
  }

  // The swap: each step is one commit, and RecoverRestructures finishes a
  // swap that a crash cut off between them.
  try {
    OnTable(table, name, [&](TORVCursor& c) { RenameTableOn(c, oldName); });
  } catch (...) {
    // The original still has its name here, so dropping the copy restores the starting state.
    DeleteQuietly(table, newName);
    throw;
  }
  try {
    OnTable(table, newName, [&](TORVCursor& c) { RenameTableOn(c, name); });
  } catch (...) {
    try {
      // Gives the original its name back before the copy is deleted. If this rename fails too, the
      // copy is kept, and RecoverRestructures finds NEW_ and OLD_ without a table of the name and
      // completes the swap.
      OnTable(table, oldName, [&](TORVCursor& c) { RenameTableOn(c, name); });
      DeleteQuietly(table, newName);
    } catch (...) {
      // The next exclusive open ends the swap.
    }
    throw;
  }
  try {
    OnTable(table, oldName, [&](TORVCursor& c) { DeleteTableOn(c); });
  } catch (const std::exception& e) {
    Log += "Error restructuring table. Cannot delete table due to error: " + std::string(e.what()) + "\r\n";
    // The new structure is already in place under the table's name at this point; false tells only
    // that the OLD_ table is still there.
    return false;
  }
  return true;
}

// --- Recovery -------------------------------------------------------------------------------------------

namespace {

// What one restructure left behind; New or Old is empty when that table is not present.
struct SwapParts {
  std::string Name;
  std::string New;
  std::string Old;
};

// "NEW_<name>_{GUID}" or "OLD_<name>_{GUID}": the prefix, the name and the
// GUID; false for any other table name.
bool ParseSwapName(const std::string& table, std::string& prefix, std::string& name, std::string& guid) {
  constexpr std::size_t GuidLength = 38;
  // The shortest match has a name of one character: 4 for the prefix, 1 for the name, 1 for the
  // underscore and 38 for the GUID, 44 in all. The substr calls below depend on this.
  if (table.size() < 4 + 1 + GuidLength + 1) return false;
  prefix = table.substr(0, 4);
  if (prefix != NewPrefix && prefix != OldPrefix) return false;
  guid = table.substr(table.size() - GuidLength);
  if (guid.front() != '{' || guid.back() != '}' || table[table.size() - GuidLength - 1] != '_') return false;
  for (std::size_t i = 1; i + 1 < GuidLength; ++i) {
    const char c = guid[i];
    // Position 0 is the opening brace, so the dashes of the 8-4-4-4-12 grouping fall on 9, 14, 19
    // and 24.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  // Cut by length from both ends, so the name may contain underscores itself. "NEW_Orders_{GUID}"
  // has 49 characters, and 49 - 38 - 1 - 4 leaves the 6 of "Orders".
  name = table.substr(4, table.size() - GuidLength - 1 - 4);
  return !name.empty();
}

}  // namespace

// Groups the leftover tables by GUID and decides for each group from which of the three names
// exist. Returns the number of tables deleted or renamed, 0 when there was nothing to do. An error
// from a delete or rename goes to the caller and leaves the remaining groups for a later call.
int RecoverRestructures(TORVBaseSession& Session) {
  TStringList tables;
  Session.GetTablesList(tables);
  std::map<std::string, SwapParts> swaps;
  for (int i = 0; i < tables.Count(); ++i) {
    std::string prefix, name, guid;
    const std::string table = tables.Strings(i);
    if (!ParseSwapName(table, prefix, name, guid)) continue;
    // Keyed by GUID and not by table name, so leftovers of two restructures of the same table are
    // not mixed.
    SwapParts& parts = swaps[guid];
    parts.Name = name;
    (prefix == NewPrefix ? parts.New : parts.Old) = table;
  }
  StructureCursorSetup setup;
  setup.Session = &Session;
  int mended = 0;
  for (const auto& swap : swaps) {
    const SwapParts& parts = swap.second;
    // Asked before the group is changed; the branches below depend on the state as it was found.
    const bool named = Session.TableExists(parts.Name);
    if (!parts.New.empty() && parts.Old.empty()) {
      // The copy never finished: the table is untouched.
      OnTable(setup, parts.New, [](TORVCursor& c) { c.DeleteTable(); });
      ++mended;
    } else if (!parts.New.empty() && !named) {
      // Cut off between the two renames: the finished copy takes the name.
      OnTable(setup, parts.New, [&](TORVCursor& c) { c.RenameTable(parts.Name); });
      OnTable(setup, parts.Old, [](TORVCursor& c) { c.DeleteTable(); });
      // Counts the rename and the delete separately.
      mended += 2;
    } else if (parts.New.empty() && named) {
      // Cut off before the old table was deleted.
      OnTable(setup, parts.Old, [](TORVCursor& c) { c.DeleteTable(); });
      ++mended;
    } else if (parts.New.empty()) {
      // Only the OLD_ table is left and nothing holds the name, so it is the sole copy of the data
      // and gets its name back instead of being deleted.
      OnTable(setup, parts.Old, [&](TORVCursor& c) { c.RenameTable(parts.Name); });
      ++mended;
    }
    // NEW_ and OLD_ beside a table of the name: no restructure leaves that;
    // the tables stay for the user to judge.
  }
  return mended;
}

}  // namespace query
