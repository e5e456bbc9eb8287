// DES (FIPS 46-3) and the triple constructions built on it. Bits are
// numbered as in the standard: bit 1 is the most significant bit of the
// first byte; blocks and keys are read as big-endian numbers.
#include <cstring>

#include "db/core/ORVCipher.h"
#include "platform/rtl/ByteOrder.h"

namespace {

constexpr std::uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries fill half C and the last 28 half D. Bits 8, 16, ..., 64 do not occur, which
// is how the parity bits drop out.
constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations of C and D before each round's subkey is taken; they add up to 28, a full turn.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5, 11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9, 14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0, 11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// A 64-bit permutation as eight byte-indexed tables: output bit j takes
// input bit perm[j].
struct Permutation {
  // t[k][v] holds the output bits that input byte k contributes when its value is v.
  std::uint64_t t[8][256]{};
  explicit Permutation(const std::uint8_t* perm) {
    for (int j = 0; j < 64; ++j) {
      int in = perm[j] - 1;
      for (int v = 0; v < 256; ++v) {
        // For kIP, j = 0 reads input bit 58: in = 57, so byte 7 under mask 0x40, and every v with
        // that bit set gets output bit 63, the most significant.
        if (v & (0x80 >> (in % 8))) t[in / 8][v] |= std::uint64_t{1} << (63 - j);
      }
    }
  }
  // Each output bit is fed by a single input bit, so the eight lookups never overlap and OR joins
  // them.
  std::uint64_t Apply(std::uint64_t x) const {
    std::uint64_t r = 0;
    for (int k = 0; k < 8; ++k) r |= t[k][(x >> (56 - 8 * k)) & 0xFF];
    return r;
  }
};

// Everything the rounds need that does not depend on the key, computed once from the standard's
// tables and read-only afterwards.
struct Tables {
  Permutation ip, fp;
  // S-box i on a 6-bit input, its 4 output bits put in place and passed
  // through P.
  std::uint32_t sp[8][64];
  static const std::uint8_t* InverseIP() {
    static std::uint8_t inv[64];
    // Turns the table around: kIP[0] = 58 means output bit 1 came from input bit 58, so inv[57] =
    // 1 sends it back. The array is static because the caller gets a pointer to it.
    for (int j = 0; j < 64; ++j) inv[kIP[j] - 1] = static_cast<std::uint8_t>(j + 1);
    return inv;
  }
  Tables() : ip(kIP), fp(InverseIP()) {
    for (int i = 0; i < 8; ++i) {
      for (int v = 0; v < 64; ++v) {
        // The outer two bits of v choose the row and the middle four the column. For v = 27
        // (011011) that is row 1, column 13, and in box 0 the entry is 5.
        int row = ((v >> 4) & 2) | (v & 1);
        int col = (v >> 1) & 15;
        // Box 0 supplies the top four bits and box 7 the lowest, so the 5 of that example becomes
        // 0x50000000 before P moves its bits.
        std::uint32_t s = static_cast<std::uint32_t>(kS[i][row * 16 + col]) << (28 - 4 * i);
        std::uint32_t p = 0;
        for (int j = 0; j < 32; ++j) {
          if (s & (0x80000000u >> (kP[j] - 1))) p |= 0x80000000u >> j;
        }
        sp[i][v] = p;
      }
    }
  }
};

// Built on the first call; the language makes initialisation of a local static run once even when
// several threads arrive together.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// One schedule: sixteen rounds of eight 6-bit subkey groups.
struct DesKey {
  std::uint8_t k[16][8];
};

inline std::uint64_t LoadBE(const std::uint8_t* p) { return rtl::LoadBE<std::uint64_t>(p); }
inline void StoreBE(std::uint8_t* p, std::uint64_t v) { rtl::StoreBE(p, v); }

// Derives both schedules from 8 key bytes, which must all be present; the callers pad shorter keys
// with zeros first.
void MakeKey(const std::uint8_t* key8, DesKey& enc, DesKey& dec) {
  std::uint64_t key = LoadBE(key8);
  std::uint32_t c = 0, d = 0;  // 28 bits each
  for (int j = 0; j < 28; ++j) {
    c = (c << 1) | ((key >> (64 - kPC1[j])) & 1);
    d = (d << 1) | ((key >> (64 - kPC1[j + 28])) & 1);
  }
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kShifts[r]; ++s) {
      // Rotation within 28 bits: the top bit returns at the bottom, and the mask drops what moved
      // past bit 27.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;  // bits 1..56
    std::uint64_t k = 0;
    for (int j = 0; j < 48; ++j) k = (k << 1) | ((cd >> (56 - kPC2[j])) & 1);
    // The first group is the top six bits of the 48-bit subkey, matching the box numbering in
    // Rounds.
    for (int i = 0; i < 8; ++i) enc.k[r][i] = static_cast<std::uint8_t>((k >> (42 - 6 * i)) & 0x3F);
  }
  // Decryption is the same network with the subkeys in reverse order, so Rounds and Crypt need no
  // separate decrypting form.
  for (int r = 0; r < 16; ++r) std::memcpy(dec.k[r], enc.k[15 - r], 8);
  key = 0;
  c = d = 0;
}

// Sixteen rounds, then the exchange of the halves.
inline void Rounds(const DesKey& key, std::uint32_t& l, std::uint32_t& r) {
  const Tables& t = T();
  for (int round = 0; round < 16; ++round) {
    const std::uint8_t* k = key.k[round];
    std::uint32_t f = 0;
    // The rotation does the standard's expansion of r without a table. For i = 0 it is 27, which
    // leaves bits 32, 1, 2, 3, 4, 5 in the low six; for i = 7 the mask turns -1 into 31 and gives
    // bits 28 to 32 and 1. The results of the eight boxes occupy different bits, so XOR merges
    // them.
    for (int i = 0; i < 8; ++i) f ^= t.sp[i][(ROR(r, (27 - 4 * i) & 31) & 0x3F) ^ k[i]];
    std::uint32_t n = l ^ f;
    l = r;
    r = n;
  }
  std::swap(l, r);
}

// DES with one to three schedules in a row, one IP and one FP around them.
void Crypt(std::uint8_t* block, const DesKey* k1, const DesKey* k2 = nullptr, const DesKey* k3 = nullptr) {
  const Tables& t = T();
  std::uint64_t x = t.ip.Apply(LoadBE(block));
  auto l = static_cast<std::uint32_t>(x >> 32), r = static_cast<std::uint32_t>(x);
  Rounds(*k1, l, r);
  if (k2) Rounds(*k2, l, r);
  if (k3) Rounds(*k3, l, r);
  StoreBE(block, t.fp.Apply((static_cast<std::uint64_t>(l) << 32) | r));
}

// 1DES: encryption and decryption schedule. 3DES: K1 enc, K2 dec, K3 enc,
// K3 dec, K2 enc, K1 dec.
struct Single {
  DesKey enc, dec;
};
// Slots 0 to 2 are the encrypting sequence and 3 to 5 the decrypting one, so slot n undoes slot 5
// - n.
struct Triple {
  DesKey k[6];
};
// A DesKey takes 16 * 8 = 128 bytes; two and six of them give the UserSize values in the class
// records below.
static_assert(sizeof(Single) == 256 && sizeof(Triple) == 768);

// Exchanges word 1 with word 2 and word 3 with word 4 of a 24-byte block.
void Mix(std::uint8_t* b) {
  std::uint8_t t[4];
  std::memcpy(t, b + 4, 4);
  std::memcpy(b + 4, b + 8, 4);
  std::memcpy(b + 8, t, 4);
  std::memcpy(t, b + 12, 4);
  std::memcpy(b + 12, b + 16, 4);
  std::memcpy(b + 16, t, 4);
}

}  // namespace

const TCipherClassInfo TCipher_1DES::Class = {"TCipher_1DES", 8, 8, 256,
                                              [] { return std::unique_ptr<TCipher>(new TCipher_1DES); },
                                              "TCipher_1DES.TestVector not implemented"};
const TCipherClassInfo TCipher_3DES::Class = {"TCipher_3DES", 8, 24, 768,
                                              [] { return std::unique_ptr<TCipher>(new TCipher_3DES); },
                                              "TCipher_3DES.TestVector not implemented 24"};
// The block is 24 bytes, but key and schedule sizes equal those of TCipher_3DES, whose Init this
// class inherits.
const TCipherClassInfo TCipher_3TDES::Class = {"TCipher_3TDES", 24, 24, 768,
                                               [] { return std::unique_ptr<TCipher>(new TCipher_3TDES); },
                                               "TCipher_3TDES.TestVector not implemented 25"};

TCipher_1DES::TCipher_1DES(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher(&Class, std::move(protection)) {
  if (!password.empty()) InitKey(password, nullptr);
}

void TCipher_1DES::Init(const void* key, int size, const void* iVector) {
  size = InitBegin(size);
  std::uint8_t k[8] = {};
  // An empty key is accepted here and counts as eight zero bytes; the test keeps memcpy away from
  // a key pointer that may then be null.
  if (size > 0) std::memcpy(k, key, static_cast<std::size_t>(size));
  Single& s = *User<Single>();
  MakeKey(k, s.enc, s.dec);
  SecureWipe(k, sizeof k);
  // Has to come after MakeKey: without a given vector, the initial vector is an encryption under
  // the new schedule.
  InitEnd(iVector);
}

void TCipher_1DES::Encode(void* data) { Crypt(static_cast<std::uint8_t*>(data), &User<Single>()->enc); }
void TCipher_1DES::Decode(void* data) { Crypt(static_cast<std::uint8_t*>(data), &User<Single>()->dec); }

TCipher_3DES::TCipher_3DES(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher_1DES(&Class, std::move(protection)) {
  if (!password.empty()) InitKey(password, nullptr);
}

void TCipher_3DES::Init(const void* key, int size, const void* iVector) {
  size = InitBegin(size);
  std::uint8_t k[24] = {};
  if (size > 0) std::memcpy(k, key, static_cast<std::size_t>(size));
  Triple& t = *User<Triple>();
  MakeKey(k, t.k[0], t.k[5]);
  // K2 has its schedules crosswise, encryption to slot 4 and decryption to slot 1, because the
  // middle step runs opposite to the outer two.
  MakeKey(k + 8, t.k[4], t.k[1]);
  MakeKey(k + 16, t.k[2], t.k[3]);
  SecureWipe(k, sizeof k);
  InitEnd(iVector);
}

void TCipher_3DES::Encode(void* data) {
  const Triple& t = *User<Triple>();
  Crypt(static_cast<std::uint8_t*>(data), &t.k[0], &t.k[1], &t.k[2]);
}

void TCipher_3DES::Decode(void* data) {
  const Triple& t = *User<Triple>();
  Crypt(static_cast<std::uint8_t*>(data), &t.k[3], &t.k[4], &t.k[5]);
}

TCipher_3TDES::TCipher_3TDES(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher_3DES(&Class, std::move(protection)) {
  if (!password.empty()) InitKey(password, nullptr);
}

void TCipher_3TDES::Encode(void* data) {
  auto* b = static_cast<std::uint8_t*>(data);
  const Triple& t = *User<Triple>();
  // Each layer is single DES on all three parts under one schedule: K1 encrypting, K2 decrypting,
  // K3 encrypting. Mixing comes only between layers, so twice per block.
  for (int layer = 0; layer < 3; ++layer) {
    if (layer > 0) Mix(b);
    for (int i = 0; i < 3; ++i) Crypt(b + 8 * i, &t.k[layer]);
  }
}

void TCipher_3TDES::Decode(void* data) {
  auto* b = static_cast<std::uint8_t*>(data);
  const Triple& t = *User<Triple>();
  // Slots 3 to 5 undo the layers from last to first: K3 decrypting, K2 encrypting, K1 decrypting,
  // again with a Mix between neighbours and none at either end.
  for (int layer = 3; layer < 6; ++layer) {
    if (layer > 3) Mix(b);
    for (int i = 0; i < 3; ++i) Crypt(b + 8 * i, &t.k[layer]);
  }
}
