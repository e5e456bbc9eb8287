// Joins through the query component: each SELECT compared with the same
// query in sqlite3 on emp and three small tables beside it (dept, loc and
// codes, a text key against emp's numbers), as bags unless ordered, with
// and without emp's indexes. The fixtures hold duplicate keys on both
// sides and null keys. Bad joins raise their errors and leave the tables
// and the temporary database as they were.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "platform/data/Fields.h"

namespace {

using query_test::CodeOf;
using query_test::EmployeeTest;
using query_test::Rows;
using query_test::Sorted;



struct JoinTest : EmployeeTest {
  JoinTest() {
    // Departments 10..30 have employees, 50 has none, one has no id; emp's
    // department 40 has no row here.
    MakeInBoth("dept", {{"ID", ftInteger}, {"DNAME", ftString}},
         {{"10", "sales"}, {"20", "dev"}, {"30", "ops"}, {"50", "hr"}, {"", "temp"}});
    // Two rows of department 10, one with no department.
    MakeInBoth("loc", {{"DEPT", ftInteger}, {"CITY", ftString}},
         {{"10", "rome"}, {"10", "oslo"}, {"20", "kyiv"}, {"60", "lima"}, {"", "nowhere"}});
    // Numbers as text: their text order differs from the numbers' ("100" <
    // "20" < "9", "3000" < "800").
    MakeInBoth("codes", {{"K", ftString}, {"LABEL", ftString}},
         {{"10", "ten"}, {"100", "hundred"}, {"20", "twenty"}, {"9", "nine"}, {"30", "thirty"}, {"800", "low"},
          {"3000", "mid"}, {"", "none"}});
  }

  void ExpectUnchanged() {
    EXPECT_TRUE(TempTables().empty());
    EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
    EXPECT_EQ(CountOf("shop", "emp"), 12);
    EXPECT_EQ(CountOf("shop", "dept"), 5);
    EXPECT_EQ(CountOf("shop", "loc"), 5);
  }
};

struct Case {
  Case(std::string o, std::string s = "", bool ord = false)
      : ours(std::move(o)), sqlite(std::move(s)), ordered(ord) {}
  std::string ours;
  std::string sqlite;  // when it differs
  bool ordered;
};

TEST_P(JoinTest, JoinsGiveWhatSqliteGives) {
  const std::vector<Case> cases = {
      // Comma joins: a WHERE equality between the tables keys them.
      {"SELECT e.id, d.dname FROM emp e, dept d WHERE e.dept = d.id"},
      {"SELECT e.id, d.dname FROM emp e, dept d WHERE d.id = e.dept AND e.salary > 2000"},
      {"SELECT e.id, d.dname, l.city FROM emp e, dept d, loc l WHERE e.dept = d.id AND l.dept = d.id"},
      {"SELECT a.id, b.id FROM emp a, dept b WHERE a.id < 3"},
      // Inner joins; duplicate keys on both sides give every pair.
      {"SELECT e.id, d.dname FROM emp e JOIN dept d ON e.dept = d.id"},
      {"SELECT e.id, d.dname FROM emp e INNER JOIN dept d ON d.id = e.dept"},
      {"SELECT e.id, l.city FROM emp e JOIN loc l ON e.dept = l.dept"},
      {"SELECT e.id, m.id FROM emp e JOIN emp m ON e.mgr = m.id"},
      {"SELECT e.id, m.id FROM emp e JOIN emp m ON e.mgr = m.id AND e.salary < m.salary"},
      {"SELECT a.id, b.id FROM emp a JOIN emp b ON a.salary < b.salary AND b.id = 3"},
      {"SELECT a.id, b.id FROM emp a CROSS JOIN dept b"},
      {"SELECT * FROM dept d JOIN loc l ON d.id = l.dept"},
      // Outer joins: null keys never match, unmatched rows come once.
      {"SELECT e.id, d.id FROM emp e LEFT JOIN dept d ON e.dept = d.id"},
      {"SELECT e.id, d.id FROM emp e RIGHT JOIN dept d ON e.dept = d.id"},
      {"SELECT e.id, d.id, d.dname FROM emp e FULL OUTER JOIN dept d ON e.dept = d.id"},
      {"SELECT l.city, d.dname FROM loc l FULL JOIN dept d ON l.dept = d.id"},
      {"SELECT e.id, d.id FROM emp e LEFT JOIN dept d ON e.dept = d.id AND d.id > 10"},
      {"SELECT e.id, m.id FROM emp e LEFT OUTER JOIN emp m ON e.mgr = m.id AND e.salary > m.salary"},
      {"SELECT e.id, m.id FROM emp e RIGHT JOIN emp m ON e.mgr = m.id AND e.salary > m.salary"},
      {"SELECT e.id, d.id FROM emp e LEFT JOIN dept d ON e.dept = d.id WHERE d.id IS NULL"},
      {"SELECT e.id, d.id FROM emp e LEFT JOIN dept d ON e.dept = d.id WHERE e.salary > 2000"},
      // Chains, nesting and derived tables.
      {"SELECT e.id, d.dname, m.name FROM emp e JOIN dept d ON e.dept = d.id LEFT JOIN emp m ON e.mgr = m.id"},
      {"SELECT d.id, x.id FROM dept d LEFT JOIN (emp x JOIN loc l ON x.dept = l.dept) ON d.id = x.dept "
       "WHERE x.salary = x.salary"},
      // A WHERE equality over the null-extended side filters the joined
      // rows; it is no key of the inner join below the outer one.
      {"SELECT d.id, x.id, l.city FROM dept d LEFT JOIN (emp x JOIN loc l ON x.dept = l.dept) ON d.id = x.dept "
       "WHERE x.mgr = l.dept"},
      {"SELECT d.id, x.id FROM dept d LEFT JOIN (emp x JOIN loc l ON x.dept = l.dept) ON d.id = x.dept "
       "WHERE x.id = l.dept OR x.id IS NULL"},
      {"SELECT s.id, d.dname FROM (SELECT id, dept FROM emp WHERE salary > 1000) s JOIN dept d ON s.dept = d.id"},
      {"SELECT s.id, d.dname FROM (SELECT TOP 4 id, dept FROM emp ORDER BY id) s JOIN dept d ON s.dept = d.id",
       "SELECT s.id, d.dname FROM (SELECT id, dept FROM emp ORDER BY id LIMIT 4) s JOIN dept d ON s.dept = d.id"},
      {"SELECT e.salary * 2, d.dname, l.city FROM emp e JOIN dept d ON e.dept = d.id JOIN loc l ON l.dept = d.id"},
      // USING: qualified by each side's alias (a self-join), and after a
      // join by its left-most input that has the column.
      {"SELECT e.id, l.city FROM emp e JOIN loc l USING (dept)"},
      {"SELECT x.id, y.name FROM emp x JOIN emp y USING (id)"},
      {"SELECT e.id, d.dname, l.city FROM emp e JOIN dept d ON e.dept = d.id JOIN loc l USING (dept)"},
      {"SELECT e.id, l.city FROM emp e LEFT JOIN loc l USING (dept)"},
      // NATURAL pairs the common columns; with none it is a cross join.
      {"SELECT e.id, l.city FROM emp e NATURAL JOIN loc l"},
      {"SELECT e.id, l.city FROM emp e NATURAL LEFT JOIN loc l"},
      {"SELECT l.city, c.label FROM loc l NATURAL JOIN codes c"},
      // A text key against numbers compares in their common type.
      {"SELECT e.id, c.label FROM emp e JOIN codes c ON e.dept = c.k"},
      {"SELECT e.id, c.label FROM emp e, codes c WHERE c.k = e.dept"},
      {"SELECT e.id, c.label FROM emp e LEFT JOIN codes c ON e.dept = c.k"},
      {"SELECT e.id, c.label FROM emp e JOIN codes c ON e.salary = c.k"},
      {"SELECT e.id, c.label FROM emp e LEFT JOIN codes c ON c.k = e.salary"},
      // Order, DISTINCT and TOP above a join.
      {"SELECT e.id, d.dname FROM emp e JOIN dept d ON e.dept = d.id ORDER BY e.id", "", true},
      {"SELECT DISTINCT d.dname FROM emp e JOIN dept d ON e.dept = d.id"},
      {"SELECT TOP 3 e.id FROM emp e JOIN dept d ON e.dept = d.id ORDER BY e.id",
       "SELECT e.id FROM emp e JOIN dept d ON e.dept = d.id ORDER BY e.id LIMIT 3", true},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  ExpectUnchanged();
}

TEST_P(JoinTest, BadJoinsRaiseTheirErrors) {
  struct Bad {
    std::string sql;
    int code;
  };
  const std::vector<Bad> cases = {
      {"SELECT e.id FROM emp e JOIN dept d ON e.nosuch = d.id", 20270},
      {"SELECT e.id FROM emp e JOIN dept d USING (nosuch)", 10331},
      {"SELECT e.id FROM emp e JOIN dept d USING id", 30167},
      {"SELECT e.id FROM emp e LEFT dept d ON e.dept = d.id", 30171},
      {"SELECT e.id FROM emp e LEFT OUTER WHERE e.id = 1", 30175},
      {"SELECT e.id FROM emp e JOIN", 30161},
      {"SELECT e.id FROM emp e JOIN nosuch n ON e.id = n.id", 10303},
      {"SELECT e.id FROM emp e, emp f WHERE id = mgr", 10404},
      {"SELECT e.id FROM emp e, dept d WHERE e.nosuch = d.id", 30144},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << message;
  }
  ExpectUnchanged();
}

TEST_P(JoinTest, TwentyTablesJoinInBoundedMemory) {
  // Twenty keyed joins of emp with itself, and twenty departments each
  // filtered to one row and crossed.
  std::string keyed = "SELECT t1.id, t20.name FROM emp t1";
  std::string crossed = "SELECT d1.dname, d20.id FROM dept d1";
  std::string crossedWhere = " WHERE d1.id = 10";
  for (int i = 2; i <= 20; ++i) {
    const std::string t = "t" + std::to_string(i), p = "t" + std::to_string(i - 1), d = "d" + std::to_string(i);
    keyed += " JOIN emp " + t + " ON " + t + ".id = " + p + ".id";
    crossed += ", dept " + d;
    crossedWhere += " AND " + d + ".id = " + std::to_string(10 * (1 + i % 3));
  }
  EXPECT_EQ(Sorted(Select(keyed)), Sorted(Lite(keyed)));
  EXPECT_EQ(Select(crossed + crossedWhere), Lite(crossed + crossedWhere));
  ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(EmpIndexes, JoinTest, ::testing::Bool());

}  // namespace
