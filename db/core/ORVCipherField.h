// Arithmetic in GF(2^8) shared by the ciphers that are built on it (AES,
// Square, Twofish), each with its own reduction polynomial. Used to compute
// their tables once, not per block.
//
// Threads: pure functions. Failure: none.
#pragma once

#include <cstdint>

namespace dbcore {

// a * b modulo `poly` (the polynomial with its x^8 bit, e.g. 0x11B).
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<std::uint8_t>(r);
}

// The multiplicative inverse modulo `poly`; 0 for 0.
constexpr std::uint8_t GfInverse(std::uint8_t x, unsigned poly) {
  for (unsigned y = 1; x != 0 && y < 256; ++y) {
    if (GfMul(x, static_cast<std::uint8_t>(y), poly) == 1) return static_cast<std::uint8_t>(y);
  }
  return 0;
}

}  // namespace dbcore
