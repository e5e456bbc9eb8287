// The ciphers and hashes against their published test vectors and, on random
// keys and data, against Crypto++.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/md4.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>
#include <gtest/gtest.h>

#include "db/core/ORVCipher.h"
#include "db/core/tests/CipherTestUtil.h"

using namespace cipher_test;

namespace {

// One known answer as hex text. The length of the key text chooses the key size: 32 digits make a
// 16-byte key. The cipher text must be in lower case, since it is compared with the output of
// ToHex.
struct BlockVector {
  TCipherClass cls;
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(CipherVectors, PublishedBlockVectors) {
  const BlockVector vectors[] = {
      // FIPS-197 appendix C
      {&TCipher_Rijndael::Class, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {&TCipher_Rijndael::Class, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {&TCipher_Rijndael::Class, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // DES, "Now is t"
      {&TCipher_1DES::Class, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      // Blowfish, zero key and block
      {&TCipher_Blowfish::Class, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      // Twofish, zero key and block
      {&TCipher_Twofish::Class, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {&TCipher_Twofish::Class, "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      // Square
      {&TCipher_Square::Class, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7c3491d94994e70f0ec2e7a5ccb5a14f"},
      {&TCipher_Square::Class, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "3c00428f8abbc0b84f057cc19c26f8cf"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.cls->ClassName) + " key " + v.key);
    // Keyed defaults to cmECB without a vector; the mode plays no part in the Encode and Decode
    // calls on a single block below.
    auto c = Keyed(v.cls, Hex(v.key));
    Bytes block = Hex(v.plain);
    c->Encode(block.data());
    EXPECT_EQ(ToHex(block), v.cipher);
    // Decodes the block just produced, in place, so one buffer proves both directions.
    c->Decode(block.data());
    EXPECT_EQ(ToHex(block), v.plain);
  }
}

// Digests are lower-case hex to match ToHex. The 80-character input is longer than one 64-byte
// block, so the MD4 rows also cover a message that spans two.
TEST(CipherVectors, PublishedHashVectors) {
  struct {
    THashClass cls;
    const char* input;
    const char* digest;
  } vectors[] = {
      {&THash_MD4::Class, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {&THash_MD4::Class, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {&THash_MD4::Class, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {&THash_MD4::Class, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
      {&THash_RipeMD128::Class, "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {&THash_RipeMD128::Class, "a", "86be7afa339d0fc7cfc785e72f578d33"},
      {&THash_RipeMD128::Class, "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {&THash_RipeMD128::Class, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {&THash_RipeMD256::Class, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {&THash_RipeMD256::Class, "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {&THash_RipeMD256::Class, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {&THash_RipeMD256::Class, "message digest",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.cls->ClassName) + " \"" + v.input + "\"");
    EXPECT_EQ(Digest(v.cls, v.input), v.digest);
  }
}

// Encrypts one block with Crypto++'s primitive of the same name.
template <class E>
Bytes PeerEncrypt(const Bytes& key, const Bytes& block) {
  // The Crypto++ object is keyed in its constructor and lives for one call, so no state passes
  // from one trial to the next.
  E e(key.data(), key.size());
  Bytes out(block.size());
  e.ProcessBlock(block.data(), out.data());
  return out;
}

// Key sizes are in bytes, and each must be accepted by both our cipher and the peer, as the same
// key goes to both. The function pointer is a PeerEncrypt instance.
struct PeerCase {
  TCipherClass cls;
  std::vector<int> keySizes;
  Bytes (*peer)(const Bytes& key, const Bytes& block);
};

TEST(CipherVectors, RandomKeysAgainstCryptoPP) {
  // The Blowfish sizes run from its shortest key, 4 bytes, to its longest, 56. The sizes 5 and 7
  // are no multiple of the 4-byte words that the key schedule mixes in, so they exercise the wrap
  // around the key's end.
  const PeerCase cases[] = {
      {&TCipher_Rijndael::Class, {16, 24, 32}, &PeerEncrypt<CryptoPP::AES::Encryption>},
      {&TCipher_Blowfish::Class, {4, 5, 7, 8, 16, 32, 56}, &PeerEncrypt<CryptoPP::Blowfish::Encryption>},
      {&TCipher_1DES::Class, {8}, &PeerEncrypt<CryptoPP::DES::Encryption>},
      {&TCipher_3DES::Class, {24}, &PeerEncrypt<CryptoPP::DES_EDE3::Encryption>},
      {&TCipher_Twofish::Class, {16, 24, 32}, &PeerEncrypt<CryptoPP::Twofish::Encryption>},
      {&TCipher_Square::Class, {16}, &PeerEncrypt<CryptoPP::Square::Encryption>},
  };
  // A fixed seed gives the same keys and blocks on each run, so a failure can be repeated.
  std::mt19937 rng(1);
  for (const auto& c : cases) {
    for (int keySize : c.keySizes) {
      for (int trial = 0; trial < 20; ++trial) {
        Bytes key = RandomBytes(rng, static_cast<std::size_t>(keySize));
        Bytes block = RandomBytes(rng, static_cast<std::size_t>(c.cls->BufSize));
        SCOPED_TRACE(std::string(c.cls->ClassName) + " key " + ToHex(key) + " block " + ToHex(block));
        auto ours = Keyed(c.cls, key);
        Bytes coded = block;
        ours->Encode(coded.data());
        ASSERT_EQ(ToHex(coded), ToHex(c.peer(key, block)));
        // Starts from output already shown equal to the peer's, so a failure in the next check
        // points at decoding alone.
        ours->Decode(coded.data());
        ASSERT_EQ(ToHex(coded), ToHex(block));
      }
    }
  }
}

// The table code of AES, used where the processor has no AES instructions.
TEST(CipherVectors, AesTablesWithoutProcessorInstructions) {
  // Turned off before the first key is set; each trial also ends with it off, so the next one
  // starts from the same setting.
  TCipher_Rijndael::SetProcessorInstructions(false);
  std::mt19937 rng(13);
  for (int keySize : {16, 24, 32}) {
    for (int trial = 0; trial < 20; ++trial) {
      Bytes key = RandomBytes(rng, static_cast<std::size_t>(keySize)), data = RandomBytes(rng, 100);
      Bytes expected = data;
      CryptoPP::AES::Encryption peer(key.data(), key.size());
      // Enciphers the six whole blocks in place and leaves the last 4 of the 100 bytes plain.
      for (int i = 0; i + 16 <= 96; i += 16) peer.ProcessBlock(expected.data() + i);
      auto c = Keyed(&TCipher_Rijndael::Class, key, cmECB);
      Bytes coded = data;
      c->EncodeBuffer(coded.data(), coded.data(), 96);
      // Compares all 100 bytes although only 96 were passed, so a write past the given length
      // would show up in the last 4.
      ASSERT_EQ(ToHex(coded), ToHex(expected));
      c->DecodeBuffer(coded.data(), coded.data(), 96);
      ASSERT_EQ(ToHex(coded), ToHex(data));
      // The chain and the counter take the same tables.
      for (TCipherMode mode : {cmCTS, cmCTR}) {
        // The switch is set before each Keyed call, so the two objects are keyed under different
        // settings. The second call also leaves it off for the next trial.
        TCipher_Rijndael::SetProcessorInstructions(true);
        auto fast = Keyed(&TCipher_Rijndael::Class, key, mode);
        TCipher_Rijndael::SetProcessorInstructions(false);
        auto slow = Keyed(&TCipher_Rijndael::Class, key, mode);
        Bytes a = data, b = data;
        // 100 bytes are six blocks and a tail of 4, so the comparison covers the chain, the
        // counter and the handling of a part block.
        fast->EncodeBuffer(a.data(), a.data(), 100);
        slow->EncodeBuffer(b.data(), b.data(), 100);
        ASSERT_EQ(ToHex(a), ToHex(b));
      }
    }
  }
  // The setting is shared by the whole program, so the tests that follow get it back turned on.
  TCipher_Rijndael::SetProcessorInstructions(true);
}

template <class H>
std::string PeerDigest(const Bytes& data) {
  H h;
  // The buffer is sized by the hash itself, so the template serves both the 16-byte and the
  // 32-byte digests.
  Bytes out(h.DigestSize());
  h.CalculateDigest(out.data(), data.data(), data.size());
  return ToHex(out);
}

TEST(CipherVectors, HashesAgainstCryptoPPAroundBlockEdges) {
  struct {
    THashClass cls;
    std::string (*peer)(const Bytes&);
  } cases[] = {
      {&THash_MD4::Class, &PeerDigest<CryptoPP::Weak::MD4>},
      {&THash_RipeMD128::Class, &PeerDigest<CryptoPP::RIPEMD128>},
      {&THash_RipeMD256::Class, &PeerDigest<CryptoPP::RIPEMD256>},
  };
  std::mt19937 rng(2);
  for (const auto& c : cases) {
    // These hashes pad with at least one byte and an 8-byte length in 64-byte blocks. 55 bytes
    // just fit, as 55 + 1 + 8 = 64, while 56 need a second block; 119 and 120 form the same edge
    // one block later.
    for (int length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
      Bytes data = RandomBytes(rng, static_cast<std::size_t>(length));
      SCOPED_TRACE(std::string(c.cls->ClassName) + " length " + std::to_string(length));
      std::string expected = c.peer(data);
      auto h = c.cls->Create();
      // The order is Init, then Calc for the data, then Done; DigestKey is read only after Done.
      h->Init();
      h->Calc(data.data(), length);
      h->Done();
      EXPECT_EQ(ToHex(h->DigestKey(), static_cast<std::size_t>(h->DigestKeySize())), expected);
      // The same bytes in uneven pieces.
      h->Init();
      // Pieces of 7 do not line up with 64-byte blocks: the tenth covers bytes 63 to 69 and
      // crosses the edge. For length 0 the loop makes no Calc call at all, and the digest must
      // still be right.
      for (int i = 0; i < length; i += 7) h->Calc(data.data() + i, std::min(7, length - i));
      h->Done();
      EXPECT_EQ(ToHex(h->DigestKey(), static_cast<std::size_t>(h->DigestKeySize())), expected);
    }
  }
}

}  // namespace

namespace {

// Inputs of 512 MiB and more, where a 32-bit bit count would wrap.
TEST(HashLengthSlow, BitCountHas64Bits) {
  // 2^29 bytes are 2^32 bits. With 3 bytes more the count is 2^32 + 24, which would shrink to 24
  // in 32 bits and change the digest.
  const std::int64_t total = (std::int64_t{1} << 29) + 3;
  Bytes chunk(1 << 20);
  // The contents only need to be fixed and the same for both sides; the chunk is hashed again and
  // again so that the input never has to be in memory whole.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31);
  // Used straight after construction, without Init, so a new object must already be ready for
  // Calc.
  THash_RipeMD128 ours;
  CryptoPP::RIPEMD128 peer;
  for (std::int64_t done = 0; done < total;) {
    // The first 512 rounds take the full 1 MiB, the last one the remaining 3 bytes. The minimum is
    // taken in 64 bits, before narrowing to size_t.
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), total - done));
    ours.Calc(chunk.data(), static_cast<std::int64_t>(n));
    peer.Update(chunk.data(), n);
    done += static_cast<std::int64_t>(n);
  }
  ours.Done();
  Bytes expected(16);
  peer.Final(expected.data());
  EXPECT_EQ(ToHex(ours.DigestKey(), 16), ToHex(expected));
}

}  // namespace
