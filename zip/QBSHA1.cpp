// SHA-1 over 64-byte blocks: five 32-bit state words, big-endian message
// words, the message length in bits appended big-endian as 64 bits after
// the 0x80 pad.
#include "zip/QBSHA1.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "db/core/ORVCpuFeatures.h"

namespace {

// The components of SHA-1's object identifier, 1.3.14.3.2.26.
constexpr uint32_t kOID[6] = {1, 3, 14, 3, 2, 26};

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined. The callers use 1,
// 5 and 30.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads a big-endian word byte by byte, so p needs no alignment: 01 02 03 04 gives 0x01020304.
inline uint32_t RB(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Works on copies of the five state words and adds them to the state at the end; any 64 readable
// bytes will do as the block.
void SHA1CompressPortable(uint32_t* state, const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = RB(block + 4 * i);
  // Each later word mixes four earlier ones: w[16] comes from w[13], w[8], w[2] and w[0], rotated
  // left by 1.
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  // f arrives by value, computed from b, c and d before they move. The assignments run from e back
  // to a, so each old value is read before it is overwritten.
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = Rol(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  };
  // Four phases of 20 rounds, each with its own constant: choice, parity, majority, then parity
  // again.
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

// The same with the processor's SHA instructions, over `count` blocks with
// the state kept in registers between them: 20 groups of four rounds a
// block; at group g the message words of group g + 1 are finished (msg2),
// those of g + 2 and g + 3 prepared (xor, msg1).
__attribute__((target("sha,sse4.1"))) void SHA1CompressNI(uint32_t* state, const uint8_t* block, std::size_t count) {
  // Reverses all 16 bytes of a register, which turns the big-endian words into host order and puts
  // the first word in the top lane, where the SHA instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes so that a lands on top. The shuffle is its own inverse, so the
  // same constant restores the order when the state is stored.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // The SHA instructions take E from the top lane; the other three must be zero, because the
  // message words are added to all four.
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, block += 64) {
    // Two slots take turns: one feeds the current group while the other keeps the abcd from before
    // it for the next group.
    __m128i e[2] = {e0, _mm_setzero_si128()};
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i w[4];
    // Unrolled whole, so the rotating message and E words stay in registers
    // and each group's round constant is fixed.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      __m128i& cur = e[g & 1];
      __m128i& msg = w[g & 3];
      // Groups 0 to 3 load the 16 message words; from group 4 on, the slot already holds words
      // that earlier groups computed.
      if (g < 4) msg = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), mask);
      // Group 0 has the true E and only adds it. Later slots hold abcd from before the previous
      // group, whose a, rotated by 30, is the E now due; sha1nexte does that rotation and the
      // addition.
      cur = g == 0 ? _mm_add_epi32(cur, msg) : _mm_sha1nexte_epu32(cur, msg);
      // Must come before the rounds below, which overwrite abcd.
      e[(g + 1) & 1] = abcd;
      // The words of group 4 are built in slot 0: msg1 at group 1, xor at group 2 and msg2 here at
      // group 3. The bound of 20 stops the schedule after word 79.
      if (g + 1 >= 4 && g + 1 < 20) w[(g + 1) & 3] = _mm_sha1msg2_epu32(w[(g + 1) & 3], msg);
      // The instruction needs its last operand as a compile-time constant, hence the switch. Five
      // groups make 20 rounds, so g / 5 is the phase: group 7 holds rounds 28 to 31 and takes case
      // 1.
      switch (g / 5) {
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, cur, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, cur, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, cur, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, cur, 3); break;
      }
      // Slot g + 3 is also the slot of group g - 1, whose words have been through their rounds and
      // may be overwritten.
      if (g + 3 >= 4 && g + 3 < 20) w[(g + 3) & 3] = _mm_sha1msg1_epu32(w[(g + 3) & 3], msg);
      if (g + 2 >= 4 && g + 2 < 20) w[(g + 2) & 3] = _mm_xor_si128(w[(g + 2) & 3], msg);
    }
    // e[0] holds abcd from before the last group, so its rotated a is the final E; adding eSave
    // completes the block's sum.
    e0 = _mm_sha1nexte_epu32(e[0], eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// `N` independent blocks, one for each state, their rounds interleaved:
// each block's rounds wait on the one before, so side by side the
// instructions of the others fill that wait (the key derivation's chains).
template <int N>
__attribute__((target("sha,sse4.1"))) void SHA1CompressNILanes(uint32_t (*states)[5], const uint8_t (*blocks)[64]) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Each lane has its own registers and reads nothing of another lane, so the results equal N
  // separate calls on single blocks.
  __m128i abcd[N], abcdSave[N], eSave[N], e[N][2], w[N][4];
  for (int n = 0; n < N; ++n) {
    abcd[n] = abcdSave[n] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[n])), 0x1B);
    e[n][0] = eSave[n] = _mm_set_epi32(static_cast<int>(states[n][4]), 0, 0, 0);
    e[n][1] = _mm_setzero_si128();
  }
  // Unrolled whole, as in SHA1CompressNI.
#pragma GCC unroll 20
  for (int g = 0; g < 20; ++g) {
#pragma GCC unroll 4
    // The lane loop must stay inside the group loop for the interleaving: swapped, the digests
    // would be the same but the lanes would run one after another.
    for (int n = 0; n < N; ++n) {
      __m128i& cur = e[n][g & 1];
      __m128i& msg = w[n][g & 3];
      if (g < 4) msg = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[n] + 16 * g)), mask);
      cur = g == 0 ? _mm_add_epi32(cur, msg) : _mm_sha1nexte_epu32(cur, msg);
      e[n][(g + 1) & 1] = abcd[n];
      // The message schedule has the same steps and bounds as in SHA1CompressNI, kept per lane.
      if (g + 1 >= 4 && g + 1 < 20) w[n][(g + 1) & 3] = _mm_sha1msg2_epu32(w[n][(g + 1) & 3], msg);
      switch (g / 5) {
        case 0: abcd[n] = _mm_sha1rnds4_epu32(abcd[n], cur, 0); break;
        case 1: abcd[n] = _mm_sha1rnds4_epu32(abcd[n], cur, 1); break;
        case 2: abcd[n] = _mm_sha1rnds4_epu32(abcd[n], cur, 2); break;
        default: abcd[n] = _mm_sha1rnds4_epu32(abcd[n], cur, 3); break;
      }
      if (g + 3 >= 4 && g + 3 < 20) w[n][(g + 3) & 3] = _mm_sha1msg1_epu32(w[n][(g + 3) & 3], msg);
      if (g + 2 >= 4 && g + 2 < 20) w[n][(g + 2) & 3] = _mm_xor_si128(w[n][(g + 2) & 3], msg);
    }
  }
  for (int n = 0; n < N; ++n) {
    // Each lane takes one block only, so E goes straight back to memory instead of on to a next
    // block.
    const __m128i e0 = _mm_sha1nexte_epu32(e[n][0], eSave[n]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[n]), _mm_shuffle_epi32(_mm_add_epi32(abcd[n], abcdSave[n]), 0x1B));
    states[n][4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
  }
}

// Relaxed access is enough: both paths give the same state after each block, so a change seen
// late, or in the middle of a message, alters only the speed.
std::atomic<bool> useInstructions{true};

// `count` consecutive blocks (one by default).
void SHA1Compress(uint32_t* state, const uint8_t* block, std::size_t count = 1) {
  // Looked up once, on the first call. Both features are needed because SHA1CompressNI is compiled
  // for both and would fault on a processor without them.
  static const bool present = dbcore::CpuFeatures().Sha && dbcore::CpuFeatures().Sse41;
  if (present && useInstructions.load(std::memory_order_relaxed)) {
    SHA1CompressNI(state, block, count);
  } else {
    for (; count > 0; --count, block += 64) SHA1CompressPortable(state, block);
  }
}

// One block for each of `lanes` (1 to 4) states.
void SHA1CompressLanes(uint32_t (*states)[5], const uint8_t (*blocks)[64], int lanes) {
  // lanes must be 1 to 4: the switch below treats any other value as 4 and would touch four rows
  // of both arrays.
  static const bool present = dbcore::CpuFeatures().Sha && dbcore::CpuFeatures().Sse41;
  if (!present || !useInstructions.load(std::memory_order_relaxed)) {
    for (int n = 0; n < lanes; ++n) SHA1CompressPortable(states[n], blocks[n]);
    return;
  }
  // The lane count is a template argument, so each possible count has its own instance.
  switch (lanes) {
    case 1: SHA1CompressNILanes<1>(states, blocks); break;
    case 2: SHA1CompressNILanes<2>(states, blocks); break;
    case 3: SHA1CompressNILanes<3>(states, blocks); break;
    default: SHA1CompressNILanes<4>(states, blocks); break;
  }
}

// Adds `bytes` to the 64-bit bit counter held in MLen[0] (low) and MLen[1].
void UpdateLen(THashContext& context, std::size_t bytes) {
  // The carry passes between the halves: 0xFFFFFFF8 in MLen[0] plus one byte gives 0 there and
  // adds 1 to MLen[1].
  uint64_t bits = (uint64_t{context.MLen[1]} << 32) | context.MLen[0];
  bits += static_cast<uint64_t>(bytes) * 8;
  context.MLen[0] = static_cast<uint32_t>(bits);
  context.MLen[1] = static_cast<uint32_t>(bits >> 32);
}

}  // namespace

// The values follow the field order of THashDesc: 64 is the block length and 20 the digest length
// in bytes, and the last 6 counts the components of kOID.
const THashDesc SHA1_Desc = {HashSignature, HashDescSize, HashDescVersion, 64, 20, SHA1Init, SHA1FinalEx,
                             SHA1UpdateXL, _SHA1, "SHA1", kOID, 6};

void SHA1Init(THashContext& context) {
  // Clears the length and the fill as well, so a context can come uninitialised from the stack or
  // be used again.
  std::memset(&context, 0, sizeof context);
  static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(context.Hash, initial, sizeof initial);
}

// Between calls Index is 0 to 63 and Buffer holds that many waiting bytes. With 60 waiting and 200
// new ones, 4 fill the block, 192 are compressed as three blocks and 4 wait again.
void SHA1UpdateXL(THashContext& context, const void* message, std::size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(message);
  // Counts the full length first, because length shrinks below.
  UpdateLen(context, length);
  if (context.Index > 0) {
    std::size_t take = std::min<std::size_t>(64 - context.Index, length);
    std::memcpy(context.Buffer + context.Index, p, take);
    context.Index += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    // The block is still not full: the bytes stay in Buffer for the next call or for the padding.
    if (context.Index < 64) return;
    SHA1Compress(context.Hash, context.Buffer);
    context.Index = 0;
  }
  if (length >= 64) {
    // Whole blocks are compressed straight from the caller's memory, without a copy through
    // Buffer.
    SHA1Compress(context.Hash, p, length / 64);
    p += length / 64 * 64;
    length %= 64;
  }
  std::memcpy(context.Buffer, p, length);
  context.Index = static_cast<uint32_t>(length);
}

void SHA1FinalEx(THashContext& context, THashDigest& digest) {
  // Taken before the padding, which does not count towards the message length.
  uint64_t bits = (uint64_t{context.MLen[1]} << 32) | context.MLen[0];
  // Index is at most 63 here, so there is always room for the pad byte.
  context.Buffer[context.Index++] = 0x80;
  // The length needs the last 8 bytes. A message of 55 bytes reaches 56 with the pad and fits one
  // block; one of 56 reaches 57, so this block is closed with zeros and the length goes into
  // another.
  if (context.Index > 56) {
    std::memset(context.Buffer + context.Index, 0, 64 - context.Index);
    SHA1Compress(context.Hash, context.Buffer);
    context.Index = 0;
  }
  std::memset(context.Buffer + context.Index, 0, 56 - context.Index);
  // Most significant byte first: a 3-byte message has 24 bits, so Buffer[63] is 24 and the seven
  // bytes before it are 0.
  for (int i = 0; i < 8; ++i) context.Buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  SHA1Compress(context.Hash, context.Buffer);
  digest.fill(0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context.Hash[i] >> (24 - 8 * j));
  // Volatile writes keep the compiler from dropping the wipe as dead stores. The context needs
  // SHA1Init before it can hash again.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&context);
  for (std::size_t i = 0; i < sizeof context; ++i) wipe[i] = 0;
}

namespace {

// The swap gives big-endian bytes on the little-endian processors this file is built for; memcpy
// lets out be unaligned.
inline void PutWordsBE(uint8_t* out, const uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t w = __builtin_bswap32(words[i]);
    std::memcpy(out + 4 * i, &w, 4);
  }
}

void WipeBytes(void* data, std::size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// Keeps the hash states after the two pad blocks, so each further iteration costs two compressions
// per output block instead of four. A dkLen of 0 writes nothing.
void SHA1Pbkdf2(const void* password, std::size_t passwordLength, const void* salt, std::size_t saltLength,
                uint32_t iterations, void* dk, std::size_t dkLen) {
  // The key block: the password, or its digest when longer than a block,
  // zero-padded to 64 bytes.
  uint8_t key[64] = {};
  // A password of exactly 64 bytes is used as it is; from 65 on its 20-byte digest takes its
  // place.
  if (passwordLength > 64) {
    THashContext c;
    THashDigest digest;
    SHA1Init(c);
    SHA1UpdateXL(c, password, passwordLength);
    SHA1FinalEx(c, digest);
    std::memcpy(key, digest.data(), 20);
    WipeBytes(digest.data(), digest.size());
  } else if (passwordLength > 0) {
    std::memcpy(key, password, passwordLength);
  }
  // The states after the inner and the outer pad, made once.
  THashContext inner, outer;
  SHA1Init(inner);
  SHA1Init(outer);
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x36;
  // Exactly one block, so it is compressed at once: Index returns to 0, Hash is the whole state to
  // copy later, and the counter already holds these 512 bits.
  SHA1UpdateXL(inner, pad, 64);
  for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x5C;
  SHA1UpdateXL(outer, pad, 64);
  // Both hashes after the first take one 20-byte message behind the pad
  // block: one block of the message, 0x80, zeros and the length in bits,
  // (64 + 20) * 8 = 672, big-endian at the end.
  uint8_t innerBlock[64] = {}, outerBlock[64] = {};
  for (uint8_t* block : {innerBlock, outerBlock}) {
    block[20] = 0x80;
    // 672 is 2 * 256 + 160, so the last two bytes are 2 and 160.
    block[62] = 672 >> 8;
    block[63] = 672 & 0xFF;
  }
  // The output blocks are independent chains: up to four run side by side
  // (see SHA1CompressLanes).
  uint8_t* out = static_cast<uint8_t*>(dk);
  // Rounds up: 32 bytes need (32 + 19) / 20 = 2 blocks, the second used for 12 bytes.
  const std::size_t blocks = (dkLen + 19) / 20;
  uint32_t blockNumber = 0;
  uint32_t u[4][5], t[4][5], state[4][5];
  uint8_t innerBlocks[4][64], outerBlocks[4][64];
  for (std::size_t first = 0; first < blocks; first += 4) {
    // Five blocks run as a group of four lanes and then a group of one.
    const int lanes = static_cast<int>(std::min<std::size_t>(4, blocks - first));
    for (int n = 0; n < lanes; ++n) {
      // Bytes 20 to 63 are the fixed padding; the iterations overwrite only the first 20, so one
      // copy per group is enough.
      std::memcpy(innerBlocks[n], innerBlock, 64);
      std::memcpy(outerBlocks[n], outerBlock, 64);
      // Block numbers start at 1 and run on across the groups.
      ++blockNumber;
      std::memset(t[n], 0, sizeof t[n]);
      // With 0 iterations t stays zero, and so does the output.
      if (iterations > 0) {
        // U1 = HMAC(salt || block number, big-endian): a message of any length.
        THashContext c = inner;
        // Swapped so that the bytes in memory are big-endian: block 1 is hashed as 00 00 00 01.
        const uint32_t number = __builtin_bswap32(blockNumber);
        SHA1UpdateXL(c, salt, saltLength);
        SHA1UpdateXL(c, &number, 4);
        THashDigest digest;
        SHA1FinalEx(c, digest);
        std::memcpy(outerBlocks[n], digest.data(), 20);
        // Compression works in place, so u starts as a copy of the outer state and ends as U1.
        std::memcpy(u[n], outer.Hash, sizeof u[n]);
        SHA1Compress(u[n], outerBlocks[n]);
        std::memcpy(t[n], u[n], sizeof t[n]);
        WipeBytes(digest.data(), digest.size());
      }
    }
    for (uint32_t j = 2; j <= iterations; ++j) {
      for (int n = 0; n < lanes; ++n) {
        // The previous U is the message of the inner hash, and state must start afresh from the
        // inner pad each time because the compression overwrites it.
        PutWordsBE(innerBlocks[n], u[n], 5);
        std::memcpy(state[n], inner.Hash, sizeof state[n]);
      }
      SHA1CompressLanes(state, innerBlocks, lanes);
      for (int n = 0; n < lanes; ++n) {
        // state now holds the inner digest, which becomes the message of the outer hash; u turns
        // into the next U.
        PutWordsBE(outerBlocks[n], state[n], 5);
        std::memcpy(u[n], outer.Hash, sizeof u[n]);
      }
      SHA1CompressLanes(u, outerBlocks, lanes);
      // The XOR works on host-order words; t becomes bytes only once the iterations are over.
      for (int n = 0; n < lanes; ++n)
        for (int i = 0; i < 5; ++i) t[n][i] ^= u[n][i];
    }
    for (int n = 0; n < lanes; ++n) {
      uint8_t bytes[20];
      PutWordsBE(bytes, t[n], 5);
      const std::size_t done = 20 * (first + static_cast<std::size_t>(n));
      // The last block may be cut: with dkLen 50 the third block starts at 40 and gives 10 bytes.
      std::memcpy(out + done, bytes, std::min<std::size_t>(20, dkLen - done));
      WipeBytes(bytes, sizeof bytes);
    }
  }
  // These buffers hold the password or values derived from it, so any new one of that kind belongs
  // in this list. The context c is wiped by SHA1FinalEx.
  WipeBytes(innerBlocks, sizeof innerBlocks);
  WipeBytes(outerBlocks, sizeof outerBlocks);
  WipeBytes(key, sizeof key);
  WipeBytes(pad, sizeof pad);
  WipeBytes(innerBlock, sizeof innerBlock);
  WipeBytes(outerBlock, sizeof outerBlock);
  WipeBytes(&inner, sizeof inner);
  WipeBytes(&outer, sizeof outer);
  WipeBytes(u, sizeof u);
  WipeBytes(t, sizeof t);
  WipeBytes(state, sizeof state);
}

namespace zip {

void SetSha1ProcessorInstructions(bool allowed) { useInstructions = allowed; }

Sha1Digest Sha1::Final() {
  THashDigest full;
  SHA1FinalEx(context_, full);
  // SHA1FinalEx leaves the context all zero, without the starting state words; this makes the
  // object ready for another message.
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
  // Passes the descriptor directly, so no registry lookup is involved.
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
  // The answer is not looked at: the descriptor is not null and has a digest length of 20, so
  // neither of kdf2's two error numbers applies.
  kdf2(&SHA1_Desc, password.data(), password.size(), salt.data(), salt.size(), iterations, key.data(), length);
  return key;
}

}  // namespace zip
