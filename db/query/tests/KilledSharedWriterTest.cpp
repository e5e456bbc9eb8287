// A process that opened the database for several users, killed at a write
// or sync of the database file or its journal while it inserts 2,000 rows
// in one INSERT ... VALUES (one batch, outside a transaction) or a row with
// a BLOB of 20 KB. After each kill the file, opened as the program opens
// it, passes the full check: every row committed before is there once
// (through every index), the statement is there whole or not at all, and
// every page marked used belongs to a table, an index, a BLOB or the
// file's own files, so the killed process took no space with it. No list
// of a dead handle's pages is left beside the file.
// The suite ending in Slow stops the writer at every point; the other at
// a sample of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/IntegrityCheck.h"
#include "platform/testing/CrashSweep.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Letters and digits no compression shrinks much, so that the BLOB takes
// pages of its own.
std::string Noise(std::size_t size, unsigned seed) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text(size, ' ');
  for (char& c : text) {
    seed = seed * 1103515245u + 12345u;
    c = kAlphabet[(seed >> 16) % 62];
  }
  return text;
}

std::string BatchInsert() {
  std::string sql = "INSERT INTO songs (ID, TITLE, CODE) VALUES ";
  for (int id = 1000; id < 3000; ++id)
    sql += (id > 1000 ? ", (" : "(") + std::to_string(id) + ", 'batch " + std::to_string(id) + "', 'c" +
           std::to_string(id % 7) + "')";
  return sql;
}

class KilledSharedWriter : public ::testing::Test {
 protected:
  KilledSharedWriter() { ORVMainInitialization(); }
  ~KilledSharedWriter() override { ORVMainFinalization(); }

  std::unique_ptr<TORVDatabase> Component(bool multiUser) {
    auto db = std::make_unique<TORVDatabase>();
    db->SetDatabaseName("space");
    db->SetDatabaseFileName(file);
    db->SetSilentMode(true);
    db->SetMultiUser(multiUser);
    db->SetExclusive(!multiUser);
    return db;
  }
  void Exec(const std::string& sql) {
    TORVQuery q;
    q.SetDatabaseName("space");
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  query_test::Rows Select(const std::string& sql) {
    TORVQuery q;
    q.SetDatabaseName("space");
    q.SQL().SetText(sql);
    q.Open();
    return query_test::ReadAll(q);
  }

  // Songs 1 to 60, every fourth with a BLOB, with a unique index on ID and
  // one on CODE.
  void Fill() {
    auto db = Component(false);
    db->CreateDatabase();
    db->Open();
    Exec("CREATE TABLE songs (ID INTEGER, TITLE VARCHAR(20), CODE VARCHAR(4), DATA BLOB)");
    Exec("CREATE UNIQUE INDEX BYID ON songs (ID)");
    Exec("CREATE INDEX BYCODE ON songs (CODE)");
    for (int id = 1; id <= 60; ++id)
      Exec("INSERT INTO songs (ID, TITLE, CODE, DATA) VALUES (" + std::to_string(id) + ", 'song " + std::to_string(id) +
           "', 'c" + std::to_string(id % 7) + "', " +
           (id % 4 ? std::string("NULL") : "'" + Noise(static_cast<std::size_t>(id) * 150, id) + "'") + ")");
    db->Close();
  }

  // The rows (ID, TITLE, the BLOB's size) in ID order after the full check,
  // or why the file fails it.
  std::string State() {
    auto db = Component(false);
    db->Open();
    std::string state;
    try {
      query_test::CheckIntegrity(*db->Handle());
      for (const auto& row : Select("SELECT ID, TITLE, LENGTH(DATA) FROM songs ORDER BY ID"))
        state += row[0] + " " + row[1] + " " + row[2] + "\n";
      // Each row found through the other index too.
      std::int64_t byCode = 0;
      for (int c = 0; c < 7; ++c)
        byCode += static_cast<std::int64_t>(
            Select("SELECT ID FROM songs WHERE CODE = 'c" + std::to_string(c) + "'").size());
      state += "by code " + std::to_string(byCode) + "\n";
    } catch (const std::exception& e) {
      state = "fails its check: " + std::string(e.what());
    }
    db->Close();
    return state;
  }

  // The lists of dead handles' pages left beside the file.
  std::set<std::string> Lists() const {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path()))
      if (e.path().filename().string().find("-added-") != std::string::npos) names.insert(e.path().filename());
    return names;
  }

  // Runs `sql` in a multi-user child stopped at every `stride`-th write and
  // sync of the file and its journal: the file holds the state before or
  // after, and no page is lost.
  void Sweep(const std::string& sql, int stride) {
    Fill();
    const std::string original = kv58test::ReadFile(file);
    const std::string before = State();
    const auto restore = [&] {
      for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) fs::remove(e.path());
      kv58test::WriteFile(file, original);
    };
    const auto run = [&](const std::function<void()>& arm) {
      auto db = Component(true);
      db->Open();
      arm();
      Exec(sql);
      db->Close();
    };
    restore();
    ASSERT_EQ(kv58test::RunInChild([&] { run([] {}); }, sql.substr(0, 40)), kv58test::ChildEnd::Finished);
    const std::string after = State();
    ASSERT_NE(after, before);
    ASSERT_EQ(after.rfind("fails", 0), std::string::npos) << after;
    int olds = 0, news = 0;
    const kv58test::SweepPlan plan{{"space.orv", "space.orv-journal"}, {"write", "sync"}, {"kill"}, stride};
    const int stops = kv58test::Sweep(plan, restore, run, [&](const kv58test::SweepPoint& point) {
      SCOPED_TRACE(point.rule);
      const std::string state = State();
      EXPECT_TRUE(state == before || state == after) << state.substr(0, 400);
      olds += state == before;
      news += state == after;
      EXPECT_EQ(Lists(), std::set<std::string>{});
    });
    EXPECT_GT(stops, 0);
    EXPECT_GT(olds, 0);
    RecordProperty("stops", stops);
    RecordProperty("rolled back", olds);
    RecordProperty("committed", news);
  }

  kv58test::TempDir dir;
  std::string file = dir / "space.orv";
};

TEST_F(KilledSharedWriter, ABatchInsertLeavesNoPageBehind) { Sweep(BatchInsert(), 37); }

TEST_F(KilledSharedWriter, ABlobWriteLeavesNoPageBehind) {
  Sweep("INSERT INTO songs (ID, TITLE, CODE, DATA) VALUES (500, 'blob', 'c3', '" + Noise(20000, 7) + "')", 3);
}

// A BLOB replaced by a larger one: the old pages are freed by the commit
// that takes the new ones.
TEST_F(KilledSharedWriter, ABlobReplacedLeavesNoPageBehind) {
  Sweep("UPDATE songs SET DATA = '" + Noise(30000, 9) + "' WHERE ID = 48", 3);
}

using KilledSharedWriterSlow = KilledSharedWriter;

TEST_F(KilledSharedWriterSlow, EveryPointOfABatchInsert) { Sweep(BatchInsert(), 1); }

TEST_F(KilledSharedWriterSlow, EveryPointOfABlobWrite) {
  Sweep("INSERT INTO songs (ID, TITLE, CODE, DATA) VALUES (500, 'blob', 'c3', '" + Noise(20000, 7) + "')", 1);
  Sweep("UPDATE songs SET DATA = '" + Noise(30000, 9) + "' WHERE ID = 48", 1);
}

}  // namespace
