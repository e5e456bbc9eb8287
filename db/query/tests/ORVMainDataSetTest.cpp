// The dataset over an engine cursor: navigation in every direction over
// tables of 0 to 10,000 rows, bookmarks, record numbers, editing with the
// engine's checks, the database link, and every field kind in and out of
// the engine's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "db/query/ORVMainErrors.h"
#include "db/query/tests/DataSetTestTable.h"
#include "platform/rtl/DateTime.h"

namespace {

using namespace dataset_test;

// Drives the dataset through scans, edits, links and field conversions, and compares the results
// with values computed in the test or printed by Python. Filled gives the navigation tests a table
// whose contents follow from the row index, so any position can be checked without a second copy
// of the data. The field tests post values, close and reopen the dataset, then read them back;
// some also look into the engine's record buffers, where layout and raw values show. Tests reach
// the engine's own checks by calling the dataset directly, since the framework refuses some calls
// earlier.
std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "R%05d", i);
  return text;
}

// Row i holds Name(i) and i, so record number n, counted from 1, has NO = n - 1: record 43 is
// "R00042" with NO 42.
struct NavigationTest : DataSetFixture {
  TestTable& Filled(int rows) {
    CreateTable("NAV", {{"NAME", aftString, 10}, {"NO", aftInteger}});
    TestTable& t = Table("NAV");
    t.Open();
    // One transaction around the loop lets up to 10,000 appends share a single commit.
    database->StartTransaction();
    for (int i = 0; i < rows; ++i) t.AppendRecord({Variant(Name(i)), Variant(i)});
    database->Commit();
    return t;
  }
};

// A grid's window of 5 buffers: rings of 4, 5 and 6 records move
// differently at their edges.
TEST_F(NavigationTest, ScansBothWaysWithRecordNumbersAndBookmarks) {
  for (int rows : {0, 1, 4, 5, 6, 10000}) {
    SCOPED_TRACE(rows);
    // The datasets of the previous pass must be gone before their table is deleted and created
    // anew.
    tables.clear();
    // The pass with no rows runs first, when there is no NAV table yet to drop.
    if (rows > 0) {
      // Deleting needs no open cursor, just the session and the table name.
      TORVLocalCursor drop;
      drop.FSession = database->Handle().get();
      drop.FTableName = "NAV";
      try {
        drop.DeleteTable();
      } catch (...) {
      }
    }
    TestTable& t = Filled(rows);
    TDataSource source;
    source.SetDataSet(&t);
    TDataLink link;
    link.SetBufferCount(5);
    link.SetDataSource(&source);
    std::vector<std::string> model;
    for (int i = 0; i < rows; ++i) model.push_back(Name(i));

    EXPECT_EQ(t.RecordCount(), rows);
    std::vector<std::string> forward, backward;
    // One flag gathers the comparisons, so a fault in 10,000 rows is reported once and not per
    // row.
    bool numbersRight = true;
    for (t.First(); !t.Eof(); t.Next()) {
      forward.push_back(t.FieldByName("NAME")->AsString());
      // The name was pushed just before, so the vector's size is the number of the current record.
      numbersRight &= t.RecNo() == static_cast<int>(forward.size());
    }
    EXPECT_TRUE(numbersRight);
    // Prior delivers the rows from last to first; inserting at the front restores table order for
    // the comparison with the model.
    for (t.Last(); !t.Bof(); t.Prior()) backward.insert(backward.begin(), t.FieldByName("NAME")->AsString());
    EXPECT_EQ(forward, model);
    EXPECT_EQ(backward, model);
    if (rows == 0) {
      EXPECT_TRUE(t.IsEmpty());
      // With no record to stand on, the record number is -1, and the position checks below do not
      // apply.
      EXPECT_EQ(t.RecNo(), -1);
      continue;
    }
    // Record numbers both ways, and a bookmark taken far away comes back.
    for (int recNo : {rows, 1, (rows + 1) / 2}) {
      t.SetRecNo(recNo);
      EXPECT_EQ(t.RecNo(), recNo);
      EXPECT_EQ(t.FieldByName("NO")->AsInteger(), recNo - 1);
    }
    // The loop above ended on the middle record, so the mark belongs to number (rows + 1) / 2: 3
    // for five rows, 5000 for 10,000.
    TBookmark mark = t.GetBookmark();
    ASSERT_EQ(mark.size(), 7u);
    EXPECT_EQ(mark[6], 0);  // only the record ID is written
    EXPECT_TRUE(t.BookmarkValid(mark));
    t.First();
    TBookmark first = t.GetBookmark();
    t.GotoBookmark(mark);
    EXPECT_EQ(t.RecNo(), (rows + 1) / 2);
    // With one row both bookmarks name the same record and compare equal; with four, record 1
    // comes before record 2.
    EXPECT_EQ(t.CompareBookmarks(first, mark), rows > 2 ? -1 : (rows == 1 ? 0 : -1));
    EXPECT_EQ(t.CompareBookmarks(mark, mark), 0);
    // The table of empty bookmarks: a given one sorts before none.
    EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
    EXPECT_EQ(t.CompareBookmarks(mark, {}), -1);
    EXPECT_EQ(t.CompareBookmarks({}, mark), 1);
    // A grid's read of any row moves nothing.
    t.GotoBookmark(mark);
    std::string peeked;
    // The peeked record is visible only inside the callback, so its value must be copied out
    // there. Rows count from 1, and a number past the last returns false.
    EXPECT_TRUE(t.PeekRecord(rows, [&] { peeked = t.FieldByName("NAME")->AsString(); }));
    EXPECT_EQ(peeked, model.back());
    EXPECT_FALSE(t.PeekRecord(rows + 1, [] {}));
    EXPECT_EQ(t.RecNo(), (rows + 1) / 2);
    EXPECT_EQ(t.FieldByName("NAME")->AsString(), model[static_cast<std::size_t>((rows + 1) / 2 - 1)]);
    t.Next();
    // Next on the last record stays there: one row gives min(1, 2) = 1, six rows give min(6, 4) =
    // 4.
    EXPECT_EQ(t.RecNo(), std::min(rows, (rows + 1) / 2 + 1));
    // Next moved on, so the marked record is made current again; Delete would otherwise remove a
    // different one.
    t.GotoBookmark(mark);
    // A deleted record's bookmark is no longer valid.
    t.Delete();
    EXPECT_FALSE(t.BookmarkValid(mark));
    EXPECT_EQ(t.RecordCount(), rows - 1);
  }
}

TEST_F(NavigationTest, RecordGeometryAndInsertedBuffers) {
  TestTable& t = Filled(2);
  // NAME 11 bytes, NO 4 bytes, one byte of null flags.
  EXPECT_EQ(t.GetRecordSize(), 1 + 11 + 4);
  // The buffer is longer than the 16-byte record: 7 bytes of bookmark follow, then the calculated
  // fields.
  EXPECT_EQ(t.Handle()->FRecordBufferSize, 1 + 11 + 4 + 7 + t.CalcFieldsSize());
  t.Append();
  // The bookmark begins with a 4-byte page number and a 2-byte item number. They are copied out
  // with memcpy because the address need not be aligned for either type.
  const std::uint8_t* b = t.ActiveBuffer() + t.Handle()->FBookmarkOffset;
  std::int32_t page;
  std::uint16_t item;
  std::memcpy(&page, b, 4);
  std::memcpy(&item, b + 4, 2);
  // A record not yet posted has no place in the table; page -1 and item 0xFFFF say so, and RecNo
  // gives -1.
  EXPECT_EQ(page, -1);
  EXPECT_EQ(item, 0xFFFF);
  EXPECT_EQ(t.RecNo(), -1);
  t.FieldByName("NAME")->SetAsString("new");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 3);
  // Post leaves the dataset on the record it has just inserted.
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "new");
}

TEST_F(NavigationTest, EditPostCancelDeleteAndTheirStates) {
  TestTable& t = Filled(3);
  t.First();
  // Wrong state: nothing changes.
  EXPECT_THROW(t.FieldByName("NAME")->SetAsString("x"), EDatabaseError);
  // Calling SetFieldData directly passes by the field's own state check and reaches the dataset's,
  // which reports its own code.
  EXPECT_EQ(CodeOf([&] { t.SetFieldData(t.FieldByName("NAME"), "x"); }), ORVErDatasetNotEditInsertModeInSetFieldData);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), Name(0));
  t.Edit();
  // Edit keeps a copy of the record in FEditRecordBuffer. It exists only while the edit is open:
  // Cancel and a successful Post both let it go.
  ASSERT_NE(t.FEditRecordBuffer, nullptr);
  t.FieldByName("NAME")->SetAsString("changed");
  t.Cancel();
  EXPECT_EQ(t.FEditRecordBuffer, nullptr);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), Name(0));
  t.Edit();
  t.FieldByName("NAME")->SetAsString("changed");
  t.Post();
  EXPECT_EQ(t.FEditRecordBuffer, nullptr);
  // Closing while editing cancels the edit.
  t.Next();
  t.Edit();
  t.FieldByName("NAME")->SetAsString("lost");
  t.Close();
  t.Open();
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("NAME")->AsString());
  // The posted "changed" survives the reopening, while the second record has its old name in place
  // of "lost".
  EXPECT_EQ(names, (std::vector<std::string>{"changed", Name(1), Name(2)}));
  // Read-only: the framework refuses Edit, the dataset refuses deletes.
  t.SetReadOnly(true);
  EXPECT_FALSE(t.CanModify());
  EXPECT_THROW(t.Edit(), EDatabaseError);
  // Delete is not stopped by the framework's CanModify check as Edit is, so the dataset has to
  // refuse it itself.
  EXPECT_EQ(CodeOf([&] { t.Delete(); }), ORVErDatasetReadOnlyModeInInternalDelete);
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(NavigationTest, EngineRefusalsComeAsEngineErrors) {
  TestTable& t = Filled(1);
  // A second dataset on the same table plays the part of another user of the record.
  TestTable& other = Table("NAV");
  other.Open();
  t.First();
  other.First();
  other.Delete();
  // The record went away under the first dataset: the post is refused with
  // the engine's status and the edit stays open with its saved copy.
  t.Edit();
  t.FieldByName("NAME")->SetAsString("late");
  try {
    t.Post();
    FAIL() << "post of a deleted record succeeded";
  } catch (const EORVEngineError& e) {
    EXPECT_EQ(e.FErrorCode, -6);
  }
  // A refused post does not end the edit, so the caller may still cancel it, as done below.
  EXPECT_EQ(t.State(), dsEdit);
  EXPECT_NE(t.FEditRecordBuffer, nullptr);
  t.Cancel();
}

TEST_F(DataSetFixture, DatabaseLinkAndNames) {
  CreateTable("T", {{"A", aftInteger}});
  TestTable& t = Table("T");
  EXPECT_EQ(t.CurrentVersion(), "7.94 ");
  t.SetInMemory(true);
  EXPECT_EQ(t.DatabaseName(), "MEMORY");
  t.SetDatabaseName("memory");
  // The name MEMORY is recognized in any case, and a different name switches the in-memory mode
  // off again.
  EXPECT_TRUE(t.InMemory());
  t.SetDatabaseName("DSTEST");
  EXPECT_FALSE(t.InMemory());
  t.Open();
  EXPECT_EQ(t.Database(), database.get());
  ASSERT_EQ(database->DataSetCount(), 1);
  // The name is fixed while the dataset is open.
  EXPECT_THROW(t.SetDatabaseName("OTHER"), EDatabaseError);
  // The database component closes its datasets.
  database->Close();
  EXPECT_FALSE(t.Active());
  // Closing through the database also cuts the link, so the dataset no longer points to it.
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(database->DataSetCount(), 0);

  // A failed open leaves nothing held: no table of that name.
  database->Open();
  TestTable& missing = Table("NOSUCHTABLE");
  EXPECT_ANY_THROW(missing.Open());
  EXPECT_FALSE(missing.Active());
  EXPECT_EQ(missing.Database(), nullptr);
  // Open attaches to the database before the missing table is noticed; flags, dataset count and
  // reference count must all return to their values from before.
  EXPECT_EQ(missing.FDBFlags, 0u);
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_EQ(database->RefCount(), 0);

  // No cursor from the base: 20001, and the link is let go.
  TORVDataSet bare;
  bare.SetDatabaseName("DSTEST");
  EXPECT_EQ(CodeOf([&] { bare.Open(); }), ORVErCreatingTableHandle);
  EXPECT_EQ(bare.Database(), nullptr);
  // No database name was set, so the open is refused.
  TORVDataSet blank;
  EXPECT_THROW(blank.Open(), EDatabaseError);
}

// --- Field kinds ---------------------------------------------------------------------------------

struct FieldKindTest : DataSetFixture {};

TEST_F(FieldKindTest, EveryKindRoundTripsAtItsLimits) {
  CreateTable("K", {{"SI", aftShortint},  {"SM", aftSmallint}, {"IN", aftInteger},   {"LI", aftLargeint},
                    {"BY", aftByte},      {"WO", aftWord},     {"CA", aftCardinal},  {"AC", aftAutoIncCardinal},
                    {"BO", aftBoolean},   {"DO", aftDouble},   {"CU", aftCurrency},  {"ST", aftString, 20},
                    {"WS", aftWideString, 5}, {"BT", aftBytes, 4}, {"VB", aftVarBytes, 4}});
  TestTable& t = Table("K");
  t.Open();
  struct Row {
    std::vector<Variant> values;
  };
  // The first row holds the lower limits of the integer kinds and the second the upper ones, such
  // as 4294967295 for the cardinal. Text and byte values fill their columns in one row or the
  // other.
  const std::vector<Row> rows = {
      {{Variant(-128), Variant(-32768), Variant(INT32_MIN), Variant(INT64_MIN), Variant(0), Variant(0),
        Variant(std::int64_t{0}), Variant(true), Variant(-1.5), Variant(0.25), Variant("äöü"), Variant(u"abcde"),
        VarFromBytes({0, 1, 2, 255}), VarFromBytes({})}},
      {{Variant(127), Variant(32767), Variant(INT32_MAX), Variant(INT64_MAX), Variant(255), Variant(65535),
        Variant(std::int64_t{4294967295}), Variant(false), Variant(1e300), Variant(-7.0), Variant("x"),
        Variant(u"\u00e9"), VarFromBytes({9, 9, 9, 9}), VarFromBytes({1, 2, 3, 4})}},
  };
  // The names run parallel to Row::values, so both must change together. AC is left out, as the
  // engine numbers that column.
  const char* names[] = {"SI", "SM", "IN", "LI", "BY", "WO", "CA", "BO", "DO", "CU", "ST", "WS", "BT", "VB"};
  for (const Row& row : rows) {
    t.Append();
    for (std::size_t i = 0; i < row.values.size(); ++i) t.FieldByName(names[i])->SetAsVariant(row.values[i]);
    t.Post();
  }
  t.Close();
  t.Open();
  int r = 0;
  for (t.First(); !t.Eof(); t.Next(), ++r) {
    for (std::size_t i = 0; i < rows[r].values.size(); ++i) {
      SCOPED_TRACE(std::string(names[i]) + " row " + std::to_string(r));
      Variant got = t.FieldByName(names[i])->AsVariant();
      const Variant& want = rows[r].values[i];
      // Byte arrays are compared by their contents, other values by VarSameValue.
      if (want.VarType() == (varArray | varByte))
        EXPECT_EQ(VarToBytes(got), VarToBytes(want));
      else
        EXPECT_TRUE(VarSameValue(got, want)) << VarToStr(got) << " != " << VarToStr(want);
    }
  }
  // Narrow columns refuse what they cannot hold, and the record stays.
  t.First();
  t.Edit();
  // 128 and -129 lie just outside the 8-bit signed range. For the byte column, 65535 would pass as
  // 255 if only its low byte were looked at.
  for (auto [name, value] : std::vector<std::pair<const char*, int>>{{"SI", 128}, {"SI", -129}, {"BY", 256},
                                                                        {"BY", 65535}}) {
    SCOPED_TRACE(name);
    // A C++17 lambda cannot capture structured bindings by reference, hence the copies under the
    // same names.
    EXPECT_EQ(CodeOf([&, name = name, value = value] { t.FieldByName(name)->SetAsInteger(value); }), ORVErValueOutOfRangeForField);
  }
  EXPECT_EQ(t.FieldByName("SI")->AsInteger(), -128);
  EXPECT_EQ(t.FieldByName("BY")->AsInteger(), 0);
  t.Cancel();
}

// Text and integers are read as text straight from the record: nulls,
// a text that fills its column, an edit not yet posted and a value under
// validation each read as they would through a copy.
TEST_F(FieldKindTest, TextAndIntegersReadAsTextFromTheRecord) {
  CreateTable("T", {{"ST", aftString, 8}, {"IN", aftInteger}, {"SM", aftSmallint}, {"LI", aftLargeint},
                    {"WO", aftWord}});
  TestTable& t = Table("T");
  t.Open();
  const char* names[] = {"ST", "IN", "SM", "LI", "WO"};
  // "12345678" fills all eight characters of ST, and the integers sit at the ends of their ranges.
  // A null pointer means the field is never assigned.
  const std::vector<std::vector<const char*>> rows = {
      {"12345678", "-2147483648", "-32768", "-9223372036854775808", "65535"},
      {"", "0", "7", "9223372036854775807", "0"},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    t.Append();
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i]) t.FieldByName(names[i])->SetAsString(row[i]);
    t.Post();
  }
  t.Close();
  t.Open();
  std::size_t r = 0;
  for (t.First(); !t.Eof(); t.Next(), ++r)
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      SCOPED_TRACE(std::string(names[i]) + " row " + std::to_string(r));
      EXPECT_EQ(t.FieldByName(names[i])->AsString(), rows[r][i] ? rows[r][i] : "");
      // An empty text is stored as null.
      EXPECT_EQ(t.FieldByName(names[i])->IsNull(), !rows[r][i] || !*rows[r][i]);
    }
  t.First();
  t.Edit();
  std::vector<std::string> seen;
  // While OnValidate runs, AsString must give the value being set and not the one still in the
  // record. The order in seen shows that Clear is validated too, with an empty text.
  t.FieldByName("ST")->OnValidate = [&](TField* f) { seen.push_back(f->AsString()); };
  t.FieldByName("IN")->OnValidate = [&](TField* f) { seen.push_back(f->AsString()); };
  t.FieldByName("ST")->SetAsString("abc");
  t.FieldByName("IN")->SetAsInteger(42);
  t.FieldByName("IN")->Clear();
  EXPECT_EQ(seen, (std::vector<std::string>{"abc", "42", ""}));
  EXPECT_EQ(t.FieldByName("ST")->AsString(), "abc");
  EXPECT_EQ(t.FieldByName("IN")->AsString(), "");
  t.Cancel();
  // Cancel brings back the stored values, although both fields had read the new ones during the
  // edit.
  EXPECT_EQ(t.FieldByName("ST")->AsString(), "12345678");
  EXPECT_EQ(t.FieldByName("IN")->AsString(), "-2147483648");
}

TEST_F(FieldKindTest, AutoIncrementCardinalAboveTheSignedRangeReadsAsItIs) {
  CreateTable("A", {{"ID", aftAutoIncCardinal}, {"N", aftInteger}});
  TestTable& t = Table("A");
  t.Open();
  // The engine's auto-increment starts where the definition says; set one
  // value past 2^31-1 directly in the record.
  t.Append();
  t.FieldByName("N")->SetAsInteger(1);
  std::int64_t big = 3000000000;
  // Field 0 is ID. Writing through the engine's cursor into the active buffer goes around the
  // field's setter.
  t.Handle()->SetFieldData(0, &big, t.ActiveBuffer());
  // Read as a signed 32-bit number, the same bits would give 3000000000 - 4294967296 =
  // -1294967296.
  EXPECT_EQ(t.FieldByName("ID")->AsLargeInt(), big);
  t.Cancel();
}

// Dates against Python's proleptic ordinals.
TEST_F(FieldKindTest, DatesAndTimesMatchOrdinalsAndKeepTheirTimeOfDay) {
  CreateTable("D", {{"D", aftDate}, {"T", aftTime}, {"DT", aftDateTime}, {"TS", aftTimeStamp}});
  TestTable& t = Table("D");
  t.Open();
  struct Case {
    int y, m, d, hh, mm, ss, ms;
  };
  // The dates lie on both sides of 1899-12-30, day zero of TDateTime, and reach the first and last
  // years Python's date type supports.
  const std::vector<Case> cases = {{1, 1, 1, 0, 0, 0, 0},       {1800, 3, 1, 10, 30, 15, 250},
                                   {1899, 12, 29, 6, 0, 0, 0},  {1899, 12, 30, 0, 0, 0, 0},
                                   {2000, 2, 29, 12, 0, 0, 0},  {2026, 12, 12, 23, 59, 59, 999},
                                   {9999, 12, 31, 0, 0, 1, 0}};
  // One script prints an ordinal per case, in the order of the cases, so a single Python run
  // serves the whole test.
  std::ostringstream script;
  script << "import datetime\n";
  for (const Case& c : cases) script << "print(datetime.date(" << c.y << "," << c.m << "," << c.d << ").toordinal())\n";
  std::istringstream ordinals(kv58test::RunCommand("python3 -c " + kv58test::ShellQuote(script.str())));
  for (const Case& c : cases) {
    TDateTime date = EncodeDate(c.y, c.m, c.d);
    TDateTime time = EncodeTime(c.hh, c.mm, c.ss, c.ms);
    // Before day zero the time of day is counted away from zero: 1899-12-29 06:00 is day -1 with a
    // fraction of 0.25, hence -1.25. Adding would give -0.75, which means 18:00 on day zero.
    TDateTime stamp = date < 0 ? date - time : date + time;
    t.Append();
    t.FieldByName("D")->SetAsDateTime(date);
    t.FieldByName("T")->SetAsDateTime(time);
    t.FieldByName("DT")->SetAsDateTime(stamp);
    t.FieldByName("TS")->SetAsDateTime(stamp);
    t.Post();
  }
  t.Close();
  t.Open();
  t.First();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    int ordinal = 0;
    ordinals >> ordinal;
    std::int32_t day = 0, ms = 0;
    // GetData returns the engine's own value, here a day number in which 0001-01-01 is 1.
    ASSERT_TRUE(t.FieldByName("D")->GetData(&day));
    EXPECT_EQ(day, ordinal);
    ASSERT_TRUE(t.FieldByName("T")->GetData(&ms));
    // A time is stored as milliseconds since midnight: 10:30:15.250 is 37815250.
    EXPECT_EQ(ms, ((c.hh * 60 + c.mm) * 60 + c.ss) * 1000 + c.ms);
    double dtms = 0;
    ASSERT_TRUE(t.FieldByName("DT")->GetData(&dtms));
    // A date with time is one count of milliseconds, ordinal times 86400000 plus the time, so
    // 0001-01-01 00:00 is 86400000.
    EXPECT_EQ(dtms, static_cast<double>(ordinal) * 86400000.0 + ms);
    unsigned short y, mo, d, h, mi, s, milli;
    DecodeDateTime(t.FieldByName("DT")->AsDateTime(), y, mo, d, h, mi, s, milli);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, milli}), std::vector<int>({c.y, c.m, c.d, c.hh, c.mm, c.ss, c.ms}));
    DecodeDateTime(t.FieldByName("TS")->AsDateTime(), y, mo, d, h, mi, s, milli);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, milli}), std::vector<int>({c.y, c.m, c.d, c.hh, c.mm, c.ss, c.ms}));
    t.Next();
  }
}

// Calculated fields live in the buffer's calculated area; a wide string
// there is cut to its size and goes with the buffer.
TEST_F(FieldKindTest, CalculatedFieldsIncludingWideStrings) {
  CreateTable("C", {{"A", aftInteger}});
  TestTable& t = Table("C");
  // The fields are made by hand and attached before Open, as the buffer's size depends on the
  // calculated ones.
  auto a = std::make_unique<TIntegerField>();
  a->SetFieldName("A");
  a->SetDataSet(&t);
  auto twice = std::make_unique<TIntegerField>();
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&t);
  auto wide = std::make_unique<TWideStringField>();
  wide->SetFieldName("WIDE");
  wide->SetSize(4);
  wide->SetFieldKind(fkCalculated);
  wide->SetDataSet(&t);
  // The handler runs for each record that needs its calculated values and finds A already
  // readable. It assigns eight characters to a field of size 4, so "abcd" remains.
  t.OnCalcFields = [&](TDataSet*) {
    twice->SetAsInteger(a->AsInteger() * 2);
    wide->SetAsWideString(u"abcdefgh");
  };
  t.Open();
  // The calculated area is the last part of the buffer.
  EXPECT_EQ(t.Handle()->FRecordBufferSize, t.Handle()->FCalculatedFieldsOffset + t.CalcFieldsSize());
  // Only A is given a value; the other two fields have no column in the table.
  for (int i = 1; i <= 3; ++i) t.AppendRecord({Variant(i)});
  int sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    sum += twice->AsInteger();
    EXPECT_EQ(wide->AsWideString(), u"abcd");
  }
  // A is 1, 2 and 3, so TWICE adds up to 2 + 4 + 6.
  EXPECT_EQ(sum, 12);
  // The fields belong to this function and are destroyed before the fixture's dataset, so it is
  // closed while they still exist.
  t.Close();
}

}  // namespace
