// UPDATE and DELETE: each runs an internal SELECT * FROM its table with its
// WHERE condition as a live result (the table's own filtered cursor) and
// changes or deletes the rows it finds through a second table component on
// the same table.
//
// UPDATE [MEMORY] [file "."] table [[AS] alias] [PASSWORD 'p']
//   SET (col = expr {, col = expr} | (col {, col}) = (SELECT ...))
//   [WHERE condition]
// A column may be written table.column with the table's name (not its
// alias). The values read the row being updated, as it was before the
// statement: `SET a = b, b = a` swaps. The rows to change are collected
// before the first change, so a row that an update moves ahead of the scan
// (WHERE scanning an index on an updated column) is not updated twice.
//
// DELETE FROM table-reference [WHERE condition] [ORDER BY ...]: DELETE
// stands for SELECT *. A statement whose plan is not one stored table read
// live (joins, derived tables, GROUP BY, TOP, INTO) raises 30498 before
// anything changes.
//
// Locks outside a transaction: the table's write lock ltRW, tried up to
// 1125 times 80 ms apart on the process clock with the table data released
// between tries, else 20223 "Table is locked"; ltXIRW too when it is free;
// the change runs as one batch update (one commit). An UPDATE batch that
// fails for a reason another session may end (see RetryCanCure) is
// cancelled and tried again, 15 attempts 100 ms apart, each counting
// RowsAffected afresh; the last failure is reported with the table as it
// was. Any other failure (a value out of range, a division by zero, a
// duplicate key, an I/O error) is reported at once. Inside a transaction no table lock is taken, a failure is reported
// at once and the rows changed before it stay in the transaction.
//
// Ownership: each statement owns its internal SELECT (and UPDATE its
// value expressions and the lexer of the rewritten command); the second
// table lives only while it runs. Threads: the query's.
// Failure: EORVException with the parse codes 30216..30224, 30494, 30495,
// 30497 (no subquery after "(col {, col}) ="), 20260 (tokens after the
// statement) and the SELECT's; 30359 for a SET value that yields nothing,
// 10026 when the rows to change cannot be read; the row's engine and
// dataset errors.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "db/query/ORVSQLProcessor.h"

class TField;
class TORVCursorRecordSource;
class TORVExpression;
class TORVSQLSelect;

namespace query {

// Whether trying a failed change again may succeed: a table, record or
// file held by another session (the lock and "in use" errors of the
// engine, a record changed by another process since it was read, a file
// the system reports busy). Everything else fails the same way again.
bool RetryCanCure(const std::exception& Error);

// Releases ltXIRW (when taken) and ltRW of a cursor when it goes.
class TableLockScope {
 public:
  TableLockScope(TORVCursor& Cursor, bool Exclusive) : FCursor(Cursor), FExclusive(Exclusive) {}
  ~TableLockScope();
  TableLockScope(const TableLockScope&) = delete;
  TableLockScope& operator=(const TableLockScope&) = delete;

 private:
  TORVCursor& FCursor;
  bool FExclusive;
};

}  // namespace query

// The part UPDATE and DELETE share: running the internal SELECT live,
// checking its plan, the second table and the table locks.
class TORVSQLChangeCommand : public TORVSQLCommand {
 public:
  using TORVSQLCommand::TORVSQLCommand;
  ~TORVSQLChangeCommand() override;

  std::unique_ptr<TORVSQLSelect> InternalSelecter;

 protected:
  // Runs the SELECT live; the result table (30498 for a plan that is not
  // one stored table).
  TORVTable& RunSelect(TORVDataSet* Query, bool IsRoot, const char* What);
  // A second component on the result's table, open.
  static std::unique_ptr<TORVTable> OpenSecondTable(TORVTable& Result);
  // Takes ltRW on the result's cursor, releasing its table data between
  // tries (20223), then ltXIRW when free; whether ltXIRW was taken.
  static bool LockForChange(TORVCursor& Cursor);
  // The bookmarks of the result's rows, in its order.
  static std::vector<std::vector<std::uint8_t>> CollectRows(TORVTable& Result);
  // The stored record IDs of the result's rows, in its order.
  static std::vector<TORVPageItemID> CollectRecordIDs(TORVTable& Result);
  static bool InTransaction(const TORVCursor& Cursor);
};

class TORVSQLUpdate : public TORVSQLChangeCommand {
 public:
  TORVSQLUpdate(TORVLexer* Lexer, TORVDataSet* Query);
  ~TORVSQLUpdate() override;

  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;

  std::string DatabaseFileName;
  std::string TableName;
  std::string Password;
  std::unique_ptr<TStringList> FieldNames;
  std::vector<std::unique_ptr<TORVExpression>> FieldValues;
  bool IsFieldValuesSubquery = false;
  std::unique_ptr<TORVExpression> FieldValuesSubqueryExpr;
  std::unique_ptr<TORVLexer> FSelectLexer;
  std::string FTablePseudonym;

 private:
  // A column name of SET; table.column with the table's own name.
  void ParseColumnName();
  void RewriteAsSelect(const TToken& Start);
  void UpdateRows(TORVTable& Result, TORVTable& Second, TORVCursorRecordSource& Source,
                  const std::vector<TField*>& Fields);
  // The SET values of the row in the cursor's current buffer, into Values;
  // without Bind, the values read the buffer they were bound to last.
  void EvaluateRow(TORVCursorRecordSource& Source, std::vector<TORVVariant>& Values, bool Bind = true);
  // Whether the rows can be stored through the cursor without the
  // dataset's edit (no BLOB fields, only writable stored fields set).
  static bool StoresDirectly(TORVTable& Second, const std::vector<TField*>& Fields);
  void StoreRows(const std::vector<TORVPageItemID>& Ids, TORVTable& Second, TORVCursorRecordSource& Source,
                 const std::vector<TField*>& Fields, std::vector<TORVVariant>& Values);
};

class TORVSQLDelete : public TORVSQLChangeCommand {
 public:
  TORVSQLDelete(TORVLexer* Lexer, TORVDataSet* Query);

  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;

 private:
  void RunDelete(TORVTable& Result, TORVTable& Second, bool InTransaction);
};
