/*
 * Checks the variant type: which type code each value gets, how values convert, how arrays behave
 * and how two variants compare. Conversions either give a value in the range of the target or
 * raise EVariantError. Null and the empty variant are kept apart throughout: the empty one
 * converts to 0 or "", while Null refuses conversion. The last test fixes the numbers and names of
 * the field types.
 */
#include "platform/rtl/Variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FieldType.h"
#include "platform/rtl/FormatSettings.h"

namespace {

TEST(Variant, TypeCodesFollowTheValue) {
  // The casts matter: the type code follows the C++ type of the argument, so a plain 1 would give
  // varInteger in every integer row.
  struct Case {
    Variant v;
    TVarType type;
  } cases[] = {
      {Variant(), varEmpty},
      {Null, varNull},
      {Variant(static_cast<int8_t>(1)), varShortInt},
      {Variant(static_cast<uint8_t>(1)), varByte},
      {Variant(static_cast<int16_t>(1)), varSmallint},
      {Variant(static_cast<uint16_t>(1)), varWord},
      {Variant(1), varInteger},
      {Variant(1u), varLongWord},
      {Variant(int64_t{1}), varInt64},
      {Variant(uint64_t{1}), varUInt64},
      {Variant(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant(Currency::FromScaled(15000)), varCurrency},
      {Variant::FromDateTime(1.5), varDate},
      {Variant::OleStr(u"x"), varOleStr},
      {Variant(true), varBoolean},
      {Variant("x"), varString},
      {Variant(u"x"), varUString},
      {VarArrayOf({1, "a"}), varArray | varVariant},
      {VarFromBytes({1, 2}), varArray | varByte},
  };
  for (const Case& c : cases) EXPECT_EQ(VarType(c.v), c.type) << VarTypeAsText(c.type);
  // The numbers themselves are checked, not only the names, so that reordering or renumbering the
  // codes fails here.
  EXPECT_EQ(varBoolean, 0xB);
  EXPECT_EQ(varUString, 0x102);
  EXPECT_EQ(VarTypeAsText(varArray | varByte), "Array Byte");
}

TEST(Variant, ConversionsFollowTheClassLibrary) {
  // The text results below need a decimal point and year-month-day dates, so this object has to
  // live until the end of the test.
  rtl::ScopedFormatSettings fixed;
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  // True is -1 as an integer, but in the other direction other nonzero numbers count as true as
  // well, such as the 2 further down.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // halves to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  // Currency is stored in ten-thousandths, so 25000 is 2.5, which rounds to the even 2 just as the
  // double does.
  EXPECT_EQ(Variant(Currency::FromScaled(25000)).AsInteger(), 2);
  EXPECT_EQ(Variant(" 42").AsInteger(), 42);
  EXPECT_EQ(Variant("1.5").AsDouble(), 1.5);
  EXPECT_EQ(Variant("2.5").AsInteger(), 2);
  EXPECT_EQ(Variant(u"\u00e4").AsString(), "\u00e4");
  EXPECT_EQ(Variant("\u00e4").AsUString(), u"\u00e4");
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant(0.1f).AsString(), "0.1");  // singles show 7 digits
  EXPECT_EQ(Variant(Currency::FromScaled(-15)).AsString(), "-0.0015");
  EXPECT_EQ(Variant(uint64_t{UINT64_MAX}).AsString(), "18446744073709551615");
  EXPECT_EQ(Variant::FromDateTime(EncodeDateTime(2024, 2, 3, 4, 5, 6, 0)).AsString(), "2024-02-03 04:05:06");
  EXPECT_EQ(Variant("2024-02-03").AsDateTime(), EncodeDate(2024, 2, 3));
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_TRUE(Variant(2).AsBoolean());
  // 1.23456 is 12345.6 ten-thousandths and rounds to 12346.
  EXPECT_EQ(Variant(1.23456).AsCurrency().Value, 12346);
  EXPECT_EQ(VarAsType(Variant("12"), varSmallint).VarType(), varSmallint);
  EXPECT_EQ(VarAsType(Variant(7), varOleStr).AsUString(), u"7");
  // VarToStr accepts Null and returns "", whereas converting Null to varString raises, as the
  // table below expects.
  EXPECT_EQ(VarToStr(Null), "");

  // Values that do not fit must raise, not wrap around: 300 exceeds the 255 of a byte, 40000 the
  // 32767 of a small integer, and -1 has no unsigned form. Null, arrays and text that cannot be
  // parsed are refused too.
  struct Bad {
    Variant v;
    TVarType target;
  } bad[] = {
      {Null, varInteger},          {Null, varString},           {Variant("abc"), varInteger},
      {Variant("abc"), varDouble}, {Variant("abc"), varDate},   {Variant("maybe"), varBoolean},
      {Variant(300), varByte},     {Variant(-1), varWord},      {Variant(1e300), varInt64},
      {Variant(uint64_t{UINT64_MAX}), varInt64},                {Variant(40000), varSmallint},
      {VarArrayOf({1}), varInteger}, {Variant(1e300), varCurrency},
  };
  for (const Bad& b : bad)
    EXPECT_THROW(VarAsType(b.v, b.target), EVariantError) << VarTypeAsText(b.v.VarType()) << " -> "
                                                          << VarTypeAsText(b.target);
  try {
    Null.AsInteger();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (Integer)");
  }
}

TEST(Variant, ArraysHaveBoundsAndCopyOnWrite) {
  // Each pair holds the low and high bound of one dimension, so this is 3 by 2 elements. The bound
  // functions number the dimensions from 1.
  Variant a = VarArrayCreate({{1, 3}, {0, 1}}, varInteger);
  EXPECT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(VarArrayHighBound(a, 2), 1);
  // The element type stays fixed: the text "42" is converted to an integer on the way in. Elements
  // not yet written read as 0.
  a.PutElement({3, 1}, Variant("42"));
  EXPECT_EQ(a.GetElement({3, 1}).VarType(), varInteger);
  EXPECT_EQ(a.GetElement({3, 1}).AsInteger(), 42);
  EXPECT_EQ(a.GetElement({1, 0}).AsInteger(), 0);
  // Writing to the copy must leave the original alone, so its element is still 0 afterwards.
  Variant copy = a;
  copy.PutElement({1, 0}, Variant(5));
  EXPECT_EQ(a.GetElement({1, 0}).AsInteger(), 0);
  // Three different mistakes raise the same error: an index above its bound, too few indexes, and
  // a dimension that does not exist.
  EXPECT_THROW(a.GetElement({4, 0}), EVariantError);
  EXPECT_THROW(a.GetElement({1}), EVariantError);
  EXPECT_THROW(VarArrayHighBound(a, 3), EVariantError);

  Variant list = VarArrayOf({1, "two", Null});
  EXPECT_EQ(VarArrayHighBound(list, 1), 2);
  EXPECT_TRUE(VarIsNull(list.GetElement({2})));
  Variant bytes = VarFromBytes({0, 255});
  EXPECT_EQ(bytes.GetElement({1}).AsInteger(), 255);
  EXPECT_THROW(bytes.PutElement({0}, Variant(256)), EVariantError);
  EXPECT_EQ(VarToBytes(bytes), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(VarToBytes(Variant("ab")), (std::vector<std::uint8_t>{'a', 'b'}));
  // An empty byte array still has one dimension; its high bound is -1, one below the low bound 0.
  EXPECT_EQ(VarArrayDimCount(VarFromBytes({})), 1);
  EXPECT_EQ(VarArrayHighBound(VarFromBytes({}), 1), -1);
}

TEST(Variant, Comparison) {
  EXPECT_EQ(VarCompareValue(Variant(1), Variant(2.5)), vrLessThan);
  // Both operands have the same 64 bits set, so casting either to the type of the other would make
  // them look equal.
  EXPECT_EQ(VarCompareValue(Variant(uint64_t{UINT64_MAX}), Variant(int64_t{-1})), vrGreaterThan);
  // As doubles both sides would round to the same power of two, so this pair has to be compared as
  // integers.
  EXPECT_EQ(VarCompareValue(Variant(int64_t{INT64_MAX}), Variant(uint64_t{INT64_MAX} + 1)), vrLessThan);
  EXPECT_EQ(VarCompareValue(Variant("b"), Variant(u"B")), vrGreaterThan);
  // As text "10" would come before "9"; a number on one side makes the comparison numeric.
  EXPECT_EQ(VarCompareValue(Variant("10"), Variant(9)), vrGreaterThan);  // as numbers
  EXPECT_EQ(VarCompareValue(Null, Null), vrEqual);
  // Null has no place in the order: against 0 or an empty variant the answer is "not equal", not
  // "less" or "greater".
  EXPECT_EQ(VarCompareValue(Null, Variant(0)), vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant(), Null), vrNotEqual);
  EXPECT_TRUE(Variant(true) == Variant(-1));
  EXPECT_TRUE(Variant(2) == Variant(2.0f));
  EXPECT_THROW(VarCompareValue(Variant("x"), Variant(1)), EVariantError);
  EXPECT_THROW(VarCompareValue(VarArrayOf({1}), Variant(1)), EVariantError);
  EXPECT_TRUE(VarIsNumeric(Variant(Currency{})));
  EXPECT_TRUE(VarIsStr(Variant::OleStr(u"")));
  EXPECT_FALSE(VarIsOrdinal(Variant(1.0)));
}

TEST(FieldType, OrdinalsAndNames) {
  EXPECT_EQ(ftString, 1);
  EXPECT_EQ(ftAutoInc, 14);
  EXPECT_EQ(ftWideString, 24);
  EXPECT_EQ(ftLargeint, 25);
  EXPECT_EQ(ftGuid, 35);
  EXPECT_EQ(ftWideMemo, 39);
  EXPECT_EQ(ftSingle, 51);
  EXPECT_EQ(FieldTypeName(ftWideMemo), "WideMemo");
  EXPECT_EQ(FieldTypeName(ftSingle), "Single");
  // A value outside the enumeration gets a fallback name and does not raise.
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(99)), "Unknown");
}

}  // namespace
