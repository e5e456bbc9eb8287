/*
 * Keeps one value as raw bytes with a type, a size and a null flag, and moves it between setters,
 * getters, casts and streams. The typed setters end in SetDataValue, which copies or converts the
 * input into the type the value already has; the typed getters go through GetScalar or GetText,
 * which read the bytes directly where they can and otherwise convert through a temporary block.
 * Cast and the copying form of SetData build the new block first, then call Clear and TakeBuffer,
 * so their source may be the old buffer. SetDataValue and LoadFromStream drop the old value before
 * converting or reading, so a failure there leaves null. CheckValueFitsField stands apart and
 * tests a value against an integer column's range.
 */
#include "db/core/ORVVariant.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVStoredForms.h"
#include "platform/rtl/CodePage.h"

namespace {

constexpr auto IsText8 = dbcore::IsText8Type;

// Types whose stored form has one fixed size.
bool HasFixedSize(TORVBaseFieldType t) {
  // The range test relies on the order of the enumerators: everything from bftSignedInt8 to
  // bftDateTime must have a fixed size. A text or blob type inserted between them would make
  // LoadFromStream insist on one exact size for it.
  return (t >= bftSignedInt8 && t <= bftDateTime) || t == bftLogical || t == bftCurrency;
}

}  // namespace

TORVVariant::~TORVVariant() {
  try {
    Clear(bftUnknown);
  } catch (...) {
    // An overrun of the buffer cannot be reported from a destructor.
  }
}

// A linked buffer is only forgotten, since its owner frees it. FIsNull is not touched, but
// GetIsNull also reports null while FPData is nullptr, so the value cannot be read in between.
void TORVVariant::FreeBuffer() {
  if (FPData && !FIsDataLinked) MemoryManager->FreeAndNillMem(FPData);
  FPData = nullptr;
  FDataSize = 0;
  FCapacity = 0;
  FIsDataLinked = false;
}

// Takes over a block the caller has already filled. The previous buffer must be gone by now,
// because its pointer is simply overwritten. The block is marked as owned, so callers that link a
// buffer set FIsDataLinked after this call, not before.
void TORVVariant::TakeBuffer(char* buffer, std::int32_t size) {
  FPData = buffer;
  FDataSize = size;
  FCapacity = size;
  FIsDataLinked = false;
  FIsNull = false;
}

// For a new value of 10 bytes, an owned buffer of 10 to 84 bytes is reused (2 x 10 + 64 = 84); a
// smaller or larger one is replaced. Linked buffers are refused because writing into them would
// change somebody else's data.
bool TORVVariant::CanReuseBuffer(std::int32_t size) const {
  // A buffer far larger than the new value is given back rather than kept
  // for the value's lifetime.
  return FPData && !FIsDataLinked && size <= FCapacity && FCapacity <= 2 * size + 64;
}

// Needs a preceding CanReuseBuffer check. FCapacity keeps the block's real size, so a short value
// does not stop a longer one from fitting later. The type is left to the caller.
void TORVVariant::CopyIntoOwnBuffer(const void* data, std::int32_t size) {
  std::memmove(FPData, data, static_cast<size_t>(size));
  FDataSize = size;
  FIsNull = false;
}

// The flag and type are set before the buffer is freed, so the value already reads as null of the
// new type if freeing raises an error.
void TORVVariant::Clear(TORVBaseFieldType dataType) {
  FIsNull = true;
  FDataType = dataType;
  FreeBuffer();
}

// The argument is ignored. As the buffer and its capacity stay, the next setter of the same type
// can write into it without allocating.
void TORVVariant::SetNull(TORVBaseFieldType) { FIsNull = true; }

void TORVVariant::SetDataType(TORVBaseFieldType newType) {
  if (GetIsNull()) {
    // A buffer kept by SetNull still holds bytes in the old type's form, so it is released
    // together with that type.
    if (FPData) Clear(newType);
    else FDataType = newType;
    return;
  }
  try {
    Cast(newType);
  } catch (...) {
    // Cast leaves the old value in place when it throws, so the old bytes must be dropped here for
    // the value to end up null of the new type.
    Clear(newType);
  }
}

void TORVVariant::Assign(const TORVVariant& source, bool copyDataFlag) {
  if (&source == this) return;
  if (source.GetIsNull()) {
    // A null source passes on its type but no buffer, even if SetNull left one in it.
    Clear(source.FDataType);
    return;
  }
  if (source.FPData == FPData) {
    // The source links to this value's own buffer: keep it.
    FDataType = source.FDataType;
    FDataSize = source.FDataSize;
    FIsNull = false;
    return;
  }
  if (copyDataFlag) {
    SetData(source.FPData, source.FDataSize, source.FDataType, true);
  } else {
    char* data = source.FPData;
    const std::int32_t size = source.FDataSize;
    Clear(source.FDataType);
    TakeBuffer(data, size);
    // Set last, because TakeBuffer has just marked the buffer as owned. Without this line both
    // values would free the same block.
    FIsDataLinked = true;
  }
}

void TORVVariant::SetData(const void* buffer, std::int32_t size, TORVBaseFieldType dataType, bool copyDataFlag) {
  if (!copyDataFlag) {
    Clear(dataType);
    TakeBuffer(static_cast<char*>(const_cast<void*>(buffer)), size);
    // TakeBuffer resets the flag, so the link is recorded after it; otherwise FreeBuffer would
    // free memory that belongs to the caller.
    FIsDataLinked = true;
    return;
  }
  if (CanReuseBuffer(size)) {
    // `buffer` may lie inside the own buffer: memmove.
    CopyIntoOwnBuffer(buffer, size);
    // Only the type is left to set: CopyIntoOwnBuffer has updated the size and the null flag.
    FDataType = dataType;
    return;
  }
  // Copied before the old buffer goes: `buffer` may lie inside it.
  auto* fresh = static_cast<char*>(MemoryManager->GetMem(size));
  std::memcpy(fresh, buffer, static_cast<size_t>(size));
  Clear(dataType);
  TakeBuffer(fresh, size);
}

bool TORVVariant::CopyDataToAddress(void* buffer, std::int32_t maxSize) const {
  if (GetIsNull()) return false;
  // The size compared includes a text's terminator: "abc" in 8-bit form needs maxSize of at least
  // 4. The check comes before the copy, so nothing is written when it fails.
  if (maxSize != -1 && maxSize < FDataSize) throw EORVException(ORVErBufferSizeExceeded, "Buffer size exceeded");
  if (IsStringFieldType(FDataType) && FDataSize <= 1) return false;
  std::memcpy(buffer, FPData, static_cast<size_t>(FDataSize));
  return true;
}

void TORVVariant::CheckDataForNull() const {
  if (GetIsNull()) throw EORVException(ORVErValueNullInCheckDataForNull, "Value is Null");
}

// Derived from the stored size without scanning the text: 8-bit "abc" has 4 bytes and gives 3,
// UTF-16 "ab" has 6 bytes and gives 6 / 2 - 1 = 2. The count is in storage units, so a UTF-8
// character of two bytes counts as 2 and a surrogate pair also as 2.
std::int32_t TORVVariant::StrLen() const {
  if (GetIsNull() || !IsStringFieldType(FDataType)) return -1;
  return IsWideStringFieldType(FDataType) ? FDataSize / 2 - 1 : FDataSize - 1;
}

void TORVVariant::TryToReduceWideStringToAnsiString() {
  if (GetIsNull() || !IsWideStringFieldType(FDataType)) return;
  std::u16string text = GetDataAsWideString();
  std::string narrow;
  try {
    narrow = rtl::Utf16ToUtf8(text);
  } catch (const Exception&) {
    return;  // a lone surrogate has no 8-bit form
  }
  // The type must change before the setter runs, since SetDataValue converts into the type the
  // value has and would otherwise turn the text back into UTF-16. The text was copied out above,
  // so losing the buffer here does no harm.
  Clear(bftVarchar);
  SetDataAsAnsiString(narrow);
}

// --- Stream form -------------------------------------------------------------------

void TORVVariant::SaveToStream(TStream& stream) const {
  const std::uint8_t type = FDataType;
  const bool null = GetIsNull();
  const std::uint8_t nullFlag = null ? 0xFF : 0;
  SaveDataToStream(&type, 1, stream, ORVErVariantSaveType);
  SaveDataToStream(&nullFlag, 1, stream, ORVErVariantSaveNullFlag);
  if (null) return;
  SaveDataToStream(&FDataSize, 4, stream, ORVErVariantSaveDataSize);
  SaveDataToStream(FPData, FDataSize, stream, ORVErVariantSaveData);
}

void TORVVariant::LoadFromStream(TStream& stream) {
  // Cleared first, so any error below leaves the value null of bftUnknown; the type and buffer are
  // stored only once everything has been checked.
  Clear(bftUnknown);
  std::uint8_t type = 0, nullFlag = 0;
  std::int32_t size = 0;
  LoadDataFromStream(&type, 1, stream, ORVErInvalidDataTypeStream);
  // Checked before the cast to the enumeration, so the type tests and BftToStr below work on a
  // known ordinal.
  if (type >= ORVBaseFieldTypeCount)
    throw EORVException(ORVErInvalidDataTypeStream, "Invalid data type %d in stream", {type});
  LoadDataFromStream(&nullFlag, 1, stream, ORVErVariantLoadNullFlag);
  const auto dataType = static_cast<TORVBaseFieldType>(type);
  // Any non-zero flag counts as null. The value keeps its type, and reading stops here because no
  // size follows.
  if (nullFlag != 0) {
    FDataType = dataType;
    return;
  }
  LoadDataFromStream(&size, 4, stream, ORVErInvalidDataSize);
  // Fixed-size types must match their size exactly, for later reads depend on it. UTF-16 strings
  // need an even size with room for the terminator, and everything else needs at least one byte.
  const bool fits = HasFixedSize(dataType) ? size == GetDataSizeInMemory(dataType, 0)
                    : IsWideStringFieldType(dataType) ? size >= 2 && size % 2 == 0
                                                      : size >= 1;
  // Comparing with what the stream still holds comes before the allocation, so a damaged size
  // cannot ask for a huge block.
  if (!fits || size > stream.Size() - stream.Position())
    throw EORVException(ORVErInvalidDataSize, "Invalid data size = %d for type '%s' in stream",
                        {size, BftToStr(dataType)});
  // The block belongs to this function until TakeBuffer, so both failure paths below free it
  // themselves.
  auto* buffer = static_cast<char*>(MemoryManager->GetMem(size));
  try {
    LoadDataFromStream(buffer, size, stream, ORVErTextTypeStreamNoTerminator);
  } catch (...) {
    MemoryManager->FreeAndNillMem(buffer);
    throw;
  }
  // Text (Clobs too) is read up to its terminator where its size is not at
  // hand: text without one would be scanned past its buffer.
  const bool wide = IsWideStringFieldType(dataType) || dataType == bftWideClob;
  // The odd-size test must come first: a bftWideClob of 1 byte stops there, before buffer[size -
  // 2] would index in front of the block. A UTF-16 terminator is two zero bytes, so "A" is stored
  // as 41 00 00 00 with size 4.
  const bool unterminated = wide ? size % 2 != 0 || buffer[size - 1] != 0 || buffer[size - 2] != 0
                            : IsStringFieldType(dataType) || dataType == bftClob ? buffer[size - 1] != 0
                                                                                : false;
  if (unterminated) {
    MemoryManager->FreeAndNillMem(buffer);
    throw EORVException(ORVErTextTypeStreamNoTerminator, "Text of type '%s' in stream has no terminator",
                        {BftToStr(dataType)});
  }
  FDataType = dataType;
  TakeBuffer(buffer, size);
}

// --- Cast ------------------------------------------------------------------------

void TORVVariant::Cast(TORVBaseFieldType newDataType) {
  if (newDataType == FDataType) return;
  if (GetIsNull()) {
    // There is nothing to convert, but a buffer left by SetNull is released with the old type.
    Clear(newDataType);
    return;
  }
  std::int32_t size = 0;
  char* buffer;
  if (FDataType == bftBlob && newDataType == bftVarchar) {
    // The bytes stay as they are; a terminator makes them text.
    size = FDataSize + 1;
    buffer = static_cast<char*>(MemoryManager->GetMem(size));
    std::memcpy(buffer, FPData, static_cast<size_t>(FDataSize));
    buffer[FDataSize] = '\0';
  } else {
    // FPData is the source of the conversion, so it has to live until this returns. If it throws,
    // the value is still unchanged.
    buffer = CastToNewBuffer(FPData, FDataSize, FDataType, newDataType, size);
  }
  // Only now is the old buffer dropped; the new one already holds the converted bytes.
  Clear(newDataType);
  TakeBuffer(buffer, size);
}

// --- Typed access ----------------------------------------------------------------

void TORVVariant::SetDataValue(const void* data, std::int32_t size, TORVBaseFieldType dataType) {
  // A value of the same type goes into the own buffer when it fits (keys
  // set once per lookup need no allocation); an empty string still makes
  // the value null.
  const bool emptyString =
      IsStringFieldType(dataType) && size <= (IsWideStringFieldType(dataType) ? 2 : 1);
  if (FDataType == dataType && !emptyString && CanReuseBuffer(size)) {
    CopyIntoOwnBuffer(data, size);
    return;
  }
  // Either the types differ, the text is empty or the buffer does not suit. The value becomes null
  // here, before the conversion, so an input that cannot be converted leaves null and not the
  // previous value.
  FreeBuffer();
  FIsNull = true;
  // An untyped value adopts the input's type even when the text is empty, so setting "" gives null
  // of a string type.
  if (FDataType == bftUnknown) FDataType = dataType;
  if (emptyString) return;
  char* buffer;
  if (FDataType == dataType) {
    buffer = static_cast<char*>(MemoryManager->GetMem(size));
    std::memcpy(buffer, data, static_cast<size_t>(size));
  } else {
    // The size is passed as -1, so text input ends at its first zero. The size variable then
    // receives the converted length: 5 set on a bftVarchar value becomes "5" and a zero, size 2.
    buffer = CastToNewBuffer(data, -1, dataType, FDataType, size);
  }
  TakeBuffer(buffer, size);
}

template <typename T>
T TORVVariant::GetScalar(TORVBaseFieldType dataType) const {
  CheckDataForNull();
  T result{};
  // The stored form of bftExtended is 10 bytes, while sizeof(long double) may be larger. The
  // remaining bytes of the result stay zero from its initialisation.
  const std::int32_t want = dataType == bftExtended ? 10 : static_cast<std::int32_t>(sizeof(T));
  if (dataType == FDataType) {
    // Copied rather than read through a cast pointer, since the buffer need not be aligned for T.
    // The smaller of the two sizes keeps the copy inside both the buffer and the result.
    std::memcpy(&result, FPData, static_cast<size_t>(std::min(want, FDataSize)));
    return result;
  }
  if (dataType == bftSignedInt64 && IsIntegerFieldType(FDataType)) {
    // Every narrower integer widens exactly: no conversion buffer needed.
    const std::int64_t wide = dbcore::LoadInteger(FDataType, FPData);
    std::memcpy(&result, &wide, static_cast<size_t>(std::min(want, 8)));
    return result;
  }
  std::int32_t size = 0;
  char* buffer = CastToNewBuffer(FPData, FDataSize, FDataType, dataType, size);
  std::memcpy(&result, buffer, static_cast<size_t>(std::min(want, size)));
  MemoryManager->FreeAndNillMem(buffer);
  return result;
}

// The text of the value in 8-bit (bftVarchar) or UTF-16 (bftWideVarchar)
// form, as bytes without the terminator.
std::string TORVVariant::GetText(TORVBaseFieldType dataType) const {
  if (GetIsNull()) return {};
  const bool wide = dataType == bftWideVarchar;
  // 8-bit text is read in place up to its first zero, and never past FDataSize if there is none.
  if (!wide && IsText8(FDataType)) return std::string(FPData, strnlen(FPData, static_cast<size_t>(FDataSize)));
  std::int32_t size = 0;
  char* buffer = CastToNewBuffer(FPData, FDataSize, FDataType, dataType, size);
  // The converted size includes the terminator, which is cut here: "AB" in UTF-16 is 6 bytes and
  // leaves 4. The maximum with 0 guards against a size smaller than the terminator.
  std::string text(buffer, static_cast<size_t>(std::max(0, size - (wide ? 2 : 1))));
  MemoryManager->FreeAndNillMem(buffer);
  if (wide) {
    // Up to the first zero character.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
      if (text[i] == 0 && text[i + 1] == 0) return text.substr(0, i);
  } else {
    text.resize(strnlen(text.c_str(), text.size()));
  }
  return text;
}

void TORVVariant::SetDataAsSignedInt8(std::int8_t v) { SetDataValue(&v, sizeof v, bftSignedInt8); }
void TORVVariant::SetDataAsSignedInt16(std::int16_t v) { SetDataValue(&v, sizeof v, bftSignedInt16); }
void TORVVariant::SetDataAsSignedInt32(std::int32_t v) { SetDataValue(&v, sizeof v, bftSignedInt32); }
void TORVVariant::SetDataAsSignedInt64(std::int64_t v) { SetDataValue(&v, sizeof v, bftSignedInt64); }
void TORVVariant::SetDataAsUnsignedInt8(std::uint8_t v) { SetDataValue(&v, sizeof v, bftUnsignedInt8); }
void TORVVariant::SetDataAsUnsignedInt16(std::uint16_t v) { SetDataValue(&v, sizeof v, bftUnsignedInt16); }
void TORVVariant::SetDataAsUnsignedInt32(std::uint32_t v) { SetDataValue(&v, sizeof v, bftUnsignedInt32); }
void TORVVariant::SetDataAsSingle(float v) { SetDataValue(&v, sizeof v, bftSingle); }
void TORVVariant::SetDataAsDouble(double v) { SetDataValue(&v, sizeof v, bftDouble); }
// Passes 10 bytes instead of sizeof v, which would count padding as part of the stored form.
void TORVVariant::SetDataAsExtended(long double v) { SetDataValue(&v, 10, bftExtended); }
void TORVVariant::SetDataAsAnsiString(const std::string& v) {
  // The size counts the terminator, so "abc" passes 4 and an empty string 1, the size SetDataValue
  // treats as empty.
  SetDataValue(v.c_str(), static_cast<std::int32_t>(v.size() + 1), bftVarchar);
}
void TORVVariant::SetDataAsWideString(const std::u16string& v) {
  // Two bytes per unit, terminator included: "ab" passes 6 and an empty string 2.
  SetDataValue(v.c_str(), static_cast<std::int32_t>((v.size() + 1) * 2), bftWideVarchar);
}
// Dates and times are both 32-bit integers; only the type passed along tells SetDataValue which
// conversion to apply.
void TORVVariant::SetDataAsORVDate(std::int32_t v) { SetDataValue(&v, sizeof v, bftDate); }
void TORVVariant::SetDataAsORVTime(std::int32_t v) { SetDataValue(&v, sizeof v, bftTime); }
void TORVVariant::SetDataAsORVDateTime(const TORVDateTime& v) { SetDataValue(&v, sizeof v, bftDateTime); }
void TORVVariant::SetDataAsTDate(TDateTime v) { SetDataAsORVDate(DateToORVDate(v)); }
void TORVVariant::SetDataAsTTime(TDateTime v) { SetDataAsORVTime(TimeToORVTime(v)); }
void TORVVariant::SetDataAsTDateTime(TDateTime v) { SetDataAsORVDateTime(DateTimeToORVDateTime(v)); }
void TORVVariant::SetDataAsBoolean(bool v) {
  // True is stored as the 16-bit value -1, all bits set. The getter accepts any non-zero value as
  // true.
  std::int16_t stored = v ? -1 : 0;
  SetDataValue(&stored, sizeof stored, bftLogical);
}
void TORVVariant::SetDataAsCurrency(double v) { SetDataValue(&v, sizeof v, bftCurrency); }

std::int8_t TORVVariant::GetDataAsSignedInt8() const { return GetScalar<std::int8_t>(bftSignedInt8); }
std::int16_t TORVVariant::GetDataAsSignedInt16() const { return GetScalar<std::int16_t>(bftSignedInt16); }
std::int32_t TORVVariant::GetDataAsSignedInt32() const { return GetScalar<std::int32_t>(bftSignedInt32); }
std::int64_t TORVVariant::GetDataAsSignedInt64() const { return GetScalar<std::int64_t>(bftSignedInt64); }
std::uint8_t TORVVariant::GetDataAsUnsignedInt8() const { return GetScalar<std::uint8_t>(bftUnsignedInt8); }
std::uint16_t TORVVariant::GetDataAsUnsignedInt16() const { return GetScalar<std::uint16_t>(bftUnsignedInt16); }
std::uint32_t TORVVariant::GetDataAsUnsignedInt32() const { return GetScalar<std::uint32_t>(bftUnsignedInt32); }
float TORVVariant::GetDataAsSingle() const { return GetScalar<float>(bftSingle); }
double TORVVariant::GetDataAsDouble() const { return GetScalar<double>(bftDouble); }
long double TORVVariant::GetDataAsExtended() const { return GetScalar<long double>(bftExtended); }
std::string TORVVariant::GetDataAsAnsiString() const { return GetText(bftVarchar); }
std::u16string TORVVariant::GetDataAsWideString() const {
  std::string bytes = GetText(bftWideVarchar);
  // The bytes are copied into real UTF-16 storage because a std::string's buffer need not be
  // aligned for char16_t.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}
std::int32_t TORVVariant::GetDataAsORVDate() const { return GetScalar<std::int32_t>(bftDate); }
std::int32_t TORVVariant::GetDataAsORVTime() const { return GetScalar<std::int32_t>(bftTime); }
TORVDateTime TORVVariant::GetDataAsORVDateTime() const { return GetScalar<TORVDateTime>(bftDateTime); }
TDateTime TORVVariant::GetDataAsTDate() const { return ORVDateToDate(GetDataAsORVDate()); }
TDateTime TORVVariant::GetDataAsTTime() const { return ORVTimeToTime(GetDataAsORVTime()); }
TDateTime TORVVariant::GetDataAsTDateTime() const { return ORVDateTimeToDateTime(GetDataAsORVDateTime()); }
bool TORVVariant::GetDataAsBoolean() const { return GetScalar<std::int16_t>(bftLogical) != 0; }
double TORVVariant::GetDataAsCurrency() const { return GetScalar<double>(bftCurrency); }

// --- The class library's Variant ---------------------------------------------------

void TORVVariant::SetDataAsVariant(const Variant& v) {
  const TVarType type = v.VarType();
  switch (type) {
    // SetNull keeps the value's type, so a null variant does not turn a typed value into an
    // untyped one.
    case varEmpty: case varNull: SetNull(); return;
    case varSmallint: SetDataAsSignedInt16(static_cast<std::int16_t>(v.AsInt64())); return;
    case varInteger: SetDataAsSignedInt32(static_cast<std::int32_t>(v.AsInt64())); return;
    case varSingle: SetDataAsSingle(static_cast<float>(v.AsDouble())); return;
    case varDouble: SetDataAsDouble(v.AsDouble()); return;
    case varCurrency: SetDataAsCurrency(v.AsCurrency().ToDouble()); return;
    case varDate: SetDataAsTDateTime(v.AsDateTime()); return;
    case varOleStr: case varUString: SetDataAsWideString(v.AsUString()); return;
    case varBoolean: SetDataAsBoolean(v.AsBoolean()); return;
    case varShortInt: SetDataAsSignedInt8(static_cast<std::int8_t>(v.AsInt64())); return;
    case varByte: SetDataAsUnsignedInt8(static_cast<std::uint8_t>(v.AsInt64())); return;
    case varWord: SetDataAsUnsignedInt16(static_cast<std::uint16_t>(v.AsInt64())); return;
    case varLongWord: SetDataAsUnsignedInt32(static_cast<std::uint32_t>(v.AsInt64())); return;
    case varInt64: SetDataAsSignedInt64(v.AsInt64()); return;
    default:
      // Codes from 256 to 287 without a case of their own are taken as 8-bit text; any other code
      // raises an error and leaves the value as it was.
      if (type >= 256 && type <= 287) {
        SetDataAsAnsiString(v.AsString());
        return;
      }
      throw EORVException(ORVErUnsupportedVariantTypeInSetDataAsVariant, "Unsupported Variant Type %s",
                          {std::to_string(type)});
  }
}

void TORVVariant::GetDataAsVariant(Variant& v) const {
  if (GetIsNull()) {
    v = Variant::Null();
    return;
  }
  switch (FDataType) {
    // Goes through GetText, so a blob's bytes after its first zero do not reach the variant.
    case bftChar: case bftVarchar: case bftBlob: v = Variant(GetDataAsAnsiString()); return;
    case bftWideChar: case bftWideVarchar: v = Variant(GetDataAsWideString()); return;
    case bftSignedInt8: v = Variant(GetDataAsSignedInt8()); return;
    case bftSignedInt16: v = Variant(GetDataAsSignedInt16()); return;
    case bftSignedInt32: v = Variant(GetDataAsSignedInt32()); return;
    case bftSignedInt64: v = Variant(GetDataAsSignedInt64()); return;
    case bftUnsignedInt8: v = Variant(GetDataAsUnsignedInt8()); return;
    case bftUnsignedInt16: v = Variant(GetDataAsUnsignedInt16()); return;
    case bftUnsignedInt32: v = Variant(GetDataAsUnsignedInt32()); return;
    // All of these become a double, so a bftExtended value may lose precision.
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: v = Variant(GetDataAsDouble()); return;
    case bftDate: v = Variant::FromDateTime(GetDataAsTDate()); return;
    case bftTime: v = Variant::FromDateTime(GetDataAsTTime()); return;
    case bftDateTime: v = Variant::FromDateTime(GetDataAsTDateTime()); return;
    case bftLogical: v = Variant(GetDataAsBoolean()); return;
    default:
      throw EORVException(ORVErUnsupportedVariantTypeInGetDataAsVariant, "Unsupported Variant Type %s",
                          {BftToStr(FDataType)});
  }
}

void CheckValueFitsField(const TORVVariant& value, TORVBaseFieldType type, const std::string& fieldName) {
  // Only a change of type into an integer column needs the test: a value already of the column's
  // type is in range by its form.
  if (!IsIntegerFieldType(type) || value.IsNull() || value.DataType() == type) return;
  const TORVBaseFieldType from = value.DataType();
  if (from == bftSingle || from == bftDouble || from == bftExtended || from == bftCurrency) {
    // A float past either end of 64 bits (an integer literal that long is
    // one) has no integer to cast to: refused as out of range, named as the
    // whole number it is, or as written where it is none.
    const long double v = value.GetDataAsExtended();
    // The upper bound is exclusive because the largest 64-bit integer is 2^63 - 1. Writing the
    // test as a negation also catches NaN, for which every comparison is false.
    if (!(v >= -0x1p63L && v < 0x1p63L)) {
      char text[64];
      // Whole numbers below 1e21 are printed in full, so 1e19 reads 10000000000000000000; others
      // get up to 17 significant digits. The limit keeps the full form to 21 digits and a sign,
      // well within the 64-byte buffer.
      std::snprintf(text, sizeof text, std::trunc(v) == v && std::fabs(v) < 1e21L ? "%.0Lf" : "%.17Lg", v);
      RaiseValueOutOfRange(text, type, fieldName);
    }
  }
  std::int64_t wide = 0;
  try {
    wide = value.GetDataAsSignedInt64();
  } catch (const Exception&) {
    return;
  }
  // Tested at 64 bits, before any narrowing: 300 meant for a bftUnsignedInt8 column is still 300
  // here, whereas its low byte alone would be 44 and look valid.
  CheckIntegerFitsField(wide, type, fieldName);
}
