// Dates and times as TDateTime (platform/rtl/Types.h): days since
// 30 December 1899 with the time of day as fraction, proleptic Gregorian
// calendar, years 1 to 9999. For negative values the fraction still counts
// forward from midnight: -1.25 is 29 December 1899 06:00.
//
// FormatDateTime letters (case-insensitive, as the class library reads them):
//   c  short date, then the long time unless it is midnight
//   d dd ddd dddd ddddd dddddd  day, two digits, short and long day name,
//                               short date, long date
//   m mm mmm mmmm  month, or minutes right after an h or hh
//   yy yyyy  year     h hh  hour     n nn  minute     s ss  second
//   z zzz  millisecond     t tt  short and long time
//   am/pm a/p  12-hour clock with the letters in the case written
//   ampm  12-hour clock with TimeAMString/TimePMString
//   /  DateSeparator     :  TimeSeparator     "text" 'text'  as written
// Names, separators and the short and long formats come from
// `FormatSettings`.
//
// Threads: as `FormatSettings`; Now/Date/Time read the system clock.
// Failure: EConvertError for a date or time that does not exist
// ("Invalid argument to date encode") or text that is not one
// ("'x' is not a valid date").
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Types.h"

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = 24 * 60;
constexpr int SecsPerDay = 24 * 60 * 60;
constexpr int MSecsPerDay = SecsPerDay * 1000;
// Days from 1 January 0001 to 30 December 1899.
constexpr int DateDelta = 693594;

bool IsLeapYear(Word year);
Word DaysInMonth(Word year, Word month);  // 0 for a month outside 1..12

TDateTime EncodeDate(Word year, Word month, Word day);
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec);
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date);
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time);
// A date plus a time of day, also for dates before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Values outside years 1..9999 decode as 0 (all parts) without error.
void DecodeDate(TDateTime value, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime value, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec);
// 1 = Sunday ... 7 = Saturday.
Word DayOfWeek(TDateTime value);
Word YearOf(TDateTime value);
Word MonthOf(TDateTime value);
Word DayOf(TDateTime value);

TDateTime Now();
TDateTime Date();
TDateTime Time();

std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);      // "ddddd"
std::string TimeToStr(TDateTime value);      // "tt"
std::string DateTimeToStr(TDateTime value);  // "c"

// Read numbers in the order of ShortDateFormat (day, month and year in any
// order), separated by DateSeparator; a missing year is the current one, a
// two-digit year falls in the TwoDigitYearCenturyWindow. Times are
// h:n[:s[.z]] with an optional AM/PM (TimeAMString, TimePMString, "AM",
// "PM"). Blanks around are allowed.
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
