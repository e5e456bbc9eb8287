/*
 * Checks the conversions between single-byte code pages, UTF-8 and UTF-16, with Python's codecs
 * supplying the expected results for the byte tables and for UTF-8 validity. A test sends a short
 * script to the oracle, gets its printed lines back and compares them by position, so script and
 * C++ loop must run in the same order. Bytes travel as hex because control characters and invalid
 * UTF-8 would not survive as lines of text.
 */
#include "platform/rtl/CodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/tests/PythonOracle.h"

namespace {

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

// Python's codecs decode every byte of both code pages.
TEST(CodePage, AllBytesMatchPythonCodecs) {
  auto lines = rtl_test::RunPython(
      "for cp in (\"latin-1\", \"cp850\"):\n"
      "  for b in range(256):\n"
      "    print(bytes([b]).decode(cp).encode(\"utf-8\").hex())\n");
  ASSERT_EQ(lines.size(), 512u);
  // The index runs on across both pages, as Python prints 256 lines for latin-1 and then 256 for
  // cp850. Reordering either list breaks the pairing.
  int i = 0;
  for (rtl::CodePage page : {rtl::CodePage::Latin1, rtl::CodePage::Cp850}) {
    for (int b = 0; b < 256; ++b, ++i) {
      std::string byte(1, static_cast<char>(b));
      std::string utf8 = rtl::CodePageToUtf8(byte, page);
      EXPECT_EQ(Hex(utf8), lines[i]) << b;
      EXPECT_EQ(rtl::Utf16ToUtf8(rtl::CodePageToUtf16(byte, page)), utf8);
      // Starts as the opposite of the expected result, so a call that leaves the flag untouched
      // fails the test.
      bool exact = false;
      EXPECT_EQ(rtl::Utf8ToCodePage(utf8, page, &exact), byte) << b;
      EXPECT_TRUE(exact);
    }
  }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  bool exact = true;
  EXPECT_EQ(rtl::Utf8ToCodePage("a\u20ac\U0001F600b", rtl::CodePage::Latin1, &exact), "a??b");
  EXPECT_FALSE(exact);
  EXPECT_EQ(rtl::Utf8ToCodePage("\u00e9", rtl::CodePage::Cp850), "\x82");
}

// Python's strict UTF-8 decoder says which byte strings are valid.
TEST(CodePage, InvalidUtf8IsAnErrorAsPythonSays) {
  // Besides valid text these hold cut-off sequences, overlong forms (c0 80), an encoded surrogate
  // (ed a0 80) and a value above U+10FFFF (f4 90 80 80).
  const std::vector<std::string> samples = {
      "", "abc", "\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xc0\x80", "\xc1\xbf",
      "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80", "\xbf",
      "\xfe", "\xff", "a\xe2\x82", "\xf0\x9f\x98", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xe0\xa0\x80"};
  std::string list = "[";
  for (const auto& s : samples) list += "\"" + Hex(s) + "\",";
  auto lines = rtl_test::RunPython(
      "for h in " + list + "]:\n"
      "  try:\n"
      "    bytes.fromhex(h).decode(\"utf-8\"); print(1)\n"
      "  except UnicodeDecodeError:\n"
      "    print(0)\n");
  ASSERT_EQ(lines.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    bool valid = lines[i] == "1";
    EXPECT_EQ(rtl::IsValidUtf8(samples[i]), valid) << Hex(samples[i]);
    if (valid) {
      EXPECT_EQ(rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(samples[i])), samples[i]);
    } else {
      EXPECT_THROW(rtl::Utf8ToUtf16(samples[i]), EConvertError) << Hex(samples[i]);
    }
  }
  // Surrogates count only as a pair: here a high one has nothing after it, and below a low one has
  // no high one before it.
  EXPECT_THROW(rtl::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), EConvertError);
  EXPECT_THROW(rtl::Utf16ToUtf8(u"a\xDC00"), EConvertError);
}

TEST(CodePage, TruncateNeverSplitsACharacter) {
  const std::string s = "a\u00e4\u20ac\U0001F600";  // 1 + 2 + 3 + 4 bytes
  // Indexed by the byte limit n. Characters end at bytes 1, 3, 6 and 10, so a limit of 5 falls
  // inside the euro sign and gives back 3 bytes.
  const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t n = 0; n < 12; ++n) EXPECT_EQ(rtl::Utf8Truncate(s, n).size(), expected[n]) << n;
  EXPECT_EQ(rtl::Utf8Truncate("ab\xff\xfe", 3), "ab\xff");  // invalid bytes count singly
  EXPECT_EQ(rtl::Utf8Length(s), 4u);
  // Lenient decoding keeps invalid bytes and gives them back unchanged.
  std::string odd = "x\xc3(\xff";
  std::string back;
  for (size_t pos = 0; pos < odd.size();) rtl::AppendUtf8(back, rtl::NextCodePoint(odd, pos));
  EXPECT_EQ(back, odd);
}

}  // namespace
