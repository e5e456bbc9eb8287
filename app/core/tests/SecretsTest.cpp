#include "app/core/Secrets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "SecretsForTests.gen.h"
#include "platform/testing/TestSupport.h"

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The objects of a static library without the archive's member headers:
// their sizes and dates are decimal text, where a short code such as
// "4711" stands by chance (a member of 3,847,112 bytes). Format: "!<arch>\n",
// then per member a 60-byte header (its size in decimal at byte 48, 10
// bytes) and the member, padded to an even length.
std::string ArchiveMembers(const std::string& archive) {
  if (archive.rfind("!<arch>\n", 0) != 0) return archive;
  std::string members;
  std::size_t pos = 8;
  while (pos + 60 <= archive.size()) {
    const std::size_t size = std::stoul(archive.substr(pos + 48, 10));
    members += archive.substr(pos + 60, size);
    pos += 60 + size + (size & 1);
  }
  return members;
}

TEST(Secrets, TheCheckTakesExactlyTheConfiguredTexts) {
  struct Case {
    const kv58::SecretHash& secret;
    std::string text;
  };
  for (const Case& c : {Case{cPassWord, cPassWordText}, Case{cCustPass, cCustPassText}}) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(kv58::SecretMatches(c.secret, c.text));
    // The whole text, case-sensitively, as typed or pasted.
    EXPECT_FALSE(kv58::SecretMatches(c.secret, c.text + "x"));
    EXPECT_FALSE(kv58::SecretMatches(c.secret, " " + c.text));
    EXPECT_FALSE(kv58::SecretMatches(c.secret, c.text + " "));
    EXPECT_FALSE(kv58::SecretMatches(c.secret, c.text.substr(0, c.text.size() - 1)));
    EXPECT_FALSE(kv58::SecretMatches(c.secret, ""));
    std::string otherCase = c.text;
    for (char& ch : otherCase) ch = static_cast<char>(std::isupper(ch) ? std::tolower(ch) : std::toupper(ch));
    if (otherCase != c.text) {
      EXPECT_FALSE(kv58::SecretMatches(c.secret, otherCase));
    }
  }
  // The two secrets are not each other's.
  EXPECT_FALSE(kv58::SecretMatches(cPassWord, cCustPassText));
  EXPECT_FALSE(kv58::SecretMatches(cCustPass, cPassWordText));
}

TEST(Secrets, TheStoredKeysAreWhatPythonDerives) {
  for (const auto* pair : {&cPassWord, &cCustPass}) {
    const std::string text = pair == &cPassWord ? cPassWordText : cCustPassText;
    const std::string expected = kv58test::Python(
        "import hashlib, sys\n"
        "print(hashlib.pbkdf2_hmac('sha1', bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]),"
        " int(sys.argv[3])).hex())\n",
        {Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
         Hex(pair->Salt.data(), pair->Salt.size()), std::to_string(pair->Iterations)});
    EXPECT_EQ(expected, Hex(pair->Key.data(), pair->Key.size()) + "\n");
  }
  // Each build draws its own salt, and the two secrets never share one.
  EXPECT_NE(cPassWord.Salt, cCustPass.Salt);
}

// The program's library, and the program once it checks the secrets, hold
// neither text: only the salted keys.
TEST(Secrets, TheBuiltCodeHoldsNeitherTextInClear) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer stores the names of its globals as text
  // (".Lubsan_data4711"), where a short code such as "4711" stands by chance;
  // the program that ships is built without it.
  GTEST_SKIP() << "sanitizer builds hold their globals' names as text";
#endif
  for (const char* file : {"libkv58_appcore.a", "../kv58mp3man"}) {
    const std::string bytes = ArchiveMembers(kv58test::ReadFile(file));
    ASSERT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(std::string::npos, bytes.find(cPassWordText)) << file;
    EXPECT_EQ(std::string::npos, bytes.find(cCustPassText)) << file;
  }
}

}  // namespace
