// UNION, INTERSECT and EXCEPT through the query component: compared with
// sqlite3 on the employee tables (bags unless ordered, with and without
// emp's indexes), this dialect's ALL forms, column pairing and widths,
// columns that cannot be compared, and the errors of bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVRelationalAlgebraDistinct.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/data/Fields.h"

namespace {

using query_test::CodeOf;
using query_test::Rows;
using query_test::Sorted;


// Beside emp: dept (id, dname), one department without employees and one
// employee department (40) missing; t and u with texts of two widths and a
// BLOB column, in our file only.
struct SetOperationTest : query_test::EmployeeTest {
  SetOperationTest() {
    MakeInBoth("dept", {{"ID", ftInteger}, {"DNAME", ftString}},
               {{"10", "sales"}, {"20", "research"}, {"30", "support"}, {"50", "stock"}});
    MakeTextTable("t", 5, {{"ab", "1", "x1"}, {"ab", "1", "x1"}, {"cd", "2", "x2"}, {"", "3", ""}});
    MakeTextTable("u", 20, {{"ab", "1", "y1"}, {"abcdefghijklmnopqrst", "4", "y2"}, {"", "3", "y3"}});
  }

  // name (A CHAR(width), N INTEGER, B BLOB); "" is null.
  void MakeTextTable(const std::string& name, int width, const Rows& rows) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    t.FieldDefs().Add("A", ftString, width);
    t.FieldDefs().Add("N", ftInteger);
    t.FieldDefs().Add("B", ftBlob);
    t.CreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      if (!row[0].empty()) t.Fields()[0]->SetAsString(row[0]);
      t.Fields()[1]->SetAsInteger(std::stoi(row[1]));
      if (!row[2].empty()) t.Fields()[2]->SetAsString(row[2]);
      t.Post();
    }
  }

};

TEST_P(SetOperationTest, GiveWhatSqliteGives) {
  struct Case {
    const char* ours;
    const char* sqlite;  // when it differs
    bool ordered;
  };
  const std::vector<Case> cases = {
      {"SELECT dept FROM emp UNION SELECT id FROM dept", "", false},
      {"SELECT dept FROM emp UNION ALL SELECT id FROM dept", "", false},
      {"SELECT dept FROM emp INTERSECT SELECT id FROM dept", "", false},
      {"SELECT dept FROM emp EXCEPT SELECT id FROM dept", "", false},
      {"SELECT dept FROM emp MINUS SELECT id FROM dept", "SELECT dept FROM emp EXCEPT SELECT id FROM dept", false},
      {"SELECT id FROM dept EXCEPT SELECT dept FROM emp", "", false},
      // ORDER BY after the last SELECT sorts the whole result.
      {"SELECT dept FROM emp UNION SELECT id FROM dept ORDER BY 1", "", true},
      {"SELECT dept FROM emp UNION ALL SELECT id FROM dept ORDER BY dept DESC", "", true},
      {"SELECT id, name FROM emp WHERE dept = 10 UNION SELECT id, dname FROM dept ORDER BY 2, 1", "", true},
      // INTERSECT binds tighter than UNION and EXCEPT (sqlite reads them
      // left to right, so it gets the parentheses written out).
      {"SELECT dept FROM emp UNION SELECT id FROM dept INTERSECT SELECT salary / 100 FROM emp",
       "SELECT dept FROM emp UNION SELECT * FROM (SELECT id FROM dept INTERSECT SELECT salary / 100 FROM emp)", false},
      {"SELECT dept FROM emp EXCEPT SELECT id FROM dept INTERSECT SELECT salary / 100 FROM emp",
       "SELECT dept FROM emp EXCEPT SELECT * FROM (SELECT id FROM dept INTERSECT SELECT salary / 100 FROM emp)", false},
      {"(SELECT dept FROM emp UNION SELECT id FROM dept) INTERSECT SELECT salary / 100 FROM emp",
       "SELECT dept FROM emp UNION SELECT id FROM dept INTERSECT SELECT salary / 100 FROM emp", false},
      {"SELECT id FROM emp UNION ALL SELECT id FROM dept UNION ALL SELECT mgr FROM emp", "", false},
      {"SELECT id FROM emp WHERE dept = 10 UNION SELECT id FROM emp WHERE salary > 3000", "", false},
      // Several columns, nulls equal to nulls, texts sharing a long prefix.
      {"SELECT dept, mgr FROM emp EXCEPT SELECT dept, mgr FROM emp WHERE salary > 2000", "", false},
      {"SELECT dept, mgr FROM emp INTERSECT SELECT dept, mgr FROM emp WHERE salary IS NULL OR mgr < 3", "", false},
      {"SELECT name FROM emp INTERSECT SELECT name FROM emp WHERE dept > 10", "", false},
      {"SELECT name FROM emp EXCEPT SELECT name FROM emp WHERE id = 7", "", false},
      {"SELECT name, salary FROM emp UNION SELECT name, salary FROM emp WHERE dept = 20", "", false},
      // A set operation as a derived table, filtered and computed over.
      {"SELECT x.dept FROM (SELECT dept FROM emp UNION SELECT id FROM dept) x WHERE x.dept > 15",
       "SELECT dept FROM (SELECT dept FROM emp UNION SELECT id FROM dept) x WHERE x.dept > 15", false},
      {"SELECT dept + 1 FROM (SELECT dept FROM emp UNION ALL SELECT id FROM dept) x WHERE dept < 40", "", false},
      {"SELECT * FROM (SELECT id FROM dept EXCEPT SELECT dept FROM emp) x", "", false},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  EXPECT_TRUE(TempTables().empty());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
}

// This dialect's ALL forms: a left row comes out as often as the left holds
// it, INTERSECT ALL when the right holds it at all, EXCEPT ALL when the
// right holds it not at all. UNION ALL gives the left rows, then the right.
TEST_P(SetOperationTest, AllFormsKeepTheLeftRepeatsWhole) {
  // emp's departments: 10 and 20 four times, 30 twice, 40 and null once.
  EXPECT_EQ(Sorted(Select("SELECT dept FROM emp INTERSECT ALL SELECT id FROM dept")),
            Sorted(Rows{{"10"}, {"10"}, {"10"}, {"10"}, {"20"}, {"20"}, {"20"}, {"20"}, {"30"}, {"30"}}));
  EXPECT_EQ(Sorted(Select("SELECT dept FROM emp EXCEPT ALL SELECT id FROM dept")), Sorted(Rows{{"40"}, {"NULL"}}));
  EXPECT_EQ(Sorted(Select("SELECT dept FROM emp EXCEPT ALL SELECT dept FROM emp WHERE id = 1")),
            Sorted(Rows{{"20"}, {"20"}, {"20"}, {"20"}, {"30"}, {"30"}, {"40"}, {"NULL"}}));
  EXPECT_EQ(Select("SELECT id FROM emp WHERE id < 3 UNION ALL SELECT id FROM dept"),
            (Rows{{"1"}, {"2"}, {"10"}, {"20"}, {"30"}, {"50"}}));
}

// DISTINCT judges rows by the values the result stores: texts differing in
// case, a trailing blank or a character beyond ASCII stay apart, nulls
// match nulls, and the first of equal rows keeps its place; the same where
// the rows taken are read back from the result instead of kept in memory.
// The joins' first thousands of rows are all distinct and the repeats come
// after, so that the repeats reach the judgement of the stored values.
TEST_P(SetOperationTest, DistinctRowsMatchAsStored) {
  const std::vector<std::string> texts = {"ab", "AB", "ab ", "", "\xC3\xA9", "e", "\xC3\x89", "xxxxxxxxxxxxxxxxxx1",
                                          "xxxxxxxxxxxxxxxxxx2"};
  Rows rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({std::to_string(i), std::to_string(i % 7), texts[static_cast<size_t>(i) % texts.size()],
                    i % 5 ? std::to_string(i % 4) : ""});
  MakeInBoth("v", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}, {"N", ftInteger}}, rows);
  for (const size_t kept : {db->DistinctKeptBytes(), size_t{0}}) {
    SCOPED_TRACE(kept);
    db->SetDistinctKeptBytes(kept);
    const std::uint64_t readBack = ORVPathCounts().DistinctRowsReadBack;
    for (const char* sql : {"SELECT s, n FROM v WHERE k < 4 UNION SELECT s, n FROM v WHERE k >= 2",
                            "SELECT n, s FROM v WHERE id < 30 UNION SELECT k, s FROM v", "SELECT DISTINCT s FROM v",
                            "SELECT DISTINCT k, n FROM v",
                            "SELECT a.s, a.n, b.id FROM v a, v b UNION SELECT a.s, a.n, b.id FROM v a, v b",
                            "SELECT DISTINCT a.s, b.n, b.k FROM v a, v b WHERE a.id < 30"})
      ExpectAsSqlite(sql, "", false);
    ExpectAsSqlite("SELECT DISTINCT k, n FROM v ORDER BY 1, 2", "", true);
    EXPECT_EQ(Select("SELECT n FROM v WHERE id < 6 UNION SELECT k FROM v WHERE id < 4"),
              (Rows{{"NULL"}, {"1"}, {"2"}, {"3"}, {"0"}}));
    // The database's bound, not the default, decides where the rows taken
    // are judged: all in memory under the default, read back under none.
    EXPECT_EQ(ORVPathCounts().DistinctRowsReadBack > readBack, kept == 0);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SetOperationTest, PairingWidthsAndEmptyInputs) {
  struct Case {
    const char* sql;
    Rows rows;  // as a bag
  };
  const std::vector<Case> cases = {
      // Repeats within one input and across both.
      {"SELECT a, n FROM t UNION ALL SELECT a, n FROM u",
       {{"ab", "1"}, {"ab", "1"}, {"cd", "2"}, {"NULL", "3"}, {"ab", "1"}, {"abcdefghijklmnopqrst", "4"},
        {"NULL", "3"}}},
      {"SELECT a, n FROM t UNION SELECT a, n FROM u",
       {{"ab", "1"}, {"cd", "2"}, {"NULL", "3"}, {"abcdefghijklmnopqrst", "4"}}},
      {"SELECT a FROM t INTERSECT SELECT a FROM u WHERE n > 9", {}},
      {"SELECT a FROM t EXCEPT SELECT a FROM u WHERE n > 9", {{"ab"}, {"cd"}, {"NULL"}}},
      {"SELECT a FROM t INTERSECT SELECT a FROM u", {{"ab"}, {"NULL"}}},
      // Pairs by name: only the names both sides have, in the left's order.
      {"SELECT a, n FROM t UNION CORRESPONDING SELECT b, n FROM u", {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT n, a FROM t UNION ALL CORRESPONDING SELECT a, b, n FROM u WHERE n = 4",
       {{"1", "ab"}, {"1", "ab"}, {"2", "cd"}, {"3", "NULL"}, {"4", "abcdefghijklmnopqrst"}}},
      {"SELECT a, n FROM t EXCEPT CORRESPONDING BY (n, nosuch) SELECT n, a FROM u", {{"2"}}},
      // A BLOB needs no comparison in UNION ALL, and comes through whole.
      {"SELECT n, b FROM t WHERE n < 3 UNION ALL SELECT n, b FROM u WHERE n > 3",
       {{"1", "x1"}, {"1", "x1"}, {"2", "x2"}, {"4", "y2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(Sorted(Select(c.sql)), Sorted(c.rows));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // The result is as wide as the wider column, whichever side it is on.
  for (const char* sql : {"SELECT a FROM t UNION SELECT a FROM u", "SELECT a FROM u UNION ALL SELECT a FROM t"}) {
    SCOPED_TRACE(sql);
    auto q = Query(sql);
    q->Open();
    EXPECT_EQ(q->Fields()[0]->Size(), 20);
    bool longValue = false;
    for (q->First(); !q->Eof(); q->Next()) longValue = longValue || q->Fields()[0]->AsString() == "abcdefghijklmnopqrst";
    EXPECT_TRUE(longValue);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SetOperationTest, BadInputRaisesAndLeavesNothingBehind) {
  struct Case {
    const char* sql;
    int code;
  };
  const std::vector<Case> cases = {
      // By position both sides need as many columns.
      {"SELECT id, name FROM emp UNION SELECT id FROM dept", ORVErDifferentListLengthsInTORVAOUnion},
      {"SELECT id FROM emp INTERSECT ALL SELECT id, dname FROM dept", ORVErDifferentListLengthsInTORVAOUnion},
      {"SELECT * FROM emp EXCEPT SELECT * FROM dept", ORVErDifferentListLengthsInTORVAOUnion},
      // Nothing to pair.
      {"SELECT name FROM emp UNION CORRESPONDING SELECT dname FROM dept", ORVErUnionNoCommonColumns},
      {"SELECT id FROM emp UNION CORRESPONDING BY (nosuch) SELECT id FROM dept", ORVErUnionNoCommonColumns},
      // Set operations that compare values refuse a BLOB instead of
      // dropping it.
      {"SELECT b FROM t UNION SELECT b FROM u", ORVErCannotCompareFieldValues},
      {"SELECT n, b FROM t INTERSECT SELECT n, b FROM u", ORVErCannotCompareFieldValues},
      {"SELECT n, b FROM t EXCEPT ALL SELECT n, b FROM u", ORVErCannotCompareFieldValues},
      {"SELECT b, n FROM t UNION CORRESPONDING SELECT n, b FROM u", ORVErCannotCompareFieldValues},
      {"SELECT dept FROM emp UNION SELECT id FROM dept ORDER BY nosuch", ORVErColumnORDERClauseNotFound},
      {"SELECT dept FROM emp UNION SELECT id FROM dept ORDER BY 2", ORVErInvalidFieldNumberORDERClause},
      {"SELECT dept FROM emp UNION SELECT id INTO x FROM dept", ORVErUNIONSubselectCannotContainCaluse},
      {"SELECT dept FROM emp UNION CORRESPONDING BY id SELECT id FROM dept",
       ORVErTokenExpectedInParseCorrespondingSpec},
      {"SELECT dept FROM emp UNION 5", ORVErTokenExpectedInParseQuerySpecification},
      {"SELECT dept FROM emp UNION SELECT nosuch FROM dept", ORVErCannotFindFieldInLookUpResultFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << message;
    if (c.code == ORVErCannotCompareFieldValues) {
      EXPECT_NE(message.find("UNION ALL"), std::string::npos) << message;
    }
  }
  EXPECT_TRUE(TempTables().empty());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
  EXPECT_EQ(CountOf("shop", "emp"), static_cast<int>(query_test::kEmp.size()));
  EXPECT_EQ(CountOf("shop", "t"), 4);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, SetOperationTest, ::testing::Bool());

}  // namespace
