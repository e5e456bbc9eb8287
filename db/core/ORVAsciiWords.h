// Eight text bytes at a time: masks that flag, per byte of a 64-bit word
// loaded from a text, whether it is nonzero or past ASCII, and the word
// with its ASCII capitals made small. Every mask is exact per byte (the
// low seven bits are added apart, so nothing carries into the next byte);
// on a little-endian machine the lowest flagged byte is the first in the
// text (std::countr_zero / 8).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace orv_ascii {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;

// 0x80 where the byte is nonzero, else 0.
constexpr std::uint64_t NonzeroBytes(std::uint64_t w) { return (((w & kLow7) + kLow7) | w) & kHigh; }

// 0x80 where the byte is past ASCII, else 0.
constexpr std::uint64_t PastAsciiBytes(std::uint64_t w) { return w & kHigh; }

// 0x80 where two words of text stop running alike: their bytes differ,
// either is past ASCII, or the first text ends there (a zero byte).
constexpr std::uint64_t StopBytes(std::uint64_t a, std::uint64_t b) {
  return PastAsciiBytes(a | b) | NonzeroBytes(a ^ b) | (~NonzeroBytes(a) & kHigh);
}

// The eight bytes at p as a word, at any alignment.
inline std::uint64_t LoadWord(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// w with the ASCII capitals of its bytes made small; other bytes as they are.
constexpr std::uint64_t FoldAsciiCapitals(std::uint64_t w) {
  const std::uint64_t low = w & kLow7;
  const std::uint64_t atLeastA = (low + 0x3F3F3F3F3F3F3F3Full) & kHigh;  // low >= 'A'
  const std::uint64_t pastZ = (low + 0x2525252525252525ull) & kHigh;     // low > 'Z'
  const std::uint64_t capital = atLeastA & ~pastZ & ~w;
  return w | (capital >> 2);
}

}  // namespace orv_ascii
