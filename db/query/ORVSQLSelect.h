// The statements that produce a result table: the cursor command base
// (the operator tree, table locks, INTO, ORDER BY, the result cursor), one
// SELECT block, and the query expression the processor makes for
// every SELECT (SELECTs combined with UNION / EXCEPT / MINUS / INTERSECT
// [ALL] [CORRESPONDING [BY (...)]], INTERSECT binding tighter; each set
// operation is a TORVAOUnion over its two inputs).
//
// SELECT [ALL | DISTINCT] [TOP n [, first]] list [INTO [MEMORY [IMMEDIATE]]
// [file "."] t] FROM ref {, ref} [WHERE c] [GROUP BY col | alias {, ...}]
// [HAVING c] [ORDER BY col | alias | number [ASC | DESC] {, ...}] where
// ref is [MEMORY] ["file" "."] table [[AS]
// alias] [PASSWORD 'p'], "(" SELECT ... ")" [alias] or "(" ref ")" [alias],
// followed by joins: CROSS JOIN ref, or [NATURAL] [INNER | LEFT [OUTER] |
// RIGHT [OUTER] | FULL [OUTER]] JOIN ref [ON c | USING (col {, col})].
// Joins written after a join's right input nest into that input until the
// join's own clause comes, as parentheses would: a JOIN b JOIN c ON x ON y
// is a JOIN (b JOIN c ON x) ON y. A join that gets no clause binds to the
// table right after it, so a JOIN b JOIN c ON x is (a JOIN b) JOIN c ON x.
// A table in a named file is reached through a private database component
// made for the plan.
//
// Planning joins: tables separated by commas are joined one by one, keyed
// on the WHERE equalities between the tree so far and the next table, else
// crossed; the next is the first in FROM order that such an equality
// reaches (one over an indexed column first), so a chain of equalities
// never crosses, whatever the FROM order ("*" still lists the columns in
// FROM order). A JOIN is keyed on its USING columns (qualified by each side's
// alias, in a joined side by its left-most input having the column), its
// natural columns, or the equalities of ON, and an inner join also on WHERE
// equalities between its inputs unless it lies on the null-extended side of
// an outer join. The rest of ON is an outer join's join condition, or is
// placed into an inner join's tree; what an inner join cannot place goes up
// to the join above when that one is inner (not NATURAL, no USING), which
// keys on it as on its own ON, else raises 20270. WHERE parts
// settle on the deepest operator that can evaluate them, never below an
// outer join.
//
// A name in WHERE, GROUP BY, HAVING or ON that is a select-list alias
// stands for the item only where no FROM table has a column of that name.
//
// Planning over one table: the table operator (its WHERE parts become the
// table's SQL filter, so the engine scans by index), a select-list
// operator when the list computes anything, TOP above. A statement with
// GROUP BY or an aggregate in its select list gets the group-by operator
// over the FROM tree, with HAVING as its filter (20244 for HAVING in a
// statement that does not group, or for a part no operator can test; 30144
// for an aggregate in WHERE). A read-only result
// is always a copy in a temporary table of TEMP; a live result (asked for
// and possible only for a bare table without computed columns or TOP) is
// the table's own filtered cursor.
//
// Execution takes shared locks on the tables for the time of Execute: up
// to 900 attempts 100 ms apart on the process clock (platform/os/Clock.h),
// then 20225 "Table is locked". INTO replaces a table of that name; a
// target whose existence cannot be read raises and nothing is written.
//
// Ownership: a command owns its operator tree and table references (with
// their private database components); the result cursor belongs to the
// tree. Threads: the query's.
// Failure: EORVException with the codes of each step; a failure in Execute
// releases the locks and leaves the tree to the command's end, which
// removes every temporary table and index it made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/query/ORVSQLKeptLookup.h"
#include "db/query/ORVSQLProcessor.h"

class TStringList;
namespace query {
class FromColumns;

// Marks, for its scope, the planning of a query that runs inside another
// query's scan (a subquery of an expression, and what it plans within:
// its derived tables and the inputs of its set operations). Such a plan
// makes no index on a stored table: the commit that adds one is refused
// while the scan around it holds a page of the file (20152), so the rows
// it orders, deduplicates or groups by sorting are copied to a temporary
// result of its own first.
class NestedPlanScope {
 public:
  NestedPlanScope() : savedOwn_(OwnLevel) {
    ++Depth;
    OwnLevel = QueryLevel + 1;
  }
  ~NestedPlanScope() {
    --Depth;
    OwnLevel = savedOwn_;
  }
  NestedPlanScope(const NestedPlanScope&) = delete;
  NestedPlanScope& operator=(const NestedPlanScope&) = delete;
  static bool Active() { return Depth > 0; }
  // Whether the SELECT now planned is the subquery's own query, not a
  // derived table or an input of a set operation within it: the plan a
  // correlated subquery over one table keeps from one outer row to the
  // next.
  static bool PlanningOwnQuery() { return Depth > 0 && QueryLevel == OwnLevel; }

  // Marks, for its scope, the planning of a query expression (a SELECT or
  // the inputs of a set operation), one level below the one around it.
  class Level {
   public:
    Level() { ++QueryLevel; }
    ~Level() { --QueryLevel; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
  };

 private:
  int savedOwn_;
  static inline thread_local int Depth = 0;
  static inline thread_local int QueryLevel = 0;
  static inline thread_local int OwnLevel = 0;
};
}  // namespace query

// The lock loop: attempts and the wait between them.
constexpr int kLockAttempts = 900;
constexpr int kLockWaitMs = 100;

struct TORVSortSpecification {
  std::string TableName;
  std::string ColumnName;
  bool Descending = false;
};

class TORVSQLCursorCommand : public TORVSQLCommand {
 public:
  TORVSQLCursorCommand(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) {}
  ~TORVSQLCursorCommand() override;

  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
  // ExecSQL over `Tree`, a plan BuildAOTree made for the same arguments
  // and that has not run (taken over); none: planned here.
  void ExecPlannedSQL(std::unique_ptr<TORVAO> Tree, TORVDataSet* Query, bool IsRoot, bool RequestLive,
                      bool& ReadOnly, TORVAO* ParentQueryAO, TORVCursor* ParentCursor);
  TORVCursor* GetResultCursor() override;
  TORVTable* GetResultDataset() override;
  virtual bool AllConditionsApplied() = 0;
  virtual std::unique_ptr<TORVAO> BuildAOTree(TORVDataSet* Query, bool RequestLive, TORVAO* ParentQueryAO,
                                              TORVCursor* ParentCursor, bool AllowNotAppliedConditions) = 0;

  // The result cursor for another dataset to open: the result table closes
  // and keeps it; null without a result. Give it back with
  // ReturnResultCursor before this command runs again or goes.
  std::unique_ptr<TORVCursor> LendResultCursor();
  void ReturnResultCursor(std::unique_ptr<TORVCursor> Cursor);

  bool OpenAndLockTablesBeforeSelect();
  bool UnlockTablesAfterSelect();
  // Runs Read with the tree's tables opened and locked, and unlocks them
  // after, also when Read raises (its error is the one passed on).
  // Failure: 20225 "Table is locked" when the locks cannot be had, 20228
  // "Cannot unlock table" after a Read that returned.
  template <typename Read>
  void ReadUnderTableLocks(Read&& read) {
    const query::LockedReadScope scope;
    if (!OpenAndLockTablesBeforeSelect())
      throw EORVException(ORVErTableLockedInOpenWaitingForLocks, "Table is locked");
    try {
      read();
    } catch (...) {
      try {
        UnlockTablesAfterSelect();
      } catch (...) {
      }
      throw;
    }
    if (!UnlockTablesAfterSelect()) throw EORVException(ORVErCannotUnlockTableInExecSQL, "Cannot unlock table");
  }
  // ORDER BY: false when absent (30186..30189).
  bool ParseOrderByClause();
  bool ParseSortSpecification();
  // The operator sorts its result by its sort keys (30195, 20243).
  void ApplyOrderBy(TORVAO* AO);

  TORVDataSet* ResultDataset = nullptr;
  std::string IntoDatabase;
  std::string IntoTable;
  bool IntoImmediate = false;
  std::vector<TORVSortSpecification> OrderBySpecs;
  std::unique_ptr<TORVAO> RootAO;

 protected:
  // Frees the tree, taking a lent cursor back first.
  void FreeRootAO();
  // The private database component over the INTO file (none without one),
  // kept until the command goes; its name, or the query's database name.
  std::string IntoDatabaseName(TORVDataSet* Query);
  // INTO by copy: the result's rows into a new table of the INTO target.
  void CopyIntoTable(TORVDataSet* Query, TORVTable& Result);

  std::unique_ptr<TORVDatabase> FIntoDatabase;
  // A lent cursor's result table.
  bool FCursorLent = false;

 public:
  // Set by the processor before a run it may repeat without planning: the
  // root then leaves its base table's filter and layout in FKeptInput
  // (ORVSQLKeptLookup.h).
  bool FOfferKeptInput = false;
  std::unique_ptr<query::KeptInput> FKeptInput;
};

class TORVSQLUnion;

enum TORVTableType { attTable, attJoinedTable, attSubQuery };

class TORVTableReference {
 public:
  TORVTableReference();
  ~TORVTableReference();
  TORVTableReference(const TORVTableReference&) = delete;
  TORVTableReference& operator=(const TORVTableReference&) = delete;

  // A derived table: parses a query expression at the lexer's token.
  void MakeSubQuery(TORVLexer* Lexer, TORVDataSet* Query);
  // This reference's content moves into a new left input, RightNode
  // becomes the right one, and this reference the join of both.
  void MakeJoin(std::unique_ptr<TORVTableReference> RightNode, TORVJoinType JType,
                std::unique_ptr<TORVExpression> OnCondition, std::unique_ptr<TStringList> Fields, bool IsNatural);
  // Everything `From` holds (its inputs, conditions, subquery and private
  // database included) moves here; `From` is left an empty table reference.
  void TakeContent(TORVTableReference& From);
  // The qualifier the columns of a table or derived table answer to: its
  // alias, else its name (as its operator's Qualifier).
  const std::string& Qualifier() const { return Pseudonym.empty() ? TableName : Pseudonym; }

  TORVTableType TableType = attTable;
  std::string DatabaseName;
  std::string TableName;
  std::string Pseudonym;
  std::string Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TORVJoinType JoinType = ajtInner;
  std::unique_ptr<TORVTableReference> LeftTable;
  std::unique_ptr<TORVTableReference> RightTable;
  std::unique_ptr<TStringList> UsingFields;
  std::unique_ptr<TORVExpression> SearchCondition;
  std::unique_ptr<TORVSQLUnion> SubQuery;
  std::unique_ptr<TORVDatabase> ExternalDBToFree;
};

class TORVSQLSelect : public TORVSQLCursorCommand {
 public:
  TORVSQLSelect(TORVLexer* Lexer, TORVDataSet* Query);
  ~TORVSQLSelect() override;

  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TORVAO> BuildAOTree(TORVDataSet* Query, bool RequestLive, TORVAO* ParentQueryAO,
                                      TORVCursor* ParentCursor, bool AllowNotAppliedConditions) override;

  bool Distinct = false;
  std::int32_t TopRowCount = -1;
  std::int32_t FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TORVSelectListItem> SelectList;
  std::vector<std::unique_ptr<TORVTableReference>> FromTables;
  std::unique_ptr<TORVExpression> SearchCondition;
  // The GROUP BY columns (plain column references).
  TORVFields GroupByFields;
  std::unique_ptr<TORVExpression> HavingCondition;
  bool FSubqueryHasNotAppliedConditions = false;
  // A JOIN's ON condition names a column of a query around this one, which
  // a plan made without that query cannot read: it is left in its
  // reference (TORVTableReference::SearchCondition).
  bool FOnConditionsNotApplied = false;

 private:
  // Planning consumes the select list's expressions and the conditions: a
  // statement is planned once per parse.
  void ParseSelectToken();
  void ParseSetQuantifier();
  void ParseTopOperator();
  void ParseSelectList();
  void ParseSelectSubList();
  void ParseInto();
  void ParseFromClause();
  // `WithJoins` off reads one table, derived table or parenthesised
  // reference: the right input of a join, whose joins that follow are
  // sorted out by the join's own parse.
  bool ParseTableReference(TORVTableReference& Ref, bool WithJoins = true);
  void ParseFromSubquery(TORVTableReference& Ref);
  void ParseJoin(TORVTableReference& Ref);
  // ON condition (aliases of the select list replaced) and USING "("
  // columns ")" (30167 without the parentheses).
  std::unique_ptr<TORVExpression> ParseJoinCondition();
  std::unique_ptr<TStringList> ParseNamedColumnsJoin();
  void ParseWhereClause();
  void ParseGroupByClause();
  void ParseHavingClause();
  // Select-list aliases used in a condition (unqualified names equal to
  // an alias): noted while parsing, settled once the FROM elements are
  // open. A name that a FROM element has as a column means that column;
  // only a name no column has stands for the item: the item's column, or a
  // fresh parse of its expression. With `QualifyColumns` (HAVING, whose
  // grouped rows show the item under its alias too) such a column is
  // qualified by the table that has it, so that it goes on meaning the
  // column there.
  void NoteAliasUses(TORVExpression& Condition);
  void ResolveAliasUses(TORVExpression* Condition, const std::vector<TORVAO*>& Inputs, bool QualifyColumns = false);
  std::unique_ptr<TORVAO> CreateTableAO(TORVTableReference& Ref);
  // The FROM elements joined one after another, each keyed on the WHERE
  // equalities between the tree so far and it, else crossed, in
  // JoinOrder's order where a "*" of the select list can still show the
  // columns in FROM order (QualifyStars), else in FROM order.
  std::unique_ptr<TORVAO> BuildMultiTablesTree(std::vector<std::unique_ptr<TORVAO>> Inputs);
  // BuildMultiTablesTree over stored tables whose columns are all named
  // apart, in `Order`: the keys of each join are found from the columns'
  // owners, without a lookup in the tree built so far. The general way
  // stays for every other FROM list: there a name is looked up in the tree
  // as it grows, since what it means can depend on what is joined so far
  // (a name several tables have, a derived table's own names); here each
  // name has one owner, known before any join is made.
  std::unique_ptr<TORVAO> JoinResolved(std::vector<std::unique_ptr<TORVAO>>& Inputs, const std::vector<size_t>& Order,
                                       query::FromColumns& Columns);
  // The order that keeps the rows joined so far few, judged from the WHERE
  // conjuncts alone (no statistics): the element whose own conditions
  // (equalities, IN lists, ranges with values) leave the fewest rows comes
  // first, then each time the element that adds the fewest, an element a
  // column equality links to those taken counting as looked up by key, one
  // nothing links as crossed. Ties go to a linked element, then one whose
  // linked column leads an index, then the FROM order. The result is the
  // same in any order; only the rows' order differs.
  // `Columns`, when given, names the owner of each column reference.
  std::vector<size_t> JoinOrder(const std::vector<std::unique_ptr<TORVAO>>& Inputs,
                                query::FromColumns* Columns = nullptr);
  // A select list whose "*" names each FROM element by its qualifier, in
  // FROM order; false when an element has no qualifier of its own.
  bool QualifyStars();
  // A joined table. `NullSupplied`: the reference lies on the side of an
  // outer join that may be null-extended, so no WHERE equality becomes
  // one of its keys (it must still filter the null-extended rows above).
  // `KeepRest`: the join above is inner and takes what this one cannot
  // place of its ON condition (left in Ref's condition), instead of 20270.
  std::unique_ptr<TORVAO> CreateJoinedTableAO(TORVTableReference& Ref, TORVAO* ParentQueryAO,
                                              TORVCursor* ParentCursor, bool AllowNotAppliedConditions,
                                              bool NullSupplied, bool KeepRest);
  std::unique_ptr<TORVAO> CreateAO(TORVTableReference& Ref, TORVAO* ParentQueryAO, TORVCursor* ParentCursor,
                                   bool AllowNotAppliedConditions, bool NullSupplied, bool KeepRest);
  // Opens a table of a multi-user database, waiting while another process
  // holds it (20225 after the lock loop's time).
  static void OpenWaitingForLocks(TORVTable& Table, TORVDatabase* Database);
  std::unique_ptr<TORVAO> CreateSubQueryAO(TORVTableReference& Ref, TORVAO* ParentQueryAO, TORVCursor* ParentCursor,
                                           bool AllowNotAppliedConditions);
  void PlaceWhere(TORVAO* Root, TORVAO* ParentQueryAO, TORVCursor* ParentCursor);
  // Where JoinResolved found each WHERE conjunct it left goes (null: no
  // operator of its tree can evaluate it), for the next PlaceWhere of a
  // statement without an outer query: the first operator, inputs before
  // their join, that has all its columns, as ApplyFilterParts would find
  // it by asking each one. Empty otherwise: the conjuncts are then placed
  // by asking each operator (the names of such statements are not known
  // to have one owner each).
  std::vector<std::pair<const TORVExprNode*, TORVAO*>> FConjunctPlaces;
  // Whether the statement groups: GROUP BY, or an aggregate in the select
  // list.
  bool Groups() const;
  // The input of the grouping: computes below it the select-list
  // expressions that GROUP BY names by their alias, where no column of the
  // tree has that name (GROUP BY then means the column).
  std::unique_ptr<TORVAO> ComputeGroupedExpressions(std::unique_ptr<TORVAO> Tree);
  // HAVING as the filter of the groups (20244 for what no operator takes).
  void PlaceHaving(TORVAO* Root, TORVAOGroupBy* GroupBy, TORVAO* ParentQueryAO, TORVCursor* ParentCursor,
                   bool AllowNotAppliedConditions);

  // The first token of each select-list expression, to parse it again
  // where an alias stands for it.
  std::vector<std::int32_t> FItemTokenNo;
  // The field nodes of the conditions that may stand for an alias, with
  // what they stand for then: the item's column (no expression) or its
  // expression parsed again. Keyed by the node, found by walking the
  // condition (planning moves nodes, never frees them before this).
  struct AliasUse {
    std::string TableName;
    std::string FieldName;
    TORVExprNodePtr Expression;
  };
  std::unordered_map<const TORVExprNode*, AliasUse> FAliasUses;
  // The select list's names so far, each folded as SameText compares it,
  // so that each new item is checked in constant time however long the
  // list: (table, field) of the plain columns; (table, field) and (table,
  // pseudonym) of every item; the next suffix to try for a repeated column;
  // the names the items show (the alias, else a column's name), gathered
  // from the list only once a column repeats (ShownNames), since only a
  // repeat asks them, and kept up to date from then on.
  using FoldedPair = std::pair<std::u32string, std::u32string>;
  std::set<FoldedPair> FPlainColumns, FTakenNames;
  std::map<FoldedPair, int> FNextSuffix;
  std::optional<std::set<std::u32string>> FShownNames;
  const std::set<std::u32string>& ShownNames();
};

enum TORVQueryExprType { qetSelect, qetUnion, qetExcept, qetIntersect };

class TORVQueryExprNode {
 public:
  TORVQueryExprNode() = default;
  ~TORVQueryExprNode();
  TORVQueryExprNode(const TORVQueryExprNode&) = delete;
  TORVQueryExprNode& operator=(const TORVQueryExprNode&) = delete;

  // This node becomes the operator over a copy of itself and RightNode.
  void AddNode(TORVQueryExprType NewType, std::unique_ptr<TORVQueryExprNode> RightNode, bool All,
               bool Corresponding, std::unique_ptr<TStringList> ColumnList);
  bool AllConditionsApplied();
  bool HasInto() const;

  TORVQueryExprType NodeType = qetSelect;
  std::unique_ptr<TORVQueryExprNode> Left;
  std::unique_ptr<TORVQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<TStringList> CorrespondingFields;
  std::unique_ptr<TORVSQLSelect> SelectCommand;
};

class TORVSQLUnion : public TORVSQLCursorCommand {
 public:
  TORVSQLUnion(TORVLexer* Lexer, TORVDataSet* Query);
  ~TORVSQLUnion() override;

  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TORVAO> BuildAOTree(TORVDataSet* Query, bool RequestLive, TORVAO* ParentQueryAO,
                                      TORVCursor* ParentCursor, bool AllowNotAppliedConditions) override;

  std::unique_ptr<TORVQueryExprNode> FRootNode;

 private:
  std::unique_ptr<TORVQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TORVQueryExprNode> ParseNonJoinQueryTerm();
  std::unique_ptr<TORVQueryExprNode> ParseNonJoinQueryPrimary();
  std::unique_ptr<TORVQueryExprNode> ParseQuerySpecification();
  bool ParseAll();
  bool ParseCorrespondingSpec(std::unique_ptr<TStringList>& Columns);
  std::unique_ptr<TORVAO> BuildAO(TORVQueryExprNode& Node, bool RequestLive, TORVAO* ParentQueryAO,
                                  TORVCursor* ParentCursor, bool AllowNotAppliedConditions);
};
