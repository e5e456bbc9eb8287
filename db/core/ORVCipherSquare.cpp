// Square (Daemen, Knudsen, Rijmen, 1997): eight rounds on a 4x4 byte
// matrix whose rows are the block's four 4-byte groups. A round is
// theta (each row times c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1), gamma (the
// S-box), pi (transposition) and the round key; the cipher starts with the
// inverse of theta and the key of round 0. Arithmetic is in GF(2^8) modulo
// x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1.
//
// theta is linear, so it is moved through the key additions: the schedule
// keeps theta of the round keys, and each round becomes one table lookup
// per byte (gamma, pi and the next theta together).
#include <cstring>

#include "db/core/ORVCipher.h"
#include "db/core/ORVCipherField.h"

namespace {

constexpr unsigned kPoly = 0x1F5;
constexpr std::uint8_t kC[4] = {2, 1, 1, 3};
// Rows of the S-box's affine map; the S-box is that map applied to the
// inverse, plus 0xB1.
constexpr std::uint8_t kAffine[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};

constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) { return dbcore::GfMul(a, b, kPoly); }

struct Tables {
  std::uint8_t se[256], sd[256];
  std::uint8_t d[4];  // coefficients of c(x)^-1
  // te[k][x]: row k's share of the next row for input byte x (gamma, then
  // theta), rotated into place; td the same for the inverse.
  std::uint32_t te[4][256], td[4][256];
  Tables() {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t inv = dbcore::GfInverse(static_cast<std::uint8_t>(x), kPoly);
      std::uint8_t s = 0xB1;
      for (int j = 0; j < 8; ++j) s ^= static_cast<std::uint8_t>((__builtin_popcount(kAffine[j] & inv) & 1) << j);
      se[x] = s;
      sd[s] = static_cast<std::uint8_t>(x);
    }
    // d(x) = c(x)^-1 modulo x^4 + 1: the first row of the inverse of the
    // circulant matrix of c, by Gauss-Jordan elimination.
    std::uint8_t m[4][8] = {};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) m[r][c] = kC[(c - r + 4) % 4];
      m[r][4 + r] = 1;
    }
    for (int col = 0; col < 4; ++col) {
      int pivot = col;
      while (m[pivot][col] == 0) ++pivot;
      std::swap(m[pivot], m[col]);
      std::uint8_t inv = dbcore::GfInverse(m[col][col], kPoly);
      for (auto& v : m[col]) v = Mul(v, inv);
      for (int r = 0; r < 4; ++r) {
        if (r == col || m[r][col] == 0) continue;
        std::uint8_t f = m[r][col];
        for (int c = 0; c < 8; ++c) m[r][c] ^= Mul(f, m[col][c]);
      }
    }
    for (int j = 0; j < 4; ++j) d[j] = m[0][4 + j];
    for (int x = 0; x < 256; ++x) {
      std::uint32_t e = 0, dd = 0;
      for (int j = 0; j < 4; ++j) {
        e |= static_cast<std::uint32_t>(Mul(kC[j], se[x])) << (8 * j);
        dd |= static_cast<std::uint32_t>(Mul(d[j], sd[x])) << (8 * j);
      }
      for (int k = 0; k < 4; ++k) {
        te[k][x] = ROL(e, 8 * k);
        td[k][x] = ROL(dd, 8 * k);
      }
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// Each row times the polynomial `coef` (row byte j at bits 8j).
void Theta(std::uint32_t* rows, const std::uint8_t* coef) {
  for (int i = 0; i < 4; ++i) {
    std::uint8_t a[4], b[4] = {};
    std::memcpy(a, &rows[i], 4);
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) b[j] ^= Mul(coef[(j - k + 4) % 4], a[k]);
    }
    std::memcpy(&rows[i], b, 4);
  }
}

struct Schedule {
  std::uint32_t ek[9][4];
  std::uint32_t dk[9][4];
};
static_assert(sizeof(Schedule) == 288);

inline std::uint8_t Byte(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

// Rounds 1 to 7 (table, key) then the last round (S-box, pi, key). The
// state is four scalars: byte i of the new row r comes from byte r of the
// old row i.
void Crypt(const std::uint32_t (*k)[4], const std::uint32_t (*t)[256], const std::uint8_t* sbox,
           std::uint8_t* data) {
  std::uint32_t a0, a1, a2, a3;
  std::memcpy(&a0, data, 4);
  std::memcpy(&a1, data + 4, 4);
  std::memcpy(&a2, data + 8, 4);
  std::memcpy(&a3, data + 12, 4);
  a0 ^= k[0][0];
  a1 ^= k[0][1];
  a2 ^= k[0][2];
  a3 ^= k[0][3];
#pragma GCC unroll 7
  for (int round = 1; round < 8; ++round) {
    std::uint32_t b0 = t[0][a0 & 0xFF] ^ t[1][a1 & 0xFF] ^ t[2][a2 & 0xFF] ^ t[3][a3 & 0xFF] ^ k[round][0];
    std::uint32_t b1 = t[0][(a0 >> 8) & 0xFF] ^ t[1][(a1 >> 8) & 0xFF] ^ t[2][(a2 >> 8) & 0xFF] ^
                       t[3][(a3 >> 8) & 0xFF] ^ k[round][1];
    std::uint32_t b2 = t[0][(a0 >> 16) & 0xFF] ^ t[1][(a1 >> 16) & 0xFF] ^ t[2][(a2 >> 16) & 0xFF] ^
                       t[3][(a3 >> 16) & 0xFF] ^ k[round][2];
    std::uint32_t b3 = t[0][a0 >> 24] ^ t[1][a1 >> 24] ^ t[2][a2 >> 24] ^ t[3][a3 >> 24] ^ k[round][3];
    a0 = b0;
    a1 = b1;
    a2 = b2;
    a3 = b3;
  }
  const std::uint32_t a[4] = {a0, a1, a2, a3};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = (sbox[Byte(a[0], i)] | static_cast<std::uint32_t>(sbox[Byte(a[1], i)]) << 8 |
                       static_cast<std::uint32_t>(sbox[Byte(a[2], i)]) << 16 |
                       static_cast<std::uint32_t>(sbox[Byte(a[3], i)]) << 24) ^
                      k[8][i];
    std::memcpy(data + 4 * i, &v, 4);
  }
}

}  // namespace

const TCipherClassInfo TCipher_Square::Class = {"TCipher_Square", 16, 16, 288,
                                                [] { return std::unique_ptr<TCipher>(new TCipher_Square); },
                                                "TCipher_Square.TestVector not implemented 27"};

TCipher_Square::TCipher_Square(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher(&Class, std::move(protection)) {
  if (!password.empty()) InitKey(password, nullptr);
}

void TCipher_Square::Init(const void* key, int size, const void* iVector) {
  size = InitBegin(size);
  std::uint32_t k[9][4] = {};
  if (size > 0) std::memcpy(k[0], key, static_cast<std::size_t>(size));
  std::uint8_t c = 1;
  for (int r = 1; r <= 8; ++r) {
    // Row 0 takes row 3 rotated one byte to the left and the round constant.
    k[r][0] = k[r - 1][0] ^ ROR(k[r - 1][3], 8) ^ c;
    for (int i = 1; i < 4; ++i) k[r][i] = k[r - 1][i] ^ k[r][i - 1];
    c = Mul(c, 2);
  }
  Schedule& s = *User<Schedule>();
  for (int r = 0; r < 8; ++r) {
    std::memcpy(s.ek[r], k[r], 16);
    Theta(s.ek[r], kC);
    std::memcpy(s.dk[8 - r], k[r], 16);
  }
  std::memcpy(s.ek[8], k[8], 16);
  std::memcpy(s.dk[0], k[8], 16);
  Theta(s.dk[8], kC);
  SecureWipe(k, sizeof k);
  InitEnd(iVector);
}

void TCipher_Square::Encode(void* data) {
  const Tables& t = T();
  Crypt(User<Schedule>()->ek, t.te, t.se, static_cast<std::uint8_t*>(data));
}

void TCipher_Square::Decode(void* data) {
  const Tables& t = T();
  Crypt(User<Schedule>()->dk, t.td, t.sd, static_cast<std::uint8_t*>(data));
}
