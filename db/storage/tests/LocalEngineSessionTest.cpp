// The local session: which database data a session joins, connecting and
// disconnecting, creating a database, transactions; the engines' start-up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "db/core/ORVErrorCodes.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/rtl/StringList.h"

namespace {

using localtest::NewSession;
using localtest::SessionOptions;
using storagetest::CodeOf;
using storagetest::TempDir;

struct LocalSessionTest : ::testing::Test {
  LocalSessionTest() { ORVStartLocalEngines(); }
  // A database file with one table "T" (one string field).
  void MakeDatabase(const std::string& path, const std::string& password = "") {
    auto session = NewSession("db", path, {.Password = password});
    session->CreateDatabase();
    session->SetConnected(true);
    TORVFieldDefs defs;
    localtest::AddField(defs, "NAME", aftString, 20);
    localtest::Table(*session, "T").Create(defs);
    session->SetConnected(false);
  }
  TempDir dir;
};

TEST_F(LocalSessionTest, StartUpListsTheProcessDatabasesOnce) {
  ORVStartLocalEngines();
  for (const char* name : {"MEMORY", "TEMP"}) {
    int count = 0;
    DBDataList().FindIf([&](TORVDatabaseData& entry) {
      count += entry.FDatabaseName == name;
      return false;
    });
    EXPECT_EQ(count, 1) << name;
  }
}

TEST_F(LocalSessionTest, SessionsShareADatabaseOnlyForTheSameFileAndSessionName) {
  MakeDatabase(dir / "Db.orv");
  MakeDatabase(dir / "db.orv");
  std::filesystem::create_symlink(dir / "Db.orv", dir / "link.orv");

  auto a = NewSession("db", dir / "Db.orv");
  auto sameFile = NewSession("db", dir / "link.orv");
  auto viaDots = NewSession("db", dir.Path() + "/./Db.orv");
  auto otherCase = NewSession("db", dir / "db.orv");
  auto otherName = NewSession("db", dir / "Db.orv", {.SessionName = "Second"});
  const std::size_t before = DBDataList().Count();
  for (auto* s : {a.get(), sameFile.get(), viaDots.get(), otherCase.get(), otherName.get()}) s->SetConnected(true);

  EXPECT_EQ(sameFile->FDatabaseData, a->FDatabaseData);
  EXPECT_EQ(viaDots->FDatabaseData, a->FDatabaseData);
  // A Linux file system tells the two names apart: folding case would
  // write one file's changes into the other.
  EXPECT_NE(otherCase->FDatabaseData, a->FDatabaseData);
  EXPECT_NE(otherName->FDatabaseData, a->FDatabaseData);
  EXPECT_EQ(DBDataList().Count(), before + 3);

  // Disconnecting one leaves the others connected; the last one of a file
  // frees its database data.
  a->SetConnected(false);
  EXPECT_FALSE(a->GetConnected());
  EXPECT_TRUE(sameFile->GetConnected());
  sameFile->SetConnected(false);
  viaDots->SetConnected(false);
  otherCase->SetConnected(false);
  otherName->SetConnected(false);
  EXPECT_EQ(DBDataList().Count(), before);
}

TEST_F(LocalSessionTest, MemoryAndTempAreNamedExactly) {
  auto memory = NewSession("MEMORY", "");
  auto temp = NewSession("TEMP", "");
  memory->SetConnected(true);
  temp->SetConnected(true);
  EXPECT_EQ(memory->FDatabaseData->FDatabaseName, "MEMORY");
  EXPECT_EQ(temp->FDatabaseData->FDatabaseName, "TEMP");
  EXPECT_EQ(memory->FSessionID, 0);
  memory->SetConnected(false);
  temp->SetConnected(false);
  // The process databases stay listed without sessions.
  EXPECT_NE(DBDataList().FindIf([](TORVDatabaseData& e) { return e.FDatabaseName == "MEMORY"; }), nullptr);

  // "memory" is a file name like any other.
  MakeDatabase(dir / "memory");
  auto file = NewSession("memory", dir / "memory");
  file->SetConnected(true);
  EXPECT_NE(dynamic_cast<TORVDiskDatabaseData*>(file->FDatabaseData), nullptr);
}

TEST_F(LocalSessionTest, TransactionsAndQuestionsWithoutConnection) {
  MakeDatabase(dir / "a.orv");
  auto session = NewSession("db", dir / "a.orv");
  // The table list is read from the file, connected for the moment.
  EXPECT_TRUE(session->TableExists("t"));
  EXPECT_FALSE(session->TableExists("U"));
  TStringList tables;
  session->GetTablesList(tables);
  EXPECT_EQ(tables.Text(), "T\n");
  EXPECT_FALSE(session->GetConnected());

  session->SetConnected(true);
  EXPECT_EQ(CodeOf([&] { session->Commit(false); }), ORVErDatabaseNotWithinTransaction);
  EXPECT_EQ(CodeOf([&] { session->Rollback(); }), ORVErDatabaseNotWithinTransaction);
  session->StartTransaction();
  session->StartTransaction();  // no nesting: changes nothing
  session->Commit(true);
  EXPECT_FALSE(session->FInTransaction);
  EXPECT_EQ(CodeOf([&] { session->Commit(false); }), ORVErDatabaseNotWithinTransaction);
}

TEST_F(LocalSessionTest, CreateDatabaseRefusesAnOpenFile) {
  MakeDatabase(dir / "a.orv");
  auto open = NewSession("db", dir / "a.orv");
  open->SetConnected(true);
  auto creator = NewSession("db", dir / "a.orv");
  EXPECT_EQ(CodeOf([&] { creator->CreateDatabase(); }), ORVErCannotCreateDatabase);
  open->SetConnected(false);

  // Another process holding the file open: the file layer refuses, and the
  // file and its table survive.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    auto holder = NewSession("db", dir / "a.orv");
    holder->SetConnected(true);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const std::size_t before = DBDataList().Count();
  EXPECT_EQ(CodeOf([&] { creator->CreateDatabase(); }), ORVErCannotCreateFileInCreateAndOpenFile);
  EXPECT_EQ(DBDataList().Count(), before);
  (void)!write(done[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(creator->TableExists("T"));
}

TEST_F(LocalSessionTest, AWrongPasswordIsRefusedAfterRegistration) {
  MakeDatabase(dir / "secret.orv", "right");
  auto first = NewSession("db", dir / "secret.orv", {.Password = "right"});
  first->SetConnected(true);
  auto second = NewSession("db", dir / "secret.orv", {.Password = "wrong"});
  EXPECT_EQ(CodeOf([&] { second->SetConnected(true); }), ORVErDatabasePasswordInvalid);
  // Registered until disconnected, as the database component expects.
  EXPECT_TRUE(second->GetConnected());
  second->SetConnected(false);
  EXPECT_TRUE(first->GetConnected());
}

}  // namespace

// A transaction larger than the page cache spills its new record pages
// ahead of the commit: its edits and deletes of spilled records, the
// commit and a rollback of another such transaction all give the rows a
// model expects, also after a reopen.
TEST_F(LocalSessionTest, ATransactionLargerThanTheCacheKeepsItsRows) {
  const std::string path = dir / "spill.orv";
  {
    auto session = NewSession("db", path, {.Exclusive = true});
    session->CreateDatabase();
    session->SetConnected(true);
    TORVFieldDefs defs;
    localtest::CatalogueFields(defs);
    localtest::Table(*session, "Table-mp3s").Create(defs);
  }
  std::vector<std::vector<std::string>> model;
  auto row = [](int i) {
    return std::vector<std::string>{"View " + std::to_string(i), std::string(600, 'f') + std::to_string(i),
                                    "D" + std::to_string(i % 7)};
  };
  {
    auto session = NewSession("db", path, {.Exclusive = true});
    auto* data = dynamic_cast<TORVDiskDatabaseData*>(session->FindOrCreateDatabaseData());
    ASSERT_NE(data, nullptr);
    data->FCacheCapacity = 16;
    session->SetConnected(true);
    localtest::Table t(*session, "Table-mp3s");
    t.Open(true);
    session->StartTransaction();
    for (int i = 0; i < 120; ++i) {
      ASSERT_EQ(t.Append(row(i)), 0);
      model.push_back(row(i));
    }
    ASSERT_TRUE(t.First());
    ASSERT_EQ(t.Edit({{0, "Edited first"}}), 0);
    model[0][0] = "Edited first";
    ASSERT_TRUE(t.Next());
    ASSERT_EQ(t.Delete(), 0);
    model.erase(model.begin() + 1);
    session->Commit(true);
    EXPECT_EQ(t.Rows(), model);
    session->StartTransaction();
    for (int i = 200; i < 260; ++i) ASSERT_EQ(t.Append(row(i)), 0);
    session->Rollback();
    EXPECT_EQ(t.Rows(), model);
  }
  auto session = NewSession("db", path, {.Exclusive = true});
  session->SetConnected(true);
  localtest::Table t(*session, "Table-mp3s");
  t.Open(true);
  EXPECT_EQ(t.Rows(), model);
}
