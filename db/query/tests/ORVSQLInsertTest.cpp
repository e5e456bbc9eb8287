// INSERT through the query component on the employee fixture: final
// contents and rows affected against sqlite3 (changes()), with and without
// the indexes; the dialect's own forms and errors; what a failing row or
// statement leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLProcessor.h"
#include "db/query/tests/DataChangeFixture.h"
#include "platform/os/FileIO.h"

namespace {

using query_test::DataChangeTest;
using query_test::Rows;
using query_test::Sorted;

using InsertTest = DataChangeTest;

TEST_P(InsertTest, ValuesAndSelectGiveWhatSqliteGives) {
  MakeT3();
  EXPECT_EQ(
      Run("INSERT INTO t3 (a, b) VALUES (1,'x'), (2,'y'); INSERT INTO t3 SELECT id, name FROM emp WHERE dept = 10"),
      LiteChanges("INSERT INTO t3 (a, b) VALUES (1,'x'), (2,'y')") +
          LiteChanges("INSERT INTO t3 SELECT id, name FROM emp WHERE dept = 10"));
  ExpectTableAsSqlite("t3");
  // By position, a column list in another order, a parenthesised SELECT,
  // and a SELECT reading the target itself (it sees the table as it was).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO t3 VALUES (7, 'q'), (8, NULL)", ""},
      {"INSERT INTO t3 (b, a) VALUES ('r', 9)", ""},
      {"INSERT INTO t3 (b, a) (SELECT name, salary FROM emp WHERE salary > 3000)",
       "INSERT INTO t3 (b, a) SELECT name, salary FROM emp WHERE salary > 3000"},
      {"INSERT INTO t3 SELECT a + 100, b FROM t3", ""},
      {"INSERT INTO t3 SELECT * FROM t3", ""},
      {"INSERT INTO t3 (a) VALUES (1 + 2 * 3)", ""},
  };
  ExpectChangesAsSqlite(cases, "t3");
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(InsertTest, AScriptOfInsertsLeavesItsTableFree) {
  MakeT3();
  // Consecutive INSERTs share one open table; it is let go when another
  // statement runs and when the script ends, also after a failure.
  auto expectFree = [&](const char* name) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    t.SetExclusive(true);
    EXPECT_NO_THROW(t.Open()) << name;
  };
  auto script = Query(
      "INSERT INTO t3 VALUES (1, 'a'); INSERT INTO t3 VALUES (2, 'b'); SELECT * FROM emp;"
      "INSERT INTO t3 VALUES (3, 'c'); INSERT INTO emp (id) VALUES (13); INSERT INTO t3 VALUES (4, 'd')");
  script->ExecSQL();
  EXPECT_EQ(script->RowsAffected(), 5);
  expectFree("t3");
  expectFree("emp");
  auto failing = Query("INSERT INTO t3 VALUES (5, 'e'); INSERT INTO t3 VALUES ('x', 'f')");
  EXPECT_ANY_THROW(failing->ExecSQL());
  expectFree("t3");
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
  EXPECT_EQ(CountOf("shop", "emp"), 13);
}

TEST_P(InsertTest, RowsOfAnotherLengthGoByPosition) {
  MakeT3();
  // The first row has as many values as the list: by name; the second not.
  EXPECT_EQ(Run("INSERT INTO t3 (b, a) VALUES ('x', 1), (2)"), 2);
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3")), (Rows{{"1", "x"}, {"2", "NULL"}}));
}

TEST_P(InsertTest, BadStatementsRaiseTheirCodesAndChangeNothing) {
  MakeT3();
  EXPECT_EQ(Run("INSERT INTO t3 VALUES (1, 'keep')"), 1);
  const std::vector<std::pair<std::string, int>> cases = {
      {"INSERT", ORVErInsertEndsBeforeInto},
      {"INSERT t3 VALUES (1)", ORVErParseInto},
      {"INSERT INTO", ORVErInsertTableNameExpected},
      {"INSERT INTO t3", ORVErInsertEndsAfterTableName},
      {"INSERT INTO t3 (a, b)", ORVErInsertWithoutValuesOrSelect},
      {"INSERT INTO t3 (a, b) VALUES (1)", ORVErFieldNameAndValueCountsDiffer},
      {"INSERT INTO t3 (a b) VALUES (1, 2)", ORVErSymbolExpectedInSQLInsertParse},
      {"INSERT INTO t3 (a, 5) VALUES (1, 2)", ORVErFieldNameExpectedInParse},
      {"INSERT INTO t3 VALUES 1, 2", ORVErErrorInSQLInsertParse},
      {"INSERT INTO t3 VALUES (1, )", ORVErParsingParameterLine},
      {"INSERT INTO t3 VALUES (1 2)", ORVErParsingParameterLine},
      {"INSERT INTO t3 VALUES (1, 'a'", ORVErMissingSymbolLineInIsOperatorStart},
      {"INSERT INTO t3 VALUES (1, 'a') junk", ORVErEndSQLCommandExpected},
      {"INSERT INTO t3 PASSWORD x VALUES (1)", ORVErQuotedPasswordExpectedInSQLInsertParse},
      {"INSERT INTO t3 (SELECT id FROM emp", ORVErMissingSymbolLineInIsOperatorStart},
      {"INSERT INTO t3 WHERE a = 1", ORVErInsertWithoutValuesOrSelect},
      {"INSERT INTO t3 (a) SELECT id, name FROM emp", ORVErFieldNameAndValueCountsDiffer},
      {"INSERT INTO t3 (a, b) SELECT id FROM emp", ORVErFieldNameAndValueCountsDiffer},
      {"INSERT INTO t3 SELECT id, name, dept FROM emp", ORVErFieldNameAndValueCountsDiffer},
      {"INSERT INTO t3 VALUES (1, 'a', 3)", ORVErFieldNameAndValueCountsDiffer},
      {"INSERT INTO nosuch VALUES (1)", 0},  // the table component's error
      {"INSERT INTO t3 (nosuch) VALUES (1)", 0},
      {"INSERT INTO t3 VALUES ('abc', 'x')", 0},
  };
  for (const auto& [sql, code] : cases) {
    SCOPED_TRACE(sql);
    ExpectRefused(sql, code);
    EXPECT_EQ(Select("SELECT a, b FROM t3"), (Rows{{"1", "keep"}}));
    EXPECT_TRUE(TempTables().empty());
  }
}

TEST_P(InsertTest, AFailingStatementKeepsWhatCameBefore) {
  MakeT3(/*uniqueA=*/true);
  // No implicit transaction: the first statement stays; a VALUES list or
  // an INSERT ... SELECT that fails at a row (a bad value, a duplicate
  // key) is cancelled whole.
  EXPECT_NE(Error("INSERT INTO t3 VALUES (1, 'a'); INSERT INTO t3 VALUES (2, 'b'), ('x', 'c'), (3, 'd')").code, 0);
  const Rows model = {{"1", "a"}};
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3")), model);
  EXPECT_NE(Error("INSERT INTO t3 SELECT id, name FROM emp WHERE id <= 3").code, 0);
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3")), model);
  auto failing = Query("INSERT INTO t3 VALUES (5, 'e'), (6, 'f'), (1, 'dup'), (7, 'g')");
  EXPECT_ANY_THROW(failing->ExecSQL());
  EXPECT_LE(failing->RowsAffected(), 0);
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3")), model);
  // The same list without the duplicate goes in whole.
  EXPECT_EQ(Run("INSERT INTO t3 VALUES (5, 'e'), (6, 'f'), (7, 'g')"), 3);
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3")), (Rows{{"1", "a"}, {"5", "e"}, {"6", "f"}, {"7", "g"}}));
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(InsertTest, InsideATransactionTheRowsBeforeAFailingOneStayUntilItEnds) {
  MakeT3(/*uniqueA=*/true);
  EXPECT_NE(Error("START TRANSACTION; INSERT INTO t3 VALUES (1, 'a'), (2, 'b'), (1, 'dup'), (3, 'c')").code, 0);
  EXPECT_EQ(Run("COMMIT"), 0);
  EXPECT_EQ(Sorted(Select("SELECT a, b FROM t3")), (Rows{{"1", "a"}, {"2", "b"}}));
  EXPECT_NE(Error("START TRANSACTION; INSERT INTO t3 VALUES (4, 'd'), (2, 'dup')").code, 0);
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"1"}, {"2"}, {"4"}}));
  EXPECT_EQ(Run("ROLLBACK"), 0);
  EXPECT_EQ(Sorted(Select("SELECT a FROM t3")), (Rows{{"1"}, {"2"}}));
}

// Syncs of the database file and its journal while `sql` runs.
std::size_t SyncsOf(InsertTest& test, const std::string& sql) {
  os::StartRecording();
  try {
    test.Run(sql);
  } catch (...) {
    os::StopRecording();
    throw;
  }
  std::size_t syncs = 0;
  for (const std::string& line : os::StopRecording())
    if (line.rfind("sync ", 0) == 0 && line.find("shop.orv") != std::string::npos) ++syncs;
  return syncs;
}

TEST_P(InsertTest, AStatementOfManyRowsIsOneCommit) {
  MakeT3();
  const std::size_t one = SyncsOf(*this, "INSERT INTO t3 VALUES (0, 'first')");
  ASSERT_GT(one, 0u);
  std::string values;
  for (int a = 1; a <= 2001; ++a) values += std::string(a > 1 ? ", (" : "(") + std::to_string(a) + ", 'r')";
  EXPECT_EQ(SyncsOf(*this, "INSERT INTO t3 VALUES " + values), one);
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(a), MAX(a) FROM t3"), (Rows{{"2002", "0", "2001"}}));
}
TEST_P(InsertTest, ACopyChecksEachRowAsAPostDoes) {
  MakeT3(/*uniqueA=*/true);
  Run("INSERT INTO t3 VALUES (1, 'a'), (NULL, 'b'), (3, 'c')");
  {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("t4");
    t.FieldDefs().Add("A", ftInteger, 0, /*Required=*/true);
    t.FieldDefs().Add("B", ftString, 30);
    t.CreateTable();
  }
  Run("INSERT INTO t4 VALUES (9, 'keep')");
  // Columns of the same types on both sides: a NULL for a required column
  // fails as it does for VALUES, and the batch is cancelled whole.
  const query_test::Outcome values = Error("INSERT INTO t4 VALUES (NULL, 'x')");
  EXPECT_NE(values.code, 0);
  const query_test::Outcome copied = Error("INSERT INTO t4 SELECT * FROM t3");
  EXPECT_EQ(copied.message, values.message);
  EXPECT_EQ(Select("SELECT * FROM t4"), (Rows{{"9", "keep"}}));
  // A duplicate key in the middle of the copy leaves the table as it was.
  EXPECT_NE(Error("INSERT INTO t3 SELECT * FROM t3 WHERE a IS NOT NULL").code, 0);
  EXPECT_EQ(Sorted(Select("SELECT * FROM t3")), (Rows{{"1", "a"}, {"3", "c"}, {"NULL", "b"}}));
  EXPECT_EQ(Run("INSERT INTO t4 SELECT * FROM t3 WHERE a IS NOT NULL"), 2);
  EXPECT_EQ(Sorted(Select("SELECT * FROM t4")), (Rows{{"1", "a"}, {"3", "c"}, {"9", "keep"}}));
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(InsertTest, AFailingStatementLeavesAMemoryTableAsItWas) {
  // A memory table keeps no transaction log: the rows a failing statement
  // stored before its failing row are taken out again.
  Run("CREATE TABLE MEMORY m (a INTEGER NOT NULL, b VARCHAR(10))");
  if (GetParam()) Run("CREATE UNIQUE INDEX ma ON MEMORY m (a)");
  Run("INSERT INTO MEMORY m VALUES (1, 'keep')");
  const std::vector<std::string> failing = {
      "INSERT INTO MEMORY m VALUES (2, 'x'), (3, 'y'), (NULL, 'z')",
      "INSERT INTO MEMORY m SELECT id + 100, name FROM emp UNION ALL SELECT NULL, 'n' FROM emp",
  };
  for (const std::string& sql : failing) {
    EXPECT_NE(Error(sql).code, 0) << sql;
    EXPECT_EQ(Select("SELECT * FROM MEMORY m"), (Rows{{"1", "keep"}})) << sql;
  }
  if (GetParam()) {
    EXPECT_NE(Error("INSERT INTO MEMORY m VALUES (5, 'x'), (6, 'y'), (1, 'dup')").code, 0);
    EXPECT_EQ(Select("SELECT * FROM MEMORY m"), (Rows{{"1", "keep"}}));
  }
  EXPECT_EQ(Run("INSERT INTO MEMORY m VALUES (2, 'x'), (3, 'y')"), 2);
  EXPECT_EQ(Select("SELECT * FROM MEMORY m ORDER BY a"), (Rows{{"1", "keep"}, {"2", "x"}, {"3", "y"}}));
  Run("DROP TABLE MEMORY m");
}

TEST_P(InsertTest, ACopyOfWideRowsTakesEveryRowOnceInItsOrder) {
  // Rows of about 1.5 KB: the copy reads them a batch at a time, so its
  // rows come from several batches; some cells are null.
  for (const char* name : {"wide", "wide2"}) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    t.FieldDefs().Add("A", ftInteger);
    t.FieldDefs().Add("B", ftString, 1500);
    t.FieldDefs().Add("C", ftInteger);
    if (GetParam()) t.IndexDefs().Add("BYA", "A", 0);
    t.CreateTable();
  }
  std::string values;
  for (int a = 0; a < 400; ++a)
    values += std::string(a ? ", (" : "(") + std::to_string(a) + ", " +
              (a % 5 == 0 ? std::string("NULL") : "'" + std::string(static_cast<size_t>(a % 37), 'x') + "'") +
              ", " + (a % 3 == 0 ? std::string("NULL") : std::to_string(a * 7)) + ")";
  EXPECT_EQ(Run("INSERT INTO wide VALUES " + values), 400);
  EXPECT_EQ(Run("DELETE FROM wide WHERE a >= 100 AND a < 150"), 50);
  EXPECT_EQ(Run("INSERT INTO wide2 SELECT * FROM wide"), 350);
  const Rows copied = Select("SELECT * FROM wide2");
  EXPECT_EQ(copied, Select("SELECT * FROM wide"));
  ASSERT_EQ(copied.size(), 350u);
  EXPECT_EQ(copied[0], (std::vector<std::string>{"0", "NULL", "NULL"}));
  EXPECT_EQ(copied[349], (std::vector<std::string>{"399", std::string(399 % 37, 'x'), "NULL"}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, InsertTest, ::testing::Bool());

}  // namespace
