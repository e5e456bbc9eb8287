// Page encryption of every cipher and hash pair against a composition of
// Crypto++'s digest and block cipher, and golden pages that pin the stored
// format.
#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>
#include <gtest/gtest.h>

#include "db/core/ORVSecurity.h"
#include "db/core/tests/CipherModeModel.h"
#include "db/core/tests/CipherTestUtil.h"

using namespace cipher_test;

namespace {

// Hashes exactly password.size() bytes, with no terminator, and sizes the result from the hash
// object, so RIPEMD-128 yields 16 bytes and RIPEMD-256 yields 32.
template <class H>
Bytes PeerDigest(const std::string& password) {
  H h;
  Bytes out(h.DigestSize());
  h.CalculateDigest(out.data(), reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  return out;
}

// The peer's block functions of a pair, keyed from the password.
std::pair<BlockFn, BlockFn> PeerBlocks(TORVCryptoAlgorithm algorithm, const std::string& password) {
  // The pair's hash class decides the digest length, and the digest serves directly as key
  // material. That is why the 128 and 256 variants can share a case below: AES and Twofish take
  // their key size from the 16 or 32 bytes they are given.
  bool rmd256 = CryptoAlgorithmHash(algorithm) == &THash_RipeMD256::Class;
  Bytes digest = rmd256 ? PeerDigest<CryptoPP::RIPEMD256>(password) : PeerDigest<CryptoPP::RIPEMD128>(password);
  switch (algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return CryptoPPBlocks<CryptoPP::AES>(digest);
    case craDES_Single:
      // DES takes an 8-byte key, so only the first half of a 16-byte digest is used.
      return CryptoPPBlocks<CryptoPP::DES>(Bytes(digest.begin(), digest.begin() + 8));
    case craDES_Triple: {
      // Three DES blocks per 24-byte block, mixed between the layers;
      // the third key is all zero.
      auto e1 = std::make_shared<CryptoPP::DES::Encryption>(digest.data());
      auto d1 = std::make_shared<CryptoPP::DES::Decryption>(digest.data());
      auto e2 = std::make_shared<CryptoPP::DES::Encryption>(digest.data() + 8);
      auto d2 = std::make_shared<CryptoPP::DES::Decryption>(digest.data() + 8);
      Bytes zero(8, 0);
      auto e3 = std::make_shared<CryptoPP::DES::Encryption>(zero.data());
      auto d3 = std::make_shared<CryptoPP::DES::Decryption>(zero.data());
      // The returned function captures the vector by value, and its shared pointers keep the keyed
      // ciphers alive after PeerBlocks returns.
      auto layers = [](std::vector<std::shared_ptr<CryptoPP::BlockTransformation>> ts) {
        return [ts](std::uint8_t* p) {
          for (std::size_t l = 0; l < ts.size(); ++l) {
            if (l > 0) {
              // Seen as six 4-byte words, 0 1 2 3 4 5 becomes 0 2 1 4 3 5, which carries data
              // across the three DES blocks. The swap is its own inverse, so decryption can use
              // the same step.
              std::swap_ranges(p + 4, p + 8, p + 8);
              std::swap_ranges(p + 12, p + 16, p + 16);
            }
            for (int i = 0; i < 3; ++i) ts[l]->ProcessBlock(p + 8 * i);
          }
        };
      };
      // Encryption runs encrypt, decrypt, encrypt; the second list holds the inverse of each layer
      // in reverse order, so it undoes the first exactly.
      return {layers({e1, d2, e3}), layers({d3, e2, d1})};
    }
    case craBlowfish:
      return CryptoPPBlocks<CryptoPP::Blowfish>(digest);
    case craTwofish_128:
    case craTwofish_256:
      return CryptoPPBlocks<CryptoPP::Twofish>(digest);
    case craSquare:
      return CryptoPPBlocks<CryptoPP::Square>(digest);
  }
  return {};
}

const TORVCryptoAlgorithm kAll[] = {craRijndael_128, craRijndael_256, craDES_Single,  craDES_Triple,
                                    craBlowfish,     craTwofish_128,  craTwofish_256, craSquare};

TEST(PageEncryption, EveryPairEqualsDigestAndBlockCipherInTheChain) {
  std::mt19937 rng(12);
  for (TORVCryptoAlgorithm algorithm : kAll) {
    // The 100-character password is longer than RIPEMD's 64-byte input block, so the digest has to
    // run over more than one block.
    for (std::string password : {std::string("secret"), std::string(), std::string(100, 'p')}) {
      TORVPageCipher pages({password, algorithm});
      auto [e, d] = PeerBlocks(algorithm, password);
      const int b = CryptoAlgorithmCipher(algorithm)->BufSize;
      // Size 1 is shorter than any block, and 61 leaves a remainder for blocks of 8, 16 and 24
      // bytes. 4096 is whole for 8 and 16 but leaves 16 bytes over for 24 (170 * 24 = 4080); 4101
      // leaves a remainder for all three.
      for (int size : {1, 61, 4096, 4101}) {
        SCOPED_TRACE(std::string(CryptoAlgorithmNames[algorithm]) + " password \"" + password + "\" size " +
                     std::to_string(size));
        Bytes page = RandomBytes(rng, static_cast<std::size_t>(size));
        // The chain starts from a vector of one block filled with 0xFF, and a new model is built
        // for each size so no state carries over.
        ModeModel model(b, e, d, Bytes(static_cast<std::size_t>(b), 0xFF));
        Bytes expected = model.Run(cmCTS, page, false);
        Bytes coded = page;
        pages.Encrypt(coded.data(), size);
        ASSERT_EQ(ToHex(coded), ToHex(expected));
        // Every buffer starts from the same state.
        Bytes again = page;
        // Reuses the same cipher object on purpose: chain state left over from the first call
        // would make this result differ.
        pages.Encrypt(again.data(), size);
        EXPECT_EQ(again, coded);
        pages.Decrypt(coded.data(), size);
        EXPECT_EQ(ToHex(coded), ToHex(page));
      }
    }
  }
}

// The stored format: a 61-byte page (whole blocks and a final part) under
// the password "kv58" for each pair.
TEST(PageEncryption, GoldenPages) {
  // Indexed by the enumerator's value, not by position in kAll, so the strings must stay in enum
  // order. Each holds 122 hex digits for 61 bytes. A mismatch means the stored format has changed.
  const char* golden[] = {
      "1a46dbf7e9f8fdd37c58a81745d88cbb1c963bfce99ae39837da7c8971413409aede5e0a3cfd52f5a6535685e76b2347832c4179108f069e54eb7fbe20",
      "bf6ce1f2608429d26d9ad5acc652c7415d619d08e68f8eeaa1b13cbdf17756cb0f3e5cc081bbde20a59666801184cd419c6b0c14d56e06276e0cda04be",
      "937caef7d805f95cc890f56eface27d1e47b6747abe9900a8a5927e524e1ed9ff1a2a9566247c2816ebc768ddd39cae47318bad8814dcab4c4bc2bfa9a",
      "6d59efc2e4b59d832495028637310236d6311d93cf53a183ff428ecb9ddf902a3510eaecd209ac9002d56108cf62b59575f5da6d918069b542d03f0fde",
      "183b2d970a0720c13ebe2fd9f44f84ecb39f158dc6d9ab5d6cb794aac01aef0f5b766a38bc6eabc04a95e8b07a9f1f3a497cc4e66e3c149be1f4b32af9",
      "165e3fc7dd47b0468901b87f1effb671781c4d1517bf703b3bf8a24ea3be7e202e15ae6e685d3c76481ec3c633a4500f0544aa2c8590760416d14941e3",
      "b602d39a705ffea113a5c0569b063404f60637955291d7d7be9d24252c72297474d43590c9ea428f8106fc1c77c80c5a09a203c8756f5e5f7a934841cc",
      "8d5d622615ad5bb46340673a29a7996197625a6c79b2f3f35fe495912e72d268b0a81a3e4540f040088711c4d341b142018bdd7acdfd27a25055fbf445",
  };
  Bytes page(61);
  // The bytes run 3, 10, 17 and so on up to 255 at index 36, then wrap to 6 at index 37.
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (TORVCryptoAlgorithm algorithm : kAll) {
    SCOPED_TRACE(CryptoAlgorithmNames[algorithm]);
    Bytes coded = page;
    TORVPageCipher({"kv58", algorithm}).Encrypt(coded.data(), 61);
    EXPECT_EQ(ToHex(coded), golden[algorithm]);
  }
}

TEST(PageEncryption, WrongPasswordGivesGarbageWithoutError) {
  Bytes page(4096, 0x20);
  for (TORVCryptoAlgorithm algorithm : kAll) {
    Bytes coded = page;
    TORVPageCipher({"right", algorithm}).Encrypt(coded.data(), 4096);
    // Decrypt doesn't report a wrong password; it shows only in the content, so a caller has to
    // recognise a bad page itself.
    EXPECT_NO_THROW(TORVPageCipher({"wrong", algorithm}).Decrypt(coded.data(), 4096));
    EXPECT_NE(coded, page);
  }
  // 8 is one past the last index of the golden table, and an algorithm value out of range is
  // rejected while the cipher is being built, before any page is touched.
  EXPECT_THROW(TORVPageCipher({"x", static_cast<TORVCryptoAlgorithm>(8)}), std::out_of_range);
}

}  // namespace
