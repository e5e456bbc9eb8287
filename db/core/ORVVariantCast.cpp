// The cast matrix: every conversion of stored data from one base type into
// another. Text parses and prints through the run-time library under the one
// FormatSettings, except that 8-bit and UTF-16 text read floats with "." as
// the decimal separator, whatever the locale.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVStoredForms.h"
#include "db/core/ORVVariant.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FloatFormat.h"
#include "platform/rtl/Strings.h"

namespace {

using dbcore::LoadExtended;
using dbcore::LoadInteger;
using dbcore::LoadLE;

// Appends the raw bytes of a fixed-size value to the result, so consecutive calls lay fields side
// by side, as PutDateTime does with date and time. The bytes go out in the host's order, which
// matches what LoadLE reads back on a little-endian machine.
template <typename T>
void Put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// How a source is read before it is written in the target's form.
enum class Kind { Text8, Text16, Blob8, WideClob, Int, Float, Cur, Date, Time, DateTime, Logical, None };

// Sorts a source type into the way it is read. Only sources are classed this way: targets are
// tested by their base type, because types of one kind, such as float and double, are stored
// differently. A type that gets None has no conversion at all.
Kind KindOf(TORVBaseFieldType t) {
  switch (t) {
    case bftChar: case bftVarchar: return Kind::Text8;
    case bftWideChar: case bftWideVarchar: return Kind::Text16;
    case bftBlob: case bftClob: return Kind::Blob8;
    case bftWideClob: return Kind::WideClob;
    case bftSingle: case bftDouble: case bftExtended: return Kind::Float;
    case bftCurrency: return Kind::Cur;
    case bftDate: return Kind::Date;
    case bftTime: return Kind::Time;
    case bftDateTime: return Kind::DateTime;
    case bftLogical: return Kind::Logical;
    default: return IsIntegerFieldType(t) || t == bftSignedInt64 ? Kind::Int : Kind::None;
  }
}

bool IsInteger(TORVBaseFieldType t) { return IsIntegerFieldType(t) || t == bftSignedInt64; }
bool IsFloat(TORVBaseFieldType t) { return t == bftSingle || t == bftDouble || t == bftExtended; }
constexpr auto IsText8 = dbcore::IsText8Type;
constexpr auto IsText16 = dbcore::IsText16Type;

// Widens a stored float to long double, so one path serves the three float widths. Anything but
// single and extended is read as an 8-byte double, and Convert relies on this for currency by
// passing bftDouble.
long double LoadFloat(TORVBaseFieldType t, const void* p) {
  switch (t) {
    case bftSingle: return LoadLE<float>(p);
    case bftExtended: return LoadExtended(p);
    default: return LoadLE<double>(p);
  }
}

// 8-bit text up to its first zero, never past a known size.
std::string Text8(const void* p, std::int32_t size) {
  const char* s = static_cast<const char*>(p);
  // A negative size means the length is unknown, and then the text must end in a zero. With size 5
  // the bytes "ab", zero, "cd" give "ab".
  return size >= 0 ? std::string(s, strnlen(s, static_cast<size_t>(size))) : std::string(s);
}

std::u16string Text16(const void* p, std::int32_t size) {
  const char* s = static_cast<const char*>(p);
  std::u16string out;
  // Size counts bytes, not characters, so an odd last byte is ignored: 7 bytes give at most 3
  // units. With a negative size only a zero unit ends the loop, so the source must have one.
  size_t units = size >= 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = LoadLE<char16_t>(s + 2 * i);
    if (c == 0) break;
    out += c;
  }
  return out;
}

// Writers of the target forms. Each returns false when the target has no
// rule for the value's kind.
void PutText(std::string& out, TORVBaseFieldType t, const std::string& utf8) {
  if (IsText8(t)) {
    // Text replaces whatever the result held, where the number writers append. The terminator is
    // part of the stored size: "abc" takes 4 bytes here and 8 in the UTF-16 branch.
    out = utf8;
    out += '\0';
  } else {
    std::u16string w = rtl::Utf8ToUtf16(utf8);
    out.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    out.append(2, '\0');
  }
}

void PutWideText(std::string& out, TORVBaseFieldType t, const std::u16string& text) {
  if (IsText8(t)) {
    out = rtl::Utf16ToUtf8(text);
    out += '\0';
  } else {
    out.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    out.append(2, '\0');
  }
}

// Lets StoreInteger lay the value out for the target type in a scratch of 8 bytes, the widest
// integer form, then keeps just as many bytes as that type occupies in memory.
void PutInteger(std::string& out, TORVBaseFieldType t, std::int64_t v) {
  char bytes[8];
  dbcore::StoreInteger(t, bytes, v);
  out.append(bytes, static_cast<size_t>(GetDataSizeInMemory(t, 0)));
}

// A value beyond the target's range becomes an infinity of its sign (the
// plain conversion would be undefined).
template <typename F>
F Narrow(long double v) {
  // NaN and infinities fail the isfinite test and pass through the plain cast unchanged. A finite
  // 1e39 aimed at a float, whose maximum is about 3.4e38, becomes +infinity.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<F>::max())
    return v > 0 ? std::numeric_limits<F>::infinity() : -std::numeric_limits<F>::infinity();
  return static_cast<F>(v);
}

void PutFloat(std::string& out, TORVBaseFieldType t, long double v) {
  switch (t) {
    case bftSingle: Put(out, Narrow<float>(v)); break;
    // An extended value is the first 10 bytes of the x87 long double. The rest of the variable is
    // padding and must not reach the stored form.
    case bftExtended: out.append(reinterpret_cast<const char*>(&v), 10); break;
    default: Put(out, Narrow<double>(v)); break;
  }
}

// True is stored as a 16-bit -1 and false as 0. Readers must test for nonzero rather than for one
// particular value.
void PutLogical(std::string& out, bool v) { Put(out, static_cast<std::int16_t>(v ? -1 : 0)); }
void PutDateTime(std::string& out, std::int32_t date, std::int32_t time) {
  Put(out, date);
  Put(out, time);
}

[[noreturn]] void NotRepresentable() { throw EConvertError("Invalid floating point value for the target type"); }

// Truncation toward zero into the range of a 64-bit integer.
std::int64_t TruncToInt64(long double v) {
  long double t = std::trunc(v);
  // The condition is written as a negated range so that NaN, for which both comparisons are false,
  // is refused too. The upper bound is exclusive because 2^63 itself does not fit, while -2^63
  // does.
  if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) NotRepresentable();
  return static_cast<std::int64_t>(t);
}

std::int32_t TruncToInt32(long double v) {
  // Goes through the 64-bit check first, so NaN and huge values are already refused before the
  // narrower range is tested.
  std::int64_t t = TruncToInt64(v);
  if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
    NotRepresentable();
  return static_cast<std::int32_t>(t);
}

// A float in "." notation, blanks around allowed.
long double ParseDotFloat(const std::string& text) {
  std::string s = Trim(text);
  // std::from_chars accepts a leading minus but no plus, so "+1.5" has to lose its sign character
  // first.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  long double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "1.5x" parses as 1.5 but stops before the x, so it is refused,
  // as are empty text and values out of range.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    throw EConvertError("'" + text + "' is not a valid floating point value");
  return v;
}

// Numbers of any source kind into a numeric or date target.
bool PutNumber(std::string& out, TORVBaseFieldType t, long double v, bool integral) {
  if (IsInteger(t)) PutInteger(out, t, integral ? static_cast<std::int64_t>(v) : TruncToInt64(v));
  else if (IsFloat(t) || t == bftCurrency) PutFloat(out, t, v);
  else return false;
  return true;
}

// Reads the source into w when it is UTF-16 and into s otherwise, then writes by target. Text
// targets are served straight from what was read; the parsers further down all work on s, so
// UTF-16 is converted to UTF-8 before them.
bool FromText(std::string& out, TORVBaseFieldType t, Kind kind, const void* p, std::int32_t size) {
  const bool wide = kind == Kind::Text16 || kind == Kind::WideClob;
  const bool blob = kind == Kind::Blob8 || kind == Kind::WideClob;
  std::u16string w;
  std::string s;
  if (wide) {
    w = Text16(p, size);
  } else if (kind == Kind::Blob8 && IsText8(t) && size >= 0) {
    s.assign(static_cast<const char*>(p), static_cast<size_t>(size));  // every byte, zeros included
  } else {
    s = Text8(p, size);
  }
  if (IsText8(t) || IsText16(t)) {
    if (wide) PutWideText(out, t, w);
    else PutText(out, t, s);
    return true;
  }
  if (wide) s = rtl::Utf16ToUtf8(w);
  // A BLOB target keeps the source's encoding: UTF-16 text stays UTF-16 and 8-bit text stays
  // 8-bit. The varchar types passed here merely select that branch of the writer, so the
  // terminator is stored as well.
  if (t == bftBlob) {
    if (wide) PutWideText(out, bftWideVarchar, w);
    else PutText(out, bftVarchar, s);
    return true;
  }
  if (t == bftLogical) {
    std::string u = UpperCase(s);
    // Case does not matter, but nothing is trimmed. Every other text, including "", "yes" and
    // "-1", gives false rather than an error.
    PutLogical(out, u == "1" || u == "TRUE");
    return true;
  }
  if (t == bftCurrency) {
    Put(out, StrToCurr(s).ToDouble());
    return true;
  }
  if (IsInteger(t)) {
    // Only plain text aimed at bftSignedInt64 is read with StrToInt64. BLOB text, even for that
    // target, and the other integer targets go through StrToInt.
    PutInteger(out, t, t == bftSignedInt64 && !blob ? StrToInt64(s) : StrToInt(s));
    return true;
  }
  if (IsFloat(t)) {
    PutFloat(out, t, ParseDotFloat(s));
    return true;
  }
  // Dates and times: the ISO forms first (not for BLOB text), then the
  // locale's forms.
  TDateTime v = 0;
  if (t == bftDate) {
    if (blob || !(ISOTimeStampStrToDateTime(s, v) || ISODateStrToDate(s, v))) v = StrToDate(s);
    Put(out, DateToORVDate(v));
  } else if (t == bftTime) {
    if (blob || !ISOTimeStrToTime(s, v)) v = StrToTime(s);
    Put(out, TimeToORVTime(v));
  } else if (t == bftDateTime) {
    if (blob || !(ISOTimeStampStrToDateTime(s, v) || ISODateStrToDate(s, v))) v = StrToDateTime(s);
    TORVDateTime r = DateTimeToORVDateTime(v);
    PutDateTime(out, r.Date, r.Time);
  } else {
    return false;
  }
  return true;
}

std::string FloatText(TORVBaseFieldType source, long double v) {
  // A single carries about 7 significant digits. Printed with a double's precision, a stored 0.1
  // would show its widening error, as in 0.100000001490116.
  return source == bftSingle ? FloatToStrF(static_cast<double>(v), ffGeneral, 7, 0) : FloatToStr(static_cast<double>(v));
}

// A round trip through Currency drops what lies beyond its four decimals: 08:00 is a third of a
// day and comes out as 0.3333.
double RoundTo4(double v) { return Currency::FromDouble(v).ToDouble(); }

// Picks the reader by the source's kind, then the writer by the target. False means that no rule
// exists for the pair, while a value that cannot be converted raises; the caller reports the two
// differently. Size matters only for text and BLOB sources, since the other kinds read their fixed
// width from p.
bool Convert(std::string& out, const void* p, std::int32_t size, TORVBaseFieldType s, TORVBaseFieldType t) {
  const Kind kind = KindOf(s);
  if (t == bftClob || t == bftWideClob || t == bftBytes || t == bftVarBytes || t == bftBFile || t == bftUnknown)
    return false;
  const bool toText = IsText8(t) || IsText16(t);
  switch (kind) {
    case Kind::Text8: case Kind::Text16: case Kind::Blob8: case Kind::WideClob:
      return FromText(out, t, kind, p, size);
    case Kind::Int: {
      std::int64_t v = LoadInteger(s, p);
      if (toText) PutText(out, t, IntToStr(v));
      else if (t == bftDate || t == bftTime) Put(out, static_cast<std::int32_t>(v));
      else if (t == bftDateTime) PutDateTime(out, static_cast<std::int32_t>(v), 0);
      else if (t == bftLogical) PutLogical(out, v != 0);
      else if (IsInteger(t)) PutInteger(out, t, v);
      else return PutNumber(out, t, static_cast<long double>(v), true);
      return true;
    }
    case Kind::Float: case Kind::Cur: {
      long double v = LoadFloat(s == bftCurrency ? bftDouble : s, p);
      if (toText) {
        PutText(out, t, kind == Kind::Cur ? CurrToStr(Currency::FromDouble(static_cast<double>(v))) : FloatText(s, v));
      } else if (t == bftLogical) {
        PutLogical(out, v != 0);
      } else if (kind == Kind::Cur && (t == bftDate || t == bftTime || t == bftDateTime || t == bftBlob)) {
        return false;
      } else if (t == bftDate) {
        Put(out, TruncToInt32(v));
      } else if (t == bftTime) {
        // For a time target the number is a count of milliseconds, wrapped at a day: 86400500
        // gives 500.
        Put(out, static_cast<std::int32_t>(TruncToInt64(v) % MILSECS_IN_DAY));
      } else if (t == bftDateTime) {
        std::int32_t date = TruncToInt32(v);
        // Here the number counts days instead, and its fraction becomes milliseconds: 10.25 gives
        // date 10 and time 21600000.
        PutDateTime(out, date, static_cast<std::int32_t>(std::trunc((v - std::trunc(v)) * MILSECS_IN_DAY)));
      } else {
        return PutNumber(out, t, v, false);
      }
      return true;
    }
    case Kind::Date: {
      std::int32_t d = LoadLE<std::int32_t>(p);
      // A null date prints as empty text, because the marker is not a real day that could be
      // formatted.
      if (toText) PutText(out, t, d == DATE_IS_NULL ? std::string() : DateToStr(ORVDateToDate(d)));
      else if (t == bftDate) Put(out, d);
      else if (t == bftTime) Put(out, d % MILSECS_IN_DAY);
      else if (t == bftDateTime) PutDateTime(out, d, 0);
      else if (t == bftLogical) PutLogical(out, d != DATE_IS_NULL);
      else if (IsInteger(t)) PutInteger(out, t, d);
      else return PutNumber(out, t, d, true);
      return true;
    }
    case Kind::Time: {
      std::int32_t ms = LoadLE<std::int32_t>(p);
      // Zero milliseconds prints as empty text, so midnight and an unset time look the same.
      if (toText) PutText(out, t, ms == 0 ? std::string() : TimeToStr(ORVTimeToTime(ms)));
      else if (t == bftDate || t == bftTime) Put(out, ms);
      else if (t == bftDateTime) PutDateTime(out, DATE_IS_NULL, ms);
      else if (t == bftLogical) PutLogical(out, ms != 0);
      else if (IsInteger(t)) PutInteger(out, t, ms);
      else return PutNumber(out, t, ms, true);
      return true;
    }
    case Kind::DateTime: {
      TORVDateTime r = LoadLE<TORVDateTime>(p);
      // A null date counts as day 0, so the marker's value never enters the sum. Date 10 with
      // 43200000 ms gives 10.5.
      double days = (r.Date == DATE_IS_NULL ? 0.0 : r.Date) + static_cast<double>(r.Time) / MILSECS_IN_DAY;
      if (toText) {
        std::string text;
        if (r.Date != DATE_IS_NULL) text = DateTimeToStr(ORVDateTimeToDateTime(r));
        else if (r.Time != 0) text = TimeToStr(ORVTimeToTime(r.Time));  // no date to print
        PutText(out, t, text);
      } else if (t == bftDate) {
        Put(out, r.Date);
      } else if (t == bftTime) {
        Put(out, r.Time);
      } else if (t == bftDateTime) {
        PutDateTime(out, r.Date, r.Time);
      } else if (t == bftLogical) {
        PutLogical(out, r.Date != DATE_IS_NULL || r.Time != 0);
      } else if (IsInteger(t)) {
        // An integer target takes the date number alone and drops the time of day.
        PutInteger(out, t, r.Date);
      } else if (t == bftCurrency) {
        Put(out, RoundTo4(days));
      } else {
        return PutNumber(out, t, days, false);
      }
      return true;
    }
    case Kind::Logical: {
      bool v = LoadLE<std::int16_t>(p) != 0;
      if (toText) PutText(out, t, v ? "True" : "False");
      else if (t == bftLogical) Put(out, LoadLE<std::int16_t>(p));
      else if (IsInteger(t)) PutInteger(out, t, v ? 1 : 0);
      else if (IsFloat(t)) PutFloat(out, t, v ? 1.0L : 0.0L);
      else return false;
      return true;
    }
    case Kind::None: return false;
  }
  return false;
}

}  // namespace

// The caller owns the returned buffer, which comes from MemoryManager. newSize includes text
// terminators and is set only on success.
char* CastToNewBuffer(const void* source, std::int32_t sourceSize, TORVBaseFieldType sourceType,
                      TORVBaseFieldType targetType, std::int32_t& newSize) {
  std::string out;
  bool converted;
  try {
    converted = Convert(out, source, sourceSize, sourceType, targetType);
  } catch (const std::exception&) {
    // Any standard exception from parsing or range checks becomes this one error, so callers see
    // the two type names and not the original message.
    throw EORVException(ORVErCannotCastConversionRaised, "Cannot cast from '%s' to '%s'",
                        {BftToStr(sourceType), BftToStr(targetType)});
  }
  if (!converted)
    throw EORVException(ORVErCannotCastNotConverted, "Cannot cast from '%s' to '%s'",
                        {BftToStr(sourceType), BftToStr(targetType)});
  // Allocated only after the conversion has succeeded, so neither error path leaves a buffer
  // behind.
  auto* buffer = static_cast<char*>(MemoryManager->GetMem(static_cast<std::int64_t>(out.size())));
  std::memcpy(buffer, out.data(), out.size());
  newSize = static_cast<std::int32_t>(out.size());
  return buffer;
}

char* CastToNewBuffer(const void* source, std::int32_t sourceSize, TORVBaseFieldType sourceType,
                      TORVBaseFieldType targetType) {
  std::int32_t size;
  return CastToNewBuffer(source, sourceSize, sourceType, targetType, size);
}
