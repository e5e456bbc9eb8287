// Grouping and aggregates through the query component: SELECTs with
// COUNT / SUM / AVG / MIN / MAX, GROUP BY and HAVING compared with sqlite3
// (bags unless ordered, numbers compared as numbers), with and without the
// employee table's indexes; the order groups come out in; the edge cases
// of grouping and of the aggregates; the errors of bad statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/query/ORVSQLProcessor.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/data/Fields.h"

namespace {

using query_test::CodeOf;
using query_test::Rows;
using query_test::Sorted;

// Cells that read as numbers are written one way ("2625.0" and "2625" are
// the same average).
Rows Normalised(Rows rows) {
  for (auto& row : rows)
    for (auto& cell : row) {
      char* end = nullptr;
      const double d = std::strtod(cell.c_str(), &end);
      if (!cell.empty() && end && *end == '\0' && std::isfinite(d)) {
        char text[40];
        std::snprintf(text, sizeof text, "%.10g", d);
        cell = text;
      }
    }
  return rows;
}

struct Column {
  const char* name;
  TFieldType type;
  const char* sqliteType;
  int size = 30;  // of a string
};

struct GroupByTest : query_test::EmployeeTest {
  // The table in both engines; "" is a null cell, text cells are quoted.
  void MakeTable(const std::string& name, const std::vector<Column>& columns, const Rows& rows) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    std::string definition;
    for (const Column& c : columns) {
      t.FieldDefs().Add(c.name, c.type, c.type == ftString ? c.size : 0);
      definition += (definition.empty() ? "" : ", ") + std::string(c.name) + " " + c.sqliteType;
    }
    t.CreateTable();
    t.Open();
    Lite("CREATE TABLE " + name + " (" + definition + ")");
    for (const auto& row : rows) {
      std::vector<Variant> values;
      std::string text;
      for (size_t i = 0; i < row.size(); ++i) {
        const bool isText = columns[i].type == ftString;
        values.push_back(row[i].empty() ? Variant::Null() : isText ? Variant(row[i]) : Variant(std::stoi(row[i])));
        text += (i ? "," : "") + (row[i].empty() ? "NULL" : isText ? "'" + row[i] + "'" : row[i]);
      }
      t.AppendRecord(values);
      Lite("INSERT INTO " + name + " VALUES (" + text + ")");
    }
  }
  // Each query against sqlite3's answer to the same (or the given) text.
  struct Case {
    const char* ours;
    const char* sqlite;  // when it differs
    bool ordered;
  };
  void ExpectSameAsSqlite(const std::vector<Case>& cases) {
    for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered, Normalised);
    EXPECT_TRUE(TempTables().empty());
    EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
  }
};

TEST_P(GroupByTest, AggregatesAndGroupsGiveWhatSqliteGives) {
  MakeTable("big", {{"N", ftInteger, "INTEGER"}}, {{"2000000000"}, {"2000000000"}, {"2000000000"}});
  MakeTable("dept", {{"ID", ftInteger, "INTEGER"}, {"DNAME", ftString, "TEXT COLLATE ORV"}},
            {{"10", "sales"}, {"20", "research"}, {"30", "shop"}, {"50", "empty"}});
  // Equal long texts apart in the table, a different one between them.
  MakeTable("words", {{"W", ftString, "TEXT COLLATE ORV"}},
            {{"abcdefghijklmnopqrstA"}, {"abcdefghijklmnopqrstB"}, {"abcdefghijklmnopqrstA"}});
  ExpectSameAsSqlite({
      {"SELECT COUNT(*), COUNT(dept), SUM(salary), MIN(salary), MAX(salary), AVG(salary) FROM emp", "", false},
      {"SELECT COUNT(*), SUM(salary), MIN(name) FROM emp WHERE id < 0", "", false},
      {"SELECT dept, COUNT(*), SUM(salary) FROM emp GROUP BY dept", "", false},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1", "", false},
      // DISTINCT inside aggregates, over the table and per group.
      {"SELECT COUNT(DISTINCT dept), SUM(DISTINCT salary) FROM emp", "", false},
      {"SELECT dept, COUNT(DISTINCT salary), AVG(DISTINCT salary), SUM(salary) FROM emp GROUP BY dept", "", false},
      {"SELECT COUNT(DISTINCT name) FROM emp", "", false},
      // DISTINCT of the statement applies to the grouped rows.
      {"SELECT DISTINCT COUNT(*) FROM emp GROUP BY dept", "", false},
      {"SELECT DISTINCT TOP 2 COUNT(*) FROM emp GROUP BY dept ORDER BY 1",
       "SELECT DISTINCT COUNT(*) FROM emp GROUP BY dept ORDER BY 1 LIMIT 2", true},
      // Integer sums add in 64 bits.
      {"SELECT SUM(n), SUM(DISTINCT n), AVG(n), MAX(n) FROM big", "", false},
      // WHERE below the grouping; COUNT(*) alone over a filtered table.
      {"SELECT dept, MAX(name), MIN(salary) FROM emp WHERE salary > 1000 GROUP BY dept", "", false},
      {"SELECT COUNT(*) FROM emp WHERE dept = 10", "", false},
      {"SELECT COUNT(*), COUNT(*) FROM emp WHERE salary >= 2500", "", false},
      // Several grouping columns, text groups with a null one.
      {"SELECT dept, salary, COUNT(*) FROM emp GROUP BY dept, salary", "", false},
      {"SELECT name, COUNT(*), SUM(id) FROM emp GROUP BY name", "", false},
      {"SELECT w, COUNT(*) FROM words GROUP BY w", "", false},
      // Aggregates inside expressions, and expressions over grouping columns.
      {"SELECT dept + 1, SUM(salary) / COUNT(salary), COUNT(*) * 2 FROM emp GROUP BY dept", "", false},
      // HAVING on the grouping column, on an alias, with AND and OR.
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING dept > 10", "", false},
      {"SELECT dept, SUM(salary) AS total FROM emp GROUP BY dept HAVING total > 3000 AND COUNT(*) < 5",
       "SELECT dept, SUM(salary) FROM emp GROUP BY dept HAVING SUM(salary) > 3000 AND COUNT(*) < 5", false},
      {"SELECT dept FROM emp GROUP BY dept HAVING MAX(salary) > 4000 OR MIN(name) = 'bob'", "", false},
      // HAVING of an aggregate query without GROUP BY filters its one row.
      {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 100", "", false},
      {"SELECT COUNT(*) FROM emp HAVING SUM(salary) > 100", "", false},
      // GROUP BY an alias of a column, and of an expression.
      {"SELECT dept AS d, COUNT(*) FROM emp GROUP BY d", "SELECT dept, COUNT(*) FROM emp GROUP BY dept", false},
      {"SELECT salary / 1000 AS band, COUNT(*) FROM emp GROUP BY band",
       "SELECT salary / 1000, COUNT(*) FROM emp GROUP BY salary / 1000", false},
      // Ordered by an aggregate; TOP over groups.
      {"SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY n DESC, dept",
       "SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY 2 DESC, dept", true},
      {"SELECT TOP 2 dept, SUM(salary) FROM emp GROUP BY dept ORDER BY dept",
       "SELECT dept, SUM(salary) FROM emp GROUP BY dept ORDER BY dept LIMIT 2", true},
      // Grouping a join; an aggregate in a subquery.
      {"SELECT d.dname, COUNT(*), MAX(e.salary) FROM emp e JOIN dept d ON e.dept = d.id GROUP BY d.dname", "",
       false},
      {"SELECT d.id, COUNT(e.id) FROM dept d LEFT JOIN emp e ON e.dept = d.id GROUP BY d.id", "", false},
      {"SELECT id FROM emp WHERE salary > (SELECT AVG(salary) FROM emp)", "", false},
      // Grouping a derived table.
      {"SELECT x.dept, COUNT(*) FROM (SELECT dept FROM emp WHERE id > 3) x GROUP BY x.dept",
       "SELECT dept, COUNT(*) FROM emp WHERE id > 3 GROUP BY dept", false},
  });
}

TEST_P(GroupByTest, EqualValuesStoredApartFormOneGroup) {
  // 0 and -0 are one value in two different images: the rows read after
  // the first of either still find the one group.
  MakeTable("signs", {{"F", ftFloat, "REAL"}, {"N", ftInteger, "INTEGER"}},
            {{"0", "1"}, {"1", "2"}, {"0", "3"}, {"0", "4"}, {"1", "5"}, {"0", "6"}});
  for (const char* change : {"UPDATE signs SET f = f * -1 WHERE n = 3 OR n = 6"}) {
    Query(change)->ExecSQL();
    Lite(change);
  }
  {
    // The change stored a negative zero (else this shows nothing).
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("signs");
    t.Open();
    int negative = 0;
    for (t.First(); !t.Eof(); t.Next()) negative += std::signbit(t.Fields()[0]->AsFloat()) ? 1 : 0;
    ASSERT_EQ(negative, 2);
  }
  ExpectSameAsSqlite({{"SELECT COUNT(*), SUM(n), MIN(n), MAX(f) FROM signs GROUP BY f", "", false}});
}

TEST_P(GroupByTest, EveryLookupFindsTheGroupOfARow) {
  // A row finds its group by its stored bytes in a walk of the table, by
  // its values' bytes where the table is read row by row (a BLOB column
  // keeps it from being walked), else among the groups by value (0 and -0
  // differ in both); with more groups than are kept the input is sorted
  // after all.
  const Rows rows = {{"1", "0", "a", "1"}, {"2", "1", "b", "2"},  {"1", "0", "", "3"},  {"", "1", "a", "4"},
                     {"3", "0", "b", "5"}, {"2", "0", "a", "6"},  {"", "1", "", "7"},   {"1", "0", "b", "8"},
                     {"3", "1", "a", "9"}, {"2", "0", "", "10"}, {"1", "1", "a", "11"}, {"3", "0", "b", "12"}};
  std::vector<Column> columns = {
      {"G", ftInteger, "INTEGER"}, {"F", ftFloat, "REAL"}, {"T", ftString, "TEXT"}, {"N", ftInteger, "INTEGER"}};
  MakeTable("walked", columns, rows);
  columns.push_back({"M", ftMemo, "TEXT"});
  Rows nullMemos = rows;
  for (auto& row : nullMemos) row.emplace_back();
  MakeTable("stepped", columns, nullMemos);
  for (const std::string table : {"walked", "stepped"}) {
    const std::string negate = "UPDATE " + table + " SET f = f * -1 WHERE n > 5";
    Query(negate)->ExecSQL();
    Lite(negate);
  }
  for (const std::size_t kept : {db->MaxGroupsReadOnce(), std::size_t{2}}) {
    db->SetMaxGroupsReadOnce(kept);
    for (const std::string table : {"walked", "stepped"})
      for (const std::string select : {"g, COUNT(*), SUM(n)", "COUNT(*), SUM(n), MIN(t)", "t, g, COUNT(*), MAX(n)"}) {
        const std::string by = select[0] == 'C' ? "f" : select[0] == 't' ? "t, g" : "g";
        ExpectAsSqlite("SELECT " + select + " FROM " + table + " GROUP BY " + by, "", false, Normalised);
      }
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(GroupByTest, GroupsComeOutInTheOrderOfTheirValues) {
  // dept and mgr are unindexed without the parameter: the table is read
  // once; with a bound of two groups it is sorted after all.
  const std::vector<Case> cases = {
      {"SELECT dept, COUNT(*), SUM(salary), MIN(name), MAX(name), AVG(salary) FROM emp GROUP BY dept",
       "SELECT dept, COUNT(*), SUM(salary), MIN(name), MAX(name), AVG(salary) FROM emp GROUP BY dept ORDER BY dept",
       true},
      {"SELECT name, COUNT(*) FROM emp GROUP BY name", "SELECT name, COUNT(*) FROM emp GROUP BY name ORDER BY name",
       true},
      {"SELECT mgr, dept, COUNT(DISTINCT salary) FROM emp GROUP BY mgr, dept",
       "SELECT mgr, dept, COUNT(DISTINCT salary) FROM emp GROUP BY mgr, dept ORDER BY mgr, dept", true},
      {"SELECT dept, COUNT(*) FROM emp WHERE id > 2 GROUP BY dept HAVING SUM(salary) > 3000",
       "SELECT dept, COUNT(*) FROM emp WHERE id > 2 GROUP BY dept HAVING SUM(salary) > 3000 ORDER BY dept", true},
  };
  const std::uint64_t before = ORVPathCounts().GroupingsSorted;
  ExpectSameAsSqlite(cases);
  EXPECT_EQ(ORVPathCounts().GroupingsSorted, before);
  db->SetMaxGroupsReadOnce(2);
  ExpectSameAsSqlite(cases);
  EXPECT_GT(ORVPathCounts().GroupingsSorted, before);
}

TEST_P(GroupByTest, EdgeCasesOfGrouping) {
  MakeTable("none", {{"A", ftInteger, "INTEGER"}, {"B", ftInteger, "INTEGER"}}, {});
  struct Case {
    const char* sql;
    Rows rows;  // when no error
    int code = 0;
  };
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM none", {{"0"}}},
      {"SELECT SUM(a) FROM none", {{"NULL"}}},
      {"SELECT COUNT(*), COUNT(a), SUM(a), AVG(a), MIN(a) FROM none", {{"0", "0", "NULL", "NULL", "NULL"}}},
      {"SELECT COUNT(*), COUNT(*) FROM emp", {{"12", "12"}}},
      {"SELECT a, COUNT(*) FROM none GROUP BY a", {}},
      {"SELECT COUNT(*) FROM none HAVING COUNT(*) = 0", {{"0"}}},
      {"SELECT mgr, COUNT(*) FROM emp WHERE mgr IS NULL OR mgr = 4 GROUP BY mgr", {{"NULL", "2"}, {"4", "1"}}},
      {"SELECT d FROM (SELECT dept AS d FROM emp) x GROUP BY d", {{"NULL"}, {"10"}, {"20"}, {"30"}, {"40"}}},
      // Bad grouping: each its error, nothing left behind.
      {"SELECT COUNT(*) AS n FROM emp GROUP BY n", {}, ORVErInvalidFieldTableName},
      {"SELECT dept FROM emp GROUP BY nosuch", {}, ORVErInvalidFieldTableName},
      {"SELECT dept, salary FROM emp GROUP BY dept", {}, ORVErFieldNotIncludedGROUPList},
      {"SELECT name, COUNT(*) FROM emp", {}, ORVErFieldNotIncludedGROUPList},
      {"SELECT * FROM emp GROUP BY dept", {}, ORVErFieldNotIncludedGROUPList},
      {"SELECT dept + salary FROM emp GROUP BY dept", {}, ORVErExpression},
      {"SELECT id FROM emp HAVING id > 1", {}, ORVErConditionNotApplicable},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING salary > 1", {}, ORVErConditionNotApplicable},
      {"SELECT id FROM emp WHERE COUNT(*) > 1", {}, ORVErSearchConditionNotApplicable},
      {"SELECT dept FROM emp GROUP dept", {}, ORVErTokenExpectedInParseGroupByClause},
      {"SELECT dept FROM emp GROUP BY dept + 1", {}, ORVErFieldNameExpectedInParseFieldList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    Rows rows;
    EXPECT_EQ(CodeOf([&] { rows = Select(c.sql); }, &message), c.code) << message;
    if (c.code == 0) {
      EXPECT_EQ(Sorted(rows), Sorted(c.rows));
    }
    EXPECT_TRUE(TempTables().empty());
  }
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
}

TEST_P(GroupByTest, AggregateValuesTypesAndErrors) {
  MakeTable("t", {{"S", ftString, "TEXT"}, {"N", ftInteger, "INTEGER"}, {"F", ftFloat, "REAL"}},
            {{"b", "1", "0"}, {"A", "2", ""}, {"c", "", ""}});
  // MIN and MAX compare text ignoring case; AVG skips nulls.
  EXPECT_EQ(Select("SELECT MIN(s), MAX(s), AVG(n), SUM(f), COUNT(f) FROM t"),
            (Rows{{"A", "c", "1.5", "0", "1"}}));
  EXPECT_EQ(Select("SELECT SUM(n), COUNT(n) FROM t WHERE n IS NULL"), (Rows{{"NULL", "0"}}));
  // Result types: SUM of integers 64-bit, of floats float; COUNT 32-bit;
  // AVG a double; MIN and MAX the column's.
  auto q = Query("SELECT SUM(n), SUM(f), COUNT(*), AVG(n), MIN(s), MAX(n) FROM t");
  q->Open();
  ASSERT_EQ(q->FieldCount(), 6);
  EXPECT_EQ(q->Fields()[0]->DataType(), ftLargeint);
  EXPECT_EQ(q->Fields()[1]->DataType(), ftFloat);
  EXPECT_EQ(q->Fields()[2]->DataType(), ftInteger);
  EXPECT_EQ(q->Fields()[3]->DataType(), ftFloat);
  EXPECT_EQ(q->Fields()[4]->DataType(), ftString);
  EXPECT_EQ(q->Fields()[5]->DataType(), ftInteger);
  q.reset();
  // Whole numbers add up in 64 bits, in a group and over the table; a total
  // past them is an overflow, never a wrapped total.
  MakeTable("huge", {{"N", ftInteger, "INTEGER"}, {"G", ftInteger, "INTEGER"}},
            {{"2000000000", "1"}, {"-2000000000", "1"}, {"2000000000", "2"}, {"", "2"}, {"2000000000", "2"}});
  EXPECT_EQ(Select("SELECT g, SUM(n), SUM(n * 3000000000) FROM huge WHERE g = 1 GROUP BY g"),
            (Rows{{"1", "0", "0"}}));
  EXPECT_EQ(Select("SELECT SUM(n), SUM(n * 2000000000) FROM huge"), (Rows{{"4000000000", "8000000000000000000"}}));
  std::string overflow;
  EXPECT_EQ(CodeOf([&] { Select("SELECT g, SUM(n * 3000000000) FROM huge GROUP BY g"); }, &overflow),
            ORVErArgumentOutOfRangeOrOverflow)
      << overflow;
  EXPECT_EQ(CodeOf([&] { Select("SELECT SUM(n * 3000000000) FROM huge WHERE g = 2"); }), ORVErArgumentOutOfRangeOrOverflow);
  struct Case {
    const char* sql;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"SELECT SUM(s) FROM t", 30132},
                                         {"SELECT AVG(s) FROM t", ORVErAvgOfNonNumeric},
                                         {"SELECT COUNT(* x) FROM t", ORVErCountAllCloseParenExpected},
                                         {"SELECT COUNT * FROM t", ORVErKeywordPrimaryCountOpenParen},
                                         {"SELECT SUM() FROM t", ORVErAggregateArgumentExpected},
                                         {"SELECT MAX(n x) FROM t", 30075}}) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << message;
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(GroupByTest, CountsAndWholeSumsOfStoredColumnsOfEveryWidth) {
  // Grouped on an unindexed column, the table is read once and the counts
  // and sums of its whole-number columns are kept as plain numbers: nulls
  // skipped, a group of nulls only summing to null, values of each width
  // and sign, and a total past 64 bits an overflow.
  MakeTable("w",
            {{"G", ftInteger, "INTEGER"},
             {"S", ftSmallint, "INTEGER"},
             {"U", ftWord, "INTEGER"},
             {"N", ftInteger, "INTEGER"},
             {"L", ftLargeint, "INTEGER"},
             {"T", ftString, "TEXT"},
             {"C", ftString, "TEXT", 10}},
            {{"1", "-32768", "65535", "2000000000", "-5", "x", "DEAL000001"},
             {"2", "", "", "", "", "", "abcdefghij"},
             {"1", "32767", "1", "2000000000", "7", "", "ab"},
             {"3", "-1", "", "-2147483648", "", "y", ""},
             {"", "5", "5", "5", "5", "z", "DEAL000001"},
             {"2", "", "", "", "", "w", "abcdefgh"},
             {"1", "", "0", "", "9", "x", "DEAL000002"}});
  // Equal codes of different stored bytes (past the end of a shortened
  // one) form one group.
  for (const char* change : {"UPDATE w SET c = 'ab' WHERE c = 'abcdefghij'"}) {
    Query(change)->ExecSQL();
    Lite(change);
  }
  ExpectSameAsSqlite({
      {"SELECT g, COUNT(*), COUNT(s), SUM(s), COUNT(u), SUM(u), SUM(n), SUM(l), COUNT(t) FROM w GROUP BY g", "",
       false},
      // Beside aggregates that take no plain totals.
      {"SELECT t, SUM(n), AVG(n), COUNT(DISTINCT g), SUM(DISTINCT s), MIN(l), SUM(n + 1) FROM w GROUP BY t", "",
       false},
      {"SELECT c, COUNT(*), SUM(u), COUNT(t) FROM w GROUP BY c", "", false},
      {"SELECT c, g, COUNT(*) FROM w GROUP BY c, g", "", false},
  });
  auto q = Query("SELECT g, SUM(s), COUNT(u) FROM w GROUP BY g");
  q->Open();
  EXPECT_EQ(q->Fields()[1]->DataType(), ftLargeint);
  EXPECT_EQ(q->Fields()[2]->DataType(), ftInteger);
  q.reset();
  for (const char* change : {"UPDATE w SET l = 9000000000000000000 WHERE g = 1 AND l = 7",
                             "UPDATE w SET l = -9000000000000000000 WHERE g = 3"}) {
    Query(change)->ExecSQL();
    Lite(change);
  }
  ExpectSameAsSqlite({{"SELECT g, SUM(l) FROM w WHERE g <> 1 GROUP BY g", "", false}});
  Query("UPDATE w SET l = 9000000000000000000 WHERE g = 1 AND l = 9")->ExecSQL();
  std::string message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT g, SUM(l) FROM w GROUP BY g"); }, &message),
            ORVErArgumentOutOfRangeOrOverflow)
      << message;
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(GroupByTest, GroupsAndTopReadTheRowsAsTheyStandNow) {
  // Rows over several pages, with null groups and values; then holes in
  // every page, whole pages emptied, and changes of a transaction not yet
  // committed, which its own statements see.
  Rows rows;
  for (int k = 0; k < 600; ++k) {
    const char* groups[] = {"a", "b", "", "c", "b"};
    rows.push_back({groups[k % 5], k % 7 == 0 ? "" : std::to_string((k * 37) % 101), std::to_string(k)});
  }
  MakeTable("scan", {{"G", ftString, "TEXT COLLATE ORV"}, {"N", ftInteger, "INTEGER"}, {"K", ftInteger, "INTEGER"}},
            rows);
  const std::vector<Case> cases = {
      {"SELECT g, COUNT(*), COUNT(n), SUM(n), MIN(n), MAX(k) FROM scan GROUP BY g",
       "SELECT g, COUNT(*), COUNT(n), SUM(n), MIN(n), MAX(k) FROM scan GROUP BY g ORDER BY g", true},
      {"SELECT n, COUNT(*) FROM scan GROUP BY n", "SELECT n, COUNT(*) FROM scan GROUP BY n ORDER BY n", true},
      {"SELECT TOP 5 k, n FROM scan ORDER BY n, k", "SELECT k, n FROM scan ORDER BY n, k LIMIT 5", true},
      {"SELECT TOP 9 g, k FROM scan ORDER BY g DESC, k DESC",
       "SELECT g, k FROM scan ORDER BY g DESC, k DESC LIMIT 9", true},
      {"SELECT TOP 4, 3 k * 2 AS d, g FROM scan ORDER BY n DESC, k",
       "SELECT k * 2 AS d, g FROM scan ORDER BY n DESC, k LIMIT 4 OFFSET 2", true},
  };
  // Ties at the edge of TOP: the rows the whole sort puts first.
  auto expectTiesAsSorted = [&] {
    const Rows all = Select("SELECT k, g FROM scan ORDER BY g");
    for (const size_t n : {1u, 3u, 50u}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Select("SELECT TOP " + std::to_string(n) + " k, g FROM scan ORDER BY g"),
                Rows(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size()))));
    }
  };
  ExpectSameAsSqlite(cases);
  expectTiesAsSorted();
  for (const char* change : {"DELETE FROM scan WHERE k >= 100 AND k < 450", "DELETE FROM scan WHERE k / 3 * 3 = k"}) {
    Query(change)->ExecSQL();
    Lite(change);
  }
  ExpectSameAsSqlite(cases);
  expectTiesAsSorted();
  db->StartTransaction();
  Lite("BEGIN");
  for (const char* change : {"DELETE FROM scan WHERE k < 60", "INSERT INTO scan VALUES ('a', 5, 1000)",
                             "INSERT INTO scan VALUES (NULL, NULL, 1001)", "UPDATE scan SET g = 'z' WHERE k = 500"}) {
    Query(change)->ExecSQL();
    Lite(change);
  }
  ExpectSameAsSqlite(cases);
  db->Rollback();
  Lite("ROLLBACK");
  ExpectSameAsSqlite(cases);
  // Every row deleted: no group, no row.
  Query("DELETE FROM scan")->ExecSQL();
  EXPECT_EQ(Select("SELECT g, COUNT(*) FROM scan GROUP BY g"), Rows{});
  EXPECT_EQ(Select("SELECT TOP 3 k FROM scan ORDER BY n"), Rows{});
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, GroupByTest, ::testing::Bool());

}  // namespace
