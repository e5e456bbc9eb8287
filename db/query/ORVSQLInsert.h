// INSERT: rows given as value lists or produced by a query expression,
// written through a private table component of the target.
//
// INSERT INTO [MEMORY] [file "."] table [PASSWORD 'p'] [(col {, col})]
//   (VALUES (expr {, expr}) {, (expr {, expr})} | [(] SELECT ... [)])
//
// VALUES rows are posted one by one; a row that fails is cancelled and
// raises. A row with as many values as the column list goes by name, any
// other row by position. With a SELECT the result is first copied into a
// temporary table (TmpTableForInsert{GUID}, so a SELECT reading the target
// sees it as it was). Outside a transaction the rows of a SELECT, and the
// rows of a VALUES list of more than one, are inserted under the table's
// write lock (ltRW, 1125 tries 80 ms apart on the process clock, else 20224
// "Table is locked"; ltXIRW too when it is free) in one batch update, so
// one commit: a failing row cancels the whole batch. A single VALUES row
// takes no table lock. Inside a transaction no table lock is taken, the
// session's transaction holds the rows, and those posted before a failing
// row stay in it. The temporary table is deleted in every case.
//
// Ownership: the statement owns its column list, value expressions and
// SELECT; the private database and table components live only while it
// runs. Threads: the query's.
// Failure: EORVException with the parse codes 30203..30214, 30357, 30493,
// 20256, 20259 and 2156; 30213 for an INSERT with neither VALUES nor
// SELECT; 20259 when a SELECT gives another number of columns than the
// column list names, or more than the table has; 30356 for a value that
// yields nothing; 10403 when the SELECT's result cannot be copied into the
// temporary table, 10026 when a row of it cannot be read back, 10024 for
// a SELECT without a result; the engine's and the dataset's errors of a
// row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/query/ORVSQLProcessor.h"

class TORVDatabase;
class TORVExpression;
class TORVSQLUnion;

namespace query {

// The table that the INSERT ... VALUES commands of one script run write
// into, kept open from one such command to the next into the same table,
// so a script of single-row INSERTs opens its table once. The processor
// clears it before any other command runs and when the run ends.
class InsertTargets {
 public:
  InsertTargets() = default;
  ~InsertTargets() { Clear(); }
  InsertTargets(const InsertTargets&) = delete;
  InsertTargets& operator=(const InsertTargets&) = delete;

  // Closes and frees the kept table; never raises.
  void Clear();
  // The kept open table of that key, or null.
  TORVTable* Find(const std::string& Key) const;
  // Keeps an open table (and its private database, if any) in place of
  // the one kept before.
  void Keep(const std::string& Key, std::unique_ptr<TORVTable> Table, std::unique_ptr<TORVDatabase> Database);

 private:
  std::string FKey;
  std::unique_ptr<TORVTable> FTable;
  std::unique_ptr<TORVDatabase> FDatabase;
};

}  // namespace query

class TORVSQLInsert : public TORVSQLCommand {
 public:
  TORVSQLInsert(TORVLexer* Lexer, TORVDataSet* Query);
  ~TORVSQLInsert() override;

  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
  // The rows of VALUES from the current "(" on.
  void ParseValuesList();

  std::string TableName;
  std::string DatabaseFileName;
  std::string Password;
  std::unique_ptr<TStringList> FieldNames;
  std::vector<std::vector<std::unique_ptr<TORVExpression>>> FieldValues;
  std::unique_ptr<TORVSQLUnion> InternalSelecter;
  // Where VALUES commands keep their target open between commands; none:
  // each command opens and closes it.
  query::InsertTargets* FTargets = nullptr;

 private:
  // Advances; at the end of the command raises Code "Unexpected end".
  void NextRequired(int Code);
  // Advances to a token of Types; another token, or none, raises Code with
  // Text naming it.
  void NextOfType(TTokenTypes Types, int Code, const char* Text);
  void ParseSelect();
  void InsertValues(TORVTable& Target);
  // The VALUES rows, each posted on its own.
  void InsertValueRows(TORVTable& Target);
  static bool InTransaction(const TORVCursor& Cursor);
  // Runs Insert under the table locks as one batch update of Cursor: all
  // of its rows are stored by one commit, or none (RowsAffected 0) when it
  // fails. 20224 "Table is locked" when the table stays held.
  void InBatch(TORVCursor& Cursor, const std::function<void()>& Insert);
  void InsertSelected(TORVDataSet* Query, bool IsRoot, TORVTable& Target);
  void CopyRows(TORVTable& Source, TORVTable& Target);
  // CopyRows when every column is copied as stored: cursor to cursor.
  void CopyStoredRows(TORVTable& Source, TORVTable& Target, const std::vector<TField*>& Destination);

  // Where the first VALUES row or the SELECT starts, for 20259.
  TToken FValuesStart;
};
