// MD4 (RFC 1320), RIPEMD-128 and RIPEMD-256 (Dobbertin, Bosselaers,
// Preneel). All three read the block as sixteen little-endian words and pad
// alike: 0x80, zeros to byte 56, the length in bits as a 64-bit
// little-endian number.
#include <cstring>

#include "db/core/ORVCipher.h"
#include "platform/rtl/ByteOrder.h"

namespace {

// Turns a byte stream into a digest by folding 64-byte blocks into the state words in FDigest.
// THash_MD4 holds the stream handling for all three hashes: Init loads the start values, Calc cuts
// the input into blocks and keeps the remainder in FBuffer, and Done pads and leaves the digest
// bytes in FDigest. The RIPEMD classes derive from it and bring their own Transform, RIPEMD-256
// its own start values too. Both run a left and a right Line over the same message words through
// the Lines template. Calls go Init, Calc as often as needed, Done; another message needs Init
// first.
inline std::uint32_t LoadLE(const std::uint8_t* p) { return rtl::LoadLE<std::uint32_t>(p); }

inline void Words(const std::uint8_t* block, std::uint32_t* x) {
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
}

// RIPEMD's five boolean functions; the left line uses F1..F4 in rounds 1..4,
// the right line F4..F1 (RIPEMD-128 and -256 have four rounds).
inline std::uint32_t F1(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
// x chooses bit by bit: y where x is 1, z where it is 0. F4 makes the same kind of choice with z
// as the selector between x and y.
inline std::uint32_t F2(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t F3(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x | ~y) ^ z; }
inline std::uint32_t F4(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }

// Picks the function at compile time, so the steps carry no branch. The last return serves round
// 3; LeftRound passes Round and RightRound passes 3 - Round, which gives the reversed order.
template <int Round>
inline std::uint32_t RoundF(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if constexpr (Round == 0) return F1(x, y, z);
  if constexpr (Round == 1) return F2(x, y, z);
  if constexpr (Round == 2) return F3(x, y, z);
  return F4(x, y, z);
}

// Message word order and rotations of the left (R, S) and right (RR, SS) lines.
constexpr std::uint8_t R[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,  //
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,   //
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,  //
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2};
// Row 0 follows (9j + 5) mod 16: j = 2 gives 23 mod 16 = 7. As in R, each row names the sixteen
// words once, so a round reads the whole block.
constexpr std::uint8_t RR[64] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr std::uint8_t S[64] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t SS[64] = {
    8, 9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9, 13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9, 7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5, 8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// One added constant per round; the left line has zero in its first round, the right line in its
// last.
constexpr std::uint32_t KL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::uint32_t KR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// One RIPEMD-128 line step: a := rol(a + f(b, c, d) + x + k, s), then the
// registers rotate (a, b, c, d) := (d, a', b, c).
struct Line {
  std::uint32_t a, b, c, d;
  void Step(std::uint32_t f, std::uint32_t x, std::uint32_t k, unsigned s) {
    // The sum is taken before the shifts, because a is the first register they overwrite. The
    // copies then run from d back to b so that no value is lost.
    std::uint32_t t = ROL(a + f + x + k, s);
    a = d;
    d = c;
    c = b;
    b = t;
  }
};

// The loops are unrolled so that word indexes and rotations are constants.
template <int Round>
inline void LeftRound(Line& l, const std::uint32_t* x) {
#pragma GCC unroll 16
  // j covers this round's sixteen table entries, 32 to 47 for Round = 2. Sixteen steps are a
  // multiple of four, so each register ends in the slot it started from, and an exchange after the
  // round can address it by name.
  for (int j = 16 * Round; j < 16 * Round + 16; ++j)
    l.Step(RoundF<Round>(l.b, l.c, l.d), x[R[j]], KL[Round], S[j]);
}
template <int Round>
inline void RightRound(Line& r, const std::uint32_t* x) {
#pragma GCC unroll 16
  for (int j = 16 * Round; j < 16 * Round + 16; ++j)
    r.Step(RoundF<3 - Round>(r.b, r.c, r.d), x[RR[j]], KR[Round], SS[j]);
}

// Both lines through all four rounds; `exchange` runs after each round.
template <class Exchange>
inline void Lines(Line& l, Line& r, const std::uint32_t* x, Exchange exchange) {
  // Within a round the lines share just the message words, which they do not change, so left
  // before right is an arbitrary order. They can influence each other through exchange alone.
  LeftRound<0>(l, x);
  RightRound<0>(r, x);
  exchange(0);
  LeftRound<1>(l, x);
  RightRound<1>(r, x);
  exchange(1);
  LeftRound<2>(l, x);
  RightRound<2>(r, x);
  exchange(2);
  LeftRound<3>(l, x);
  RightRound<3>(r, x);
  exchange(3);
}

}  // namespace

// ---- MD4 ---------------------------------------------------------------

const THashClassInfo THash_MD4::Class = {
    "THash_MD4", 16, [] { return std::unique_ptr<THash>(new THash_MD4); }, "THash_MD4.TestVector not implemented 28"};
const THashClassInfo THash_RipeMD128::Class = {"THash_RipeMD128", 16,
                                               [] { return std::unique_ptr<THash>(new THash_RipeMD128); },
                                               "THash_RipeMD128.TestVector not implemented 30"};
const THashClassInfo THash_RipeMD256::Class = {"THash_RipeMD256", 32,
                                               [] { return std::unique_ptr<THash>(new THash_RipeMD256); },
                                               "THash_RipeMD256.TestVector not implemented 31"};

THash_MD4::THash_MD4(std::shared_ptr<TProtection> protection) : THash(std::move(protection)) { THash_MD4::Init(); }

THash_MD4::~THash_MD4() {
  SecureWipe(FDigest, sizeof FDigest);
  SecureWipe(FBuffer, sizeof FBuffer);
}

void THash_MD4::LoadState() {
  // The copy takes sizeof FDigest bytes, so FDigest must not outgrow these ten words. The MD4 and
  // RIPEMD-128 transforms use the first four.
  static constexpr std::uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                              0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};
  std::memcpy(FDigest, kInit, sizeof FDigest);
}

void THash_MD4::Init() {
  SecureWipe(FBuffer, sizeof FBuffer);
  LoadState();
  FCount = 0;
}

// Counts the bytes first, then fills a partly full FBuffer, hashes whole blocks straight from the
// input and keeps the tail. With 60 bytes held and 10 arriving, 4 complete the block and 6 go to
// the start of FBuffer. A size of zero or less changes nothing.
void THash_MD4::Calc(const void* data, std::int64_t dataSize) {
  if (dataSize <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto used = static_cast<std::size_t>(FCount % 64);
  auto size = static_cast<std::size_t>(dataSize);
  FCount += size;
  if (used > 0) {
    std::size_t n = std::min(size, 64 - used);
    std::memcpy(FBuffer + used, p, n);
    used += n;
    p += n;
    size -= n;
    if (used < 64) return;
    Transform(FBuffer);
  }
  for (; size >= 64; size -= 64, p += 64) Transform(p);
  if (size > 0) std::memcpy(FBuffer, p, size);
}

void THash_MD4::Done() {
  auto used = static_cast<std::size_t>(FCount % 64);
  FBuffer[used++] = 0x80;
  // The length needs bytes 56 to 63. A 55-byte tail plus 0x80 fills exactly 56 and fits in one
  // block; a 56-byte tail makes 57, so this block is zero-filled and hashed and the length goes
  // into a second one.
  if (used > 56) {
    std::memset(FBuffer + used, 0, 64 - used);
    Transform(FBuffer);
    used = 0;
  }
  std::memset(FBuffer + used, 0, 56 - used);
  std::uint64_t bits = FCount * 8;
  for (int i = 0; i < 8; ++i) FBuffer[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Transform(FBuffer);
  SecureWipe(FBuffer, sizeof FBuffer);
  // The digest bytes are the state words in little-endian order.
  for (std::uint32_t& w : FDigest) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                         static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    // Rewrites the word in place as output bytes, so FDigest no longer holds a state that
    // Transform could continue from.
    std::memcpy(&w, b, 4);
  }
}

void THash_MD4::Transform(const std::uint8_t* block) {
  std::uint32_t x[16];
  Words(block, x);
  std::uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
  static constexpr unsigned s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  // Entry i is i with its four bits reversed: 3 = 0011 becomes 1100 = 12.
  static constexpr std::uint8_t order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  // Each step updates one register, which then rotates: (a, b, c, d) -> (d, a, b, c).
  auto rotate = [&](std::uint32_t t) {
    a = d;
    d = c;
    c = b;
    b = t;
  };
  for (int i = 0; i < 16; ++i) rotate(ROL(a + f(b, c, d) + x[i], s1[i % 4]));
  // Reads the words column by column from a 4x4 grid: 0, 4, 8, 12, 1, 5 and so on; i = 5 gives 1 *
  // 4 + 1 = 5.
  for (int i = 0; i < 16; ++i) rotate(ROL(a + g(b, c, d) + x[(i % 4) * 4 + i / 4] + 0x5A827999, s2[i % 4]));
  for (int i = 0; i < 16; ++i) rotate(ROL(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1, s3[i % 4]));
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  SecureWipe(x, sizeof x);
}

// ---- RIPEMD-128 -------------------------------------------------------------

THash_RipeMD128::THash_RipeMD128(std::shared_ptr<TProtection> protection) : THash_MD4(std::move(protection)) {}

void THash_RipeMD128::Transform(const std::uint8_t* block) {
  std::uint32_t x[16];
  Words(block, x);
  Line l{FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
  Line r = l;
  Lines(l, r, x, [](int) {});
  // Each new word mixes an old state word with one register from each line. The new word 0 waits
  // in t because the old FDigest[0] is still needed for word 3.
  std::uint32_t t = FDigest[1] + l.c + r.d;
  FDigest[1] = FDigest[2] + l.d + r.a;
  FDigest[2] = FDigest[3] + l.a + r.b;
  FDigest[3] = FDigest[0] + l.b + r.c;
  FDigest[0] = t;
  SecureWipe(x, sizeof x);
}

// ---- RIPEMD-256 -------------------------------------------------------------

THash_RipeMD256::THash_RipeMD256(std::shared_ptr<TProtection> protection) : THash_MD4(std::move(protection)) {
  // While the base constructor runs, LoadState resolves to the MD4 version, so Init must run again
  // here to load the eight RIPEMD-256 words.
  THash_RipeMD256::Init();
}

void THash_RipeMD256::LoadState() {
  static constexpr std::uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0x76543210,
                                              0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x01234567, 0x3C2D1E0F};
  std::memcpy(FDigest, kInit, sizeof FDigest);
}

// The two RIPEMD-128 lines on separate states; after round n the lines
// exchange register n (a, then b, c, d).
void THash_RipeMD256::Transform(const std::uint8_t* block) {
  std::uint32_t x[16];
  Words(block, x);
  Line l{FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
  Line r{FDigest[4], FDigest[5], FDigest[6], FDigest[7]};
  Lines(l, r, x, [&](int round) {
    switch (round) {
      case 0: std::swap(l.a, r.a); break;
      case 1: std::swap(l.b, r.b); break;
      case 2: std::swap(l.c, r.c); break;
      default: std::swap(l.d, r.d); break;
    }
  });
  // The halves are added back separately, without the crossing RIPEMD-128 does here; the swaps are
  // what ties the two lines together.
  FDigest[0] += l.a;
  FDigest[1] += l.b;
  FDigest[2] += l.c;
  FDigest[3] += l.d;
  FDigest[4] += r.a;
  FDigest[5] += r.b;
  FDigest[6] += r.c;
  FDigest[7] += r.d;
  SecureWipe(x, sizeof x);
}
