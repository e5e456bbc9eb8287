// Expression nodes: the base every node derives from, the constant,
// comparison and boolean nodes that carry filters and WHERE conditions, and
// the SQL dialect's names for types and operators.
//
// Evaluation pulls: a caller asks the root for GetDataValue; each node asks
// its children, computes, stores the result in its own Value and returns
// it. A returned value belongs to its node and stays valid until that node
// is evaluated again; keep a copy (Assign) to hold it longer.
//
// Ownership: a node owns its children (in order) and its value. Nodes move
// between trees by being taken out of one child list and put into another,
// never copied.
// Threads: one thread per tree.
// Failure: EORVException: 30283 "Cannot determine expression type"; each
// class its own "Unknown operator: '%s'" code (30116 boolean, 30117
// comparison, 30121 arithmetic, 30131 string, 30130 date, 30338 system);
// 30120 LIKE over non-strings; value conversions and comparisons raise the
// foundation's errors (db/core/ORVVariant.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/core/ORVVariant.h"

class TORVIndexDef;
struct TORVExprScanCondition;
class TORVExpression;
class TORVExprNodeField;
class TORVExprRecordSource;
class TORVAO;
class TORVAOGroupBy;

class TORVExprNode;
using TORVExprNodePtr = std::unique_ptr<TORVExprNode>;

class TORVExprNode {
 public:
  TORVExprNode(bool caseInsensitive, bool partialKey);
  TORVExprNode(TORVDataOperator op, bool caseInsensitive, bool partialKey);
  TORVExprNode(TORVDataOperator op, TORVExprNodePtr node1, bool caseInsensitive, bool partialKey);
  TORVExprNode(TORVDataOperator op, TORVExprNodePtr node1, TORVExprNodePtr node2, bool caseInsensitive,
               bool partialKey);
  TORVExprNode(TORVDataOperator op, TORVExprNodePtr node1, TORVExprNodePtr node2, TORVExprNodePtr node3,
               bool caseInsensitive, bool partialKey);
  virtual ~TORVExprNode();
  TORVExprNode(const TORVExprNode&) = delete;
  TORVExprNode& operator=(const TORVExprNode&) = delete;

  // Adapts wide-string constants compared with 8-bit fields; forwards.
  virtual void PatchWideStrings();
  virtual TORVVariant& GetDataValue() = 0;
  virtual void ResetSubqueryFieldValues() {}
  virtual TORVVariant* GetSubqueryFieldValue(std::int32_t) { return nullptr; }
  virtual bool IsAggregated();
  virtual bool IsAggregatedCountAll() { return false; }
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(std::int32_t) {}
  // Binds field nodes to the fields of `source` (or of the outer query's
  // `parentSource`); forwards.
  virtual void AssignCursor(TORVExprRecordSource* source, void* parentQueryAO, TORVExprRecordSource* parentSource);
  virtual void AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields);
  // Binds field nodes to the columns of a query operator (or of the outer
  // query's operator or record source); forwards.
  virtual void AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource);
  // Whether every field of the subtree is a column of `ao` (or of the outer
  // query); true without children.
  virtual bool CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                             TORVExprRecordSource* parentSource);
  // The common type of the children (30283 when none).
  virtual TORVAdvancedFieldType GetDataType();
  // Characters of a string result (sums for ADD, CONCAT and CAST), else 0.
  virtual std::int32_t GetDataSize();
  virtual std::int32_t GetPrecision() { return 0; }
  // Index scan conditions (ORVExpressionsScan.h): whether the node can give
  // the key of index column `indexColumnNo`, and giving it.
  virtual bool CanUseIndex(std::int32_t, TORVSearchCondition, std::int32_t, const TORVIndexDef&) { return false; }
  virtual void AddAsIndexScanCondition(std::vector<TORVExprScanCondition>&, const TORVIndexDef&, TORVExpression*) {}
  virtual void ExtendIndexScanCondition(TORVExprScanCondition&, const TORVIndexDef&, TORVExpression*) {}
  virtual bool CanBeUsedInGroupBy(const std::string& groupByFields);

  // A field of this query (not of an outer one), or UPPER / LOWER of one.
  static bool CanUseNodeAsField(const TORVExprNode* node);
  static bool CanUseNodeAsConst(const TORVExprNode* node);

  void AddChild(TORVExprNodePtr node) { Children.push_back(std::move(node)); }
  // Takes `node` out of the children without freeing it; null when absent.
  TORVExprNodePtr TakeChild(const TORVExprNode* node);

  std::vector<TORVExprNodePtr> Children;
  TORVDataOperator Operator = doUNDEFINED;
  TORVVariant Value;
  bool FCaseInsensitive;
  bool FPartialKey;

 protected:
  // Value of child i.
  TORVVariant& Child(size_t i) { return Children[i]->GetDataValue(); }
  [[noreturn]] void UnknownOperator(int code) const;
};

// The node as a T when it is exactly one, else null. No class derives
// from a node class, so comparing the types answers what a dynamic_cast
// would, without its walk of the class hierarchy (the parser asks this of
// every comparison it builds).
template <typename T>
T* ExactNode(TORVExprNode* node) {
  return node && typeid(*node) == typeid(T) ? static_cast<T*>(node) : nullptr;
}
template <typename T>
const T* ExactNode(const TORVExprNode* node) {
  return node && typeid(*node) == typeid(T) ? static_cast<const T*>(node) : nullptr;
}

class TORVExprNodeConst : public TORVExprNode {
 public:
  TORVExprNodeConst() : TORVExprNode(true, false) {}
  TORVVariant& GetDataValue() override { return Value; }
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;

  // At least two characters, and the first "%" is the last character. A
  // pattern whose prefix holds "_" does not qualify: "_" matches any one
  // character, which a prefix compare cannot express.
  bool IsLikePatternEqualToPartialComparePattern() const;
  // Drops the last character.
  void TruncateForPartialCompare();
  bool IsUpperCase() const { return IsCaseImage(true); }
  bool IsLowerCase() const { return IsCaseImage(false); }

  // A parameter's value: which parameter it came from (the name, or the
  // place of a "?" marker), so that a statement run again can take the
  // parameter's new value (SetParameterValue).
  bool FromParameter = false;
  std::string ParameterName;
  std::int32_t ParameterMarker = 0;
  // The value as the parser takes a parameter's: a null of no type is a
  // null integer.
  void SetParameterValue(const TORVVariant& value);

 private:
  bool IsCaseImage(bool upper) const;
};

class TORVExprNodeComparison : public TORVExprNode {
 public:
  enum TORVQuantifier : std::uint8_t { qUNDEFINED, qALL, qANY };

  TORVExprNodeComparison(TORVDataOperator op, TORVExprNodePtr left, TORVExprNodePtr right, bool threeValueLogic,
                         bool caseInsensitive, bool partialKey);

  void PatchWideStrings() override;
  TORVVariant& GetDataValue() override;
  bool CanUseIndex(std::int32_t indexColumnNo, TORVSearchCondition conditionSearchOperator, std::int32_t sessionID,
                   const TORVIndexDef& indexDef) override;
  void AddAsIndexScanCondition(std::vector<TORVExprScanCondition>& scanConditions, const TORVIndexDef& indexDef,
                               TORVExpression* expression) override;
  void ExtendIndexScanCondition(TORVExprScanCondition& scanCondition, const TORVIndexDef& indexDef,
                                TORVExpression* expression) override;

  // The field (through UPPER / LOWER) and the constant compared; both null
  // when the case wrapper does not fit the constant. `checkCase` off skips
  // that test.
  void GetFieldAndConstNodes(TORVExprNodeField*& fieldNode, TORVExprNodeConst*& constNode,
                             bool checkCase = true);
  // The same, where the value may also be a field of an outer query (a
  // correlated subquery's condition), read when a scan starts.
  void GetFieldAndValueNodes(TORVExprNodeField*& fieldNode, TORVExprNode*& valueNode, bool checkCase = true);
  static TORVExprNodeField* GetFieldNode(TORVExprNode* node);
  // For an equality that the one-column index `indexDef` answers exactly
  // with the value it compares now, as a scan condition drawn from it
  // would: that value's key record into `key` (sized to the record, its
  // storage kept from call to call) and true. False where the index cannot
  // answer it (not an equality, another column, a null under three-valued
  // logic, a text longer than the field, a value the field's type does not
  // hold).
  bool FillEqualityKey(const TORVIndexDef& indexDef, std::int32_t sessionID, std::vector<std::uint8_t>& key);
  // Whether the field stands right of the operator (5 < AGE).
  bool FieldIsRight(const TORVExprNodeField* field) const;
  // An equality of two plain columns, one found once in `ao1`, the other
  // once in `ao2` (10404 / 10405 "Ambiguous field reference to '%s'" for a
  // column found in more than one place).
  bool IsJoinCondition(TORVAO* ao1, TORVAO* ao2);
  // An unquantified equality of two plain columns (not UPPER or LOWER of
  // one): its two field nodes; false otherwise.
  bool EquatesColumns(TORVExprNodeField*& left, TORVExprNodeField*& right) const;
  // Whether `op` (=, <>, <, <=, >, >=) holds for compare result `c` given
  // with or without three-valued logic, as GetDataValue answers it; false
  // for another operator.
  static bool Holds(TORVDataOperator op, TORVCompareResult c, bool threeValueLogic);
  // left.Compare(right) as this comparison asks it, two numbers read in
  // place without a conversion.
  TORVCompareResult CompareNumbers(const TORVVariant& left, const TORVVariant& right) const;

  bool F3ValueLogic;
  TORVQuantifier FQuantifier = qUNDEFINED;
};

class TORVExprNodeBoolean : public TORVExprNode {
 public:
  TORVExprNodeBoolean(TORVDataOperator op, bool caseInsensitive, bool partialKey, std::string escapeStr = {});
  TORVExprNodeBoolean(TORVDataOperator op, TORVExprNodePtr node1, TORVExprNodePtr node2, TORVExprNodePtr node3,
                      bool caseInsensitive, bool partialKey);

  TORVVariant& GetDataValue() override;
  bool CanUseIndex(std::int32_t indexColumnNo, TORVSearchCondition conditionSearchOperator, std::int32_t sessionID,
                   const TORVIndexDef& indexDef) override;
  void AddAsIndexScanCondition(std::vector<TORVExprScanCondition>& scanConditions, const TORVIndexDef& indexDef,
                               TORVExpression* expression) override;
  void ExtendIndexScanCondition(TORVExprScanCondition& scanCondition, const TORVIndexDef& indexDef,
                                TORVExpression* expression) override;

  TORVVariant TempVal{bftLogical};
  std::string EscapeStr;

 private:
  int Like();  // -1 null, 0 false, 1 true
  // A constant pattern of literal text with "%" only at its ends matches by
  // a plain search (the common "%word%" filter).
  enum class LikeShape : std::uint8_t { Unknown, General, Exact, Prefix, Suffix, Contains };
  LikeShape FLikeShape = LikeShape::Unknown;
  std::string FLikeLiteral;
  void AnalyseLikePattern();
};

// --- Aggregates -----------------------------------------------------------------

// SUM, AVG, MIN, MAX, COUNT of one argument, and COUNT(*): totals over the
// rows of a group. The group-by operator calls Init before each group,
// Accumulate on each of its rows, and reads GetDataValue afterwards (or,
// for COUNT(*) alone, gives the row count with SetCountAll). Nulls are
// skipped; COUNT(*) counts every row. With DISTINCT, COUNT, SUM and AVG take
// each value once per group, values told apart as SELECT DISTINCT tells
// them (case-sensitive). SUM of integers adds in 64 bits; MIN and MAX
// compare strings ignoring case. Results: COUNT a 32-bit integer, AVG a
// double (null without values), SUM, MIN and MAX null without values.
// Failure: 30132 / 30133 "Non-numeric argument in numeric operator '%s'"
// (SUM / AVG of a value that is not a number), 30134 "Unknown operator".
class TORVExprNodeAggregated : public TORVExprNode {
 public:
  // COUNT(*).
  explicit TORVExprNodeAggregated(TORVDataOperator op);
  TORVExprNodeAggregated(TORVDataOperator op, TORVExprNodePtr node, bool distinct);

  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  bool IsAggregated() override { return true; }
  bool IsAggregatedCountAll() override { return Operator == doCOUNTALL; }
  // Only a group-by operator evaluates aggregates; the argument is read on
  // its input rows, hidden columns included.
  bool CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                     TORVExprRecordSource* parentSource) override;
  void Init() override;
  void Accumulate() override;
  void SetCountAll(std::int32_t recordCount) override { count = recordCount; }
  bool CanBeUsedInGroupBy(const std::string&) override { return true; }

  // The totals of many groups at once, for a group-by operator that reads
  // its input once in any order: AccumulateInto(n) feeds the current row to
  // group n's totals (fresh ones for a new n), LoadTotals(n) makes group
  // n's totals this node's value, ClearTotals drops them all. An
  // `argument` given is the argument's value on the current row, read by
  // the caller (COUNT(*) takes none).
  void AccumulateInto(std::size_t group, const TORVVariant* argument = nullptr);
  void LoadTotals(std::size_t group);
  void ClearTotals() { FGroups.clear(); }
  // Plain totals, for such an operator that reads the argument's stored
  // bytes itself and keeps the totals in whole numbers: whether this is
  // COUNT(*), or COUNT or SUM (not DISTINCT) of an argument of `type`
  // stored in `size` bytes, a whole number SUM adds in 64 bits. AddWhole
  // adds a value to such a sum as AccumulateInto would (the same error on
  // overflow); SetWholeTotals makes group n's totals `count` rows counted
  // or values summed to `sum` (SUM null when none was).
  bool TotalsAreWhole(TORVBaseFieldType type, std::int32_t size) const;
  static void AddWhole(std::int64_t& sum, std::int64_t value) {
    if (__builtin_add_overflow(sum, value, &sum)) WholeSumOverflow();
  }
  void SetWholeTotals(std::size_t group, std::int64_t count, std::int64_t sum);
  // MIN and MAX read so: the bytes of a whole number of `type` that such
  // an operator compares as the integer they hold (0: not a whole-number
  // type), and making `value` (a copy) group n's lowest or highest value.
  static std::int32_t WholeBytes(TORVBaseFieldType type);
  void SetValueTotals(std::size_t group, const TORVVariant& value);
  // A count of rows as COUNT's 32-bit value; 30499 "Integer overflow" past
  // 2^31 - 1 rows, never a wrapped count.
  static std::int32_t CountValue(std::int64_t rows);

  std::int32_t count = 0;
  bool distinct = false;
  TORVVariant AvgSum;

 private:
  struct SeenOrder {
    bool operator()(const std::unique_ptr<TORVVariant>& a, const std::unique_ptr<TORVVariant>& b) const;
  };
  using SeenSet = std::set<std::unique_ptr<TORVVariant>, SeenOrder>;
  // Whether `value` is new in `seen` (it is remembered).
  static bool FirstOccurrence(SeenSet& seen, const TORVVariant& value);
  // Adds the current row to the totals given.
  void AddRow(std::int32_t& total, TORVVariant& value, TORVVariant& avgSum, SeenSet& seen,
              const TORVVariant* argument = nullptr);
  SeenSet FSeen;
  [[noreturn]] static void WholeSumOverflow();
  struct Totals {
    std::int32_t Count = 0;
    TORVVariant Value, AvgSum;
    SeenSet Seen;
  };
  std::deque<Totals> FGroups;
};

// --- Subqueries ---------------------------------------------------------------

class TORVLexer;
class TORVDataSet;
class TORVCursor;
class TORVCursorRecordSource;
class TORVSQLUnion;

// The row of a query around a subquery, as the subquery node that runs
// inside it is given that row: an operator's current row (AO), or the
// record under test of a cursor (Source), kept in the slot Buffer points
// to, with the table operator that reads the cursor (SourceNames: its
// table name and alias qualify the columns; none where unknown). Outer is
// the row of the query around that one, none at the outermost query.
struct TORVOuterRow {
  TORVAO* AO = nullptr;
  TORVExprRecordSource* Source = nullptr;
  TORVAO* SourceNames = nullptr;
  std::uint8_t* const* Buffer = nullptr;
  const TORVOuterRow* Outer = nullptr;
};

// A nested SELECT inside an expression: a scalar or row value, EXISTS, the
// right side of IN, or of a comparison with ANY / SOME / ALL.
//
// The node remembers where its text starts in the statement's lexer and
// parses it again to run it. At creation it parses and plans the query once
// without an outer query: when some condition cannot be placed inside it
// (it names a column of the outer query) it is correlated, and the columns
// it names outside itself decide where an outer plan may evaluate it. That
// first plan serves the first run of an uncorrelated query, and of a
// correlated one over one table whose conditions all name the outer row
// (they are placed into it then, as planning with the outer query would
// place them). An uncorrelated subquery runs once and its result serves
// every later evaluation; a correlated one runs again for each outer row,
// against the outer row given by AssignCursor / AssignCursorBuffer (the
// outer cursor's current record buffer points at it while the subquery
// runs, and is put back afterwards, also when the run fails) or by
// AssignAO (the outer operator's current row). A query nested deeper
// reads the rows of all the queries around it: while the node works, the
// row it was given stands, for the queries inside it, before the row of
// the query it is in (query::CurrentOuterRow), and a subquery in a
// computed column that names a row further out makes this query
// correlated too. A select list that names a column of a query around it
// makes the query correlated as well; the creation plan leaves that
// column unbound, and the first column's type is planned once the node is
// given its outer row. When a correlated
// subquery's plan is a bare table, the plan is kept and only its scan
// repeats.
//
// EXISTS and IN over a kept plan whose condition ties one of its columns
// to one outer column by equality (x.k = outer.k, the rest of the
// condition over its own columns) read their table once, when the outer
// rows have been many against its size: the rows the rest of the condition
// keeps are sorted on x.k (and, for IN, the first column), and each later
// outer row is answered by a binary search. An outer null, or a failure
// while the rows are read, leaves the query to run as before.
//
// IN and ANY / ALL compare as Locate does: case-sensitive, nulls equal and
// sorting below every value. The first column is sorted once per run, so
// each probe costs a binary search. x op ALL over no rows is true, x op
// ANY over no rows false.
//
// Ownership: the lexer and the dataset are the statement's and must
// outlive the node; the node owns its parsed query and its result.
// Threads: the statement's.
// Failure: 20246 "Subquery must have only one result field, but
// subquery's FieldCount=%d", 20249 "Subquery must have one row, but it
// contains 0 rows", 20247 "Subquery must have only one row" where the
// place asks for it; 30508 past the nesting bound of subqueries; parse and
// execution errors of the subquery pass on unchanged.
class TORVExprNodeSubquery : public TORVExprNode {
 public:
  // Parses the query at the lexer's current token (SELECT) and leaves the
  // lexer on the token after it. `FirstRowRead`: the node is read as a
  // value or a row, to its first row alone (not by IN, ANY or ALL).
  TORVExprNodeSubquery(bool MustHaveOneField, TORVLexer* Lexer, TORVDataSet* Dataset, bool MustHaveOneRow,
                       bool FirstRowRead = false);
  ~TORVExprNodeSubquery() override;

  // The first column of the first row (null without rows).
  TORVVariant& GetDataValue() override;
  // Runs the query and keeps the first row's values (all null without rows).
  void ResetSubqueryFieldValues() override;
  TORVVariant* GetSubqueryFieldValue(std::int32_t FieldNo) override;
  void AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource) override;
  void AssignCursor(TORVExprRecordSource* source, void* parentQueryAO, TORVExprRecordSource* parentSource) override;
  void AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields) override;
  // True when every column the query names outside itself is found at
  // `ao` or in the outer query.
  bool CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                     TORVExprRecordSource* parentSource) override;
  // The first column's, as planned at creation; for a select list that
  // names the outer query, as planned once the outer row is given
  // (aftUnknown before).
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  std::int32_t GetPrecision() override;

  bool Exists();
  // Whether the first column holds Value.
  bool IsValueIn(const TORVVariant& Value);
  // Value op ANY (Quantifier qANY) or ALL (qALL) of the first column.
  bool QuantifiedCompare(TORVDataOperator Op, TORVExprNodeComparison::TORVQuantifier Quantifier,
                         const TORVVariant& Value);

  // The columns the query names outside itself (correlated references).
  const std::vector<std::unique_ptr<TORVExprNodeField>>& OuterReferences() const { return FOuterReferences; }

  bool FCorrelated = false;
  bool FMustHaveOneField;
  bool FMustHaveOneRow;

 private:
  // The query parsed from its recorded position; the lexer's position is
  // restored, also when parsing fails.
  std::unique_ptr<TORVSQLUnion> ParseQuery();
  // Runs the query unless its result still serves (uncorrelated); checks
  // the result's shape. `AnyRow`: only whether there is a row is asked
  // (EXISTS), so a second row is not sought unless the place asks for one
  // row.
  void RunQueryAndCheckResults(bool AnyRow = false);
  // The first column's values in Locate's order, built once per run.
  const std::vector<std::unique_ptr<TORVVariant>>& SortedValues();
  // The same of a column of integers, its nulls left out, for integer
  // probes; null when a value is no integer.
  const std::vector<std::int64_t>* SortedIntegers();
  // Calls each(value) with the first column's value of every row of the
  // last run's result, until it answers false (FFieldCount > 0).
  template <typename Each>
  void ForEachFirstValue(Each each);
  // The first row's first `Count` values (null without rows).
  void ReadFirstRow(std::vector<std::unique_ptr<TORVVariant>>& Values, std::int32_t Count);
  // The answer of EXISTS (Probe null) or IN (Probe) from the rows read
  // once; empty when the query must run.
  std::optional<bool> KeyedAnswer(const TORVVariant* Probe);
  // Whether the first column of the rows the last run gave holds Probe.
  bool IsAmongRows(const TORVVariant& Probe);
  // Reads the kept plan's rows for KeyedAnswer; false when its condition
  // does not have the shape, or reading fails.
  bool BuildKeyedRows(bool WithValues);
  // The row count of the outer query's table, 0 when it is not known
  // without a scan.
  std::int64_t OuterTableRows();

  // For a correlated query planned at creation over one table: places the
  // conditions that name the outer row into that plan, as planning it
  // with the outer query would; false where that planning would place
  // them otherwise (the plan is then to be dropped).
  bool PlaceOuterConditions();
  // The kept plan's rows by key (KeyedAnswer).
  struct KeyedRow {
    std::unique_ptr<TORVVariant> Key;
    std::unique_ptr<TORVVariant> Value;  // IN: the first column
  };
  enum class Keyed : std::uint8_t { Undecided, Built, Never };
  Keyed FKeyed = Keyed::Undecided;
  std::int64_t FKeptRuns = 0;
  // The rows of the outer table the runs will come from, read once (-1
  // not yet, 0 unknown).
  std::int64_t FOuterRows = -1;
  std::vector<KeyedRow> FKeyedRows;
  // EXISTS over an integer key: the keys alone.
  bool FKeyedByInteger = false;
  std::vector<std::int64_t> FKeyedIntegers;
  // The equality's comparison and its outer column (nodes of the kept
  // plan's condition).
  TORVExprNodeComparison* FKeyedEquality = nullptr;
  TORVExprNodeField* FKeyedOuter = nullptr;

  TORVLexer* LLexer;
  TORVDataSet* LDataset;
  std::int32_t FCommandNo = 0;
  std::int32_t FTokenNo = 0;
  TORVAO* LAO = nullptr;
  TORVCursor* LCursor = nullptr;
  std::uint8_t* LCursorRecordBuffer = nullptr;
  // The row given (LAO, or LCursor's record LCursorRecordBuffer) as the
  // queries inside this one see it while the node works (RowScope); the
  // cursor is read through FRowSource, the names of its table through
  // LCursorNames. Set only by AssignAO and AssignCursor, which keep FRow
  // in step.
  class RowScope;
  TORVOuterRow FRow;
  std::unique_ptr<TORVCursorRecordSource> FRowSource;
  TORVAO* LCursorNames = nullptr;
  // The plan made at creation, kept for the first run of a query that
  // reads no outer row or reads one table (PlaceOuterConditions): the
  // parsed query, and its tree (which goes first).
  std::unique_ptr<TORVSQLUnion> FPlanned;
  std::unique_ptr<TORVAO> FPlannedTree;
  std::unique_ptr<TORVSQLUnion> FSubquery;
  // A correlated query whose plan is a bare table keeps it between runs.
  bool FPlanKept = false;
  // The plan kept at creation is a TOP 1 query's table without its TOP:
  // a run over it reads the first row alone.
  bool FFirstRowOnly = false;
  // A query that gives the one row of aggregates over a table keeps its
  // plan, the grouping at its root, and computes the row per run into
  // FOneRow, without a result table (TORVAOGroupBy::OneRowColumns).
  // Returns false, having planned nothing, for a tree of another shape.
  bool KeepOneRow(std::unique_ptr<TORVAO>& Tree);
  // Computes the kept row for the current outer row.
  void ComputeOneRow();
  // The result's values of the last run: the kept row, or the result
  // table's first row.
  bool FOneRowKept = false;
  TORVAOGroupBy* FOneRowGroupBy = nullptr;
  std::vector<std::int32_t> FOneRowColumns;
  std::vector<std::unique_ptr<TORVVariant>> FOneRow;
  // Shape of the last run.
  std::int32_t FFieldCount = 0;
  std::int32_t FRowCount = 0;  // 0, 1, or 2 for "more than one" (1 for "some" after AnyRow)
  std::vector<std::unique_ptr<TORVVariant>> FFieldValues;
  std::vector<std::unique_ptr<TORVVariant>> FSortedValues;
  bool FSortedValuesBuilt = false;
  std::vector<std::int64_t> FSortedIntegers;
  enum class Integers : std::uint8_t { Unread, Read, Not };
  Integers FSortedIntegersState = Integers::Unread;
  // Columns named outside the query (correlated references), by name.
  std::vector<std::unique_ptr<TORVExprNodeField>> FOuterReferences;
  TORVAdvancedFieldType FDataType = aftUnknown;
  std::int32_t FDataSize = 0;
  std::int32_t FPrecision = 0;
  // The first column's type waits for the outer query (its select list
  // names a column of it).
  bool FTypeFromOuter = false;
  void TakeFirstColumnType(TORVAO& Tree);
  void TypeFromOuterQuery();
};

// --- Names --------------------------------------------------------------------

// The user-level type of an SQL type name (ASCII case ignored); aftUnknown
// for a name that is not in the type table.
TORVAdvancedFieldType GetFieldType(std::string_view typeName);
// The text error messages show for an operator ("unknown" for most
// functions).
std::string GetOperatorName(TORVDataOperator op);
TORVDataOperator ReverseComparisonOperator(TORVDataOperator op);
TORVDataOperator InvertComparisonOperator(TORVDataOperator op);
// The ';'-separated names of `fieldNames`, each trimmed of blanks and with
// ASCII letters upper-cased, empty parts kept.
void FillFieldNames(std::vector<std::string>& list, std::string_view fieldNames);

namespace query {
// The outer row of the query that is being planned or run on this thread:
// the row its subquery node was given, linked to the rows further out;
// none for the outermost query and while a node plans its query without
// an outer one. A column that neither the query nor that row has is
// looked for in the rows further out, nearest first.
const TORVOuterRow* CurrentOuterRow();
// While a subquery is planned without its outer query (at its creation), a
// select-list column that no level at hand has is left for the outer
// query: recorded, and true. False at any other time (the column is then
// missing).
bool LeaveColumnForOuterQuery(const std::string& tableName, const std::string& fieldName);
// How many columns the planning without an outer query has left so far.
std::size_t ColumnsLeftForOuterQuery();
// While it lasts, the columns bound are those of a select list: a column
// that the operator lacks binds to the nearest row around the query that
// has it (CurrentOuterRow and further out), or is left for the outer query
// (LeaveColumnForOuterQuery).
// While a condition is placed in the tree of its query's FROM list, that
// tree: a column one input lacks is an outer query's only where no operator
// of the tree has it either (another input of a join may).
class QueryLevelScope {
 public:
  explicit QueryLevelScope(TORVAO* tree);
  ~QueryLevelScope();
  QueryLevelScope(const QueryLevelScope&) = delete;
  QueryLevelScope& operator=(const QueryLevelScope&) = delete;
  // The tree, or null outside a placement.
  static TORVAO* Tree();

 private:
  TORVAO* saved_;
};
class SelectListBinding {
 public:
  // `on` false: a binding of other columns inside one of a select list.
  explicit SelectListBinding(bool on = true);
  ~SelectListBinding();
  SelectListBinding(const SelectListBinding&) = delete;
  SelectListBinding& operator=(const SelectListBinding&) = delete;
  static bool Active();

 private:
  bool saved_;
};
// Refuses an aggregate of a grouping's select list (`expression`, bound
// to `groupBy`) whose argument names columns, none of them the grouping's
// input's: it aggregates the rows of an outer query, which the subquery
// cannot compute.
void RefuseAggregatesOfOuterRows(TORVExprNode& expression, TORVAO& groupBy);
// Whether the subtree reads anything but the query's own current row: a
// column of an outer query, or a nested query (which may name one).
bool ReadsOutsideRow(const TORVExprNode& node);
// Whether the subtree holds a nested query.
bool HasSubquery(const TORVExprNode& node);
// A Boolean value read without conversion when it is one (the hot path of
// every filter): -1 null, 0 false, 1 true.
inline int LogicalOf(const TORVVariant& v) {
  if (v.IsNull()) return -1;
  if (v.DataType() == bftLogical && v.DataSize() >= 2) {
    std::int16_t b;
    std::memcpy(&b, v.pData(), 2);
    return b != 0;
  }
  return v.GetDataAsBoolean();
}
// Whole numbers that widen exactly to 64 bits: sums, products and
// negations compute them there, and comparisons order them there (dates
// and times keep their own arithmetic).
inline bool IsWholeNumber(TORVBaseFieldType t) {
  switch (t) {
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64:
    case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32:
      return true;
    default:
      return false;
  }
}
// Stores a Boolean into a value, in place when it already holds one.
inline void SetLogical(TORVVariant& v, bool b) {
  if (!v.IsNull() && v.DataType() == bftLogical && v.DataSize() == 2 && !v.IsDataLinked()) {
    const std::int16_t x = b ? -1 : 0;
    std::memcpy(v.pData(), &x, 2);
    return;
  }
  v.SetDataAsBoolean(b);
}
// Stores `size` bytes of a fixed-size value of `type` into a value as a
// copy, in place when it already holds a value of that type and size in
// its own buffer (a column or a sum read row after row).
inline void SetFixed(TORVVariant& v, const void* data, std::int32_t size, TORVBaseFieldType type) {
  if (!v.IsNull() && v.DataType() == type && v.DataSize() == size && !v.IsDataLinked()) {
    std::memcpy(v.pData(), data, static_cast<size_t>(size));
    return;
  }
  v.SetData(data, size, type, true);
}
// Makes a value a null of `type`. A value of that type in its own buffer
// keeps the buffer for its next non-null value instead of freeing it.
inline void SetNullOf(TORVVariant& v, TORVBaseFieldType type) {
  if (v.DataType() == type && !v.IsDataLinked())
    v.SetNull();
  else
    v.Clear(type);
}
// Assign(from, true) that keeps the value's own buffer where it can: a
// null of the value's type, and a value of its type and size, reuse it.
inline void CopyValue(TORVVariant& to, const TORVVariant& from) {
  if (&to == &from) return;
  if (from.IsNull()) {
    SetNullOf(to, from.DataType());
    return;
  }
  if (to.pData() == from.pData()) {
    to.Assign(from, true);
    return;
  }
  SetFixed(to, from.pData(), from.DataSize(), from.DataType());
}
// Equality ignoring case of two 8-bit texts of at most `na` and `nb` bytes
// (each ends at its first zero byte), walked once and stopped at the first
// difference; ASCII letters fold inline. Empty when a byte past ASCII comes
// before the answer: the general comparison folds those (Locate ignoring
// case on a 1024-byte field need not measure or fold the whole field).
// `bFolded`: b's ASCII capitals are already made small (LowerCase),
// for a constant compared with many fields.
std::optional<bool> EqualAsciiIgnoringCase(const char* a, size_t na, const char* b, size_t nb, bool bFolded = false);
// Equality of two non-null 8-bit texts (each ends at its first zero byte
// or its size) as a comparison decides it without the general collation:
// case-sensitively bytewise (the right text, a constant as a rule, is
// measured; the left one is only tested where that text ends, so a field
// is not scanned whole), or ignoring case as above. Empty when only the
// general comparison can tell.
std::optional<bool> EqualText8(const char* left, size_t leftSize, const char* right, size_t rightSize,
                               bool caseInsensitive);
// The first code point of UTF-8 text (an invalid byte stands for itself).
char32_t FirstCodePoint(std::string_view text);
size_t CodePointCount(std::string_view text);
}  // namespace query
