// Helpers of the cipher tests: hex text, random bytes, and one-shot calls
// of our ciphers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVCipher.h"

namespace cipher_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const std::string& b) {
  return ToHex(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

inline Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A cipher of `cls` keyed with `key` and the given initial vector (none:
// E(all 0xFF)), in `mode`.
inline std::unique_ptr<TCipher> Keyed(TCipherClass cls, const Bytes& key, TCipherMode mode = cmECB,
                                      const Bytes* iv = nullptr) {
  auto c = cls->Create();
  c->SetMode(mode);
  c->Init(key.data(), static_cast<int>(key.size()), iv ? iv->data() : nullptr);
  return c;
}

inline std::string Digest(THashClass cls, const std::string& data) {
  return ToHex(THash::CalcString(cls, data, nullptr, fmtCOPY));
}

}  // namespace cipher_test
