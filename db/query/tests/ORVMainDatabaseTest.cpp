// The database component: defaults, opening with passwords and repair
// questions, shared engine sessions, the file operations, transactions and
// files that are not what they should be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;
using kv58test::ReadFile;
using kv58test::WriteFile;

// The text carries the "confirm: " tag under which the scripted hook logs a confirmation, so a
// test can compare it with a log entry as it stands.
constexpr char RepairQuestion[] =
    "confirm: Database file was not correctly closed last time. Do you want to repair it?";

using kv58test::ErrorOf;

// The question for a file whose last commit was left unfinished while its
// journal is gone (copied without it): the journal is named first.
std::string MissingJournalQuestion(const std::string& file) {
  // `substr(9)` drops the nine characters of "confirm: ", so the tag stands once, at the head of
  // the joined question.
  return "confirm: The last commit to the file was interrupted and its journal \"" + file +
         "-journal\" is missing: the file was copied or moved without it.\n" + std::string(RepairQuestion).substr(9);
}

// A database component whose repair is a seam the test watches.
class RepairingDatabase : public TORVDatabase {
 public:
  // Touches no file: it counts the call, then throws or hands back `log` with success. The count
  // goes up before the throw, so a failed attempt counts too.
  bool RepairDatabase(std::string& Log) override {
    ++repairs;
    if (fail) throw EORVException(ORVErProblemWhileCopyingTable, "Problem occured while copying table 'T': 'disk full'");
    Log = log;
    return true;
  }
  int repairs = 0;
  bool fail = false;
  // Handed to the caller through `Log`. When it is not empty, Open shows it as an "inform: " entry
  // after the repair.
  std::string log;
};

// Components are locals of the test bodies, so they are gone before the destructor runs the
// finalization. `dir` is a member and is destroyed only after that.
struct DatabaseTest : ::testing::Test {
  DatabaseTest() { ORVMainInitialization(); }
  ~DatabaseTest() override { ORVMainFinalization(); }

  // A component named DB for `file` (default: the test's file).
  template <typename T = TORVDatabase>
  std::unique_ptr<T> Component(const std::string& fileName = "", bool shared = false) {
    // Returns a closed component. The sharing flag is set before the database name, because a
    // second component with a name already in use is refused without it.
    auto db = std::make_unique<T>();
    db->SetName("DB");
    db->FHandleShared = shared;
    db->SetDatabaseName("mp3s");
    db->SetDatabaseFileName(fileName.empty() ? file : fileName);
    return db;
  }
  void Create(const std::string& password = "") {
    // The component dies at the end of this method, which frees the name "mp3s" for the unshared
    // component a test makes next.
    auto db = Component();
    db->FPassword = password;
    db->FMaxConnections = 20;
    db->CreateDatabase();
  }
  // No database data of the process refers to the file any more.
  static bool FileReleased(const std::string& fileName) {
    // Compares the exact string, so pass the file name spelled as the component got it. A null
    // result from FindIf means that no entry was found.
    return DBDataList().FindIf([&](TORVDatabaseData& d) { return d.FDatabaseName == fileName; }) == nullptr;
  }
  // Sets the header's byte at `offset` (42: unfinished writes) or its
  // version (18, a double).
  void PatchHeader(std::size_t offset, const std::string& bytes) {
    // Rewrites the whole file, so no component should have it open. As many bytes are replaced as
    // are given, which keeps the length and all later offsets; an offset beyond the end makes
    // `replace` throw.
    std::string content = ReadFile(file);
    content.replace(offset, bytes.size(), bytes);
    WriteFile(file, content);
  }

  // Must stay declared before `file`, whose initializer uses it.
  kv58test::TempDir dir;
  std::string file = dir / "mp3s1.orv";
};

TEST_F(DatabaseTest, DefaultsAndGuards) {
  TORVDatabase db;
  EXPECT_EQ(db.FPageSize, 4096);
  EXPECT_EQ(db.FPageCountInExtent, 8);
  EXPECT_EQ(db.FMaxConnections, 500);
  EXPECT_EQ(db.FCryptoAlgorithm, craRijndael_128);
  EXPECT_TRUE(db.KeepConnection());
  EXPECT_FALSE(db.FExclusive);
  EXPECT_FALSE(db.FMultiUser);
  EXPECT_EQ(db.CurrentVersion(), "7.94 ");
  EXPECT_EQ(db.Session(), Session);
  EXPECT_EQ(db.SessionName(), "Default");
  db.SetName("DB");
  // The guards are met one at a time: first no database name, then a name but no file on disk. The
  // component is named beforehand because its name is the prefix of the messages.
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "DB: Database name missing");
  db.SetDatabaseName("mp3s");
  db.SetDatabaseFileName(file);
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "DB: Database file '" + file + "' does not exist");
  EXPECT_EQ(ErrorOf([&] { db.StartTransaction(); }), "DB: Cannot perform this operation on a closed database");
  EXPECT_FALSE(db.Exists());

  // A test that cannot be answered is an error, never "absent".
  std::filesystem::create_symlink("loop", dir / "loop");
  // A link that points to itself never resolves, so the system reports an error instead of a
  // missing file. Both Exists and Open have to pass that error on.
  db.SetDatabaseFileName(dir / "loop");
  EXPECT_THROW(db.Exists(), EInOutError);
  EXPECT_THROW(db.Open(), EInOutError);
}

TEST_F(DatabaseTest, CreateOpenCloseAndTransactions) {
  auto db = Component();
  db->FExclusive = true;
  db->FMaxConnections = 20;
  db->CreateDatabase();
  EXPECT_FALSE(db->Connected());
  EXPECT_TRUE(db->Exists());
  // Both settings are moved away from what the file was created with, so the checks after Open
  // prove that it overwrites them: 500 becomes 20 again and 8192 becomes 4096.
  db->FMaxConnections = 500;
  db->FPageSize = 8192;
  db->Open();
  EXPECT_EQ(db->FMaxConnections, 20);  // what the file holds
  EXPECT_EQ(db->FPageSize, 4096);
  EXPECT_FALSE(db->ReadOnly());
  // An exclusive connection holds every session slot of the file.
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 20);
  EXPECT_EQ(ErrorOf([&] { db->CreateDatabase(); }), "DB: Cannot perform this operation on an open database");
  EXPECT_EQ(ErrorOf([&] { db->SetDatabaseName("x"); }), "DB: Cannot perform this operation on an open database");
  EXPECT_FALSE(db->TableExists("Table-mp3s"));

  EXPECT_EQ(CodeOf([&] { db->Commit(); }), ORVErDatabaseNotWithinTransaction);
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  // This message has no "DB: " prefix, unlike those of the open and closed checks.
  EXPECT_EQ(ErrorOf([&] { db->StartTransaction(); }), "Database is already within a transaction");
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  db->FlushBuffers();
  db->Close();
  EXPECT_TRUE(FileReleased(file));

  // Listing tables and truncating are both called on a closed component and have to leave it
  // closed, hence the Connected check after each.
  TStringList tables;
  db->GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 0);
  EXPECT_FALSE(db->Connected());
  db->TruncateDatabase();
  EXPECT_FALSE(db->Connected());
}

TEST_F(DatabaseTest, PasswordQuestions) {
  Create("secret");
  // Kept for the last line of the test: neither failed nor successful attempts may change the
  // first 380 bytes. Later bytes are not compared.
  const std::string before = ReadFile(file);
  {
    rtl::ScriptedUserHook hook;
    // Answers are used up in order. "wrong" leads to a second question and "secret" opens the
    // file, which makes two log entries, and the accepted password stays in the component.
    hook.Passwords = {"wrong", "secret"};
    auto db = Component();
    db->Open();
    EXPECT_EQ(db->FPassword, "secret");
    EXPECT_EQ(hook.Log.size(), 2u);
    EXPECT_EQ(hook.Log[0], "password: : Password:");
  }
  {
    rtl::ScriptedUserHook hook;
    hook.Passwords = {"wrong", ""};  // the second answer cancels
    auto db = Component();
    db->FPassword = "mine";
    EXPECT_EQ(CodeOf([&] { db->Open(); }), ORVErCannotEncryptPasswordControlBlock);
    // The component is left with the last password tried, "wrong"; neither "mine" nor the
    // cancelling answer is put back.
    EXPECT_EQ(db->FPassword, "wrong");
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(FileReleased(file));
  }
  {
    rtl::ScriptedUserHook hook;  // nothing queued: any question fails the test
    auto db = Component();
    // With no handler set, silent mode turns the wrong password straight into the error.
    db->FSilentMode = true;
    EXPECT_EQ(CodeOf([&] { db->Open(); }), ORVErCannotEncryptPasswordControlBlock);
    int calls = 0;
    db->OnPassword = [&](TObject* sender, bool& Continue) {
      EXPECT_EQ(sender, db.get());
      db->FPassword = "secret";
      // Continue is true for the first call only. `calls` goes from 0 to 1 here, so the password
      // just set is tried and Open succeeds.
      Continue = ++calls == 1;
    };
    db->Open();
    EXPECT_EQ(calls, 1);
    db->Close();
    db->FPassword = "wrong";
    // Starting from 1, the handler's next call makes it 2 and Continue becomes false. Open then
    // fails even though the handler has put the right password in place.
    calls = 1;
    EXPECT_EQ(CodeOf([&] { db->Open(); }), ORVErCannotEncryptPasswordControlBlock);  // Continue false
    EXPECT_TRUE(hook.Log.empty());
  }
  EXPECT_EQ(ReadFile(file).substr(0, 380), before.substr(0, 380));
}

TEST_F(DatabaseTest, RepairQuestions) {
  Create();
  // Set once for several blocks. RepairingDatabase changes nothing in the file, so each later
  // component meets the mark again.
  PatchHeader(42, std::string(1, '\x01'));  // unfinished writes
  {
    rtl::ScriptedUserHook hook;
    hook.Confirmations = {false};
    auto db = Component<RepairingDatabase>();
    // Declining the repair is no error: Open goes on with the file as it is, after a single
    // question.
    db->Open();  // opens unrepaired
    EXPECT_EQ(db->repairs, 0);
    EXPECT_EQ(hook.Log, (std::vector<std::string>{MissingJournalQuestion(file)}));
  }
  {
    rtl::ScriptedUserHook hook;
    hook.Confirmations = {true};
    auto db = Component<RepairingDatabase>();
    db->log = "table X skipped";
    db->Open();
    EXPECT_EQ(db->repairs, 1);
    EXPECT_TRUE(db->Connected());
    EXPECT_FALSE(db->FNoRequestAutoRepair);
    EXPECT_EQ(hook.Log, (std::vector<std::string>{MissingJournalQuestion(file), "inform: table X skipped"}));
  }
  {
    rtl::ScriptedUserHook hook;  // nothing asked
    auto silent = Component<RepairingDatabase>();
    silent->FSilentMode = true;
    silent->Open();
    EXPECT_EQ(silent->repairs, 0);
    // The silent component has to go first, since the next one takes the same unshared database
    // name.
    silent.reset();
    auto handler = Component<RepairingDatabase>();
    // The handler replaces the question, so its answer decides and nothing reaches the hook.
    handler->OnNeedRepair = [](TObject*, bool& DoRepair) { DoRepair = false; };
    handler->Open();
    EXPECT_EQ(handler->repairs, 0);
    EXPECT_TRUE(hook.Log.empty());
  }
  {
    // A repair that fails gives the conversion error.
    rtl::ScriptedUserHook hook;
    hook.Confirmations = {true};
    auto db = Component<RepairingDatabase>();
    db->fail = true;
    std::string message;
    // The exception from RepairDatabase comes out of Open under another code. The new message
    // starts with the conversion text (`rfind` at position 0 tests for a prefix) and still
    // contains the missing journal text.
    EXPECT_EQ(CodeOf([&] { db->Open(); }, &message), ORVErCannotConvertDatabaseNewFormat);
    EXPECT_EQ(message.rfind("Cannot convert database to the new format.", 0), 0u);
    EXPECT_NE(message.find("-journal\" is missing"), std::string::npos) << message;
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(FileReleased(file));
  }
  {
    // The length 8 is needed because the first byte is zero: built from the pointer alone, the
    // string would be empty. The bytes are a little-endian double.
    PatchHeader(18, std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8));  // version 2.0
    rtl::ScriptedUserHook hook;
    auto db = Component<RepairingDatabase>();
    db->Open();
    // An old format is converted without a confirmation. None is queued here, and the log holds
    // just the one notice.
    EXPECT_EQ(db->repairs, 1);
    ASSERT_EQ(hook.Log.size(), 1u);
    EXPECT_EQ(hook.Log[0].rfind("inform: Database file you are opening is of old format.", 0), 0u);
  }
}

TEST_F(DatabaseTest, SharedEngineSessionsCloseInEitherOrder) {
  Create();
  // Whichever component closes first, the engine must stay connected for the other and go away
  // with the second close.
  for (bool firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst);
    auto first = Component("", true);
    auto second = Component("", true);
    second->SetName("DB2");
    first->Open();
    second->Open();
    ASSERT_EQ(first->Handle(), second->Handle());
    // A weak pointer watches the engine without keeping it alive. A shared one held here would
    // stop `expired()` from ever becoming true.
    std::weak_ptr<TORVBaseSession> engine = first->Handle();
    (firstClosesFirst ? first : second)->Close();
    ASSERT_FALSE(engine.expired());
    EXPECT_TRUE(engine.lock()->GetConnected());
    EXPECT_FALSE(FileReleased(file));
    (firstClosesFirst ? second : first)->Close();
    EXPECT_TRUE(engine.expired());
    EXPECT_TRUE(FileReleased(file));
  }
  // Without HandleShared a second component of the name is refused.
  auto first = Component();
  // `first` is not even open: holding the name is enough to have the second component refused
  // while it is being set up.
  EXPECT_EQ(ErrorOf([&] { Component(); }), "DB: Duplicate database name 'mp3s'");
}

TEST_F(DatabaseTest, HandlesFromOutside) {
  Create();
  TORVSession other;
  other.SetSessionName("Other");
  other.Open();
  auto engine = std::make_shared<TORVLocalSession>();
  // The engine carries the handle of "Other" while the component belongs to the default session,
  // and this mismatch is what SetHandle rejects.
  engine->FSessionHandle = other.FHandle;
  auto db = Component();
  EXPECT_EQ(ErrorOf([&] { db->SetHandle(engine); }), "DB: Database handle owned by a different session");
  // The same engine now matches the component's session. It is connected before it is handed over,
  // so the component counts as connected without a call to Open.
  engine->FSessionHandle = Session->FHandle;
  engine->FDatabaseName = "mp3s";
  engine->FDatabaseFileName = file;
  engine->SetConnected(true);
  db->SetHandle(engine);
  EXPECT_TRUE(db->Connected());
  db->Close();
  EXPECT_TRUE(engine->GetConnected());  // never disconnected by the component
}

TEST_F(DatabaseTest, DeleteAndRenameTakeTheJournalAlong) {
  Create();
  const std::string journal = file + "-journal";
  const std::string renamed = dir / "renamed.orv";
  // The journal is made by hand beside the closed database, so that the rename has a second file
  // to move.
  WriteFile(journal, "");
  const std::string content = ReadFile(file);
  auto db = Component();
  db->RenameDatabase(renamed);
  EXPECT_EQ(db->DatabaseFileName(), renamed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_TRUE(std::filesystem::exists(renamed + "-journal"));

  // Never over an existing file: both stay as they were.
  WriteFile(file, "other");
  // Checks only that some error comes, not its text. The lines after it show that both files and
  // the component's file name are unchanged.
  EXPECT_NE(ErrorOf([&] { db->RenameDatabase(file); }), "");
  EXPECT_EQ(ReadFile(file), "other");
  EXPECT_EQ(ReadFile(renamed), content);
  EXPECT_EQ(db->DatabaseFileName(), renamed);

  db->Open();
  EXPECT_EQ(ErrorOf([&] { db->DeleteDatabase(); }), "DB: Cannot perform this operation on an open database");
  db->Close();
  db->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(renamed));
  EXPECT_FALSE(std::filesystem::exists(renamed + "-journal"));
  db->DeleteDatabase();  // nothing there: nothing to do

  // Root may remove files whatever the directory's mode, so the refusal can be tested only as
  // another user.
  if (geteuid() != 0) {
    // A file that cannot be removed is an error.
    std::filesystem::create_directory(dir / "locked");
    // Its own database name: "mp3s" is still held by `db`.
    auto locked = std::make_unique<TORVDatabase>();
    locked->SetName("DB3");
    locked->SetDatabaseName("locked");
    locked->SetDatabaseFileName(dir / "locked/db.orv");
    locked->CreateDatabase();
    // Removing a file needs write permission on its directory, which 0500 takes away. 0700 gives
    // it back afterwards so the directory can be emptied again.
    chmod((dir / "locked").c_str(), 0500);
    EXPECT_NE(ErrorOf([&] { locked->DeleteDatabase(); }).find("DB3: Cannot delete the file"), std::string::npos);
    chmod((dir / "locked").c_str(), 0700);
    EXPECT_TRUE(locked->Exists());
  }
}

TEST_F(DatabaseTest, FilesThatCannotBeOpenedStayAsTheyWere) {
  Create();
  const std::string good = ReadFile(file);
  // Expects Open to fail and then checks what a failure must leave behind: a closed component, no
  // database data for the file, and the same bytes on disk.
  auto check = [&](const std::string& fileName, const std::string& content) {
    SCOPED_TRACE(fileName);
    auto db = Component(fileName);
    db->FExclusive = true;
    EXPECT_THROW(db->Open(), EORVException);
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(FileReleased(fileName));
    EXPECT_EQ(ReadFile(fileName), content);
  };
  // Two kinds of damage are tried: a file longer than a 4096-byte page with foreign content, and a
  // real database cut off after its first 100 bytes.
  const std::string notADatabase = dir / "notes.txt";
  WriteFile(notADatabase, std::string(5000, 'x'));
  check(notADatabase, std::string(5000, 'x'));
  const std::string truncated = dir / "truncated.orv";
  WriteFile(truncated, good.substr(0, 100));
  check(truncated, good.substr(0, 100));

  // Another process holds the file exclusively.
  {
    query_test::HeldByChild other([&] {
      // `release()` keeps the component from being destroyed when the lambda returns, which would
      // close the database. The name "mp3s" is taken in the child only, so `check` can still use
      // it here.
      TORVDatabase* db = Component().release();  // open until the child ends
      db->FExclusive = true;
      db->Open();
    });
    // If the child did not hold the file, `check` would meet a good database and fail for the
    // wrong reason, so the test stops here.
    ASSERT_TRUE(other.Held());
    check(file, good);
  }
}

// A dataset that keeps holding the database after its Disconnect.
struct StubbornDataSet : query::DataSetLink {
  StubbornDataSet(std::string name, bool query, std::vector<std::string>& log)
      : name_(std::move(name)), query_(query), log_(log) {}
  // Neither this method nor ReleaseDatabase takes the dataset out of the database's list; they
  // only log. Close must therefore shrink the list itself, or a loop that waits for it to empty
  // would never end.
  void Disconnect() override { log_.push_back("disconnect " + name_); }
  void ReleaseDatabase() override { log_.push_back("release " + name_); }
  bool IsQuery() const override { return query_; }
  std::string name_;
  bool query_;
  std::vector<std::string>& log_;
};

TEST_F(DatabaseTest, CloseDataSetsAlwaysEnds) {
  Create();
  std::vector<std::string> log;
  StubbornDataSet a("A", false, log), q("Q", true, log), b("B", false, log);
  auto db = Component();
  db->Open();
  // The links are put into the list directly. They are declared before `db`, so they outlive it.
  db->FDataSets = {&a, &q, &b};
  db->Close();
  EXPECT_EQ(db->DataSetCount(), 0);
  // The query goes first, then the other datasets from the back of the list: {A, Q, B} is closed
  // as Q, B, A. Each is disconnected before it is released.
  EXPECT_EQ(log, (std::vector<std::string>{"disconnect Q", "release Q", "disconnect B", "release B", "disconnect A",
                                           "release A"}));
}

}  // namespace
