// Little-endian numbers at any offset of a byte buffer: the one way every
// stored format of the program (database pages and values, ZIP records,
// cipher blocks) reads and writes them.
//
// Threads: pure functions. Failure: none; the caller guarantees sizeof(T)
// readable or writable bytes at `p`.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rtl {

template <typename T>
inline T LoadLE(const void* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void StoreLE(void* p, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &v, sizeof(T));
}

// Big-endian unsigned integers (cipher blocks that are defined that way).
template <typename T>
inline T LoadBE(const void* p) {
  static_assert(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  T v = LoadLE<T>(p);
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}

template <typename T>
inline void StoreBE(void* p, T v) {
  static_assert(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
  else v = __builtin_bswap64(v);
  StoreLE(p, v);
}

// Stored numbers are little-endian; on this host that is memory order.
static_assert(std::endian::native == std::endian::little, "stored numbers are read in host order");

}  // namespace rtl
