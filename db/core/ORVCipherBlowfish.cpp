// Blowfish (Schneier, 1993): 16 rounds on big-endian 32-bit halves, the P
// array and S-boxes initialised with the digits of pi.
#include <cstring>

#include "db/core/ORVCipher.h"
#include "platform/rtl/ByteOrder.h"

namespace {

// The first 18 words seed the P array and the next 1024 the four S-boxes in order, so Init copies
// each part as one block.
constexpr std::uint32_t kPi[18 + 4 * 256] = {
#include "db/core/ORVCipherBlowfishPi.inc"
};

struct Schedule {
  std::uint32_t s[4][256];
  std::uint32_t p[18];
};
// 4 * 256 * 4 + 18 * 4 = 4168, the UserSize in the class record; a change of layout has to change
// both.
static_assert(sizeof(Schedule) == 4168);

inline std::uint32_t F(const Schedule& k, std::uint32_t x) {
  return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 0xFF]) ^ k.s[2][(x >> 8) & 0xFF]) + k.s[3][x & 0xFF];
}

// Each pass does two rounds with l and r trading roles, so no swap is needed between rounds; the
// one at the end gives the output order that DecryptHalves expects.
inline void EncryptHalves(const Schedule& k, std::uint32_t& l, std::uint32_t& r) {
  for (int i = 0; i < 16; i += 2) {
    l ^= k.p[i];
    r ^= F(k, l);
    r ^= k.p[i + 1];
    l ^= F(k, r);
  }
  l ^= k.p[16];
  r ^= k.p[17];
  std::swap(l, r);
}

inline void DecryptHalves(const Schedule& k, std::uint32_t& l, std::uint32_t& r) {
  // Takes P in pairs from 17 and 16 down to 3 and 2, which leaves 1 and 0 for the last two XORs.
  for (int i = 17; i > 1; i -= 2) {
    l ^= k.p[i];
    r ^= F(k, l);
    r ^= k.p[i - 1];
    l ^= F(k, r);
  }
  l ^= k.p[1];
  r ^= k.p[0];
  std::swap(l, r);
}

inline std::uint32_t LoadBE(const std::uint8_t* p) { return rtl::LoadBE<std::uint32_t>(p); }
inline void StoreBE(std::uint8_t* p, std::uint32_t v) { rtl::StoreBE(p, v); }

}  // namespace

const TCipherClassInfo TCipher_Blowfish::Class = {"TCipher_Blowfish", 8, 56, 4168,
                                                  [] { return std::unique_ptr<TCipher>(new TCipher_Blowfish); },
                                                  "TCipher_Blowfish.TestVector not implemented 21"};

TCipher_Blowfish::TCipher_Blowfish(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher(&Class, std::move(protection)) {
  if (!password.empty()) InitKey(password, nullptr);
}

void TCipher_Blowfish::Init(const void* key, int size, const void* iVector) {
  size = InitBegin(size);
  // A size of 0 would make the % size below divide by zero. InitBegin has already run, so a
  // refused key leaves the cipher unkeyed.
  if (size == 0) RaiseCipherException(4, "TCipher_Blowfish needs a key of at least one byte.");
  Schedule& k = *User<Schedule>();
  std::memcpy(k.p, kPi, sizeof k.p);
  std::memcpy(k.s, kPi + 18, sizeof k.s);
  // The key bytes, taken cyclically one at a time, form the words that are
  // xored into the P array.
  const auto* kb = static_cast<const std::uint8_t*>(key);
  int j = 0;
  for (std::uint32_t& p : k.p) {
    std::uint32_t data = 0;
    for (int b = 0; b < 4; ++b) {
      // The 3-byte key 01 02 03 gives the words 01020301, 02030102, 03010203 and so on.
      data = (data << 8) | kb[j];
      j = (j + 1) % size;
    }
    p ^= data;
  }
  std::uint32_t l = 0, r = 0;
  // l and r carry over from one encryption to the next, through P and then the boxes, and each
  // result replaces schedule words that the next encryption already uses. The order of these loops
  // is therefore part of the algorithm.
  for (int i = 0; i < 18; i += 2) {
    EncryptHalves(k, l, r);
    k.p[i] = l;
    k.p[i + 1] = r;
  }
  for (auto& box : k.s) {
    for (int i = 0; i < 256; i += 2) {
      EncryptHalves(k, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  l = r = 0;
  InitEnd(iVector);
}

void TCipher_Blowfish::Encode(void* data) {
  auto* b = static_cast<std::uint8_t*>(data);
  std::uint32_t l = LoadBE(b), r = LoadBE(b + 4);
  EncryptHalves(*User<Schedule>(), l, r);
  StoreBE(b, l);
  StoreBE(b + 4, r);
}

void TCipher_Blowfish::Decode(void* data) {
  auto* b = static_cast<std::uint8_t*>(data);
  std::uint32_t l = LoadBE(b), r = LoadBE(b + 4);
  DecryptHalves(*User<Schedule>(), l, r);
  StoreBE(b, l);
  StoreBE(b + 4, r);
}
