// The SQL lexer: turns a script (SQL statements, a cursor's filter text, a
// field's default-value text) into commands split at ";" and tokens, marks
// keywords by their index in the reserved-word table (db/core/ORVConst.h)
// and resolves parameter markers (":name", ":'name'", "?") against a
// parameter list while lexing, so each parameter token carries a copy of its
// value.
//
// Text is UTF-8. Lines and columns count from 1; a column counts code
// points. "--" comments run to the end of the line and "/* */" comments to
// their close (or the end of the text); both separate tokens. Names in
// square brackets or backquotes are never keywords or parameters.
//
// Ownership: a token's text and parameter value are shared by its copies;
// the lexer keeps the values alive while any copy lives. The parameter list
// given to the constructor is only read while lexing.
// Threads: one thread per lexer.
// Failure: the constructor raises EORVException 30059 (unclosed "("),
// 30060 (surplus ")"), 30061 (unterminated quote), 30062 (bad character in a
// number) and 30358 (no value for a parameter); the lexer is then not built.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/ORVConst.h"
#include "db/core/ORVVariant.h"

enum TTokenType : std::uint8_t {
  tktNone, tktString, tktQuotedString, tktBracketedString, tktInt, tktFloat, tktReservedWord, tktParameter,
  tktLeftParenthesis, tktRightParenthesis, tktComma, tktDot
};
// A set of token kinds: bit n for kind n.
using TTokenTypes = std::uint16_t;
constexpr TTokenTypes TokenTypes(std::initializer_list<TTokenType> kinds) {
  TTokenTypes set = 0;
  for (TTokenType k : kinds) set = static_cast<TTokenTypes>(set | (1u << k));
  return set;
}

struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;
  // Quoted tokens without their quotes; a parameter's name.
  std::string Text;
  // The value of a tktParameter token.
  std::shared_ptr<const TORVVariant> ParamValue;
  std::int32_t LineNum = 0;
  std::int32_t ColumnNum = 0;
  // A "?" marker's place among the markers (1 for the first); 0 for a
  // parameter named by ":name".
  std::int32_t ParamMarker = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  std::int32_t NumTokens = 0;
  std::int32_t CurrentTokenNo = 0;
};

// A named value handed to a statement.
class TORVSQLParam : public TORVVariant {
 public:
  using TORVVariant::TORVVariant;
  std::string Name;
};

class TORVSQLParams {
 public:
  std::int32_t GetCount() const { return static_cast<std::int32_t>(FParamList.size()); }
  // Index outside the list: EListError.
  TORVSQLParam* GetValue(std::int32_t index) const;
  // Takes `param` and frees the parameter it replaces.
  void SetValue(std::int32_t index, std::unique_ptr<TORVSQLParam> param);
  // A new parameter of type bftUnknown at the end of the list.
  TORVSQLParam* AddCreated();
  void Clear() { FParamList.clear(); }
  // The first parameter whose name equals `name` ignoring ASCII case.
  TORVSQLParam* GetParamByName(std::string_view name) const;

 private:
  size_t CheckIndex(std::int32_t index) const;

  std::vector<std::unique_ptr<TORVSQLParam>> FParamList;
};

class TORVLexer {
 public:
  TORVLexer(std::string sqlScript, const TORVSQLParams* sqlParams, bool noParams);
  // Leaves the first command's token store, emptied, to the next lexer of
  // this thread (up to a few hundred kilobytes).
  ~TORVLexer();
  TORVLexer(const TORVLexer&) = delete;
  TORVLexer& operator=(const TORVLexer&) = delete;

  // Selects the next command (call once before reading the first).
  bool GetNextCommand();
  bool GetCurrentToken(TToken& token) const;
  bool LookNextToken(TToken& token) const;
  // The token after the current one without copying it, or null at the end
  // of the command; valid until tokens are added.
  const TToken* PeekNextToken() const;
  // The current token without copying it, or null past the end of the
  // command; valid until tokens are added.
  const TToken* CurrentToken() const;
  // Steps to the next token (GetNextToken without the copy).
  void StepToken();
  bool GetNextToken(TToken& token);
  bool GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes);
  std::int32_t GetCurrentTokenNo() const;
  bool SetCurrentTokenNo(std::int32_t tokenNo);
  bool SetCurrentTokenNo(std::int32_t tokenNo, TToken& token);
  // For statements that build token streams of their own.
  void AddCommand();
  void AddToken(const TToken& token);
  // A text dump of the commands and tokens for diagnostics.
  std::string Test(bool generate, bool showDetails) const;

  const std::string& SQL() const { return FSQL; }
  std::int32_t NumCommands = 0;
  std::vector<TSQLCommand> Commands;
  std::int32_t CurrentCommandNo = -1;
  // How deeply the text being parsed is nested (parentheses, derived
  // tables, subqueries): every parser over this lexer counts into it, so a
  // statement nested inside an expression inside a statement is bounded as
  // a whole, not afresh by each parser (ORVMaxNesting).
  int FNesting = 0;

 private:
  void Parse();
  TSQLCommand* Current();
  const TSQLCommand* Current() const;

  std::string FSQL;
  const TORVSQLParams* FSQLParams;
  bool FNoParams;
};

// The deepest nesting the parsers admit: deeper text raises 30508
// "Expression nested too deeply" instead of exhausting the stack while it
// is parsed, planned, run or freed.
constexpr int ORVMaxNesting = 200;

// Counts one level into the lexer's nesting for its lifetime; 30508 (at
// the token's line and column) past ORVMaxNesting.
class TORVNestingGuard {
 public:
  TORVNestingGuard(TORVLexer& lexer, const TToken& at);
  ~TORVNestingGuard() { --FLexer.FNesting; }
  TORVNestingGuard(const TORVNestingGuard&) = delete;
  TORVNestingGuard& operator=(const TORVNestingGuard&) = delete;

 private:
  TORVLexer& FLexer;
};

// The index of `text` (ASCII letters upper-cased) in the reserved-word table,
// or -1.
int FindReservedWord(std::string_view text);
// Whether `token` is the keyword `reservedWord`; with rwNone, whether it is
// any keyword. Inline: the parsers ask it of nearly every token.
inline bool IsReservedWord(const TToken& token, TReservedWord reservedWord) {
  return token.TokenType == tktReservedWord && (token.ReservedWord == reservedWord || reservedWord == rwNone);
}
// The kind's name as the dump writes it ("tktNone" .. "tktDot").
std::string_view TokenTypeName(TTokenType type);
