// Cursor helpers, the record-buffer field routines and the extended float
// conversion; and a compile-time walk over the engine header's members.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVMemory.h"
#include "db/storage/ORVEngine.h"
#include "db/storage/tests/EngineTestSupport.h"
#include "platform/rtl/StringList.h"

using namespace enginetest;

namespace {

// Opens a table with nine fields and one index for the tests below. The cursor is declared after
// the database and session it is built on, so it is destroyed before them.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVFieldDefs fields;
    auto add = [&](const char* name, TORVAdvancedFieldType type, int size = 0) {
      TORVFieldDef* def = fields.AddCreated();
      def->FName = name;
      def->SetFieldDefDataType(type, size);
    };
    // The tests address fields by number in this order: SHORT 0, CARD 1, SINGLE 2, EXT 3, S 4, W
    // 5, I 6, M 7, G 8. Inserting a field in the middle shifts the numbers they use.
    add("SHORT", aftShortint);
    add("CARD", aftCardinal);
    add("SINGLE", aftSingle);
    add("EXT", aftExtended);
    add("S", aftString, 5);
    add("W", aftWideString, 3);
    add("I", aftInteger);
    add("M", aftMemo);
    add("G", aftGuid);
    TORVIndexDefs indexes;
    TORVIndexDef* index = indexes.AddCreated();
    index->FName = "ByI";
    index->SetColumnCount(1);
    index->GetIndexColumn(0)->FFieldName = "I";
    TORVConstraintDefs constraints;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTableByFieldDefs(fields, indexes, constraints);
    // The record pointer borrows the cursor's current buffer, so the tests must not free it, and
    // calls on the cursor see the same bytes.
    record = cursor.FCurrentRecordBuffer;
    cursor.InternalInitRecord(record, false);
  }

  TestServices services;
  TestDatabaseData database;
  TestSession session;
  TestCursor cursor{database, session, "C"};
  std::uint8_t* record = nullptr;
};

// Copies the ten significant bytes of an x87 long double and leaves out the padding that fills up
// its in-memory size. It depends on long double being the 80-bit little-endian format.
std::vector<std::uint8_t> ExtendedBytes(long double value) {
  std::vector<std::uint8_t> bytes(10);
  std::memcpy(bytes.data(), &value, 10);
  return bytes;
}

}  // namespace

TEST(ORVBaseEngineFields, ExtendedConvertsLikeTheFloatingPointUnit) {
  // The x87 unit of this machine is the oracle.
  std::mt19937_64 random(7);
  // These are the encodings with special handling: signed zeros, infinities and subnormals. 1e-310
  // is subnormal as a double but a normal number in the extended format, so its mantissa has to be
  // normalised.
  std::vector<double> values = {0.0, -0.0, 1.0, -2.5, 1e-310, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns reach the whole exponent range, which random magnitudes would not. The
    // fixed seed repeats the same values on each run. NaNs are left out because they do not
    // compare equal to themselves.
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isnan(d)) values.push_back(d);
  }
  for (double d : values) {
    std::vector<std::uint8_t> ours(10);
    DoubleToExtended(d, ours.data());
    ASSERT_EQ(ours, ExtendedBytes(d)) << d;
    double back = ExtendedToDouble(ours.data());
    // The sign is compared separately because -0.0 == 0.0 holds.
    ASSERT_TRUE(back == d && std::signbit(back) == std::signbit(d)) << d;
  }
  // Extended values beyond a double round or overflow as the unit does.
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> bytes(10);
    // The extended format stores its leading mantissa bit explicitly, so it is set here to form
    // valid numbers.
    std::uint64_t mantissa = random() | 0x8000000000000000ULL;
    // The remainder runs from 0 to 0x7FFE, which leaves out 0x7FFF, the exponent of infinities and
    // NaNs. The top bit of the word stays clear, so these values are positive.
    auto exponent = static_cast<std::uint16_t>(random() % 0x7FFF);
    std::memcpy(bytes.data(), &mantissa, 8);
    std::memcpy(bytes.data() + 8, &exponent, 2);
    long double x;
    std::memcpy(&x, bytes.data(), 10);
    // A double covers about 2046 of the 32767 exponents drawn, so the bulk of the expected results
    // are infinity or zero, and roughly 120 of the 2000 test the rounding.
    double expected = static_cast<double>(x);
    double ours = ExtendedToDouble(bytes.data());
    // Results in the double's subnormal range may differ in the last place
    // (rounded twice).
    if (std::fabs(expected) >= std::numeric_limits<double>::min() || expected == 0) {
      ASSERT_EQ(ours, expected) << static_cast<double>(x);
    }
  }
  // A NaN has no value to compare, so the check asks just that it stays a NaN.
  std::vector<std::uint8_t> nan = ExtendedBytes(std::numeric_limits<long double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(ExtendedToDouble(nan.data())));
}

TEST_F(CursorTest, FieldDataTravelsInTheDatasetsRepresentation) {
  // The caller passes 16 bits for a column that keeps one byte in the record; the raw read further
  // down confirms the narrow form, and GetFieldData widens it again.
  std::int16_t shortValue = -5;
  cursor.SetFieldData(0, &shortValue, record);
  // 4000000000 is above the signed 32-bit limit of 2147483647. Read back with sign extension it
  // would come out as -294967296.
  std::int64_t cardinal = 4000000000LL;
  cursor.SetFieldData(1, &cardinal, record);
  // 1.5 and -1234.5 are exact in binary, so the trip through four and ten stored bytes can be
  // compared for equality.
  double single = 1.5;
  cursor.SetFieldData(2, &single, record);
  double extended = -1234.5;
  cursor.SetFieldData(3, &extended, record);
  const TORVFieldDefs& defs = *cursor.FFieldDefs;
  EXPECT_EQ(static_cast<std::int8_t>(record[defs.GetFieldDef(0)->FMemoryOffset]), -5);
  EXPECT_EQ(defs.GetFieldDef(2)->FMemoryDataSize, 4);
  EXPECT_EQ(defs.GetFieldDef(3)->FMemoryDataSize, 10);
  std::int16_t shortOut = 0;
  std::int64_t cardinalOut = 0;
  double singleOut = 0, extendedOut = 0;
  ASSERT_TRUE(cursor.GetFieldData(0, &shortOut, record));
  ASSERT_TRUE(cursor.GetFieldData(1, &cardinalOut, record));
  ASSERT_TRUE(cursor.GetFieldData(2, &singleOut, record));
  ASSERT_TRUE(cursor.GetFieldData(3, &extendedOut, record));
  EXPECT_EQ(shortOut, -5);
  EXPECT_EQ(cardinalOut, 4000000000LL);
  EXPECT_EQ(singleOut, 1.5);
  EXPECT_EQ(extendedOut, -1234.5);

  // Empty strings are stored as null; null fields read as false.
  cursor.SetFieldData(4, "", record);
  // With a null output pointer the call merely reports whether the field has a value.
  EXPECT_FALSE(cursor.GetFieldData(4, nullptr, record));
  char16_t emptyWide[4] = {0};
  cursor.SetFieldData(5, emptyWide, record);
  EXPECT_FALSE(cursor.GetFieldData(5, nullptr, record));
  cursor.SetFieldData(8, "", record);
  EXPECT_FALSE(cursor.GetFieldData(8, nullptr, record));
  char text[6] = "abc";
  cursor.SetFieldData(4, text, record);
  char out[6] = {};
  ASSERT_TRUE(cursor.GetFieldData(4, out, record));
  EXPECT_STREQ(out, "abc");
  // A null source pointer sets the field to null, even though it held "abc" just before.
  cursor.SetFieldData(4, nullptr, record);
  EXPECT_FALSE(cursor.GetFieldData(4, out, record));

  struct Case {
    std::function<void()> call;
    int code;
  };
  // Field 9 is the first number past the nine fields. No projection is applied, so visible and
  // physical numbering end at the same place, and the flag decides which of the two error codes is
  // raised. The calls with a leading :: go to the free functions, which report codes of their own.
  const Case cases[] = {
      {[&] { cursor.GetFieldData(9, out, record); }, ORVErInvalidFieldNumberInCursorGetFieldData},
      {[&] { cursor.SetFieldData(-1, out, record); }, ORVErInvalidFieldNumberInCursorSetFieldData},
      {[&] { ::GetFieldData(9, defs, out, record); }, ORVErInvalidFieldNumberInGetFieldData},
      {[&] { ::SetFieldData(9, defs, out, record); }, ORVErInvalidFieldNumberInSetFieldData},
      {[&] {
         TORVVariant v;
         cursor.GetFieldValue(v, 9, false);
       },
       ORVErGetFieldValueBadVisibleFieldNo},
      {[&] {
         TORVVariant v;
         cursor.GetFieldValue(v, 9, true);
       },
       ORVErGetFieldValueBadPhysicalFieldNo},
      {[&] { cursor.SetFieldValue(TORVVariant(), 9, nullptr, true); }, ORVErSetFieldValueBadPhysicalFieldNo},
      {[&] { cursor.SetFieldValue(TORVVariant(), 9, nullptr, false); }, ORVErSetFieldValueBadVisibleFieldNo},
      {[&] { CompareRecordBuffers(nullptr, record, 1); }, ORVErCompareRecordBuffersNilFirst},
      {[&] { CompareRecordBuffers(record, nullptr, 1); }, ORVErCompareRecordBuffersNilSecond},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code);
}

TEST_F(CursorTest, FieldValuesAndNullFlags) {
  TORVVariant value;
  value.SetDataAsSignedInt32(42);
  // Written by physical number and read back by visible number; without a projection both mean the
  // same field.
  cursor.SetFieldValue(value, 6, nullptr, true);
  TORVVariant out;
  cursor.GetFieldValue(out, 6, false);
  EXPECT_EQ(out.AsInteger(), 42);
  EXPECT_FALSE(TORVCursor::CheckNullFlag(6, record));
  // A null value only sets the flag: the bytes stay.
  cursor.SetFieldValue(TORVVariant(), 6, nullptr, true);
  EXPECT_TRUE(TORVCursor::CheckNullFlag(6, record));
  std::int32_t raw = 0;
  std::memcpy(&raw, record + cursor.FFieldDefs->GetFieldDef(6)->FMemoryOffset, 4);
  EXPECT_EQ(raw, 42);
  cursor.GetFieldValue(out, 6, true);
  EXPECT_TRUE(out.IsNull());
  // Values are cast to the field's type; text is cut to the field.
  TORVVariant number;
  number.SetDataAsDouble(123);
  cursor.SetFieldValue(number, 6, nullptr, false);
  cursor.GetFieldValue(out, 6, true);
  EXPECT_EQ(out.AsInteger(), 123);
  TORVVariant text;
  // Eight characters go into a field of five, so "abcde" remains.
  text.SetDataAsAnsiString("abcdefgh");
  cursor.SetFieldValue(text, 4, nullptr, false);
  cursor.GetFieldValue(out, 4, false);
  EXPECT_EQ(out.AsAnsiString(), "abcde");
  // A value linked into the very field it is stored in keeps its text.
  TORVVariant linked;
  // The last argument links the value to the bytes instead of copying them. It starts one byte
  // into S, over "bcde" and the zero behind it, so source and target overlap. Clearing the field
  // before the value is read, or copying in the wrong direction, would destroy the text.
  linked.SetData(record + cursor.FFieldDefs->GetFieldDef(4)->FMemoryOffset + 1, 5, bftVarchar, false);
  cursor.SetFieldValue(linked, 4, nullptr, false);
  cursor.GetFieldValue(out, 4, false);
  EXPECT_EQ(out.AsAnsiString(), "bcde");
}

TEST_F(CursorTest, StringGarbageIsCleared) {
  const TORVFieldDefs& defs = *cursor.FFieldDefs;
  std::uint8_t* s = record + defs.GetFieldDef(4)->FMemoryOffset;
  std::uint8_t* w = record + defs.GetFieldDef(5)->FMemoryOffset;
  // The bytes xyz lie behind the terminator and must go, while "ab" stays because the field is not
  // null.
  std::memcpy(s, "ab\0xyz", 6);
  SetNullFlag(false, 4, record);
  const char16_t wide[4] = {u'a', 0, u'q', u'r'};
  std::memcpy(w, wide, 8);
  // W is marked null, so even the u'a' in front of its terminator has to be cleared.
  SetNullFlag(true, 5, record);
  std::uint8_t* i = record + defs.GetFieldDef(6)->FMemoryOffset;
  // The second byte is zero and the third is 7. A routine that took this integer for text would
  // wipe the 7.
  std::memcpy(i, "\x01\x00\x07\x00", 4);
  cursor.ClearStringFieldsGarbage(record);
  EXPECT_EQ(std::memcmp(s, "ab\0\0\0\0", 6), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(w, w + 8), std::vector<std::uint8_t>(8, 0));  // null: all zero
  EXPECT_EQ(i[2], 7);  // other types are left alone
}

TEST_F(CursorTest, IndexNamesProjectionRangesAndPositions) {
  // The index was created as "ByI", so this also shows that the lookup ignores case.
  cursor.SetIndexName("BYI");
  EXPECT_EQ(cursor.FIndexID, cursor.FIndexDefs->GetDef(0)->FObjectID);
  EXPECT_TRUE(cursor.IsIndexApplied());
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.FIndexID, -1);
  // An unknown name deselects the index without raising an error.
  cursor.SetIndexName("nothing");
  EXPECT_EQ(cursor.FIndexID, -1);

  TStringList names, aliases;
  for (const char* name : {"I", "S", "I"}) names.Add(name);
  for (const char* alias : {"X", "X", ""}) aliases.Add(alias);
  cursor.ApplyProjection(names, aliases);
  ASSERT_EQ(cursor.FVisibleFieldDefs->GetCount(), 3);
  EXPECT_EQ(cursor.FVisibleFieldDefs->GetDef(0)->FName, "X");
  EXPECT_EQ(cursor.FVisibleFieldDefs->GetDef(1)->FName, "X_1");
  EXPECT_EQ(cursor.FVisibleFieldDefs->GetDef(2)->FName, "I");
  // A visible field keeps the number of the physical field behind it; S is physical field 4.
  EXPECT_EQ(cursor.FVisibleFieldDefs->GetFieldDef(1)->FFieldNoReference, 4);
  std::int32_t value = 9;
  cursor.SetFieldData(0, &value, record);  // visible 0 is physical 6
  EXPECT_EQ(IntField(*cursor.FFieldDefs, 6, record), 9);
  TStringList shortList, empty;
  shortList.Add("I");
  // Three names against one alias fail on the length check. The two calls after it pass lists of
  // equal length, so they get beyond that check and fail for having no fields and for an unknown
  // field.
  EXPECT_EQ(CodeOf([&] { cursor.ApplyProjection(names, shortList); }), ORVErDifferentListLengthsInApplyProjection);
  EXPECT_EQ(CodeOf([&] { cursor.ApplyProjection(empty, empty); }), ORVErNoFieldsSpecifiedWhileSetting);
  TStringList missing, blank;
  missing.Add("NOPE");
  blank.Add("");
  EXPECT_EQ(CodeOf([&] { cursor.ApplyProjection(missing, blank); }), ORVErCannotFindFieldInApplyProjection);

  EXPECT_EQ(CodeOf([&] { cursor.RenameField("NOPE", "A"); }), ORVErFieldNotFoundInCursorRenameField);
  // The new name "s" collides with S because field names are compared without case.
  EXPECT_EQ(CodeOf([&] { cursor.RenameField("I", "s"); }), ORVErCannotRenameFieldFieldAlreadyInCursorRenameField);
  cursor.RenameField("I", "J");
  // Renaming keeps the field's position, so J is found at 6.
  EXPECT_EQ(cursor.FFieldDefs->GetDefNumberByName("J"), 6);

  std::uint8_t start[1];
  // A range may have a start and no end. The array supplies nothing but an address here, as the
  // checks look at pointers and flags and not at key contents.
  cursor.ApplyRange(start, nullptr, 1, 0, true, false);
  EXPECT_TRUE(cursor.IsRangeApplied());
  EXPECT_EQ(cursor.FRangeEndBuffer, nullptr);
  EXPECT_TRUE(cursor.FRangeStartExclusive);
  EXPECT_TRUE(cursor.IsViewRestricted());

  cursor.FirstPosition = false;
  // The saved state differs from what follows on purpose: InternalFirst and the ID {1, 1}
  // overwrite it, so the checks below pass only if RestorePosition brings the old values back.
  cursor.LastPosition = true;
  cursor.CurrentRecordID = {12, 3};
  auto position = cursor.SavePosition();
  cursor.InternalFirst();
  cursor.CurrentRecordID = {1, 1};
  cursor.RestorePosition(*position);
  // The saved position belongs to the caller, and FreePosition also resets the caller's pointer.
  TORVCursor::FreePosition(position);
  EXPECT_EQ(position, nullptr);
  EXPECT_TRUE(cursor.LastPosition);
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, 12);
  EXPECT_EQ(cursor.CurrentRecordID.PageItemNo, 3);

  // Record geometry: bookmark and key after the fields, then the dataset's
  // calculated fields.
  std::int32_t fieldsEnd = cursor.FTableData->FFieldManager->FFieldDefs->GetMemoryRecordBufferSize();
  // The end is taken from the table data's own field definitions, so the projection applied above
  // does not shorten the record. Behind the fields come six bytes of record ID and one more byte,
  // which gives the 6 and 7 below.
  EXPECT_EQ(cursor.FBookmarkOffset, fieldsEnd);
  EXPECT_EQ(cursor.FKeyBufferSize, fieldsEnd + 6);
  EXPECT_EQ(cursor.FRecordSize, fieldsEnd + 7);
  // Nine null flags at one bit each need two bytes, so the field values start at offset 2.
  EXPECT_EQ(cursor.FFieldValuesOffset, 2);
}

// Every member the query engine and the dataset components use of the
// storage engine that this library defines, touched once.
TEST(ORVEngineHeader, MembersTheQueryEngineUses) {
  TestServices services;
  TestDatabaseData database;
  TestSession session;
  [[maybe_unused]] TORVSessionComponentManager handle;
  session.FSessionHandle = &handle;
  session.FDatabaseName = "MEMORY";
  session.FDatabaseFileName = "";
  session.FReadOnly = session.FExclusive = session.FMultiUser = false;
  session.FSessionName = "S";
  session.FMaxSessionCount = 1;
  session.FRepairNeeded = false;
  // Apart from the flag checked after the start, these session calls just have to compile and
  // return without throwing.
  session.StartTransaction();
  EXPECT_TRUE(session.FInTransaction);
  session.Commit(false);
  session.Rollback();
  session.FlushBuffers();
  session.SetSuppressDBHeaderErrors(true);
  session.SetConnected(true);
  EXPECT_FALSE(IsDesignMode);
  EXPECT_EQ(DBDataList().Find({"none", ""}), nullptr);

  // The (void) expressions below have no effect at run time. Their purpose is that renaming or
  // removing one of those members breaks the build.
  TORVFieldDefs fields;
  TORVFieldDef* field = fields.AddCreated();
  field->FName = "A";
  field->SetFieldDefDataType(aftInteger, 0);
  (void)field->FObjectID, (void)field->FBaseFieldType, (void)field->FAdvancedFieldType, (void)field->FFieldSize;
  (void)field->FMemoryOffset, (void)field->FMemoryDataSize, (void)field->FDefaultValue, (void)field->FDefaultValueExpr;
  (void)field->FBLOBCompressionAlgorithm, (void)field->FBLOBCompressionMode, (void)field->FBLOBBlockSize;
  (void)field->FAutoincIncrement, (void)field->FAutoincInitialValue, (void)field->FAutoincMinValue;
  (void)field->FAutoincMaxValue, (void)field->FAutoincCycled, (void)field->FFieldNoReference;
  TORVIndexDefs indexes;
  TORVIndexDef* index = indexes.AddCreated();
  index->FName = "IX";
  index->SetColumnCount(1);
  TORVIndexColumn* column = index->GetIndexColumn(0);
  column->FFieldName = "A";
  (void)column->FDescending, (void)column->FCaseInsensitive, (void)column->FMaxIndexedSize;
  (void)index->FIndexType, (void)index->FUnique, (void)index->FPrimary, (void)index->FTemporary, (void)index->FSessionID;
  EXPECT_EQ(index->GetColumnCount(), 1);
  EXPECT_EQ(indexes.GetIndexDef(0), index);
  EXPECT_EQ(indexes.GetIndexDefByName("nope"), nullptr);
  TORVConstraintDefs constraints;
  constraints.AddNotNull()->FColumnName = "A";
  TORVConstraintDefCheck* check = constraints.AddCheck();
  (void)check->FColumnObjectID, (void)check->FMinValue, (void)check->FMaxValue;
  constraints.AddPK()->FIndexName = "IX";
  TORVConstraintDefUnique* unique = constraints.AddUnique();
  unique->Columns.push_back({"A", -1});
  (void)unique->FIndexObjectID, (void)unique->FConstraintType;
  TORVConstraintDefs copy;
  copy.Assign(constraints);
  // One not-null, one check, one primary key and one unique constraint make four.
  EXPECT_EQ(copy.GetCount(), 4);
  // A newly added field is found under object ID -1. The name lookup below finds "A" through "a".
  EXPECT_EQ(fields.GetDefNumberByObjectId(-1), 0);
  EXPECT_EQ(fields.GetDefNumberByName("a"), 0);
  fields.Clear();
  EXPECT_EQ(fields.GetCount(), 0);

  TORVScanSearchCondition condition(false);
  (void)condition.Expression, (void)condition.CreatedFromExpression, (void)condition.ParentExpressions;
  (void)condition.ParentExpressionNodes, (void)condition.PartialCompare;
  TORVScanSearchConditionArray conditions;
  // A condition fresh from its constructor is refused. It is accepted once the index, the
  // comparison and the key are filled in below.
  EXPECT_EQ(CodeOf([&] { conditions.AddCondition(condition); }), ORVErInvalidScanCondition);
  condition.IndexID = 3;
  condition.Condition = scGreaterEqual;
  condition.KeyFieldCount = 1;
  condition.KeyRecordBufferSize = 4;
  condition.KeyRecordBuffer = static_cast<std::uint8_t*>(MemoryManager->AllocMem(4));
  conditions.AddCondition(condition);
  EXPECT_EQ(conditions.Count(), 1);
  // Different addresses show that the array holds its own copy of the key bytes, so the caller's
  // buffer and the stored one have separate lifetimes.
  EXPECT_NE(conditions.Items[0]->KeyRecordBuffer, condition.KeyRecordBuffer);

  [[maybe_unused]] TORVLockType lock = ltX;
  for (TORVLockType type : {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU}) (void)type;

  TestCursor cursor(database, session, "T");
  // Going through the base reference makes sure the members are reachable on TORVCursor itself and
  // not just on the test's subclass.
  TORVCursor& base = cursor;
  base.FExclusive = base.FReadOnly = base.FInMemory = base.FTemporary = false;
  base.FDisableTempFiles = base.FIsDesignMode = base.FIsRepairing = base.FSettingProjection = false;
  base.FKeyBuffer = nullptr;
  base.FKeyFieldCount = base.FDistinctFieldCount = 0;
  (void)base.FIndexName, (void)base.FEditRecordBuffer, (void)base.FErrorCode, (void)base.FErrorMessage;
  (void)base.FCalculatedFieldsOffset, (void)base.FRecordBitmap, (void)base.FilterRecord, (void)base.Dataset;
  // This cursor has not opened a table, so it has no index definitions yet.
  EXPECT_EQ(base.GetIndexDefs(), nullptr);
  std::unique_ptr<TORVBaseExpression> expression = CreateExpression();
  EXPECT_TRUE(expression->IsEmpty());
  EXPECT_TRUE(expression->ParseForDefaultValueExpression("=NEXT"));
  EXPECT_EQ(expression->GetValue(false)->AsInteger(), 1);
}

// Narrow columns reach the data-access layer widened to its field's width
// (sign or zero extended) and come back checked: a value the column cannot
// hold is refused with the record unchanged, never cut to its low bytes.
TEST(ORVBaseEngineFields, NarrowTypesWidenAndRefuseValuesOutOfRange) {
  // Pairs a column type with the width in which its value is exchanged and the limits of what the
  // column can hold. The width is larger than the column's own, so a value just outside the limits
  // can still be passed in.
  struct Case {
    TORVAdvancedFieldType type;
    int nativeBytes;  // the framework field's width
    std::int64_t min, max;
  };
  const Case cases[] = {
      {aftShortint, 2, -128, 127},           {aftByte, 2, 0, 255},
      {aftCardinal, 8, 0, 4294967295LL},    {aftAutoIncShortint, 4, -128, 127},
      {aftAutoIncSmallint, 4, -32768, 32767}, {aftAutoIncByte, 4, 0, 255},
      {aftAutoIncWord, 4, 0, 65535},          {aftAutoIncCardinal, 8, 0, 4294967295LL},
  };
  auto store = [](std::int64_t v, int bytes) {
    // The bytes beyond the given width hold 0xAB, so a conversion that reads too far picks up
    // garbage. For -128 at two bytes the buffer is 80 FF followed by six times AB.
    std::vector<std::uint8_t> b(8, 0xAB);
    std::memcpy(b.data(), &v, static_cast<std::size_t>(bytes));  // little-endian: the low bytes
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TORVFieldDefs defs;
    TORVFieldDef* def = defs.AddCreated();
    def->FName = "N";
    def->SetFieldDefDataType(c.type, 0);
    // There is no cursor here to lay out the record, so the offsets are computed by hand before
    // the buffer size is asked for.
    defs.RecalcFieldOffsets();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(defs.GetMemoryRecordBufferSize()), 0);
    for (std::int64_t v : {c.min, c.max, std::int64_t{0}}) {
      ::SetFieldData(0, defs, store(v, c.nativeBytes).data(), record.data());
      // Nine bytes leave one guard byte even behind the widest field of eight.
      std::vector<std::uint8_t> out(9, 0xCD);
      ASSERT_TRUE(::GetFieldData(0, defs, out.data(), record.data()));
      std::int64_t back = 0;
      std::memcpy(&back, out.data(), static_cast<std::size_t>(c.nativeBytes));
      // Restores the sign of a narrow value: -128 at two bytes arrives as 65408, its bit 15 is
      // set, and 65408 - 65536 gives -128 again. Eight-byte values are complete already, and
      // shifting by 64 would be undefined.
      if (c.nativeBytes < 8 && (back >> (c.nativeBytes * 8 - 1)) & 1) back -= std::int64_t{1} << (c.nativeBytes * 8);
      EXPECT_EQ(back, v);
      EXPECT_EQ(out[static_cast<std::size_t>(c.nativeBytes)], 0xCD);  // nothing written past the field
    }
    // The loop above ended with zero, so this copy holds a stored 0.
    const std::vector<std::uint8_t> before = record;
    // One step beyond either limit. For a byte column 256 cut to its low byte would be 0, the
    // value already in the record, so comparing records could not reveal the cut; the missing
    // exception does, through ADD_FAILURE.
    for (std::int64_t v : {c.min - 1, c.max + 1}) {
      try {
        ::SetFieldData(0, defs, store(v, c.nativeBytes).data(), record.data());
        ADD_FAILURE() << v << " accepted";
      } catch (const EORVException& e) {
        EXPECT_EQ(e.NativeError, ORVErValueOutOfRangeForField);
        EXPECT_NE(e.Message().find("out of range for field 'N'"), std::string::npos) << e.Message();
      }
      // Compared after each refusal, so a store that changes the value or the null flag before
      // raising the error is noticed.
      EXPECT_EQ(record, before);
    }
  }
}
