// Subqueries in expressions: scalar and row values, EXISTS, IN (SELECT) and
// comparisons with ANY / SOME / ALL, uncorrelated and correlated, compared
// with sqlite3 on the employee table and a department table (bags unless
// ordered), with and without the indexes; ANY and ALL against their
// EXISTS / NOT EXISTS rewrites; the dialect's own answers and the errors of
// bad input.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/query/testing/SmallQueries.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/data/Fields.h"

namespace {

using query_test::CodeOf;
using query_test::ReadAll;
using query_test::Rows;
using query_test::Sorted;

// id, dname: 40 has employees but no department, 50 a department without
// employees.
const Rows kDept = {{"10", "sales"}, {"20", "research"}, {"30", "support"}, {"50", "admin"}};


struct SubqueryTest : query_test::EmployeeTest {
  SubqueryTest() {
    MakeInBoth("dept", {{"ID", ftInteger}, {"DNAME", ftString}}, kDept, GetParam() ? "ID" : "");
  }

  static Rows Normalised(Rows rows) {
    for (auto& row : rows)
      for (auto& cell : row) cell = query_testing::NormaliseNumber(cell);
    return rows;
  }

};

TEST_P(SubqueryTest, SubqueriesGiveWhatSqliteGives) {
  struct Case {
    const char* ours;
    const char* sqlite;  // when it differs
  };
  const std::vector<Case> cases = {
      // IN (SELECT), uncorrelated, and NOT IN over rows without nulls.
      {"SELECT id FROM emp WHERE dept IN (SELECT id FROM dept WHERE dname LIKE 's%')", ""},
      {"SELECT id FROM emp WHERE dept IS NOT NULL AND dept NOT IN (SELECT id FROM dept WHERE dname LIKE 's%')", ""},
      {"SELECT id FROM emp WHERE dept IN (SELECT id FROM dept WHERE id IN (SELECT dept FROM emp WHERE salary > 3000))",
       ""},
      // EXISTS, correlated and not.
      {"SELECT d.id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d.id)", ""},
      {"SELECT d.id FROM dept d WHERE NOT EXISTS (SELECT * FROM emp e WHERE e.dept = d.id)", ""},
      {"SELECT d.id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d.id AND e.salary > 3000)", ""},
      {"SELECT id FROM dept WHERE EXISTS (SELECT * FROM emp WHERE salary > 4500)", ""},
      {"SELECT id FROM dept WHERE NOT EXISTS (SELECT * FROM emp WHERE salary > 9000)", ""},
      // A correlated IN over the same table.
      {"SELECT e.id FROM emp e WHERE e.mgr IN (SELECT m.id FROM emp m WHERE m.dept = e.dept)", ""},
      // Scalar subqueries: in the select list (correlated, no row gives
      // null), in a comparison, as a term of arithmetic.
      {"SELECT id, (SELECT dname FROM dept WHERE dept.id = emp.dept) FROM emp", ""},
      {"SELECT id, (SELECT dname FROM dept WHERE id = 10) FROM emp", ""},
      // Aggregates inside: the average as a bound, a count per outer row.
      {"SELECT id FROM emp WHERE salary > (SELECT AVG(salary) FROM emp)", ""},
      {"SELECT d.id, (SELECT COUNT(*) FROM emp e WHERE e.dept = d.id) FROM dept d", ""},
      {"SELECT id FROM emp WHERE salary > (SELECT salary FROM emp WHERE id = 1)", ""},
      {"SELECT id, salary - (SELECT salary FROM emp WHERE id = 2) FROM emp WHERE salary IS NOT NULL", ""},
      // In the select list of a walk over the same table: EXISTS and IN,
      // correlated and not, beside the walked row's own columns.
      {"SELECT e.id, CASE WHEN EXISTS (SELECT * FROM emp m WHERE m.mgr = e.id) THEN e.name ELSE 'none' END FROM emp e",
       ""},
      {"SELECT e.id, CASE WHEN e.dept IN (SELECT x.dept FROM emp x WHERE x.salary > 3000) THEN e.salary END, e.mgr "
       "FROM emp e WHERE e.id > 2",
       ""},
      // Over a join: correlated with one input, and with both.
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.id WHERE EXISTS (SELECT * FROM emp m WHERE m.mgr = e.id)",
       ""},
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.id "
       "WHERE EXISTS (SELECT * FROM emp m WHERE m.mgr = e.id AND m.dept = d.id)",
       ""},
      // x op ALL (empty) holds for every row, a null x included.
      {"SELECT id FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 99)",
       "SELECT id FROM emp WHERE NOT EXISTS (SELECT 1 FROM emp x WHERE x.dept = 99 AND x.salary >= emp.salary)"},
      {"SELECT id FROM emp WHERE salary > ANY (SELECT salary FROM emp WHERE dept = 99)",
       "SELECT id FROM emp WHERE EXISTS (SELECT 1 FROM emp x WHERE x.dept = 99 AND x.salary < emp.salary)"},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, *c.sqlite ? c.sqlite : c.ours, false);
  EXPECT_TRUE(TempTables().empty());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
}

TEST_P(SubqueryTest, CorrelatedQueriesOverManyOuterRowsGiveWhatSqliteGives) {
  // Enough outer rows that EXISTS and IN tied by one equality read their
  // table once and answer the later rows by key: outer and inner null keys,
  // keys repeated on both sides, keys only one side has, and conditions of
  // the inner table beside the tie.
  Rows outer, inner;
  for (int i = 0; i < 60; ++i) {
    outer.push_back({std::to_string(i), i % 7 == 3 ? "" : std::to_string(i % 11), "t" + std::to_string(i % 5)});
    if (i < 30)
      inner.push_back({std::to_string(i), i % 8 == 5 ? "" : std::to_string(i % 9 * 2), "t" + std::to_string(i % 4),
                       std::to_string(i % 3)});
  }
  MakeInBoth("o", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}}, outer);
  MakeInBoth("i", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}, {"W", ftInteger}}, inner,
             GetParam() ? "K" : "");
  const std::vector<std::string> cases = {
      "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k)",
      "SELECT o.id FROM o WHERE NOT EXISTS (SELECT * FROM i WHERE i.k = o.k)",
      "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM i WHERE o.k = i.k AND i.w = 1)",
      "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.s = o.s AND i.id > 10)",
      "SELECT o.id FROM o WHERE o.id IN (SELECT i.id FROM i WHERE i.k = o.k)",
      "SELECT o.id FROM o WHERE o.id IN (SELECT i.id * 2 FROM i WHERE i.k = o.k AND i.w <> 2)",
      "SELECT o.id FROM o WHERE o.k IS NOT NULL AND o.id NOT IN (SELECT i.w FROM i WHERE i.s = o.s)",
      "SELECT o.id, (SELECT COUNT(*) FROM i WHERE i.k < o.k) FROM o",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, SubqueriesOverTheTableTheirFilterScansGiveWhatSqliteGives) {
  // A memo column makes the stored record differ from the one in memory,
  // so a scan hands out each record converted: a subquery over the same
  // table, run while the outer filter still reads its record, must leave
  // that record as it was. The outer column is read after the subquery.
  Rows rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({std::to_string(i), i % 9 == 4 ? "" : std::to_string(i % 10), i % 3 ? "n" + std::to_string(i) : ""});
  MakeInBoth("w", {{"ID", ftInteger}, {"V", ftInteger}, {"NOTE", ftMemo}}, rows, GetParam() ? "V" : "");
  const std::vector<std::string> cases = {
      "SELECT id FROM w WHERE v > 5 OR EXISTS (SELECT 1 FROM w w2 WHERE w2.id = w.id + 1 AND w2.v < 3)",
      "SELECT id FROM w WHERE EXISTS (SELECT 1 FROM w w2 WHERE w2.id = w.id + 1 AND w2.v < 3) AND w.v > 1",
      "SELECT id FROM w WHERE EXISTS (SELECT 1 FROM w w2 WHERE w2.v = w.id - 30) AND w.id < 36",
      "SELECT id FROM w WHERE EXISTS (SELECT 1 FROM w w2 WHERE w2.v > 8) AND w.v = 3",
      "SELECT id FROM w WHERE NOT EXISTS (SELECT 1 FROM w w2 WHERE w2.v > w.v) OR w.id = 7",
      "SELECT id FROM w WHERE id IN (SELECT id + 2 FROM w w2 WHERE w2.v < 4) AND w.v > 2",
      "SELECT id FROM w WHERE v IN (SELECT w2.v FROM w w2 WHERE w2.id = w.id - 10) AND w.id > 5",
      "SELECT id FROM w WHERE (SELECT COUNT(*) FROM w w2 WHERE w2.v = w.v) + w.id > 20",
      "SELECT id FROM w WHERE (SELECT MAX(w2.id) FROM w w2 WHERE w2.v < 2) > w.id AND w.v <> 2",
      "SELECT id, note FROM w WHERE id IN (SELECT id + 1 FROM w w2 WHERE w2.v > 6) AND v < 5",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, CorrelatedAggregatesGiveWhatSqliteGives) {
  // The one row of aggregates per outer row, each run over the same
  // planned table: outer rows matching nothing (COUNT 0, the others
  // null), null outer values, several outer columns, several aggregates,
  // DISTINCT, a nested subquery, and such subqueries in CASE, EXISTS, IN,
  // ANY / ALL, ORDER BY, HAVING and arithmetic.
  const std::vector<std::string> cases = {
      "SELECT e.id, (SELECT COUNT(*) FROM emp x WHERE x.mgr = e.id) FROM emp e",
      "SELECT e.id, (SELECT COUNT(x.salary) FROM emp x WHERE x.dept = e.dept) FROM emp e",
      "SELECT e.id, (SELECT SUM(x.salary) FROM emp x WHERE x.mgr = e.id) FROM emp e",
      "SELECT e.id, (SELECT AVG(x.salary) FROM emp x WHERE x.mgr = e.id) FROM emp e",
      "SELECT e.id, (SELECT MIN(x.salary) FROM emp x WHERE x.dept = e.dept AND x.id > e.id) FROM emp e",
      "SELECT e.id, (SELECT MAX(x.id) FROM emp x WHERE x.salary < e.salary) FROM emp e",
      "SELECT e.id, (SELECT COUNT(*) FROM emp x WHERE x.dept = e.dept AND x.salary > e.salary) FROM emp e",
      "SELECT e.id, (SELECT MAX(x.salary) - MIN(x.salary) FROM emp x WHERE x.dept = e.dept) FROM emp e",
      "SELECT e.id, (SELECT COUNT(DISTINCT x.dept) FROM emp x WHERE x.salary >= e.salary) FROM emp e",
      "SELECT e.id, (SELECT COUNT(*) * 10 + 1 FROM emp x WHERE x.mgr = e.mgr) FROM emp e",
      "SELECT e.id, (SELECT SUM(x.salary * 2) + MIN(x.id) FROM emp x WHERE x.dept = e.dept) FROM emp e",
      "SELECT d.id, (SELECT COUNT(*) FROM emp x WHERE x.dept = d.id AND "
      "x.salary > (SELECT AVG(y.salary) FROM emp y)) FROM dept d",
      "SELECT e.id, CASE WHEN e.salary > (SELECT AVG(x.salary) FROM emp x WHERE x.dept = e.dept) THEN 1 ELSE 0 END "
      "FROM emp e",
      "SELECT e.id FROM emp e WHERE EXISTS (SELECT COUNT(*) FROM emp x WHERE x.mgr = e.id)",
      "SELECT e.id FROM emp e WHERE e.salary IN (SELECT MAX(x.salary) FROM emp x WHERE x.dept = e.dept)",
      "SELECT e.dept, COUNT(*) FROM emp e GROUP BY e.dept "
      "HAVING COUNT(*) > (SELECT COUNT(*) FROM dept d WHERE d.id < e.dept)",
      "SELECT e.id FROM emp e WHERE (SELECT COUNT(*) FROM emp x WHERE x.salary > e.salary) < 3",
      "SELECT e.id, (SELECT COUNT(*) FROM emp x WHERE x.salary > e.salary) + e.id FROM emp e",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false, Normalised);
  const std::string ordered =
      "SELECT e.id, (SELECT COUNT(*) FROM emp x WHERE x.salary > e.salary) FROM emp e ORDER BY 2 DESC, 1";
  ExpectAsSqlite(ordered, ordered, true, Normalised);
  // x >= ALL of the one row: no row of the query exceeds x.
  ExpectAsSqlite("SELECT e.id FROM emp e WHERE e.salary >= ALL (SELECT MAX(x.salary) FROM emp x WHERE x.dept = e.dept)",
                 "SELECT e.id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM emp x WHERE x.dept = e.dept "
                 "GROUP BY NULL HAVING MAX(x.salary) > e.salary OR MAX(x.salary) IS NULL OR e.salary IS NULL)",
                 false);
  EXPECT_TRUE(TempTables().empty());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
}

TEST_P(SubqueryTest, CorrelatedConditionsOnIntegerColumnsGiveWhatSqliteGives) {
  // Inner columns compared with outer ones of other integer widths, with
  // nulls on both sides, under AND and OR and beside constants; every
  // aggregate, COUNT(*) alone; and a table past the size whose records a
  // statement copies once for all its outer rows.
  Rows rows, big;
  for (int i = 0; i < 40; ++i)
    rows.push_back({std::to_string(i), i % 7 == 2 ? "" : std::to_string(i % 13 - 4),
                    i % 5 == 1 ? "" : std::to_string(i * 37 % 50 - 10), std::to_string(i % 6)});
  for (int i = 0; i < 300; ++i) big.push_back({std::to_string(i), i % 9 == 0 ? "" : std::to_string(i * 7 % 101)});
  MakeInBoth("n", {{"ID", ftInteger}, {"S", ftSmallint}, {"L", ftLargeint}, {"V", ftInteger}}, rows,
             GetParam() ? "S" : "");
  MakeInBoth("big", {{"ID", ftInteger}, {"V", ftInteger}}, big, GetParam() ? "V" : "");
  const std::vector<std::string> cases = {
      "SELECT n.id, (SELECT COUNT(*) FROM n x WHERE x.s < n.l) FROM n",
      "SELECT n.id, (SELECT COUNT(*) FROM n x WHERE x.l >= n.s AND x.v <> n.v) FROM n",
      "SELECT n.id, (SELECT COUNT(*) FROM n x WHERE n.s = x.s OR x.l <= n.v) FROM n",
      "SELECT n.id, (SELECT COUNT(*) FROM n x WHERE n.v > x.s AND n.l <= x.l) FROM n",
      "SELECT n.id, (SELECT SUM(x.l) FROM n x WHERE x.s > n.s AND x.v = 3) FROM n",
      "SELECT n.id, (SELECT MIN(x.s) * 1000 + MAX(x.l) FROM n x WHERE x.v <= n.v AND x.l > -5) FROM n",
      "SELECT n.id, (SELECT AVG(x.l) FROM n x WHERE x.s = n.v) FROM n",
      "SELECT n.id, (SELECT COUNT(x.s) + COUNT(*) FROM n x WHERE x.id > n.id OR x.s IS NULL) FROM n",
      "SELECT n.id FROM n WHERE n.v < (SELECT COUNT(*) FROM n x WHERE x.s <= n.l AND x.s >= n.s)",
      "SELECT n.id, CASE WHEN n.l > (SELECT MAX(x.l) FROM n x WHERE x.v = n.v AND x.id <> n.id) THEN 1 ELSE 0 END "
      "FROM n",
      "SELECT b.id, (SELECT COUNT(*) FROM big x WHERE x.v < b.v), (SELECT SUM(x.id) FROM big x WHERE x.v = b.v) "
      "FROM big b WHERE b.id < 12",
      "SELECT n.id, (SELECT MAX(x.s) - MIN(x.l) + SUM(x.v) * 100 + COUNT(x.s) + COUNT(*) FROM n x "
      "WHERE x.id < n.id AND x.l <> n.s) FROM n",
      "SELECT n.id, (SELECT MIN(x.l) FROM n x WHERE x.s = n.s) FROM n",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false, Normalised);
  // One comparison alone, of every operator, either way round, against an
  // outer value that is sometimes null, under the aggregates that read the
  // records found by the comparison's field (and a SUM of 64-bit values,
  // which reads them in order).
  for (const char* op : {"=", "<>", "<", "<=", ">", ">="})
    for (const char* aggregate : {"COUNT(*)", "MIN(x.l)", "MAX(x.s)", "SUM(x.s)", "SUM(x.v)", "SUM(x.l)"})
      for (const std::string& condition : {std::string("x.s ") + op + " n.l", std::string("n.v ") + op + " x.l"}) {
        const std::string sql =
            std::string("SELECT n.id, (SELECT ") + aggregate + " FROM n x WHERE " + condition + ") FROM n";
        ExpectAsSqlite(sql, sql, false, Normalised);
      }
  // A SUM past 64 bits fails as it does over the table.
  MakeInBoth("h", {{"ID", ftInteger}, {"V", ftLargeint}}, {});
  for (int id = 1; id <= 3; ++id)
    Query("INSERT INTO h VALUES (" + std::to_string(id) + ", 4611686018427387904)")->ExecSQL();
  std::string message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT h.id, (SELECT SUM(x.v) FROM h x WHERE x.id <= h.id) FROM h"); }, &message),
            ORVErArgumentOutOfRangeOrOverflow)
      << message;
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, CorrelatedComparisonsTakeTheirShortcutsRowAfterRow) {
  // A lone comparison of an inner column with an outer integer column makes
  // its direct record test once and gives it each further outer row's
  // value; a one-row aggregate over the kept copy of a small table sorts
  // the copy by the compared column once and picks each outer row's
  // records off it. The answers are sqlite3's either way: the counts show
  // the shortcuts taken, and not taken where they do not apply.
  Rows rows, big;
  for (int i = 0; i < 40; ++i)
    rows.push_back({std::to_string(i), i % 7 == 2 ? "" : std::to_string(i % 13 - 4), std::to_string(i % 6)});
  for (int i = 0; i < 300; ++i) big.push_back({std::to_string(i), std::to_string(i * 7 % 101)});
  MakeInBoth("n", {{"ID", ftInteger}, {"S", ftSmallint}, {"V", ftInteger}}, rows, GetParam() ? "S" : "");
  MakeInBoth("big", {{"ID", ftInteger}, {"V", ftInteger}}, big);
  struct Case {
    std::string sql;
    std::uint64_t sorts, picks, reuses;
  };
  const std::vector<Case> cases = {
      {"SELECT n.id, (SELECT COUNT(*) FROM n x WHERE x.s < n.id) FROM n", 1, 40, 39},
      {"SELECT n.id, (SELECT MAX(x.v) FROM n x WHERE n.v = x.s) FROM n", 1, 40, 39},
      {"SELECT n.id, (SELECT MIN(x.id) + SUM(x.v) FROM n x WHERE x.s >= n.v) FROM n", 1, 40, 39},
      // Read from the table, past the size of a kept copy.
      {"SELECT b.id, (SELECT COUNT(*) FROM big x WHERE x.v < b.id) FROM big b WHERE b.id < 30", 0, 0, 30},
      // Not a lone comparison.
      {"SELECT n.id, (SELECT COUNT(*) FROM n x WHERE x.s < n.id AND x.v <> n.v) FROM n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TORVPathCounts before = ORVPathCounts();
    ExpectAsSqlite(c.sql, c.sql, false, Normalised);
    const TORVPathCounts& after = ORVPathCounts();
    EXPECT_EQ(after.KeptCopySorts - before.KeptCopySorts, c.sorts) << c.sql;
    EXPECT_EQ(after.SortedPicks - before.SortedPicks, c.picks) << c.sql;
    EXPECT_EQ(after.LoneComparisonReuses - before.LoneComparisonReuses, c.reuses) << c.sql;
  }
}

TEST_P(SubqueryTest, ColumnsOfQueriesFurtherOutBindToTheLevelThatHasThem) {
  // Subqueries two and three levels down naming the outermost row: a
  // qualified name binds to the table it names, an unqualified one to the
  // nearest level that has the column (m is in i and o, z in o alone), in
  // WHERE, in the select list and inside aggregates, under an alias too.
  MakeInBoth("o", {{"K", ftInteger}, {"Z", ftInteger}, {"M", ftInteger}},
             {{"1", "2", "7"}, {"5", "0", "1"}, {"0", "", "2"}, {"3", "8", ""}}, GetParam() ? "K" : "");
  MakeInBoth("i", {{"K", ftInteger}, {"V", ftInteger}, {"M", ftInteger}},
             {{"1", "-1", "0"}, {"9", "-7", "3"}, {"3", "-1", "6"}, {"4", "2", ""}}, GetParam() ? "V" : "");
  MakeInBoth("j", {{"K", ftInteger}, {"V", ftInteger}}, {{"0", "-1"}, {"3", "-7"}, {"5", "2"}, {"2", ""}},
             GetParam() ? "K" : "");
  MakeInBoth("q", {{"K", ftInteger}, {"V", ftInteger}}, {{"1", "1"}, {"3", "2"}, {"5", "0"}});
  const std::vector<std::string> cases = {
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) FROM j WHERE j.k < o.k)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) FROM j WHERE j.k < o.z)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) FROM j WHERE j.k < z)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) FROM j WHERE j.k < o.m)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) FROM j WHERE j.k < m) AND i.k < o.m) FROM o",
      "SELECT oo.k, (SELECT COUNT(*) FROM i WHERE i.v >= (SELECT MAX(j.v) FROM j WHERE j.k > oo.k)) FROM o oo",
      "SELECT o.k, (SELECT MIN((SELECT COUNT(*) FROM j WHERE j.k < o.k + i.k)) FROM i) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.m = (SELECT COUNT(*) FROM j WHERE j.k <= o.m)) FROM o",
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.k > (SELECT MIN(j.k) FROM j WHERE j.k > o.k AND "
      "j.k < i.k))",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE EXISTS (SELECT 1 FROM j WHERE j.v = i.v AND "
      "EXISTS (SELECT 1 FROM q WHERE q.k = o.k AND q.v <> j.k))) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE EXISTS (SELECT 1 FROM j WHERE j.v = i.v AND "
      "EXISTS (SELECT 1 FROM q WHERE q.k <= z AND q.v < i.k + j.k))) FROM o",
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i WHERE EXISTS (SELECT 1 FROM j WHERE j.v = i.v AND "
      "EXISTS (SELECT 1 FROM q WHERE q.k = o.k)))",
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.k >= o.k AND "
      "i.v = (SELECT MIN(j.v) FROM j WHERE j.k < o.z))",
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.k = o.k AND "
      "i.v = (SELECT MIN(j.v) FROM j WHERE j.k < o.z))",
      // Tied by equality to the outermost row (the rows read once by key),
      // and with the outermost row in HAVING.
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE EXISTS (SELECT 1 FROM j WHERE j.k = o.k AND j.v < i.k)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v IN (SELECT j.v FROM j WHERE j.k = o.z)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.k IN (SELECT COUNT(*) FROM j WHERE j.k < o.k GROUP BY j.v "
      "HAVING MIN(j.k) <= o.k)) FROM o",
      // In the subquery's own select list, bare and inside aggregates, one
      // to three levels down, qualified and not (m binds to i where i is
      // around, to o elsewhere), with the outer row an operator's row or
      // the record a filter tests.
      "SELECT o.k, (SELECT j.v + o.k FROM j WHERE j.k = 0) FROM o",
      "SELECT o.k, (SELECT j.v * z FROM j WHERE j.k = 3) FROM o",
      "SELECT (SELECT MIN(j.k + o.k) FROM j) FROM o",
      "SELECT o.k, (SELECT SUM(j.v * o.z) - COUNT(j.k) * m FROM j WHERE j.k > 0) FROM o",
      "SELECT o.k FROM o WHERE o.m > (SELECT j.v + o.k FROM j WHERE j.k = 3)",
      "SELECT o.k FROM o WHERE o.k IN (SELECT j.k - o.z FROM j)",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) + o.k FROM j WHERE j.k < 3)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.m < (SELECT SUM(j.k * o.k) FROM j)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.k IN (SELECT j.k + o.z FROM j)) FROM o",
      "SELECT o.k, (SELECT i.k + (SELECT j.v * o.m FROM j WHERE j.k = 0) FROM i WHERE i.k = 1) FROM o",
      "SELECT o.k, (SELECT (SELECT j.v + m FROM j WHERE j.k = 0) FROM i WHERE i.k = 3) FROM o",
      "SELECT o.k, (SELECT MAX((SELECT MIN(j.k + o.z) FROM j WHERE j.k > i.k)) FROM i) FROM o",
      "SELECT o.k, (SELECT (SELECT (SELECT q.v + o.k + j.k + i.m FROM q WHERE q.k = 1) FROM j WHERE j.k = 3) "
      "FROM i WHERE i.k = 1) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE EXISTS (SELECT 1 FROM j WHERE j.v = i.v AND "
      "j.k < (SELECT MAX(q.v + o.k) FROM q))) FROM o",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false, Normalised);
  // A column no level has is still refused, and so is one qualified by a
  // table no level reads (k is o's and i's, x names neither).
  for (const char* sql :
       {"SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v = (SELECT MIN(j.v) FROM j WHERE j.k < o.nosuch)) FROM o",
        "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.k = x.k)",
        "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i WHERE EXISTS (SELECT 1 FROM j WHERE j.k = x.k))"}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(sql); }, &message), ORVErSearchConditionNotApplicable) << sql << ": " << message;
  }
  // The same in a select list (i has no z: i.z is not o's).
  for (const char* sql : {"SELECT o.k, (SELECT j.v + o.nosuch FROM j WHERE j.k = 0) FROM o",
                          "SELECT o.k, (SELECT MIN(j.v + x.k) FROM j) FROM o",
                          "SELECT o.k, (SELECT (SELECT j.v + i.z FROM j WHERE j.k = 0) FROM i) FROM o"}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(sql); }, &message), ORVErFieldNotFoundInAssignAO) << sql << ": " << message;
  }
  // An aggregate of the outer query's columns alone aggregates the outer
  // rows (sqlite3 gives one row): refused rather than counted per row.
  for (const char* sql : {"SELECT o.k, (SELECT COUNT(o.m) FROM j) FROM o",
                          "SELECT o.k, (SELECT SUM(j.v) - MAX(o.z + 1) FROM j) FROM o"}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(sql); }, &message), ORVErExpression) << sql << ": " << message;
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, ARowTwoLevelsOutIsReadWhereItLiesAtEachRead) {
  // A subquery two levels down reads the record of the outermost table
  // under test, while the plans of the level between are kept from row to
  // row: each read takes the record where it lies then. The outer table
  // spans pages, so that its records lie at other addresses from row to
  // row; a record read earlier, held on to, gives other answers.
  Rows rows;
  for (int id = 0; id < 300; ++id)
    rows.push_back({std::to_string(id), std::to_string(id % 7), id % 11 == 3 ? "" : std::to_string(id * 13 % 9 - 3),
                    std::string(20, static_cast<char>('a' + id % 26))});
  MakeInBoth("w", {{"ID", ftInteger}, {"K", ftInteger}, {"M", ftInteger}, {"PAD", ftString}}, rows,
             GetParam() ? "K" : "");
  MakeInBoth("i", {{"K", ftInteger}, {"V", ftInteger}},
             {{"1", "-1"}, {"9", "-7"}, {"3", "-2"}, {"4", "2"}, {"", "5"}}, GetParam() ? "V" : "");
  MakeInBoth("j", {{"K", ftInteger}, {"V", ftInteger}},
             {{"0", "-1"}, {"3", "-7"}, {"5", "2"}, {"2", ""}, {"1", "4"}, {"4", "0"}}, GetParam() ? "K" : "");
  const std::vector<std::string> cases = {
      "SELECT w.id FROM w WHERE w.k > (SELECT MAX(j.k) FROM j WHERE j.k <= "
      "(SELECT COUNT(*) FROM i WHERE i.v < w.m OR j.v > 3))",
      "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM j WHERE w.k > (SELECT MAX(a.k) FROM j a WHERE a.k <= "
      "(SELECT COUNT(*) FROM i WHERE i.v < w.m OR a.v > j.v)) AND j.v IS NOT NULL)",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false, Normalised);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, OuterColumnsInAJoinsOnConditionAreConstantsOfEachOuterRow) {
  // A JOIN's ON condition inside a subquery naming the row of a query
  // around it, one and two levels out, qualified and not (z is o's alone,
  // m is i's and o's), in inner and outer joins; an equality of an outer
  // column with an inner one is a filter of that input for the run, not a
  // key of the join. The keys are indexed in one run of the test.
  MakeInBoth("o", {{"K", ftInteger}, {"Z", ftInteger}, {"M", ftInteger}},
             {{"1", "2", "7"}, {"5", "0", "1"}, {"0", "", "2"}, {"3", "8", ""}}, GetParam() ? "K" : "");
  MakeInBoth("i", {{"K", ftInteger}, {"V", ftInteger}, {"M", ftInteger}},
             {{"1", "-1", "0"}, {"9", "-7", "3"}, {"3", "-1", "6"}, {"4", "2", ""}, {"", "5", "1"}},
             GetParam() ? "K" : "");
  MakeInBoth("j", {{"K", ftInteger}, {"V", ftInteger}},
             {{"0", "-1"}, {"3", "-7"}, {"5", "2"}, {"2", ""}, {"1", "4"}, {"3", "0"}}, GetParam() ? "K" : "");
  const std::vector<std::string> cases = {
      "SELECT o.k, (SELECT COUNT(*) FROM i JOIN j ON j.k = i.k AND j.v < o.k) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i LEFT JOIN j ON j.k = i.k AND j.v < o.k) FROM o",
      "SELECT o.k, (SELECT COUNT(j.v) FROM i LEFT JOIN j ON j.k = i.k AND j.v < o.k) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i JOIN j ON j.k = i.k AND j.v < z) FROM o",
      "SELECT o.k, (SELECT COUNT(j.k) FROM i LEFT JOIN j ON j.k = i.k AND j.v < z) FROM o",
      "SELECT o.k, (SELECT COUNT(i.k) FROM i RIGHT JOIN j ON j.k = i.k AND i.v <> o.z) FROM o",
      // Outer columns equated with inner ones: no key of the join.
      "SELECT o.k, (SELECT COUNT(*) FROM i JOIN j ON j.k = o.k) FROM o",
      "SELECT o.k, (SELECT COUNT(j.k) FROM i LEFT JOIN j ON j.k = o.k) FROM o",
      "SELECT o.k, (SELECT COUNT(j.k) FROM i LEFT JOIN j ON j.k = o.k AND i.k = o.z) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i JOIN j ON i.k = o.k AND j.k = o.z) FROM o",
      "SELECT o.k, (SELECT SUM(j.v) FROM i JOIN j ON j.k = i.k AND i.m = o.m) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i JOIN j ON j.k = i.k JOIN j x ON x.k = o.k AND x.v = j.v) FROM o",
      "SELECT o.k, (SELECT COUNT(x.k) FROM i LEFT JOIN (j JOIN j x ON x.k = j.k AND x.v < o.k) ON j.k = i.k) FROM o",
      // Two levels down, beside the middle query's columns.
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v < (SELECT COUNT(*) FROM j JOIN i x ON x.k = j.k AND "
      "j.v < o.k)) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE i.v < (SELECT COUNT(x.k) FROM j LEFT JOIN i x ON x.k = j.k AND "
      "x.v <> o.z)) FROM o",
      "SELECT o.k, (SELECT MAX((SELECT COUNT(x.k) FROM j LEFT JOIN i x ON x.k = j.k AND x.v < i.m + o.k)) FROM i) "
      "FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM i WHERE EXISTS (SELECT 1 FROM j JOIN j x ON x.k = j.k AND x.v >= z "
      "WHERE j.k = i.k)) FROM o",
      // In a filter of the outer table.
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM i JOIN j ON j.k = i.k AND j.v = o.z)",
      "SELECT o.k FROM o WHERE o.k IN (SELECT i.k FROM i LEFT JOIN j ON j.k = i.k AND j.v > o.m WHERE j.k IS NULL)",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false, Normalised);
  // A column no level has is still refused: an inner join's condition is
  // not applicable, an outer join's column not found.
  struct Bad {
    const char* sql;
    int code;
  };
  for (const Bad& c : {Bad{"SELECT o.k, (SELECT COUNT(*) FROM i JOIN j ON j.k = i.k AND j.v < o.nosuch) FROM o",
                           ORVErConditionJOINNotApplicable},
                       Bad{"SELECT o.k, (SELECT COUNT(*) FROM i LEFT JOIN j ON j.k = i.k AND j.v < x.k) FROM o",
                           ORVErFieldNotFoundInAssignAO}}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << c.sql << ": " << message;
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, ACorrelatedSubqueryReadsTablesInsideAnOuterJoinOfItsQuery) {
  // Over a chain of outer joins the inner join's rows are kept in a result
  // table before the outer one filters: a subquery run for each row still
  // finds the columns of the tables inside it by their qualifiers, also
  // columns the query shows nowhere else.
  MakeInBoth("o", {{"K", ftInteger}, {"Z", ftInteger}}, {{"1", "2"}, {"5", "0"}, {"0", ""}, {"3", "8"}});
  MakeInBoth("j", {{"K", ftInteger}, {"V", ftInteger}, {"W", ftInteger}},
             {{"0", "-1", "1"}, {"3", "-7", ""}, {"5", "2", "3"}, {"2", "", "0"}, {"1", "4", "2"}}, GetParam() ? "K" : "");
  MakeInBoth("q", {{"K", ftInteger}, {"V", ftInteger}}, {{"1", "1"}, {"3", "2"}, {"5", "0"}, {"", "3"}});
  const std::vector<std::string> cases = {
      "SELECT a.w FROM j a RIGHT JOIN q b ON b.k = a.w RIGHT JOIN j c ON c.k = a.w WHERE EXISTS (SELECT 1 FROM o x "
      "WHERE a.k > x.z)",
      "SELECT a.w FROM j a LEFT JOIN q b ON b.k = a.w LEFT JOIN j c ON c.k = a.w WHERE EXISTS (SELECT 1 FROM o x WHERE "
      "b.k > x.z)",
      "SELECT o.k FROM o WHERE 1 <> (SELECT MAX(a.w) FROM j a RIGHT JOIN q b ON b.k = a.w RIGHT JOIN j c ON c.k = a.w "
      "WHERE o.k IN (SELECT x.z FROM o x WHERE a.k > x.z))",
      "SELECT MIN(b.k) FROM j a RIGHT JOIN q b ON b.k = a.v JOIN q c ON c.k >= 1",
      // A derived table inside the outer join, kept with it before the
      // further join: its columns still answer to its alias and names.
      "SELECT o.k, (SELECT COUNT(*) FROM j a LEFT JOIN (SELECT e.k AS k, e.v AS v FROM q e) d ON d.k = a.k "
      "JOIN j b ON b.k = a.w WHERE b.w > (SELECT COUNT(*) FROM q WHERE d.v IS NULL AND q.k > o.k)) FROM o",
      "SELECT o.k FROM o WHERE NOT EXISTS (SELECT 1 FROM j a LEFT JOIN (SELECT e.k AS k, e.v AS v FROM q e) d "
      "ON d.k = a.k JOIN j b ON b.k = a.w WHERE b.w > (SELECT COUNT(*) FROM q WHERE d.v IS NULL AND q.v < o.k))",
      "SELECT a.k, b.k FROM j a LEFT JOIN (SELECT DISTINCT e.k AS k, e.v AS v FROM q e) d ON d.k = a.k "
      "JOIN j b ON b.k = a.w WHERE b.w >= (SELECT COUNT(*) FROM q WHERE d.v IS NULL)",
      "SELECT a.k, b.k FROM j a LEFT JOIN (SELECT e.k AS k, MAX(e.v) AS v FROM q e GROUP BY e.k) d ON d.k = a.k "
      "JOIN j b ON b.k = a.w WHERE b.w > (SELECT COUNT(*) FROM q WHERE q.v > d.v)",
  };
  for (const std::string& c : cases) ExpectAsSqlite(c, c, false, Normalised);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, AFullJoinInsideASubqueryLeavesTheFileSound) {
  // Sorting a full join's stored inputs adds an index to them while the
  // query around it still reads its own table: each statement answers as
  // sqlite3 does and leaves every page of the file owned. The keys are
  // indexed in one run of the test.
  MakeInBoth("o", {{"K", ftInteger}}, {{"1"}, {"2"}}, GetParam() ? "K" : "");
  MakeInBoth("a", {{"K", ftInteger}, {"V", ftInteger}}, {{"1", "10"}, {"3", "30"}, {"", "50"}}, GetParam() ? "K" : "");
  MakeInBoth("b", {{"K", ftInteger}, {"W", ftInteger}}, {{"1", "100"}, {"4", "400"}, {"2", ""}}, GetParam() ? "K" : "");
  const std::vector<std::string> cases = {
      "SELECT o.k, (SELECT COUNT(*) FROM a FULL JOIN b ON a.k = b.k) FROM o",
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM a FULL JOIN b ON a.k = b.k WHERE b.w > o.k)",
      "SELECT * FROM o WHERE o.k IN (SELECT a.k FROM a FULL JOIN b ON a.k = b.k)",
      "SELECT * FROM (SELECT a.k AS x, b.k AS y FROM a FULL JOIN b ON a.k = b.k) d",
      // Correlated in the ON condition and in WHERE, and the outer table
      // itself an input of the inner join.
      "SELECT o.k, (SELECT COUNT(b.w) FROM a FULL JOIN b ON a.k = b.k AND b.k <> o.k) FROM o",
      "SELECT o.k, (SELECT SUM(a.v) FROM a FULL OUTER JOIN b ON a.k = b.k WHERE a.k IS NULL OR a.k >= o.k) FROM o",
      "SELECT o.k FROM o WHERE NOT EXISTS (SELECT 1 FROM o x FULL JOIN b ON x.k = b.k WHERE x.k = o.k AND b.k IS NULL)",
      "SELECT o.k, (SELECT COUNT(*) FROM a FULL JOIN b ON a.k = b.k WHERE EXISTS (SELECT 1 FROM a y FULL JOIN o z "
      "ON y.k = z.k WHERE z.k = o.k)) FROM o",
      // Keyed by USING, by NATURAL, and by two columns.
      "SELECT o.k, (SELECT COUNT(*) FROM a FULL JOIN b USING (k) WHERE b.k IS NULL OR b.k <> o.k) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM a FULL JOIN b ON b.k = a.v) FROM o",
      "SELECT o.k, (SELECT COUNT(*) FROM a NATURAL FULL JOIN b) FROM o",
      "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM a x FULL JOIN a y ON x.k = y.k AND x.v = y.v WHERE y.v > o.k)",
  };
  for (const std::string& c : cases) {
    ExpectAsSqlite(c, c, false, Normalised);
    ExpectFileSound(c);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, OperatorsThatSortOrDeduplicateInsideASubqueryLeaveTheFileSound) {
  // An operator that orders, groups or deduplicates a stored table would
  // index it while the query around it still reads its own table: each
  // inner query, in each place a subquery takes, answers as sqlite3 does
  // and leaves every page of the file owned. The tables are indexed on
  // their keys in one run of the test.
  MakeInBoth("o", {{"K", ftInteger}}, {{"1"}, {"2"}}, GetParam() ? "K" : "");
  MakeInBoth("a", {{"V", ftInteger}}, {{"3"}, {"3"}, {"4"}, {""}, {"1"}}, GetParam() ? "V" : "");
  MakeInBoth("b", {{"K", ftInteger}, {"W", ftInteger}}, {{"1", "10"}, {"3", "30"}, {"4", ""}, {"4", "40"}},
             GetParam() ? "K" : "");
  struct Inner {
    const char* sql;  // one column v
    bool correlated;  // names o.k
    const char* sqlite = nullptr;  // where it differs
  };
  const std::vector<Inner> inners = {
      {"SELECT DISTINCT v FROM a", false},
      {"SELECT DISTINCT v FROM a WHERE v <> o.k", true},
      {"SELECT v FROM a GROUP BY v", false},
      {"SELECT v FROM a WHERE v >= o.k GROUP BY v HAVING COUNT(*) > 0", true},
      {"SELECT v FROM a ORDER BY v", false},
      {"SELECT v FROM a WHERE v > o.k ORDER BY v DESC", true},
      // Orders the index on v gives in the indexed run.
      {"SELECT v FROM a WHERE v >= o.k ORDER BY v", true},
      {"SELECT DISTINCT a.v FROM a WHERE a.v <> o.k ORDER BY a.v", true},
      {"SELECT DISTINCT v FROM a ORDER BY v DESC", false},
      {"SELECT COUNT(DISTINCT v) AS v FROM a", false},
      {"SELECT COUNT(DISTINCT v) AS v FROM a WHERE v <> o.k", true},
      {"SELECT v FROM a UNION SELECT k FROM b", false},
      {"SELECT v FROM a UNION ALL SELECT k FROM b WHERE b.k > o.k", true},
      {"SELECT v FROM a INTERSECT SELECT k FROM b", false},
      {"SELECT v FROM a EXCEPT SELECT k FROM b WHERE b.k <> o.k", true},
      {"SELECT a.v FROM a JOIN b ON a.v = b.k", false},
      {"SELECT a.v FROM a LEFT JOIN b ON a.v = b.k AND b.w > o.k", true},
      {"SELECT b.k AS v FROM a RIGHT JOIN b ON a.v = b.k", false},
      {"SELECT v FROM a WHERE v IN (SELECT k FROM b)", false},
      {"SELECT DISTINCT b.k AS v FROM b WHERE b.k IN (SELECT v FROM a WHERE v >= o.k)", true},
      {"SELECT v FROM (SELECT DISTINCT v FROM a) y", false},
      {"SELECT v FROM a GROUP BY v HAVING COUNT(*) < (SELECT COUNT(*) FROM b)", false},
      {"SELECT TOP 2 v FROM a WHERE v IS NOT NULL ORDER BY v DESC", false,
       "SELECT v FROM a WHERE v IS NOT NULL ORDER BY v DESC LIMIT 2"},
      {"SELECT DISTINCT TOP 2 v FROM a WHERE v > o.k - 5 ORDER BY v", true,
       "SELECT DISTINCT v FROM a WHERE v > o.k - 5 ORDER BY v LIMIT 2"},
  };
  // Where a subquery stands: scalar, EXISTS, IN and a derived table, one
  // and two levels below the outermost query.
  struct Place {
    const char* sql;  // %s: the inner query
    bool takesCorrelated;
  };
  const std::vector<Place> places = {
      {"SELECT o.k, (SELECT COUNT(*) FROM (%s) x) FROM o", true},
      {"SELECT o.k, (SELECT SUM(x.v) FROM (%s) x WHERE x.v > o.k) FROM o", true},
      {"SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM (%s) x WHERE x.v = o.k + 2)", true},
      {"SELECT o.k FROM o WHERE o.k + 2 IN (%s)", true},
      {"SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM b WHERE b.k >= o.k AND b.k IN (%s))", true},
      {"SELECT o.k, (SELECT COUNT(*) FROM b WHERE EXISTS (SELECT 1 FROM (%s) x WHERE x.v = b.k - o.k)) FROM o", true},
      {"SELECT o.k, x.v FROM o JOIN (%s) x ON x.v > o.k", false},
  };
  // Once as the database is set, once with every bound at its least, so
  // that the operators sort and group through indexes rather than in
  // memory wherever they can.
  for (const bool least : {false, true}) {
    SCOPED_TRACE(least ? "least bounds" : "default bounds");
    if (least) {
      db->SetSmallIndexedRows(-1);
      db->SetKeptRowsMaxBytes(0);
      db->SetSortInPlaceMaxRows(0);
      db->SetMaxGroupsReadOnce(0);
      db->SetDistinctKeptBytes(0);
    }
    for (const Place& place : places)
      for (const Inner& inner : inners) {
        if (inner.correlated && !place.takesCorrelated) continue;
        std::string sql = place.sql, lite = place.sql;
        sql.replace(sql.find("%s"), 2, inner.sql);
        lite.replace(lite.find("%s"), 2, inner.sqlite ? inner.sqlite : inner.sql);
        ExpectAsSqlite(sql, lite, false, Normalised);
        ExpectFileSound(sql);
      }
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, ACorrelatedQueryOverOneTableReadsThroughTheIndexThatGivesItsOrder) {
  // Where an index of the table already gives the order or DISTINCT, the
  // subquery's own query reads the table through it and keeps that one
  // plan for every outer row (a value's TOP 1 too, as the table's first
  // row); elsewhere the rows are copied, and neither way makes an index on
  // the table under the outer scan.
  MakeInBoth("o", {{"K", ftInteger}}, {{"1"}, {"2"}, {"3"}, {"4"}, {""}});
  MakeInBoth("c", {{"K", ftInteger}, {"W", ftInteger}},
             {{"1", "5"}, {"1", "5"}, {"2", "7"}, {"2", "3"}, {"4", ""}, {"", "1"}, {"3", "3"}}, "K");
  struct Case {
    const char* sql;
    const char* sqlite;  // where it differs
    std::uint64_t plansThroughIndex;
    std::uint64_t firstRowKept = 0;
  };
  const std::vector<Case> cases = {
      {"SELECT o.k, (SELECT DISTINCT c.k FROM c WHERE c.k = o.k) FROM o", nullptr, 1},
      {"SELECT o.k FROM o WHERE o.k + 1 IN (SELECT DISTINCT k FROM c WHERE c.k > o.k)", nullptr, 1},
      {"SELECT o.k FROM o WHERE o.k IN (SELECT c.k FROM c WHERE c.w > o.k ORDER BY c.k)", nullptr, 1},
      {"SELECT o.k FROM o WHERE EXISTS (SELECT DISTINCT * FROM c WHERE c.k = o.k - 1 ORDER BY k)", nullptr, 0},
      {"SELECT o.k, (SELECT TOP 1 c.k FROM c WHERE c.k >= o.k ORDER BY c.k) FROM o",
       "SELECT o.k, (SELECT c.k FROM c WHERE c.k >= o.k ORDER BY c.k LIMIT 1) FROM o", 1, 1},
      {"SELECT o.k, (SELECT DISTINCT TOP 1 k FROM c WHERE c.k > o.k) * 2 FROM o",
       "SELECT o.k, (SELECT DISTINCT k FROM c WHERE c.k > o.k ORDER BY k LIMIT 1) * 2 FROM o", 1, 1},
      // TOP read by IN: through the index, planned for each outer row.
      {"SELECT o.k FROM o WHERE o.k + 1 IN (SELECT TOP 1 c.k FROM c WHERE c.k > o.k ORDER BY c.k)",
       "SELECT o.k FROM o WHERE o.k + 1 IN (SELECT c.k FROM c WHERE c.k > o.k ORDER BY c.k LIMIT 1)", 6},
      // No index gives these, a derived table: copied.
      {"SELECT o.k FROM o WHERE o.k + 2 IN (SELECT DISTINCT w FROM c WHERE c.k = o.k)", nullptr, 0},
      {"SELECT o.k FROM o WHERE o.k IN (SELECT k FROM c WHERE c.w > o.k ORDER BY k DESC)", nullptr, 0},
      {"SELECT o.k FROM o WHERE o.k IN (SELECT w AS k FROM c WHERE c.k < o.k ORDER BY k)", nullptr, 0},
      {"SELECT o.k, (SELECT COUNT(*) FROM (SELECT DISTINCT k FROM c WHERE c.k <> o.k) x) FROM o", nullptr, 0},
      {"SELECT o.k, (SELECT TOP 1 c.w FROM c WHERE c.k = o.k ORDER BY c.w DESC) FROM o",
       "SELECT o.k, (SELECT c.w FROM c WHERE c.k = o.k ORDER BY c.w DESC LIMIT 1) FROM o", 0},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = ORVPathCounts().NestedOrdersFromStoredIndex;
    const std::uint64_t firstRowBefore = ORVPathCounts().FirstRowPlansKept;
    ExpectAsSqlite(c.sql, c.sqlite ? c.sqlite : c.sql, false, Normalised);
    EXPECT_EQ(ORVPathCounts().NestedOrdersFromStoredIndex - before, c.plansThroughIndex) << c.sql;
    EXPECT_EQ(ORVPathCounts().FirstRowPlansKept - firstRowBefore, c.firstRowKept) << c.sql;
    ExpectFileSound(c.sql);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, ABetweenWithBoundsFixedForTheScanReadsARangeOfTheIndex) {
  // Bounds that are constants or the outer row's values (arithmetic on
  // them too) give the index on K the range to read; a bound the column's
  // type cannot hold, or one that reads the table's own row, leaves that
  // side to the test of each record, and the test stays for every record
  // read.
  MakeInBoth("o", {{"K", ftInteger}}, {{"1"}, {"2"}, {"4"}, {"-3"}, {""}});
  MakeInBoth("c", {{"K", ftInteger}, {"W", ftInteger}},
             {{"1", "5"}, {"1", "5"}, {"2", "7"}, {"2", "3"}, {"4", ""}, {"", "1"}, {"3", "3"}, {"-2", "0"}},
             GetParam() ? "K" : "");
  struct Case {
    const char* sql;
    bool keys;  // with the index
  };
  const std::vector<Case> cases = {
      {"SELECT o.k, (SELECT COUNT(*) FROM (SELECT DISTINCT c.k FROM c WHERE c.k BETWEEN o.k AND o.k + 2) x) FROM o",
       true},
      {"SELECT o.k, (SELECT COUNT(*) FROM c WHERE c.k BETWEEN o.k - 1 AND o.k + 1 AND c.w > 2) FROM o", true},
      {"SELECT o.k, (SELECT SUM(c.w) FROM c WHERE c.k BETWEEN o.k + 2 AND o.k) FROM o", true},
      {"SELECT o.k, (SELECT COUNT(*) FROM c WHERE c.k BETWEEN o.k AND c.w) FROM o", true},
      {"SELECT o.k, (SELECT COUNT(*) FROM c WHERE c.k BETWEEN o.k AND 99999999999) FROM o", true},
      {"SELECT o.k, (SELECT COUNT(*) FROM c WHERE c.k BETWEEN o.k - 0.5 AND o.k + 1.5) FROM o", false},
      {"SELECT o.k FROM o WHERE EXISTS (SELECT * FROM c WHERE c.k BETWEEN -o.k AND -o.k * 2)", true},
      {"SELECT k, w FROM c WHERE k BETWEEN 2 AND 3", true},
      {"SELECT k, w FROM c WHERE k BETWEEN NULL AND 3", true},
      {"SELECT k, w FROM c WHERE k NOT BETWEEN 2 AND 3", false},
      {"SELECT k, w FROM c WHERE NOT (k BETWEEN 2 AND 3)", false},
      {"SELECT k, w FROM c WHERE w BETWEEN 2 AND 5", false},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = ORVPathCounts().BetweenIndexKeys;
    ExpectAsSqlite(c.sql, c.sql, false, Normalised);
    EXPECT_EQ(ORVPathCounts().BetweenIndexKeys > before, GetParam() && c.keys) << c.sql;
    ExpectFileSound(c.sql);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, AConditionOverADerivedTopFiltersTheRowsTopGives) {
  // Placed below TOP, the condition would pick the first rows among those
  // it accepts (3, 3 for the first case) instead of filtering 1, 3.
  MakeInBoth("o", {{"K", ftInteger}}, {{"1"}, {"2"}});
  MakeInBoth("a", {{"V", ftInteger}}, {{"3"}, {"3"}, {"4"}, {"1"}}, GetParam() ? "V" : "");
  struct Case {
    const char* ours;
    const char* sqlite;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT x.v FROM (SELECT TOP 2 v FROM a ORDER BY v) x WHERE x.v > 1",
            "SELECT x.v FROM (SELECT v FROM a ORDER BY v LIMIT 2) x WHERE x.v > 1"},
           {"SELECT SUM(x.v) FROM (SELECT TOP 3 v FROM a ORDER BY v DESC) x WHERE x.v < 4",
            "SELECT SUM(x.v) FROM (SELECT v FROM a ORDER BY v DESC LIMIT 3) x WHERE x.v < 4"},
           {"SELECT o.k, (SELECT SUM(x.v) FROM (SELECT TOP 2 v FROM a ORDER BY v) x WHERE x.v > o.k) FROM o",
            "SELECT o.k, (SELECT SUM(x.v) FROM (SELECT v FROM a ORDER BY v LIMIT 2) x WHERE x.v > o.k) FROM o"},
       })
    ExpectAsSqlite(c.ours, c.sqlite, false, Normalised);
}

TEST_P(SubqueryTest, ABareNameOverADerivedTableIsItsColumn) {
  // v is the count of each group, not q's column v: placed inside the
  // derived table, the condition filtered q's rows before they were
  // grouped (2 instead of 3 for the first case).
  MakeInBoth("o", {{"K", ftInteger}}, {{"1"}, {"2"}});
  MakeInBoth("q", {{"K", ftInteger}, {"V", ftInteger}}, {{"1", "4"}, {"2", "3"}, {"4", "0"}, {"4", "5"}, {"5", "0"}},
             GetParam() ? "K" : "");
  for (const char* sql : {
           "SELECT COUNT(*) FROM (SELECT d.k AS k, COUNT(d.v) AS v FROM q d GROUP BY d.k) x WHERE v < 2",
           "SELECT k FROM (SELECT d.k AS k, d.k - d.v AS v FROM q d) x WHERE v < 0",
           "SELECT o.k, (SELECT COUNT(*) FROM (SELECT d.k AS k, MAX(d.v) AS v FROM q d GROUP BY d.k) x "
           "WHERE v > o.k) FROM o",
       })
    ExpectAsSqlite(sql, sql, false, Normalised);
}

TEST_P(SubqueryTest, AStoredColumnBehindADerivedTablesAliasIsNotSeenOutsideIt) {
  // x shows k and v alone: a bare z (or m, w) further out is the column of
  // the nearest level that shows one, here the outer o, not the column of
  // the table x reads under another name; where no level shows it, the
  // name is unknown.
  MakeInBoth("o", {{"K", ftInteger}, {"Z", ftInteger}, {"M", ftInteger}},
             {{"1", "2", "7"}, {"5", "0", "1"}, {"0", "", "2"}, {"3", "8", ""}}, GetParam() ? "K" : "");
  MakeInBoth("i", {{"K", ftInteger}, {"V", ftInteger}, {"M", ftInteger}},
             {{"1", "-1", "0"}, {"9", "-7", "3"}, {"3", "-1", "6"}, {"4", "2", ""}}, GetParam() ? "K" : "");
  MakeInBoth("j", {{"K", ftInteger}, {"V", ftInteger}, {"W", ftInteger}},
             {{"0", "-1", "1"}, {"3", "-7", ""}, {"5", "2", "3"}, {"2", "", "0"}, {"1", "4", "2"}},
             GetParam() ? "K" : "");
  MakeInBoth("q", {{"K", ftInteger}, {"V", ftInteger}}, {{"1", "1"}, {"3", "2"}, {"5", "0"}});
  for (const char* sql : {
           "SELECT o.k, (SELECT COUNT(*) FROM (SELECT d.k AS k, d.z AS v FROM o d) x WHERE x.v < z) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM (SELECT DISTINCT d.k AS k, d.m AS v FROM i d) x WHERE x.v <= m) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q JOIN (SELECT d.k AS k, d.z AS v FROM o d) x ON x.k = q.k "
           "WHERE x.v <= z + q.v) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM (SELECT d.k AS k, d.z AS v FROM o d) x WHERE EXISTS "
           "(SELECT 1 FROM q WHERE q.k >= x.k AND q.v < z)) FROM o",
           "SELECT o.k, (SELECT SUM(x.v) FROM (SELECT d.k AS k, MAX(d.w) AS v FROM j d GROUP BY d.k) x "
           "WHERE x.k < m) FROM o",
           "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM (SELECT d.k AS k, d.m AS v FROM i d ORDER BY d.m) x "
           "WHERE x.k = o.k AND x.v < m)",
           "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM (SELECT d.k AS k, d.z AS v FROM o d UNION "
           "SELECT e.k, e.v FROM q e) x WHERE x.v > z)",
           // Joined, the derived table's columns are named by the join
           // too: in WHERE, in ON, in a comma list, under an outer join,
           // and in a subquery a level further in.
           "SELECT o.k, (SELECT COUNT(*) FROM q JOIN (SELECT d.k AS k, d.z AS v FROM o d) x ON x.k = q.k "
           "WHERE x.v <= z + q.v) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q JOIN (SELECT d.k AS k, d.z AS v FROM o d) x ON x.k = q.k "
           "AND x.v <= z) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q, (SELECT d.k AS k, d.z AS v FROM o d) x WHERE x.k = q.k "
           "AND x.v <= z) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q LEFT JOIN (SELECT d.k AS k, d.z AS v FROM o d) x ON x.k = q.k "
           "WHERE q.v <= z) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q JOIN (SELECT DISTINCT d.k AS k, d.m AS v FROM i d) x "
           "ON x.k = q.k WHERE q.v <= m) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q JOIN (SELECT d.k AS k, d.z AS v FROM o d UNION "
           "SELECT e.k, e.v FROM q e) x ON x.k = q.k WHERE x.v <= z) FROM o",
           "SELECT o.k, (SELECT COUNT(*) FROM q JOIN (SELECT d.k AS k, d.z AS v FROM o d) x ON x.k = q.k "
           "WHERE EXISTS (SELECT 1 FROM j WHERE j.k < z + x.v)) FROM o",
           "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM (SELECT d.k AS k, d.m AS v FROM i d) x "
           "RIGHT JOIN q ON x.k = q.k WHERE q.v < m)",
           // w of the select list is the middle query's j, not the j the
           // derived table reads.
           "SELECT o.k FROM o WHERE NOT EXISTS (SELECT 1 FROM q a JOIN j b ON b.k = o.k WHERE m = "
           "(SELECT SUM(x.k) + w FROM (SELECT d.k AS k, d.v AS v FROM j d ORDER BY d.v) x))",
           "SELECT o.k FROM o WHERE NOT EXISTS (SELECT 1 FROM q a JOIN j b ON b.k = o.k WHERE m = "
           "(SELECT SUM(x.k) + w FROM (SELECT d.k AS k, d.v AS v FROM j d WHERE d.v > o.k) x))",
       })
    ExpectAsSqlite(sql, sql, false, Normalised);
  for (const char* sql : {
           "SELECT k FROM (SELECT d.k AS k, d.z AS v FROM o d) x WHERE z > 0",
           "SELECT o.k, (SELECT COUNT(*) FROM (SELECT d.k AS k, d.w AS v FROM j d) x WHERE x.v < w) FROM o",
       }) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(sql); }, &message), ORVErSearchConditionNotApplicable) << sql << ": " << message;
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, AnAggregateReadsADerivedColumnComputedFromAnOuterColumn) {
  // v is typed only once the outer row is at hand: planned alone first,
  // the aggregate or set operation over it waits for the type instead of
  // refusing.
  MakeInBoth("o", {{"K", ftInteger}, {"M", ftInteger}}, {{"1", "7"}, {"5", "1"}, {"0", "2"}, {"3", ""}});
  MakeInBoth("q", {{"K", ftInteger}, {"V", ftInteger}}, {{"1", "1"}, {"3", "2"}, {"5", "0"}, {"3", ""}},
             GetParam() ? "K" : "");
  for (const char* sql : {
           "SELECT o.k, (SELECT SUM(v) FROM (SELECT COUNT(DISTINCT e.v) + o.k AS v FROM q e) x) FROM o",
           "SELECT o.k, (SELECT SUM(x.v) FROM (SELECT e.k AS k, COUNT(DISTINCT e.v) + o.k AS v FROM q e "
           "GROUP BY e.k) x) FROM o",
           "SELECT o.k, (SELECT MAX(x.v) - MIN(x.v) FROM (SELECT e.k AS k, e.v * o.k AS v FROM q e) x) FROM o",
           "SELECT o.k FROM o WHERE 3 < (SELECT SUM(x.v) FROM (SELECT DISTINCT e.k AS k, e.v - o.m AS v FROM q e) x)",
           "SELECT o.k, (SELECT SUM(x.v) FROM (SELECT e.k AS k, e.v + o.k AS v FROM q e UNION "
           "SELECT o.m, o.k FROM o) x) FROM o",
           "SELECT o.k FROM o WHERE o.m IS NOT NULL AND o.m IN (SELECT x.v FROM (SELECT e.k AS k, "
           "COUNT(DISTINCT e.v) + o.k AS v FROM q e GROUP BY e.k) x UNION SELECT q.v FROM q)",
       })
    ExpectAsSqlite(sql, sql, false, Normalised);
}

TEST_P(SubqueryTest, ABareColumnOfOneInputOfAJoinIsTheSubquerysOwn) {
  // m is a column of i and of the outer o, not of j: in a subquery over j
  // and i it is i's, though a condition placed at j alone could read o's.
  MakeInBoth("o", {{"K", ftInteger}, {"M", ftInteger}}, {{"-1", "4"}, {"2", "0"}, {"3", "-2"}, {"4", ""}});
  MakeInBoth("i", {{"K", ftInteger}, {"M", ftInteger}}, {{"1", "0"}, {"2", "3"}, {"5", ""}}, GetParam() ? "K" : "");
  MakeInBoth("j", {{"K", ftInteger}, {"W", ftInteger}}, {{"0", "1"}, {"3", "2"}, {"4", "5"}}, GetParam() ? "K" : "");
  for (const char* sql :
       {"SELECT o.k FROM o WHERE NOT EXISTS (SELECT 1 FROM j a JOIN i b ON b.k = a.w AND a.k < 5 WHERE m <= o.m)",
        "SELECT o.k FROM o WHERE NOT EXISTS (SELECT 1 FROM j a, i b WHERE b.k = a.w AND m <= o.m)",
        "SELECT o.k, (SELECT COUNT(*) FROM j a JOIN i b ON b.k = a.w WHERE m > o.k) FROM o"})
    ExpectAsSqlite(sql, sql, false, Normalised);
}

TEST_P(SubqueryTest, AStatementRunAgainReadsItsSubqueriesTablesAsTheyAreThen) {
  // The same query component opened after each change of the table its
  // correlated subqueries read (an update, an insert, a delete, a change
  // rolled back), against sqlite3 after the same change.
  Rows rows;
  for (int i = 0; i < 20; ++i) rows.push_back({std::to_string(i), i % 6 == 5 ? "" : std::to_string(i % 7)});
  MakeInBoth("r", {{"ID", ftInteger}, {"V", ftInteger}}, rows, GetParam() ? "V" : "");
  const std::string sql =
      "SELECT r.id, (SELECT COUNT(*) FROM r x WHERE x.v < r.v), (SELECT SUM(x.id) FROM r x WHERE x.v = r.v) FROM r";
  auto q = Query(sql);
  auto expectAsSqlite = [&](const char* step) {
    SCOPED_TRACE(step);
    q->Open();
    EXPECT_EQ(Sorted(Normalised(ReadAll(*q))), Sorted(Normalised(Lite(sql))));
    q->Close();
  };
  expectAsSqlite("as made");
  const std::vector<std::string> changes = {
      "UPDATE r SET v = v + 3 WHERE id < 8",
      "INSERT INTO r VALUES (40, 1)",
      "DELETE FROM r WHERE v = 2",
      "UPDATE r SET v = NULL WHERE id = 3",
  };
  for (const std::string& change : changes) {
    auto c = Query(change);
    c->ExecSQL();
    Lite(change);
    expectAsSqlite(change.c_str());
  }
  db->StartTransaction();
  auto c = Query("UPDATE r SET v = 0");
  c->ExecSQL();
  db->Rollback();
  expectAsSqlite("a change rolled back");
}

TEST_P(SubqueryTest, AFilterReadsAMemoColumnTheResultLeavesOut) {
  Rows rows;
  for (int i = 0; i < 12; ++i) rows.push_back({std::to_string(i), std::to_string(i % 4), i % 3 ? "n" + std::to_string(i) : ""});
  // Two memo columns: a result that moves them must still test the right one.
  for (int i = 0; i < 12; ++i) rows[static_cast<size_t>(i)].push_back(i % 2 ? "m" + std::to_string(i) : "");
  MakeInBoth("w", {{"ID", ftInteger}, {"V", ftInteger}, {"NOTE", ftMemo}, {"MORE", ftMemo}}, rows,
             GetParam() ? "V" : "");
  for (const char* c : {"SELECT id FROM w WHERE note IS NOT NULL", "SELECT id FROM w WHERE note LIKE '%1'",
                        "SELECT id, v FROM w WHERE v > 1 AND note IS NULL",
                        "SELECT more, id FROM w WHERE note LIKE 'n%' AND more IS NULL",
                        "SELECT more, note FROM w WHERE note LIKE '%1%' OR more LIKE '%3'"})
    ExpectAsSqlite(c, c, false);
}

TEST_P(SubqueryTest, AnyAndAllAgreeWithTheirExistsRewrites) {
  // Over values without nulls: x op ANY (S) is EXISTS s with x op s, and
  // x op ALL (S) is NOT EXISTS s with NOT (x op s).
  struct Inner {
    const char* ours;  // the subquery
    const char* where;  // its rows in the rewrite, over x
    const char* column;
  };
  const std::vector<Inner> inners = {
      {"SELECT salary FROM emp WHERE dept = 20 AND salary IS NOT NULL",
       "x.dept = 20 AND x.salary IS NOT NULL", "salary"},
      {"SELECT salary FROM emp WHERE salary = 1500", "x.salary = 1500", "salary"},
      {"SELECT salary FROM emp WHERE dept = 99", "x.dept = 99", "salary"},
      {"SELECT name FROM emp WHERE dept = 10 AND name IS NOT NULL", "x.dept = 10 AND x.name IS NOT NULL", "name"},
  };
  for (const Inner& inner : inners)
    for (const char* op : {"=", "<>", "<", "<=", ">", ">="})
      for (const char* quantifier : {"ANY", "SOME", "ALL"}) {
        const std::string column = inner.column;
        const std::string outer = "SELECT id FROM emp WHERE " + column + " IS NOT NULL AND ";
        const std::string ours = outer + column + " " + op + " " + quantifier + " (" + inner.ours + ")";
        const std::string test = "emp." + column + " " + op + " x." + column;
        const std::string theirs =
            std::string(quantifier) == "ALL"
                ? outer + "NOT EXISTS (SELECT 1 FROM emp x WHERE " + inner.where + " AND NOT (" + test + "))"
                : outer + "EXISTS (SELECT 1 FROM emp x WHERE " + inner.where + " AND " + test + ")";
        ExpectAsSqlite(ours, theirs, false);
      }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, DialectAnswers) {
  // IN (SELECT) finds as Locate does: case-sensitive, and a null finds a null.
  EXPECT_TRUE(Select("SELECT id FROM emp WHERE UPPER(name) IN (SELECT name FROM emp WHERE name IS NOT NULL)").empty());
  EXPECT_EQ(Sorted(Select("SELECT id FROM emp WHERE mgr IN (SELECT mgr FROM emp WHERE id = 1)")),
            Sorted(Rows{{"1"}, {"9"}}));
  // A subquery compared with = must give one row; in a select list it may
  // give none (null) or several (the first).
  std::string message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT id FROM emp WHERE salary = (SELECT salary FROM emp WHERE id = 99)"); },
                   &message),
            20249)
      << message;
  EXPECT_EQ(Select("SELECT id, (SELECT name FROM emp WHERE id = 99) FROM emp WHERE id = 1"), (Rows{{"1", "NULL"}}));
  EXPECT_EQ(Select("SELECT id, (SELECT id FROM emp WHERE salary = 1500) + 0 FROM emp WHERE id = 1").size(), 1u);
}

TEST_P(SubqueryTest, ARowSubqueryGivesTheValuesOfItsFirstRow) {
  auto q = Query("");
  auto values = [&](const std::string& text) {
    TORVLexer lexer(text, nullptr, false);
    lexer.GetNextCommand();
    TORVExpression e;
    e.ParseForRowSubqueryExpression(q.get(), &lexer);
    EXPECT_TRUE(e.FRootExprNode != nullptr);
    e.ResetSubqueryFieldValues();
    std::vector<std::string> row;
    for (std::int32_t i = 0; TORVVariant* v = e.GetSubqueryFieldValue(i); ++i)
      row.push_back(v->IsNull() ? "NULL" : v->GetDataAsAnsiString());
    return row;
  };
  EXPECT_EQ(values("(SELECT id, NULL, dname FROM dept WHERE dname = 'sales')"),
            (std::vector<std::string>{"10", "NULL", "sales"}));
  EXPECT_EQ(values("(SELECT id, dname FROM dept WHERE id = 99)"), (std::vector<std::string>{"NULL", "NULL"}));
  // Aggregates give their one row, also over no rows.
  EXPECT_EQ(values("(SELECT COUNT(*), MAX(id), AVG(id) * 3 FROM dept WHERE id > 15)"),
            (std::vector<std::string>{"3", "50", "100"}));
  EXPECT_EQ(values("(SELECT COUNT(id), SUM(id), MIN(id) FROM dept WHERE id > 99)"),
            (std::vector<std::string>{"0", "NULL", "NULL"}));
  // No subquery at the token: no root; the end of the command: 30497.
  TORVLexer lexer("1 + 2", nullptr, false);
  lexer.GetNextCommand();
  TORVExpression e;
  e.ParseForRowSubqueryExpression(q.get(), &lexer);
  EXPECT_FALSE(e.FRootExprNode);
  TORVLexer empty("-- nothing", nullptr, false);
  EXPECT_EQ(CodeOf([&] { e.ParseForRowSubqueryExpression(q.get(), &empty); }),
            ORVErUnexpectedEndSQLCommandFoundInParseForRowSubqueryExpression);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SubqueryTest, BadSubqueriesRaiseTheirErrors) {
  auto nested = [](int depth) {
    std::string sql = "SELECT id FROM emp";
    for (int i = 0; i < depth; ++i) sql = "SELECT id FROM emp WHERE id IN (" + sql + ")";
    return sql;
  };
  struct Case {
    std::string sql;
    int code;
  };
  const std::vector<Case> cases = {
      {"SELECT id FROM emp WHERE salary = (SELECT salary FROM emp)", ORVErSubqueryMustOnlyOneRow},
      {"SELECT id FROM emp WHERE salary = (SELECT salary FROM emp WHERE id = 99)", ORVErSubqueryMustOneRow},
      {"SELECT id FROM emp WHERE salary IN (SELECT id, salary FROM emp)", ORVErSubqueryMustOnlyOneResult},
      {"SELECT id, (SELECT id, name FROM emp WHERE id = 1) FROM emp", ORVErSubqueryMustOnlyOneResult},
      {"SELECT id FROM emp WHERE salary > ALL (SELECT id, salary FROM emp)", ORVErSubqueryMustOnlyOneResult},
      // A correlated subquery failing for some outer rows only.
      {"SELECT d.id FROM dept d WHERE (SELECT e.id FROM emp e WHERE e.dept = d.id) > 0", ORVErSubqueryMustOnlyOneRow},
      // The same in the select list, while the walk of the outer table is
      // under way; the table reads as before afterwards.
      {"SELECT id, CASE WHEN (SELECT x.id FROM emp x WHERE x.mgr = emp.id) > 0 THEN 1 END FROM emp",
       ORVErSubqueryMustOnlyOneRow},
      {"SELECT id, 10 / (SELECT COUNT(*) FROM emp x WHERE x.mgr = emp.id) FROM emp", ORVErDivisionError},
      {"SELECT id FROM emp WHERE EXISTS (SELECT * FROM emp x y)", ORVErMissingSymbolLineInCloseParentheses},
      // A correlated condition naming a column no query has, alone and
      // beside the query's own.
      {"SELECT id FROM emp WHERE EXISTS (SELECT * FROM dept WHERE dept.id = emp.nosuch)",
       ORVErSearchConditionNotApplicable},
      {"SELECT id, (SELECT COUNT(*) FROM dept d WHERE d.id < nosuch) FROM emp", ORVErSearchConditionNotApplicable},
      {"SELECT id FROM emp WHERE EXISTS (SELECT * FROM dept d WHERE d.id > 10 AND d.id = emp.nosuch)",
       ORVErSearchConditionNotApplicable},
      {"SELECT id FROM emp WHERE salary > ALL (1, 2)", ORVErTokenExpectedInPredicateTail},
      {"SELECT id FROM emp WHERE dept IN (SELECT nosuch FROM dept)", ORVErCannotFindFieldInLookUpResultFields},
      {"SELECT id FROM emp WHERE dept IN (SELECT id FROM nosuch)", ORVErOpeningTable},
      {nested(200), 30508},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 80));
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << message;
    EXPECT_TRUE(TempTables().empty());
  }
  // Nesting within the bound runs.
  EXPECT_EQ(Select(nested(20)).size(), query_test::kEmp.size());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
  EXPECT_EQ(CountOf("shop", "emp"), 12);
  EXPECT_EQ(CountOf("shop", "dept"), 4);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, SubqueryTest, ::testing::Bool());

}  // namespace
