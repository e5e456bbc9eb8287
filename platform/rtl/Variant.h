// The class library's Variant: a value tagged with its type code (the OLE
// codes below), used where the type is known only at run time (field
// values, parameters, engine casts).
//
// Null and Empty differ: Empty (a fresh Variant) converts to 0, "" and
// false; Null converts to nothing but text ("" from VarToStr) and raises
// otherwise. Booleans convert to numbers as -1 and 0, as the class library
// does. Floating-point values round to the nearest integer (halves to even).
// Text converts to numbers and dates through FormatSettings. Strings: the
// 8-bit ones (varString) hold UTF-8, varOleStr and varUString UTF-16.
// Arrays have bounds per dimension (VarArrayCreate, VarArrayOf); an array of
// varByte keeps its bytes packed (VarFromBytes, VarToBytes).
//
// Ownership: a Variant is a value; copying copies arrays (shared until one
// side changes). Threads: one thread per object.
// Failure: EVariantError for a conversion that is impossible ("Could not
// convert variant of type (Null) into type (Integer)"), an overflow, an
// index outside an array's bounds, or comparing incomparable values.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/rtl/Types.h"

using TVarType = std::uint16_t;

enum : TVarType {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
  varUString = 0x0102,
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

class Variant {
 public:
  Variant() = default;  // Empty

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t> &&
             !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
  Variant(T value) {
    if constexpr (std::is_signed_v<T>) {
      type_ = sizeof(T) == 1 ? varShortInt : sizeof(T) == 2 ? varSmallint : sizeof(T) == 4 ? varInteger : varInt64;
      value_ = static_cast<std::int64_t>(value);
    } else {
      type_ = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : sizeof(T) == 4 ? varLongWord : varUInt64;
      value_ = static_cast<std::uint64_t>(value);
    }
  }
  Variant(bool value) : type_(varBoolean), value_(value) {}
  Variant(double value) : type_(varDouble), value_(value) {}
  Variant(float value) : type_(varSingle), value_(static_cast<double>(value)) {}
  Variant(Currency value) : type_(varCurrency), value_(value.Value) {}
  Variant(const char* value) : type_(varString), value_(std::string(value ? value : "")) {}
  Variant(std::string value) : type_(varString), value_(std::move(value)) {}
  Variant(std::u16string value) : type_(varUString), value_(std::move(value)) {}
  Variant(const char16_t* value) : type_(varUString), value_(std::u16string(value ? value : u"")) {}
  Variant(char) = delete;

  static Variant Null();
  static Variant FromDateTime(TDateTime value);
  static Variant OleStr(std::u16string value);

  TVarType VarType() const { return type_; }
  bool IsNull() const { return type_ == varNull; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsArray() const { return (type_ & varArray) != 0; }

  // Conversions (see the rules above).
  std::int64_t AsInt64() const;
  std::uint64_t AsUInt64() const;
  int AsInteger() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;       // UTF-8; Null raises
  std::u16string AsUString() const;   // UTF-16; Null raises

  // Array access; `indices` holds one index per dimension.
  Variant GetElement(std::initializer_list<int> indices) const;
  void PutElement(std::initializer_list<int> indices, const Variant& value);

 private:
  struct Array {
    TVarType elementType = varVariant;
    std::vector<std::pair<int, int>> bounds;  // low, high per dimension
    std::vector<Variant> items;               // row-major, unless bytes
    std::vector<std::uint8_t> bytes;          // elementType == varByte
    size_t Offset(std::initializer_list<int> indices) const;
  };
  using Storage = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string,
                               std::u16string, std::shared_ptr<Array>>;

  [[noreturn]] void CannotConvert(TVarType target) const;
  bool IsSignedInt() const;
  bool IsUnsignedInt() const;
  const Array& array() const;
  Array& MutableArray();

  friend Variant VarArrayCreate(const std::vector<std::pair<int, int>>&, TVarType);
  friend Variant VarFromBytes(std::vector<std::uint8_t>);
  friend std::vector<std::uint8_t> VarToBytes(const Variant&);
  friend int VarArrayDimCount(const Variant&);
  friend int VarArrayLowBound(const Variant&, int);
  friend int VarArrayHighBound(const Variant&, int);

  TVarType type_ = varEmpty;
  Storage value_;
};

extern const Variant Null;
extern const Variant Unassigned;

inline TVarType VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
bool VarIsOrdinal(const Variant& v);  // integers and Booleans
bool VarIsFloat(const Variant& v);    // single, double, currency, date
bool VarIsNumeric(const Variant& v);  // ordinal or float
bool VarIsStr(const Variant& v);      // varString, varOleStr, varUString
// "Integer", "UnicodeString", "Array Byte" ...
std::string VarTypeAsText(TVarType type);

// Null and Empty give "".
std::string VarToStr(const Variant& v);
std::u16string VarToWideStr(const Variant& v);
// Converts to a scalar type; varEmpty and varNull give those tags.
Variant VarAsType(const Variant& v, TVarType type);

// One-dimensional when `bounds` has one pair.
Variant VarArrayCreate(const std::vector<std::pair<int, int>>& bounds, TVarType elementType);
// A one-dimensional array of varVariant from 0.
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarFromBytes(std::vector<std::uint8_t> bytes);
// The bytes of a byte array, or of an 8-bit string.
std::vector<std::uint8_t> VarToBytes(const Variant& v);
int VarArrayDimCount(const Variant& v);  // 0 for a non-array
int VarArrayLowBound(const Variant& v, int dim);   // dim from 1
int VarArrayHighBound(const Variant& v, int dim);

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Numbers (and dates, Booleans) compare numerically, strings by the string
// order (platform/rtl/Strings.h), a string against a number as a number.
// Null and Empty are equal to themselves, not equal to anything else.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarSameValue(const Variant& a, const Variant& b);
inline bool operator==(const Variant& a, const Variant& b) { return VarSameValue(a, b); }
