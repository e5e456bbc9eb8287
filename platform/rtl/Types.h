// The class library's basic scalar types, shared by every layer.
//
// Threads: plain values. Failure: Currency::FromDouble raises EOverflow when
// the amount does not fit.
#pragma once

#include <compare>
#include <cstdint>

using Byte = std::uint8_t;
using Word = std::uint16_t;
using Cardinal = std::uint32_t;
using LongWord = std::uint32_t;
using ShortInt = std::int8_t;
using SmallInt = std::int16_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;

// Days since 30 December 1899; the fraction is the time of day. For a
// negative value the fraction counts forward from midnight of the day
// Trunc(value): -1.25 is 29 December 1899 06:00.
using TDateTime = double;

// A fixed-point amount: a 64-bit integer scaled by 10,000 (four decimals).
struct Currency {
  std::int64_t Value = 0;  // the amount times 10,000

  static constexpr Currency FromScaled(std::int64_t scaled) { return Currency{scaled}; }
  // Rounds to the nearest 1/10,000 (halves away from zero).
  static Currency FromDouble(double amount);
  double ToDouble() const { return static_cast<double>(Value) / 10000.0; }
  friend constexpr auto operator<=>(Currency, Currency) = default;
};
