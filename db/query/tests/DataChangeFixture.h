// The employee fixture for the data-changing statements: runs a script and
// returns its rows affected, reports the error of a failing one, runs the
// same change in sqlite3 and returns changes(), and compares a whole table
// in both engines.
//
// Used by the query tests only, on the test's own thread.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <exception>
#include <string>

#include "db/core/ORVExcept.h"
#include "db/query/tests/EmployeeFixture.h"
#include "platform/os/Clock.h"

namespace query_test {

// The outcome of a statement that may fail: 0 when it ran, the engine's
// code, or -1 for another exception; its message.
struct Outcome {
  int code = 0;
  std::string message;
};

struct DataChangeTest : EmployeeTest {
  ~DataChangeTest() override { os::SetClock(nullptr); }

  // Runs the script; its rows affected.
  std::int64_t Run(const std::string& sql) {
    auto q = Query(sql);
    q->ExecSQL();
    return q->RowsAffected();
  }
  Outcome Error(const std::string& sql) {
    Outcome out;
    try {
      Run(sql);
    } catch (const EORVException& e) {
      out.code = e.NativeError;
      out.message = e.Message();
    } catch (const std::exception& e) {
      out.code = -1;
      out.message = e.what();
    }
    return out;
  }
  // Runs the script, which must fail: with `code`, or with any error when
  // `code` is 0; either way with a message.
  void ExpectRefused(const std::string& sql, int code) {
    const Outcome out = Error(sql);
    if (code != 0)
      EXPECT_EQ(out.code, code) << out.message;
    else
      EXPECT_NE(out.code, 0);
    EXPECT_FALSE(out.message.empty());
  }
  // Runs one statement in sqlite3; its changes().
  std::int64_t LiteChanges(const std::string& sql) {
    Lite(sql);
    return sqlite3_changes(lite);
  }
  // The whole table alike in both engines.
  void ExpectTableAsSqlite(const std::string& table) {
    EXPECT_EQ(Sorted(Select("SELECT * FROM " + table)), Sorted(Lite("SELECT * FROM " + table))) << table;
  }
  // Each (ours, sqlite's) pair run in both engines, sqlite's text being ours
  // when empty: the same rows affected and then the same `table`.
  void ExpectChangesAsSqlite(const std::vector<std::pair<std::string, std::string>>& cases,
                             const std::string& table) {
    for (const auto& [ours, theirs] : cases) {
      SCOPED_TRACE(ours);
      EXPECT_EQ(Run(ours), LiteChanges(theirs.empty() ? ours : theirs));
      ExpectTableAsSqlite(table);
    }
  }
  // t3 (A integer, B text) empty in both, indexed on A with the test's
  // parameter, that index unique in both when asked.
  void MakeT3(bool uniqueA = false) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("t3");
    t.FieldDefs().Add("A", ftInteger);
    t.FieldDefs().Add("B", ftString, 30);
    if (uniqueA)
      t.IndexDefs().Add("BYA", "A", ixUnique);
    else if (GetParam())
      t.IndexDefs().Add("BYA", "A", 0);
    t.CreateTable();
    Lite("CREATE TABLE t3 (a INTEGER, b TEXT COLLATE ORV)");
    if (uniqueA) Lite("CREATE UNIQUE INDEX t3a ON t3 (a)");
  }
  // dept (ID, DNAME) in both.
  void MakeDept() {
    MakeInBoth("dept", {{"ID", ftInteger}, {"DNAME", ftString}}, {{"10", "sales"}, {"20", "research"}, {"30", "ops"}},
               GetParam() ? "ID" : "");
  }
};

}  // namespace query_test
