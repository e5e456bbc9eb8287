/*
 * Converts, compares and stores values whose type is known only at run time. The code in type_
 * says which alternative of value_ is in use (integers widened to 64 bits, Currency as its scaled
 * integer, Single and Date as doubles), so the two must change together. Narrower conversions go
 * through AsInt64 or AsDouble and then check the range; VarAsType picks the conversion for a
 * target type and tags the result. Arrays sit behind a shared pointer, which MutableArray
 * separates before an element is written.
 */
#include "platform/rtl/Variant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatFormat.h"
#include "platform/rtl/Strings.h"

// Filled by a call at program start, so a static initializer in another source file may run before
// it and should call Variant::Null() instead.
const Variant Null = Variant::Null();
const Variant Unassigned;

namespace {

bool IsSignedType(TVarType t) {
  return t == varShortInt || t == varSmallint || t == varInteger || t == varInt64;
}
bool IsUnsignedType(TVarType t) { return t == varByte || t == varWord || t == varLongWord || t == varUInt64; }
bool IsStringType(TVarType t) { return t == varString || t == varOleStr || t == varUString; }

[[noreturn]] void Overflow(const std::string& what) {
  throw EVariantError("Overflow while converting variant of type (" + what + ")");
}

// Rounds to the nearest integer, halves to even, as the class library does.
double RoundEven(double v) { return v - std::remainder(v, 1.0); }

}  // namespace

// The mask drops varArray and varByRef before the lookup: 0x2011 gives "Array Byte", 0x4003 plain
// "Integer". A code without a name here shows in hexadecimal, so varDispatch gives "$0009".
std::string VarTypeAsText(TVarType type) {
  std::string prefix = (type & varArray) ? "Array " : "";
  switch (type & varTypeMask) {
    case varEmpty: return prefix + "Empty";
    case varNull: return prefix + "Null";
    case varSmallint: return prefix + "Smallint";
    case varInteger: return prefix + "Integer";
    case varSingle: return prefix + "Single";
    case varDouble: return prefix + "Double";
    case varCurrency: return prefix + "Currency";
    case varDate: return prefix + "Date";
    case varOleStr: return prefix + "OleStr";
    case varBoolean: return prefix + "Boolean";
    case varVariant: return prefix + "Variant";
    case varShortInt: return prefix + "ShortInt";
    case varByte: return prefix + "Byte";
    case varWord: return prefix + "Word";
    case varLongWord: return prefix + "LongWord";
    case varInt64: return prefix + "Int64";
    case varUInt64: return prefix + "UInt64";
    case varString: return prefix + "String";
    case varUString: return prefix + "UnicodeString";
    default: return prefix + "$" + IntToHex(type & varTypeMask, 4);
  }
}

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  // The double constructor tags the value varDouble; a date uses the same storage alternative, so
  // changing the tag is enough.
  Variant v(value);
  v.type_ = varDate;
  return v;
}

Variant Variant::OleStr(std::u16string value) {
  Variant v(std::move(value));
  v.type_ = varOleStr;
  return v;
}

void Variant::CannotConvert(TVarType target) const {
  throw EVariantError("Could not convert variant of type (" + VarTypeAsText(type_) + ") into type (" +
                      VarTypeAsText(target) + ")");
}

bool Variant::IsSignedInt() const { return IsSignedType(type_); }
bool Variant::IsUnsignedInt() const { return IsUnsignedType(type_); }

double Variant::AsDouble() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSingle: case varDouble: case varDate: return std::get<double>(value_);
    case varCurrency: return static_cast<double>(std::get<std::int64_t>(value_)) / 10000.0;
    case varBoolean: return std::get<bool>(value_) ? -1 : 0;
    case varString: case varOleStr: case varUString: {
      double d;
      if (!TryStrToFloat(AsString(), d)) CannotConvert(varDouble);
      return d;
    }
    default:
      if (IsSignedInt()) return static_cast<double>(std::get<std::int64_t>(value_));
      if (IsUnsignedInt()) return static_cast<double>(std::get<std::uint64_t>(value_));
      CannotConvert(varDouble);
  }
}

std::int64_t Variant::AsInt64() const {
  // Checked up front so that the error names Int64; further down AsDouble would raise with Double
  // as the target.
  if (type_ == varNull || IsArray()) CannotConvert(varInt64);
  if (IsSignedInt()) return std::get<std::int64_t>(value_);
  if (IsUnsignedInt()) {
    std::uint64_t u = std::get<std::uint64_t>(value_);
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Overflow(VarTypeAsText(type_));
    return static_cast<std::int64_t>(u);
  }
  switch (type_) {
    case varEmpty: return 0;
    case varBoolean: return std::get<bool>(value_) ? -1 : 0;
    case varCurrency: {
      std::int64_t c = std::get<std::int64_t>(value_);
      // Division truncates toward zero, so r carries the sign of the amount and each direction
      // needs its own line. 2.5 is 25000: q = 2, r = 5000, q is even, result 2. 3.5 has q = 3 and
      // goes to 4, -3.5 to -4.
      std::int64_t q = c / 10000, r = c % 10000;  // round halves to even
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case varString: case varOleStr: case varUString: {
      std::string s = AsString();
      std::int64_t i;
      // Parsed as an integer first, since a double cannot hold every Int64 beyond 2^53. Text with
      // a fraction falls through to the rounding below; the float parse here serves to name Int64
      // in the error.
      if (TryStrToInt64(s, i)) return i;
      double d;
      if (!TryStrToFloat(s, d)) CannotConvert(varInt64);
      [[fallthrough]];
    }
    default: {
      // std::remainder takes the even neighbour on a tie, so 2.5 gives 2 and 3.5 gives 4.
      double d = RoundEven(AsDouble());
      // The excluded upper bound is 2^63, because the largest Int64 has no exact double. The range
      // is negated as a whole so that NaN, which fails both comparisons, raises instead of
      // reaching the cast.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) Overflow(VarTypeAsText(type_));
      return static_cast<std::int64_t>(d);
    }
  }
}

std::uint64_t Variant::AsUInt64() const {
  if (type_ == varNull || IsArray()) CannotConvert(varUInt64);
  if (IsUnsignedInt()) return std::get<std::uint64_t>(value_);
  if (type_ == varDouble || type_ == varSingle || type_ == varDate || IsStringType(type_)) {
    std::uint64_t u;
    if (IsStringType(type_) && TryStrToUInt64(AsString(), u)) return u;
    double d = RoundEven(AsDouble());
    // The excluded upper end is 2^64, and NaN fails the test too. Rounding comes first, so -0.5
    // becomes zero and is accepted.
    if (!(d >= 0 && d < 18446744073709551616.0)) Overflow(VarTypeAsText(type_));
    return static_cast<std::uint64_t>(d);
  }
  // Signed integers, Currency, Booleans and Empty come this way. True is -1 as a number and
  // therefore raises the overflow error.
  std::int64_t i = AsInt64();
  if (i < 0) Overflow(VarTypeAsText(type_));
  return static_cast<std::uint64_t>(i);
}

int Variant::AsInteger() const {
  if (type_ == varNull || IsArray()) CannotConvert(varInteger);
  std::int64_t i = AsInt64();
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) Overflow(VarTypeAsText(type_));
  return static_cast<int>(i);
}

Currency Variant::AsCurrency() const {
  if (type_ == varNull || IsArray()) CannotConvert(varCurrency);
  if (type_ == varCurrency) return Currency::FromScaled(std::get<std::int64_t>(value_));
  if (IsSignedInt() || IsUnsignedInt() || type_ == varBoolean || type_ == varEmpty) {
    std::int64_t i = AsInt64();
    // The limit is the largest Int64 divided by 10,000 and cut to a whole number, so the
    // multiplication below cannot overflow.
    if (i > 922337203685477 || i < -922337203685477) Overflow(VarTypeAsText(type_));
    return Currency::FromScaled(i * 10000);
  }
  double d = AsDouble();
  if (!(std::fabs(d) < 922337203685477.0)) Overflow(VarTypeAsText(type_));
  return Currency::FromDouble(d);
}

TDateTime Variant::AsDateTime() const {
  // Text is read as a date, where AsDouble would look for a plain number. Empty takes the path
  // below and becomes 0, which is 30 December 1899.
  if (IsStringType(type_)) {
    TDateTime t;
    if (!TryStrToDateTime(AsString(), t)) CannotConvert(varDate);
    return t;
  }
  if (type_ == varNull || IsArray()) CannotConvert(varDate);
  return AsDouble();
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty: return false;
    case varBoolean: return std::get<bool>(value_);
    case varString: case varOleStr: case varUString: {
      bool b;
      if (!TryStrToBool(AsString(), b)) CannotConvert(varBoolean);
      return b;
    }
    default:
      // Compared with zero without rounding: a Double of 0.4 and a Currency of 0.0001 are both
      // true.
      if (IsSignedInt()) return std::get<std::int64_t>(value_) != 0;
      if (IsUnsignedInt()) return std::get<std::uint64_t>(value_) != 0;
      if (type_ == varCurrency) return std::get<std::int64_t>(value_) != 0;
      if (type_ == varSingle || type_ == varDouble || type_ == varDate) return std::get<double>(value_) != 0;
      CannotConvert(varBoolean);
  }
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty: return std::string();
    case varString: return std::get<std::string>(value_);
    case varOleStr: case varUString: return rtl::Utf16ToUtf8(std::get<std::u16string>(value_));
    case varBoolean: return BoolToStr(std::get<bool>(value_), true);
    // A Single is stored widened to double; seven significant digits leave out what the widening
    // brings, so 0.1f does not show as 0.100000001490116.
    case varSingle: return FloatToStrF(std::get<double>(value_), ffGeneral, 7, 0);
    case varDouble: return FloatToStr(std::get<double>(value_));
    case varCurrency: return CurrToStr(AsCurrency());
    case varDate: return DateTimeToStr(std::get<double>(value_));
    default:
      if (IsSignedInt()) return IntToStr(std::get<std::int64_t>(value_));
      if (IsUnsignedInt()) return UIntToStr(std::get<std::uint64_t>(value_));
      CannotConvert(varString);
  }
}

std::u16string Variant::AsUString() const {
  if (type_ == varOleStr || type_ == varUString) return std::get<std::u16string>(value_);
  return rtl::Utf8ToUtf16(AsString());
}

// --- arrays -------------------------------------------------------------------

size_t Variant::Array::Offset(std::initializer_list<int> indices) const {
  if (indices.size() != bounds.size())
    throw EVariantError("Variant array needs " + std::to_string(bounds.size()) + " indices, not " +
                        std::to_string(indices.size()));
  // Row-major, the last index runs fastest. With bounds 0..2 and 1..4 the indices {2, 3} give 2,
  // then 2 * 4 + (3 - 1) = 10. In an empty dimension high is low - 1, so no index passes the
  // check.
  size_t offset = 0;
  size_t dim = 0;
  for (int index : indices) {
    auto [low, high] = bounds[dim++];
    if (index < low || index > high) throw EVariantError("Variant array index out of bounds (" + std::to_string(index) + ")");
    offset = offset * static_cast<size_t>(high - low + 1) + static_cast<size_t>(index - low);
  }
  return offset;
}

const Variant::Array& Variant::array() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return *std::get<std::shared_ptr<Array>>(value_);
}

Variant::Array& Variant::MutableArray() {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  auto& ptr = std::get<std::shared_ptr<Array>>(value_);
  // Another Variant still refers to this array, so the write must go to a private copy. Fetch the
  // reference anew for each change; one kept while the Variant is copied would write into both.
  if (ptr.use_count() > 1) ptr = std::make_shared<Array>(*ptr);  // copy on write
  return *ptr;
}

Variant Variant::GetElement(std::initializer_list<int> indices) const {
  const Array& a = array();
  size_t offset = a.Offset(indices);
  if (a.elementType == varByte) return Variant(a.bytes[offset]);
  return a.items[offset];
}

void Variant::PutElement(std::initializer_list<int> indices, const Variant& value) {
  Array& a = MutableArray();
  size_t offset = a.Offset(indices);
  if (a.elementType == varByte) {
    // Converted and checked before the element is touched, so a failure leaves the old value.
    // 254.5 rounds to 254 and is stored; 255.5 rounds to 256 and raises.
    std::uint64_t b = value.AsUInt64();
    if (b > 255) Overflow(VarTypeAsText(value.VarType()));
    a.bytes[offset] = static_cast<std::uint8_t>(b);
  } else if (a.elementType == varVariant) {
    a.items[offset] = value;
  } else {
    a.items[offset] = VarAsType(value, a.elementType);
  }
}

Variant VarArrayCreate(const std::vector<std::pair<int, int>>& bounds, TVarType elementType) {
  if (bounds.empty()) throw EVariantError("Variant array needs at least one dimension");
  auto a = std::make_shared<Variant::Array>();
  a->elementType = elementType;
  a->bounds = bounds;
  size_t count = 1;
  for (auto [low, high] : bounds) {
    // high = low - 1 is allowed and means no elements; VarArrayOf and VarFromBytes rely on it for
    // empty input (0..-1).
    if (high < low - 1) throw EVariantError("Invalid variant array bounds");
    count *= static_cast<size_t>(high - low + 1);
  }
  // Byte arrays fill bytes and leave items empty, so element access must choose by elementType.
  // Typed elements start as Empty converted to the type, such as 0, "" or false; a type VarAsType
  // does not support raises.
  if (elementType == varByte) a->bytes.assign(count, 0);
  else a->items.assign(count, elementType == varVariant ? Variant() : VarAsType(Variant(), elementType));
  Variant v;
  v.type_ = static_cast<TVarType>(varArray | elementType);
  v.value_ = std::move(a);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  Variant v = VarArrayCreate({{0, static_cast<int>(values.size()) - 1}}, varVariant);
  int i = 0;
  for (const Variant& item : values) v.PutElement({i++}, item);
  return v;
}

Variant VarFromBytes(std::vector<std::uint8_t> bytes) {
  Variant v = VarArrayCreate({{0, static_cast<int>(bytes.size()) - 1}}, varByte);
  // The fresh array has one owner, so it can be written without MutableArray. The buffer replaces
  // the zeros and has the length the bounds were made from; they had to be computed before this
  // move.
  std::get<std::shared_ptr<Variant::Array>>(v.value_)->bytes = std::move(bytes);
  return v;
}

std::vector<std::uint8_t> VarToBytes(const Variant& v) {
  // The string's bytes are returned as they are; UTF-16 strings have no such path and raise below.
  if (v.VarType() == varString) {
    const std::string& s = std::get<std::string>(v.value_);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  if (v.VarType() != (varArray | varByte)) v.CannotConvert(varArray | varByte);
  return v.array().bytes;
}

int VarArrayDimCount(const Variant& v) { return v.IsArray() ? static_cast<int>(v.array().bounds.size()) : 0; }

int VarArrayLowBound(const Variant& v, int dim) {
  const auto& bounds = v.array().bounds;
  if (dim < 1 || dim > static_cast<int>(bounds.size())) throw EVariantError("Variant array has no dimension " + std::to_string(dim));
  return bounds[static_cast<size_t>(dim - 1)].first;
}

int VarArrayHighBound(const Variant& v, int dim) {
  const auto& bounds = v.array().bounds;
  if (dim < 1 || dim > static_cast<int>(bounds.size())) throw EVariantError("Variant array has no dimension " + std::to_string(dim));
  return bounds[static_cast<size_t>(dim - 1)].second;
}

// --- free functions -------------------------------------------------------------

bool VarIsOrdinal(const Variant& v) {
  return IsSignedType(v.VarType()) || IsUnsignedType(v.VarType()) || v.VarType() == varBoolean;
}
bool VarIsFloat(const Variant& v) {
  TVarType t = v.VarType();
  // Currency counts as a float although it is stored as an integer, which keeps it out of the
  // exact integer branch of VarCompareValue.
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}
bool VarIsNumeric(const Variant& v) { return VarIsOrdinal(v) || VarIsFloat(v); }
bool VarIsStr(const Variant& v) { return IsStringType(v.VarType()); }

std::string VarToStr(const Variant& v) { return v.IsNull() ? std::string() : v.AsString(); }
std::u16string VarToWideStr(const Variant& v) { return v.IsNull() ? std::u16string() : v.AsUString(); }

Variant VarAsType(const Variant& v, TVarType type) {
  if (v.VarType() == type) return v;
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varVariant: return v;
    default: break;
  }
  if (v.IsNull()) {
    throw EVariantError("Could not convert variant of type (Null) into type (" + VarTypeAsText(type) + ")");
  }
  // Range check for targets narrower than 64 bits, applied after AsInt64 has rounded: 127.5
  // becomes 128 and overflows a ShortInt. The casts at the calls choose the constructor and with
  // it the type tag.
  auto checked = [&](std::int64_t low, std::int64_t high) {
    std::int64_t i = v.AsInt64();
    if (i < low || i > high) Overflow(VarTypeAsText(v.VarType()));
    return i;
  };
  switch (type) {
    case varShortInt: return Variant(static_cast<std::int8_t>(checked(-128, 127)));
    case varSmallint: return Variant(static_cast<std::int16_t>(checked(-32768, 32767)));
    case varInteger: return Variant(v.AsInteger());
    case varInt64: return Variant(v.AsInt64());
    case varByte: return Variant(static_cast<std::uint8_t>(checked(0, 255)));
    case varWord: return Variant(static_cast<std::uint16_t>(checked(0, 65535)));
    case varLongWord: return Variant(static_cast<std::uint32_t>(checked(0, 4294967295LL)));
    case varUInt64: return Variant(v.AsUInt64());
    case varSingle: return Variant(static_cast<float>(v.AsDouble()));
    case varDouble: return Variant(v.AsDouble());
    case varCurrency: return Variant(v.AsCurrency());
    case varDate: return Variant::FromDateTime(v.AsDateTime());
    case varBoolean: return Variant(v.AsBoolean());
    case varString: return Variant(v.AsString());
    case varUString: return Variant(v.AsUString());
    case varOleStr: return Variant::OleStr(v.AsUString());
    default:
      throw EVariantError("Could not convert variant of type (" + VarTypeAsText(v.VarType()) + ") into type (" +
                          VarTypeAsText(type) + ")");
  }
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  bool aClear = a.IsNull() || a.IsEmpty(), bClear = b.IsNull() || b.IsEmpty();
  // Settled before the array test, so an array against Null answers vrNotEqual instead of raising.
  // Null against Empty is vrNotEqual too, since the tags differ.
  if (aClear || bClear) return a.VarType() == b.VarType() ? vrEqual : vrNotEqual;
  if (a.IsArray() || b.IsArray()) throw EVariantError("Variant arrays cannot be compared");
  auto rel = [](int c) { return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual; };
  if (VarIsStr(a) && VarIsStr(b)) {
    if (a.VarType() == varString && b.VarType() == varString) return rel(AnsiCompareStr(a.AsString(), b.AsString()));
    return rel(WideCompareStr(a.AsUString(), b.AsUString()));
  }
  // Exact for integers of any width; doubles otherwise.
  if (VarIsOrdinal(a) && VarIsOrdinal(b)) {
    // Signs come first because no single 64-bit type holds both ranges: -1 against the largest
    // UInt64 is decided by them alone. After that, two negatives fit Int64 and the rest UInt64.
    // True counts as -1, so it equals the integer -1.
    bool aNeg = (IsSignedType(a.VarType()) || a.VarType() == varBoolean) && a.AsInt64() < 0;
    bool bNeg = (IsSignedType(b.VarType()) || b.VarType() == varBoolean) && b.AsInt64() < 0;
    if (aNeg != bNeg) return aNeg ? vrLessThan : vrGreaterThan;
    if (aNeg) {
      std::int64_t x = a.AsInt64(), y = b.AsInt64();
      return rel(x < y ? -1 : x > y);
    }
    std::uint64_t x = a.AsUInt64(), y = b.AsUInt64();
    return rel(x < y ? -1 : x > y);
  }
  double x = a.AsDouble(), y = b.AsDouble();
  // NaN is unordered: without this test both comparisons below would be false and it would count
  // as equal to any number.
  if (std::isnan(x) || std::isnan(y)) return vrNotEqual;
  return rel(x < y ? -1 : x > y);
}

bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
