/*
 * Turns an algorithm number and a password into a keyed cipher, and codes buffers in place with
 * it. One switch pairs each algorithm with its cipher and hash class; both lookup functions and
 * the constructor read that switch, so they cannot disagree. The constructor keys a prototype
 * once, and every Encrypt or Decrypt codes with a fresh clone of it, so no call starts from the
 * chaining state another one left.
 */
#include "db/core/ORVSecurity.h"

#include <cstring>
#include <stdexcept>

// Indexed by the ordinal of TORVCryptoAlgorithm, so the order must follow that enumeration.
const char* const CryptoAlgorithmNames[8] = {"Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple",
                                             "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};

namespace {

struct Pair {
  TCipherClass cipher;
  THashClass hash;
};

Pair PairOf(TORVCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case craRijndael_128: return {&TCipher_Rijndael::Class, &THash_RipeMD128::Class};
    case craRijndael_256: return {&TCipher_Rijndael::Class, &THash_RipeMD256::Class};
    case craDES_Single: return {&TCipher_1DES::Class, &THash_RipeMD128::Class};
    case craDES_Triple: return {&TCipher_3TDES::Class, &THash_RipeMD128::Class};
    case craBlowfish: return {&TCipher_Blowfish::Class, &THash_RipeMD256::Class};
    case craTwofish_128: return {&TCipher_Twofish::Class, &THash_RipeMD128::Class};
    case craTwofish_256: return {&TCipher_Twofish::Class, &THash_RipeMD256::Class};
    case craSquare: return {&TCipher_Square::Class, &THash_RipeMD128::Class};
  }
  // Every enumerator returns above, so only a number cast to the enumeration gets here.
  throw std::out_of_range("unknown crypto algorithm " + std::to_string(static_cast<int>(algorithm)));
}

}  // namespace

TCipherClass CryptoAlgorithmCipher(TORVCryptoAlgorithm algorithm) { return PairOf(algorithm).cipher; }
THashClass CryptoAlgorithmHash(TORVCryptoAlgorithm algorithm) { return PairOf(algorithm).hash; }

TORVPageCipher::TORVPageCipher(const TORVPassword& password) {
  Pair pair = PairOf(password.CryptoAlgorithm);
  prototype_ = pair.cipher->Create();
  // Set before InitKey, which hashes the password with this class.
  prototype_->SetHashClass(pair.hash);
  std::uint8_t vector[TCipher::kMaxBufSize];
  std::memset(vector, 0xFF, sizeof vector);
  prototype_->InitKey(password.Password, vector);
}

void TORVPageCipher::Encrypt(void* buffer, std::int64_t size) const {
  std::unique_ptr<TCipher> cipher = prototype_->Clone();
  cipher->EncodeBuffer(buffer, buffer, size);
}

void TORVPageCipher::Decrypt(void* buffer, std::int64_t size) const {
  std::unique_ptr<TCipher> cipher = prototype_->Clone();
  cipher->DecodeBuffer(buffer, buffer, size);
}
