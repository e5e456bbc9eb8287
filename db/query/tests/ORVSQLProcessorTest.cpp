// SQL scripts through the query component on a small employee table: each
// SELECT compared with the same query in sqlite3 (a collation calling our
// string order, case-sensitive LIKE; bags unless ordered), with and without
// the table's indexes; this dialect's own answers; INTO, live results,
// parameters, transactions, locks and the errors of bad input.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainSessions.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLProcessor.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/data/Fields.h"
#include "platform/os/Clock.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;
using query_test::EmployeeTest;
using query_test::kEmp;
using query_test::ReadAll;
using query_test::Rows;
using query_test::Sorted;


struct SqlTest : EmployeeTest {
  ~SqlTest() override { os::SetClock(nullptr); }

  int Exec(const std::string& sql) { return CodeOf([&] { Query(sql)->ExecSQL(); }); }
};

TEST_P(SqlTest, SelectsGiveWhatSqliteGives) {
  struct Case {
    const char* ours;
    const char* sqlite;  // when it differs
    bool ordered;
  };
  const std::vector<Case> cases = {
      {"SELECT id, name FROM emp WHERE salary > 3000", "", false},
      {"SELECT id FROM emp WHERE dept = 10 AND salary BETWEEN 1000 AND 4000", "", false},
      {"SELECT id FROM emp WHERE dept IN (10, 30) OR mgr IS NULL", "", false},
      {"SELECT id FROM emp WHERE name LIKE 'a%'", "", false},
      {"SELECT id FROM emp WHERE name LIKE '%e_'", "", false},
      {"SELECT id FROM emp WHERE name LIKE 'b_b%'", "", false},
      {"SELECT id, salary * 2 + 1, salary / 7, -salary FROM emp WHERE salary IS NOT NULL", "", false},
      {"SELECT DISTINCT dept FROM emp", "", false},
      {"SELECT DISTINCT name FROM emp", "", false},
      {"SELECT id, name FROM emp ORDER BY salary DESC, id", "", true},
      {"SELECT TOP 3 id FROM emp ORDER BY id", "SELECT id FROM emp ORDER BY id LIMIT 3", true},
      {"SELECT TOP 3, 2 id FROM emp ORDER BY id", "SELECT id FROM emp ORDER BY id LIMIT 3 OFFSET 1", true},
      {"SELECT TOP 3, 2 id + 0 FROM emp ORDER BY 1", "SELECT id + 0 FROM emp ORDER BY 1 LIMIT 3 OFFSET 1", true},
      {"SELECT CASE WHEN salary > 3000 THEN 'hi' ELSE 'lo' END, COALESCE(mgr, 0) FROM emp WHERE salary IS NOT NULL",
       "", false},
      {"SELECT UPPER(name), LENGTH(name), SUBSTRING(name FROM 2 FOR 2), POSITION('a' IN name) FROM emp "
       "WHERE name IS NOT NULL",
       "SELECT upper(name), length(name), substr(name, 2, 2), instr(name, 'a') FROM emp WHERE name IS NOT NULL",
       false},
      {"SELECT id FROM emp WHERE salary = 2500.5", "", false},
      {"SELECT id FROM emp WHERE salary < 2500.5", "", false},
      // Below a constant on an indexed column: never a null.
      {"SELECT id FROM emp WHERE salary <= 3000", "", false},
      {"SELECT id FROM emp WHERE 3000 > salary AND salary >= 1200", "", false},
      {"SELECT id, salary FROM emp WHERE salary < 4000 ORDER BY salary, id", "", true},
      {"SELECT id FROM emp WHERE dept < 30 AND salary <= 2500 AND salary < 2500", "", false},
      // ORDER BY an alias and a column number; WHERE by an alias.
      {"SELECT id AS n, name FROM emp WHERE dept = 10 ORDER BY n DESC", "SELECT id, name FROM emp WHERE dept = 10 "
       "ORDER BY id DESC", true},
      {"SELECT name, id FROM emp ORDER BY 2 DESC", "", true},
      {"SELECT id, salary + 1 AS s FROM emp WHERE s > 3000", "SELECT id, salary + 1 FROM emp WHERE salary + 1 > 3000",
       false},
      // TOP with DISTINCT: the limit is taken after duplicates go.
      {"SELECT DISTINCT TOP 3 dept FROM emp ORDER BY dept",
       "SELECT DISTINCT dept FROM emp ORDER BY dept LIMIT 3", true},
      {"SELECT TOP 2 name FROM emp WHERE salary > 1000 ORDER BY name",
       "SELECT name FROM emp WHERE salary > 1000 ORDER BY name LIMIT 2", true},
      // Derived tables, with and without a qualifier, and nested.
      {"SELECT x.id FROM (SELECT id, salary FROM emp WHERE salary > 1000) x WHERE x.salary < 4000",
       "SELECT id FROM emp WHERE salary > 1000 AND salary < 4000", false},
      {"SELECT id FROM (SELECT id, dept FROM (SELECT * FROM emp WHERE dept = 20) a) b ORDER BY id",
       "SELECT id FROM emp WHERE dept = 20 ORDER BY id", true},
      {"SELECT * FROM emp", "", true},
      {"SELECT * FROM emp WHERE mgr = 1", "", false},
      {"SELECT e.* FROM emp e WHERE e.dept = 30", "SELECT * FROM emp WHERE dept = 30", false},
      {"(SELECT id FROM emp WHERE id < 3)", "SELECT id FROM emp WHERE id < 3", false},
  };
  for (const Case& c : cases) ExpectAsSqlite(c.ours, c.sqlite, c.ordered);
  EXPECT_TRUE(TempTables().empty());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
}

TEST_P(SqlTest, WideSelectListsReadEveryColumnUnderItsName) {
  // 300 columns: each name is found, repeated ones are renamed, through a
  // table, a computed list and a join.
  std::vector<query_test::BothColumn> columns;
  std::vector<std::string> names;
  for (int i = 1; i <= 300; ++i) names.push_back("C" + std::to_string(i));
  for (const std::string& name : names) columns.push_back({name.c_str(), ftInteger});
  Rows rows;
  for (int r = 0; r < 3; ++r) {
    rows.emplace_back();
    for (int i = 1; i <= 300; ++i) rows.back().push_back(i == 7 && r == 1 ? "" : std::to_string(r * 1000 + i));
  }
  MakeInBoth("wide", columns, rows);
  std::string reversed;
  for (int i = 300; i >= 1; --i) reversed += (i < 300 ? ", c" : "c") + std::to_string(i);
  ExpectAsSqlite("SELECT " + reversed + " FROM wide", "", false);
  ExpectAsSqlite("SELECT " + reversed + ", c1 + c2 FROM wide WHERE c3 > 3", "", false);
  ExpectAsSqlite("SELECT a.*, b.c300, b.c7 FROM wide a JOIN wide b ON a.c1 = b.c1", "", false);

  // Repeated names over a wide table and over a narrow one (whose few
  // names are compared one by one rather than hashed).
  for (const char* sql : {"SELECT c5, c9, C5, c5 AS x, c5, w.c9 FROM wide w",
                          "SELECT c5, c9, C5, c5 AS x, c5, w.c9 FROM (SELECT c5, c9 FROM wide) w"}) {
    SCOPED_TRACE(sql);
    auto q = Query(sql);
    q->Open();
    std::vector<std::string> shown;
    for (int i = 0; i < q->FieldCount(); ++i) shown.push_back(q->Fields()[i]->FieldName());
    EXPECT_EQ(shown, (std::vector<std::string>{"c5", "c9", "C5_1", "x", "c5_2", "c9_1"}));
  }
}

TEST_P(SqlTest, DialectAnswers) {
  // An empty literal is null; concatenation skips a null.
  EXPECT_EQ(Sorted(Select("SELECT id FROM emp WHERE name = ''")), Sorted(Lite("SELECT id FROM emp WHERE name IS NULL")));
  EXPECT_EQ(Select("SELECT 'a' || name FROM emp WHERE id = 6"), Rows{{"a"}});
  std::string message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT 7 / 0 FROM emp"); }, &message), ORVErDivisionError) << message;
  // Unaliased expressions are Expr{GUID}; a repeated column is named _1, _2.
  auto q = Query("SELECT salary * 2, id, id, id, name AS who FROM emp");
  q->Open();
  ASSERT_EQ(q->FieldCount(), 5);
  EXPECT_TRUE(std::regex_match(q->Fields()[0]->FieldName(), std::regex(R"(Expr\{[0-9A-F-]{36}\})")))
      << q->Fields()[0]->FieldName();
  EXPECT_TRUE(SameText(q->Fields()[1]->FieldName(), "id"));
  EXPECT_TRUE(SameText(q->Fields()[2]->FieldName(), "id_1"));
  EXPECT_TRUE(SameText(q->Fields()[3]->FieldName(), "id_2"));
  EXPECT_EQ(q->Fields()[4]->FieldName(), "who");
  EXPECT_EQ(ReadAll(*q).size(), kEmp.size());
  // Each unaliased expression has a name of its own, also in a statement
  // prepared again.
  std::set<std::string> names;
  for (int run = 0; run < 2; ++run) {
    auto two = Query("SELECT salary * 2, salary * 3 FROM emp");
    two->Open();
    ASSERT_EQ(two->FieldCount(), 2);
    for (int i = 0; i < 2; ++i) {
      const std::string name = two->Fields()[i]->FieldName();
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(Expr\{[0-9A-F-]{36}\})"))) << name;
      names.insert(name);
    }
  }
  EXPECT_EQ(names.size(), 4u);
}

TEST_P(SqlTest, BadStatementsRaiseTheirErrors) {
  struct Case {
    std::string sql;
    int code;
  };
  const std::string deep = "SELECT id FROM " + std::string(10000, '(') + "emp" + std::string(10000, ')');
  const std::vector<Case> cases = {
      {"   ", ORVErBlankSQLCommandInSQLProcessorParseNextCommand},
      {"-- nothing\n", ORVErBlankSQLCommandInSQLProcessorParseNextCommand},
      {"CREATE VIEW v", ORVErObjectTypeKeywordExpectedInParseNextCommandCreate},
      {"DROP", ORVErUnexpectedEndSQLCommandFoundInParseNextCommandDrop},
      {"ALTER", ORVErUnexpectedEndSQLCommandFoundInParseNextCommandAlter},
      {"GRANT x", ORVErParseNextCommandRollback},
      {"emp", ORVErSQLTokenExpectedInSQLProcessorParseNextCommand},
      {"SELECT * FROM emp a b", ORVErEndSQLCommandExpected},
      {"SELECT emp.id FROM emp x", ORVErInvalidTableNameReference},
      {"SELECT id FROM nosuch", ORVErOpeningTable},
      {"SELECT nosuch FROM emp", ORVErCannotFindFieldInLookUpResultFields},
      {"SELECT id FROM emp ORDER BY nosuch", ORVErColumnORDERClauseNotFound},
      {"SELECT id FROM emp ORDER BY 3", ORVErInvalidFieldNumberORDERClause},
      {"SELECT id FROM emp ORDER id", ORVErTokenExpectedInParseOrderByClause},
      {"SELECT id emp", ORVErTokenExpectedInParseFromClause},
      {"SELECT TOP x id FROM emp", ORVErTopRowCountExpected},
      {"SELECT id FROM emp WHERE name = 'abc", ORVErUnterminatedStringLine},
      {"SELECT id FROM emp HAVING id > 1", ORVErConditionNotApplicable},
      {"SELECT id INTO x FROM emp UNION SELECT id FROM emp", ORVErUNIONSubselectCannotContainCaluse},
      {"START", ORVErUnexpectedEndSQLCommandFoundInSQLStartTransactionParse},
      {"START WORK", ORVErParseTransaction},
      // Data-changing statements missing a keyword.
      {"INSERT emp (id) VALUES (1)", ORVErParseInto},
      {"UPDATE emp id = 1", ORVErParseSet},
      {"DELETE emp", ORVErTokenExpectedInParseFromClause},
      {deep, 30508},
      {"SELECT id FROM emp WHERE id = 1;" + std::string(5, ' ') + "SELECT nosuch FROM emp",
       ORVErCannotFindFieldInLookUpResultFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 80));
    std::string message;
    EXPECT_EQ(CodeOf([&] { Select(c.sql); }, &message), c.code) << message;
    EXPECT_TRUE(TempTables().empty());
  }
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
  EXPECT_EQ(CountOf("shop", "emp"), 12);
}

TEST_P(SqlTest, LargeInputEndsInAnswersNotCrashes) {
  // A 10 MB literal.
  EXPECT_TRUE(Select("SELECT id FROM emp WHERE name = '" + std::string(10 << 20, 'x') + "'").empty());
  // A script of 100,000 statements runs in order; the failing last one
  // reports its own error.
  std::string script;
  for (int i = 0; i < 50000; ++i) script += "START TRANSACTION; COMMIT;";
  auto q = Query(script);
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 0);
  EXPECT_EQ(Exec(script + " SELECT nosuch FROM emp"), 10305);
}

TEST_P(SqlTest, TransactionsThroughTheQueryDatabase) {
  auto appendRow = [&] {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("emp");
    t.Open();
    t.AppendRecord({Variant(13), Variant(std::string("zed")), Variant(10), Variant(100), Variant(1)});
  };
  db->Open();
  EXPECT_EQ(Exec("START TRANSACTION"), 0);
  EXPECT_TRUE(db->InTransaction());
  appendRow();
  EXPECT_EQ(Exec("ROLLBACK TO x"), 0);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(CountOf("shop", "emp"), 12);
  for (const char* commit : {"COMMIT", "COMMIT WORK", "COMMIT FLUSH", "COMMIT WORK FLUSH"}) {
    SCOPED_TRACE(commit);
    EXPECT_EQ(Exec(std::string("START TRANSACTION; ") + commit), 0);
    EXPECT_FALSE(db->InTransaction());
  }
  EXPECT_EQ(Exec("START TRANSACTION"), 0);
  appendRow();
  EXPECT_EQ(Exec("COMMIT FLUSH"), 0);
  EXPECT_EQ(CountOf("shop", "emp"), 13);
  // A failing statement leaves the effects of those before it.
  EXPECT_EQ(Exec("START TRANSACTION; SELECT nosuch FROM emp"), 10305);
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(Exec("ROLLBACK"), 0);
  // A second start is the database's error; the first one stays.
  EXPECT_EQ(Exec("START TRANSACTION"), 0);
  EXPECT_ANY_THROW(Query("START TRANSACTION")->ExecSQL());
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(Exec("ROLLBACK"), 0);
}

TEST_P(SqlTest, LiveAndReadOnlyResults) {
  const std::string sql = "SELECT * FROM emp WHERE salary > 2000";
  auto readOnly = Query(sql);
  readOnly->Open();
  auto live = Query(sql);
  live->SetRequestLive(true);
  live->Open();
  EXPECT_EQ(ReadAll(*live), ReadAll(*readOnly));
  EXPECT_TRUE(readOnly->ReadOnly());
  EXPECT_FALSE(live->ReadOnly());
  EXPECT_ANY_THROW(readOnly->Edit());
  live->First();
  live->Edit();
  live->FieldByName("SALARY")->SetAsInteger(9999);
  live->Post();
  readOnly->Close();
  live->Close();
  EXPECT_EQ(Select("SELECT id FROM emp WHERE salary = 9999").size(), 1u);
  // A live result in an order no index gives: the temporary index goes
  // with the result.
  {
    auto ordered = Query("SELECT id, name FROM emp WHERE id > 3 ORDER BY name DESC, id");
    ordered->SetRequestLive(true);
    ordered->Open();
    EXPECT_FALSE(ordered->ReadOnly());
    EXPECT_EQ(ReadAll(*ordered), Lite("SELECT id, name FROM emp WHERE id > 3 ORDER BY name DESC, id"));
  }
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
  // The whole table read as it stands is read-only as well: no change goes
  // through it, and the table is written as usual while it is open.
  {
    auto all = Query("SELECT * FROM emp");
    all->Open();
    EXPECT_TRUE(all->ReadOnly());
    EXPECT_ANY_THROW(all->Edit());
    EXPECT_ANY_THROW(all->Delete());
    EXPECT_ANY_THROW(all->Append());
    EXPECT_EQ(Exec("SELECT id INTO copy FROM emp"), 0);
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("emp");
    t.Open();
    t.First();
    t.Edit();
    t.FieldByName("NAME")->SetAsString("ann");
    t.Post();
  }
  EXPECT_EQ(Select("SELECT id FROM emp WHERE name = 'ann'"), (Rows{{"1"}}));
  EXPECT_EQ(CountOf("shop", "emp"), 12);
  // Computed columns and TOP give read-only results even when live is asked.
  for (const char* text : {"SELECT id + 1 FROM emp", "SELECT TOP 2 * FROM emp"}) {
    auto q = Query(text);
    q->SetRequestLive(true);
    q->Open();
    EXPECT_TRUE(q->ReadOnly()) << text;
  }
  // Refresh of a read-only result runs the query again.
  readOnly->Open();
  const size_t before = ReadAll(*readOnly).size();
  {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("emp");
    t.Open();
    t.AppendRecord({Variant(13), Variant(std::string("zed")), Variant(10), Variant(7000), Variant(1)});
  }
  readOnly->Refresh();
  EXPECT_EQ(ReadAll(*readOnly).size(), before + 1);
  readOnly->Close();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, APreparedLookupOpenedAgainGivesEachOpenItsOwnSnapshot) {
  // Opened again and again with new values, as a program looks rows up by
  // key: each open gives sqlite3's rows, a write made while a result is
  // open shows only in the next one, and nothing temporary is left.
  auto q = Query("SELECT * FROM emp WHERE id = :ID");
  q->Prepare();
  for (int id : {1, 5, 12, 99, 5}) {
    q->ParamByName("ID").SetAsInteger(id);
    q->Open();
    EXPECT_TRUE(q->ReadOnly());
    EXPECT_EQ(ReadAll(*q), Lite("SELECT * FROM emp WHERE id = " + std::to_string(id))) << id;
    q->Close();
  }
  q->ParamByName("ID").SetAsInteger(3);
  q->Open();
  const Rows before = ReadAll(*q);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(Exec("UPDATE emp SET salary = salary + 1 WHERE id = 3"), 0);
  EXPECT_EQ(ReadAll(*q), before);
  q->Close();
  q->Open();
  const Rows after = ReadAll(*q);
  q->Close();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
  q->UnPrepare();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, APreparedLookupSeesWhatChangedBetweenItsOpens) {
  // What a prepared query keeps from one open to the next must not outlive
  // what it was made from: each open answers as a fresh query would.
  auto q = Query("SELECT * FROM emp WHERE id = :ID");
  q->Prepare();
  auto lookup = [&](int id) {
    q->ParamByName("ID").SetAsInteger(id);
    q->Open();
    Rows rows = ReadAll(*q);
    q->Close();
    return rows;
  };
  const Rows five = Lite("SELECT * FROM emp WHERE id = 5");
  ASSERT_EQ(lookup(5), five);
  ASSERT_EQ(lookup(7), Lite("SELECT * FROM emp WHERE id = 7"));

  // The table's rows rewritten, then emptied.
  EXPECT_EQ(Exec("UPDATE emp SET name = 'moved' WHERE id = 5"), 0);
  const Rows moved = lookup(5);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0][1], "moved");
  EXPECT_EQ(Exec("DELETE FROM emp"), 0);
  EXPECT_TRUE(lookup(5).empty());
  EXPECT_EQ(Exec("INSERT INTO emp (id, name) VALUES (5, 'back')"), 0);
  EXPECT_EQ(lookup(5), (Rows{{"5", "back", "NULL", "NULL", "NULL"}}));

  // The parameter's type changes: text where a number was.
  q->ParamByName("ID").SetAsString("5");
  q->Open();
  EXPECT_EQ(ReadAll(*q), (Rows{{"5", "back", "NULL", "NULL", "NULL"}}));
  q->Close();
  q->ParamByName("ID").Clear();
  q->Open();
  EXPECT_TRUE(ReadAll(*q).empty());
  q->Close();

  // The table's structure changes: a new column shows in the next open.
  EXPECT_EQ(Exec("ALTER TABLE emp ADD (bonus INTEGER)"), 0);
  q->ParamByName("ID").SetAsInteger(5);
  q->Open();
  EXPECT_EQ(q->FieldCount(), 6);
  EXPECT_EQ(ReadAll(*q), (Rows{{"5", "back", "NULL", "NULL", "NULL", "NULL"}}));
  q->Close();

  // The table dropped and made again under the same name.
  EXPECT_EQ(Exec("DROP TABLE emp"), 0);
  EXPECT_NE(CodeOf([&] { q->Open(); }), 0);
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(Exec("CREATE TABLE emp (id INTEGER, code CHAR(5))"), 0);
  EXPECT_EQ(Exec("INSERT INTO emp VALUES (5, 'five')"), 0);
  EXPECT_EQ(lookup(5), (Rows{{"5", "five"}}));

  // The database closed between two opens: the next open connects again.
  db->Close();
  EXPECT_EQ(lookup(5), (Rows{{"5", "five"}}));
  db->Close();
  db->Open();
  EXPECT_EQ(lookup(5), (Rows{{"5", "five"}}));
  q->UnPrepare();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, APreparedFilterRunAgainAnswersAsAFreshQuery) {
  // A prepared one-table filter opened again with new values (used twice,
  // compared every way, null) gives a fresh query's rows in its order, and
  // sqlite3's (where no value is null: "= NULL" is this dialect's IS NULL),
  // also after writes between opens, inside a transaction and over the
  // table made again alike.
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> values;  // per open, for :A and :B; "" is null
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM emp WHERE dept = :A", {{"10"}, {"20"}, {"99"}, {""}, {"30"}}},
      {"SELECT * FROM emp WHERE salary >= :A AND salary < :B", {{"1500", "3000"}, {"0", "9999"}, {"3000", "1500"}}},
      {"SELECT * FROM emp WHERE name = :A OR mgr = :B", {{"'bob'", "3"}, {"'zed'", "1"}, {"''", ""}}},
      {"SELECT * FROM emp WHERE NOT (dept = :A) AND dept IS NOT NULL AND mgr IS NOT NULL", {{"10"}, {"20"}}},
      {"SELECT * FROM emp WHERE dept = :A OR mgr = :A", {{"1"}, {"10"}, {"2"}}},
      {"SELECT * FROM emp WHERE id <= :A AND dept IS NULL OR id > :B", {{"4", "10"}, {"12", "12"}}},
  };
  auto inlined = [](std::string text, const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = i == 0 ? ":A" : ":B";
      const std::string value = values[i].empty() ? "NULL" : values[i];
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    }
    return text;
  };
  auto bind = [](TORVQuery& q, const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      TParam& p = q.ParamByName(i == 0 ? "A" : "B");
      if (values[i].empty())
        p.Clear();
      else if (values[i][0] == '\'')
        p.SetAsString(values[i].substr(1, values[i].size() - 2));
      else
        p.SetAsInteger(std::stoi(values[i]));
    }
  };
  auto both = [&](const std::string& sql) {
    EXPECT_EQ(Exec(sql), 0) << sql;
    Lite(sql);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = Query(c.text);
    q->Prepare();
    auto check = [&](const std::vector<std::string>& values, bool withLite = true) {
      SCOPED_TRACE(inlined(c.text, values));
      bind(*q, values);
      q->Open();
      const Rows rows = ReadAll(*q);
      EXPECT_EQ(q->RecordCount(), static_cast<int>(rows.size()));
      q->Close();
      EXPECT_EQ(rows, Select(inlined(c.text, values)));
      if (withLite && std::find(values.begin(), values.end(), "") == values.end()) {
        EXPECT_EQ(Sorted(rows), Sorted(Lite(inlined(c.text, values))));
      }
    };
    for (size_t i = 0; i < c.values.size(); ++i) {
      check(c.values[i]);
      if (i == 0) {
        both("UPDATE emp SET dept = 10, mgr = 1, name = 'bob' WHERE id = 12");
      } else if (i == 1) {
        both("INSERT INTO emp VALUES (13, 'zed', 20, 2500, 3)");
      }
    }
    db->StartTransaction();
    EXPECT_EQ(Exec("DELETE FROM emp WHERE id < 6"), 0);
    EXPECT_EQ(Exec("INSERT INTO emp VALUES (14, 'bob', 10, 1600, 2)"), 0);
    check(c.values.front(), false);
    db->Rollback();
    check(c.values.front());
    both("DELETE FROM emp WHERE id > 12");
    both("UPDATE emp SET dept = 20, mgr = 4, name = 'grace' WHERE id = 12");
    q->UnPrepare();
    EXPECT_TRUE(TempTables().empty());
  }
  // The table dropped and made again with the same columns and other rows.
  auto q = Query("SELECT * FROM emp WHERE dept = :A");
  q->Prepare();
  const Rows ten = Lite("SELECT * FROM emp WHERE dept = 10");
  bind(*q, {"10"});
  q->Open();
  EXPECT_EQ(Sorted(ReadAll(*q)), Sorted(ten));
  q->Close();
  EXPECT_EQ(Exec("DROP TABLE emp"), 0);
  query_test::CreateEmp("shop", GetParam());
  EXPECT_EQ(Exec("DELETE FROM emp WHERE id > 3"), 0);
  q->Open();
  EXPECT_EQ(ReadAll(*q), Select("SELECT * FROM emp WHERE dept = 10"));
  EXPECT_EQ(Sorted(ReadAll(*q)), Sorted(Lite("SELECT * FROM emp WHERE dept = 10 AND id <= 3")));
  q->Close();
  q->UnPrepare();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, APreparedLookupOfSomeColumnsIsRunAgainWithoutPlanning) {
  // A prepared lookup that names its columns (in another order than the
  // table's, under an alias, swapped names, qualified, all of them by
  // "t.*") is answered again without planning, and each open shows a
  // fresh query's columns and rows; one column shown twice is planned at
  // each open and answers alike. A column it names dropped fails it as a
  // fresh query.
  const std::vector<std::pair<std::string, bool>> texts = {
      {"SELECT name, id FROM emp WHERE id = :A", true},
      {"SELECT salary AS pay, e.name, dept FROM emp e WHERE dept = :A", true},
      {"SELECT emp.* FROM emp WHERE id = :A", true},
      {"SELECT mgr FROM emp WHERE mgr = :A", true},
      {"SELECT name AS id, id AS name FROM emp WHERE id = :A", true},
      {"SELECT id, name, id AS again FROM emp WHERE id = :A OR mgr = :A", false},
  };
  auto shown = [](TORVQuery& q) {
    std::vector<std::string> all;
    for (int i = 0; i < q.FieldCount(); ++i) {
      const TField& f = *q.Fields()[i];
      all.push_back(f.FieldName() + " " + std::to_string(f.DataType()) + " " + std::to_string(f.Size()));
    }
    return all;
  };
  for (const auto& [text, repeats] : texts) {
    SCOPED_TRACE(text);
    auto q = Query(text);
    q->Prepare();
    bool first = true;
    for (int value : {1, 5, 3, 99, 1}) {
      q->ParamByName("A").SetAsInteger(value);
      q->Open();
      const Rows rows = ReadAll(*q);
      const std::vector<std::string> columns = shown(*q);
      const bool kept = q->StmtHandle()->FAnsweredBy != 0;
      q->Close();
      std::string inlined = text;
      for (std::size_t at; (at = inlined.find(":A")) != std::string::npos;)
        inlined.replace(at, 2, std::to_string(value));
      auto fresh = Query(inlined);
      fresh->Open();
      EXPECT_EQ(columns, shown(*fresh)) << value;
      EXPECT_EQ(rows, ReadAll(*fresh)) << value;
      EXPECT_EQ(Sorted(rows), Sorted(Lite(inlined))) << value;
      EXPECT_EQ(kept, repeats && !first) << value;
      first = false;
    }
    q->UnPrepare();
  }
  auto q = Query("SELECT name, mgr FROM emp WHERE id = :A");
  q->Prepare();
  q->ParamByName("A").SetAsInteger(5);
  q->Open();
  q->Close();
  EXPECT_EQ(Exec("ALTER TABLE emp DROP (mgr)"), 0);
  const int fresh = CodeOf([&] { Select("SELECT name, mgr FROM emp WHERE id = 5"); });
  EXPECT_NE(fresh, 0);
  EXPECT_EQ(CodeOf([&] { q->Open(); }), fresh);
  EXPECT_FALSE(q->Active());
  q->UnPrepare();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, APreparedKeyLookupOnATextIndexAnswersAsAFreshQuery) {
  // A lookup of one indexed text column, run again with new values, finds
  // its rows through the index where the index answers the comparison, and
  // answers as a fresh query in every case: repeated keys in the table's
  // order, keys of another case under a case-sensitive and a
  // case-insensitive index, a value longer than the column (its first six
  // characters a row's whole value: a key cut to the column's width finds
  // that row), no row, null.
  for (const char* index : {"code", "code NOCASE"}) {
    SCOPED_TRACE(index);
    Exec("DROP TABLE codes");
    ASSERT_EQ(Exec("CREATE TABLE codes (id INTEGER, code VARCHAR(6), INDEX bycode (" + std::string(index) + "))"), 0);
    for (const char* row :
         {"(1, 'abc')", "(2, 'ABC')", "(3, 'abd')", "(4, NULL)", "(5, 'abc')", "(6, 'Abc')", "(7, 'abcdef')"})
      ASSERT_EQ(Exec(std::string("INSERT INTO codes VALUES ") + row), 0);
    auto q = Query("SELECT id, code FROM codes WHERE code = :C");
    q->Prepare();
    for (const char* value : {"abc", "ABC", "aBc", "abd", "abcdefgh", "zz", "", "abc"}) {
      SCOPED_TRACE(value);
      if (*value)
        q->ParamByName("C").SetAsString(value);
      else
        q->ParamByName("C").Clear();
      q->Open();
      const Rows rows = ReadAll(*q);
      q->Close();
      const std::string inlined = *value ? "'" + std::string(value) + "'" : "NULL";
      EXPECT_EQ(rows, Select("SELECT id, code FROM codes WHERE code = " + inlined));
      if (std::string(value) == "abcdefgh") {
        EXPECT_TRUE(rows.empty());
      }
    }
    q->UnPrepare();
  }
}

TEST_P(SqlTest, APreparedLookupMeetsATableHeldExclusivelyAsAFreshQueryDoes) {
  // Run again while another dataset holds the table exclusively, a
  // prepared lookup answers (rows or error) as a fresh query does, and
  // afterwards as before.
  auto q = Query("SELECT * FROM emp WHERE id = :ID");
  q->Prepare();
  Rows rows;
  auto lookup = [&] {
    rows.clear();
    return CodeOf([&] {
      q->ParamByName("ID").SetAsInteger(5);
      q->Open();
      rows = ReadAll(*q);
      q->Close();
    });
  };
  const Rows five = Lite("SELECT * FROM emp WHERE id = 5");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(lookup(), 0);
    ASSERT_EQ(rows, five);
  }
  {
    TORVTable held;
    held.SetDatabaseName("shop");
    held.SetTableName("emp");
    held.SetExclusive(true);
    held.Open();
    Rows fresh;
    const int code = CodeOf([&] { fresh = Select("SELECT * FROM emp WHERE id = 5"); });
    EXPECT_EQ(lookup(), code);
    EXPECT_EQ(rows, fresh);
  }
  EXPECT_EQ(lookup(), 0);
  EXPECT_EQ(rows, five);
  q->UnPrepare();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, APreparedLookupStandsInNoOtherConnectionsWay) {
  // Between its opens a prepared lookup keeps its table open for the next
  // one. Another connection to the file writes, holds exclusively, empties,
  // alters, renames and drops the table as if nothing held it, a close of
  // the lookup's own database leaves the table free, and each open of the
  // lookup answers as a fresh query does.
  TORVDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(file);
  other.FSilentMode = true;
  other.Open();
  auto inOther = [&](const std::string& sql) {
    TORVQuery o;
    o.SetDatabaseName("other");
    o.SQL().SetText(sql);
    return CodeOf([&] { o.ExecSQL(); });
  };
  auto onOtherTable = [&](const std::string& name, auto&& act) {
    TORVTable t;
    t.SetDatabaseName("other");
    t.SetTableName(name);
    return CodeOf([&] { act(t); });
  };
  auto q = Query("SELECT * FROM emp WHERE id = :ID");
  q->Prepare();
  Rows rows;
  auto lookup = [&](int id) {
    rows.clear();
    return CodeOf([&] {
      q->ParamByName("ID").SetAsInteger(id);
      q->Open();
      rows = ReadAll(*q);
      q->Close();
    });
  };
  auto fresh = [&](int id) {
    Rows fresh;
    std::string message;
    const int code = CodeOf([&] { fresh = Select("SELECT * FROM emp WHERE id = " + std::to_string(id)); }, &message);
    EXPECT_EQ(lookup(id), code) << id << " " << message;
    EXPECT_EQ(rows, fresh) << id;
  };
  for (int id : {5, 7, 5}) {
    ASSERT_EQ(lookup(id), 0);
    ASSERT_EQ(rows, Lite("SELECT * FROM emp WHERE id = " + std::to_string(id)));
  }
  // A run repeated without planning shows the columns a fresh query shows.
  auto columns = [](TORVQuery& query) {
    std::vector<std::string> all;
    for (int i = 0; i < query.FieldCount(); ++i) {
      const TField& f = *query.Fields()[i];
      all.push_back(f.FieldName() + " " + std::to_string(f.DataType()) + " " + std::to_string(f.Size()));
    }
    return all;
  };
  q->Open();
  auto plain = Query("SELECT * FROM emp WHERE id = 7");
  plain->Open();
  EXPECT_EQ(columns(*q), columns(*plain));
  EXPECT_EQ(q->FieldCount(), 5);
  q->Close();

  EXPECT_EQ(inOther("UPDATE emp SET name = 'moved' WHERE id = 5"), 0);
  fresh(5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "moved");
  EXPECT_EQ(inOther("DELETE FROM emp WHERE id = 7"), 0);
  EXPECT_EQ(inOther("INSERT INTO emp (id, name) VALUES (13, 'new')"), 0);
  fresh(7);
  fresh(13);
  EXPECT_EQ(rows.size(), 1u);

  // Held exclusively by the other connection: its open succeeds; the
  // lookup answers as a fresh query does meanwhile, and as before after.
  EXPECT_EQ(onOtherTable("emp", [&](TORVTable& t) {
              t.SetExclusive(true);
              t.Open();
              fresh(5);
              t.Close();
            }),
            0);
  fresh(5);
  EXPECT_EQ(onOtherTable("emp", [](TORVTable& t) { t.EmptyTable(); }), 0);
  fresh(5);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(inOther("INSERT INTO emp (id, name) VALUES (5, 'again')"), 0);
  fresh(5);
  EXPECT_EQ(inOther("ALTER TABLE emp ADD (bonus INTEGER)"), 0);
  fresh(5);
  EXPECT_EQ(rows, (Rows{{"5", "again", "NULL", "NULL", "NULL", "NULL"}}));

  // Renamed away, a table of other columns made under the name, dropped.
  EXPECT_EQ(onOtherTable("emp", [](TORVTable& t) { t.RenameTable("staff"); }), 0);
  fresh(5);
  EXPECT_NE(lookup(5), 0);
  EXPECT_EQ(inOther("CREATE TABLE emp (id INTEGER, code CHAR(5))"), 0);
  EXPECT_EQ(inOther("INSERT INTO emp VALUES (5, 'five')"), 0);
  fresh(5);
  EXPECT_EQ(rows, (Rows{{"5", "five"}}));
  EXPECT_EQ(inOther("DROP TABLE emp"), 0);
  fresh(5);
  EXPECT_EQ(inOther("CREATE TABLE emp (id INTEGER, code CHAR(5))"), 0);
  EXPECT_EQ(inOther("INSERT INTO emp VALUES (5, 'cinq')"), 0);
  fresh(5);
  EXPECT_EQ(rows, (Rows{{"5", "cinq"}}));

  // The lookup's database closed while the other stays open: the table is
  // free at once; opened again, the lookup connects again.
  db->Close();
  EXPECT_EQ(onOtherTable("emp", [](TORVTable& t) {
              t.SetExclusive(true);
              t.Open();
            }),
            0);
  db->Open();
  fresh(5);
  q->UnPrepare();
  EXPECT_EQ(onOtherTable("emp", [](TORVTable& t) { t.DeleteTable(); }), 0);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, AnIndexedEqualityGivesTheRowsOfAScanInTheirOrder) {
  // One key's rows are taken from the index, a filter on a computed value
  // walks the table: both give sqlite3's rows, in the same order, also
  // where freed slots put new rows before older ones.
  EXPECT_EQ(Exec("DELETE FROM emp WHERE id IN (2, 3, 9)"), 0);
  EXPECT_EQ(Exec("INSERT INTO emp VALUES (13, 'ivy', 20, 1500, 1)"), 0);
  EXPECT_EQ(Exec("INSERT INTO emp VALUES (14, 'jo', 10, 2500, 1)"), 0);
  Lite("DELETE FROM emp WHERE id IN (2, 3, 9)");
  Lite("INSERT INTO emp VALUES (13, 'ivy', 20, 1500, 1)");
  Lite("INSERT INTO emp VALUES (14, 'jo', 10, 2500, 1)");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dept = 20", "dept + 0 = 20"},
      {"dept = 10 AND salary > 1300", "dept + 0 = 10 AND salary + 0 > 1300"},
      {"salary = 1500 AND name = 'bob'", "salary + 0 = 1500 AND name = 'bob'"},
      {"dept = 99", "dept + 0 = 99"},
      {"dept = 20 AND id > 5", "dept + 0 = 20 AND id > 5"},
  };
  for (const auto& [indexed, scanned] : cases) {
    SCOPED_TRACE(indexed);
    const Rows rows = Select("SELECT * FROM emp WHERE " + indexed);
    EXPECT_EQ(rows, Select("SELECT * FROM emp WHERE " + scanned));
    EXPECT_EQ(Sorted(rows), Sorted(Lite("SELECT * FROM emp WHERE " + indexed)));
  }
  // A key of more records than the index hands out directly, and one of
  // fewer, between each other's records, after changes.
  Rows many;
  for (int i = 0; i < 300; ++i) many.push_back({std::to_string(i), i % 10 == 9 ? "2" : "1"});
  MakeInBoth("many", {{"ID", ftInteger}, {"K", ftInteger}}, many, "K");
  for (const char* change : {"DELETE FROM many WHERE id < 10", "INSERT INTO many VALUES (1000, 1)",
                             "INSERT INTO many VALUES (1001, 2)"}) {
    EXPECT_EQ(Exec(change), 0);
    Lite(change);
  }
  for (const char* key : {"1", "2"}) {
    const Rows rows = Select(std::string("SELECT * FROM many WHERE k = ") + key);
    EXPECT_EQ(rows, Select(std::string("SELECT * FROM many WHERE k + 0 = ") + key));
    EXPECT_EQ(Sorted(rows), Sorted(Lite(std::string("SELECT * FROM many WHERE k = ") + key)));
  }
  // The same key through a parameter, opened again after a change.
  auto q = Query("SELECT id FROM emp WHERE dept = :D");
  q->Prepare();
  q->ParamByName("D").SetAsInteger(20);
  q->Open();
  const Rows before = ReadAll(*q);
  q->Close();
  EXPECT_EQ(Exec("UPDATE emp SET dept = 20 WHERE id = 1"), 0);
  q->Open();
  const Rows after = ReadAll(*q);
  q->Close();
  q->UnPrepare();
  EXPECT_EQ(Sorted(before), Sorted(Lite("SELECT id FROM emp WHERE dept = 20")));
  Lite("UPDATE emp SET dept = 20 WHERE id = 1");
  EXPECT_EQ(Sorted(after), Sorted(Lite("SELECT id FROM emp WHERE dept = 20")));
}

TEST_P(SqlTest, IntoTablesOfThisOtherAndTheMemoryDatabase) {
  // Another database file, named in the statement and through a parameter.
  const std::string other = dir / "other.orv";
  {
    TORVDatabase o;
    o.SetDatabaseName("other");
    o.SetDatabaseFileName(other);
    o.CreateDatabase();
  }
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    auto q = Query("SELECT id, name INTO \"" + other + "\".rich FROM emp WHERE salary > 2000");
    q->SetRequestLive(live);
    q->ExecSQL();
    TORVDatabase o;
    o.SetDatabaseName("other");
    o.SetDatabaseFileName(other);
    o.Open();
    TORVTable t;
    t.SetDatabaseName("other");
    t.SetTableName("rich");
    t.Open();
    EXPECT_EQ(Sorted(ReadAll(t)), Sorted(Lite("SELECT id, name FROM emp WHERE salary > 2000")));
    t.Close();
    o.Close();
    EXPECT_FALSE(TORVTable().Exists());
    TORVTable own;
    own.SetDatabaseName("shop");
    own.SetTableName("rich");
    EXPECT_FALSE(own.Exists()) << "nothing goes into the query's own database";
  }
  // The query's own database, replacing an earlier table of that name.
  EXPECT_EQ(Exec("SELECT id INTO copy FROM emp WHERE dept = 10"), 0);
  EXPECT_EQ(Exec("SELECT DISTINCT dept INTO copy FROM emp WHERE dept IS NOT NULL"), 0);
  EXPECT_EQ(CountOf("shop", "copy"), 4);
  // MEMORY, with IMMEDIATE as well.
  EXPECT_EQ(Exec("SELECT id, salary * 2 AS twice INTO MEMORY m FROM emp WHERE salary > 3000"), 0);
  EXPECT_EQ(Sorted(Select("SELECT id, twice FROM MEMORY m")),
            Sorted(Lite("SELECT id, salary * 2 FROM emp WHERE salary > 3000")));
  EXPECT_EQ(Exec("SELECT name INTO MEMORY IMMEDIATE n FROM emp WHERE id < 4"), 0);
  EXPECT_EQ(Select("SELECT * FROM MEMORY n ORDER BY name"), (Rows{{"alice"}, {"bob"}, {"carol"}}));
  // Reading a table of another file through a parameter's "file".table.
  auto q = Query("SELECT id FROM :src WHERE id < 4");
  q->ParamByName("src").SetAsString("\"" + other + "\".rich");
  q->Open();
  EXPECT_EQ(Sorted(ReadAll(*q)), Sorted(Lite("SELECT id FROM emp WHERE salary > 2000 AND id < 4")));
  q->Close();
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, IntoMemoryReplacesAnEarlierTableOnlyWhenComplete) {
  auto memoryTables = [] {
    TStringList list;
    ORVDefaultSession()->GetTableNames("MEMORY", list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(UpperCase(list.Strings(i)));
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(Exec("SELECT * INTO MEMORY m FROM emp WHERE dept = 20"), 0);
  EXPECT_EQ(Exec("SELECT * INTO MEMORY m FROM emp WHERE dept = 10"), 0);
  auto q = Query("SELECT * FROM MEMORY m");
  q->Open();
  ASSERT_EQ(q->FieldCount(), 5);
  EXPECT_EQ(q->Fields()[3]->FieldName(), "SALARY");
  EXPECT_EQ(Sorted(ReadAll(*q)), Sorted(Lite("SELECT * FROM emp WHERE dept = 10")));
  q->Close();
  const std::vector<std::string> before = memoryTables();
  // Division by zero at the row with salary 1500, halfway through.
  EXPECT_EQ(Exec("SELECT * INTO MEMORY m FROM emp WHERE 10 / (salary - 1500) <> 7"), 30128);
  EXPECT_EQ(Sorted(Select("SELECT * FROM MEMORY m")), Sorted(Lite("SELECT * FROM emp WHERE dept = 10")));
  EXPECT_EQ(memoryTables(), before);
}

TEST_P(SqlTest, IntoATableAnotherProcessHoldsChangesNothing) {
  EXPECT_EQ(Exec("SELECT id INTO copy FROM emp WHERE dept = 10"), 0);
  db->Close();
  const std::string before = kv58test::ReadFile(file);
  {
    query_test::HeldByChild holder([&] {
      auto* other = new TORVDatabase();
      other->SetDatabaseName("held");
      other->SetDatabaseFileName(file);
      other->SetExclusive(true);
      other->Open();
    });
    ASSERT_TRUE(holder.Held());
    EXPECT_NE(Exec("SELECT id INTO copy FROM emp"), 0);
  }
  EXPECT_EQ(kv58test::ReadFile(file), before);
  EXPECT_EQ(CountOf("shop", "copy"), 4);
}

TEST_P(SqlTest, ASelectWaitsForAWriteLockThenGivesUp) {
  // Table locks work between processes sharing the file.
  db->Close();
  db->SetMultiUser(true);
  query_test::HeldByChild holder(query_test::HoldTableInOtherProcess(file, "emp", ltRW));
  ASSERT_TRUE(holder.Held());
  os::FakeClock clock;
  os::SetClock(&clock);
  std::string message;
  EXPECT_EQ(CodeOf([&] { Select("SELECT id FROM emp"); }, &message), ORVErTableLockedInOpenWaitingForLocks) << message;
  EXPECT_GE(clock.SleptMs(), 900 * 100);
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(SqlTest, ParametersAndRowsAffected) {
  // Parameters from the text; a colon between double quotes is none.
  auto q = Query("SELECT id FROM emp WHERE name = :who OR name = \":\" OR id = :n OR mgr = :who");
  EXPECT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->Params()[0].Name, "who");
  EXPECT_EQ(q->Params()[1].Name, "n");
  EXPECT_NE(q->Text().find("\":\""), std::string::npos) << q->Text();
  // A name used twice binds one value.
  q->ParamByName("who").SetAsString("bob");
  q->ParamByName("n").SetAsInteger(1);
  q->Open();
  EXPECT_EQ(Sorted(ReadAll(*q)), (Rows{{"1"}, {"2"}, {"5"}}));
  q->Close();
  // The same text again changes nothing; other text closes an open query.
  q->Open();
  TStringList same;
  same.SetText(q->SQL().Text());
  q->SetQuery(same);
  EXPECT_TRUE(q->Active());
  q->SQL().SetText("SELECT id FROM emp WHERE id = :n");
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->ParamByName("n").AsInteger(), 1) << "values are kept by name";

  // Positional markers without ParamCheck, values set on the processor's
  // list through Params in order.
  auto p = std::make_unique<TORVQuery>();
  p->SetDatabaseName("shop");
  p->SetParamCheck(false);
  p->SQL().SetText("SELECT TOP ? id FROM emp WHERE dept = ? ORDER BY id");
  p->Params().AddParam("1").SetAsInteger(2);
  p->Params().AddParam("2").SetAsInteger(20);
  p->Open();
  EXPECT_EQ(ReadAll(*p), (Rows{{"2"}, {"6"}}));
  p->Close();

  // A wide memo reaches the engine as UTF-16 text.
  auto w = Query("SELECT id FROM emp WHERE name = :w");
  w->ParamByName("w").DataType = ftWideMemo;
  w->ParamByName("w").SetValue(Variant(std::u16string(u"grace")));
  w->Open();
  EXPECT_EQ(ReadAll(*w), Rows{{"12"}});
  w->Close();

  // Rows affected: -1 before a run, the script's sum after, kept after
  // UnPrepare.
  auto r = Query("START TRANSACTION; SELECT id FROM emp; COMMIT");
  EXPECT_EQ(r->RowsAffected(), -1);
  r->Prepare();
  EXPECT_EQ(r->RowsAffected(), -1);
  r->ExecSQL();
  EXPECT_EQ(r->RowsAffected(), 0);
  r->UnPrepare();
  EXPECT_EQ(r->RowsAffected(), 0);
  // Errors of the component itself.
  auto e = std::make_unique<TORVQuery>();
  e->SetDatabaseName("shop");
  EXPECT_EQ(CodeOf([&] { e->ExecSQL(); }), ORVErNoSQLStatementOrIndexBadRightLink);
  EXPECT_EQ(CodeOf([&] { e->Prepare(); }), ORVErNoSQLStatementAvailableInSetInnerPrepared);
  q->SQL().SetText("SELECT id FROM emp");
  q->Open();
  EXPECT_EQ(CodeOf([&] { q->Prepare(); }), ORVErCannotPerformOperationOpenDataset);
}

TEST_P(SqlTest, ExecuteStatementOfADataSetRunsOnItsDatabase) {
  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("emp");
  TParams params;
  params.CreateParam(ftInteger, "d", ptInput).SetAsInteger(20);
  EXPECT_EQ(t.PSExecuteStatement("SELECT * INTO twenty FROM emp WHERE dept = :d", &params), 0);
  EXPECT_EQ(CountOf("shop", "twenty"), 4);
}

TEST_P(SqlTest, DetailQueryFollowsItsMaster) {
  TORVTable master;
  master.SetDatabaseName("shop");
  master.SetTableName("emp");
  master.AddIndex("BYID", "ID", 0);
  master.SetDatabaseName("shop");
  master.SetTableName("emp");
  master.SetIndexFieldNames("ID");
  TDataSource source;
  source.SetDataSet(&master);
  auto detail = Query("SELECT id FROM emp WHERE mgr = :id");
  detail->SetDataSource(&source);
  master.Open();
  detail->Open();
  EXPECT_EQ(Sorted(ReadAll(*detail)), (Rows{{"12"}, {"2"}, {"3"}, {"7"}}));
  master.Next();  // id 2
  EXPECT_EQ(Sorted(ReadAll(*detail)), (Rows{{"5"}, {"6"}}));
  master.SetKey();
  master.FieldByName("ID")->SetAsInteger(3);
  EXPECT_EQ(Sorted(ReadAll(*detail)), (Rows{{"5"}, {"6"}})) << "no refresh while the master edits a key";
  master.GotoKey();
  EXPECT_EQ(Sorted(ReadAll(*detail)), (Rows{{"11"}, {"4"}}));
  TDataSource own;
  own.SetDataSet(detail.get());
  EXPECT_ANY_THROW(detail->SetDataSource(&own));
  detail->Close();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, SqlTest, ::testing::Bool());

TEST(SetORVVariantIntoField, ValuesByFieldType) {
  ORVMainInitialization();
  kv58test::TempDir dir;
  {
    TORVDatabase d;
    d.SetDatabaseName("v");
    d.SetDatabaseFileName(dir / "v.orv");
    d.CreateDatabase();
    TORVTable t;
    t.SetDatabaseName("v");
    t.SetTableName("t");
    t.FieldDefs().Add("I", ftInteger);
    t.FieldDefs().Add("M", ftMemo);
    t.FieldDefs().Add("B", ftBlob);
    t.FieldDefs().Add("S", ftString, 10);
    t.CreateTable();
    t.Open();
    t.Append();
    TORVVariant five(bftSignedInt32);
    five.SetDataAsSignedInt32(5);
    SetORVVariantIntoField(&five, t.FieldByName("I"));
    SetORVVariantIntoField(&five, t.FieldByName("M"));
    SetORVVariantIntoField(&five, t.FieldByName("B"));
    SetORVVariantIntoField(&five, t.FieldByName("S"));
    EXPECT_EQ(t.FieldByName("I")->AsInteger(), 5);
    EXPECT_EQ(t.FieldByName("M")->AsString(), "5") << "a memo holds the text form";
    EXPECT_EQ(t.FieldByName("B")->AsString(), std::string("\x05\0\0\0", 4)) << "a BLOB the raw bytes";
    EXPECT_EQ(t.FieldByName("S")->AsString(), "5");
    TORVVariant null(bftSignedInt32);
    SetORVVariantIntoField(&null, t.FieldByName("I"));
    EXPECT_TRUE(t.FieldByName("I")->IsNull());
    EXPECT_EQ(CodeOf([&] { SetORVVariantIntoField(nullptr, t.FieldByName("I")); }),
              ORVErValueNullInSetORVVariantIntoField);
    t.Cancel();
  }
  ORVMainFinalization();
}

}  // namespace
