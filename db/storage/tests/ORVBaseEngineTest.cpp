// Managers, constraints, sessions, table and database data over the test
// engine.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "db/core/ORVErrorCodes.h"
#include "db/storage/tests/EngineTestSupport.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/os/Clock.h"
#include "platform/rtl/StringList.h"

using namespace enginetest;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TORVFieldDef* AddField(TORVFieldDefs& defs, const std::string& name, TORVAdvancedFieldType type, int size = 0) {
  TORVFieldDef* def = defs.AddCreated();
  def->FName = name;
  def->SetFieldDefDataType(type, size);
  return def;
}

// Makes an index with one column. Direction and case rule keep their defaults, and a test that
// needs more columns raises the count afterwards.
TORVIndexDef* AddIndex(TORVIndexDefs& defs, const std::string& name, const std::string& column, bool primary,
                       bool unique) {
  TORVIndexDef* def = defs.AddCreated();
  def->FName = name;
  def->FPrimary = primary;
  def->FUnique = unique;
  def->SetColumnCount(1);
  def->GetIndexColumn(0)->FFieldName = column;
  def->GetIndexColumn(0)->FMaxIndexedSize = 20;
  return def;
}

// Table "Items": ID autoinc (PK index), NAME string, N integer, S integer
// with a default.
class EngineTest : public ::testing::Test {
 protected:
  // Tests address these definitions by position: fields 0 to 3 are ID, NAME, N and S, index 0 is
  // PK and index 1 is BYN. Adding or moving one here shifts the numbers used below.
  void Create(TORVConstraintDefs* constraints = nullptr, bool withIndexes = true) {
    TORVFieldDefs fields;
    AddField(fields, "ID", aftAutoInc);
    AddField(fields, "NAME", aftString, 8);
    AddField(fields, "N", aftInteger);
    AddField(fields, "S", aftInteger)->FDefaultValue.SetDataAsSignedInt32(7);
    TORVIndexDefs indexes;
    if (withIndexes) {
      AddIndex(indexes, "PK", "ID", true, true);
      AddIndex(indexes, "BYN", "N", false, false);
    }
    TORVConstraintDefs none;
    cursor.CreateTable(fields, indexes, constraints ? *constraints : none);
    // The empty constraint list does not take away those given to CreateTable: tests that pass
    // some find them in the table's constraint manager after this call.
    cursor.OpenTableByFieldDefs(fields, indexes, none);
  }

  // Posts a new record; nullopt leaves a field null.
  int Insert(std::optional<std::int32_t> id, const char* name, std::optional<std::int32_t> n) {
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    SetIntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer, id);
    SetName(name);
    SetIntField(*cursor.FFieldDefs, 2, cursor.FCurrentRecordBuffer, n);
    cursor.InternalPost(true);
    return cursor.FErrorCode;
  }

  // The dataset hands over a buffer of the field's size.
  void SetName(const char* name) {
    // Nine bytes for 8 characters and a terminator. strncpy writes at most 8 of them, so the last
    // zero survives even a name that is too long. An empty name counts as null, which the NOT NULL
    // cases use.
    char field[9] = {};
    std::strncpy(field, name, 8);
    cursor.SetFieldData(1, field, cursor.FCurrentRecordBuffer);
  }

  // Declaration order matters: members are built from the top and destroyed from the bottom, so
  // the cursor goes first and the database and session it refers to are still alive then.
  TestServices services;
  TestDatabaseData database;
  TestSession session;
  TestCursor cursor{database, session, "Items"};
};

}  // namespace

TEST_F(EngineTest, AutoincSequences) {
  struct Case {
    const char* what;
    TORVAdvancedFieldType type;
    std::int64_t increment, initial, min, max;
    bool cycled;
    // Since 0 marks an error, no case can expect 0 as a counter value.
    std::vector<std::int64_t> expected;  // 0 = error 20160
  };
  constexpr std::int64_t kInt32Max = 2147483647;
  // The smaller of the field's maximum and the type's top is the limit: a byte with maximum 1000
  // gives 100 and 200, and 300 is refused. A cycled counter goes to its minimum instead, as in
  // 100, 200, 3, 103. The minimum does not stop a downward count, which passes 0 to -5 and -10,
  // but the type's range does: a byte at 1 cannot go down by 2.
  const Case cases[] = {
      {"increment 0 counts by 1", aftAutoIncLargeint, 0, 0, 0, kMax, false, {1, 2, 3}},
      {"cycle 1..3", aftAutoIncLargeint, 1, 0, 1, 3, true, {1, 2, 3, 1, 2}},
      {"past the maximum", aftAutoIncLargeint, 1, 0, 0, 2, false, {1, 2, 0, 0}},
      {"no maximum, past Int64", aftAutoIncLargeint, 2, kMax - 3, 0, 0, false, {kMax - 1, 0, 0}},
      {"at Int64's end", aftAutoIncLargeint, 1, kMax - 1, 0, kMax, false, {kMax, 0}},
      {"cycled past Int64", aftAutoIncLargeint, 1, kMax - 1, 5, 0, true, {kMax, 5, 6}},
      {"downwards", aftAutoIncLargeint, -5, 0, 0, kMax, false, {-5, -10}},
      // Without a maximum the type's own range bounds the counter.
      {"byte past 255", aftAutoIncByte, 1, 253, 0, 0, false, {254, 255, 0, 0}},
      {"byte below 0", aftAutoIncByte, -2, 3, 0, 0, false, {1, 0}},
      {"shortint past 127", aftAutoIncShortint, 1, 126, 0, 0, false, {127, 0}},
      {"smallint past 32767", aftAutoIncSmallint, 10, 32750, 0, 0, false, {32760, 0}},
      {"word past 65535", aftAutoIncWord, 1, 65534, 0, 0, false, {65535, 0}},
      {"integer past its top", aftAutoInc, 1, kInt32Max - 1, 0, 0, false, {kInt32Max, 0}},
      {"integer by a large step", aftAutoIncInteger, 1000000000, 0, 0, 0, false, {1000000000, 2000000000, 0}},
      {"cardinal past its top", aftAutoIncCardinal, 1, 4294967294LL, 0, 0, false, {4294967295LL, 0}},
      {"a maximum above the type's top", aftAutoIncByte, 100, 0, 0, 1000, false, {100, 200, 0}},
      {"cycled byte", aftAutoIncByte, 100, 0, 3, 0, true, {100, 200, 3, 103}},
  };
  for (const Case& c : cases) {
    // The manager works without a table here, since the counters need only its field definitions.
    TORVBaseFieldManager manager(nullptr);
    TORVFieldDef* field = AddField(*manager.FFieldDefs, "ID", c.type);
    field->FAutoincIncrement = c.increment;
    field->FAutoincInitialValue = c.initial;
    field->FAutoincMinValue = c.min;
    field->FAutoincMaxValue = c.max;
    field->FAutoincCycled = c.cycled;
    // Must come after the settings, as it puts the initial value into the counter from which the
    // first increment starts.
    manager.InitLastAutoIncValues();
    for (std::int64_t expected : c.expected) {
      if (expected == 0) {
        // A refused step must leave the counter as it was. Otherwise a second call would go on
        // from a value outside the range, and the cases with two errors in a row would not hold.
        std::int64_t before = manager.FLastAutoIncValues[0];
        EXPECT_EQ(CodeOf([&] { manager.GetNextAutoincVal(0); }), ORVErAutoincMaxValueExceededField) << c.what;
        EXPECT_EQ(manager.FLastAutoIncValues[0], before) << c.what;
      } else {
        EXPECT_EQ(manager.GetNextAutoincVal(0), expected) << c.what;
      }
    }
    // The manager has one field, so number 1 is just past the end.
    EXPECT_EQ(CodeOf([&] { manager.GetNextAutoincVal(1); }), ORVErAutoincFieldNoOutOfRange);
  }
}

TEST_F(EngineTest, PostedAutoincValuesMoveTheCounterAndTheSessionsLastValue) {
  Create();
  ASSERT_EQ(Insert(std::nullopt, "a", 1), 0);
  EXPECT_EQ(IntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer), 1);
  // An explicit ID above the counter moves it, so the next automatic value is 101 and not 2.
  ASSERT_EQ(Insert(100, "b", 2), 0);
  EXPECT_EQ(cursor.LastAutoincValue(0), 100);
  ASSERT_EQ(Insert(std::nullopt, "c", 3), 0);
  EXPECT_EQ(IntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer), 101);
  EXPECT_EQ(cursor.LastAutoincValue(0), 101);
  ASSERT_EQ(Insert(50, "d", 4), 0);  // smaller values leave the counter
  EXPECT_EQ(cursor.LastAutoincValue(0), 101);

  // Another session has no last value: single-user sessions get the
  // counter, multi-user ones an error.
  TestSession other;
  auto* manager = cursor.FTableData->FFieldManager.get();
  EXPECT_EQ(manager->GetLastAutoinc(&other, 0), 101);
  // Field 2 is not an auto-increment field, and for it the answer is 0 rather than an error.
  EXPECT_EQ(manager->GetLastAutoinc(&other, 2), 0);
  other.FMultiUser = true;
  EXPECT_EQ(CodeOf([&] { manager->GetLastAutoinc(&other, 0); }), ORVErNoSequenceLastValueSessionSequenceCall);
  // The qualified name bypasses virtual dispatch and calls the base class version, which gives 0
  // although the counter stands at 101.
  EXPECT_EQ(cursor.FTableData->TORVTableData::LastAutoincValue(0, &session), 0);

  // Emptying the table starts the counters again.
  cursor.FTableData->EmptyTable(&cursor);
  EXPECT_EQ(manager->FLastAutoIncValues[0], 0);
}

TEST_F(EngineTest, DefaultsAreConstantsOrEvaluatedAtEveryInsert) {
  TORVFieldDefs fields;
  AddField(fields, "C", aftInteger)->FDefaultValue.SetDataAsSignedInt32(7);
  // A text default that begins with "=" is compiled as an expression and kept in
  // FDefaultValueExpr, while a plain constant leaves that pointer null.
  AddField(fields, "E", aftInteger)->FDefaultValue.SetDataAsAnsiString("=NEXT");
  AddField(fields, "T", aftString, 3)->FDefaultValue.SetDataAsAnsiString("long text");
  AddField(fields, "NONE", aftInteger);
  TORVFieldDef* memo = AddField(fields, "M", aftMemo);
  memo->FDefaultValue.SetDataAsAnsiString("x");
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;
  cursor.CreateTable(fields, indexes, constraints);
  cursor.OpenTableByFieldDefs(fields, indexes, constraints);
  const TORVFieldDefs& defs = *cursor.FFieldDefs;
  ASSERT_NE(defs.GetFieldDef(1)->FDefaultValueExpr, nullptr);
  EXPECT_EQ(defs.GetFieldDef(0)->FDefaultValueExpr, nullptr);
  // The expected value of E equals the number of the round, so an additional evaluation while the
  // table is created or opened, or twice in one insert, would shift the numbers and fail.
  for (int insert = 1; insert <= 3; ++insert) {
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    EXPECT_EQ(IntField(defs, 0, cursor.FCurrentRecordBuffer), 7);
    EXPECT_EQ(IntField(defs, 1, cursor.FCurrentRecordBuffer), insert);
  }
  // A text longer than its field is cut and keeps its terminator.
  char text[4];
  ASSERT_TRUE(cursor.GetFieldData(2, text, cursor.FCurrentRecordBuffer));
  EXPECT_STREQ(text, "lon");
  // Called without a buffer, GetFieldData only tells whether the field has a value. It returns
  // false for a null field.
  EXPECT_FALSE(cursor.GetFieldData(3, nullptr, cursor.FCurrentRecordBuffer));
  EXPECT_FALSE(cursor.GetFieldData(4, nullptr, cursor.FCurrentRecordBuffer));  // BLOBs get no default
  // With false the record starts out empty, so even the constant default is left out.
  cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, false);
  EXPECT_FALSE(cursor.GetFieldData(0, nullptr, cursor.FCurrentRecordBuffer));
}

// Constraints are checked in the order they were added: key, NOT NULL, range, unique. A record
// that breaks two of them reports the earlier one, and the cases are built to show that.
TEST_F(EngineTest, ConstraintsAreCheckedInOrderWithTheirCodes) {
  TORVConstraintDefs constraints;
  TORVConstraintDefPrimary* key = constraints.AddPK();
  key->FName = "KEY";
  key->FIndexName = "PK";
  // The column's object ID is not known before the table exists, so -1 is given and the column is
  // found by its name.
  key->Columns.push_back({"ID", -1});
  constraints.AddNotNull()->SetNames("NAME", "", "");
  TORVConstraintDefCheck* check = constraints.AddCheck();
  check->FName = "RANGE";
  check->SetNames("N", "", "");
  check->FMinValue.SetDataAsSignedInt32(10);
  check->FMaxValue.SetDataAsSignedInt32(20);
  TORVConstraintDefUnique* unique = constraints.AddUnique();
  unique->FName = "UNIQ";
  unique->FIndexName = "BYN";
  unique->Columns.push_back({"N", -1});
  Create(&constraints);
  // BYN is not unique in this table: make it so, to see the unique check.
  static_cast<TestIndex*>(cursor.FTableData->FIndexManager->OpenIndex(
                              cursor.FTableData->FIndexManager->FIndexDefs->GetDef(1)->FObjectID))
      ->FIndexDef->FUnique = true;
  // This row holds ID 1 and N 15, the values that the duplicate cases run into.
  ASSERT_EQ(Insert(1, "first", 15), 0);

  struct Case {
    const char* what;
    std::optional<std::int32_t> id;
    const char* name;
    std::optional<std::int32_t> n;
    int code;
  };
  // The order of the cases matters, as each one that passes is posted and occupies its values for
  // those after it. ID 4 is free until "bounds are inclusive" posts it, and 17 is never posted, so
  // the duplicate key cases fail on the key alone. The last case uses 15, inside the range 10 to
  // 20, so that it gets as far as the unique check.
  const Case cases[] = {
      {"passes", 2, "b", 16, 0},
      {"null check field passes", 3, "c", std::nullopt, 0},
      {"duplicate key", 1, "d", 17, ORVErPrimaryKeyConstraintViolated},
      {"key and NOT NULL: the key comes first", 1, "", 17, ORVErPrimaryKeyConstraintViolated},
      {"NOT NULL", 4, "", 17, ORVErNotNullViolated},
      {"NOT NULL before CHECK", 4, "", 9, ORVErNotNullViolated},
      {"below the minimum", 4, "e", 9, ORVErCheckBelowMinimum},
      {"above the maximum", 4, "e", 21, ORVErCheckAboveMaximum},
      {"bounds are inclusive", 4, "e", 20, 0},
      {"duplicate unique value", 5, "f", 15, ORVErConstraintUniqueViolated},
  };
  for (const Case& c : cases) {
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    SetIntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer, c.id);
    SetName(c.name);
    SetIntField(*cursor.FFieldDefs, 2, cursor.FCurrentRecordBuffer, c.n);
    auto& manager = *cursor.FTableData->FConstraintManager;
    // The same record is checked in two ways: the manager raises an error with a code, while the
    // cursor's method turns the outcome into a bool. Both must agree.
    int code = CodeOf([&] {
      manager.CheckConstraints(0, cursor.FCurrentRecordBuffer, true, true, cursor.CurrentRecordID, true, nullptr);
    });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(cursor.CheckConstraints(true), c.code == 0) << c.what;
    if (c.code == 0) {
      cursor.InternalPost(true);
      EXPECT_EQ(cursor.FErrorCode, 0) << c.what;
    }
  }
  // A post that violates reports -8 with the message.
  ASSERT_EQ(Insert(1, "x", 15), -8);
  EXPECT_NE(cursor.FErrorMessage.find("Primary Key constraint 'KEY' violated"), std::string::npos);
  // The messages name the constraint and the field.
  ASSERT_EQ(Insert(9, "x", 5), -8);
  // A search with rfind from position 0 can only match at the start, so a result of 0 means that
  // the message begins with this text.
  EXPECT_EQ(cursor.FErrorMessage.rfind("Constraint 'RANGE' violated. Value in field 'N' cannot be lower than '10'", 0),
            0u);
  // Without unique checks only NOT NULL and CHECK are tested.
  cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
  // Both ID 1 and N 15 exist already, so this record passes only because the key and unique tests
  // are switched off.
  SetIntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer, 1);
  SetName("y");
  SetIntField(*cursor.FFieldDefs, 2, cursor.FCurrentRecordBuffer, 15);
  EXPECT_TRUE(cursor.FTableData->FConstraintManager->CheckConstraints(0, cursor.FCurrentRecordBuffer, false, true,
                                                                      cursor.CurrentRecordID, true, nullptr));
}

// A key is refused as null only when all its columns are null. With two columns and one value set,
// the check goes on to look for duplicates.
TEST_F(EngineTest, PrimaryKeyNullRules) {
  TORVFieldDefs fields;
  AddField(fields, "A", aftInteger);
  AddField(fields, "B", aftInteger);
  TORVIndexDefs indexes;
  TORVIndexDef* pk = AddIndex(indexes, "PK", "A", true, true);
  pk->SetColumnCount(2);
  pk->GetIndexColumn(1)->FFieldName = "B";
  TORVConstraintDefs constraints;
  TORVConstraintDefUnique* key = AddConstraintForIndex(*pk, constraints);
  ASSERT_NE(key, nullptr);
  cursor.CreateTable(fields, indexes, constraints);
  cursor.OpenTableByFieldDefs(fields, indexes, constraints);
  auto& manager = *cursor.FTableData->FConstraintManager;
  EXPECT_EQ(manager.FConstraintDefs->GetDef(0)->FName, "C_PK$A$B");
  std::uint8_t* record = cursor.FCurrentRecordBuffer;
  cursor.InternalInitRecord(record, true);
  int code = CodeOf([&] { manager.CheckConstraints(0, record, true, true, cursor.CurrentRecordID, true, nullptr); });
  EXPECT_EQ(code, ORVErPrimaryKeyNull);
  SetIntField(*cursor.FFieldDefs, 1, record, 3);  // one column set: goes on to the duplicate test
  EXPECT_TRUE(manager.CheckConstraints(0, record, true, true, cursor.CurrentRecordID, true, nullptr));
  // A foreign key cannot be checked.
  manager.FConstraintDefs->Add(std::make_unique<TORVConstraintDef>(ctFK));
  EXPECT_EQ(CodeOf([&] { manager.CheckConstraints(0, record, true, false, cursor.CurrentRecordID, true, nullptr); }),
            30036);
}

TEST_F(EngineTest, ConstraintNamesLinksAndIndexConstraints) {
  // Must stand before Create, since the suffixes are drawn while the constraints get their names.
  storagetest::FakeTime time;  // repeatable random suffixes
  TORVConstraintDefs constraints;
  constraints.AddNotNull()->SetNames("NAME", "", "");
  constraints.AddNotNull()->SetNames("NAME", "", "");
  constraints.AddCheck()->SetNames("N", "", "");
  Create(&constraints);
  auto& defs = *cursor.FTableData->FConstraintManager->FConstraintDefs;
  // Yields the same sequence as the random source in use during the test. The first NOT NULL name
  // is still free and draws nothing, so the second one must carry the first number of the
  // sequence.
  os::FakeRandom expected(7);
  EXPECT_EQ(defs.GetDef(0)->FName, "$C_NotNull$Items$NAME");
  EXPECT_EQ(defs.GetDef(1)->FName, "$C_NotNull$Items$NAME" + std::to_string(expected.Next(65535)));
  EXPECT_EQ(defs.GetDef(2)->FName, "$C_Check$Items$N");
  const auto& notNull = static_cast<const TORVConstraintDefNotNull&>(*defs.GetDef(0));
  EXPECT_EQ(notNull.FColumnObjectID, cursor.FFieldDefs->GetDef(1)->FObjectID);
  EXPECT_EQ(notNull.FTableName, "Items");

  // Unique and primary indexes bring their constraints; dropping the index
  // drops it.
  TORVIndexDef unique;
  unique.FName = "UN";
  unique.FUnique = true;
  unique.SetColumnCount(1);
  unique.GetIndexColumn(0)->FFieldName = "NAME";
  cursor.AddIndex(unique);
  // Three constraints from creation and one brought by the unique index.
  ASSERT_EQ(defs.GetCount(), 4);
  const auto& added = static_cast<const TORVConstraintDefUnique&>(*defs.GetDef(3));
  EXPECT_EQ(added.FName, "C_Unique$NAME");
  EXPECT_EQ(added.FIndexObjectID, unique.FObjectID);
  EXPECT_EQ(added.Columns[0].ColumnObjectID, cursor.FFieldDefs->GetDef(1)->FObjectID);
  // The reference `added` points to the constraint that leaves the list here, so it must not be
  // read after this call.
  cursor.DeleteIndex("UN");
  EXPECT_EQ(defs.GetCount(), 3);

  struct Case {
    TORVConstraintType type;
    const char* index;
    const char* column;
    int code;
  };
  // The key cases look for the index first, so those testing a missing column name the existing
  // index PK to get past that step. Primary and unique keys have codes of their own for both
  // errors, while NOT NULL and check share one.
  const Case links[] = {
      {ctPK, "NOPE", "ID", 30325}, {ctUnique, "NOPE", "ID", 30326}, {ctPK, "PK", "NOPE", 30331},
      {ctUnique, "PK", "NOPE", 30332}, {ctNotNull, "", "NOPE", 30027}, {ctCheck, "", "NOPE", 30027},
  };
  for (const Case& c : links) {
    TORVConstraintDefs list;
    TORVConstraintDef* def;
    if (c.type == ctPK || c.type == ctUnique) {
      // Both branches give a TORVConstraintDefUnique pointer, as the primary key type derives from
      // it. The list owns the definition and has to outlive the call to LinkObjectId.
      auto* key = c.type == ctPK ? list.AddPK() : list.AddUnique();
      key->FIndexName = c.index;
      key->Columns.push_back({c.column, -1});
      def = key;
    } else {
      auto* column = c.type == ctNotNull ? list.AddNotNull() : list.AddCheck();
      column->FColumnName = c.column;
      def = column;
    }
    EXPECT_EQ(CodeOf([&] { cursor.FTableData->FConstraintManager->LinkObjectId(*def); }), c.code);
  }
  TORVConstraintDefs foreign;
  foreign.Add(std::make_unique<TORVConstraintDef>(ctFK));
  EXPECT_EQ(CodeOf([&] { cursor.FTableData->CreateConstraintManager(foreign); }),
            ORVErNotImplementedYetInTableDataCreateConstraintManager);
}

// Setting an object replaces the one with the same ID or, ignoring case, the same name. Five calls
// therefore leave three objects: the sequence value 5, "seq" and "OTHER".
TEST(ORVBaseSession, NamedObjects) {
  TestSession session;
  // A session has the ID -1 until it is connected to a database.
  EXPECT_EQ(session.FSessionID, -1);
  session.SetObject(std::make_unique<TORVSessionNamedObjectSequenceValue>(5, 1));
  session.SetObject(std::make_unique<TORVSessionNamedObjectSequenceValue>(5, 2));
  session.SetObject(std::make_unique<TORVSessionNamedObject>("SEQ"));
  session.SetObject(std::make_unique<TORVSessionNamedObject>("seq"));
  session.SetObject(std::make_unique<TORVSessionNamedObject>("OTHER"));
  EXPECT_EQ(session.FSessionNamedObjectList.size(), 3u);
  EXPECT_EQ(static_cast<TORVSessionNamedObjectSequenceValue*>(session.GetObjectByID(5))->FValue, 2);
  ASSERT_NE(session.GetObjectByName("Seq"), nullptr);
  // The replacement brings its own spelling, so the stored name is "seq" and not the earlier
  // "SEQ".
  EXPECT_EQ(session.GetObjectByName("Seq")->FName, "seq");
  EXPECT_EQ(session.GetObjectByName("none"), nullptr);
  // Deleting an unknown ID is not an error and leaves the list as it is.
  session.DeleteObject(99);
  EXPECT_EQ(session.FSessionNamedObjectList.size(), 3u);
  session.DeleteObject(5);
  EXPECT_EQ(session.GetObjectByID(5), nullptr);
  EXPECT_EQ(session.FSessionNamedObjectList.size(), 2u);
}

TEST_F(EngineTest, TablesByNameAndOpenTables) {
  Create();
  EXPECT_TRUE(database.TableExists("ITEMS"));
  EXPECT_FALSE(database.TableExists("Item"));
  TestCursor upper(database, session, "ITEMS");
  // The second cursor has not opened anything. Its table name alone, in other letter case, leads
  // to the same table data.
  EXPECT_EQ(database.FindTableData(upper), cursor.FTableData);
  TStringList tables;
  database.GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 1);

  // Kept as a reference because the test goes on with the table data after the cursor has closed
  // the table.
  TORVTableData& table = *cursor.FTableData;
  int code = 0;
  // Caught by hand instead of through CodeOf, since the message has to be examined along with the
  // code.
  try {
    table.DeleteTable(nullptr, false);
  } catch (const EORVException& e) {
    code = e.NativeError;
    EXPECT_NE(e.Message().find("'Items'"), std::string::npos);
  }
  EXPECT_EQ(code, ORVErCannotDeleteTableTableOpen);
  // The second argument lets the deletion go ahead while a cursor has the table open, which raised
  // an error just before.
  EXPECT_EQ(CodeOf([&] { table.DeleteTable(nullptr, true); }), 0);
  EXPECT_EQ(CodeOf([&] { table.RenameTable("New", nullptr); }), ORVErCannotRenameTableTableOpen);
  cursor.CloseTable();
  table.RenameTable("New", nullptr);
  EXPECT_TRUE(database.TableExists("new"));

  EXPECT_EQ(CodeOf([&] { table.RenameField("MISSING", "X"); }), ORVErFieldNotFoundInTableDataRenameField);
  // "n" collides with the field N, because the new name is compared without regard to case.
  EXPECT_EQ(CodeOf([&] { table.RenameField("NAME", "n"); }), ORVErCannotRenameFieldFieldAlreadyInTableDataRenameField);
  table.RenameField("N", "COUNT");
  // Index columns refer to fields by name, so renaming a field must reach the index definitions
  // too, or the index would name a field that no longer exists.
  EXPECT_EQ(table.FIndexManager->FIndexDefs->GetIndexDef(1)->GetIndexColumn(0)->FFieldName, "COUNT");
  EXPECT_EQ(table.FFieldManager->FFieldDefs->GetDef(2)->FName, "COUNT");
}

TEST_F(EngineTest, IndexManagerKeepsDefinitionsAndTemporaryIndexes) {
  Create();
  auto& manager = *cursor.FTableData->FIndexManager;
  ASSERT_EQ(Insert(std::nullopt, "a", 1), 0);
  ASSERT_EQ(Insert(std::nullopt, "b", 2), 0);
  // Every insert reaches every index and counts in its definition.
  EXPECT_EQ(manager.FIndexDefs->GetIndexDef(0)->FTableState, 2);
  EXPECT_EQ(manager.FIndexDefs->GetIndexDef(1)->FTableState, 2);
  EXPECT_EQ(manager.FIndexDefs->GetIndexDef(1)->FRootPageNo, 1002);
  // The call counters are static and shared by the test indexes, with keys made of the operation,
  // a colon and the index name.
  EXPECT_EQ(TestIndex::Calls()["insert:BYN"], 2);
  EXPECT_EQ(CodeOf([&] { manager.OpenIndex(12345); }), ORVErIndexNotFoundInIndexDefByID);

  TStringList names, directions, cases;
  names.Add("NAME");
  directions.Add("ASC");
  cases.Add("NO_CASE");
  std::string indexName;
  bool isCreated = false;
  // No index starts with NAME yet, so one is created for this session and its generated name comes
  // back through indexName. The same request again finds it and reports isCreated as false.
  cursor.FindOrCreateIndex(names, directions, indexName, isCreated, cases);
  EXPECT_TRUE(isCreated);
  EXPECT_EQ(indexName.rfind("TEMPORARY_INDEX_{", 0), 0u);
  const TORVIndexDef& temporary = *manager.FIndexDefs->GetIndexDefByName(indexName);
  EXPECT_TRUE(temporary.FTemporary);
  EXPECT_EQ(temporary.FSessionID, session.FSessionID);
  EXPECT_TRUE(temporary.GetIndexColumn(0)->FCaseInsensitive);
  std::string again;
  cursor.FindOrCreateIndex(names, directions, again, isCreated, cases);
  EXPECT_FALSE(isCreated);
  EXPECT_EQ(again, indexName);
  // Temporary indexes stay out of the stored metadata.
  TBytesStream stream;
  manager.SaveMetadata(stream);
  // The metadata starts with the item count, lowest byte first. Three definitions are in memory,
  // and the 2 shows that the temporary one was skipped.
  EXPECT_EQ(stream.Bytes()[0], 2);

  // An index build that fails leaves no definition behind.
  SetRecordIndexFactory([](TORVBaseIndexManager&) -> std::unique_ptr<TORVIndex> {
    throw EORVException(77, "cannot build");
  });
  TORVIndexDef failing;
  failing.FName = "FAILS";
  failing.SetColumnCount(1);
  failing.GetIndexColumn(0)->FFieldName = "N";
  std::int32_t before = manager.FIndexDefs->GetCount();
  EXPECT_EQ(CodeOf([&] { manager.CreateIndex(&cursor, failing); }), 77);
  EXPECT_EQ(manager.FIndexDefs->GetCount(), before);
  SetRecordIndexFactory([](TORVBaseIndexManager& m) { return std::make_unique<TestIndex>(m); });

  // Drops the one index made for this session and leaves PK and BYN. The reference `temporary`
  // must not be used from here on.
  manager.DropTemporaryIndexes(session.FSessionID);
  EXPECT_EQ(manager.FIndexDefs->GetCount(), 2);
  cursor.DeleteAllIndexes();
  EXPECT_EQ(manager.FIndexDefs->GetCount(), 0);
  EXPECT_EQ(cursor.FTableData->FConstraintManager->FConstraintDefs->GetCount(), 0);
}

TEST_F(EngineTest, RollbackRebuildsTheTemporaryIndexesOfThatSessionsCursors) {
  Create();
  TestSession second;
  // The sessions are not connected to the database, so their IDs are set by hand. They must differ
  // for the temporary indexes to count as separate.
  second.FSessionID = 1;
  TestCursor other(database, second, "Items");
  TORVFieldDefs unused;
  TORVIndexDefs noIndexes;
  TORVConstraintDefs noConstraints;
  other.OpenTableByFieldDefs(unused, noIndexes, noConstraints);
  // Has to precede FindOrCreateIndex, which stores the session's ID in the new definition.
  session.FSessionID = 0;
  TStringList names, directions, cases;
  names.Add("NAME");
  directions.Add("");
  cases.Add("");
  std::string mine, theirs;
  bool created = false;
  cursor.FindOrCreateIndex(names, directions, mine, created, cases);
  other.FindOrCreateIndex(names, directions, theirs, created, cases);
  ASSERT_NE(mine, theirs);  // a temporary index of another session does not serve
  ASSERT_EQ(Insert(std::nullopt, "a", 1), 0);
  // Inserting through the manager keeps the temporary indexes current; a
  // change they did not see (a rolled-back session's) makes them stale.
  TestIndex::Calls().clear();
  database.Rollback(0);
  EXPECT_TRUE(TestIndex::Calls().empty());
  // Imitates such an unseen change: the record manager's state moves ahead of the states noted for
  // the indexes, and this difference is what a rollback looks for.
  ++cursor.FTableData->FRecordManager->FTableState;
  database.Rollback(7);  // a session without cursors rebuilds nothing
  EXPECT_TRUE(TestIndex::Calls().empty());
  // Session 1 has a cursor on the shared table, so both temporary indexes of that table are
  // rebuilt, including the one made by session 0. Each is rebuilt once and is then in step again.
  database.Rollback(1);
  EXPECT_EQ(TestIndex::Calls()["rebuild:" + theirs], 1);
  EXPECT_EQ(TestIndex::Calls()["rebuild:" + mine], 1);
  TestIndex::Calls().clear();
  database.Rollback(0);  // already in step
  EXPECT_TRUE(TestIndex::Calls().empty());
}

TEST(ORVBaseEngine, ProcessWideListKeysByIdentityAndSessionName) {
  // The list lives as long as the process, so it is emptied here and at the end to keep entries of
  // one test out of another.
  DBDataList().Clear();
  auto* first = DBDataList().Add(std::make_unique<TestDatabaseData>());
  first->FKey = {"dev:1/ino:2", "Session1"};
  auto* second = DBDataList().Add(std::make_unique<TestDatabaseData>());
  second->FKey = {"dev:1/ino:3", "Session1"};
  // An entry is found by identity and session name together. The session name ignores case, while
  // the identity does not.
  EXPECT_EQ(DBDataList().Find({"dev:1/ino:2", "SESSION1"}), first);
  EXPECT_EQ(DBDataList().Find({"dev:1/ino:2", "Session2"}), nullptr);
  EXPECT_EQ(DBDataList().Find({"DEV:1/INO:2", "Session1"}), nullptr);  // identities compare exactly

  TestSession session;
  first->ConnectSession(session);
  EXPECT_EQ(session.FSessionID, 0);
  // Does nothing as long as a session is connected, so both entries are still there.
  first->FreeIfNoSessionsConnected();
  EXPECT_EQ(DBDataList().Count(), 2u);
  first->DisconnectSession(session);
  // The list owns the object, so `first` is dangling after this call.
  first->FreeIfNoSessionsConnected();  // frees it
  EXPECT_EQ(DBDataList().Count(), 1u);
  {
    // Freeing a listed object any other way also leaves the list.
    auto owned = std::make_unique<TestDatabaseData>();
    // The plain pointer is taken before the move, which leaves `owned` empty.
    TestDatabaseData* raw = owned.get();
    DBDataList().Add(std::move(owned));
    DBDataList().Free(raw);
  }
  EXPECT_EQ(DBDataList().Count(), 1u);
  DBDataList().Clear();
  EXPECT_EQ(DBDataList().Count(), 0u);
}

TEST(ORVBaseEngine, FieldManagerLayoutsAndStoredCounters) {
  TORVBaseFieldManager manager(nullptr);
  AddField(*manager.FFieldDefs, "I", aftInteger);
  TORVFieldDef* memo = AddField(*manager.FFieldDefs, "M", aftMemo);
  AddField(*manager.FFieldDefs, "S", aftString, 4);
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  EXPECT_TRUE(manager.BlobFieldsPresent());
  // A block size of 0 is refused as soon as the manager looks for BLOB fields.
  memo->FBLOBBlockSize = 0;
  EXPECT_EQ(CodeOf([&] { manager.BlobFieldsPresent(); }), ORVErBLOBBlockSize0Field);

  const TORVFieldDefs& defs = *manager.FFieldDefs;
  // Filling with 0xAB makes bytes that were not copied stand out against the zeros in `back`.
  std::vector<std::uint8_t> memory(defs.GetMemoryRecordBufferSize(), 0xAB);
  memory[0] = 0x02;
  std::vector<std::uint8_t> disk(defs.GetDiskRecordBufferSize());
  manager.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
  std::vector<std::uint8_t> back(memory.size());
  manager.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  EXPECT_EQ(back[0], 0x02);
  // The buffers count as equal although the BLOB's bytes after the sixth are 0xAB in one and 0 in
  // the other, so the comparison leaves that part out.
  EXPECT_TRUE(manager.CompareRecordBuffers(memory.data(), back.data()));
  // Only the BLOB's 6 stored bytes travel.
  EXPECT_EQ(back[defs.GetFieldDef(1)->FMemoryOffset + 6], 0);

  // A numeric field that differs after a zero byte still differs.
  std::vector<std::uint8_t> a(memory.size(), 0), b(memory.size(), 0);
  // Changes the last byte of a 4-byte integer whose first three are zero. A comparison that stops
  // at a zero byte, as for text, would call the two equal.
  b[defs.GetFieldDef(0)->FMemoryOffset + 3] = 1;
  EXPECT_FALSE(manager.CompareRecordBuffers(a.data(), b.data()));

  // Includes -1 and the smallest 64-bit number, so a counter that loses its sign or its upper half
  // is noticed.
  manager.FLastAutoIncValues = {5, -1, std::numeric_limits<std::int64_t>::min()};
  // Three spare bytes in front make the block start at a nonzero offset, as code that ignored the
  // offset would pass with 0.
  std::vector<std::uint8_t> block(manager.MostUpdatedSize() + 3);
  std::int32_t offset = 3;
  manager.SaveMostUpdated(block.data(), static_cast<std::int32_t>(block.size()), offset);
  EXPECT_EQ(offset, static_cast<std::int32_t>(block.size()));
  TORVBaseFieldManager loaded(nullptr);
  // Saving moved the offset to the end of the block, so it is set back to where the counters
  // begin. `loaded` has no fields, so the number of counters comes from the block itself.
  offset = 3;
  loaded.LoadMostUpdated(block.data(), static_cast<std::int32_t>(block.size()), offset);
  EXPECT_EQ(loaded.FLastAutoIncValues, manager.FLastAutoIncValues);
  // A count the block cannot hold.
  offset = 3;
  // One byte less than needed: the stored count still says three counters, but the last no longer
  // fits.
  EXPECT_EQ(CodeOf([&] { loaded.LoadMostUpdated(block.data(), static_cast<std::int32_t>(block.size()) - 1, offset); }),
            10159);
  offset = 0;
  // Three counters of 8 bytes take 24 bytes, so a block of 10 is refused before it can be overrun.
  EXPECT_EQ(CodeOf([&] { manager.SaveMostUpdated(block.data(), 10, offset); }), ORVErCannotWriteAutoIncrementValues);
}
