/*
 * Checks the expression parser and evaluator by running short texts through them and comparing the
 * results as printed text, record numbers or error codes. Ours and Sqlite each reduce one
 * expression to a string, so one table can set them side by side; other tables hold literal
 * expected results, and rounding is checked against a Python process. An expression parses from a
 * lexer on which GetNextCommand has been called, and GetValue then evaluates the tree. Tests over
 * fields go through the catalogue table instead, whose Filter parses a text and names the records
 * that match. Two tests at the lower level hold the inline ASCII equality against the general
 * variant comparison.
 */
#include "db/query/ORVExpressions.h"
#include "db/query/ORVExpressionsCursor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "db/core/ORVExcept.h"
#include "db/query/tests/QueryTestTable.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::Catalogue;
using query_test::Table;
using query_test::CodeOf;

// Value text as sqlite prints it: Booleans as 1 / 0, null as "NULL".
std::string Text(const TORVVariant* v) {
  // A missing variant and a null one print alike, so the result of GetValue can be passed in
  // without a check.
  if (!v || v->IsNull()) return "NULL";
  if (v->DataType() == bftLogical) return v->GetDataAsBoolean() ? "1" : "0";
  if (v->DataType() == bftDouble) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.15g", v->GetDataAsDouble());
    std::string s = buf;
    // "%.15g" drops a fraction of zero, while sqlite prints it: 1.5 * 4 comes out as "6" and has
    // to become "6.0" to match. Text that already has a point or an exponent stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  }
  return v->GetDataAsAnsiString();
}

// Parses the first command of the text and evaluates it with no record assigned, so the text may
// hold constants only. The caller picks the entry point of the grammar: "1 < 2" needs the Boolean
// one, "1 + 2 * 3" the value one.
std::string Ours(const std::string& text, bool condition) {
  TORVExpression e;
  TORVLexer lexer(text, nullptr, false);
  EXPECT_TRUE(lexer.GetNextCommand());
  if (condition) e.ParseForBooleanExpression(&lexer);
  else e.ParseForValueExpression(&lexer);
  TToken rest;
  // No current token means that the parser used up the whole command. A parse that stops early
  // could still give the right value, so it is reported here with the place where it stopped.
  EXPECT_FALSE(lexer.GetCurrentToken(rest)) << text << ": tokens left at " << rest.Text;
  // True keeps a null result as null; with false it would come back as False and print "0" instead
  // of "NULL".
  return Text(e.GetValue(true));
}

// Evaluates the text as a one-column SELECT in a fresh in-memory database. Returns "error" when
// the statement does not compile or gives no row, so callers must rule that word out before
// comparing.
std::string Sqlite(const std::string& text) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out = "error";
  if (sqlite3_prepare_v2(db, ("SELECT " + text).c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    // The text pointer is null for an SQL NULL, so the type decides before a string is built from
    // it. The text is copied into the result here because finalizing the statement frees it.
    out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(t);
  }
  // Finalizing a null statement does nothing, so a failed prepare can take the same way out. The
  // statement has to go before the close, since sqlite3_close refuses while one is still open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Where the dialects agree, sqlite gives the expected value; `sqlite` holds
// its spelling when it differs from ours.
TEST(ORVExpressionsTest, GoldenTableAgainstSqlite) {
  struct Case {
    const char* ours;
    const char* sqlite;  // null: the same text
    // True parses the text as a Boolean expression, false as a value expression.
    bool condition;
  } cases[] = {
      {"1 + 2 * 3", nullptr, false},
      {"10 - 2 - 3", nullptr, false},
      {"(1 + 2) * 3", nullptr, false},
      {"7 / 2", nullptr, false},
      {"-7 / 2", nullptr, false},
      {"- (3 - 5)", nullptr, false},
      {"1.5 * 4", nullptr, false},
      {"2147483646 + 1", nullptr, false},
      {"3000000000 * 3", nullptr, false},
      {"ABS(-4)", nullptr, false},
      {"POWER(2, 10)", nullptr, false},
      {"SQRT(16)", nullptr, false},
      {"SIGN(-0.5)", nullptr, false},
      {"UPPER('abc')", nullptr, false},
      {"LOWER('ABC')", nullptr, false},
      {"TRIM('  ab  ')", nullptr, false},
      {"LTRIM('  ab  ')", nullptr, false},
      {"RTRIM('  ab  ')", nullptr, false},
      {"LENGTH('abcd')", nullptr, false},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "substr('abcdef', 2, 3)", false},
      {"SUBSTRING('abcdef', 3)", "substr('abcdef', 3)", false},
      {"POS('b', 'abc')", "instr('abc', 'b')", false},
      {"POSITION('B' IN 'abc')", "instr('abc', 'B')", false},
      {"'ab' || 'cd'", nullptr, false},
      {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", nullptr, false},
      {"CASE WHEN 1 > 2 THEN 'a' ELSE 'b' END", nullptr, false},
      {"CASE WHEN 1 > 2 THEN 'a' END", nullptr, false},
      {"COALESCE(NULL, 3, 4)", nullptr, false},
      {"COALESCE(NULL, NULL)", nullptr, false},
      {"CAST(42 AS VARCHAR)", "CAST(42 AS TEXT)", false},
      {"CAST('12' AS INTEGER) + 1", nullptr, false},
      {"1 < 2", nullptr, true},
      {"'abc' < 'abd'", nullptr, true},
      {"2 = 2 AND 3 > 4", nullptr, true},
      {"2 = 2 OR 3 > 4", nullptr, true},
      {"NOT 1 = 2", nullptr, true},
      {"2 BETWEEN 1 AND 3", nullptr, true},
      {"5 NOT BETWEEN 1 AND 3", nullptr, true},
      {"3 IN (1, 2, 3)", nullptr, true},
      {"4 NOT IN (1, 2, 3)", nullptr, true},
      {"'abc' LIKE 'a%'", nullptr, true},
      {"'abc' LIKE 'a_c'", nullptr, true},
      {"'abcd' LIKE 'a_c%'", nullptr, true},
      {"'ABC' LIKE 'abc'", nullptr, true},
      {"'a%b' LIKE 'a!%b' ESCAPE '!'", nullptr, true},
      {"'a' NOT LIKE 'b%'", nullptr, true},
      {"(1 = 1) AND ((2 = 2) OR (3 = 4))", nullptr, true},
  };
  for (const Case& c : cases) {
    const std::string expected = Sqlite(c.sqlite ? c.sqlite : c.ours);
    // Stops at a row that sqlite rejects, so that a mistyped row is not reported as a wrong value
    // of ours.
    ASSERT_NE(expected, "error") << c.ours;
    EXPECT_EQ(Ours(c.ours, c.condition), expected) << c.ours;
  }
}

// Where this dialect differs from sqlite, by design.
TEST(ORVExpressionsTest, DialectTable) {
  struct Case {
    const char* text;
    bool condition;
    // The text that Text gives, which also shows the type: ROUND(2.5) must print "2", so it is not
    // a double, while ROUND(125, -1, HALFUP) prints "130.0" and is one.
    const char* expected;
  } cases[] = {
      {"'ab' || NULL || 'cd'", false, "abcd"},     // a null operand counts as empty
      {"NULL || NULL", false, "NULL"},
      {"LENGTH(NULL)", false, "0"},
      {"TRIM('   ')", false, "NULL"},              // the empty text is null
      {"ROUND(2.5)", false, "2"},                  // half-even, an integer
      {"ROUND(3.5)", false, "4"},
      {"ROUND(-2.5)", false, "-2"},
      {"ROUND(125, -1, HALFUP)", false, "130.0"},
      {"CEIL(1.2)", false, "2"},
      {"FLOOR(-1.2)", false, "-2"},
      {"SQR(3)", false, "9"},
      {"'b' IN ('A', 'B')", true, "1"},            // IN ignores case
      {"5 IN (1, NULL)", true, "0"},
      {"NULL IN (1)", true, "NULL"},
      {"2 IN (1 2 3)", true, "1"},
      {"NULL = 1", true, "0"},                     // comparisons are never null
      {"NOT (NULL = 1)", true, "1"},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", false, "1"},
      {"CASE 'a' WHEN 'A' THEN 1 END", false, "1"},
      {"SUBSTRING('abc', 5, 2)", false, "NULL"},
      {"CAST('abcdef' AS CHAR(3))", false, "abc"},
      {"SUBSTRING('äbc', 2, 1)", false, "b"},          // positions and lengths count characters
      {"SUBSTRING('aäbc' FROM 2 FOR 2)", false, "äb"},
      {"CAST('äbcdef' AS CHAR(3))", false, "äbc"},
      {"CAST('abcä' AS CHAR(4))", false, "abcä"},
      {"1 || 2", false, "12"},
      {"EXTRACT(MONTH FROM DATE '2024-03-05')", false, "3"},
      {"EXTRACT(DAY FROM (DATE '2024-01-01' + 1))", false, "2"},  // date arithmetic, not text
      {"EXTRACT(HOUR FROM TIMESTAMP '2024-03-05 14:30:00')", false, "14"},
      {"TOSTRING(DATE '2024-03-05', 'DD.MM.YYYY')", false, "05.03.2024"},
      {"LENGTH(MIMETOBIN(''))", false, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ours(c.text, c.condition), c.expected) << c.text;
}

// ROUND's nine modes against Python's decimal module, on the decimal text
// of each value (a value stored just beside a half counts as the half).
TEST(ORVExpressionsTest, RoundModesAgainstPythonDecimal) {
  // Holds exact halves of both signs and values whose binary form lies just beside a half. 2.675
  // is stored slightly below its text, yet HALFUP to two digits must give 2.68 as it does in
  // decimal.
  const char* values[] = {"2.5", "-2.5", "3.5", "2.675", "-2.675", "1.005", "125", "-125", "0.5", "1234.5678", "-0.45"};
  // Zero or more digits count places after the point; -1 rounds to tens. 125 is then a tie between
  // 120 and 130, which HALFEVEN takes to 120 and HALFUP to 130.
  const int digits[] = {0, 1, 2, -1};
  const char* modes[] = {"HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP", "RNDNEG", "RNDPOS", "RNDDOWN", "RNDUP"};
  // Python's decimal module has no HALFPOS or HALFNEG, so the script picks one of its own modes by
  // the sign. For -2.5 to no digits, HALFPOS becomes HALFDOWN and gives -2, while HALFNEG becomes
  // HALFUP and gives -3.
  std::string script =
      "from decimal import *\n"
      "import sys\n"
      "def r(v, d, m):\n"
      "  x = Decimal(v); q = Decimal(1).scaleb(-d)\n"
      "  if m == 'HALFPOS': m = 'HALFUP' if x >= 0 else 'HALFDOWN'\n"
      "  if m == 'HALFNEG': m = 'HALFDOWN' if x >= 0 else 'HALFUP'\n"
      "  mode = {'HALFEVEN': ROUND_HALF_EVEN, 'HALFDOWN': ROUND_HALF_DOWN, 'HALFUP': ROUND_HALF_UP,\n"
      "          'RNDNEG': ROUND_FLOOR, 'RNDPOS': ROUND_CEILING, 'RNDDOWN': ROUND_DOWN, 'RNDUP': ROUND_UP}[m]\n"
      "  return float(x.quantize(q, rounding=mode))\n"
      "for line in sys.stdin:\n"
      "  v, d, m = line.split()\n"
      "  print(repr(r(v, int(d), m)))\n";
  std::string input;
  // The answers come back as bare numbers, one a line, so the reading loops below must run over
  // values, digits and modes in this same order. There are 11 * 4 * 9 = 396 cases.
  for (const char* v : values)
    for (int d : digits)
      for (const char* m : modes) input += std::string(v) + " " + std::to_string(d) + " " + m + "\n";
  kv58test::TempDir dir;
  const std::string scriptPath = dir / "round_oracle.py", inputPath = dir / "round_cases.txt";
  kv58test::WriteFile(scriptPath, script);
  kv58test::WriteFile(inputPath, input);
  // A pipe opened with "r" carries only the output, so the cases reach the script through a
  // redirected file. One process answers all of them, which spares starting Python for each case.
  FILE* pipe = popen(("/usr/bin/python3 " + kv58test::ShellQuote(scriptPath) + " < " + kv58test::ShellQuote(inputPath)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  for (const char* v : values)
    for (int d : digits)
      for (const char* m : modes) {
        char line[64] = {0};
        // popen succeeds as soon as the shell starts, even if Python then does not. A missing
        // interpreter or a script that breaks off shows up here, as a line that never comes.
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        const double expected = std::stod(line);
        const std::string text = std::string("ROUND(") + v + ", " + std::to_string(d) + ", " + m + ")";
        const double ours = std::stod(Ours(text, false));
        // The tolerance grows with the value but never falls below 1e-9: for 1234.57 it is about
        // 1.2e-6. Comparing numbers rather than text also lets Python's "-0.0", its answer for
        // -0.45 to no digits under HALFEVEN, equal a plain zero.
        EXPECT_NEAR(ours, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << text;
      }
  pclose(pipe);
}

// Looks at the parsed tree itself, since a wrong shape can still give the right value.
TEST(ORVExpressionsTest, Shapes) {
  TORVExpression e;
  // Each call parses into the same expression, which owns the tree, so a returned root is to be
  // used before the next call. The lexer is gone by then; the nodes must not depend on it.
  auto parse = [&](const std::string& text) {
    TORVLexer lexer(text, nullptr, false);
    lexer.GetNextCommand();
    e.ParseForBooleanExpression(&lexer);
    return e.FRootExprNode.get();
  };
  // AND binds tighter than OR, so the OR is the root and the AND its second child.
  TORVExprNode* root = parse("1 = 1 OR 2 = 2 AND 3 = 3");
  EXPECT_EQ(root->Operator, doOR);
  EXPECT_EQ(root->Children[1]->Operator, doAND);
  root = parse("(1 = 1 AND 2 = 2) AND 3 = 3");
  EXPECT_EQ(root->Operator, doAND);
  EXPECT_EQ(root->Children.size(), 3u);  // nested ANDs are flattened
  // IS FALSE has no operator of its own in the tree: it becomes a NOT at the root.
  root = parse("1 = 1 IS FALSE");
  EXPECT_EQ(root->Operator, doNOT);
  root = parse("'abc' LIKE 'ab%'");
  EXPECT_EQ(root->Operator, doEQ);  // a prefix comparison
  EXPECT_TRUE(root->FPartialKey);
  root = parse("'abc' LIKE 'a_%'");
  EXPECT_EQ(root->Operator, doLIKE);  // "_" is no prefix
  // With nothing before the percent sign there is no prefix to compare, so this stays a LIKE.
  root = parse("'abc' LIKE '%'");
  EXPECT_EQ(root->Operator, doLIKE);

  TORVExpression v;
  // Both numbers are read from one lexer: the first parse stops in front of the second number and
  // the next call goes on there. 2147483647 would still fit 32 bits, but the literal is already
  // typed as 64-bit; 2147483646 is the last one that is not.
  TORVLexer lexer("2147483646 2147483647", nullptr, false);
  lexer.GetNextCommand();
  v.ParseForValueExpression(&lexer);
  EXPECT_EQ(v.FRootExprNode->GetDataValue().DataType(), bftSignedInt32);
  v.ParseForValueExpression(&lexer);
  EXPECT_EQ(v.FRootExprNode->GetDataValue().DataType(), bftSignedInt64);

  // The whole text must be one expression. "1;2" holds a second command and "1 2" leaves a token
  // over, and both are refused by the return value, not by an exception.
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1;2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1 2"));
  EXPECT_TRUE(e.ParseForDefaultValueExpression("1+2"));
  auto text = [](const char* s) {
    TORVVariant v(bftVarchar);
    v.SetDataAsAnsiString(s);
    return query::IsNonConstantExpression(v);
  };
  // A lone number, an unknown name and the unfinished "1 +" all count as plain text, and none of
  // them lets an error out. Only text that parses and has something to work out, such as "1 + 2"
  // or SYSDATE, gives true.
  EXPECT_FALSE(text("123"));
  EXPECT_FALSE(text("nosuchfield"));
  EXPECT_FALSE(text("1 +"));
  EXPECT_TRUE(text("1 + 2"));
  EXPECT_TRUE(text("SYSDATE"));
}

TEST(ORVExpressionsTest, FiltersOverRecords) {
  Table t = Catalogue();
  struct Case {
    const char* filter;
    // With no options set, text compares case-sensitively and a trailing star is an ordinary
    // character. 'AB*' therefore finds nothing by default, record 3 with PartialKey, and records 3
    // and 5 when case is ignored as well.
    TORVParseOptions options;
    // The numbers of the matching records, counted from 1 and joined by commas; empty when none
    // match.
    const char* rows;
  } cases[] = {
      {"DEALCODE = '0000000000'", {}, "1,4"},
      {"DEALCODE <> '0000000000'", {}, "2,3,5"},    // a null field is no code
      {"DEALCODE = 'AB00000000'", {}, ""},
      {"DEALCODE = 'AB00000000'", {.CaseInsensitive = true}, "5"},
      {"VIEWNAME = 'AB*'", {.PartialKey = true}, "3"},
      {"VIEWNAME = 'Ab*'", {.CaseInsensitive = true, .PartialKey = true}, "3,5"},
      {"VIEWNAME = 'AB*'", {}, ""},
      {"VIEWNAME = ''", {}, "4"},                    // the empty text is null
      {"VIEWNAME <> ''", {}, "1,2,3,5"},
      {"VIEWNAME IS NULL", {}, "4"},
      {"AGE > 10", {}, "2,4"},
      {"NOT (AGE > 10)", {}, "1,3,5"},               // a null age fails both
      {"AGE = 5.5", {}, ""},
      {"AGE BETWEEN -5 AND 5", {}, "1,5"},
      {"VIEWNAME LIKE 's%'", {}, "2"},
      {"VIEWNAME LIKE 's%'", {.CaseInsensitive = true}, "1,2"},
      {"UPPER(VIEWNAME) = 'SONG A'", {}, "1"},
      {"AGE * 2 + 1 = 11 OR [VIEWNAME] = 'Abc'", {}, "1,5"},
      {"DEALCODE = '0000000000'; garbage", {}, "1,4"},  // the first command only
  };
  for (const Case& c : cases) EXPECT_EQ(t.Filter(c.filter, c.options), c.rows) << c.filter;
}

// A literal that begins with a zero byte reads as empty text, also where a
// trailing star would make it a partial key.
TEST(ORVExpressionsTest, LiteralBeginningWithAZeroByte) {
  Table t = Catalogue();
  for (bool partial : {false, true})
    EXPECT_EQ(t.Filter(std::string("VIEWNAME>'\0'", 13), {.PartialKey = partial}), "1,2,3,5") << partial;
  // Empty text against a number: the conversion error, not a crash.
  EXPECT_EQ(CodeOf([&] { t.Filter(std::string("'\0'>0", 6), {.PartialKey = true}); }), ORVErInvalidNumericSymbolLine);
}

TEST(ORVExpressionsTest, Locate) {
  Table t = Catalogue();
  TORVExpression e;
  // The field name is given in lower case and the key in upper case, and the record is still
  // found.
  e.ParseForLocate(&t, "viewname", Variant(std::string("SONG B")), {.CaseInsensitive = true});
  EXPECT_EQ(t.Filter(e), "2");
  // Names separated by semicolons pair up with the array's values by position. Each pair gives one
  // comparison, and an AND joins them.
  e.ParseForLocate(&t, "DEALCODE;AGE", VarArrayOf({Variant(std::string("0000000000")), Variant(300)}), {});
  EXPECT_EQ(e.FRootExprNode->Operator, doAND);
  EXPECT_EQ(t.Filter(e), "4");
  e.ParseForLocate(&t, "AGE", Variant::Null(), {});
  EXPECT_EQ(t.Filter(e), "3");  // a null key finds the null field
  std::string message;
  // Two names against a single value: the counts must agree before the pairs can be formed, and
  // the message gives both.
  EXPECT_EQ(CodeOf([&] { e.ParseForLocate(&t, "A;B", Variant(1), {}); }, &message), ORVErCountFieldNames);
  EXPECT_EQ(message, "Count of FieldNames (2) does not equal counts of KeyValues (1) - Native error: 30112");
  // An expression that has parsed nothing has no value, and GetResult raises an error for it. That
  // differs from a parsed expression whose value is null, for which NullResults expects false.
  EXPECT_EQ(CodeOf([&] { TORVExpression().GetResult(); }), ORVErValueNullInGetResult);

  // A wide constant compared with an 8-bit field is made 8-bit.
  TORVVariant wide(bftWideVarchar);
  wide.SetDataAsWideString(u"Abc");
  e.ParseForIsAnyRecordMatchCondition(&t, "VIEWNAME", doEQ, wide);
  EXPECT_EQ(e.FRootExprNode->Children[1]->GetDataValue().DataType(), bftVarchar);
  EXPECT_EQ(t.Filter(e), "5");
}

// The inline equality ignoring case agrees with the general comparison
// wherever it answers, on fields with bytes after their terminator and on
// texts past ASCII, where it must hand over rather than answer. (It never
// reads past a field's size; the general comparison relies on the
// terminator a record's string field always holds.)
TEST(ORVExpressionsTest, AsciiEqualityIgnoringCaseAgreesWithTheGeneralComparison) {
  struct Case {
    std::string a;
    size_t sizeA;  // the field's size; the bytes past the text are 'x'
    std::string b;
    // Holds no value where the inline function must leave the answer to the general comparison.
    std::optional<bool> fast;
  };
  const Case cases[] = {
      {"Artist 001 - Title 0001", 1025, "ARTIST 001 - TITLE 0001", true},
      {"Artist 001 - Title 0001", 1025, "ARTIST 001 - TITLE 0002", false},
      {"Artist 001 - Title 0001", 1025, "ARTIST 001 - TITLE 000", false},
      {"abc", 8, "ABCD", false},
      {"abcd", 5, "ABCD", true},
      {"", 4, "a", false},
      {"@[`{", 8, "`{@[", false},    // the neighbours of the letters do not fold
      {"a_z", 8, "A_Z", true},
      {"mp3 \x7f", 8, "MP3 \x7f", true},
      {"abc", 8, "ABD\xc3\xa4", false},  // differs before the first non-ASCII byte
      {"\xc3\x84rger", 16, "\xc3\xa4RGER", std::nullopt},
      {"Stra\xc3\x9f" "e", 16, "STRASSE", std::nullopt},
      {"abc\xc3\xa4", 16, "ABC", std::nullopt},  // the longer one goes on past ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // The field needs room for the text and its zero byte; "abcd" in 5 bytes is the tightest row.
    ASSERT_LT(c.a.size(), c.sizeA);
    std::string field(c.sizeA, 'x');
    // Copies the text with its terminator over the filler, so "abc" in 8 bytes becomes "abc", a
    // zero and four 'x'. A comparison that ran on past the zero would meet the 'x' bytes and
    // answer wrongly.
    field.replace(0, c.a.size() + 1, c.a.c_str(), c.a.size() + 1);
    const auto fast = query::EqualAsciiIgnoringCase(field.data(), c.sizeA, c.b.data(), c.b.size());
    EXPECT_EQ(fast, c.fast);
    TORVVariant left, right;
    left.SetData(field.data(), static_cast<std::int32_t>(c.sizeA), bftVarchar, true);
    right.SetDataAsAnsiString(c.b);
    const bool general = left.Compare(right, false, true, false) == cmprEqual;
    // Where the inline function gives no answer there is nothing to hold against the general one;
    // such rows only check that it stands aside.
    if (fast) {
      EXPECT_EQ(*fast, general);
    }
  }
}

// The comparison takes eight bytes at a time where both texts have them:
// the byte that decides (a difference, the end of both, a byte past
// ASCII) is found at every position of a word, in the tail after the last
// whole word and past a field's size.
TEST(ORVExpressionsTest, AsciiEqualityIgnoringCaseDecidesAtEveryPosition) {
  // Holds the four characters next to the letter ranges, '@', '[', '`' and '{', which must not
  // fold. They all lie in the first 12 bytes, so the longer prefixes below include them.
  const std::string letters = "Artist 0@[`{z - Title Zebra 0123456789";
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  auto general = [](const std::string& field, const std::string& b) {
    TORVVariant left, right;
    left.SetData(field.data(), static_cast<std::int32_t>(field.size()), bftVarchar, true);
    right.SetDataAsAnsiString(b);
    return left.Compare(right, false, true, false) == cmprEqual;
  };
  // The lengths run from less than one word of eight bytes to two words and a tail of three (19 =
  // 8 + 8 + 3), so every position in a word and in the tail gets its turn.
  for (std::size_t len = 1; len <= 19; ++len) {
    const std::string a = letters.substr(0, len);
    // With a pad of 1 the field ends right at the terminator; with 9 another eight filler bytes
    // follow it.
    for (const std::size_t pad : {std::size_t{1}, std::size_t{9}}) {
      std::string field(len + pad, 'x');
      field.replace(0, len + 1, a.c_str(), len + 1);
      // len: one byte longer; len + 1: the same; else that byte differs.
      for (std::size_t change = 0; change <= len + 1; ++change) {
        std::string b = upper(a);
        // Position 7 of the text is itself '0', so it gets '1' there; otherwise the changed byte
        // would be equal after all.
        if (change < len) b[change] = b[change] == '0' ? '1' : '0';
        if (change == len) b += 'q';
        SCOPED_TRACE(a + " / " + b);
        const auto fast = query::EqualAsciiIgnoringCase(field.data(), field.size(), b.data(), b.size());
        // All bytes are ASCII here, so the function has no reason to stand aside.
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(*fast, general(field, b));
        // For "Art", changes 0 to 2 alter a byte, 3 gives "ARTq" and 4 leaves "ART". Only the last
        // is equal, which is change > len.
        EXPECT_EQ(*fast, change > len);
        // A byte past ASCII in both at `at`: only the general comparison
        // can tell when it comes before the difference (or the end).
        for (std::size_t at = 0; at < len; ++at) {
          // Writing the same byte into both texts here would wipe out the difference being tested.
          if (at == change) continue;
          std::string fieldHigh = field, bHigh = b;
          fieldHigh[at] = bHigh[at] = '\xc3';
          // The position where an ASCII answer falls: the changed byte, or len where at least one
          // text ends. With len 5 and change 2, a high byte at 1 comes first and leaves no answer,
          // while one at 4 comes too late to matter.
          const std::size_t decides = std::min(change, len);
          const auto high =
              query::EqualAsciiIgnoringCase(fieldHigh.data(), fieldHigh.size(), bHigh.data(), bHigh.size());
          if (at < decides)
            EXPECT_EQ(high, std::nullopt) << at;
          else
            EXPECT_EQ(high, std::optional<bool>(false)) << at;
        }
      }
    }
  }
}

TEST(ORVExpressionsTest, NullResults) {
  Table t = Catalogue();
  TORVExpression e;
  e.ParseForFilter(&t, "AGE IN (1, 2) AND VIEWNAME = 'ABBA'", {});  // record 3: null AND true
  // The record has to be assigned before the value is asked for, since the fields are read from
  // this buffer.
  e.AssignCursorBuffer(t.Records()[2].data(), false);
  EXPECT_TRUE(e.GetValue(true)->IsNull());
  // False asks for a plain truth value: the null becomes False, and it is the root node's own
  // value that changes.
  TORVVariant* v = e.GetValue(false);
  EXPECT_FALSE(v->IsNull());
  EXPECT_FALSE(v->GetDataAsBoolean());
  EXPECT_FALSE(e.FRootExprNode->Value.GetDataAsBoolean());  // set in place
  EXPECT_FALSE(e.GetResult());
}

TEST(ORVExpressionsTest, BadFilterTexts) {
  Table t = Catalogue();
  struct Case {
    // A std::string, because the deeply nested rows are built at run time.
    std::string text;
    int code;
  } cases[] = {
      {"", ORVErBlankSQLCommandInParseForFilter},
      {"   ", ORVErBlankSQLCommandInParseForFilter},
      {"DEALCODE = 'x", ORVErUnterminatedStringLine},
      {"(DEALCODE = 'x'", ORVErMissingSymbolLineInIsOperatorStart},
      {"DEALCODE = 'x')", ORVErUnexpectedSymbolFoundLine},
      {"NOSUCH = 1", ORVErFieldNotFoundInAssignCursor},
      {"NOSUCH(DEALCODE) = 1", ORVErBooleanExpressionExpectedInParseForBooleanExpression},
      {"DEALCODE = ?", ORVErValueParameterNotFound},
      {"DEALCODE =", ORVErUnexpectedEndSQLCommandFoundInRequireValue},
      {"AGE = 1 AND", ORVErBooleanExpressionExpectedInBooleanTerm},
      {"AGE = 1 OR", ORVErBooleanExpressionExpectedInSearchCondition},
      {"UPPER DEALCODE", ORVErKeywordPrimaryUpperOpenParen},
      {"CAST(AGE AS FOO) = 1", ORVErCannotConvertExpressionSpecifiedType},
      {"ROUND(AGE, 1, SELECT) = 1", ORVErKeywordPrimaryRound},
      {"EXTRACT(WEEK FROM AGE) = 1", ORVErExtractPartExpected},
      {"EXTRACT(ZONE FROM AGE) = 1", ORVErExtractPartUnknown},
      {"SUBSTRING('abc' 2) = 'b'", ORVErSubstringFromExpected},
      {"COALESCE() = 1", ORVErCOALESCEArgumentsMissingLine},
      {"DATE 'x' = DEALCODE", 20284},
      {"'a' LIKE 'b' ESCAPE 'xy'", ORVErInvalidEscapeCharacterLength},
      {std::string(100000, '(') + "1 = 1" + std::string(100000, ')'), 30508},
      {[] {
         // A hundred thousand minus signs nest as deeply as the parentheses in the row above and
         // must end in the same error code rather than use up the stack.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "- ";
         return s + "1 = 1";
       }(),
       30508},
  };
  // Only the first 40 characters go into a failure message; the row of parentheses alone is
  // 200,005 long.
  for (const Case& c : cases) EXPECT_EQ(CodeOf([&] { t.Filter(c.text); }), c.code) << c.text.substr(0, 40);
  // Deep but bounded nesting parses.
  EXPECT_EQ(t.Filter(std::string(50, '(') + "AGE = 5" + std::string(50, ')')), "1");
  // A 10 MB literal is just a long value.
  EXPECT_EQ(t.Filter("DEALCODE = '" + std::string(10 * 1024 * 1024, 'x') + "'"), "");
  std::string message;
  // The code does not matter here, only that the message names a place in the text.
  CodeOf([&] { t.Filter("AGE = 1 AND )"); }, &message);
  EXPECT_NE(message.find("at line 1, column"), std::string::npos) << message;
}

TEST(ORVExpressionsTest, StorageEngineReachesTheExpressionsThroughItsServices) {
  // Registration comes first; from then on the test works through the base type alone, and calls
  // the IsNonConstantExpression outside the query namespace.
  RegisterExpressionServices();
  std::unique_ptr<TORVBaseExpression> e = CreateExpression();
  EXPECT_TRUE(e->ParseForDefaultValueExpression("1 + 2"));
  EXPECT_FALSE(e->ParseForDefaultValueExpression("1 2"));
  TORVVariant text(bftVarchar);
  text.SetDataAsAnsiString("SYSDATE");
  EXPECT_TRUE(IsNonConstantExpression(text));
  // Blank text is refused before the table is needed, so a null table does for this call.
  EXPECT_EQ(CodeOf([&] { e->ParseForFilter(nullptr, " ", {}); }), ORVErBlankSQLCommandInParseForFilter);
  // The failed parse leaves nothing behind, although the same object parsed "1 + 2" before.
  EXPECT_TRUE(e->IsEmpty());
}

}  // namespace
