// Seeded small ad-hoc SELECTs over a 30-row table of five integer columns
// with null cells (CASE over scalar subqueries, correlated subqueries,
// EXISTS, BETWEEN, arithmetic, ORDER BY positions), each answered by us and
// by sqlite3 in the same order, with and without an index on the table.
// They guard the shortcuts a small query takes: a subquery answered once
// for all rows, a correlated one reused, a statement set up cheaply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/query/testing/SmallQueries.h"
#include "db/query/tests/EmployeeFixture.h"
#include "platform/data/Fields.h"

namespace {

using query_test::Rows;

struct SmallQueryTest : query_test::EmployeeTest {
  SmallQueryTest() {
    std::vector<query_test::BothColumn> columns;
    for (const char* c : {"a", "b", "c", "d", "e"}) columns.push_back({c, ftInteger});
    MakeInBoth("t1", columns, query_testing::SmallTableRows(7), GetParam() ? "b" : "");
  }

  static Rows Normalised(Rows rows) {
    for (auto& row : rows)
      for (auto& cell : row) cell = query_testing::NormaliseNumber(cell);
    return rows;
  }
};

TEST_P(SmallQueryTest, SeededQueriesGiveWhatSqliteGives) {
  query_testing::SmallQueryMaker maker(GetParam() ? 91 : 19);
  for (int i = 0; i < 300; ++i) {
    const std::string sql = maker.Next();
    ExpectAsSqlite(sql, sql, true, Normalised);
    if (HasFailure()) break;  // the first difference says enough
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SmallQueryTest, SubqueriesOfEachKindGiveWhatSqliteGives) {
  // The cases whose answers hang on a subquery's value being reused
  // rightly: the same uncorrelated subquery twice in one statement, one
  // inside a correlated one, a correlated one over an empty match, and
  // one nested in the ORDER BY's column.
  const std::vector<std::string> cases = {
      "SELECT a, CASE WHEN c > (SELECT avg(c) FROM t1) THEN a * 2 ELSE b * 10 END FROM t1 ORDER BY 1, 2",
      "SELECT a FROM t1 WHERE c > (SELECT avg(c) FROM t1) AND d < (SELECT avg(c) FROM t1) ORDER BY 1",
      "SELECT b, (SELECT count(*) FROM t1 AS x WHERE x.b < t1.b) FROM t1 ORDER BY 2, 1",
      "SELECT b, (SELECT count(*) FROM t1 AS x WHERE x.c > (SELECT avg(c) FROM t1) AND x.b < t1.b) FROM t1 "
      "ORDER BY 1, 2",
      "SELECT a, (SELECT max(x.a) FROM t1 AS x WHERE x.a > t1.a) FROM t1 ORDER BY 1, 2",
      "SELECT a FROM t1 WHERE EXISTS (SELECT * FROM t1 AS x WHERE x.b = t1.a) ORDER BY 1",
      "SELECT a FROM t1 WHERE NOT EXISTS (SELECT * FROM t1 AS x WHERE x.b = t1.a AND x.c > 50) ORDER BY 1",
      "SELECT a + b + c + d + e, b FROM t1 WHERE e BETWEEN 0 AND 100 AND b BETWEEN 10 AND 90 ORDER BY 1 DESC, 2",
  };
  for (const std::string& sql : cases) ExpectAsSqlite(sql, sql, true, Normalised);
  EXPECT_TRUE(TempTables().empty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, SmallQueryTest, ::testing::Bool());

}  // namespace
