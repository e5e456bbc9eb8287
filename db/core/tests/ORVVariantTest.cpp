/*
 * Exercises the typed value class through its life: setting and reading, buffer ownership, the
 * stream form, casts, arithmetic and comparison. Results are checked as stored bytes, as text or
 * as the native error code that CodeOf returns, with 0 for no error. The cast table sends each row
 * through SetSample, Cast and Describe, while the integer, ordering and sized-text tests compare
 * random input with a model or a second route, using fixed seeds. A value cleared to a type keeps
 * it, and later setters convert into it, so helpers clear before they set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVVariant.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Strings.h"
#include "db/core/tests/DbCoreTestSupport.h"

namespace {

using dbcore_test::CodeOf;

// Two values with equal bytes here agree in type, null flag, size and data at once. The bytes are
// copied out because the stream's memory ends with this function.
std::vector<std::uint8_t> Saved(const TORVVariant& v) {
  TORVMemoryStream s;
  v.SaveToStream(s);
  return std::vector<std::uint8_t>(s.Memory(), s.Memory() + s.Size());
}

class ORVVariantTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so these settings hold from before the
  // body until after it, and texts of dates and floats do not depend on the machine.
  rtl::ScopedFormatSettings settings_;
};

TEST_F(ORVVariantTest, NullsAndTypedSetters) {
  TORVVariant v;
  // A null reads as empty text, but asking it for a number raises. Code that reads numbers has to
  // check for null first.
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetDataAsAnsiString(), "");
  EXPECT_EQ(CodeOf([&] { v.GetDataAsSignedInt32(); }), ORVErValueNullInCheckDataForNull);

  TORVVariant i(bftSignedInt32);
  i.SetDataAsSignedInt32(7);
  EXPECT_FALSE(i.IsNull());
  // Setting empty text makes the value null, and its type survives, so the next setter still
  // converts to a 32-bit integer.
  i.SetDataAsAnsiString("");
  EXPECT_TRUE(i.IsNull());
  EXPECT_EQ(i.DataType(), bftSignedInt32);

  TORVVariant w;
  w.SetDataAsWideString(u"abc");
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  // DataSize counts bytes with the terminator, (3 + 1) * 2 = 8, while StrLen counts characters
  // without it.
  EXPECT_EQ(w.DataSize(), 8);
  EXPECT_EQ(w.StrLen(), 3);

  // A typed setter converts into the value's own type.
  TORVVariant text(bftVarchar);
  text.SetDataAsSignedInt32(5);
  EXPECT_EQ(text.DataSize(), 2);
  EXPECT_STREQ(text.pData(), "5");
  text.SetDataAsDouble(2.5);
  EXPECT_EQ(text.GetDataAsAnsiString(), "2.5");

  TORVVariant b;
  // A value without a type takes the one that belongs to the setter, unlike the typed values
  // above.
  b.SetDataAsBoolean(true);
  EXPECT_EQ(b.DataType(), bftLogical);
  // True is stored as -1 in 16 bits, not as 1; raw readers and the stream form see that number.
  EXPECT_EQ(*reinterpret_cast<std::int16_t*>(b.pData()), -1);
  TORVVariant t;
  t.SetDataAsTTime(0.5);
  EXPECT_EQ(t.DataType(), bftTime);
  EXPECT_EQ(t.GetDataAsORVTime(), 43200000);
  TORVVariant e;
  e.SetDataAsExtended(1.25L);
  // The stored form has ten bytes whatever size the compiler gives long double, so DataSize must
  // not be replaced by sizeof.
  EXPECT_EQ(e.DataSize(), 10);
  EXPECT_EQ(e.GetDataAsExtended(), 1.25L);
  EXPECT_EQ(e.GetDataAsSignedInt32(), 1);
}

TEST_F(ORVVariantTest, OwnershipAssignAndRawData) {
  TORVVariant source;
  source.SetDataAsAnsiString("hello");
  {
    // The block ends the linked value while its source lives on. The check after the block shows
    // that a link does not free a buffer it merely borrows.
    TORVVariant linked;
    linked.Assign(source, false);
    EXPECT_TRUE(linked.IsDataLinked());
    EXPECT_EQ(linked.pData(), source.pData());
  }
  EXPECT_EQ(source.GetDataAsAnsiString(), "hello");
  TORVVariant copy;
  copy.Assign(source, true);
  EXPECT_NE(copy.pData(), source.pData());
  EXPECT_EQ(copy.GetDataAsAnsiString(), "hello");

  char buf[6];
  // Six bytes are the five letters and the terminator. One byte less raises instead of cutting the
  // text, and a null value returns false even for a size of -1.
  EXPECT_TRUE(source.CopyDataToAddress(buf, 6));
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(CodeOf([&] { source.CopyDataToAddress(buf, 5); }), ORVErBufferSizeExceeded);
  TORVVariant null;
  EXPECT_FALSE(null.CopyDataToAddress(buf, -1));

  std::int32_t n = 42;
  TORVVariant raw;
  // With false as the last argument the value only points at n, so a later change of n shows
  // through it. With true it takes a copy, which is why the second change of n is not seen.
  raw.SetData(&n, 4, bftSignedInt32, false);
  n = 43;
  EXPECT_EQ(raw.GetDataAsSignedInt32(), 43);
  raw.SetData(&n, 4, bftSignedInt32, true);
  n = 44;
  EXPECT_EQ(raw.GetDataAsSignedInt32(), 43);
  TORVVariant empty;
  // Copying zero bytes is an error, not a way to store an empty value.
  EXPECT_EQ(CodeOf([&] { empty.SetData(&n, 0, bftSignedInt32, true); }), ORVErCannotAllocate0Bytes);

  // Copies out of a value's own buffer, directly or through a linked value.
  TORVVariant self, link;
  self.SetDataAsAnsiString("abcdef");
  // The source lies inside the value's own buffer: five bytes from index 2 are "cdef" and the
  // terminator. They have to be copied before the old buffer is released.
  self.SetData(self.pData() + 2, 5, bftVarchar, true);
  EXPECT_EQ(self.GetDataAsAnsiString(), "cdef");
  link.Assign(self, false);
  self.Assign(link, true);
  // The link refers to self's buffer, so turning self into a link as well would leave that buffer
  // without an owner. The call has to leave self owning its data.
  self.Assign(link, false);
  EXPECT_FALSE(self.IsDataLinked());
  EXPECT_EQ(self.GetDataAsAnsiString(), "cdef");

  raw.SetDataType(bftVarchar);
  EXPECT_EQ(raw.GetDataAsAnsiString(), "43");
  raw.SetDataAsAnsiString("not a date");
  raw.SetDataType(bftDate);  // the failed cast leaves a null date
  EXPECT_TRUE(raw.IsNull());
  EXPECT_EQ(raw.DataType(), bftDate);

  TORVVariant wide;
  wide.SetDataAsWideString(u"Grüße");
  wide.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(wide.DataType(), bftVarchar);
  EXPECT_EQ(wide.GetDataAsAnsiString(), "Grüße");
}

// One value set again and again (as a search key is) must hold exactly the
// latest value: size, text, null flag and stream form as a fresh value's.
TEST_F(ORVVariantTest, ResetValuesMatchFreshOnes) {
  // The order matters: same length, shorter, empty, longer than before and short again, so the
  // value passes through both reuse and growth of its buffer, and through null in between.
  const std::vector<std::string> texts = {"twenty-characters-ab", "twenty-characters-cd", "short", "",
                                          "again", std::string(200, 'x'), "ab", std::string(30, 'y'), "z"};
  TORVVariant narrow, wide;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    narrow.SetDataAsAnsiString(text);
    wide.SetDataAsWideString(rtl::Utf8ToUtf16(text));
    TORVVariant freshNarrow, freshWide;
    freshNarrow.SetDataAsAnsiString(text);
    freshWide.SetDataAsWideString(rtl::Utf8ToUtf16(text));
    EXPECT_EQ(narrow.IsNull(), text.empty());
    EXPECT_EQ(narrow.GetDataAsAnsiString(), text);
    EXPECT_EQ(narrow.StrLen(), freshNarrow.StrLen());
    EXPECT_EQ(Saved(narrow), Saved(freshNarrow));
    EXPECT_EQ(wide.GetDataAsAnsiString(), text);
    EXPECT_EQ(Saved(wide), Saved(freshWide));
    if (!text.empty()) {
      EXPECT_EQ(narrow.DataSize(), static_cast<std::int32_t>(text.size() + 1));
      // The buffer may be larger than the current text after a longer one was held, so only a
      // lower bound is right here.
      EXPECT_GE(MemoryManager->GetMemoryBufferSize(narrow.pData()), narrow.DataSize());
    }
  }

  // A value linked to somebody's buffer takes a copy of its own: the linked
  // bytes are never written.
  char theirs[] = "linked-text";
  TORVVariant linked;
  // The size takes in the array's terminator. The value borrows the array, so the setter after it
  // needs a buffer of its own.
  linked.SetData(theirs, sizeof theirs, bftVarchar, false);
  linked.SetDataAsAnsiString("other");
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_STREQ(theirs, "linked-text");
  EXPECT_EQ(linked.GetDataAsAnsiString(), "other");

  // A number set after text keeps converting into the value's type.
  TORVVariant text(bftVarchar);
  text.SetDataAsAnsiString("12345");
  text.SetDataAsSignedInt32(7);
  EXPECT_EQ(text.DataSize(), 2);
  EXPECT_EQ(Saved(text), [] {
    TORVVariant fresh;
    fresh.SetDataAsAnsiString("7");
    return Saved(fresh);
  }());
}

TEST_F(ORVVariantTest, StreamFormGoldenBytesAndRoundTrips) {
  TORVVariant null(bftSignedInt32);
  // A null is two bytes, the type and the flag 0xFF, with neither size nor data. The type still
  // travels, so a null integer loads as a null integer.
  EXPECT_EQ(Saved(null), (std::vector<std::uint8_t>{7, 0xFF}));
  TORVVariant i;
  i.SetDataAsSignedInt32(0x01020304);
  // The layout is the type byte, a flag of 0, a size of four bytes with the lowest first, then the
  // data as stored. 0x01020304 therefore ends in 4, 3, 2, 1. Text counts its terminator in the
  // size, so "ab" has 3.
  EXPECT_EQ(Saved(i), (std::vector<std::uint8_t>{7, 0, 4, 0, 0, 0, 4, 3, 2, 1}));
  TORVVariant s;
  s.SetDataAsAnsiString("ab");
  EXPECT_EQ(Saved(s), (std::vector<std::uint8_t>{3, 0, 3, 0, 0, 0, 'a', 'b', 0}));

  std::vector<std::function<void(TORVVariant&)>> setters = {
      [](TORVVariant& v) { v.SetDataAsSignedInt8(-5); },
      [](TORVVariant& v) { v.SetDataAsUnsignedInt32(4000000000u); },
      [](TORVVariant& v) { v.SetDataAsSignedInt64(-1234567890123LL); },
      [](TORVVariant& v) { v.SetDataAsSingle(1.5f); },
      [](TORVVariant& v) { v.SetDataAsExtended(-2.75L); },
      [](TORVVariant& v) { v.SetDataAsWideString(u"日本"); },
      [](TORVVariant& v) { v.SetDataAsORVDateTime({738919, 1000}); },
      [](TORVVariant& v) { v.SetDataAsBoolean(false); },
      [](TORVVariant& v) { v.SetDataAsCurrency(12.34); },
  };
  for (auto& set : setters) {
    // The receiving value starts without a type, so its type can come only from the stream.
    TORVVariant v, back;
    set(v);
    TORVMemoryStream m;
    v.SaveToStream(m);
    // Saving leaves the position behind the written bytes; without going back to the start the
    // load would find nothing to read.
    m.SetPosition(0);
    back.LoadFromStream(m);
    EXPECT_EQ(back.DataType(), v.DataType());
    // Fatal, because the memcmp after it reads v's size from both buffers and would run past a
    // shorter one.
    ASSERT_EQ(back.DataSize(), v.DataSize());
    EXPECT_EQ(std::memcmp(back.pData(), v.pData(), static_cast<size_t>(v.DataSize())), 0);
  }
}

TEST_F(ORVVariantTest, DamagedStreamFormsRaiseTheReadSitesCode) {
  // Returns the native code of a failed load and 0 for a good one, so accepted and refused forms
  // fit the same kind of check.
  auto load = [](std::vector<std::uint8_t> bytes) {
    TORVMemoryStream m;
    dbcore_test::FillStream(m, bytes);
    TORVVariant v;
    return CodeOf([&] { v.LoadFromStream(m); });
  };
  EXPECT_EQ(load({}), ORVErInvalidDataTypeStream);
  EXPECT_EQ(load({26, 0}), ORVErInvalidDataTypeStream);                   // unknown type
  EXPECT_EQ(load({7}), ORVErVariantLoadNullFlag);                         // no null flag
  EXPECT_EQ(load({7, 0, 4, 0}), ORVErInvalidDataSize);                    // cut size
  // Read lowest byte first, these four bytes are 0xFFFFFFFC, or -4 as a signed size.
  EXPECT_EQ(load({7, 0, 0xFC, 0xFF, 0xFF, 0xFF}), ORVErInvalidDataSize);  // negative size
  EXPECT_EQ(load({7, 0, 2, 0, 0, 0, 1, 2}), ORVErInvalidDataSize);        // wrong size for the type
  EXPECT_EQ(load({3, 0, 0, 0, 0, 0x40}), ORVErInvalidDataSize);           // 1 GiB claimed, none there
  EXPECT_EQ(load({4, 0, 3, 0, 0, 0, 'a', 0, 0}), ORVErInvalidDataSize);   // odd UTF-16 size
  EXPECT_EQ(load({7, 0, 4, 0, 0, 0, 1}), ORVErInvalidDataSize);           // truncated data
  EXPECT_EQ(load({3, 0, 2, 0, 0, 0, 'a', 0}), 0);
  // Text without its terminator would be scanned past its buffer.
  EXPECT_EQ(load({3, 0, 1, 0, 0, 0, 3}), ORVErTextTypeStreamNoTerminator);
  EXPECT_EQ(load({4, 0, 2, 0, 0, 0, 'a', 0}), ORVErTextTypeStreamNoTerminator);
  // The terminator has to be a whole zero unit: the last two bytes are 0 and 1, which form 0x0100,
  // so the zero byte before them does not count.
  EXPECT_EQ(load({4, 0, 4, 0, 0, 0, 'a', 0, 0, 1}), ORVErTextTypeStreamNoTerminator);
  EXPECT_EQ(load({4, 0, 4, 0, 0, 0, 'a', 0, 0, 0}), 0);
}

// Clob and WideClob values end in their terminator like other text: one
// without is refused, one with compares as the text it holds.
TEST_F(ORVVariantTest, ClobsAreTerminatedText) {
  // Hands the loaded value out on the heap, and lets a load error pass through to the CodeOf
  // around the call.
  auto loaded = [](std::vector<std::uint8_t> bytes) {
    TORVMemoryStream m;
    dbcore_test::FillStream(m, bytes);
    auto v = std::make_unique<TORVVariant>();
    v->LoadFromStream(m);
    return v;
  };
  EXPECT_EQ(CodeOf([&] { loaded({bftClob, 0, 1, 0, 0, 0, 'A'}); }), ORVErTextTypeStreamNoTerminator);
  EXPECT_EQ(CodeOf([&] { loaded({bftWideClob, 0, 2, 0, 0, 0, 'A', 0}); }), ORVErTextTypeStreamNoTerminator);
  // Three bytes cannot hold whole UTF-16 units. For this type the answer is the missing terminator
  // code, whereas the wide text of odd size in the test above gives the data size code.
  EXPECT_EQ(CodeOf([&] { loaded({bftWideClob, 0, 3, 0, 0, 0, 'A', 0, 0}); }), ORVErTextTypeStreamNoTerminator);
  const auto clob = loaded({bftClob, 0, 2, 0, 0, 0, 'A', 0});
  const auto wideClob = loaded({bftWideClob, 0, 4, 0, 0, 0, 'A', 0, 0, 0});
  TORVVariant text(bftVarchar), wide(bftWideVarchar);
  text.SetDataAsAnsiString("A");
  wide.SetDataAsWideString(u"A");
  // Compared in both orders, since a clob and a varchar are different types and each side takes
  // its turn as the left operand.
  EXPECT_EQ(clob->Compare(text, true, false, false), cmprEqual);
  EXPECT_EQ(text.Compare(*clob, true, false, false), cmprEqual);
  EXPECT_EQ(wideClob->Compare(wide, true, false, false), cmprEqual);
  EXPECT_EQ(clob->Compare(*clob, true, false, false), cmprEqual);
}

TEST_F(ORVVariantTest, VariantBridge) {
  TORVVariant v;
  v.SetDataAsVariant(Variant(std::int16_t{-3}));
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  // Clear drops the type as well as the data. Without it the next variant would be converted into
  // the type left by the one before.
  v.Clear();
  v.SetDataAsVariant(Variant(std::uint32_t{4000000000u}));
  EXPECT_EQ(v.DataType(), bftUnsignedInt32);
  EXPECT_EQ(v.GetDataAsUnsignedInt32(), 4000000000u);
  v.Clear();
  v.SetDataAsVariant(Variant("text"));
  EXPECT_EQ(v.DataType(), bftVarchar);
  v.Clear();
  v.SetDataAsVariant(Variant(u"wide"));
  EXPECT_EQ(v.DataType(), bftWideVarchar);
  v.Clear();
  v.SetDataAsVariant(Variant::FromDateTime(EncodeDate(2024, 2, 3) + 0.5));
  EXPECT_EQ(v.DataType(), bftDateTime);
  EXPECT_EQ(v.GetDataAsORVDateTime().Date, 738919);
  try {
    // A 64-bit unsigned variant has no matching base type, so it is refused and its type number,
    // 21, appears in the message.
    v.SetDataAsVariant(Variant(std::uint64_t{1}));
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErUnsupportedVariantTypeInSetDataAsVariant);
    EXPECT_EQ(e.Message(), "Unsupported Variant Type 21 - Native error: 30113");
  }
  Variant out;
  // Still a date-time: the refused set above left the earlier value in place.
  v.GetDataAsVariant(out);
  EXPECT_EQ(out.VarType(), varDate);
  TORVVariant b;
  b.SetDataAsBoolean(true);
  EXPECT_EQ(b.AsVariant().VarType(), varBoolean);
  TORVVariant u;
  u.SetDataAsUnsignedInt16(7);
  EXPECT_EQ(u.AsVariant().VarType(), varWord);
  // A null value becomes a Null variant whatever its type, so the type is lost on this way out.
  EXPECT_TRUE(TORVVariant(bftDouble).AsVariant().IsNull());
  TORVVariant bytes;
  // Raw bytes have no variant form, so this direction can raise too.
  bytes.SetData("ab", 2, bftBytes, true);
  EXPECT_EQ(CodeOf([&] { bytes.AsVariant(); }), ORVErUnsupportedVariantTypeInGetDataAsVariant);
}

// --- The cast matrix as one table ------------------------------------------------

// A source value of each base type.
void SetSample(TORVVariant& v, TORVBaseFieldType type, const std::string& text) {
  // Fixing the type first makes the setters below convert into it: SetDataAsDouble on a bftSingle
  // value stores a float.
  v.Clear(type);
  // This stores the number that marks a missing date. It is not the same as a null value: the data
  // is there and the cast rules get to see it.
  if (text == "<null-date>") {
    v.SetDataAsORVDate(DATE_IS_NULL);
    return;
  }
  switch (type) {
    case bftChar: case bftVarchar: case bftBlob: case bftClob:
      // A blob is raw bytes, so "abc" is stored as 3; the text types add the terminator and store
      // 4.
      v.SetData(text.c_str(), static_cast<std::int32_t>(text.size() + (type == bftBlob ? 0 : 1)), type, true);
      return;
    case bftWideChar: case bftWideVarchar: case bftWideClob: {
      std::u16string w = rtl::Utf8ToUtf16(text);
      v.SetData(w.c_str(), static_cast<std::int32_t>((w.size() + 1) * 2), type, true);
      return;
    }
    case bftDateTime: {
      auto comma = text.find(',');
      v.SetDataAsORVDateTime({std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))});
      return;
    }
    case bftLogical: v.SetDataAsBoolean(text == "true"); return;
    // std::stod also reads "nan" and exponents such as "1e300", which the table uses for values
    // that do not fit the target.
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency:
      v.SetDataAsDouble(std::stod(text));
      return;
    case bftBytes: case bftVarBytes: case bftBFile: case bftUnknown:
      v.SetData(text.c_str(), static_cast<std::int32_t>(text.size() + 1), type, true);
      return;
    // Whole numbers, dates and times come through here, so their table text is the stored number
    // itself: days for a date, milliseconds for a time.
    default: v.SetDataAsSignedInt64(std::stoll(text)); return;
  }
}

// The stored bytes of a value as text.
std::string Describe(const TORVVariant& v) {
  // Reads most types straight from the stored bytes, so a getter's own conversion cannot hide a
  // wrongly stored result. The copies through memcpy avoid relying on the buffer's alignment.
  const char* p = v.pData();
  auto i32 = [&](int at) {
    std::int32_t x;
    std::memcpy(&x, p + at, 4);
    return x;
  };
  char buf[64];
  switch (v.DataType()) {
    // Takes the length from DataSize less the terminator rather than scanning for a zero, so a
    // wrong size after a cast shows up as a wrong text.
    case bftChar: case bftVarchar: return std::string(p, static_cast<size_t>(v.DataSize() - 1));
    case bftBlob: return "blob:" + std::to_string(v.DataSize());
    case bftWideChar: case bftWideVarchar: return rtl::Utf16ToUtf8(v.GetDataAsWideString());
    case bftSignedInt8: return std::to_string(static_cast<int>(static_cast<std::int8_t>(p[0])));
    case bftUnsignedInt8: return std::to_string(static_cast<int>(static_cast<std::uint8_t>(p[0])));
    case bftSingle: {
      float f;
      std::memcpy(&f, p, 4);
      // Nine significant digits tell any two floats apart, and the 17 used for doubles below do
      // the same for them.
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
      return buf;
    }
    case bftDouble: case bftCurrency: {
      double d;
      std::memcpy(&d, p, 8);
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return buf;
    }
    case bftDate: case bftTime: case bftSignedInt32: return std::to_string(i32(0));
    case bftDateTime: return std::to_string(i32(0)) + "," + std::to_string(i32(4));
    case bftLogical: return std::to_string(static_cast<std::int16_t>(i32(0) & 0xFFFF));
    default: return std::to_string(v.GetDataAsSignedInt64());
  }
}

TEST_F(ORVVariantTest, CastMatrix) {
  // An expected number can be an error code: 30052 appears where a pair of types has no
  // conversion, as from logical to date, and 30051 where the pair has one but the value does not
  // fit, as with "abc" to an integer.
  struct Row {
    TORVBaseFieldType from;
    // A date-time is written as days and milliseconds. In "738919,37815000" the time is 10 *
    // 3600000 + 30 * 60000 + 15 * 1000, or 10:30:15. With -2147483648 for the days there is no
    // date, and only the time is printed.
    const char* value;
    TORVBaseFieldType to;
    const char* expected;  // the result, or the error code
  } rows[] = {
      {bftLogical, "true", bftVarchar, "True"},
      {bftLogical, "false", bftWideVarchar, "False"},
      {bftLogical, "true", bftSignedInt32, "1"},
      {bftLogical, "true", bftDouble, "1"},
      {bftLogical, "true", bftCurrency, "30052"},
      {bftLogical, "true", bftDate, "30052"},
      {bftVarchar, "yes", bftLogical, "0"},
      {bftVarchar, "TRUE", bftLogical, "-1"},
      {bftVarchar, "1", bftLogical, "-1"},
      {bftWideVarchar, "true", bftLogical, "-1"},
      {bftDateTime, "693594,43200000", bftDouble, "693594.5"},
      {bftDateTime, "693594,43200000", bftSingle, "693594.5"},
      {bftDateTime, "693594,43200000", bftCurrency, "693594.5"},
      {bftDateTime, "693594,43200000", bftSignedInt32, "693594"},
      {bftDateTime, "738919,0", bftVarchar, "2024-02-03"},
      {bftDateTime, "738919,37815000", bftVarchar, "2024-02-03 10:30:15"},
      {bftDateTime, "-2147483648,0", bftVarchar, ""},
      {bftDateTime, "-2147483648,37815000", bftVarchar, "10:30:15"},
      {bftDateTime, "-2147483648,0", bftLogical, "0"},
      {bftDateTime, "-2147483648,5", bftDouble, "5.7870370370370371e-08"},
      {bftVarchar, "2024-02-03", bftDate, "738919"},
      {bftVarchar, "2024-02-03 10:30:15", bftDateTime, "738919,37815000"},
      {bftVarchar, "10:30:15", bftTime, "37815000"},
      {bftVarchar, "2024-02-30", bftDate, "30051"},
      {bftWideVarchar, "2024-02-03", bftDate, "738919"},
      {bftSignedInt32, "300", bftUnsignedInt8, "44"},
      {bftSignedInt32, "-1", bftUnsignedInt32, "4294967295"},
      {bftUnsignedInt32, "4294967295", bftSignedInt64, "4294967295"},
      {bftSignedInt32, "-42", bftVarchar, "-42"},
      {bftSignedInt64, "5", bftDateTime, "5,0"},
      {bftSignedInt32, "0", bftLogical, "0"},
      {bftSignedInt32, "7", bftBlob, "30052"},
      {bftDouble, "-1.9", bftSignedInt32, "-1"},
      {bftDouble, "2.5", bftDate, "2"},
      {bftDouble, "86400001", bftTime, "1"},
      {bftDouble, "2.75", bftDateTime, "2,64800000"},
      {bftDouble, "1e300", bftSignedInt64, "30051"},
      {bftDouble, "nan", bftSignedInt32, "30051"},
      {bftDouble, "nan", bftDate, "30051"},
      {bftDouble, "3e9", bftDate, "30051"},
      {bftDouble, "0.1", bftVarchar, "0.1"},
      {bftSingle, "0.1", bftVarchar, "0.1"},
      {bftDouble, "1e20", bftVarchar, "1E20"},
      {bftDouble, "0", bftLogical, "0"},
      {bftDouble, "1e300", bftSingle, "inf"},
      {bftDouble, "-1e300", bftSingle, "-inf"},
      {bftCurrency, "1.23456", bftVarchar, "1.2346"},
      {bftCurrency, "-7.9", bftSignedInt16, "-7"},
      {bftCurrency, "1", bftDate, "30052"},
      {bftVarchar, "1.5", bftDouble, "1.5"},
      {bftVarchar, " 2.5e1 ", bftSingle, "25"},
      {bftVarchar, "1,5", bftDouble, "30051"},
      {bftVarchar, "12.50", bftCurrency, "12.5"},
      {bftVarchar, "300", bftUnsignedInt8, "44"},
      {bftVarchar, "99999999999", bftSignedInt64, "99999999999"},
      {bftVarchar, "99999999999", bftSignedInt32, "30051"},
      {bftVarchar, "abc", bftSignedInt32, "30051"},
      {bftVarchar, "abc", bftBlob, "blob:4"},
      {bftVarchar, "abc", bftClob, "30052"},
      {bftVarchar, "Grüße", bftWideChar, "Grüße"},
      {bftWideVarchar, "Grüße", bftVarchar, "Grüße"},
      {bftBlob, "abc", bftVarchar, "abc"},
      {bftClob, "42", bftSignedInt64, "42"},
      {bftWideClob, "wide", bftVarchar, "wide"},
      {bftDate, "<null-date>", bftVarchar, ""},
      {bftDate, "<null-date>", bftLogical, "0"},
      {bftDate, "738919", bftVarchar, "2024-02-03"},
      {bftDate, "738919", bftDouble, "738919"},
      {bftDate, "738919", bftDateTime, "738919,0"},
      {bftDate, "738919", bftBlob, "30052"},
      {bftTime, "0", bftVarchar, ""},
      {bftTime, "37815000", bftVarchar, "10:30:15"},
      {bftTime, "37815000", bftDateTime, "-2147483648,37815000"},
      {bftTime, "5", bftLogical, "-1"},
  };
  // Between integers the low bits are kept: 300 into an unsigned byte gives 300 - 256 = 44. Floats
  // lose their fraction towards zero, so -1.9 gives -1, and 2.75 as a date-time is day 2 and 0.75
  // * 86400000 = 64800000 ms. A float taken as a time wraps at a day, so 86400001 gives 1.
  // Currency prints at most four decimals here: 1.23456 becomes "1.2346".
  for (const auto& row : rows) {
    TORVVariant v;
    SetSample(v, row.from, row.value);
    std::string got;
    try {
      v.Cast(row.to);
      EXPECT_EQ(v.DataType(), row.to);
      got = Describe(v);
    } catch (const EORVException& e) {
      got = std::to_string(e.NativeError);
      // The error has to name both types, source first, whichever of the two codes it carries.
      EXPECT_NE(e.Message().find("Cannot cast from '" + BftToStr(row.from) + "' to '" + BftToStr(row.to) + "'"),
                std::string::npos);
    }
    EXPECT_EQ(got, row.expected) << BftToStr(row.from) << " " << row.value << " -> " << BftToStr(row.to);
  }

  // Pairs without a rule, whatever the value.
  for (int t = 0; t < ORVBaseFieldTypeCount; ++t) {
    auto target = static_cast<TORVBaseFieldType>(t);
    for (auto from : {bftBytes, bftVarBytes, bftBFile, bftUnknown}) {
      TORVVariant v;
      SetSample(v, from, "x");
      // A cast to the type a value already has succeeds without a conversion, even for types that
      // cannot be converted to anything else.
      EXPECT_EQ(CodeOf([&] { v.Cast(target); }), target == from ? 0 : ORVErCannotCastNotConverted) << BftToStr(target);
    }
    for (auto to : {bftClob, bftWideClob, bftBytes, bftVarBytes, bftBFile}) {
      // Skips the pair of equal types for the same reason: that cast would succeed.
      if (to == target) continue;
      TORVVariant v;
      // The text "1" works for a date-time too. With no comma in it, find returns npos, npos + 1
      // wraps to 0, and both halves are read as 1.
      SetSample(v, target, target == bftDate || target == bftTime || IsNumericFieldType(target) ? "1" : "1");
      EXPECT_EQ(CodeOf([&] { v.Cast(to); }), ORVErCannotCastNotConverted) << BftToStr(target) << " -> " << BftToStr(to);
    }
  }
  TORVVariant bytes;
  SetSample(bytes, bftBytes, "x");
  // Called directly on the buffer there is no shortcut for equal types, so bytes to bytes is
  // refused here although the value's own Cast accepts it.
  EXPECT_EQ(CodeOf([&] { CastToNewBuffer(bytes.pData(), bytes.DataSize(), bftBytes, bftBytes); }),
            ORVErCannotCastNotConverted);
}

TEST_F(ORVVariantTest, CastsUseTheLocaleExceptForDotFloats) {
  // Starts from the fixed settings and changes just what matters here: a decimal comma and a date
  // form written with dots.
  TFormatSettings comma = FixedFormatSettings();
  comma.DecimalSeparator = ',';
  comma.ShortDateFormat = "dd/mm/yyyy";
  comma.DateSeparator = '.';
  rtl::ScopedFormatSettings scoped(comma);
  TORVVariant v;
  v.SetDataAsAnsiString("1.5");
  // The dot is accepted although the decimal separator is a comma. The way back to text does
  // follow the settings and gives "1,5", so a float's text may change in a round trip.
  v.Cast(bftDouble);
  EXPECT_EQ(v.GetDataAsDouble(), 1.5);
  v.Cast(bftVarchar);
  EXPECT_EQ(v.GetDataAsAnsiString(), "1,5");
  TORVVariant d;
  d.SetDataAsWideString(u"2024-02-03");
  d.Cast(bftDate);
  EXPECT_EQ(d.GetDataAsORVDate(), 738919);
  // The slashes in the format stand for the date separator, hence the dots in the result. The cast
  // after it reads that local form, while the first one read the ISO form under the same settings.
  d.Cast(bftVarchar);
  EXPECT_EQ(d.GetDataAsAnsiString(), "03.02.2024");
  d.Cast(bftDate);
  EXPECT_EQ(d.GetDataAsORVDate(), 738919);
}

// --- Promotion and arithmetic ----------------------------------------------------

TORVVariant* Int(TORVVariant& v, TORVBaseFieldType type, std::int64_t value) {
  // Clearing to the type first makes the 64-bit setter convert into it. The pointer returned is
  // the caller's own object, so that a call can be chained or used as an operand in one
  // expression.
  v.Clear(type);
  v.SetDataAsSignedInt64(value);
  return &v;
}

TEST_F(ORVVariantTest, PromotionIsSymmetricForSignedAndUnsigned) {
  // Mixed signs go to the next wider signed type, which holds the range of both sides: 16 bits
  // with 16 give 32, and anything signed of up to 16 bits with unsigned 32 gives 64.
  EXPECT_EQ(GetCommonDataType(bftSignedInt16, bftUnsignedInt16, false), bftSignedInt32);
  EXPECT_EQ(GetCommonDataType(bftUnsignedInt16, bftSignedInt8, false), bftSignedInt32);
  EXPECT_EQ(GetCommonDataType(bftSignedInt8, bftUnsignedInt32, false), bftSignedInt64);
  EXPECT_EQ(GetCommonDataType(bftUnsignedInt32, bftSignedInt16, false), bftSignedInt64);
  // Among these two types the right operand decides, so swapping the sides changes the result
  // type.
  EXPECT_EQ(GetCommonDataType(bftDouble, bftCurrency, false), bftCurrency);
  EXPECT_EQ(GetCommonDataType(bftCurrency, bftDouble, false), bftDouble);
  // The last argument settles text against a date or time: false keeps the text type, and true, as
  // a comparison wants it, picks the date or time.
  EXPECT_EQ(GetCommonDataType(bftVarchar, bftDate, false), bftVarchar);
  EXPECT_EQ(GetCommonDataType(bftVarchar, bftDate, true), bftDate);
  EXPECT_EQ(GetCommonDataType(bftTime, bftWideChar, true), bftTime);
  EXPECT_EQ(GetCommonDataType(bftBlob, bftBlob, false), bftUnknown);
  EXPECT_EQ(GetCommonDataType(aftAutoInc, aftSmallint, false), aftAutoInc);
  EXPECT_EQ(GetCommonDataType(aftSmallint, aftWord, false), aftInteger);

  TORVVariant a, b;
  Int(a, bftSignedInt16, -5)->Add(*Int(b, bftUnsignedInt16, 1));
  EXPECT_EQ(a.DataType(), bftSignedInt32);
  EXPECT_EQ(a.GetDataAsSignedInt32(), -4);
  // The sum is formed in 32 bits, so 1 + 65535 gives 65536 where 16 bits would have wrapped to 0.
  Int(a, bftSignedInt16, 1)->Add(*Int(b, bftUnsignedInt16, 65535));
  EXPECT_EQ(a.GetDataAsSignedInt32(), 65536);
  Int(a, bftUnsignedInt16, 1)->Add(*Int(b, bftSignedInt16, -1));
  EXPECT_EQ(a.DataType(), bftSignedInt32);
  EXPECT_EQ(a.GetDataAsSignedInt32(), 0);
  // In unsigned 16 bits -1 would be 65535 and count as greater; the common signed type keeps it
  // lower.
  Int(a, bftSignedInt16, -1);
  EXPECT_EQ(a.Compare(*Int(b, bftUnsignedInt16, 1), true, false, false), cmprLower);
  // Two operands of one type stay in that type, so the sum wraps: 200 + 100 - 256 = 44.
  Int(a, bftUnsignedInt8, 200)->Add(*Int(b, bftUnsignedInt8, 100));
  EXPECT_EQ(a.GetDataAsSignedInt64(), 44);
}

// Every pair of integer types, random operands, against a model that
// promotes to the common type and wraps at its width.
TEST_F(ORVVariantTest, IntegerArithmeticWrapsLikeTheModel) {
  const TORVBaseFieldType types[] = {bftSignedInt8,   bftSignedInt16,   bftSignedInt32,  bftSignedInt64,
                                     bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32};
  auto width = [](TORVBaseFieldType t) { return GetDataSizeInMemory(t, 0) * 8; };
  // Relies on the enum placing the signed integers before the unsigned ones, which holds for the
  // types listed here.
  auto isSigned = [](TORVBaseFieldType t) { return t <= bftSignedInt64; };
  // The value of `bits` interpreted in type t.
  auto wrap = [&](TORVBaseFieldType t, unsigned __int128 bits) -> __int128 {
    int w = width(t);
    unsigned __int128 mask = w == 64 ? ~static_cast<std::uint64_t>(0) : ((static_cast<unsigned __int128>(1) << w) - 1);
    bits &= mask;
    // With the top bit set the value is negative: eight bits holding 200 give 200 - 256 = -56.
    if (isSigned(t) && (bits >> (w - 1)) & 1) return static_cast<__int128>(bits) - (static_cast<__int128>(1) << w);
    return static_cast<__int128>(bits);
  };
  std::mt19937_64 rng(5);
  for (auto lt : types)
    for (auto rt : types)
      for (int i = 0; i < 40; ++i) {
        __int128 l = wrap(lt, rng()), r = wrap(rt, rng());
        // The first three rounds force -1, 0 and 1, which random numbers would hardly hit and on
        // which division depends. In an unsigned type -1 wraps to the largest value, 255 for eight
        // bits.
        if (i < 3) r = wrap(rt, static_cast<unsigned __int128>(static_cast<__int128>(i - 1)));  // -1, 0, 1
        TORVBaseFieldType ct = GetCommonDataType(lt, rt, false);
        for (char op : {'+', '-', '*', '/'}) {
          TORVVariant a, b;
          Int(a, lt, static_cast<std::int64_t>(l));
          Int(b, rt, static_cast<std::int64_t>(r));
          // Both operands are first brought into the common type, since the operation works on the
          // converted values and not on the original ones.
          __int128 x = wrap(ct, static_cast<unsigned __int128>(l)), y = wrap(ct, static_cast<unsigned __int128>(r));
          int code = 0;
          __int128 expected = 0;
          if (op == '/') {
            __int128 minimum = isSigned(ct) ? -(static_cast<__int128>(1) << (width(ct) - 1)) : 0;
            // The smallest value divided by -1 is an error from 32 bits up only. In narrower types
            // the quotient wraps instead: -128 / -1 is 128, which becomes -128 in eight bits.
            bool overflow = isSigned(ct) && width(ct) >= 32 && x == minimum && y == -1;
            if (y == 0 || overflow)
              code = ORVErDivisionError;
            else expected = wrap(ct, static_cast<unsigned __int128>(x / y));
          } else {
            // Exact in 128 bits: the largest product of two 64-bit operands is 2^126, so nothing
            // is lost before the wrap below.
            __int128 raw = op == '+' ? x + y : op == '-' ? x - y : x * y;
            expected = wrap(ct, static_cast<unsigned __int128>(raw));
          }
          int got = CodeOf([&] {
            if (op == '+') a.Add(b);
            else if (op == '-') a.Sub(b);
            else if (op == '*') a.Mul(b);
            else a.Division(b);
          });
          ASSERT_EQ(got, code) << BftToStr(lt) << op << BftToStr(rt);
          if (code) continue;
          ASSERT_EQ(a.DataType(), ct);
          // The getter returns a signed 64-bit number. No unsigned type here is wider than 32
          // bits, so the cast brings the value into the range the model uses.
          __int128 value = isSigned(ct) ? static_cast<__int128>(a.GetDataAsSignedInt64())
                                        : static_cast<__int128>(static_cast<std::uint32_t>(a.GetDataAsSignedInt64()));
          // Written as a plain truth test with operands narrowed for the message, because streams
          // have no output for 128-bit integers.
          ASSERT_TRUE(value == expected) << BftToStr(lt) << " " << static_cast<long long>(l) << " " << op << " "
                                         << BftToStr(rt) << " " << static_cast<long long>(r);
        }
      }
}

TEST_F(ORVVariantTest, NullsDatesAndErrorsOfArithmetic) {
  TORVVariant text, number, null(bftVarchar), nullInt(bftSignedInt32);
  text.SetDataAsAnsiString("abc");
  // Adding a null leaves text as it was, and adding a number appends its digits. Subtract,
  // multiply and divide refuse text, each with its own code.
  text.Add(nullInt);
  EXPECT_EQ(text.GetDataAsAnsiString(), "abc");
  text.Add(*Int(number, bftSignedInt32, 12));
  EXPECT_EQ(text.GetDataAsAnsiString(), "abc12");
  EXPECT_EQ(CodeOf([&] { text.Sub(number); }), ORVErNonNumericArgumentInSubtract);
  EXPECT_EQ(CodeOf([&] { text.Mul(number); }), ORVErNonNumericArgumentInMultiply);
  EXPECT_EQ(CodeOf([&] { text.Division(number); }), ORVErNonNumericArgumentInDivide);
  // Nulls act differently by side and type: a number plus a null text becomes null, a null text
  // plus a number takes over that number and its type, and a null integer stays null whatever is
  // added.
  Int(number, bftSignedInt32, 5)->Add(null);
  EXPECT_TRUE(number.IsNull());
  null.Add(*Int(number, bftSignedInt32, 7));
  EXPECT_EQ(null.DataType(), bftSignedInt32);
  EXPECT_EQ(null.GetDataAsSignedInt32(), 7);
  nullInt.Add(number);
  EXPECT_TRUE(nullInt.IsNull());

  TORVVariant a, b;
  // The times add up to 87000000 ms, over a day, so 86400000 is carried into the date and 600000
  // remains.
  a.SetDataAsORVDateTime({700000, 86000000});
  b.SetDataAsORVDateTime({0, 1000000});
  a.Add(b);
  EXPECT_EQ(a.GetDataAsORVDateTime().Date, 700001);
  EXPECT_EQ(a.GetDataAsORVDateTime().Time, 600000);
  // Subtracting 1000 ms from midnight borrows a day: the date drops by one and the time becomes
  // 86400000 - 1000 = 86399000.
  a.SetDataAsORVDateTime({700001, 0});
  b.SetDataAsORVDateTime({0, 1000});
  a.Sub(b);
  EXPECT_EQ(a.GetDataAsORVDateTime().Date, 700000);
  EXPECT_EQ(a.GetDataAsORVDateTime().Time, 86399000);

  TORVVariant x, zero;
  try {
    Int(x, bftSignedInt32, 1)->Division(*Int(zero, bftSignedInt32, 0));
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.Message(), "Division error: Division by zero - Native error: 30128");
  }
  TORVVariant f, fz;
  // Floats follow the same rule as integers here: dividing by zero raises instead of giving an
  // infinity.
  f.SetDataAsDouble(1);
  fz.SetDataAsDouble(0);
  EXPECT_EQ(CodeOf([&] { f.Division(fz); }), ORVErDivisionError);
  // The quotient would be 2^63, one more than 64 signed bits can hold, so it raises the same code
  // as a division by zero.
  Int(x, bftSignedInt64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(CodeOf([&] { x.Division(*Int(zero, bftSignedInt64, -1)); }), ORVErDivisionError);

  TORVVariant blob;
  blob.SetData("ab", 2, bftBlob, true);
  EXPECT_EQ(CodeOf([&] { blob.Add(*Int(x, bftSignedInt32, 1)); }), ORVErCannotCastNotConverted);
  TORVVariant l1, l2;
  l1.SetDataAsBoolean(false);
  l2.SetDataAsBoolean(true);
  l1.Mul(l2);
  EXPECT_TRUE(l1.GetDataAsBoolean());
}

TEST_F(ORVVariantTest, InvertValue) {
  TORVVariant v;
  // The negative of -128 does not fit eight bits and wraps back to -128 without an error. For 32
  // and 64 bits the smallest value raises instead, as checked below.
  Int(v, bftSignedInt8, -128)->InvertValue();
  EXPECT_EQ(v.GetDataAsSignedInt8(), -128);
  // An unsigned value keeps its type, so the result wraps: 256 - 5 = 251.
  Int(v, bftUnsignedInt8, 5)->InvertValue();
  EXPECT_EQ(v.DataType(), bftUnsignedInt8);
  EXPECT_EQ(v.GetDataAsUnsignedInt8(), 251);
  Int(v, bftSignedInt32, 7)->InvertValue();
  EXPECT_EQ(v.GetDataAsSignedInt32(), -7);
  Int(v, bftSignedInt32, std::numeric_limits<std::int32_t>::min());
  EXPECT_THROW(v.InvertValue(), EIntOverflow);
  Int(v, bftSignedInt64, std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(v.InvertValue(), EIntOverflow);
  v.Clear();
  // The marker for a missing date is the smallest 32-bit number, so negating it overflows like
  // that integer does.
  v.SetDataAsORVDate(DATE_IS_NULL);
  EXPECT_THROW(v.InvertValue(), EIntOverflow);
  v.Clear();
  v.SetDataAsBoolean(true);
  v.InvertValue();
  EXPECT_FALSE(v.GetDataAsBoolean());
  v.Clear();
  v.SetDataAsExtended(2.5L);
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsExtended(), -2.5L);
  v.Clear();
  v.SetDataAsORVTime(5);
  // A time cannot be negated and gives an error code, while a null of a numeric type simply stays
  // null.
  EXPECT_EQ(CodeOf([&] { v.InvertValue(); }), ORVErCannotInvertValueNonNumeric);
  TORVVariant null(bftSignedInt32);
  null.InvertValue();
  EXPECT_TRUE(null.IsNull());
}

// --- Comparison --------------------------------------------------------------------

TEST_F(ORVVariantTest, CompareRules) {
  TORVVariant text, number, date, null1, null2;
  text.SetDataAsAnsiString("10");
  Int(number, bftSignedInt32, 9);
  // A number is compared with text as text: "10" sorts before "9" because "1" comes before "9".
  // Compared as numbers the answer would be the opposite.
  EXPECT_EQ(text.Compare(number, true, false, false), cmprLower);
  text.SetDataAsAnsiString("2024-01-05");
  date.SetDataAsTDate(EncodeDate(2024, 1, 5));
  // Against a date it is the text that is converted, in contrast to the number above.
  EXPECT_EQ(text.Compare(date, true, false, false), cmprEqual);
  // The second argument decides how nulls are reported: true gives results of their own, false
  // fits them into the order, with two nulls equal and a null below any number.
  EXPECT_EQ(null1.Compare(null2, true, false, false), cmprBothNull);
  EXPECT_EQ(null1.Compare(null2, false, false, false), cmprEqual);
  EXPECT_EQ(null1.Compare(number, false, false, false), cmprLower);
  EXPECT_EQ(number.Compare(null1, true, false, false), cmprRightNull);

  TORVVariant key, partial;
  key.SetDataAsAnsiString("ABCD");
  partial.SetDataAsAnsiString("AB");
  // The last argument asks for a partial match: only as much of the left text as the right one
  // holds takes part, so "ABCD" equals "AB". The argument before it ignores case, and both can be
  // combined.
  EXPECT_EQ(key.Compare(partial, true, false, true), cmprEqual);
  EXPECT_EQ(key.Compare(partial, true, false, false), cmprGreater);
  partial.SetDataAsAnsiString("ab");
  EXPECT_EQ(key.Compare(partial, true, true, true), cmprEqual);
  TORVVariant wide, widePartial;
  wide.SetDataAsWideString(u"Straße");
  widePartial.SetDataAsWideString(u"STRA");
  EXPECT_EQ(wide.Compare(widePartial, true, true, true), cmprEqual);

  TORVVariant blob1, blob2;
  blob1.SetData("a", 1, bftBlob, true);
  blob2.SetData("a", 1, bftBlob, true);
  // Two blobs have no order, and a blob against a number fails earlier for want of a common type,
  // so the codes differ.
  EXPECT_EQ(CodeOf([&] { blob1.Compare(blob2, true, false, false); }), ORVErUnknownDataTypeInCompareSized);
  EXPECT_EQ(CodeOf([&] { blob1.Compare(number, true, false, false); }), ORVErCannotCompareIncompatibleDataTypes);
  TORVVariant clob1, clob2;
  // The sizes of 2 include the terminator, which clobs need like other text.
  clob1.SetData("b", 2, bftClob, true);
  clob2.SetData("a", 2, bftClob, true);
  EXPECT_EQ(clob1.Compare(clob2, true, false, false), cmprGreater);
  EXPECT_EQ(
      CodeOf([] { CompareValueBuffers(nullptr, nullptr, bftSignedInt32, bftSignedInt32, false, false, -1, false); }),
      ORVErValueNullInCompareSized);
}

// A whole number and a float compare as numbers, exactly, in either order
// and through the buffers as through the values: the common float type
// would round 2^53 + 1 to 2^53 (2^24 + 1 to 2^24 in a single), and the
// ends of 64 bits to 2^63. Infinities lie beyond every whole number; a NaN
// is neither lower nor higher, as between two doubles.
TEST_F(ORVVariantTest, WholeNumbersAndFloatsCompareExactly) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    TORVBaseFieldType wholeType;
    std::int64_t whole;
    TORVBaseFieldType floatType;
    double number;
    TORVCompareResult expected;  // of the whole number against the float
  };
  // Just below 2^63 doubles lie 1024 apart. kMax - 1024 is 2^63 - 1025 and would round to 2^63 -
  // 1024, so a comparison as doubles would call that row equal instead of lower. Currency and
  // extended targets get the same treatment as doubles.
  const std::vector<Case> cases = {
      {bftSignedInt64, 9007199254740993, bftDouble, 9007199254740992.0, cmprGreater},
      {bftSignedInt64, 9007199254740992, bftDouble, 9007199254740992.0, cmprEqual},
      {bftSignedInt64, 9007199254740991, bftDouble, 9007199254740992.0, cmprLower},
      {bftSignedInt64, -9007199254740993, bftDouble, -9007199254740992.0, cmprLower},
      {bftSignedInt64, kMax, bftDouble, 0x1p63, cmprLower},
      {bftSignedInt64, kMax - 1024, bftDouble, 0x1p63 - 1024, cmprLower},
      {bftSignedInt64, kMax - 1023, bftDouble, 0x1p63 - 2048, cmprGreater},
      {bftSignedInt64, kMin, bftDouble, -0x1p63, cmprEqual},
      {bftSignedInt64, kMin + 1, bftDouble, -0x1p63, cmprGreater},
      {bftSignedInt64, kMin, bftDouble, -0x1p64, cmprGreater},
      {bftSignedInt64, 2, bftDouble, 2.5, cmprLower},
      {bftSignedInt64, -2, bftDouble, -2.5, cmprGreater},
      {bftSignedInt64, -3, bftDouble, -2.5, cmprLower},
      {bftSignedInt32, 0, bftDouble, -0.0, cmprEqual},
      {bftSignedInt64, kMax, bftDouble, inf, cmprLower},
      {bftSignedInt64, kMin, bftDouble, -inf, cmprGreater},
      {bftSignedInt64, 5, bftDouble, nan, cmprEqual},
      {bftUnsignedInt32, 16777217, bftSingle, 16777216.0, cmprGreater},
      {bftSignedInt32, -16777217, bftSingle, -16777216.0, cmprLower},
      {bftSignedInt64, kMax, bftSingle, 0x1p63, cmprLower},
      {bftSignedInt64, 9007199254740993, bftCurrency, 9007199254740992.0, cmprGreater},
      {bftSignedInt64, kMax, bftExtended, 0x1p63, cmprLower},
      {bftSignedInt16, -7, bftExtended, -7.0, cmprEqual},
  };
  // The expected answer with the sides swapped. Equal stays equal, which also covers the NaN row.
  auto flip = [](TORVCompareResult r) { return r == cmprLower ? cmprGreater : r == cmprGreater ? cmprLower : r; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.whole) + " against " + std::to_string(c.number) + " of type " +
                 std::to_string(c.floatType));
    TORVVariant whole, number;
    whole.SetDataAsSignedInt64(c.whole);
    // The number is set as 64 bits and then narrowed to the row's type; the asserts below make
    // sure that the comparison really sees the two types of the row.
    whole.Cast(c.wholeType);
    number.Clear(c.floatType);
    if (c.floatType == bftSingle) number.SetDataAsSingle(static_cast<float>(c.number));
    else if (c.floatType == bftExtended) number.SetDataAsExtended(c.number);
    else if (c.floatType == bftCurrency) number.SetDataAsCurrency(c.number);
    else number.SetDataAsDouble(c.number);
    ASSERT_EQ(whole.DataType(), c.wholeType);
    ASSERT_EQ(number.DataType(), c.floatType);
    EXPECT_EQ(whole.Compare(number, true, false, false), c.expected);
    EXPECT_EQ(number.Compare(whole, true, false, false), flip(c.expected));
    // The same pair again through the bare buffers, where the types are passed in rather than
    // taken from the values. The size of -1 gives no length, as numbers have none to limit.
    EXPECT_EQ(CompareValueBuffers(whole.pData(), number.pData(), c.wholeType, c.floatType, false, false, -1, false),
              c.expected);
    EXPECT_EQ(CompareValueBuffers(number.pData(), whole.pData(), c.floatType, c.wholeType, false, false, -1, false),
              flip(c.expected));
  }
}

// Random values of one type: the order is antisymmetric and transitive, and
// sorting by CompareValueBuffersForOrder equals sorting by a model.
template <typename T>
void CheckOrder(TORVBaseFieldType type, const std::vector<T>& values, bool caseInsensitive,
                std::function<bool(const T&, const T&)> less, std::function<const void*(const T&)> data) {
  // Takes the values in separate groups of three; the bound drops an incomplete last group.
  for (size_t i = 0; i + 2 < values.size(); i += 3) {
    const T *a = &values[i], *b = &values[i + 1], *c = &values[i + 2];
    auto cmp = [&](const T* x, const T* y) {
      return CompareValueBuffersForOrder(data(*x), data(*y), type, type, false, false, -1, caseInsensitive);
    };
    // Needs the exact negative, so swapping the sides must flip the sign and a result of 0 must
    // stay 0.
    ASSERT_EQ(cmp(a, b), -cmp(b, a));
    // Transitivity says something only when a <= b <= c holds. Other orders of the three are
    // passed over, and random input supplies enough that fit.
    if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
      ASSERT_LE(cmp(a, c), 0);
    }
  }
  // Both sorts are stable and start from the same sequence, so elements that compare equal keep
  // their places. The results can therefore be compared item by item, even when texts that differ
  // in case count as equal.
  std::vector<T> ours = values, model = values;
  std::stable_sort(ours.begin(), ours.end(), [&](const T& x, const T& y) {
    return CompareValueBuffersForOrder(data(x), data(y), type, type, false, false, -1, caseInsensitive) < 0;
  });
  std::stable_sort(model.begin(), model.end(), less);
  ASSERT_TRUE(ours == model);
}

// Texts for the order checks.
std::vector<std::string> OrderTestTexts(std::mt19937& rng) {
  // Short pieces from a small set make equal texts and shared beginnings common. The accented and
  // Asian letters take two or three bytes in UTF-8 and test folding beyond ASCII.
  const std::vector<std::string> pieces = {"a", "B", "b", "é", "É", "z", "Z", "ß", "日", "0", " ", "ab"};
  // Long starts shared by many texts, some differing only in case or in a
  // non-ASCII character well past the first bytes.
  const std::vector<std::string> starts = {"",
                                           "",
                                           "/music/artist 12/track ",
                                           "/music/Artist 12/track ",
                                           "/music/artist 12/tracké",
                                           "/music/artist 12/trackÉ"};
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // Two of the six starts are empty, so about a third of the texts consist of pieces alone, some
    // of them of none at all.
    std::string s = starts[rng() % starts.size()];
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) s += pieces[rng() % pieces.size()];
    texts.push_back(s);
  }
  return texts;
}

TEST_F(ORVVariantTest, OrderIsATotalOrderMatchingTheModels) {
  std::mt19937 rng(11);
  std::vector<std::int32_t> ints;
  // The random shift of 0 to 30 bits spreads the magnitudes, so small numbers, duplicates and both
  // signs appear alongside large ones.
  for (int i = 0; i < 3000; ++i) ints.push_back(static_cast<std::int32_t>(rng()) >> (rng() % 31));
  CheckOrder<std::int32_t>(bftSignedInt32, ints, false, std::less<>(), [](const std::int32_t& v) { return &v; });

  // The same bits read as unsigned turn negative numbers into the largest ones, so a signed
  // comparison would put them at the wrong end.
  std::vector<std::uint32_t> uints(ints.begin(), ints.end());
  CheckOrder<std::uint32_t>(bftUnsignedInt32, uints, false, std::less<>(), [](const std::uint32_t& v) { return &v; });

  const std::vector<std::string> texts = OrderTestTexts(rng);
  for (bool ci : {false, true}) {
    // The model is the string unit's own comparison, with or without case, so sorted keys and
    // plain string comparisons have to give one order.
    CheckOrder<std::string>(
        bftVarchar, texts, ci,
        [ci](const std::string& x, const std::string& y) { return (ci ? CompareText(x, y) : CompareStr(x, y)) < 0; },
        [](const std::string& v) { return v.c_str(); });
    std::vector<std::u16string> wide;
    for (auto& t : texts) wide.push_back(rtl::Utf8ToUtf16(t));
    CheckOrder<std::u16string>(
        bftWideVarchar, wide, ci,
        [ci](const std::u16string& x, const std::u16string& y) {
          return (ci ? WideCompareText(x, y) : WideCompareStr(x, y)) < 0;
        },
        [](const std::u16string& v) { return v.c_str(); });
  }
}

// Texts in buffers of known size, as stored fields and values hold them:
// ended by the buffer's end or by a terminator with other bytes after it.
// Both sized compares order them as the compare of the bare texts does.
TEST_F(ORVVariantTest, SizedTextsCompareAsTheTextsUpToTheirEnd) {
  std::mt19937 rng(12);
  const std::vector<std::string> texts = OrderTestTexts(rng);
  // Exactly the text (no terminator), or the text, a terminator and bytes
  // that would change the order if they were read (alike for a while, so
  // that equal texts do not differ at once past their end).
  auto stored = [](const std::string& text, bool exact, char last) {
    // The explicit length is needed because the literal starts with a zero and would otherwise be
    // taken as empty: 1 + 16 + 2 = 19 bytes. The final letter differs between the sides, so
    // reading to the end of the buffers would break the tie of equal texts.
    return exact ? text : text + std::string("\0zzzzzzzzzzzzzzzz\xC3\xA9", 19) + last;
  };
  for (bool ci : {false, true}) {
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
      const std::string& x = texts[i];
      // Every third pair is a text with itself, which makes sure that equality is tested often;
      // the others meet a text from elsewhere in the list.
      const std::string& y = i % 3 == 0 ? x : texts[(i * 7 + 1) % texts.size()];
      // The reference result comes from the zero-terminated texts, with -1 for an unknown size.
      const int expected = CompareValueBuffersForOrder(x.c_str(), y.c_str(), bftVarchar, bftVarchar, false, false,
                                                       -1, ci);
      // The two low bits of shape choose for each side whether it is the bare text or the text
      // with a terminator and trailing bytes, which gives the four combinations.
      for (int shape = 0; shape < 4; ++shape) {
        const std::string a = stored(x, shape & 1, 'a'), b = stored(y, shape & 2, 'b');
        const auto sa = static_cast<std::int32_t>(a.size()), sb = static_cast<std::int32_t>(b.size());
        ASSERT_EQ(CompareSizedValuesForOrder(a.data(), sa, b.data(), sb, bftVarchar, ci), expected)
            << x << " | " << y << " shape " << shape;
        if (sa == 0 || sb == 0) continue;  // a value holds at least one byte
        TORVVariant va, vb;
        va.SetData(a.data(), sa, bftVarchar, true);
        vb.SetData(b.data(), sb, bftVarchar, true);
        const TORVCompareResult r = va.Compare(vb, false, ci, false);
        // Brings the value's result down to the -1, 0 or 1 that the ordering function returned, so
        // one expected number serves both routes.
        ASSERT_EQ(r == cmprLower ? -1 : r == cmprGreater ? 1 : 0, expected) << x << " | " << y;
      }
    }
  }
}

}  // namespace
