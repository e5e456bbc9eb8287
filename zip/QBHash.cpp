/*
 * Keeps a table of hash descriptors indexed by algorithm number, and builds HMAC and PBKDF2 key
 * derivation on the descriptors' functions. An HMAC runs hmac_init, then hmac_updateXL as often as
 * needed, then hmac_final; the context carries the descriptor, the padded key and the running hash
 * between them. TPBKDF2 holds a password and a salt and derives its keys through PBKDF2, which
 * runs kdf2 with SHA-1. An invalid descriptor makes the hash and HMAC functions return without
 * output, while PBKDF2 raises EQBInternalError.
 */
#include "zip/QBHash.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zip/QBSHA1.h"

namespace {

// The upper limits matter to the code below: kdf2's pad array holds 128 bytes, the largest block
// length let through here.
bool IsValid(PHashDesc desc) {
  return desc != nullptr && desc->HSig == HashSignature && desc->HDSize == HashDescSize &&
         desc->HDVersion == HashDescVersion && desc->HBlockLen <= 128 && desc->HDigestlen <= 64;
}

// The slots, with SHA-1 in place before anyone can look (a static
// initialiser in another file of a static library could be dropped by the
// linker).
PHashDesc* Slots() {
  static PHashDesc slots[MaxHashAlgorithm + 1] = {nullptr, nullptr, nullptr, &SHA1_Desc};
  return slots;
}

char UpcaseAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upcase(std::string_view name) {
  // Both sides of a name comparison are cut to the same length, so names that differ only past
  // MaxHashNameLength count as equal.
  std::string out(name.substr(0, MaxHashNameLength));
  std::transform(out.begin(), out.end(), out.begin(), UpcaseAscii);
  return out;
}

void Wipe(void* data, std::size_t size) {
  // Writing through a volatile pointer keeps the compiler from dropping these stores when the
  // buffer is not read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

void RegisterHash(int algId, PHashDesc desc) {
  // A descriptor that fails these checks is ignored without an error; one that passes replaces
  // whatever the slot held.
  if (algId < 0 || algId > MaxHashAlgorithm || !IsValid(desc) || desc->HAlgNum != static_cast<uint32_t>(algId)) return;
  Slots()[algId] = desc;
}

PHashDesc FindHash_by_ID(int algId) {
  if (algId < 0 || algId > MaxHashAlgorithm) return nullptr;
  PHashDesc desc = Slots()[algId];
  return IsValid(desc) && desc->HAlgNum == static_cast<uint32_t>(algId) ? desc : nullptr;
}

PHashDesc FindHash_by_Name(std::string_view name) {
  std::string wanted = Upcase(name);
  for (int id = 0; id <= MaxHashAlgorithm; ++id) {
    PHashDesc desc = FindHash_by_ID(id);
    if (desc != nullptr && Upcase(desc->HName) == wanted) return desc;
  }
  return nullptr;
}

void HashFullXL(PHashDesc desc, THashDigest& digest, const void* message, std::size_t length) {
  if (!IsValid(desc)) return;
  THashContext context;
  desc->HInit(context);
  desc->HUpdateXL(context, message, length);
  desc->HFinal(context, digest);
}

void hmac_init(THMAC_Context& ctx, PHashDesc desc, const void* key, std::size_t keyLength) {
  // The zeros pad a key shorter than the block, and leave phashd null for an invalid descriptor,
  // which turns hmac_updateXL and hmac_final into no-ops.
  std::memset(&ctx, 0, sizeof ctx);
  if (!IsValid(desc)) return;
  ctx.phashd = desc;
  // Only a key longer than the block is replaced by its digest: with a 64-byte block, 64 key bytes
  // are used as they are and 65 are hashed first.
  if (keyLength > desc->HBlockLen) {
    THashDigest digest;
    HashFullXL(desc, digest, key, keyLength);
    std::memcpy(ctx.hmacbuf, digest.data(), desc->HDigestlen);
    Wipe(digest.data(), digest.size());
  } else if (keyLength > 0) {
    std::memcpy(ctx.hmacbuf, key, keyLength);
  }
  for (int i = 0; i < desc->HBlockLen; ++i) ctx.hmacbuf[i] ^= 0x36;
  desc->HInit(ctx.hashctx);
  desc->HUpdateXL(ctx.hashctx, ctx.hmacbuf, desc->HBlockLen);
}

void hmac_updateXL(THMAC_Context& ctx, const void* message, std::size_t length) {
  if (ctx.phashd != nullptr) ctx.phashd->HUpdateXL(ctx.hashctx, message, length);
}

void hmac_final(THMAC_Context& ctx, THashDigest& mac) {
  PHashDesc desc = ctx.phashd;
  if (desc == nullptr) return;
  // mac first holds the inner digest, which is fed to the outer hash below and then overwritten by
  // the final result.
  desc->HFinal(ctx.hashctx, mac);
  // 0x36 ^ 0x6A = 0x5C: the inner pad becomes the outer one.
  for (int i = 0; i < desc->HBlockLen; ++i) ctx.hmacbuf[i] ^= 0x6A;
  desc->HInit(ctx.hashctx);
  desc->HUpdateXL(ctx.hashctx, ctx.hmacbuf, desc->HBlockLen);
  desc->HUpdateXL(ctx.hashctx, mac.data(), desc->HDigestlen);
  desc->HFinal(ctx.hashctx, mac);
  // The padded key is gone after this, so the context needs hmac_init before another message.
  Wipe(ctx.hmacbuf, sizeof ctx.hmacbuf);
}

int kdf2(PHashDesc phash, const void* password, std::size_t passwordLength, const void* salt,
         std::size_t saltLength, uint32_t iterations, void* dk, std::size_t dkLen) {
  if (!IsValid(phash)) return kdf_err_nil_pointer;
  const std::size_t hLen = phash->HDigestlen;
  if (hLen == 0) return kdf_err_digestlen;
  // SHA-1 is recognised by the address of its descriptor and takes its own routine; the general
  // loop below serves the other hashes.
  if (phash == &SHA1_Desc) {
    SHA1Pbkdf2(password, passwordLength, salt, saltLength, iterations, dk, dkLen);
    return 0;
  }
  // Each HMAC of the derivation starts from the same two states: the hash
  // after the inner pad and after the outer pad. They are made once.
  THMAC_Context keyed;
  hmac_init(keyed, phash, password, passwordLength);
  THashContext outer;
  phash->HInit(outer);
  uint8_t pad[128];
  for (int i = 0; i < phash->HBlockLen; ++i) pad[i] = keyed.hmacbuf[i] ^ 0x6A;
  phash->HUpdateXL(outer, pad, phash->HBlockLen);
  auto mac = [&](const uint8_t* first, std::size_t firstLength, const uint8_t* second, std::size_t secondLength,
                 THashDigest& out) {
    // Working on a copy leaves the keyed state untouched for the next round. The input may be the
    // same buffer as out, because it is absorbed before HFinal writes there.
    THashContext c = keyed.hashctx;
    phash->HUpdateXL(c, first, firstLength);
    if (secondLength > 0) phash->HUpdateXL(c, second, secondLength);
    phash->HFinal(c, out);
    c = outer;
    phash->HUpdateXL(c, out.data(), hLen);
    phash->HFinal(c, out);
  };
  uint8_t* out = static_cast<uint8_t*>(dk);
  // The increment starts at the last byte and moves left only when a byte wraps to zero: 00 00 00
  // FF becomes 00 00 01 00.
  uint8_t counter[4] = {0, 0, 0, 0};
  // Each pass yields one digest of output: 70 bytes from a 32-byte hash take passes at 0, 32 and
  // 64, the last copying only 6 bytes.
  for (std::size_t done = 0; done < dkLen; done += hLen) {
    // Big-endian block number, 1 for the first block.
    for (int i = 3; i >= 0 && ++counter[i] == 0; --i) {
    }
    THashDigest t{}, u;
    for (uint32_t j = 1; j <= iterations; ++j) {
      // The first round hashes the salt followed by the block number; each later one hashes the
      // previous round's result, and t gathers the XOR of them all.
      if (j == 1)
        mac(static_cast<const uint8_t*>(salt), saltLength, counter, 4, u);
      else
        mac(u.data(), hLen, nullptr, 0, u);
      for (std::size_t i = 0; i < hLen; ++i) t[i] ^= u[i];
    }
    std::memcpy(out + done, t.data(), std::min(hLen, dkLen - done));
    Wipe(t.data(), t.size());
    Wipe(u.data(), u.size());
  }
  Wipe(&keyed, sizeof keyed);
  Wipe(&outer, sizeof outer);
  Wipe(pad, sizeof pad);
  return 0;
}

void PBKDF2(const void* password, std::size_t passwordLength, const void* salt, std::size_t saltLength,
            uint32_t iterations, void* dk, std::size_t dkLen) {
  int result = kdf2(FindHash_by_ID(_SHA1), password, passwordLength, salt, saltLength, iterations, dk, dkLen);
  if (result != 0) throw EQBInternalError("Internal error: key derivation failed (" + std::to_string(result) + ")");
}

void QBRandomBytes(uint8_t* out, std::size_t count) {
  while (count > 0) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the whole buffer is filled.
    ssize_t n = getrandom(out, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EQBInternalError("Internal error: the system gives no random bytes (" + std::string(strerror(errno)) +
                             ")");
    }
    out += n;
    count -= static_cast<std::size_t>(n);
  }
}

TPBKDF2::TPBKDF2(std::string password, uint32_t iterations, std::size_t saltSize)
    : FIterationNumber(iterations), FSaltValue(saltSize), FPassword(std::move(password)) {
  QBRandomBytes(FSaltValue.data(), saltSize);
}

TPBKDF2::TPBKDF2(std::string password, uint32_t iterations, const uint8_t* salt, std::size_t saltLength)
    : FIterationNumber(iterations), FSaltValue(salt, salt + saltLength), FPassword(std::move(password)) {}

TPBKDF2::~TPBKDF2() {
  Wipe(FPassword.data(), FPassword.size());
  Wipe(FSaltValue.data(), FSaltValue.size());
}

// Every call derives from the first block again, so a longer key begins with the bytes of a
// shorter one. Callers that need several different keys should ask for their total length once and
// split it.
std::vector<uint8_t> TPBKDF2::GetKeyBytes(std::size_t count) const {
  std::vector<uint8_t> key(count);
  PBKDF2(FPassword.data(), FPassword.size(), FSaltValue.data(), FSaltValue.size(), FIterationNumber, key.data(),
         count);
  return key;
}
