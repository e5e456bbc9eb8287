/*
 * Answers questions about field types and converts date-times between their floating-point and
 * stored integer forms. The type predicates mostly test ranges of enumeration ordinals, so they
 * depend on the declaration order in the header. The date and time halves convert separately, and
 * the last two functions join them into whole date-times.
 */
#include "db/core/ORVTypes.h"

#include <cmath>
#include <string>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "platform/rtl/DateTime.h"

// Text and byte types get one extra element: a wide string of size 10 takes (10 + 1) * 2 = 22
// bytes. The other types ignore `size`.
std::int32_t GetDataSizeInMemory(TORVBaseFieldType type, std::int32_t size) {
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes: return size + 1;
    case bftWideChar:
    case bftWideVarchar: return (size + 1) * 2;
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime: return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency: return 8;
    case bftExtended:
    case bftBlob:
    case bftClob:
    case bftWideClob: return 10;
    default: throw EORVException(ORVErUnknownDataTypeInGetDataSizeInMemory, "Unknown DataType: '%s'", {BftToStr(type)});
  }
}

void RaiseValueOutOfRange(std::int64_t value, TORVBaseFieldType type, const std::string& fieldName) {
  // to_string yields a std::string, which selects the text overload rather than this one again.
  RaiseValueOutOfRange(std::to_string(value), type, fieldName);
}

void RaiseValueOutOfRange(const std::string& valueText, TORVBaseFieldType type, const std::string& fieldName) {
  const TORVIntegerRange range = IntegerRangeOf(type);
  throw EORVException(ORVErValueOutOfRangeForField, "Value %s is out of range for field '%s' (%d to %d)",
                      {valueText, fieldName, range.Min, range.Max});
}

bool IsBLOBFieldType(TORVBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }
bool IsStringFieldType(TORVBaseFieldType t) {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}
bool IsWideStringFieldType(TORVBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
// bftCurrency stands outside the run of numeric ordinals, so it is tested by itself.
bool IsNumericFieldType(TORVBaseFieldType t) { return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency; }
bool IsDateTimeFieldType(TORVBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
bool IsIntegerFieldType(TORVBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }

bool IsBLOBFieldType(TORVAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
// A GUID counts as a string here, but it is neither wide nor sizeable in the predicates below.
bool IsStringFieldType(TORVAdvancedFieldType t) { return (t >= aftChar && t <= aftWideString) || t == aftGuid; }
bool IsWideStringFieldType(TORVAdvancedFieldType t) { return t == aftWideChar || t == aftWideString; }
bool IsNumericFieldType(TORVAdvancedFieldType t) {
  return IsNumericFieldType(AdvancedFieldTypeToBaseFieldType(t));
}
bool IsDateTimeFieldType(TORVAdvancedFieldType t) {
  return IsDateTimeFieldType(AdvancedFieldTypeToBaseFieldType(t));
}
bool IsBytesFieldType(TORVAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
bool IsAutoincFieldType(TORVAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
bool IsSizebleFieldType(TORVAdvancedFieldType t) { return (t >= aftChar && t <= aftWideString) || IsBytesFieldType(t); }
bool IsConvertableFieldType(TORVAdvancedFieldType t) {
  // The first range also takes in numbers, auto-increment types, booleans and dates; bytes, plain
  // BLOBs, graphics and GUIDs stay out.
  return (t >= aftChar && t <= aftTimeStamp) || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}

std::int32_t DateToORVDate(TDateTime d) {
  double day = std::trunc(d) + ORVDateDelta;
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
  // well before the cast.
  if (!(day >= std::numeric_limits<std::int32_t>::min() && day <= std::numeric_limits<std::int32_t>::max()))
    throw EIntOverflow("Integer overflow");
  return static_cast<std::int32_t>(day);
}

// Widened to 64 bits first, because subtracting the delta from a day number near the 32-bit
// minimum would overflow.
TDateTime ORVDateToDate(std::int32_t n) { return static_cast<double>(static_cast<std::int64_t>(n) - ORVDateDelta); }

std::int32_t TimeToORVTime(TDateTime d) {
  if (!std::isfinite(d)) throw EIntOverflow("Integer overflow");
  // The sign of the fraction is dropped: -1.25 gives 0.25 * 86400000 = 21600000, which is 06:00.
  return static_cast<std::int32_t>(std::nearbyint(std::fabs(d - std::trunc(d)) * MILSECS_IN_DAY));
}

TDateTime ORVTimeToTime(std::int32_t t) {
  double days = static_cast<double>(t) / MILSECS_IN_DAY;
  // Whole days are cut off: 129600000 ms is 1.5 days and gives 0.5.
  return days - std::trunc(days);
}

TORVDateTime DateTimeToORVDateTime(TDateTime d) { return {DateToORVDate(d), TimeToORVTime(d)}; }

TDateTime ORVDateTimeToDateTime(const TORVDateTime& r) {
  // Plain addition would fail before day zero: 06:00 on day -1 is -1.25, but -1 + 0.25 is -0.75.
  // ComposeDateTime joins the parts instead, from a fraction made non-negative.
  return ComposeDateTime(ORVDateToDate(r.Date), std::fabs(ORVTimeToTime(r.Time)));
}
