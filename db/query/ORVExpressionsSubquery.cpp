// The subquery node: parses, plans and runs a nested query expression and
// reads its result as a value, a row, a test of existence, a membership or
// a quantified comparison.
#include <algorithm>
#include <typeinfo>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLSelect.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseExpression.h"
#include "db/storage/ORVPathCounts.h"

namespace {

// Nested subqueries parse, plan and run recursively (each level a few dozen
// stack frames): past this depth the statement is refused instead of the
// stack running out.
constexpr int kMaxSubqueryNesting = 32;
thread_local int subqueryNesting = 0;

thread_local const TORVOuterRow* currentOuterRow = nullptr;

using ColumnNames = std::vector<std::pair<std::string, std::string>>;  // table, field

// While a subquery is planned without its outer query, the columns of its
// select list that no level at hand has: they are left for the outer
// query.
thread_local ColumnNames* columnsLeftForOuterQuery = nullptr;

// A query planned without an outer one sees no row further out either; the
// columns it leaves for that query are gathered in `left`.
class NoOuterRow {
 public:
  explicit NoOuterRow(ColumnNames& left) : saved_(currentOuterRow), savedLeft_(columnsLeftForOuterQuery) {
    currentOuterRow = nullptr;
    columnsLeftForOuterQuery = &left;
  }
  ~NoOuterRow() {
    currentOuterRow = saved_;
    columnsLeftForOuterQuery = savedLeft_;
  }
  NoOuterRow(const NoOuterRow&) = delete;
  NoOuterRow& operator=(const NoOuterRow&) = delete;

 private:
  const TORVOuterRow* saved_;
  ColumnNames* savedLeft_;
};

class NestingGuard {
 public:
  explicit NestingGuard(const TToken& at) {
    if (subqueryNesting >= kMaxSubqueryNesting)
      throw EORVException(ORVErExpressionNestedTooDeeply, "Expression nested too deeply at line %d, column %d",
                          {at.LineNum, at.ColumnNum});
    ++subqueryNesting;
  }
  ~NestingGuard() { --subqueryNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Locate's order: case-sensitive, a null below every value, two nulls
// equal. A total order, so a sorted column answers by binary search what a
// scan with Locate would.
TORVCompareResult LocateCompare(const TORVVariant& a, const TORVVariant& b) {
  switch (a.Compare(b, false, false, false)) {
    case cmprEqual:
    case cmprBothNull:
      return cmprEqual;
    case cmprLower:
    case cmprLeftNull:
      return cmprLower;
    default:
      return cmprGreater;
  }
}

// Whether some operator of the tree has the column; `intoDerived` off, the
// operators inside a derived table are not asked: it shows its select list
// alone, and a name of the query's own level is never one of the tables
// it reads.
bool TreeHasColumn(TORVAO* ao, const std::string& fieldName, const std::string& tableName, bool intoDerived) {
  if (!ao) return false;
  if (ao->FieldExists(fieldName, tableName, false, false, nullptr, false) > 0) return true;
  if (ao->FNamesItsOwn && !intoDerived) return false;
  return TreeHasColumn(ao->LeftAO(), fieldName, tableName, intoDerived) ||
         TreeHasColumn(ao->RightAO(), fieldName, tableName, intoDerived);
}

// The columns an expression names, with those a nested subquery names
// outside itself.
void CollectColumns(TORVExprNode& node, ColumnNames& names) {
  if (auto* field = dynamic_cast<TORVExprNodeField*>(&node)) {
    names.emplace_back(field->FTableName, field->FFieldName);
    return;
  }
  if (auto* subquery = dynamic_cast<TORVExprNodeSubquery*>(&node)) {
    for (const auto& ref : subquery->OuterReferences()) names.emplace_back(ref->FTableName, ref->FFieldName);
    return;
  }
  for (auto& child : node.Children) CollectColumns(*child, names);
}

// The columns that the subqueries in the computed columns of a plan name
// outside themselves: those of the query's own level in `names`, those
// inside its derived tables in `derived`.
void CollectComputedColumnsOuterColumns(TORVAO* ao, ColumnNames& names, ColumnNames& derived) {
  if (!ao) return;
  auto walk = [&](auto& self, TORVExprNode& node) -> void {
    if (auto* subquery = dynamic_cast<TORVExprNodeSubquery*>(&node)) {
      for (const auto& ref : subquery->OuterReferences()) names.emplace_back(ref->FTableName, ref->FFieldName);
      return;
    }
    for (auto& child : node.Children)
      if (child) self(self, *child);
  };
  for (const TORVFieldLink& link : ao->FFieldLinks)
    if (link.IsExpression && link.Expr && link.Expr->FRootExprNode) walk(walk, *link.Expr->FRootExprNode);
  ColumnNames& inputs = ao->FNamesItsOwn ? derived : names;
  CollectComputedColumnsOuterColumns(ao->LeftAO(), inputs, derived);
  CollectComputedColumnsOuterColumns(ao->RightAO(), inputs, derived);
}

void CollectUnplacedColumns(TORVQueryExprNode* node, ColumnNames& names, ColumnNames& derived);

// The columns of the ON conditions a reference and the joins inside it
// left unapplied in `names`, and of its derived tables' unplaced
// conditions in `derived`.
void CollectUnplacedColumns(TORVTableReference& ref, ColumnNames& names, ColumnNames& derived) {
  if (ref.SearchCondition && ref.SearchCondition->FRootExprNode)
    CollectColumns(*ref.SearchCondition->FRootExprNode, names);
  for (TORVTableReference* input : {ref.LeftTable.get(), ref.RightTable.get()})
    if (input) CollectUnplacedColumns(*input, names, derived);
  if (ref.SubQuery) CollectUnplacedColumns(ref.SubQuery->FRootNode.get(), derived, derived);
}

// The columns in the conditions that planning could not place inside the
// query, of every SELECT of the expression and of its joins (in `names`),
// and of its derived tables (in `derived`).
void CollectUnplacedColumns(TORVQueryExprNode* node, ColumnNames& names, ColumnNames& derived) {
  if (!node) return;
  if (node->NodeType != qetSelect) {
    CollectUnplacedColumns(node->Left.get(), names, derived);
    CollectUnplacedColumns(node->Right.get(), names, derived);
    return;
  }
  TORVSQLSelect* select = node->SelectCommand.get();
  if (!select) return;
  for (TORVExpression* condition : {select->SearchCondition.get(), select->HavingCondition.get()})
    if (condition && condition->FRootExprNode) CollectColumns(*condition->FRootExprNode, names);
  for (const auto& from : select->FromTables) CollectUnplacedColumns(*from, names, derived);
}

// The select of a query over one stored table (no TOP, unless its plan
// has been given the table's rows for the first alone: `TopTaken`; no
// HAVING) whose plan reads that table through operators of one input each
// with none of its WHERE placed: each conjunct names the outer row. Null
// otherwise.
TORVSQLSelect* UnplacedLoneTable(TORVSQLUnion& query, TORVAO& tree, bool TopTaken = false) {
  TORVQueryExprNode* node = query.FRootNode.get();
  if (!node || node->NodeType != qetSelect || !node->SelectCommand) return nullptr;
  TORVSQLSelect& select = *node->SelectCommand;
  if (select.FromTables.size() != 1 || select.FromTables.front()->TableType != attTable ||
      (select.TopRowCount >= 0 && !TopTaken) ||
      (select.HavingCondition && !select.HavingCondition->IsEmpty()) || !select.SearchCondition ||
      select.SearchCondition->IsEmpty())
    return nullptr;
  for (TORVAO* ao = &tree; ao; ao = ao->LeftAO()) {
    if (ao->RightAO() || ao->FFilterExpr || ao->FTopRowCount >= 0) return nullptr;
    if (ao->FIsAOTable && !ao->LeftAO()) return &select;
  }
  return nullptr;
}

bool IsIntegerType(TORVBaseFieldType type) { return IsIntegerFieldType(type) || type == bftSignedInt64; }
bool IsIntegerValue(const TORVVariant& v) { return IsIntegerType(v.DataType()); }

// Kept runs per row of the query's table before its rows are read once
// and sorted by key: by then the runs have cost about one read of it.
constexpr std::int64_t kRowsPerKeptRun = 32;

// The slots of the conjuncts of an AND tree.
void CollectConjuncts(TORVExprNodePtr& slot, std::vector<TORVExprNodePtr*>& conjuncts) {
  auto* boolean = dynamic_cast<TORVExprNodeBoolean*>(slot.get());
  if (boolean && boolean->Operator == doAND && boolean->Children.size() == 2) {
    for (auto& child : boolean->Children) CollectConjuncts(child, conjuncts);
    return;
  }
  conjuncts.push_back(&slot);
}

// The order the keyed rows are sorted in: the equality's own comparison
// with nulls below every value (a null key is never stored), so equal keys
// lie together.
bool KeyLower(const TORVVariant& a, const TORVVariant& b, bool caseInsensitive) {
  return a.Compare(b, false, caseInsensitive, false) == cmprLower;
}

// Calls each(record, first) for every row of the result in the result's
// order, with the row's record buffer and, when readFirst, its first
// column; each returns false to stop. Plain columns are read straight off
// the result's cursor, without the dataset's record buffers, and the
// cursor's position is put back after; a BLOB first column is read
// through the dataset. Without the first column the rows are handed out
// where the storage holds them (the cursor's walk, which keeps the order
// its steps give), a record readable only during its call.
template <typename Each>
void ForEachResultRow(TORVTable& result, TORVCursor* cursor, bool readFirst, Each each) {
  TORVVariant first;
  if (!readFirst && cursor &&
      cursor->VisitRecords([&](const TORVPageItemID&, const std::uint8_t* record) { return each(record, first); },
                           {}))
    return;
  const TORVFieldDefs* defs = cursor ? cursor->FVisibleFieldDefs.get() : nullptr;
  if (!defs || (readFirst && (defs->GetCount() < 1 || IsBLOBFieldType(defs->GetFieldDef(0)->FBaseFieldType)))) {
    for (result.First(); !result.Eof(); result.Next()) {
      if (readFirst) result.GetFieldValue(first, 0, false);
      if (!each(static_cast<const std::uint8_t*>(result.GetActiveRecordBuffer()), first)) return;
    }
    return;
  }
  struct Buffer {
    TORVCursor& cursor;
    std::uint8_t* bytes = cursor.AllocateRecordBuffer();
    ~Buffer() { cursor.FreeRecordBuffer(bytes); }
  } buffer{*cursor};
  query::CursorPositionScope position(*cursor);
  query::CursorBufferScope reading(*cursor, buffer.bytes);
  cursor->InternalFirst();
  for (;;) {
    const TORVGetRecordResult got = cursor->GetRecordBuffer(grmNext);
    if (got == grrEOF) return;
    if (got != grrOK) throw EORVException(ORVErCannotRetrieveRecord, "Cannot retrieve record");
    if (readFirst) cursor->GetFieldValue(first, 0, false);
    if (!each(static_cast<const std::uint8_t*>(buffer.bytes), first)) return;
  }
}

}  // namespace

const TORVOuterRow* query::CurrentOuterRow() { return currentOuterRow; }

bool query::LeaveColumnForOuterQuery(const std::string& tableName, const std::string& fieldName) {
  if (!columnsLeftForOuterQuery) return false;
  columnsLeftForOuterQuery->emplace_back(tableName, fieldName);
  return true;
}

std::size_t query::ColumnsLeftForOuterQuery() { return columnsLeftForOuterQuery ? columnsLeftForOuterQuery->size() : 0; }

// While the node works, the row it was given is the outer row of the
// queries it plans and runs, linked to the row of the query it is in.
// The row itself is kept up to date where the node is given it (AssignAO,
// AssignCursor). Only planning and running the query read the scope, so an
// IN or EXISTS probe that kept keys or an uncorrelated query's result
// answer opens none (Open, before the query may run).
class TORVExprNodeSubquery::RowScope {
 public:
  RowScope() = default;
  explicit RowScope(TORVExprNodeSubquery& node) { Open(node); }
  void Open(TORVExprNodeSubquery& node) {
    if (open_) return;
    open_ = true;
    saved_ = currentOuterRow;
    // Already current: one entry point calling another.
    if (saved_ == &node.FRow) return;
    node.FRow.Outer = saved_;
    currentOuterRow = &node.FRow;
  }
  ~RowScope() {
    if (open_) currentOuterRow = saved_;
  }
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;

 private:
  bool open_ = false;
  const TORVOuterRow* saved_ = nullptr;
};

TORVExprNodeSubquery::TORVExprNodeSubquery(bool MustHaveOneField, TORVLexer* Lexer, TORVDataSet* Dataset,
                                           bool MustHaveOneRow, bool FirstRowRead)
    : TORVExprNode(true, false),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      LLexer(Lexer),
      LDataset(Dataset) {
  FRow.Buffer = &LCursorRecordBuffer;
  FCommandNo = Lexer->CurrentCommandNo;
  FTokenNo = Lexer->GetCurrentTokenNo();
  TToken at;
  Lexer->GetCurrentToken(at);
  NestingGuard guard(at);
  ColumnNames leftOuter;
  NoOuterRow alone(leftOuter);
  // Parsed here, the text is consumed; planned once without an outer query,
  // the query tells whether it needs one. The plan goes before the parsed
  // query: its tables read through the query's database components.
  const query::NestedPlanScope nested;
  auto query = std::make_unique<TORVSQLUnion>(Lexer, Dataset);
  std::unique_ptr<TORVAO> tree = query->BuildAOTree(Dataset, true, nullptr, nullptr, true);
  // A subquery computed in a column may name a query further out than
  // this one: this one then runs again for each of that query's rows.
  ColumnNames computedOuter, derivedOuter;
  CollectComputedColumnsOuterColumns(tree.get(), computedOuter, derivedOuter);
  auto own = [&](const auto& name) { return TreeHasColumn(tree.get(), name.second, name.first, false); };
  auto derivedOwn = [&](const auto& name) { return TreeHasColumn(tree.get(), name.second, name.first, true); };
  std::erase_if(computedOuter, own);
  std::erase_if(derivedOuter, derivedOwn);
  computedOuter.insert(computedOuter.end(), derivedOuter.begin(), derivedOuter.end());
  // A column of the select list that is the outer query's leaves the
  // plan's columns that read it unbound and untyped: the first column's
  // type is known once the node is placed in its outer query.
  FTypeFromOuter = !leftOuter.empty();
  FCorrelated = !query->AllConditionsApplied() || !computedOuter.empty() || FTypeFromOuter;
  if (!FTypeFromOuter) TakeFirstColumnType(*tree);
  Value.Clear(FDataType == aftUnknown ? bftUnknown : AdvancedFieldTypeToBaseFieldType(FDataType));
  if (FCorrelated) {
    ColumnNames names = std::move(computedOuter);
    names.insert(names.end(), leftOuter.begin(), leftOuter.end());
    ColumnNames derived;
    CollectUnplacedColumns(query->FRootNode.get(), names, derived);
    std::erase_if(names, own);
    std::erase_if(derived, derivedOwn);
    names.insert(names.end(), derived.begin(), derived.end());
    for (const auto& name : names) {
      const std::string& table = name.first;
      const std::string& field = name.second;
      const bool known = std::any_of(FOuterReferences.begin(), FOuterReferences.end(), [&](const auto& ref) {
        return ref->FTableName == table && ref->FFieldName == field;
      });
      if (!known) FOuterReferences.push_back(std::make_unique<TORVExprNodeField>(nullptr, field, table));
    }
    // A query read to its first row, with TOP 1, over one table read in
    // the order (or DISTINCT) an index of the table gives: its first row
    // is the table's first through that index, so the plan can be the
    // table itself, kept as below.
    if (!FTypeFromOuter && FirstRowRead && typeid(*tree) == typeid(TORVAOSQLTopRowCount) && tree->LeftAO() &&
        tree->LeftAO()->FIsAOTable && static_cast<TORVAOTable*>(tree->LeftAO())->FOrderFromStoredIndex) {
      TORVSQLSelect* select = UnplacedLoneTable(*query, *tree->LeftAO(), true);
      if (select && select->TopRowCount == 1 && select->FirstRowNo <= 1) {
        tree = std::move(tree->FLeftAO);
        FFirstRowOnly = true;
        ++ORVPathCounts().FirstRowPlansKept;
      }
    }
    // Over one table, where every condition names the outer row, the
    // first run places the conditions into this plan (PlaceOuterConditions)
    // instead of parsing and planning the query again.
    if (!FTypeFromOuter && UnplacedLoneTable(*query, *tree, FFirstRowOnly)) {
      FPlanned = std::move(query);
      FPlannedTree = std::move(tree);
    }
  } else {
    // Every condition found its place without an outer query: the run
    // would plan the same tree again.
    FPlanned = std::move(query);
    FPlannedTree = std::move(tree);
  }
}

TORVExprNodeSubquery::~TORVExprNodeSubquery() = default;

void TORVExprNodeSubquery::TakeFirstColumnType(TORVAO& Tree) {
  const std::int32_t first = Tree.GetFieldNoByVisibleNumber(0);
  FDataType = Tree.GetFieldType(first);
  FDataSize = Tree.GetFieldSize(first);
  FPrecision = Tree.GetFieldPrecision(first);
}

void TORVExprNodeSubquery::TypeFromOuterQuery() {
  // Known once, from a plan with the outer row at hand (the same plan a
  // run makes); not where the outer query is not known yet, or is itself
  // planned without the query around it.
  if (!FTypeFromOuter || (!LAO && !LCursor)) return;
  RowScope row(*this);
  const query::SelectListBinding notTheOuterList(false);
  const std::size_t left = query::ColumnsLeftForOuterQuery();
  std::unique_ptr<TORVSQLUnion> query = ParseQuery();
  const query::NestedPlanScope nested;
  std::unique_ptr<TORVAO> tree = query->BuildAOTree(LDataset, true, LAO, LCursor, false);
  if (query::ColumnsLeftForOuterQuery() != left) return;
  TakeFirstColumnType(*tree);
  FTypeFromOuter = false;
  if (Value.IsNull()) Value.Clear(FDataType == aftUnknown ? bftUnknown : AdvancedFieldTypeToBaseFieldType(FDataType));
}

TORVAdvancedFieldType TORVExprNodeSubquery::GetDataType() {
  TypeFromOuterQuery();
  return FDataType;
}

std::int32_t TORVExprNodeSubquery::GetDataSize() {
  TypeFromOuterQuery();
  return FDataSize;
}

std::int32_t TORVExprNodeSubquery::GetPrecision() {
  TypeFromOuterQuery();
  return FPrecision;
}

std::unique_ptr<TORVSQLUnion> TORVExprNodeSubquery::ParseQuery() {
  const std::int32_t command = LLexer->CurrentCommandNo;
  const std::int32_t token = LLexer->GetCurrentTokenNo();
  const std::int32_t ownToken = LLexer->Commands.at(static_cast<size_t>(FCommandNo)).CurrentTokenNo;
  auto restore = [&] {
    LLexer->Commands[static_cast<size_t>(FCommandNo)].CurrentTokenNo = ownToken;
    LLexer->CurrentCommandNo = command;
    LLexer->SetCurrentTokenNo(token);
  };
  LLexer->CurrentCommandNo = FCommandNo;
  LLexer->SetCurrentTokenNo(FTokenNo);
  std::unique_ptr<TORVSQLUnion> query;
  try {
    query = std::make_unique<TORVSQLUnion>(LLexer, LDataset);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return query;
}

void TORVExprNodeSubquery::RunQueryAndCheckResults(bool AnyRow) {
  // An uncorrelated query's result serves the whole statement.
  if (FSubquery && !FCorrelated) return;
  const TSQLCommand& command = LLexer->Commands.at(static_cast<size_t>(FCommandNo));
  NestingGuard guard(command.Tokens.at(static_cast<size_t>(FTokenNo)));
  FSortedValuesBuilt = false;
  FSortedIntegersState = Integers::Unread;
  // The query reads the outer row through the outer cursor's current
  // record buffer: it points at that row while the query runs.
  std::uint8_t* const saved = LCursor ? LCursor->FCurrentRecordBuffer : nullptr;
  if (LCursor && LCursorRecordBuffer) LCursor->FCurrentRecordBuffer = LCursorRecordBuffer;
  try {
    if (FPlanKept) {
      // The kept plan is the table's own filtered cursor: the outer row's
      // values are read anew and the set of matching records is forgotten.
      TORVCursor* cursor = FSubquery->GetResultCursor();
      if (LCursor && cursor->FSQLFilterExpression)
        cursor->FSQLFilterExpression->AssignCursorBuffer(LCursor->FCurrentRecordBuffer, true);
      cursor->DisableRecordBitmap();
    } else if (FOneRowKept) {
      ComputeOneRow();
    } else {
      FSubquery.reset();
      std::unique_ptr<TORVAO> tree;
      if (FPlanned && (!FCorrelated || PlaceOuterConditions())) {
        FSubquery = std::move(FPlanned);
        tree = std::move(FPlannedTree);
      } else {
        FPlannedTree.reset();
        FPlanned.reset();
        FSubquery = ParseQuery();
        const query::NestedPlanScope nested;
        tree = FSubquery->BuildAOTree(LDataset, true, LAO, LCursor, false);
      }
      if (!KeepOneRow(tree)) {
        bool readOnly = true;
        FSubquery->ExecPlannedSQL(std::move(tree), LDataset, true, true, readOnly, LAO, LCursor);
        FPlanKept = FCorrelated && FSubquery->RootAO && FSubquery->RootAO->FIsAOTable;
      }
    }
    if (FOneRowKept) {
      // A grouping without GROUP BY or HAVING gives one row, also over no rows.
      FFieldCount = static_cast<std::int32_t>(FOneRow.size());
      FRowCount = 1;
    } else {
      TORVTable& result = *FSubquery->GetResultDataset();
      const TORVCursor* cursor = FSubquery->GetResultCursor();
      FFieldCount = cursor && cursor->FVisibleFieldDefs ? cursor->FVisibleFieldDefs->GetCount() : 0;
      FRowCount = 0;
      result.First();
      if (!result.Eof()) {
        FRowCount = 1;
        // A kept TOP 1 plan reads the first row alone.
        if ((!AnyRow || FMustHaveOneRow) && !(FPlanKept && FFirstRowOnly)) {
          result.Next();
          if (!result.Eof()) FRowCount = 2;
        }
      }
    }
    if (FMustHaveOneField && FFieldCount != 1)
      throw EORVException(ORVErSubqueryMustOnlyOneResult,
                          "Subquery must have only one result field, but subquery's FieldCount=%d", {FFieldCount});
    if (FMustHaveOneRow && FRowCount == 0)
      throw EORVException(ORVErSubqueryMustOneRow, "Subquery must have one row, but it contains 0 rows");
    if (FMustHaveOneRow && FRowCount > 1)
      throw EORVException(ORVErSubqueryMustOnlyOneRow, "Subquery must have only one row");
  } catch (...) {
    if (LCursor) LCursor->FCurrentRecordBuffer = saved;
    // The next evaluation runs it again (and fails again).
    FPlanKept = false;
    FOneRowKept = false;
    FOneRowGroupBy = nullptr;
    FSubquery.reset();
    FPlannedTree.reset();
    FPlanned.reset();
    throw;
  }
  if (LCursor) LCursor->FCurrentRecordBuffer = saved;
}

bool TORVExprNodeSubquery::PlaceOuterConditions() {
  TORVSQLSelect* select = UnplacedLoneTable(*FPlanned, *FPlannedTree, FFirstRowOnly);
  if (!select) return false;
  // As the planning with the outer query at hand places them: each
  // conjunct, in its order, goes to the deepest operator that can
  // evaluate it. Planned afresh, all go to the table; a plan where any
  // other operator takes one, or one stays unplaced, is planned afresh
  // (and fails there as it should).
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (LCursor) parentSource = std::make_unique<TORVCursorRecordSource>(LCursor);
  select->SearchCondition->ApplyFilterParts(FPlannedTree.get(), LAO, parentSource.get(), true, false);
  if (!select->SearchCondition->IsEmpty()) return false;
  for (TORVAO* ao = FPlannedTree.get(); ao; ao = ao->LeftAO())
    if (ao->FFilterExpr && !ao->FIsAOTable) return false;
  return true;
}

bool TORVExprNodeSubquery::KeepOneRow(std::unique_ptr<TORVAO>& Tree) {
  if (!Tree || !Tree->FIsAOGroupBy || !FSubquery->IntoTable.empty() ||
      (FSubquery->FRootNode && FSubquery->FRootNode->HasInto()))
    return false;
  auto* groupBy = static_cast<TORVAOGroupBy*>(Tree.get());
  std::vector<std::int32_t> columns = groupBy->OneRowColumns();
  if (columns.empty()) return false;
  // As ExecSQL runs a tree, with the grouping's result table left out.
  FSubquery->RootAO = std::move(Tree);
  FSubquery->ReadUnderTableLocks([&] { groupBy->ExecuteInputOnly(LAO, LCursor); });
  FOneRowGroupBy = groupBy;
  FOneRowColumns = std::move(columns);
  FOneRow.resize(FOneRowColumns.size());
  for (auto& value : FOneRow)
    if (!value) value = std::make_unique<TORVVariant>();
  FOneRowKept = true;
  ComputeOneRow();
  return true;
}

void TORVExprNodeSubquery::ComputeOneRow() {
  // The table's filter reads the outer row anew, and the set of matching
  // records is forgotten (as with a kept bare table).
  TORVCursor* cursor = FOneRowGroupBy->LeftAO()->ResultDataset()->Handle();
  if (LCursor && cursor->FSQLFilterExpression)
    cursor->FSQLFilterExpression->AssignCursorBuffer(LCursor->FCurrentRecordBuffer, true);
  cursor->DisableRecordBitmap();
  // The rows are read under the tables' locks, as a run that fills a
  // result table reads them.
  FSubquery->ReadUnderTableLocks([&] {
    FOneRowGroupBy->ComputeOneRow();
    // Each value as the result table would hand it back: cast to the
    // column's type (the same error when it does not fit), a null of that
    // type.
    TORVVariant read;
    for (size_t i = 0; i < FOneRowColumns.size(); ++i) {
      const TORVFieldLink& link = FOneRowGroupBy->FFieldLinks[static_cast<size_t>(FOneRowColumns[i])];
      const TORVBaseFieldType type = AdvancedFieldTypeToBaseFieldType(link.FieldType);
      TORVVariant& value = *FOneRow[i];
      FOneRowGroupBy->GetFieldValue(read, FOneRowColumns[i], true, false);
      if (read.IsNull()) {
        value.Clear(type);
        continue;
      }
      if (read.DataType() != type) CheckValueFitsField(read, type, link.FieldName);
      value.Assign(read, true);
      if (value.DataType() != type) value.Cast(type);
      if (value.IsNull()) value.Clear(type);
    }
  });
}

void TORVExprNodeSubquery::ReadFirstRow(std::vector<std::unique_ptr<TORVVariant>>& Values, std::int32_t Count) {
  Values.resize(static_cast<size_t>(std::max(Count, 0)));
  for (auto& v : Values)
    if (!v) v = std::make_unique<TORVVariant>();
  if (FOneRowKept) {
    for (std::int32_t i = 0; i < Count; ++i)
      Values[static_cast<size_t>(i)]->Assign(*FOneRow.at(static_cast<size_t>(i)), true);
    return;
  }
  TORVTable& result = *FSubquery->GetResultDataset();
  if (FRowCount > 0) result.First();
  TORVVariant read;
  for (std::int32_t i = 0; i < Count; ++i) {
    TORVVariant& v = *Values[static_cast<size_t>(i)];
    if (FRowCount == 0) {
      v.Clear(v.DataType());
      continue;
    }
    result.GetFieldValue(read, i, false);
    v.Assign(read, true);
  }
}

TORVVariant& TORVExprNodeSubquery::GetDataValue() {
  RowScope row(*this);
  RunQueryAndCheckResults();
  if (FRowCount == 0 || FFieldCount == 0) {
    Value.SetNull();
    return Value;
  }
  if (FOneRowKept) {
    query::CopyValue(Value, *FOneRow.front());
    return Value;
  }
  TORVTable& result = *FSubquery->GetResultDataset();
  result.First();
  TORVVariant read;
  result.GetFieldValue(read, 0, false);
  Value.Assign(read, true);
  return Value;
}

void TORVExprNodeSubquery::ResetSubqueryFieldValues() {
  RowScope row(*this);
  RunQueryAndCheckResults();
  ReadFirstRow(FFieldValues, FFieldCount);
}

TORVVariant* TORVExprNodeSubquery::GetSubqueryFieldValue(std::int32_t FieldNo) {
  if (FieldNo < 0 || static_cast<size_t>(FieldNo) >= FFieldValues.size()) return nullptr;
  return FFieldValues[static_cast<size_t>(FieldNo)].get();
}

bool TORVExprNodeSubquery::Exists() {
  // Kept keys, and an uncorrelated query that ran, answer with no scope.
  if (FKeyed == Keyed::Built)
    if (const std::optional<bool> answer = KeyedAnswer(nullptr)) return *answer;
  if (FSubquery && !FCorrelated) return FRowCount > 0;
  RowScope row(*this);
  if (FKeyed != Keyed::Built)
    if (const std::optional<bool> answer = KeyedAnswer(nullptr)) return *answer;
  RunQueryAndCheckResults(true);
  return FRowCount > 0;
}

std::optional<bool> TORVExprNodeSubquery::KeyedAnswer(const TORVVariant* Probe) {
  if (!FPlanKept || FKeyed == Keyed::Never) return std::nullopt;
  TORVCursor* cursor = FSubquery->GetResultCursor();
  if (!cursor) return std::nullopt;
  if (FKeyed == Keyed::Undecided) {
    ++FKeptRuns;
    // The table's size without the condition (no scan).
    TORVBaseExpression* filter = cursor->FSQLFilterExpression;
    cursor->FSQLFilterExpression = nullptr;
    std::int64_t rows = 0;
    try {
      rows = cursor->GetRecordCount();
    } catch (...) {
      cursor->FSQLFilterExpression = filter;
      throw;
    }
    cursor->FSQLFilterExpression = filter;
    if (FOuterRows < 0) FOuterRows = OuterTableRows();
    // The runs still to come are about the outer table's rows: when they
    // would cost a read of the query's table, it is read at once.
    if (std::max(FKeptRuns, FOuterRows) * kRowsPerKeptRun < rows) return std::nullopt;
    FKeyed = BuildKeyedRows(Probe != nullptr) ? Keyed::Built : Keyed::Never;
    if (FKeyed == Keyed::Never) return std::nullopt;
  }
  // The outer row's value, read as the condition reads it. Only the
  // equality's outer column reads the outer row (the other conjuncts read
  // the query's own), and the condition itself is not evaluated here: that
  // column alone is pointed at the row. Its value stays in the column's
  // node until the next read, so it is not copied.
  std::uint8_t* const saved = LCursor ? LCursor->FCurrentRecordBuffer : nullptr;
  if (LCursor && LCursorRecordBuffer) LCursor->FCurrentRecordBuffer = LCursorRecordBuffer;
  const TORVVariant* read = nullptr;
  try {
    if (LCursor) FKeyedOuter->AssignCursorBuffer(LCursor->FCurrentRecordBuffer, true);
    read = &FKeyedOuter->GetDataValue();
  } catch (...) {
    if (LCursor) LCursor->FCurrentRecordBuffer = saved;
    throw;
  }
  if (LCursor) LCursor->FCurrentRecordBuffer = saved;
  const TORVVariant& outer = *read;
  // Under three-valued logic a null outer value equals no key, so no row
  // passes the condition (its other conjuncts read the query's own rows,
  // which all passed them without error when the keys were read). Without
  // it a null equals a null key, which the keys leave out.
  if (outer.IsNull()) return FKeyedEquality->F3ValueLogic ? std::optional<bool>(false) : std::nullopt;
  if (FKeyedByInteger) return std::binary_search(FKeyedIntegers.begin(), FKeyedIntegers.end(), outer.GetDataAsSignedInt64());
  const bool caseInsensitive = FKeyedEquality->FCaseInsensitive;
  auto before = [&](const KeyedRow& row) {
    if (KeyLower(*row.Key, outer, caseInsensitive)) return true;
    if (!Probe || KeyLower(outer, *row.Key, caseInsensitive)) return false;
    return LocateCompare(*row.Value, *Probe) == cmprLower;
  };
  auto it = std::partition_point(FKeyedRows.begin(), FKeyedRows.end(), before);
  if (it == FKeyedRows.end() ||
      it->Key->Compare(outer, FKeyedEquality->F3ValueLogic, caseInsensitive, false) != cmprEqual)
    return false;
  return !Probe || LocateCompare(*it->Value, *Probe) == cmprEqual;
}

std::int64_t TORVExprNodeSubquery::OuterTableRows() {
  // Only a table's own count, which needs no scan: not when a range,
  // DISTINCT or a filter other than the outer query's condition (which
  // holds this node) restricts the cursor.
  if (!LCursor) return 0;
  TORVBaseExpression* const filter = LCursor->FSQLFilterExpression;
  LCursor->FSQLFilterExpression = nullptr;
  std::int64_t rows = 0;
  try {
    if (!LCursor->IsViewRestricted()) rows = LCursor->GetRecordCount();
  } catch (...) {
    LCursor->FSQLFilterExpression = filter;
    throw;
  }
  LCursor->FSQLFilterExpression = filter;
  return rows;
}

bool TORVExprNodeSubquery::BuildKeyedRows(bool WithValues) {
  TORVCursor* cursor = FSubquery->GetResultCursor();
  auto* filter = dynamic_cast<TORVQueryExpression*>(cursor->FSQLFilterExpression);
  if (!filter || !filter->FExpression.FRootExprNode || (WithValues && FFieldCount != 1)) return false;
  // One conjunct reads the outer row, an equality of two plain columns of
  // one type; the others read the query's own row alone.
  std::vector<TORVExprNodePtr*> conjuncts;
  CollectConjuncts(filter->FExpression.FRootExprNode, conjuncts);
  TORVExprNodePtr* tie = nullptr;
  for (TORVExprNodePtr* slot : conjuncts) {
    if (!query::ReadsOutsideRow(**slot)) continue;
    if (tie) return false;
    tie = slot;
  }
  auto* equality = tie ? dynamic_cast<TORVExprNodeComparison*>(tie->get()) : nullptr;
  if (!equality || equality->Operator != doEQ || equality->FQuantifier != TORVExprNodeComparison::qUNDEFINED ||
      equality->FPartialKey || equality->Children.size() != 2)
    return false;
  auto* a = dynamic_cast<TORVExprNodeField*>(equality->Children[0].get());
  auto* b = dynamic_cast<TORVExprNodeField*>(equality->Children[1].get());
  if (!a || !b || a->FGetFromParent == b->FGetFromParent) return false;
  TORVExprNodeField* inner = a->FGetFromParent ? b : a;
  TORVExprNodeField* outer = a->FGetFromParent ? a : b;
  if (!inner->LSource || inner->LAO || !outer->IsBound() || inner->FBaseFieldType != outer->FBaseFieldType ||
      IsBLOBFieldType(inner->FFieldType) || inner->FBaseFieldType == bftBytes || inner->FBaseFieldType == bftVarBytes)
    return false;
  // The table read once with the equality taken out of its condition (a
  // true constant in its place), then the condition as it was.
  auto always = std::make_unique<TORVExprNodeConst>();
  query::SetLogical(always->Value, true);
  TORVExprNodePtr taken = std::move(*tie);
  *tie = std::move(always);
  // Without other conjuncts the table is read without a condition.
  const bool whole = tie == &filter->FExpression.FRootExprNode;
  if (whole) cursor->FSQLFilterExpression = nullptr;
  const std::uint8_t* const innerBuffer = inner->LRecordBuffer;
  const bool byInteger = !WithValues && IsIntegerType(inner->FBaseFieldType);
  std::vector<KeyedRow> rows;
  std::vector<std::int64_t> integers;
  bool read = true;
  try {
    cursor->DisableRecordBitmap();
    ForEachResultRow(*FSubquery->GetResultDataset(), cursor, WithValues,
                     [&](const std::uint8_t* record, const TORVVariant& value) {
                       inner->LRecordBuffer = record;
                       const TORVVariant& key = inner->GetDataValue();
                       if (key.IsNull()) return true;
                       if (byInteger) {
                         integers.push_back(key.GetDataAsSignedInt64());
                         return true;
                       }
                       KeyedRow row{std::make_unique<TORVVariant>(), nullptr};
                       row.Key->Assign(key, true);
                       if (WithValues) {
                         row.Value = std::make_unique<TORVVariant>();
                         row.Value->Assign(value, true);
                       }
                       rows.push_back(std::move(row));
                       return true;
                     });
  } catch (const std::exception&) {
    // A row the equality would have passed over may fail the rest of the
    // condition: the query runs per outer row as before.
    read = false;
  }
  inner->LRecordBuffer = innerBuffer;
  if (whole) cursor->FSQLFilterExpression = filter;
  *tie = std::move(taken);
  cursor->DisableRecordBitmap();
  if (!read) return false;
  FKeyedEquality = equality;
  FKeyedOuter = outer;
  FKeyedByInteger = byInteger;
  if (byInteger) {
    std::sort(integers.begin(), integers.end());
    FKeyedIntegers = std::move(integers);
    return true;
  }
  const bool caseInsensitive = equality->FCaseInsensitive;
  std::sort(rows.begin(), rows.end(), [&](const KeyedRow& x, const KeyedRow& y) {
    if (KeyLower(*x.Key, *y.Key, caseInsensitive)) return true;
    if (!WithValues || KeyLower(*y.Key, *x.Key, caseInsensitive)) return false;
    return LocateCompare(*x.Value, *y.Value) == cmprLower;
  });
  FKeyedRows = std::move(rows);
  return true;
}

template <typename Each>
void TORVExprNodeSubquery::ForEachFirstValue(Each each) {
  if (FOneRowKept) {
    each(*FOneRow.front());
    return;
  }
  ForEachResultRow(*FSubquery->GetResultDataset(), FSubquery->GetResultCursor(), true,
                   [&](const std::uint8_t*, const TORVVariant& read) { return each(read); });
}

const std::vector<std::unique_ptr<TORVVariant>>& TORVExprNodeSubquery::SortedValues() {
  if (FSortedValuesBuilt) return FSortedValues;
  FSortedValues.clear();
  if (FFieldCount > 0) {
    ForEachFirstValue([&](const TORVVariant& read) {
      auto v = std::make_unique<TORVVariant>();
      v->Assign(read, true);
      FSortedValues.push_back(std::move(v));
      return true;
    });
    std::stable_sort(FSortedValues.begin(), FSortedValues.end(),
                     [](const auto& a, const auto& b) { return LocateCompare(*a, *b) == cmprLower; });
  }
  FSortedValuesBuilt = true;
  return FSortedValues;
}

const std::vector<std::int64_t>* TORVExprNodeSubquery::SortedIntegers() {
  if (FSortedIntegersState == Integers::Unread) {
    FSortedIntegersState = Integers::Not;
    std::vector<std::int64_t> values;
    bool integers = true;
    if (FFieldCount > 0)
      ForEachFirstValue([&](const TORVVariant& read) {
        if (read.IsNull()) return true;
        integers = IsIntegerValue(read);
        if (integers) values.push_back(read.GetDataAsSignedInt64());
        return integers;
      });
    if (!integers) return nullptr;
    std::sort(values.begin(), values.end());
    FSortedIntegers = std::move(values);
    FSortedIntegersState = Integers::Read;
  }
  return FSortedIntegersState == Integers::Read ? &FSortedIntegers : nullptr;
}

bool TORVExprNodeSubquery::IsValueIn(const TORVVariant& Probe) {
  // An uncorrelated query that ran answers from its rows, with no kept
  // keys (only a correlated query keeps its plan) and no scope.
  if (FSubquery && !FCorrelated) return IsAmongRows(Probe);
  RowScope row;
  if (FKeyed != Keyed::Built) row.Open(*this);
  if (const std::optional<bool> answer = KeyedAnswer(&Probe)) return *answer;
  row.Open(*this);
  RunQueryAndCheckResults();
  return IsAmongRows(Probe);
}

bool TORVExprNodeSubquery::IsAmongRows(const TORVVariant& Probe) {
  // An integer is found among integers as Locate finds it: by its number.
  if (!Probe.IsNull() && IsIntegerValue(Probe))
    if (const std::vector<std::int64_t>* integers = SortedIntegers())
      return std::binary_search(integers->begin(), integers->end(), Probe.GetDataAsSignedInt64());
  const auto& values = SortedValues();
  auto it = std::lower_bound(values.begin(), values.end(), &Probe, [](const auto& stored, const TORVVariant* probe) {
    return LocateCompare(*stored, *probe) == cmprLower;
  });
  return it != values.end() && LocateCompare(**it, Probe) == cmprEqual;
}

bool TORVExprNodeSubquery::QuantifiedCompare(TORVDataOperator Op, TORVExprNodeComparison::TORVQuantifier Quantifier,
                                             const TORVVariant& Probe) {
  RowScope row(*this);
  RunQueryAndCheckResults();
  const auto& values = SortedValues();
  // Over no rows every comparison holds and none exists.
  if (values.empty()) return Quantifier == TORVExprNodeComparison::qALL;
  // x op ALL: no stored value violates it, that is, none satisfies the
  // inverted comparison. Either way the question is whether some stored
  // value s satisfies "s stored x", the comparison seen from the stored side.
  const TORVDataOperator any = Quantifier == TORVExprNodeComparison::qALL ? InvertComparisonOperator(Op) : Op;
  const TORVDataOperator stored = ReverseComparisonOperator(any);
  const TORVCompareResult lowest = LocateCompare(*values.front(), Probe);
  const TORVCompareResult highest = LocateCompare(*values.back(), Probe);
  bool found = false;
  switch (stored) {
    case doEQ: found = IsValueIn(Probe); break;
    case doNE: found = lowest != cmprEqual || highest != cmprEqual; break;
    case doGT: found = highest == cmprGreater; break;
    case doGE: found = highest != cmprLower; break;
    case doLT: found = lowest == cmprLower; break;
    case doLE: found = lowest != cmprGreater; break;
    default:
      UnknownOperator(ORVErUnknownOperatorInQuantifiedCompare);
  }
  return Quantifier == TORVExprNodeComparison::qALL ? !found : found;
}

void TORVExprNodeSubquery::AssignAO(TORVAO* ao, TORVAO*, TORVExprRecordSource*) {
  LAO = ao;
  FRow.AO = ao;
  // Each run reads the operator's columns it names by their names: an input
  // materialised below keeps them, as it keeps a column node's.
  if (ao)
    for (const auto& ref : FOuterReferences) {
      std::vector<std::int32_t> numbers;
      if (ao->FieldExists(ref->FFieldName, ref->FTableName, false, false, &numbers, false) > 0 && !numbers.empty())
        ShowLinkSources(*ao, numbers.front());
    }
  // In a select list, so that the columns its type leaves for a query
  // further out count as the list's.
  if (query::SelectListBinding::Active()) TypeFromOuterQuery();
}

void TORVExprNodeSubquery::AssignCursor(TORVExprRecordSource* source, void*, TORVExprRecordSource*) {
  auto* cursorSource = dynamic_cast<TORVCursorRecordSource*>(source);
  LCursor = cursorSource ? cursorSource->LCursor : nullptr;
  LCursorNames = cursorSource ? cursorSource->LNames : nullptr;
  LCursorRecordBuffer = LCursor ? LCursor->FCurrentRecordBuffer : nullptr;
  // One source for the node's life: columns of the queries inside bind to it.
  if (!FRowSource) FRowSource = std::make_unique<TORVCursorRecordSource>(LCursor);
  FRowSource->LCursor = LCursor;
  FRowSource->LNames = LCursorNames;
  FRow.Source = LCursor ? FRowSource.get() : nullptr;
  FRow.SourceNames = LCursor ? LCursorNames : nullptr;
}

void TORVExprNodeSubquery::AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields) {
  // The record of the cursor this node is evaluated on; a buffer meant for
  // an outer query's fields belongs to a query further out.
  if (!applyToParentQueryFields) LCursorRecordBuffer = const_cast<std::uint8_t*>(buffer);
}

bool TORVExprNodeSubquery::CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                                         TORVExprRecordSource* parentSource) {
  // An uncorrelated query can be evaluated anywhere; a correlated one where
  // every outer column it names can be read.
  for (const auto& ref : FOuterReferences)
    if (!ref->CanBeAssigned(ao, parentQueryAO, forHavingClause, parentSource)) return false;
  return true;
}

void query::RefuseAggregatesOfOuterRows(TORVExprNode& expression, TORVAO& groupBy) {
  TORVAO* input = groupBy.LeftAO();
  if (!input) return;
  // Whether the subtree names a column, and whether one of the input's.
  auto walk = [&](auto& self, TORVExprNode& node, bool& named, bool& own) -> void {
    if (auto* field = dynamic_cast<TORVExprNodeField*>(&node)) {
      named = true;
      own = own || !field->FGetFromParent;
      return;
    }
    if (auto* subquery = dynamic_cast<TORVExprNodeSubquery*>(&node)) {
      for (const auto& ref : subquery->OuterReferences()) {
        named = true;
        own = own || input->FieldExists(ref->FFieldName, ref->FTableName, false, false, nullptr, false) > 0;
      }
      return;
    }
    for (auto& child : node.Children)
      if (child) self(self, *child, named, own);
  };
  auto find = [&](auto& self, TORVExprNode& node) -> void {
    if (auto* aggregate = dynamic_cast<TORVExprNodeAggregated*>(&node)) {
      bool named = false, own = false;
      for (auto& child : aggregate->Children)
        if (child) walk(walk, *child, named, own);
      if (named && !own)
        throw EORVException(ORVErExpression,
                            "Aggregate of columns of an outer query alone cannot be computed in a subquery");
      return;
    }
    if (dynamic_cast<TORVExprNodeSubquery*>(&node)) return;
    for (auto& child : node.Children)
      if (child) self(self, *child);
  };
  find(find, expression);
}

bool query::HasSubquery(const TORVExprNode& node) {
  if (dynamic_cast<const TORVExprNodeSubquery*>(&node)) return true;
  for (const auto& child : node.Children)
    if (child && HasSubquery(*child)) return true;
  return false;
}

bool query::ReadsOutsideRow(const TORVExprNode& node) {
  if (const auto* field = dynamic_cast<const TORVExprNodeField*>(&node)) return field->FGetFromParent;
  if (dynamic_cast<const TORVExprNodeSubquery*>(&node)) return true;
  for (const auto& child : node.Children)
    if (ReadsOutsideRow(*child)) return true;
  return false;
}
