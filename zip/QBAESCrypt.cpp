/*
 * Turns a password and salt into AES and HMAC keys, codes a ZIP item's payload buffer by buffer
 * while authenticating it, and builds or reads the blocks around it. GenerateKey and
 * LoadFileStorageStartBlock both reach UpdateKeys once a salt is known, and it restarts the cipher
 * and the HMAC together. From then on buffers must arrive in payload order, because the running
 * HMAC carries over between calls. FinishCode closes that HMAC, so the end block or the corruption
 * check comes last, once per item.
 */
#include "zip/QBAESCrypt.h"

#include <cstring>

#include "db/core/ORVCipher.h"
#include "platform/rtl/Stream.h"

namespace {

void Wipe(std::vector<uint8_t>& bytes) {
  // Writing through volatile keeps the compiler from dropping these stores as dead, since the
  // bytes are not read again before clear().
  volatile uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

// `offset` is relative to the current position. On false, `into` still has its full size, with
// zeros after the bytes that did arrive.
bool ReadExactly(TStream& stream, int64_t offset, std::vector<uint8_t>& into, std::size_t size) {
  if (offset != 0) stream.Seek(offset, soFromCurrent);
  into.assign(size, 0);
  std::size_t done = 0;
  while (done < size) {
    // Read may deliver less than asked, so the loop goes on until `size` bytes are in or nothing
    // more comes.
    int64_t n = stream.Read(into.data() + done, static_cast<int64_t>(size - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TAESCryptoTransform::TAESCryptoTransform(int strength, uint16_t version, uint16_t actualCompressionMethod)
    : FPHash(FindHash_by_Name("SHA1")),
      FKeyLengthBytes(static_cast<uint16_t>(strength / 8)),
      FVersion(version),
      FActualCompressionMethod(actualCompressionMethod) {}

TAESCryptoTransform::~TAESCryptoTransform() { Reset(); }

int TAESCryptoTransform::StrengthBits(uint8_t strengthCode) {
  // Code 1 gives 64 + 64 = 128, code 3 gives 64 + 192 = 256.
  return strengthCode >= 1 && strengthCode <= 3 ? 64 + 64 * strengthCode : 0;
}

void TAESCryptoTransform::GenerateKey(const std::string& password) {
  FPassword = password;
  if (FTransformMode == Decryption) {
    // The key needs the item's salt; LoadFileStorageStartBlock derives it.
    if (!FSaltValue.empty()) UpdateKeys();
    return;
  }
  // This first generator only supplies the random salt; UpdateKeys replaces it with one built on
  // that salt, so both directions derive keys the same way.
  FKeyGenerator = std::make_unique<TPBKDF2>(FPassword, KeyIterations, SaltSize());
  FSaltValue = FKeyGenerator->GetSaltValue();
  UpdateKeys();
}

void TAESCryptoTransform::UpdateKeys() {
  FKeyGenerator = std::make_unique<TPBKDF2>(FPassword, KeyIterations, FSaltValue.data(), FSaltValue.size());
  const std::size_t l = FKeyLengthBytes;
  // With a 256-bit key l is 32, so 66 bytes are derived: 0-31 for AES, 32-63 for the HMAC, 64-65
  // for the verifier.
  std::vector<uint8_t> k = FKeyGenerator->GetKeyBytes(2 * l + VerifierSize);
  FEncryptionKey.assign(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(l));
  FHashKey.assign(k.begin() + static_cast<std::ptrdiff_t>(l), k.begin() + static_cast<std::ptrdiff_t>(2 * l));
  FDerivedVerifier.assign(k.begin() + static_cast<std::ptrdiff_t>(2 * l), k.end());
  // When decrypting, the stored verifier must stay as read, or CheckPassword would compare the
  // derived value with itself.
  if (FTransformMode == Encryption) FPasswordVerificationValue = FDerivedVerifier;
  Wipe(k);
  hmac_init(FHMAC_Context, FPHash, FHashKey.data(), FHashKey.size());
  FCryptor = std::make_unique<TCipher_Rijndael>(std::span<const uint8_t>(FEncryptionKey), nullptr);
  FCryptor->SetMode(cmCTR);
  FAuthenticationCode.clear();
}

bool TAESCryptoTransform::CheckPassword(const std::string& password) {
  if (FSaltValue.empty() || FPasswordVerificationValue.size() != VerifierSize) return false;
  // The current password's verifier is already derived, so the PBKDF2 iterations need not run
  // again.
  if (password == FPassword && FDerivedVerifier.size() == VerifierSize)
    return FDerivedVerifier == FPasswordVerificationValue;
  // Another password is tried on a local generator, which leaves the active keys and the running
  // HMAC untouched.
  TPBKDF2 generator(password, KeyIterations, FSaltValue.data(), FSaltValue.size());
  std::vector<uint8_t> k = generator.GetKeyBytes(2 * FKeyLengthBytes + VerifierSize);
  bool ok = std::memcmp(k.data() + 2 * FKeyLengthBytes, FPasswordVerificationValue.data(), VerifierSize) == 0;
  Wipe(k);
  return ok;
}

// Mode, key length and hash choice survive, so the transform can be used again, but keys must be
// derived anew before any non-empty buffer is coded.
void TAESCryptoTransform::Reset() {
  FPassword.assign(FPassword.size(), '\0');
  FPassword.clear();
  Wipe(FHashKey);
  Wipe(FEncryptionKey);
  Wipe(FPasswordVerificationValue);
  Wipe(FDerivedVerifier);
  FSaltValue.clear();
  FAuthenticationCode.clear();
  FKeyGenerator.reset();
  FCryptor.reset();
  std::memset(&FHMAC_Context, 0, sizeof FHMAC_Context);
}

std::size_t TAESCryptoTransform::EncryptBuffer(const uint8_t* input, std::size_t inputOffset, uint8_t* output,
                                               std::size_t outputOffset, std::size_t count) {
  if (count == 0) return 0;
  FCryptor->EncodeBuffer(input + inputOffset, output + outputOffset, static_cast<int64_t>(count));
  // The HMAC covers the encrypted bytes, so it runs after encoding here and before decoding in
  // DecryptBuffer; with input and output in the same place, the other order would hash plaintext.
  hmac_updateXL(FHMAC_Context, output + outputOffset, count);
  return count;
}

std::size_t TAESCryptoTransform::DecryptBuffer(const uint8_t* input, std::size_t inputOffset, uint8_t* output,
                                               std::size_t outputOffset, std::size_t count) {
  if (count == 0) return 0;
  hmac_updateXL(FHMAC_Context, input + inputOffset, count);
  FCryptor->DecodeBuffer(input + inputOffset, output + outputOffset, static_cast<int64_t>(count));
  return count;
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageStartBlock() const {
  std::vector<uint8_t> block = FSaltValue;
  block.insert(block.end(), FPasswordVerificationValue.begin(), FPasswordVerificationValue.end());
  return block;
}

bool TAESCryptoTransform::LoadFileStorageStartBlock(TStream& stream, int64_t offset) {
  std::vector<uint8_t> salt, verifier;
  // Both parts are read into locals first, so a short read leaves the salt, keys and verifier as
  // they were.
  if (!ReadExactly(stream, offset, salt, SaltSize()) || !ReadExactly(stream, 0, verifier, VerifierSize)) return false;
  FSaltValue = std::move(salt);
  UpdateKeys();
  // Set after UpdateKeys, which in Encryption mode overwrites this field with the derived
  // verifier.
  FPasswordVerificationValue = std::move(verifier);
  return true;
}

std::vector<uint8_t> TAESCryptoTransform::FinishCode() {
  THashDigest mac{};
  hmac_final(FHMAC_Context, mac);
  return std::vector<uint8_t>(mac.begin(), mac.begin() + AuthenticationCodeSize);
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageEndBlock() {
  FAuthenticationCode = FinishCode();
  return FAuthenticationCode;
}

bool TAESCryptoTransform::LoadFileStorageEndBlock(TStream& stream, int64_t offset) {
  return ReadExactly(stream, offset, FAuthenticationCode, AuthenticationCodeSize);
}

bool TAESCryptoTransform::IsDirItemCorrupted() {
  // With no code loaded the item counts as corrupted, and the HMAC is left open.
  if (FAuthenticationCode.size() != AuthenticationCodeSize) return true;
  std::vector<uint8_t> computed = FinishCode();
  uint8_t diff = 0;
  // Differences are gathered over all ten bytes without an early exit, so the loop's length does
  // not reveal where the first mismatch lies.
  for (std::size_t i = 0; i < AuthenticationCodeSize; ++i) diff |= static_cast<uint8_t>(computed[i] ^ FAuthenticationCode[i]);
  return diff != 0;
}

TQBExtraFieldDataBlock TAESCryptoTransform::GetExtraFieldData() const {
  TQBExtraFieldDataBlock block;
  block.headerID = 0x9901;
  block.data.resize(TQBAESencryptionExtraField::Size);
  zip::PutLE16(block.data.data(), FVersion);
  block.data[2] = 'A';
  block.data[3] = 'E';
  // The inverse of StrengthBits: 16, 24 and 32 key bytes give 1, 2 and 3.
  block.data[4] = static_cast<uint8_t>(FKeyLengthBytes / 8 - 1);
  zip::PutLE16(block.data.data() + 5, FActualCompressionMethod);
  return block;
}
