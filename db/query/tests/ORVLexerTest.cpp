/*
 * Checks how SQL text is split into commands and tokens: their kinds, texts, places, bound
 * parameter values and errors. The constructor does the whole split, so a bad text fails there and
 * Commands can be read at once; GetNextCommand and the token calls only move through the finished
 * result. Dump turns that result into one string, which lets tables state the expected tokens in a
 * line. The later tests cover the reuse of token storage between lexers and very large inputs.
 */
#include "db/query/ORVLexer.h"

#include <gtest/gtest.h>

#include <cctype>

#include "db/query/tests/QueryTestTable.h"

#include "db/core/ORVExcept.h"

namespace {

// Each token as kind:text, commands separated by " ; ".
std::string Dump(const TORVLexer& lexer) {
  std::string out;
  for (size_t c = 0; c < lexer.Commands.size(); ++c) {
    if (c) out += " ; ";
    for (size_t i = 0; i < lexer.Commands[c].Tokens.size(); ++i) {
      const TToken& t = lexer.Commands[c].Tokens[i];
      if (i) out += ' ';
      // Indexed by the numeric token type, so the letters must stay in the order of that
      // enumeration; a type added in the middle would shift the ones after it.
      static const char* kinds[] = {"-", "s", "q", "b", "i", "f", "k", "p", "(", ")", ",", "."};
      out += std::string(kinds[t.TokenType]) + ":" + t.Text;
    }
  }
  return out;
}

using query_test::CodeOf;

TEST(ORVLexerTest, TokenTable) {
  struct Case {
    const char* text;
    // The expected Dump text. Empty commands vanish, so "a;;b" gives two, and blanks alone give
    // none. A minus sign is a token of its own in "1-2" but part of the number in "42.5e-3". A
    // bare select is a keyword in either case, while brackets or backquotes make it a name.
    const char* tokens;
  } cases[] = {
      {"a;;b", "s:a ; s:b"},
      {"   ", ""},
      {"x<>1", "s:x s:<> i:1"},
      {"x!=1", "s:x! s:= i:1"},
      {"a<=b>=c", "s:a s:<= s:b s:>= s:c"},
      {"1.5 1e5 1E+5 .5", "f:1.5 f:1e5 f:1E+5 f:.5"},
      {"1-2", "i:1 s:- i:2"},
      {"a+b", "s:a s:+ s:b"},
      {"t.f", "s:t .:. s:f"},
      {"[a b].[c]", "b:a b .:. b:c"},
      {"'it''s' \"x\"", "q:it's q:x"},
      {"[a]]b]", "b:a]b"},
      {"`a\\.b`", "s:a.b"},
      {"select Select [select] `select`", "k:select k:Select b:select s:select"},
      {"a||b", "s:a s:|| s:b"},
      {"f(a,b)", "s:f (:( s:a ,:, s:b ):)"},
      // A comment separates words.
      {"a--c\nb", "s:a s:b"},
      {"x/*c*/y", "s:x s:y"},
      {"a /* open", "s:a"},
      {"ab\xC3\xA9 = '\xC3\xA9'", "s:ab\xC3\xA9 s:= q:\xC3\xA9"},
      {"ab_9$c.d1 42.5e-3+x7", "s:ab_9$c .:. s:d1 f:42.5e-3 s:+ s:x7"},
  };
  for (const Case& c : cases) {
    TORVLexer lexer(c.text, nullptr, false);
    EXPECT_EQ(Dump(lexer), c.tokens) << c.text;
  }
}

TEST(ORVLexerTest, KeywordsKeepTheirTableIndex) {
  // The positions themselves are pinned, so inserting or moving a word in the table fails here.
  EXPECT_EQ(FindReservedWord("and"), 6);
  EXPECT_EQ(FindReservedWord("Not"), 140);
  EXPECT_EQ(FindReservedWord("NULL"), 141);
  EXPECT_EQ(FindReservedWord("or"), 150);
  EXPECT_EQ(FindReservedWord("select"), 179);
  EXPECT_EQ(FindReservedWord("absolute"), 0);
  EXPECT_EQ(FindReservedWord("halfeven"), 283);
  EXPECT_EQ(FindReservedWord("rndup"), 291);
  EXPECT_EQ(FindReservedWord("selec"), -1);
  // Same length, first, middle and last letters as a keyword, other
  // letters between: no keyword.
  EXPECT_EQ(FindReservedWord("sqlent"), -1);
  EXPECT_EQ(FindReservedWord("FxOM"), -1);
  EXPECT_EQ(FindReservedWord("_select"), -1);
  EXPECT_EQ(FindReservedWord("1and"), -1);
  EXPECT_EQ(FindReservedWord(std::string(1000, 'a')), -1);
  // Every word of the table is found, in either case, at its first place.
  for (int i = 0; i < ORVMaxSQLReservedWords; ++i) {
    const std::string word(ORVSQLReservedWords[static_cast<size_t>(i)]);
    // The table may hold a word twice, and the lookup must then give the earlier place. The scan
    // ends at i at the latest, since the word was taken from there.
    int first = 0;
    while (ORVSQLReservedWords[static_cast<size_t>(first)] != word) ++first;
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(FindReservedWord(word), first) << word;
    EXPECT_EQ(FindReservedWord(lower), first) << word;
  }
  TORVLexer lexer("select x", nullptr, false);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_TRUE(IsReservedWord(t, rwSELECT));
  // rwNone accepts this keyword as well, although rwFROM does not.
  EXPECT_TRUE(IsReservedWord(t, rwNone));
  EXPECT_FALSE(IsReservedWord(t, rwFROM));
}

TEST(ORVLexerTest, LinesAndColumns) {
  TORVLexer lexer("ab  -- note\n  cd\r\n\xC3\xA9 x", nullptr, false);
  const auto& tokens = lexer.Commands.at(0).Tokens;
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].LineNum, 1);
  EXPECT_EQ(tokens[0].ColumnNum, 1);
  EXPECT_EQ(tokens[1].LineNum, 2);
  EXPECT_EQ(tokens[1].ColumnNum, 3);
  EXPECT_EQ(tokens[3].LineNum, 3);
  EXPECT_EQ(tokens[3].ColumnNum, 3);  // a column counts characters, not bytes

  // Columns after long words and numbers, and after words that mix ASCII
  // with other characters.
  TORVLexer runs("select_list12 + 12345 \xC3\xA9t\xC3\xA9x y\n  abc_def", nullptr, false);
  const auto& t = runs.Commands.at(0).Tokens;
  // Pairs of line and column. The first word has 13 characters, which puts the plus sign at column
  // 15 and the number at 17. The word at 23 has four characters in six bytes, so y is at 28;
  // counting bytes would give 30.
  const std::pair<int, int> expected[] = {{1, 1}, {1, 15}, {1, 17}, {1, 23}, {1, 28}, {2, 3}};
  // The sizes must match before the loop indexes both lists.
  ASSERT_EQ(t.size(), std::size(expected));
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].LineNum, expected[i].first) << i;
    EXPECT_EQ(t[i].ColumnNum, expected[i].second) << i;
  }
}

TEST(ORVLexerTest, Parameters) {
  TORVSQLParams params;
  TORVSQLParam* p1 = params.AddCreated();
  p1->Name = "P1";
  p1->SetDataAsSignedInt32(7);
  TORVSQLParam* p2 = params.AddCreated();
  p2->Name = "P2";
  p2->SetDataAsAnsiString("two");
  // Each question mark takes the next parameter in list order, so the first gets P1 and the second
  // P2. The two named forms look theirs up by name, and :p2 finds P2 in spite of its case.
  TORVLexer lexer("? ? :p2 :'P2' x", &params, false);
  const auto& tokens = lexer.Commands.at(0).Tokens;
  ASSERT_EQ(tokens.size(), 5u);
  // A question mark is named after its position, not after the parameter it was given; a named
  // marker keeps the spelling of the text.
  EXPECT_EQ(tokens[0].Text, "Param1");
  EXPECT_EQ(tokens[0].ParamValue->GetDataAsSignedInt32(), 7);
  EXPECT_EQ(tokens[1].Text, "Param2");
  EXPECT_EQ(tokens[1].ParamValue->GetDataAsAnsiString(), "two");
  EXPECT_EQ(tokens[2].TokenType, tktParameter);
  EXPECT_EQ(tokens[2].Text, "p2");
  EXPECT_EQ(tokens[3].Text, "P2");
  EXPECT_EQ(tokens[3].ParamValue->GetDataAsAnsiString(), "two");
  // The copy is the lexer's: changing the list afterwards changes nothing.
  p2->SetDataAsAnsiString("changed");
  EXPECT_EQ(tokens[2].ParamValue->GetDataAsAnsiString(), "two");

  // With the last argument true, a marker without a parameter list becomes an ordinary word. With
  // false the same kind of text raises an error, as the Errors test shows.
  TORVLexer noParams(":x", nullptr, true);
  EXPECT_EQ(noParams.Commands.at(0).Tokens.at(0).TokenType, tktString);
}

TEST(ORVLexerTest, Errors) {
  struct Case {
    const char* text;
    int code;
    // The full text with its position. A missing ')' is reported at the '(' left open (column 2 of
    // "f(a"), an unterminated string at its opening quote, and a bad number at the first wrong
    // character, column 3 of "10abc".
    const char* message;
  } cases[] = {
      {"f(a", ORVErMissingSymbolLineInIsOperatorStart, "Missing symbol ')' at line 1, column 2 - Native error: 30059"},
      {"a)\n b)", ORVErUnexpectedSymbolFoundLine,
       "Unexpected symbol ')' found at line 2, column 3 - Native error: 30060"},
      {"x = 'abc", ORVErUnterminatedStringLine, "Unterminated string at line 1, column 5 - Native error: 30061"},
      {"10abc", ORVErInvalidNumericSymbolLine, "Invalid numeric symbol 'a' at line 1, column 3 - Native error: 30062"},
      {"a = :nope", ORVErValueParameterNotFound, "Value for parameter 'nope' not found - Native error: 30358"},
      {"a = ?", ORVErValueParameterNotFound, "Value for parameter '' not found - Native error: 30358"},
  };
  for (const Case& c : cases) {
    std::string message;
    // Building the lexer is enough to raise the error; nothing is read from it.
    EXPECT_EQ(CodeOf([&] { TORVLexer lexer(c.text, nullptr, false); }, &message), c.code) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
  // A marker past the end of the list names itself.
  TORVSQLParams params;
  params.AddCreated()->Name = "A";
  std::string message;
  EXPECT_EQ(CodeOf([&] { TORVLexer lexer("? ?", &params, false); }, &message), ORVErValueParameterNotFound);
  EXPECT_EQ(message, "Value for parameter 'Param2' not found - Native error: 30358");
}

TEST(ORVLexerTest, ReadingAndBacktracking) {
  TORVLexer lexer("a b c; d", nullptr, false);
  EXPECT_EQ(lexer.NumCommands, 2);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  // Looking ahead fills in the next token but leaves the position at 0, so the GetNextToken below
  // returns the same "b".
  EXPECT_TRUE(lexer.LookNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  EXPECT_TRUE(lexer.GetNextToken(t));
  EXPECT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "c");
  // Running off the end clears the token and leaves no current one. The position can still be set
  // back, as the jump to token 1 shows.
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_TRUE(lexer.SetCurrentTokenNo(1, t));
  EXPECT_EQ(t.Text, "b");
  // The next token is "c", a word and not an integer, so the request fails.
  EXPECT_FALSE(lexer.GetNextSpecifiedToken(t, TokenTypes({tktInt})));
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_FALSE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.Test(false, false), "Number of commands: 2\r\nCommand #1:\r\na\r\nb\r\nc\r\n\r\nCommand #2:\r\nd\r\n");
}

TEST(ORVLexerTest, ALexerAfterAnotherHoldsOnlyItsOwnTokens) {
  // A finished lexer's token store is handed to the next one of the
  // thread: nothing of the earlier tokens (texts, parameter values) may
  // show, whether the earlier lexer was longer, shorter or still alive.
  TORVSQLParams params;
  TORVSQLParam* p = params.AddCreated();
  p->Name = "p";
  // A long text lies in separately allocated memory, so a value wrongly carried over to a later
  // lexer would be more likely to show.
  p->SetDataAsAnsiString("long enough to live outside the string's own buffer");
  {
    TORVLexer longer("SELECT a, b, c, :p, 'quoted text that is long' FROM t WHERE x = 1; SELECT 2", &params, false);
    EXPECT_EQ(longer.Commands.at(0).NumTokens, 16);
  }
  TORVLexer shorter("x ; y z", nullptr, false);
  EXPECT_EQ(Dump(shorter), "s:x ; s:y s:z");
  // This slot is one that an earlier lexer may have filled, so its parameter value must be null
  // again.
  EXPECT_EQ(shorter.Commands.at(0).Tokens.at(0).ParamValue, nullptr);
  {
    // Built while the shorter lexer is still alive, so the two must not share a store; the Dump
    // after this block checks that the outer tokens are untouched.
    TORVLexer inner("SELECT :p", &params, false);
    EXPECT_EQ(Dump(inner), "k:SELECT p:p");
    ASSERT_NE(inner.Commands.at(0).Tokens.at(1).ParamValue, nullptr);
  }
  EXPECT_EQ(Dump(shorter), "s:x ; s:y s:z");
  // Comes after the inner lexer has ended, so it may take over that store while the shorter one
  // keeps its own.
  TORVLexer next("(1)", nullptr, false);
  EXPECT_EQ(Dump(next), "(:( i:1 ):)");
  EXPECT_EQ(Dump(shorter), "s:x ; s:y s:z");
}

// Nothing here measures time: a lexer with quadratic cost would show itself by hardly finishing.
TEST(ORVLexerTest, HugeInputStaysLinear) {
  std::string literal = "'" + std::string(10 * 1024 * 1024, 'x') + "'";
  TORVLexer lexer(literal, nullptr, false);
  EXPECT_EQ(lexer.Commands.at(0).Tokens.at(0).Text.size(), 10u * 1024 * 1024);
  std::string nested(100000, '(');
  nested += "1" + std::string(100000, ')');
  TORVLexer deep(nested, nullptr, false);
  // 100,000 opening parentheses, the number and 100,000 closing ones make 200,001 tokens. The
  // lexer sets no limit at this depth; the refusal of such nesting belongs to the expression
  // parser.
  EXPECT_EQ(deep.Commands.at(0).NumTokens, 200001);
}

}  // namespace
