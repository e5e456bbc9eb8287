// The cipher and hash pairs a database can be encrypted with, and the page
// encryption built on them.
//
// Page encryption: the cipher of the pair is keyed with the first
// min(digest length, KeySize) bytes of the pair's hash (RIPEMD-128 or
// RIPEMD-256) of the password's bytes, the initial vector is BufSize bytes of
// 0xFF, and each buffer (any length) is coded in cmCTS from that same
// state. A wrong password decodes to garbage without an error; the storage
// engine notices it by its CRCs.
//
// Threads: a TORVPageCipher is keyed once and then read-only: Encrypt and
// Decrypt work on a copy of the keyed prototype, so any number of threads
// may call them at once.
// Failure: std::out_of_range for a value outside TORVCryptoAlgorithm.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/core/ORVCipher.h"

enum TORVCryptoAlgorithm : int {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7,
};

extern const char* const CryptoAlgorithmNames[8];

struct TORVPassword {
  std::string Password;
  TORVCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
};

// The cipher class and the key hash class of a pair.
TCipherClass CryptoAlgorithmCipher(TORVCryptoAlgorithm algorithm);
THashClass CryptoAlgorithmHash(TORVCryptoAlgorithm algorithm);

// One database's page cipher: keyed once, then coding buffers in place.
class TORVPageCipher {
 public:
  explicit TORVPageCipher(const TORVPassword& password);

  void Encrypt(void* buffer, std::int64_t size) const;
  void Decrypt(void* buffer, std::int64_t size) const;
  const TCipher& Prototype() const { return *prototype_; }

 private:
  std::unique_ptr<TCipher> prototype_;
};
