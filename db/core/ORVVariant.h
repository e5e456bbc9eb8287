// The engine's typed value: a value of a base field type held as raw bytes
// in the type's stored form (ORVTypes.h), with a null flag. The storage
// engine keeps defaults, keys and constraint bounds in it; the query engine
// evaluates every expression over it.
//
// Ownership: an owned buffer (IsDataLinked false) is a block of
// MemoryManager that the value frees when it is cleared, retyped or
// destroyed; a linked buffer belongs to somebody else, who must keep it
// alive while the value uses it. Values are not copyable: use Assign. An
// owned buffer is reused for a new value of the same type that fits in it,
// so it may be larger than DataSize.
//
// Typed setters keep the value's type when it has one: SetDataAsSignedInt32
// (5) on a bftVarchar value stores the text "5". A value of type bftUnknown
// takes the setter's own type. Setting an empty string makes the value null.
// Typed getters convert into the requested type; a non-string getter on a
// null value raises 30016, a string getter gives "".
//
// Stream form (little-endian, no padding):
//   u8 type ordinal, u8 null flag (0 not null, else null; written 0xFF),
//   and when not null: i32 size, then size bytes of the stored form.
//
// Arithmetic (Add, Sub, Mul, Division) replaces the value by the result of
// "value op operand" in the operands' common type (GetCommonDataType);
// integers wrap at their width. Compare returns a TORVCompareResult.
//
// Threads: one thread per value. Failure: EORVException: 30016 null value,
// 20056 buffer too small, 30113 / 30114 unsupported variant type, 30051 a
// value that cannot be converted, 30052 a pair of types without a
// conversion, 30123 to 30128 arithmetic, 30044 to 30047 and 30140
// comparison; 10179 to 10186 stream transfers and damaged stream forms;
// EIntOverflow when the smallest I32, I64 or Date is negated.
#pragma once

#include <cstdint>
#include <string>

#include "db/core/ORVTypes.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

class TORVVariant : public TObject {
 public:
  explicit TORVVariant(TORVBaseFieldType dataType = bftUnknown) : FDataType(dataType) {}
  ~TORVVariant() override;
  TORVVariant(const TORVVariant&) = delete;
  TORVVariant& operator=(const TORVVariant&) = delete;

  // Frees an owned buffer; the value becomes null of `dataType`.
  void Clear(TORVBaseFieldType dataType = bftUnknown);
  // Sets the null flag only: type, size and buffer stay (use Clear to retype).
  void SetNull(TORVBaseFieldType dataType = bftUnknown);
  TORVBaseFieldType DataType() const { return FDataType; }
  // A null value takes the type; a non-null one is cast to it, and becomes
  // null of that type when the cast fails (no error escapes).
  void SetDataType(TORVBaseFieldType newType);
  std::int32_t DataSize() const { return FDataSize; }
  bool GetIsNull() const { return FIsNull || !FPData; }
  bool IsNull() const { return GetIsNull(); }
  char* pData() const { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }

  // Type, size and null flag of `source`; its bytes copied (copyDataFlag) or
  // linked.
  void Assign(const TORVVariant& source, bool copyDataFlag);
  // A non-null value of `dataType` with `size` bytes: a copy of `buffer`, or
  // `buffer` itself (linked). A copied size of 0 raises 30286.
  void SetData(const void* buffer, std::int32_t size, TORVBaseFieldType dataType, bool copyDataFlag);
  // Copies the raw bytes; false for a null value and for an empty string.
  // maxSize -1 is unbounded; a larger value raises 20056.
  bool CopyDataToAddress(void* buffer, std::int32_t maxSize) const;
  void CheckDataForNull() const;
  // Characters without the terminator; -1 when null or not a string.
  std::int32_t StrLen() const;
  bool IsNumericDataType() const { return IsNumericFieldType(FDataType); }
  bool IsStringDataType() const { return IsStringFieldType(FDataType); }
  bool IsWideStringDataType() const { return IsWideStringFieldType(FDataType); }
  bool IsBlobDataType() const { return IsBLOBFieldType(FDataType); }
  bool IsDateTimeDataType() const { return IsDateTimeFieldType(FDataType); }
  // A UTF-16 string whose text survives the trip through 8-bit text (UTF-8)
  // becomes a bftVarchar value.
  void TryToReduceWideStringToAnsiString();

  void SaveToStream(TStream& stream) const;
  // Reads a value written by SaveToStream. A damaged form (unknown type, a
  // size that is negative, larger than the stream holds or wrong for the
  // type, too few bytes) raises the code of the field that is wrong.
  void LoadFromStream(TStream& stream);

  // Converts the value in place; a null value stays null with the new type.
  void Cast(TORVBaseFieldType newDataType);

  // --- Typed accessors ---------------------------------------------------------
  void SetDataAsSignedInt8(std::int8_t v);
  void SetDataAsSignedInt16(std::int16_t v);
  void SetDataAsSignedInt32(std::int32_t v);
  void SetDataAsSignedInt64(std::int64_t v);
  void SetDataAsUnsignedInt8(std::uint8_t v);
  void SetDataAsUnsignedInt16(std::uint16_t v);
  void SetDataAsUnsignedInt32(std::uint32_t v);
  void SetDataAsSingle(float v);
  void SetDataAsDouble(double v);
  void SetDataAsExtended(long double v);
  void SetDataAsAnsiString(const std::string& v);
  void SetDataAsWideString(const std::u16string& v);
  void SetDataAsORVDate(std::int32_t v);
  void SetDataAsORVTime(std::int32_t v);
  void SetDataAsORVDateTime(const TORVDateTime& v);
  void SetDataAsTDate(TDateTime v);
  void SetDataAsTTime(TDateTime v);
  void SetDataAsTDateTime(TDateTime v);
  void SetDataAsBoolean(bool v);
  void SetDataAsCurrency(double v);
  void SetDataAsVariant(const Variant& v);

  std::int8_t GetDataAsSignedInt8() const;
  std::int16_t GetDataAsSignedInt16() const;
  std::int32_t GetDataAsSignedInt32() const;
  std::int64_t GetDataAsSignedInt64() const;
  std::uint8_t GetDataAsUnsignedInt8() const;
  std::uint16_t GetDataAsUnsignedInt16() const;
  std::uint32_t GetDataAsUnsignedInt32() const;
  float GetDataAsSingle() const;
  double GetDataAsDouble() const;
  long double GetDataAsExtended() const;
  std::string GetDataAsAnsiString() const;
  std::u16string GetDataAsWideString() const;
  std::int32_t GetDataAsORVDate() const;
  std::int32_t GetDataAsORVTime() const;
  TORVDateTime GetDataAsORVDateTime() const;
  TDateTime GetDataAsTDate() const;
  TDateTime GetDataAsTTime() const;
  TDateTime GetDataAsTDateTime() const;
  bool GetDataAsBoolean() const;
  double GetDataAsCurrency() const;
  // Null gives the null variant.
  void GetDataAsVariant(Variant& v) const;

  // The class library's property names for the accessors above.
  std::int8_t AsShortint() const { return GetDataAsSignedInt8(); }
  std::int16_t AsSmallint() const { return GetDataAsSignedInt16(); }
  std::int32_t AsInteger() const { return GetDataAsSignedInt32(); }
  std::int64_t AsInt64() const { return GetDataAsSignedInt64(); }
  std::uint8_t AsByte() const { return GetDataAsUnsignedInt8(); }
  std::uint16_t AsWord() const { return GetDataAsUnsignedInt16(); }
  std::uint32_t AsCardinal() const { return GetDataAsUnsignedInt32(); }
  std::uint32_t AsLongWord() const { return GetDataAsUnsignedInt32(); }
  float AsSingle() const { return GetDataAsSingle(); }
  double AsDouble() const { return GetDataAsDouble(); }
  long double AsExtended() const { return GetDataAsExtended(); }
  std::string AsAnsiString() const { return GetDataAsAnsiString(); }
  std::u16string AsWideString() const { return GetDataAsWideString(); }
  std::int32_t AsORVDate() const { return GetDataAsORVDate(); }
  std::int32_t AsORVTime() const { return GetDataAsORVTime(); }
  TORVDateTime AsORVDateTime() const { return GetDataAsORVDateTime(); }
  TDateTime AsTDate() const { return GetDataAsTDate(); }
  TDateTime AsTTime() const { return GetDataAsTTime(); }
  TDateTime AsTDateTime() const { return GetDataAsTDateTime(); }
  bool AsBoolean() const { return GetDataAsBoolean(); }
  bool AsLogical() const { return GetDataAsBoolean(); }
  double AsCurrency() const { return GetDataAsCurrency(); }
  Variant AsVariant() const {
    Variant v;
    GetDataAsVariant(v);
    return v;
  }

  // --- Arithmetic and comparison (ORVVariantArithmetic.cpp) ----------------------
  void InvertValue();
  void Add(const TORVVariant& value);
  void Sub(const TORVVariant& value);
  void Mul(const TORVVariant& value);
  void Division(const TORVVariant& value);
  // Without trueFalseNullLogic null sorts first and equals null. With
  // partialKey only the length of `value`'s text is compared.
  TORVCompareResult Compare(const TORVVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                            bool partialKey) const;

 private:
  // The common setter: `size` bytes of `dataType`'s stored form (text with
  // its terminator), stored converted into the value's own type.
  void SetDataValue(const void* data, std::int32_t size, TORVBaseFieldType dataType);
  std::string GetText(TORVBaseFieldType dataType) const;
  void FreeBuffer();
  void TakeBuffer(char* buffer, std::int32_t size);
  // True when `size` bytes fit in the owned buffer and it is not much larger.
  bool CanReuseBuffer(std::int32_t size) const;
  // Copies `size` bytes (which may lie in the buffer) into the owned buffer;
  // the value becomes non-null with that size.
  void CopyIntoOwnBuffer(const void* data, std::int32_t size);
  template <typename T>
  T GetScalar(TORVBaseFieldType dataType) const;
  void Arithmetic(const TORVVariant& value, char op);

  TORVBaseFieldType FDataType;
  std::int32_t FDataSize = 0;
  std::int32_t FCapacity = 0;  // bytes of the buffer (used only when it is owned)
  char* FPData = nullptr;
  bool FIsDataLinked = false;
  bool FIsNull = true;
};

// Converts stored data of `sourceType` into a new MemoryManager block in the
// stored form of `targetType` (the caller owns it). `sourceSize` is the
// source's size in bytes, -1 when not known (text then ends at its first
// zero). Any failure while converting raises 30051 "Cannot cast from '%s' to
// '%s'"; a pair without a rule raises 30052 with the same text.
char* CastToNewBuffer(const void* source, std::int32_t sourceSize, TORVBaseFieldType sourceType,
                      TORVBaseFieldType targetType, std::int32_t& newSize);
char* CastToNewBuffer(const void* source, std::int32_t sourceSize, TORVBaseFieldType sourceType,
                      TORVBaseFieldType targetType);

// Raises 30509 "Value %d is out of range for field '%s' (%d to %d)" when
// `value`, of a type other than `type`, converts to an integer that a column
// of integer type `type` cannot hold, since a cast keeps an integer's low
// bytes; see CheckIntegerFitsField (ORVTypes.h). A null value, one of the
// column's own type and one that converts to no integer pass (the cast
// refuses the last with its own error).
void CheckValueFitsField(const TORVVariant& value, TORVBaseFieldType type, const std::string& fieldName);

// The type two operands are promoted to; bftUnknown when there is none. With
// forCompare, text meeting a date or time gives the date or time type.
TORVBaseFieldType GetCommonDataType(TORVBaseFieldType type1, TORVBaseFieldType type2, bool forCompare);
TORVAdvancedFieldType GetCommonDataType(TORVAdvancedFieldType type1, TORVAdvancedFieldType type2, bool forCompare);

// Compares two stored values. `compareLength` limits both texts (bytes of
// 8-bit text, units of UTF-16 text; -1 the whole text). Strings compare in
// the fixed order of ORVStrUtils.h; `locale` is accepted for the callers'
// sake and does not change the order.
TORVCompareResult CompareValueBuffers(const void* buffer1, const void* buffer2, TORVBaseFieldType type1,
                                      TORVBaseFieldType type2, bool isNull1, bool isNull2,
                                      std::int32_t compareLength, bool caseInsensitive,
                                      std::uint32_t locale = 0x0400);
// -1, 0 or 1 (nulls first): the order of index keys.
int CompareValueBuffersForOrder(const void* buffer1, const void* buffer2, TORVBaseFieldType type1,
                                TORVBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t compareLength,
                                bool caseInsensitive, std::uint32_t locale = 0x0400);
// The same order of two non-null values of type `type` whose buffers hold
// `size1` and `size2` bytes (-1: text up to its terminator): a text is read
// no further than its terminator or its buffer's end, as TORVVariant::Compare
// reads a value of that size.
int CompareSizedValuesForOrder(const void* buffer1, std::int32_t size1, const void* buffer2, std::int32_t size2,
                               TORVBaseFieldType type, bool caseInsensitive);
