// The structure operations of a table as the table component runs them on
// engine cursors: create (with the corrections and checks of the
// definitions), delete, empty, rename, rename a field, add and delete
// indexes, restructure; the existence test; the progress-event family of
// the long operations (copy, import, export, restructure, batch move); and
// the recovery of a restructure cut off by a crash.
//
// A restructure never leaves the table half-made: the records are copied
// into a new table "NEW_<name>_{GUID}" beside the untouched one, and only a
// finished copy is swapped in (the table becomes "OLD_<name>_{GUID}",
// NEW_ becomes <name>, OLD_ is deleted). A failure or a cancel before the
// swap deletes NEW_ and leaves the table as it was. RecoverRestructures,
// run at the next exclusive open of the database, ends a swap a crash cut
// off: a NEW_ without its OLD_ is deleted, a NEW_ beside its OLD_ (the
// table already renamed) becomes <name>, an OLD_ beside <name> is deleted,
// and a lone OLD_ gets its name back.
//
// Ownership: the functions borrow the cursors and definition lists they
// are given; cursors made by NewStructureCursor belong to the caller.
// Threads: the caller's (the table component's user-interface thread).
// Failure: EORVException with the codes named at each function (the
// engine's own codes pass through); EDatabaseError for the framework's
// checks. Every failure closes the cursors the function opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainDefs.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/data/Defs.h"

// A progress event's dataset argument.
using TORVDataSetNotifyEvent = std::function<void(TObject* DataSet)>;

// The four definition lists of a table component.
struct TORVTableDefLists {
  TFieldDefs& FieldDefs;
  TIndexDefs& IndexDefs;
  TORVAdvFieldDefs& AdvFieldDefs;
  TORVAdvIndexDefs& AdvIndexDefs;
  // False: a create from the advanced definitions without indexes leaves
  // FieldDefs as they are (a component that reads its definitions from the
  // table when first asked for).
  bool FillFieldDefs = true;
};

// The long operations that report progress.
enum class TORVProgressOperation { Copy, Import, Export, Restructure, BatchMove };

// Before, progress and after of one long operation: each calls the
// program's handler when one is assigned; without one the wait dialog (the
// user hook's Progress) stands in, unless the operation runs silently (the
// database's SilentMode or a temporary table). The table component keeps
// one of these (its wait dialog) and its fifteen event properties.
class TORVWaitProgress {
 public:
  // "Copy Table...", "Import Table...", "Export Table...", "Restructure
  // Table...", "Batch Moving...".
  static const char* Caption(TORVProgressOperation Operation);

  void Before(const TORVDataSetNotifyEvent& Handler, TORVProgressOperation Operation, TObject* Sender, bool Silent);
  // Without a handler: the dialog's bar, pending events, and Continue
  // cleared when the user cancelled.
  void Progress(const TORVProgressEvent& Handler, TObject* Sender, int PercentDone, bool& Continue, bool Silent);
  void After(const TORVDataSetNotifyEvent& Handler, TObject* Sender, bool Silent);
  bool Showing() const { return !FCaption.empty(); }

 private:
  std::string FCaption;  // of the dialog showing; empty when none
};

namespace query {

// How the cursor of a structure operation is set up.
struct StructureCursorSetup {
  TORVBaseSession* Session = nullptr;
  std::string TableName;
  bool InMemory = false;
  bool Temporary = false;
  bool Exclusive = true;
  bool ReadOnly = false;
  bool DisableTempFiles = false;
  bool IsDesignMode = false;
  bool IsRepairing = false;
};

// A closed cursor set up so.
std::unique_ptr<TORVLocalCursor> NewStructureCursor(const StructureCursorSetup& Setup);
// Opens the cursor on its table with the table's own definitions and loads
// them (InternalInitFieldDefs).
void OpenStructureCursor(TORVLocalCursor& Cursor);

// EORVException `Code` "Cannot perform '%s' operation on a database in a
// transaction" with `Operation` when the cursor's session is inside a
// transaction.
void CheckNotInTransaction(const TORVCursor& Cursor, std::int32_t Code, const std::string& Operation);

}  // namespace query

// The corrections and checks of CreateTable.
// Every ftGuid definition gets size 38.
void AutoCorrectFieldDefs(TFieldDefs& FieldDefs);
// Defaults, minimum and maximum converted to the field's base type (empty
// texts become null, a non-constant default expression stays text; 30509
// for an integer the field cannot hold); sizes of unsized types become 0;
// GUIDs get 38.
void AutoCorrectAdvFieldDefs(TORVAdvFieldDefs& AdvFieldDefs);
// 30499 "Missing field name. FieldNo=%d, table '%s'"; 30453 "Cannot create
// table '%s' with field: %s %s(%d)" for a sized type of size 0 or less;
// 20257 for a compressed BLOB whose mode is not 1..9.
void CheckAdvFieldDefs(const TORVAdvFieldDefs& AdvFieldDefs, const std::string& TableName);
// Each index definition checked by converting it (a blank name or an
// unknown field raises); a column of an unsized type keeps 20 bytes.
void AutoCorrectAdvIndexDefs(TORVAdvIndexDefs& AdvIndexDefs, const TORVAdvFieldDefs& AdvFieldDefs,
                             const TFieldDefs& FieldDefs);

namespace query {

// CreateTable from the component's definition lists (the corrections, the
// conversions, then the engine's create, which replaces an existing table):
// 20182 inside a transaction. The cursor stays closed. Table names over 255
// bytes (the stored limit) are refused with 30454 "Table name '%s' is
// longer than 255 bytes" here and in the rename, rather than cut to the
// name of another table.
// ShownName, when given, names the table in the messages of the checks.
// FieldDefs are filled from the advanced definitions where those are given,
// unless the lists say otherwise (FillFieldDefs) and no index needs them.
void CreateTableFromDefs(TORVCursor& Cursor, TORVTableDefLists Defs, bool Temporary,
                         const std::string& ShownName = "");
// 20183 inside a transaction, then the engine's delete.
void DeleteTableOn(TORVCursor& Cursor);
// No transaction check (as the table component has always done).
void EmptyTableOn(TORVCursor& Cursor);
// 20181 inside a transaction; the cursor names the new table afterwards.
void RenameTableOn(TORVCursor& Cursor, const std::string& NewTableName);
// On a cursor opened exclusively: 20179 inside a transaction.
void RenameFieldOn(TORVCursor& Cursor, const std::string& FieldName, const std::string& NewFieldName);
// On an open cursor: 20046 "Invalid index name '%s'" for an empty name,
// 20047 "Cannot find index field '%s'" for an empty field list, 20175
// inside a transaction; then the exclusive table lock (50 tries 100 ms
// apart on os::GetClock()), else 20228 "Cannot access table '%s' in
// exclusive mode. Table is open by another user"; the lock goes also when
// building the index fails.
void AddIndexOn(TORVCursor& Cursor, const std::string& Name, const std::string& Fields, TIndexOptions Options,
                const std::string& DescFields, const std::string& CaseInsFields, const TFieldDefs& FieldDefs);
// On an open cursor: 20177 / 20178 inside a transaction.
void DeleteIndexOn(TORVCursor& Cursor, const std::string& Name);
void DeleteAllIndexesOn(TORVCursor& Cursor);

// Whether `TableName` is a table of the database component's database:
// False for a missing database file (of a component that names one) or an
// unlisted table; any other failure (locked, damaged, wrong password)
// raises. Opens the component for the question when it is closed and
// closes it again.
bool TableExistsIn(TORVDatabase& Database, const std::string& TableName);

// What RestructureTable needs besides the table.
struct RestructureRequest {
  StructureCursorSetup Table;  // the table to restructure (closed)
  // The wanted structure. A wanted field whose object ID is a field of the
  // table takes that field's data (so a renamed field keeps it), one
  // without takes the field of its name, and a field with neither stays
  // empty.
  const TORVAdvFieldDefs* WantedFields = nullptr;
  const TORVAdvIndexDefs* WantedIndexes = nullptr;
  // Progress 0..99 of the record copy; clearing Continue cancels.
  std::function<void(int PercentDone, bool& Continue)> Progress;
  // Around the record copy (the component's Before and After events).
  std::function<void()> BeforeCopy;
  std::function<void()> AfterCopy;
};

// Rebuilds the table with the wanted structure. True when every record was
// copied and the new table is in place; False after a cancel or a failed
// create (the reason in Log), the table then as it was. A failure of the
// copy raises after NEW_ is deleted, the table as it was; 20180 "Cannot
// perform '%s' operation on a database in a transaction" inside a
// transaction.
bool RestructureTableOn(const RestructureRequest& Request, std::string& Log);

// Ends the restructures a crash cut off in the session's database (see the
// heading). Returns how many tables it deleted or renamed.
int RecoverRestructures(TORVBaseSession& Session);

}  // namespace query
