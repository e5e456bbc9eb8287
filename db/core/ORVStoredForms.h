// Reading and writing the stored forms of values inside byte buffers (see
// ORVTypes.h). Buffers hold values at any offset, so every access is a
// memcpy. Internal to the value code of this library.
//
// Threads: pure functions. Failure: none.
#pragma once

#include <cstdint>
#include <cstring>

#include "db/core/ORVTypes.h"
#include "platform/rtl/ByteOrder.h"

namespace dbcore {

using rtl::LoadLE;
using rtl::StoreLE;

// The 10 bytes of an x87 extended value.
inline long double LoadExtended(const void* p) {
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}

inline void StoreExtended(void* p, long double v) { std::memcpy(p, &v, 10); }

inline bool IsText8Type(TORVBaseFieldType t) { return t == bftChar || t == bftVarchar; }
inline bool IsText16Type(TORVBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }

// An integer of the integer types (and the day numbers and milliseconds of
// dates and times), sign- or zero-extended.
inline std::int64_t LoadInteger(TORVBaseFieldType t, const void* p) {
  switch (t) {
    case bftSignedInt8: return LoadLE<std::int8_t>(p);
    case bftSignedInt16: return LoadLE<std::int16_t>(p);
    case bftSignedInt32: case bftDate: case bftTime: return LoadLE<std::int32_t>(p);
    case bftUnsignedInt8: return LoadLE<std::uint8_t>(p);
    case bftUnsignedInt16: return LoadLE<std::uint16_t>(p);
    case bftUnsignedInt32: return LoadLE<std::uint32_t>(p);
    default: return LoadLE<std::int64_t>(p);
  }
}

// The low bytes of `v` in the width of `t`.
inline void StoreInteger(TORVBaseFieldType t, void* p, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  switch (t) {
    case bftSignedInt8: case bftUnsignedInt8: StoreLE(p, static_cast<std::uint8_t>(u)); break;
    case bftSignedInt16: case bftUnsignedInt16: StoreLE(p, static_cast<std::uint16_t>(u)); break;
    case bftSignedInt32: case bftUnsignedInt32: case bftDate: case bftTime:
      StoreLE(p, static_cast<std::uint32_t>(u));
      break;
    default: StoreLE(p, u); break;
  }
}

// The order of a whole number and a double (-1: the number is lower, 1:
// higher, 0: equal), exact at every magnitude: the number's nearest double
// rounds above 2^53, so converting it first would call 2^53 + 1 equal to
// 2^53. A NaN is neither lower nor higher, as between two doubles.
inline int CompareIntegerWithDouble(std::int64_t i, double d) {
  if (!(d >= -0x1p63)) return d < -0x1p63 ? 1 : 0;
  if (d >= 0x1p63) return -1;
  // Within the range of 64 bits: the truncated double is a whole number
  // there, and what it cut off is exact.
  const auto whole = static_cast<std::int64_t>(d);
  if (i != whole) return i < whole ? -1 : 1;
  const double cut = d - static_cast<double>(whole);
  return cut > 0 ? -1 : cut < 0 ? 1 : 0;
}

}  // namespace dbcore
