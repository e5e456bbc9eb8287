// UPDATE and DELETE through the query component on the employee fixture:
// final contents and rows affected against sqlite3 (changes()), with and
// without the indexes; every row changed once; the dialect's forms and
// errors; transactions; another process holding the table; a batch that
// keeps failing.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVMainErrors.h"
#include "db/query/ORVSQLProcessor.h"
#include "db/query/ORVSQLUpdate.h"
#include "db/query/tests/DataChangeFixture.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::DataChangeTest;
using query_test::Rows;
using query_test::Sorted;

using UpdateTest = DataChangeTest;

TEST_P(UpdateTest, ChangesGiveWhatSqliteGives) {
  MakeDept();
  // Each statement against the same in sqlite3, then the whole table.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDATE emp SET salary = salary + 10000 WHERE salary > 0", ""},
      {"UPDATE emp SET (dept, mgr) = (SELECT id, NULL FROM dept WHERE dname = 'sales') WHERE id = 1", ""},
      {"UPDATE emp SET emp.name = 'x' || name, mgr = id WHERE dept = 20 AND name IS NOT NULL",
       "UPDATE emp SET name = 'x' || name, mgr = id WHERE dept = 20 AND name IS NOT NULL"},
      {"UPDATE emp e SET dept = mgr, mgr = dept WHERE e.id IN (SELECT id FROM dept)",
       "UPDATE emp SET dept = mgr, mgr = dept WHERE id IN (SELECT id FROM dept)"},
      {"UPDATE emp SET salary = NULL WHERE name IS NULL", ""},
      // Every row, each value reading its own row; then one that runs a
      // query for each row it changes.
      {"UPDATE emp SET salary = salary + id, mgr = dept", ""},
      {"UPDATE emp SET mgr = (SELECT COUNT(*) FROM dept WHERE dept.id = emp.dept)", ""},
      {"UPDATE emp SET salary = 1 WHERE id > 100", ""},
      // Below a constant: the null salaries stay untouched.
      {"UPDATE emp SET mgr = 0 WHERE salary < 11500", ""},
      {"DELETE FROM emp WHERE 11200 >= salary", ""},
      {"DELETE FROM emp WHERE dept IS NOT NULL AND dept NOT IN (SELECT id FROM dept)", ""},
      {"DELETE FROM emp WHERE salary BETWEEN 1000 AND 12000", ""},
      {"DELETE FROM emp", ""},
  };
  ExpectChangesAsSqlite(cases, "emp");
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(UpdateTest, ACorrelatedAggregateOverTheChangedTableReadsItAsChanged) {
  // Each changed row's value from the rows as the statement has left them
  // so far, the same planned query run again for every row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDATE emp SET mgr = (SELECT COUNT(*) FROM emp x WHERE x.salary > emp.salary)", ""},
      {"UPDATE emp SET salary = (SELECT MAX(x.salary) FROM emp x WHERE x.dept = emp.dept) + id "
       "WHERE dept IS NOT NULL",
       ""},
      {"UPDATE emp SET mgr = (SELECT SUM(x.mgr) FROM emp x WHERE x.id < emp.id)", ""},
      {"DELETE FROM emp WHERE salary < (SELECT AVG(x.salary) FROM emp x WHERE x.dept = emp.dept)", ""},
  };
  ExpectChangesAsSqlite(cases, "emp");
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(UpdateTest, EveryRowIsUpdatedOnceWhateverIndexTheScanUses) {
  MakeT3();
  Run("INSERT INTO t3 VALUES (1, 'a'), (2, 'b'), (3, 'c'), (-4, 'd'), (5, 'e')");
  // With an index on a, the rows moved ahead of the scan are not met again.
  EXPECT_EQ(Run("UPDATE t3 SET a = a + 1000 WHERE a > 0"), 4);
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"-4"}, {"1001"}, {"1002"}, {"1003"}, {"1005"}}));
  EXPECT_EQ(Run("DELETE FROM t3 WHERE a > 1002"), 2);
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"-4"}, {"1001"}, {"1002"}}));
  // The deleted rows' keys left the index: the same keys again (their
  // records may take the freed places) are found once each through it.
  Run("INSERT INTO t3 VALUES (1003, 'f'), (1005, 'g')");
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3 WHERE a >= 1002")),
            (Rows{{"1002", "b"}, {"1003", "f"}, {"1005", "g"}}));
  EXPECT_EQ(Select("SELECT b FROM t3 WHERE a = 1005"), (Rows{{"g"}}));
}

TEST_P(UpdateTest, DeletesOfManyKeysInOrderKeepTheIndexAsTheTable) {
  MakeT3();
  // Enough keys for an index of several leaves; the deletes run in key
  // order (most from the leaf of the one before), empty and merge leaves,
  // and go on in leaves met again after a merge and after new keys.
  std::string values;
  for (int a = 0; a < 3000; ++a) values += (a ? ", (" : "(") + std::to_string(a) + ", 'r" + std::to_string(a % 7) + "')";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO t3 VALUES " + values, ""},
      {"DELETE FROM t3 WHERE a >= 1000 AND a < 1900", ""},
      {"DELETE FROM t3 WHERE a < 300 OR a >= 2990", ""},
      {"INSERT INTO t3 SELECT a - 600, b FROM t3 WHERE a >= 1900 AND a < 2100", ""},
      {"DELETE FROM t3 WHERE a >= 1250 AND a < 2500 AND b <> 'r3'", ""},
      {"DELETE FROM t3 WHERE b = 'r5'", ""},
  };
  for (const auto& [ours, theirs] : cases) {
    SCOPED_TRACE(ours.substr(0, 60));
    EXPECT_EQ(Run(ours), LiteChanges(ours));
    ExpectTableAsSqlite("t3");
    // Through the index where there is one: a key left behind or lost
    // would show here.
    for (const char* range : {"SELECT a, b FROM t3 WHERE a >= 250 AND a < 2600", "SELECT b FROM t3 WHERE a = 1899",
                              "SELECT b FROM t3 WHERE a = 1303", "SELECT COUNT(*) FROM t3 WHERE a < 1000"})
      EXPECT_EQ(Sorted(Select(range)), Sorted(Lite(range))) << range;
  }
}

TEST_P(UpdateTest, UpdatesOfIndexedColumnsKeepTheIndexAsTheTable) {
  // An index of two columns (with the test's parameter), its keys left as
  // they are, set to the same bytes, taken to and from null, and changed in
  // one part only; each time the rows found through it match sqlite3's.
  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("t4");
  t.FieldDefs().Add("A", ftInteger);
  t.FieldDefs().Add("B", ftString, 30);
  t.FieldDefs().Add("C", ftInteger);
  if (GetParam()) t.IndexDefs().Add("BYBA", "B;A", 0);
  t.CreateTable();
  Lite("CREATE TABLE t4 (a INTEGER, b TEXT COLLATE ORV, c INTEGER)");
  std::string values;
  for (int a = 0; a < 200; ++a)
    values += (a ? ", (" : "(") + std::to_string(a) + ", 'k" + std::to_string(a % 13) + "', " +
              std::to_string(a * 7) + ")";
  const std::vector<std::string> cases = {
      "INSERT INTO t4 VALUES " + values,
      "UPDATE t4 SET c = c + 1",
      "UPDATE t4 SET b = b, a = a WHERE a < 50",
      "UPDATE t4 SET b = NULL WHERE a >= 20 AND a < 40",
      "UPDATE t4 SET b = 'k5' WHERE b IS NULL AND a < 30",
      "UPDATE t4 SET a = a + 1000 WHERE b = 'k7'",
      "UPDATE t4 SET b = 'K5' WHERE a >= 100 AND a < 120",
  };
  for (const std::string& sql : cases) {
    SCOPED_TRACE(sql.substr(0, 60));
    EXPECT_EQ(Run(sql), LiteChanges(sql));
    ExpectTableAsSqlite("t4");
    for (const char* found : {"SELECT a, c FROM t4 WHERE b = 'k5'", "SELECT a FROM t4 WHERE b = 'k7' AND a > 1000",
                              "SELECT COUNT(*) FROM t4 WHERE b IS NULL", "SELECT a FROM t4 WHERE b >= 'k3' AND b < 'k6'"})
      EXPECT_EQ(Sorted(Select(found)), Sorted(Lite(found))) << found;
  }
}

TEST_P(UpdateTest, BadStatementsRaiseTheirCodesAndChangeNothing) {
  MakeDept();
  const Rows before = Sorted(Select("SELECT * FROM emp"));
  os::FakeClock clock;  // a failing batch is tried again, 100 ms apart
  os::SetClock(&clock);
  const std::vector<std::pair<std::string, int>> cases = {
      {"UPDATE", ORVErTableNameExpectedInSQLUpdateParse},
      {"UPDATE emp", ORVErParseSet},
      {"UPDATE emp id = 1", ORVErParseSet},
      {"UPDATE emp SET", ORVErUnexpectedEndSQLCommandFoundInParseColumnName},
      {"UPDATE emp SET id 1", ORVErUpdateEqualsExpected},
      {"UPDATE emp SET id =", ORVErUnexpectedEndSQLCommandFoundInParseColumnName},
      {"UPDATE emp SET id = 1,", ORVErUnexpectedEndSQLCommandFoundInParseColumnName},
      {"UPDATE emp SET id = 1 name = 'x'", ORVErParseComma},
      {"UPDATE emp x SET x.id = 1", ORVErUpdateEqualsExpected},
      {"UPDATE emp SET (id, dept = (SELECT 1, 2 FROM dept)", ORVErMissingSymbolLineInIsOperatorStart},
      {"UPDATE emp SET (id, dept) (SELECT id, id FROM dept)", ORVErUpdateRowEqualsExpected},
      {"UPDATE emp SET id = 1 WHERE", 0},
      {"UPDATE emp SET nosuch = 1", 0},
      {"UPDATE emp SET id = 'abc' WHERE id = 1", 0},
      {"UPDATE emp SET id = 1 WHERE id = 1 GROUP BY dept", ORVErNotSupported},
      {"DELETE", ORVErTokenExpectedInParseFromClause},
      {"DELETE emp WHERE id = 1", ORVErTokenExpectedInParseFromClause},
      {"DELETE FROM emp, dept WHERE emp.dept = dept.id", ORVErNotSupported},
      {"DELETE FROM emp JOIN dept ON emp.dept = dept.id", ORVErNotSupported},
      {"DELETE FROM (SELECT * FROM emp) x", ORVErNotSupported},
      {"DELETE FROM emp GROUP BY dept", ORVErNotSupported},
      {"DELETE INTO x FROM emp", ORVErNotSupported},
      {"DELETE TOP 1 FROM emp", ORVErTokenExpectedInParseFromClause},
      {"DELETE FROM emp WHERE id = 1 junk", ORVErEndSQLCommandExpected},
      {"DELETE FROM nosuch", 0},
  };
  for (const auto& [sql, code] : cases) {
    SCOPED_TRACE(sql);
    ExpectRefused(sql, code);
    EXPECT_EQ(Sorted(Select("SELECT * FROM emp")), before);
    EXPECT_TRUE(TempTables().empty());
  }
}

TEST_P(UpdateTest, RollbackUndoesEveryChange) {
  MakeT3();
  Run("INSERT INTO t3 VALUES (1, 'a'), (2, 'b')");
  const Rows before = Sorted(Select("SELECT * FROM t3"));
  EXPECT_EQ(Run("START TRANSACTION; INSERT INTO t3 VALUES (3, 'c'); INSERT INTO t3 SELECT id, name FROM emp;"
                "UPDATE t3 SET a = a * 10; DELETE FROM t3 WHERE a > 50; ROLLBACK"),
            1 + 12 + 15 + 7);
  EXPECT_EQ(Sorted(Select("SELECT * FROM t3")), before);
  EXPECT_EQ(Run("START TRANSACTION; UPDATE t3 SET a = a * 10; COMMIT"), 2);
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"10"}, {"20"}}));
}

TEST_P(UpdateTest, AnErrorNoRetryCanCureIsReportedAtOnceAndChangesNothing) {
  MakeT3(/*uniqueA=*/true);
  Run("INSERT INTO t3 VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const Rows before = Sorted(Select("SELECT * FROM t3"));
  os::FakeClock clock;
  os::SetClock(&clock);
  const std::vector<std::pair<std::string, int>> cases = {
      {"UPDATE t3 SET a = 7 WHERE a >= 2", 0},  // a duplicate key
      {"UPDATE t3 SET a = 3000000000 WHERE a = 3", ORVErValueOutOfRangeForField},
      {"UPDATE t3 SET a = a / (a - 2)", 0},  // division by zero at the second row
      {"UPDATE t3 SET a = 'abc'", 0},
  };
  for (const auto& [sql, code] : cases) {
    SCOPED_TRACE(sql);
    ExpectRefused(sql, code);
    EXPECT_EQ(clock.SleptMs(), 0);
    EXPECT_EQ(Sorted(Select("SELECT * FROM t3")), before);
  }
  EXPECT_EQ(Run("UPDATE t3 SET a = a + 10"), 3);
}

TEST(RetryCanCure, OnlyAnotherSessionsHoldIsWorthAnotherAttempt) {
  const std::vector<std::pair<std::exception_ptr, bool>> cases = {
      {std::make_exception_ptr(EORVException(ORVErTableLockedInLockForChange, "Table is locked")), true},
      {std::make_exception_ptr(EORVException(ORVErCannotLockRecord, "Cannot lock record")), true},
      {std::make_exception_ptr(EORVException(ORVErDatabaseLockedInGetPage, "Database is locked")), true},
      {std::make_exception_ptr(EORVEngineError(-12, "")), true},  // record locked
      {std::make_exception_ptr(EORVEngineError(-13, "")), true},  // table locked
      {std::make_exception_ptr(EORVEngineError(-4, "")), true},   // changed by another process
      {std::make_exception_ptr(EInOutError("busy", EBUSY)), true},
      {std::make_exception_ptr(EORVException(ORVErValueOutOfRangeForField, "out of range")), false},
      {std::make_exception_ptr(EORVEngineError(-2, "")), false},  // error updating record
      {std::make_exception_ptr(EORVEngineError(-6, "")), false},  // deleted by another process
      {std::make_exception_ptr(EInOutError("I/O", EIO)), false},
      {std::make_exception_ptr(EDatabaseError("Field 'A' must have a value")), false},
      {std::make_exception_ptr(std::runtime_error("other")), false},
  };
  for (const auto& [error, curable] : cases) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      EXPECT_EQ(query::RetryCanCure(e), curable) << e.what();
    }
  }
}

TEST_P(UpdateTest, RowsFoundByAKeyRangeAreChangedOnceAndAFailedCommitKeepsThemAll) {
  MakeT3();
  std::string values;
  for (int i = 1; i <= 300; ++i) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'r" + std::to_string(i) + "')";
  Run("INSERT INTO t3 VALUES " + values);
  Lite("INSERT INTO t3 VALUES " + values);
  os::FakeClock clock;
  os::SetClock(&clock);
  // The commit fails: each statement reports it at once (another attempt
  // would not mend the disk) and every row stays.
  const Rows before = Sorted(Select("SELECT * FROM t3"));
  // The journal's sync fails: nothing reached the database file.
  const std::string fullDisk = "sync:1:shop.orv-journal:EIO";
  for (const char* sql : {"DELETE FROM t3 WHERE a > 100 AND a <= 250",
                          "UPDATE t3 SET a = a + 100, b = 'moved' WHERE a > 100 AND a <= 250"}) {
    SCOPED_TRACE(sql);
    os::SetFaultRules(fullDisk);
    EXPECT_NE(Error(sql).code, 0);
    EXPECT_EQ(Sorted(Select("SELECT * FROM t3")), before);
  }
  EXPECT_EQ(clock.SleptMs(), 0);
  os::SetFaultRules("");
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The key moves the rows ahead of the range being walked.
      {"UPDATE t3 SET a = a + 100, b = 'moved' WHERE a > 100 AND a <= 250", ""},
      {"DELETE FROM t3 WHERE a > 290", ""},
      {"DELETE FROM t3 WHERE a >= 150 AND a < 200", ""},
      {"UPDATE t3 SET a = -a WHERE a > 0 AND a < 5", ""},
      {"DELETE FROM t3 WHERE a > 1000", ""},
      {"DELETE FROM t3", ""},
      {"DELETE FROM t3", ""},
  };
  ExpectChangesAsSqlite(cases, "t3");
}

// A fake clock that runs `release` once, at the first wait that brings the
// time slept past `afterMs`: what another session does between two
// attempts of a statement.
struct ReleasingClock : os::FakeClock {
  std::int64_t afterMs = 0;
  std::function<void()> release;
  void Sleep(int64_t ms) override {
    FakeClock::Sleep(ms);
    if (release && SleptMs() > afterMs) std::exchange(release, nullptr)();
  }
};

TEST_P(UpdateTest, AnAttemptThatSucceedsAfterAFailedOneCountsItsOwnRowsOnly) {
  MakeT3();
  Run("INSERT INTO t3 VALUES (1, 'a'), (3, 'b'), (6, 'c')");
  db->Close();
  db->SetMultiUser(true);
  // Another process edits the row of 3, holding its record lock. The first
  // attempt doubles 1 and fails at 3 once the record lock's own waits
  // (1.5 s) are over; the other process lets go at the wait before the
  // second attempt, which changes every row.
  std::optional<kv58test::HeldByChild> editor;
  editor.emplace([dbFile = file] {
    auto* other = new TORVDatabase();
    other->SetDatabaseName("held");
    other->SetDatabaseFileName(dbFile);
    other->SetMultiUser(true);
    other->Open();
    auto* t = new TORVTable();
    t->SetDatabaseName("held");
    t->SetTableName("t3");
    t->Open();
    if (!t->Locate("A", Variant(3), {})) throw std::runtime_error("no row");
    t->Edit();
  });
  ASSERT_TRUE(editor->Held());
  ReleasingClock clock;
  clock.afterMs = 1500;
  clock.release = [&] { editor.reset(); };
  os::SetClock(&clock);
  EXPECT_EQ(Run("UPDATE t3 SET a = a * 2"), 3);
  EXPECT_FALSE(editor.has_value());
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"12"}, {"2"}, {"6"}}));
}

TEST_P(UpdateTest, ARunAfterAFailedOneReportsItsOwnRowsAffected) {
  MakeT3();
  Run("INSERT INTO t3 VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  db->Close();
  db->SetMultiUser(true);
  const std::string dbFile = file;
  os::FakeClock clock;
  os::SetClock(&clock);
  // Each statement run twice by the same query component: first while
  // another process holds the table, then once it has let go.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"UPDATE t3 SET b = 'x' WHERE a >= 2", 2},
      {"DELETE FROM t3 WHERE a < 3", 2},
  };
  for (const auto& [sql, rows] : cases) {
    SCOPED_TRACE(sql);
    // The other process starts from a closed file, as it would elsewhere:
    // it shares nothing with this one.
    db->Close();
    auto q = Query(sql);
    {
      // A reader's lock: SELECT still reads, no one writes.
  kv58test::HeldByChild holder(query_test::HoldTableInOtherProcess(dbFile, "t3", ltS));
      ASSERT_TRUE(holder.Held());
      try {
        q->ExecSQL();
        ADD_FAILURE() << "ran while the table was held";
      } catch (const EORVException& e) {
        EXPECT_EQ(e.NativeError, ORVErTableLockedInLockForChange);
      }
      EXPECT_LE(q->RowsAffected(), 0);
    }
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), rows);
  }
  EXPECT_EQ(Select("SELECT * FROM t3"), (Rows{{"3", "x"}}));
}

// Another process holds the table lock for the whole test.
TEST_P(UpdateTest, AnotherProcessHoldingTheTableMakesChangesWaitThenFail) {
  MakeT3();
  Run("INSERT INTO t3 VALUES (1, 'a')");
  db->Close();
  db->SetMultiUser(true);
  const std::string dbFile = file;
  // A reader's lock: SELECT still reads, no one writes.
  kv58test::HeldByChild holder(query_test::HoldTableInOtherProcess(dbFile, "t3", ltS));
  ASSERT_TRUE(holder.Held());
  os::FakeClock clock;
  os::SetClock(&clock);
  const std::vector<std::pair<std::string, int>> cases = {
      {"UPDATE t3 SET a = 2", ORVErTableLockedInLockForChange},
      {"DELETE FROM t3", ORVErTableLockedInLockForChange},
      {"INSERT INTO t3 SELECT id, name FROM emp", ORVErTableLockedInInsertSelected},
  };
  for (const auto& [sql, code] : cases) {
    SCOPED_TRACE(sql);
    const std::int64_t slept = clock.SleptMs();
    EXPECT_EQ(Error(sql).code, code);
    EXPECT_GE(clock.SleptMs() - slept, 1125 * 40);
    EXPECT_EQ(Select("SELECT * FROM t3"), (Rows{{"1", "a"}}));
  }
  EXPECT_TRUE(TempTables().empty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, UpdateTest, ::testing::Bool());

}  // namespace
