/*
 * Checks date-time formatting and parsing driven by format strings, and decimal rounding of
 * doubles. Fixed cases pin down the rules, and random ones are compared with Python's datetime and
 * decimal modules. For those, the inputs go into one generated script and its output lines are
 * matched by position, so both sides must loop in the same order. Day and month names depend on
 * the format settings in force, which the fixture holds for the length of each date test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVDateFormat.h"
#include "db/core/ORVDecimalRounding.h"
#include "db/core/ORVExcept.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/tests/PythonOracle.h"

namespace {

class ORVDateFormatTest : public ::testing::Test {
 protected:
  // Lives as long as the fixture object, so expected words such as Monday or PM don't depend on
  // the machine's locale.
  rtl::ScopedFormatSettings settings_;
};

TEST_F(ORVDateFormatTest, TokensAndTypes) {
  EXPECT_EQ(TDateFormater("YYYY-MM-DD").DebugGetTotenList(),
            "1 <dfYYYY> = 'YYYY'\r\n2 <dfText> = '-'\r\n3 <dfMM> = 'MM'\r\n4 <dfText> = '-'\r\n5 <dfDD> = 'DD'\r\n");
  // Tokens are recognised in either case but keep their spelling from the format, and the longest
  // match wins: hh24 is one token, not HH followed by text.
  EXPECT_EQ(TDateFormater("hh24:nn").DebugGetTotenList(),
            "1 <dfHH24> = 'hh24'\r\n2 <dfText> = ':'\r\n3 <dfNN> = 'nn'\r\n");
  ASSERT_EQ(TDateFormater("MONTH").Tokens().size(), 1u);
  EXPECT_EQ(TDateFormater("MONTH").Tokens()[0].TokenType, dfMONTH);
  // Quoted text is literal; the other quote inside is ordinary text.
  auto quoted = TDateFormater("'DD \"x' DD").Tokens();
  // The three tokens are the quoted literal, the space and DD. The DD inside the quotes isn't
  // interpreted.
  ASSERT_EQ(quoted.size(), 3u);
  EXPECT_EQ(quoted[0].Text, "DD \"x");
  EXPECT_EQ(quoted[2].TokenType, dfDD);

  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetDataType(), aftDate);
  EXPECT_EQ(TDateFormater("HH24:NN AMPM").GetDataType(), aftTime);
  // Date and time tokens together give a date-time, and so does a format with neither, as the next
  // case shows.
  EXPECT_EQ(TDateFormater("YYYY HH").GetDataType(), aftDateTime);
  EXPECT_EQ(TDateFormater("---").GetDataType(), aftDateTime);
}

TEST_F(ORVDateFormatTest, ParseAndFormat) {
  TDateFormater dmy("DD.MM.YYYY");
  EXPECT_EQ(dmy.ToDate("05.02.2024"), EncodeDate(2024, 2, 5));
  EXPECT_EQ(dmy.ToString(EncodeDate(2024, 2, 5)), "05.02.2024");
  EXPECT_EQ(TDateFormater("YY").ToDate("29"), 0);  // no month or day: the date is day 0
  TDateFormater yymmdd("YYMMDD");
  // Two-digit years up to 29 fall in the 2000s, and from 30 on in the 1900s.
  EXPECT_EQ(yymmdd.ToDate("290105"), EncodeDate(2029, 1, 5));
  EXPECT_EQ(yymmdd.ToDate("300105"), EncodeDate(1930, 1, 5));
  TDateFormater q("YYYY Q DD");
  EXPECT_EQ(q.ToDate("2024 1 01"), EncodeDate(2024, 1, 1));
  // Without a month token the quarter selects its first month: quarter 2 gives (2 - 1) * 3 + 1 =
  // 4, April.
  EXPECT_EQ(q.ToDate("2024 2 01"), EncodeDate(2024, 4, 1));
  EXPECT_EQ(TDateFormater("Q").ToString(EncodeDate(2024, 5, 17)), "2");
  // Literal text isn't compared with the input, so a format without tokens accepts other words and
  // yields 0.
  EXPECT_EQ(TDateFormater("ABC").ToDate("xyz"), 0);
  // Three ways to fail: a day the month doesn't have, letters where digits belong, and input that
  // ends before the format does.
  EXPECT_THROW(dmy.ToDate("31.02.2024"), EConvertError);
  EXPECT_THROW(dmy.ToDate("ab.02.2024"), EConvertError);
  EXPECT_THROW(dmy.ToDate("05"), EConvertError);

  TDateFormater names("DAY, DD MONTH YYYY (DY, RM, MON, DDD)");
  // DY is the day of the year, 31 + 5 = 36, and DDD the short day name. RM writes the month as a
  // Roman numeral.
  EXPECT_EQ(names.ToString(EncodeDate(2024, 2, 5)), "Monday, 05 February 2024 (36, II, Feb, Mon)");
}

TEST_F(ORVDateFormatTest, TwelveHourClock) {
  TDateFormater f("HH12:NN AMPM");
  EXPECT_EQ(f.ToDate("07:30 PM"), EncodeTime(19, 30, 0, 0));
  // Hour 12 counts as 0 before PM adds 12, so 12:30 AM is 0:30 and 12:15 PM stays 12:15. Hour 00
  // with PM gives the same result as 12.
  EXPECT_EQ(f.ToDate("12:30 AM"), EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(f.ToDate("12:15 PM"), EncodeTime(12, 15, 0, 0));
  EXPECT_EQ(f.ToDate("00:15 PM"), EncodeTime(12, 15, 0, 0));
  EXPECT_EQ(f.ToString(EncodeTime(12, 15, 0, 0)), "12:15 PM");
  EXPECT_EQ(f.ToString(EncodeTime(0, 15, 0, 0)), "12:15 AM");
  EXPECT_EQ(f.ToString(EncodeTime(19, 5, 0, 0)), "07:05 PM");
  EXPECT_EQ(TDateFormater("H12").ToString(EncodeTime(0, 0, 0, 0)), "12");
  // AM/PM before the hour applies too.
  EXPECT_EQ(TDateFormater("AMPM HH12").ToDate("pm 3"), EncodeTime(15, 0, 0, 0));
  // Caught by hand because the test compares the message text, which must quote the offending
  // word.
  try {
    f.ToDate("07:30 XM");
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.Message(), "AM/PM word expected, but 'XM' found - Native error: 30129");
  }
}

TEST_F(ORVDateFormatTest, LongestText) {
  EXPECT_EQ(TDateFormater("DAY, DD MONTH YYYY").GetStringMaxSize(), 31);
  TFormatSettings longNames = FixedFormatSettings();
  longNames.LongMonthNames[8] = "Septembrissimo";  // 14 characters
  longNames.LongDayNames[3] = "Mittwöchentlichkeit";  // 19 characters
  rtl::ScopedFormatSettings scoped(longNames);
  // The length is counted in characters: the day name below has 19, though its umlaut takes two
  // bytes in UTF-8.
  EXPECT_EQ(TDateFormater("MONTH").GetStringMaxSize(), 14);
  EXPECT_EQ(TDateFormater("DAY").GetStringMaxSize(), 19);
}

// The numeric tokens against Python's datetime on random date-times.
TEST_F(ORVDateFormatTest, NumericTokensAgreeWithPython) {
  std::mt19937 rng(9);
  TDateFormater f("YYYY MM DD HH24 NN SS DY DW Q");
  std::vector<TDateTime> values;
  std::string list = "[";
  for (int i = 0; i < 200; ++i) {
    Word y = static_cast<Word>(1 + rng() % 9999), m = static_cast<Word>(1 + rng() % 12);
    // Drawing the day from the month's real length keeps each date valid for both sides. Years 1
    // to 9999 are the range Python's datetime supports.
    Word d = static_cast<Word>(1 + rng() % DaysInMonth(y, m));
    Word h = static_cast<Word>(rng() % 24), n = static_cast<Word>(rng() % 60), s = static_cast<Word>(rng() % 60);
    values.push_back(EncodeDateTime(y, m, d, h, n, s, 0));
    list += "(" + std::to_string(y) + "," + std::to_string(m) + "," + std::to_string(d) + "," + std::to_string(h) +
            "," + std::to_string(n) + "," + std::to_string(s) + "),";
  }
  list += "]";
  auto lines = rtl_test::RunPython(
      "import datetime\n"
      "for a in " + list + ":\n"
      "  d = datetime.datetime(*a)\n"
      "  print(\"%04d %02d %02d %02d %02d %02d %d %d %d\" % (d.year, d.month, d.day, d.hour, d.minute, d.second,"
      " d.timetuple().tm_yday, d.isoweekday(), (d.month - 1) // 3 + 1))");
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(f.ToString(values[i]), lines[i]);
    TDateFormater back("YYYY MM DD HH24 NN SS");
    // The first 19 characters hold the six fields from year to second. The derived fields behind
    // them are left out of the parse.
    ASSERT_EQ(back.ToDate(lines[i].substr(0, 19)), values[i]);
  }
}

TEST(ORVDecimalRoundingTest, EdgeCases) {
  EXPECT_EQ(DecimalRoundDbl(2.5, 0, drHalfEven), 2);
  EXPECT_EQ(DecimalRoundDbl(2.5, 0, drHalfUp), 3);
  EXPECT_EQ(DecimalRoundDbl(2.5, 0, drHalfDown), 2);
  EXPECT_EQ(DecimalRoundDbl(2.5, 0, drRndUp), 3);
  // Half up moves ties away from zero, so -2.5 becomes -3 and not -2.
  EXPECT_EQ(DecimalRoundDbl(-2.5, 0, drHalfUp), -3);
  EXPECT_EQ(DecimalRoundDbl(1234.5, -2, drHalfEven), 1200);
  // The double nearest 2.675 lies slightly below it, yet it must be treated as a decimal tie: up
  // gives 2.68, down 2.67.
  EXPECT_EQ(static_cast<double>(DecimalRoundDbl(2.675, 2, drHalfUp)), 2.68);
  EXPECT_EQ(static_cast<double>(DecimalRoundDbl(2.675, 2, drHalfDown)), 2.67);
  EXPECT_EQ(DecimalRoundDbl(2.675, 2, drNone), static_cast<long double>(2.675));
  EXPECT_TRUE(std::isnan(DecimalRoundDbl(std::nan(""), 2, drHalfUp)));
  // Infinity also counts as not a number for this function.
  EXPECT_TRUE(IsNAN(HUGE_VALL));
  EXPECT_FALSE(IsNAN(1.0L));
}

// The nine modes against Python's decimal quantize on decimal inputs.
TEST(ORVDecimalRoundingTest, AgreesWithPythonDecimal) {
  std::mt19937 rng(21);
  std::vector<std::string> inputs = {"2.675", "-2.675", "0.5", "-0.5", "1.005", "2.5", "-1234.5", "0.125",
                                     "0.0", "99.995", "-0.045", "7"};
  for (int i = 0; i < 60; ++i) {
    int digits = static_cast<int>(rng() % 6);
    long long mantissa = static_cast<long long>(rng() % 2000000) - 1000000;
    // Ending in 5 makes a tie one digit further left: mantissa 1235 with two digits is 12.35, a
    // tie at one place.
    if (i % 3 == 0) mantissa = mantissa / 10 * 10 + 5;  // exact halves in decimal
    std::string s = std::to_string(std::llabs(mantissa));
    while (static_cast<int>(s.size()) <= digits) s = "0" + s;
    // The padding above guarantees a digit before the point: mantissa 5 with three digits becomes
    // 0005, then 0.005. The sign is added afterwards.
    if (digits) s.insert(s.size() - static_cast<size_t>(digits), ".");
    inputs.push_back((mantissa < 0 ? "-" : "") + s);
  }
  // Must list the same places in the same order as the loop in the script, since output lines are
  // matched by position.
  const int places[] = {-2, -1, 0, 1, 2, 3};
  std::string list = "[";
  for (auto& in : inputs) list += "\"" + in + "\",";
  list += "]";
  auto lines = rtl_test::RunPython(
      "from decimal import *\n"
      "getcontext().prec = 50\n"
      "def q(x, n, mode):\n"
      "  return float(x.quantize(Decimal(1).scaleb(-n), rounding=mode))\n"
      "for s in " + list + ":\n"
      "  x = Decimal(s)\n"
      "  neg = x < 0\n"
      "  for n in (-2, -1, 0, 1, 2, 3):\n"
      "    modes = [ROUND_HALF_EVEN, ROUND_HALF_DOWN if neg else ROUND_HALF_UP, ROUND_HALF_UP if neg else "
      "ROUND_HALF_DOWN, ROUND_HALF_DOWN, ROUND_HALF_UP, ROUND_FLOOR, ROUND_CEILING, ROUND_DOWN, ROUND_UP]\n"
      "    print(\" \".join(repr(q(x, n, m)) for m in modes))");
  ASSERT_EQ(lines.size(), inputs.size() * 6);
  size_t line = 0;
  for (auto& in : inputs) {
    // Our side starts from the nearest double while Python computes from the decimal text, so
    // equal results show that binary error doesn't spoil the ties.
    double value = std::stod(in);
    for (int n : places) {
      std::string ours;
      // Relies on the enumeration running in the order of the script's mode list. Its second and
      // third entries switch on the sign to send ties towards plus and minus infinity.
      for (int mode = drHalfEven; mode <= drRndUp; ++mode) {
        double r = static_cast<double>(DecimalRoundDbl(value, n, static_cast<tDecimalRoundingCtrl>(mode)));
        if (r == 0) r = 0;  // Python prints -0.0 for negative zero results too; compare magnitudes of zero alike
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", r);
        ours += std::string(mode == drHalfEven ? "" : " ") + buf;
      }
      std::string theirs;
      for (size_t at = 0; at < lines[line].size();) {
        size_t end = lines[line].find(' ', at);
        if (end == std::string::npos) end = lines[line].size();
        // Python's shortest notation is parsed and printed again with 17 digits, so both strings
        // come from the same formatter and differ only if the doubles do.
        double v = std::stod(lines[line].substr(at, end - at));
        if (v == 0) v = 0;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        theirs += std::string(at == 0 ? "" : " ") + buf;
        at = end + 1;
      }
      ++line;
      EXPECT_EQ(ours, theirs) << in << " to " << n << " digits";
    }
  }
}

}  // namespace
