// AES (FIPS-197). The key schedule holds the encryption round keys and the
// round keys of the equivalent inverse cipher, 16 bytes per round in the
// standard's byte order, so the table code and the processor's AES
// instructions share one schedule.
#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstring>

#include "db/core/ORVCipher.h"
#include "db/core/ORVCpuFeatures.h"
#include "platform/rtl/ByteOrder.h"
#include "db/core/ORVCipherField.h"

namespace {

// Encrypts and decrypts 16-byte AES blocks singly, in chains and in counter mode, using either the
// processor's instructions or lookup tables. Init expands the key into a Schedule, where ek serves
// encryption and dk decryption in the order the rounds use them, and sets FRounds and FHardware;
// the coding methods read all three, so a key must be set before they run. On the hardware path
// they call the static routines here, with VAES taking the large counter runs. Otherwise blocks go
// through EncodeTables and DecodeTables, and chains and counter runs are left to TCipher. Both
// paths must yield the same bytes.
struct Schedule {
  std::uint8_t ek[15][16];
  std::uint8_t dk[15][16];
};
// Two sets of 15 keys (14 rounds at most, plus the initial one) of 16 bytes: 2 * 15 * 16 = 480.
// The Class entry below repeats this number, so the two must change together.
static_assert(sizeof(Schedule) == 480);

// Multiplies in the AES field. For 0x80 times 2 the shift gives 0x100, which the polynomial 0x11B
// reduces to 0x1B.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) { return dbcore::GfMul(a, b, 0x11B); }

// The S-box: the multiplicative inverse in GF(2^8) followed by the
// standard's affine map; and the tables that fold SubBytes with MixColumns.
struct Tables {
  std::uint8_t s[256]{}, si[256]{};
  std::uint32_t te[4][256]{}, td[4][256]{};
  constexpr Tables() {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t b = dbcore::GfInverse(static_cast<std::uint8_t>(x), 0x11B), r = 0x63;
      // XORs the inverse and its rotations by 1 to 4 bits into 0x63. For x = 1 the inverse is 1,
      // the five values XOR to 0x1F, and s[1] = 0x63 ^ 0x1F = 0x7C. For x = 0 GfInverse returns 0,
      // so s[0] stays 0x63.
      for (int i = 0; i < 5; ++i) {
        r ^= b;
        b = static_cast<std::uint8_t>((b << 1) | (b >> 7));
      }
      s[x] = r;
      si[r] = static_cast<std::uint8_t>(x);
    }
    // A second loop is needed because si is filled in the order of the S-box outputs and is
    // complete only after the first.
    for (int x = 0; x < 256; ++x) {
      std::uint8_t v = s[x], w = si[x];
      // Packs one byte's share of a MixColumns column with row 0 in the low byte: 2v, v, v, 3v.
      // For x = 0, v = 0x63 gives 0xA56363C6. The word d below does the same for the inverse with
      // the factors 14, 9, 13 and 11.
      std::uint32_t e = Mul(v, 2) | static_cast<std::uint32_t>(v) << 8 | static_cast<std::uint32_t>(v) << 16 |
                        static_cast<std::uint32_t>(Mul(v, 3)) << 24;
      std::uint32_t d = Mul(w, 14) | static_cast<std::uint32_t>(Mul(w, 9)) << 8 |
                        static_cast<std::uint32_t>(Mul(w, 13)) << 16 | static_cast<std::uint32_t>(Mul(w, 11)) << 24;
      for (int k = 0; k < 4; ++k) {
        // A byte from row k contributes the same column turned down by k rows, which in this
        // packing is a rotation by 8k bits.
        te[k][x] = ROL(e, 8 * k);
        td[k][x] = ROL(d, 8 * k);
      }
    }
  }
};

const Tables& T() {
  // Built on the first call; C++ makes the initialisation of a local static wait for concurrent
  // callers. Init uses the S-box too, so the tables are built even when the blocks go through
  // hardware.
  static const Tables tables;
  return tables;
}

inline std::uint32_t Load(const std::uint8_t* p) { return rtl::LoadLE<std::uint32_t>(p); }
inline void Store(std::uint8_t* p, std::uint32_t v) { rtl::StoreLE(p, v); }

// Multiplies one 4-byte column by the inverse MixColumns matrix in place. The four inputs are
// copied first because each output needs all of them.
void InvMixColumn(std::uint8_t* c) {
  std::uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
  c[0] = Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9);
  c[1] = Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13);
  c[2] = Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11);
  c[3] = Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14);
}

void EncodeTables(const Schedule& k, int rounds, std::uint8_t* data) {
  const Tables& t = T();
  std::uint32_t s[4], n[4];
  for (int j = 0; j < 4; ++j) s[j] = Load(data + 4 * j) ^ Load(k.ek[0] + 4 * j);
  for (int r = 1; r < rounds; ++r) {
    for (int j = 0; j < 4; ++j) {
      // One lookup per byte does SubBytes and MixColumns, and the column index does ShiftRows: row
      // i of column j comes from column (j + i) & 3, so for j = 3 row 1 is read from column 0.
      n[j] = t.te[0][s[j] & 0xFF] ^ t.te[1][(s[(j + 1) & 3] >> 8) & 0xFF] ^ t.te[2][(s[(j + 2) & 3] >> 16) & 0xFF] ^
             t.te[3][s[(j + 3) & 3] >> 24] ^ Load(k.ek[r] + 4 * j);
    }
    // The new columns are gathered in n because each one reads all four old columns; writing into
    // s directly would feed changed columns to the later ones.
    std::memcpy(s, n, sizeof s);
  }
  for (int j = 0; j < 4; ++j) {
    // The last round has no MixColumns, so it uses the plain S-box instead of te.
    std::uint32_t v = t.s[s[j] & 0xFF] | static_cast<std::uint32_t>(t.s[(s[(j + 1) & 3] >> 8) & 0xFF]) << 8 |
                      static_cast<std::uint32_t>(t.s[(s[(j + 2) & 3] >> 16) & 0xFF]) << 16 |
                      static_cast<std::uint32_t>(t.s[s[(j + 3) & 3] >> 24]) << 24;
    Store(data + 4 * j, v ^ Load(k.ek[rounds] + 4 * j));
  }
}

void DecodeTables(const Schedule& k, int rounds, std::uint8_t* data) {
  const Tables& t = T();
  std::uint32_t s[4], n[4];
  for (int j = 0; j < 4; ++j) s[j] = Load(data + 4 * j) ^ Load(k.dk[0] + 4 * j);
  for (int r = 1; r < rounds; ++r) {
    for (int j = 0; j < 4; ++j) {
      // Rows shift the other way here: (j + 3) & 3 is the column before j, which undoes the shift
      // in EncodeTables. The td entries already include the inverse MixColumns, so dk[r] must have
      // been through it as well.
      n[j] = t.td[0][s[j] & 0xFF] ^ t.td[1][(s[(j + 3) & 3] >> 8) & 0xFF] ^ t.td[2][(s[(j + 2) & 3] >> 16) & 0xFF] ^
             t.td[3][s[(j + 1) & 3] >> 24] ^ Load(k.dk[r] + 4 * j);
    }
    std::memcpy(s, n, sizeof s);
  }
  for (int j = 0; j < 4; ++j) {
    std::uint32_t v = t.si[s[j] & 0xFF] | static_cast<std::uint32_t>(t.si[(s[(j + 3) & 3] >> 8) & 0xFF]) << 8 |
                      static_cast<std::uint32_t>(t.si[(s[(j + 2) & 3] >> 16) & 0xFF]) << 16 |
                      static_cast<std::uint32_t>(t.si[s[(j + 1) & 3] >> 24]) << 24;
    Store(data + 4 * j, v ^ Load(k.dk[rounds] + 4 * j));
  }
}

// The target attribute enables the instructions for this function alone, so callers must have
// checked the processor first; here FHardware stands for that check. Loads and stores are the
// unaligned kind, so data needs no 16-byte alignment.
__attribute__((target("aes,sse2"))) void EncodeHardware(const Schedule& k, int rounds, std::uint8_t* data) {
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[0])));
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[r])));
  b = _mm_aesenclast_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[rounds])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data), b);
}

__attribute__((target("aes,sse2"))) void DecodeHardware(const Schedule& k, int rounds, std::uint8_t* data) {
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.dk[0])));
  // The instruction applies the inverse MixColumns before it adds the key, which is the form in
  // which dk holds the inner rounds.
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.dk[r])));
  b = _mm_aesdeclast_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.dk[rounds])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data), b);
}

// Eight blocks at a time keep the processor's AES unit busy.
__attribute__((target("aes,sse2"))) void EncodeBlocksHardware(const Schedule& k, int rounds, std::uint8_t* data,
                                                               std::size_t count) {
  std::size_t i = 0;
  // A count of 19 makes two passes of eight, and the loop at the end codes the remaining three
  // singly.
  for (; i + 8 <= count; i += 8) {
    auto* p = reinterpret_cast<__m128i*>(data + 16 * i);
    __m128i rk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[0]));
    __m128i b[8];
    for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(_mm_loadu_si128(p + j), rk);
    for (int r = 1; r < rounds; ++r) {
      rk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[r]));
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk);
    }
    rk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[rounds]));
    for (int j = 0; j < 8; ++j) _mm_storeu_si128(p + j, _mm_aesenclast_si128(b[j], rk));
  }
  for (; i < count; ++i) EncodeHardware(k, rounds, data + 16 * i);
}

// Counter mode: the counter blocks (the 64-bit counter, then zeros) are
// made in registers, eight encrypted in one pass and XORed straight into
// the output; nothing goes through memory but the data.
__attribute__((target("aes,sse2"))) void CounterHardware(const Schedule& k, int rounds, std::uint64_t& counter,
                                                          const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
  __m128i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[r]));
  std::uint64_t c = counter;
  std::size_t i = 0;
  // Places the counter in the low eight bytes, leaves the upper eight zero and adds the round 0
  // key in the same step, so the round loops start at 1.
  auto block = [&](std::uint64_t value) {
    return _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(value)), rk[0]);
  };
  for (; i + 8 <= count; i += 8) {
    __m128i b[8];
    // The counter is advanced before use: starting from 5, ten blocks use 6 to 13 in this pass and
    // 14 and 15 in the loop below, and the counter is left at 15.
    for (int j = 0; j < 8; ++j) b[j] = block(c + 1 + static_cast<std::uint64_t>(j));
    c += 8;
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk[r]);
    const auto* in = reinterpret_cast<const __m128i*>(s + 16 * i);
    auto* out = reinterpret_cast<__m128i*>(d + 16 * i);
    for (int j = 0; j < 8; ++j)
      _mm_storeu_si128(out + j, _mm_xor_si128(_mm_aesenclast_si128(b[j], rk[rounds]), _mm_loadu_si128(in + j)));
  }
  for (; i < count; ++i) {
    __m128i x = block(++c);
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, rk[r]);
    x = _mm_aesenclast_si128(x, rk[rounds]);
    auto* out = reinterpret_cast<__m128i*>(d + 16 * i);
    _mm_storeu_si128(out, _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i))));
  }
  // Hands back the last value used, so a following call continues the key stream without repeating
  // a block.
  counter = c;
  for (auto& key : rk) key = _mm_setzero_si128();
}

// Counter mode with VAES: two counter blocks per 256-bit register, sixteen
// blocks a pass. Codes the whole passes of `count` and returns how many
// blocks that was; CounterHardware does the rest.
__attribute__((target("vaes,avx2,aes"))) std::size_t CounterVaes(const Schedule& k, int rounds,
                                                                  std::uint64_t& counter, const std::uint8_t* s,
                                                                  std::uint8_t* d, std::size_t count) {
  __m256i rk[15];
  // Each round key is copied into both 128-bit halves, since the 256-bit instructions code the two
  // halves as separate blocks.
  for (int r = 0; r <= rounds; ++r)
    rk[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[r])));
  std::uint64_t c = counter;
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i b[8];
    for (int j = 0; j < 8; ++j) {
      // Register j holds the counters c + 1 + 2j and c + 2 + 2j; with c = 0, register 3 holds 7
      // and 8. The lower one sits in the low half, which is stored first, so the blocks keep their
      // order in memory.
      const auto first = static_cast<long long>(c + 1 + 2 * static_cast<std::uint64_t>(j));
      b[j] = _mm256_xor_si256(_mm256_set_epi64x(0, first + 1, 0, first), rk[0]);
    }
    c += 16;
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = _mm256_aesenc_epi128(b[j], rk[r]);
    const auto* in = reinterpret_cast<const __m256i*>(s + 16 * i);
    auto* out = reinterpret_cast<__m256i*>(d + 16 * i);
    for (int j = 0; j < 8; ++j)
      _mm256_storeu_si256(out + j,
                          _mm256_xor_si256(_mm256_aesenclast_epi128(b[j], rk[rounds]), _mm256_loadu_si256(in + j)));
  }
  counter = c;
  for (auto& key : rk) key = _mm256_setzero_si256();
  // A multiple of 16, or 0 if count is below 16. The counter has advanced by the same number.
  return i;
}

// The chain keeps the round keys and the feedback in registers.
__attribute__((target("aes,sse2"))) void ChainHardware(const Schedule& k, int rounds, const std::uint8_t* s,
                                                        std::uint8_t* d, std::size_t count, std::uint8_t* feedback,
                                                        bool cts) {
  __m128i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.ek[r]));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  // Strictly one block after another: each input is XORed with a feedback that depends on the
  // cipher block just made, so encryption cannot run eight at a time as decoding does.
  for (std::size_t i = 0; i < count; ++i) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i)), f);
    x = _mm_xor_si128(x, rk[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, rk[r]);
    x = _mm_aesenclast_si128(x, rk[rounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), x);
    // Plain chaining feeds back the cipher block; with cts the feedback is the running XOR of the
    // cipher blocks and the starting value.
    f = cts ? _mm_xor_si128(x, f) : x;
  }
  // Written back so that the next call can go on with the same chain.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
  for (auto& key : rk) key = _mm_setzero_si128();
}

// Decoding a chain needs only cipher blocks, all known in advance: eight
// blocks are decoded in one pass, and the feedback of each (the cipher
// block, or with `cts` the running XOR of them) is XORed in afterwards.
__attribute__((target("aes,sse2"))) void DecodeChainHardware(const Schedule& k, int rounds, const std::uint8_t* s,
                                                              std::uint8_t* d, std::size_t count,
                                                              std::uint8_t* feedback, bool cts) {
  __m128i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.dk[r]));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* in = reinterpret_cast<const __m128i*>(s + 16 * i);
    auto* out = reinterpret_cast<__m128i*>(d + 16 * i);
    __m128i c[8], b[8];
    for (int j = 0; j < 8; ++j) {
      // The cipher blocks are kept in c because the feedback needs them after the stores, which
      // overwrite the input when source and dest are the same buffer.
      c[j] = _mm_loadu_si128(in + j);
      b[j] = _mm_xor_si128(c[j], rk[0]);
    }
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], rk[r]);
    for (int j = 0; j < 8; ++j) {
      // f still belongs to the preceding block here; it must be used before the next line moves it
      // on.
      _mm_storeu_si128(out + j, _mm_xor_si128(_mm_aesdeclast_si128(b[j], rk[rounds]), f));
      f = cts ? _mm_xor_si128(f, c[j]) : c[j];
    }
  }
  for (; i < count; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
    __m128i x = _mm_xor_si128(c, rk[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, rk[r]);
    x = _mm_aesdeclast_si128(x, rk[rounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), _mm_xor_si128(x, f));
    f = cts ? _mm_xor_si128(f, c) : c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
  for (auto& key : rk) key = _mm_setzero_si128();
}

// Process-wide switch. Relaxed order is enough because no other data is published through it.
std::atomic<bool> gInstructionsAllowed{true};

bool HasAesInstructions() {
  // The processor is asked once, while the switch is read again on each call.
  static const bool has = dbcore::CpuFeatures().Aes;
  return has && gInstructionsAllowed.load(std::memory_order_relaxed);
}

}  // namespace

// The 32 is the longest AES key in bytes; Init also takes shorter ones.
const TCipherClassInfo TCipher_Rijndael::Class = {
    "TCipher_Rijndael", 16, 32, 480, [] { return std::unique_ptr<TCipher>(new TCipher_Rijndael); },
    "TCipher_Rijndael.TestVector not implemented 20"};

TCipher_Rijndael::TCipher_Rijndael(std::string_view password, std::shared_ptr<TProtection> protection)
    : TCipher(&Class, std::move(protection)) {
  // An empty password sets no key here, so one must be set before anything is coded.
  if (!password.empty()) InitKey(password, nullptr);
}

TCipher_Rijndael::TCipher_Rijndael(std::span<const std::uint8_t> key, TSecureBytes* encryptedKey)
    : TCipher(&Class, nullptr) {
  SetActions(TPActions());
  // With an empty key no schedule is built and *encryptedKey is left as it was.
  if (!key.empty()) {
    TSecureBytes encrypted = InitKey(key, nullptr);
    if (encryptedKey != nullptr) *encryptedKey = std::move(encrypted);
  }
}

// Takes effect at the next Init. A cipher that already has its key keeps the path stored in
// FHardware.
void TCipher_Rijndael::SetProcessorInstructions(bool allowed) { gInstructionsAllowed = allowed; }

// Expands the key into both halves of the schedule. Sizes up to 16 give 10 rounds, up to 24 give
// 12, larger ones 14; a key between these sizes is filled up with zeros from w, so 20 bytes run as
// a 24-byte key with four zero bytes at the end.
void TCipher_Rijndael::Init(const void* key, int size, const void* iVector) {
  size = InitBegin(size);
  FRounds = size <= 16 ? 10 : size <= 24 ? 12 : 14;
  FHardware = HasAesInstructions();
  const int nk = (FRounds - 6);  // key words: 4, 6 or 8
  // Words to produce, four per round key: 44, 52 or 60. The last is what sizes w.
  const int total = 4 * (FRounds + 1);
  Schedule& k = *User<Schedule>();
  std::uint8_t w[60 * 4] = {};
  if (size > 0) std::memcpy(w, key, static_cast<std::size_t>(size));
  const Tables& t = T();
  std::uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // temp[0] is replaced on the next line but is needed again for temp[3], since the word is
      // rotated by one byte as it is substituted.
      std::uint8_t first = temp[0];
      temp[0] = static_cast<std::uint8_t>(t.s[temp[1]] ^ rcon);
      temp[1] = t.s[temp[2]];
      temp[2] = t.s[temp[3]];
      temp[3] = t.s[first];
      // Doubling in the field runs 1, 2, 4 up to 0x80 and then 0x1B and 0x36; the ten steps of a
      // 16-byte key use all ten values.
      rcon = Mul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      // Keys of eight words get an extra substitution halfway through each group, at i = 12, 20
      // and so on, without rotation or constant.
      for (std::uint8_t& b : temp) b = t.s[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<std::uint8_t>(w[4 * (i - nk) + j] ^ temp[j]);
  }
  std::memcpy(k.ek, w, static_cast<std::size_t>(16 * (FRounds + 1)));
  // Decryption uses the keys in reverse. The inner ones go through InvMixColumn to match
  // DecodeTables and the AES instructions, while the first and last are plain because no inverse
  // MixColumns stands between them and the data.
  std::memcpy(k.dk[0], k.ek[FRounds], 16);
  for (int r = 1; r < FRounds; ++r) {
    std::memcpy(k.dk[r], k.ek[FRounds - r], 16);
    for (int c = 0; c < 4; ++c) InvMixColumn(k.dk[r] + 4 * c);
  }
  std::memcpy(k.dk[FRounds], k.ek[0], 16);
  SecureWipe(w, sizeof w);
  InitEnd(iVector);
}

void TCipher_Rijndael::Encode(void* data) {
  if (FHardware)
    EncodeHardware(*User<Schedule>(), FRounds, static_cast<std::uint8_t*>(data));
  else
    EncodeTables(*User<Schedule>(), FRounds, static_cast<std::uint8_t*>(data));
}

// The blocks are coded in place and independently of each other, which is what allows eight in one
// pass.
void TCipher_Rijndael::EncodeBlocks(std::uint8_t* data, std::size_t count) {
  if (FHardware) {
    EncodeBlocksHardware(*User<Schedule>(), FRounds, data, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) EncodeTables(*User<Schedule>(), FRounds, data + 16 * i);
  }
}

void TCipher_Rijndael::EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                                   std::uint8_t* feedback, bool cts) {
  // The base version is called by its qualified name; an unqualified call would come back to this
  // method.
  if (FHardware)
    ChainHardware(*User<Schedule>(), FRounds, source, dest, count, feedback, cts);
  else
    TCipher::EncodeChain(source, dest, count, feedback, cts);
}

void TCipher_Rijndael::DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                                   std::uint8_t* feedback, bool cts) {
  if (FHardware)
    DecodeChainHardware(*User<Schedule>(), FRounds, source, dest, count, feedback, cts);
  else
    TCipher::DecodeChain(source, dest, count, feedback, cts);
}

void TCipher_Rijndael::CodeCounterBlocks(std::uint64_t& counter, const std::uint8_t* source, std::uint8_t* dest,
                                         std::size_t count) {
  if (FHardware) {
    // Asked only on the hardware path, so turning the instructions off before Init rules out VAES
    // as well.
    static const bool vaes = dbcore::CpuFeatures().Vaes;
    if (vaes && count >= 16) {
      // For 40 blocks this codes 32 and moves both pointers on by 512 bytes; CounterHardware then
      // takes the other 8 and continues from the updated counter. If nothing is left, it changes
      // neither data nor counter.
      const std::size_t done = CounterVaes(*User<Schedule>(), FRounds, counter, source, dest, count);
      source += 16 * done;
      dest += 16 * done;
      count -= done;
    }
    CounterHardware(*User<Schedule>(), FRounds, counter, source, dest, count);
  } else {
    TCipher::CodeCounterBlocks(counter, source, dest, count);
  }
}

// Decodes one block in place with the dk half of the schedule, on the path chosen at Init.
void TCipher_Rijndael::Decode(void* data) {
  if (FHardware)
    DecodeHardware(*User<Schedule>(), FRounds, static_cast<std::uint8_t*>(data));
  else
    DecodeTables(*User<Schedule>(), FRounds, static_cast<std::uint8_t*>(data));
}
