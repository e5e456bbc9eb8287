// Block ciphers and hashes over the protection chain of ORVDecUtil.h. One
// framework serves the database's page encryption (ORVSecurity.h) and the
// ZIP library's AES in counter mode.
//
// A cipher is keyed by Init (raw key bytes, cut to KeySize) or by InitKey
// (a password: the first min(DigestKeySize, KeySize) bytes of its hash).
// After keying, the chaining value F equals the initial vector, which is the
// given one or the encryption of the all-0xFF block. EncodeBuffer and
// DecodeBuffer code any length in the current mode and carry F (and the
// counter state) on to the next call; Done returns F to the vector.
//
// Modes (cmCTS is this framework's own chain, not ciphertext stealing):
//   cmCTS   block: C = E(P ^ F), F = C ^ F;  final part of r bytes:
//           out = in ^ E(F)[0..r), F = E(F) ^ F
//   cmCBC   block: C = E(P ^ F), F = C;      final part as cmCTS
//   cmCFB   per byte: out = in ^ E(F)[0]; F shifts left one byte and takes
//           the cipher byte (8-bit CFB)
//   cmOFB   per byte as cmCFB, but F takes E(F)[0] (8-bit OFB)
//   cmCTR   key stream E(counter); the counter is a 64-bit little-endian
//           number in bytes 0-7 of the block (the rest zero), advanced
//           before each key-stream block, so the first block is E(1)
//   cmECB   block: E(P); a final part is coded through the work block and
//           cannot be decoded
//   cmCTSMAC, cmCBCMAC, cmCFBMAC: run the chain without writing; the result
//           is Feedback(). Decoding runs the encoding.
//
// Copies: a keyed cipher can be cloned (Clone); the copy codes exactly as
// the original would from the same state. After Done both code the next
// buffer as a freshly keyed object does.
//
// Wiping: key schedules, blocks and digests are wiped (SecureFill) on
// Protect, on re-keying and on destruction.
//
// Threads: one thread per object; the class records and the algorithms'
// constant tables are shared read-only.
// Failure: ECipherException code 3 when coding with a cipher never keyed;
// the base exception for the not-implemented operations; a key longer than
// KeySize is cut without an error; Blowfish refuses an empty key
// (ECipherException code 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/StringList.h"

#include "db/core/ORVDecUtil.h"

enum TCipherMode : int {
  cmCTS = 0,
  cmCBC = 1,
  cmCFB = 2,
  cmOFB = 3,
  cmCTR = 4,
  cmECB = 5,
  cmCTSMAC = 6,
  cmCBCMAC = 7,
  cmCFBMAC = 8,
};

class ECipherException : public Exception {
 public:
  ECipherException(int errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

[[noreturn]] void RaiseCipherException(int errorCode, const std::string& msg);

class TCipher;
class THash;

// A class reference: what the class operations of a cipher or hash class
// answer, and how to make an instance.
struct TCipherClassInfo {
  const char* ClassName;
  int BufSize;   // block bytes
  int KeySize;   // maximum key bytes
  int UserSize;  // key schedule bytes
  std::unique_ptr<TCipher> (*Create)();
  const char* TestVectorMessage;
};
using TCipherClass = const TCipherClassInfo*;

struct THashClassInfo {
  const char* ClassName;
  int DigestKeySize;
  std::unique_ptr<THash> (*Create)();
  const char* TestVectorMessage;
};
using THashClass = const THashClassInfo*;

// A byte buffer that wipes itself when it is freed: key copies.
template <class T>
struct TWipingAllocator {
  using value_type = T;
  TWipingAllocator() = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TWipingAllocator<U>&) const { return true; }
};
using TSecureBytes = std::vector<std::uint8_t, TWipingAllocator<std::uint8_t>>;

class THash : public TProtection {
 public:
  ~THash() override;

  virtual THashClass ClassType() const = 0;
  virtual void Init() = 0;
  virtual void Calc(const void* data, std::int64_t dataSize) = 0;
  virtual void Done() = 0;
  // The digest bytes, DigestKeySize() of them.
  virtual std::uint8_t* DigestKey() = 0;
  int DigestKeySize() const { return ClassType()->DigestKeySize; }
  std::string DigestStr(int format = fmtDEFAULT);
  [[noreturn]] void TestVector() const;

  void CodeInit(TPAction action) override;
  void CodeDone(TPAction action) override;
  void CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) override;

  // Class operations: a temporary object of `cls` chained to `protection`
  // digests the data; the digest comes back in `format`.
  static std::string CalcBuffer(THashClass cls, const void* buffer, std::int64_t bufferSize,
                                std::shared_ptr<TProtection> protection = nullptr, int format = fmtDEFAULT);
  // A negative size digests the whole stream from its start.
  static std::string CalcStream(THashClass cls, TStream& stream, std::int64_t streamSize,
                                std::shared_ptr<TProtection> protection = nullptr, int format = fmtDEFAULT);
  static std::string CalcString(THashClass cls, std::string_view data,
                                std::shared_ptr<TProtection> protection = nullptr, int format = fmtDEFAULT);
  static std::string CalcFile(THashClass cls, const std::string& fileName,
                              std::shared_ptr<TProtection> protection = nullptr, int format = fmtDEFAULT);

 protected:
  explicit THash(std::shared_ptr<TProtection> protection) : TProtection(std::move(protection)) {}
};

class TCipher : public TProtection {
 public:
  ~TCipher() override;

  TCipherClass ClassType() const { return FClass; }
  // A copy of this cipher in its current state (key, vector, feedback,
  // counter); the copy shares the protection chain but not the hash object.
  virtual std::unique_ptr<TCipher> Clone() const = 0;

  static constexpr int kMaxBufSize = 24;

  // Keys the cipher with the first min(size, KeySize) bytes of `key`.
  // `iVector` (BufSize bytes) is the initial vector; none takes E(all 0xFF).
  virtual void Init(const void* key, int size, const void* iVector) = 0;
  // Keys the cipher from the hash of the password's bytes.
  void InitKey(std::string_view key, const void* iVector);
  // Keys the cipher with raw key bytes; returns the key's encryption in the
  // mode current at that point (the ZIP library's FEncryptionKey).
  TSecureBytes InitKey(std::span<const std::uint8_t> key, const void* iVector);
  // Returns the chaining value to the initial vector.
  virtual void Done();
  // Unkeys: clears both flags and wipes the blocks and the key schedule.
  virtual void Protect();

  void EncodeBuffer(const void* source, void* dest, std::int64_t dataSize);
  void DecodeBuffer(const void* source, void* dest, std::int64_t dataSize);

  // One block in place.
  virtual void Encode(void* data) = 0;
  virtual void Decode(void* data) = 0;
  // `count` consecutive blocks in place, as Encode on each; a cipher may
  // work on several at once (the ECB and counter paths use it).
  virtual void EncodeBlocks(std::uint8_t* data, std::size_t count);

 protected:
  // Encodes `count` whole blocks in the chain of cmCTS (`cts`) or cmCBC,
  // moving `feedback` on; `source` and `dest` may be the same buffer.
  virtual void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                           std::uint8_t* feedback, bool cts);
  // The inverse of EncodeChain.
  virtual void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                           std::uint8_t* feedback, bool cts);
  // Codes `count` whole blocks in cmCTR: XORs the key stream of the
  // counters after `counter` into `source`, writing `dest` (which may be
  // `source`), and moves `counter` on by `count`.
  virtual void CodeCounterBlocks(std::uint64_t& counter, const std::uint8_t* source, std::uint8_t* dest,
                                 std::size_t count);

 public:

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode mode) { FMode = mode; }
  THashClass HashClass() const { return FHashClass; }
  // nullptr selects DefaultHashClass(); the old hash object is released.
  void SetHashClass(THashClass value);
  // The hash object, made from HashClass() on first use.
  THash& GetHash();
  int KeySize() const { return ClassType()->KeySize; }
  int BufSize() const { return ClassType()->BufSize; }
  static int MaxKeySize(TCipherClass cls) { return cls->KeySize; }
  // Block size, maximum key size and key schedule size of a class.
  static void GetContext(TCipherClass cls, int& ABufSize, int& AKeySize, int& AUserSize) {
    ABufSize = cls->BufSize;
    AKeySize = cls->KeySize;
    AUserSize = cls->UserSize;
  }
  const std::uint8_t* Vector() const { return FVector; }
  const std::uint8_t* Feedback() const { return FFeedback; }
  bool HasHashKey() const { return GetFlag(0); }
  bool Initialized() const { return GetFlag(1); }
  bool GetFlag(int index) const { return (FFlags >> index) & 1u; }
  virtual void SetFlag(int index, bool value);
  [[noreturn]] void TestVector() const;
  [[noreturn]] void SelfTest() const;

  void CodeInit(TPAction action) override;
  void CodeDone(TPAction action) override;
  void CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) override;

 protected:
  TCipher(TCipherClass cls, std::shared_ptr<TProtection> protection);
  TCipher(const TCipher& other);

  // First and last steps of every Init: InitBegin unkeys and cuts the key
  // length; InitEnd sets the vector and the feedback and marks the cipher
  // initialised.
  int InitBegin(int size);
  virtual void InitEnd(const void* iVector);

  // The key schedule, UserSize bytes, 16-byte aligned; T is the concrete
  // cipher's schedule layout.
  template <class T>
  T* User() {
    static_assert(alignof(T) <= 16);
    return reinterpret_cast<T*>(FUser.get());
  }
  template <class T>
  const T* User() const {
    return reinterpret_cast<const T*>(FUser.get());
  }

 private:
  void CheckInitialized() const;
  void CodeCTR(const std::uint8_t* source, std::uint8_t* dest, std::int64_t size);
  void CodeBytes(const std::uint8_t* source, std::uint8_t* dest, std::int64_t size, bool decode);
  void EncodeFeedback();
  void ChainFinalPart(const std::uint8_t* source, std::uint8_t* dest, int rest);
  void ECBFinalPart(std::uint8_t* data, int rest);

  struct AlignedFree {
    void operator()(std::uint8_t* p) const;
  };

  TCipherClass FClass;
  TCipherMode FMode = cmCTS;
  std::shared_ptr<THash> FHash;
  THashClass FHashClass;
  std::uint32_t FFlags = 0;
  alignas(16) std::uint8_t FBuffer[kMaxBufSize];
  alignas(16) std::uint8_t FVector[kMaxBufSize];
  alignas(16) std::uint8_t FFeedback[kMaxBufSize];
  std::unique_ptr<std::uint8_t[], AlignedFree> FUser;
  int ctrMode_Position;
  alignas(16) std::uint8_t ctrMode_EncryptionBlock[kMaxBufSize];
  alignas(16) std::uint8_t ctrMode_Nonce[kMaxBufSize];
};

// The class of the hash that turns passwords into keys when none is chosen.
THashClass DefaultHashClass();

// The registry of cipher classes: one line "Name=Description" per class,
// the class record as the line's object. An empty name is the class name
// without everything up to the first "_" ("TCipher_Rijndael" gives
// "Rijndael"). Returns false for no class.
bool RegisterCipher(TCipherClass cipher, std::string name, const std::string& description);
TStringList& CipherList();

// ---- The ciphers -------------------------------------------------------

// AES: 16-byte blocks; keys of up to 16, 24 or 32 bytes run 10, 12 or 14
// rounds, a shorter key counting as zero-padded to that length.
class TCipher_Rijndael : public TCipher {
 public:
  explicit TCipher_Rijndael(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  // The ZIP library's form: keyed with the raw key (when not empty), no
  // chain and no actions; `encryptedKey`, when given, receives the key's
  // cmCTS encryption.
  TCipher_Rijndael(std::span<const std::uint8_t> key, TSecureBytes* encryptedKey);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_Rijndael>(*this); }
  void Init(const void* key, int size, const void* iVector) override;
  void Encode(void* data) override;
  void Decode(void* data) override;
  void EncodeBlocks(std::uint8_t* data, std::size_t count) override;
  int Rounds() const { return FRounds; }
  // Whether ciphers keyed from now on may use the processor's AES
  // instructions where present (the default); off, they use tables.
  static void SetProcessorInstructions(bool allowed);

 protected:
  void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count, std::uint8_t* feedback,
                   bool cts) override;
  void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count, std::uint8_t* feedback,
                   bool cts) override;
  void CodeCounterBlocks(std::uint64_t& counter, const std::uint8_t* source, std::uint8_t* dest,
                         std::size_t count) override;

 private:
  int FRounds = 0;
  bool FHardware = false;
};

class TCipher_Blowfish : public TCipher {
 public:
  explicit TCipher_Blowfish(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_Blowfish>(*this); }
  void Init(const void* key, int size, const void* iVector) override;
  void Encode(void* data) override;
  void Decode(void* data) override;
};

// DES; the key is zero-padded to 8 bytes, parity bits ignored.
class TCipher_1DES : public TCipher {
 public:
  explicit TCipher_1DES(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_1DES>(*this); }
  void Init(const void* key, int size, const void* iVector) override;
  void Encode(void* data) override;
  void Decode(void* data) override;

 protected:
  TCipher_1DES(TCipherClass cls, std::shared_ptr<TProtection> protection) : TCipher(cls, std::move(protection)) {}
};

// Triple DES, encrypt-decrypt-encrypt with K1, K2, K3 from the key
// zero-padded to 24 bytes: a 16-byte key leaves K3 all zero (not K1).
class TCipher_3DES : public TCipher_1DES {
 public:
  explicit TCipher_3DES(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_3DES>(*this); }
  void Init(const void* key, int size, const void* iVector) override;
  void Encode(void* data) override;
  void Decode(void* data) override;

 protected:
  TCipher_3DES(TCipherClass cls, std::shared_ptr<TProtection> protection) : TCipher_1DES(cls, std::move(protection)) {}
};

// Three triple-DES blocks in one 24-byte block, mixed between the DES
// layers by exchanging word 1 with word 2 and word 3 with word 4.
class TCipher_3TDES : public TCipher_3DES {
 public:
  explicit TCipher_3TDES(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_3TDES>(*this); }
  void Encode(void* data) override;
  void Decode(void* data) override;
};

// Twofish; the key length is rounded up to 16, 24 or 32 bytes with zeros.
class TCipher_Twofish : public TCipher {
 public:
  explicit TCipher_Twofish(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_Twofish>(*this); }
  void Init(const void* key, int size, const void* iVector) override;
  void Encode(void* data) override;
  void Decode(void* data) override;
};

// Square (8 rounds); the key is zero-padded to 16 bytes.
class TCipher_Square : public TCipher {
 public:
  explicit TCipher_Square(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr);
  static const TCipherClassInfo Class;
  std::unique_ptr<TCipher> Clone() const override { return std::make_unique<TCipher_Square>(*this); }
  void Init(const void* key, int size, const void* iVector) override;
  void Encode(void* data) override;
  void Decode(void* data) override;
};

// ---- The hashes ----------------------------------------------------------

// MD4 (RFC 1320); RIPEMD-128 and RIPEMD-256 share its buffer, count and
// padding. The length counts bytes in 64 bits.
class THash_MD4 : public THash {
 public:
  explicit THash_MD4(std::shared_ptr<TProtection> protection = nullptr);
  ~THash_MD4() override;
  static const THashClassInfo Class;
  THashClass ClassType() const override { return &Class; }
  void Init() override;
  void Calc(const void* data, std::int64_t dataSize) override;
  void Done() override;
  std::uint8_t* DigestKey() override { return reinterpret_cast<std::uint8_t*>(FDigest); }

 protected:
  virtual void Transform(const std::uint8_t* block);
  virtual void LoadState();

  std::uint64_t FCount = 0;
  std::uint8_t FBuffer[64];
  std::uint32_t FDigest[10];
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  explicit THash_RipeMD128(std::shared_ptr<TProtection> protection = nullptr);
  static const THashClassInfo Class;
  THashClass ClassType() const override { return &Class; }

 protected:
  void Transform(const std::uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  explicit THash_RipeMD256(std::shared_ptr<TProtection> protection = nullptr);
  static const THashClassInfo Class;
  THashClass ClassType() const override { return &Class; }

 protected:
  void Transform(const std::uint8_t* block) override;
  void LoadState() override;
};
