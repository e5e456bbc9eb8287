// The grammar of search conditions and value expressions, internal to the
// expression object (ORVExpressions.h): reads the lexer's current command
// from its current token and builds nodes.
//
// Threads: one parser per expression and lexer. Failure: the grammar's
// EORVException codes; 30508 past the nesting bound.
#pragma once

#include <cstdint>
#include <string>

#include "db/query/ORVExpressions.h"

class TORVExpressionParser {
 public:
  TORVExpressionParser(TORVExpression& expression, TORVLexer& lexer);

  TORVExprNodePtr SearchCondition();
  TORVExprNodePtr ValueExpression();
  // { "(" } SELECT ... { ")" }: a subquery node, or null (position kept)
  // when the tokens do not start one or the expression has no dataset.
  TORVExprNodePtr RowSubquery(bool mustHaveOneField, bool mustHaveOneRow, bool firstRowRead = false);

  // The token the parser stands on: the lexer's own (the lexer adds no
  // token while a parser reads it), or past the end of the command a
  // stand-in of kind tktNone that keeps the place of the token before.
  const TToken& Token() const { return *FToken; }

 private:
  // One level of the lexer's nesting, shared with the statement parsers.
  struct Nesting {
    explicit Nesting(TORVExpressionParser& p) : guard_(p.L, p.Token()) {}
    TORVNestingGuard guard_;
  };

  // Stands on the lexer's current token.
  void StandOnCurrent();
  // Stands on the stand-in; a step past the end clears its text, a move
  // to a place past the end keeps it.
  void PastEnd(bool clearText);
  void Next();
  std::int32_t SaveState() const;
  void RestoreState(std::int32_t tokenNo);
  bool IsWord(TReservedWord rw) const;
  bool IsText(const char* text) const;
  [[noreturn]] void Fail(int code, const std::string& expected) const;
  [[noreturn]] void FailArgument(int code, const std::string& function) const;
  void Expect(const char* text, int code);
  std::int32_t LastLine() const;
  std::int32_t LastColumn() const;

  TORVExprNodePtr BooleanTerm();
  TORVExprNodePtr BooleanFactor();
  TORVExprNodePtr BooleanTest();
  TORVExprNodePtr BooleanPrimary();
  TORVExprNodePtr RowValueConstructor();
  // The number of "(" that wrap a SELECT at the current token (-1: no
  // subquery starts here); `afterGroup` receives the position after them.
  std::int32_t SubqueryParentheses(std::int32_t* afterGroup = nullptr) const;
  // Whether the token at `after` (the one after a parenthesised group) is
  // an arithmetic or concatenation operator: the group is then a term of a
  // value.
  bool OperatorAt(std::int32_t after) const;
  // The number of values of the list the parser stands in, up to its
  // closing parenthesis (an estimate only: room is made for it).
  size_t ListLength() const;
  // EXISTS { "(" } SELECT ... { ")" } (30492 for a missing ")").
  TORVExprNodePtr ExistsPredicate();
  TORVExprNodePtr RequireRowValue();
  // `count` closing parentheses (30492 for one missing).
  void CloseParentheses(std::int32_t count);
  TORVExprNodePtr PredicateTail(TORVExprNodePtr left);
  TORVExprNodePtr BuildComparison(TORVDataOperator op, TORVExprNodePtr left, TORVExprNodePtr right);
  TORVExprNodePtr RequireValue();
  // The value read, or the error for a missing one.
  TORVExprNodePtr RequireValue(TORVExprNodePtr value);
  TORVExprNodePtr Term();
  TORVExprNodePtr Factor();
  TORVExprNodePtr Primary();
  TORVExprNodePtr Number();
  TORVExprNodePtr ColumnReference();
  TORVExprNodePtr KeywordPrimary();
  TORVExprNodePtr FunctionArgument(const std::string& function, int code);
  TORVExprNodePtr CaseExpression();

  TORVExpression& E;
  TORVLexer& L;
  TToken FPastEnd;
  const TToken* FToken = &FPastEnd;
  // OR and the products and quotients nest their left operand one level
  // deeper per operator: one link each. Evaluating and freeing the tree
  // recurses once per level, so the links of one expression are bounded
  // (30508), like its parentheses.
  static constexpr int kMaxLinks = 10000;
  int FLinks = 0;
  void CountLink();
};
