// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 against the published vectors and
// against Python's hashlib and hmac on random inputs; the hash registry.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "zip/QBHash.h"
#include "zip/QBSHA1.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::Hex;

// The view does not own its bytes, so the string has to live until the call that takes the view
// returns; a temporary in the same expression does.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

template <class Digest>
std::string HexOf(const Digest& d) {
  return Hex(std::string(d.begin(), d.end()));
}

// Both compressions: the processor's SHA instructions (where present) and
// the portable code.
class QBSHA1Both : public testing::TestWithParam<bool> {
 protected:
  // The switch is not tied to one hash object, so TearDown turns the processor's instructions back
  // on for the tests that follow.
  void SetUp() override { zip::SetSha1ProcessorInstructions(GetParam()); }
  void TearDown() override { zip::SetSha1ProcessorInstructions(true); }
};
INSTANTIATE_TEST_SUITE_P(Compression, QBSHA1Both, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ProcessorInstructions" : "Portable");
                         });

TEST_P(QBSHA1Both, Fips180Vectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexOf(zip::Sha1Of(Bytes(c.message))), c.digest) << c.message.size();

  // A million "a", fed in uneven pieces so the partial block is exercised.
  zip::Sha1 sha;
  std::string a(1000000, 'a');
  std::size_t at = 0;
  // Sizes run 1, 4, 13, 40, 121, 364, 84 and so on. The remainder is at most 1008 and one is
  // added, so a piece is between 1 and 1009 bytes and the loop always moves on.
  for (std::size_t piece = 1; at < a.size(); piece = piece * 3 % 1009 + 1) {
    std::size_t n = std::min(piece, a.size() - at);
    sha.Update(Bytes(a.substr(at, n)));
    at += n;
  }
  EXPECT_EQ(HexOf(sha.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Final leaves a fresh hash behind.
  EXPECT_EQ(HexOf(sha.Final()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_P(QBSHA1Both, HmacRfc2202Vectors) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  // Keys of 80 bytes exceed SHA-1's 64-byte block, and HMAC replaces such a key with its hash
  // before padding it.
  struct Case {
    std::string key, data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexOf(zip::HmacSha1(Bytes(c.key), Bytes(c.data))), c.mac) << c.data;
}

struct Pbkdf2Case {
  std::string password, salt;
  uint32_t iterations;
  std::size_t length;
  const char* key;
};

// The temporary result lives until the full expression ends, so its data pointer is still valid
// while the string copies c.length bytes from it.
void ExpectPbkdf2(const Pbkdf2Case& c) {
  EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(
                                zip::Pbkdf2HmacSha1(c.password, Bytes(c.salt), c.iterations, c.length).data()),
                            c.length)),
            c.key)
      << c.iterations;
}

// The output blocks run as side-by-side chains, four at a time: 100 bytes
// take a group of four and one of one.
TEST_P(QBSHA1Both, Pbkdf2Rfc6070Vectors) {
  // SHA-1 gives 20 bytes a block, so 25 bytes need a second block cut to 5. The lengths 9 and 5
  // given with the strings keep the zero bytes inside password and salt, where a plain literal
  // would end.
  const Pbkdf2Case cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
      {"password", "salt", 4096, 100,
       "4b26e5f19ecd8cad1b1bff6b7839d8b12183b6332e463f6c4cd79401085b03dbc7e8b88f1447f8c33c8e087a29a3bfcd895eb6fbf381dcd9"
       "2caf12199a34037fc7834095ddfae0bca22a12c35ddbb672edad29634d66f8f9accbf9b267f969a34e7ea302"},
  };
  for (const Pbkdf2Case& c : cases) ExpectPbkdf2(c);
}

// Two to the power of 24 iterations take long, so the case runs once instead of for both
// compressions, in a suite whose name lets it be filtered out.
TEST(QBSHA1Slow, Pbkdf2Rfc6070SixteenMillionIterations) {
  ExpectPbkdf2({"password", "salt", 16777216, 20, "ee8b5fbd5898576167fd25b99fd19a2286c8d528"});
}

// Random messages (55, 56 and 64 bytes among them), keys (64 and 65 bytes among them), salts, iteration
// counts and lengths, and one password far beyond 32 KiB: Python's
// hashlib and hmac compute the same values.
TEST(QBSHA1, AgreesWithPythonOnRandomInputs) {
  // mt19937 yields the same sequence everywhere for a given seed, so a failure can be repeated.
  std::mt19937 random(58);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  std::ostringstream input, expected;
  for (int i = 0; i < 40; ++i) {
    // A key of 64 bytes fills the HMAC block exactly and is used as it is; 65 bytes is the first
    // length that gets hashed.
    std::size_t keyLength = i == 0 ? 64 : i == 1 ? 65 : random() % 150;
    // Messages of 55, 56 and 64 bytes: the pad just fits, spills, follows a full block.
    const std::size_t edges[] = {55, 56, 64};
    // The padding needs one marker byte and 8 bytes of length: 55 + 9 is 64 and fits one block,
    // while 56 + 9 is 65 and opens a second.
    std::size_t messageLength = i >= 3 && i < 6 ? edges[i - 3] : random() % 300;
    std::string key = bytes(keyLength), message = bytes(messageLength);
    std::string salt = bytes(random() % 40);
    std::string password = i == 2 ? bytes(40000) : bytes(random() % 100);
    // One is added because PBKDF2 is defined for counts and lengths from 1 up. Lengths reach 70
    // bytes, which is four blocks of 20 with the last one cut to 10.
    uint32_t iterations = 1 + random() % 40;
    std::size_t length = 1 + random() % 70;
    input << Hex(key) << ' ' << Hex(message) << ' ' << Hex(password) << ' ' << Hex(salt) << ' ' << iterations << ' '
          << length << '\n';
    std::vector<uint8_t> derived = zip::Pbkdf2HmacSha1(password, Bytes(salt), iterations, length);
    expected << HexOf(zip::Sha1Of(Bytes(message))) << ' ' << HexOf(zip::HmacSha1(Bytes(key), Bytes(message))) << ' '
             << HexOf(derived) << '\n';
  }
  ziptest::TempDir dir;
  ziptest::WriteFile(dir / "cases", input.str());
  // Fields are split at a single space, so an empty message or salt still comes through as an
  // empty field; splitting at runs of white space would lose it and shift the rest.
  std::string python = ziptest::Python(R"(
import sys, hashlib, hmac
for line in open(sys.argv[1]):
    k, m, p, s, c, n = line.split(" ")
    k, m, p, s = (bytes.fromhex(x) for x in (k, m, p, s))
    print(hashlib.sha1(m).hexdigest(), hmac.new(k, m, "sha1").hexdigest(),
          hashlib.pbkdf2_hmac("sha1", p, s, int(c), int(n)).hex())
)",
                                       {dir / "cases"});
  EXPECT_EQ(python, expected.str());
}

TEST(QBHashRegistry, LookupsAndRegistration) {
  // Names ignore case but not the hyphen. Numbers with no registered hash, negative ones included,
  // answer null.
  EXPECT_EQ(FindHash_by_Name("sha1"), &SHA1_Desc);
  EXPECT_EQ(FindHash_by_Name("Sha1"), &SHA1_Desc);
  EXPECT_EQ(FindHash_by_Name("SHA-1"), nullptr);
  EXPECT_EQ(FindHash_by_ID(_SHA1), &SHA1_Desc);
  EXPECT_EQ(FindHash_by_ID(_MD5), nullptr);
  EXPECT_EQ(FindHash_by_ID(9), nullptr);
  EXPECT_EQ(FindHash_by_ID(-1), nullptr);

  // A descriptor of the wrong size, or one naming another slot, is refused.
  THashDesc bad = SHA1_Desc;
  bad.HAlgNum = _MD5;
  bad.HDSize = 79;
  RegisterHash(_MD5, &bad);
  EXPECT_EQ(FindHash_by_ID(_MD5), nullptr);
  RegisterHash(_MD5, &SHA1_Desc);
  EXPECT_EQ(FindHash_by_ID(_MD5), nullptr);

  // kdf2's errors, and the derivation object on a given and a random salt.
  uint8_t out[4];
  EXPECT_EQ(kdf2(nullptr, "p", 1, "s", 1, 1, out, 4), kdf_err_nil_pointer);
  // A copy is altered, so the registered descriptor stays as it is.
  THashDesc noDigest = SHA1_Desc;
  noDigest.HDigestlen = 0;
  EXPECT_EQ(kdf2(&noDigest, "p", 1, "s", 1, 1, out, 4), kdf_err_digestlen);
  const uint8_t salt[4] = {'s', 'a', 'l', 't'};
  // Password, salt and iteration count equal those of the two-iteration vector above, so the same
  // 20 bytes must come out.
  TPBKDF2 given("password", 2, salt, 4);
  EXPECT_EQ(HexOf(given.GetKeyBytes(20)), "ea600e44311f192490414fa62d3027f05da0c066");
  // Here 16 is the length of a salt the object makes itself, so two objects built from equal
  // arguments still differ.
  TPBKDF2 a("password", 1, 16), b("password", 1, 16);
  EXPECT_EQ(a.GetSaltValue().size(), 16u);
  EXPECT_NE(a.GetSaltValue(), b.GetSaltValue());
  EXPECT_EQ(a.IterationCount(), 1u);
}

}  // namespace
