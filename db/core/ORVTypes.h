// The engine's field types and the small enumerations and records the
// storage and query engines share, the stored forms of values, the in-memory
// size of each base type, type predicates and the date and time conversions.
// The SQL type table and its converters are in ORVConverts.h; the arrays of
// this unit in ORVTypesArrays.h.
//
// Stored forms (in memory, in records and in keys; little-endian):
//   Date       i32 day number: Trunc(D) + 693594 (day 1 = 1 January of year
//              1, the proleptic Gregorian ordinal); DATE_IS_NULL marks a
//              missing date inside a date-time
//   Time       i32 milliseconds since midnight, Round(Frac(D) x 86400000)
//              with ties to even
//   DateTime   TORVDateTime {i32 Date, i32 Time}
//   Logical    i16, true -1, false 0 (any non-zero value reads as true)
//   Currency   an IEEE double holding the amount
//   Single, Double, Extended: IEEE 4 and 8 bytes, x87 80-bit (10 bytes)
//   8-bit text n bytes + a zero byte; UTF-16 text 2n + 2 bytes
// The enumerations' ordinals are stored as single bytes: never reorder.
//
// Threads: pure functions, any thread. Failure: EORVException 30050 for the
// size of a type without one, 30509 for an integer a column cannot hold;
// EIntOverflow when a date does not fit the stored form.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/rtl/Types.h"

static_assert(std::numeric_limits<long double>::digits == 64, "bftExtended needs the x87 80-bit long double");

enum TORVBaseFieldType : std::uint8_t {
  bftUnknown, bftChar, bftWideChar, bftVarchar, bftWideVarchar, bftSignedInt8, bftSignedInt16,
  bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32, bftSingle,
  bftDouble, bftExtended, bftDate, bftTime, bftDateTime, bftBlob, bftClob, bftWideClob, bftLogical,
  bftCurrency, bftBytes, bftVarBytes, bftBFile
};
constexpr int ORVBaseFieldTypeCount = bftBFile + 1;

enum TORVAdvancedFieldType : std::uint8_t {
  aftUnknown, aftChar, aftString, aftWideChar, aftWideString, aftShortint, aftSmallint, aftInteger,
  aftLargeint, aftByte, aftWord, aftCardinal, aftAutoInc, aftAutoIncShortint, aftAutoIncSmallint,
  aftAutoIncInteger, aftAutoIncLargeint, aftAutoIncByte, aftAutoIncWord, aftAutoIncCardinal, aftSingle,
  aftDouble, aftExtended, aftBoolean, aftCurrency, aftDate, aftTime, aftDateTime, aftTimeStamp, aftBytes,
  aftVarBytes, aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo, aftGuid
};
constexpr int ORVAdvancedFieldTypeCount = aftGuid + 1;

enum TORVCompareResult : std::uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };
enum TORVSearchCondition : std::uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };
enum TORVConstraintType : std::uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck };
enum TORVGetRecordMode : std::uint8_t { grmCurrent, grmNext, grmPrior };
enum TORVGetRecordResult : std::uint8_t { grrOK, grrBOF, grrEOF, grrError };
enum TORVBLOBOpenMode : std::uint8_t { bomWrite, bomRead, bomReadWrite };
// What a table component's BatchMove does with the source's records.
enum TORVBatchMoveType : std::uint8_t {
  bmtAppend, bmtAppendUpdate, bmtCopy, bmtDelete, bmtUpdate, bmtSynchronize
};
enum TORVDateTimeExtractField : std::uint8_t { dtefYear, dtefMonth, dtefDay, dtefHour, dtefMinute, dtefSecond };

// What an expression node computes (the query engine's operator codes).
enum TORVDataOperator : std::uint8_t {
  doUNDEFINED, doEQ, doNE, doGT, doLT, doGE, doLE, doNOT, doAND, doOR, doIN, doNOTIN, doEXISTS, doBETWEEN,
  doNOTBETWEEN, doLIKE, doNOTLIKE, doISNULL, doISNOTNULL, doTRUE, doFALSE, doADD, doSUB, doMUL, doDIV,
  doCONCAT, doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM, doLENGTH, doPOS, doSUBSTRING, doSUM, doAVG, doMIN,
  doMAX, doCOUNT, doCOUNTALL, doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOSTRING, doEXTRACT,
  doCAST, doLASTAUTOINC, doMIMETOBIN, doROWNUM, doABS, doACOS, doASIN, doATAN, doCEIL, doCOS, doEXP,
  doFLOOR, doLOG, doPOWER, doRAND, doROUND, doSIGN, doSIN, doSQR, doSQRT
};

#pragma pack(push, 1)
// An item (record, BLOB, key) on a page of the database file.
struct TORVPageItemID {
  std::int32_t PageNo;
  std::uint16_t PageItemNo;
};
#pragma pack(pop)
static_assert(sizeof(TORVPageItemID) == 6);

struct TORVDateTime {
  std::int32_t Date;
  std::int32_t Time;
};
static_assert(sizeof(TORVDateTime) == 8);

constexpr std::int32_t DATE_IS_NULL = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t MILSECS_IN_DAY = 86400000;
constexpr std::int32_t ORVDateDelta = 693594;

// Bytes of a value of `type` in memory; `size` is the declared size (for
// text a count of characters). 30050 "Unknown DataType: '%s'" for bftUnknown
// and bftBFile.
std::int32_t GetDataSizeInMemory(TORVBaseFieldType type, std::int32_t size);

bool IsBLOBFieldType(TORVBaseFieldType type);
bool IsStringFieldType(TORVBaseFieldType type);
bool IsWideStringFieldType(TORVBaseFieldType type);
bool IsNumericFieldType(TORVBaseFieldType type);
bool IsDateTimeFieldType(TORVBaseFieldType type);
bool IsIntegerFieldType(TORVBaseFieldType type);
bool IsBLOBFieldType(TORVAdvancedFieldType type);
bool IsStringFieldType(TORVAdvancedFieldType type);
bool IsWideStringFieldType(TORVAdvancedFieldType type);
bool IsNumericFieldType(TORVAdvancedFieldType type);
bool IsDateTimeFieldType(TORVAdvancedFieldType type);
bool IsBytesFieldType(TORVAdvancedFieldType type);
bool IsAutoincFieldType(TORVAdvancedFieldType type);
bool IsSizebleFieldType(TORVAdvancedFieldType type);
bool IsConvertableFieldType(TORVAdvancedFieldType type);

// The values a column of an integer base type holds; the whole 64-bit range
// for any other type (one that is no integer has no range of this kind).
struct TORVIntegerRange {
  std::int64_t Min;
  std::int64_t Max;
};
constexpr TORVIntegerRange IntegerRangeOf(TORVBaseFieldType type) {
  switch (type) {
    case bftSignedInt8: return {-128, 127};
    case bftSignedInt16: return {-32768, 32767};
    case bftSignedInt32: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case bftUnsignedInt8: return {0, 255};
    case bftUnsignedInt16: return {0, 65535};
    case bftUnsignedInt32: return {0, std::numeric_limits<std::uint32_t>::max()};
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  }
}
// The one check of every path that narrows an integer into a column:
// raises 30509 "Value %d is out of range for field '%s' (%d to %d)" when a
// column of base type `type` cannot hold `value`, so that no value is ever
// stored as its low bytes. Types that are no integer pass.
[[noreturn]] void RaiseValueOutOfRange(std::int64_t value, TORVBaseFieldType type, const std::string& fieldName);
// The same for a value that is no 64-bit integer (a float past either end
// of LARGEINT), named by its text.
[[noreturn]] void RaiseValueOutOfRange(const std::string& valueText, TORVBaseFieldType type,
                                       const std::string& fieldName);
inline void CheckIntegerFitsField(std::int64_t value, TORVBaseFieldType type, const std::string& fieldName) {
  const TORVIntegerRange range = IntegerRangeOf(type);
  if (value < range.Min || value > range.Max) RaiseValueOutOfRange(value, type, fieldName);
}

// Date-time values D: days since 30 December 1899, the time of day as the
// fraction (counted forward from midnight also for negative D).
std::int32_t DateToORVDate(TDateTime d);
TDateTime ORVDateToDate(std::int32_t n);
std::int32_t TimeToORVTime(TDateTime d);
// Frac(t / 86400000): 86400000 gives midnight.
TDateTime ORVTimeToTime(std::int32_t t);
TORVDateTime DateTimeToORVDateTime(TDateTime d);
TDateTime ORVDateTimeToDateTime(const TORVDateTime& r);
