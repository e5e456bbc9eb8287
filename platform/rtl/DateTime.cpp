/*
 * Turns date-time numbers into calendar fields and text, and text back into numbers. A value is a
 * day count with the time of day as its fraction; ToTimeStamp splits it into a day number and
 * milliseconds, on which the decoding rests, and TryEncodeDate and TryEncodeTime go the other way.
 * DateFormatter decodes once, then walks a format string, calling itself for letters that name
 * other formats. Parsing moves a Scanner through ScanDate and ScanTime, which share the global
 * FormatSettings with formatting. The Try functions return false and leave the caller's value
 * alone on failure; the Encode and StrTo functions throw EConvertError.
 */
#include "platform/rtl/DateTime.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

// Row 1 is for leap years, and column 0 is padding so that months index from 1: March of a leap
// year has 60 days before it.
constexpr Word kDaysBefore[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// Whole days since 0001-01-01 (that day is 1) and milliseconds of the day.
struct TimeStamp {
  // Day 0 lies before the calendar, so a default TimeStamp decodes to a date of zeros.
  std::int64_t date = 0;
  std::int64_t time = 0;
};

TimeStamp ToTimeStamp(TDateTime value) {
  TimeStamp ts;
  // NaN, infinities and huge values stop here, since llround has no defined result for a number
  // its type cannot hold.
  if (!std::isfinite(value) || std::fabs(value) > 3e6) return ts;  // far outside 1..9999
  // Rounding comes before the split, so a positive value a hair short of midnight moves to the
  // next day with time 0.
  std::int64_t ms = std::llround(value * MSecsPerDay);
  ts.date = DateDelta + ms / MSecsPerDay;
  // The time counts forward even in negative values: -1.25 gives one day back and a remainder of
  // -0.25 day, read as 06:00.
  ts.time = std::llabs(ms % MSecsPerDay);
  return ts;
}

// A number already wider than `width` is kept whole.
std::string Pad(long value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  // An empty word matches nothing, so ScanTime cannot take an empty am or pm setting for a marker.
  if (word.empty() || pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
        std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

// Finds an am/pm marker after `pos`, outside quotes: the hours before it use
// the 12-hour clock.
bool TwelveHourAhead(std::string_view format, size_t pos) {
  for (size_t i = pos; i < format.size(); ++i) {
    char c = format[i];
    if (c == '"' || c == '\'') {
      size_t close = format.find(c, i + 1);
      // An unclosed quote makes the rest of the format literal, as it does in Append.
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
               StartsWithNoCase(format, i, "ampm")) {
      return true;
    }
  }
  return false;
}

class DateFormatter {
 public:
  explicit DateFormatter(TDateTime value) : value_(value) {
    DecodeDateTime(value, year_, month_, day_, hour_, min_, sec_, msec_);
  }

  void Append(std::string_view format, std::string& out, int depth = 0) {
    if (depth > 2) return;  // short formats naming each other
    // Makes an `m` after hours mean minutes. Separators, blanks and quoted text leave it set, so
    // `hh:mm` prints minutes; a further `mm` would print the month.
    bool lastWasHour = false;
    bool twelve = false;
    for (size_t i = 0; i < format.size();) {
      char c = format[i];
      char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Case is ignored when counting, so `Dd` is a run of two.
      size_t run = 1;
      while (i + run < format.size() &&
             std::toupper(static_cast<unsigned char>(format[i + run])) == up)
        ++run;
      switch (up) {
        case '"':
        case '\'': {
          size_t close = format.find(c, i + 1);
          if (close == std::string_view::npos) close = format.size();
          out.append(format.substr(i + 1, close - i - 1));
          i = close + 1;
          // Quoted text and the am/pm markers have moved `i` themselves, so they skip the `i +=
          // run` at the end.
          continue;
        }
        case 'A':
          if (StartsWithNoCase(format, i, "am/pm")) {
            // The marker is cut from the format itself, which keeps its case: `AM/PM` gives "AM"
            // or "PM".
            out.append(format.substr(hour_ < 12 ? i : i + 3, 2));
            i += 5;
          } else if (StartsWithNoCase(format, i, "a/p")) {
            out += format[hour_ < 12 ? i : i + 2];
            i += 3;
          } else if (StartsWithNoCase(format, i, "ampm")) {
            out += hour_ < 12 ? FormatSettings.TimeAMString : FormatSettings.TimePMString;
            i += 4;
          } else {
            // Takes one letter at a time, so in `aam/pm` the marker after the first `a` is still
            // found.
            out += c;
            ++i;
          }
          continue;
        case 'C':
          Append(FormatSettings.ShortDateFormat, out, depth + 1);
          // At exactly midnight only the date is printed.
          if (hour_ != 0 || min_ != 0 || sec_ != 0 || msec_ != 0) {
            out += ' ';
            Append(FormatSettings.LongTimeFormat, out, depth + 1);
          }
          lastWasHour = false;
          break;
        case 'D':
          // DayOfWeek starts at 1 for Sunday, hence the -1 for the name lists. Five letters select
          // the short date format, six or more the long one.
          if (run == 1) out += std::to_string(day_);
          else if (run == 2) out += Pad(day_, 2);
          else if (run == 3) out += FormatSettings.ShortDayNames[DayOfWeek(value_) - 1];
          else if (run == 4) out += FormatSettings.LongDayNames[DayOfWeek(value_) - 1];
          else if (run == 5) Append(FormatSettings.ShortDateFormat, out, depth + 1);
          else Append(FormatSettings.LongDateFormat, out, depth + 1);
          lastWasHour = false;
          break;
        case 'M':
          if (lastWasHour && run <= 2) {
            out += run == 1 ? std::to_string(min_) : Pad(min_, 2);
          } else if (month_ == 0) {
            // Also keeps `month_ - 1` below from becoming -1.
            out += run == 1 ? "0" : "00";  // outside the calendar: zeros
          } else if (run == 1) {
            out += std::to_string(month_);
          } else if (run == 2) {
            out += Pad(month_, 2);
          } else if (run == 3) {
            out += FormatSettings.ShortMonthNames[month_ - 1];
          } else {
            out += FormatSettings.LongMonthNames[month_ - 1];
          }
          lastWasHour = false;
          break;
        case 'Y':
          // For 2007, one or two letters give "07", more give "2007".
          out += run <= 2 ? Pad(year_ % 100, 2) : Pad(year_, 4);
          lastWasHour = false;
          break;
        case 'H': {
          // The search sees only this format string, not one that named it.
          twelve = TwelveHourAhead(format, i + run);
          int h = hour_;
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          if (twelve) h = h % 12 == 0 ? 12 : h % 12;
          out += run == 1 ? std::to_string(h) : Pad(h, 2);
          lastWasHour = true;
          break;
        }
        case 'N':
          out += run == 1 ? std::to_string(min_) : Pad(min_, 2);
          lastWasHour = false;
          break;
        case 'S':
          out += run == 1 ? std::to_string(sec_) : Pad(sec_, 2);
          lastWasHour = false;
          break;
        case 'Z':
          // 7 ms prints as "7" for one letter and as "007" for more.
          out += run == 1 ? std::to_string(msec_) : Pad(msec_, 3);
          lastWasHour = false;
          break;
        case 'T':
          Append(run == 1 ? FormatSettings.ShortTimeFormat : FormatSettings.LongTimeFormat, out,
                 depth + 1);
          lastWasHour = false;
          break;
        case '/':
          // The slash, like the colon below, stands for the configured separator, not for itself.
          out.append(run, FormatSettings.DateSeparator);
          break;
        case ':':
          out.append(run, FormatSettings.TimeSeparator);
          break;
        default:
          out.append(format.substr(i, run));
          break;
      }
      i += run;
    }
  }

 private:
  TDateTime value_;
  Word year_, month_, day_, hour_, min_, sec_, msec_;
};

// A cursor over the text being parsed.
struct Scanner {
  std::string_view text;
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= text.size();
  }
  // Up to `maxDigits` digits; false when there is none.
  bool Number(int& value, int& digits, int maxDigits = 4) {
    // A longer run of digits fails as a whole: with a limit of 4, "12345" is not read as 1234.
    // `digits` lets ScanDate tell a short year from a full one.
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < maxDigits) {
      value = value * 10 + (text[pos++] - '0');
      ++digits;
    }
    return digits > 0 && !(pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])));
  }
  bool Char(char c) {
    // Blanks before the character are skipped, so "1 / 2" parses like "1/2".
    SkipBlanks();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
};

int CurrentYear() {
  Word y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

bool ScanDate(Scanner& s, TDateTime& value) {
  // The order of day, month and year in the short date format.
  std::string order;
  // The first appearance of each letter counts: `dd/mm/yyyy` gives "DMY".
  for (char c : FormatSettings.ShortDateFormat) {
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((up == 'D' || up == 'M' || up == 'Y') && order.find(up) == std::string::npos) order += up;
  }
  if (order.size() != 3) order = "YMD";
  int n[3], digits[3];
  int count = 0;
  for (; count < 3; ++count) {
    // Leaves `count` at the number of fields read; a separator with no number after it fails.
    if (count > 0 && !s.Char(FormatSettings.DateSeparator)) break;
    if (!s.Number(n[count], digits[count])) return false;
  }
  // Position of each field among the numbers read.
  auto slot = [&](char field, const std::string& fields) {
    size_t at = fields.find(field);
    return at == std::string::npos ? 0 : static_cast<int>(at) % 3;
  };
  int year, month, day;
  int yearDigits = 4;
  if (count == 3) {
    year = n[slot('Y', order)];
    yearDigits = digits[slot('Y', order)];
    month = n[slot('M', order)];
    day = n[slot('D', order)];
  } else if (count == 2) {
    std::string md = order;
    // Without a year, the two numbers follow the format's order of day and month: "MDY" leaves
    // "MD".
    md.erase(md.find('Y'), 1);
    month = n[slot('M', md) % 2];
    day = n[slot('D', md) % 2];
    year = CurrentYear();
  } else {
    return false;
  }
  if (yearDigits <= 2) {
    // Puts a short year into the hundred years from `base`. In 2020 with a window of 50, `base` is
    // 1970: 80 becomes 1980, while 30 becomes 1930 and then 2030. A window of 0 keeps the current
    // century.
    int base = CurrentYear() - FormatSettings.TwoDigitYearCenturyWindow;
    year += base / 100 * 100;
    if (FormatSettings.TwoDigitYearCenturyWindow > 0 && year < base) year += 100;
  }
  // Days the month lacks, such as 31 April, are rejected here.
  return TryEncodeDate(static_cast<Word>(year), static_cast<Word>(month), static_cast<Word>(day), value);
}

bool ScanTime(Scanner& s, TDateTime& value) {
  int parts[3] = {0, 0, 0};
  int msec = 0;
  int digits;
  // The hour alone is enough: "14" means 14:00.
  if (!s.Number(parts[0], digits, 2)) return false;
  int count = 1;
  for (; count < 3 && s.Char(FormatSettings.TimeSeparator); ++count)
    if (!s.Number(parts[count], digits, 2)) return false;
  if (count == 3 && s.Char('.') && !s.Number(msec, digits, 3)) return false;
  s.SkipBlanks();
  int pm = -1;
  // The configured strings are tried before plain AM and PM, and the first match wins.
  for (const auto& [word, isPm] : {std::pair<std::string_view, int>{FormatSettings.TimeAMString, 0},
                                   {FormatSettings.TimePMString, 1},
                                   {"AM", 0},
                                   {"PM", 1}}) {
    if (StartsWithNoCase(s.text, s.pos, word)) {
      pm = isPm;
      s.pos += word.size();
      break;
    }
  }
  int hour = parts[0];
  if (pm >= 0) {
    // A marker requires an hour of 1 to 12: 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15, and
    // 13 PM fails.
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(static_cast<Word>(hour), static_cast<Word>(parts[1]), static_cast<Word>(parts[2]),
                       static_cast<Word>(msec), value);
}

}  // namespace

// 2000 is a leap year, 1900 is not.
bool IsLeapYear(Word year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

Word DaysInMonth(Word year, Word month) {
  static constexpr Word kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A bad month gives 0 before it can index the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  // `y` counts the completed years; the divisions add their leap days. For 2000-03-01: 729635 +
  // 499 - 19 + 4 + 60 + 1 = 730180.
  long y = year - 1;
  long days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBefore[IsLeapYear(year)][month] + day;
  date = static_cast<TDateTime>(days - DateDelta);
  return true;
}

bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Mirrors ToTimeStamp, which reads the fraction without its sign: -1 and 0.25 give -1.25, not
  // -0.75.
  return date < 0 ? date - time : date + time;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime value, Word& year, Word& month, Word& day) {
  TimeStamp ts = ToTimeStamp(value);
  if (ts.date <= 0 || ts.date > 3652059) {  // 9999-12-31
    year = month = day = 0;
    return;
  }
  // Count 400-, 100-, 4- and 1-year cycles from 0001-01-01.
  long t = static_cast<long>(ts.date) - 1;
  long y = 1;
  y += 400 * (t / 146097);
  t %= 146097;
  long c = t / 36524;
  // The fourth century of a cycle is one day longer, so its last day would count as a fifth:
  // 2000-12-31 leaves 146096 days, exactly 4 * 36524.
  if (c == 4) c = 3;
  y += 100 * c;
  t -= c * 36524;
  y += 4 * (t / 1461);
  t %= 1461;
  long r = t / 365;
  // The same for the last day of a leap year: 1460 / 365 is 4, but the day belongs to the fourth
  // year.
  if (r == 4) r = 3;
  y += r;
  t -= r * 365;
  bool leap = IsLeapYear(static_cast<Word>(y));
  // `t` is now the zero-based day of the year, and the month is the last one starting at or before
  // it. Day 365 of a leap year gives month 12 and day 365 - 335 + 1 = 31.
  int m = 1;
  while (m < 12 && t >= kDaysBefore[leap][m + 1]) ++m;
  year = static_cast<Word>(y);
  month = static_cast<Word>(m);
  day = static_cast<Word>(t - kDaysBefore[leap][m] + 1);
}

void DecodeTime(TDateTime value, Word& hour, Word& min, Word& sec, Word& msec) {
  // Does not depend on the calendar range: a date that decodes to zeros may still have a time.
  std::int64_t t = ToTimeStamp(value).time;
  hour = static_cast<Word>(t / 3600000);
  min = static_cast<Word>(t / 60000 % 60);
  sec = static_cast<Word>(t / 1000 % 60);
  msec = static_cast<Word>(t % 1000);
}

void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec) {
  // Both calls round the same value alike, so date and time agree near midnight.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

Word DayOfWeek(TDateTime value) {
  std::int64_t d = ToTimeStamp(value).date;  // day 1 (0001-01-01) is a Monday
  // Adding 7 keeps earlier days within 1..7: day 1 gives 2 (Monday), day 7 gives 1 (Sunday), day
  // -1 gives 7 (Saturday).
  return static_cast<Word>(((d % 7) + 7) % 7 + 1);
}

namespace {
// Part `which` (0 year, 1 month, 2 day) of the date.
Word DatePart(TDateTime value, int which) {
  Word parts[3];
  DecodeDate(value, parts[0], parts[1], parts[2]);
  return parts[which];
}
}  // namespace

Word YearOf(TDateTime value) { return DatePart(value, 0); }
Word MonthOf(TDateTime value) { return DatePart(value, 1); }
Word DayOf(TDateTime value) { return DatePart(value, 2); }

TDateTime Now() {
  // One clock reading supplies both the seconds and the milliseconds.
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // `tm` counts years from 1900 and months from 0. A leap second, 60, is cut to 59, since
  // EncodeTime would throw.
  return EncodeDate(static_cast<Word>(local.tm_year + 1900), static_cast<Word>(local.tm_mon + 1),
                    static_cast<Word>(local.tm_mday)) +
         EncodeTime(static_cast<Word>(local.tm_hour), static_cast<Word>(local.tm_min),
                    static_cast<Word>(std::min(local.tm_sec, 59)), static_cast<Word>(ms));
}

TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
  // One reading serves both terms; two could fall on either side of midnight.
  TDateTime n = Now();
  return n - std::floor(n);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  DateFormatter(value).Append(format, out);
  return out;
}

// Five `d` name ShortDateFormat, `tt` LongTimeFormat and `c` both, so these three follow the
// settings.
std::string DateToStr(TDateTime value) { return FormatDateTime("ddddd", value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime("tt", value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

bool TryStrToDate(std::string_view text, TDateTime& value) {
  Scanner s{text};
  TDateTime d;
  // Parsed into `d` first, so `value` changes only on success. Trailing blanks are accepted, other
  // leftover text is not.
  if (!ScanDate(s, d) || !s.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  Scanner s{text};
  TDateTime t;
  if (!ScanTime(s, t) || !s.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  Scanner s{text};
  TDateTime d, t = 0;
  // With no date found, the whole text is read again from its start as a time, since ScanDate may
  // have moved the cursor: "14:30" ends here.
  if (!ScanDate(s, d)) return TryStrToTime(text, value);
  // A date alone is enough; `t` then stays 0, midnight.
  if (!s.AtEnd() && !ScanTime(s, t)) return false;
  if (!s.AtEnd()) return false;
  value = ComposeDateTime(d, t);
  return true;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime v;
  if (!TryStrToDate(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return v;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToTime(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid time");
  return v;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToDateTime(text, v))
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return v;
}
