// The one settings object through which numbers, dates, times and month and
// day names are formatted and parsed. The application fills it from the
// system locale once at start (InitFormatSettingsFromLocale); tests install
// FixedFormatSettings() so results never depend on the machine.
//
// Threads: `FormatSettings` is set once on the main thread before other
// threads start, and only read afterwards. Failure: nothing here throws.
#pragma once

#include <array>
#include <string>

struct TFormatSettings {
  std::string CurrencyString;   // symbol used by currency formats
  int CurrencyFormat = 0;       // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int NegCurrFormat = 0;        // 0 "($1)", 1 "-$1", 5 "-1$", 8 "-1 $" ...
  int CurrencyDecimals = 2;
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';  // 0 for none
  char DateSeparator = '-';      // replaces "/" in date formats
  char TimeSeparator = ':';      // replaces ":" in time formats
  char ListSeparator = ',';
  std::string ShortDateFormat;   // format letters of FormatDateTime
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::array<std::string, 12> ShortMonthNames;  // [0] is January
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;     // [0] is Sunday
  std::array<std::string, 7> LongDayNames;
  // Two-digit years read by StrToDate fall within this many years of now
  // (0: the current century).
  int TwoDigitYearCenturyWindow = 50;
};

// The settings in force.
extern TFormatSettings FormatSettings;

// English names, "." decimals, "," thousands, dates "yyyy-mm-dd", times
// "hh:nn:ss" (short "hh:nn"), long date "dddd, d mmmm yyyy", AM/PM strings
// "AM"/"PM", currency "$" with two decimals. What tests install.
TFormatSettings FixedFormatSettings();

// Fills `FormatSettings` from the process's locale environment (LC_ALL,
// LC_TIME, LC_NUMERIC, LANG). The C and POSIX locales give the fixed
// settings. Separators that are not one ASCII byte in the locale are
// replaced by the nearest ASCII one (a no-break space becomes a blank).
void InitFormatSettingsFromLocale();

namespace rtl {

// Installs settings for the lifetime of the object and restores the previous
// ones afterwards. For tests and for code that formats with fixed settings.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(const TFormatSettings& settings = FixedFormatSettings())
      : saved_(FormatSettings) {
    FormatSettings = settings;
  }
  ~ScopedFormatSettings() { FormatSettings = saved_; }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace rtl
