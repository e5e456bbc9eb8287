/*
 * Checks the day-number dates: a double whose whole part counts days from 1899-12-30 and whose
 * fraction is the time of day. Decoding, encoding and the calendar rules are compared with
 * Python's datetime and calendar. Formatting and parsing are compared with literal texts, which
 * hold only under known format settings, so those tests set up the global FormatSettings first and
 * then change it to see the functions follow.
 */
#include "platform/rtl/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/tests/PythonOracle.h"

namespace {

// Python's datetime decodes each day number: the date of the whole days, and
// the time of day that the fraction (unsigned for negative values) gives.
TEST(DateTime, DecodeMatchesPythonDatetime) {
  // The ends are 0001-01-01 (-693593) and 9999-12-31 (2958465), the limits of Python's datetime.
  // 59 to 61 cross the end of February 1900, which was no leap year. 0.999999999 rounds to a full
  // 86400000 ms and so must carry into the next day, 1899-12-31 00:00.
  const std::vector<double> values = {0,       1,        -1,       -1.25,      -0.5,     2,
                                      59,      60,       61,       36526.75,   45324.5,  -693593,
                                      2958465, 45351.999988426, 0.999999999, 1e-9,     -36522.125,
                                      45337.0416666667, 110000.3, 73050.99999};
  auto lines = rtl_test::RunPython(
      "import datetime, math\n"
      "base = datetime.datetime(1899, 12, 30)\n"
      "for d in " + rtl_test::PythonList(values) + ":\n"
      "  ms = round(abs(d - math.trunc(d)) * 86400000)\n"
      "  day = math.trunc(d) + ms // 86400000 * (1 if d >= 0 else -1)\n"
      "  t = base + datetime.timedelta(days=day, milliseconds=ms % 86400000)\n"
      "  print(\"%04d-%02d-%02d %02d:%02d:%02d.%03d %d\" % (t.year, t.month, t.day, t.hour, t.minute,"
      "        t.second, t.microsecond // 1000, t.isoweekday() % 7 + 1))\n");
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    Word y, m, d, h, n, s, z;
    DecodeDateTime(values[i], y, m, d, h, n, s, z);
    char buf[64];
    // Same layout as the Python script prints. The last number is the weekday counted from Sunday
    // = 1; the script turns ISO's Sunday = 7 into that with 7 % 7 + 1.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %d", y, m, d, h, n, s, z,
                  DayOfWeek(values[i]));
    EXPECT_EQ(buf, lines[i]) << values[i];
  }
}

TEST(DateTime, EncodeLeapYearsAndMonthsMatchPython) {
  // 693594 is Python's ordinal for 1899-12-30, so subtracting it turns an ordinal into a day
  // number.
  auto lines = rtl_test::RunPython(
      "import datetime, calendar\n"
      "for y in (1, 4, 100, 400, 1582, 1899, 1900, 2000, 2023, 2024, 2100, 9999):\n"
      "  for m in range(1, 13):\n"
      "    n = calendar.monthrange(y, m)[1]\n"
      "    print(y, m, n, int(calendar.isleap(y)), datetime.date(y, m, n).toordinal() - 693594)\n");
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    int y, m, n, leap;
    long ordinal;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d %ld", &y, &m, &n, &leap, &ordinal), 5);
    EXPECT_EQ(DaysInMonth(y, m), n) << line;
    EXPECT_EQ(IsLeapYear(y), leap == 1) << line;
    EXPECT_EQ(EncodeDate(y, m, n), ordinal) << line;
    TDateTime dummy;
    // n is the month's last day, so n + 1 is no date in any of these months.
    EXPECT_FALSE(TryEncodeDate(y, m, n + 1, dummy)) << line;
  }
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
  EXPECT_EQ(EncodeDate(2024, 2, 3), 738919 - 693594);
  // Before the epoch the time counts forward from the day's midnight.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(DateTime, FormatDateTimeLetters) {
  rtl::ScopedFormatSettings fixed;
  // Day, month, minute and second have one digit each, so padded and unpadded letters give
  // different texts, and hour 14 tells the 24-hour clock from the 12-hour one.
  TDateTime t = EncodeDateTime(2024, 2, 3, 14, 5, 9, 7);  // a Saturday
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"d dd ddd dddd", "3 03 Sat Saturday"},
      {"m mm mmm mmmm", "2 02 Feb February"},
      {"yy yyyy", "24 2024"},
      {"h hh n nn s ss z zzz", "14 14 5 05 9 09 7 007"},
      {"hh:mm", "14:05"},  // m after h is the minute
      {"h:nn am/pm", "2:05 pm"},
      {"h:nn AM/PM", "2:05 PM"},
      {"hh a/p", "02 p"},
      {"h ampm", "2 PM"},
      {"yyyy/mm/dd", "2024-02-03"},
      {"\"day\" d 'of' mmmm", "day 3 of February"},
      {"ddddd", "2024-02-03"},
      {"dddddd", "Saturday, 3 February 2024"},
      {"t|tt", "14:05|14:05:09"},
      {"c", "2024-02-03 14:05:09"},
      {"DD.MM.YYYY", "03.02.2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.expected) << c.format;
  // The 12-hour clock has no hour 0: midnight and noon both print as 12 and differ only in am and
  // pm.
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 0, 0, 0)), "12 am");
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(12, 0, 0, 0)), "12 pm");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 2, 3)), "2024-02-03");  // midnight: no time
  EXPECT_EQ(DateToStr(-1.25), "1899-12-29");
  // The fraction is read without its sign: -1.25 is a quarter of a day after midnight, 06:00, on
  // day -1.
  EXPECT_EQ(TimeToStr(-1.25), "06:00:00");
  // '/' and ':' in a format stand for the current separators, so the same kind of format string
  // now gives dots.
  FormatSettings.DateSeparator = '.';
  FormatSettings.TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", t), "03.02.2024 14.05");
}

TEST(DateTime, StrToDateReadsTheShortFormat) {
  rtl::ScopedFormatSettings fixed;
  EXPECT_EQ(StrToDate("2024-02-03"), EncodeDate(2024, 2, 3));
  // Outer blanks and missing leading zeros are accepted, and the short year 1 is read as 2001.
  EXPECT_EQ(StrToDate(" 1-1-1 "), EncodeDate(2001, 1, 1));
  EXPECT_DOUBLE_EQ(StrToDateTime("2024-02-03 14:05:09"), EncodeDateTime(2024, 2, 3, 14, 5, 9, 0));
  EXPECT_DOUBLE_EQ(StrToDateTime("1899-12-29 06:00"), -1.25);
  EXPECT_DOUBLE_EQ(StrToTime("2:05 PM"), EncodeTime(14, 5, 0, 0));
  // The digits after the seconds are a count of milliseconds, not a decimal fraction: ".5" means 5
  // ms, not half a second.
  EXPECT_DOUBLE_EQ(StrToTime("12:00:01.5"), EncodeTime(12, 0, 1, 5));
  EXPECT_DOUBLE_EQ(StrToTime("12 AM"), 0);
  // Slashes fail here because the date separator in force is '-'. A day that the month lacks,
  // trailing text and a five-digit year are errors too.
  for (const char* bad : {"", "2024-02-30", "2024-13-01", "2024/02/03", "2024-02-03x", "abc", "99999-1-1"})
    EXPECT_THROW(StrToDate(bad), EConvertError) << bad;
  // An hour of 13 is valid by itself but not together with PM.
  for (const char* bad : {"24:00", "13:00 PM", "12:60", "1:2:3:4"})
    EXPECT_THROW(StrToTime(bad), EConvertError) << bad;

  TFormatSettings german = FixedFormatSettings();
  // The order of day, month and year is taken from this format, so "03.02.2024" is 3 February and
  // not 2 March.
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DateSeparator = '.';
  FormatSettings = german;
  EXPECT_EQ(StrToDate("03.02.2024"), EncodeDate(2024, 2, 3));
  EXPECT_EQ(DateToStr(StrToDate("3.2.24")), "03.02.2024");
  TDateTime v;
  // Under the German settings the text that parsed at the start of the test is refused. The Try
  // form reports that by its result instead of throwing.
  EXPECT_FALSE(TryStrToDate("2024-02-03", v));
}

TEST(DateTime, NowIsTodayAndRoundTrips) {
  TDateTime now = Now();
  // The two floor(now) terms cancel out, which leaves the day of a second Now() call to compare
  // Date() with.
  EXPECT_EQ(Date(), std::floor(now) + (std::floor(Now()) - std::floor(now)));
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  // A time alone is a fraction of a day, so 1.0 would already be the next midnight.
  EXPECT_GE(Time(), 0.0);
  EXPECT_LT(Time(), 1.0);
}

}  // namespace
