/*
 * Builds the fixed settings and overlays them with what the locale database reports. Strftime
 * patterns are first rewritten into format letters, and the date and time separators are then read
 * out of the rewritten patterns, so translation has to come before the separator search. The
 * overlay grows in a local copy that replaces the global in one assignment at the end; fields the
 * locale code does not touch, such as LongDateFormat, keep their fixed values.
 */
#include "platform/rtl/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstring>

TFormatSettings FormatSettings = FixedFormatSettings();

// Sets strings only. Separators, decimals and currency positions come from the member initialisers
// of TFormatSettings, so changing a default there changes the fixed settings too.
TFormatSettings FixedFormatSettings() {
  TFormatSettings s;
  s.CurrencyString = std::string(1, '$');  // a one-character literal trips GCC 12 -O3 -Wrestrict
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, d mmmm yyyy";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return s;
}

namespace {

// One ASCII byte for a locale separator; multi-byte ones (no-break spaces,
// mostly) become a blank, an empty one `fallback`.
char AsciiSeparator(const char* text, char fallback) {
  if (text == nullptr || *text == 0) return fallback;
  // The 0x80 test matters in single-byte code pages, where a no-break space is one byte (0xA0 in
  // Latin-1) and would be invalid alone in UTF-8 text.
  if (std::strlen(text) == 1 && static_cast<unsigned char>(text[0]) < 0x80) return text[0];
  return ' ';
}

// Translates a strftime pattern into our format letters. Literal letters are
// quoted so FormatDateTime does not read them as fields.
std::string FromStrftime(const std::string& pattern, bool& twelveHour) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A lone '%' at the very end has no field letter after it and is copied as a literal.
    if (c != '%' || i + 1 == pattern.size()) {
      if (std::isalpha(static_cast<unsigned char>(c)))
        out += std::string("\"") + c + "\"";
      else
        out += c;
      continue;
    }
    char f = pattern[++i];
    // One modifier or padding flag is skipped and its effect dropped: "%-d" gives "dd", the same
    // as "%d".
    if (f == 'E' || f == 'O' || f == '-' || f == '_' || f == '0') {
      if (i + 1 == pattern.size()) break;
      f = pattern[++i];
    }
    switch (f) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "mm"; break;
      case 'y': out += "yy"; break;
      case 'Y': out += "yyyy"; break;
      case 'b': case 'h': out += "mmm"; break;
      case 'B': out += "mmmm"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'H': out += "hh"; break;
      case 'k': out += "h"; break;
      case 'I': out += "hh"; twelveHour = true; break;
      case 'l': out += "h"; twelveHour = true; break;
      // Minutes are "nn" because "mm" already stands for the month.
      case 'M': out += "nn"; break;
      case 'S': out += "ss"; break;
      case 'p': case 'P': out += "ampm"; twelveHour = true; break;
      case 'T': out += "hh:nn:ss"; break;
      case 'R': out += "hh:nn"; break;
      case 'D': out += "mm/dd/yy"; break;
      case 'F': out += "yyyy-mm-dd"; break;
      case 'r': out += "hh:nn:ss ampm"; twelveHour = true; break;
      case '%': out += '%'; break;
      default: break;  // fields we do not show (time zone, week numbers)
    }
  }
  return out;
}

// The first separator between two numeric date or time fields.
char FirstSeparator(const std::string& format, char fallback) {
  bool inField = false;
  for (char c : format) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      inField = true;
    } else if (inField && c != '"' && c != ' ') {
      return c;
    }
  }
  return fallback;
}

}  // namespace

void InitFormatSettingsFromLocale() {
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  // newlocale fails when the environment names a locale that is not installed.
  if (loc == static_cast<locale_t>(0)) {
    FormatSettings = FixedFormatSettings();
    return;
  }
  TFormatSettings s = FixedFormatSettings();
  const char* codeset = nl_langinfo_l(CODESET, loc);
  const char* dateFormat = nl_langinfo_l(D_FMT, loc);
  // The C locale's "%m/%d/%y" is no one's real preference: keep the fixed
  // settings there, as in tests.
  locale_t cLoc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // All three items must match, so a locale that merely shares the C date pattern is not taken for
  // C. If cLoc could not be made, the test is false and the locale's own values are used. It must
  // run before cLoc is freed, since the strings compared belong to it.
  bool isC = cLoc != static_cast<locale_t>(0) &&
             std::strcmp(dateFormat, nl_langinfo_l(D_FMT, cLoc)) == 0 &&
             std::strcmp(nl_langinfo_l(MON_1, loc), nl_langinfo_l(MON_1, cLoc)) == 0 &&
             std::strcmp(nl_langinfo_l(RADIXCHAR, loc), ".") == 0;
  if (cLoc != static_cast<locale_t>(0)) freelocale(cLoc);
  // Names are only taken from a UTF-8 locale; another code page would put
  // foreign bytes into our UTF-8 strings.
  bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0);
  if (!isC) {
    s.DecimalSeparator = AsciiSeparator(nl_langinfo_l(RADIXCHAR, loc), '.');
    // A locale without digit grouping reports an empty string, which becomes 0, the value for no
    // separator.
    s.ThousandSeparator = AsciiSeparator(nl_langinfo_l(THOUSEP, loc), 0);
    // With the same character in both roles a grouped number could not be told from a decimal one,
    // so grouping gives way.
    if (s.ThousandSeparator == s.DecimalSeparator) s.ThousandSeparator = 0;
    bool twelveHour = false;
    s.ShortDateFormat = FromStrftime(dateFormat, twelveHour);
    s.DateSeparator = FirstSeparator(s.ShortDateFormat, '/');
    twelveHour = false;
    std::string timeFormat = FromStrftime(nl_langinfo_l(T_FMT, loc), twelveHour);
    if (timeFormat.empty()) timeFormat = "hh:nn:ss";
    s.LongTimeFormat = timeFormat;
    s.TimeSeparator = FirstSeparator(timeFormat, ':');
    std::string shortTime = timeFormat;
    // Cuts the seconds together with the punctuation before them. In "hh:nn:ss" the seconds start
    // at 6, the scan steps back over ':' to 5, and erasing three characters leaves "hh:nn".
    // Anything after the seconds stays: "hh:nn:ss ampm" becomes "hh:nn ampm".
    size_t seconds = shortTime.find("ss");
    if (seconds != std::string::npos) {
      size_t from = seconds;
      while (from > 0 && !std::isalpha(static_cast<unsigned char>(shortTime[from - 1]))) --from;
      shortTime.erase(from, seconds + 2 - from);
    }
    s.ShortTimeFormat = shortTime;
    if (utf8) {
      std::string am = nl_langinfo_l(AM_STR, loc), pm = nl_langinfo_l(PM_STR, loc);
      // Locales with a 24-hour clock often leave these empty; the fixed "AM" and "PM" then remain.
      if (!am.empty()) s.TimeAMString = am;
      if (!pm.empty()) s.TimePMString = pm;
      for (int m = 0; m < 12; ++m) {
        // The item constants are consecutive, so adding the index works. ABDAY_1 and DAY_1 are
        // Sunday, which matches index 0 of the day arrays.
        s.ShortMonthNames[m] = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + m), loc);
        s.LongMonthNames[m] = nl_langinfo_l(static_cast<nl_item>(MON_1 + m), loc);
      }
      for (int d = 0; d < 7; ++d) {
        s.ShortDayNames[d] = nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + d), loc);
        s.LongDayNames[d] = nl_langinfo_l(static_cast<nl_item>(DAY_1 + d), loc);
      }
      std::string currency = nl_langinfo_l(CRNCYSTR, loc);
      // CRNCYSTR starts with "-" (before), "+" (after) or "." (replaces radix).
      if (currency.size() > 1) {
        s.CurrencyFormat = currency[0] == '+' ? 3 : 0;
        s.CurrencyString = currency.substr(1);
      }
    }
  }
  // Strings from nl_langinfo_l may die with the locale; by now s holds its own copies.
  freelocale(loc);
  FormatSettings = s;
}
