/*
 * Pins the byte format of the cipher in TASecurity. An encoded array holds its start position in
 * the first byte, then one byte for each plain byte, taking the next key position each time and
 * going back to position 1 after the last. Texts add a second byte, the bytes per character,
 * before their UTF-16 data. SetStartPosition replaces the random choice of start, which makes
 * results repeatable.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/util/ASecurity.h"

namespace {

using Bytes = TASecurity::TBytes;
// Length of the default key; positions count from 1 to 68.
const int L = 68;

TEST(ASecurityTest, BytesRoundTripForEveryStartAndLength) {
  TASecurity cipher;
  for (int start : {1, 2, 34, L - 1}) {
    cipher.SetStartPosition([start](int) { return start; });
    // From start 1, 68 bytes just reach the last key position, and 69 wrap once.
    for (std::size_t length : {1u, 2u, 67u, 68u, 69u, 200u}) {
      Bytes plain(length);
      for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + start);
      Bytes enc, dec;
      cipher.EncBytes(plain, enc);
      ASSERT_EQ(length + 1, enc.size());
      EXPECT_EQ(start, enc[0]);
      cipher.DecBytes(enc, dec);
      EXPECT_EQ(plain, dec) << "start " << start << " length " << length;
    }
  }
}

TEST(ASecurityTest, KnownAnswerAndWrapOfTheKeyPosition) {
  // With s = L-1 the second byte uses position L and the third wraps to
  // position 1.
  TASecurity cipher;
  cipher.SetStartPosition([](int) { return L - 1; });
  Bytes enc;
  cipher.EncBytes({0, 0, 0}, enc);
  const std::string key = TASecurity::DefaultKey;
  // For a zero plain byte the cipher byte is the position plus the key character there, cut to 8
  // bits. Position 67 is key[66], as the string counts from 0.
  EXPECT_EQ((Bytes{L - 1, static_cast<std::uint8_t>(67 + key[66]), static_cast<std::uint8_t>(68 + key[67]),
                   static_cast<std::uint8_t>(1 + key[0])}),
            enc);
}

TEST(ASecurityTest, RandomStartsDiffer) {
  TASecurity cipher;
  Bytes plain(50, 'x'), first, second;
  int same = 0;
  for (int i = 0; i < 5; ++i) {
    cipher.EncBytes(plain, first);
    cipher.EncBytes(plain, second);
    ASSERT_GE(first[0], 1);
    ASSERT_LT(first[0], L);
    if (first == second) ++same;
  }
  // Two equal starts can come up by chance, so the test fails only if all five pairs match.
  EXPECT_LT(same, 5);
}

TEST(ASecurityTest, MalformedCipherTextsGiveEmpty) {
  TASecurity cipher;
  // The byte already in out shows that a refused input clears the result.
  Bytes out{1};
  cipher.DecBytes({}, out);
  EXPECT_TRUE(out.empty());
  cipher.DecBytes({5}, out);
  EXPECT_TRUE(out.empty());
  cipher.DecBytes({0, 1, 2}, out);  // start position 0 is outside the key
  EXPECT_TRUE(out.empty());
  cipher.DecBytes({L + 1, 1, 2}, out);
  EXPECT_TRUE(out.empty());
  cipher.DecBytes({L, 1}, out);  // L itself is a valid position
  EXPECT_EQ(1u, out.size());

  std::u16string text = u"x";
  cipher.DecStr({3, 2}, text);
  EXPECT_TRUE(text.empty());
  text = u"x";
  cipher.DecStr({3, 1, 0, 0}, text);  // not 2 bytes per character
  EXPECT_TRUE(text.empty());
  text = u"x";
  cipher.DecStr({3, 2, 0, 0, 0}, text);  // odd length
  EXPECT_TRUE(text.empty());
}

TEST(ASecurityTest, StringRoundTripKeepsUtf16) {
  TASecurity cipher;
  const std::u16string text = u"Grüße \U0001F3B5 KV-58";
  Bytes enc;
  cipher.EncStr(text, enc);
  ASSERT_EQ(text.size() * 2 + 2, enc.size());
  EXPECT_EQ(2, enc[1]);
  std::u16string back;
  cipher.DecStr(enc, back);
  EXPECT_EQ(text, back);
  cipher.EncStr(u"", enc);
  EXPECT_TRUE(enc.empty());
}

TEST(ASecurityTest, InstancesAreCountedAndKeysChecked) {
  const int before = SecurityCount;
  {
    TASecurity a, b;
    EXPECT_EQ(before + 2, SecurityCount);
    EXPECT_THROW(a.SetKey(""), std::exception);
    a.SetKey("k");
    Bytes enc, dec;
    a.EncBytes({9, 8, 7}, enc);
    a.DecBytes(enc, dec);
    EXPECT_EQ((Bytes{9, 8, 7}), dec);
  }
  EXPECT_EQ(before, SecurityCount);
}

}  // namespace
