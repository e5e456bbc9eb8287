// Importing a table from another dataset and exporting one into another
// dataset: the structure taken over (index names, indexes that cannot be
// made), the log and the result, the caller's create routine, and what the
// table looks like afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Fields.h"
#include "db/query/tests/TableTestFixture.h"
#include "platform/testing/TestSupport.h"

namespace {

struct ImportExportTest : query_test::TableFixture {
  // ID (required), NAME; rows 1..3.
  static void Fill(TDataSet& d) {
    for (int i = 1; i <= 3; ++i) d.AppendRecord({Variant(i), Variant("name " + std::to_string(i))});
  }
  // The records as sorted "id=name" lines (a client dataset puts each
  // inserted record before the current one).
  static std::string Contents(TDataSet& d) {
    const bool wasActive = d.Active();
    d.Open();
    std::set<std::string> lines;
    for (d.First(); !d.Eof(); d.Next()) lines.insert(d.Fields()[0]->AsString() + "=" + d.Fields()[1]->AsString() + "\n");
    if (!wasActive) d.Close();
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
  }
  static std::string IndexList(TORVTable& t) {
    t.IndexDefs().Updated = false;
    t.IndexDefs().Update();
    std::string out;
    for (int i = 0; i < t.IndexDefs().Count(); ++i) {
      const TIndexDef& d = t.IndexDefs()[i];
      out += d.Name + "(" + d.Fields + (d.DescFields.empty() ? "" : " desc " + d.DescFields) +
             ((d.Options & ixPrimary) ? " primary" : "") + ") ";
    }
    return out;
  }
};

const char kRows[] = "1=name 1\n2=name 2\n3=name 3\n";

TEST_F(ImportExportTest, ImportFromAnotherKindOfDataset) {
  TClientDataSet source;
  source.FieldDefs().Add("ID", ftInteger, 0, true);
  source.FieldDefs().Add("NAME", ftString, 20);
  source.CreateDataSet();
  Fill(source);

  TIndexDefs given;
  given.Add("", "ID", ixPrimary);
  given.Add("BYNAME", "NAME", 0).DescFields = "NAME";
  TORVTable& t = Table("IMP");
  std::string log = "earlier\r\n";
  EXPECT_TRUE(t.ImportTable(&source, log, &given));
  EXPECT_EQ(log, "earlier\r\n");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(Contents(t), kRows);
  EXPECT_EQ(IndexList(t), "idxPrimaryKey(ID primary) BYNAME(NAME desc NAME) ");
  EXPECT_TRUE(source.Active()) << "an open source stays open";

  // An index without fields is skipped and logged, and the result is False.
  TIndexDefs odd;
  odd.Add("EXPR", "", 0);
  TORVTable& u = Table("IMP2");
  log.clear();
  EXPECT_FALSE(u.ImportTable(&source, log, &odd));
  EXPECT_EQ(log, "Cannot import index 'EXPR'. Index type is not supported, index skipped");
  EXPECT_EQ(Contents(u), kRows);

  // An open table is refused; a table that cannot be made is logged.
  u.Open();
  EXPECT_NE(kv58test::ErrorOf([&] { u.ImportTable(&source); }).find("open dataset"), std::string::npos);
  u.Close();
  TClientDataSet nameless;
  nameless.FieldDefs().Add("", ftInteger);
  nameless.CreateDataSet();
  log.clear();
  EXPECT_FALSE(Table("IMP3").ImportTable(&nameless, log, nullptr));
  EXPECT_EQ(log.rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(ImportExportTest, ImportFromATableTakesItsOwnDefinitions) {
  TORVTable& s = Table("SRC");
  s.AdvFieldDefs().Add("ID", aftAutoInc);
  s.AdvFieldDefs().Add("NAME", aftWideString, 20);
  s.AdvIndexDefs().Add("PK", "ID", ixPrimary);
  s.CreateTable();
  s.Open();
  Fill(s);
  // A temporary index of the source is not taken over.
  TStringList names, order, cases;
  names.Add("NAME");
  order.Add("ASC");
  cases.Add("CASE");
  bool created = false;
  s.FindOrCreateIndex(names, order, cases, created);
  ASSERT_TRUE(created);
  TORVTable& t = Table("DST");
  int before = 0, after = 0;
  t.BeforeImport = [&](TObject*) { ++before; };
  t.AfterImport = [&](TObject*) { ++after; };
  EXPECT_TRUE(t.ImportTable(&s));
  EXPECT_EQ(before + after, 2);
  EXPECT_EQ(Contents(t), kRows);
  t.Open();
  EXPECT_EQ(t.AdvFieldDefs()[0]->FDataType, aftAutoInc);
  EXPECT_EQ(t.AdvFieldDefs()[1]->FDataType, aftWideString);
  t.Close();
  EXPECT_EQ(IndexList(t), "PK(ID primary) ");

  // A cancel is no success.
  TORVTable& c = Table("CANCELLED");
  c.OnImportProgress = [](TObject*, int, bool& goOn) { goOn = false; };
  std::string log;
  EXPECT_FALSE(c.ImportTable(&s, log, nullptr));
  EXPECT_NE(log.find("Terminated by User."), std::string::npos) << log;
}

TEST_F(ImportExportTest, ExportThroughTheCallersCreateRoutine) {
  TORVTable& t = Table("T");
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("NAME", ftString, 20, true);
  t.CreateTable();
  t.Open();
  Fill(t);
  t.First();
  t.Next();

  TClientDataSet dest;
  std::string log;
  EXPECT_TRUE(t.ExportTable(&dest, [&] { dest.CreateDataSet(); }, log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(Contents(dest), kRows);
  EXPECT_FALSE(dest.FieldByName("NAME")->Required) << "required flags are cleared";
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2) << "back at its bookmark";

  // Into a table of the engine: it gets the advanced definitions.
  TORVTable& copy = Table("COPY");
  EXPECT_TRUE(t.ExportTable(&copy, [&] { copy.CreateTable(); }));
  EXPECT_EQ(Contents(copy), kRows);

  // A create routine that fails, a destination that cannot be opened.
  t.Close();
  log = "x";
  EXPECT_FALSE(t.ExportTable(&dest, [] { throw Exception("disk full"); }, log));
  EXPECT_EQ(log, "xError exporting table. Cannot create table due to error: disk full\r\n");
  TORVTable& missing = Table("NOWHERE");
  log.clear();
  EXPECT_FALSE(t.ExportTable(&missing, [] {}, log));
  EXPECT_EQ(log.rfind("Error exporting table. Cannot open destination table due to error: ", 0), 0u) << log;
  EXPECT_FALSE(missing.Exists());
}

}  // namespace
