// The table and index definition statements: their parsers over the
// lexer's tokens and their runs through a table component.
#include "db/query/ORVSQLDefinition.h"

#include <charconv>
#include <cstdlib>

#include "db/core/ORVCompression.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// Message templates whose placeholders take the offending token's text, line and column. This one
// has no text to show, so its throwers pass the position of a token saved before the read that ran
// out.
const char kUnexpectedEnd[] = "Unexpected end of SQL command found at line %d, column %d";
const char kUnexpectedToken[] = "Unexpected token '%s' found at line %d, column %d";
const char kBlank[] = "Blank SQL command";
const char kFieldNameExpected[] = "Field name expected, but '%s' found at line %d, column %d";
const char kCloseOrComma[] = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
const char kIndexKeyword[] = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
const char kIndexName[] = "index name expected, but '%s' found at line %d, column %d";
const char kQuotedPassword[] =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
const char kAlterAction[] = "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";

// A column's type may be spelled as a plain word, a bracketed name or a reserved word; a quoted
// string is not in the set.
constexpr TTokenTypes kTypeNameTokens = TokenTypes({tktString, tktBracketedString, tktReservedWord});
// What may stand after a finished column option: the word that starts another option, or the ")"
// or "," that ends the column.
constexpr TTokenTypes kOptionTokens =
    TokenTypes({tktString, tktReservedWord, tktRightParenthesis, tktComma});

// Types that FillColumnType accepts only with a length in parentheses, as in a string of 20
// characters written with (20).
bool IsStringOrBytesType(TORVAdvancedFieldType type) {
  return type == aftChar || type == aftString || type == aftWideChar || type == aftWideString || type == aftBytes ||
         type == aftVarBytes;
}

// Types that may carry a parenthesised list of counter settings in FillColumnType. A new
// auto-increment type has to be added here, or its "(" is refused there.
bool IsAutoincType(TORVAdvancedFieldType type) {
  switch (type) {
    case aftAutoInc:
    case aftAutoIncShortint:
    case aftAutoIncSmallint:
    case aftAutoIncInteger:
    case aftAutoIncLargeint:
    case aftAutoIncByte:
    case aftAutoIncWord:
    case aftAutoIncCardinal:
      return true;
    default:
      return false;
  }
}

// The auto-increment variant of an integer type named inside AUTOINC(...);
// aftUnknown for a type that has none.
TORVAdvancedFieldType AutoincVariant(TORVAdvancedFieldType type) {
  // A plain integer maps to aftAutoInc, not to aftAutoIncInteger, so naming it inside the
  // parentheses leaves the default type. A type that is already auto-increment comes back
  // unchanged.
  switch (type) {
    case aftShortint:
      return aftAutoIncShortint;
    case aftSmallint:
      return aftAutoIncSmallint;
    case aftLargeint:
      return aftAutoIncLargeint;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    case aftInteger:
      return aftAutoInc;
    default:
      return IsAutoincType(type) ? type : aftUnknown;
  }
}

// True only when the whole text is one number within the 64-bit range. from_chars stops at the
// first foreign character, so "12a" parses as 12 but fails the end check. It takes a leading "-"
// but no "+" and no blanks, which is why callers deal with the sign themselves.
bool ParseInt64(const std::string& text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// The inner exception's message, wrapped into a statement's code.
[[noreturn]] void Wrap(int Code, const char* Text, const Exception& Inner) {
  // Only the inner message survives, put in place of the template's %s; the inner error's own code
  // is replaced by the statement's code.
  throw EORVException(Code, Text, {Inner.Message()});
}

}  // namespace

// --- Parsed definitions ------------------------------------------------------------------------------

TSQLFieldDef* TSQLFieldDefs::AddCreated() {
  // The list owns the definition. Each one is a separate heap object, so the returned pointer
  // stays valid while later columns make the list grow.
  List.push_back(std::make_unique<TSQLFieldDef>());
  return List.back().get();
}

// --- TORVDDLTableManipulation: parsing -----------------------------------------------------------------

bool TORVDDLTableManipulation::IsWord(const char* Word) const {
  // Option words reach the parser either as reserved words or as plain strings, so both token
  // types count. The comparison ignores case, and a quoted string with the same text does not
  // match.
  return (Token.TokenType == tktReservedWord || Token.TokenType == tktString) && SameText(Token.Text, Word);
}

// Used after options whose parser stops on the option's last token. It moves one token on and
// reports an error if no option or end of column can start there.
void TORVDDLTableManipulation::NextOptionToken() {
  GetNextToken(kOptionTokens, ORVErSymbolExpectedInNextOptionToken, kCloseOrComma);
}

// Runs when the element list's closing ")" is the current token, so a further token means trailing
// text and is refused.
void TORVDDLTableManipulation::Parse() {
  if (GetNextToken()) TokenError(ORVErUnexpectedTokenFoundLineInParse, kUnexpectedToken);
}

// Expects "(" as the current token and ends with the matching ")" still current, which is what the
// trailing-text check in Parse counts on. Each pass starts on "(" or "," and reads one element: a
// table-level key, an index or a column.
void TORVDDLTableManipulation::ParseTableElementList() {
  if (Token.TokenType != tktLeftParenthesis) ExpectedError(ORVErParseTableElementListOpenParen, "(");
  while (Token.TokenType != tktRightParenthesis) {
    GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseTableElementList, kFieldNameExpected);
    if (IsReservedWord(Token, rwPRIMARY)) {
      ParsePrimaryKey();
    } else if (IsReservedWord(Token, rwUNIQUE) || IsReservedWord(Token, rwINDEX)) {
      ParseIndex();
    } else {
      // The definition joins the list before its name is known, so that the IF NOT EXISTS prefix
      // can be stored on it. A syntax error further on raises and abandons the whole statement.
      TSQLFieldDef& def = *SQLFieldDefs.AddCreated();
      if (IsReservedWord(Token, rwIF)) {
        GetNextToken();
        if (!IsReservedWord(Token, rwNOT)) ExpectedError(ORVErColumnIfNotExpected, "NOT");
        GetNextToken();
        if (!IsReservedWord(Token, rwEXISTS)) ExpectedError(ORVErParseTableElementListExists, "EXISTS");
        GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseTableElementList, kFieldNameExpected);
        // Read by Alter for ADD, where it lets a column that is already there be skipped instead
        // of raising an error.
        def.CreateIfNotExists = true;
      }
      def.FieldName = TokenName();
      GetNextToken(kTypeNameTokens, ORVErFieldTypeExpected,
                   "Field type expected, but '%s' found at line %d, column %d");
      FillColumnType(def);
      // FillColumnType has already moved past the type, so the current token is the first option
      // or the end of the column. Each branch has to leave the token after its option current; a
      // branch that did not move on would loop forever or misread the next option.
      while (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
        if (Token.TokenType == tktNone) TokenError(ORVErSymbolExpectedInNextOptionToken, kCloseOrComma);
        if (IsWord("NOT") || IsWord("NULL")) {
          ParseColumnRequared(def);
          // ParseColumnRequared stops on the NULL word, so the step past it is made here. The
          // ParseInteger branches below need the same step, as that method stops on the number.
          NextOptionToken();
        } else if (IsWord("BLOBBLOCKSIZE")) {
          def.BlobBlockSize = static_cast<std::int32_t>(ParseInteger());
          def.newBlobBlockSize = true;
          NextOptionToken();
        } else if (IsWord("BLOBCOMPRESSIONMODE")) {
          def.BlobCompressionMode = static_cast<std::uint8_t>(ParseInteger());
          def.newBlobCompressionMode = true;
          NextOptionToken();
        } else if (IsWord("BLOBCOMPRESSIONALGORITHM")) {
          GetNextToken();
          // The name after the keyword is turned into the engine's algorithm value first and then
          // into the value that column definitions hold.
          def.BlobCompressionAlgorithm = ConvertORVCompressionAlgorithmToCompressionAlgorithm(
              GetCompressionAlgorithm(rtl::Utf8ToUtf16(TokenName())));
          def.newBlobCompressionAlgorithm = true;
          NextOptionToken();
        } else if (IsWord("DEFAULT")) {
          // No step follows here or in the next four branches: their methods already leave the
          // token after the option current, and another step would swallow the next option or the
          // closing ")".
          ParseDefaultValue(def);
        } else if (IsWord("MINVALUE") || IsWord("NOMINVALUE")) {
          ParseMinValue(def);
        } else if (IsWord("MAXVALUE") || IsWord("NOMAXVALUE")) {
          ParseMaxValue(def);
        } else if (IsWord("PRIMARY")) {
          ParseFieldPrimaryKey(def);
        } else if (IsWord("UNIQUE")) {
          ParseFieldUnique(def);
        } else if (Token.TokenType == tktString || Token.TokenType == tktReservedWord) {
          // A word that names no option above is passed over, not refused. In "FOO NOT NULL" the
          // FOO is skipped and NOT NULL still applies. A number after such a word is refused, as
          // NextOptionToken does not admit one.
          NextOptionToken();
        } else {
          TokenError(ORVErSymbolExpectedInNextOptionToken, kCloseOrComma);
        }
      }
    }
    // Matters for keys and indexes, whose parser has moved past its own ")". In "PRIMARY KEY (A),
    // B ..." the current token is now the comma; a ")" here closes the table's list, not the
    // index's.
    if (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma)
      TokenError(ORVErSymbolExpectedInNextOptionToken, kCloseOrComma);
  }
}

// Starts on the type name and ends on the token after the type, including its parentheses if it
// has them. The option loop in ParseTableElementList continues from there.
void TORVDDLTableManipulation::FillColumnType(TSQLFieldDef& Def) {
  const TORVAdvancedFieldType type = GetFieldType(Token.Text);
  if (type == aftUnknown) TokenError(ORVErUnknownFieldTypeLine, "Unknown field type '%s' at line %d, column %d");
  Def.FieldType = type;
  Def.newFieldType = true;
  // The length is marked as set even for types without one. A MODIFY that turns a string column
  // into a number thereby resets the old size to 0 instead of keeping it.
  Def.Length = 0;
  Def.newLength = true;
  GetNextToken();
  // The length is not optional for these types: a name without "(" raises an error rather than
  // taking some default size.
  if (IsStringOrBytesType(type)) {
    if (Token.TokenType != tktLeftParenthesis)
      TokenError(ORVErErrorInFillColumnType, "'(' symbol expected, but '%s' found at line %d, column %d");
    GetNextToken();
    std::int64_t length = 0;
    // The length is read as 64 bits and then checked, so 2147483648 is refused instead of wrapping
    // in the 32-bit field. A minus sign is a token of its own, so a negative length fails the
    // token type test.
    if (Token.TokenType != tktInt || !ParseInt64(Token.Text, length) || length > INT32_MAX)
      TokenError(ORVErDecimalConstantExpected, "Decimal constant expected, but '%s' found at line %d, column %d");
    Def.Length = static_cast<std::int32_t>(length);
    GetNextToken();
    if (Token.TokenType != tktRightParenthesis) TokenError(ORVErSymbolExpectedInFillColumnType, kCloseOrComma);
    GetNextToken();
    return;
  }
  // For other types a "(" stays the current token, and the option loop then refuses it, so an
  // integer type followed by (5) is an error. An auto-increment type without parentheses is
  // complete as it stands.
  if (!IsAutoincType(type) || Token.TokenType != tktLeftParenthesis) return;
  // Only the general auto-increment type may name its integer type inside the parentheses. The
  // specific ones have already fixed it, so a type name there is an unexpected token.
  const bool typeMayFollow = type == aftAutoInc;
  auto next = [&] {
    // The copy is taken before reading because the error has to give the position of the last
    // token that was really there.
    const TToken last = Token;
    if (!GetNextToken())
      throw EORVException(ORVErUnexpectedEndSQLCommandFoundInFillColumnType, kUnexpectedEnd,
                          {last.LineNum, last.ColumnNum});
  };
  // Reads a comma-separated list of settings in free order. With a type that maps to aftLargeint,
  // then INITIALVALUE 100, then INCREMENT 5, the column ends as aftAutoIncLargeint with start 100
  // and step 5. A setting given twice keeps its last value.
  for (;;) {
    next();
    if (IsWord("INCREMENT")) {
      Def.AutoincIncrement = ParseInteger();
      Def.newAutoincIncrement = true;
    } else if (IsWord("INITIALVALUE") || IsWord("STARTVALUE")) {
      // Both spellings fill the same field, which FillAdvFieldDef later copies into the column's
      // initial value.
      Def.AutoincLastValue = ParseInteger();
      Def.newAutoincLastValue = true;
    } else if (IsWord("MINVALUE")) {
      Def.AutoincMinValue = ParseInteger();
      Def.newAutoincMinValue = true;
    } else if (IsWord("MAXVALUE")) {
      Def.AutoincMaxValue = ParseInteger();
      Def.newAutoincMaxValue = true;
    } else if (IsWord("NOMINVALUE")) {
      // "No minimum" is stored as the number 0, not as the lowest 64-bit value, and is marked as
      // set so that it replaces an earlier minimum on MODIFY. NOMAXVALUE likewise stores the
      // largest 64-bit value.
      Def.AutoincMinValue = 0;
      Def.newAutoincMinValue = true;
    } else if (IsWord("NOMAXVALUE")) {
      Def.AutoincMaxValue = INT64_MAX;
      Def.newAutoincMaxValue = true;
    } else if (IsWord("CYCLED") || IsWord("NOCYCLED")) {
      Def.AutoincCycled = IsWord("CYCLED");
      Def.newAutoincCycled = true;
    } else if (typeMayFollow && Token.TokenType != tktQuotedString && GetFieldType(Token.Text) != aftUnknown) {
      const TORVAdvancedFieldType variant = AutoincVariant(GetFieldType(Token.Text));
      if (variant == aftUnknown)
        TokenError(ORVErUnsupportedAutoincDataType, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
      Def.FieldType = variant;
    } else {
      TokenError(ORVErUnexpectedTokenFoundLineInFillColumnType, kUnexpectedToken);
    }
    // ParseInteger and the single-word settings all stop on their last token, so one step reaches
    // the "," or ")" that has to follow.
    next();
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) TokenError(ORVErUnexpectedTokenFoundLineInFillColumnType, kUnexpectedToken);
  }
  // Steps past the ")" of the settings; left current, it would look like the end of the whole
  // column list.
  GetNextToken();
}

// Handles both NULL and NOT NULL and ends with the NULL word current, so the caller makes one step
// in either case. A plain NULL is also marked as set, which lets MODIFY lift an earlier NOT NULL.
void TORVDDLTableManipulation::ParseColumnRequared(TSQLFieldDef& Def) {
  Def.newRequired = true;
  Def.Required = IsWord("NOT");
  if (!Def.Required) return;
  // Kept for its position, since the token after NOT may not exist.
  const TToken notToken = Token;
  if (!GetNextToken() || Token.TokenType != tktReservedWord)
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseColumnRequared, kUnexpectedEnd,
                        {notToken.LineNum, notToken.ColumnNum});
  if (!IsReservedWord(Token, rwNULL))
    TokenError(ORVErNULLExpected, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
}

// Starts on the option's keyword, reads an optional "-" and the digits, and ends with the digits
// still current. The caller has to move on.
std::int64_t TORVDDLTableManipulation::ParseInteger() {
  const char kInteger[] = "Integer expected, but '%s' found at line %d, column %d";
  GetNextToken();
  bool negative = false;
  if (Token.TokenType == tktString && Token.Text == "-") {
    negative = true;
    GetNextToken();
  }
  if (Token.TokenType != tktInt) TokenError(ORVErIntegerExpected, kInteger);
  std::int64_t value = 0;
  // The sign is joined to the digits before parsing. For -9223372036854775808 the digits alone
  // would overflow, although the signed value fits.
  if (!ParseInt64((negative ? "-" : "") + Token.Text, value)) TokenError(ORVErIntegerOutOfRange, kInteger);
  return value;
}

// Stores a default in one of several forms: a time word as text, a quoted string as a quoted
// literal, a lone number as a number, and anything longer as the text of its evaluated result. It
// ends on the token after the default.
void TORVDDLTableManipulation::ParseDefaultValue(TSQLFieldDef& Def) {
  const TToken keyword = Token;
  if (!GetNextToken())
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue, kUnexpectedEnd,
                        {keyword.LineNum, keyword.ColumnNum});
  // The flag is the test, not the value, because DEFAULT NULL leaves the value null and must still
  // count as a declaration.
  if (Def.newDefaultValue)
    throw EORVException(ORVErDefaultValueColumnDeclaredTwice, "Default value for column '%s' declared twice",
                        {Def.FieldName});
  TORVVariant& value = Def.DefaultValue;
  Def.newDefaultValue = true;
  static const char* const kNowWords[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};
  // These words are stored as words and not evaluated, since evaluating them here would freeze the
  // time at which the column was defined. The spelling kept is the one from the table, so a quoted
  // 'now' is stored as NOW too.
  for (const char* word : kNowWords) {
    if ((Token.TokenType == tktReservedWord || Token.TokenType == tktString || Token.TokenType == tktQuotedString) &&
        SameText(Token.Text, word)) {
      value.Clear(bftVarchar);
      value.SetDataAsAnsiString(word);
      GetNextToken();
      return;
    }
  }
  if (Token.TokenType == tktQuotedString) {
    // An expression text: the literal in double quotes, its own double
    // quotes doubled, so it reads back as this one literal.
    std::string literal = "\"";
    // The text say "hi" is stored as "say ""hi""", with the outer quotes included.
    for (char c : Token.Text) literal += c == '"' ? std::string("\"\"") : std::string(1, c);
    literal += '"';
    value.Clear(bftWideVarchar);
    value.SetDataAsWideString(rtl::Utf8ToUtf16(literal));
    GetNextToken();
    return;
  }
  // The first token and the one behind it are noted before the expression parser moves the lexer.
  // Together they show afterwards whether the default was one token or a longer expression.
  const TToken first = Token;
  TToken after;
  const bool hasAfter = LLex->LookNextToken(after);
  TORVExpression expr;
  expr.FInMemory = LQuery && LQuery->InMemory();
  expr.ParseForValueExpression(LQuery, LLex);
  // The expression parser reads from the lexer directly, so Token is stale until it is fetched
  // again.
  const bool more = GetCurrentToken();
  // One token was used if the lexer now stands on the token peeked earlier, or if there was none
  // and the text has ended. In "5 NOT NULL" parsing stops on NOT, the peeked token, so 5 is
  // single. In "5 + 1" the peeked "+" has been consumed, so it is not.
  const bool single = hasAfter ? more && Token.LineNum == after.LineNum && Token.ColumnNum == after.ColumnNum : !more;
  const char kBadParameter[] = "Error parsing parameter '%s' at line %d, column %d";
  if (expr.IsEmpty())
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue, kBadParameter,
                        {first.Text, first.LineNum, first.ColumnNum});
  // Only a NULL standing alone is taken here; one that begins a longer expression goes through
  // evaluation.
  if (single && IsReservedWord(first, rwNULL)) {
    value.Clear();
    return;
  }
  std::int64_t number = 0;
  // A lone integer keeps its number type. One too large for 64 bits fails ParseInt64 and falls
  // through to the evaluation below.
  if (single && first.TokenType == tktInt && ParseInt64(first.Text, number)) {
    value.Clear(bftSignedInt64);
    value.SetDataAsSignedInt64(number);
    return;
  }
  // Whatever goes wrong in the evaluation is reported as a bad default at its first token, so the
  // user gets a place in the statement instead of an evaluator message.
  try {
    if (single && first.TokenType == tktFloat) {
      const TORVVariant* result = expr.GetValue(true);
      const double d = result->GetDataAsDouble();
      value.Clear(bftDouble);
      value.SetDataAsDouble(d);
      return;
    }
    // Anything longer is evaluated once, now, and its result is kept as text: 2 * 3 is stored as
    // the text of 6, while a lone 6 stays an integer. DEFAULT -5 comes this way too, since its
    // sign is a separate token.
    const TORVVariant* result = expr.GetValue(true);
    if (!result || result->IsNull()) {
      value.Clear();
      return;
    }
    // Bytes have no text form a default could keep (and nothing converts
    // text to bytes): refused rather than stored as a default that reads
    // back empty.
    if (result->DataType() == bftBytes || result->DataType() == bftVarBytes || result->IsBlobDataType())
      throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue, kBadParameter,
                          {first.Text, first.LineNum, first.ColumnNum});
    const std::u16string text = result->GetDataAsWideString();
    value.Clear(bftWideVarchar);
    value.SetDataAsWideString(text);
  } catch (const Exception&) {
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue, kBadParameter,
                        {first.Text, first.LineNum, first.ColumnNum});
  }
}

// Shared by MINVALUE and MAXVALUE. It starts on the keyword and ends on the token after the value.
// The NO forms have no value, so they clear the bound to null and make a single step.
void TORVDDLTableManipulation::ParseBound(TORVVariant& Bound) {
  if (IsWord("NOMINVALUE") || IsWord("NOMAXVALUE")) {
    Bound.Clear();
    GetNextToken();
    return;
  }
  const TToken keyword = Token;
  auto next = [&] {
    if (!GetNextToken())
      throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseBound, kUnexpectedEnd,
                          {keyword.LineNum, keyword.ColumnNum});
  };
  next();
  bool negative = false;
  // The sign is a token of its own, and "+" is accepted here although ParseInteger does not take
  // it. A minus before a quoted or logical value matches no branch below and ends in the error.
  if (Token.TokenType == tktString && (Token.Text == "-" || Token.Text == "+")) {
    negative = Token.Text == "-";
    next();
  }
  const std::string sign = negative ? "-" : "";
  std::int64_t number = 0;
  // Integers that fit 64 bits stay exact. A larger one, such as 9223372036854775808, drops to the
  // next branch and is kept as a double, with the rounding that brings.
  if (Token.TokenType == tktInt && ParseInt64(sign + Token.Text, number)) {
    Bound.Clear(bftSignedInt64);
    Bound.SetDataAsSignedInt64(number);
  } else if (Token.TokenType == tktInt || Token.TokenType == tktFloat) {
    // Locale-free: the lexer's numbers always use ".".
    const std::string text = sign + Token.Text;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
      TokenError(ORVErUnexpectedEndSQLCommandFoundInParseBound,
                 "Number expected, but '%s' found at line %d, column %d");
    Bound.Clear(bftDouble);
    Bound.SetDataAsDouble(d);
  } else if (sign.empty() && Token.TokenType == tktQuotedString) {
    // The text is stored as it stands, without the surrounding quotes that ParseDefaultValue adds,
    // because a bound is a plain value and not an expression.
    Bound.Clear(bftVarchar);
    Bound.SetDataAsAnsiString(Token.Text);
  } else if (sign.empty() && (IsReservedWord(Token, rwTRUE) || IsReservedWord(Token, rwFALSE))) {
    Bound.Clear(bftLogical);
    Bound.SetDataAsBoolean(IsReservedWord(Token, rwTRUE));
  } else {
    TokenError(ORVErUnexpectedEndSQLCommandFoundInParseBound, "Value expected, but '%s' found at line %d, column %d");
  }
  GetNextToken();
}

void TORVDDLTableManipulation::ParseMinValue(TSQLFieldDef& Def) {
  ParseBound(Def.MinValue);
  // Set for NOMINVALUE as well, so that on MODIFY the null bound overwrites the old one instead of
  // being ignored.
  Def.newMinValue = true;
}

void TORVDDLTableManipulation::ParseMaxValue(TSQLFieldDef& Def) {
  ParseBound(Def.MaxValue);
  Def.newMaxValue = true;
}

// The column form of the key: it becomes a one-column index in the same list as the table-level
// ones. It has no name, so AddIndexes derives one. KEY may be left out, and the method ends on the
// token after the option.
void TORVDDLTableManipulation::ParseFieldPrimaryKey(const TSQLFieldDef& Def) {
  TORVIndex index;
  index.Primary = true;
  index.IndexFields.push_back({Def.FieldName, false, false});
  Indexes.push_back(std::move(index));
  GetNextToken();
  if (IsWord("KEY")) GetNextToken();
}

void TORVDDLTableManipulation::ParseFieldUnique(const TSQLFieldDef& Def) {
  TORVIndex index;
  index.Unique = true;
  index.IndexFields.push_back({Def.FieldName, false, false});
  Indexes.push_back(std::move(index));
  GetNextToken();
}

// Reads PRIMARY [KEY] [name] (columns) and ends past the closing ")". An omitted name stays empty,
// and AddIndexes fills it in.
void TORVDDLTableManipulation::ParsePrimaryKey() {
  TORVIndex index;
  index.Primary = true;
  GetNextToken();
  if (IsReservedWord(Token, rwKEY)) GetNextToken();
  if (Token.TokenType != tktLeftParenthesis) {
    // The plain GetNextToken accepts whatever comes, so the type has to be tested here before the
    // token is used as a name.
    if (!IsTokenIn(Token, ORVNameOrKeywordTokens)) TokenError(ORVErIndexNameExpected, kIndexName);
    index.IndexName = TokenName();
    GetNextToken();
  }
  ParseIndexFields(index);
  Indexes.push_back(std::move(index));
}

// Starts on UNIQUE or INDEX. After UNIQUE the word INDEX is required; the rest, [name] (columns),
// reads as in ParsePrimaryKey.
void TORVDDLTableManipulation::ParseIndex() {
  TORVIndex index;
  if (IsReservedWord(Token, rwUNIQUE)) {
    index.Unique = true;
    GetNextToken(TokenTypes({tktReservedWord}), ORVErKeywordExpectedAfterUnique, kIndexKeyword);
    if (!IsReservedWord(Token, rwINDEX)) TokenError(ORVErIndexKeywordExpectedAfterUnique, kIndexKeyword);
  }
  GetNextToken();
  if (Token.TokenType != tktLeftParenthesis) {
    if (!IsTokenIn(Token, ORVNameOrKeywordTokens)) TokenError(ORVErIndexNameExpected, kIndexName);
    index.IndexName = TokenName();
    GetNextToken();
  }
  ParseIndexFields(index);
  Indexes.push_back(std::move(index));
}

// Needs "(" as the current token and reads at least one column. It ends one token past its own
// ")", so that the caller sees the separator of the outer list.
void TORVDDLTableManipulation::ParseIndexFields(TORVIndex& Index) {
  if (Token.TokenType != tktLeftParenthesis) ExpectedError(ORVErParseTableElementListOpenParen, "(");
  do {
    GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseIndexFields, kFieldNameExpected);
    ParseIndexField(Index);
  } while (Token.TokenType == tktComma);
  if (Token.TokenType != tktRightParenthesis) TokenError(ORVErSymbolExpectedInNextOptionToken, kCloseOrComma);
  GetNextToken();
}

// Starts on the column name and takes the direction and case words in either order; if one is
// repeated, the last wins. The first other token ends the column and stays current for the caller
// to judge. "Name DESC NOCASE," sets both flags and stops on the comma.
void TORVDDLTableManipulation::ParseIndexField(TORVIndex& Index) {
  TORVIndexField field{TokenName(), false, false};
  for (;;) {
    const TToken last = Token;
    if (!GetNextToken())
      throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseIndexField, kUnexpectedEnd,
                          {last.LineNum, last.ColumnNum});
    if (IsReservedWord(Token, rwASC) || IsReservedWord(Token, rwDESC))
      field.desc = IsReservedWord(Token, rwDESC);
    else if (IsReservedWord(Token, rwCASE) || IsReservedWord(Token, rwNOCASE))
      field.nocase = IsReservedWord(Token, rwNOCASE);
    else
      break;
  }
  Index.IndexFields.push_back(std::move(field));
}

// --- TORVDDLTableManipulation: execution -------------------------------------------------------------

void TORVDDLTableManipulation::CreateInternalORVTable(TORVDataSet* Query, std::unique_ptr<TORVTable>& Table,
                                                      std::unique_ptr<TORVDatabase>& Db, bool FillAdvFieldDefs) {
  // The new components are handed to the caller's two pointers, which own them. Only CREATE TABLE
  // asks for the columns to be filled in; the other statements work on a table that already has
  // its structure.
  CreateDbAndTableComponents(Query, DatabaseName, TableName, Password, InMemory, Table, Db);
  if (!FillAdvFieldDefs) return;
  Table->AdvFieldDefs().Clear();
  for (const auto& def : SQLFieldDefs.List) FillAdvFieldDef(*Table->AdvFieldDefs().AddFieldDef(), *def);
}

// Copies the settings the statement gave, as told by the "new" flags, and leaves the rest alone.
// On MODIFY, a column given just a string type with length 50 gets a new type and size but keeps
// its default, bounds and NOT NULL. A setting added to TSQLFieldDef needs its flag and a line
// here.
void TORVDDLTableManipulation::FillAdvFieldDef(TORVAdvFieldDef& AdvFieldDef, const TSQLFieldDef& SQLFieldDef) {
  const TSQLFieldDef& d = SQLFieldDef;
  TORVAdvFieldDef& a = AdvFieldDef;
  a.FName = d.FieldName;
  if (d.newFieldType) a.FDataType = d.FieldType;
  if (d.newLength) a.FSize = d.Length;
  if (d.newRequired) a.FRequired = d.Required;
  if (d.newAutoincIncrement) a.FAutoincIncrement = d.AutoincIncrement;
  if (d.newAutoincLastValue) a.FAutoincInitialValue = d.AutoincLastValue;
  if (d.newAutoincMinValue) a.FAutoincMinValue = d.AutoincMinValue;
  if (d.newAutoincMaxValue) a.FAutoincMaxValue = d.AutoincMaxValue;
  if (d.newAutoincCycled) a.FAutoincCycled = d.AutoincCycled;
  if (d.newBlobBlockSize) a.FBLOBBlockSize = d.BlobBlockSize;
  if (d.newBlobCompressionAlgorithm) a.FBLOBCompressionAlgorithm = d.BlobCompressionAlgorithm;
  if (d.newBlobCompressionMode) a.FBLOBCompressionMode = d.BlobCompressionMode;
  if (d.newDefaultValue) a.FDefaultValue.Assign(d.DefaultValue, true);
  if (d.newMinValue) a.FMinValue.Assign(d.MinValue, true);
  if (d.newMaxValue) a.FMaxValue.Assign(d.MaxValue, true);
}

void TORVDDLTableManipulation::AddIndexes(TORVTable& Table) {
  // Only the framework's list is cleared: the advanced and restructure
  // lists hold the table's existing indexes (ALTER TABLE), which stay.
  Table.IndexDefs().Clear();
  for (const TORVIndex& index : Indexes) {
    std::string name = index.IndexName;
    if (name.empty()) {
      // The name is built from the kind and the columns: a primary key on A and B becomes
      // C_PK$A$B, a unique index on A becomes C_Unique$A, and a plain one i$A.
      name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
      for (const TORVIndexField& f : index.IndexFields) name += "$" + f.FieldName;
    }
    std::string fields, desc, nocase;
    auto join = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; };
    // The descending and case-insensitive columns are repeated in lists of their own. For (A DESC,
    // B NOCASE) the lists are "A,B", "A" and "B".
    for (const TORVIndexField& f : index.IndexFields) {
      join(fields, f.FieldName);
      if (f.desc) join(desc, f.FieldName);
      if (f.nocase) join(nocase, f.FieldName);
    }
    const TIndexOptions options = index.Primary ? TIndexOptions(ixPrimary) : index.Unique ? TIndexOptions(ixUnique) : 0;
    // The index goes into both lists because CREATE TABLE and ALTER TABLE share this method.
    Table.AdvIndexDefs().Add(name, fields, options, false, desc, nocase);
    Table.RestructureIndexDefs().Add(name, fields, options, false, desc, nocase);
  }
}

// --- CREATE TABLE ----------------------------------------------------------------------------------

TORVDDLCreateTable::TORVDDLCreateTable(TORVLexer* Lexer, TORVDataSet* Query)
    : TORVDDLTableManipulation(Lexer, Query) {
  // Parsing happens in the constructor, so a command object that exists has passed its syntax
  // checks, and a bad statement raises before there is anything to run.
  Parse();
}

// Starts with the word before the table name current. IF NOT EXISTS is optional, and with or
// without it the table name is current when ParseTableNameToken is called.
void TORVDDLCreateTable::Parse() {
  GetCurrentToken();
  if (!GetNextToken()) throw EORVException(ORVErBlankSQLCommandInDDLCreateTableParse, kBlank);
  if (IsReservedWord(Token, rwIF)) {
    GetNextToken();
    if (!IsReservedWord(Token, rwNOT)) ExpectedError(ORVErCreateTableIfNotExpected, "NOT");
    GetNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) ExpectedError(ORVErTokenExpectedInDDLCreateTableParse, "EXISTS");
    GetNextToken();
    FCreateIfNotExists = true;
  }
  ParseTableNameToken(DatabaseName, TableName, InMemory, Password, TableAlias);
  ParseTableElementList();
  // The qualified call reaches the base check for trailing text; an unqualified Parse() would call
  // this method again.
  TORVDDLTableManipulation::Parse();
}

void TORVDDLCreateTable::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  const char kError[] = "Error creating table: '%s'";
  // Declared before the table, so it is destroyed after it. The other statements keep the same
  // order.
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVTable> table;
  bool exists = false;
  try {
    CreateInternalORVTable(Query, table, db, true);
    // A table whose existence cannot be read raises here: nothing is made
    // over it.
    exists = table->Exists();
  } catch (const Exception& e) {
    Wrap(ORVErCreatingTableInExecSQL, kError, e);
  }
  // Tested between the two try blocks, so that "already exists" reaches the caller under its own
  // code and is not wrapped as a creation error. With IF NOT EXISTS the statement ends here and
  // the existing table stays as it is.
  if (exists) {
    if (FCreateIfNotExists) return;
    throw EORVException(ORVErCannotCreateTableInExecSQL, "Cannot create table. Table '%s' already exists", {TableName});
  }
  try {
    AddIndexes(*table);
    table->CreateTable();
  } catch (const Exception& e) {
    Wrap(ORVErCreatingTableInExecSQL, kError, e);
  }
}

// --- DROP TABLE, TRUNCATE ----------------------------------------------------------------------------

TORVDDLDropTable::TORVDDLDropTable(TORVLexer* Lexer, TORVDataSet* Query) : TORVDDLTableManipulation(Lexer, Query) {
  Parse();
}

void TORVDDLDropTable::Parse() {
  GetCurrentToken();
  if (!GetNextToken()) throw EORVException(ORVErBlankSQLCommandInDDLDropTableParse, kBlank);
  // The IF EXISTS prefix is checked but leaves no flag behind, since ExecSQL accepts a missing
  // table either way.
  if (IsReservedWord(Token, rwIF)) {
    GetNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) ExpectedError(ORVErTokenExpectedInDDLDropTableParse, "EXISTS");
    GetNextToken();
  }
  ParseTableNameToken(DatabaseName, TableName, InMemory, Password, TableAlias);
  // Nothing may follow the table.
  if (GetCurrentToken()) TokenError(ORVErUnexpectedTokenFoundLineInParse, kUnexpectedToken);
}

void TORVDDLDropTable::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVTable> table;
  try {
    CreateInternalORVTable(Query, table, db, false);
    // A missing table is no error; one whose existence cannot be read is.
    if (table->Exists()) table->DeleteTable();
  } catch (const Exception& e) {
    Wrap(ORVErDroppingTable, "Error dropping table: '%s'", e);
  }
}

TORVDDLTruncateTable::TORVDDLTruncateTable(TORVLexer* Lexer, TORVDataSet* Query)
    : TORVDDLTableManipulation(Lexer, Query) {
  Parse();
}

void TORVDDLTruncateTable::Parse() {
  GetCurrentToken();
  if (!GetNextToken()) throw EORVException(ORVErBlankSQLCommandInDDLTruncateTableParse, kBlank);
  // TABLE is optional, but if it is there a name has to follow.
  if (IsReservedWord(Token, rwTABLE) && !GetNextToken())
    throw EORVException(ORVErBlankSQLCommandInDDLTruncateTableParse, kBlank);
  ParseTableNameToken(DatabaseName, TableName, InMemory, Password, TableAlias);
  if (GetCurrentToken()) TokenError(ORVErUnexpectedTokenFoundLineInParse, kUnexpectedToken);
}

void TORVDDLTruncateTable::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVTable> table;
  try {
    CreateInternalORVTable(Query, table, db, false);
    // There is no test for existence as there is in DROP TABLE; whatever this call raises is
    // reported as a truncation error.
    table->EmptyTable();
  } catch (const Exception& e) {
    Wrap(ORVErTruncatingTable, "Error truncating table: '%s'", e);
  }
}

// --- ALTER TABLE, RENAME TABLE -----------------------------------------------------------------------

TORVDDLAlterTable::TORVDDLAlterTable(TORVLexer* Lexer, TORVDataSet* Query, NoParse)
    : TORVDDLTableManipulation(Lexer, Query),
      DropColumnNamesList(std::make_unique<TStringList>()),
      RenameColumnOldNamesList(std::make_unique<TStringList>()),
      RenameColumnNewNamesList(std::make_unique<TStringList>()) {}

// Delegates to the constructor that does not parse and then parses. The split lets
// TORVDDLRenameTable reuse the members: a virtual call in a constructor runs this class's Parse,
// not the derived one, which would read RENAME TABLE with the wrong grammar.
TORVDDLAlterTable::TORVDDLAlterTable(TORVLexer* Lexer, TORVDataSet* Query)
    : TORVDDLAlterTable(Lexer, Query, NoParse{}) {
  Parse();
}

void TORVDDLAlterTable::Parse() {
  NewPassword.clear();
  NewEncrypted = false;
  GetCurrentToken();
  if (!GetNextToken()) throw EORVException(ORVErBlankSQLCommandInDDLAlterTableParse, kBlank);
  ParseTableNameToken(DatabaseName, TableName, InMemory, Password, TableAlias);
  if (Token.TokenType != tktReservedWord) TokenError(ORVErADDInDDLAlterTableParse, kAlterAction);
  const char kName[] = "Field name expected, but '%s' found at line %d, column %d";
  switch (Token.ReservedWord) {
    case rwADD:
    case rwMODIFY:
      // The type is taken from the token before the next read replaces it. The element list needs
      // its "(", so ADD and MODIFY accept columns only in parentheses.
      AlterType = Token.ReservedWord == rwADD ? atAdd : atModify;
      GetNextToken();
      ParseTableElementList();
      break;
    case rwDROP:
      // The word after DROP is "(" or COLUMN.
      AlterType = atDrop;
      // The first read lands on "(" or COLUMN and the second on the first column name, where
      // ParseColumnList takes over.
      GetNextToken();
      GetNextToken();
      ParseColumnList(DropColumnNamesList);
      break;
    case rwRENAME:
      GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseTableElementList, kName);
      // TO directly after RENAME means the table itself is renamed. Otherwise the form is RENAME
      // [COLUMN] old TO new.
      if (IsReservedWord(Token, rwTO)) {
        AlterType = atRenameTable;
        GetNextToken(ORVNameKeywordOrParamTokens, ORVErTableNameExpected,
                     "Table name expected, but '%s' found at line %d, column %d");
        NewTableName = TokenName();
      } else {
        AlterType = atRenameColumn;
        if (IsReservedWord(Token, rwCOLUMN))
          GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseTableElementList, kName);
        // The old and new names go into two lists that are matched by position; this grammar puts
        // one entry in each, and Alter reads entry 0.
        RenameColumnOldNamesList->Add(TokenName());
        GetNextToken();
        if (!IsReservedWord(Token, rwTO)) ExpectedError(ORVErTokenExpectedInDDLAlterTableParse, "TO");
        GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseTableElementList, kName);
        RenameColumnNewNamesList->Add(TokenName());
      }
      break;
    default:
      TokenError(ORVErParseRename, kAlterAction);
  }
}

void TORVDDLAlterTable::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVTable> table;
  try {
    CreateInternalORVTable(Query, table, db, false);
    // Errors raised inside Alter, such as a duplicate column or a failed restructure, are wrapped
    // as well and appear within the altering message.
    Alter(*table);
  } catch (const Exception& e) {
    Wrap(ORVErAlteringTable, "Error altering table: '%s'", e);
  }
}

// Both renames act on the table directly and return. The other kinds edit the restructure lists
// first and touch the table only in the final RestructureTable call, so an error raised before it
// leaves the stored table unchanged.
void TORVDDLAlterTable::Alter(TORVTable& Table) {
  if (AlterType == atRenameTable) {
    Table.RenameTable(NewTableName);
    return;
  }
  if (AlterType == atRenameColumn) {
    Table.RenameField(RenameColumnOldNamesList->Strings(0), RenameColumnNewNamesList->Strings(0));
    return;
  }
  // The restructure lists start as the table's current structure.
  Table.FieldDefs().Update();
  Table.IndexDefs().Update();
  // A reference to the table's own list, so the edits below are what RestructureTable works from.
  TORVAdvFieldDefs& fields = Table.RestructureFieldDefs();
  switch (AlterType) {
    case atAdd:
      for (const auto& def : SQLFieldDefs.List) {
        if (fields.Find(def->FieldName)) {
          // Skips this column only; the remaining columns and the indexes of the same statement
          // are still added.
          if (def->CreateIfNotExists) continue;
          throw EORVException(ORVErFieldNameAlreadyExists, "A field with the name '%s' already exists",
                              {def->FieldName});
        }
        FillAdvFieldDef(*fields.AddFieldDef(), *def);
      }
      AddIndexes(Table);
      break;
    case atDrop:
      for (int i = 0; i < DropColumnNamesList->Count(); ++i) fields.DeleteFieldDef(DropColumnNamesList->Strings(i));
      break;
    case atModify:
      for (const auto& def : SQLFieldDefs.List) {
        // The existing definition is changed in place, so whatever the statement does not mention
        // keeps its current value.
        TORVAdvFieldDef* existing = fields.Find(def->FieldName);
        if (!existing) throw EORVException(ORVErFieldNotFoundInAlter, "Field '%s' not found", {def->FieldName});
        FillAdvFieldDef(*existing, *def);
      }
      AddIndexes(Table);
      break;
    // The rename kinds have already returned above.
    default:
      break;
  }
  std::string log;
  // Failure comes back as false with the details in the log, so it is turned into an exception
  // here for ExecSQL to wrap.
  if (!Table.RestructureTable(log))
    throw EORVException(ORVErRestructureTableError, "Restructure table error: '%s'", {log});
}

// Skips the ALTER TABLE parser and runs this class's own. Execution is inherited: with AlterType
// set to atRenameTable, ExecSQL and Alter take the rename path.
TORVDDLRenameTable::TORVDDLRenameTable(TORVLexer* Lexer, TORVDataSet* Query)
    : TORVDDLAlterTable(Lexer, Query, NoParse{}) {
  Parse();
}

void TORVDDLRenameTable::Parse() {
  // Unlike the other table statements, this one starts with the table name already current, so
  // nothing is skipped first.
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInDDLRenameTableParse, kBlank);
  ParseTableNameToken(DatabaseName, TableName, InMemory, Password, TableAlias);
  if (!IsReservedWord(Token, rwTO)) ExpectedError(ORVErTokenExpectedInDDLRenameTableParse, "TO");
  GetNextToken(ORVNameKeywordOrParamTokens, ORVErTableNameExpected,
               "Table name expected, but '%s' found at line %d, column %d");
  NewTableName = TokenName();
  AlterType = atRenameTable;
}

// --- CREATE INDEX, DROP INDEX ------------------------------------------------------------------------

TORVDDLCreateIndex::TORVDDLCreateIndex(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) {
  Parse();
}

// Starts on UNIQUE or on the word before the index name. Without UNIQUE that word is not tested
// here; the next read goes straight to the name.
void TORVDDLCreateIndex::Parse() {
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInDDLCreateIndexParse, kBlank);
  if (IsReservedWord(Token, rwUNIQUE)) {
    Unique = true;
    GetNextToken(TokenTypes({tktReservedWord}), ORVErKeywordExpectedAfterUnique, kIndexKeyword);
    if (!IsReservedWord(Token, rwINDEX)) TokenError(ORVErIndexKeywordExpectedAfterUnique, kIndexKeyword);
  }
  GetNextToken(ORVNameOrKeywordTokens, ORVErIndexNameExpected, kIndexName);
  IndexName = TokenName();
  const char kOn[] = "'ON' keyword expected, but '%s' found at line %d, column %d";
  GetNextToken(TokenTypes({tktReservedWord}), ORVErKeywordExpectedAfterIndexName, kOn);
  if (!IsReservedWord(Token, rwON)) TokenError(ORVErOnKeywordExpected, kOn);
  GetNextToken();
  ParseTableNameToken(DatabaseFileName, TableName, InMemory, Password, TableAlias);
  if (Token.TokenType != tktLeftParenthesis)
    TokenError(ORVErErrorInDDLCreateIndexParse, "'(' symbol expected, but '%s' found at line %d, column %d");
  do {
    GetNextToken(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParseIndexFields, kFieldNameExpected);
    // A PASSWORD entry may stand among the columns. It replaces a password read with the table
    // name and adds no column to the index.
    if (IsReservedWord(Token, rwPASSWORD)) {
      GetNextToken(ORVQuotedTextTokens, ORVErQuotedPasswordExpectedInDDLCreateIndexParse, kQuotedPassword);
      Password = TokenName();
      GetNextToken(TokenTypes({tktRightParenthesis, tktComma}), ORVErSymbolExpectedInDDLCreateIndexParse,
                   kCloseOrComma);
      // In a do-while loop this jumps to the condition, which is right here: the current token is
      // already "," or ")", so the loop goes on or ends as it does after a column.
      continue;
    }
    TORVIndexField field{TokenName(), false, false};
    // Reads up to the "," or ")" that ends the column. Direction and case words may come in either
    // order, the last one wins, and other tokens are passed over. Running out of text is an error,
    // as the list would be left open.
    for (;;) {
      const TToken last = Token;
      if (!GetNextToken())
        throw EORVException(ORVErUnexpectedEndSQLCommandFoundInDDLCreateIndexParse, kUnexpectedEnd,
                            {last.LineNum, last.ColumnNum});
      if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis) break;
      if (IsReservedWord(Token, rwASC) || IsReservedWord(Token, rwDESC)) field.desc = IsReservedWord(Token, rwDESC);
      if (IsReservedWord(Token, rwCASE) || IsReservedWord(Token, rwNOCASE))
        field.nocase = IsReservedWord(Token, rwNOCASE);
    }
    ORVIndexFields.push_back(std::move(field));
  } while (Token.TokenType != tktRightParenthesis);
}

void TORVDDLCreateIndex::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  std::string fields, desc, nocase;
  auto join = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ";") + item; };
  // For (A DESC, B) this gives "A;B" as the columns, "A" as the descending ones and an empty list
  // of case-insensitive ones.
  for (const TORVIndexField& f : ORVIndexFields) {
    join(fields, f.FieldName);
    if (f.desc) join(desc, f.FieldName);
    if (f.nocase) join(nocase, f.FieldName);
  }
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVTable> table;
  CreateDbAndTableComponents(Query, DatabaseFileName, TableName, Password, InMemory, table, db);
  // The table is opened for the change and closed after it. If AddIndex raises, Close is skipped
  // and the unique_ptr destroys the table; the error goes to the caller unwrapped, unlike in the
  // table statements.
  table->Open();
  table->AddIndex(IndexName, fields, Unique ? TIndexOptions(ixUnique) : 0, desc, nocase);
  table->Close();
}

TORVDDLDropIndex::TORVDDLDropIndex(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) {
  Parse();
}

// Reads [MEMORY] [database.]table.index [PASSWORD "text"], starting on the word before it. The
// parts can be told apart only by their number, so the names are collected first and assigned
// afterwards.
void TORVDDLDropIndex::Parse() {
  GetCurrentToken();
  const TToken keyword = Token;
  if (!GetNextToken())
    throw EORVException(ORVErDropIndexEndsEarly, kUnexpectedEnd, {keyword.LineNum, keyword.ColumnNum});
  const char kTable[] = "Table name expected, but '%s' found at line %d, column %d";
  if (IsReservedWord(Token, rwMEMORY)) {
    InMemory = true;
    GetNextToken(ORVNameKeywordOrParamTokens, ORVErTableNameAfterPrefixExpected, kTable);
  }
  if (!IsTokenIn(Token, ORVNameKeywordOrParamTokens)) TokenError(ORVErTableNameExpected, kTable);
  const TToken first = Token;
  std::vector<std::string> names{TokenName()};
  // The read comes first in the condition, so the token after the last name is current however the
  // loop ends; the PASSWORD test below relies on that. Three names are the limit.
  while (GetNextToken() && Token.TokenType == tktDot && names.size() < 3) {
    const TToken dot = Token;
    if (!GetNextToken())
      throw EORVException(ORVErDropIndexNameExpectedAfterDot, kUnexpectedEnd, {dot.LineNum, dot.ColumnNum});
    if (!IsTokenIn(Token, ORVNameKeywordOrParamTokens)) TokenError(ORVErDropIndexNameExpectedAfterDot, kIndexName);
    names.push_back(TokenName());
  }
  if (names.size() == 1) {
    // The index alone: its table is missing.
    throw EORVException(ORVErNotSupported, kTable, {names[0], first.LineNum, first.ColumnNum});
  }
  // Counted from the end, since the database is the optional part. For d.t.i the index is i, the
  // table t and the database d; for t.i the database name is left as it was.
  IndexName = names.back();
  TableName = names[names.size() - 2];
  if (names.size() == 3) DatabaseFileName = names[0];
  if (IsReservedWord(Token, rwPASSWORD)) {
    GetNextToken(ORVQuotedTextTokens, ORVErQuotedPasswordExpectedInDDLDropIndexParse, kQuotedPassword);
    Password = TokenName();
    GetNextToken();
  }
}

void TORVDDLDropIndex::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVTable> table;
  CreateDbAndTableComponents(Query, DatabaseFileName, TableName, Password, InMemory, table, db);
  // The same order as in CREATE INDEX: open, change, close, with errors passed on unwrapped.
  table->Open();
  table->DeleteIndex(IndexName);
  table->Close();
}
