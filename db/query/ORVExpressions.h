// A parsed SQL expression: the tree of nodes built from a filter, Locate,
// default-value or SQL text, the entry points that build it, bind it to the
// record source it reads, and evaluate it.
//
// Filters and comparisons follow the dialect's rules: with PartialKey a
// string constant ending in "*" compares by prefix; a field compared by =
// or <> with a null string or date constant (the empty literal '') becomes
// IS NULL / IS NOT NULL; a field against a string, date or null constant
// compares without three-valued logic, so a null field sorts below every
// value; otherwise a comparison with a null is false (never null).
//
// Nesting (brackets, NOT, function arguments) is bounded: deeper text raises
// 30508 rather than exhausting the stack.
//
// Ownership: the expression owns its root; the lexer, record source and
// buffers it is given stay the caller's and must outlive their use.
// Threads: one thread per expression.
// Failure: EORVException with the grammar's codes and texts (parse errors
// quote the token and end "at line %d, column %d"); 30119 "Blank SQL
// command"; 30110 GetResult of an empty expression; 30112 Locate with
// different counts of names and values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsFunctions.h"
#include "db/query/ORVExpressionsScan.h"
#include "db/query/ORVLexer.h"
#include "db/storage/ORVBaseExpression.h"
#include "platform/rtl/FunctionRef.h"
#include "platform/rtl/Variant.h"


class TORVIndexDefs;
class TORVFields;
class TORVDataSet;

class TORVExpression {
 public:
  TORVExpression() = default;
  explicit TORVExpression(TORVExprNodePtr rootNode) : FRootExprNode(std::move(rootNode)) {}

  void Clear() { FRootExprNode.reset(); }

  // --- Building ---
  void ParseForFilter(TORVExprRecordSource* source, const std::string& filter, TORVParseOptions options);
  // Parses a search condition at the lexer's current token; the lexer is
  // left on the first token after it.
  void ParseForBooleanExpression(TORVLexer* lexer);
  void ParseForValueExpression(TORVLexer* lexer);
  // The same for a statement: its subqueries run against `dataset`, and
  // LASTAUTOINC looks in the dataset's database and session.
  void ParseForBooleanExpression(TORVDataSet* dataset, TORVLexer* lexer);
  void ParseForValueExpression(TORVDataSet* dataset, TORVLexer* lexer);
  // A parenthesised subquery of any number of columns and rows, whose first
  // row gives several values at once (SET (a, b) = (SELECT ...)): the root
  // is its subquery node, or none when the tokens hold no subquery. 30497 at
  // the end of the command. The previous root stays when parsing fails.
  void ParseForRowSubqueryExpression(TORVDataSet* dataset, TORVLexer* lexer);
  // True when the text is exactly one value expression; never raises.
  bool ParseForDefaultValueExpression(const std::string& defaultValue);
  void ParseForLocate(TORVExprRecordSource* source, const std::string& fieldNames, const Variant& keyValues,
                      TORVParseOptions options);
  void ParseForIsAnyRecordMatchCondition(TORVExprRecordSource* source, const std::string& fieldName,
                                         TORVDataOperator op, const TORVVariant& value);
  void AddNode(TORVExprNodePtr node);
  void AddAndMoveNodesFromExpression(TORVExpression& expr);

  // --- Binding ---
  void AssignCursor(TORVExprRecordSource* source, void* parentQueryAO, TORVExprRecordSource* parentSource);
  void AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields);
  // Binds the field nodes to the columns of a query operator (30197 for a
  // column found nowhere).
  void AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource);

  // --- Query plans ---
  // Moves each conjunct to the deepest operator of the tree under `ao`
  // (inputs first, with allowRecurse) that can evaluate it, as that
  // operator's filter; what no operator can take stays here.
  // An outer join's inputs are not entered: a condition over its
  // null-supplying side must see the null-extended rows.
  void ApplyFilterParts(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource, bool allowRecurse,
                        bool forHavingClause);
  // Takes each conjunct out to which `Place` names an operator (null: it
  // stays here), in their order, and adds to each operator named the
  // filter of its conjuncts (one, or an AND of them in their order): what
  // ApplyFilterParts does at one operator, for placements known at once.
  // Errors of Place propagate, with the conjuncts taken before it gone.
  void PlaceConjuncts(FunctionRef<TORVAO*(TORVExprNode&)> Place);
  // Takes each conjunct that equates a column of `ao1` with a column of
  // `ao2` out of the expression (freeing it), appending its left column to
  // `FieldList1` and its right one to `FieldList2`; the number taken.
  // 10404 / 10405 for a column that both inputs have.
  std::int32_t ExtractJoinConditions(TORVAO* ao1, TORVAO* ao2, TORVFields& FieldList1, TORVFields& FieldList2);
  // Takes each conjunct that `Take` answers true for out of the expression
  // (freeing it), in their order; the number taken. Errors of Take
  // propagate, with the conjuncts taken before it gone.
  std::int32_t ExtractConjuncts(FunctionRef<bool(TORVExprNode&)> Take);
  // The conjuncts that equate two plain columns, as their two field nodes
  // (the expression keeps them).
  std::vector<std::pair<const TORVExprNodeField*, const TORVExprNodeField*>> ColumnEqualities() const;
  // The conjuncts: the children of a root AND, else the root alone; none
  // when empty. A view of the expression's own nodes, valid until it
  // changes.
  std::span<const TORVExprNodePtr> Conjuncts() const;

  // --- Evaluation ---
  // Null for an empty expression; a null result reads as false unless
  // trueFalseNullLogic.
  TORVVariant* GetValue(bool trueFalseNullLogic);
  bool GetResult();
  TORVAdvancedFieldType GetDataType() { return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown; }
  std::int32_t GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
  std::int32_t GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }
  bool IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }
  bool IsAggregatedCountAll() { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }
  void Init() {
    if (FRootExprNode) FRootExprNode->Init();
  }
  void Accumulate() {
    if (FRootExprNode) FRootExprNode->Accumulate();
  }
  void SetCountAll(std::int32_t recordCount) {
    if (FRootExprNode) FRootExprNode->SetCountAll(recordCount);
  }
  // A row subquery's values: run it, then read them by column number (null
  // past its columns).
  void ResetSubqueryFieldValues() {
    if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
  }
  TORVVariant* GetSubqueryFieldValue(std::int32_t fieldNo) {
    return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(fieldNo) : nullptr;
  }

  // --- Index scan conditions (ORVExpressionsScan.h) ---
  void CreateIndexScanConditions(const TORVIndexDefs& indexDefs, std::vector<TORVExprScanCondition>& scanConditions,
                                 std::int32_t sessionID);
  void TryCreateIndexScanConditionsFromNode(TORVExprNode* node, const TORVIndexDefs& indexDefs,
                                            std::int32_t sessionID,
                                            std::vector<TORVExprScanCondition>& scanConditions);
  // Adds the key of the index's next column from the first node that can
  // give it; false when none can (or every column has its key).
  bool ExtendMultiFieldIndexCondition(TORVExprScanCondition& scanCondition, const TORVIndexDef& indexDef);
  bool ExtendMultiFieldIndexConditionFromNode(TORVExprNode* node, TORVExprScanCondition& scanCondition,
                                              const TORVIndexDef& indexDef);
  // Parks the nodes of this expression that conditions `scanConditionNo`
  // and `scanEndConditionNo` (-1: none) came from.
  void RemoveExtractedNodes(std::vector<TORVExprScanCondition>& scanConditions, std::int32_t scanConditionNo,
                            std::int32_t scanEndConditionNo);
  // Takes `node` out of the tree (the root, or one of its children) into
  // the parked list; nothing when it is neither (taken already).
  void ExtractNode(TORVExprNode* node);
  // Gives a parked node back to the tree; false for a node that was not
  // parked here (it is left alone).
  bool AddExtractedNode(TORVExprNode* node);
  std::size_t ExtractedNodeCount() const { return FExtractedNodes.size(); }

  // --- Inspection ---
  bool IsEmpty() const;
  bool IsField() const;
  bool IsFieldsExpression() const;
  void GetFieldInfo(std::string& tableName, std::string& fieldName) const;
  bool CanBeUsedInGroupBy(const std::string& groupByFields) {
    return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(groupByFields);
  }

  TORVExprNodePtr FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FSessionName;
  // The statement's dataset, which subqueries run against; none for
  // filters, Locate and default values, where the grammar has no
  // subqueries.
  TORVDataSet* LDataset = nullptr;

 private:
  friend class TORVExpressionParser;
  void MoveAndNodesToRoot();

  template <typename F>
  bool WalkCandidates(TORVExprNode* node, F&& f);

  TORVExprRecordSource* LSource = nullptr;
  // Nodes taken out for index conditions, until the engine gives them back.
  std::vector<TORVExprNodePtr> FExtractedNodes;
};

// Whether a default value's text must be evaluated per record: a non-empty
// text that parses as one value expression over no field and whose value,
// read as text, differs from the text.
// (The storage engine's IsNonConstantExpression reaches it through the
// registered services.)
namespace query {
bool IsNonConstantExpression(const TORVVariant& value);
}  // namespace query
