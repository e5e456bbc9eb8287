// Disk tables shared by two processes: multi-user reads see the other
// process's commits and give up on a locked table with the table-locked
// results; exclusive access, creation and deletion are refused while the
// other process uses the file or table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVKeptPages.h"
#include "db/storage/tests/DiskEngineTableSupport.h"
#include "platform/rtl/StringList.h"

using namespace disktest;

namespace {

// A forked process that answers one-line requests with one-line replies.
// It is made before the parent opens the database, so it shares none of
// the parent's file handles or locks, and ends with _exit (the parent owns
// the scratch folder).
class Child {
 public:
  using Serve = std::function<std::string(const std::string& request)>;
  explicit Child(const Serve& serve) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      in_ = toChild[0];
      out_ = fromChild[1];
      for (std::string request; ReadLine(in_, request) && request != "quit";) {
        std::string reply;
        try {
          reply = serve(request);
        } catch (const EORVException& e) {
          reply = std::to_string(e.NativeError);
        } catch (...) {
          reply = "exception";
        }
        WriteLine(out_, reply);
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    out_ = toChild[1];
    in_ = fromChild[0];
  }
  ~Child() {
    WriteLine(out_, "quit");
    ::close(out_);
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string Ask(const std::string& request) {
    WriteLine(out_, request);
    std::string reply;
    if (!ReadLine(in_, reply)) return "no reply";
    return reply;
  }

 private:
  static bool ReadLine(int fd, std::string& line) {
    line.clear();
    for (char c; ::read(fd, &c, 1) == 1;) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }
  static void WriteLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

std::string Join(const Rows& rows) {
  std::string s;
  for (const Row& row : rows) s += (s.empty() ? "" : ",") + row[0].value_or("null");
  return s;
}

// The other process's view of the database: one session, one cursor.
struct Other {
  explicit Other(const std::string& path, bool multiUser) {
    RegisterBTreeRecordIndex();
    db = std::make_unique<TORVDiskDatabaseData>(path, "other");
    db->FLockWaits.ReadTries = 3;
    db->FLockWaits.ReadDelayMS = 5;
    db->FLockWaits.OpenTries = 2;
    db->FLockWaits.OpenDelayMS = 5;
    session = std::make_unique<DiskSession>(*db);
    session->FDatabaseName = path;
    session->FMultiUser = multiUser;
  }
  std::string Serve(const std::string& request) {
    std::istringstream words(request);
    std::string verb, arg;
    words >> verb >> arg;
    if (verb == "connect") return std::to_string(CodeOf([&] { db->ConnectSession(*session); }));
    if (verb == "create") return std::to_string(CodeOf([&] { db->CreateDatabase(); }));
    if (verb == "open" || verb == "openx") {
      cursor = std::make_unique<DiskCursor>(*session, "T", verb == "openx");
      return std::to_string(CodeOf([&] { cursor->Open(); }));
    }
    if (verb == "readonly")
      return std::string(session->FReadOnly ? "session" : "") + (cursor && cursor->FReadOnly ? "+cursor" : "");
    if (verb == "deletetable") {
      DiskCursor c(*session, "T");
      return std::to_string(CodeOf([&] { c.DeleteTable(); }));
    }
    if (verb == "createtable") {
      DiskCursor c(*session, arg);
      TORVFieldDefs fields;
      AddFields(fields, {{"NAME", aftString, 20}});
      TORVIndexDefs indexes;
      TORVConstraintDefs constraints;
      return std::to_string(CodeOf([&] { CreateTableData(*db, c, fields, indexes, constraints); }));
    }
    if (verb == "append") return std::to_string(cursor->Append({arg}));
    if (verb == "disconnect") {
      if (cursor) cursor->Close();
      cursor.reset();
      return std::to_string(CodeOf([&] { db->DisconnectSession(*session); }));
    }
    if (verb == "all") return Join(cursor->ReadAll());
    if (verb == "close") {
      cursor.reset();
      return "0";
    }
    if (verb == "open2") {
      second = std::make_unique<DiskCursor>(*session, arg);
      return std::to_string(CodeOf([&] { second->Open(); }));
    }
    if (verb == "count2") return std::to_string(second->Disk()->InternalGetRecordCount(*second));
    if (verb == "first") {
      cursor->InternalFirst();
      return cursor->GetRecordBuffer(grmNext) == grrError ? "grrError" : "grrOK";
    }
    if (verb == "count") return std::to_string(cursor->Disk()->InternalGetRecordCount(*cursor));
    if (verb == "setrecno") return std::to_string(CodeOf([&] { cursor->SetRecNo(1); }));
    return "unknown";
  }
  std::unique_ptr<TORVDiskDatabaseData> db;
  std::unique_ptr<DiskSession> session;
  std::unique_ptr<DiskCursor> cursor;
  std::unique_ptr<DiskCursor> second;
};

// A child's request handler: the other process's view is made on its first
// request, inside the child, so the parent's handles are never shared.
Child::Serve OtherServes(const std::string& path, bool multiUser) {
  return [path, multiUser, other = std::shared_ptr<Other>()](const std::string& request) mutable {
    if (!other) other = std::make_shared<Other>(path, multiUser);
    return other->Serve(request);
  };
}

TEST(DiskTableProcesses, MultiUserReadsSeeCommitsAndGiveUpOnALockedTable) {
  DiskDatabase d("mu.orv", true);
  d.CreateTable("T", {{"NAME", aftString, 20}});
  d.Disconnect();
  Child child(OtherServes(d.path, true));
  d.Connect();
  ASSERT_TRUE(d.db->FMultiUser);
  // A session of the other mode is refused while this one is connected.
  DiskSession single(*d.db);
  EXPECT_EQ(CodeOf([&] { d.db->ConnectSession(single); }), ORVErCannotOpenDatabaseMultiUser);
  DiskCursor c(*d.session, "T");
  c.Open();
  ASSERT_EQ(c.Append({"p1"}), 0);
  ASSERT_EQ(child.Ask("connect"), "0");
  ASSERT_EQ(child.Ask("open"), "0");
  EXPECT_EQ(child.Ask("all"), "p1");
  ASSERT_EQ(child.Ask("append c1"), "0");
  EXPECT_EQ(Join(c.ReadAll()), "p1,c1");
  EXPECT_EQ(c.GetRecordCount(), 2);
  // Exclusive access needs the table to itself; a failed delete leaves it
  // listed and whole.
  EXPECT_EQ(child.Ask("openx"), "20208");
  EXPECT_EQ(child.Ask("deletetable"), "20208");
  TStringList names;
  d.db->GetTablesList(names);
  EXPECT_EQ(names.Count(), 1);
  ASSERT_EQ(child.Ask("open"), "0");
  // A transaction's changes are seen once committed.
  d.session->StartTransaction();
  ASSERT_EQ(c.Append({"p2"}), 0);
  EXPECT_EQ(child.Ask("all"), "p1,c1");
  d.session->Commit(false);
  EXPECT_EQ(child.Ask("all"), "p1,c1,p2");
  // While this process holds a read-write lock the other's reads give up.
  ASSERT_TRUE(c.LockTable(ltRW, 1, 0, false));
  EXPECT_EQ(child.Ask("first"), "grrError");
  EXPECT_EQ(child.Ask("count"), "20218");
  EXPECT_EQ(child.Ask("setrecno"), "20216");
  ASSERT_TRUE(c.UnlockTable(ltRW, false));
  EXPECT_EQ(child.Ask("count"), "3");
  EXPECT_EQ(child.Ask("first"), "grrOK");
  // An insert stores counters that include the other process's records,
  // read or not.
  ASSERT_EQ(c.Append({"p3"}), 0);
  ASSERT_EQ(child.Ask("append c2"), "0");
  EXPECT_EQ(c.GetRecordCount(), 5);
  EXPECT_EQ(Join(c.ReadAll()), "p1,c1,p2,p3,c2");
  // Tables either process creates join one table list.
  ASSERT_EQ(child.Ask("createtable U"), "0");
  d.CreateTable("V", {{"NAME", aftString, 20}});
  TStringList all;
  d.db->GetTablesList(all);
  EXPECT_EQ(all.Count(), 3);
  EXPECT_EQ(child.Ask("createtable V"), "30395");
}

TEST(DiskTableProcesses, AnOpenFileCannotBeOpenedExclusivelyOrReplaced) {
  DiskDatabase d("mp3s1.orv");
  d.CreateTable("Table-mp3s", CatalogueFields());
  d.Disconnect();
  Child child(OtherServes(d.path, false));
  d.session->FExclusive = true;
  d.Connect();
  DiskCursor c(*d.session, "Table-mp3s", true);
  c.Open();
  ASSERT_EQ(c.Append({"a", "b", "c"}), 0);
  EXPECT_EQ(child.Ask("connect"), "30364");  // the file cannot be opened
  EXPECT_EQ(child.Ask("create"), "30361");
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_EQ(c.ReadAll(), (Rows{{"a", "b", "c"}}));
}

TEST(DiskTableProcesses, ASecondSingleUserProcessContinuesReadOnly) {
  DiskDatabase d("single.orv");
  d.CreateTable("T", {{"NAME", aftString, 20}});
  d.Disconnect();
  Child child(OtherServes(d.path, false));
  d.Connect();
  EXPECT_FALSE(d.session->FReadOnly);
  ASSERT_EQ(child.Ask("connect"), "0");
  ASSERT_EQ(child.Ask("open"), "0");
  EXPECT_EQ(child.Ask("readonly"), "session+cursor");
}

// A process that reads a file another process holds single-user sees that
// writer's commits: on a cursor it keeps open and on its next open.
TEST(DiskTableProcesses, AReadOnlyProcessSeesTheSingleUsersCommits) {
  DiskDatabase d("single-reader.orv");
  d.CreateTable("T", {{"NAME", aftString, 20}}, {"NAME"});
  d.CreateTable("U", {{"NAME", aftString, 20}});
  d.Disconnect();
  Child child(OtherServes(d.path, false));
  d.Connect();
  DiskCursor c(*d.session, "T");
  c.Open();
  ASSERT_EQ(c.Append({"w1"}), 0);
  ASSERT_EQ(child.Ask("connect"), "0");
  ASSERT_EQ(child.Ask("open"), "0");
  ASSERT_EQ(child.Ask("open2 U"), "0");
  ASSERT_EQ(child.Ask("readonly"), "session+cursor");
  EXPECT_EQ(child.Ask("all"), "w1");
  EXPECT_EQ(child.Ask("count2"), "0");
  // A commit seen by a cursor kept open.
  ASSERT_EQ(c.Append({"w2"}), 0);
  EXPECT_EQ(child.Ask("all"), "w1,w2");
  EXPECT_EQ(child.Ask("count"), "2");
  // Enough commits to fill pages and split the index, seen by the next open.
  std::string expected = "w1,w2";
  for (int i = 3; i <= 300; ++i) {
    const std::string name = "w" + std::to_string(i);
    ASSERT_EQ(c.Append({name}), 0);
    expected += "," + name;
  }
  ASSERT_EQ(child.Ask("close"), "0");
  ASSERT_EQ(child.Ask("open"), "0");
  EXPECT_EQ(child.Ask("all"), expected);
  // Another table's commit, after this table's read dropped the pages.
  {
    DiskCursor u(*d.session, "U");
    u.Open();
    ASSERT_EQ(u.Append({"u1"}), 0);
  }
  EXPECT_EQ(child.Ask("count"), "300");
  EXPECT_EQ(child.Ask("count2"), "1");
  // A transaction is seen once it commits.
  d.session->StartTransaction();
  ASSERT_EQ(c.Append({"x1"}), 0);
  EXPECT_EQ(child.Ask("count"), "300");
  d.session->Commit(false);
  EXPECT_EQ(child.Ask("count"), "301");
}

// The pages a closed file's cache held are taken over by its next open in
// this process, and never when anything wrote the file in between: another
// process's commit, another program's bytes over a record, a file made
// anew under the name.
TEST(DiskTableProcesses, PagesKeptAfterACloseNeverHideALaterChange) {
  DiskDatabase d("kept.orv");
  d.CreateTable("T", {{"NAME", aftString, 20}});
  // Closes once the file's last change is old enough for its pages to be
  // kept, and opens it again.
  auto settleAndReopen = [&](bool reconnect = true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * ORVKeptPagesSettleNs / 1'000'000));
    d.Disconnect();
    if (reconnect) d.Connect();
  };
  auto rows = [&] {
    DiskCursor c(*d.session, "T");
    c.Open();
    return Join(c.ReadAll());
  };
  {
    DiskCursor c(*d.session, "T");
    c.Open();
    for (const char* name : {"a1", "a2", "a3"}) ASSERT_EQ(c.Append({name}), 0);
  }
  ORVForgetAllKeptPages();
  settleAndReopen(false);
  const std::int32_t kept = ORVKeptPageCount();
  EXPECT_GT(kept, 3);
  Child child(OtherServes(d.path, false));
  d.Connect();
  EXPECT_EQ(ORVKeptPageCount(), 0);
  EXPECT_GE(d.db->DiskPageManager()->SharedPages().Count(), kept);
  EXPECT_EQ(rows(), "a1,a2,a3");

  // Another process commits between the close and the next open.
  settleAndReopen(false);
  EXPECT_GT(ORVKeptPageCount(), 0);
  ASSERT_EQ(child.Ask("connect"), "0");
  ASSERT_EQ(child.Ask("open"), "0");
  ASSERT_EQ(child.Ask("append c1"), "0");
  ASSERT_EQ(child.Ask("disconnect"), "0");
  d.Connect();
  EXPECT_EQ(rows(), "a1,a2,a3,c1");

  // Another program changes a record in place: same size, same headers.
  settleAndReopen(false);
  EXPECT_GT(ORVKeptPageCount(), 0);
  std::vector<std::uint8_t> bytes = storagetest::ReadFileBytes(d.path);
  const std::string from("a2\0", 3);
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  *at = 'b';
  storagetest::WriteFileBytes(d.path, bytes);
  d.Connect();
  EXPECT_EQ(rows(), "a1,b2,a3,c1");

  // A new file under the name.
  settleAndReopen(false);
  EXPECT_GT(ORVKeptPageCount(), 0);
  d.db->CreateDatabase();
  d.Connect();
  TStringList names;
  d.db->GetTablesList(names);
  EXPECT_EQ(names.Count(), 0);
}

}  // namespace

// A batch update or a transaction keeps the table's counters in memory and
// writes them once, with the records they count: a batch cancelled or a
// transaction rolled back leaves the counters as the records are, a change
// committed through another table while a batch is open stores the batch's
// counters with its records, and another process reads the counters and
// records the batches committed.
TEST(DiskTableProcesses, BatchesAndTransactionsCommitTheirCountersWithTheirRecords) {
  DiskDatabase d("batch.orv");
  d.CreateTable("T", {{"NAME", aftString, 20}});
  d.CreateTable("U", {{"NAME", aftString, 20}});
  d.Disconnect();
  Child child(OtherServes(d.path, false));
  d.Connect();
  DiskCursor c(*d.session, "T");
  c.Open();
  auto counted = [&] {
    return std::to_string(c.Disk()->InternalGetRecordCount(c)) + ":" + std::to_string(c.ReadAll().size());
  };

  c.BeginBatchUpdate();
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(c.Append({name}), 0);
  c.EndBatchUpdate();
  EXPECT_EQ(counted(), "3:3");

  c.BeginBatchUpdate();
  ASSERT_EQ(c.Append({"d"}), 0);
  c.CancelBatchUpdate();
  EXPECT_EQ(counted(), "3:3");
  ASSERT_EQ(c.Append({"e"}), 0);
  EXPECT_EQ(counted(), "4:4");

  // Another table's change, committed at once, commits the open batch's
  // records too: their counters go with them.
  c.BeginBatchUpdate();
  ASSERT_EQ(c.Append({"f"}), 0);
  {
    DiskCursor u(*d.session, "U");
    u.Open();
    ASSERT_EQ(u.Append({"x"}), 0);
  }
  c.CancelBatchUpdate();
  EXPECT_EQ(counted(), "5:5");
  c.Close();
  d.Reopen();
  c.Open();
  EXPECT_EQ(counted(), "5:5");

  // A transaction keeps them in memory too, until its commit or rollback.
  d.session->StartTransaction();
  ASSERT_EQ(c.Append({"h"}), 0);
  EXPECT_EQ(counted(), "6:6");
  d.session->Rollback();
  EXPECT_EQ(counted(), "5:5");
  d.session->StartTransaction();
  ASSERT_EQ(c.Append({"g"}), 0);
  d.session->Commit(true);
  c.Close();
  d.Disconnect();
  ASSERT_EQ(child.Ask("connect"), "0");
  ASSERT_EQ(child.Ask("open"), "0");
  EXPECT_EQ(child.Ask("count"), "6");
  EXPECT_EQ(child.Ask("all"), "a,b,c,e,f,g");
}
