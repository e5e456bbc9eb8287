// The cursor command (execution under table locks, INTO, ORDER BY, the
// result cursor) and the query expression over SELECT blocks.
#include "db/core/ORVExcept.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLSelect.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/os/Clock.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// Tells a column position from a name in ORDER BY. Digits alone pass: "2" does, while "", "-1" and
// "1.5" do not.
bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// --- TORVSQLCursorCommand ---------------------------------------------------------------------------

TORVSQLCursorCommand::~TORVSQLCursorCommand() { FreeRootAO(); }

void TORVSQLCursorCommand::FreeRootAO() {
  if (!RootAO) return;
  // A cursor given back after a loan sits closed in the result table. A
  // temporary result only has to go: the teardown deletes the table through
  // that cursor, without opening it again. A base table takes its cursor up
  // again, so that the teardown (its filter, built indexes) finds it where
  // it expects it.
  if (TORVTable* table = RootAO->ResultDataset(); table && !table->Active() && table->FExternalHandle &&
      !(!RootAO->FIsAOTable && table->Temporary())) {
    // A failure to open is swallowed so that the tree is still freed. The destructor also comes
    // through here, and an exception leaving it would end the program.
    try {
      table->Open();
    } catch (...) {
    }
  }
  RootAO.reset();
}

TORVTable* TORVSQLCursorCommand::GetResultDataset() { return RootAO ? RootAO->ResultDataset() : nullptr; }

TORVCursor* TORVSQLCursorCommand::GetResultCursor() {
  TORVTable* table = GetResultDataset();
  return table ? table->Handle() : nullptr;
}

// Ownership of the cursor passes to the caller, and the result table is without it until
// ReturnResultCursor. Null comes back when nothing has been planned or the table has no cursor to
// give, and FCursorLent then stays false.
std::unique_ptr<TORVCursor> TORVSQLCursorCommand::LendResultCursor() {
  TORVTable* table = GetResultDataset();
  if (!table) return nullptr;
  // A result refilled without planning (ORVSQLKeptLookup.h) lies in the
  // cursor given back after the last loan.
  std::unique_ptr<TORVCursor> cursor =
      table->Active() ? table->CloseKeepingHandle() : std::move(table->FExternalHandle);
  FCursorLent = cursor != nullptr;
  return cursor;
}

// The cursor is parked in FExternalHandle and not opened, which is the state FreeRootAO and the
// next loan look for. If the tree has gone in the meantime, the cursor is destroyed here.
void TORVSQLCursorCommand::ReturnResultCursor(std::unique_ptr<TORVCursor> Cursor) {
  FCursorLent = false;
  if (TORVTable* table = GetResultDataset(); table && Cursor) table->FExternalHandle = std::move(Cursor);
}

bool TORVSQLCursorCommand::OpenAndLockTablesBeforeSelect() {
  if (!RootAO->OpenTables()) return false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (RootAO->LockTables()) return true;
    // A failed attempt may have locked some of the tables. They are let go before the wait, so
    // that other users of those tables are not held up while this query sleeps.
    if (!RootAO->UnlockTables())
      throw EORVException(ORVErCannotUnlockTableInOpenAndLockTablesBeforeSelect, "Cannot unlock table");
    os::GetClock().Sleep(kLockWaitMs);
  }
  return false;
}

bool TORVSQLCursorCommand::UnlockTablesAfterSelect() { return RootAO->UnlockTables(); }

// A named database wins over IntoMemory. Its component is created on the first call and kept in
// FIntoDatabase, so the write check, the result table and the copy all work with the same one.
std::string TORVSQLCursorCommand::IntoDatabaseName(TORVDataSet* Query) {
  if (IntoDatabase.empty()) return IntoMemory ? std::string() : Query->DatabaseName();
  if (!FIntoDatabase) FIntoDatabase = CreatePrivateDatabase(Query, IntoDatabase, "");
  return FIntoDatabase->DatabaseName();
}

void TORVSQLCursorCommand::CopyIntoTable(TORVDataSet* Query, TORVTable& Result) {
  const bool inMemory = IntoMemory || Query->InMemory();
  auto table = std::make_unique<TORVTable>();
  table->SetSessionName(Query->SessionName());
  // The named database file, not the query's own one.
  table->SetDatabaseName(inMemory ? std::string("MEMORY") : IntoDatabaseName(Query));
  table->SetTableName(IntoTable);
  if (inMemory) table->SetInMemory(true);
  TORVDatabase* database = Query->Database();
  // The earlier setting is remembered because the database belongs to the query and may already be
  // silent. It is put back on success and on failure alike.
  const bool silent = database && database->SilentMode();
  if (database) database->SetSilentMode(true);
  try {
    // A table whose existence cannot be read (locked, damaged) is never
    // taken for absent: that raises, and nothing is created over it.
    table->Exists();
    Result.AdvIndexDefs().Clear();
    // A failed import shows as a false return with its reasons in the log; it is turned into an
    // exception here so that the statement does not end as if the table had been written.
    std::string log;
    if (!table->ImportTable(&Result, log, nullptr))
      throw EORVException(ORVErImportingTable, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
  } catch (...) {
    if (database) database->SetSilentMode(silent);
    throw;
  }
  if (database) database->SetSilentMode(silent);
}

void TORVSQLCursorCommand::ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly,
                                   TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  // The null tree makes ExecPlannedSQL build one from the parsed statement.
  ExecPlannedSQL(nullptr, Query, IsRoot, RequestLive, ReadOnly, ParentQueryAO, ParentCursor);
}

// Runs a tree planned by the caller, which it takes over, or builds its own. The target of INTO is
// checked first, then the tree is put in place, executed under table locks, and its result marked
// or copied. ReadOnly is written for a root query and left as it was otherwise.
void TORVSQLCursorCommand::ExecPlannedSQL(std::unique_ptr<TORVAO> Tree, TORVDataSet* Query, bool IsRoot,
                                          bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
                                          TORVCursor* ParentCursor) {
  RowsAffected = 0;
  // The old tree may hold a bare pointer to FKeptInput, so the tree has to go before the object it
  // points to.
  FreeRootAO();
  FKeptInput.reset();
  // A table of a database opened read-only is refused before the query
  // runs, not when its copy would first be written. Another file is opened
  // for that first: only its open tells whether it can be written.
  if (!IntoTable.empty() && !IntoMemory && !Query->InMemory()) {
    TORVDatabase* into = Query->Database();
    if (!IntoDatabase.empty()) {
      IntoDatabaseName(Query);
      into = FIntoDatabase.get();
      // A missing file is left to the copy, which says so.
      if (!into->Connected() && into->Exists()) into->Open();
    }
    TORVTable::CheckWritable(into, IntoTable);
  }
  RootAO = Tree ? std::move(Tree) : BuildAOTree(Query, RequestLive, ParentQueryAO, ParentCursor, false);
  // Offered to a root query without INTO. The tree gets a bare pointer, while this command stays
  // the owner.
  if (IsRoot && FOfferKeptInput && IntoTable.empty()) {
    FKeptInput = std::make_unique<query::KeptInput>();
    RootAO->FKeepInput = FKeptInput.get();
  }
  // An operator that builds its own result can write it straight into the target table, so the
  // target has to be set before Execute. A bare base table is copied afterwards instead.
  if (!IntoTable.empty() && !RootAO->FIsAOTable)
    RootAO->SetResultTable(IntoMemory || Query->InMemory(), IntoImmediate, IntoDatabaseName(Query), IntoTable);
  ReadUnderTableLocks([&] { RootAO->Execute(IsRoot, ParentQueryAO, ParentCursor); });
  if (IsRoot) {
    // A result is writable if a live one was requested and the root is a base table or the rows
    // went INTO a table. A join requested live without INTO is therefore still read-only.
    ReadOnly = !RequestLive || (!RootAO->FIsAOTable && IntoTable.empty());
    if (TORVCursor* cursor = GetResultCursor()) cursor->FReadOnly = ReadOnly;
  }
  // Covers the cases where the target was not filled during execution: the root is the base table
  // itself, or its result table has no name.
  if (!IntoTable.empty() && (RootAO->FIsAOTable || RootAO->FResultTableName.empty()))
    CopyIntoTable(Query, *RootAO->ResultDataset());
}

// Returns false without consuming a token when there is no ORDER, so callers can try it anywhere
// the clause is optional.
bool TORVSQLCursorCommand::ParseOrderByClause() {
  if (!IsReservedWord(Token, rwORDER)) return false;
  GetNextToken();
  if (!IsReservedWord(Token, rwBY)) ExpectedError(ORVErTokenExpectedInParseOrderByClause, "BY");
  GetNextToken();
  ParseSortSpecification();
  while (Token.TokenType == tktComma) {
    // Integers are let through beside names because a sort key may be a column position.
    GetNextToken(ORVNameOrKeywordTokens | TokenTypes({tktInt}), ORVErUnexpectedTokenFoundLineInParseOrderByClause,
                 "Unexpected token '%s' found at line %d, column %d");
    ParseSortSpecification();
  }
  return true;
}

bool TORVSQLCursorCommand::ParseSortSpecification() {
  if (!IsTokenIn(Token, ORVNameKeywordOrParamTokens | TokenTypes({tktInt})))
    TokenError(ORVErFieldNameExpectedInParseSortSpecification,
               "Field name expected, but '%s' found at line %d, column %d");
  // The first name is taken for the column until a dot shows that it was the table. "t.c DESC"
  // ends as table t, column c, descending. A position such as 2 is stored as text and resolved in
  // ApplyOrderBy.
  TORVSortSpecification spec;
  spec.ColumnName = TokenName();
  GetNextToken();
  if (Token.TokenType == tktDot) {
    spec.TableName = spec.ColumnName;
    GetNextToken(ORVNameKeywordOrParamTokens, ORVErUnexpectedTokenFoundLineInParseSortSpecification,
                 "Unexpected token '%s' found at line %d, column %d");
    spec.ColumnName = TokenName();
    GetNextToken();
  }
  if (IsReservedWord(Token, rwASC)) {
    GetNextToken();
  } else if (IsReservedWord(Token, rwDESC)) {
    spec.Descending = true;
    GetNextToken();
  }
  OrderBySpecs.push_back(spec);
  return true;
}

// Turns the parsed keys into the lists SetIndex takes. With visible columns id and name, "2 DESC,
// id" gives the fields "name;id" and the descending list "name"; a key missing from the second
// list sorts ascending.
void TORVSQLCursorCommand::ApplyOrderBy(TORVAO* AO) {
  if (OrderBySpecs.empty()) return;
  std::string fields, descending;
  for (const TORVSortSpecification& spec : OrderBySpecs) {
    // A position counts from 1 in the statement and from 0 in the operator. A number behind a
    // table name is not treated as a position.
    std::string column = spec.ColumnName;
    if (spec.TableName.empty() && IsDecimal(column))
      column = AO->GetFieldNameByVisibleNumber(static_cast<std::int32_t>(std::stol(column)) - 1);
    // Hidden columns are searched too, so a query can sort by a column it does not select. The
    // match is unhidden as well, except in a grouping operator. If several columns match, the
    // first is used.
    std::vector<std::int32_t> numbers;
    if (AO->FieldExists(column, spec.TableName, false, false, &numbers, !AO->FIsAOGroupBy) == 0 || numbers.empty())
      throw EORVException(ORVErColumnORDERClauseNotFound, "Column '%s' from ORDER BY clause not found",
                          {spec.ColumnName});
    const std::string name = AO->GetFieldName(numbers.front(), true);
    fields += (fields.empty() ? "" : ";") + name;
    if (spec.Descending) descending += (descending.empty() ? "" : ";") + name;
  }
  AO->SetIndex(fields, descending, "");
}

// --- Query expressions ------------------------------------------------------------------------------

TORVQueryExprNode::~TORVQueryExprNode() = default;

// The node becomes the new operator in place, and its old content moves into a fresh left child.
// Whoever holds the node thus keeps holding the root, and chains lean left: a UNION b EXCEPT c
// becomes (a UNION b) EXCEPT c. The old fields must be moved out before they are overwritten.
void TORVQueryExprNode::AddNode(TORVQueryExprType NewType, std::unique_ptr<TORVQueryExprNode> RightNode, bool AllRows,
                                bool IsCorresponding, std::unique_ptr<TStringList> ColumnList) {
  auto copy = std::make_unique<TORVQueryExprNode>();
  copy->NodeType = NodeType;
  copy->Left = std::move(Left);
  copy->Right = std::move(Right);
  copy->All = All;
  copy->Corresponding = Corresponding;
  copy->CorrespondingFields = std::move(CorrespondingFields);
  copy->SelectCommand = std::move(SelectCommand);
  NodeType = NewType;
  Left = std::move(copy);
  Right = std::move(RightNode);
  All = AllRows;
  Corresponding = IsCorresponding;
  CorrespondingFields = std::move(ColumnList);
}

bool TORVQueryExprNode::AllConditionsApplied() {
  if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
  return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

bool TORVQueryExprNode::HasInto() const {
  if (NodeType == qetSelect) return SelectCommand && !SelectCommand->IntoTable.empty();
  return (Left && Left->HasInto()) || (Right && Right->HasInto());
}

TORVSQLUnion::TORVSQLUnion(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCursorCommand(Lexer, Query) { Parse(); }

// The base destructor frees the tree too, but it runs after this class's own members are gone,
// which is too late.
TORVSQLUnion::~TORVSQLUnion() {
  // The tree reads tables of the SELECTs' database components.
  FreeRootAO();
}

void TORVSQLUnion::Parse() {
  GetCurrentToken();
  FRootNode = ParseQueryExpression();
  ParseOrderByClause();
  // An ORDER BY at the end of a set expression is read by the parser of the last SELECT, yet it
  // sorts the combined rows. In "SELECT a FROM t UNION SELECT a FROM u ORDER BY a" the keys are
  // therefore moved up from the second SELECT, which is left with none.
  if (OrderBySpecs.empty() && FRootNode->NodeType != qetSelect && FRootNode->Right &&
      FRootNode->Right->NodeType == qetSelect) {
    OrderBySpecs = std::move(FRootNode->Right->SelectCommand->OrderBySpecs);
    FRootNode->Right->SelectCommand->OrderBySpecs.clear();
  }
  // For a lone SELECT the INTO target is copied up, because ExecPlannedSQL reads it from this
  // command. Its ORDER BY stays with the SELECT.
  if (FRootNode->NodeType == qetSelect) {
    const TORVSQLSelect& select = *FRootNode->SelectCommand;
    IntoTable = select.IntoTable;
    IntoDatabase = select.IntoDatabase;
    IntoMemory = select.IntoMemory;
    IntoImmediate = select.IntoImmediate;
  } else if (FRootNode->HasInto()) {
    throw EORVException(ORVErUNIONSubselectCannotContainCaluse,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union "
                        "select ...) instead");
  }
}

// UNION, EXCEPT and MINUS share one level and group from the left, while INTERSECT binds tighter
// because ParseNonJoinQueryTerm takes it first. So a UNION b INTERSECT c reads as a UNION (b
// INTERSECT c), and a EXCEPT b UNION c as (a EXCEPT b) UNION c.
std::unique_ptr<TORVQueryExprNode> TORVSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TORVQueryExprNode> node = ParseNonJoinQueryTerm();
  for (;;) {
    TORVQueryExprType type;
    if (IsReservedWord(Token, rwUNION))
      type = qetUnion;
    else if (IsReservedWord(Token, rwEXCEPT) || IsReservedWord(Token, rwMINUS))
      type = qetExcept;
    else
      return node;
    GetNextToken();
    const bool all = ParseAll();
    std::unique_ptr<TStringList> columns;
    const bool corresponding = ParseCorrespondingSpec(columns);
    node->AddNode(type, ParseNonJoinQueryTerm(), all, corresponding, std::move(columns));
  }
}

std::unique_ptr<TORVQueryExprNode> TORVSQLUnion::ParseNonJoinQueryTerm() {
  std::unique_ptr<TORVQueryExprNode> node = ParseNonJoinQueryPrimary();
  while (IsReservedWord(Token, rwINTERSECT)) {
    GetNextToken();
    const bool all = ParseAll();
    std::unique_ptr<TStringList> columns;
    const bool corresponding = ParseCorrespondingSpec(columns);
    node->AddNode(qetIntersect, ParseNonJoinQueryPrimary(), all, corresponding, std::move(columns));
  }
  return node;
}

std::unique_ptr<TORVQueryExprNode> TORVSQLUnion::ParseNonJoinQueryPrimary() {
  if (Token.TokenType != tktLeftParenthesis) return ParseQuerySpecification();
  // The guard lives until this method returns, so it spans the whole recursion into the
  // parenthesised expression.
  TORVNestingGuard nesting(*LLex, Token);
  GetNextToken();
  std::unique_ptr<TORVQueryExprNode> node = ParseQueryExpression();
  if (Token.TokenType == tktRightParenthesis) GetNextToken();
  return node;
}

std::unique_ptr<TORVQueryExprNode> TORVSQLUnion::ParseQuerySpecification() {
  if (!IsReservedWord(Token, rwSELECT)) ExpectedError(ORVErTokenExpectedInParseQuerySpecification, "SELECT");
  auto node = std::make_unique<TORVQueryExprNode>();
  node->SelectCommand = std::make_unique<TORVSQLSelect>(LLex, LQuery);
  // The SELECT has read ahead through the shared lexer, so this parser's own token is out of date
  // and is fetched again.
  GetCurrentToken();
  return node;
}

bool TORVSQLUnion::ParseAll() {
  if (!IsReservedWord(Token, rwALL)) return false;
  GetNextToken();
  return true;
}

// CORRESPONDING without BY leaves Columns null, and the set operator then matches every common
// name. With BY, the listed names alone are considered.
bool TORVSQLUnion::ParseCorrespondingSpec(std::unique_ptr<TStringList>& Columns) {
  if (!IsReservedWord(Token, rwCORRESPONDING)) return false;
  GetNextToken();
  if (IsReservedWord(Token, rwBY)) {
    GetNextToken();
    if (Token.TokenType != tktLeftParenthesis) ExpectedError(ORVErTokenExpectedInParseCorrespondingSpec, "(");
    GetNextToken();
    ParseColumnList(Columns);
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
  }
  return true;
}

bool TORVSQLUnion::AllConditionsApplied() { return FRootNode->AllConditionsApplied(); }

std::unique_ptr<TORVAO> TORVSQLUnion::BuildAOTree(TORVDataSet* Query, bool RequestLive, TORVAO* ParentQueryAO,
                                                  TORVCursor* ParentCursor, bool AllowNotAppliedConditions) {
  // BuildAO hands this dataset on to the SELECTs, so it must be set before the tree is built.
  ResultDataset = Query;
  const query::NestedPlanScope::Level level;
  std::unique_ptr<TORVAO> root = BuildAO(*FRootNode, RequestLive, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  ApplyOrderBy(root.get());
  return root;
}

// Builds the tree from the leaves up: a SELECT plans itself, and a set node plans both sides
// before joining them in one operator.
std::unique_ptr<TORVAO> TORVSQLUnion::BuildAO(TORVQueryExprNode& Node, bool RequestLive, TORVAO* ParentQueryAO,
                                              TORVCursor* ParentCursor, bool AllowNotAppliedConditions) {
  if (Node.NodeType == qetSelect)
    return Node.SelectCommand->BuildAOTree(ResultDataset, RequestLive, ParentQueryAO, ParentCursor,
                                           AllowNotAppliedConditions);
  // The inputs are read where they lie: the set operator copies what it
  // keeps into its own result.
  const query::NestedPlanScope::Level level;
  std::unique_ptr<TORVAO> left = BuildAO(*Node.Left, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  std::unique_ptr<TORVAO> right = BuildAO(*Node.Right, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  const TORVUnionType type = Node.NodeType == qetUnion ? autUnion : Node.NodeType == qetIntersect ? autIntersect : autExcept;
  std::unique_ptr<TORVFields> columns;
  // The list is needed just while TORVAOUnion is constructed, since the constructor reads it and
  // keeps no pointer. Null means that no BY list was given.
  if (Node.CorrespondingFields) {
    columns = std::make_unique<TORVFields>();
    for (int i = 0; i < Node.CorrespondingFields->Count(); ++i) {
      TORVSelectListItem item;
      item.FieldName = Node.CorrespondingFields->Strings(i);
      columns->Append(item);
    }
  }
  // A set operation without ALL drops duplicate rows, hence the negation.
  return std::make_unique<TORVAOUnion>(std::move(left), std::move(right), type, ParentQueryAO, ParentCursor,
                                       Node.Corresponding, !Node.All, columns.get());
}
