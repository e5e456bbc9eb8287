/*
 * Checks Format and the settings it reads. Where a directive means the same as in C, the expected
 * text comes from snprintf through the Printf helper, over a grid of formats and values. Literals
 * cover what C lacks or does differently: argument indexes, grouped and currency numbers, default
 * precisions and widths counted in characters. Further tests check that a wrong or absent argument
 * throws, and that the C locale gives the fixed settings.
 */
#include "platform/rtl/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

namespace {

// glibc's printf is the oracle; our %x writes capitals, so it is held
// against %X.
template <typename T>
std::string Printf(std::string format, T value) {
  for (char& c : format)
    if (c == 'x') c = 'X';
  char buf[256];
  std::snprintf(buf, sizeof buf, format.c_str(), value);
  return buf;
}

TEST(Format, IntegersMatchPrintf) {
  rtl::ScopedFormatSettings fixed;
  const char* formats[] = {"%d", "%5d", "%-5d|", "%.5d", "%.2d", "%8.3d", "%-8.3d|", "%x", "%.4x", "%6x", "%u", "%.3u", "%1d"};
  const int values[] = {0, 7, -7, 42, -42, 123456, INT32_MAX, INT32_MIN};
  for (const char* f : formats)
    for (int v : values) {
      // C wants an unsigned argument for %x and %u. The cast keeps 32 bits, so Format must write
      // -7 as FFFFFFF9 and not widen it to 64 bits first.
      std::string expected = std::string(f).find('d') != std::string::npos
                                 ? Printf(f, v)
                                 : Printf(f, static_cast<unsigned>(v));
      EXPECT_EQ(Format(f, {v}), expected) << f << " " << v;
    }
  // Format takes the width from the argument's type, so one "%d" serves both sizes, while printf
  // needs the "ll" prefix.
  const int64_t wide[] = {0, INT64_MAX, INT64_MIN, -1, 1LL << 40};
  for (int64_t v : wide) {
    EXPECT_EQ(Format("%d", {v}), Printf("%lld", static_cast<long long>(v)));
    EXPECT_EQ(Format("%x", {v}), Printf("%llX", static_cast<unsigned long long>(v)));
    EXPECT_EQ(Format("%u", {v}), Printf("%llu", static_cast<unsigned long long>(v)));
  }
  EXPECT_EQ(Format("%u", {UINT64_MAX}), "18446744073709551615");
  // uint8_t is a character type in C++, yet it must print as a number; a plain char, as in the 'x'
  // case further down, prints as a character.
  EXPECT_EQ(Format("%d", {static_cast<uint8_t>(200)}), "200");
  EXPECT_EQ(Format("%d", {static_cast<int16_t>(-300)}), "-300");
}

TEST(Format, StringsAndFloatsMatchPrintf) {
  rtl::ScopedFormatSettings fixed;
  // The samples are ASCII because printf counts bytes where Format counts characters.
  for (const char* f : {"%s", "%8s", "%-8s|", "%.2s", "%8.2s", "%.0s"})
    for (const char* v : {"", "abc", "abcdefghij"}) EXPECT_EQ(Format(f, {v}), Printf(f, v)) << f << v;
  // Each format names its precision, since the defaults differ: C writes six decimals for a bare
  // "%f", Format writes two.
  for (const char* f : {"%.0f", "%.2f", "%10.3f", "%-10.1f|", "%.6f"})
    for (double v : {0.0, 1.5, -2.25, 0.125, 1234567.891, -0.0004, 1e15})
      EXPECT_EQ(Format(f, {v}), Printf(f, v)) << f << " " << v;
}

TEST(Format, ClassLibraryForms) {
  rtl::ScopedFormatSettings fixed;
  EXPECT_EQ(Format("%f", {1.0}), "1.00");  // two decimals by default
  EXPECT_EQ(Format("%e", {1.0}), "1.00000000000000E+000");
  // The precision counts all significant digits, so 3 gives "1.23"; C would write three decimals.
  EXPECT_EQ(Format("%.3e", {-12345.678}), "-1.23E+004");
  EXPECT_EQ(Format("%g", {1e20}), "1E20");
  EXPECT_EQ(Format("%g", {0.5}), "0.5");
  EXPECT_EQ(Format("%n", {1234567.891}), "1,234,567.89");
  EXPECT_EQ(Format("%m", {-1234.5}), "($1,234.50)");
  // An index also moves the position for what follows: after "%0:s" the plain "%s" takes argument
  // 1, "b", and "c" stays unused.
  EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b", "c"}), "b a b");
  // Each '*' uses up an argument before the value: 3 is the precision, 7 the number.
  EXPECT_EQ(Format("%.*d of %d", {3, 7, 120}), "007 of 120");
  EXPECT_EQ(Format("%*d|%-*d|", {4, 1, 3, 2}), "   1|2  |");
  EXPECT_EQ(Format("100%% %s", {'x'}), "100% x");
  EXPECT_EQ(Format("%s", {std::u16string(u"\u00e4\u00df")}), "\u00e4\u00df");
  // Widths and precisions of strings count characters, not bytes.
  EXPECT_EQ(Format("%4s|%.1s", {"\u00e4\u00f6", "\u00e4\u00f6"}), "  \u00e4\u00f6|\u00e4");
  EXPECT_EQ(Format("%X", {255}), "FF");  // types are case-insensitive
  EXPECT_EQ(Format("no directives", {1, 2}), "no directives");
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.ThousandSeparator = '.';
  // 1234.25 lies exactly halfway between two results and comes out with the even digit, 2.
  EXPECT_EQ(Format("%.1n", {-1234.25}), "-1.234,2");
}

TEST(Format, MismatchAndMissingArgumentsRaise) {
  struct Case {
    const char* format;
    std::vector<TVarRec> args;
  };
  // Types are not converted into each other: even "%f" refuses the integer 5. "%" and "%5" end
  // before a type letter, "%2:d" points past two arguments, and in "%.*s" the '*' meets a string
  // where it needs an integer.
  const Case cases[] = {
      {"%d", {"text"}}, {"%s", {5}},     {"%f", {5}},     {"%d", {1.5}},   {"%d %d", {1}},
      {"%s", {}},       {"%", {1}},      {"%5", {1}},     {"%q", {1}},     {"%*d", {"x", 1}},
      {"%2:d", {1, 2}}, {"%.*s", {"a"}}, {"%x", {2.0}},   {"%e", {"1"}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(Format(c.format, c.args), EConvertError) << c.format;
  }
  try {
    Format("%s has %d", {"x", "y"});
    // Reached only if Format did not throw.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%s has %d' invalid or incompatible with argument");
  }
}

}  // namespace

namespace {

TEST(FormatSettingsTest, CLocaleGivesTheFixedSettings) {
  rtl::ScopedFormatSettings saved;
  // Differs from the expected '.', so the check below fails if the locale is not applied.
  FormatSettings.DecimalSeparator = ',';
  const char* before = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string old = before ? before : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  InitFormatSettingsFromLocale();
  // The variable is put back for later tests in the process, and removed if it was absent before,
  // since an empty value is not the same as none.
  if (before) setenv("LC_ALL", old.c_str(), 1);
  else unsetenv("LC_ALL");
  TFormatSettings fixed = FixedFormatSettings();
  EXPECT_EQ(FormatSettings.DecimalSeparator, '.');
  EXPECT_EQ(FormatSettings.ShortDateFormat, fixed.ShortDateFormat);
  EXPECT_EQ(FormatSettings.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(FormatSettings.LongMonthNames[11], "December");
}

}  // namespace
