/*
 * Checks string comparison, case mapping, searching and replacing, quoting, and conversion between
 * text and numbers or booleans. The comparison tests come in two layers: fixed examples that show
 * the ranking, then properties tried on every pair from kWords. Sign and FirstChars serve that
 * second layer, by reducing comparison results to their direction and by cutting strings at
 * character borders. The remaining tests list inputs with exact results, including the inputs that
 * must be refused.
 */
#include "platform/rtl/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Comparison functions promise only the sign of their result, so two of them can be compared only
// after reducing both to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

// Counts characters, not bytes: NextCodePoint moves pos past a whole sequence, so the cut does not
// split one. An n beyond the end returns the whole string.
std::string FirstChars(const std::string& s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) rtl::NextCodePoint(s, pos);
  return s.substr(0, pos);
}

// The words are chosen to collide or nearly collide: case variants, prefixes of each other, sharp
// s beside "ss", dotted and dotless i, three forms of sigma, a character that needs a surrogate
// pair in UTF-16, and bytes that are not valid UTF-8. A new word is automatically tried against
// all the others.
const std::vector<std::string> kWords = {
    "", "a", "A", "b", "B", "ab", "aB", "Ab", "AB", "abc", "a b", "a-b", "a_b", "Z", "z", "~",
    "\u00e4", "\u00c4", "\u00e4b", "\u00df", "ss", "\u0130", "i", "I", "\u0131", "\u03c3", "\u03a3",
    "\u03c2", "\u0101", "\U0001F600", "\xff", "a\xff", "0", "9", "\u0410", "\u0430",
    // An ASCII start, then a character that folds to ASCII (Kelvin sign).
    "xk", "XK", "x\u212a", "A\u00c4", "a\u00e4b"};

TEST(StringOrder, RanksByFoldThenCodePoint) {
  // Letters rank by their folded form first; plain byte order would put "B" (0x42) before "a"
  // (0x61). Only when the folded forms are equal does the code point decide, which puts "A" before
  // "a".
  EXPECT_LT(AnsiCompareStr("a", "B"), 0);
  EXPECT_LT(AnsiCompareStr("A", "a"), 0);
  EXPECT_LT(AnsiCompareStr("Ab", "aa"), 0);  // the first difference decides
  EXPECT_EQ(AnsiCompareText("Ab", "aB"), 0);
  EXPECT_LT(AnsiCompareText("\u00e4", "\u00c5"), 0);
  EXPECT_EQ(AnsiCompareText("\u03c3", "\u03a3"), 0);
  EXPECT_EQ(AnsiCompareText("\u03c2", "\u03a3"), 0);  // final sigma folds to sigma
  EXPECT_TRUE(AnsiSameText("STRASSE", "strasse"));
  EXPECT_FALSE(AnsiSameText("stra\u00dfe", "strasse"));  // simple folding only
  EXPECT_LT(AnsiCompareStr("z", "\u00e4"), 0);
  EXPECT_LT(AnsiCompareStr("\U0001F600", "\xff"), 0);  // invalid bytes rank last
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_TRUE(SameText("Hello", "hELLO"));
}

// Properties that indexes rely on, over every pair of a word list: a total
// order, UTF-8 and UTF-16 agree, SameText and the hash key agree with the
// order, case-insensitively equal strings differ in case only, and
// cutting both strings to their first n characters never reverses their order.
TEST(StringOrder, PropertiesOverAllPairs) {
  for (const auto& a : kWords) {
    EXPECT_EQ(AnsiCompareStr(a, a), 0);
    for (const auto& b : kWords) {
      int cs = Sign(AnsiCompareStr(a, b));
      int ci = Sign(AnsiCompareText(a, b));
      EXPECT_EQ(SameText(a, b), ci == 0) << a << " " << b;
      // Keys must be equal exactly when the texts compare equal ignoring case, or a hash lookup
      // and an ordered search would give different answers.
      EXPECT_EQ(SameTextKey(a) == SameTextKey(b), ci == 0) << a << " " << b;
      EXPECT_EQ(cs, -Sign(AnsiCompareStr(b, a))) << a << " " << b;
      // The case-sensitive order returns 0 for identical strings only, so it never merges two
      // different words.
      EXPECT_EQ(cs == 0, a == b) << a << " " << b;
      if (ci == 0) {
        // One mapping alone is not enough. The two small sigmas stay different in lower case and
        // meet only in upper case, while the Kelvin sign and "k" meet in lower case.
        EXPECT_TRUE(AnsiLowerCase(a) == AnsiLowerCase(b) || AnsiUpperCase(a) == AnsiUpperCase(b))
            << a << " " << b;
      }
      // Text with invalid bytes has no exact UTF-16 form to compare, so those words are left out
      // here.
      if (rtl::IsValidUtf8(a) && rtl::IsValidUtf8(b)) {
        auto wa = rtl::Utf8ToUtf16(a), wb = rtl::Utf8ToUtf16(b);
        EXPECT_EQ(cs, Sign(WideCompareStr(wa, wb))) << a << " " << b;
        EXPECT_EQ(ci, Sign(WideCompareText(wa, wb))) << a << " " << b;
      }
      // The bound is in bytes, which is at least the number of characters, so the last rounds
      // compare the uncut strings. A result of 0 is allowed because short prefixes may be equal:
      // "ab" and "abc" differ only from the third character on.
      for (size_t n = 0; n <= std::max(a.size(), b.size()); ++n) {
        std::string pa = FirstChars(a, n), pb = FirstChars(b, n);
        int p = Sign(AnsiCompareStr(pa, pb));
        EXPECT_TRUE(p == 0 || p == cs) << a << " " << b << " at " << n;
      }
      // Checks transitivity: when a is before b and b before c, a must be before c. Sorting and
      // binary search both need this.
      for (const auto& c : kWords)
        if (cs < 0 && Sign(AnsiCompareStr(b, c)) < 0) {
          EXPECT_LT(AnsiCompareStr(a, c), 0);
        }
    }
  }
}

TEST(Strings, CaseMapping) {
  EXPECT_EQ(AnsiUpperCase("stra\u00dfe \u00e4\u00f6\u00fc \u03c3\u03c2"), "STRA\u00dfE \u00c4\u00d6\u00dc \u03a3\u03a3");
  EXPECT_EQ(AnsiLowerCase("\u00c4BC \u0130"), "\u00e4bc i");
  EXPECT_EQ(UpperCase("abc\u00e4"), "ABC\u00e4");  // ASCII only
  EXPECT_EQ(LowerCase("ABC\u00c4"), "abc\u00c4");
  // The second character takes two UTF-16 units, so the mapping has to treat the pair as one
  // character.
  EXPECT_EQ(WideUpperCase(u"\u00e4x\U0001E922"), u"\u00c4X\U0001E900");
  EXPECT_EQ(WideLowerCase(u"\u00c4X"), u"\u00e4x");
  EXPECT_EQ(AnsiUpperCase("a\xff"), "A\xff");  // invalid bytes survive
}

TEST(Strings, TrimPosReplaceQuote) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim(u"  \u00e4 "), u"\u00e4");
  // Positions count from 1 and 0 means not found. PosEx still counts from the start of the string,
  // so a search from 3 reports 4.
  EXPECT_EQ(Pos("b", "abcb"), 2);
  EXPECT_EQ(PosEx("b", "abcb", 3), 4);
  EXPECT_EQ(PosEx("b", "abcb", 5), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(StringReplace("a-b-c", "-", "+", 0), "a+b-c");
  EXPECT_EQ(StringReplace("a-b-c", "-", "+", rfReplaceAll), "a+b+c");
  EXPECT_EQ(StringReplace("xAbXaBx", "ab", "_", rfReplaceAll | rfIgnoreCase), "x_X_x");
  EXPECT_EQ(StringReplace("\u00c4\u00e4a", "\u00e4", "e", rfReplaceAll | rfIgnoreCase), "eea");
  // The search goes on behind the inserted text and does not scan it again: "aaa" turns its first
  // two letters into "a", keeps the third and ends as "aa".
  EXPECT_EQ(StringReplace("aaa", "aa", "a", rfReplaceAll), "aa");
  EXPECT_EQ(StringReplace("abc", "", "x", rfReplaceAll), "abc");
  EXPECT_EQ(StringReplace(u"a\\b\\c", u"\\", u"/", rfReplaceAll), u"a/b/c");
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(AnsiQuotedStr("say \"x\"", '"'), "\"say \"\"x\"\"\"");
  EXPECT_EQ(AnsiDequotedStr("'it''s'", '\''), "it's");
  EXPECT_EQ(AnsiDequotedStr("plain", '\''), "plain");
  // Without a closing quote the text is not a quoted string and comes back unchanged.
  EXPECT_EQ(AnsiDequotedStr("'open", '\''), "'open");
  EXPECT_EQ(AnsiDequotedStr("''", '\''), "");
}

TEST(Strings, IntegersAndBooleans) {
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum, not a limit: -1 shows all 16 digits of its 64-bit pattern
  // although 1 was asked for.
  EXPECT_EQ(IntToHex(-1, 1), "FFFFFFFFFFFFFFFF");
  // Hexadecimal input may fill all 32 bits, so $FFFFFFFF is -1, while the decimal 2147483648 is
  // one too large and refused. A blank is accepted before the number but not after it.
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"42", true, 42},       {" -42", true, -42},         {"+7", true, 7},
               {"$FF", true, 255},     {"0x1f", true, 31},          {"-$10", true, -16},
               {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
               {"$FFFFFFFF", true, -1}, {"2147483648", false, 0},   {"", false, 0},
               {"12 ", false, 0},      {"1.5", false, 0},           {"abc", false, 0},
               {"-", false, 0},        {"$", false, 0},             {"$1FFFFFFFF", false, 0}};
  for (const Case& c : cases) {
    // 99 is none of the expected values, so a call that reports success without storing a result
    // is noticed.
    int v = 99;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError) << c.text;
    }
  }
  EXPECT_EQ(StrToIntDef("x", 5), 5);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToUInt64("18446744073709551615"), UINT64_MAX);
  EXPECT_THROW(StrToUInt64("-1"), EConvertError);
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false, true), "False");
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_TRUE(StrToBool("-1"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_FALSE(StrToBool("FALSE"));
  EXPECT_THROW(StrToBool("yes"), EConvertError);
  EXPECT_TRUE(StrToBoolDef("yes", true));
}

}  // namespace
