// The AES transform of encrypted ZIP items (the AE-2 layout, method 99).
//
// Item data: salt (8, 12 or 16 bytes for 128-, 192-, 256-bit keys), a
// 2-byte password verifier, the encrypted payload, a 10-byte
// authentication code. From the password and salt, PBKDF2-HMAC-SHA1 with
// 1,000 iterations derives 2L + 2 bytes (L the key length): the AES key,
// the HMAC-SHA1 key and the verifier. The payload is AES in counter mode
// (a little-endian block counter in bytes 0-7 of the counter block, bytes
// 8-15 zero, the first block E(1)); the code is the first 10 bytes of the
// HMAC-SHA1 of the encrypted payload. The central and local entries carry
// the extra field 0x9901: u16 vendor version (2), "AE", u8 strength (1, 2,
// 3), u16 method of the payload (0 or 8).
//
// A wrong password shows as a verifier mismatch (CheckPassword), one that
// passes the 2-byte verifier by chance, or altered data, as a code
// mismatch (IsDirItemCorrupted).
//
// Ownership: a transform owns its keys, cipher and HMAC state and wipes
// them when reset or destroyed. Threads: one thread per transform.
// Failure: GenerateKey raises EQBInternalError when the system gives no
// random bytes; loading from a stream answers false for a short read;
// nothing else throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/QBHash.h"
#include "zip/QBZipRecords.h"

class TStream;
class TCipher_Rijndael;

namespace zip {
// The method of an AES item in its records; the payload's own method is in
// the extra field.
constexpr uint16_t AesCompressionMethod = 99;
}  // namespace zip

enum TCryptoTransformMode { Encryption, Decryption };

class TQBCryptoTransform {
 public:
  virtual ~TQBCryptoTransform() = default;
  // Derives every key from `password`: encrypting, on a fresh random salt;
  // decrypting, on the loaded salt (before a salt is loaded the password
  // is only kept).
  virtual void GenerateKey(const std::string& password) = 0;
  // Whether `password` derives the stored verifier with the current salt.
  virtual bool CheckPassword(const std::string& password) = 0;
  virtual std::vector<uint8_t> GetKey() const = 0;
  virtual std::string GetPassword() const = 0;
  virtual void Initialize(TCryptoTransformMode mode) { FTransformMode = mode; }
  virtual void Reset() = 0;
  // Code `count` bytes from input[inputOffset] to output[outputOffset]
  // (the two may be the same bytes); answer `count`.
  virtual std::size_t DecryptBuffer(const uint8_t* input, std::size_t inputOffset, uint8_t* output,
                                    std::size_t outputOffset, std::size_t count) = 0;
  virtual std::size_t EncryptBuffer(const uint8_t* input, std::size_t inputOffset, uint8_t* output,
                                    std::size_t outputOffset, std::size_t count) = 0;
  // What precedes the payload, and loading it (false: the stream ended).
  virtual std::vector<uint8_t> GetFileStorageStartBlock() const = 0;
  virtual bool LoadFileStorageStartBlock(TStream& stream, int64_t offset) = 0;
  virtual std::size_t GetFileStorageStartBlockSize() const = 0;
  // What follows the payload; getting it ends the code of the payload.
  virtual std::vector<uint8_t> GetFileStorageEndBlock() = 0;
  virtual bool LoadFileStorageEndBlock(TStream& stream, int64_t offset) = 0;
  virtual std::size_t GetFileStorageEndBlockSize() const = 0;
  // Ends the code of the payload: true when it differs from the loaded one.
  virtual bool IsDirItemCorrupted() = 0;
  virtual TQBExtraFieldDataBlock GetExtraFieldData() const = 0;

 protected:
  TCryptoTransformMode FTransformMode = Encryption;
};

class TAESCryptoTransform : public TQBCryptoTransform {
 public:
  static constexpr uint32_t KeyIterations = 1000;
  static constexpr std::size_t VerifierSize = 2;
  static constexpr std::size_t AuthenticationCodeSize = 10;

  // `strength`: key bits, 128, 192 or 256; `actualCompressionMethod`: the
  // payload's method for the extra field.
  TAESCryptoTransform(int strength, uint16_t version, uint16_t actualCompressionMethod);
  ~TAESCryptoTransform() override;

  void GenerateKey(const std::string& password) override;
  bool CheckPassword(const std::string& password) override;
  std::vector<uint8_t> GetKey() const override { return FEncryptionKey; }
  std::string GetPassword() const override { return FPassword; }
  void Reset() override;
  std::size_t DecryptBuffer(const uint8_t* input, std::size_t inputOffset, uint8_t* output, std::size_t outputOffset,
                            std::size_t count) override;
  std::size_t EncryptBuffer(const uint8_t* input, std::size_t inputOffset, uint8_t* output, std::size_t outputOffset,
                            std::size_t count) override;
  std::vector<uint8_t> GetFileStorageStartBlock() const override;
  bool LoadFileStorageStartBlock(TStream& stream, int64_t offset) override;
  std::size_t GetFileStorageStartBlockSize() const override { return SaltSize() + VerifierSize; }
  std::vector<uint8_t> GetFileStorageEndBlock() override;
  bool LoadFileStorageEndBlock(TStream& stream, int64_t offset) override;
  std::size_t GetFileStorageEndBlockSize() const override { return AuthenticationCodeSize; }
  bool IsDirItemCorrupted() override;
  TQBExtraFieldDataBlock GetExtraFieldData() const override;

  std::size_t SaltSize() const { return FKeyLengthBytes / 2; }
  // The key bits of a strength code of the extra field (1, 2, 3), 0 for
  // another code.
  static int StrengthBits(uint8_t strengthCode);

 private:
  void UpdateKeys();
  std::vector<uint8_t> FinishCode();

  std::unique_ptr<TPBKDF2> FKeyGenerator;
  THMAC_Context FHMAC_Context{};
  PHashDesc FPHash;
  std::unique_ptr<TCipher_Rijndael> FCryptor;
  uint16_t FKeyLengthBytes;
  std::vector<uint8_t> FHashKey;
  std::vector<uint8_t> FEncryptionKey;
  std::vector<uint8_t> FPasswordVerificationValue;  // stored (read) or derived (written)
  std::vector<uint8_t> FDerivedVerifier;            // from FPassword and the salt
  std::vector<uint8_t> FSaltValue;
  std::vector<uint8_t> FAuthenticationCode;
  std::string FPassword;
  uint16_t FVersion;
  uint16_t FActualCompressionMethod;
};
