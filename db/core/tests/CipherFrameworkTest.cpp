// Keying, copying, wiping, the protection chain and the coding of streams,
// files and strings.
#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/ripemd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "db/core/ORVCipher.h"
#include "db/core/ORVCpuFeatures.h"
#include "db/core/tests/CipherTestUtil.h"
#include "platform/rtl/Stream.h"
#include "platform/testing/TestSupport.h"

using namespace cipher_test;

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream f(name, std::ios::binary);
  f << data;
}

// The cpuid answers match the flags the kernel reports for the processor.
TEST(CipherFramework, CpuFeaturesMatchTheKernelsFlags) {
  std::ifstream info("/proc/cpuinfo");
  std::string line, flags;
  while (std::getline(info, line))
    if (line.rfind("flags", 0) == 0) {
      flags = line.substr(line.find(':') + 1) + " ";
      break;
    }
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  auto has = [&](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
  const dbcore::TCpuFeatures& f = dbcore::CpuFeatures();
  EXPECT_EQ(f.Aes, has("aes"));
  EXPECT_EQ(f.Sse41, has("sse4_1"));
  EXPECT_EQ(f.Sha, has("sha_ni"));
}

TEST(CipherFramework, UninitialisedCipherRaisesCode3) {
  TCipher_Rijndael c;
  std::uint8_t buf[4] = {};
  for (auto call : {+[](TCipher& x, std::uint8_t* b) { x.EncodeBuffer(b, b, 4); },
                    +[](TCipher& x, std::uint8_t* b) { x.DecodeBuffer(b, b, 4); },
                    +[](TCipher& x, std::uint8_t*) { x.CodeInit(paEncode); }}) {
    try {
      call(c, buf);
      FAIL() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.ErrorCode, 3);
      EXPECT_EQ(e.Message(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
  }
  // Protect unkeys a keyed cipher again.
  c.Init("k", 1, nullptr);
  EXPECT_TRUE(c.Initialized());
  c.Protect();
  EXPECT_FALSE(c.Initialized());
  EXPECT_EQ(ToHex(c.Vector(), 16), std::string(32, 'f'));
  EXPECT_THROW(c.EncodeBuffer(buf, buf, 4), ECipherException);
}

// Encrypting one block with a key of the given length equals the peer's
// encryption with the key the framework is documented to use.
TEST(CipherFramework, KeyLengthsArePaddedOrCut) {
  std::mt19937 rng(6);
  auto check = [&](TCipherClass cls, const Bytes& key, const Bytes& effective, auto peer) {
    SCOPED_TRACE(std::string(cls->ClassName) + " key of " + std::to_string(key.size()));
    Bytes block = RandomBytes(rng, static_cast<std::size_t>(cls->BufSize)), expected(block.size());
    peer(effective, block, expected);
    auto c = Keyed(cls, key);
    c->Encode(block.data());
    EXPECT_EQ(ToHex(block), ToHex(expected));
  };
  auto aes = [](const Bytes& k, const Bytes& in, Bytes& out) {
    CryptoPP::AES::Encryption(k.data(), k.size()).ProcessBlock(in.data(), out.data());
  };
  auto padded = [](Bytes k, std::size_t n) {
    k.resize(n, 0);
    return k;
  };
  Bytes k40 = RandomBytes(rng, 40);
  for (std::size_t n : {1u, 15u, 16u, 17u, 20u, 24u, 25u, 32u}) {
    Bytes key(k40.begin(), k40.begin() + static_cast<long>(n));
    check(&TCipher_Rijndael::Class, key, padded(key, n <= 16 ? 16 : n <= 24 ? 24 : 32), aes);
  }
  check(&TCipher_Rijndael::Class, k40, padded(k40, 32), aes);  // cut to KeySize
  EXPECT_EQ(static_cast<TCipher_Rijndael&>(*Keyed(&TCipher_Rijndael::Class, Bytes(1, 9))).Rounds(), 10);
  EXPECT_EQ(static_cast<TCipher_Rijndael&>(*Keyed(&TCipher_Rijndael::Class, Bytes(20, 9))).Rounds(), 12);
  EXPECT_EQ(static_cast<TCipher_Rijndael&>(*Keyed(&TCipher_Rijndael::Class, Bytes(32, 9))).Rounds(), 14);

  // 3DES with 16 bytes: K3 is all zero, not K1.
  Bytes k16(k40.begin(), k40.begin() + 16);
  check(&TCipher_3DES::Class, k16, padded(k16, 24), [](const Bytes& k, const Bytes& in, Bytes& out) {
    CryptoPP::DES_EDE3::Encryption(k.data(), 24).ProcessBlock(in.data(), out.data());
  });
  // DES pads a short key with zeros.
  check(&TCipher_1DES::Class, Bytes(k40.begin(), k40.begin() + 5), padded(Bytes(k40.begin(), k40.begin() + 5), 8),
        [](const Bytes& k, const Bytes& in, Bytes& out) {
          CryptoPP::DES::Encryption(k.data()).ProcessBlock(in.data(), out.data());
        });
  // Blowfish takes the key bytes cyclically: one byte x is the key xxxx.
  check(&TCipher_Blowfish::Class, Bytes(1, 0x5A), Bytes(4, 0x5A), [](const Bytes& k, const Bytes& in, Bytes& out) {
    CryptoPP::Blowfish::Encryption(k.data(), k.size()).ProcessBlock(in.data(), out.data());
  });
  // Twofish rounds the length up with zeros.
  Bytes k20(k40.begin(), k40.begin() + 20), block(16, 3), a = block, b = block;
  Keyed(&TCipher_Twofish::Class, k20)->Encode(a.data());
  Keyed(&TCipher_Twofish::Class, padded(k20, 24))->Encode(b.data());
  EXPECT_EQ(ToHex(a), ToHex(b));
}

TEST(CipherFramework, BlowfishRefusesAnEmptyKey) {
  TCipher_Blowfish c;
  try {
    c.Init("", 0, nullptr);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.Message(), "TCipher_Blowfish needs a key of at least one byte.");
  }
  EXPECT_FALSE(c.Initialized());
}

// 3TDES: DES with K1 on each third, words 1<->2 and 3<->4 exchanged, DES
// decryption with K2, the exchange again, DES with K3.
TEST(CipherFramework, TripleTDesIsComposedOfDes) {
  std::mt19937 rng(7);
  Bytes key = RandomBytes(rng, 16), block = RandomBytes(rng, 24);
  Bytes k3(8, 0);
  CryptoPP::DES::Encryption e1(key.data()), e3(k3.data());
  CryptoPP::DES::Decryption d2(key.data() + 8);
  Bytes x = block;
  auto each = [&](CryptoPP::BlockTransformation& t) {
    for (int i = 0; i < 3; ++i) t.ProcessBlock(x.data() + 8 * i);
  };
  auto mix = [&] {
    std::swap_ranges(x.begin() + 4, x.begin() + 8, x.begin() + 8);
    std::swap_ranges(x.begin() + 12, x.begin() + 16, x.begin() + 16);
  };
  each(e1);
  mix();
  each(d2);
  mix();
  each(e3);
  auto c = Keyed(&TCipher_3TDES::Class, key);
  Bytes ours = block;
  c->Encode(ours.data());
  EXPECT_EQ(ToHex(ours), ToHex(x));
  c->Decode(ours.data());
  EXPECT_EQ(ToHex(ours), ToHex(block));
  // A change in one third changes all three.
  Bytes changed = block;
  changed[3] ^= 1;
  c->Encode(changed.data());
  for (int i = 0; i < 3; ++i) EXPECT_NE(ToHex(changed.data() + 8 * i, 8), ToHex(x.data() + 8 * i, 8));
}

// InitKey: the key is the first min(digest, KeySize) bytes of the hash of
// the password; the vector E(all 0xFF) unless one is given.
TEST(CipherFramework, PasswordKeyIsTheDigestPrefix) {
  for (THashClass hash : {&THash_RipeMD128::Class, &THash_RipeMD256::Class}) {
    for (std::string password : {std::string(), std::string("secret")}) {
      Bytes digest = Hex(Digest(hash, password));
      TCipher_Rijndael c;
      c.SetHashClass(hash);
      c.InitKey(password, nullptr);
      EXPECT_TRUE(c.HasHashKey());
      auto raw = Keyed(&TCipher_Rijndael::Class, digest);
      EXPECT_EQ(ToHex(c.Vector(), 16), ToHex(raw->Vector(), 16));
      Bytes a(16, 1), b(16, 1);
      c.Encode(a.data());
      raw->Encode(b.data());
      EXPECT_EQ(ToHex(a), ToHex(b));
    }
  }
  // The password constructor keys with the default hash, RIPEMD-256.
  TCipher_Rijndael byPassword("pw");
  EXPECT_EQ(byPassword.HashClass(), &THash_RipeMD256::Class);
  EXPECT_EQ(byPassword.Rounds(), 14);
}

// The ZIP library's form: raw key bytes, and the key's cmCTS encryption.
TEST(CipherFramework, RawKeyConstructorAndEncryptedKey) {
  std::mt19937 rng(8);
  Bytes key = RandomBytes(rng, 24), copy = key;
  TSecureBytes encrypted;
  TCipher_Rijndael c(std::span<const std::uint8_t>(key), &encrypted);
  EXPECT_EQ(key, copy);
  EXPECT_TRUE(c.Actions().Empty());
  EXPECT_EQ(c.Rounds(), 12);
  auto reference = Keyed(&TCipher_Rijndael::Class, key, cmCTS);
  Bytes expected = key;
  reference->EncodeBuffer(expected.data(), expected.data(), 24);
  EXPECT_EQ(ToHex(encrypted.data(), encrypted.size()), ToHex(expected));
  // Counter mode starts at 1 although the key was encrypted first.
  c.SetMode(cmCTR);
  Bytes zero(16, 0), one(16, 0);
  one[0] = 1;
  c.EncodeBuffer(zero.data(), zero.data(), 16);
  CryptoPP::AES::Encryption(key.data(), key.size()).ProcessBlock(one.data());
  EXPECT_EQ(ToHex(zero), ToHex(one));
}

// A copy of a keyed cipher, after Done, codes the next buffer exactly as a
// freshly keyed object.
TEST(CipherFramework, CopyAfterDoneCodesAsAFreshObject) {
  std::mt19937 rng(9);
  for (TCipherClass cls : {&TCipher_Rijndael::Class, &TCipher_Blowfish::Class, &TCipher_1DES::Class,
                           &TCipher_3TDES::Class, &TCipher_Twofish::Class, &TCipher_Square::Class}) {
    SCOPED_TRACE(cls->ClassName);
    auto proto = cls->Create();
    proto->InitKey("password", nullptr);
    Bytes data = RandomBytes(rng, 77), first = data;
    proto->EncodeBuffer(first.data(), first.data(), 77);  // moves the chain on
    auto copy = proto->Clone();
    copy->Done();
    auto fresh = cls->Create();
    fresh->InitKey("password", nullptr);
    Bytes a = data, b = data;
    copy->EncodeBuffer(a.data(), a.data(), 77);
    fresh->EncodeBuffer(b.data(), b.data(), 77);
    EXPECT_EQ(ToHex(a), ToHex(b));
    EXPECT_EQ(ToHex(first), ToHex(b));
    // The prototype is untouched by the copy's work.
    proto->Done();
    Bytes c = data;
    proto->EncodeBuffer(c.data(), c.data(), 77);
    EXPECT_EQ(ToHex(c), ToHex(b));
  }
}

// A protection that adds a constant to every byte, to see the chain order.
class AddProtection : public TProtection {
 public:
  explicit AddProtection(std::uint8_t k, std::shared_ptr<TProtection> next = nullptr)
      : TProtection(std::move(next)), k_(k) {}
  void CodeBuf(void* buffer, std::int64_t size, TPAction action) override {
    auto* p = static_cast<std::uint8_t*>(buffer);
    if (action == paDecode) {
      for (std::int64_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(p[i] - k_);
      TProtection::CodeBuf(buffer, size, action);
    } else {
      TProtection::CodeBuf(buffer, size, action);
      for (std::int64_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(p[i] + k_);
    }
  }

 private:
  std::uint8_t k_;
};

TEST(CipherFramework, ChainRefusesACircleAndKeepsTheOldLink) {
  auto a = std::make_shared<AddProtection>(1);
  auto b = std::make_shared<AddProtection>(2, a);
  auto c = std::make_shared<AddProtection>(3, b);
  try {
    a->SetProtection(c);
    FAIL() << "no exception";
  } catch (const EProtection& e) {
    EXPECT_EQ(e.Message(), "Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_EQ(a->GetProtection(), nullptr);
  EXPECT_THROW(a->SetProtection(a), EProtection);
  EXPECT_THROW(b->SetProtection(b), EProtection);
  EXPECT_EQ(b->GetProtection(), a);
}

TEST(CipherFramework, ChainedCipherCodesBuffersStreamsAndStrings) {
  auto inner = std::make_shared<TCipher_Blowfish>("inner");
  TCipher_Twofish outer("outer", inner);
  std::string text = "The quick brown fox jumps over the lazy dog, twice over: 0123456789";
  // Encoding runs the inner protection first; decoding unwinds the chain.
  std::string coded = outer.CodeString(text, paEncode, fmtMIME64);
  std::string manual = text;
  TCipher_Blowfish i2("inner");
  TCipher_Twofish o2("outer");
  i2.EncodeBuffer(manual.data(), manual.data(), static_cast<std::int64_t>(manual.size()));
  o2.EncodeBuffer(manual.data(), manual.data(), static_cast<std::int64_t>(manual.size()));
  EXPECT_EQ(coded, TStringFormat_MIME64::StrTo(manual));
  EXPECT_EQ(outer.CodeString(coded, paDecode, fmtMIME64), text);
  EXPECT_EQ(outer.CodeString("", paEncode, fmtMIME64), "");

  // Streams of more than one 4096-byte piece, in place and from the middle.
  std::mt19937 rng(10);
  Bytes data = RandomBytes(rng, 10000);
  TMemoryStream s;
  s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  outer.CodeStream(&s, nullptr, -1, paEncode);
  Bytes whole = data;
  outer.CodeBuffer(whole.data(), static_cast<std::int64_t>(whole.size()), paEncode);
  EXPECT_EQ(ToHex(s.Memory(), 10000), ToHex(whole));
  outer.CodeStream(&s, nullptr, -1, paDecode);
  EXPECT_EQ(ToHex(s.Memory(), 10000), ToHex(data));
}

TEST(CipherFramework, CodeFileCodesInPlaceWhenBothNamesAreOneFile) {
  kv58test::TempDir scratch;
  std::string src = scratch / "cf_src";
  std::string dst = scratch / "cf_dst";
  std::string link = scratch / "CF_SRC_LINK";
  std::string text(5000, 'x');
  WriteFile(src, text);
  TCipher_Square c("key");
  c.CodeFile(src, dst, paEncode);
  std::string coded = ReadFile(dst);
  EXPECT_EQ(coded.size(), text.size());
  EXPECT_NE(coded, text);
  EXPECT_EQ(ReadFile(src), text);
  // A second name of the same file (different in more than case) is coded
  // in place, never truncated by opening it as a new destination.
  ASSERT_EQ(::link(src.c_str(), link.c_str()), 0);
  c.CodeFile(src, link, paEncode);
  EXPECT_EQ(ReadFile(src), coded);
  c.CodeFile(link, "", paDecode);
  EXPECT_EQ(ReadFile(src), text);
  // A hash over the file, by name.
  EXPECT_EQ(THash::CalcFile(&THash_RipeMD128::Class, src, nullptr, fmtCOPY),
            THash::CalcString(&THash_RipeMD128::Class, text, nullptr, fmtCOPY));
  std::remove(src.c_str());
  std::remove(dst.c_str());
  std::remove(link.c_str());
}

TEST(CipherFramework, HashClassOperationsAndActions) {
  std::string text(9000, 'a');
  TStringStream stream(text);
  std::string expected = THash::CalcString(&THash_RipeMD256::Class, text, nullptr, fmtMIME64);
  EXPECT_EQ(THash::CalcStream(&THash_RipeMD256::Class, stream, -1, nullptr, fmtMIME64), expected);
  stream.SetPosition(100);
  EXPECT_EQ(THash::CalcStream(&THash_RipeMD256::Class, stream, 50, nullptr, fmtCOPY),
            THash::CalcString(&THash_RipeMD256::Class, text.substr(100, 50), nullptr, fmtCOPY));
  // Default format is Base64 of the digest.
  THash_RipeMD128 h;
  h.Calc("abc", 3);
  h.Done();
  EXPECT_EQ(ToHex(FormatToStr(h.DigestStr(), fmtMIME64)), "c14a12199c66e4ba84636b0f69144c77");
  // A hash's key stream decodes what it encoded.
  THash_MD4 stream1, stream2;
  Bytes data(100, 7), buf = data;
  stream1.CodeBuffer(buf.data(), 100, paEncode);
  EXPECT_NE(buf, data);
  stream2.CodeBuffer(buf.data(), 100, paDecode);
  EXPECT_EQ(buf, data);
  EXPECT_THROW(stream1.CodeBuffer(buf.data(), 100, paWipe), Exception);
}

TEST(CipherFramework, NotImplementedMessagesAndRegistry) {
  auto message = [](auto fn) {
    try {
      fn();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("no exception");
  };
  TCipher_3DES des3;
  TCipher_1DES des1;
  THash_RipeMD128 rmd;
  EXPECT_EQ(message([&] { des3.TestVector(); }), "TCipher_3DES.TestVector not implemented 24");
  EXPECT_EQ(message([&] { des1.TestVector(); }), "TCipher_1DES.TestVector not implemented");
  EXPECT_EQ(message([&] { rmd.TestVector(); }), "THash_RipeMD128.TestVector not implemented 30");
  EXPECT_EQ(message([&] { des1.SelfTest(); }), "Not implemented 14");
  EXPECT_EQ(message([&] { des1.Identity(); }), "Not implemented 13");
  des1.Init("12345678", 8, nullptr);
  EXPECT_EQ(message([&] { des1.CodeInit(paWipe); }), "Not implemented 12");

  EXPECT_EQ(CipherList().Strings(0), "Rijndael=");
  EXPECT_EQ(CipherList().Objects(0), &TCipher_Rijndael::Class);
  EXPECT_FALSE(RegisterCipher(nullptr, "x", "y"));
  EXPECT_TRUE(RegisterCipher(&TCipher_Square::Class, "  ", "Square cipher"));
  EXPECT_TRUE(RegisterCipher(&TCipher_Square::Class, " Sq ", "again"));
  int index = CipherList().IndexOfObject(&TCipher_Square::Class);
  ASSERT_GE(index, 0);
  EXPECT_EQ(CipherList().Strings(index), "Sq=again");
}

}  // namespace
