// The chaining modes against a composition over Crypto++'s ECB primitive,
// and the standard modes against `openssl enc`.
#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "db/core/ORVCipher.h"
#include "db/core/tests/CipherModeModel.h"
#include "db/core/tests/CipherTestUtil.h"
#include "platform/testing/TestSupport.h"

using namespace cipher_test;

namespace {

// Pairs one of our ciphers with a factory for the peer's block functions. keySize is in bytes and
// must suit both sides.
struct Peer {
  TCipherClass cls;
  int keySize;
  std::function<std::pair<BlockFn, BlockFn>(const Bytes& key)> make;
};

const TCipherMode kAllModes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmCTR, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC};

bool IsMac(TCipherMode m) { return m == cmCTSMAC || m == cmCBCMAC || m == cmCFBMAC; }

TEST(CipherModes, EveryModeAndLengthMatchesCompositionOverPeerECB) {
  const Peer peers[] = {
      {&TCipher_Rijndael::Class, 16, &CryptoPPBlocks<CryptoPP::AES>},
      {&TCipher_Blowfish::Class, 32, &CryptoPPBlocks<CryptoPP::Blowfish>},
  };
  std::mt19937 rng(3);
  for (const auto& peer : peers) {
    Bytes key = RandomBytes(rng, static_cast<std::size_t>(peer.keySize));
    // The peer is keyed once per cipher; the models below share these block functions and differ
    // only in their own chaining state.
    auto [e, d] = peer.make(key);
    const int b = peer.cls->BufSize;
    // Without a vector the cipher starts from E(all 0xFF).
    Bytes iv(static_cast<std::size_t>(b), 0xFF);
    // Enciphers the block in place, turning the 0xFF bytes into the starting vector that Keyed
    // gives when no vector is passed.
    e(iv.data());
    for (TCipherMode mode : kAllModes) {
      // Up to 100 bytes reaches six whole 16-byte blocks and a tail of 4, or twelve 8-byte blocks
      // and a tail of 4, and passes through each tail length on the way.
      for (int length = 0; length <= 100; ++length) {
        SCOPED_TRACE(std::string(peer.cls->ClassName) + " mode " + std::to_string(mode) + " length " +
                     std::to_string(length));
        Bytes plain = RandomBytes(rng, static_cast<std::size_t>(length));
        ModeModel model(b, e, d, iv);
        Bytes expected = model.Run(mode, plain, false);

        auto c = Keyed(peer.cls, key, mode);
        // Starts as zeros, so the MAC check below can tell that the output buffer was left alone.
        Bytes coded(plain.size());
        c->EncodeBuffer(plain.data(), coded.data(), length);
        if (IsMac(mode)) {
          EXPECT_EQ(ToHex(coded), ToHex(Bytes(plain.size(), 0))) << "MAC modes write nothing";
          // With no output to compare, the feedback block is the whole result of a MAC mode.
          EXPECT_EQ(ToHex(c->Feedback(), b), ToHex(model.f));
        } else {
          // A fatal check, because expected becomes the decoder's input below and a mismatch here
          // would only repeat itself there.
          ASSERT_EQ(ToHex(coded), ToHex(expected));
          EXPECT_EQ(ToHex(c->Feedback(), b), ToHex(model.f));
        }

        // Decoding: from the same starting state, in place. (Done would not
        // rewind the counter of cmCTR, so a fresh object decodes.)
        c = Keyed(peer.cls, key, mode);
        ModeModel back(b, e, d, iv);
        // A MAC mode has no coded text to undo, so its decode call is fed the plain bytes and
        // judged by its feedback.
        Bytes input = IsMac(mode) ? plain : expected;
        Bytes decoded = back.Run(mode, input, true);
        Bytes inPlace = input;
        c->DecodeBuffer(inPlace.data(), inPlace.data(), length);
        if (IsMac(mode)) {
          EXPECT_EQ(inPlace, input);
          EXPECT_EQ(ToHex(c->Feedback(), b), ToHex(back.f));
        } else {
          ASSERT_EQ(ToHex(inPlace), ToHex(decoded));
          // The short tail in cmECB is enciphered in both directions, so only whole-block lengths
          // such as 0, 16 or 32 come back to the plain text. The model's decoding is compared at
          // each length all the same.
          bool invertible = mode != cmECB || length % b == 0;
          if (invertible) {
            EXPECT_EQ(ToHex(inPlace), ToHex(plain));
          }
        }
      }
    }
  }
}

TEST(CipherModes, SplitCallsContinueTheChain) {
  std::mt19937 rng(4);
  Bytes key = RandomBytes(rng, 16);
  Bytes data = RandomBytes(rng, 100);
  for (TCipherMode mode : kAllModes) {
    // Splits that keep whole blocks in every call but the last, so that the
    // block modes continue one chain; byte modes take any split.
    bool byteMode = mode == cmCFB || mode == cmOFB || mode == cmCTR || mode == cmCFBMAC;
    // Each split adds up to 100 bytes. The last call of 68 carries four whole AES blocks and the
    // tail of 4, which must come last because it is handled apart from the block chain.
    std::vector<std::vector<int>> splits = {{16, 16, 68}, {32, 68}};
    // 5 + 11 + 1 + 83 = 100: the first call stops inside a block, the second ends exactly on the
    // edge at 16, and the third steps one byte past it.
    if (byteMode) splits.push_back({5, 11, 1, 83});
    for (const auto& split : splits) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      auto one = Keyed(&TCipher_Rijndael::Class, key, mode);
      auto parts = Keyed(&TCipher_Rijndael::Class, key, mode);
      Bytes a = data, b = data;
      one->EncodeBuffer(a.data(), a.data(), 100);
      int at = 0;
      for (int n : split) {
        parts->EncodeBuffer(b.data() + at, b.data() + at, n);
        at += n;
      }
      EXPECT_EQ(ToHex(a), ToHex(b));
      // Equal output alone would not show a difference in the state left for a next call, so the
      // feedback is compared as well.
      EXPECT_EQ(ToHex(one->Feedback(), 16), ToHex(parts->Feedback(), 16));
    }
  }
}

TEST(CipherModes, CounterModeCarriesIntoTheSecondByte) {
  auto c = Keyed(&TCipher_Rijndael::Class, Bytes(16, 7), cmCTR);
  // Enciphering zeros yields the bare key stream, which can be compared directly with enciphered
  // counter blocks. 256 blocks are the fewest that reach the first carry.
  Bytes zeros(256 * 16, 0);
  c->EncodeBuffer(zeros.data(), zeros.data(), static_cast<std::int64_t>(zeros.size()));
  CryptoPP::AES::Encryption peer(Bytes(16, 7).data(), 16);
  Bytes counter(16, 0);
  counter[1] = 1;  // block 256: bytes 00 01 00 ...
  Bytes expected(16);
  peer.ProcessBlock(counter.data(), expected.data());
  // Counting starts at 1, so the block at index 255 uses counter 256, the first value that needs
  // the second byte.
  EXPECT_EQ(ToHex(zeros.data() + 255 * 16, 16), ToHex(expected));
}

// Counter mode cut at every point: a first call of each length 0..100, the
// rest in a second call, then more than one batch of blocks in a third,
// against the key stream E(1), E(2), ... made over the peer's block
// function. AES runs with and without the processor's instructions;
// Blowfish (8-byte blocks) takes the framework's own path.
TEST(CipherModes, CounterModeSplitAtEveryLength) {
  struct Case {
    TCipherClass cls;
    int keySize;
    bool instructions;
    std::pair<BlockFn, BlockFn> (*make)(const Bytes&);
  };
  const Case cases[] = {
      {&TCipher_Rijndael::Class, 16, true, &CryptoPPBlocks<CryptoPP::AES>},
      {&TCipher_Rijndael::Class, 32, true, &CryptoPPBlocks<CryptoPP::AES>},
      {&TCipher_Rijndael::Class, 16, false, &CryptoPPBlocks<CryptoPP::AES>},
      {&TCipher_Blowfish::Class, 32, true, &CryptoPPBlocks<CryptoPP::Blowfish>},
  };
  std::mt19937 rng(5);
  for (const Case& k : cases) {
    // Set before the ciphers of this case are keyed, and left unchanged until the case is done.
    TCipher_Rijndael::SetProcessorInstructions(k.instructions);
    const Bytes key = RandomBytes(rng, static_cast<std::size_t>(k.keySize));
    const auto b = static_cast<std::size_t>(k.cls->BufSize);
    // For 8-byte blocks this is 665 bytes. The first two calls take at most 100 + 40, so at least
    // 525 bytes, or 65 whole blocks, remain for the third.
    const std::size_t total = 100 + 70 * b + 5;  // past one batch of 64 blocks
    const Bytes plain = RandomBytes(rng, total);
    Bytes expected = plain;
    auto encrypt = k.make(key).first;
    for (std::size_t at = 0; at < total; at += b) {
      Bytes counter(b, 0);
      // Block numbers count from 1, as the cipher's counter does: offset 0 uses 1, and offset 32
      // with 16-byte blocks uses 3.
      const std::uint64_t n = at / b + 1;
      // Writes n with its lowest byte first into the first 8 bytes. That fills an 8-byte block
      // entirely and leaves the upper half of a 16-byte block zero.
      for (int i = 0; i < 8; ++i) counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
      encrypt(counter.data());
      // The bound stops at total because the last block is a part block; its unused stream bytes
      // are dropped.
      for (std::size_t i = at; i < std::min(total, at + b); ++i) expected[i] ^= counter[i - at];
    }
    for (std::size_t first = 0; first <= 100; ++first) {
      SCOPED_TRACE(std::string(k.cls->ClassName) + " key " + std::to_string(k.keySize) +
                   (k.instructions ? "" : " tables") + " first call " + std::to_string(first));
      // Ranges over 0..40 and depends only on first. For example, first = 3 gives 21, one AES
      // block and 5 bytes more, so the second call also starts and ends inside a block.
      const std::size_t second = (first * 7) % 41;  // part blocks and whole ones
      auto c = Keyed(k.cls, key, cmCTR);
      Bytes coded(total);
      c->EncodeBuffer(plain.data(), coded.data(), static_cast<std::int64_t>(first));
      c->EncodeBuffer(plain.data() + first, coded.data() + first, static_cast<std::int64_t>(second));
      // A separate copy lets the third call run in place, while the first two write to a different
      // buffer.
      Bytes rest(plain.begin() + static_cast<std::ptrdiff_t>(first + second), plain.end());
      c->EncodeBuffer(rest.data(), rest.data(), static_cast<std::int64_t>(rest.size()));  // in place
      std::copy(rest.begin(), rest.end(), coded.begin() + static_cast<std::ptrdiff_t>(first + second));
      ASSERT_EQ(ToHex(coded), ToHex(expected));
      // Decoding is the same stream, cut elsewhere.
      auto d = Keyed(k.cls, key, cmCTR);
      Bytes back = coded;
      // The cut is now at total - first, so the long call comes first and the short one resumes in
      // the middle of the stream. first = 0 makes the second call empty.
      d->DecodeBuffer(back.data(), back.data(), static_cast<std::int64_t>(total - first));
      d->DecodeBuffer(back.data() + (total - first), back.data() + (total - first), static_cast<std::int64_t>(first));
      ASSERT_EQ(ToHex(back), ToHex(plain));
    }
  }
  // The switch is static and outlives this test, so it is turned back on for the tests that
  // follow.
  TCipher_Rijndael::SetProcessorInstructions(true);
}

TEST(CipherModes, ZeroLengthChangesNothing) {
  for (TCipherMode mode : kAllModes) {
    auto c = Keyed(&TCipher_Rijndael::Class, Bytes(16, 1), mode);
    // Copies the bytes rather than the pointer, since Feedback points at the cipher's live state
    // and would compare equal to itself.
    Bytes before(c->Feedback(), c->Feedback() + 16);
    // Gives the calls a valid address and a known value, so that a write despite the zero length
    // shows up.
    std::uint8_t byte = 0x42;
    c->EncodeBuffer(&byte, &byte, 0);
    c->DecodeBuffer(&byte, &byte, 0);
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(ToHex(c->Feedback(), 16), ToHex(before));
  }
}

// ---- openssl enc ------------------------------------------------------------

std::string TempPath(const char* name) {
  static kv58test::TempDir dir;  // removed when the test program ends
  return dir / name;
}

// Runs `openssl enc` on `data` and returns its output bytes.
Bytes OpenSSL(const std::string& cipher, const Bytes& key, const Bytes* iv, const Bytes& data, bool legacy) {
  std::string in = TempPath("ossl_in"), out = TempPath("ossl_out");
  {
    // The inner block closes the stream, and so flushes it, before openssl opens the file.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // Without -nopad openssl would add a padding block to the output in the block modes, which our
  // ciphers do not. The key is passed as hex with -K, so no password derivation takes place.
  std::string cmd = "openssl enc -" + cipher + " -nopad -nosalt -K " + ToHex(key);
  if (iv) cmd += " -iv " + ToHex(*iv);
  // OpenSSL 3 keeps single DES and Blowfish in the legacy provider. The default provider is named
  // too, because loading one explicitly stops it from being loaded by itself.
  if (legacy) cmd += " -provider legacy -provider default";
  cmd += " -in " + kv58test::ShellQuote(in) + " -out " + kv58test::ShellQuote(out) + " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes result((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  // Not fatal: the bytes read so far, perhaps none, still go back to the caller, whose comparison
  // then fails under its own trace.
  if (rc != 0) ADD_FAILURE() << "openssl failed: " << cmd;
  return result;
}

TEST(CipherModes, StandardModesAgainstOpenSSL) {
  struct {
    TCipherClass cls;
    const char* name;
    int keySize;
    bool legacy;
  } ciphers[] = {
      {&TCipher_Rijndael::Class, "aes-128", 16, false},
      {&TCipher_Rijndael::Class, "aes-256", 32, false},
      {&TCipher_1DES::Class, "des", 8, true},
      {&TCipher_Blowfish::Class, "bf", 16, true},
  };
  std::mt19937 rng(5);
  for (const auto& c : ciphers) {
    const int b = c.cls->BufSize;
    Bytes key = RandomBytes(rng, static_cast<std::size_t>(c.keySize));
    Bytes iv = RandomBytes(rng, static_cast<std::size_t>(b));
    // Five whole blocks, since cmECB and cmCBC are compared with padding turned off and openssl
    // refuses a part block there.
    Bytes data = RandomBytes(rng, static_cast<std::size_t>(b * 5));
    // The byte-wise mode accepts a length that is no multiple of either block size: 37 is two AES
    // blocks and 5 bytes.
    Bytes cfbData = RandomBytes(rng, 37);
    struct {
      TCipherMode mode;
      std::string suffix;
      // Refers to data or cfbData above, which live until the end of this cipher's pass.
      const Bytes& input;
    } modes[] = {{cmECB, "-ecb", data}, {cmCBC, "-cbc", data}, {cmCFB, "-cfb8", cfbData}};
    for (const auto& m : modes) {
      if (m.mode == cmCFB && c.cls == &TCipher_Blowfish::Class) continue;  // openssl has no bf-cfb8
      SCOPED_TRACE(std::string(c.name) + m.suffix);
      auto ours = Keyed(c.cls, key, m.mode, &iv);
      Bytes coded = m.input;
      ours->EncodeBuffer(coded.data(), coded.data(), static_cast<std::int64_t>(coded.size()));
      // ECB takes no vector, so none is passed to openssl in that mode, although ours was keyed
      // with one.
      EXPECT_EQ(ToHex(coded), ToHex(OpenSSL(c.name + m.suffix, key, m.mode == cmECB ? nullptr : &iv, m.input,
                                            c.legacy)));
    }
  }
}

}  // namespace
