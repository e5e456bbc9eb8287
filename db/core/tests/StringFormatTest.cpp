// String formats: Base64 against Python's base64, the lookup by number and
// the messages.
#include <gtest/gtest.h>

#include <random>

#include "db/core/ORVDecUtilFormats.h"
#include "db/core/tests/CipherTestUtil.h"
#include "platform/rtl/tests/PythonOracle.h"

using namespace cipher_test;

namespace {

// Returns the text of the Exception that fn raises. A call that raises nothing yields "no
// exception", so a missing error shows up as a text mismatch in the caller's EXPECT_EQ; exceptions
// of other types pass through to the test runner.
std::string Message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

TEST(StringFormats, Base64AgainstPython) {
  // The fixed seed gives the same inputs on every run, so a failing length can be reproduced.
  std::mt19937 rng(11);
  std::vector<std::string> inputs;
  std::string script = "import base64\nfor h in [";
  // Lengths 0 to 70 cover the three remainders modulo 3, hence no pad, one pad and two. The
  // longest gives 96 digits, and since b64encode never wraps, the encoder must not break long
  // lines either.
  for (int length = 0; length <= 70; ++length) {
    Bytes b = RandomBytes(rng, static_cast<std::size_t>(length));
    inputs.emplace_back(b.begin(), b.end());
    script += "\"" + ToHex(b) + "\",";
  }
  script += "]: print(base64.b64encode(bytes.fromhex(h)).decode())";
  std::vector<std::string> expected = rtl_test::RunPython(script);
  // An assertion that stops the test, because the loop below indexes expected by the positions of
  // inputs. The empty input must still give an entry of its own.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("length " + std::to_string(i));
    std::string text = StrToFormat(inputs[i], fmtMIME64);
    EXPECT_EQ(text, expected[i]);
    EXPECT_EQ(ToHex(FormatToStr(text, fmtMIME64)), ToHex(inputs[i]));
    // Line breaks are skipped by the direct decoder without changing the
    // bytes.
    std::string wrapped;
    // Ten is not a multiple of four, so breaks also fall inside a group of four digits: a text of
    // 12 becomes 10 digits, a break, 2 digits and a break.
    for (std::size_t j = 0; j < text.size(); j += 10) wrapped += text.substr(j, 10) + "\r\n";
    EXPECT_EQ(ToHex(TStringFormat_MIME64::ToStr(wrapped)), ToHex(inputs[i]));
  }
}

TEST(StringFormats, Base64DecodingEdgeCases) {
  struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"QUJDRA==\r\n", "41424344"},  // no spurious zero bytes after a line break
      {"QUJD\r\nRA==", "41424344"},
      {"QQ", "41"},  // two digits without pads equal "QQ=="
      {"QQ==", "41"},
      {"QUI", "4142"},
      {"Q", ""},  // a lone digit holds less than a byte
      {"QU JD", "414243"},
      {"QQ==QUJD", "41"},  // the pad ends the data
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToHex(TStringFormat_MIME64::ToStr(c.text)), c.hex);
  }
  EXPECT_EQ(ToHex(FormatToStr("QQ", fmtMIME64)), ToHex(FormatToStr("QQ==", fmtMIME64)));
  // A negative length reads up to the first zero byte.
  EXPECT_EQ(TStringFormat_MIME64::ToStr("QUJD\0QUJD", -1), "ABC");
}

TEST(StringFormats, LookupAndMessages) {
  // Comparing addresses shows that the lookup hands out the registered object itself, not a copy.
  EXPECT_EQ(StringFormat(fmtDEFAULT), &TStringFormat_MIME64::Class);
  EXPECT_EQ(StringFormat(4196)->Name(), "MIME Base 64");
  EXPECT_EQ(StringFormat(fmtCOPY)->Name(), "copy Input to Output");
  EXPECT_EQ(StringFormat(fmtHEXL)->Name(), "Hexadecimal lowercase");
  EXPECT_EQ(StringFormat(fmtXX)->Name(), "XX Coding");
  EXPECT_EQ(StringFormat(12345), nullptr);
  EXPECT_EQ(GetShortClassName(&TStringFormat_MIME64::Class), "MIME64");
  EXPECT_EQ(StrToFormat("abc", fmtDEFAULT), "YWJj");
  EXPECT_EQ(StrToFormat("abc", fmtNONE), "");
  // As with decoding, length -1 stops at the zero byte, so only "a" of the three bytes is copied.
  EXPECT_EQ(StrToFormat("a\0c", -1, fmtCOPY), "a");
  EXPECT_EQ(FormatToStr("", fmtMIME64), "");

  EXPECT_EQ(Message([] { StrToFormat("abc", 12345); }), "String Format \"12345\" not exists.");
  EXPECT_THROW(StrToFormat("abc", 12345), EStringFormat);
  // FormatToStr is stricter than ToStr: the line break here and the space in "QU JD" below are
  // skipped by the direct decoder but refused on this route.
  EXPECT_EQ(Message([] { FormatToStr("QUJD\r\n", fmtMIME64); }), "Input is not an valid MIME Base 64 Format.");
  EXPECT_THROW(FormatToStr("QU JD", fmtMIME64), EStringFormat);
  EXPECT_EQ(Message([] { StrToFormat("abc", fmtHEX); }), "Not Implemented 2");
  EXPECT_EQ(Message([] { StrToFormat("abc", fmtHEXL); }), "Not implemented 3");
  EXPECT_EQ(Message([] { FormatToStr("abc", fmtUU); }), "Not implemented 5");
  EXPECT_EQ(Message([] { FormatToStr("abc", fmtXX); }), "Not implemented 6");
  // Empty input returns before the "not implemented" error that "abc" raises above.
  EXPECT_EQ(TStringFormat_HEX::StrTo("", 0), "");
  // Positions count from zero: the 64 digits take 0 to 63, which puts the pad at 64. A character
  // outside the table gives -1.
  EXPECT_EQ(TableFind('=', TStringFormat_MIME64::CharTable(), 0), 64);
  EXPECT_EQ(TableFind('\n', TStringFormat_MIME64::CharTable(), 0), -1);
}

TEST(StringFormats, RegisteringReplacesByNumber) {
  // Both entries are static because the registry hands back the very pointers it was given, so
  // they must outlive this test.
  static const TStringFormatInfo ignored = {"TStringFormat_Ignored", fmtDEFAULT, &TStringFormat::Name,
                                            &TStringFormat::ToStr, &TStringFormat::StrTo, &TStringFormat::IsValid};
  static const TStringFormatInfo replacement = {"TStringFormat_Other", fmtUU, &TStringFormat::Name,
                                                &TStringFormat::ToStr, &TStringFormat::StrTo, &TStringFormat::IsValid};
  RegisterStringFormats({&ignored, &replacement});
  EXPECT_EQ(StringFormat(fmtUU), &replacement);
  // The replacement uses the base class functions, which pass the text through; with the UU entry
  // this call raises, as the previous test expects.
  EXPECT_EQ(FormatToStr("abc", fmtUU), "abc");
  // Puts the UU entry back, since the registry is shared with the other tests in the process.
  RegisterStringFormats({&TStringFormat_UU::Class});
  EXPECT_EQ(StringFormat(fmtUU), &TStringFormat_UU::Class);
}

}  // namespace
