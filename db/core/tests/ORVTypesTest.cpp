/*
 * Checks the database core's type tables, stored date and time forms, LIKE matcher, buffer and
 * stream copies, and string tables. Expected values are mostly fixed rows; Python's datetime and
 * an in-memory sqlite act as independent references for random input, with fixed seeds so that a
 * failure can be repeated. The matcher is reached through three entry points, zero-terminated
 * UTF-8, sized UTF-8 and UTF-16, and several tests send the same row through each of them. Error
 * cases go through CodeOf, which turns a raised exception into its native code.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVConst.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVStrUtils.h"
#include "db/core/ORVTypes.h"
#include "db/core/ORVTypesRoutines.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/tests/PythonOracle.h"
#include "db/core/tests/DbCoreTestSupport.h"

namespace {

using dbcore_test::CodeOf;

TEST(ORVTypesTest, SizesNamesAndMappings) {
  // Text sizes include a terminator in the text's own unit, so ten wide characters need (10 + 1) *
  // 2 = 22 bytes. A byte array of 16 likewise takes one byte more than its length. For the fixed
  // types below, a length of 0 still gives the full size.
  EXPECT_EQ(GetDataSizeInMemory(bftWideVarchar, 10), 22);
  EXPECT_EQ(GetDataSizeInMemory(bftBytes, 16), 17);
  EXPECT_EQ(GetDataSizeInMemory(bftBlob, 0), 10);
  EXPECT_EQ(GetDataSizeInMemory(bftExtended, 0), 10);
  EXPECT_EQ(GetDataSizeInMemory(bftDateTime, 0), 8);
  EXPECT_EQ(CodeOf([] { GetDataSizeInMemory(bftBFile, 0); }), ORVErUnknownDataTypeInGetDataSizeInMemory);
  EXPECT_EQ(CodeOf([] { GetDataSizeInMemory(bftUnknown, 0); }), ORVErUnknownDataTypeInGetDataSizeInMemory);

  EXPECT_EQ(BftToStr(bftSignedInt32), "INTEGER");
  EXPECT_EQ(BftToStr(bftDouble), "FLOAT");
  EXPECT_EQ(BftToStr(bftBFile), "Unknown");
  EXPECT_EQ(AftToStr(aftTimeStamp), "TIMESTAMP");
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftUnknown), bftUnknown);
  // A number cast into the enum without a mapping gives bftUnknown instead of raising, unlike the
  // size lookup above and the field type lookup below.
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(static_cast<TORVAdvancedFieldType>(250)), bftUnknown);
  // Every advanced type maps as the first row of the type table with it.
  for (size_t i = 0; i < SQLFieldTypes.size(); ++i) {
    const TSQLFieldType& row = SQLFieldTypes[i];
    bool first = true;
    // Stays true only while no earlier row has this advanced type. Later rows may repeat an
    // advanced type under another SQL name with another base type, and those are left out because
    // the lookup answers with the first.
    for (size_t j = 0; j < i; ++j) first = first && SQLFieldTypes[j].AdvancedFieldType != row.AdvancedFieldType;
    if (first) {
      EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(row.AdvancedFieldType), row.BaseFieldType) << row.SqlName;
    }
  }
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt32), aftInteger);
  // The two mappings are not inverses of each other: several field types may share one advanced
  // type, so a trip there and back need not return the starting type.
  EXPECT_EQ(FieldTypeToORVAdvFieldType(ftBCD), aftDouble);
  EXPECT_EQ(FieldTypeToORVAdvFieldType(ftAutoInc), aftAutoInc);
  EXPECT_EQ(ORVAdvFieldTypeToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(ORVAdvFieldTypeToFieldType(aftUnknown), ftUnknown);
  try {
    // The message carries the field type's ordinal, 22 here. FAIL leaves the test if the call
    // returns normally, so a missing exception cannot pass unnoticed.
    FieldTypeToORVAdvFieldType(ftCursor);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.Message(), "Unknown DataType: '22' - Native error: 30289");
  }
}

TEST(ORVTypesTest, Predicates) {
  // Each predicate gathers the names it accepts in enum order, so one string comparison shows both
  // a type that is wrongly accepted and one that is missing. A new enum value changes these
  // strings wherever a predicate takes it.
  std::string strings, blobs, numeric, dates, sizeble, convertable;
  for (int i = 0; i < ORVAdvancedFieldTypeCount; ++i) {
    auto t = static_cast<TORVAdvancedFieldType>(i);
    std::string name = AftToStr(t) + " ";
    if (IsStringFieldType(t)) strings += name;
    if (IsBLOBFieldType(t)) blobs += name;
    if (IsNumericFieldType(t)) numeric += name;
    if (IsDateTimeFieldType(t)) dates += name;
    if (IsSizebleFieldType(t)) sizeble += name;
    // Collected the other way round: this string lists the types that the predicate refuses.
    if (!IsConvertableFieldType(t)) convertable += name;
  }
  EXPECT_EQ(strings, "CHAR STRING WIDECHAR WIDESTRING GUID ");
  EXPECT_EQ(blobs, "BLOB GRAPHIC MEMO FORMATTEDMEMO WIDEMEMO ");
  EXPECT_EQ(numeric,
            "SHORTINT SMALLINT INTEGER LARGEINT BYTE WORD CARDINAL AUTOINC AUTOINCSHORTINT AUTOINCSMALLINT "
            "AUTOINCINTEGER AUTOINCLARGEINT AUTOINCBYTE AUTOINCWORD AUTOINCCARDINAL SINGLE FLOAT EXTENDED "
            "CURRENCY ");
  EXPECT_EQ(dates, "DATE TIME DATETIME TIMESTAMP ");
  EXPECT_EQ(sizeble, "CHAR STRING WIDECHAR WIDESTRING BYTES VARBYTES ");
  EXPECT_EQ(convertable, "Unknown BYTES VARBYTES BLOB GRAPHIC GUID ");
  EXPECT_TRUE(IsAutoincFieldType(aftAutoIncCardinal));
  EXPECT_FALSE(IsAutoincFieldType(aftSingle));
  EXPECT_TRUE(IsNumericFieldType(bftCurrency));
  EXPECT_FALSE(IsNumericFieldType(bftLogical));
}

TEST(ORVTypesTest, StoredDatesAreProlepticOrdinals) {
  std::mt19937 rng(7);
  std::vector<int> y, m, d;
  std::string list = "[";
  for (int i = 0; i < 300; ++i) {
    // Gives years 1 to 9999, the range Python's datetime.date accepts. A year outside it would
    // make the script stop before printing the remaining lines.
    y.push_back(1 + static_cast<int>(rng() % 9999));
    m.push_back(1 + static_cast<int>(rng() % 12));
    // The day is drawn within the month's real length, leap years included, because Python raises
    // on a date such as 30 February.
    Word days = DaysInMonth(static_cast<Word>(y.back()), static_cast<Word>(m.back()));
    d.push_back(1 + static_cast<int>(rng() % days));
    list += "(" + std::to_string(y.back()) + "," + std::to_string(m.back()) + "," + std::to_string(d.back()) + "),";
  }
  // Two fixed dates join the random ones: ordinal 1, and the day that TDateTime counts as zero.
  // The second also closes the Python list, so it has to stay last.
  y.push_back(1), m.push_back(1), d.push_back(1), list += "(1,1,1),";
  y.push_back(1899), m.push_back(12), d.push_back(30), list += "(1899,12,30)]";
  auto lines = rtl_test::RunPython("import datetime\nfor a in " + list +
                                   ": print(datetime.date(*a).toordinal())");
  // Fatal on purpose: the loop indexes lines by i and would run past its end if the script had
  // printed fewer.
  ASSERT_EQ(lines.size(), y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    TDateTime date = EncodeDate(static_cast<Word>(y[i]), static_cast<Word>(m[i]), static_cast<Word>(d[i]));
    ASSERT_EQ(std::to_string(DateToORVDate(date)), lines[i]) << y[i] << "-" << m[i] << "-" << d[i];
    ASSERT_EQ(ORVDateToDate(DateToORVDate(date)), date);
  }
  // This is the offset between the two day counts: TDateTime day 0 is ordinal 693594, so a stored
  // date is the TDateTime day plus that number.
  EXPECT_EQ(DateToORVDate(EncodeDate(1899, 12, 30)), 693594);
}

TEST(ORVTypesTest, TimesAndDateTimes) {
  // Stored times are milliseconds since midnight: 12 * 3600 * 1000 = 43200000. A full day,
  // 86400000, wraps to 0.0 on the way back instead of becoming 1.0.
  EXPECT_EQ(TimeToORVTime(EncodeTime(12, 0, 0, 0)), 43200000);
  EXPECT_EQ(ORVTimeToTime(86400000), 0.0);
  EXPECT_EQ(ORVTimeToTime(43200000), 0.5);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  TDateTime before = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  // As a TDateTime this moment is -1.25: day -1 and a quarter day after its midnight. The day part
  // gives 693594 - 1 = 693593 and the quarter gives 21600000 ms. Plain floor arithmetic would take
  // it for 18:00 two days before day 0.
  TORVDateTime stored = DateTimeToORVDateTime(before);
  EXPECT_EQ(stored.Date, 693593);
  EXPECT_EQ(stored.Time, 6 * 3600000);
  EXPECT_EQ(ORVDateTimeToDateTime(stored), before);
  TDateTime after = EncodeDateTime(2024, 2, 3, 10, 11, 12, 13);
  // Compared with a few units of rounding allowed, since a count of milliseconds divided by
  // 86400000 is seldom an exact double.
  EXPECT_DOUBLE_EQ(ORVDateTimeToDateTime(DateTimeToORVDateTime(after)), after);
  EXPECT_THROW(DateToORVDate(1e300), EIntOverflow);
}

TEST(ORVTypesTest, IsoForms) {
  // The rows pin how strict the forms are: any of three separators is taken, fields have fixed
  // widths ("2024-1-5" fails), and one character after a date is tolerated while two are not.
  struct Case {
    const char* text;
    int kind;  // 0 date, 1 time, 2 time stamp
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2024-02-03", 0, true, EncodeDate(2024, 2, 3)},
      {"2024/02/03", 0, true, EncodeDate(2024, 2, 3)},
      {"2024.02.03X", 0, true, EncodeDate(2024, 2, 3)},
      {"2024-02-03XY", 0, false, 0},
      {"2024-1-5", 0, false, 0},
      {"", 0, false, 0},
      {"23:59:59", 1, true, EncodeTime(23, 59, 59, 0)},
      {"2024-02-03 10:11:12", 2, true, EncodeDateTime(2024, 2, 3, 10, 11, 12, 0)},
      {"2024-02-03", 2, false, 0},
  };
  for (const auto& c : cases) {
    // A value no row expects, so the last check proves that a refused text leaves the output
    // variable untouched.
    TDateTime v = -7;
    bool ok = c.kind == 0 ? ISODateStrToDate(c.text, v) : c.kind == 1 ? ISOTimeStrToTime(c.text, v)
                                                                      : ISOTimeStampStrToDateTime(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
  }
  TDateTime v;
  // Text of the right shape that names an impossible day raises, whereas text of the wrong shape
  // just returns false. Callers have to handle both.
  EXPECT_THROW(ISODateStrToDate("2024-02-30", v), EConvertError);
}

TEST(ORVTypesTest, LikeCases) {
  // An underscore takes one character, not one byte: "stra_e" matches although ß is two bytes in
  // UTF-8, and "__" fails on the three characters of "日本語". A pattern that ends in a lone escape,
  // "abc\", matches nothing here, not even "abc".
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "a%", true},   {"abc", "%c", true},     {"abc", "a_c", true},  {"abc", "%", true},
      {"abc", "abc", true},  {"", "%", true},         {"", "", true},        {"", "_", false},
      {"ab", "ab%%", true},  {"", "%%", true},        {"abc", "ab", false},  {"ab", "abc", false},
      {"a%c", "a\\%c", true}, {"abc", "a\\%c", false}, {"a_c", "a\\_c", true}, {"abc", "abc\\", false},
      {"straße", "stra_e", true}, {"日本語", "_本_", true}, {"日本語", "__", false},
      {"Grüße", "GRÜ%", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsStrMatchPattern(c.text, c.pattern, true, U'\\', false), c.match) << c.text << " " << c.pattern;
    // The string_view arguments select the sized overload, which cannot rely on a terminator; the
    // call above takes plain pointers. Both have to agree on each row.
    EXPECT_EQ(IsStrMatchPattern(std::string_view(c.text), std::string_view(c.pattern), true, U'\\', false), c.match)
        << c.text << " " << c.pattern;
    std::u16string t = rtl::Utf8ToUtf16(c.text), p = rtl::Utf8ToUtf16(c.pattern);
    EXPECT_EQ(IsWideStrMatchPattern(t, p, true, U'\\', false), c.match) << c.text << " " << c.pattern;
  }
  EXPECT_TRUE(IsStrMatchPattern("Grüße", "GRÜ%", false, 0, true));
  // Folding maps one character to one character, so ß never matches the two letters SS.
  EXPECT_TRUE(IsWideStrMatchPattern(u"Grüße", u"gRÜSSE", false, 0, true) == false);
  // The emoji is a surrogate pair in UTF-16, and the underscore has to consume both units as one
  // character.
  EXPECT_TRUE(IsWideStrMatchPattern(u"a\U0001F600b", u"a_b", false, 0, false));
  // Without an escape flag the backslash is an ordinary character.
  EXPECT_TRUE(IsStrMatchPattern("a\\bc", "a\\_c", false, U'\\', false));
}

// "%x..." searches the text for the literal in blocks of 16 bytes: the
// literal (either case) or its absence at every place and alignment, the
// terminator at every place in a block, must give what a plain scan gives.
TEST(ORVTypesTest, LikeFindsALiteralAtEveryPlaceAndAlignment) {
  // With the array aligned to 16, offset is exactly the misalignment of the text. The largest case
  // needs 15 + 70 + 1 = 86 bytes, which fits.
  alignas(16) char buffer[128];
  for (int offset = 0; offset < 16; ++offset) {
    for (int length = 0; length <= 70; ++length) {
      // The value -1 stands for a text without the literal. It also lets the body run once for
      // length 0.
      for (int at = -1; at < length; ++at) {
        std::string text(static_cast<size_t>(length), 'q');
        // The letter's case follows the parity of its place, so the case-sensitive search for "X"
        // below must succeed at odd places only.
        if (at >= 0) text[static_cast<size_t>(at)] = at % 2 ? 'X' : 'x';
        std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
        const char* z = buffer + offset;
        const bool expected = at >= 0;
        ASSERT_EQ(IsStrMatchPattern(z, "%x%", false, 0, true), expected) << offset << " " << length << " " << at;
        ASSERT_EQ(IsStrMatchPattern(z, "%X%", false, 0, false), expected && at % 2 == 1);
        // Without the trailing "%" the literal has to be the last character. The test on expected
        // is needed too: for an empty text, at and length - 1 are both -1.
        ASSERT_EQ(IsStrMatchPattern(z, "%x", false, 0, true), expected && at == length - 1);
      }
    }
  }
}

// "%xyz%" searches for the three letters together: the run (either case)
// or only its first one or two letters at every place and alignment, with
// the terminator anywhere in a block, and a second run after a partial one,
// must give what a plain scan gives.
TEST(ORVTypesTest, LikeFindsALiteralRunAtEveryPlaceAndAlignment) {
  alignas(16) char buffer[128];
  for (int offset = 0; offset < 16; ++offset) {
    for (int length = 0; length <= 40; ++length) {
      for (int at = -1; at < length; ++at) {
        for (int partial = 1; partial <= 3; ++partial) {
          std::string text(static_cast<size_t>(length), 'q');
          // The replacement may run past the end and lengthen the text; the resize after it cuts
          // it back. With length 5, at 4 and partial 3, "qqqqxYz" becomes "qqqqx", a run cut off
          // by the terminator.
          if (at >= 0) text.replace(static_cast<size_t>(at), static_cast<size_t>(partial), std::string("xYz", partial));
          text.resize(static_cast<size_t>(length));
          std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
          const char* z = buffer + offset;
          // Taken from the finished text and not from partial == 3, because the cut above may have
          // removed the end of a whole run.
          const bool whole = text.find("xYz") != std::string::npos;
          ASSERT_EQ(IsStrMatchPattern(z, "%xyz%", false, 0, true), whole) << offset << " " << length << " " << at;
          ASSERT_EQ(IsStrMatchPattern(z, "%xYz%", false, 0, false), whole);
          // The run is always written with a capital Y, so a case-sensitive search for the
          // lower-case letters can never succeed.
          ASSERT_FALSE(IsStrMatchPattern(z, "%xyz%", false, 0, false));
          ASSERT_EQ(IsStrMatchPattern(z, "%x%", false, 0, true), at >= 0);
        }
      }
    }
  }
  // Two partial runs come first and the whole one starts at index 7, so the search has to go on
  // after a candidate fails.
  EXPECT_TRUE(IsStrMatchPattern("qxyqxyqxyz", "%xyz%", false, 0, false));
  // The candidate at index 0 fails on its second letter, which is itself the start of the real
  // run. Skipping past the compared letters would miss it.
  EXPECT_TRUE(IsStrMatchPattern("xxyz", "%xyz", false, 0, false));
  EXPECT_TRUE(IsStrMatchPattern("a.b-x.b-c", "%.b-c%", false, 0, true));
  EXPECT_FALSE(IsStrMatchPattern("a.B-c", "%.b-c%", false, 0, false));
}

// A pattern is turned down at its first character only when the text's is
// another ASCII character; one outside ASCII may fold to it.
TEST(ORVTypesTest, LikeFirstCharacterAgreesWithTheFullMatch) {
  // The Kelvin sign, U+212A, folds to "k" although its first byte is not ASCII, so a quick refusal
  // by the first byte would be wrong for it. An escaped first character has to be compared as the
  // literal after the backslash, and a leading wildcard gives nothing to refuse by.
  struct Case {
    const char* text;
    const char* pattern;
    bool caseInsensitive;
  } cases[] = {
      {"abc", "A%", true},      {"abc", "A%", false},      {"Abc", "a_c", true},  {"", "a", false},
      {"\u212Aelvin", "k%", true}, {"\u212Aelvin", "K%", true}, {"%bc", "\\%%", true}, {"_x", "\\_x", false},
      {"zbc", "%bc", false},    {"zbc", "_bc", true},      {"\u00e9t\u00e9", "\u00c9%", true},
  };
  for (const auto& c : cases) {
    // The sized overload serves as the reference for the other two, so this loop proves agreement
    // rather than the answer itself; the two fixed checks after it pin actual results.
    const bool full = IsStrMatchPattern(std::string_view(c.text), std::string_view(c.pattern), true, U'\\',
                                        c.caseInsensitive);
    EXPECT_EQ(IsStrMatchPattern(c.text, c.pattern, true, U'\\', c.caseInsensitive), full) << c.text << " " << c.pattern;
    std::u16string t = rtl::Utf8ToUtf16(c.text), p = rtl::Utf8ToUtf16(c.pattern);
    EXPECT_EQ(IsWideStrMatchPattern(t, p, true, U'\\', c.caseInsensitive), full) << c.text << " " << c.pattern;
  }
  EXPECT_TRUE(IsStrMatchPattern("abc", "A%", false, 0, true));
  EXPECT_FALSE(IsStrMatchPattern("abc", "A%", false, 0, false));
}

// The zero-terminated, the sized and the UTF-16 matcher give `match`, with
// the backslash as the escape.
void ExpectLikeEverywhere(const char* text, const char* pattern, bool caseInsensitive, bool match) {
  EXPECT_EQ(IsStrMatchPattern(text, pattern, true, U'\\', caseInsensitive), match) << text << " " << pattern;
  EXPECT_EQ(IsStrMatchPattern(std::string_view(text), std::string_view(pattern), true, U'\\', caseInsensitive), match)
      << text << " " << pattern;
  EXPECT_EQ(IsWideStrMatchPattern(rtl::Utf8ToUtf16(text), rtl::Utf8ToUtf16(pattern), true, U'\\', caseInsensitive),
            match)
      << text << " " << pattern;
}

// A pattern whose last "%" is followed only by ASCII literals is decided
// from the text's last bytes when they are ASCII; the rest (a last
// character outside ASCII, which may fold to an ASCII letter, an invalid
// byte before the tail, more pattern before the "%") must still give what
// the full match gives.
TEST(ORVTypesTest, LikeDecidedByTheTextsEnd) {
  // A fitting tail alone is not enough: "ayz" ends in "yz" yet fails "a%b%yz" for want of a "b",
  // and "yz" fails "%_yz" because the underscore needs a character before the tail. In "%\%" the
  // second percent is a literal, so it belongs to the tail.
  struct Case {
    const char* text;
    const char* pattern;
    bool caseInsensitive, match;
  } cases[] = {
      {"xyz", "%xyz", false, true},         {"aXyZ", "%xyz", true, true},        {"aXyZ", "%xyz", false, false},
      {"xy", "%xyz", true, false},          {"xyzq", "%xyz", true, false},       {"", "%x", true, false},
      {"ab\u212A", "%k", true, true},       {"ab\u212A", "%k", false, false},
      {"\u65e5\u672cxyz", "%xyz", true, true}, {"axbyz", "a%b%yz", false, true}, {"ayz", "a%b%yz", false, false},
      {"axbyq", "a%b%yz", false, false},    {"a%", "%\\%", false, true},        {"ab", "%\\%", false, false},
      {"yz", "%_yz", false, false},         {"ayz", "%_yz", false, true},        {"caf\u00c9", "%f\u00e9", true, true},
  };
  for (const auto& c : cases) ExpectLikeEverywhere(c.text, c.pattern, c.caseInsensitive, c.match);
  // A byte that starts no valid sequence is a character of its own.
  EXPECT_TRUE(IsStrMatchPattern("a\xE2xyz", "%xyz", false, 0, false));
  EXPECT_TRUE(IsStrMatchPattern(std::string_view("a\xE2xyz"), "%xyz", false, 0, false));
  // The text counts as five characters: a, the stray byte, x, y and z. One underscore can take the
  // stray byte, but three underscores need one character more than there is before "xyz".
  EXPECT_TRUE(IsStrMatchPattern("a\xE2xyz", "%_xyz", false, 0, false));
  EXPECT_FALSE(IsStrMatchPattern("a\xE2xyz", "%___xyz", false, 0, false));
}

// Ignoring case, the Kelvin sign is a "k" and the long s an "s" wherever a
// "%" searches for them, in UTF-8 as in UTF-16.
TEST(ORVTypesTest, LikeFindsLettersThatFoldFromOutsideAscii) {
  // In UTF-8 the Kelvin sign takes three bytes and the long s two, so a search for the bytes of
  // "k" and "K", or "s" and "S", would pass over them.
  struct Case {
    const char* text;
    const char* pattern;
    bool caseInsensitive, match;
  } cases[] = {
      {"a\u212Ax", "%k%", true, true},  {"a\u212Ax", "%K_", true, true}, {"a\u212Ax", "%k%", false, false},
      {"\u017Fun", "%S%", true, true},  {"\u017Fun", "%s%", false, false}, {"ab\u212A", "%B%k", true, true},
  };
  for (const auto& c : cases) ExpectLikeEverywhere(c.text, c.pattern, c.caseInsensitive, c.match);
}

TEST(ORVTypesTest, LikeIsLinearOnHostilePatterns) {
  // A matcher that went back to each earlier "%" after a failure would try the places of the a's
  // in combination, far too many for 100000 letters. No time is asserted; such a matcher would
  // show up as a test that does not finish.
  std::string text(100000, 'a');
  EXPECT_FALSE(IsStrMatchPattern(text, "%a%a%a%a%b", false, 0, false));
  std::u16string wide(100000, u'a');
  EXPECT_FALSE(IsWideStrMatchPattern(wide, u"%a%a%a%a%b", false, 0, true));
  EXPECT_TRUE(IsStrMatchPattern(text + "b", "%a%a%a%a%b", false, 0, false));
  EXPECT_FALSE(IsStrMatchPattern(text.c_str(), "%a%a%a%a%b", false, 0, false));
}

// Random ASCII texts and patterns against sqlite's LIKE, with and without
// ESCAPE and case_sensitive_like.
TEST(ORVTypesTest, LikeAgreesWithSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::mt19937 rng(3);
  // Small alphabets and short strings make matches, near misses and runs of wildcards frequent
  // enough for 3000 rounds to meet them.
  const std::string textChars = "abAB";
  const std::string patternChars = "abAB%_\\";
  auto pick = [&](const std::string& from, int maxLen) {
    std::string s;
    // Draws a length from 0 to maxLen inclusive, so empty texts and empty patterns occur as well.
    for (int n = static_cast<int>(rng() % static_cast<unsigned>(maxLen + 1)); n > 0; --n) s += from[rng() % from.size()];
    return s;
  };
  for (int caseSensitive = 0; caseSensitive < 2; ++caseSensitive) {
    std::string pragma = std::string("PRAGMA case_sensitive_like=") + (caseSensitive ? "ON" : "OFF");
    ASSERT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (int withEscape = 0; withEscape < 2; ++withEscape) {
      sqlite3_stmt* st = nullptr;
      // Without the ESCAPE clause sqlite treats a backslash as an ordinary character, which is
      // what withEscape = false asks of the matcher.
      const char* sql = withEscape ? "SELECT ?1 LIKE ?2 ESCAPE '\\'" : "SELECT ?1 LIKE ?2";
      ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
      for (int i = 0; i < 3000; ++i) {
        std::string text = pick(textChars, 8), pattern = pick(patternChars, 6);
        sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        bool expected = sqlite3_column_int(st, 0) != 0;
        // The result column is read before this reset, and the reset has to come before the next
        // round binds: sqlite refuses to bind to a statement that is still being stepped.
        sqlite3_reset(st);
        ASSERT_EQ(IsStrMatchPattern(text.c_str(), pattern.c_str(), withEscape, U'\\', !caseSensitive), expected);
        ASSERT_EQ(IsStrMatchPattern(text, pattern, withEscape, U'\\', !caseSensitive), expected)
            << "'" << text << "' LIKE '" << pattern << "' escape " << withEscape << " case " << caseSensitive;
      }
      // A statement left open would keep sqlite3_close from closing the database.
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
}

TEST(ORVTypesTest, RoutinesCopyValuesAndStreams) {
  void* buffer = nullptr;
  std::int32_t size = 0;
  std::string text = "abc";
  // The source pointer's meaning depends on the type: a std::string for narrow text, a
  // std::u16string for wide text, the plain value otherwise. The size returned includes the
  // terminator, 3 + 1 = 4 here and (2 + 1) * 2 = 6 for the wide text.
  AllocMemAndSetData(bftVarchar, &text, buffer, size);
  EXPECT_EQ(size, 4);
  EXPECT_STREQ(static_cast<char*>(buffer), "abc");
  // The buffer belongs to the caller and came from the memory manager, so it goes back there
  // before the same pointer receives the next one.
  MemoryManager->FreeAndNillMem(buffer);
  std::u16string wide = u"xy";
  AllocMemAndSetData(bftWideChar, &wide, buffer, size);
  EXPECT_EQ(size, 6);
  MemoryManager->FreeAndNillMem(buffer);
  std::int64_t big = -5;
  AllocMemAndSetData(bftSignedInt64, &big, buffer, size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(*static_cast<std::int64_t*>(buffer), -5);
  MemoryManager->FreeAndNillMem(buffer);

  TMemoryStream from, to;
  std::string data(3000000, 'q');
  data[2999999] = 'z';
  from.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  from.SetPosition(5);
  // Starting at position 5, this asks for exactly what is left, so the marker at source index
  // 2999999 must land at 2999994.
  EXPECT_EQ(StreamCopyFrom(from, to, 2999995), 2999995);
  EXPECT_EQ(to.Size(), 2999995);
  EXPECT_EQ(to.Memory()[2999994], 'z');
  EXPECT_EQ(StreamCopyFrom(from, to, 0), 0);
  // The source is now at its end. Asking for more than it holds raises instead of returning a
  // short count, while a count of 0 is fine.
  EXPECT_THROW(StreamCopyFrom(from, to, 1), EReadError);
}

TEST(ORVStrUtilsTest, TablesAndEntryPoints) {
  // Fixed indexes tie the table to the enumerators: a word inserted or dropped earlier would shift
  // these entries and make the rw constants name the wrong words.
  EXPECT_EQ(ORVSQLReservedWords[74], "END-EXEC");
  EXPECT_EQ(ORVSQLReservedWords[rwEND_EXEC], "END-EXEC");
  EXPECT_EQ(ORVSQLReservedWords[244], "NOW");
  EXPECT_EQ(ORVSQLReservedWords[291], "RNDUP");
  EXPECT_EQ(ORVSQLReservedWords[rwLAST_AUTOINC], "LASTAUTOINC");
  EXPECT_EQ(ORVPageTypeNames[10], "TableRecord Page");

  // Case mapping keeps the length, so ß stays as it is in an upper-case text. The in-place form
  // below depends on that, as it cannot grow its buffer.
  EXPECT_EQ(WideUpperCase(u"straße"), u"STRAßE");
  std::u16string buf = u"Straße";
  EXPECT_EQ(CharLowerBuffW(buf.data(), 6), 6u);
  EXPECT_EQ(buf, u"straße");
  // Results follow the Win32 convention: 1 for less, 2 for equal, 3 for greater. A length of -1
  // means that the text is zero-terminated.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"abc", -1, u"abd", -1), 1);
  // The first character that differs decides, by (case fold, code point).
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"abc", -1, u"ABD", -1), 3);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abc", -1, u"ABC", -1), 2);
  // Explicit lengths win over the terminator: only "ab" of "abcd" takes part, hence equal.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abcd", 2, u"ab", 2), 2);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"b", -1, u"a", -1), 3);
}

}  // namespace
