// The write protocol between two multi-user sessions of one database file
// (two session names, so two database data with their own handles and
// locks, as two processes would have): the result codes of edits and
// deletes that meet the other session's changes and locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "db/storage/tests/LocalEngineTestSupport.h"
#include "platform/os/FileIO.h"
#include "platform/testing/CrashSweep.h"
#include "db/storage/tests/StorageTestSupport.h"

namespace {

using localtest::NewSession;
using localtest::Table;
using Rows = std::vector<std::vector<std::string>>;

struct MultiUserTest : ::testing::Test {
  MultiUserTest() {
    ORVStartLocalEngines();
    auto creator = NewSession("db", file);
    creator->FMultiUser = true;
    creator->CreateDatabase();
    creator->SetConnected(true);
    TORVFieldDefs defs;
    localtest::AddField(defs, "A", aftString, 20);
    localtest::AddField(defs, "B", aftString, 20);
    Table(*creator, "T").Create(defs);
    creator->SetConnected(false);
    for (auto* s : {&one, &two}) (*s)->SetConnected(true);
    mine.Open();
    theirs.Open();
    for (const char* a : {"r1", "r2", "r3", "r4"}) EXPECT_EQ(mine.Append({a, "0"}), 0);
  }
  // Positions `table` on the record whose A is `a` (its buffer as read).
  static void Seek(Table& table, const std::string& a) {
    for (bool ok = table.First(); ok; ok = table.Next())
      if (table.Str(0) == a) return;
    FAIL() << a << " not found";
  }

  storagetest::FakeTime time;  // lock waits do not wait
  storagetest::TempDir dir;
  std::string file = dir / "shared.orv";
  std::unique_ptr<TORVLocalSession> one = NewSession("db", file, {.SessionName = "one", .MultiUser = true});
  std::unique_ptr<TORVLocalSession> two = NewSession("db", file, {.SessionName = "two", .MultiUser = true});
  Table mine{*one, "T"};
  Table theirs{*two, "T"};
};

TEST_F(MultiUserTest, EachSeesTheOthersCommittedChanges) {
  EXPECT_NE(one->FDatabaseData, two->FDatabaseData);
  EXPECT_EQ(theirs.Rows(), (Rows{{"r1", "0"}, {"r2", "0"}, {"r3", "0"}, {"r4", "0"}}));
  Seek(theirs, "r2");
  EXPECT_EQ(theirs.Edit({{1, "by two"}}), 0);
  EXPECT_EQ(theirs.Delete(), 0);  // the buffer is r2 as just posted
  EXPECT_EQ(mine.Rows(), (Rows{{"r1", "0"}, {"r3", "0"}, {"r4", "0"}}));
}

TEST_F(MultiUserTest, ChangedAndDeletedRecordsAreReportedNotOverwritten) {
  // Two reads r1, r3, r4; then one changes r1 and r4 and deletes r3.
  Seek(theirs, "r1");
  std::vector<std::uint8_t> r1(theirs.buffer, theirs.buffer + theirs.cursor.FRecordBufferSize);
  Seek(theirs, "r3");
  std::vector<std::uint8_t> r3(r1.size()), r4(r1.size());
  std::memcpy(r3.data(), theirs.buffer, r3.size());
  Seek(theirs, "r4");
  std::memcpy(r4.data(), theirs.buffer, r4.size());

  Seek(mine, "r1");
  ASSERT_EQ(mine.Edit({{1, "one"}}), 0);
  Seek(mine, "r4");
  ASSERT_EQ(mine.Edit({{1, "one"}}), 0);
  Seek(mine, "r3");
  ASSERT_EQ(mine.Delete(), 0);

  auto use = [&](const std::vector<std::uint8_t>& record) {
    std::memcpy(theirs.buffer, record.data(), record.size());
    std::memcpy(&theirs.cursor.CurrentRecordID, record.data() + theirs.cursor.FBookmarkOffset, 6);
  };
  use(r1);
  EXPECT_EQ(theirs.Edit({{1, "two"}}), -4);
  EXPECT_EQ(theirs.Str(1), "0");  // the buffer as it was read
  use(r3);
  EXPECT_EQ(theirs.Edit({{1, "two"}}), -6);
  use(r4);
  EXPECT_EQ(theirs.Delete(), -5);
  use(r3);
  EXPECT_EQ(theirs.Delete(), -7);
  EXPECT_EQ(mine.Rows(), (Rows{{"r1", "one"}, {"r2", "0"}, {"r4", "one"}}));
}

TEST_F(MultiUserTest, ARecordBeingEditedIsLocked) {
  Seek(theirs, "r2");
  std::memcpy(theirs.edit, theirs.buffer, theirs.cursor.FRecordBufferSize);
  theirs.cursor.InternalEdit();
  ASSERT_EQ(theirs.cursor.FErrorCode, 0);

  Seek(mine, "r2");
  EXPECT_TRUE(mine.cursor.IsRecordLocked());
  EXPECT_EQ(mine.Edit({{1, "one"}}), -12);
  EXPECT_EQ(mine.Delete(), -12);

  // Cancelling the edit releases the record.
  theirs.cursor.InternalCancel(false);
  EXPECT_FALSE(mine.cursor.IsRecordLocked());
  EXPECT_EQ(mine.Edit({{1, "one"}}), 0);
}

// A transaction keeps the tables it wrote to locked until it ends.
TEST_F(MultiUserTest, ATransactionsWritesLockTheTableUntilItEnds) {
  two->StartTransaction();
  Seek(theirs, "r1");
  ASSERT_EQ(theirs.Edit({{1, "two"}}), 0);
  Seek(mine, "r2");
  EXPECT_EQ(mine.Edit({{1, "one"}}), -13);
  EXPECT_EQ(mine.Delete(), -13);
  EXPECT_EQ(mine.Append({"r5", "0"}), -13);
  two->Commit(false);
  Seek(mine, "r2");
  EXPECT_EQ(mine.Edit({{1, "one"}}), 0);
  EXPECT_EQ(mine.Rows(), (Rows{{"r1", "two"}, {"r2", "one"}, {"r3", "0"}, {"r4", "0"}}));
}

// Each handle's commits change index pages that the other holds cached
// from its own inserts: every key is found through the index afterwards,
// in both handles, once each.
TEST_F(MultiUserTest, IndexPagesTheOtherChangedAreReadAgain) {
  theirs.Close();
  mine.AddIndex("BYA", {"A"});
  theirs.Open();
  Rows expected = {{"r1", "0"}, {"r2", "0"}, {"r3", "0"}, {"r4", "0"}};
  // Enough keys to split leaves, the two handles' keys side by side.
  for (int i = 0; i < 300; ++i) {
    const std::string key = "k" + std::to_string(1000 + i);
    ASSERT_EQ((i % 2 ? theirs : mine).Append({key, i % 2 ? "two" : "one"}), 0) << key;
    expected.push_back({key, i % 2 ? "two" : "one"});
  }
  std::sort(expected.begin(), expected.end());
  for (Table* table : {&mine, &theirs}) {
    table->cursor.SetIndexName("BYA");
    EXPECT_EQ(table->Rows(), expected);
  }
}

// Another process inserting a key is killed at each write and sync of its
// commit in turn, of the file and of its journal; this handle, which holds
// the table's pages cached, then reads the table and inserts a key of its
// own. Each time the
// index and the table hold the same records, this handle's keys all, the
// killed insert's key whole or not at all.
TEST_F(MultiUserTest, AWriterKilledInItsCommitLeavesTheOthersWritesSound) {
  theirs.Close();
  mine.AddIndex("BYA", {"A"});
  Rows committed = {{"r1", "0"}, {"r2", "0"}, {"r3", "0"}, {"r4", "0"}};
  int stops = 0, step = 0;
  for (const std::string point : {"write:%:shared.orv", "sync:%:shared.orv", "write:%:shared.orv-journal",
                                  "sync:%:shared.orv-journal"}) {
    for (int n = 1; n <= 40; ++n) {
      const std::string rule = std::string(point).replace(point.find('%'), 1, std::to_string(n)) + ":kill";
      SCOPED_TRACE(rule);
      ++step;
      mine.cursor.SetIndexName("BYA");
      ASSERT_EQ(mine.Rows(), committed);  // cached, through the index
      const std::string killedKey = "c" + std::to_string(1000 + step);
      const kv58test::ChildEnd end = kv58test::RunInChild(
          [&] {
            auto killed = NewSession("db", file, {.SessionName = "killed", .MultiUser = true});
            killed->SetConnected(true);
            Table t(*killed, "T");
            t.Open();
            os::SetFaultRules(rule);
            if (t.Append({killedKey, "killed"}) != 0) throw std::runtime_error("refused");
          },
          rule);
      ASSERT_NE(end, kv58test::ChildEnd::Failed);
      // Read before anything here takes the header lock: the killed
      // commit's half-written pages are not to be seen, nor carried into
      // this handle's next commit.
      const std::vector<std::string> killedRow = {killedKey, "killed"};
      Rows seen = mine.Rows();
      std::erase(seen, killedRow);
      EXPECT_EQ(seen, committed);
      const std::string mineKey = "m" + std::to_string(1000 + step);
      ASSERT_EQ(mine.Append({mineKey, "one"}), 0);
      committed.push_back({mineKey, "one"});
      Table fresh(*two, "T");
      fresh.Open();
      Rows byTable = fresh.Rows();
      fresh.cursor.SetIndexName("BYA");
      const Rows byIndex = fresh.Rows();
      std::sort(byTable.begin(), byTable.end());
      EXPECT_EQ(byIndex, byTable);
      EXPECT_EQ(fresh.cursor.GetRecordCount(), static_cast<std::int64_t>(byTable.size()));
      if (end == kv58test::ChildEnd::Finished ||
          std::find(byTable.begin(), byTable.end(), killedRow) != byTable.end())
        committed.push_back(killedRow);
      std::sort(committed.begin(), committed.end());
      EXPECT_EQ(byTable, committed);
      if (HasFailure()) return;
      if (end == kv58test::ChildEnd::Finished) break;
      ++stops;
    }
  }
  EXPECT_GT(stops, 3);
}

}  // namespace
