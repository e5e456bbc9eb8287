/*
 * Moves single field values between an in-memory record buffer and the wider forms that callers
 * use, and converts doubles to and from the 10-byte extended form. GetFieldData and SetFieldData
 * mirror each other through a switch on the advanced type: integers that one widens, the other
 * range-checks and narrows. StoreValueInField is the separate route for variants, which casts to
 * the base type and clears the field before copying. The null flag decides whether field bytes
 * mean anything, so readers test it first and writers set it along with the bytes. Nothing is kept
 * between calls.
 */
#include "db/storage/ORVBaseEngineFields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/core/ORVVariant.h"
#include "db/storage/ORVBaseDefs.h"
#include "platform/rtl/ByteOrder.h"

#include <algorithm>

namespace {
using rtl::LoadLE;
using rtl::StoreLE;
constexpr int kExtendedBias = 16383;
}  // namespace

// Splits the ten bytes into mantissa, sign and exponent and scales the mantissa as an integer. For
// 1.0 the mantissa is 2^63 and the exponent 16383, so e is -63 and 2^63 * 2^-63 gives 1.
double ExtendedToDouble(const void* extended10) {
  auto bytes = static_cast<const std::uint8_t*>(extended10);
  auto mantissa = LoadLE<std::uint64_t>(bytes);
  auto signExponent = LoadLE<std::uint16_t>(bytes + 8);
  bool negative = (signExponent & 0x8000) != 0;
  int exponent = signExponent & 0x7FFF;
  double result;
  if (exponent == 0x7FFF) {
    // The shift drops the explicit integer bit, so infinity is told from NaN by the 63 fraction
    // bits alone.
    result = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else if (mantissa == 0) {
    result = 0.0;
  } else {
    // The mantissa is an integer with its point after bit 63; denormals
    // (exponent 0) use the exponent of 1.
    int e = (exponent == 0 ? 1 : exponent) - kExtendedBias - 63;
    // The cast takes the 64-bit mantissa to the 53 bits of a double, which is where low bits are
    // rounded away.
    result = std::ldexp(static_cast<double>(mantissa), e);
  }
  // The sign goes on last, so a zero mantissa with the sign bit set comes back as -0.0.
  return negative ? -result : result;
}

// Builds mantissa and exponent apart and joins the sign at the end. 1.0 splits into 0.5 and e = 1,
// giving mantissa 2^63 and exponent 16383. Zero skips all branches and keeps both at 0, while
// signbit still preserves -0.0.
void DoubleToExtended(double value, void* extended10) {
  auto bytes = static_cast<std::uint8_t*>(extended10);
  std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  std::uint64_t mantissa = 0;
  std::uint16_t exponent = 0;
  if (std::isnan(value)) {
    mantissa = 0xC000000000000000ULL;
    exponent = 0x7FFF;
  } else if (std::isinf(value)) {
    mantissa = 0x8000000000000000ULL;
    exponent = 0x7FFF;
  } else if (value != 0) {
    int e = 0;
    double fraction = std::frexp(std::fabs(value), &e);  // [0.5, 1): 53 significant bits
    // A fraction in [0.5, 1) times 2^64 lies in [2^63, 2^64): it fits 64 bits and always has the
    // explicit integer bit set.
    mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    // frexp's fraction is below 1 but the extended mantissa reads as 1.x, hence e - 1. Even the
    // smallest double, 2^-1074, gives 15309, so the exponent never reaches 0 here.
    exponent = static_cast<std::uint16_t>(e - 1 + kExtendedBias);
  }
  StoreLE(bytes, mantissa);
  StoreLE<std::uint16_t>(bytes + 8, static_cast<std::uint16_t>(sign | exponent));
}

bool GetFieldData(std::int32_t fieldNo, const TORVFieldDefs& fieldDefs, void* buffer, const void* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= static_cast<std::int32_t>(fieldDefs.FDefsList.size()))
    throw EORVException(ORVErInvalidFieldNumberInGetFieldData, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fieldDefs.GetCount()});
  // The null test comes before the look at `buffer`, so a null field leaves the caller's buffer
  // untouched.
  if (CheckNullFlag(fieldNo, recordBuffer)) return false;
  if (!buffer) return true;
  // Checked above: read for every field of every row.
  const auto& def = static_cast<const TORVFieldDef&>(*fieldDefs.FDefsList[static_cast<std::size_t>(fieldNo)]);
  if (IsBLOBFieldType(def.FBaseFieldType)) return true;
  const auto* field = static_cast<const std::uint8_t*>(recordBuffer) + def.FMemoryOffset;
  // The stored type picks sign or zero extension: a byte of 0xFF arrives as -1 for aftShortint but
  // as 255 for aftByte.
  switch (def.FAdvancedFieldType) {
    case aftShortint: StoreLE<std::int16_t>(buffer, LoadLE<std::int8_t>(field)); break;
    case aftByte: StoreLE<std::uint16_t>(buffer, LoadLE<std::uint8_t>(field)); break;
    case aftCardinal: case aftAutoIncCardinal: StoreLE<std::int64_t>(buffer, LoadLE<std::uint32_t>(field)); break;
    case aftAutoIncShortint: StoreLE<std::int32_t>(buffer, LoadLE<std::int8_t>(field)); break;
    case aftAutoIncSmallint: StoreLE<std::int32_t>(buffer, LoadLE<std::int16_t>(field)); break;
    case aftAutoIncByte: StoreLE<std::int32_t>(buffer, LoadLE<std::uint8_t>(field)); break;
    case aftAutoIncWord: StoreLE<std::int32_t>(buffer, LoadLE<std::uint16_t>(field)); break;
    case aftSingle: StoreLE<double>(buffer, LoadLE<float>(field)); break;
    case aftExtended: StoreLE<double>(buffer, ExtendedToDouble(field)); break;
    default: std::memcpy(buffer, field, def.FMemoryDataSize); break;
  }
  return true;
}

// Works in a fixed order: field number, emptiness, range check, and only then the record. A throw
// from the checks therefore leaves both the null flag and the field bytes as they were.
void SetFieldData(std::int32_t fieldNo, const TORVFieldDefs& fieldDefs, const void* buffer, void* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    throw EORVException(ORVErInvalidFieldNumberInSetFieldData, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fieldDefs.GetCount()});
  const TORVFieldDef& def = *fieldDefs.GetFieldDef(fieldNo);
  bool empty = !buffer;
  if (!empty) {
    switch (def.FAdvancedFieldType) {
      // Only the first character is read, so a string that starts with its terminator counts as
      // empty.
      case aftChar: case aftString: case aftGuid: empty = LoadLE<char>(buffer) == 0; break;
      case aftWideChar: case aftWideString: empty = LoadLE<char16_t>(buffer) == 0; break;
      default: break;
    }
  }
  if (empty) {
    SetNullFlag(true, fieldNo, recordBuffer);
    return;
  }
  // A value from a wider caller's field that the column cannot hold is
  // refused before the record changes, never cut to its low bytes. Only
  // these types come wider than they are stored: the others need no check
  // on this path, which every field of every written row takes.
  std::int64_t narrow = 0;
  bool narrows = true;
  switch (def.FAdvancedFieldType) {
    case aftShortint: narrow = LoadLE<std::int16_t>(buffer); break;
    case aftByte: narrow = LoadLE<std::uint16_t>(buffer); break;
    case aftCardinal: case aftAutoIncCardinal: narrow = LoadLE<std::int64_t>(buffer); break;
    case aftAutoIncShortint: case aftAutoIncSmallint: case aftAutoIncByte: case aftAutoIncWord:
      narrow = LoadLE<std::int32_t>(buffer);
      break;
    default: narrows = false; break;
  }
  // Must stay ahead of SetNullFlag and the casts below. Without it 300 in an aftByte field would
  // be stored as 44.
  if (narrows) CheckIntegerFitsField(narrow, def.FBaseFieldType, def.FName);
  SetNullFlag(false, fieldNo, recordBuffer);
  auto* field = static_cast<std::uint8_t*>(recordBuffer) + def.FMemoryOffset;
  switch (def.FAdvancedFieldType) {
    case aftShortint: case aftAutoIncShortint: StoreLE<std::int8_t>(field, static_cast<std::int8_t>(narrow)); break;
    case aftAutoIncSmallint: StoreLE<std::int16_t>(field, static_cast<std::int16_t>(narrow)); break;
    case aftByte: case aftAutoIncByte: StoreLE<std::uint8_t>(field, static_cast<std::uint8_t>(narrow)); break;
    case aftAutoIncWord: StoreLE<std::uint16_t>(field, static_cast<std::uint16_t>(narrow)); break;
    case aftCardinal: case aftAutoIncCardinal: StoreLE<std::uint32_t>(field, static_cast<std::uint32_t>(narrow)); break;
    // The floating types read the buffer again, since `narrow` was filled for integers only.
    case aftSingle: StoreLE<float>(field, static_cast<float>(LoadLE<double>(buffer))); break;
    case aftExtended: DoubleToExtended(LoadLE<double>(buffer), field); break;
    default: std::memcpy(field, buffer, def.FMemoryDataSize); break;
  }
}

// Compares raw bytes with no knowledge of fields, so gaps and bytes left under a null flag count
// as differences too.
bool CompareRecordBuffers(const void* recordBuffer1, const void* recordBuffer2, std::int32_t size) {
  if (!recordBuffer1) throw EORVException(ORVErCompareRecordBuffersNilFirst, "Nil pointer occured");
  if (!recordBuffer2) throw EORVException(ORVErCompareRecordBuffersNilSecond, "Nil pointer occured");
  return std::memcmp(recordBuffer1, recordBuffer2, size) == 0;
}

void StoreValueInField(const TORVVariant& value, const TORVFieldDef& def, std::int32_t fieldNo,
                       std::uint8_t* recordBuffer) {
  if (value.IsNull()) {
    SetNullFlag(true, fieldNo, recordBuffer);
    return;
  }
  // A value of the field's own type in a buffer of its own is stored as it
  // is; any other is cast on a copy first (a linked value may point into
  // this very record, which the field is cleared in before the copy).
  TORVVariant copy;
  const TORVVariant* stored = &value;
  if (value.DataType() != def.FBaseFieldType || value.IsDataLinked()) {
    CheckValueFitsField(value, def.FBaseFieldType, def.FName);
    copy.Assign(value, true);
    copy.Cast(def.FBaseFieldType);
    // A cast may itself end in null, which is then stored like a null value.
    if (copy.IsNull()) {
      SetNullFlag(true, fieldNo, recordBuffer);
      return;
    }
    stored = &copy;
  }
  // Room is kept for the terminator: a 21-byte string field takes at most 20 bytes, a 42-byte wide
  // one at most 40.
  std::int32_t room = def.FMemoryDataSize;
  if (IsStringFieldType(def.FBaseFieldType))
    room -= 1;
  else if (IsWideStringFieldType(def.FBaseFieldType))
    room -= 2;
  // std::clamp needs its upper bound not below the lower, so a room below zero is raised to 0.
  std::int32_t count = std::clamp(stored->DataSize(), 0, std::max(room, 0));
  SetNullFlag(false, fieldNo, recordBuffer);
  std::uint8_t* field = recordBuffer + def.FMemoryOffset;
  // Clearing the whole field supplies the terminator and wipes the tail of a longer earlier value,
  // which would otherwise show up in byte-wise record comparisons.
  std::memset(field, 0, def.FMemoryDataSize);
  if (count > 0) std::memcpy(field, stored->pData(), count);
}
