// SELECT: parsing one SELECT block and planning its operator tree over
// one table, a derived table, or tables joined in FROM.
#include "db/query/ORVSQLSelect.h"

#include <algorithm>
#include <span>
#include <typeinfo>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "platform/os/Clock.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

const char kTableExpected[] = "Table name expected, but '%s' found at line %d, column %d";

bool StartsJoin(const TToken& t) {
  for (TReservedWord w : {rwCROSS, rwNATURAL, rwINNER, rwLEFT, rwRIGHT, rwFULL, rwOUTER, rwJOIN})
    if (IsReservedWord(t, w)) return true;
  return false;
}

bool HasSubquery(const std::unique_ptr<TORVExpression>& Expr) {
  return Expr && Expr->FRootExprNode && query::HasSubquery(*Expr->FRootExprNode);
}

std::unique_ptr<TORVAO> WithSelectListOperator(std::unique_ptr<TORVAO> Child) {
  auto ao = std::make_unique<TORVAOTableExpr>(std::move(Child));
  ao->SetFieldNames();
  return ao;
}

}  // namespace

// --- TORVTableReference -----------------------------------------------------------------------------

TORVTableReference::TORVTableReference() = default;

TORVTableReference::~TORVTableReference() {
  // The subquery's tables live in its database components: it goes first.
  SubQuery.reset();
  ExternalDBToFree.reset();
}

void TORVTableReference::MakeSubQuery(TORVLexer* Lexer, TORVDataSet* Query) {
  TableType = attSubQuery;
  SubQuery = std::make_unique<TORVSQLUnion>(Lexer, Query);
}

void TORVTableReference::TakeContent(TORVTableReference& From) {
  TableType = From.TableType;
  DatabaseName = std::move(From.DatabaseName);
  TableName = std::move(From.TableName);
  Pseudonym = std::move(From.Pseudonym);
  Password = std::move(From.Password);
  InMemory = From.InMemory;
  NaturalJoin = From.NaturalJoin;
  JoinType = From.JoinType;
  LeftTable = std::move(From.LeftTable);
  RightTable = std::move(From.RightTable);
  UsingFields = std::move(From.UsingFields);
  SearchCondition = std::move(From.SearchCondition);
  SubQuery = std::move(From.SubQuery);
  ExternalDBToFree = std::move(From.ExternalDBToFree);
  From.DatabaseName.clear();
  From.TableName.clear();
  From.Pseudonym.clear();
  From.Password.clear();
  From.InMemory = false;
  From.NaturalJoin = false;
  From.TableType = attTable;
  From.JoinType = ajtInner;
}

void TORVTableReference::MakeJoin(std::unique_ptr<TORVTableReference> RightNode, TORVJoinType JType,
                                  std::unique_ptr<TORVExpression> OnCondition, std::unique_ptr<TStringList> Fields,
                                  bool IsNatural) {
  auto left = std::make_unique<TORVTableReference>();
  left->TakeContent(*this);
  TableType = attJoinedTable;
  LeftTable = std::move(left);
  RightTable = std::move(RightNode);
  JoinType = JType;
  NaturalJoin = IsNatural;
  SearchCondition = std::move(OnCondition);
  UsingFields = std::move(Fields);
}

// --- Parsing ----------------------------------------------------------------------------------------

TORVSQLSelect::TORVSQLSelect(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCursorCommand(Lexer, Query) { Parse(); }

TORVSQLSelect::~TORVSQLSelect() { FreeRootAO(); }

void TORVSQLSelect::Parse() {
  ParseSelectToken();
  ParseSetQuantifier();
  ParseTopOperator();
  ParseSelectList();
  ParseInto();
  ParseFromClause();
  ParseWhereClause();
  ParseGroupByClause();
  ParseHavingClause();
  ParseOrderByClause();
}

void TORVSQLSelect::ParseSelectToken() {
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInParseSelectToken, "Blank SQL command");
  if (!IsReservedWord(Token, rwSELECT))
    TokenError(ORVErSQLTokenExpectedInParseSelectToken, "SQL token expected, but '%s' found at line %d, column %d");
  GetNextToken();
}

void TORVSQLSelect::ParseSetQuantifier() {
  if (IsReservedWord(Token, rwALL)) {
    GetNextToken();
  } else if (IsReservedWord(Token, rwDISTINCT)) {
    Distinct = true;
    GetNextToken();
  }
}

void TORVSQLSelect::ParseTopOperator() {
  if (!IsReservedWord(Token, rwTOP)) return;
  const char kInteger[] = "Integer expected, but '%s' found at line %d, column %d";
  auto readInteger = [&](int code) -> std::int32_t {
    if (Token.TokenType == tktInt) {
      try {
        return static_cast<std::int32_t>(std::stol(Token.Text));
      } catch (const std::exception&) {
        TokenError(code, kInteger);
      }
    }
    if (Token.TokenType == tktParameter && Token.ParamValue && !Token.ParamValue->IsNull())
      return Token.ParamValue->GetDataAsSignedInt32();
    TokenError(code, kInteger);
  };
  GetNextToken();
  TopRowCount = readInteger(ORVErTopRowCountExpected);
  GetNextToken();
  if (Token.TokenType == tktComma) {
    GetNextToken();
    FirstRowNo = readInteger(ORVErTopFirstRowNoExpected);
    GetNextToken();
  }
}

void TORVSQLSelect::ParseSelectList() {
  if (Token.Text == "*" && Token.TokenType != tktQuotedString && Token.TokenType != tktBracketedString) {
    AllFields = true;
    GetNextToken();
    return;
  }
  // Room for a short list at once instead of growing it item by item.
  SelectList.reserve(4);
  FItemTokenNo.reserve(4);
  for (;;) {
    ParseSelectSubList();
    if (Token.TokenType != tktComma) break;
    GetNextToken();
  }
}

const std::set<std::u32string>& TORVSQLSelect::ShownNames() {
  if (!FShownNames) {
    FShownNames.emplace();
    for (const TORVSelectListItem& item : SelectList) {
      // What each item shows: its alias, else a plain column's own name
      // (a star's is cleared).
      if (!item.Pseudonym.empty())
        FShownNames->insert(SameTextKey(item.Pseudonym));
      else if (!item.IsExpression && !item.FieldName.empty())
        FShownNames->insert(SameTextKey(item.FieldName));
    }
  }
  return *FShownNames;
}

void TORVSQLSelect::ParseSelectSubList() {
  const std::int32_t start = LLex->GetCurrentTokenNo();
  const TToken first = Token;
  TORVSelectListItem item;
  item.ValueExpr = std::make_unique<TORVExpression>();
  item.ValueExpr->FInMemory = LQuery->InMemory();
  item.ValueExpr->ParseForValueExpression(LQuery, LLex);
  GetCurrentToken();
  if (!item.ValueExpr->FRootExprNode) {
    Token = first;
    TokenError(ORVErExpressionExpected, "Expression expected, but '%s' found at line %d, column %d");
  }
  if (IsReservedWord(Token, rwAS)) {
    GetNextToken(ORVNameTokens, ORVErFieldPseudonymExpectedInParseSelectSubList,
                 "Field pseudonym expected, but '%s' found at line %d, column %d");
    item.Pseudonym = Token.Text;
    GetNextToken();
  } else if (IsTokenIn(Token, ORVNameTokens)) {
    item.Pseudonym = Token.Text;
    GetNextToken();
  }
  item.IsExpression = !item.ValueExpr->IsField();
  // Each name is folded once. FTakenNames is asked only for names with a
  // suffix, so an empty name (an expression's, a missing alias) is not
  // noted there.
  std::u32string table, field;
  if (!item.IsExpression) {
    item.ValueExpr->GetFieldInfo(item.TableName, item.FieldName);
    table = SameTextKey(item.TableName);
    field = SameTextKey(item.FieldName);
    const FoldedPair column{table, field};
    if (item.FieldName != "*" && FPlainColumns.count(column)) {
      item.IsExpression = true;
      item.IsDuplicatedField = true;
      // A repeat shown under a name no item shows yet (its earlier copy
      // shown under an alias) keeps its own name.
      if (item.Pseudonym.empty() && !ShownNames().count(field)) item.Pseudonym = item.FieldName;
      if (item.Pseudonym.empty()) {
        // Names once taken stay taken: the search goes on from the last
        // suffix given to this column.
        int& i = FNextSuffix.try_emplace(column, 1).first->second;
        for (;; ++i) {
          const std::string name = item.FieldName + "_" + std::to_string(i);
          if (!FTakenNames.count({table, SameTextKey(name)})) {
            item.Pseudonym = name;
            break;
          }
        }
      }
    } else {
      item.AllFields = item.FieldName == "*";
      if (item.AllFields) {
        item.FieldName.clear();
        field.clear();
      }
      item.ValueExpr.reset();
    }
  } else {
    table = SameTextKey(item.TableName);
    field = SameTextKey(item.FieldName);
  }
  if (!item.IsExpression) FPlainColumns.insert({table, field});
  if (FShownNames) {
    if (!item.Pseudonym.empty())
      FShownNames->insert(SameTextKey(item.Pseudonym));
    else if (!item.IsExpression && !field.empty())
      FShownNames->insert(field);
  }
  if (!field.empty()) FTakenNames.insert({table, std::move(field)});
  if (!item.Pseudonym.empty()) FTakenNames.insert({std::move(table), SameTextKey(item.Pseudonym)});
  SelectList.push_back(std::move(item));
  FItemTokenNo.push_back(start);
}

void TORVSQLSelect::ParseInto() {
  IntoTable.clear();
  IntoDatabase.clear();
  IntoMemory = IntoImmediate = false;
  if (!IsReservedWord(Token, rwINTO)) return;
  GetNextToken(ORVNameKeywordOrParamTokens, ORVErIntoTableNameExpected, kTableExpected);
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextToken(ORVNameKeywordOrParamTokens, ORVErIntoTableNameExpected, kTableExpected);
    if (IsReservedWord(Token, rwIMMEDIATE)) {
      IntoImmediate = true;
      GetNextToken(ORVNameKeywordOrParamTokens, ORVErIntoTableNameExpected, kTableExpected);
    }
  }
  std::string name = TokenName();
  GetNextToken();
  if (Token.TokenType == tktDot) {
    IntoDatabase = name;
    GetNextToken(ORVNameOrParamTokens, ORVErIntoTableAfterDatabaseExpected, kTableExpected);
    name = TokenName();
    GetNextToken();
  }
  IntoTable = name;
}

void TORVSQLSelect::ParseFromClause() {
  if (!IsReservedWord(Token, rwFROM)) ExpectedError(ORVErTokenExpectedInParseFromClause, "FROM");
  FromTables.reserve(8);
  for (bool first = true;; first = false) {
    GetNextToken(ORVNameKeywordOrParamTokens | TokenTypes({tktLeftParenthesis}),
                 first ? ORVErFromTableNameExpected : ORVErNextFromTableNameExpected, kTableExpected);
    FromTables.push_back(std::make_unique<TORVTableReference>());
    if (!ParseTableReference(*FromTables.back()))
      TokenError(first ? ORVErFromTableReferenceExpected : ORVErNextFromTableReferenceExpected, kTableExpected);
    if (Token.TokenType != tktComma) break;
  }
}

bool TORVSQLSelect::ParseTableReference(TORVTableReference& Ref, bool WithJoins) {
  if (IsReservedWord(Token, rwSELECT)) {
    ParseFromSubquery(Ref);
  } else if (IsTokenIn(Token, ORVNameKeywordOrParamTokens)) {
    Ref.InMemory = LQuery->InMemory();
    if (IsReservedWord(Token, rwMEMORY)) {
      Ref.InMemory = true;
      GetNextToken(ORVNameKeywordOrParamTokens, ORVErFromTableNameExpected, kTableExpected);
    }
    std::string name = TokenName();
    // A parameter may hold "file".table.
    if (Token.TokenType == tktParameter && !name.empty() && name[0] == '"') {
      const auto close = name.find('"', 1);
      if (close != std::string::npos) {
        Ref.DatabaseName = name.substr(1, close - 1);
        name = close + 2 <= name.size() ? name.substr(close + 2) : std::string();
      }
    }
    Ref.TableName = name;
    if (GetNextToken()) {
      if (Token.TokenType == tktDot) {
        Ref.DatabaseName = Ref.TableName;
        GetNextToken(ORVNameKeywordOrParamTokens, ORVErFromTableNameExpected, kTableExpected);
        Ref.TableName = TokenName();
        GetNextToken();
      }
      CheckPseudonym(Ref.Pseudonym);
      if (IsReservedWord(Token, rwPASSWORD)) {
        GetNextToken(ORVQuotedTextTokens, ORVErQuotedPasswordExpectedInParseTableReference,
                     "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        Ref.Password = TokenName();
        GetNextToken();
      }
    }
    Ref.TableType = attTable;
  } else if (Token.TokenType == tktLeftParenthesis) {
    {
      TORVNestingGuard nesting(*LLex, Token);
      GetNextToken();
      if (!ParseTableReference(Ref))
        TokenError(ORVErFieldNameExpectedInParseTableReference,
                   "Field name expected, but '%s' found at line %d, column %d");
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
    std::string alias;
    if (CheckPseudonym(alias)) Ref.Pseudonym = alias;
  } else {
    return false;
  }
  if (WithJoins) ParseJoin(Ref);
  return true;
}

void TORVSQLSelect::ParseFromSubquery(TORVTableReference& Ref) {
  Ref.MakeSubQuery(LLex, LQuery);
  GetCurrentToken();
}

void TORVSQLSelect::ParseJoin(TORVTableReference& Ref) {
  const char kUnexpected[] = "Unexpected token '%s' found at line %d, column %d";
  const TTokenTypes keyword = TokenTypes({tktReservedWord});
  // A join whose right input has been read but not its ON or USING clause.
  // Joins written after that input nest into it until the clause comes: in
  // a JOIN b JOIN c ON b-c ON a-(b, c) the first ON closes the join of b
  // and c, the second the join of a with both.
  struct OpenJoin {
    TORVJoinType Type;
    bool Natural;
    std::unique_ptr<TORVTableReference> Input;  // the right input so far
    int Depth;  // how far down the left edge of Input its first table lies
  };
  std::vector<OpenJoin> open;
  for (;;) {
    if (StartsJoin(Token)) {
      bool natural = false;
      TORVJoinType type = ajtInner;
      if (IsReservedWord(Token, rwCROSS)) {
        type = ajtCross;
        GetNextToken(keyword, ORVErKeywordExpectedAfterCross, kUnexpected);
      } else {
        bool outerMayFollow = false;
        if (IsReservedWord(Token, rwNATURAL)) {
          natural = outerMayFollow = true;
          GetNextToken(keyword, ORVErKeywordExpectedAfterNatural, kUnexpected);
        }
        if (IsReservedWord(Token, rwINNER)) {
          GetNextToken(keyword, ORVErKeywordExpectedAfterInner, kUnexpected);
        } else if (IsReservedWord(Token, rwLEFT)) {
          type = ajtLeftOuter;
          outerMayFollow = true;
          GetNextToken(keyword, ORVErKeywordExpectedAfterLeft, kUnexpected);
        } else if (IsReservedWord(Token, rwRIGHT)) {
          type = ajtRightOuter;
          outerMayFollow = true;
          GetNextToken(keyword, ORVErKeywordExpectedAfterRight, kUnexpected);
        } else if (IsReservedWord(Token, rwFULL)) {
          type = ajtFullOuter;
          outerMayFollow = true;
          GetNextToken(keyword, ORVErKeywordExpectedAfterFull, kUnexpected);
        }
        if (outerMayFollow && IsReservedWord(Token, rwOUTER))
          GetNextToken(keyword, ORVErKeywordExpectedAfterOuter, kUnexpected);
      }
      if (!IsReservedWord(Token, rwJOIN)) ExpectedError(ORVErTokenExpectedInParseJoin, "JOIN");
      GetNextToken(ORVNameKeywordOrParamTokens | TokenTypes({tktLeftParenthesis}), ORVErTableNameExpectedInParseJoin,
                   kTableExpected);
      auto right = std::make_unique<TORVTableReference>();
      if (!ParseTableReference(*right, false)) TokenError(ORVErTableNameExpectedInParseJoin, kTableExpected);
      open.push_back({type, natural, std::move(right), 0});
    } else if (!open.empty() && (IsReservedWord(Token, rwON) || IsReservedWord(Token, rwUSING))) {
      // The clause closes the innermost open join, which becomes the
      // right input of the one before it (or joins Ref).
      std::unique_ptr<TORVExpression> on;
      std::unique_ptr<TStringList> columns;
      if (IsReservedWord(Token, rwON))
        on = ParseJoinCondition();
      else
        columns = ParseNamedColumnsJoin();
      OpenJoin join = std::move(open.back());
      open.pop_back();
      TORVTableReference& left = open.empty() ? Ref : *open.back().Input;
      left.MakeJoin(std::move(join.Input), join.Type, std::move(on), std::move(columns), join.Natural);
      if (!open.empty()) ++open.back().Depth;
    } else {
      break;
    }
  }
  // Joins left without a clause bind to the table written right after
  // them, in the order written: a JOIN b JOIN c ON x is (a JOIN b) JOIN c
  // ON x. Each takes the place of its input's first table.
  for (OpenJoin& join : open) {
    TORVTableReference* first = join.Input.get();
    for (int i = 0; i < join.Depth; ++i) first = first->LeftTable.get();
    auto table = std::make_unique<TORVTableReference>();
    table->TakeContent(*first);
    first->TakeContent(Ref);
    first->MakeJoin(std::move(table), join.Type, nullptr, nullptr, join.Natural);
    Ref.TakeContent(*join.Input);
  }
}

std::unique_ptr<TORVExpression> TORVSQLSelect::ParseJoinCondition() {
  GetNextToken();
  auto on = std::make_unique<TORVExpression>();
  on->FInMemory = LQuery->InMemory();
  on->ParseForBooleanExpression(LLex);
  GetCurrentToken();
  if (!AllFields) NoteAliasUses(*on);
  return on;
}

std::unique_ptr<TStringList> TORVSQLSelect::ParseNamedColumnsJoin() {
  if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
    ExpectedError(ORVErTokenExpectedInParseNamedColumnsJoin, "(");
  GetNextToken(ORVNameTokens, ORVErFieldNameExpectedInParseColumnList,
               "Field name expected, but expression '%s...' found at line %d, column %d");
  std::unique_ptr<TStringList> columns;
  ParseColumnList(columns);
  if (Token.TokenType != tktRightParenthesis) ExpectedError(ORVErTokenExpectedInParseNamedColumnsJoin, ")");
  GetNextToken();
  return columns;
}

void TORVSQLSelect::ParseWhereClause() {
  if (!IsReservedWord(Token, rwWHERE)) return;
  GetNextToken();
  SearchCondition = std::make_unique<TORVExpression>();
  SearchCondition->FInMemory = LQuery->InMemory();
  SearchCondition->ParseForBooleanExpression(LQuery, LLex);
  GetCurrentToken();
  if (!AllFields) NoteAliasUses(*SearchCondition);
}

void TORVSQLSelect::ParseGroupByClause() {
  if (!IsReservedWord(Token, rwGROUP)) return;
  GetNextToken();
  if (!IsReservedWord(Token, rwBY)) ExpectedError(ORVErTokenExpectedInParseGroupByClause, "BY");
  GetNextToken();
  ParseFieldList(GroupByFields);
}

void TORVSQLSelect::ParseHavingClause() {
  if (!IsReservedWord(Token, rwHAVING)) return;
  GetNextToken();
  HavingCondition = std::make_unique<TORVExpression>();
  HavingCondition->ParseForBooleanExpression(LQuery, LLex);
  GetCurrentToken();
  if (!AllFields) NoteAliasUses(*HavingCondition);
}

void TORVSQLSelect::NoteAliasUses(TORVExpression& Condition) {
  // Without an alias in the select list no name can stand for one.
  if (std::none_of(SelectList.begin(), SelectList.end(),
                   [](const TORVSelectListItem& item) { return !item.Pseudonym.empty(); }))
    return;
  // The item an unqualified name stands for as its alias.
  auto itemOf = [&](const TORVExprNodeField& field) -> int {
    if (!field.FTableName.empty()) return -1;
    for (size_t i = 0; i < SelectList.size(); ++i)
      if (!SelectList[i].Pseudonym.empty() && SameText(SelectList[i].Pseudonym, field.FFieldName))
        return static_cast<int>(i);
    return -1;
  };
  auto use = [&](int i) -> AliasUse {
    const TORVSelectListItem& item = SelectList[static_cast<size_t>(i)];
    if (!item.IsExpression || item.IsDuplicatedField) return {item.TableName, item.FieldName, nullptr};
    // The item's expression, parsed again from its own tokens.
    const std::int32_t saved = LLex->GetCurrentTokenNo();
    TORVExpression copy;
    copy.FInMemory = LQuery->InMemory();
    LLex->SetCurrentTokenNo(FItemTokenNo[static_cast<size_t>(i)]);
    try {
      copy.ParseForValueExpression(LQuery, LLex);
    } catch (...) {
      LLex->SetCurrentTokenNo(saved);
      throw;
    }
    LLex->SetCurrentTokenNo(saved);
    return {"", "", std::move(copy.FRootExprNode)};
  };
  auto walk = [&](auto& self, const TORVExprNode* node, int depth) -> void {
    if (!node || depth > 1000) return;
    if (const auto* field = ExactNode<TORVExprNodeField>(node)) {
      const int i = itemOf(*field);
      if (i >= 0) FAliasUses.emplace(node, use(i));
      return;
    }
    for (const TORVExprNodePtr& child : node->Children) self(self, child.get(), depth + 1);
  };
  walk(walk, Condition.FRootExprNode.get(), 0);
}

namespace {

// The one input of `Inputs` (pointers, null ones skipped) that has the
// column `Field` (of the table `Table` where one is named), and has it
// once: its index; -1 when none has it, or when it is several columns
// there (a name that stays ambiguous as written).
template <typename Inputs>
int SoleOwner(const Inputs& inputs, const std::string& Field, const std::string& Table) {
  int owner = -1;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::int32_t count = inputs[i] ? inputs[i]->FieldExists(Field, Table, false, false, nullptr, false) : 0;
    if (count == 0) continue;
    if (count > 1 || owner >= 0) return -1;
    owner = static_cast<int>(i);
  }
  return owner;
}

// The qualifier under which `Column` is found in `AO`'s tree: the alias
// (or name) of the table or derived table that has it; empty where none
// answers to one.
std::string ColumnQualifier(TORVAO* AO, const std::string& Column) {
  if (!AO) return "";
  const std::string& own = AO->Qualifier();
  if (!own.empty() && AO->FieldExists(Column, own, false, false, nullptr, false) == 1) return own;
  if (AO->FIsAOTable) return "";
  for (TORVAO* input : {AO->LeftAO(), AO->RightAO()}) {
    std::string qualifier = ColumnQualifier(input, Column);
    if (!qualifier.empty()) return qualifier;
  }
  return "";
}

}  // namespace

void TORVSQLSelect::ResolveAliasUses(TORVExpression* Condition, const std::vector<TORVAO*>& Inputs,
                                     bool QualifyColumns) {
  if (!Condition || FAliasUses.empty()) return;
  auto isColumn = [&](const std::string& name) {
    for (TORVAO* input : Inputs)
      if (input && input->FieldExists(name, "", false, false, nullptr, false) > 0) return true;
    return false;
  };
  // The one input column of that name, qualified; a name several columns
  // have stays as written (and ambiguous).
  auto qualify = [&](TORVExprNodeField& field) {
    const int owner = SoleOwner(Inputs, field.FFieldName, "");
    if (owner < 0) return;
    const std::string qualifier = ColumnQualifier(Inputs[static_cast<size_t>(owner)], field.FFieldName);
    if (!qualifier.empty()) field.FTableName = qualifier;
  };
  auto walk = [&](auto& self, TORVExprNodePtr& node, int depth) -> void {
    if (!node || depth > 1000) return;
    const auto found = FAliasUses.find(node.get());
    if (found != FAliasUses.end()) {
      AliasUse use = std::move(found->second);
      FAliasUses.erase(found);
      auto& field = static_cast<TORVExprNodeField&>(*node);
      if (isColumn(field.FFieldName)) {
        if (QualifyColumns) qualify(field);
        return;
      }
      if (use.Expression) {
        node = std::move(use.Expression);
      } else {
        field.FTableName = use.TableName;
        field.FFieldName = use.FieldName;
      }
      return;
    }
    for (TORVExprNodePtr& child : node->Children) self(self, child, depth + 1);
  };
  walk(walk, Condition->FRootExprNode, 0);
}

// --- Planning ---------------------------------------------------------------------------------------

bool TORVSQLSelect::AllConditionsApplied() {
  return !FSubqueryHasNotAppliedConditions && !FOnConditionsNotApplied &&
         (!SearchCondition || SearchCondition->IsEmpty()) && (!HavingCondition || HavingCondition->IsEmpty());
}

std::unique_ptr<TORVAO> TORVSQLSelect::CreateTableAO(TORVTableReference& Ref) {
  std::unique_ptr<TORVTable> table;
  TORVDatabase* database = ResultDataset->Database();
  if (!Ref.DatabaseName.empty()) {
    CreateDbAndTableComponents(ResultDataset, Ref.DatabaseName, Ref.TableName, Ref.Password, Ref.InMemory, table,
                               Ref.ExternalDBToFree);
    database = Ref.ExternalDBToFree.get();
  } else {
    table = std::make_unique<TORVTable>();
    table->SetSessionName(ResultDataset->SessionName());
    table->SetDatabaseName(ResultDataset->DatabaseName());
    table->SetTableName(Ref.TableName);
    if (Ref.InMemory) table->SetInMemory(true);
  }
  OpenWaitingForLocks(*table, database);
  return std::make_unique<TORVAOTable>(Ref.TableName, Ref.Pseudonym, database, std::move(table));
}

void TORVSQLSelect::OpenWaitingForLocks(TORVTable& Table, TORVDatabase* Database) {
  // Without multi-user access no other process holds locks: the operator
  // opens the table and reports what fails.
  if (!Database || !Database->MultiUser()) return;
  // Reading a table another process is writing waits as the lock loop of
  // the execution does, then gives up with its error.
  os::Clock& clock = os::GetClock();
  const std::int64_t start = clock.NowMs();
  for (;;) {
    try {
      Table.Open();
      return;
    } catch (const EORVException& e) {
      if (e.NativeError != ORVErCannotOpenTableTableLocked && e.NativeError != ORVErCannotRetrieveRecord) throw;
    }
    if (clock.NowMs() - start >= std::int64_t{kLockAttempts} * kLockWaitMs)
      throw EORVException(ORVErTableLockedInOpenWaitingForLocks, "Table is locked");
    clock.Sleep(kLockWaitMs);
  }
}

std::unique_ptr<TORVAO> TORVSQLSelect::CreateSubQueryAO(TORVTableReference& Ref, TORVAO* ParentQueryAO,
                                                        TORVCursor* ParentCursor, bool AllowNotAppliedConditions) {
  std::unique_ptr<TORVAO> ao =
      Ref.SubQuery->BuildAOTree(ResultDataset, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  // The outer query sees the derived table's items alone, under their
  // names: the operator that chose them also holds the other columns of its
  // input, and an alias may bear the name of one of those. A condition of
  // the outer query over a derived TOP is this operator's: TOP's own
  // filter would run before it counts.
  if ((ao->FHasSetResultFields && !ao->FResultFieldsOrder.empty()) || typeid(*ao) == typeid(TORVAOSQLTopRowCount)) {
    ao = std::make_unique<TORVAOTableExpr>(std::move(ao));
    ao->FNamesItsOwn = true;
  } else if (dynamic_cast<TORVAOUnion*>(ao.get())) {
    // Its columns bear the names of its first query's items.
    ao->FNamesItsOwn = true;
  }
  ao->FTableAlias = Ref.Pseudonym;
  if (!Ref.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
  return ao;
}

namespace {

// Leaves the columns of a condition as CanBeAssigned leaves them when the
// operator it asks has them all: read from that operator (not the outer
// query), hidden columns included.
void MarkColumnsFoundInTree(TORVExprNode& Node, int Depth = 0) {
  if (Depth > 1000) return;
  if (auto* field = ExactNode<TORVExprNodeField>(&Node)) {
    field->FGetFromParent = false;
    field->FOuterHops = 0;
    field->FScanOnlyVisibleFieldsInAO = false;
  }
  for (TORVExprNodePtr& child : Node.Children)
    if (child) MarkColumnsFoundInTree(*child, Depth + 1);
}

}  // namespace

void TORVSQLSelect::PlaceWhere(TORVAO* Root, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  const std::vector<std::pair<const TORVExprNode*, TORVAO*>> places = std::move(FConjunctPlaces);
  FConjunctPlaces.clear();
  if (!SearchCondition || SearchCondition->IsEmpty()) return;
  if (!places.empty() && !ParentQueryAO && !ParentCursor) {
    auto placeOf = [&](const TORVExprNode& node) {
      return std::find_if(places.begin(), places.end(), [&](const auto& place) { return place.first == &node; });
    };
    const std::span<const TORVExprNodePtr> parts = SearchCondition->Conjuncts();
    const bool known = std::all_of(parts.begin(), parts.end(),
                                   [&](const TORVExprNodePtr& part) { return placeOf(*part) != places.end(); });
    if (known) {
      SearchCondition->PlaceConjuncts([&](TORVExprNode& node) -> TORVAO* {
        TORVAO* ao = placeOf(node)->second;
        // As the lookup that found its columns there leaves them: read
        // from the operator, hidden columns included.
        if (ao) MarkColumnsFoundInTree(node);
        return ao;
      });
      if (SearchCondition->IsEmpty()) return;
    }
  }
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (ParentCursor) parentSource = std::make_unique<TORVCursorRecordSource>(ParentCursor);
  SearchCondition->ApplyFilterParts(Root, ParentQueryAO, parentSource.get(), true, false);
}

std::unique_ptr<TORVAO> TORVSQLSelect::CreateAO(TORVTableReference& Ref, TORVAO* ParentQueryAO,
                                                TORVCursor* ParentCursor, bool AllowNotAppliedConditions,
                                                bool NullSupplied, bool KeepRest) {
  if (Ref.TableType == attSubQuery) return CreateSubQueryAO(Ref, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  if (Ref.TableType == attJoinedTable)
    return CreateJoinedTableAO(Ref, ParentQueryAO, ParentCursor, AllowNotAppliedConditions, NullSupplied, KeepRest);
  return CreateTableAO(Ref);
}

bool TORVSQLSelect::Groups() const {
  if (GroupByFields.ItemCount() > 0) return true;
  if (AllFields) return false;
  for (const TORVSelectListItem& item : SelectList)
    if (item.ValueExpr && item.ValueExpr->IsAggregated()) return true;
  return false;
}

std::unique_ptr<TORVAO> TORVSQLSelect::ComputeGroupedExpressions(std::unique_ptr<TORVAO> Tree) {
  // A select-list expression whose alias is a GROUP BY name is computed
  // below the grouping, so that the groups form on its value; the item
  // then names that computed column.
  std::vector<size_t> computed;
  for (size_t i = 0; i < SelectList.size(); ++i) {
    const TORVSelectListItem& item = SelectList[i];
    if (!item.IsExpression || !item.ValueExpr || item.ValueExpr->IsAggregated() || item.Pseudonym.empty()) continue;
    // A column of that name is what GROUP BY names.
    if (Tree->FieldExists(item.Pseudonym, "", false, false, nullptr, false) > 0) continue;
    for (const TORVSelectListItem& column : GroupByFields.Items)
      if (column.TableName.empty() && SameText(column.FieldName, item.Pseudonym)) {
        computed.push_back(i);
        break;
      }
  }
  if (computed.empty()) return Tree;
  std::vector<TORVSelectListItem> list(1);
  list[0].AllFields = true;
  for (size_t i : computed) {
    TORVSelectListItem item;
    item.IsExpression = true;
    item.ValueExpr = std::move(SelectList[i].ValueExpr);
    item.Pseudonym = SelectList[i].Pseudonym;
    list.push_back(std::move(item));
  }
  std::unique_ptr<TORVAO> ao = WithSelectListOperator(std::move(Tree));
  ao->SetResultFields(list, false);
  for (size_t k = 0; k < computed.size(); ++k) {
    TORVSelectListItem& item = SelectList[computed[k]];
    item.IsExpression = false;
    item.TableName.clear();
    item.FieldName = list[k + 1].FieldName;
  }
  return ao;
}

void TORVSQLSelect::PlaceHaving(TORVAO* Root, TORVAOGroupBy* GroupBy, TORVAO* ParentQueryAO,
                                TORVCursor* ParentCursor, bool AllowNotAppliedConditions) {
  if (!HavingCondition) return;
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (ParentCursor) parentSource = std::make_unique<TORVCursorRecordSource>(ParentCursor);
  HavingCondition->ApplyFilterParts(Root, ParentQueryAO, parentSource.get(), false, true);
  HavingCondition->ApplyFilterParts(GroupBy, ParentQueryAO, parentSource.get(), true, true);
  if (AllowNotAppliedConditions || HavingCondition->IsEmpty()) return;
  // Named where it is why: a column outside the aggregates that the groups
  // do not show (neither grouped nor a select-list item).
  const TORVExprNodeField* column = nullptr;
  auto walk = [&](auto& self, TORVExprNode* node, int depth) -> void {
    if (!node || column || depth > 1000 || dynamic_cast<TORVExprNodeAggregated*>(node)) return;
    if (const auto* field = dynamic_cast<const TORVExprNodeField*>(node)) {
      if (GroupBy->FieldExists(field->FFieldName, field->FTableName, true, false, nullptr, false) != 1) column = field;
      return;
    }
    for (TORVExprNodePtr& child : node->Children) self(self, child.get(), depth + 1);
  };
  walk(walk, HavingCondition->FRootExprNode.get(), 0);
  if (column)
    throw EORVException(ORVErConditionNotApplicable,
                        "'Having' condition is not applicable: column '%s' is neither grouped nor inside an aggregate",
                        {column->FFieldName});
  throw EORVException(ORVErConditionNotApplicable, "'Having' condition is not applicable");
}

namespace {

// The qualifier under which a USING column is found in the operator of a
// reference: a table's alias (or name), a derived table's alias; in a
// joined reference, its left-most input that has the column.
// Not ColumnQualifier, which answers only where the column is there once:
// a table or derived table is named even where it lacks the column, so
// that the join reports the column missing from that input instead of
// finding the other input's column of that name.
std::string UsingQualifier(const TORVTableReference& Ref, TORVAO& AO, const std::string& Column) {
  if (Ref.TableType == attJoinedTable) {
    for (const TORVTableReference* input : {Ref.LeftTable.get(), Ref.RightTable.get()}) {
      if (!input) continue;
      const std::string qualifier = UsingQualifier(*input, AO, Column);
      if (!qualifier.empty() && AO.FieldExists(Column, qualifier, false, false, nullptr, false) > 0) return qualifier;
    }
    return "";
  }
  return Ref.Qualifier();
}

}  // namespace

std::unique_ptr<TORVAO> TORVSQLSelect::CreateJoinedTableAO(TORVTableReference& Ref, TORVAO* ParentQueryAO,
                                                           TORVCursor* ParentCursor, bool AllowNotAppliedConditions,
                                                           bool NullSupplied, bool KeepRest) {
  const TORVJoinType type = Ref.JoinType;
  const bool outer = type == ajtLeftOuter || type == ajtRightOuter || type == ajtFullOuter;
  // An inner join may filter its rows by anything its inputs' ON conditions
  // say: what an inner input cannot test itself (it names this join's other
  // input) comes up here, keys included.
  const bool takesInputsRest = type == ajtInner && !Ref.NaturalJoin && !Ref.UsingFields;
  std::unique_ptr<TORVAO> left =
      CreateAO(*Ref.LeftTable, ParentQueryAO, ParentCursor, AllowNotAppliedConditions,
               NullSupplied || type == ajtRightOuter || type == ajtFullOuter, takesInputsRest);
  std::unique_ptr<TORVAO> right =
      CreateAO(*Ref.RightTable, ParentQueryAO, ParentCursor, AllowNotAppliedConditions,
               NullSupplied || type == ajtLeftOuter || type == ajtFullOuter, takesInputsRest);
  ResolveAliasUses(Ref.SearchCondition.get(), {left.get(), right.get()});
  if (takesInputsRest)
    for (TORVTableReference* input : {Ref.LeftTable.get(), Ref.RightTable.get()})
      if (input->SearchCondition && !input->SearchCondition->IsEmpty()) {
        if (!Ref.SearchCondition) Ref.SearchCondition = std::make_unique<TORVExpression>();
        Ref.SearchCondition->AddAndMoveNodesFromExpression(*input->SearchCondition);
      }
  TORVFields leftKeys, rightKeys;
  if (type != ajtCross && !Ref.NaturalJoin) {
    if (Ref.UsingFields) {
      for (int i = 0; i < Ref.UsingFields->Count(); ++i) {
        TORVSelectListItem l, r;
        l.FieldName = r.FieldName = Ref.UsingFields->Strings(i);
        l.TableName = UsingQualifier(*Ref.LeftTable, *left, l.FieldName);
        r.TableName = UsingQualifier(*Ref.RightTable, *right, r.FieldName);
        leftKeys.Append(l);
        rightKeys.Append(r);
      }
    } else if (Ref.SearchCondition) {
      Ref.SearchCondition->ExtractJoinConditions(left.get(), right.get(), leftKeys, rightKeys);
    }
    // An inner join takes the WHERE equalities between its inputs as keys,
    // unless it lies where an outer join may null-extend it: there the
    // equality must also reject the null-extended rows.
    if (!outer && !NullSupplied && SearchCondition)
      SearchCondition->ExtractJoinConditions(left.get(), right.get(), leftKeys, rightKeys);
  }
  // A full join numbers the rows it scans, so it merges its inputs only
  // in their keys' order: a stored one whose indexes do not give that
  // order is copied to a temporary result that is sorted instead, in a
  // subquery (see query::NestedPlanScope).
  // (A natural join's keys are found later: its stored inputs are copied.)
  if (type == ajtFullOuter && query::NestedPlanScope::Active()) {
    auto copyUnindexed = [&](std::unique_ptr<TORVAO>& input) {
      TORVTable* table = input->FIsAOTable ? input->ResultDataset() : nullptr;
      if (!table || (leftKeys.Items.empty() && !Ref.NaturalJoin)) return;
      // Each pair of keys names this input's column on either side.
      TStringList names, ascending, cased;
      for (size_t i = 0; i < leftKeys.Items.size() && i < rightKeys.Items.size(); ++i) {
        const TORVSelectListItem& key =
            input->FieldExists(leftKeys.Items[i].FieldName, leftKeys.Items[i].TableName, false, false, nullptr,
                               false) > 0
                ? leftKeys.Items[i]
                : rightKeys.Items[i];
        names.Add(key.FieldName);
        ascending.Add("ASC");
        cased.Add("CASE");
      }
      if (Ref.NaturalJoin || !table->Active() || !table->IndexExists(names, ascending, cased))
        input = WithSelectListOperator(std::move(input));
    };
    copyUnindexed(left);
    copyUnindexed(right);
  }
  std::unique_ptr<TORVExpression> condition;
  if (outer && Ref.SearchCondition && !Ref.SearchCondition->IsEmpty()) condition = std::move(Ref.SearchCondition);
  auto join = std::make_unique<TORVAOJoin>(std::move(left), std::move(right), type, Ref.NaturalJoin,
                                           type == ajtCross || Ref.NaturalJoin ? nullptr : &leftKeys,
                                           type == ajtCross || Ref.NaturalJoin ? nullptr : &rightKeys,
                                           std::move(condition));
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (ParentCursor) parentSource = std::make_unique<TORVCursorRecordSource>(ParentCursor);
  if (outer && join->JoinCondition()) {
    // The condition is tested on the join's pairs, each of its columns read
    // from the pair or, when the pair lacks it, from the row of the query
    // that has it (a value fixed for the whole run). A plan made without
    // the queries around it cannot read those: the condition stays in its
    // reference, unapplied, and the subquery runs again for each outer row.
    TORVExprNode& root = *join->JoinCondition()->FRootExprNode;
    if (!root.CanBeAssigned(join.get(), ParentQueryAO, false, parentSource.get()) && AllowNotAppliedConditions &&
        !ParentQueryAO && !ParentCursor) {
      Ref.SearchCondition = join->TakeJoinCondition();
      FOnConditionsNotApplied = true;
    }
  }
  if (!outer && Ref.SearchCondition && !Ref.SearchCondition->IsEmpty()) {
    Ref.SearchCondition->ApplyFilterParts(join.get(), ParentQueryAO, parentSource.get(), true, false);
    // The rest waits for the join above when that one takes it; in a plan
    // made without the queries around it, it may name their columns.
    if (!Ref.SearchCondition->IsEmpty() && !KeepRest) {
      if (!AllowNotAppliedConditions)
        throw EORVException(ORVErConditionJOINNotApplicable, "ON condition for JOIN is not applicable");
      FOnConditionsNotApplied = true;
    }
  }
  return join;
}

namespace {

// With no statistics kept, the share of an input's rows a condition on its
// own columns is taken to keep: an equality with a value keeps few, an IN
// list as many as it names (half at most), a range a third, a negation
// most; what cannot be read keeps half.
constexpr double kEqualityShare = 0.1;
constexpr double kRangeShare = 1.0 / 3;
constexpr double kBetweenShare = 0.25;
constexpr double kNegatedShare = 0.9;
constexpr double kOtherShare = 0.5;
// The rows of an input whose count is known only once it runs (a derived
// or joined table).
constexpr double kUnknownRows = 1000;

double ShareKept(const TORVExprNode& Node, int Depth = 0) {
  if (Depth > 100) return kOtherShare;
  if (const auto* comparison = dynamic_cast<const TORVExprNodeComparison*>(&Node)) {
    if (comparison->FQuantifier != TORVExprNodeComparison::qUNDEFINED) return kOtherShare;
    switch (Node.Operator) {
      case doEQ: return kEqualityShare;
      case doNE: return kNegatedShare;
      case doGT:
      case doLT:
      case doGE:
      case doLE: return kRangeShare;
      default: return kOtherShare;
    }
  }
  if (!dynamic_cast<const TORVExprNodeBoolean*>(&Node)) return kOtherShare;
  switch (Node.Operator) {
    case doIN:
      return std::min(kOtherShare, kEqualityShare * static_cast<double>(std::max<size_t>(Node.Children.size(), 2) - 1));
    case doBETWEEN:
    case doLIKE: return kBetweenShare;
    case doISNULL: return kEqualityShare;
    case doNOT:
    case doNOTIN:
    case doNOTBETWEEN:
    case doNOTLIKE:
    case doISNOTNULL: return kNegatedShare;
    case doAND: {
      double share = 1;
      for (const TORVExprNodePtr& child : Node.Children) share *= ShareKept(*child, Depth + 1);
      return share;
    }
    case doOR: {
      double share = 0;
      for (const TORVExprNodePtr& child : Node.Children) share += ShareKept(*child, Depth + 1);
      return std::min(1.0, share);
    }
    default: return kOtherShare;
  }
}

// `Node` as an equality that may equate two columns (a comparison of two
// operands), told by its exact type: no class derives from the comparison,
// and most conjuncts are comparisons or IN lists.
const TORVExprNodeComparison* ComparisonOf(const TORVExprNode& Node) {
  const auto* comparison = ExactNode<TORVExprNodeComparison>(&Node);
  return comparison && Node.Operator == doEQ && Node.Children.size() == 2 ? comparison : nullptr;
}

// The columns `Node` reads into `Fields`; false when it holds a subquery,
// whose columns are not the query's own.
bool ColumnsOf(const TORVExprNode& Node, std::vector<const TORVExprNodeField*>& Fields, int Depth = 0) {
  if (Depth > 1000) return false;
  // Most nodes of a condition are values and plain columns (an IN list):
  // told apart by their exact type, without a cast that fails.
  const std::type_info& type = typeid(Node);
  if (type == typeid(TORVExprNodeConst) && Node.Children.empty()) return true;
  // (No class derives from the column or the subquery node.)
  if (type == typeid(TORVExprNodeField)) Fields.push_back(static_cast<const TORVExprNodeField*>(&Node));
  if (type == typeid(TORVExprNodeSubquery)) return false;
  for (const TORVExprNodePtr& child : Node.Children)
    if (child && !ColumnsOf(*child, Fields, Depth + 1)) return false;
  return true;
}

}  // namespace

namespace query {

// The columns of a FROM list of stored tables whose columns have ASCII
// names, none shown by another name, and none sharing a name
// (case-insensitively) with another column of its table; tables whose
// columns share names with other tables' (Duplicates) have qualifiers of
// their own. A column reference then names a column of at most one table
// (or, unqualified, is ambiguous), and a join of some of the tables has it
// exactly when its table is among them: under its own name where no
// table's columns share names, else perhaps renamed. Each reference is
// resolved once, to its table and link, instead of being looked up in each
// join as the tree grows. Holds the inputs by reference: for the planning
// of one statement.
class FromColumns {
 public:
  struct Owner {
    int Input = -1;  // none
    std::int32_t Link = -1;
    bool Ambiguous = false;  // a name of several tables, unqualified
  };
  // False (and nothing to ask) when the list is not such a one.
  bool Take(const std::vector<std::unique_ptr<TORVAO>>& Inputs) {
    size_t links = 0;
    for (const auto& input : Inputs) links += static_cast<size_t>(input->FieldCount());
    FNames.reserve(links);
    for (size_t i = 0; i < Inputs.size(); ++i) {
      const TORVAO& input = *Inputs[i];
      if (!input.FIsAOTable || input.LeftAO() || input.RightAO() || input.FNamesItsOwn) return false;
      for (std::int32_t no = 0; no < input.FieldCount(); ++no) {
        const TORVFieldLink& link = input.FFieldLinks[static_cast<size_t>(no)];
        const std::uint64_t hash = link.FieldName.empty() ? 0 : SameTextAsciiHash(link.FieldName);
        if (!hash || !link.DisplayName.empty()) return false;
        FNames.push_back({hash, static_cast<int>(i), no});
      }
    }
    std::sort(FNames.begin(), FNames.end(),
              [](const Name& a, const Name& b) { return a.Hash < b.Hash || (a.Hash == b.Hash && a.Input < b.Input); });
    // Names that SameText finds the same hash alike: within one table a
    // lookup by name would find the first, across tables their qualifiers
    // tell them apart.
    for (size_t k = 1; k < FNames.size(); ++k)
      if (FNames[k].Hash == FNames[k - 1].Hash) {
        if (FNames[k].Input == FNames[k - 1].Input) return false;
        FDuplicates = true;
      }
    if (FDuplicates)
      for (size_t i = 0; i < Inputs.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (Inputs[i]->AnswersTo(Inputs[j]->Qualifier())) return false;
    FInputs = &Inputs;
    return true;
  }
  // Whether columns of different tables share names: the joins then name
  // their links apart as they build them.
  bool Duplicates() const { return FDuplicates; }
  Owner Of(const TORVExprNodeField& Field) {
    for (const auto& known : FKnown)
      if (known.first == &Field) return known.second;
    Owner owner = Find(Field);
    if (FKnown.empty()) FKnown.reserve(16);
    FKnown.emplace_back(&Field, owner);
    return owner;
  }

 private:
  struct Name {
    std::uint64_t Hash;
    int Input;
    std::int32_t Link;
  };
  // The one table that has the column answers for it; a name several
  // tables have, unqualified, is ambiguous.
  Owner Find(const TORVExprNodeField& Field) const {
    const std::vector<std::unique_ptr<TORVAO>>& inputs = *FInputs;
    Owner found;
    auto match = [&](const Owner& owner) {
      if (found.Input >= 0) found.Ambiguous = true;
      found.Input = owner.Input;
      found.Link = owner.Link;
    };
    const std::uint64_t hash = SameTextAsciiHash(Field.FFieldName);
    if (!hash) {
      // A name outside ASCII may still fold to one of the names: each
      // table is asked, as a lookup in the tree would.
      std::vector<std::int32_t> numbers;
      for (size_t i = 0; i < inputs.size(); ++i) {
        numbers.clear();
        if (inputs[i]->FieldExists(Field.FFieldName, Field.FTableName, false, false, &numbers, false) == 1)
          match({static_cast<int>(i), numbers.front()});
      }
    } else if (Field.FFieldName.size() != 1 || Field.FFieldName[0] != '*') {
      // The links of that hash, as each table's lookup finds them: the
      // name and the table's qualifier decide (names of one hash are
      // alike).
      auto at = std::lower_bound(FNames.begin(), FNames.end(), hash,
                                 [](const Name& name, std::uint64_t h) { return name.Hash < h; });
      for (; at != FNames.end() && at->Hash == hash; ++at) {
        const TORVAO& table = *inputs[static_cast<size_t>(at->Input)];
        if (SameText(table.FFieldLinks[static_cast<size_t>(at->Link)].FieldName, Field.FFieldName) &&
            (Field.FTableName.empty() || table.AnswersTo(Field.FTableName)))
          match({at->Input, at->Link});
      }
    }
    return found.Ambiguous ? Owner{-1, -1, true} : found;
  }
  const std::vector<std::unique_ptr<TORVAO>>* FInputs = nullptr;
  bool FDuplicates = false;
  std::vector<Name> FNames;  // by hash
  std::vector<std::pair<const TORVExprNodeField*, Owner>> FKnown;
};

}  // namespace query

std::vector<size_t> TORVSQLSelect::JoinOrder(const std::vector<std::unique_ptr<TORVAO>>& Inputs,
                                             query::FromColumns* Columns) {
  const size_t n = Inputs.size();
  // The element a column belongs to: the only one that has it, once
  // (`Columns` knows it for its lists without asking the elements).
  auto ownerOf = [&](const TORVExprNodeField& field) -> int {
    return Columns ? Columns->Of(field).Input : SoleOwner(Inputs, field.FFieldName, field.FTableName);
  };
  // Whether the column leads an index of its input, asked only when a tie
  // between two linked elements needs it, and once per column; the lists
  // asked with are made once.
  TStringList names, ascDesc, caseIns;
  std::vector<std::pair<std::pair<size_t, std::int32_t>, bool>> leading;
  std::vector<std::int32_t> numbers;
  auto leadsIndex = [&](size_t i, const TORVExprNodeField& field) {
    TORVAO& input = *Inputs[i];
    if (!input.FIsAOTable || !input.ResultDataset()) return false;
    std::int32_t link = -1;
    if (Columns) {
      link = Columns->Of(field).Link;
    } else {
      numbers.clear();
      if (input.FieldExists(field.FFieldName, field.FTableName, false, false, &numbers, false) != 1) return false;
      link = numbers.front();
    }
    const std::pair<size_t, std::int32_t> column{i, link};
    for (const auto& known : leading)
      if (known.first == column) return known.second;
    const std::string name = input.GetFieldName(link, false);
    // A plain name is a one-column order, ascending and case-sensitive:
    // written so without splitting a list of names.
    if (!name.empty() && name.find(';') == std::string::npos && Trim(name).size() == name.size()) {
      // Lists of one column already are given the name alone.
      if (names.Count() == 1 && ascDesc.Count() == 1 && ascDesc.Strings(0) == "ASC" && caseIns.Count() == 1 &&
          caseIns.Strings(0) == "CASE") {
        names.SetStrings(0, UpperCase(name));
      } else {
        names.Clear();
        ascDesc.Clear();
        caseIns.Clear();
        names.Add(UpperCase(name));
        ascDesc.Add("ASC");
        caseIns.Add("CASE");
      }
    } else {
      ConvertIndexFieldNamesToLists(name, "", "", names, ascDesc, caseIns);
    }
    const bool leads = input.ResultDataset()->IndexExists(names, ascDesc, caseIns);
    leading.emplace_back(column, leads);
    return leads;
  };
  // Each element's rows: a stored table's count, less what the conditions
  // on its columns alone leave out.
  // (One vector for both.)
  std::vector<double> bothRows(2 * n);
  double* const tableRows = bothRows.data();
  double* const rows = tableRows + n;
  for (size_t i = 0; i < n; ++i) {
    tableRows[i] = Inputs[i]->FIsAOTable
                       ? static_cast<double>(std::max<std::int64_t>(Inputs[i]->GetRecordCount(), 1))
                       : kUnknownRows;
    rows[i] = tableRows[i];
  }
  // An equality between columns of two elements; whether each side's
  // column leads an index is asked when needed (-1: not yet).
  struct Edge {
    size_t Element[2];
    const TORVExprNodeField* Column[2];
    int Indexed[2];
  };
  auto indexedSide = [&](Edge& edge, size_t side) {
    if (edge.Indexed[side] < 0) edge.Indexed[side] = leadsIndex(edge.Element[side], *edge.Column[side]) ? 1 : 0;
    return edge.Indexed[side] == 1;
  };
  std::vector<Edge> edges;
  if (SearchCondition) edges.reserve(SearchCondition->Conjuncts().size());
  if (SearchCondition)
    for (const TORVExprNodePtr& part : SearchCondition->Conjuncts()) {
      const auto* comparison = ComparisonOf(*part);
      TORVExprNodeField *left = nullptr, *right = nullptr;
      if (comparison && comparison->EquatesColumns(left, right)) {
        const int a = ownerOf(*left), b = ownerOf(*right);
        if (a >= 0 && b >= 0 && a != b) {
          const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
          edges.push_back({{ia, ib}, {left, right}, {-1, -1}});
          continue;
        }
      }
      std::vector<const TORVExprNodeField*> fields;
      if (!ColumnsOf(*part, fields) || fields.empty()) continue;
      int owner = ownerOf(*fields.front());
      for (size_t f = 1; f < fields.size() && owner >= 0; ++f)
        if (ownerOf(*fields[f]) != owner) owner = -1;
      if (owner >= 0) rows[static_cast<size_t>(owner)] *= ShareKept(*part);
    }
  // Greedily, the element that gives the fewest rows joined to those taken:
  // an equality with a taken one divides the product of both by the larger
  // table's rows (as if its column were a key), an element nothing links
  // multiplies the rows. Equal estimates prefer a linked element, then one
  // whose linked column leads an index, then the FROM order.
  std::vector<size_t> order;
  order.reserve(n);
  std::vector<bool> taken(n, false);
  double sofar = 1;
  // Each element's ends of edges (edge, side), in the edges' order: an
  // element is weighed against its own edges alone.
  // Element i's are ends[endsFrom[i] .. endsFrom[i + 1]).
  // (Counted, summed to each element's end, and filled from the last edge
  // down, which leaves each element's start.)
  std::vector<size_t> endsFrom(n + 1, 0);
  std::vector<std::pair<size_t, size_t>> ends(2 * edges.size());
  for (const Edge& edge : edges)
    for (size_t side = 0; side < 2; ++side) ++endsFrom[edge.Element[side]];
  for (size_t i = 1; i <= n; ++i) endsFrom[i] += endsFrom[i - 1];
  for (size_t e = edges.size(); e-- > 0;)
    for (size_t side = 2; side-- > 0;) ends[--endsFrom[edges[e].Element[side]]] = {e, side};
  auto endsOf = [&](size_t i) {
    return std::span<const std::pair<size_t, size_t>>(ends.data() + endsFrom[i], endsFrom[i + 1] - endsFrom[i]);
  };
  // Whether a linked column of `next` to those taken leads an index.
  auto indexedOf = [&](size_t next) {
    for (const auto& [e, side] : endsOf(next))
      if (taken[edges[e].Element[1 - side]] && indexedSide(edges[e], side)) return true;
    return false;
  };
  while (order.size() < n) {
    size_t best = n;
    double bestRows = 0;
    bool bestLinked = false;
    int bestIndexed = -1;  // not asked yet
    for (size_t next = 0; next < n; ++next) {
      if (taken[next]) continue;
      double estimate = sofar * rows[next];
      bool linked = false;
      for (const auto& [e, side] : endsOf(next)) {
        const size_t other = edges[e].Element[1 - side];
        if (!taken[other]) continue;
        estimate /= std::max(tableRows[next], tableRows[other]);
        linked = true;
      }
      // Only linked elements have an indexed column: between two linked
      // ones of equal estimates the index decides.
      bool better = best == n || estimate < bestRows * (1 - 1e-9);
      if (!better && estimate <= bestRows * (1 + 1e-9)) {
        if (linked != bestLinked) {
          better = linked;
        } else if (linked) {
          if (bestIndexed < 0) bestIndexed = indexedOf(best) ? 1 : 0;
          better = bestIndexed == 0 && indexedOf(next);
          if (better) {
            best = next;
            bestRows = estimate;
            bestIndexed = 1;
            continue;
          }
        }
      }
      if (!better) continue;
      best = next;
      bestRows = estimate;
      bestLinked = linked;
      bestIndexed = -1;
    }
    taken[best] = true;
    order.push_back(best);
    sofar = bestRows;
  }
  return order;
}

namespace {

// The qualifier every column of a stored table of FROM answers to: its
// alias or name; empty for a derived or joined table.
std::string QualifierOf(const TORVTableReference& Ref) {
  return Ref.TableType == attTable ? Ref.Qualifier() : "";
}

}  // namespace

bool TORVSQLSelect::QualifyStars() {
  const bool anyStar = AllFields || std::any_of(SelectList.begin(), SelectList.end(), [](const auto& item) {
                         return item.AllFields && item.TableName.empty();
                       });
  if (!anyStar) return true;
  std::vector<std::string> qualifiers;
  std::set<std::u32string> distinct;
  for (const auto& ref : FromTables) {
    std::string qualifier = QualifierOf(*ref);
    if (qualifier.empty() || !distinct.insert(SameTextKey(qualifier)).second) return false;
    qualifiers.push_back(std::move(qualifier));
  }
  auto stars = [&] {
    std::vector<TORVSelectListItem> items(qualifiers.size());
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].AllFields = true;
      items[i].TableName = qualifiers[i];
    }
    return items;
  };
  if (AllFields) {
    if (SelectList.empty()) SelectList = stars();
    return true;
  }
  std::vector<TORVSelectListItem> list;
  for (TORVSelectListItem& item : SelectList) {
    if (item.AllFields && item.TableName.empty()) {
      for (TORVSelectListItem& star : stars()) list.push_back(std::move(star));
    } else {
      list.push_back(std::move(item));
    }
  }
  SelectList = std::move(list);
  return true;
}

std::unique_ptr<TORVAO> TORVSQLSelect::BuildMultiTablesTree(std::vector<std::unique_ptr<TORVAO>> Inputs) {
  std::vector<size_t> order(Inputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  query::FromColumns columns;
  bool resolved = columns.Take(Inputs);
  // Where tables share column names, a condition that names one of them
  // unqualified is reported as the joins built one by one report it.
  if (resolved && columns.Duplicates() && SearchCondition) {
    std::vector<const TORVExprNodeField*> fields;
    // Mostly equalities of two columns.
    fields.reserve(2 * SearchCondition->Conjuncts().size());
    for (const TORVExprNodePtr& part : SearchCondition->Conjuncts())
      if (!ColumnsOf(*part, fields)) resolved = false;
    for (const TORVExprNodeField* field : fields)
      if (columns.Of(*field).Ambiguous) resolved = false;
  }
  std::vector<size_t> better = JoinOrder(Inputs, resolved ? &columns : nullptr);
  // A different order shows the columns of "*" in another order: it is
  // taken where the list can still name them in FROM order.
  if (better != order && QualifyStars()) order = std::move(better);
  if (resolved) return JoinResolved(Inputs, order, columns);
  std::unique_ptr<TORVAO> tree = std::move(Inputs[order[0]]);
  // Each join built is asked for the same names again when the next input
  // joins it, at every level above: it answers from memory until the tree
  // is complete (nothing renames its links meanwhile).
  std::vector<TORVAO*> joins;
  for (size_t k = 1; k < order.size(); ++k) {
    std::unique_ptr<TORVAO> next = std::move(Inputs[order[k]]);
    TORVFields leftKeys, rightKeys;
    if (SearchCondition) SearchCondition->ExtractJoinConditions(tree.get(), next.get(), leftKeys, rightKeys);
    const bool keyed = leftKeys.ItemCount() > 0;
    tree = std::make_unique<TORVAOJoin>(std::move(tree), std::move(next), keyed ? ajtInner : ajtCross, false,
                                        keyed ? &leftKeys : nullptr, keyed ? &rightKeys : nullptr, nullptr);
    tree->RememberLookups(true);
    joins.push_back(tree.get());
  }
  for (TORVAO* join : joins) join->RememberLookups(false);
  return tree;
}

std::unique_ptr<TORVAO> TORVSQLSelect::JoinResolved(std::vector<std::unique_ptr<TORVAO>>& Inputs,
                                                    const std::vector<size_t>& Order, query::FromColumns& Columns) {
  // Each input's place in the order, and where its links begin among the
  // tree's once it is joined: a join shows its left input's links, then
  // its right input's.
  const size_t n = Inputs.size();
  struct Place {
    size_t Position;
    std::int32_t Offset;
  };
  std::vector<Place> places(n);
  std::int32_t width = 0;
  for (size_t k = 0; k < Order.size(); ++k) {
    places[Order[k]] = {k, width};
    width += Inputs[Order[k]]->FieldCount();
  }
  auto position = [&](size_t i) { return places[i].Position; };
  auto offset = [&](size_t i) { return places[i].Offset; };
  // One pass over the WHERE conjuncts, while the inputs are at hand. An
  // equality between columns of two inputs keys the join that adds the
  // later of them (its columns where that join shows them, in the
  // conjuncts' order): it is taken out. Every other conjunct is noted with
  // its columns' owners: the one input that owns them all (-1: none, -2:
  // several), and the latest of them in the order. A column no input owns
  // cannot be read in the tree.
  struct Keys {
    std::vector<std::int32_t> Left, Right;
  };
  std::vector<Keys> keys(Order.size());
  struct Spot {
    const TORVExprNode* Node;
    bool Placeable;
    int Owner;
    size_t Last;
  };
  std::vector<Spot> spots;
  bool spotted = true;
  std::vector<const TORVExprNodeField*> fields;
  if (SearchCondition)
    SearchCondition->ExtractConjuncts([&](TORVExprNode& node) {
      const TORVExprNodeComparison* comparison = ComparisonOf(node);
      TORVExprNodeField *a = nullptr, *b = nullptr;
      if (comparison && comparison->EquatesColumns(a, b)) {
        const query::FromColumns::Owner ownerA = Columns.Of(*a);
        const query::FromColumns::Owner ownerB = Columns.Of(*b);
        if (ownerA.Input >= 0 && ownerB.Input >= 0 && ownerA.Input != ownerB.Input) {
          const auto ia = static_cast<size_t>(ownerA.Input), ib = static_cast<size_t>(ownerB.Input);
          Keys& join = keys[std::max(position(ia), position(ib))];
          join.Left.push_back(offset(ia) + ownerA.Link);
          join.Right.push_back(offset(ib) + ownerB.Link);
          return true;
        }
      }
      if (!spotted) return false;
      fields.clear();
      if (!ColumnsOf(node, fields)) {
        spotted = false;
        return false;
      }
      Spot spot{&node, true, -1, 0};
      for (const TORVExprNodeField* field : fields) {
        const int owner = Columns.Of(*field).Input;
        if (owner < 0) {
          spot.Placeable = false;
          break;
        }
        spot.Last = std::max(spot.Last, position(static_cast<size_t>(owner)));
        spot.Owner = spot.Owner == -1 || spot.Owner == owner ? owner : -2;
      }
      spots.push_back(spot);
      return false;
    });
  // The inputs, then the tree's operator at each step of the order.
  std::vector<TORVAO*> operators(n + Order.size());
  TORVAO** const leaves = operators.data();
  TORVAO** const joins = leaves + n;
  for (size_t i = 0; i < n; ++i) leaves[i] = Inputs[i].get();
  std::unique_ptr<TORVAO> tree = std::move(Inputs[Order[0]]);
  joins[0] = tree.get();
  for (size_t k = 1; k < Order.size(); ++k) {
    tree = std::make_unique<TORVAOJoin>(std::move(tree), std::move(Inputs[Order[k]]), std::move(keys[k].Left),
                                        std::move(keys[k].Right), !Columns.Duplicates());
    joins[k] = tree.get();
  }
  // A conjunct goes to the first operator that has its columns in the
  // order ApplyFilterParts asks them (inputs before their join): the table
  // of a conjunct over one (the first table for one over none), else the
  // join that adds the last of its tables.
  if (spotted)
    for (const Spot& spot : spots) {
      TORVAO* ao = !spot.Placeable    ? nullptr
                   : spot.Owner == -1 ? leaves[Order[0]]
                   : spot.Owner >= 0  ? leaves[static_cast<size_t>(spot.Owner)]
                                      : joins[spot.Last];
      FConjunctPlaces.emplace_back(spot.Node, ao);
    }
  return tree;
}

std::unique_ptr<TORVAO> TORVSQLSelect::BuildAOTree(TORVDataSet* Query, bool RequestLive, TORVAO* ParentQueryAO,
                                                   TORVCursor* ParentCursor, bool AllowNotAppliedConditions) {
  ResultDataset = Query;
  // A query planned while another places its conditions has a tree of its
  // own.
  const query::QueryLevelScope level(nullptr);
  FSubqueryHasNotAppliedConditions = false;
  FOnConditionsNotApplied = false;
  FConjunctPlaces.clear();
  const bool bGroupBy = Groups();
  // HAVING filters groups: a query that forms none has nothing for it.
  if (!bGroupBy && HavingCondition && !HavingCondition->IsEmpty() && !AllowNotAppliedConditions)
    throw EORVException(ORVErConditionNotApplicable, "'Having' condition is not applicable");
  std::vector<std::unique_ptr<TORVAO>> inputs;
  inputs.reserve(FromTables.size());
  for (const auto& ref : FromTables)
    inputs.push_back(CreateAO(*ref, ParentQueryAO, ParentCursor, AllowNotAppliedConditions, false, false));
  {
    std::vector<TORVAO*> elements;
    elements.reserve(inputs.size());
    for (const auto& input : inputs) elements.push_back(input.get());
    ResolveAliasUses(SearchCondition.get(), elements);
    ResolveAliasUses(HavingCondition.get(), elements, true);
  }
  // An aggregate has no value for a single row.
  if (SearchCondition && SearchCondition->IsAggregated())
    throw EORVException(ORVErSearchConditionNotApplicable, "Search condition is not applicable");

  std::unique_ptr<TORVAO> root = inputs.size() == 1 ? std::move(inputs.front()) : BuildMultiTablesTree(std::move(inputs));
  // A stored table that a subquery orders or deduplicates is copied to a
  // result of the select-list operator, which then takes the order and
  // DISTINCT (see query::NestedPlanScope); so is one that it groups where
  // the grouping sorts its input after all: where HAVING or the select
  // list runs a subquery (read at each group, not summed in one pass).
  const bool nested = query::NestedPlanScope::Active() && root->FIsAOTable;
  if (bGroupBy) {
    if (nested && (HasSubquery(HavingCondition) ||
                   std::any_of(SelectList.begin(), SelectList.end(),
                               [](const TORVSelectListItem& item) { return HasSubquery(item.ValueExpr); })))
      root = WithSelectListOperator(std::move(root));
    root = ComputeGroupedExpressions(std::move(root));
  } else if (root->FIsAOTable) {
    bool bAnyExpressions = nested && (Distinct || !OrderBySpecs.empty());
    for (const TORVSelectListItem& item : SelectList)
      if (item.IsExpression) bAnyExpressions = true;
    if (bAnyExpressions) root = WithSelectListOperator(std::move(root));
  }
  PlaceWhere(root.get(), ParentQueryAO, ParentCursor);
  // Grouping takes its place here, above the FROM tree and its WHERE parts.
  TORVAOGroupBy* groupBy = nullptr;
  if (bGroupBy) {
    auto ao = std::make_unique<TORVAOGroupBy>(std::move(root), SelectList, &GroupByFields);
    groupBy = ao.get();
    root = std::move(ao);
  }
  if (root->FHasSetResultFields) root = WithSelectListOperator(std::move(root));
  // A read-only result is copied into a temporary table, except a plain
  // SELECT * of one stored table with nothing to filter, order or remove:
  // that one is served by a read-only cursor over the table itself, the same
  // rows in the same order without copying each of them first.
  const bool plainTable = AllFields && !Distinct && !SearchCondition && OrderBySpecs.empty() && IntoTable.empty() &&
                          FromTables.front()->TableType == attTable;
  const bool bAddTempTableAO = !RequestLive && root->FIsAOTable && TopRowCount < 0 && !plainTable;
  // With grouping, DISTINCT applies to the grouped rows.
  root->SetResultFields(SelectList, Distinct && !bAddTempTableAO);
  if (groupBy) PlaceHaving(root.get(), groupBy, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  ApplyOrderBy(root.get());
  PlaceWhere(root.get(), ParentQueryAO, ParentCursor);
  if (!AllowNotAppliedConditions && SearchCondition && !SearchCondition->IsEmpty())
    throw EORVException(ORVErSearchConditionNotApplicable, "Search condition is not applicable");
  if (TopRowCount >= 0) {
    root = std::make_unique<TORVAOSQLTopRowCount>(std::move(root));
    root->SetTopRowCount(FirstRowNo, TopRowCount);
  }
  if (bAddTempTableAO) {
    root = WithSelectListOperator(std::move(root));
    root->SetResultFields(SelectList, Distinct);
  }
  return root;
}
