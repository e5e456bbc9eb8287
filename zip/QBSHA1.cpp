// SHA-1 over 64-byte blocks: five 32-bit state words, big-endian message
// words, the message length in bits appended big-endian as 64 bits after
// the 0x80 pad.
#include "zip/QBSHA1.h"

#include <cstring>

namespace {

constexpr uint32_t kOID[6] = {1, 3, 14, 3, 2, 26};

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t RB(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void SHA1Compress(uint32_t* state, const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = RB(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = Rol(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6, w[i]);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// Adds `bytes` to the 64-bit bit counter held in MLen[0] (low) and MLen[1].
void UpdateLen(THashContext& context, std::size_t bytes) {
  uint64_t bits = (uint64_t{context.MLen[1]} << 32) | context.MLen[0];
  bits += static_cast<uint64_t>(bytes) * 8;
  context.MLen[0] = static_cast<uint32_t>(bits);
  context.MLen[1] = static_cast<uint32_t>(bits >> 32);
}

}  // namespace

const THashDesc SHA1_Desc = {HashSignature, HashDescSize, HashDescVersion, 64, 20, SHA1Init, SHA1FinalEx,
                             SHA1UpdateXL, _SHA1, "SHA1", kOID, 6};

void SHA1Init(THashContext& context) {
  std::memset(&context, 0, sizeof context);
  static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(context.Hash, initial, sizeof initial);
}

void SHA1UpdateXL(THashContext& context, const void* message, std::size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(message);
  UpdateLen(context, length);
  if (context.Index > 0) {
    std::size_t take = std::min<std::size_t>(64 - context.Index, length);
    std::memcpy(context.Buffer + context.Index, p, take);
    context.Index += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    if (context.Index < 64) return;
    SHA1Compress(context.Hash, context.Buffer);
    context.Index = 0;
  }
  for (; length >= 64; p += 64, length -= 64) SHA1Compress(context.Hash, p);
  std::memcpy(context.Buffer, p, length);
  context.Index = static_cast<uint32_t>(length);
}

void SHA1FinalEx(THashContext& context, THashDigest& digest) {
  uint64_t bits = (uint64_t{context.MLen[1]} << 32) | context.MLen[0];
  context.Buffer[context.Index++] = 0x80;
  if (context.Index > 56) {
    std::memset(context.Buffer + context.Index, 0, 64 - context.Index);
    SHA1Compress(context.Hash, context.Buffer);
    context.Index = 0;
  }
  std::memset(context.Buffer + context.Index, 0, 56 - context.Index);
  for (int i = 0; i < 8; ++i) context.Buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  SHA1Compress(context.Hash, context.Buffer);
  digest.fill(0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context.Hash[i] >> (24 - 8 * j));
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&context);
  for (std::size_t i = 0; i < sizeof context; ++i) wipe[i] = 0;
}

namespace zip {

Sha1Digest Sha1::Final() {
  THashDigest full;
  SHA1FinalEx(context_, full);
  SHA1Init(context_);
  Sha1Digest out;
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

Sha1Digest Sha1Of(std::span<const uint8_t> data) {
  Sha1 sha;
  sha.Update(data);
  return sha.Final();
}

Sha1Digest HmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  THMAC_Context ctx;
  hmac_init(ctx, &SHA1_Desc, key.data(), key.size());
  hmac_updateXL(ctx, message.data(), message.size());
  THashDigest mac;
  hmac_final(ctx, mac);
  Sha1Digest out;
  std::memcpy(out.data(), mac.data(), out.size());
  return out;
}

std::vector<uint8_t> Pbkdf2HmacSha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                                    std::size_t length) {
  std::vector<uint8_t> key(length);
  kdf2(&SHA1_Desc, password.data(), password.size(), salt.data(), salt.size(), iterations, key.data(), length);
  return key;
}

}  // namespace zip
