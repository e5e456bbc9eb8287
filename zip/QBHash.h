// The hashing layer under the AES transform: a registry of hash
// descriptors, HMAC (RFC 2104) over any registered hash, PBKDF2 (RFC 2898)
// over such an HMAC, and TPBKDF2, the key generator of one password and
// salt. SHA-1 (zip/QBSHA1.h) is the only hash registered; it is in place
// before the first lookup.
//
// Programs that only need SHA-1, HMAC-SHA1 or PBKDF2-HMAC-SHA1 use the
// shortcuts of zip/QBSHA1.h instead.
//
// Ownership: descriptors are static data that the registry only points to.
// Threads: lookups, hashing and key derivation from any thread, each context
// on one thread; RegisterHash only at start-up or in tests.
// Failure: lookups answer nullptr, kdf2 answers an error number; PBKDF2
// raises EQBInternalError for what cannot happen with SHA-1 registered;
// TPBKDF2 raises what PBKDF2 raises.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"

enum THashAlgorithm { _MD4, _MD5, _RIPEMD160, _SHA1, _SHA224, _SHA256, _SHA384, _SHA512, _Whirlpool };
constexpr int MaxHashAlgorithm = _Whirlpool;

// A descriptor is valid with these three values; anything else is refused.
constexpr uint16_t HashSignature = 0x3D7A;
constexpr uint16_t HashDescSize = 80;
constexpr uint32_t HashDescVersion = 0x00010003;
constexpr std::size_t MaxHashNameLength = 19;

// Running state of one hash: the state words, the message length in bits
// (least significant word first), the partial block and its fill.
struct THashContext {
  uint32_t Hash[16];
  uint32_t MLen[4];
  uint8_t Buffer[128];
  uint32_t Index;
};
// A digest: the first HDigestlen bytes, the rest zero.
using THashDigest = std::array<uint8_t, 64>;

struct THashDesc {
  uint16_t HSig;
  uint16_t HDSize;
  uint32_t HDVersion;
  uint16_t HBlockLen;   // bytes
  uint16_t HDigestlen;  // bytes
  void (*HInit)(THashContext& context);
  void (*HFinal)(THashContext& context, THashDigest& digest);  // wipes the context
  void (*HUpdateXL)(THashContext& context, const void* message, std::size_t length);
  uint32_t HAlgNum;
  char HName[MaxHashNameLength + 1];
  const uint32_t* HPtrOID;  // object identifier, HLenOID components
  uint16_t HLenOID;
};
using PHashDesc = const THashDesc*;

// Stores `desc` in slot `algId` when it is valid and names that slot.
void RegisterHash(int algId, PHashDesc desc);
PHashDesc FindHash_by_ID(int algId);
// Case-insensitive (ASCII) over the first 19 characters of `name`.
PHashDesc FindHash_by_Name(std::string_view name);
// The digest of one message; nothing for an invalid descriptor.
void HashFullXL(PHashDesc desc, THashDigest& digest, const void* message, std::size_t length);

struct THMAC_Context {
  THashContext hashctx;
  uint8_t hmacbuf[128];  // the key, padded to the block, XORed with the pad
  PHashDesc phashd;
};

// With a nullptr descriptor the context stays inert: update and final do
// nothing. A key longer than the block is hashed first.
void hmac_init(THMAC_Context& ctx, PHashDesc desc, const void* key, std::size_t keyLength);
void hmac_updateXL(THMAC_Context& ctx, const void* message, std::size_t length);
void hmac_final(THMAC_Context& ctx, THashDigest& mac);

constexpr int kdf_err_nil_pointer = 1;
constexpr int kdf_err_digestlen = 2;

// PBKDF2 with HMAC over `phash`: `dkLen` bytes into `dk`. Answers 0, or
// kdf_err_nil_pointer without a descriptor, kdf_err_digestlen for a hash
// without digest. `iterations` 0 gives zero bytes.
int kdf2(PHashDesc phash, const void* password, std::size_t passwordLength, const void* salt,
         std::size_t saltLength, uint32_t iterations, void* dk, std::size_t dkLen);

// An impossible state inside the library (a failed derivation with SHA-1
// registered): a programming error, never the user's.
class EQBInternalError : public Exception {
 public:
  using Exception::Exception;
};

// kdf2 over the registered SHA-1; EQBInternalError when it fails.
void PBKDF2(const void* password, std::size_t passwordLength, const void* salt, std::size_t saltLength,
            uint32_t iterations, void* dk, std::size_t dkLen);

// Fills `count` bytes from the system's random source (getrandom): every
// byte value possible, never a repeat of another call's bytes in practice.
// Raises EQBInternalError when the system has no randomness to give.
void QBRandomBytes(uint8_t* out, std::size_t count);

// The key generator of one password, salt and iteration count.
class TPBKDF2 {
 public:
  // A fresh random salt of `saltSize` bytes.
  TPBKDF2(std::string password, uint32_t iterations, std::size_t saltSize);
  TPBKDF2(std::string password, uint32_t iterations, const uint8_t* salt, std::size_t saltLength);
  ~TPBKDF2();
  TPBKDF2(const TPBKDF2&) = delete;
  TPBKDF2& operator=(const TPBKDF2&) = delete;

  // `count` bytes of PBKDF2-HMAC-SHA1; passwords of any length.
  std::vector<uint8_t> GetKeyBytes(std::size_t count) const;
  std::vector<uint8_t> GetSaltValue() const { return FSaltValue; }
  uint32_t IterationCount() const { return FIterationNumber; }

 private:
  uint32_t FIterationNumber;
  std::vector<uint8_t> FSaltValue;
  std::string FPassword;
};
