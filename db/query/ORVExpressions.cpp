/*
 * Builds expression trees from filter, Locate, default-value or statement text, binds their field
 * nodes to a record source or query operator, and evaluates them. Building leaves a single root,
 * and top-level AND terms are flattened into its direct children, which the plan functions rely on
 * when they treat those children as the conjuncts. ApplyFilterParts and ExtractJoinConditions take
 * conjuncts out of the tree and hand them to operators or field lists, so the expression shrinks
 * as planning proceeds and a null root means that nothing is left. Binding must come before
 * evaluation wherever the tree reads fields.
 */
#include "db/query/ORVExpressions.h"
#include "db/query/ORVRelationalAlgebra.h"

#include <algorithm>
#include <optional>
#include <typeinfo>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressionsParser.h"
#include "db/query/ORVMainDataSet.h"

namespace {

// Matches the exact node type and the AND operator, so an OR or a NOT gives null. Callers then
// treat the whole root as one conjunct.
TORVExprNodeBoolean* AsAnd(TORVExprNode* node) {
  auto* b = ExactNode<TORVExprNodeBoolean>(node);
  return b && b->Operator == doAND ? b : nullptr;
}

}  // namespace

void TORVExpression::ParseForFilter(TORVExprRecordSource* source, const std::string& filter,
                                    TORVParseOptions options) {
  Clear();
  // The source and options are stored before parsing because the parser works on this expression.
  // Clear drops the root alone, so these members would otherwise keep the values of an earlier
  // parse.
  LSource = source;
  FCaseInsensitive = options.CaseInsensitive;
  FPartialKey = options.PartialKey;
  TORVLexer lexer(filter, nullptr, false);
  if (!lexer.GetNextCommand()) throw EORVException(ORVErBlankSQLCommandInParseForFilter, "Blank SQL command");
  ParseForBooleanExpression(&lexer);
}

void TORVExpression::ParseForBooleanExpression(TORVLexer* lexer) {
  Clear();
  TORVExpressionParser parser(*this, *lexer);
  if (parser.Token().TokenType == tktNone)
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseForBooleanExpression,
                        "Unexpected end of SQL command found at line %d, column %d", {1, 1});
  TORVExprNodePtr root = parser.SearchCondition();
  if (!root)
    throw EORVException(ORVErBooleanExpressionExpectedInParseForBooleanExpression,
                        "Boolean expression expected, but '%s' found at line %d, column %d",
                        {parser.Token().Text, parser.Token().LineNum, parser.Token().ColumnNum});
  FRootExprNode = std::move(root);
  // Text such as a AND (b AND c) can give nested ANDs; flattening lets the conjunct functions look
  // at the root's children alone.
  MoveAndNodesToRoot();
  // A filter already has its source here. A statement is bound later, and AssignCursor or AssignAO
  // then does this step.
  if (LSource) FRootExprNode->PatchWideStrings();
}

void TORVExpression::ParseForValueExpression(TORVLexer* lexer) {
  TORVExpressionParser parser(*this, *lexer);
  if (parser.Token().TokenType == tktNone)
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseForValueExpression,
                        "Unexpected end of SQL command found at line %d, column %d", {1, 1});
  // The root is replaced only once parsing succeeds, and it may become null when the tokens hold
  // no value expression; callers that need one must check.
  FRootExprNode = parser.ValueExpression();
}

void TORVExpression::ParseForBooleanExpression(TORVDataSet* dataset, TORVLexer* lexer) {
  LDataset = dataset;
  ParseForBooleanExpression(lexer);
}

void TORVExpression::ParseForValueExpression(TORVDataSet* dataset, TORVLexer* lexer) {
  LDataset = dataset;
  // Without a dataset, the database and session names keep their previous values.
  if (dataset) {
    FDatabaseName = dataset->DatabaseName();
    FSessionName = dataset->SessionName();
  }
  ParseForValueExpression(lexer);
}

void TORVExpression::ParseForRowSubqueryExpression(TORVDataSet* dataset, TORVLexer* lexer) {
  LDataset = dataset;
  if (dataset) {
    FDatabaseName = dataset->DatabaseName();
    FSessionName = dataset->SessionName();
  }
  TORVExpressionParser parser(*this, *lexer);
  if (parser.Token().TokenType == tktNone)
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseForRowSubqueryExpression,
                        "Unexpected end of SQL command found at line %d, column %d", {1, 1});
  FRootExprNode = parser.RowSubquery(false, false);
}

bool TORVExpression::ParseForDefaultValueExpression(const std::string& defaultValue) {
  try {
    TORVLexer lexer(defaultValue, nullptr, true);
    // Text with no command or with several is turned down before any parsing.
    if (lexer.NumCommands != 1 || !lexer.GetNextCommand()) return false;
    ParseForValueExpression(&lexer);
    TToken t;
    // A token left over means the text holds more than one expression: "1 2" parses the 1, finds
    // the 2 and answers false. The root then still holds the parsed part, so a false result does
    // not mean an empty expression.
    return FRootExprNode && !lexer.GetCurrentToken(t);
  } catch (const Exception&) {
    return false;
  }
}

void TORVExpression::ParseForLocate(TORVExprRecordSource* source, const std::string& fieldNames,
                                    const Variant& keyValues, TORVParseOptions options) {
  Clear();
  LSource = source;
  F3ValueLogic = false;
  std::vector<std::string> names;
  FillFieldNames(names, fieldNames);
  const bool isArray = keyValues.IsArray();
  // Arrays need not start at zero, so the count comes from both bounds: 1 to 3 gives 3. A plain
  // value counts as one key.
  const int count = isArray ? VarArrayHighBound(keyValues, 1) - VarArrayLowBound(keyValues, 1) + 1 : 1;
  if (static_cast<int>(names.size()) != count)
    throw EORVException(ORVErCountFieldNames, "Count of FieldNames (%d) does not equal counts of KeyValues (%d)",
                        {static_cast<int>(names.size()), count});
  std::vector<TORVExprNodePtr> comparisons;
  for (int i = 0; i < count; ++i) {
    auto field = std::make_unique<TORVExprNodeField>(source, names[static_cast<size_t>(i)], "");
    // The loop index is shifted by the low bound: with bounds 1 to 3, name 0 is paired with
    // element 1.
    Variant key = isArray ? keyValues.GetElement({VarArrayLowBound(keyValues, 1) + i}) : keyValues;
    // A day number locates a date.
    if (IsDateTimeFieldType(field->FBaseFieldType) &&
        (key.VarType() == varInteger || key.VarType() == varDouble))
      key = Variant::FromDateTime(key.AsDouble());
    auto constant = std::make_unique<TORVExprNodeConst>();
    constant->Value.SetDataAsVariant(key);
    comparisons.push_back(std::make_unique<TORVExprNodeComparison>(doEQ, std::move(field), std::move(constant), false,
                                                                   options.CaseInsensitive, options.PartialKey));
  }
  // An array of one key still gets an AND root with a single child; only a plain value makes the
  // comparison itself the root.
  if (isArray) {
    auto root = std::make_unique<TORVExprNodeBoolean>(doAND, true, false);
    for (auto& c : comparisons) root->AddChild(std::move(c));
    FRootExprNode = std::move(root);
  } else {
    FRootExprNode = std::move(comparisons[0]);
  }
  if (source) FRootExprNode->PatchWideStrings();
}

void TORVExpression::ParseForIsAnyRecordMatchCondition(TORVExprRecordSource* source, const std::string& fieldName,
                                                       TORVDataOperator op, const TORVVariant& value) {
  Clear();
  LSource = source;
  F3ValueLogic = false;
  auto constant = std::make_unique<TORVExprNodeConst>();
  constant->Value.Assign(value, true);
  FRootExprNode = std::make_unique<TORVExprNodeComparison>(
      op, std::make_unique<TORVExprNodeField>(source, fieldName, ""), std::move(constant), false, false, false);
  if (source) FRootExprNode->PatchWideStrings();
}

// Appends to whatever node is the root, without making an AND around it. To combine conditions,
// use AddAndMoveNodesFromExpression.
void TORVExpression::AddNode(TORVExprNodePtr node) {
  if (!FRootExprNode) FRootExprNode = std::move(node);
  else FRootExprNode->AddChild(std::move(node));
}

// Joins the other expression's condition to this one by AND and leaves that expression without a
// root. For example, a OR b combined with c AND d is first wrapped as AND(a OR b, AND(c, d)) and
// then flattened to AND(a OR b, c, d).
void TORVExpression::AddAndMoveNodesFromExpression(TORVExpression& expr) {
  if (!expr.FRootExprNode) return;
  if (!FRootExprNode) {
    FRootExprNode = std::move(expr.FRootExprNode);
    return;
  }
  if (!AsAnd(FRootExprNode.get())) {
    auto root = std::make_unique<TORVExprNodeBoolean>(doAND, true, false);
    root->AddChild(std::move(FRootExprNode));
    FRootExprNode = std::move(root);
  }
  FRootExprNode->AddChild(std::move(expr.FRootExprNode));
  MoveAndNodesToRoot();
}

// Lifts the terms of nested ANDs into the root AND. They are appended at the end, so the order can
// change: AND(AND(a, b), c) becomes AND(c, a, b). The loop also reaches the appended terms, which
// flattens deeper levels without recursion.
void TORVExpression::MoveAndNodesToRoot() {
  TORVExprNodeBoolean* root = AsAnd(FRootExprNode.get());
  if (!root) return;
  for (size_t i = 0; i < root->Children.size();) {
    if (TORVExprNodeBoolean* inner = AsAnd(root->Children[i].get())) {
      // Holds the inner node alive after its slot is erased, since its children are still to be
      // moved out. The index stays put because the next child has slid into this place.
      TORVExprNodePtr owned = std::move(root->Children[i]);
      root->Children.erase(root->Children.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& c : inner->Children) root->Children.push_back(std::move(c));
      continue;
    }
    ++i;
  }
}

// An empty expression returns before the source is stored. The string patching follows the
// binding, as it does in AssignAO.
void TORVExpression::AssignCursor(TORVExprRecordSource* source, void* parentQueryAO,
                                  TORVExprRecordSource* parentSource) {
  if (!FRootExprNode) return;
  LSource = source;
  FRootExprNode->AssignCursor(source, parentQueryAO, parentSource);
  FRootExprNode->PatchWideStrings();
}

void TORVExpression::AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(ao, parentQueryAO, parentSource);
  FRootExprNode->PatchWideStrings();
}

void TORVExpression::ApplyFilterParts(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource,
                                      bool allowRecurse, bool forHavingClause) {
  if (!ao) return;
  // The tree first asked is the query's own (its inputs are asked below).
  std::optional<query::QueryLevelScope> level;
  // Only the outermost call opens the level; the recursive calls below find the tree set and share
  // it until that call returns.
  if (!query::QueryLevelScope::Tree()) level.emplace(ao);
  // A condition over a set operation filters its result: an input alone
  // holds only part of the rows, under names of its own. An outer join's
  // inputs are not entered either: a condition over its null-supplying
  // side must see the null-extended rows.
  // Nor is a derived table's query: its columns bear the names of its
  // select list, and a bare name there may mean another column than the
  // one of that name inside (COUNT(t.v) AS v over t).
  const auto* join = dynamic_cast<const TORVAOJoin*>(ao);
  // The inputs are asked first, so a conjunct lands as deep as it can. Over an inner join of t and
  // u, t.a = 1 can go to the input for t, while t.a = u.b needs columns of both and is left for
  // the join. What an input takes is gone from the root before this operator is asked.
  if (allowRecurse && !ao->FNamesItsOwn && !dynamic_cast<TORVAOUnion*>(ao) && !(join && join->IsOuterJoin())) {
    for (TORVAO* input : {ao->LeftAO(), ao->RightAO()})
      if (input) ApplyFilterParts(input, parentQueryAO, parentSource, true, forHavingClause);
  }
  PlaceConjuncts([&](TORVExprNode& node) -> TORVAO* {
    return node.CanBeAssigned(ao, parentQueryAO, forHavingClause, parentSource) ? ao : nullptr;
  });
}

// Collects the conjuncts per operator and installs the filters only after the last one has been
// placed. If Place raises, no operator has received a filter from this call.
void TORVExpression::PlaceConjuncts(FunctionRef<TORVAO*(TORVExprNode&)> Place) {
  if (!FRootExprNode) return;
  // Per operator, in the order they are first named: the first conjunct
  // taken is its filter; a second makes that an AND of both, to which
  // further ones are appended.
  struct Taken {
    TORVAO* AO;
    TORVExprNodePtr Filter;
    bool Wrapped;
  };
  std::vector<Taken> taken;
  auto give = [&](TORVAO* ao, TORVExprNodePtr node) {
    auto at = std::find_if(taken.begin(), taken.end(), [&](const Taken& t) { return t.AO == ao; });
    if (at == taken.end()) {
      taken.push_back({ao, std::move(node), false});
      return;
    }
    // The flag marks an AND made here. For conjuncts a, b and c of one operator, the filter goes
    // from a to AND(a, b) to AND(a, b, c); without the flag, each further conjunct would add
    // another level.
    if (!at->Wrapped) {
      auto both = std::make_unique<TORVExprNodeBoolean>(doAND, true, false);
      both->AddChild(std::move(at->Filter));
      at->Filter = std::move(both);
      at->Wrapped = true;
    }
    at->Filter->AddChild(std::move(node));
  };
  if (TORVExprNodeBoolean* conjunction = AsAnd(FRootExprNode.get())) {
    auto& children = conjunction->Children;
    for (size_t i = 0; i < children.size();) {
      TORVAO* ao = Place(*children[i]);
      if (!ao) {
        ++i;
        continue;
      }
      // The node is moved out before its slot is erased, as erasing would free it. The index is
      // not advanced, because the next conjunct now sits at i.
      TORVExprNodePtr node = std::move(children[i]);
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      give(ao, std::move(node));
    }
    // A null root, not an AND without children, stands for an expression with nothing left.
    if (children.empty()) FRootExprNode.reset();
  } else if (TORVAO* ao = Place(*FRootExprNode)) {
    give(ao, std::move(FRootExprNode));
  }
  for (Taken& t : taken) t.AO->SetFilter(std::make_unique<TORVExpression>(std::move(t.Filter)));
}

// The lists follow the sides of the equals sign, not the operators: for u.b = t.a with t as ao1,
// u.b goes to FieldList1. A caller that needs the columns by operator must sort that out itself.
std::int32_t TORVExpression::ExtractJoinConditions(TORVAO* ao1, TORVAO* ao2, TORVFields& FieldList1,
                                                   TORVFields& FieldList2) {
  return ExtractConjuncts([&](TORVExprNode& node) {
    auto* comparison = dynamic_cast<TORVExprNodeComparison*>(&node);
    if (!comparison || !comparison->IsJoinCondition(ao1, ao2)) return false;
    for (size_t i = 0; i < 2; ++i) {
      // The cast is valid because IsJoinCondition accepts only comparisons whose two children are
      // plain field nodes. The names are copied into the item, since the node is freed once this
      // function answers true.
      const auto& field = static_cast<const TORVExprNodeField&>(*comparison->Children[i]);
      TORVSelectListItem item;
      item.TableName = field.FTableName;
      item.FieldName = field.FFieldName;
      (i == 0 ? FieldList1 : FieldList2).Append(item);
    }
    return true;
  });
}

std::int32_t TORVExpression::ExtractConjuncts(FunctionRef<bool(TORVExprNode&)> Take) {
  if (!FRootExprNode) return 0;
  std::int32_t taken = 0;
  if (TORVExprNodeBoolean* conjunction = AsAnd(FRootExprNode.get())) {
    auto& children = conjunction->Children;
    for (size_t i = 0; i < children.size();) {
      // Take sees the node while the tree still owns it, and a true answer frees it at once, so
      // Take must not keep pointers into it.
      if (Take(*children[i])) {
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        ++taken;
      } else {
        ++i;
      }
    }
    if (children.empty()) FRootExprNode.reset();
  } else if (Take(*FRootExprNode)) {
    FRootExprNode.reset();
    taken = 1;
  }
  return taken;
}

// The pairs point into the tree and dangle once a conjunct is extracted or the root is replaced.
std::vector<std::pair<const TORVExprNodeField*, const TORVExprNodeField*>> TORVExpression::ColumnEqualities() const {
  std::vector<std::pair<const TORVExprNodeField*, const TORVExprNodeField*>> pairs;
  for (const TORVExprNodePtr& node : Conjuncts()) {
    const auto* comparison = dynamic_cast<const TORVExprNodeComparison*>(node.get());
    TORVExprNodeField *left = nullptr, *right = nullptr;
    if (comparison && comparison->EquatesColumns(left, right)) pairs.emplace_back(left, right);
  }
  return pairs;
}

std::span<const TORVExprNodePtr> TORVExpression::Conjuncts() const {
  if (!FRootExprNode) return {};
  if (const TORVExprNodeBoolean* conjunction = AsAnd(FRootExprNode.get())) return conjunction->Children;
  // The view covers the root member itself, so it ends with this object as well as with any change
  // of the root.
  return {&FRootExprNode, 1};
}

// True only for an unquantified equality of two columns. The outputs are written on success alone,
// so on false they keep what the caller put there.
bool TORVExprNodeComparison::EquatesColumns(TORVExprNodeField*& left, TORVExprNodeField*& right) const {
  if (Operator != doEQ || Children.size() != 2 || FQuantifier != qUNDEFINED) return false;
  TORVExprNodeField* fields[2];
  // Plain columns only: told by the exact type, for less than a cast costs
  // (the join planning asks of every conjunct).
  for (size_t i = 0; i < 2; ++i) {
    // A class derived from the field node does not match here, unlike with the dynamic_cast used
    // in IsField.
    fields[i] = ExactNode<TORVExprNodeField>(Children[i].get());
    if (!fields[i]) return false;
  }
  left = fields[0];
  right = fields[1];
  return true;
}

// Tells whether the equality links the two operators: each column must be found exactly once, and
// on opposite sides. With t.a = u.b the sides are 1 and 2, giving true; with t.a = t.c both are 1,
// so the conjunct stays an ordinary condition.
bool TORVExprNodeComparison::IsJoinCondition(TORVAO* ao1, TORVAO* ao2) {
  TORVExprNodeField* fields[2];
  if (!EquatesColumns(fields[0], fields[1])) return false;
  std::int32_t side[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    const TORVExprNodeField* field = fields[i];
    // A missing operator counts as having no match.
    auto count = [&](TORVAO* ao) {
      return ao ? ao->FieldExists(field->FFieldName, field->FTableName, false, false, nullptr, false) : 0;
    };
    const std::int32_t in1 = count(ao1);
    const std::int32_t in2 = count(ao2);
    // A sum above one covers a name found in both operators as well as one found twice in the same
    // operator.
    if (in1 + in2 > 1)
      throw EORVException(
          i == 0 ? ORVErAmbiguousFirstFieldInJoinCondition : ORVErAmbiguousSecondFieldInJoinCondition,
          "Ambiguous field reference to '%s'",
          {field->FTableName.empty() ? field->FFieldName : field->FTableName + "." + field->FFieldName});
    // A column found in neither operator belongs elsewhere, so this is no join condition and no
    // error. If that is the first column, the second is not checked for ambiguity.
    if (in1 + in2 == 0) return false;
    side[i] = in1 == 1 ? 1 : 2;
  }
  return side[0] != side[1];
}

void TORVExpression::AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields) {
  if (FRootExprNode) FRootExprNode->AssignCursorBuffer(buffer, applyToParentQueryFields);
}

// The pointer refers to the root node's own value, not to a copy. Turning null into false
// overwrites that value in place.
TORVVariant* TORVExpression::GetValue(bool trueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TORVVariant& v = FRootExprNode->GetDataValue();
  if (v.IsNull() && !trueFalseNullLogic) {
    v.Clear(bftLogical);
    v.SetDataAsBoolean(false);
  }
  return &v;
}

bool TORVExpression::GetResult() {
  if (!FRootExprNode) throw EORVException(ORVErValueNullInGetResult, "Value is Null");
  // Only a logical value of 1 accepts the record; every other answer of LogicalOf rejects it.
  return query::LogicalOf(FRootExprNode->GetDataValue()) == 1;
}

bool TORVExpression::IsEmpty() const {
  if (!FRootExprNode) return true;
  // Asked for every record a scan tests: the cheap half first.
  return FRootExprNode->Children.empty() && dynamic_cast<const TORVExprNodeBoolean*>(FRootExprNode.get());
}

// An empty expression gives false, as a cast of a null pointer is null.
bool TORVExpression::IsField() const { return dynamic_cast<const TORVExprNodeField*>(FRootExprNode.get()); }

bool TORVExpression::IsFieldsExpression() const {
  if (!FRootExprNode) return false;
  if (IsField()) return true;
  // The check covers the root's direct children and goes no deeper.
  for (auto& c : FRootExprNode->Children)
    if (dynamic_cast<const TORVExprNodeField*>(c.get())) return true;
  return false;
}

void TORVExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
  auto* f = dynamic_cast<const TORVExprNodeField*>(FRootExprNode.get());
  // An empty expression raises the same error as a root of another kind, and the output strings
  // are left untouched.
  if (!f) throw EORVException(ORVErNodeNotField, "Node is not a field");
  tableName = f->FTableName;
  fieldName = f->FFieldName;
}

// Decides by evaluating the text once and comparing: "5" reads back as "5" and gives false, while
// "1+1" yields 2 and gives true. Values that are null, empty or not strings are answered before
// any parsing.
bool query::IsNonConstantExpression(const TORVVariant& value) {
  if (value.IsNull() || !value.IsStringDataType()) return false;
  const std::string text = value.GetDataAsAnsiString();
  if (text.empty()) return false;
  TORVExpression e;
  if (!e.ParseForDefaultValueExpression(text) || e.IsFieldsExpression()) return false;
  try {
    TORVVariant* v = e.GetValue(true);
    // A null result counts as different, since the text itself is not empty.
    return v && (v->IsNull() ? true : v->GetDataAsAnsiString() != text);
  } catch (const Exception&) {
    // Text that parses but cannot be evaluated is reported as constant, so the error does not
    // reach the caller.
    return false;
  }
}
