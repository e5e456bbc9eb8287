// Copying a table: into the own database, into memory and into another
// file; the refusals (onto itself by any spelling, an existing table, a
// destination that cannot be opened), cancel and the events around it; a
// source record that cannot be read, copied, imported and batch moved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/data/Fields.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;

using Rows = std::vector<std::vector<std::string>>;

struct CopyTableTest : ::testing::Test {
  CopyTableTest() {
    ORVMainInitialization();
    db = std::make_unique<TORVDatabase>();
    db->SetName("DB");
    db->SetDatabaseName("shop");
    db->SetDatabaseFileName(file);
    db->SetSilentMode(true);
    db->CreateDatabase();
  }
  ~CopyTableTest() override {
    tables.clear();
    db.reset();
    ORVMainFinalization();
  }

  TORVTable& Table(const std::string& name, const std::string& databaseName = "shop") {
    tables.push_back(std::make_unique<TORVTable>());
    TORVTable& t = *tables.back();
    t.SetDatabaseName(databaseName);
    t.SetTableName(name);
    return t;
  }
  // "T" with an indexed key, a text and a BLOB column and the given rows.
  TORVTable& Source(const Rows& rows, const std::string& name = "T", const std::string& databaseName = "shop") {
    TORVTable& t = Table(name, databaseName);
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("DATA", ftBlob);
    t.IndexDefs().Add("PK", "ID", ixPrimary);
    t.CreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (int i = 0; i < 3; ++i) t.Fields()[i]->SetAsString(row[i]);
      t.Post();
    }
    t.Close();
    return t;
  }
  // The rows of `name`, read through a table of its own.
  Rows Read(const std::string& name, const std::string& databaseName = "shop") {
    TORVTable& t = Table(name, databaseName);
    t.Open();
    Rows rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < t.FieldCount(); ++i) row.push_back(t.Fields()[i]->AsString());
      rows.push_back(row);
    }
    t.Close();
    return rows;
  }
  // A second database component "other" for `otherFile`, created.
  void OtherDatabase() {
    other = std::make_unique<TORVDatabase>();
    other->SetDatabaseName("other");
    other->SetDatabaseFileName(otherFile);
    other->SetSilentMode(true);
    other->CreateDatabase();
  }

  // Points the BLOB column DATA of the row whose NAME is `name` at the
  // record page that holds the row, which is no BLOB page: reading the
  // value fails (20162). The database is closed first, so that the next open
  // reads the damaged page from the file. Returns the file's new bytes.
  std::string DamageBlobOf(TORVTable& t, const std::string& name) {
    t.Open();
    const TORVFieldDefs& defs = *t.Handle()->FFieldDefs;
    const std::int32_t nameAt = defs.GetFieldDefByName("NAME")->FDiskOffset;
    const std::int32_t dataAt = defs.GetFieldDefByName("DATA")->FDiskOffset;
    t.Close();
    db->Close();
    std::string bytes = kv58test::ReadFile(file);
    const std::size_t at = bytes.find(name + '\0');
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(name + '\0', at + 1), std::string::npos) << "the name must be unique in the file";
    const std::size_t slot = at - static_cast<std::size_t>(nameAt);
    const std::uint16_t pageSize = rtl::LoadLE<std::uint16_t>(bytes.data() + 26);
    const auto page = static_cast<std::int32_t>((at - ORVPreambleSize) / pageSize);
    rtl::StoreLE(reinterpret_cast<std::uint8_t*>(bytes.data() + slot + static_cast<std::size_t>(dataAt)), page);
    kv58test::WriteFile(file, bytes);
    return bytes;
  }

  kv58test::TempDir dir;
  std::string file = dir / "shop.orv";
  std::string otherFile = dir / "other.orv";
  std::unique_ptr<TORVDatabase> db;
  std::unique_ptr<TORVDatabase> other;
  std::vector<std::unique_ptr<TORVTable>> tables;
};

const Rows kRows = {{"1", "one", std::string("\0\x01\xff blob", 8)}, {"2", "it's", ""}, {"3", "three", "x"}};

TEST_F(CopyTableTest, IntoTheOwnDatabaseWithIndexesAndBlobs) {
  TORVTable& t = Source(kRows);
  t.SetIndexName("PK");
  t.Open();
  t.Last();
  t.CopyTable("COPY");
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FieldByName("ID")->AsString(), "3") << "back at its bookmark";
  t.Close();
  EXPECT_EQ(Read("COPY"), kRows);
  TORVTable& copy = Table("COPY");
  copy.IndexDefs().Update();
  ASSERT_EQ(copy.IndexDefs().Count(), 1);
  EXPECT_EQ(copy.IndexDefs()[0].Fields, "ID");
  EXPECT_TRUE(copy.IndexDefs()[0].Options & ixPrimary);

  // Without indexes; a closed table stays closed.
  std::string log;
  bool goOn = true;
  EXPECT_TRUE(t.CopyTable("BARE", log, goOn, "", "", false, false, false, 0, 100));
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(log, "");
  TORVTable& bare = Table("BARE");
  bare.IndexDefs().Update();
  EXPECT_EQ(bare.IndexDefs().Count(), 0);
  EXPECT_EQ(Read("BARE"), kRows);
}

TEST_F(CopyTableTest, IntoMemoryAndIntoAnotherFile) {
  TORVTable& t = Source(kRows);
  t.CopyTable("MT", "MEMORY");
  EXPECT_EQ(Read("MT", "MEMORY"), kRows);
  std::string message;
  EXPECT_EQ(CodeOf([&] { t.CopyTable("MT", "MEMORY"); }, &message), ORVErTableCopyTargetExistsInMemory);
  EXPECT_EQ(message, "Table 'MEMORY.MT' already exists - Native error: 10515");

  OtherDatabase();
  t.CopyTable("T", otherFile);
  EXPECT_EQ(Read("T", "other"), kRows);
  EXPECT_EQ(CodeOf([&] { t.CopyTable("T", otherFile); }, &message), ORVErTableCopyTargetExists);
  EXPECT_EQ(message, "Table '" + otherFile + ".T' already exists - Native error: 30448");
  std::string log = "before\r\n";
  bool goOn = true;
  EXPECT_FALSE(t.CopyTable("T", log, goOn, otherFile, "", true, false, true, 0, 100));
  EXPECT_EQ(log, "before\r\nTable '" + otherFile + ".T' already exists") << "no line end";

  // Overwrite replaces the old table.
  TORVTable& changed = Table("T", "shop");
  changed.Open();
  changed.First();
  changed.Delete();
  changed.Close();
  log.clear();
  EXPECT_TRUE(t.CopyTable("T", log, goOn, otherFile, "", false, true, true, 0, 100));
  EXPECT_EQ(Read("T", "other"), (Rows{kRows[1], kRows[2]}));

  // A password-protected destination.
  const std::string secret = dir / "secret.orv";
  {
    TORVDatabase s;
    s.SetDatabaseName("secret");
    s.SetDatabaseFileName(secret);
    s.SetPassword("pw");
    s.CreateDatabase();
  }
  t.CopyTable("T", secret, "pw");
  EXPECT_NE(CodeOf([&] { t.CopyTable("U", secret, "wrong"); }), 0);
}

TEST_F(CopyTableTest, NeverOntoItself) {
  TORVTable& t = Source(kRows);
  ASSERT_EQ(symlink(file.c_str(), (dir / "link.orv").c_str()), 0);
  for (const std::string& dest : {std::string(), file, dir / "./shop.orv", dir / "link.orv"}) {
    for (const char* name : {"T", "t"}) {
      SCOPED_TRACE(dest + " " + name);
      std::string log, message;
      bool goOn = true;
      EXPECT_EQ(CodeOf([&] { t.CopyTable(name, log, goOn, dest, "", false, true, true, 0, 100); }, &message),
                30447);
      const std::string text = "Cannot copy table '" + (dest.empty() ? file : dest) + ".T' into it self";
      EXPECT_EQ(message, text + " - Native error: 30447");
      EXPECT_FALSE(t.CopyTable(name, log, goOn, dest, "", true, true, true, 0, 100));
      EXPECT_EQ(log, text);
      EXPECT_FALSE(t.Active());
    }
  }
  EXPECT_EQ(Read("T"), kRows);

  // Both in memory.
  t.CopyTable("M", "MEMORY");
  TORVTable& m = Table("M", "MEMORY");
  EXPECT_EQ(CodeOf([&] { m.CopyTable("m"); }), ORVErCannotCopyTableSelf);
  EXPECT_EQ(CodeOf([&] { m.CopyTable("M", "MEMORY"); }), ORVErCannotCopyTableSelf);
  EXPECT_EQ(Read("M", "MEMORY"), kRows);
}

TEST_F(CopyTableTest, DestinationsThatCannotBeOpened) {
  TORVTable& t = Source(kRows);
  // A damaged file raises and stays as it was.
  const std::string damaged = dir / "damaged.orv";
  kv58test::WriteFile(damaged, kv58test::ReadFile(file).substr(0, 100));
  EXPECT_ANY_THROW(t.CopyTable("T", damaged));
  EXPECT_EQ(kv58test::ReadFile(damaged), kv58test::ReadFile(file).substr(0, 100));

  // With IgnoreErrors a missing file is logged and nothing is copied
  // anywhere else (not into memory either).
  std::string log;
  bool goOn = true;
  EXPECT_FALSE(t.CopyTable("T", log, goOn, dir / "missing.orv", "", true, false, true, 0, 100));
  EXPECT_NE(log.find("does not exist"), std::string::npos) << log;
  EXPECT_FALSE(Table("T", "MEMORY").Exists());
  EXPECT_FALSE(t.Active());

  // A destination held exclusively by another process raises, or with
  // IgnoreErrors is logged; nothing happens to it.
  OtherDatabase();
  t.CopyTable("T", otherFile);
  other->Close();
  const std::string before = kv58test::ReadFile(otherFile);
  {
    query_test::HeldByChild holder([&] {
      other->SetExclusive(true);
      other->Open();
    });
    ASSERT_TRUE(holder.Held());
    EXPECT_ANY_THROW(t.CopyTable("T", log, goOn, otherFile, "", false, true, true, 0, 100));
    log.clear();
    EXPECT_FALSE(t.CopyTable("T", log, goOn, otherFile, "", true, true, true, 0, 100));
    EXPECT_NE(log, "");
  }
  EXPECT_EQ(kv58test::ReadFile(otherFile), before);
  EXPECT_EQ(Read("T", "other"), kRows);
}

TEST_F(CopyTableTest, EventsCancelAndAnEmptySource) {
  TORVTable& t = Source(kRows);
  std::vector<std::string> events;
  t.BeforeCopy = [&](TObject*) { events.push_back("before"); };
  t.AfterCopy = [&](TObject*) { events.push_back("after"); };
  t.OnCopyProgress = [&](TObject*, int percent, bool& goOn) {
    events.push_back(std::to_string(percent));
    goOn = events.size() < 3;
  };
  std::string log;
  bool goOn = true;
  EXPECT_FALSE(t.CopyTable("C", log, goOn, "", "", false, false, true, 0, 100)) << "a cancel is no success";
  EXPECT_FALSE(goOn);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "before");
  EXPECT_EQ(events.back(), "after");
  EXPECT_LT(Read("C").size(), kRows.size());
  EXPECT_FALSE(t.Active());

  // Refused before it starts: the After event still pairs the Before one.
  events.clear();
  goOn = true;
  EXPECT_EQ(CodeOf([&] { t.CopyTable("C", log, goOn, "", "", false, false, true, 0, 100); }),
            ORVErTableCopyTargetExists);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));

  // An empty source copies its structure and reports success.
  t.OnCopyProgress = nullptr;
  TORVTable& empty = Table("E");
  empty.FieldDefs().Add("ID", ftInteger);
  empty.CreateTable();
  goOn = true;
  log.clear();
  EXPECT_TRUE(empty.CopyTable("E2", log, goOn, "", "", false, false, true, 0, 100));
  EXPECT_TRUE(Read("E2").empty());
  EXPECT_TRUE(Table("E2").Exists());
}

// A destination disk that fills part-way: the engine's error, the source as
// it was and free for an exclusive open, the wait dialog closed, and the
// destination still a database whose tables read.
TEST_F(CopyTableTest, ADestinationDiskThatFillsMidCopy) {
  Rows rows;
  for (int i = 1; i <= 60; ++i) rows.push_back({std::to_string(i), "name " + std::to_string(i), std::string(3000, 'x')});
  TORVTable& t = Source(rows);
  OtherDatabase();
  other->Close();
  db->SetSilentMode(false);
  rtl::ScriptedUserHook hook;
  for (int n : {12, 14, 40, 200}) {
    SCOPED_TRACE(n);
    const std::string name = "C" + std::to_string(n);
    // The n-th write and the engine's one retry of it find the disk full
    // (the first writes hand out the new table's object IDs, which are
    // tried again until they succeed).
    const std::string rule = "write:" + std::to_string(n) + ":other.orv:ENOSPC";
    os::SetFaultRules(rule + ";" + rule);
    const std::string error = kv58test::ErrorOf([&] { t.CopyTable(name, otherFile); });
    os::SetFaultRules("");
    // The disk's own error, also when it strikes while the new table's
    // files are being made (not one about pages left in use).
    EXPECT_NE(error.find(os::ErrorText(ENOSPC)), std::string::npos) << error;
    ASSERT_FALSE(hook.Log.empty());
    EXPECT_EQ(hook.Log.front(), "progress: Copy Table... 0");
    EXPECT_EQ(hook.Log.back(), "progress:  100") << "the wait dialog is closed";
    hook.Log.clear();
    EXPECT_FALSE(t.Active());

    t.SetExclusive(true);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 60);
    t.Close();
    t.SetExclusive(false);

    TStringList names;
    Session->GetTableNames("other", names);
    for (int i = 0; i < names.Count(); ++i) Read(names.Strings(i), "other");
  }
  EXPECT_EQ(Read("T"), rows);
}

// A record whose BLOB cannot be read: with IgnoreErrors the copy logs it
// and goes on (the value arrives as null), without it the engine's error
// passes on; the source file is not written either way.
TEST_F(CopyTableTest, ADamagedSourceRecord) {
  Rows rows = kRows;
  rows.push_back({"4", "damaged here", "payload"});
  rows.push_back({"5", "after it", "tail"});
  TORVTable& t = Source(rows);
  const std::string damaged = DamageBlobOf(t, "damaged here");
  Rows expected = rows;
  expected[3][2] = "";

  struct Case {
    const char* what;
    std::string dest, database;
  };
  OtherDatabase();
  other->Close();
  for (const Case& c : {Case{"into memory", "MEMORY", "MEMORY"}, Case{"into another file", otherFile, "other"}}) {
    SCOPED_TRACE(c.what);
    std::string log;
    bool goOn = true;
    EXPECT_EQ(CodeOf([&] { t.CopyTable("STRICT", log, goOn, c.dest, "", false, false, true, 0, 100); }),
              ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
    EXPECT_FALSE(t.Active());
    log.clear();
    EXPECT_TRUE(t.CopyTable("LENIENT", log, goOn, c.dest, "", true, false, true, 0, 100));
    EXPECT_NE(log.find("Record #4, field 'DATA' was copied with Null value"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot read BLOB field value"), std::string::npos) << log;
    EXPECT_EQ(Read("LENIENT", c.database), expected);
    EXPECT_EQ(kv58test::ReadFile(file), damaged) << "the source is only read";
  }

  // An import always goes on: the record arrives with a null value, the log
  // says so, and the result is False.
  std::string log;
  EXPECT_FALSE(Table("IMP", "other").ImportTable(&t, log, nullptr));
  EXPECT_NE(log.find("Cannot copy data due to error: "), std::string::npos) << log;
  EXPECT_NE(log.find("Record #4, field 'DATA'"), std::string::npos) << log;
  EXPECT_EQ(Read("IMP", "other"), expected);

  // A batch move drops an insert it cannot fill; an update it cannot fill
  // passes the engine's error on and leaves the record as it was.
  Source({{"9", "nine", "n"}}, "APPENDED", "other").BatchMove(&t, bmtAppend);
  EXPECT_EQ(Read("APPENDED", "other"), (Rows{{"9", "nine", "n"}, rows[0], rows[1], rows[2], rows[4]}));
  TORVTable& updated = Source({{"4", "old", "old"}}, "UPDATED", "other");
  EXPECT_EQ(CodeOf([&] { updated.BatchMove(&t, bmtUpdate); }),
            ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
  EXPECT_EQ(updated.State(), dsBrowse);
  EXPECT_EQ(Read("UPDATED", "other"), (Rows{{"4", "old", "old"}}));
  EXPECT_EQ(kv58test::ReadFile(file), damaged) << "the source is only read";
}

}  // namespace
