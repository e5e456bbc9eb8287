/*
 * Splits a date pattern into tokens once, at construction, and then interprets that list for each
 * job: writing a date-time, reading one, bounding the text length and telling the data type. A
 * token's type is the index of its keyword, so the keyword list and the enum must keep the same
 * order. Reading moves one position through the text as it walks the tokens, and builds the value
 * only after the last one. The calendar helpers at the end supply parts of the output that are not
 * taken from FormatDateTime.
 */
#include "db/core/ORVDateFormat.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "db/core/ORVExcept.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Strings.h"

namespace {

// The position of each keyword is its TDateFormatType value, for example MONTH at index 4 is
// dfMONTH. Insert or move an entry only together with the enum; dfText has no entry and must stay
// behind the last keyword.
constexpr std::array<std::string_view, 26> kKeywords = {
    "YYYY", "YY", "YEAR", "Q", "MONTH", "MON", "MM", "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW", "D", "HH12", "HH24", "HH", "H12", "H24", "H", "NN", "N", "SS", "S", "AMPM"};
// The length of MONTH. A longer keyword would never be tried unless this number grows with it.
constexpr size_t kLongestKeyword = 5;

// Both tests are ranges over the enum order, so a new date keyword has to lie between dfYYYY and
// dfD, and a new time keyword between dfHH12 and dfAMPM.
bool IsDateToken(TDateFormatType t) { return t >= dfYYYY && t <= dfD; }
bool IsTimeToken(TDateFormatType t) { return t >= dfHH12 && t <= dfAMPM; }

// Hours 0 and 12 both leave remainder 0 and print as 12; 13 gives 1.
int Hour12(TDateTime value) {
  int h = dbcore::HourOf(value) % 12;
  return h == 0 ? 12 : h;
}

// The number of `n` characters from `at`, or of 1 or 2 when `flexible`
// (2 only when the second is a digit).
int ReadNumber(std::string_view text, size_t& at, size_t n, bool flexible) {
  // With "5.12" the second character is no digit and one character is read; with "15.12" two are.
  if (flexible) n = at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9' ? 2 : 1;
  // An earlier token may have moved the position past the end, where substr would throw
  // std::out_of_range. The limit yields an empty part instead, which StrToInt refuses with a
  // conversion error.
  std::string part(text.substr(std::min(at, text.size()), n));
  at += n;
  return StrToInt(part);
}

// Counts characters, not UTF-8 bytes, so accented month names are not overrated. The floor is the
// least result, even for short names.
size_t LongestName(const auto& names, size_t floor) {
  size_t longest = floor;
  for (const auto& name : names) longest = std::max(longest, rtl::Utf8Length(name));
  return longest;
}

}  // namespace

// Characters that match no keyword collect in one literal, which is flushed before each keyword or
// quoted part so that the tokens keep the pattern's order. Unquoted letters can be keywords:
// "Date" becomes the token D and the literal "ate".
TDateFormater::TDateFormater(std::string_view pattern) {
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) FDateFormat.push_back({dfText, literal});
    literal.clear();
  };
  for (size_t at = 0; at < pattern.size();) {
    char c = pattern[at];
    if (c == '\'' || c == '"') {
      flush();
      size_t end = pattern.find(c, at + 1);
      // A quote that is never closed takes the rest of the pattern as literal text.
      if (end == std::string_view::npos) end = pattern.size();
      literal = std::string(pattern.substr(at + 1, end - at - 1));
      flush();
      at = end + 1;
      continue;
    }
    bool matched = false;
    // Trying long pieces first keeps HH24 from being read as HH followed by the literal "24".
    for (size_t len = std::min(kLongestKeyword, pattern.size() - at); len > 0 && !matched; --len) {
      std::string piece(pattern.substr(at, len));
      auto hit = std::find(kKeywords.begin(), kKeywords.end(), UpperCase(piece));
      if (hit == kKeywords.end()) continue;
      flush();
      // The piece keeps its spelling from the pattern; only the comparison uses upper case.
      FDateFormat.push_back({static_cast<TDateFormatType>(hit - kKeywords.begin()), piece});
      at += len;
      matched = true;
    }
    if (!matched) literal += pattern[at++];
  }
  flush();
}

std::string TDateFormater::ToString(TDateTime value) const {
  static const char* const kRoman[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
  std::string out;
  for (const auto& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY: case dfYEAR: out += FormatDateTime("yyyy", value); break;
      case dfYY: out += FormatDateTime("yy", value); break;
      // August gives (8 - 1) / 3 + 1 = 3 in integer division.
      case dfQ: out += std::to_string((MonthOf(value) - 1) / 3 + 1); break;
      case dfMONTH: out += FormatDateTime("mmmm", value); break;
      case dfMON: out += FormatDateTime("mmm", value); break;
      case dfMM: out += FormatDateTime("mm", value); break;
      case dfM: out += FormatDateTime("m", value); break;
      case dfRM: out += MonthOf(value) >= 1 ? kRoman[MonthOf(value) - 1] : ""; break;
      case dfDDD: out += FormatDateTime("ddd", value); break;
      case dfDD: out += FormatDateTime("dd", value); break;
      case dfDAY: out += FormatDateTime("dddd", value); break;
      case dfDY: out += std::to_string(dbcore::DayOfTheYear(value)); break;
      case dfDW: out += std::to_string(dbcore::DayOfTheWeek(value)); break;
      case dfD: out += FormatDateTime("d", value); break;
      // FormatDateTime prints "hh" on the 24-hour clock when the format has no AM/PM mark, so the
      // 12-hour forms are computed here; five past midnight gives "12".
      case dfHH12: case dfHH: out += Format("%.2d", {Hour12(value)}); break;
      case dfHH24: out += FormatDateTime("hh", value); break;
      case dfH12: case dfH: out += std::to_string(Hour12(value)); break;
      case dfH24: out += FormatDateTime("h", value); break;
      case dfNN: out += FormatDateTime("nn", value); break;
      case dfN: out += FormatDateTime("n", value); break;
      case dfSS: out += FormatDateTime("ss", value); break;
      case dfS: out += FormatDateTime("s", value); break;
      case dfAMPM: out += dbcore::HourOf(value) > 11 ? "PM" : "AM"; break;
      case dfText: out += token.Text; break;
    }
  }
  return out;
}

TDateTime TDateFormater::ToDate(std::string_view text) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  enum { kNone, kAM, kPM } half = kNone;
  size_t at = 0;
  for (const auto& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY: case dfYEAR: year = ReadNumber(text, at, 4, false); break;
      case dfYY: {
        int y = ReadNumber(text, at, 2, false);
        // Two-digit years cover 1930 to 2029: 29 becomes 2029 and 30 becomes 1930.
        year = y < 30 ? y + 2000 : y + 1900;
        break;
      }
      // A quarter stands for its first month, so 3 gives month 7.
      case dfQ: month = 3 * (ReadNumber(text, at, 1, false) - 1) + 1; break;
      case dfMM: month = ReadNumber(text, at, 2, false); break;
      case dfM: month = ReadNumber(text, at, 0, true); break;
      case dfDD: day = ReadNumber(text, at, 2, false); break;
      case dfD: day = ReadNumber(text, at, 0, true); break;
      case dfHH24: hour = ReadNumber(text, at, 2, false); break;
      case dfHH12: case dfHH: case dfH24: hour = ReadNumber(text, at, 0, true); break;
      case dfNN: minute = ReadNumber(text, at, 2, false); break;
      case dfN: minute = ReadNumber(text, at, 0, true); break;
      case dfSS: second = ReadNumber(text, at, 2, false); break;
      case dfS: second = ReadNumber(text, at, 0, true); break;
      case dfAMPM: {
        // Only noted here and applied after the loop, because the AM/PM word may stand before the
        // hour. Text that has already ended gives an empty word and raises.
        std::string word = UpperCase(text.substr(std::min(at, text.size()), 2));
        at += 2;
        if (word == "PM") half = kPM;
        else if (word == "AM") half = kAM;
        else
          throw EORVException(ORVErAMPMWordExpected, "AM/PM word expected, but '%s' found", {word});
        break;
      }
      default: at += token.Text.size(); break;
    }
  }
  // The 12-hour clock: 12 AM is midnight, 12 PM noon.
  if (half == kPM && hour < 12) hour += 12;
  if (half == kAM && hour == 12) hour = 0;
  // Limits the number before it is narrowed, so that a negative one cannot wrap into a large Word.
  // Quarter 0 gives month -2, which becomes 0 and is refused by EncodeDate.
  auto w = [](int v) { return static_cast<Word>(std::clamp(v, 0, 65535)); };
  // A part that is absent or zero leaves the date at 0, so a pattern with only time tokens yields
  // a plain time of day.
  TDateTime date = year == 0 || month == 0 || day == 0 ? 0 : EncodeDate(w(year), w(month), w(day));
  return ComposeDateTime(date, EncodeTime(w(hour), w(minute), w(second), 0));
}

// Adds an upper bound for each token, not the length of a given date: "DD.MM.YYYY HH24:NN" gives
// 16. The 4 for RM is the length of VIII.
int TDateFormater::GetStringMaxSize() const {
  size_t size = 0;
  for (const auto& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY: case dfYEAR: case dfRM: case dfDY: size += 4; break;
      case dfQ: size += 1; break;
      case dfMONTH: size += LongestName(FormatSettings.LongMonthNames, 9); break;
      case dfMON: size += LongestName(FormatSettings.ShortMonthNames, 3); break;
      case dfDDD: size += LongestName(FormatSettings.ShortDayNames, 3); break;
      case dfDAY: size += LongestName(FormatSettings.LongDayNames, 12); break;
      case dfText: size += rtl::Utf8Length(token.Text); break;
      default: size += 2; break;
    }
  }
  return static_cast<int>(size);
}

TORVAdvancedFieldType TDateFormater::GetDataType() const {
  bool date = false, time = false;
  for (const auto& token : FDateFormat) {
    date |= IsDateToken(token.TokenType);
    time |= IsTimeToken(token.TokenType);
  }
  // A pattern with neither kind of token, such as pure literal text or an empty one, also counts
  // as aftDateTime.
  return date && !time ? aftDate : time && !date ? aftTime : aftDateTime;
}

std::string TDateFormater::DebugGetTotenList() const {
  std::string out;
  int n = 0;
  for (const auto& token : FDateFormat) {
    out += std::to_string(++n);
    // dfText must be handled apart, as its value lies one past the end of kKeywords.
    if (token.TokenType == dfText) out += " <dfText> = '";
    else out += " <df" + std::string(kKeywords[token.TokenType]) + "> = '";
    out += token.Text + "'\r\n";
  }
  return out;
}

namespace dbcore {

Word HourOf(TDateTime value) {
  Word h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  return h;
}

Word HourOfTheDay(TDateTime value) { return HourOf(value); }

TDateTime StartOfTheYear(TDateTime value) { return EncodeDate(YearOf(value), 1, 1); }

// 1 February gives 31 whole days since 1 January plus 1, thus 32.
Word DayOfTheYear(TDateTime value) {
  // The date part is Trunc(value) also before 1899-12-30, where the time
  // of day makes the value more negative.
  return static_cast<Word>(std::trunc(value) - StartOfTheYear(value) + 1);
}

Word DayOfTheWeek(TDateTime value) {
  Word sundayFirst = DayOfWeek(value);  // 1 = Sunday
  // Moves Sunday from the front to the end of the week: Monday 2 becomes 1, Saturday 7 becomes 6.
  return sundayFirst == 1 ? 7 : sundayFirst - 1;
}

}  // namespace dbcore
