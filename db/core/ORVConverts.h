// The table that ties SQL type names, the engine's two levels of field type
// and the data-access layer's field types together, the converters that read
// it (top down, first match wins, so the row order decides every mapping),
// and the ISO date and time readers.
//
// Threads: pure functions over constant data, any thread.
// Failure: FieldTypeToORVAdvFieldType raises EORVException 30289 for a
// dataset type without a row; the ISO readers raise EConvertError for a date
// or time that does not exist (month 13) and return false for text that
// does not have the form.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "db/core/ORVTypes.h"
#include "platform/rtl/FieldType.h"

struct TSQLFieldType {
  std::string_view SqlName;
  TORVAdvancedFieldType AdvancedFieldType;
  TORVBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

extern const std::array<TSQLFieldType, 62> SQLFieldTypes;

TORVBaseFieldType AdvancedFieldTypeToBaseFieldType(TORVAdvancedFieldType type);
TORVAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TORVBaseFieldType type);
TORVAdvancedFieldType FieldTypeToORVAdvFieldType(TFieldType type);
TFieldType ORVAdvFieldTypeToFieldType(TORVAdvancedFieldType type);
// The SQL name of the first row with the type, else "Unknown".
std::string AftToStr(TORVAdvancedFieldType type);
std::string BftToStr(TORVBaseFieldType type);

// "YYYY-MM-DD", "HH:MM:SS" and "YYYY-MM-DD HH:MM:SS": runs of exactly 4, 2
// and 2 (2, 2, 2) digits, each ended by any one character; at most one
// character may follow the last part. `value` is untouched on failure.
bool ISODateStrToDate(std::string_view text, TDateTime& value);
bool ISOTimeStrToTime(std::string_view text, TDateTime& value);
bool ISOTimeStampStrToDateTime(std::string_view text, TDateTime& value);
