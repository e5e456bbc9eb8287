// Promotion, arithmetic and comparison of engine values.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "db/core/ORVAsciiWords.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVStoredForms.h"
#include "db/core/ORVStrUtils.h"
#include "db/core/ORVVariant.h"
#include "platform/rtl/Strings.h"

namespace {

using dbcore::LoadExtended;
using dbcore::LoadInteger;
using dbcore::LoadLE;
using dbcore::StoreLE;
using dbcore::StoreExtended;
using dbcore::StoreInteger;

// --- Common type ----------------------------------------------------------------

constexpr TORVBaseFieldType C = bftChar, WC = bftWideChar, V = bftVarchar, WV = bftWideVarchar,
                            I8 = bftSignedInt8, I16 = bftSignedInt16, I32 = bftSignedInt32,
                            I64 = bftSignedInt64, U8 = bftUnsignedInt8, U16 = bftUnsignedInt16,
                            U32 = bftUnsignedInt32, S = bftSingle, D = bftDouble, E = bftExtended, Dt = bftDate,
                            Tm = bftTime, DT = bftDateTime, Cl = bftClob, WCl = bftWideClob, L = bftLogical,
                            Cu = bftCurrency, N = bftUnknown;

// Rows and columns in this order.
constexpr TORVBaseFieldType kOrder[21] = {C, WC, V, WV, I8, I16, I32, I64, U8, U16, U32,
                                          S, D, E, Dt, Tm, DT, Cl, WCl, L, Cu};

// Signed 8- or 16-bit against U16 or U32 gives the signed type that holds
// both ranges, in either order, so -5 + 1 stays -4 and -1 stays below 1.
constexpr TORVBaseFieldType kCommon[21][21] = {
    /* C  */ {C, WC, V, WV, C, C, C, C, C, C, C, C, C, C, C, C, C, C, WC, C, C},
    /* WC */ {WC, WC, WC, WV, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC, WC},
    /* V  */ {V, WC, V, WV, V, V, V, V, V, V, V, V, V, V, V, V, V, V, WV, V, V},
    /* WV */ {WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV, WV},
    /* I8 */ {C, WC, V, WV, I8, I16, I32, I64, I16, I32, I64, S, D, E, Dt, Tm, DT, N, N, I8, Cu},
    /* I16*/ {C, WC, V, WV, I16, I16, I32, I64, I16, I32, I64, S, D, E, Dt, Tm, DT, N, N, I16, Cu},
    /* I32*/ {C, WC, V, WV, I32, I32, I32, I64, I32, I32, I64, S, D, E, Dt, Tm, DT, N, N, I32, Cu},
    /* I64*/ {C, WC, V, WV, I64, I64, I64, I64, I64, I64, I64, S, D, E, Dt, Tm, DT, N, N, I64, Cu},
    /* U8 */ {C, WC, V, WV, I16, I16, I32, I64, U8, U16, U32, S, D, E, Dt, Tm, DT, N, N, U8, Cu},
    /* U16*/ {C, WC, V, WV, I32, I32, I32, I64, U16, U16, U32, S, D, E, Dt, Tm, DT, N, N, U16, Cu},
    /* U32*/ {C, WC, V, WV, I64, I64, I64, I64, U32, U32, U32, S, D, E, Dt, Tm, DT, N, N, U32, Cu},
    /* S  */ {C, WC, V, WV, S, S, S, S, S, S, S, S, D, E, Dt, Tm, DT, N, N, S, Cu},
    /* D  */ {C, WC, V, WV, D, D, D, D, D, D, D, D, D, E, Dt, Tm, DT, N, N, D, Cu},
    /* E  */ {C, WC, V, WV, E, E, E, E, E, E, E, E, E, E, Dt, Tm, DT, N, N, E, Cu},
    /* Dt */ {C, WC, V, WV, Dt, Dt, Dt, Dt, Dt, Dt, Dt, Dt, Dt, Dt, Dt, DT, DT, N, N, N, N},
    /* Tm */ {C, WC, V, WV, Tm, Tm, Tm, Tm, Tm, Tm, Tm, Tm, Tm, Tm, DT, Tm, DT, N, N, N, N},
    /* DT */ {C, WC, V, WV, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, DT, N, N, N, N},
    /* Cl */ {C, WC, V, WV, N, N, N, N, N, N, N, N, N, N, N, N, N, C, WC, N, N},
    /* WCl*/ {WC, WC, WV, WV, N, N, N, N, N, N, N, N, N, N, N, N, N, WC, WC, N, N},
    /* L  */ {C, WC, V, WV, I8, I16, I32, I64, U8, U16, U32, S, D, E, N, N, N, N, N, L, N},
    /* Cu */ {C, WC, V, WV, Cu, Cu, Cu, Cu, Cu, Cu, Cu, S, D, E, N, N, N, N, N, N, Cu},
};

int IndexOf(TORVBaseFieldType t) {
  for (int i = 0; i < 21; ++i)
    if (kOrder[i] == t) return i;
  return -1;
}

bool IsText(TORVBaseFieldType t) { return t == C || t == WC || t == V || t == WV; }
bool IsDateKind(TORVBaseFieldType t) { return t == Dt || t == Tm || t == DT; }

// --- Arithmetic helpers -------------------------------------------------------------

[[noreturn]] void NonNumeric(char op) {
  int code = op == '+'   ? ORVErNonNumericArgumentInAdd
             : op == '-' ? ORVErNonNumericArgumentInSubtract
             : op == '*' ? ORVErNonNumericArgumentInMultiply
                         : ORVErNonNumericArgumentInDivide;
  throw EORVException(code, "Non-numeric argument in numeric operator '%s'", {std::string(1, op)});
}

[[noreturn]] void DivisionError(const std::string& message) {
  throw EORVException(ORVErDivisionError, "Division error: %s", {message});
}

// Integer arithmetic wrapping at 64 bits (the stores cut to the width).
// Division truncates toward zero; the quotient that does not fit the width
// (the smallest value by -1) and division by zero are errors.
std::int64_t IntegerOp(char op, std::int64_t a, std::int64_t b, std::int64_t min) {
  auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case '+': return static_cast<std::int64_t>(ua + ub);
    case '-': return static_cast<std::int64_t>(ua - ub);
    case '*': return static_cast<std::int64_t>(ua * ub);
    default:
      if (b == 0) DivisionError("Division by zero");
      if (b == -1 && a == min) DivisionError("Integer overflow");
      return a / b;
  }
}

template <typename F>
F FloatOp(char op, F a, F b) {
  switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default:
      if (b == 0) {
        if (a == 0 || std::isnan(a)) DivisionError("Invalid floating point operation");
        DivisionError("Floating point division by zero");
      }
      return a / b;
  }
}

std::int64_t MinOf(TORVBaseFieldType t) {
  switch (t) {
    case I32: case Dt: case Tm: return std::numeric_limits<std::int32_t>::min();
    case I64: return std::numeric_limits<std::int64_t>::min();
    default: return std::numeric_limits<std::int64_t>::min() + 1;  // the narrow types wrap instead
  }
}

// A temporary conversion buffer, freed on every path.
struct Converted {
  const char* data;
  char* owned = nullptr;
  Converted(const void* buffer, std::int32_t size, TORVBaseFieldType from, TORVBaseFieldType to)
      : data(static_cast<const char*>(buffer)) {
    if (from != to) data = owned = CastToNewBuffer(buffer, size, from, to);
  }
  ~Converted() {
    if (owned) {
      try {
        MemoryManager->FreeAndNillMem(owned);
      } catch (...) {
      }
    }
  }
  Converted(const Converted&) = delete;
  Converted& operator=(const Converted&) = delete;
};

// --- Comparison helpers ---------------------------------------------------------------

template <typename T>
TORVCompareResult Order(T a, T b) {
  return a < b ? cmprLower : b < a ? cmprGreater : cmprEqual;
}

bool IsWholeType(TORVBaseFieldType t) { return t >= I8 && t <= U32; }

// The order of a whole number and a float, exactly: converted to the
// float's type, as the common type would have it, a number past 2^53 (past
// 2^24 for a single) rounds to a neighbour and compares equal to it. False
// for other types, or a buffer shorter than its type (size -1: not known).
bool OrderWholeAndFloat(TORVBaseFieldType wholeType, const char* whole, std::int32_t wholeSize,
                        TORVBaseFieldType floatType, const char* number, std::int32_t numberSize, int& order) {
  if (!IsWholeType(wholeType) || (floatType != S && floatType != D && floatType != E && floatType != Cu))
    return false;
  if ((wholeSize >= 0 && wholeSize < GetDataSizeInMemory(wholeType, 0)) ||
      (numberSize >= 0 && numberSize < GetDataSizeInMemory(floatType, 0)))
    return false;
  const std::int64_t i = LoadInteger(wholeType, whole);
  if (floatType == E) {
    // An extended float holds every 64-bit whole number.
    const long double x = static_cast<long double>(i), e = LoadExtended(number);
    order = x < e ? -1 : e < x ? 1 : 0;
  } else {
    order = dbcore::CompareIntegerWithDouble(i, floatType == S ? LoadLE<float>(number) : LoadLE<double>(number));
  }
  return true;
}

size_t Bounded(const char* s, std::int32_t limit) {
  return limit >= 0 ? strnlen(s, static_cast<size_t>(limit)) : std::strlen(s);
}

size_t Bounded16(const char* s, std::int32_t limit) {
  size_t n = 0;
  while ((limit < 0 || n < static_cast<size_t>(limit)) && LoadLE<char16_t>(s + 2 * n) != 0) ++n;
  return n;
}

// 8-bit text in the fixed order: ASCII runs compare inline, the rest through
// the run-time library from the first non-ASCII character on.
TORVCompareResult CompareText8(const char* a, size_t na, const char* b, size_t nb, bool caseInsensitive) {
  size_t i = 0;
  const size_t n = std::min(na, nb);
  // Equal ASCII runs decide nothing: they are passed eight bytes at a time
  // (texts of one column often share a long start, a folder or a name).
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb || (wa & kHighBits) != 0) break;
  }
  for (; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) >= 0x80) break;
    if (ca == cb) continue;
    unsigned fa = ca >= 'A' && ca <= 'Z' ? ca + 32u : ca, fb = cb >= 'A' && cb <= 'Z' ? cb + 32u : cb;
    if (fa != fb) return fa < fb ? cmprLower : cmprGreater;
    if (!caseInsensitive) return ca < cb ? cmprLower : cmprGreater;
  }
  if (i == n) return na == nb ? cmprEqual : na < nb ? cmprLower : cmprGreater;
  std::string_view ra(a + i, na - i), rb(b + i, nb - i);
  int c = caseInsensitive ? CompareText(ra, rb) : CompareStr(ra, rb);
  return c < 0 ? cmprLower : c > 0 ? cmprGreater : cmprEqual;
}

// CompareText8 over two texts that end at their terminator or after `la`
// and `lb` bytes, from byte `i` on (the bytes before it alike and ASCII),
// without measuring them first: the common prefix is walked once, and only
// texts that reach a non-ASCII character are measured and handed on from
// there. A shorter text that is a prefix of the other sorts first.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

int CompareText8From(const char* a, size_t la, const char* b, size_t lb, size_t i, bool caseInsensitive) {
  auto measure = [&i](const char* s, size_t limit) {
    return limit == kUnbounded ? std::strlen(s + i) : strnlen(s + i, limit - i);
  };
  for (;; ++i) {
    const auto ca = static_cast<unsigned char>(i < la ? a[i] : 0), cb = static_cast<unsigned char>(i < lb ? b[i] : 0);
    if (ca == cb && ca < 0x80) {
      if (ca == 0) return 0;
      continue;
    }
    if (ca == 0 || cb == 0) return ca == 0 ? -1 : 1;
    if ((ca | cb) >= 0x80) {
      const TORVCompareResult r = CompareText8(a + i, measure(a, la), b + i, measure(b, lb), caseInsensitive);
      return r == cmprLower ? -1 : r == cmprGreater ? 1 : 0;
    }
    unsigned fa = ca >= 'A' && ca <= 'Z' ? ca + 32u : ca, fb = cb >= 'A' && cb <= 'Z' ? cb + 32u : cb;
    if (fa != fb) return fa < fb ? -1 : 1;
    if (!caseInsensitive) return ca < cb ? -1 : 1;
  }
}

// The same of two texts in buffers of `la` and `lb` bytes, which may be
// read to their end: words that run alike are passed eight bytes at a time,
// and in the first that stops doing so, the bytes before the stop.
int CompareText8Sized(const char* a, size_t la, const char* b, size_t lb, bool caseInsensitive) {
  const size_t n = std::min(la, lb);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (const std::uint64_t stop = orv_ascii::StopBytes(orv_ascii::LoadWord(a + i), orv_ascii::LoadWord(b + i))) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(stop) : std::countl_zero(stop);
      i += static_cast<size_t>(bit) / 8;
      break;
    }
  }
  return CompareText8From(a, la, b, lb, i, caseInsensitive);
}

// The same of two zero-terminated texts of unknown length.
int CompareTextZ(const char* a, const char* b, bool caseInsensitive) {
  return CompareText8From(a, kUnbounded, b, kUnbounded, 0, caseInsensitive);
}

const char* const kNoUnicodeText =
    "Unicode is not supported by your version of  Windows. Please download the Microsoft Layer for Unicode on "
    "Windows 95/98/Me Systems from http://msdn.microsoft.com and put \"unicows.dll\" file to the folder with your "
    "application";

}  // namespace

TORVBaseFieldType GetCommonDataType(TORVBaseFieldType type1, TORVBaseFieldType type2, bool forCompare) {
  int i = IndexOf(type1), j = IndexOf(type2);
  if (i < 0 || j < 0) return bftUnknown;
  if (forCompare) {
    if (IsText(type1) && IsDateKind(type2)) return type2;
    if (IsDateKind(type1) && IsText(type2)) return type1;
  }
  return kCommon[i][j];
}

TORVAdvancedFieldType GetCommonDataType(TORVAdvancedFieldType type1, TORVAdvancedFieldType type2,
                                        bool forCompare) {
  TORVBaseFieldType f = GetCommonDataType(AdvancedFieldTypeToBaseFieldType(type1),
                                          AdvancedFieldTypeToBaseFieldType(type2), forCompare);
  if (AdvancedFieldTypeToBaseFieldType(type1) == f) return type1;
  if (AdvancedFieldTypeToBaseFieldType(type2) == f) return type2;
  return BaseFieldTypeToAdvancedFieldType(f);
}

// --- TORVVariant arithmetic --------------------------------------------------------------

void TORVVariant::InvertValue() {
  if (GetIsNull()) return;
  const TORVBaseFieldType t = FDataType;
  switch (t) {
    case I8: case I16: case U8: case U16: case U32: {
      // Negated in the signed type of the width and stored back wrapping.
      std::int64_t v = LoadInteger(t, FPData);
      StoreInteger(t, FPData, static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)));
      return;
    }
    case I32: case I64: case Dt: {
      std::int64_t v = LoadInteger(t, FPData);
      if (v == MinOf(t)) throw EIntOverflow("Integer overflow");
      StoreInteger(t, FPData, -v);
      return;
    }
    case S: StoreLE(FPData, -LoadLE<float>(FPData)); return;
    case D: case Cu: StoreLE(FPData, -LoadLE<double>(FPData)); return;
    case E: {
      StoreExtended(FPData, -LoadExtended(FPData));
      return;
    }
    case L: StoreLE(FPData, static_cast<std::int16_t>(LoadLE<std::int16_t>(FPData) != 0 ? 0 : -1)); return;
    default:
      throw EORVException(ORVErCannotInvertValueNonNumeric, "Cannot invert value with non-numeric type '%s'",
                          {BftToStr(t)});
  }
}

void TORVVariant::Add(const TORVVariant& value) { Arithmetic(value, '+'); }
void TORVVariant::Sub(const TORVVariant& value) { Arithmetic(value, '-'); }
void TORVVariant::Mul(const TORVVariant& value) { Arithmetic(value, '*'); }

void TORVVariant::Division(const TORVVariant& value) {
  try {
    Arithmetic(value, '/');
  } catch (const EORVException&) {
    throw;
  } catch (const Exception& e) {
    DivisionError(e.Message());
  }
}

void TORVVariant::Arithmetic(const TORVVariant& value, char op) {
  const bool leftText = IsStringFieldType(FDataType);
  if (value.GetIsNull()) {
    if (op != '+' || !leftText) SetNull();
    return;
  }
  if (GetIsNull()) {
    if (op == '+' && leftText) Assign(value, true);
    return;
  }
  // Every integer type holds its values exactly in 64 bits, the common
  // type with a 64-bit one: a 64-bit total (a SUM) adds them straight.
  switch (FDataType == I64 ? value.FDataType : bftUnknown) {
    case I8: case I16: case I32: case I64: case U8: case U16: case U32:
      StoreInteger(I64, FPData,
                   IntegerOp(op, LoadInteger(I64, FPData), LoadInteger(value.FDataType, value.FPData), MinOf(I64)));
      return;
    default: break;
  }
  const TORVBaseFieldType t = GetCommonDataType(FDataType, value.FDataType, false);
  Cast(t);
  if (IsText(t)) {
    if (op != '+') NonNumeric(op);
    if (t == C || t == V) {
      std::string text = GetDataAsAnsiString() + value.GetDataAsAnsiString();
      SetData(text.c_str(), static_cast<std::int32_t>(text.size() + 1), t, true);
    } else {
      std::u16string text = GetDataAsWideString() + value.GetDataAsWideString();
      SetData(text.c_str(), static_cast<std::int32_t>((text.size() + 1) * 2), t, true);
    }
    return;
  }
  Converted right(value.FPData, value.FDataSize, value.FDataType, t);
  switch (t) {
    case I8: case I16: case I32: case I64: case U8: case U16: case U32: case Dt: case Tm:
      StoreInteger(t, FPData, IntegerOp(op, LoadInteger(t, FPData), LoadInteger(t, right.data), MinOf(t)));
      return;
    case S: StoreLE(FPData, FloatOp(op, LoadLE<float>(FPData), LoadLE<float>(right.data))); return;
    case D: case Cu: StoreLE(FPData, FloatOp(op, LoadLE<double>(FPData), LoadLE<double>(right.data))); return;
    case E: {
      StoreExtended(FPData, FloatOp(op, LoadExtended(FPData), LoadExtended(right.data)));
      return;
    }
    case DT: {
      TORVDateTime a = LoadLE<TORVDateTime>(FPData), b = LoadLE<TORVDateTime>(right.data);
      const std::int64_t min32 = std::numeric_limits<std::int32_t>::min();
      std::int64_t date = static_cast<std::int32_t>(IntegerOp(op, a.Date, b.Date, min32));
      std::int64_t time = static_cast<std::int32_t>(IntegerOp(op, a.Time, b.Time, min32));
      // Whole days move into the date: a time past midnight carries, a
      // negative time borrows.
      std::int64_t days = time >= 0 ? time / MILSECS_IN_DAY : -((-time + MILSECS_IN_DAY - 1) / MILSECS_IN_DAY);
      TORVDateTime r{static_cast<std::int32_t>(static_cast<std::uint32_t>(date + days)),
                     static_cast<std::int32_t>(time - days * MILSECS_IN_DAY)};
      StoreLE(FPData, r);
      return;
    }
    case L: {
      bool v = LoadLE<std::int16_t>(FPData) != 0 || LoadLE<std::int16_t>(right.data) != 0;
      StoreLE(FPData, static_cast<std::int16_t>(v ? -1 : 0));
      return;
    }
    default: NonNumeric(op);
  }
}

// --- Comparison -------------------------------------------------------------------

namespace {

// CompareValueBuffers with the buffers' byte sizes where known (-1: text
// up to its terminator), so conversions never read past a value.
TORVCompareResult CompareSized(const void* buffer1, const void* buffer2, TORVBaseFieldType type1,
                               TORVBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t compareLength,
                               bool caseInsensitive, std::int32_t size1, std::int32_t size2) {
  if (isNull1 || isNull2) return isNull1 && isNull2 ? cmprBothNull : isNull1 ? cmprLeftNull : cmprRightNull;
  TORVBaseFieldType t = type1;
  std::unique_ptr<Converted> left, right;
  const char* a = static_cast<const char*>(buffer1);
  const char* b = static_cast<const char*>(buffer2);
  if (type1 != type2 && a && b) {
    int order = 0;
    if (OrderWholeAndFloat(type1, a, size1, type2, b, size2, order)) return Order(order, 0);
    if (OrderWholeAndFloat(type2, b, size2, type1, a, size1, order)) return Order(0, order);
  }
  if (type1 != type2 || type1 == Cl || type1 == WCl) {
    t = GetCommonDataType(type1, type2, true);
    if (t == bftUnknown)
      throw EORVException(ORVErCannotCompareIncompatibleDataTypes,
                          "Cannot compare Incompatible DataTypes: '%s' and '%s'", {BftToStr(type1), BftToStr(type2)});
    if (a) {
      left = std::make_unique<Converted>(a, size1, type1, t);
      a = left->data;
      if (left->owned) size1 = -1;  // converted text ends in its terminator
    }
    if (b) {
      right = std::make_unique<Converted>(b, size2, type2, t);
      b = right->data;
      if (right->owned) size2 = -1;
    }
  }
  if (!a || !b) throw EORVException(ORVErValueNullInCompareSized, "Value is Null");
  // Text is scanned no further than the compare length nor its known size
  // (bytes values carry no terminator).
  auto limit = [compareLength](std::int32_t size, std::int32_t unit) {
    if (size < 0) return compareLength;
    return compareLength < 0 ? size / unit : std::min(compareLength, size / unit);
  };
  switch (t) {
    case C: case V: case bftBytes: {
      const std::int32_t la = limit(size1, 1), lb = limit(size2, 1);
      // Buffers of known size may be read to their end: the texts are
      // measured only as far as the compare goes.
      if (size1 >= 0 && size2 >= 0) {
        const int r = CompareText8Sized(a, static_cast<size_t>(la), b, static_cast<size_t>(lb), caseInsensitive);
        return r < 0 ? cmprLower : r > 0 ? cmprGreater : cmprEqual;
      }
      return CompareText8(a, Bounded(a, la), b, Bounded(b, lb), caseInsensitive);
    }
    case WC: case WV: {
      std::u16string wa(Bounded16(a, limit(size1, 2)), u'\0'), wb(Bounded16(b, limit(size2, 2)), u'\0');
      std::memcpy(wa.data(), a, wa.size() * 2);
      std::memcpy(wb.data(), b, wb.size() * 2);
      int r = CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0),
                             wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()));
      if (r < 1 || r > 3) throw EORVException(ORVErUnicodeNotSupportedYourVersion, kNoUnicodeText);
      return r == 1 ? cmprLower : r == 2 ? cmprEqual : cmprGreater;
    }
    case I8: return Order(LoadLE<std::int8_t>(a), LoadLE<std::int8_t>(b));
    case I16: return Order(LoadLE<std::int16_t>(a), LoadLE<std::int16_t>(b));
    case I32: case Dt: case Tm: return Order(LoadLE<std::int32_t>(a), LoadLE<std::int32_t>(b));
    case I64: return Order(LoadLE<std::int64_t>(a), LoadLE<std::int64_t>(b));
    case U8: return Order(LoadLE<std::uint8_t>(a), LoadLE<std::uint8_t>(b));
    case U16: return Order(LoadLE<std::uint16_t>(a), LoadLE<std::uint16_t>(b));
    case U32: return Order(LoadLE<std::uint32_t>(a), LoadLE<std::uint32_t>(b));
    case S: return Order(LoadLE<float>(a), LoadLE<float>(b));
    case D: case Cu: return Order(LoadLE<double>(a), LoadLE<double>(b));
    case E: return Order(LoadExtended(a), LoadExtended(b));
    case DT: {
      TORVDateTime x = LoadLE<TORVDateTime>(a), y = LoadLE<TORVDateTime>(b);
      TORVCompareResult r = Order(x.Date, y.Date);
      return r != cmprEqual ? r : Order(x.Time, y.Time);
    }
    case L: return Order(LoadLE<std::int16_t>(a) != 0, LoadLE<std::int16_t>(b) != 0);
    default: throw EORVException(ORVErUnknownDataTypeInCompareSized, "Unknown DataType: '%s'", {BftToStr(t)});
  }
}

// The order (-1, 0, 1) of two non-null values of one integer or 8-bit
// text type without the general comparison; false for other types. A text
// is read up to its terminator, and no further than its buffer's size
// where both sizes are known (-1: not known).
bool QuickOrder(TORVBaseFieldType type, const void* buffer1, std::int32_t size1, const void* buffer2,
                std::int32_t size2, bool caseInsensitive, int& order) {
  auto sign = [](auto a, auto b) { return (b < a) - (a < b); };
  const auto* a = static_cast<const char*>(buffer1);
  const auto* b = static_cast<const char*>(buffer2);
  switch (type) {
    case C: case V:
      if (size1 >= 0 && size2 >= 0)
        order = CompareText8Sized(a, static_cast<size_t>(size1), b, static_cast<size_t>(size2), caseInsensitive);
      else if (size1 < 0 && size2 < 0)
        order = CompareTextZ(a, b, caseInsensitive);
      else
        return false;
      return true;
    case I32: case Dt: case Tm: order = sign(LoadLE<std::int32_t>(a), LoadLE<std::int32_t>(b)); return true;
    case I64: order = sign(LoadLE<std::int64_t>(a), LoadLE<std::int64_t>(b)); return true;
    case U32: order = sign(LoadLE<std::uint32_t>(a), LoadLE<std::uint32_t>(b)); return true;
    case I16: order = sign(LoadLE<std::int16_t>(a), LoadLE<std::int16_t>(b)); return true;
    default: return false;
  }
}

}  // namespace

TORVCompareResult CompareValueBuffers(const void* buffer1, const void* buffer2, TORVBaseFieldType type1,
                                      TORVBaseFieldType type2, bool isNull1, bool isNull2,
                                      std::int32_t compareLength, bool caseInsensitive, std::uint32_t) {
  return CompareSized(buffer1, buffer2, type1, type2, isNull1, isNull2, compareLength, caseInsensitive, -1, -1);
}

int CompareValueBuffersForOrder(const void* buffer1, const void* buffer2, TORVBaseFieldType type1,
                                TORVBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t compareLength,
                                bool caseInsensitive, std::uint32_t locale) {
  // Index keys and sorts mostly compare values of one integer or text type:
  // answer those here.
  int order = 0;
  if (type1 == type2 && !isNull1 && !isNull2 && buffer1 && buffer2 && (compareLength < 0 || !IsText(type1)) &&
      QuickOrder(type1, buffer1, -1, buffer2, -1, caseInsensitive, order))
    return order;
  switch (CompareValueBuffers(buffer1, buffer2, type1, type2, isNull1, isNull2, compareLength, caseInsensitive,
                              locale)) {
    case cmprLower: case cmprLeftNull: return -1;
    case cmprGreater: case cmprRightNull: return 1;
    default: return 0;
  }
}

int CompareSizedValuesForOrder(const void* buffer1, std::int32_t size1, const void* buffer2, std::int32_t size2,
                               TORVBaseFieldType type, bool caseInsensitive) {
  int order = 0;
  if (QuickOrder(type, buffer1, size1, buffer2, size2, caseInsensitive, order)) return order;
  switch (CompareSized(buffer1, buffer2, type, type, false, false, -1, caseInsensitive, size1, size2)) {
    case cmprLower: return -1;
    case cmprGreater: return 1;
    default: return 0;
  }
}

TORVCompareResult TORVVariant::Compare(const TORVVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                                       bool partialKey) const {
  TORVCompareResult r = CompareSized(FPData, value.FPData, FDataType, value.FDataType, GetIsNull(), value.GetIsNull(),
                                     partialKey ? value.StrLen() : -1, caseInsensitive, FDataSize, value.FDataSize);
  if (trueFalseNullLogic) return r;
  return r == cmprLeftNull ? cmprLower : r == cmprRightNull ? cmprGreater : r == cmprBothNull ? cmprEqual : r;
}
