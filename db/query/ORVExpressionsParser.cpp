// The expression grammar: a recursive descent over the lexer's tokens.
// Productions return a node, or null when the tokens at the position do not
// form one (the caller rewinds); once a keyword commits a production, a
// missing part raises. Value expressions are parsed by precedence (sign,
// then * and /, then + - and ||), so each token is read a bounded number of
// times and DATE '...' + 1 is date arithmetic.
#include "db/query/ORVExpressionsParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"

namespace {

// Comparison signs arrive as plain string tokens, the type that names also have, so PredicateTail
// has to tell them apart by their text.
bool IsComparisonText(const std::string& t) {
  return t == "=" || t == "<>" || t == "<" || t == ">" || t == "<=" || t == ">=";
}

// Precondition: IsComparisonText has accepted the text. Whatever is not listed falls through to
// doGE, so a new sign must be added to both functions.
TORVDataOperator ComparisonOperator(const std::string& t) {
  if (t == "=") return doEQ;
  if (t == "<>") return doNE;
  if (t == "<") return doLT;
  if (t == ">") return doGT;
  if (t == "<=") return doLE;
  return doGE;
}

// Looks only at the first byte. Bytes from 0x80 up pass, so names that begin with a multi-byte
// UTF-8 letter count as names, while "*", "=" and digits do not. The cast to unsigned char is
// needed because isalpha is undefined for negative values.
bool IsNameText(const std::string& t) {
  if (t.empty()) return false;
  const auto c = static_cast<unsigned char>(t[0]);
  return std::isalpha(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

// True for a null that still carries a string or date/time type. The bare NULL keyword is stored
// by KeywordPrimary as a 32-bit integer null and so does not count; BuildComparison relies on that
// difference.
bool IsTypedNull(const TORVVariant& v) {
  if (!v.IsNull()) return false;
  const TORVBaseFieldType t = v.DataType();
  return IsStringFieldType(t) || IsDateTimeFieldType(t);
}

}  // namespace

// Parsing begins at whatever token the lexer already stands on; nothing here moves it to the start
// of a command.
TORVExpressionParser::TORVExpressionParser(TORVExpression& expression, TORVLexer& lexer)
    : E(expression), L(lexer) {
  StandOnCurrent();
}

// --- Tokens and errors ---------------------------------------------------------------

void TORVExpressionParser::PastEnd(bool clearText) {
  // The stand-in keeps what the token before it held, as a copy of the
  // lexer's token read into the same variable would.
  if (FToken != &FPastEnd) FPastEnd = *FToken;
  FToken = &FPastEnd;
  FPastEnd.TokenType = tktNone;
  if (clearText) FPastEnd.Text.clear();
}

// Brings FToken back in step after the lexer's position was changed by something other than
// Next(): a rewind, or a subquery node that read its own tokens. At the end the old text is kept,
// which is harmless for IsText because it tests the type first.
void TORVExpressionParser::StandOnCurrent() {
  if (const TToken* current = L.CurrentToken())
    FToken = current;
  else
    PastEnd(false);
}

void TORVExpressionParser::Next() {
  if (const TToken* next = L.PeekNextToken())
    FToken = next;
  else
    PastEnd(true);
  // SaveState asks the lexer for the position, not FToken, so both must advance together or a
  // later rewind would land on the wrong token.
  L.StepToken();
}

// The whole state of an attempt is one token number. Nodes built by an abandoned attempt are owned
// by local pointers and go away with them, so a production can rewind without further cleanup.
std::int32_t TORVExpressionParser::SaveState() const { return L.GetCurrentTokenNo(); }

// The lexer moves first, then FToken is fetched again; without the second step Token() would go on
// showing the token where the failed attempt stopped.
void TORVExpressionParser::RestoreState(std::int32_t tokenNo) {
  L.SetCurrentTokenNo(tokenNo);
  StandOnCurrent();
}

bool TORVExpressionParser::IsWord(TReservedWord rw) const { return IsReservedWord(Token(), rw); }

// The type test keeps a quoted string such as '(' or a bracketed name from passing as punctuation
// that merely has the same text.
bool TORVExpressionParser::IsText(const char* text) const {
  return (Token().TokenType == tktString || Token().TokenType == tktLeftParenthesis ||
          Token().TokenType == tktRightParenthesis || Token().TokenType == tktComma) &&
         Token().Text == text;
}

// Raises in both branches and so does not return; callers depend on this and go on without a
// return statement of their own. Past the end there is no token to name, so the message says "end
// of command" and points just behind the last token.
void TORVExpressionParser::Fail(int code, const std::string& expected) const {
  if (Token().TokenType == tktNone)
    throw EORVException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {expected, std::string("end of command"), LastLine(), LastColumn()});
  throw EORVException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {expected, Token().Text, Token().LineNum, Token().ColumnNum});
}

// Used where the function's name helps the reader more than the token found. Like Fail, it does
// not return.
void TORVExpressionParser::FailArgument(int code, const std::string& function) const {
  throw EORVException(code, "Argument expected for function '%s' at line %d, column %d",
                      {function, Token().TokenType == tktNone ? LastLine() : Token().LineNum,
                       Token().TokenType == tktNone ? LastColumn() : Token().ColumnNum});
}

// Consumes the token only if it matches. The caller supplies the error code, so the same missing
// parenthesis is reported under a different number for each function.
void TORVExpressionParser::Expect(const char* text, int code) {
  if (!IsText(text)) Fail(code, text);
  Next();
}

std::int32_t TORVExpressionParser::LastLine() const {
  const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo)];
  return c.Tokens.empty() ? 1 : c.Tokens.back().LineNum;
}

// The column just behind the last token: one of 3 bytes that starts at column 10 gives 13. The
// length is counted in bytes of the token's text.
std::int32_t TORVExpressionParser::LastColumn() const {
  const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo)];
  return c.Tokens.empty() ? 1 : c.Tokens.back().ColumnNum + static_cast<std::int32_t>(c.Tokens.back().Text.size());
}

// Loops that wrap the tree so far in a new node, OR in SearchCondition and * or / in Term, make it
// deeper without recursing, so the Nesting guards do not see them. This counter bounds that depth
// for whatever later walks the tree recursively. It runs for the whole parser, not per chain, and
// RestoreState does not take it back. Exactly kMaxLinks links pass; the next one raises.
void TORVExpressionParser::CountLink() {
  if (++FLinks > kMaxLinks)
    throw EORVException(ORVErExpressionNestedTooDeeply, "Expression nested too deeply at line %d, column %d",
                        {Token().LineNum, Token().ColumnNum});
}

// --- Boolean level --------------------------------------------------------------------

TORVExprNodePtr TORVExpressionParser::SearchCondition() {
  // Each parenthesised condition comes back here through BooleanPrimary, so the guard is held for
  // the whole call and counts one level per parenthesis.
  Nesting guard(*this);
  TORVExprNodePtr left = BooleanTerm();
  // Null is a valid answer only before the first OR: the caller may still try something else. Once
  // an OR has been read, a missing operand is an error.
  if (!left) return nullptr;
  while (IsWord(rwOR)) {
    Next();
    TORVExprNodePtr right = BooleanTerm();
    if (!right)
      throw EORVException(ORVErBooleanExpressionExpectedInSearchCondition,
                          "Boolean expression expected, but '%s' found at line %d, column %d",
                          {Token().Text, Token().LineNum, Token().ColumnNum});
    // Chains lean to the left: a OR b OR c becomes OR(OR(a, b), c), two links deep.
    left = std::make_unique<TORVExprNodeBoolean>(doOR, std::move(left), std::move(right), nullptr, true, false);
    CountLink();
  }
  return left;
}

// Conjuncts are gathered side by side under one node: a AND b AND c is AND(a, b, c), not a nested
// chain. That is why there is no CountLink here, however long the clause is. A single factor is
// handed back without a wrapper.
TORVExprNodePtr TORVExpressionParser::BooleanTerm() {
  TORVExprNodePtr first = BooleanFactor();
  if (!first || !IsWord(rwAND)) return first;
  auto node = std::make_unique<TORVExprNodeBoolean>(doAND, true, false);
  // Room for a WHERE clause's usual conjuncts at once.
  node->Children.reserve(8);
  node->AddChild(std::move(first));
  while (IsWord(rwAND)) {
    Next();
    TORVExprNodePtr next = BooleanFactor();
    if (!next)
      throw EORVException(ORVErBooleanExpressionExpectedInBooleanTerm,
                          "Boolean expression expected, but '%s' found at line %d, column %d",
                          {Token().Text, Token().LineNum, Token().ColumnNum});
    node->AddChild(std::move(next));
  }
  return node;
}

// NOT takes in the entire test that follows, so NOT a = 1 means NOT (a = 1). Only one NOT is read;
// a second one directly after it finds no test. Null is then returned with the first NOT already
// consumed, and the caller has to rewind or raise.
TORVExprNodePtr TORVExpressionParser::BooleanFactor() {
  if (!IsWord(rwNOT)) return BooleanTest();
  Nesting guard(*this);
  Next();
  TORVExprNodePtr test = BooleanTest();
  if (!test) return nullptr;
  return std::make_unique<TORVExprNodeBoolean>(doNOT, std::move(test), nullptr, nullptr, true, false);
}

TORVExprNodePtr TORVExpressionParser::BooleanTest() {
  TORVExprNodePtr primary = BooleanPrimary();
  // PredicateTail has already taken IS NULL and IS NOT NULL, so an IS still standing here must be
  // followed by a truth word, and anything else raises.
  if (!primary || !IsWord(rwIS)) return primary;
  Next();
  bool negate = false;
  if (IsWord(rwNOT)) {
    negate = true;
    Next();
  }
  // Moves the operand out of primary, so it may run once at most. The branches below keep to that:
  // each either calls it once or moves primary itself.
  auto wrap = [&](TORVDataOperator op) {
    return std::make_unique<TORVExprNodeBoolean>(op, std::move(primary), nullptr, nullptr, true, false);
  };
  TORVExprNodePtr result;
  if (IsWord(rwTRUE)) result = negate ? wrap(doNOT) : std::move(primary);
  else if (IsWord(rwFALSE)) result = negate ? std::move(primary) : wrap(doNOT);
  else if (IsWord(rwUNKNOWN)) result = wrap(negate ? doISNOTNULL : doISNULL);
  else
    Fail(ORVErTokenExpectedInBooleanTest, "TRUE, FALSE or UNKNOWN");
  Next();
  return result;
}

// Three readings are tried in order: EXISTS, a value with an optional predicate, then a condition
// in parentheses. The value comes first because a parenthesis can open either kind. In "(a + 1) >
// 2" the value reading succeeds. In "(a = 1)" it stops at "=" and returns null, and after the
// rewind the parenthesis is read as a condition.
TORVExprNodePtr TORVExpressionParser::BooleanPrimary() {
  if (IsWord(rwEXISTS))
    if (TORVExprNodePtr exists = ExistsPredicate()) return exists;
  const std::int32_t start = SaveState();
  if (TORVExprNodePtr value = RowValueConstructor()) return PredicateTail(std::move(value));
  RestoreState(start);
  if (Token().TokenType != tktLeftParenthesis) return nullptr;
  Next();
  TORVExprNodePtr inner = SearchCondition();
  // A parenthesis that holds no condition, or is not closed right after it, is no error at this
  // level: the lexer goes back to the opening parenthesis and the caller decides.
  if (!inner || Token().TokenType != tktRightParenthesis) {
    RestoreState(start);
    return nullptr;
  }
  Next();
  return inner;
}

TORVExprNodePtr TORVExpressionParser::RowValueConstructor() {
  // A subquery standing alone is one value of one row; as a term of
  // arithmetic it is a scalar that may have any number of rows.
  if (E.LDataset) {
    // Receives the index of the token behind the subquery's outermost parenthesis. If an
    // arithmetic or concatenation sign stands there, as in "(SELECT a FROM t) + 1", the subquery
    // is only the first operand and has to go through ValueExpression.
    std::int32_t after = 0;
    if (SubqueryParentheses(&after) >= 0 && !OperatorAt(after)) return RowSubquery(true, true, true);
  }
  return ValueExpression();
}

// Pure lookahead over the token array; the lexer does not move. Returns -1 if the tokens do not
// start a subquery, 0 for a bare SELECT, and otherwise the number of parentheses RowSubquery has
// to open and close.
std::int32_t TORVExpressionParser::SubqueryParentheses(std::int32_t* afterGroup) const {
  const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo)];
  auto at = [&](std::int32_t i) -> const TToken& { return c.Tokens[static_cast<size_t>(i)]; };
  const std::int32_t first = L.GetCurrentTokenNo();
  // After the loop, i is the index of the first token that is not an opening parenthesis, so i -
  // first is their number.
  std::int32_t i = first;
  while (i < c.NumTokens && at(i).TokenType == tktLeftParenthesis) ++i;
  if (i >= c.NumTokens || !IsReservedWord(at(i), rwSELECT)) return -1;
  const std::int32_t n = i - first;
  // The right answer for a bare SELECT, which has no parentheses to skip; with parentheses it is
  // overwritten at the end.
  if (afterGroup) *afterGroup = i;
  if (n == 0) return 0;
  // Where each of the leading parentheses closes. They all wrap the
  // subquery only when each closes right after the one inside it:
  // "((SELECT a FROM t) = 1)" is a condition in parentheses.
  // Few parentheses wrap a subquery: their places stay on the stack then.
  std::int32_t few[8];
  std::vector<std::int32_t> many;
  std::int32_t* close = few;
  if (n > 8) {
    many.resize(static_cast<size_t>(n));
    close = many.data();
  }
  // A parenthesis that is not closed keeps NumTokens, one past the last valid index. With a single
  // unclosed parenthesis the result is still 1, and CloseParentheses later raises the missing ")".
  std::fill(close, close + n, c.NumTokens);
  std::int32_t depth = 0;
  for (std::int32_t k = first; k < c.NumTokens; ++k) {
    if (at(k).TokenType == tktLeftParenthesis) {
      ++depth;
    } else if (at(k).TokenType == tktRightParenthesis) {
      --depth;
      if (depth < n) close[static_cast<size_t>(depth)] = k;
      if (depth == 0) break;
    }
  }
  for (std::int32_t j = 0; j + 1 < n; ++j)
    if (close[static_cast<size_t>(j)] != close[static_cast<size_t>(j + 1)] + 1) return -1;
  // For "((SELECT a FROM t))" starting at token 0, the parentheses close at 7 and 6, so this gives
  // 8. For one unclosed parenthesis it gives NumTokens + 1, which OperatorAt has to accept as out
  // of range.
  if (afterGroup) *afterGroup = close[0] + 1;
  return n;
}

// Estimates the number of items from the current token to the parenthesis that ends the list,
// counting commas outside inner parentheses. Standing on the 1 of "1, (2 + 3), 4)" it finds two
// commas and returns 3. The result only sizes a reservation, so a wrong count costs memory or time
// and not correctness; an empty list counts as 1.
size_t TORVExpressionParser::ListLength() const {
  if (L.CurrentCommandNo < 0 || L.CurrentCommandNo >= L.NumCommands) return 0;
  const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo)];
  size_t items = 1;
  std::int32_t depth = 0;
  // A negative position is read as the first token, which keeps the index into the array valid.
  for (std::int32_t k = std::max(c.CurrentTokenNo, 0); k < c.NumTokens; ++k) {
    const TTokenType type = c.Tokens[static_cast<size_t>(k)].TokenType;
    if (type == tktLeftParenthesis) {
      ++depth;
    } else if (type == tktRightParenthesis) {
      // At depth 0 the closing parenthesis belongs to the list itself and ends the count;
      // otherwise it closes an inner group and the decrement takes effect.
      if (depth-- == 0) break;
    } else if (type == tktComma && depth == 0) {
      ++items;
    }
  }
  return items;
}

// Takes an absolute token index, as SubqueryParentheses delivers it. An index at or past the end
// means that no operator follows.
bool TORVExpressionParser::OperatorAt(std::int32_t after) const {
  const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo)];
  if (after >= c.NumTokens) return false;
  const TToken& next = c.Tokens[static_cast<size_t>(after)];
  return next.TokenType == tktString &&
         (next.Text == "+" || next.Text == "-" || next.Text == "*" || next.Text == "/" || next.Text == "||");
}

// Reads a subquery with its surrounding parentheses. Null, with the lexer unmoved, means that no
// subquery stands here or that the expression has no dataset to run one against; past that point
// errors raise. The flags are passed on to the node: which limits apply to columns and rows
// depends on the place of use.
TORVExprNodePtr TORVExpressionParser::RowSubquery(bool mustHaveOneField, bool mustHaveOneRow, bool firstRowRead) {
  const std::int32_t parentheses = SubqueryParentheses();
  if (parentheses < 0 || !E.LDataset) return nullptr;
  Nesting guard(*this);
  for (std::int32_t i = 0; i < parentheses; ++i) Next();
  auto node = std::make_unique<TORVExprNodeSubquery>(mustHaveOneField, &L, E.LDataset, mustHaveOneRow, firstRowRead);
  // The subquery node read its tokens straight from the lexer, so FToken is out of date and must
  // be fetched again before the closing parentheses are checked.
  StandOnCurrent();
  CloseParentheses(parentheses);
  return node;
}

// Consumes exactly the given number of closing parentheses, matching those the caller skipped, and
// raises at the first one missing.
void TORVExpressionParser::CloseParentheses(std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (Token().TokenType != tktRightParenthesis) {
      if (Token().TokenType == tktNone)
        throw EORVException(ORVErMissingSymbolLineInCloseParentheses, "Missing symbol ')' at line %d, column %d",
                            {LastLine(), LastColumn()});
      throw EORVException(ORVErMissingSymbolLineInCloseParentheses, "Missing symbol ')' at line %d, column %d",
                          {Token().LineNum, Token().ColumnNum});
    }
    Next();
  }
}

// Expects EXISTS to be the current token. Without a subquery behind it the position is restored
// and null returned, so BooleanPrimary goes on with its other readings. Neither one column nor one
// row is demanded, as only the presence of rows matters.
TORVExprNodePtr TORVExpressionParser::ExistsPredicate() {
  const std::int32_t start = SaveState();
  Next();
  TORVExprNodePtr subquery = RowSubquery(false, false);
  if (!subquery) {
    RestoreState(start);
    return nullptr;
  }
  return std::make_unique<TORVExprNodeBoolean>(doEXISTS, std::move(subquery), nullptr, nullptr, true, false);
}

// After a row value: the comparison, LIKE, IS NULL, BETWEEN and IN
// predicates; with none of them the value itself is the Boolean.
TORVExprNodePtr TORVExpressionParser::PredicateTail(TORVExprNodePtr left) {
  // The value in left has been read already. Each branch below either builds a predicate around it
  // or returns it untouched with the following token unread, for the levels above to deal with.
  if (Token().TokenType == tktString && IsComparisonText(Token().Text)) {
    const TORVDataOperator op = ComparisonOperator(Token().Text);
    Next();
    if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
      // x op ALL | ANY | SOME (subquery of one column).
      const TToken quantifierToken = Token();
      // ANY and SOME are one quantifier here. It has to be worked out before Next(), since IsWord
      // looks at the current token.
      const auto quantifier = IsWord(rwALL) ? TORVExprNodeComparison::qALL : TORVExprNodeComparison::qANY;
      Next();
      TORVExprNodePtr subquery = RowSubquery(true, false);
      if (!subquery)
        throw EORVException(ORVErTokenExpectedInPredicateTail, "Unexpected token '%s' found at line %d, column %d",
                            {quantifierToken.Text, quantifierToken.LineNum, quantifierToken.ColumnNum});
      // Built directly and not by BuildComparison: the three-valued flag comes from the
      // expression's own setting instead of being derived from the operands.
      auto node = std::make_unique<TORVExprNodeComparison>(op, std::move(left), std::move(subquery), E.F3ValueLogic,
                                                           E.FCaseInsensitive, E.FPartialKey);
      node->FQuantifier = quantifier;
      return node;
    }
    TORVExprNodePtr right = RequireRowValue();
    return BuildComparison(op, std::move(left), std::move(right));
  }
  if (IsWord(rwIS)) {
    // IS TRUE / FALSE / UNKNOWN belong to the Boolean test.
    const TToken* next = L.PeekNextToken();
    // IS may belong to BooleanTest, so nothing is consumed until NULL is seen. Returning left with
    // IS still current is what makes "a IS TRUE" work.
    const bool negated = next && IsReservedWord(*next, rwNOT);
    if (negated) {
      const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo)];
      // The lexer peeks only one token ahead, so the one after NOT is read from the array: with IS
      // at 5 and NOT at 6, NULL must be at 7.
      const std::int32_t after = SaveState() + 2;
      if (after >= c.NumTokens || !IsReservedWord(c.Tokens[static_cast<size_t>(after)], rwNULL)) return left;
    } else if (!next || !IsReservedWord(*next, rwNULL)) {
      return left;
    }
    // Steps over IS, then NOT if present, then NULL; all of them were checked above.
    Next();
    if (negated) Next();
    Next();
    return std::make_unique<TORVExprNodeBoolean>(negated ? doISNOTNULL : doISNULL, std::move(left), nullptr, nullptr,
                                                 true, false);
  }
  bool negated = false;
  // NOT is taken only if LIKE, BETWEEN or IN follows. Otherwise it stays unread and the value is
  // returned as it is.
  if (IsWord(rwNOT)) {
    const TToken* next = L.PeekNextToken();
    if (!next || (!IsReservedWord(*next, rwLIKE) && !IsReservedWord(*next, rwBETWEEN) && !IsReservedWord(*next, rwIN)))
      return left;
    negated = true;
    Next();
  }
  if (IsWord(rwLIKE)) {
    Next();
    TORVExprNodePtr pattern = RequireRowValue();
    std::string escape;
    bool hasEscape = false;
    // The escape character may be a literal or a parameter's value. Its length is measured in code
    // points, so one accented or other multi-byte character is allowed. At the end of the command
    // the text is empty, the count is 0 and the error is raised.
    if (IsWord(rwESCAPE)) {
      Next();
      hasEscape = true;
      escape = Token().TokenType == tktParameter && Token().ParamValue && !Token().ParamValue->IsNull()
                   ? Token().ParamValue->GetDataAsAnsiString()
                   : Token().Text;
      if (query::CodePointCount(escape) != 1)
        throw EORVException(ORVErInvalidEscapeCharacterLength,
                            "Invalid escape character length (should be a single character) at line %d, column %d",
                            {Token().LineNum, Token().ColumnNum});
      Next();
    }
    auto* constant = ExactNode<TORVExprNodeConst>(pattern.get());
    // A constant pattern that means the same as a partial comparison is turned into = or <> with
    // the partial flag set, after the constant is cut to the part to be compared. With ESCAPE this
    // is not tried, because the pattern's characters can then have another meaning.
    if (!hasEscape && constant && constant->IsLikePatternEqualToPartialComparePattern()) {
      constant->TruncateForPartialCompare();
      return std::make_unique<TORVExprNodeComparison>(negated ? doNE : doEQ, std::move(left), std::move(pattern),
                                                      false, E.FCaseInsensitive, true);
    }
    // The order of children is fixed: the tested value first, the pattern second.
    auto node = std::make_unique<TORVExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, E.FCaseInsensitive, false, escape);
    node->AddChild(std::move(left));
    node->AddChild(std::move(pattern));
    return node;
  }
  if (IsWord(rwBETWEEN)) {
    Next();
    TORVExprNodePtr low = RequireRowValue();
    // This AND belongs to BETWEEN. The bounds are plain values and stop before it, so in "x
    // BETWEEN 1 AND 5 AND y = 2" the first AND is consumed here and the second is left for
    // BooleanTerm.
    if (!IsWord(rwAND)) Fail(ORVErTokenExpectedInPredicateTail, "AND");
    Next();
    TORVExprNodePtr high = RequireRowValue();
    return std::make_unique<TORVExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN, std::move(left), std::move(low),
                                                 std::move(high), true, false);
  }
  if (IsWord(rwIN)) {
    Next();
    Expect("(", ORVErTokenExpectedInPredicateTail);
    if (IsWord(rwSELECT) && E.LDataset) {
      // IN (subquery of one column); its closing parenthesis follows.
      auto subquery = std::make_unique<TORVExprNodeSubquery>(true, &L, E.LDataset, false);
      // The opening parenthesis was consumed by Expect and the subquery has moved the lexer, so
      // the token is fetched again and one closing parenthesis is due.
      StandOnCurrent();
      CloseParentheses(1);
      return std::make_unique<TORVExprNodeBoolean>(negated ? doNOTIN : doIN, std::move(left), std::move(subquery),
                                                   nullptr, true, false);
    }
    auto node = std::make_unique<TORVExprNodeBoolean>(negated ? doNOTIN : doIN, true, false);
    // One place more than the list has items, because the tested value is stored as the first
    // child, before the candidates.
    node->Children.reserve(ListLength() + 1);
    node->AddChild(std::move(left));
    while (Token().TokenType != tktRightParenthesis) {
      node->AddChild(RequireValue());
      if (Token().TokenType == tktComma) Next();
    }
    Next();
    return node;
  }
  return left;
}

// Builds a comparison by the dialect's rules for partial keys, typed nulls
// and three-valued logic.
TORVExprNodePtr TORVExpressionParser::BuildComparison(TORVDataOperator op, TORVExprNodePtr left,
                                                      TORVExprNodePtr right) {
  bool partial = false;
  // With partial keys on, a string constant that ends in "*" asks for a comparison by its
  // beginning. Both sides are checked, so 'abc*' may stand left or right of the sign; the star
  // test is skipped for nulls and for constants that are not strings.
  if (E.FPartialKey) {
    for (TORVExprNode* n : {left.get(), right.get()}) {
      auto* k = ExactNode<TORVExprNodeConst>(n);
      if (!k || k->Value.IsNull() || !k->Value.IsStringDataType()) continue;
      const bool wide = k->Value.IsWideStringDataType();
      // A literal that begins with a zero byte reads as empty text.
      const bool star = wide ? k->Value.GetDataAsWideString().ends_with(u'*')
                             : k->Value.GetDataAsAnsiString().ends_with('*');
      if (star) {
        k->TruncateForPartialCompare();
        partial = true;
      }
    }
  }
  auto* lf = ExactNode<TORVExprNodeField>(left.get());
  auto* rf = ExactNode<TORVExprNodeField>(right.get());
  auto* lk = ExactNode<TORVExprNodeConst>(left.get());
  auto* rk = ExactNode<TORVExprNodeConst>(right.get());
  // Set only if one side is a field and the other a constant, in either order. For two fields, two
  // constants or any computed operand it is null, and the field rules below are passed over.
  TORVExprNodeConst* fieldConst = lf && rk ? rk : rf && lk ? lk : nullptr;
  // Comparing a field with a null of string or date/time type by = or <> is rewritten as IS NULL
  // or IS NOT NULL. Other operators, and the untyped NULL keyword, keep the ordinary comparison.
  if (fieldConst && (op == doEQ || op == doNE) && IsTypedNull(fieldConst->Value)) {
    // lf is non-null exactly if the field stands on the left, so this picks the field's side; the
    // constant is dropped.
    TORVExprNodePtr field = lf ? std::move(left) : std::move(right);
    return std::make_unique<TORVExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL, std::move(field), nullptr,
                                                 nullptr, true, false);
  }
  // Three-valued logic is the default. Against a field it is switched off for null, string and
  // date/time constants: a field compared with 'x' loses it, a field compared with 5 keeps it.
  bool threeValued = true;
  if (fieldConst) {
    const TORVVariant& v = fieldConst->Value;
    if (v.IsNull() || IsStringFieldType(v.DataType()) || IsDateTimeFieldType(v.DataType())) threeValued = false;
  }
  // A string constant against a value unknown when the comparison is built.
  auto stringConst = [](TORVExprNodeConst* k) { return k && !k->Value.IsNull() && k->Value.IsStringDataType(); };
  auto unknownValue = [](TORVExprNodeConst* k) { return !k || k->Value.IsNull(); };
  // Extends the rule to operands that are not fields. In UPPER(a) = 'X' the left side is no
  // constant, so its value is unknown now and the flag goes off. Two constants that both have
  // values, such as 'a' = 'b', keep three-valued logic.
  if ((stringConst(lk) && unknownValue(rk)) || (stringConst(rk) && unknownValue(lk)))
    threeValued = false;
  return std::make_unique<TORVExprNodeComparison>(op, std::move(left), std::move(right), threeValued,
                                                  E.FCaseInsensitive, partial);
}

// For places where a subquery may only be a scalar operand, such as the items of an IN list.
TORVExprNodePtr TORVExpressionParser::RequireValue() { return RequireValue(ValueExpression()); }

// For the operands of predicates: unlike RequireValue, a subquery standing alone is read here as
// one value of exactly one row.
TORVExprNodePtr TORVExpressionParser::RequireRowValue() { return RequireValue(RowValueConstructor()); }

// Turns a production's null into an error, for places where a keyword or sign already read makes a
// value compulsory. The result is therefore not null.
TORVExprNodePtr TORVExpressionParser::RequireValue(TORVExprNodePtr v) {
  if (!v) {
    if (Token().TokenType == tktNone)
      throw EORVException(ORVErUnexpectedEndSQLCommandFoundInRequireValue,
                          "Unexpected end of SQL command found at line %d, column %d", {LastLine(), LastColumn()});
    throw EORVException(ORVErTokenExpectedInPredicateTail, "Unexpected token '%s' found at line %d, column %d",
                        {Token().Text, Token().LineNum, Token().ColumnNum});
  }
  return v;
}

// --- Value level ----------------------------------------------------------------------------

TORVExprNodePtr TORVExpressionParser::ValueExpression() {
  // Arguments, parenthesised values and CASE parts all recurse through here, so this guard bounds
  // how deep values can nest.
  Nesting guard(*this);
  const std::int32_t start = SaveState();
  TORVExprNodePtr first = Term();
  if (!first) {
    RestoreState(start);
    return nullptr;
  }
  // The terms are collected before a node is made, since a "||" anywhere in the chain decides what
  // kind of node all of them go into.
  std::vector<std::pair<char, TORVExprNodePtr>> terms;
  bool concat = false, minus = false;
  while (Token().TokenType == tktString && (Token().Text == "+" || Token().Text == "-" || Token().Text == "||")) {
    const char op = Token().Text[0];
    const std::int32_t at = SaveState();
    Next();
    TORVExprNodePtr t = Term();
    // An operator without a term behind it is given back: the position returns to the operator and
    // the terms read so far make up the expression. The caller then meets the operator and judges
    // it.
    if (!t) {
      RestoreState(at);
      break;
    }
    concat = concat || op == '|';
    minus = minus || op == '-';
    terms.emplace_back(op, std::move(t));
  }
  if (terms.empty()) return first;
  // Beside "||" a "+" also joins text, so a + b || c is one concatenation of three parts. A "-"
  // has no such meaning, so a chain with both is refused as a whole. Parentheses keep them apart:
  // a || (b - c) is accepted.
  if (concat && minus) {
    RestoreState(start);
    return nullptr;
  }
  TORVExprNodePtr node;
  if (concat) node = std::make_unique<TORVExprNodeStringFunction>(doCONCAT, true, false);
  else node = std::make_unique<TORVExprNodeArithmetic>(doADD, true, false);
  node->AddChild(std::move(first));
  for (auto& [op, t] : terms) {
    // Subtraction becomes the addition of a negated term: a - b + c is ADD(a, SUB(b), c). The
    // chain stays one flat node, so long sums add no depth and need no CountLink. In a
    // concatenation this line has no effect, as "-" was ruled out above.
    if (op == '-') t = std::make_unique<TORVExprNodeArithmetic>(doSUB, std::move(t), true, false);
    node->AddChild(std::move(t));
  }
  return node;
}

// Products group from the left, a / b * c being MUL(DIV(a, b), c). The order matters for division,
// so the chain is nested and every step is counted by CountLink.
TORVExprNodePtr TORVExpressionParser::Term() {
  TORVExprNodePtr left = Factor();
  if (!left) return nullptr;
  while (Token().TokenType == tktString && (Token().Text == "*" || Token().Text == "/")) {
    const TORVDataOperator op = Token().Text == "*" ? doMUL : doDIV;
    const std::int32_t at = SaveState();
    Next();
    TORVExprNodePtr right = Factor();
    // As in ValueExpression, an operator that no factor follows is left unread for the caller.
    if (!right) {
      RestoreState(at);
      break;
    }
    left = std::make_unique<TORVExprNodeArithmetic>(op, std::move(left), std::move(right), true, false);
    CountLink();
  }
  return left;
}

TORVExprNodePtr TORVExpressionParser::Factor() {
  if (Token().TokenType == tktString && (Token().Text == "+" || Token().Text == "-")) {
    // Signs may be repeated, as in - - a, and each one recurses into Factor; the guard bounds a
    // long row of them.
    Nesting guard(*this);
    const bool negate = Token().Text == "-";
    Next();
    // A negative literal is one constant, so that "K > -1" can become an
    // index condition like "K > 1". The literal's type is kept: Number()
    // gives 32-bit integers only below 2^31 - 1 and 64-bit ones below
    // 2^63, so neither negation can overflow.
    if (negate && (Token().TokenType == tktInt || Token().TokenType == tktFloat)) {
      if (Token().TokenType == tktInt && Token().Text == "9223372036854775808") {
        // The least 64-bit integer, whose magnitude alone is none: an
        // integer still, not the nearest float.
        auto least = std::make_unique<TORVExprNodeConst>();
        least->Value.SetDataAsSignedInt64(std::numeric_limits<std::int64_t>::min());
        Next();
        return least;
      }
      // Must be read before Number() steps past the literal, because the rounding case below needs
      // to know whether the text was an integer.
      const bool integerLiteral = Token().TokenType == tktInt;
      TORVExprNodePtr k = Number();
      // Number() either returns a constant node or raises, so neither a null check nor a type
      // check is needed before the cast.
      TORVVariant& v = static_cast<TORVExprNodeConst&>(*k).Value;
      if (v.DataType() == bftSignedInt32) {
        v.SetDataAsSignedInt32(-v.GetDataAsSignedInt32());
      } else if (v.DataType() == bftSignedInt64) {
        v.SetDataAsSignedInt64(-v.GetDataAsSignedInt64());
      } else {
        double negated = -v.GetDataAsDouble();
        // An integer literal beyond 2^63 that rounds to 2^63 would come
        // back as the least 64-bit integer, which it is not: it stays
        // below that integer's range, as its positive twin stays above.
        if (integerLiteral && negated == -0x1p63) negated = std::nextafter(negated, -HUGE_VAL);
        v.SetDataAsDouble(negated);
      }
      return k;
    }
    // Reached for a plus sign, or for a minus before anything but a number. -(5) therefore becomes
    // a negation node, not a constant, and a plus leaves its operand unchanged.
    TORVExprNodePtr p = Factor();
    if (!p || !negate) return p;
    return std::make_unique<TORVExprNodeArithmetic>(doSUB, std::move(p), true, false);
  }
  return Primary();
}

TORVExprNodePtr TORVExpressionParser::Primary() {
  switch (Token().TokenType) {
    case tktInt:
    case tktFloat:
      return Number();
    case tktQuotedString: {
      auto k = std::make_unique<TORVExprNodeConst>();
      // The type is set before the text, so that a literal that ends up null is still a null of
      // string type. IsTypedNull depends on this.
      k->Value.Clear(bftVarchar);
      k->Value.SetDataAsAnsiString(Token().Text);  // the empty literal is a null string
      Next();
      return k;
    }
    case tktParameter: {
      auto k = std::make_unique<TORVExprNodeConst>();
      // The name and marker stay with the constant, so it can still be recognised as a parameter.
      // Without a bound value it starts as a 32-bit integer null, the same as the NULL keyword.
      k->FromParameter = true;
      k->ParameterName = Token().Text;
      k->ParameterMarker = Token().ParamMarker;
      if (Token().ParamValue)
        k->SetParameterValue(*Token().ParamValue);
      else
        k->Value.Clear(bftSignedInt32);
      Next();
      return k;
    }
    case tktLeftParenthesis: {
      // A subquery as a value: its first row, whatever number it has.
      if (E.LDataset && SubqueryParentheses() > 0) return RowSubquery(true, false, true);
      // Here the parenthesis groups a value. In "((SELECT a FROM t) + 1)" the outer one arrives
      // here, because the two do not close next to each other, and the inner one is then found to
      // hold a subquery.
      const std::int32_t start = SaveState();
      Next();
      TORVExprNodePtr inner = ValueExpression();
      // Not an error, since the parenthesis may enclose a condition; BooleanPrimary tries that
      // after this null.
      if (!inner || Token().TokenType != tktRightParenthesis) {
        RestoreState(start);
        return nullptr;
      }
      Next();
      return inner;
    }
    case tktString:
    case tktBracketedString:
      return ColumnReference();
    case tktReservedWord:
      return KeywordPrimary();
    default:
      return nullptr;
  }
}

// The current token must be a numeric literal. Yields the narrowest type kept for it: 32-bit
// integer, 64-bit integer or double. The conversion does not depend on the locale, and the whole
// text has to be used up.
TORVExprNodePtr TORVExpressionParser::Number() {
  auto k = std::make_unique<TORVExprNodeConst>();
  const std::string& text = Token().Text;
  const char* end = text.data() + text.size();
  if (Token().TokenType == tktInt) {
    std::int64_t v = 0;
    auto r = std::from_chars(text.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end) {
      // Both limits are exclusive: 2147483646 is stored in 32 bits, 2147483647 already in 64.
      if (v > -2147483647 && v < 2147483647) k->Value.SetDataAsSignedInt32(static_cast<std::int32_t>(v));
      else k->Value.SetDataAsSignedInt64(v);
      Next();
      return k;
    }
  }
  // Reached by float literals and by integers too large for 64 bits, such as 9223372036854775808,
  // which become doubles. A value beyond the range of double, such as 1e400, is refused.
  double d = 0;
  auto r = std::from_chars(text.data(), end, d);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d))
    throw EORVException(ORVErTokenExpectedInPredicateTail, "Unexpected token '%s' found at line %d, column %d",
                        {Token().Text, Token().LineNum, Token().ColumnNum});
  k->Value.SetDataAsDouble(d);
  Next();
  return k;
}

TORVExprNodePtr TORVExpressionParser::ColumnReference() {
  // Operators share the string token type with names, so "*" or "=" must be turned away here.
  // Bracketed names are exempt and may begin with any character.
  if (Token().TokenType == tktString && !IsNameText(Token().Text)) return nullptr;
  // A name directly before an opening parenthesis looks like a function call, and functions are
  // recognised only by their reserved words, so it is not taken for a column.
  if (const TToken* next = L.PeekNextToken(); next && next->TokenType == tktLeftParenthesis) return nullptr;
  std::string table, name = Token().Text;
  Next();
  if (Token().TokenType == tktDot) {
    Next();
    if (Token().TokenType == tktNone) Fail(ORVErTokenExpectedInPredicateTail, "field name");
    // What was read first turns out to be the table: for t.a the name "t" moves over to table and
    // "a" takes its place. The move has to come before name is assigned again. Only one dot is
    // read.
    table = std::move(name);
    name = Token().Text;
    Next();
  }
  return std::make_unique<TORVExprNodeField>(E.LSource, std::move(name), std::move(table));
}

// --- Keyword primaries: literals and functions -------------------------------------------

TORVExprNodePtr TORVExpressionParser::FunctionArgument(const std::string& function, int code) {
  // Accepts a full value expression, so arguments may contain arithmetic and nested calls. It does
  // not return null, which lets callers pass the result straight to a node.
  TORVExprNodePtr v = ValueExpression();
  if (!v) FailArgument(code, function);
  return v;
}

TORVExprNodePtr TORVExpressionParser::KeywordPrimary() {
  // Kept in a copy because the branches call Next() and still need to know which keyword brought
  // them here.
  const TReservedWord rw = Token().ReservedWord;
  // Sets the value and then steps over the current token. For NULL, TRUE and FALSE that is the
  // keyword; for date literals it is the quoted string after it.
  auto constant = [&](auto set) {
    auto k = std::make_unique<TORVExprNodeConst>();
    set(k->Value);
    Next();
    return k;
  };
  switch (rw) {
    case rwNULL: return constant([](TORVVariant& v) { v.Clear(bftSignedInt32); });
    case rwTRUE: return constant([](TORVVariant& v) { v.SetDataAsBoolean(true); });
    case rwFALSE: return constant([](TORVVariant& v) { v.SetDataAsBoolean(false); });
    case rwDATE:
    case rwTIME:
    case rwTIMESTAMP: {
      Next();
      const char* shape = rw == rwDATE ? "YYYY-MM-DD" : rw == rwTIME ? "HH:MM:SS" : "YYYY-MM-DD HH:MM:SS";
      const int code = rw == rwDATE   ? ORVErDateStringExpected
                       : rw == rwTIME ? ORVErTimeStringExpected
                                      : ORVErTimestampStringExpected;
      // The keyword commits: DATE, TIME and TIMESTAMP must be followed by a quoted literal, so
      // none of them can serve as an unquoted column name here.
      if (Token().TokenType != tktQuotedString)
        throw EORVException(code, std::string(rw == rwTIME ? "Time" : "Date") +
                                      " string expected \"%s\", but found \"%s\" at line %d, column %d",
                            {shape, Token().Text, Token().LineNum, Token().ColumnNum});
      TDateTime d = 0;
      bool ok = false;
      // The conversions report bad text either by returning false or by raising; both are brought
      // to the same error, which has the position in the command.
      try {
        ok = rw == rwDATE ? ISODateStrToDate(Token().Text, d)
             : rw == rwTIME ? ISOTimeStrToTime(Token().Text, d)
                            : ISOTimeStampStrToDateTime(Token().Text, d);
      } catch (const Exception&) {
        ok = false;
      }
      // Uses the error number right after the one chosen above. The three "string expected" codes
      // must therefore each keep their companion directly behind them when the list of codes is
      // changed.
      if (!ok) Fail(code + 1, shape);
      return constant([&](TORVVariant& v) {
        // The type is fixed first, then the matching setter stores the value, so that DATE, TIME
        // and TIMESTAMP constants stay distinct although all three are held in a TDateTime.
        v.Clear(rw == rwDATE ? bftDate : rw == rwTIME ? bftTime : bftDateTime);
        if (rw == rwDATE) v.SetDataAsTDate(d);
        else if (rw == rwTIME) v.SetDataAsTTime(d);
        else v.SetDataAsTDateTime(d);
      });
    }
    case rwSYSDATE: case rwNOW: case rwCURRENT_TIMESTAMP:
      Next();
      return std::make_unique<TORVExprNodeDateFunction>(doSYSDATE);
    case rwCURRENT_DATE: Next(); return std::make_unique<TORVExprNodeDateFunction>(doCURRENT_DATE);
    case rwCURRENT_TIME: Next(); return std::make_unique<TORVExprNodeDateFunction>(doCURRENT_TIME);
    case rwROWNUM:
      Next();
      return std::make_unique<TORVExprNodeSystem>(doROWNUM, false, "", "", E.FDatabaseName, E.FSessionName);
    case rwUPPER: case rwLOWER: case rwTRIM: case rwLTRIM: case rwRTRIM: {
      const TORVDataOperator op = rw == rwUPPER ? doUPPER : rw == rwLOWER ? doLOWER : rw == rwTRIM ? doTRIM
                                 : rw == rwLTRIM ? doLTRIM : doRTRIM;
      Next();
      Expect("(", ORVErKeywordPrimaryUpperOpenParen);
      TORVExprNodePtr arg = ValueExpression();
      // Raised here and not through FunctionArgument because this message also names the token
      // that was found.
      if (!arg)
        throw EORVException(ORVErKeywordPrimaryUpper,
                            "String argument expected for function '%s', but '%s' found at line %d, column %d",
                            {GetOperatorName(op), Token().Text, Token().LineNum, Token().ColumnNum});
      Expect(")", ORVErKeywordPrimaryUpperCloseParen);
      return std::make_unique<TORVExprNodeStringFunction>(op, std::move(arg), true, false);
    }
    case rwLENGTH: {
      Next();
      Expect("(", ORVErKeywordPrimaryLengthOpenParen);
      TORVExprNodePtr arg = FunctionArgument("LENGTH", ORVErKeywordPrimaryLengthArgument);
      Expect(")", ORVErKeywordPrimaryLengthCloseParen);
      return std::make_unique<TORVExprNodeStringFunction>(doLENGTH, std::move(arg), true, false);
    }
    case rwPOSITION: case rwPOS: {
      Next();
      Expect("(", ORVErKeywordPrimaryPositionOpenParen);
      TORVExprNodePtr a = FunctionArgument("POS", ORVErPosSubstringExpected);
      // Both POS(a, b) and POSITION(a IN b) are accepted, with the sought text first in either
      // form. IN can separate them because ValueExpression does not read predicates and stops in
      // front of it. The odd quotes in the expected text complete those of the message: Token ','
      // or 'IN' expected.
      if (Token().TokenType == tktComma || IsWord(rwIN)) Next();
      else
        Fail(ORVErPosSeparatorExpected, ",' or 'IN");
      TORVExprNodePtr b = FunctionArgument("POS", ORVErPosStringExpected);
      Expect(")", ORVErKeywordPrimaryPositionCloseParen);
      return std::make_unique<TORVExprNodeStringFunction>(doPOS, std::move(a), std::move(b), true, false);
    }
    case rwSUBSTRING: {
      Next();
      Expect("(", ORVErKeywordPrimarySubstringOpenParen);
      TORVExprNodePtr s = FunctionArgument(GetOperatorName(doSUBSTRING), ORVErSubstringStringExpected);
      // Commas and the words FROM and FOR are interchangeable at each place, so SUBSTRING(s FROM
      // 2, 3) is valid too.
      if (Token().TokenType == tktComma || IsWord(rwFROM)) Next();
      else
        Fail(ORVErSubstringFromExpected, ",' or 'from");
      TORVExprNodePtr start = FunctionArgument(GetOperatorName(doSUBSTRING), ORVErSubstringStartOrLengthExpected);
      // Stays null if only a start is given, and the node is then built without a length.
      TORVExprNodePtr length;
      if (Token().TokenType == tktComma || IsWord(rwFOR)) {
        Next();
        length = FunctionArgument(GetOperatorName(doSUBSTRING), ORVErSubstringStartOrLengthExpected);
      } else if (Token().TokenType != tktRightParenthesis) {
        Fail(ORVErKeywordPrimaryCloseParen, ")' or ',' or 'FOR");
      }
      Expect(")", ORVErKeywordPrimarySubstringCloseParen);
      return std::make_unique<TORVExprNodeStringFunction>(doSUBSTRING, std::move(s), std::move(start),
                                                          std::move(length), true, false);
    }
    case rwEXTRACT: {
      Next();
      Expect("(", ORVErKeywordPrimaryExtractOpenParen);
      // The index found here is cast to TORVDateTimeExtractField below, so the order of this table
      // has to match that enumeration.
      static constexpr TReservedWord parts[] = {rwYEAR, rwMONTH, rwDAY, rwHOUR, rwMINUTE, rwSECOND};
      int part = -1;
      for (int i = 0; i < 6; ++i)
        if (IsWord(parts[i])) part = i;
      // Two codes tell the cases apart: a reserved word that is no date part, and a token that is
      // no reserved word at all.
      if (part < 0)
        Fail(Token().TokenType == tktReservedWord ? ORVErExtractPartUnknown : ORVErExtractPartExpected,
             "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND");
      Next();
      if (!IsWord(rwFROM)) Fail(ORVErKeywordPrimaryNilRwFROM, "FROM");
      Next();
      // Only a primary is read, not a whole expression: EXTRACT(DAY FROM d + 1) raises at the "+",
      // and the sum needs parentheses of its own.
      TORVExprNodePtr source = Primary();
      if (!source) FailArgument(ORVErEXTRACT, "EXTRACT (... FROM ...)");
      Expect(")", ORVErKeywordPrimaryExtractCloseParen);
      return std::make_unique<TORVExprNodeDateFunction>(std::move(source), static_cast<TORVDateTimeExtractField>(part));
    }
    case rwTODATE: case rwTOSTRING: {
      const bool toDate = rw == rwTODATE;
      Next();
      Expect("(", toDate ? ORVErToDateOpenParenExpected : ORVErToStringOpenParenExpected);
      TORVExprNodePtr arg = FunctionArgument(toDate ? "ToDate" : GetOperatorName(doTOSTRING),
                                             toDate ? ORVErToDateArgumentExpected : ORVErToStringArgumentExpected);
      // Only TOSTRING may have FROM in place of the comma.
      if (Token().TokenType == tktComma || (!toDate && IsWord(rwFROM))) Next();
      else
        Fail(toDate ? ORVErToDateCommaExpected : ORVErToStringCommaExpected, ",");
      if (Token().TokenType != tktQuotedString)
        throw EORVException(toDate ? ORVErToDateFormatExpected : ORVErToStringFormatExpected,
                            "Const DateFormat string expected, but '%s' found at line %d, column %d",
                            {Token().Text, Token().LineNum, Token().ColumnNum});
      // The format must be a literal, not an expression, and is copied before Next() replaces the
      // token it comes from.
      std::string format = Token().Text;
      Next();
      Expect(")", toDate ? ORVErToDateCloseParenExpected : ORVErToStringCloseParenExpected);
      return std::make_unique<TORVExprNodeDateFunction>(toDate ? doTODATE : doTOSTRING, format, std::move(arg));
    }
    case rwCAST: {
      Next();
      Expect("(", ORVErTokenExpectedInPredicateTail);
      TORVExprNodePtr operand;
      if (IsWord(rwNULL)) {
        operand = KeywordPrimary();
      } else {
        operand = ValueExpression();
        if (!operand) FailArgument(ORVErTokenExpectedInPredicateTail, "CAST");
      }
      if (IsWord(rwAS) || Token().TokenType == tktComma) Next();
      const std::string typeName = Token().Text;
      const TORVAdvancedFieldType type = GetFieldType(typeName);
      // The type name is taken from the token's text, whatever its type. If it is unknown the
      // message repeats the word as written; if it is known but not convertible, the type's
      // standard name is shown.
      if (!IsConvertableFieldType(type))
        throw EORVException(ORVErCannotConvertExpressionSpecifiedType,
                            "Cannot convert an expression to specified type: '%s'",
                            {type == aftUnknown ? typeName : AftToStr(type)});
      Next();
      TORVExprNodePtr size;
      // The size is optional, as in VARCHAR(20), and remains null without parentheses. Being a
      // value expression, it is not limited to a literal.
      if (Token().TokenType == tktLeftParenthesis) {
        Next();
        size = FunctionArgument("CAST", ORVErTokenExpectedInPredicateTail);
        Expect(")", ORVErCastSizeCloseParenExpected);
      }
      Expect(")", ORVErCastCloseParenExpected);
      return std::make_unique<TORVExprNodeCast>(std::move(operand), std::move(size), type);
    }
    case rwCOALESCE: {
      Next();
      Expect("(", ORVErKeywordPrimaryCoalesceOpenParen);
      std::vector<TORVExprNodePtr> nodes;
      while (Token().TokenType != tktRightParenthesis) {
        TORVExprNodePtr v = ValueExpression();
        if (!v) {
          if (Token().TokenType == tktNone)
            throw EORVException(ORVErCOALESCEArgumentsMissingLine,
                                "COALESCE arguments are missing at line %d, column %d", {LastLine(), LastColumn()});
          throw EORVException(ORVErCOALESCEArgumentsMissingLine, "COALESCE arguments are missing at line %d, column %d",
                              {Token().LineNum, Token().ColumnNum});
        }
        nodes.push_back(std::move(v));
        if (Token().TokenType == tktComma) Next();
      }
      if (nodes.empty())
        throw EORVException(ORVErCOALESCEArgumentsMissingLine, "COALESCE arguments are missing at line %d, column %d",
                            {Token().LineNum, Token().ColumnNum});
      Next();
      return TORVExprNodeCase::CreateCoalesce(std::move(nodes));
    }
    case rwCOUNT: case rwSUM: case rwAVG: case rwMIN: case rwMAX: {
      const TORVDataOperator op = rw == rwCOUNT ? doCOUNT : rw == rwSUM ? doSUM : rw == rwAVG ? doAVG
                                 : rw == rwMIN ? doMIN : doMAX;
      Next();
      Expect("(", ORVErKeywordPrimaryCountOpenParen);
      // Must be tested before the argument is parsed, since "*" cannot start a value. COUNT(*) has
      // its own operator and no argument.
      if (op == doCOUNT && Token().TokenType == tktString && Token().Text == "*") {
        Next();
        Expect(")", ORVErCountAllCloseParenExpected);
        return std::make_unique<TORVExprNodeAggregated>(doCOUNTALL);
      }
      // DISTINCT is accepted for all five aggregates and handed to the node as a flag.
      const bool distinct = IsWord(rwDISTINCT);
      if (distinct) Next();
      TORVExprNodePtr arg = FunctionArgument(GetOperatorName(op), ORVErAggregateArgumentExpected);
      Expect(")", ORVErAggregateCloseParenExpected);
      return std::make_unique<TORVExprNodeAggregated>(op, std::move(arg), distinct);
    }
    case rwCASE: return CaseExpression();
    case rwMIMETOBIN: {
      Next();
      Expect("(", ORVErKeywordPrimaryMimetobinOpenParen);
      // Takes only a quoted literal, so the argument is a constant known at parse time.
      if (Token().TokenType != tktQuotedString)
        throw EORVException(ORVErKeywordPrimaryMimetobin,
                            "String argument expected for function '%s', but '%s' found at line %d, column %d",
                            {std::string("MimeToBin()"), Token().Text, Token().LineNum, Token().ColumnNum});
      auto k = std::make_unique<TORVExprNodeConst>();
      k->Value.Clear(bftVarchar);
      k->Value.SetDataAsAnsiString(Token().Text);
      Next();
      Expect(")", ORVErKeywordPrimaryMimetobinCloseParen);
      return std::make_unique<TORVExprNodeBlob>(doMIMETOBIN, std::move(k), true, false);
    }
    case rwLAST_AUTOINC: {
      Next();
      Expect("(", ORVErKeywordPrimaryLastAutoincOpenParen);
      const std::string table = Token().Text;
      Next();
      // The expression's own setting is the default; the word MEMORY after the table name can only
      // switch it on.
      bool inMemory = E.FInMemory;
      if (IsWord(rwMEMORY)) {
        inMemory = true;
        Next();
      }
      Expect(",", ORVErKeywordPrimaryLastAutoincComma);
      const std::string column = Token().Text;
      Next();
      Expect(")", ORVErKeywordPrimaryLastAutoincCloseParen);
      // The source order is table, then column, but the node takes the column first. Both are
      // strings, so swapping them would still compile.
      return std::make_unique<TORVExprNodeSystem>(doLASTAUTOINC, inMemory, column, table, E.FDatabaseName,
                                                  E.FSessionName);
    }
    case rwPOWER: {
      Next();
      Expect("(", ORVErKeywordPrimaryPowerOpenParen);
      TORVExprNodePtr x = FunctionArgument("POWER", ORVErPowerBaseExpected);
      if (Token().TokenType != tktComma)
        throw EORVException(ORVErComma, "comma (\",\") expected but not found at line %d, column %d",
                            {Token().LineNum, Token().ColumnNum});
      Next();
      TORVExprNodePtr y = FunctionArgument("POWER", ORVErPowerExponentExpected);
      Expect(")", ORVErKeywordPrimaryPowerCloseParen);
      return std::make_unique<TORVExprNodeArithmetic>(doPOWER, std::move(x), std::move(y), true, false);
    }
    case rwROUND: {
      Next();
      Expect("(", ORVErKeywordPrimaryRoundOpenParen);
      auto node = std::make_unique<TORVExprNodeArithmetic>(doROUND, FunctionArgument("ROUND", ORVErRoundValueExpected),
                                                           true, false);
      // The node has one to three children, told apart by position: value, digits, mode. A mode
      // can therefore be given only after the digits.
      if (Token().TokenType == tktComma) {
        Next();
        node->AddChild(FunctionArgument("ROUND", ORVErRoundDigitsExpected));
        if (Token().TokenType == tktComma) {
          Next();
          // The mode is one of the nine rounding words.
          if (Token().TokenType != tktReservedWord || Token().ReservedWord < rwHALFEVEN || Token().ReservedWord > rwRNDUP)
            FailArgument(ORVErKeywordPrimaryRound, "ROUND");
          auto k = std::make_unique<TORVExprNodeConst>();
          // The mode is stored as the number of its reserved word, so whatever evaluates doROUND
          // has to interpret it as such. The range test above needs the rounding words to stay
          // next to each other in the enumeration, from rwHALFEVEN to rwRNDUP.
          k->Value.SetDataAsSignedInt32(Token().ReservedWord);
          node->AddChild(std::move(k));
          Next();
        }
      }
      Expect(")", ORVErKeywordPrimaryRoundCloseParen);
      return node;
    }
    case rwABS: case rwACOS: case rwASIN: case rwATAN: case rwCEIL: case rwCOS: case rwEXP: case rwFLOOR:
    case rwLOG: case rwRAND: case rwSIGN: case rwSIN: case rwSQR: case rwSQRT: {
      static constexpr std::pair<TReservedWord, TORVDataOperator> ops[] = {
          {rwABS, doABS}, {rwACOS, doACOS}, {rwASIN, doASIN}, {rwATAN, doATAN}, {rwCEIL, doCEIL},
          {rwCOS, doCOS}, {rwEXP, doEXP}, {rwFLOOR, doFLOOR}, {rwLOG, doLOG}, {rwRAND, doRAND},
          {rwSIGN, doSIGN}, {rwSIN, doSIN}, {rwSQR, doSQR}, {rwSQRT, doSQRT}};
      // Found by searching the table above. A word added to the case labels but not to the table
      // would leave doUNDEFINED in the node. All of these functions, RAND included, take exactly
      // one argument.
      TORVDataOperator op = doUNDEFINED;
      for (auto& [w, o] : ops)
        if (w == rw) op = o;
      const std::string name(ORVSQLReservedWords[rw]);
      Next();
      Expect("(", ORVErKeywordPrimaryLogOpenParen);
      TORVExprNodePtr arg = FunctionArgument(name, ORVErKeywordPrimaryNameArgument);
      Expect(")", ORVErKeywordPrimaryLogCloseParen);
      return std::make_unique<TORVExprNodeArithmetic>(op, std::move(arg), true, false);
    }
    default:
      return nullptr;
  }
}

TORVExprNodePtr TORVExpressionParser::CaseExpression() {
  Nesting guard(*this);
  Next();
  std::unique_ptr<TORVExprNodeCase> node;
  // A WHEN directly after CASE makes it a searched case, whose branches are conditions. Anything
  // else is the input value of a simple case, whose branches are values to compare it with.
  const bool searched = IsWord(rwWHEN);
  if (searched) {
    node = TORVExprNodeCase::CreateSearchedCase();
  } else {
    TORVExprNodePtr input = ValueExpression();
    if (!input)
      throw EORVException(ORVErInputExpressionCASEFunctionExpected,
                          "Input expression for CASE function expected, but '%s' found at line %d, column %d",
                          {Token().Text, Token().LineNum, Token().ColumnNum});
    node = TORVExprNodeCase::CreateSimpleCase(std::move(input));
  }
  // At least one WHEN is required. For a searched case this was already established, so in effect
  // the check serves the simple form.
  if (!IsWord(rwWHEN)) Fail(searched ? ORVErSearchedCaseWhenExpected : ORVErSimpleCaseWhenExpected, "WHEN");
  while (IsWord(rwWHEN)) {
    Next();
    // Only the searched form reads conditions. Results are values in both forms, so a comparison
    // after THEN has to be put in parentheses or avoided: "THEN a = 1" stops at the "=" and fails
    // for want of END.
    TORVExprNodePtr when = searched ? SearchCondition() : ValueExpression();
    if (!when)
      throw EORVException(searched ? ORVErSearchConditionCASEFunctionExpected : ORVErSimpleCaseWhenOrResultExpected,
                          searched ? "Search Condition for CASE function expected, but '%s' found at line %d, column %d"
                                   : "When Expression for CASE function expected, but '%s' found at line %d, column %d",
                          {Token().Text, Token().LineNum, Token().ColumnNum});
    node->AddWhenExpression(std::move(when));
    if (!IsWord(rwTHEN)) Fail(searched ? ORVErSearchedCaseThenExpected : ORVErSimpleCaseThenExpected, "THEN");
    Next();
    TORVExprNodePtr result = ValueExpression();
    if (!result)
      throw EORVException(searched ? ORVErSearchedCaseResultExpected : ORVErSimpleCaseWhenOrResultExpected,
                          "When Expression for CASE function expected, but '%s' found at line %d, column %d",
                          {Token().Text, Token().LineNum, Token().ColumnNum});
    // Each pass adds one WHEN and one result, or raises in between, so the two lists in the node
    // stay equally long and match by position.
    node->AddResultExpression(std::move(result));
  }
  // ELSE is optional; without it the node is left with no else result set here.
  if (IsWord(rwELSE)) {
    Next();
    TORVExprNodePtr other = ValueExpression();
    if (!other)
      throw EORVException(searched ? ORVErSearchedCaseElseExpected : ORVErSimpleCaseElseExpected,
                          "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d",
                          {Token().Text, Token().LineNum, Token().ColumnNum});
    node->SetElseResultExpression(std::move(other));
  }
  if (!IsWord(rwEND)) Fail(searched ? ORVErSearchedCaseEndExpected : ORVErSimpleCaseEndExpected, "END");
  Next();
  return node;
}
