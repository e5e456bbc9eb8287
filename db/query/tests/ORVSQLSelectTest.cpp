// SELECT statements that once crashed, ran without end or answered wrong,
// each compared with the same query in sqlite3 (bags of rows): select-list
// aliases used in conditions, GROUP BY and HAVING and named like columns,
// a derived table's items under aliases that its table's columns also bear,
// DISTINCT and grouping over comma joins, results without stored columns,
// whole-number arithmetic past 32 bits, and long chains of comma-joined
// tables in any FROM order; TOP under an order, with ties and nulls. With
// and without indexes (the test's parameter).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/data/Fields.h"

namespace {

using query_test::CodeOf;
using query_test::EmployeeTest;
using query_test::ReadAll;
using query_test::Rows;
using query_test::Sorted;

struct SelectTest : EmployeeTest {
  SelectTest() {
    const bool indexes = GetParam();
    MakeInBoth("t", {{"A", ftInteger}}, {{"6"}});
    MakeInBoth("t0", {{"C0", ftInteger}, {"C1", ftInteger}, {"C2", ftInteger}},
               {{"1", "2", "2"}, {"1", "5", ""}, {"4", "2", "6"}}, indexes ? "C0" : "");
    MakeInBoth("t1", {{"C0", ftInteger}, {"C1", ftInteger}, {"C2", ftInteger}}, {{"3", "7", "4"}, {"", "7", "1"}});
    MakeInBoth("d", {{"C1", ftInteger}, {"C2", ftInteger}}, {{"1", "10"}, {"1", "20"}, {"2", "30"}});
    MakeInBoth("pair", {{"A", ftInteger}, {"B", ftInteger}}, {{"3", "9"}, {"8", "2"}, {"6", "6"}});
    MakeInBoth("big", {{"B", ftInteger}}, {{"2147483600"}, {"-2147483648"}, {"7"}, {""}});
    MakeInBoth("g", {{"COL0", ftInteger}, {"COL1", ftInteger}, {"COL2", ftInteger}},
               {{"1", "30", "10"}, {"2", "20", "10"}, {"3", "10", "30"}}, indexes ? "COL2" : "");
  }

  void ExpectAll(const std::vector<std::string>& sqls) {
    for (const std::string& sql : sqls) ExpectAsSqlite(sql, "", false);
  }
};

TEST_P(SelectTest, AliasesInsideCoalesceAndCaseOfWhere) {
  // The alias stands for the item's expression inside the CASE node, which
  // reads its parts by position.
  ExpectAll({
      "SELECT a + 1 AS b FROM t WHERE COALESCE(b, 0) > 0",
      "SELECT a + 1 AS b FROM t WHERE CASE b WHEN 2 THEN 1 END = 3",
      "SELECT a + 1 AS b FROM t WHERE CASE b WHEN 7 THEN 1 END = 1",
      "SELECT 1 AS b FROM t WHERE CASE 2 WHEN b THEN 1 END = 3",
      "SELECT a * 2 AS b FROM t WHERE CASE WHEN b > 10 THEN b ELSE 0 END = 12",
      "SELECT a + 1 AS b, a FROM t WHERE COALESCE(NULL, b, a) = 7 AND CAST(b AS VARCHAR(5)) = '7'",
  });
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SelectTest, DistinctAndGroupingOverCommaJoins) {
  ExpectAll({
      "SELECT DISTINCT x.c2 - y.c0 AS c0 FROM t1, t0 AS y CROSS JOIN t0, t0 AS x",
      "SELECT DISTINCT -44 AS c1 FROM t0, t1 AS x GROUP BY x.c1",
      "SELECT DISTINCT x.c1 AS c2, y.c2 AS c1 FROM t0 AS x, t0 AS y",
      "SELECT -x.c0 FROM t0, t1 AS x GROUP BY x.c0",
      "SELECT x.c1, COUNT(*) FROM t0, t1 AS x GROUP BY x.c1",
      "SELECT t0.c1, SUM(t1.c2) FROM t0, t1 GROUP BY t0.c1",
      // DISTINCT keys on what the row shows, not on a column of that name.
      "SELECT DISTINCT -c2 AS c1 FROM d",
      "SELECT DISTINCT c2 + 0 AS c1, c1 AS c2 FROM d",
  });
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SelectTest, ResultsWithoutStoredColumnsOverJoins) {
  ExpectAll({
      "SELECT COUNT(*) FROM t0, t1",
      "SELECT 7 FROM t0, t1, t0 AS x",
      "SELECT COUNT(*), 1 FROM t0, t1 WHERE t0.c0 = t1.c0",
      "SELECT MAX(-71) AS c0 FROM t0 WHERE c0 IS NOT NULL",
  });
}

TEST_P(SelectTest, AColumnNamedLikeAnAliasIsTheColumn) {
  ExpectAll({
      "SELECT a AS b, b FROM pair",
      "SELECT b, a AS b FROM pair",
      "SELECT a AS b FROM pair WHERE b > 5",
      "SELECT a + 100 AS b FROM pair WHERE b > 5",
      "SELECT a AS b, b AS a FROM pair WHERE a < b",
      "SELECT x.a AS b FROM pair x, t WHERE b = t.a",
      "SELECT p.a AS b FROM pair p JOIN t ON b = t.a",
      // A name no column has stands for the alias' expression or column.
      "SELECT a + 100 AS c FROM pair WHERE c > 105",
      "SELECT b AS c FROM pair WHERE c > 5",
      "SELECT a, COUNT(*) AS n FROM pair GROUP BY a HAVING n > 0",
  });
}

TEST_P(SelectTest, ADerivedTablesColumnsAreItsItemsUnderTheirAliases) {
  // The outer query sees the derived table's items by their aliases, never
  // the inner table's columns that happen to bear those names.
  ExpectAll({
      "SELECT col0 FROM (SELECT col1 AS col0 FROM g) x",
      "SELECT MAX(col0) FROM (SELECT col1 AS col0 FROM g) x",
      "SELECT x.col0, x.col1 FROM (SELECT col1 AS col0, col0 AS col1 FROM g) x WHERE x.col0 > 10",
      "SELECT col2, COUNT(*) FROM (SELECT col0 AS col2, col2 AS k FROM g) x GROUP BY col2",
      "SELECT SUM(col1) FROM (SELECT col2 + 1 AS col1 FROM g) x",
      "SELECT * FROM (SELECT col1 AS col0, col0 AS k FROM g) x",
  });
  // ... and the outer result shows them under those names.
  auto q = Query("SELECT * FROM (SELECT col1 AS col0, col0 AS k FROM g) x");
  q->Open();
  ASSERT_EQ(q->FieldCount(), 2);
  EXPECT_TRUE(SameText(q->Fields()[0]->FieldName(), "col0")) << q->Fields()[0]->FieldName();
  EXPECT_TRUE(SameText(q->Fields()[1]->FieldName(), "k")) << q->Fields()[1]->FieldName();
  q->First();
  EXPECT_EQ(q->FieldByName("col0")->AsInteger() % 10, 0) << "col0 is g's col1 (10, 20 or 30)";
  q->Close();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SelectTest, AColumnAfterAnAliasedCopyOfItselfKeepsItsName) {
  // The second item's names differ from the first's (x and col1): neither
  // is renamed, in either order; two items of one name still are.
  ExpectAll({
      "SELECT d.col1 FROM (SELECT col0, col1 AS x, col1 FROM g) d",
      "SELECT d.x, d.col1 FROM (SELECT col0, col1 AS x, col1 FROM g) d WHERE d.col1 > 10",
      "SELECT d.col1, d.x FROM (SELECT col0, col1, col1 AS x FROM g) d",
      "SELECT col1 AS x, col1 FROM g",
  });
  auto names = [&](const std::string& select) {
    Query(select + " INTO MEMORY m FROM g")->ExecSQL();
    auto q = Query("SELECT * FROM MEMORY m");
    q->Open();
    std::vector<std::string> list;
    for (int i = 0; i < q->FieldCount(); ++i) list.push_back(UpperCase(q->Fields()[i]->FieldName()));
    EXPECT_EQ(Sorted(ReadAll(*q)), Sorted(Lite(select + " FROM g")));
    return list;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("SELECT col0, col1 AS x, col1"), (Names{"COL0", "X", "COL1"}));
  EXPECT_EQ(names("SELECT col0, col1, col1 AS x"), (Names{"COL0", "COL1", "X"}));
  EXPECT_EQ(names("SELECT col1 AS x, col1, col1"), (Names{"X", "COL1", "COL1_1"}));
  EXPECT_EQ(names("SELECT col1, col1"), (Names{"COL1", "COL1_1"}));
  EXPECT_TRUE(TempTables().empty());
}

// A repeated column keeps its own name while no item before it shows that
// name, and takes a suffix when one does: by its alias, or by its own
// name where it has none, in any letter case, whether that item comes
// before the first repeat or after it. sqlite3 names the columns of a
// table made from the select so (with ":1" for "_1"), and a query around
// the select reads each column by that name.
TEST_P(SelectTest, ARepeatedColumnIsRenamedOnlyWhenAnItemBeforeItShowsItsName) {
  struct Case {
    const char* list;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // The first repeat comes after other items: only their shown names
      // count (an alias, not the column under it).
      {"col1 AS x, col2, col1", {"x", "col2", "col1"}},
      {"col1 AS x, col2 AS y, col1, col2", {"x", "y", "col1", "col2"}},
      {"col0 AS x, col2 AS col0, col0, col0", {"x", "col0", "col0_1", "col0_2"}},
      {"col1 AS x, col2 AS COL1, col1, col1", {"x", "COL1", "col1_1", "col1_2"}},
      {"COL1, col2, col1, col1", {"COL1", "col2", "col1_1", "col1_2"}},
      // Items after the first repeat show their names as well.
      {"col1 AS x, col1, col0 AS y, col2 AS col0, col0, col0", {"x", "col1", "y", "col0", "col0_1", "col0_2"}},
      {"col1 AS x, col1, col2 AS y, col2", {"x", "col1", "y", "col2"}},
      {"col1 AS x, COL1, col1, col1", {"x", "COL1", "col1_1", "col1_2"}},
      {"col1, col1, col1", {"col1", "col1_1", "col1_2"}},
  };
  for (const Case& c : cases) {
    const std::string select = std::string("SELECT ") + c.list + " FROM g";
    SCOPED_TRACE(select);
    auto q = Query(select);
    q->Open();
    std::vector<std::string> names;
    for (int i = 0; i < q->FieldCount(); ++i) names.push_back(q->Fields()[i]->FieldName());
    q->Close();
    EXPECT_EQ(names, c.names);
    Lite("DROP TABLE IF EXISTS m");
    Lite("CREATE TABLE m AS " + select);
    const Rows theirs = Lite("SELECT name FROM pragma_table_info('m')");
    ASSERT_EQ(theirs.size(), names.size());
    std::string ours = "SELECT ", sqlite = "SELECT ";
    for (size_t i = 0; i < names.size(); ++i) {
      std::string same = theirs[i].at(0);
      std::replace(same.begin(), same.end(), ':', '_');
      EXPECT_EQ(UpperCase(names[i]), UpperCase(same));
      ours += (i ? ", d." : "d.") + names[i];
      sqlite += (i ? ", d.\"" : "d.\"") + theirs[i].at(0) + "\"";
    }
    ExpectAsSqlite(ours + " FROM (" + select + ") d", sqlite + " FROM (" + select + ") d", false);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SelectTest, GroupByAndHavingNamesOfColumnsAreTheColumns) {
  ExpectAll({
      // GROUP BY a column that an item's alias also names groups on the
      // column; the item is an expression over it.
      "SELECT - col2 AS col2 FROM g GROUP BY col2",
      "SELECT 45 AS col0 FROM g GROUP BY col0",
      "SELECT col2 * 2 AS col0, COUNT(*) FROM g GROUP BY col0, col2",
      "SELECT col1 AS col2, COUNT(*) FROM g GROUP BY col1, col2",
      "SELECT - col2 AS col2 FROM g GROUP BY g.col2",
      // HAVING reads the column, grouped, where an alias has its name.
      "SELECT COUNT(*) AS col0 FROM g GROUP BY col0 HAVING col0 > 1",
      "SELECT - col2 AS col2 FROM g GROUP BY col2 HAVING col2 > 10",
      "SELECT col1 AS col0, SUM(col2) AS col2 FROM g GROUP BY col1, col0 HAVING col0 < 3 AND col2 > 0",
      // ... under a table alias, in joins and over a derived table.
      "SELECT COUNT(*) AS col0 FROM g x GROUP BY x.col0 HAVING col0 > 1",
      "SELECT COUNT(*) AS col0, g.col0 FROM g JOIN d ON g.col0 = d.c1 GROUP BY g.col0 HAVING col0 > 0",
      "SELECT SUM(col1) AS col0 FROM g, t GROUP BY col0 HAVING col0 >= 2",
      "SELECT COUNT(*) AS col0 FROM (SELECT col0, col1 FROM g WHERE col1 > 10) x GROUP BY col0 HAVING col0 > 1",
      "SELECT COUNT(*) AS col0 FROM g LEFT JOIN d ON g.col0 = d.c1 GROUP BY col0, d.c2 HAVING col0 < 2",
      // Names no column has still stand for the items.
      "SELECT - col2 AS c FROM g GROUP BY c",
      "SELECT col2 / 20 AS c, COUNT(*) AS n FROM g GROUP BY c HAVING n > 1",
      "SELECT col1 AS c, SUM(col0) AS s FROM g GROUP BY c HAVING s > 1 AND c < 30",
  });
  // Ordered by such names as sqlite3 orders.
  for (const char* sql : {"SELECT - col2 AS col2 FROM g GROUP BY col2 ORDER BY col2",
                          "SELECT COUNT(*) AS col0, col2 FROM g GROUP BY col2 ORDER BY col0, col2"})
    ExpectAsSqlite(sql, "", true);
  // A column that is neither grouped nor inside an aggregate has no one
  // value for a group: refused, never read as the alias of that name.
  const std::pair<const char*, int> refused[] = {
      {"SELECT COUNT(*) AS col0 FROM g GROUP BY col1 HAVING col0 > 1", ORVErConditionNotApplicable},
      {"SELECT col0 AS col2 FROM g GROUP BY col2", ORVErFieldNotIncludedGROUPList},
  };
  for (const auto& [sql, code] : refused) {
    SCOPED_TRACE(sql);
    std::string message;
    EXPECT_EQ(CodeOf([&, sql = sql] { Select(sql); }, &message), code);
    EXPECT_NE(message.find("'col0'"), std::string::npos) << message;
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SelectTest, WholeNumbersAreExactPast32Bits) {
  ExpectAll({
      "SELECT 100000 * 100000 FROM t",
      "SELECT b * 2, b + b, -b, b - 1, 2 * b * 3 FROM big",
      "SELECT b FROM big WHERE b * 2 > 4294967000",
      "SELECT a * 2147483647 * 3 FROM t",
      "SELECT SUM(b * 4) FROM big",
      // Whole numbers ahead of a fraction in one chain are exact too.
      "SELECT b + b + 0.5, b * 2 * 1.5 + 0.25, 0.5 + b + b, b - (-b) - 0.25 FROM big",
  });
  std::string message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT b * b * b FROM big"); }, &message), ORVErArgumentOutOfRangeOrOverflow)
      << message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT b * 2147483647 * 2147483647 + 1 FROM big WHERE b = 7"); }, &message),
            ORVErArgumentOutOfRangeOrOverflow)
      << message;
  // Types: 64-bit where 32 bits may overflow; division keeps its type.
  auto q = Query("SELECT b * 2, b / 2, b FROM big");
  q->Open();
  EXPECT_EQ(q->Fields()[0]->DataType(), ftLargeint);
  EXPECT_EQ(q->Fields()[1]->DataType(), ftInteger);
  EXPECT_EQ(q->Fields()[2]->DataType(), ftInteger);
}

TEST_P(SelectTest, TopUnderAnOrderGivesTheFirstRowsOfThatOrder) {
  // emp's names and salaries hold ties and nulls; salary is indexed when
  // the parameter says so, names never are. "TOP n, f" is LIMIT n OFFSET f - 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT TOP 3 id, name FROM emp ORDER BY name, id", "SELECT id, name FROM emp ORDER BY name, id LIMIT 3"},
      {"SELECT TOP 5 id, salary FROM emp ORDER BY salary DESC, id",
       "SELECT id, salary FROM emp ORDER BY salary DESC, id LIMIT 5"},
      {"SELECT TOP 4 name, id FROM emp ORDER BY name DESC, id DESC",
       "SELECT name, id FROM emp ORDER BY name DESC, id DESC LIMIT 4"},
      {"SELECT TOP 100 id, mgr FROM emp ORDER BY mgr, id", "SELECT id, mgr FROM emp ORDER BY mgr, id"},
      {"SELECT TOP 3, 4 id FROM emp ORDER BY name, id", "SELECT id FROM emp ORDER BY name, id LIMIT 3 OFFSET 3"},
      {"SELECT TOP 3, 20 id FROM emp ORDER BY name, id", "SELECT id FROM emp ORDER BY name, id LIMIT 3 OFFSET 19"},
      {"SELECT TOP 0 id FROM emp ORDER BY name", "SELECT id FROM emp LIMIT 0"},
      {"SELECT TOP 2 id FROM emp WHERE salary > 1000 ORDER BY name DESC, id",
       "SELECT id FROM emp WHERE salary > 1000 ORDER BY name DESC, id LIMIT 2"},
      {"SELECT TOP 3 id * 10 AS x, name FROM emp ORDER BY name, x",
       "SELECT id * 10 AS x, name FROM emp ORDER BY name, x LIMIT 3"},
      {"SELECT TOP 3 salary * -1 AS x, id FROM emp ORDER BY x, id",
       "SELECT salary * -1 AS x, id FROM emp ORDER BY x, id LIMIT 3"},
      {"SELECT DISTINCT TOP 3 dept FROM emp ORDER BY dept", "SELECT DISTINCT dept FROM emp ORDER BY dept LIMIT 3"},
      {"SELECT DISTINCT TOP 2 name FROM emp ORDER BY name DESC",
       "SELECT DISTINCT name FROM emp ORDER BY name DESC LIMIT 2"},
      {"SELECT TOP 2 dept, COUNT(*) FROM emp GROUP BY dept ORDER BY dept DESC",
       "SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY dept DESC LIMIT 2"},
      {"SELECT TOP 3 e.id, m.name FROM emp e JOIN emp m ON e.mgr = m.id ORDER BY m.name, e.id",
       "SELECT e.id, m.name FROM emp e JOIN emp m ON e.mgr = m.id ORDER BY m.name, e.id LIMIT 3"},
  };
  for (const auto& [ours, theirs] : cases) ExpectAsSqlite(ours, theirs, true);
  // Ties come in the order the whole sort gives them.
  for (const std::string order : {"salary", "name", "salary DESC", "dept DESC", "mgr"}) {
    const Rows all = Select("SELECT id, " + order.substr(0, order.find(' ')) + " FROM emp ORDER BY " + order);
    for (size_t n : {1u, 2u, 5u, 11u}) {
      SCOPED_TRACE(order + " " + std::to_string(n));
      EXPECT_EQ(Select("SELECT TOP " + std::to_string(n) + " id, " + order.substr(0, order.find(' ')) +
                       " FROM emp ORDER BY " + order),
                Rows(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  }
  EXPECT_TRUE(TempTables().empty());
}

// TOP under an order over a table of many rows, most of them passed over
// once the first rows are kept: texts sharing long starts, apart only by
// case or by a non-ASCII character, as long as the column, with ties and
// nulls; ascending, descending, on two columns, with an offset and a filter.
// Ties keep the rows read first (sqlite3's rowid order).
TEST_P(SelectTest, TopOverManyRowsKeepsTheFirstRowsOfTheOrder) {
  const std::vector<std::string> starts = {"/music/artist ", "/music/Artist ", "/music/artisté", "/musiC/", "b"};
  Rows rows;
  for (int i = 0; i < 400; ++i) {
    std::string s = starts[static_cast<size_t>(i) % starts.size()] + std::to_string((i * 37) % 50) + (i % 3 ? "x" : "X");
    if (i % 17 == 0) s = "/music/artist 123456";
    rows.push_back({std::to_string(i), i % 13 == 0 ? "" : s, i % 6 == 0 ? "" : std::to_string(i % 9)});
  }
  MakeInBoth("tp", {{"ID", ftInteger}, {"S", ftString}, {"K", ftInteger}}, rows, GetParam() ? "K" : "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT TOP 5 id, s FROM tp ORDER BY s", "SELECT id, s FROM tp ORDER BY s, rowid LIMIT 5"},
      {"SELECT TOP 30 id, s FROM tp ORDER BY s", "SELECT id, s FROM tp ORDER BY s, rowid LIMIT 30"},
      {"SELECT TOP 9 id, s FROM tp ORDER BY s DESC", "SELECT id, s FROM tp ORDER BY s DESC, rowid LIMIT 9"},
      {"SELECT TOP 12 id, s, k FROM tp ORDER BY s, k DESC",
       "SELECT id, s, k FROM tp ORDER BY s, k DESC, rowid LIMIT 12"},
      {"SELECT TOP 7 id, k FROM tp ORDER BY k DESC, s", "SELECT id, k FROM tp ORDER BY k DESC, s, rowid LIMIT 7"},
      {"SELECT TOP 40 id, k FROM tp ORDER BY k", "SELECT id, k FROM tp ORDER BY k, rowid LIMIT 40"},
      {"SELECT TOP 4, 11 id FROM tp ORDER BY s", "SELECT id FROM tp ORDER BY s, rowid LIMIT 4 OFFSET 10"},
      {"SELECT TOP 6 id, s FROM tp WHERE k > 2 ORDER BY s",
       "SELECT id, s FROM tp WHERE k > 2 ORDER BY s, rowid LIMIT 6"},
  };
  for (const auto& [ours, theirs] : cases) ExpectAsSqlite(ours, theirs, true);
  EXPECT_TRUE(TempTables().empty());
}

// A whole ordered result is put in order in memory and read as it lies; a
// larger one (here: every one, the bound lowered to none) is read through
// an index as before. Both give sqlite3's order with ties in the order the
// rows were read (the table's, rowid), nulls first ascending and last
// descending, texts apart only by case in the fixed order, over integers
// of 32 and 64 bits, expressions, aliases, positions and hidden columns.
TEST_P(SelectTest, WholeOrderedResultsKeepTheOrderAnIndexGives) {
  Rows rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({std::to_string(i), i % 7 == 0 ? "" : std::to_string((i * 37) % 11 - 5),
                    i % 5 == 0 ? "" : std::string(1, "aAbB"[i % 4]) + (i % 3 ? "x" : ""), std::to_string(i % 4)});
  MakeInBoth("o", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}, {"G", ftInteger}}, rows,
             GetParam() ? "G" : "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT id, k FROM o ORDER BY k", "SELECT id, k FROM o ORDER BY k, rowid"},
      {"SELECT id, k FROM o ORDER BY k DESC", "SELECT id, k FROM o ORDER BY k DESC, rowid"},
      {"SELECT id, s FROM o ORDER BY s", "SELECT id, s FROM o ORDER BY s, rowid"},
      {"SELECT id, s, k FROM o ORDER BY s DESC, k", "SELECT id, s, k FROM o ORDER BY s DESC, k, rowid"},
      {"SELECT id FROM o ORDER BY g, k DESC", "SELECT id FROM o ORDER BY g, k DESC, rowid"},
      {"SELECT k * 3 AS x, id FROM o ORDER BY x, id", "SELECT k * 3 AS x, id FROM o ORDER BY x, id"},
      {"SELECT id, k FROM o WHERE k > 0 ORDER BY 2 DESC, 1", "SELECT id, k FROM o WHERE k > 0 ORDER BY 2 DESC, 1"},
      {"SELECT id FROM o WHERE id < 0 ORDER BY k", "SELECT id FROM o WHERE id < 0"},
      {"SELECT k * 5000000000 AS big, id FROM o ORDER BY big DESC",
       "SELECT k * 5000000000 AS big, id FROM o ORDER BY big DESC, rowid"},
      {"SELECT g, COUNT(*) FROM o GROUP BY g ORDER BY g DESC", "SELECT g, COUNT(*) FROM o GROUP BY g ORDER BY g DESC"},
      {"SELECT a.id, b.s, b.id FROM o a JOIN o b ON a.id = b.k ORDER BY b.s DESC, a.id, b.id",
       "SELECT a.id, b.s, b.id FROM o a JOIN o b ON a.id = b.k ORDER BY b.s DESC, a.id, b.id"},
  };
  // Under the database's bound of 0 only a result without rows is sorted
  // in place.
  std::vector<std::uint64_t> sortedInPlace;
  for (const std::int64_t max : {db->SortInPlaceMaxRows(), std::int64_t{0}}) {
    SCOPED_TRACE(max);
    db->SetSortInPlaceMaxRows(max);
    const std::uint64_t before = ORVPathCounts().ResultsSortedInPlace;
    for (const auto& [ours, theirs] : cases) ExpectAsSqlite(ours, theirs, true);
    sortedInPlace.push_back(ORVPathCounts().ResultsSortedInPlace - before);
  }
  EXPECT_LT(sortedInPlace[1], sortedInPlace[0]);
  EXPECT_TRUE(TempTables().empty());
}

// INTO MEMORY writes its rows straight to the new table: nulls, texts and
// computed columns arrive as a result shows them.
TEST_P(SelectTest, IntoMemoryHoldsTheRowsAsSelected) {
  Rows rows;
  for (int i = 0; i < 50; ++i)
    rows.push_back({std::to_string(i), i % 3 ? std::to_string(i * 7 % 10) : "", i % 4 ? "t" + std::to_string(i) : ""});
  MakeInBoth("src", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}}, rows);
  Query("SELECT * INTO MEMORY m FROM src WHERE k IS NULL OR k <> 3")->ExecSQL();
  EXPECT_EQ(Select("SELECT * FROM MEMORY m"), Lite("SELECT * FROM src WHERE k IS NULL OR k <> 3"));
  Query("SELECT id, k * 2 AS twice, s INTO MEMORY m FROM src")->ExecSQL();
  EXPECT_EQ(Select("SELECT * FROM MEMORY m"), Lite("SELECT id, k * 2, s FROM src"));
  // The table so filled takes later changes as one filled row by row
  // would: rows added after the last, rows deleted, a filtered count.
  Query("INSERT INTO MEMORY m VALUES (100, 1, 'added')")->ExecSQL();
  Query("DELETE FROM MEMORY m WHERE id < 10 OR id = 49")->ExecSQL();
  Query("INSERT INTO MEMORY m VALUES (101, NULL, 'last')")->ExecSQL();
  EXPECT_EQ(Select("SELECT * FROM MEMORY m"),
            Lite("SELECT id, k * 2, s FROM src WHERE id >= 10 AND id <> 49 "
                 "UNION ALL SELECT 100, 1, 'added' UNION ALL SELECT 101, NULL, 'last'"));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM MEMORY m WHERE twice IS NULL"),
            Lite("SELECT COUNT(*) + 1 FROM src WHERE id >= 10 AND id <> 49 AND k IS NULL"));
  EXPECT_TRUE(TempTables().empty());
}

// A statement's result keeps the columns it shows and those its order or
// DISTINCT names; the columns that only link or filter its tables stay out,
// also of a table INTO MEMORY IMMEDIATE builds in place.
TEST_P(SelectTest, AResultKeepsTheColumnsItShowsOrOrdersBy) {
  const std::string from = " FROM t0 AS x, t1, d WHERE x.c0 = t1.c2 AND d.c1 = x.c1";
  Query("SELECT x.c1, d.c2 AS k INTO MEMORY IMMEDIATE m" + from)->ExecSQL();
  EXPECT_EQ(Sorted(Select("SELECT * FROM MEMORY m")), Sorted(Lite("SELECT x.c1, d.c2" + from)));
  for (const char* columns : {"d.c2", "d.c2, x.c1", "x.c1 AS c2, d.c2 AS c1", "t1.c1, t1.c1", "x.c2 + 1 AS j"})
    ExpectAsSqlite(std::string("SELECT ") + columns + from, "", false);
  for (const char* tail : {" ORDER BY d.c2 DESC, x.c2", " ORDER BY 1 DESC", " ORDER BY t1.c0"})
    ExpectAsSqlite("SELECT x.c2" + from + tail, "", true);
  ExpectAsSqlite("SELECT TOP 1 x.c2" + from + " ORDER BY d.c2 DESC", "SELECT x.c2" + from + " ORDER BY d.c2 DESC LIMIT 1",
                 true);
  ExpectAsSqlite("SELECT DISTINCT x.c2 AS c0" + from, "", false);
  // A subquery's result, a grouping and a union over such joins.
  ExpectAll({
      "SELECT c2 FROM d WHERE c1 IN (SELECT x.c1" + from + ")",
      "SELECT x.c1, COUNT(*), MAX(t1.c0)" + from + " GROUP BY x.c1 HAVING MIN(d.c2) > 0",
      "SELECT x.c1" + from + " UNION SELECT c2 FROM d",
  });
  EXPECT_TRUE(TempTables().empty());
}

// A result of stored columns copies each row in one of three shapes (in
// place when fixed-size fields lead to a last text, by the extents of its
// fields when they follow each other otherwise, else whole); every shape
// keeps the null flags and texts that fill their column's whole width, in
// a statement's result and in a table filled INTO MEMORY.
TEST_P(SelectTest, EveryRowShapeCopiesNullsAndFullWidthTexts) {
  const std::string full(20, 'w');
  Rows rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({std::to_string(i), i % 3 ? std::to_string(i * 7 % 10) : "",
                    i % 4 == 0 ? "" : i % 4 == 1 ? full : "t" + std::to_string(i), i % 5 ? std::to_string(-i) : ""});
  MakeInBoth("src", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}, {"N", ftInteger}}, rows);
  for (const std::string columns :
       {"id, k, s", "n, s", "s, n, id", "k, s, id", "id, k + 0 AS j, s, n"}) {
    SCOPED_TRACE(columns);
    const std::string select = "SELECT " + columns + " FROM src";
    const Rows expected = Lite(select + " WHERE id > 1");
    EXPECT_EQ(Select(select + " WHERE id > 1"), expected);
    Query("SELECT " + columns + " INTO MEMORY m FROM src WHERE id > 1")->ExecSQL();
    EXPECT_EQ(Select("SELECT * FROM MEMORY m"), expected);
  }
  EXPECT_TRUE(TempTables().empty());
}

// A chain of n two-column tables c1..cn (10 rows each, a 0..9 and b a
// permutation of it), joined by b(i) = a(i+1), listed odd tables first,
// then even, or in order.
struct Chain {
  int n;
  bool oddFirst;
  std::string Sql() const {
    std::string from, where = "a1 = 5";
    std::vector<int> order;
    for (int i = 1; i <= n; ++i)
      if (!oddFirst || i % 2 == 1) order.push_back(i);
    if (oddFirst)
      for (int i = 2; i <= n; i += 2) order.push_back(i);
    for (int i : order) from += (from.empty() ? "c" : ", c") + std::to_string(i);
    for (int i = 1; i < n; ++i) where += " AND b" + std::to_string(i) + " = a" + std::to_string(i + 1);
    return "SELECT a1, b" + std::to_string(n) + " FROM " + from + " WHERE " + where;
  }
};

TEST_P(SelectTest, ChainsOfCommaJoinsFollowTheirEqualities) {
  for (int i = 1; i <= 64; ++i) {
    Rows rows;
    for (int a = 0; a < 10; ++a) rows.push_back({std::to_string(a), std::to_string((a * 3 + i) % 10)});
    const std::string s = std::to_string(i);
    MakeInBoth("c" + s, {{("A" + s).c_str(), ftInteger}, {("B" + s).c_str(), ftInteger}}, rows,
               GetParam() && i % 3 != 0 ? "A" + s : "");
  }
  for (const Chain& chain : {Chain{14, true}, Chain{14, false}, Chain{64, true}}) {
    SCOPED_TRACE(chain.n);
    ExpectAsSqlite(chain.Sql(), "", false);
  }
  // A star keeps the FROM order of the columns.
  ExpectAsSqlite("SELECT * FROM c3, c1, c2 WHERE a1 = 5 AND b1 = a2 AND b2 = a3", "", true);
  EXPECT_TRUE(TempTables().empty());
}

// Unindexed filters of columns against constants combined with AND, OR
// and NOT, over nulls, texts apart only by case, the constant on either
// side and integers at the ends of their range: a row passes as the whole
// expression decides, in a table of one page and of several.
TEST_P(SelectTest, FiltersOfColumnsAgainstConstantsCombined) {
  Rows rows = {{"1", "a", "5"},           {"", "b", "7"},  {"3", "", ""},
               {"-2147483648", "A", "0"}, {"2147483600", "ab", "-1"}, {"5", "a", ""},
               {"7", "abcdefghijklmnopqrst", "3"}};
  for (int copy = 0; copy < (GetParam() ? 120 : 0); ++copy)
    rows.push_back({std::to_string(copy % 9), copy % 4 ? "ab" : "a", copy % 5 ? std::to_string(copy) : ""});
  MakeInBoth("f", {{"N", ftInteger}, {"S", ftString}, {"M", ftInteger}}, rows);
  ExpectAll({
      "SELECT * FROM f WHERE s = 'a' OR n < 2",
      "SELECT * FROM f WHERE s = 'a' AND n < 2",
      "SELECT * FROM f WHERE NOT (s = 'b' OR n >= 3)",
      "SELECT * FROM f WHERE 2 > n OR m <> 5",
      "SELECT * FROM f WHERE (n <= 1 OR m = 7) AND NOT s = 'A'",
      "SELECT * FROM f WHERE n > -2147483648 AND (m <> 5 OR s = 'a')",
      "SELECT * FROM f WHERE n = 3 OR m IS NULL",
      "SELECT * FROM f WHERE m >= 100 OR m <= 2",
      // Texts as long as the column, longer, and one byte short of it.
      "SELECT * FROM f WHERE s = 'abcdefghijklmnopqrst' OR n = 3",
      "SELECT * FROM f WHERE s = 'abcdefghijklmnopqrstu' OR m = 7",
      "SELECT * FROM f WHERE s = 'abcdefghijklmnopqrs' OR m = 0",
  });
}

// A filtered table of several pages read in one pass gives each row that
// passes once, in the table's order: filters the record test settles,
// ones only the expression can (LIKE), one with a correlated subquery over
// the same table, and the same filters under grouping and TOP.
TEST_P(SelectTest, FilteredRowsOfManyPagesComeOnceInTheTablesOrder) {
  Rows rows;
  for (int i = 0; i < 250; ++i)
    rows.push_back({std::to_string(i), i % 3 ? "p" + std::to_string(i % 11) : "", i % 7 ? std::to_string(i % 50) : ""});
  MakeInBoth("w", {{"N", ftInteger}, {"S", ftString}, {"M", ftInteger}}, rows, GetParam() ? "N" : "");
  for (const std::string sql : {"SELECT n, s FROM w WHERE s = 'p3' OR m < 4", "SELECT n FROM w WHERE m > 100",
                                "SELECT n, m FROM w WHERE s LIKE 'p1%' AND m <> 10",
                                "SELECT n, m FROM w WHERE m = (SELECT MAX(x.m) FROM w x WHERE x.s = w.s)"})
    ExpectAsSqlite(sql, "", true);
  ExpectAsSqlite("SELECT TOP 5 n, s FROM w WHERE m < 20 OR s = 'p7' ORDER BY n DESC",
                 "SELECT n, s FROM w WHERE m < 20 OR s = 'p7' ORDER BY n DESC LIMIT 5", true);
  ExpectAll({"SELECT s, COUNT(*), SUM(m) FROM w WHERE n >= 0 AND m <> 3 GROUP BY s"});
  EXPECT_TRUE(TempTables().empty());
}

// A range of an index whose order is not the table's gives its rows in
// the table's order (sqlite's rowid order here): keys stored out of order,
// twice, and null; ranges open at either end; a range with another
// condition, and one key.
TEST_P(SelectTest, AnIndexRangeGivesItsRowsInTheTablesOrder) {
  Rows rows;
  for (int i = 0; i < 600; ++i)
    rows.push_back({i % 13 ? std::to_string(i * 37 % 600 / 2) : "", "p" + std::to_string(i % 7)});
  MakeInBoth("r", {{"N", ftInteger}, {"S", ftString}}, rows, GetParam() ? "N" : "");
  for (const std::string where : {"n >= 40 AND n < 120", "n < 30", "n <= 30", "n > 250", "n >= 0",
                                  "n >= 40 AND n < 120 AND s = 'p3'", "n = 77", "n > 299"})
    ExpectAsSqlite("SELECT n, s FROM r WHERE " + where, "SELECT n, s FROM r WHERE " + where + " ORDER BY rowid",
                   true);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SelectTest, AnOpenResultKeepsItsRowsWhileTheTableChanges) {
  // A result gives the rows the table had when it was opened: an UPDATE,
  // DELETE or INSERT made while it is open shows once it is opened again.
  // Ranges, OR filters, orders with ties and nulls, and rows mostly blank
  // (short names in a wider column) alike.
  const std::vector<std::string> texts = {
      "SELECT id, name FROM emp WHERE id >= 3 AND id < 9",
      "SELECT id, name FROM emp WHERE dept = 20 OR salary < 2000",
      "SELECT name, salary FROM emp WHERE salary > 1000 ORDER BY name DESC",
      "SELECT * FROM emp WHERE id > 2",
  };
  std::vector<std::unique_ptr<TORVQuery>> results;
  std::vector<Rows> before;
  for (const std::string& text : texts) {
    results.push_back(Query(text));
    results.back()->Open();
    before.push_back(ReadAll(*results.back()));
    EXPECT_EQ(Sorted(before.back()), Sorted(Lite(text))) << text;
  }
  // The exception: the whole table read as it stands is served by the
  // table itself, so it shows the changes at once.
  auto whole = Query("SELECT * FROM emp");
  whole->Open();
  ASSERT_EQ(ReadAll(*whole).size(), query_test::kEmp.size());
  for (const char* change : {"UPDATE emp SET name = 'zoe', salary = 1000 WHERE id = 4", "DELETE FROM emp WHERE id = 5",
                             "INSERT INTO emp VALUES (13, 'yves', 20, 1900, 1)"}) {
    Query(change)->ExecSQL();
    Lite(change);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(ReadAll(*results[i]), before[i]);
    results[i]->Close();
    results[i]->Open();
    const Rows after = ReadAll(*results[i]);
    EXPECT_EQ(Sorted(after), Sorted(Lite(texts[i])));
    EXPECT_NE(Sorted(after), Sorted(before[i]));
  }
  EXPECT_EQ(Sorted(ReadAll(*whole)), Sorted(Lite("SELECT * FROM emp")));
  results.clear();
  whole.reset();
  EXPECT_TRUE(TempTables().empty());
}

// A statement that stops short or goes wrong names the token where it
// stopped and its place, or the end of the command and the place after
// its last token.
TEST_P(SelectTest, BadStatementsNameWhereTheyStop) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"SELECT A FROM t WHERE A = 1 AND",
       "Boolean expression expected, but '' found at line 1, column 29 - Native error: 30069"},
      {"SELECT A FROM t WHERE A = 1 OR",
       "Boolean expression expected, but '' found at line 1, column 29 - Native error: 30070"},
      {"SELECT A FROM t WHERE", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30118"},
      {"SELECT A FROM t WHERE A =", "Unexpected end of SQL command found at line 1, column 26 - Native error: 30063"},
      {"SELECT A FROM t WHERE A BETWEEN 1",
       "Token 'AND' expected, but 'end of command' found at line 1, column 34 - Native error: 30064"},
      {"SELECT A FROM t WHERE A BETWEEN 1 OR 2",
       "Token 'AND' expected, but 'OR' found at line 1, column 35 - Native error: 30064"},
      {"SELECT A FROM t WHERE A IS",
       "Token 'TRUE, FALSE or UNKNOWN' expected, but 'end of command' found at line 1, column 27 - "
       "Native error: 30067"},
      {"SELECT A FROM t WHERE A IS 5",
       "Token 'TRUE, FALSE or UNKNOWN' expected, but '5' found at line 1, column 28 - Native error: 30067"},
      {"SELECT A FROM t WHERE NOT",
       "Boolean expression expected, but '' found at line 1, column 23 - Native error: 30066"},
      {"SELECT A FROM t WHERE A LIKE 'x' ESCAPE",
       "Invalid escape character length (should be a single character) at line 1, column 34 - Native error: 20294"},
      {"SELECT A FROM t WHERE A > ALL 5", "Unexpected token 'ALL' found at line 1, column 27 - Native error: 30064"},
      {"SELECT CASE WHEN A = 1 THEN 2 FROM t",
       "Token 'END' expected, but 'FROM' found at line 1, column 31 - Native error: 30478"},
      {"SELECT CASE A WHEN THEN 2 END FROM t",
       "When Expression for CASE function expected, but 'THEN' found at line 1, column 20 - Native error: 30469"},
      {"SELECT UPPER() FROM t",
       "String argument expected for function 'UPPER', but ')' found at line 1, column 14 - Native error: 30092"},
      {"SELECT SUBSTRING(A 1) FROM t",
       "Token ',' or 'from' expected, but '1' found at line 1, column 20 - Native error: 30100"},
      {"SELECT CAST(A AS NOSUCH) FROM t",
       "Cannot convert an expression to specified type: 'NOSUCH' - Native error: 30077"},
      {"SELECT A FROM t WHERE (A = 1) AND (A =)",
       "Unexpected token ')' found at line 1, column 39 - Native error: 30064"},
      {"SELECT A FROM t WHERE EXISTS",
       "Boolean expression expected, but 'EXISTS' found at line 1, column 23 - Native error: 30066"},
      {"SELECT A FROM t WHERE A = (SELECT A FROM t) +",
       "End of SQL command expected, but '+' found at line 1, column 45 - Native error: 20260"},
      {"SELECT , FROM t", "Expression expected, but ',' found at line 1, column 8 - Native error: 30160"},
      {"SELECT A FROM", "Unexpected end of SQL command found at line 1, column 10 - Native error: 30161"},
      {"SELECT A FROM t,", "Unexpected end of SQL command found at line 1, column 16 - Native error: 30161"},
      {"SELECT A FROM t JOIN", "Unexpected end of SQL command found at line 1, column 17 - Native error: 30161"},
      {"SELECT A FROM t\n WHERE A =\n  ",
       "Unexpected end of SQL command found at line 2, column 11 - Native error: 30063"},
  };
  for (const Case& c : cases) {
    std::string message;
    CodeOf([&] { Select(c.sql); }, &message);
    EXPECT_EQ(message, c.message) << c.sql;
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, SelectTest, ::testing::Bool());

}  // namespace

