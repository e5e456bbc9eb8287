// Joins through the query component: each SELECT compared with the same
// query in sqlite3 on emp and three small tables beside it (dept, loc and
// codes, a text key against emp's numbers), as bags unless ordered, with
// and without emp's indexes. The fixtures hold duplicate keys on both
// sides and null keys. Bad joins raise their errors and leave the tables
// and the temporary database as they were.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/query/ORVSQLSelect.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"

namespace {

using query_test::BothColumn;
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

  // The number of key pairs of each join in the plan of `sql`, the root's
  // first, then its inputs left before right; 0 for a cross join.
  std::vector<std::size_t> JoinKeys(const std::string& sql) {
    auto q = Query(sql);
    TORVLexer lexer(sql, nullptr, false);
    lexer.GetNextCommand();
    TORVSQLUnion select(&lexer, q.get());
    std::unique_ptr<TORVAO> root = select.BuildAOTree(q.get(), false, nullptr, nullptr, false);
    std::vector<std::size_t> keys;
    auto walk = [&](auto& self, TORVAO* ao) -> void {
      if (!ao) return;
      if (auto* join = dynamic_cast<TORVAOJoin*>(ao)) keys.push_back(join->JoinType() == ajtCross ? 0 : join->KeyCount());
      self(self, ao->LeftAO());
      self(self, ao->RightAO());
    };
    walk(walk, root.get());
    return keys;
  }

  // The stored tables of the plan of `sql` by alias (else name), left to
  // right: for a comma join, the order they are joined in.
  std::vector<std::string> JoinedTables(const std::string& sql) {
    auto q = Query(sql);
    TORVLexer lexer(sql, nullptr, false);
    lexer.GetNextCommand();
    TORVSQLUnion select(&lexer, q.get());
    std::unique_ptr<TORVAO> root = select.BuildAOTree(q.get(), false, nullptr, nullptr, false);
    std::vector<std::string> tables;
    auto walk = [&](auto& self, TORVAO* ao) -> void {
      if (!ao) return;
      if (ao->FIsAOTable) tables.push_back(ao->FTableAlias.empty() ? ao->FTableName : ao->FTableAlias);
      self(self, ao->LeftAO());
      self(self, ao->RightAO());
    };
    walk(walk, root.get());
    return tables;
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
      // TOP over columns of one name from several tables.
      {"SELECT TOP 4 e.id, d.id FROM emp e JOIN dept d ON e.dept = d.id ORDER BY e.id",
       "SELECT e.id, d.id FROM emp e JOIN dept d ON e.dept = d.id ORDER BY e.id LIMIT 4", true},
      {"SELECT TOP 4 e.id, d.id, l.dept FROM emp e, dept d, loc l WHERE e.dept = d.id AND l.dept = d.id "
       "ORDER BY e.id, l.city",
       "SELECT e.id, d.id, l.dept FROM emp e, dept d, loc l WHERE e.dept = d.id AND l.dept = d.id "
       "ORDER BY e.id, l.city LIMIT 4", true},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  ExpectUnchanged();
}

TEST_P(JoinTest, KeysLookedUpInAMuchLargerInputGiveWhatSqliteGives) {
  // A few driving rows against an input many times their size: each key is
  // looked up in the large input's index. Null keys on both sides, keys
  // repeated on both sides, keys only one side has (repeated too), and a
  // text key that differs from the other side's in case alone.
  Rows big;
  for (int i = 0; i < 40; ++i) {
    const bool nullKey = i % 9 == 4;
    big.push_back({std::to_string(i), nullKey ? "" : std::to_string(i % 13 * 3), "n" + std::to_string(i % 13 * 3)});
  }
  MakeInBoth("big", {{"ID", ftInteger}, {"K", ftInteger}, {"S", ftString}}, big, GetParam() ? "K" : "");
  MakeInBoth("few", {{"K", ftInteger}, {"S", ftString}, {"TAG", ftString}},
             {{"3", "n3", "a"}, {"3", "n3", "b"}, {"4", "n4", "c"}, {"", "", "d"}, {"36", "n36", "e"},
              {"99", "n99", "f"}, {"0", "n0", "g"}, {"99", "n99", "h"}, {"36", "N36", "i"}});
  const std::vector<Case> cases = {
      {"SELECT f.tag, b.id FROM few f JOIN big b ON b.k = f.k"},
      {"SELECT f.tag, b.id FROM big b JOIN few f ON f.k = b.k"},
      {"SELECT f.tag, b.id FROM few f, big b WHERE f.k = b.k AND b.id > 5"},
      {"SELECT f.tag, b.id FROM few f LEFT JOIN big b ON b.k = f.k"},
      {"SELECT f.tag, b.id FROM few f LEFT JOIN big b ON b.k = f.k AND b.id < 20"},
      {"SELECT f.tag, b.id FROM big b RIGHT JOIN few f ON f.k = b.k"},
      {"SELECT f.tag, b.id FROM few f JOIN big b ON b.s = f.s"},
      {"SELECT f.tag, b.id, b.s FROM few f JOIN big b ON b.k = f.k AND b.s = f.s"},
      {"SELECT b.id, f.tag FROM big b RIGHT JOIN few f ON b.s = f.s AND b.k = f.k"},
      {"SELECT f.tag, b.id FROM few f LEFT JOIN big b ON b.s = f.s AND b.k = f.k"},
      {"SELECT f.tag, b.id FROM few f JOIN (SELECT id, k FROM big WHERE id >= 3) b ON b.k = f.k"},
      {"SELECT f.tag, b.id FROM few f JOIN big b ON b.k = f.k ORDER BY f.tag, b.id", "", true},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  ExpectUnchanged();
}

TEST_P(JoinTest, DrivingRowsComeInTheirKeysIndexOrderWithOrWithoutTheIndex) {
  // The driving rows of a lookup come in the order an index on their key
  // gives: nulls first, negative keys before positive ones, equal keys in
  // the order of their records; the same whether such an index exists or
  // the rows are sorted without one, or the other input, filtered, turns
  // out too small to look up in or drives itself. Left and right joins
  // keep the driving rows that match nothing, nulls among them.
  Rows big;
  for (int i = 0; i < 40; ++i)
    big.push_back({std::to_string(i), i % 9 == 4 ? "" : std::to_string(i % 13 * 3 - 12)});
  MakeInBoth("big", {{"ID", ftInteger}, {"K", ftInteger}}, big, GetParam() ? "K" : "");
  const Rows few = {{"3", "a"},  {"-6", "b"}, {"3", "c"},   {"", "d"}, {"27", "e"},
                    {"-6", "f"}, {"", "g"},   {"100", "h"}, {"0", "i"}, {"3", "j"}};
  MakeInBoth("few", {{"K", ftInteger}, {"TAG", ftString}}, few);
  MakeInBoth("fewk", {{"K", ftInteger}, {"TAG", ftString}}, few, "K");
  for (const std::string join : {"JOIN big b ON b.k = f.k", "LEFT JOIN big b ON b.k = f.k AND b.id < 30",
                                  "JOIN big b ON b.k = f.k WHERE b.id < 14", "JOIN big b ON b.k = f.k WHERE b.id < 6"}) {
    const std::string sql = "SELECT f.tag, b.id FROM few f " + join;
    EXPECT_EQ(Select(sql), Select("SELECT f.tag, b.id FROM fewk f " + join)) << sql;
    ExpectAsSqlite(sql, "", false);
  }
  const std::string right = "SELECT f.tag, b.id FROM big b RIGHT JOIN few f ON f.k = b.k";
  EXPECT_EQ(Select(right), Select("SELECT f.tag, b.id FROM big b RIGHT JOIN fewk f ON f.k = b.k"));
  ExpectAsSqlite(right, "", false);
  ExpectUnchanged();
}

TEST_P(JoinTest, SmallTablesJoinInTheOrderAnIndexGives) {
  // Small tables, with or without an index of their keys, are put in key
  // order in memory, whether they drive or are scanned: the rows and their order
  // are those the same tables give through an index on their key, with
  // repeated and null keys on both sides, two-column keys, a key column
  // named twice, filters on either side (a filtered scanned table among
  // them), outer joins that keep their unmatched rows and a chain of three
  // tables.
  const Rows a = {{"1", "3", "0"}, {"2", "", "1"},  {"3", "7", "1"}, {"4", "3", "0"}, {"5", "-2", "1"},
                  {"6", "9", "0"}, {"7", "3", "1"}, {"8", "", "0"},  {"9", "7", "0"}, {"10", "0", "1"}};
  const Rows b = {{"1", "7", "1"}, {"2", "3", "0"},  {"3", "", "1"}, {"4", "3", "1"},   {"5", "-2", "0"}, {"6", "7", "0"},
                  {"7", "5", "1"}, {"8", "3", "0"}, {"9", "", "0"}, {"10", "-2", "1"}, {"11", "3", "1"}, {"12", "0", "0"}};
  const std::vector<BothColumn> columns = {{"ID", ftInteger}, {"K", ftInteger}, {"J", ftInteger}};
  MakeInBoth("pa", columns, a);
  MakeInBoth("pb", columns, b);
  MakeInBoth("pc", columns, b);
  MakeInBoth("pak", columns, a, "K");
  MakeInBoth("pbk", columns, b, "K");
  MakeInBoth("pck", columns, b, "K");
  const std::vector<std::string> joins = {
      "SELECT x.id, y.id FROM %a x JOIN %b y ON x.k = y.k",
      "SELECT x.id, y.id FROM %b y JOIN %a x ON y.k = x.k",
      "SELECT x.id, y.id FROM %a x JOIN %b y ON x.k = y.k WHERE y.j = 1",
      "SELECT x.id, y.id FROM %a x JOIN %b y ON x.k = y.k WHERE x.id > 3 AND y.id < 11",
      "SELECT x.id, y.id FROM %a x JOIN %b y ON x.k = y.k AND x.id < y.id",
      "SELECT x.id, y.id FROM %a x LEFT JOIN %b y ON x.k = y.k AND y.j = 0",
      "SELECT x.id, y.id FROM %a x RIGHT JOIN %b y ON x.k = y.k",
      "SELECT x.id, y.id FROM %a x JOIN %b y ON x.k = y.k AND x.j = y.j",
      "SELECT x.id, y.id FROM %a x, %b y WHERE y.k = x.k AND y.j = x.j AND x.id <> 4",
      "SELECT x.id, y.id, z.id FROM %a x, %b y, %c z WHERE x.k = y.k AND z.j = y.j AND z.id IN (1, 4, 7, 12)",
      "SELECT x.id, y.id FROM %a x, %b y WHERE x.j = y.j AND x.j = y.id",
      "SELECT x.id, y.id FROM %b y JOIN %a x ON y.k = x.k AND x.k = y.k",
  };
  auto named = [](std::string sql, const std::string& suffix) {
    for (const char* name : {"%a", "%b", "%c"})
      for (std::size_t at; (at = sql.find(name)) != std::string::npos;)
        sql.replace(at, 2, std::string("p") + name[1] + suffix);
    return sql;
  };
  // Tables as small as these are sorted in memory even with an index, as
  // many of them as without one, unless the database's setting sends them
  // through it.
  auto inMemory = [&](const std::string& sql, Rows& rows) {
    const std::uint64_t before = ORVPathCounts().SmallInputsInMemory;
    rows = Select(sql);
    return static_cast<std::int64_t>(ORVPathCounts().SmallInputsInMemory - before);
  };
  const std::int64_t bound = db->SmallIndexedRows();
  std::int64_t throughIndexes = 0, sortedAnyway = 0;
  for (const std::string& join : joins) {
    const std::string plain = named(join, ""), indexed = named(join, "k");
    Rows rows, again;
    const std::int64_t sorted = inMemory(plain, rows);
    EXPECT_GT(sorted, 0) << plain;
    EXPECT_EQ(inMemory(indexed, again), sorted) << plain;
    EXPECT_EQ(again, rows) << plain;
    db->SetSmallIndexedRows(-1);
    throughIndexes += sorted - inMemory(indexed, again);
    EXPECT_EQ(again, rows) << plain;
    db->SetSmallIndexedRows(bound);
    sortedAnyway += sorted;
    ExpectAsSqlite(plain, "", false);
  }
  EXPECT_GT(throughIndexes, 0);
  EXPECT_LT(throughIndexes, sortedAnyway);
  ExpectUnchanged();
}

TEST_P(JoinTest, JoinsReadByAJoinGiveTheirRowsInOneOrderKeptInMemoryOrNot) {
  // A join read by another join keeps its rows in memory instead of a
  // result table where it can, and a stored table crossed with another
  // input is read once: the rows and their order are those of the result
  // table and the stepped table (nothing kept), and of a run whose memory
  // bound is passed halfway, with repeated and null keys, the kept input
  // driving or scanned, crossed, filtered across its tables, on either side
  // of an outer join, beside a derived table, under GROUP BY and TOP, keyed
  // on two columns or on a column twice, and over a table with a BLOB
  // field, which is never kept.
  const Rows a = {{"1", "3", "0"}, {"2", "", "1"},  {"3", "7", "1"}, {"4", "3", "0"}, {"5", "-2", "1"},
                  {"6", "9", "0"}, {"7", "3", "1"}, {"8", "", "0"},  {"9", "7", "0"}, {"10", "0", "1"}};
  const Rows b = {{"1", "7", "1"}, {"2", "3", "0"},  {"3", "", "1"}, {"4", "3", "1"},   {"5", "-2", "0"}, {"6", "7", "0"},
                  {"7", "5", "1"}, {"8", "3", "0"}, {"9", "", "0"}, {"10", "-2", "1"}, {"11", "3", "1"}, {"12", "0", "0"}};
  Rows big;
  for (int i = 0; i < 60; ++i) big.push_back({std::to_string(i), i % 11 == 5 ? "" : std::to_string(i % 7 - 2), "1"});
  const std::vector<BothColumn> columns = {{"ID", ftInteger}, {"K", ftInteger}, {"J", ftInteger}};
  MakeInBoth("ka", columns, a);
  MakeInBoth("kb", columns, b, GetParam() ? "K" : "");
  MakeInBoth("kc", columns, b);
  MakeInBoth("kbig", columns, big, "K");
  MakeInBoth("kmemo", {{"K", ftInteger}, {"NOTE", ftMemo}}, {{"3", "three"}, {"7", "seven"}, {"", "none"}, {"3", "again"}});
  // TOP without an order takes the first rows made, which sqlite3 need
  // not make first.
  const std::string top =
      "SELECT TOP 5 x.id AS xid, y.id AS yid, z.id AS zid FROM ka x, kb y, kc z WHERE x.k = y.k AND y.j = z.j";
  const std::vector<std::string> joins = {
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.k = y.k AND y.j = z.j",
      top,
      "SELECT x.id, y.id, z.id FROM kc z, ka x, kb y WHERE z.k = y.k AND x.k = y.k AND x.id < 8",
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.k = y.k AND x.id < y.id AND z.k = x.k",
      "SELECT x.id, y.id, w.id FROM ka x, kb y, kbig w WHERE x.k = y.k AND w.k = y.k AND w.id > 20",
      "SELECT x.id, y.id, w.id FROM ka x, kb y, kbig w WHERE x.k = y.k AND w.k = x.k AND x.j = 1 AND y.j = 0",
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.id = 3 AND z.k = y.k",
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.k = y.k AND x.id < 3 AND z.j = 1",
      "SELECT x.id, y.id FROM ka x, kb y WHERE x.id < 4 AND y.j = 1",
      "SELECT x.id, y.id, z.id, v.id FROM ka x, kb y, kc z, ka v WHERE x.k = y.k AND y.j = z.j AND v.k = z.k AND "
      "v.j = x.j",
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.k = y.k AND z.k = y.k AND z.j = x.j",
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.k = y.k AND z.k = x.k AND z.k = y.j",
      "SELECT x.id, y.id, z.id FROM ka x, kb y, kc z WHERE x.k = y.k AND z.k = x.k AND z.j = x.k",
      "SELECT x.id, y.id, z.id FROM kb y, ka x, kc z WHERE x.k = y.k AND x.k = z.id AND x.k = z.j AND y.k < 9",
      "SELECT x.id, y.id, z.id FROM ka x JOIN kb y ON x.k = y.k LEFT JOIN kc z ON z.k = y.k AND z.j = 1",
      "SELECT x.id, y.id, z.id FROM kc z RIGHT JOIN (ka x JOIN kb y ON x.k = y.k) ON z.k = x.j",
      "SELECT x.id, y.id, z.id FROM ka x LEFT JOIN (kb y JOIN kc z ON y.j = z.j AND z.id < 4) ON y.k = x.k",
      "SELECT x.id, y.id, z.id FROM ka x FULL JOIN (kb y JOIN kc z ON y.k = z.k) ON y.j = x.k",
      "SELECT x.id, y.id, d.id FROM ka x, kb y, (SELECT id, k FROM kc WHERE j = 1) d WHERE x.k = y.k AND d.k = y.k",
      "SELECT y.j, COUNT(*), MAX(z.id) FROM ka x, kb y, kc z WHERE x.k = y.k AND y.j = z.j GROUP BY y.j",
      "SELECT x.id, y.id, m.note FROM ka x, kb y, kmemo m WHERE x.k = y.k AND m.k = y.k",
      "SELECT x.id, m.note, z.id FROM ka x, kmemo m, kc z WHERE x.k = m.k AND z.k = m.k",
  };
  // The database's bound decides: none is kept under a bound of 0.
  auto keeping = [&](const std::string& sql, Rows& rows) {
    const std::uint64_t before = ORVPathCounts().JoinRowsKept;
    rows = Select(sql);
    return ORVPathCounts().JoinRowsKept - before;
  };
  const std::uint64_t bound = db->KeptRowsMaxBytes();
  std::uint64_t keptAtAll = 0;
  for (const std::string& sql : joins) {
    SCOPED_TRACE(sql);
    Rows kept, again;
    keptAtAll += keeping(sql, kept);
    db->SetKeptRowsMaxBytes(0);
    EXPECT_EQ(keeping(sql, again), 0u);
    EXPECT_EQ(kept, again);
    // The bound at the first row, or after a few: the rows kept so far and
    // the rest of the walk go to a result table.
    for (const std::uint64_t bytes : {1, 600}) {
      db->SetKeptRowsMaxBytes(bytes);
      EXPECT_EQ(kept, Select(sql)) << bytes;
    }
    db->SetKeptRowsMaxBytes(bound);
    if (sql != top) ExpectAsSqlite(sql, "", false);
  }
  EXPECT_GT(keptAtAll, 0u);
  EXPECT_EQ(Select(top).size(), 5u);
  ExpectUnchanged();
}

TEST_P(JoinTest, AChainOfJoinsRunAgainSortsKeepsAndWalksInTheRoomTheLastRunLeft) {
  // Each join of a chain sorts, groups and keeps its inputs' rows in
  // vectors, holds its links and names its inputs' orders in lists, that go back to the
  // thread's spares when the statement ends: the next statement's joins
  // take them instead of allocating, and answer the same. So do the lists
  // a walk of each stored input builds (the fields read, their offsets,
  // the page index's path and leaf) and those a column's lookup through
  // the joins gathers.
  const std::vector<BothColumn> columns = {{"ID", ftInteger}, {"K", ftInteger}, {"N", ftInteger}};
  for (int t = 1; t <= 4; ++t) {
    Rows rows;
    for (int r = 0; r < 8; ++r)
      rows.push_back({std::to_string(t * 10 + r), std::to_string((r * 3 + t) % 8), r == t ? "" : std::to_string(r % 5)});
    MakeInBoth("s" + std::to_string(t), columns, rows, GetParam() ? "K" : "");
  }
  const std::string sql =
      "SELECT s1.id, s2.id, s3.id, s4.id FROM s3, s1, s4, s2 WHERE s1.n = s2.k AND s3.k = s2.n AND s4.k = s3.n";
  const Rows first = Select(sql);
  const std::uint64_t before = ORVPathCounts().SpareVectorsTaken;
  const std::uint64_t listsBefore = ORVPathCounts().SpareOrderListsTaken;
  const std::uint64_t linksBefore = ORVPathCounts().SpareLinkListsTaken;
  const std::uint64_t keptBefore = ORVPathCounts().JoinRowsKept;
  const std::uint64_t tablesBefore = ORVPathCounts().ResultTablesMade;
  const std::uint64_t lentBefore = ORVPathCounts().LentVectorsTaken;
  const std::uint64_t lookupsBefore = ORVPathCounts().SpareLookupListsTaken;
  EXPECT_EQ(Select(sql), first);
  // The two lower joins keep their rows for the join above: they make no
  // result table, only the statement's result has one.
  EXPECT_EQ(ORVPathCounts().JoinRowsKept - keptBefore, 2u);
  EXPECT_EQ(ORVPathCounts().ResultTablesMade - tablesBefore, 1u);
  EXPECT_GE(ORVPathCounts().SpareVectorsTaken - before, 3u * 4u);
  // The joins of 9 and 12 links copy their inputs' links into lists the
  // last run's joins left (a list of 6 is no larger than the C library
  // keeps at hand itself).
  EXPECT_GE(ORVPathCounts().SpareLinkListsTaken - linksBefore, 2u);
  // Each of the three merge joins orders both its inputs: three lists each.
  EXPECT_GE(ORVPathCounts().SpareOrderListsTaken - listsBefore, 3u * 2u * 3u);
  // Each of the four tables walked: five lists each.
  EXPECT_GE(ORVPathCounts().LentVectorsTaken - lentBefore, 4u * 5u);
  // The selected columns looked up through the joins: a list at each join
  // asked.
  EXPECT_GE(ORVPathCounts().SpareLookupListsTaken - lookupsBefore, 3u);
  ExpectAsSqlite(sql, "", false);
  ExpectUnchanged();
}

TEST_P(JoinTest, AnInputWithoutRowsGivesWhatSqliteGivesOnEitherSideOfEachJoin) {
  // An input without rows (a join of no rows kept for its parent, an empty
  // table, a derived table of none) ends an inner or cross join before the
  // other input is read, and an outer join keeps the rows of its other side.
  const Rows a = {{"1", "3", "0"}, {"2", "", "1"}, {"3", "7", "1"}, {"4", "3", "0"}, {"5", "9", "1"}};
  const std::vector<BothColumn> columns = {{"ID", ftInteger}, {"K", ftInteger}, {"J", ftInteger}};
  MakeInBoth("na", columns, a);
  MakeInBoth("nb", columns, a, GetParam() ? "K" : "");
  MakeInBoth("nnone", columns, {});
  const std::string none = "(nb y JOIN na z ON y.j = z.j AND z.id > 100)";
  const std::vector<std::string> joins = {
      "SELECT x.id, y.id, z.id FROM na x, nb y, na z WHERE x.k = y.k AND z.j = y.j AND z.id > 100",
      "SELECT x.id, y.id, z.id FROM na x, nb y, na z WHERE x.k = y.k AND x.id > 100",
      "SELECT x.id, y.id, z.id FROM na x, nb y, na z WHERE x.k = y.k AND y.id > 100 AND x.j = z.j",
      "SELECT x.id, e.id FROM na x, nnone e WHERE x.k = e.k",
      "SELECT x.id, e.id FROM nnone e, na x",
      "SELECT x.id, y.id, e.id FROM na x, nb y, nnone e WHERE x.k = y.k",
      "SELECT x.id, d.id FROM na x, (SELECT id, k FROM nb WHERE j = 7) d WHERE d.k = x.k",
      "SELECT COUNT(*), MAX(x.id) FROM na x, nb y, na z WHERE x.k = y.k AND z.j = y.j AND z.id > 100",
      "SELECT e.id, x.id FROM nnone e LEFT JOIN na x ON e.k = x.k",
      "SELECT x.id, e.id FROM na x LEFT JOIN nnone e ON e.k = x.k",
      "SELECT e.id, x.id FROM nnone e RIGHT JOIN na x ON e.k = x.k",
      "SELECT x.id, e.id FROM na x RIGHT JOIN nnone e ON e.k = x.k",
      "SELECT x.id, e.id FROM na x FULL JOIN nnone e ON e.k = x.k",
      "SELECT x.id, y.id, z.id FROM na x LEFT JOIN " + none + " ON y.k = x.k",
      "SELECT x.id, y.id, z.id FROM " + none + " LEFT JOIN na x ON y.k = x.k",
      "SELECT x.id, y.id, z.id FROM na x RIGHT JOIN " + none + " ON y.k = x.k",
      "SELECT x.id, y.id, z.id FROM " + none + " FULL JOIN na x ON y.k = x.k",
  };
  for (const std::string& sql : joins) ExpectAsSqlite(sql, "", false);
  ExpectUnchanged();
}

TEST_P(JoinTest, TemporaryIndexesOnAStoredTableLeaveItsFileAsItWas) {
  // A temporary index is numbered in the process: the database file is
  // neither read for its number nor written, whether a table asks for one
  // or a join on a text key builds one.
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  ASSERT_FALSE(before.empty());
  {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("emp");
    t.Open();
    TStringList names, order, cases;
    names.Add("NAME");
    order.Add("DESC");
    cases.Add("NO_CASE");
    bool created = false;
    t.FindOrCreateIndex(names, order, cases, created);
    EXPECT_TRUE(created);
  }
  ExpectAsSqlite("SELECT a.id, b.id FROM emp a JOIN emp b ON a.name = b.name", "", false);
  EXPECT_EQ(bytes(), before);
  ExpectUnchanged();
}

TEST_P(JoinTest, KeysOfManyRowsAndLongCutKeysAreLookedUpWhole) {
  // Each key of `many` has hundreds of rows, more than one index page
  // holds; the texts of `wide` share their first 300 characters, beyond
  // what an index entry keeps of them, and differ after (in case alone for
  // two of them).
  const std::string prefix(300, 'x');
  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("wide");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("K", ftInteger);
  t.FieldDefs().Add("S", ftString, 400);
  t.IndexDefs().Add("BYK", "K", 0);
  t.IndexDefs().Add("BYS", "S", 0);
  t.CreateTable();
  t.Open();
  Lite("CREATE TABLE wide (id INTEGER, k INTEGER, s TEXT COLLATE ORV)");
  Lite("BEGIN");
  db->StartTransaction();
  for (int i = 0; i < 1500; ++i) {
    const std::string s = prefix + (i % 5 == 4 ? "B" : i % 5 == 3 ? "b" : std::to_string(i % 5));
    t.AppendRecord({Variant(i), i % 7 == 6 ? Variant::Null() : Variant(i % 3), Variant(s)});
    Lite("INSERT INTO wide VALUES (" + std::to_string(i) + ", " + (i % 7 == 6 ? "NULL" : std::to_string(i % 3)) +
         ", '" + s + "')");
  }
  db->Commit();
  Lite("COMMIT");
  t.Close();
  MakeInBoth("probe", {{"K", ftInteger}, {"TAG", ftString}},
             {{"0", "a"}, {"2", "b"}, {"2", "c"}, {"7", "d"}, {"", "e"}, {"3", "f"}});
  Lite("CREATE TABLE probes (s TEXT COLLATE ORV, tag TEXT)");
  TORVTable p;
  p.SetDatabaseName("shop");
  p.SetTableName("probes");
  p.FieldDefs().Add("S", ftString, 400);
  p.FieldDefs().Add("TAG", ftString, 10);
  p.CreateTable();
  p.Open();
  for (const auto& [s, tag] : std::vector<std::pair<std::string, std::string>>{
           {prefix + "1", "one"}, {prefix + "b", "lower"}, {prefix + "B", "upper"}, {prefix, "cut"}, {prefix + "9", "none"}}) {
    p.AppendRecord({Variant(s), Variant(tag)});
    Lite("INSERT INTO probes VALUES ('" + s + "', '" + tag + "')");
  }
  p.Close();
  const std::vector<Case> cases = {
      {"SELECT r.tag, w.id FROM probe r JOIN wide w ON w.k = r.k"},
      {"SELECT r.tag, w.id FROM probe r LEFT JOIN wide w ON w.k = r.k AND w.id < 1000"},
      {"SELECT r.tag, w.id FROM probes r JOIN wide w ON w.s = r.s"},
      {"SELECT r.tag, w.id FROM probes r LEFT JOIN wide w ON r.s = w.s"},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
}

TEST_P(JoinTest, SortedDrivingKeysFoundInOneWalkOfAnIndexOfManyPages) {
  // The driving keys, sorted, are found one after another from where the
  // key before ended, across an index of a dozen leaves: keys that are
  // missing between present ones on the same leaf, below the first and
  // past the last key, keys twice on the large side and on the driving
  // side, nulls on both.
  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("many");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("K", ftInteger);
  t.IndexDefs().Add("BYK", "K", 0);
  t.CreateTable();
  t.Open();
  Lite("CREATE TABLE many (id INTEGER, k INTEGER)");
  Lite("BEGIN");
  db->StartTransaction();
  for (int i = 0; i < 4000; ++i) {
    const bool null = i % 97 == 5;
    const int k = i % 2500 * 2;
    t.AppendRecord({Variant(i), null ? Variant::Null() : Variant(k)});
    Lite("INSERT INTO many VALUES (" + std::to_string(i) + ", " + (null ? "NULL" : std::to_string(k)) + ")");
  }
  db->Commit();
  Lite("COMMIT");
  t.Close();
  Rows probes;
  for (int j = 0; j < 400; ++j)
    probes.push_back({j % 50 == 7 ? "" : std::to_string(j % 10 == 3 ? 100 : j * 37 % 5100 - 20), std::to_string(j)});
  MakeInBoth("probe", {{"K", ftInteger}, {"TAG", ftInteger}}, probes);
  const std::vector<Case> cases = {
      {"SELECT r.tag, m.id FROM probe r JOIN many m ON m.k = r.k"},
      {"SELECT r.tag, m.id FROM probe r LEFT JOIN many m ON m.k = r.k AND m.id < 3000"},
      {"SELECT r.tag, m.id FROM many m RIGHT JOIN probe r ON r.k = m.k"},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
}

TEST_P(JoinTest, InputsOfOneSizeBothIndexedJoinAsSqliteAndInTheMergesOrder) {
  // Two inputs of one size, each with an index on its key: the smaller
  // drives and is looked up in the other's index, with keys repeated on
  // both sides (past an index page), null on both, and present on one side
  // only; inner joins drive from either side, outer ones from their own.
  // Rows come in the order the two indexes' merge gave them: keys
  // ascending, equal driving keys by record.
  Rows left, right;
  for (int i = 0; i < 600; ++i) {
    left.push_back({std::to_string(i), i % 37 == 5 ? "" : std::to_string(i * 7 % 450)});
    right.push_back({std::to_string(i), i % 41 == 9 ? "" : i < 300 ? "17" : std::to_string(i * 11 % 500 + 100)});
  }
  MakeInBoth("lk", {{"ID", ftInteger}, {"K", ftInteger}}, left, "K");
  MakeInBoth("rk", {{"ID", ftInteger}, {"K", ftInteger}}, right, "K");
  MakeInBoth("rn", {{"ID", ftInteger}, {"K", ftInteger}}, right, GetParam() ? "K" : "");
  const std::vector<Case> cases = {
      {"SELECT a.id, b.id FROM lk a JOIN rk b ON a.k = b.k"},
      {"SELECT a.id, b.id FROM rk b JOIN lk a ON b.k = a.k"},
      {"SELECT a.id, b.id FROM lk a JOIN rk b ON a.k = b.k AND a.id < b.id"},
      {"SELECT a.id, b.id FROM lk a JOIN rk b ON a.k = b.k WHERE b.id > 250"},
      {"SELECT a.id, b.id FROM lk a LEFT JOIN rk b ON a.k = b.k"},
      {"SELECT a.id, b.id FROM lk a RIGHT JOIN rk b ON a.k = b.k"},
      {"SELECT a.id, b.id FROM lk a FULL JOIN rk b ON a.k = b.k"},
      {"SELECT a.k, COUNT(*) FROM lk a JOIN rk b ON a.k = b.k GROUP BY a.k ORDER BY a.k", "", true},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  const std::string join = "SELECT a.id, b.id, a.k FROM lk a JOIN rk b ON a.k = b.k";
  const Rows rows = Select(join);
  EXPECT_EQ(rows, Select("SELECT a.id, b.id, a.k FROM lk a JOIN rn b ON a.k = b.k"));
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    return std::stoi(x[2]) != std::stoi(y[2]) ? std::stoi(x[2]) < std::stoi(y[2]) : std::stoi(x[0]) < std::stoi(y[0]);
  }));
  ExpectUnchanged();
}

TEST_P(JoinTest, LookedUpRowsComeAlikeWhetherTheirRecordsAreReadByAddressOrGoneTo) {
  // Two copies of one large table, one with a BLOB column beside its keys:
  // a lookup join reads the plain copy's records by their addresses and
  // goes to the other's rows as a scan would (their BLOB handles are set
  // there). Both give the same rows in the same order, with duplicate and
  // null keys on both sides and keys only one side has; so do a narrow
  // driving table, whose records the sort keeps, and a wide one, whose
  // records are read again.
  struct Column {
    const char* name;
    TFieldType type;
    int size;
  };
  auto make = [&](const std::string& name, const std::vector<Column>& columns, int rows, const std::string& index,
                  const std::function<std::vector<std::string>(int)>& row) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    std::string liteColumns;
    for (const Column& c : columns) {
      t.FieldDefs().Add(c.name, c.type, c.size);
      liteColumns +=
          std::string(liteColumns.empty() ? "" : ", ") + c.name + (c.type == ftInteger ? " INTEGER" : " TEXT");
    }
    if (!index.empty()) t.IndexDefs().Add("BY" + index, index, 0);
    t.CreateTable();
    t.Open();
    Lite("CREATE TABLE " + name + " (" + liteColumns + ")");
    Lite("BEGIN");
    db->StartTransaction();
    for (int i = 0; i < rows; ++i) {
      const std::vector<std::string> cells = row(i);
      std::vector<Variant> values;
      std::string liteValues;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const bool text = columns[c].type != ftInteger;
        values.push_back(cells[c].empty() ? Variant::Null() : text ? Variant(cells[c]) : Variant(std::stoi(cells[c])));
        liteValues += (c ? ", " : "") + (cells[c].empty() ? "NULL" : text ? "'" + cells[c] + "'" : cells[c]);
      }
      t.AppendRecord(values);
      Lite("INSERT INTO " + name + " VALUES (" + liteValues + ")");
    }
    db->Commit();
    Lite("COMMIT");
    t.Close();
  };
  auto key = [](int i) { return i % 41 == 3 ? std::string() : std::to_string(i % 700 * 2); };
  make("plain", {{"ID", ftInteger, 0}, {"K", ftInteger, 0}}, 2400, "K",
       [&](int i) { return std::vector<std::string>{std::to_string(i), key(i)}; });
  make("noted", {{"ID", ftInteger, 0}, {"K", ftInteger, 0}, {"NOTE", ftMemo, 0}}, 2400, "K",
       [&](int i) { return std::vector<std::string>{std::to_string(i), key(i), "note " + std::to_string(i)}; });
  auto probeKey = [](int j) { return j % 30 == 4 ? std::string() : std::to_string(j * 7 % 1500 - 10); };
  make("probe", {{"K", ftInteger, 0}, {"TAG", ftInteger, 0}}, 150, "",
       [&](int j) { return std::vector<std::string>{probeKey(j), std::to_string(j)}; });
  // Over a MiB of records: more than the sort keeps.
  make("wide", {{"K", ftInteger, 0}, {"TAG", ftInteger, 0}, {"W", ftString, 1000}}, 1100, "",
       [&](int j) { return std::vector<std::string>{probeKey(j), std::to_string(j), "w" + std::to_string(j)}; });
  for (const std::string select :
       {"SELECT r.tag, m.id, m.k FROM probe r JOIN %s m ON m.k = r.k",
        "SELECT m.id, r.tag FROM %s m JOIN probe r ON r.k = m.k",
        "SELECT r.tag, m.id FROM probe r JOIN %s m ON r.k = m.k ORDER BY m.id DESC, r.tag",
        "SELECT r.w, m.id FROM wide r JOIN %s m ON m.k = r.k"}) {
    const std::size_t at = select.find("%s");
    auto named = [&](const std::string& table) { return select.substr(0, at) + table + select.substr(at + 2); };
    EXPECT_EQ(Select(named("plain")), Select(named("noted"))) << select;
    ExpectAsSqlite(named("plain"), "", select.find("ORDER BY") != std::string::npos);
  }
  ExpectAsSqlite("SELECT r.tag, m.note FROM probe r JOIN noted m ON m.k = r.k", "", false);
}

TEST_P(JoinTest, JoinsWrittenBeforeTheirClausesNest) {
  // Joins after a join's right input nest into it until that join's own
  // ON or USING comes; sqlite3 reads the same joins parenthesised.
  const std::vector<Case> cases = {
      {"SELECT e.id, d.dname, l.city FROM emp e JOIN dept d JOIN loc l ON d.id = l.dept ON e.dept = d.id",
       "SELECT e.id, d.dname, l.city FROM emp e JOIN (dept d JOIN loc l ON d.id = l.dept) ON e.dept = d.id"},
      // Outer joins nest the same way: here the inner join is the
      // null-extended side as a whole, unlike (d LEFT JOIN x) JOIN l.
      {"SELECT d.id, x.id, l.city FROM dept d LEFT JOIN emp x JOIN loc l ON x.dept = l.dept ON d.id = x.dept",
       "SELECT d.id, x.id, l.city FROM dept d LEFT JOIN (emp x JOIN loc l ON x.dept = l.dept) ON d.id = x.dept"},
      {"SELECT e.id, d.id, l.city FROM emp e RIGHT JOIN dept d LEFT OUTER JOIN loc l ON d.id = l.dept "
       "ON e.dept = d.id",
       "SELECT e.id, d.id, l.city FROM emp e RIGHT JOIN (dept d LEFT OUTER JOIN loc l ON d.id = l.dept) "
       "ON e.dept = d.id"},
      {"SELECT l.city, d.dname, e.id FROM loc l FULL OUTER JOIN dept d JOIN emp e ON e.dept = d.id "
       "ON l.dept = d.id",
       "SELECT l.city, d.dname, e.id FROM loc l FULL OUTER JOIN (dept d JOIN emp e ON e.dept = d.id) "
       "ON l.dept = d.id"},
      // Three deep, and USING closing the outer join.
      {"SELECT a.id, b.id, c.id, d.dname FROM emp a JOIN emp b JOIN emp c JOIN dept d ON c.dept = d.id "
       "ON b.mgr = c.id ON a.mgr = b.id",
       "SELECT a.id, b.id, c.id, d.dname FROM emp a JOIN (emp b JOIN (emp c JOIN dept d ON c.dept = d.id) "
       "ON b.mgr = c.id) ON a.mgr = b.id"},
      {"SELECT e.id, d.dname, l.city FROM emp e LEFT JOIN dept d JOIN loc l ON d.id = l.dept USING (dept)",
       "SELECT e.id, d.dname, l.city FROM emp e LEFT JOIN (dept d JOIN loc l ON d.id = l.dept) USING (dept)"},
      // A nested join closed, then joins go on from the whole; a join
      // after a closed nested one inside the nest.
      {"SELECT e.id, d.dname, m.name FROM emp e JOIN dept d JOIN loc l ON d.id = l.dept ON e.dept = d.id "
       "LEFT JOIN emp m ON e.mgr = m.id",
       "SELECT e.id, d.dname, m.name FROM (emp e JOIN (dept d JOIN loc l ON d.id = l.dept) ON e.dept = d.id) "
       "LEFT JOIN emp m ON e.mgr = m.id"},
      {"SELECT d.id, x.id, l.city, m.id FROM dept d LEFT JOIN emp x JOIN loc l ON x.dept = l.dept "
       "JOIN emp m ON x.mgr = m.id ON d.id = x.dept",
       "SELECT d.id, x.id, l.city, m.id FROM dept d LEFT JOIN ((emp x JOIN loc l ON x.dept = l.dept) "
       "JOIN emp m ON x.mgr = m.id) ON d.id = x.dept"},
      // A join without a clause of its own binds to the next table: the
      // ON that follows belongs to the join after it.
      {"SELECT e.id, d.dname, l.city FROM emp e JOIN dept d JOIN loc l ON l.dept = e.dept AND d.id = l.dept"},
      {"SELECT e.id, d.dname, l.city FROM emp e CROSS JOIN dept d JOIN loc l ON l.dept = d.id WHERE e.id < 4"},
      {"SELECT e.id, l.city, d.dname FROM emp e JOIN loc l JOIN dept d ON d.id = l.dept ON e.dept = l.dept "
       "JOIN emp m ON m.id = e.mgr",
       "SELECT e.id, l.city, d.dname FROM (emp e JOIN (loc l JOIN dept d ON d.id = l.dept) "
       "ON e.dept = l.dept) JOIN emp m ON m.id = e.mgr"},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  ExpectUnchanged();
}

TEST_P(JoinTest, AnInnerJoinKeysOnWhatItsInputsCouldNotPlace) {
  // An ON condition naming a table outside its own join goes up to the
  // inner join above, which keys on it: no join of the plan is a cross
  // product.
  struct Keyed {
    Case sql;
    std::vector<std::size_t> keys;
  };
  const std::vector<Keyed> cases = {
      {{"SELECT e.id, d.dname, l.city FROM (emp e JOIN dept d ON e.dept = d.id AND d.id = l.dept) JOIN loc l"},
       {1, 1}},
      {{"SELECT e.id, d.dname, l.city FROM emp e JOIN (dept d JOIN loc l ON d.id = l.dept AND e.dept = d.id)",
        "SELECT e.id, d.dname, l.city FROM emp e JOIN (dept d JOIN loc l ON d.id = l.dept) ON e.dept = d.id"},
       {1, 1}},
      // With an ON of its own that holds no key.
      {{"SELECT e.id, d.dname, l.city FROM emp e JOIN (dept d JOIN loc l ON d.id = l.dept AND e.dept = d.id) "
        "ON e.salary > 1000",
        "SELECT e.id, d.dname, l.city FROM emp e JOIN dept d ON e.dept = d.id JOIN loc l ON d.id = l.dept "
        "WHERE e.salary > 1000"},
       {1, 1}},
      // Up two levels.
      {{"SELECT a.id, b.id, c.id FROM emp a JOIN (emp b JOIN (emp c JOIN dept d ON c.dept = d.id "
        "AND a.mgr = b.id AND b.mgr = c.id))",
        "SELECT a.id, b.id, c.id FROM emp a JOIN emp b ON a.mgr = b.id JOIN emp c ON b.mgr = c.id "
        "JOIN dept d ON c.dept = d.id"},
       {1, 1, 1}},
  };
  for (const Keyed& c : cases) {
    SCOPED_TRACE(c.sql.ours);
    ExpectAsSqlite(c.sql.ours, c.sql.sqlite, false);
    EXPECT_EQ(JoinKeys(c.sql.ours), c.keys);
  }
  ExpectUnchanged();
}

TEST_P(JoinTest, BadJoinsRaiseTheirErrors) {
  struct Bad {
    std::string sql;
    int code;
  };
  const std::vector<Bad> cases = {
      {"SELECT e.id FROM emp e JOIN dept d ON e.nosuch = d.id", ORVErConditionJOINNotApplicable},
      {"SELECT e.id FROM emp e JOIN dept d USING (nosuch)", ORVErInvalidFieldJoinOperation},
      {"SELECT e.id FROM emp e JOIN dept d USING id", ORVErTokenExpectedInParseNamedColumnsJoin},
      {"SELECT e.id FROM emp e LEFT dept d ON e.dept = d.id", ORVErKeywordExpectedAfterLeft},
      {"SELECT e.id FROM emp e LEFT OUTER WHERE e.id = 1", ORVErTokenExpectedInParseJoin},
      {"SELECT e.id FROM emp e JOIN", ORVErUnexpectedEndSQLCommandFoundInGetNextToken},
      {"SELECT e.id FROM emp e JOIN nosuch n ON e.id = n.id", ORVErOpeningTable},
      {"SELECT e.id FROM emp e, emp f WHERE id = mgr", ORVErAmbiguousFirstFieldInJoinCondition},
      {"SELECT e.id FROM emp e, dept d WHERE e.nosuch = d.id", ORVErSearchConditionNotApplicable},
      // Only an inner join takes what its input's ON could not place.
      {"SELECT e.id FROM emp e LEFT JOIN (dept d JOIN loc l ON d.id = l.dept AND e.dept = d.id) ON 1 = 1",
       ORVErConditionJOINNotApplicable},
      {"SELECT e.id FROM emp e JOIN (dept d JOIN loc l ON d.id = l.dept AND e.nosuch = d.id)",
       ORVErConditionJOINNotApplicable},
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.id ON e.id = d.id", ORVErEndSQLCommandExpected},
      {"SELECT e.id FROM emp e JOIN dept d JOIN loc l ON d.id = l.dept ON",
       ORVErUnexpectedEndSQLCommandFoundInParseForBooleanExpression},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << message;
  }
  ExpectUnchanged();
}

TEST_P(JoinTest, CommaJoinsGiveWhatSqliteGivesInEveryFromOrder) {
  // Six tables of 8 rows, four integer columns each (a1..d1 of t1), values
  // from a pool of five and a few nulls, one column indexed; seeded
  // statements of 2 to 6 tables linked by column equalities (some left
  // unlinked, crossed), filtered by constants, IN lists and ranges, each
  // run in its FROM order, reversed and shuffled.
  std::mt19937 rng(9106);
  const char* pool[] = {"3", "5", "8", "13", "21"};
  auto column = [](int t, int c) { return std::string(1, static_cast<char>('a' + c)) + std::to_string(t); };
  for (int t = 1; t <= 6; ++t) {
    Rows rows;
    for (int r = 0; r < 8; ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < 4; ++c) row.push_back(rng() % 13 == 0 ? "" : pool[rng() % 5]);
      rows.push_back(row);
    }
    std::vector<BothColumn> columns;
    std::vector<std::string> names;
    for (int c = 0; c < 4; ++c) names.push_back(column(t, c));
    for (const std::string& name : names) columns.push_back({name.c_str(), ftInteger});
    MakeInBoth("t" + std::to_string(t), columns, rows, GetParam() ? names[static_cast<size_t>(t % 4)] : "");
  }
  for (int statement = 0; statement < 40; ++statement) {
    const int k = 2 + static_cast<int>(rng() % 5);
    std::vector<int> tables = {1, 2, 3, 4, 5, 6};
    std::shuffle(tables.begin(), tables.end(), rng);
    tables.resize(static_cast<size_t>(k));
    auto any = [&](int t) { return column(t, static_cast<int>(rng() % 4)); };
    std::vector<std::string> terms;
    for (int i = 1; i < k; ++i)
      if (rng() % 4 != 0) terms.push_back(any(tables[static_cast<size_t>(i)]) + " = " + any(tables[rng() % i]));
    for (int t : tables) {
      const std::string value = pool[rng() % 5];
      switch (rng() % 5) {
        case 0: terms.push_back(any(t) + " = " + value); break;
        case 1: terms.push_back(value + " = " + any(t)); break;
        case 2: terms.push_back(any(t) + " IN (" + value + ", " + pool[rng() % 5] + ")"); break;
        case 3: terms.push_back(any(t) + " < " + value); break;
        default: break;
      }
    }
    // "*" over a few tables shows their columns in FROM order.
    const bool star = k <= 3 && rng() % 2 == 0;
    std::string select = "SELECT ";
    if (star) {
      select += "*";
    } else {
      for (int t : tables) select += (t == tables.front() ? "" : ", ") + any(t);
    }
    std::string where;
    for (const std::string& term : terms) where += (where.empty() ? " WHERE " : " AND ") + term;
    auto from = [&](const std::vector<int>& order) {
      std::string list;
      for (int t : order) list += (list.empty() ? " FROM t" : ", t") + std::to_string(t);
      return list;
    };
    std::vector<int> reversed(tables.rbegin(), tables.rend()), shuffled = tables;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const auto& order : {tables, reversed, shuffled}) {
      if (star) {
        // Each order's own "*" is sqlite3's for that order.
        ExpectAsSqlite(select + from(order) + where, "", false);
      } else {
        ExpectAsSqlite(select + from(order) + where, select + from(tables) + where, false);
      }
    }
  }
  // A joined element keeps its own order (an outer join's above all) and
  // moves as a whole.
  const std::vector<Case> cases = {
      {"SELECT a1, a2, b3 FROM t1 LEFT JOIN t2 ON a1 = a2, t3 WHERE b3 = 5 AND c3 = c1"},
      {"SELECT a1, a2, b3 FROM t3, t1 LEFT JOIN t2 ON a1 = a2 WHERE b3 = 5 AND c3 = c1"},
      {"SELECT a1, a2, b3 FROM t3, t2 RIGHT JOIN t1 ON a1 = a2 WHERE c3 IN (3, 8) AND c3 = b2"},
      {"SELECT a1, x.b2 FROM t1, (SELECT a2, b2 FROM t2 WHERE c2 < 13) x WHERE x.a2 = 8 AND b1 = x.b2"},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  ExpectUnchanged();
}

TEST_P(JoinTest, CommaJoinsStartAtTheirMostSelectiveTableAndFollowItsLinks) {
  MakeInBoth("p", {{"PA", ftInteger}, {"PB", ftInteger}}, {{"1", "2"}, {"2", "3"}, {"3", "4"}});
  MakeInBoth("q", {{"QA", ftInteger}, {"QB", ftInteger}}, {{"1", "2"}, {"2", "3"}, {"3", "4"}});
  MakeInBoth("r", {{"RA", ftInteger}, {"RB", ftInteger}}, {{"1", "2"}, {"2", "3"}, {"3", "4"}});
  MakeInBoth("s", {{"SA", ftInteger}, {"SB", ftInteger}}, {{"1", "2"}, {"2", "3"}, {"3", "4"}});
  MakeInBoth("v", {{"VA", ftInteger}, {"VB", ftInteger}}, {{"1", "2"}, {"2", "3"}, {"3", "4"}}, "VB");
  struct Plan {
    std::string sql;
    std::vector<std::string> order;
  };
  const std::vector<Plan> plans = {
      // An equality with a value beats an IN list, which beats a range.
      {"SELECT pa FROM p, q, r WHERE pa = qa AND qb = rb AND rb = 3", {"r", "q", "p"}},
      {"SELECT pa FROM p, q, r WHERE pa IN (1, 2) AND qa < 3 AND rb = 3 AND pa = qa AND qa = ra",
       {"r", "q", "p"}},
      {"SELECT pa FROM p, q, r WHERE pa < 3 AND qa IN (1, 2) AND pb = qb AND qb = rb", {"q", "p", "r"}},
      // Linked tables come before one nothing links, which is crossed last.
      {"SELECT pa FROM s, p, q, r WHERE pa = 1 AND pb = qb AND ra = qa", {"p", "q", "r", "s"}},
      // Without conditions of one table, the FROM order where links allow.
      {"SELECT pa FROM q, p, r WHERE pa = qa AND ra = pa", {"q", "p", "r"}},
      {"SELECT pa FROM q, s, r, p WHERE pa = qa AND ra = pa AND sa = ra", {"q", "p", "r", "s"}},
      // Of two linked tables alike, the one whose linked column leads an
      // index comes first; the FROM order where neither or both do.
      {"SELECT pa FROM p, q, v WHERE pa = 1 AND pb = qb AND vb = pb", {"p", "v", "q"}},
      {"SELECT pa FROM p, q, r WHERE pa = 1 AND pb = qb AND rb = pb", {"p", "q", "r"}},
      {"SELECT pa FROM p, q, v WHERE pa = 1 AND pa = qa AND va = pa", {"p", "q", "v"}},
  };
  for (const Plan& plan : plans) {
    SCOPED_TRACE(plan.sql);
    EXPECT_EQ(JoinedTables(plan.sql), plan.order);
    ExpectAsSqlite(plan.sql, "", false);
  }
}

TEST_P(JoinTest, CommaJoinsOfTablesSharingColumnNamesAnswerAsTheJoinsBuiltOneByOne) {
  // Four tables with the same column names, each linked to the next by
  // qualified columns, in every FROM order: the rows sqlite3 gives, and
  // the rows, column names and their order that the same statement gives
  // with a condition holding a subquery beside, which has each join look
  // its keys up as it is built. A condition naming a shared column
  // unqualified is refused alike both ways.
  for (int t = 1; t <= 4; ++t)
    MakeInBoth("c" + std::to_string(t), {{"ID", ftInteger}, {"K", ftInteger}, {"N", ftInteger}},
               {{std::to_string(t * 10), "0", "1"}, {std::to_string(t * 10 + 1), "1", "2"},
                {std::to_string(t * 10 + 2), "2", "0"}, {std::to_string(t * 10 + 3), "3", ""}},
               GetParam() ? "K" : "");
  std::vector<std::string> tables = {"c1", "c2", "c3", "c4"};
  auto outcome = [&](const std::string& sql, std::vector<std::string>& names, std::string& message) {
    Rows rows;
    const int code = CodeOf(
        [&] {
          auto q = Query(sql);
          q->Open();
          for (int i = 0; i < q->FieldCount(); ++i) names.push_back(q->Fields()[i]->FieldName());
          rows = query_test::ReadAll(*q);
        },
        &message);
    return std::make_pair(code, rows);
  };
  do {
    std::string from;
    for (const std::string& t : tables) from += (from.empty() ? "" : ", ") + t;
    for (const std::string& where :
         {std::string("c1.n = c2.k AND c3.k = c2.n AND c3.n = c4.k"), std::string("c1.n = c2.k AND c2.n = k")}) {
      const std::string sql = "SELECT * FROM " + from + " WHERE " + where;
      SCOPED_TRACE(sql);
      std::vector<std::string> names, slowNames;
      std::string message, slowMessage;
      const auto fast = outcome(sql, names, message);
      const auto slow = outcome(sql + " AND 0 < (SELECT COUNT(*) FROM c1)", slowNames, slowMessage);
      EXPECT_EQ(fast.first, slow.first);
      EXPECT_EQ(message, slowMessage);
      EXPECT_EQ(names, slowNames);
      EXPECT_EQ(fast.second, slow.second);
      if (fast.first == 0) ExpectAsSqlite(sql, "", false);
    }
  } while (std::next_permutation(tables.begin(), tables.end()));
}

TEST_P(JoinTest, CommaJoinsAnswerAlikeWhetherTheirTablesNameTheirColumnsApartOrNot) {
  // Tables whose columns are all named apart have their keys found once
  // for the whole FROM list, and the other WHERE conditions placed at once;
  // a column name they share (DUP) makes every join look its keys up and
  // each condition be asked at every operator. Each statement runs over
  // both: rows, column names, error codes and messages stay the same, and
  // so does the plan's filter at each operator.
  struct Outcome {
    int code = 0;
    std::string message;
    std::vector<std::string> names;
    Rows rows;
    std::vector<std::string> filters;
  };
  // Per operator, root first, inputs left before right: the table (or J
  // for a join) and the columns its filter reads, in their order.
  auto filters = [&](const std::string& sql) {
    std::vector<std::string> plan;
    CodeOf([&] {
      auto q = Query(sql);
      TORVLexer lexer(sql, nullptr, false);
      lexer.GetNextCommand();
      TORVSQLUnion select(&lexer, q.get());
      std::unique_ptr<TORVAO> root = select.BuildAOTree(q.get(), false, nullptr, nullptr, false);
      auto columns = [&](auto& self, const TORVExprNode* node, std::string& to) -> void {
        if (const auto* field = dynamic_cast<const TORVExprNodeField*>(node))
          to += " " + field->FTableName + "." + field->FFieldName;
        else if (!node->Children.empty())
          to += " (";
        for (const TORVExprNodePtr& child : node->Children) self(self, child.get(), to);
        if (!dynamic_cast<const TORVExprNodeField*>(node) && !node->Children.empty()) to += " )";
      };
      auto walk = [&](auto& self, TORVAO* ao) -> void {
        if (!ao) return;
        std::string entry = ao->FIsAOTable ? (ao->FTableAlias.empty() ? ao->FTableName : ao->FTableAlias)
                            : dynamic_cast<TORVAOJoin*>(ao) ? "J" : "op";
        if (ao->FilterExpr() && ao->FilterExpr()->FRootExprNode)
          columns(columns, ao->FilterExpr()->FRootExprNode.get(), entry);
        plan.push_back(entry);
        self(self, ao->LeftAO());
        self(self, ao->RightAO());
      };
      walk(walk, root.get());
    });
    return plan;
  };
  auto run = [&](const std::string& sql) {
    Outcome outcome;
    outcome.filters = filters(sql);
    outcome.code = CodeOf(
        [&] {
          auto q = Query(sql);
          q->Open();
          for (int i = 0; i < q->FieldCount(); ++i) outcome.names.push_back(q->Fields()[i]->FieldName());
          outcome.rows = query_test::ReadAll(*q);
        },
        &outcome.message);
    return outcome;
  };
  auto make = [&](bool shared) {
    for (const char* name : {"p", "q", "r"}) {
      TORVTable t;
      t.SetDatabaseName("shop");
      t.SetTableName(name);
      if (shared) t.DeleteTable();
      const std::string a = std::string(name) + "a", b = std::string(name) + "b";
      t.FieldDefs().Add(a, ftInteger, 0);
      t.FieldDefs().Add(b, ftInteger, 0);
      if (shared) t.FieldDefs().Add("dup", ftInteger, 0);
      if (GetParam()) t.IndexDefs().Add("BY" + UpperCase(b), b, 0);
      t.CreateTable();
      t.Open();
      for (int row = 0; row < 4; ++row) {
        const Variant a(row % 3), b = row == 3 ? Variant::Null() : Variant(row + 1), dup(7);
        t.AppendRecord(shared ? std::vector<Variant>{a, b, dup} : std::vector<Variant>{a, b});
      }
      t.Close();
    }
  };
  const std::vector<std::string> statements = {
      "SELECT pa, qb FROM p, q WHERE pa = qa",
      "SELECT x.pa, q.qb, r.rb FROM p x, q, r WHERE x.pa = q.qa AND R.RB = Q.QB AND qb > 1",
      "SELECT PA, rb FROM r, q, p WHERE pa = qa AND qa = ra AND ra = pa",
      "SELECT pa, pb, qa FROM p, q WHERE pa = pb AND qa IN (0, 2)",
      "SELECT qa, pa FROM q, p, r WHERE ra = pa",
      "SELECT pa FROM p x, q WHERE p.pa = qa",
      "SELECT pa FROM p, q WHERE pa = nosuch",
      "SELECT pa FROM p, q WHERE nosuch = qa AND pa = qa",
      "SELECT pa FROM p, q WHERE r.ra = qa",
      "SELECT pa, qa FROM p, q WHERE q.pa = qa",
      "SELECT pa, q.qa, r.qa FROM p, q, q r WHERE pa = q.qa AND pa = r.qa",
      "SELECT nosuch FROM p, q WHERE pa = qa",
      // Conditions that are no keys go to the table or join that first has
      // all their columns; a division by zero tells where each ran.
      "SELECT pa, qa, rb FROM p, q, r WHERE pa = qa AND 1 = 1 AND pb + qb > rb AND 6 / (pb - 1) > 0 AND qb < 4",
      "SELECT pa, rb FROM r, q, p WHERE 6 / (pb - qb + 1) > 0 AND ra = pa AND pa < 2 AND pb > pa",
      "SELECT pa FROM p, q WHERE 6 / (pb - 2) > 0 OR qa = 1",
      "SELECT pa FROM p, q, r WHERE pb < qb AND qb < rb AND nosuch > 0",
      "SELECT pa FROM p, q WHERE pa = qa AND qb IN (SELECT ra FROM r WHERE rb > pb)",
      "SELECT qa FROM p, q, r WHERE qa = ra AND 1 = 0",
      // Select-list names that are another column's, or an alias's.
      "SELECT pa AS qb, qb, QA AS x FROM p, q WHERE pa = qa",
      "SELECT pa + 1 AS qa, qa, r.rb FROM p, q, r WHERE pa = qa AND rb = qb ORDER BY qa",
      "SELECT x.pa, p.pb FROM p x, q WHERE x.pa = qa",
      // Select-list, ORDER BY and GROUP BY names looked up down a chain of
      // joins: qualified by the table's name or alias in any case, by the
      // wrong table, or an alias that is another column's name.
      "SELECT P.PA, Q.qb, x.RB FROM p, q, r x WHERE pa = qa AND qb = rb ORDER BY X.rb DESC, p.Pa",
      "SELECT q.pa FROM p, q, r WHERE pa = qa AND qa = ra",
      "SELECT pa FROM p, q, r x WHERE pa = qa AND qa = ra ORDER BY r.rb",
      "SELECT pa AS rb, rb FROM p, q, r WHERE pa = qa AND qb = rb ORDER BY rb",
      "SELECT pa AS zz, qb FROM p, q, r WHERE pa = qa AND qb = rb ORDER BY zz DESC, qb",
      "SELECT pa, COUNT(*) AS n, MAX(r.rb) AS m FROM p, q, r WHERE pa = qa AND qa = ra GROUP BY pa",
      "SELECT DISTINCT qb FROM r, q, p WHERE pa = qa AND pb > 0",
  };
  make(false);
  std::vector<Outcome> apart;
  for (const std::string& sql : statements) apart.push_back(run(sql));
  make(true);
  for (size_t i = 0; i < statements.size(); ++i) {
    SCOPED_TRACE(statements[i]);
    const Outcome shared = run(statements[i]);
    EXPECT_EQ(shared.code, apart[i].code);
    EXPECT_EQ(shared.message, apart[i].message);
    EXPECT_EQ(shared.names, apart[i].names);
    EXPECT_EQ(shared.rows, apart[i].rows);
    EXPECT_EQ(shared.filters, apart[i].filters);
  }
  // The statements that join give rows; the bad ones fail.
  EXPECT_EQ(apart[0].rows.size(), 6u);
  EXPECT_NE(apart[6].code, 0);
  EXPECT_NE(apart[11].code, 0);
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
