// Reading, writing and comparing field data inside memory record buffers
// (the layout is TORVCursor's: null flags, then each field at its memory
// offset), and the conversion of extended floats between their stored
// 10-byte x87 form and the 8-byte doubles that the dataset layer uses.
//
// The dataset layer's representation differs from the stored one for these
// types: aftShortint travels as a 16-bit integer, aftCardinal and
// aftAutoIncCardinal as 64-bit integers, aftSingle and aftExtended as 8-byte
// doubles, the auto-increment types of 8 and 16 bits as 32-bit integers.
// Every other type travels as its FMemoryDataSize stored bytes.
//
// Threads: pure functions on the caller's buffers.
// Failure: EORVException with the codes noted below.
#pragma once

#include <cstdint>

class TORVFieldDef;
class TORVFieldDefs;
class TORVVariant;

// The x87 extended form: 64-bit mantissa with explicit integer bit, then a
// 16-bit sign and exponent (bias 16383), little-endian. Conversion to a
// double rounds to nearest; values beyond a double's range become
// infinities, NaNs stay NaNs.
double ExtendedToDouble(const void* extended10);
// Exact: every double has an extended form.
void DoubleToExtended(double value, void* extended10);

// False for a null field (true otherwise). Without `buffer` only the null
// test is made. A BLOB field copies nothing. Types narrower than the
// data-access layer's field are widened (sign or zero extended):
// aftShortint and aftByte to 16 bits, aftCardinal and aftAutoIncCardinal to
// 64, the auto-increment types of 8 and 16 bits to 32. `fieldNo` is physical; one not
// below the field count raises 10000 "Invalid field number - FieldNo = %d,
// FieldCount = %d" before any byte of the record is read.
bool GetFieldData(std::int32_t fieldNo, const TORVFieldDefs& fieldDefs, void* buffer, const void* recordBuffer);
// No `buffer`, or an empty 8-bit or wide string of the string types, makes
// the field null and changes nothing else; otherwise the null flag is
// cleared and the value stored, narrowed back from the widths above. A
// value the column cannot hold raises 30509 and leaves the record as it
// was. 10004 for a bad field number.
void SetFieldData(std::int32_t fieldNo, const TORVFieldDefs& fieldDefs, const void* buffer, void* recordBuffer);
// True when the first `size` bytes are equal; a null buffer raises 10122
// (first) or 10123 (second) "Nil pointer occured".
bool CompareRecordBuffers(const void* recordBuffer1, const void* recordBuffer2, std::int32_t size);

// Stores a value into field `fieldNo` (defined by `def`) of a record
// buffer: a null value only sets the null flag; otherwise the flag is
// cleared and a copy cast to the field's base type is written. A text
// shorter than the field is padded with zeros, a longer one cut so that
// its terminator stays inside the field. A value of another type that
// converts to an integer the column cannot hold raises 30509 before the
// record changes; cast errors of TORVVariant pass.
void StoreValueInField(const TORVVariant& value, const TORVFieldDef& def, std::int32_t fieldNo,
                       std::uint8_t* recordBuffer);
