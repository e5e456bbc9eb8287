// Date format patterns of the SQL functions TODATE and TOSTRING: a pattern
// such as "DD.MM.YYYY HH24:NN" is read into tokens (the longest keyword
// first, case-insensitively; text in single or double quotes literally;
// anything else literal), and then formats a date-time, reads one back, tells
// the longest text it can produce and whether it holds a date, a time or
// both.
//
// Keywords: YYYY YY YEAR Q MONTH MON MM M RM DDD DD DAY DY DW D (date) and
// HH12 HH24 HH H12 H24 H NN N SS S AMPM (time). The 12-hour forms print 12
// for noon and midnight; reading, "12 AM" is hour 0 and "12 PM" hour 12.
// Names come from FormatSettings.
//
// Threads: a formatter is a value; formatting reads FormatSettings.
// Failure: ToDate raises EORVException 30129 for a missing AM/PM word and
// EConvertError for digits that are not a number or a date that does not
// exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/core/ORVTypes.h"

enum TDateFormatType {
  dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD, dfHH12,
  dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfAMPM, dfText
};

struct TDateFormatToken {
  TDateFormatType TokenType;
  std::string Text;  // the pattern characters, or the literal text
};

class TDateFormater {
 public:
  explicit TDateFormater(std::string_view dateFormat);

  std::string ToString(TDateTime dateTime) const;
  TDateTime ToDate(std::string_view text) const;
  // The longest text in characters; month and day names count as long as
  // the longest name of FormatSettings (at least 9 and 12).
  int GetStringMaxSize() const;
  // aftDate with only date tokens, aftTime with only time tokens, otherwise
  // aftDateTime.
  TORVAdvancedFieldType GetDataType() const;
  // One line per token: "1 <dfYYYY> = 'YYYY'\r\n".
  std::string DebugGetTotenList() const;

  const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

 private:
  std::vector<TDateFormatToken> FDateFormat;
};

namespace dbcore {
// Calendar parts of a date-time value.
Word HourOf(TDateTime value);
Word HourOfTheDay(TDateTime value);
TDateTime StartOfTheYear(TDateTime value);
// 1 for 1 January.
Word DayOfTheYear(TDateTime value);
// 1 = Monday ... 7 = Sunday.
Word DayOfTheWeek(TDateTime value);
}  // namespace dbcore
