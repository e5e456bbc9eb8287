// Twofish (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson, 1998): 16
// rounds on little-endian words; the key-dependent S-boxes are folded with
// the MDS matrix into four tables of 256 words when the key is set.
#include <cstring>

#include "platform/rtl/ByteOrder.h"
#include "db/core/ORVCipher.h"
#include "db/core/ORVCipherField.h"

namespace {

// Init fills this and Encode and Decode only read it. s has one table per byte position of a word;
// in k, words 0 to 3 whiten the input, 4 to 7 whiten the output, and 8 to 39 give two subkeys to
// each of the 16 rounds.
struct Schedule {
  std::uint32_t s[4][256];
  std::uint32_t k[40];
};
// 4 * 256 * 4 + 40 * 4 = 4256, the same number that stands in the class info below, so a change to
// Schedule has to reach both places.
static_assert(sizeof(Schedule) == 4256);

using dbcore::GfMul;

constexpr unsigned kMdsPoly = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned kRsPoly = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr std::uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// The permutations q0 and q1, built from four 4-bit permutations each.
constexpr std::uint8_t kT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// Both 256-byte permutations are worked out at compile time from the nibble tables. For n = 0 and
// x = 0: a2 = 8, b2 = 0xE, a3 = 6, b3 = 0xF, a4 = 9, b4 = 0xA, so q[0][0] = 0xA9.
struct Q {
  std::uint8_t q[2][256]{};
  constexpr Q() {
    auto ror4 = [](unsigned x) { return ((x >> 1) | (x << 3)) & 15; };
    for (int n = 0; n < 2; ++n) {
      for (unsigned x = 0; x < 256; ++x) {
        unsigned a = x >> 4, b = x & 15;
        // After the mask, 8 * a leaves just the lowest bit of a, moved to bit 3.
        unsigned a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
        unsigned a2 = kT[n][0][a1], b2 = kT[n][1][b1];
        unsigned a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
        unsigned a4 = kT[n][2][a3], b4 = kT[n][3][b3];
        q[n][x] = static_cast<std::uint8_t>(16 * b4 + a4);
      }
    }
  }
};
constexpr Q kQ;

inline std::uint8_t B(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

// The byte chain of h for byte position `pos`: the q permutations
// interleaved with the bytes of the key words (l[0] last), k = 2, 3 or 4.
std::uint8_t Chain(int pos, std::uint8_t y, const std::uint32_t* l, int k) {
  static constexpr int kStage4[4] = {1, 0, 0, 1};
  static constexpr int kStage3[4] = {1, 1, 0, 0};
  static constexpr int kStage2[4] = {0, 1, 0, 1};
  static constexpr int kStage1[4] = {0, 0, 1, 1};
  static constexpr int kStage0[4] = {1, 0, 1, 0};
  // A shorter key enters the chain later: with k = 2 neither l[3] nor l[2] is read, and y goes
  // straight into stage 2.
  if (k == 4) y = static_cast<std::uint8_t>(kQ.q[kStage4[pos]][y] ^ B(l[3], pos));
  if (k >= 3) y = static_cast<std::uint8_t>(kQ.q[kStage3[pos]][y] ^ B(l[2], pos));
  y = static_cast<std::uint8_t>(kQ.q[kStage2[pos]][y] ^ B(l[1], pos));
  y = static_cast<std::uint8_t>(kQ.q[kStage1[pos]][y] ^ B(l[0], pos));
  return kQ.q[kStage0[pos]][y];
}

// Column `pos` of the MDS matrix times `y`, as a word.
inline std::uint32_t MdsColumn(int pos, std::uint8_t y) {
  std::uint32_t z = 0;
  // Row r of the product lands in byte r, counted from the low end, which is the byte order LoadLE
  // and StoreLE use.
  for (int row = 0; row < 4; ++row) z |= static_cast<std::uint32_t>(GfMul(kMds[row][pos], y, kMdsPoly)) << (8 * row);
  return z;
}

// Full h, computed byte by byte. Init uses it for the subkeys, where each input occurs once and a
// table would not pay off.
std::uint32_t H(std::uint32_t x, const std::uint32_t* l, int k) {
  std::uint32_t z = 0;
  for (int pos = 0; pos < 4; ++pos) z ^= MdsColumn(pos, Chain(pos, B(x, pos), l, k));
  return z;
}

// Gives the same result as H(x, sv, k) with four lookups, because Init stored the chain and the
// MDS column together in each table entry.
inline std::uint32_t G(const Schedule& s, std::uint32_t x) {
  return s.s[0][x & 0xFF] ^ s.s[1][(x >> 8) & 0xFF] ^ s.s[2][(x >> 16) & 0xFF] ^ s.s[3][x >> 24];
}

inline std::uint32_t LoadLE(const std::uint8_t* p) { return rtl::LoadLE<std::uint32_t>(p); }
inline void StoreLE(std::uint8_t* p, std::uint32_t v) { rtl::StoreLE(p, v); }

}  // namespace

const TCipherClassInfo TCipher_Twofish::Class = {"TCipher_Twofish", 16, 32, 4256,
                                                 [] { return std::unique_ptr<TCipher>(new TCipher_Twofish); },
                                                 "TCipher_Twofish.TestVector not implemented 26"};

TCipher_Twofish::TCipher_Twofish(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher(&Class, std::move(protection)) {
  // An empty password sets no key here, so a key has to be set before Encode or Decode can use the
  // schedule.
  if (!password.empty()) InitKey(password, nullptr);
}

void TCipher_Twofish::Init(const void* key, int size, const void* iVector) {
  // The size InitBegin returns is the one used from here on; the copy into kb relies on it being
  // at most 32.
  size = InitBegin(size);
  std::uint8_t kb[32] = {};
  if (size > 0) std::memcpy(kb, key, static_cast<std::size_t>(size));
  // Key lengths are rounded up and the gap stays zero from kb's initializer: 5 bytes count as 16,
  // 17 as 24, 25 as 32. k is then 2, 3 or 4.
  const int length = size > 24 ? 32 : size > 16 ? 24 : 16;
  const int k = length / 8;
  std::uint32_t me[4] = {}, mo[4] = {}, sv[4] = {};
  for (int i = 0; i < k; ++i) {
    me[i] = LoadLE(kb + 8 * i);
    mo[i] = LoadLE(kb + 8 * i + 4);
    // S_i = RS times the key bytes 8i..8i+7; g uses them in reverse order.
    std::uint32_t s = 0;
    for (int row = 0; row < 4; ++row) {
      std::uint8_t v = 0;
      for (int c = 0; c < 8; ++c) v ^= GfMul(kRs[row][c], kb[8 * i + c], kRsPoly);
      s |= static_cast<std::uint32_t>(v) << (8 * row);
    }
    // With k = 2, key bytes 0 to 7 end up in sv[1] and bytes 8 to 15 in sv[0].
    sv[k - 1 - i] = s;
  }
  Schedule& sch = *User<Schedule>();
  constexpr std::uint32_t rho = 0x01010101;
  for (std::uint32_t i = 0; i < 20; ++i) {
    // rho copies the index into all four bytes: i = 3 gives 0x06060606 here and 0x07070707 for b.
    // The largest index, 39, still fits a byte, so nothing carries over.
    std::uint32_t a = H(2 * i * rho, me, k);
    std::uint32_t b = ROL(H((2 * i + 1) * rho, mo, k), 8);
    sch.k[2 * i] = a + b;
    // Sums wrap modulo 2^32, as the cipher requires; unsigned arithmetic gives that without
    // masking.
    sch.k[2 * i + 1] = ROL(a + 2 * b, 9);
  }
  for (int pos = 0; pos < 4; ++pos) {
    for (int x = 0; x < 256; ++x) sch.s[pos][x] = MdsColumn(pos, Chain(pos, static_cast<std::uint8_t>(x), sv, k));
  }
  // The local copies of key material are cleared before return. The schedule stays, since Encode
  // and Decode work from it.
  SecureWipe(kb, sizeof kb);
  SecureWipe(me, sizeof me);
  SecureWipe(mo, sizeof mo);
  SecureWipe(sv, sizeof sv);
  InitEnd(iVector);
}

// Encrypts 16 bytes in place.
void TCipher_Twofish::Encode(void* data) {
  auto* p = static_cast<std::uint8_t*>(data);
  const Schedule& s = *User<Schedule>();
  std::uint32_t r0 = LoadLE(p) ^ s.k[0], r1 = LoadLE(p + 4) ^ s.k[1];
  std::uint32_t r2 = LoadLE(p + 8) ^ s.k[2], r3 = LoadLE(p + 12) ^ s.k[3];
  // Each pass does two rounds with the halves in exchanged roles, which saves the swap. Round 0
  // uses k[8] to k[11], round 14 uses k[36] to k[39].
  for (int round = 0; round < 16; round += 2) {
    std::uint32_t t0 = G(s, r0), t1 = G(s, ROL(r1, 8));
    r2 = ROR(r2 ^ (t0 + t1 + s.k[2 * round + 8]), 1);
    r3 = ROL(r3, 1) ^ (t0 + 2 * t1 + s.k[2 * round + 9]);
    t0 = G(s, r2);
    t1 = G(s, ROL(r3, 8));
    r0 = ROR(r0 ^ (t0 + t1 + s.k[2 * round + 10]), 1);
    r1 = ROL(r1, 1) ^ (t0 + 2 * t1 + s.k[2 * round + 11]);
  }
  // r2 and r3 go out first because the cipher undoes the swap of the last round.
  StoreLE(p, r2 ^ s.k[4]);
  StoreLE(p + 4, r3 ^ s.k[5]);
  StoreLE(p + 8, r0 ^ s.k[6]);
  StoreLE(p + 12, r1 ^ s.k[7]);
}

void TCipher_Twofish::Decode(void* data) {
  auto* p = static_cast<std::uint8_t*>(data);
  const Schedule& s = *User<Schedule>();
  std::uint32_t r2 = LoadLE(p) ^ s.k[4], r3 = LoadLE(p + 4) ^ s.k[5];
  std::uint32_t r0 = LoadLE(p + 8) ^ s.k[6], r1 = LoadLE(p + 12) ^ s.k[7];
  // Runs the passes backwards, starting with k[38] and k[39], and inside each pass undoes the
  // second round first.
  for (int round = 14; round >= 0; round -= 2) {
    std::uint32_t t0 = G(s, r2), t1 = G(s, ROL(r3, 8));
    // G needs no inverse: r2 and r3 still hold the values Encode fed to it, so t0 and t1 come out
    // the same and the XOR cancels. The rotations are reversed in direction and in order against
    // the XOR.
    r0 = ROL(r0, 1) ^ (t0 + t1 + s.k[2 * round + 10]);
    r1 = ROR(r1 ^ (t0 + 2 * t1 + s.k[2 * round + 11]), 1);
    t0 = G(s, r0);
    t1 = G(s, ROL(r1, 8));
    r2 = ROL(r2, 1) ^ (t0 + t1 + s.k[2 * round + 8]);
    r3 = ROR(r3 ^ (t0 + 2 * t1 + s.k[2 * round + 9]), 1);
  }
  StoreLE(p, r0 ^ s.k[0]);
  StoreLE(p + 4, r1 ^ s.k[1]);
  StoreLE(p + 8, r2 ^ s.k[2]);
  StoreLE(p + 12, r3 ^ s.k[3]);
}
