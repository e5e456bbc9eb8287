/*
 * Checks conversion between floating-point numbers, fixed-point currency and text. General
 * formatting is compared with Python's "%.15g" after its exponent has been rewritten; special
 * values, the other formats and parsing are compared with literals. Both directions read the
 * global FormatSettings, so each test first puts fixed settings in force, and one then changes the
 * decimal separator to see writing and reading follow it.
 */
#include "platform/rtl/FloatFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/tests/PythonOracle.h"

namespace {

// Python's "%.15g" decides digits and form; the class library writes the
// exponent as "E20" / "E-5".
TEST(FloatFormat, FloatToStrMatchesPythonGeneral) {
  rtl::ScopedFormatSettings fixed;
  // Several values sit where "%.15g" changes form: 1e14 is written out but 1e15 becomes "1E15",
  // and 0.0001 stays plain while 0.00001 becomes "1E-5".
  const std::vector<double> values = {
      0.1, 1, -1, 0.5, 1.0 / 3, 2.0 / 3, 100, 1e14, 1e15, 123456789012345, 1234567890123456,
      0.0001, 0.00001, 0.000123456, 1.5e-10, 1e20, -1e-300, 1.7976931348623157e308,
      4.9406564584124654e-324, 99999999999999.9, 999999999999999.4, 9.99999999999999e14,
      0.1 + 0.2, 12345.678, -0.00015, 255.255, 1e100 / 3};
  auto lines = rtl_test::RunPython(
      "for v in " + rtl_test::PythonList(values) + ":\n"
      "  s = \"%.15g\" % v\n"
      "  if \"e\" in s:\n"
      "    m, e = s.split(\"e\")\n"
      "    s = m + \"E\" + str(int(e))\n"
      "  print(s)\n");
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(FloatToStr(values[i]), lines[i]) << values[i];
}

TEST(FloatFormat, SpecialValuesSeparatorsAndFixedForms) {
  rtl::ScopedFormatSettings fixed;
  EXPECT_EQ(FloatToStr(0.0), "0");
  // Tested here and not against Python, which would print "-0".
  EXPECT_EQ(FloatToStr(-0.0), "0");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FloatToStr(std::nan("")), "NAN");
  EXPECT_EQ(FloatToStrF(1234.5678, ffFixed, 15, 2), "1234.57");
  EXPECT_EQ(FloatToStrF(1234.5678, ffNumber, 15, 1), "1,234.6");
  // Precision counts significant digits, so 4 gives "1.235"; the last argument is the number of
  // exponent digits.
  EXPECT_EQ(FloatToStrF(1234.5678, ffExponent, 4, 2), "1.235E+03");
  // 1e20 has more digits before the point than the precision of 15, so the fixed form gives way to
  // the exponent form.
  EXPECT_EQ(FloatToStrF(1e20, ffFixed, 15, 2), "1E20");
  EXPECT_EQ(FloatToStrF(-5, ffCurrency, 15, 2), "($5.00)");
  FormatSettings.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.5), "-1,5");
  EXPECT_EQ(FloatToStr(2.5e-7), "2,5E-7");
  EXPECT_EQ(StrToFloat("-1,5"), -1.5);
}

TEST(FloatFormat, CurrencyIsExact) {
  rtl::ScopedFormatSettings fixed;
  struct Case {
    int64_t scaled;
    const char* text;
  } cases[] = {{0, "0"},          {15000, "1.5"},     {-1, "-0.0001"}, {1000000, "100"},
               {123456789, "12345.6789"}, {INT64_MIN, "-922337203685477.5808"},
               {INT64_MAX, "922337203685477.5807"}};
  // The scaled value counts ten-thousandths: 15000 is 1.5. The two INT64 limits have 19 digits,
  // more than a double can hold, so they come out right only without a detour through floating
  // point.
  for (const Case& c : cases) EXPECT_EQ(CurrToStr(Currency::FromScaled(c.scaled)), c.text);
  EXPECT_EQ(StrToCurr("12.34567").Value, 123457);
  EXPECT_EQ(Currency::FromDouble(-0.00005).Value, -1);  // halves away from zero
  EXPECT_THROW(StrToCurr("1e20"), EConvertError);
  EXPECT_THROW(Currency::FromDouble(1e300), EOverflow);
}

TEST(FloatFormat, StrToFloatAcceptsNumbersOnly) {
  rtl::ScopedFormatSettings fixed;
  EXPECT_EQ(StrToFloat(" 1.5 "), 1.5);
  EXPECT_EQ(StrToFloat("+2e3"), 2000);
  EXPECT_EQ(StrToFloat(".5"), 0.5);
  // A number too small for a double becomes 0, while one too large, "1e999" below, is an error.
  EXPECT_EQ(StrToFloat("1e-400"), 0);
  for (const char* bad : {"", " ", "1.5x", "1,5", "inf", "nan", "0x10", "1e999", "--1", "+-1", "1 2"})
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
  // A value other than 0 shows that a failed conversion leaves the variable alone.
  double v = 7;
  EXPECT_FALSE(TryStrToFloat("x", v));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(StrToFloatDef("x", 3), 3);
}

}  // namespace
