// Rebuilding a database file by copying its tables: compaction (named and
// in place), repair (also from Open), a change of password, cipher or file
// settings; the refusals, cancels and crashes that must leave the old file
// as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainRebuild.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/query/tests/ShopFixture.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/data/Fields.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/CrashSweep.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;
using kv58test::ReadFile;
using kv58test::WriteFile;

using Rows = std::vector<std::vector<std::string>>;
using Dump = std::map<std::string, Rows>;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

struct RebuildTest : ::testing::Test {
  RebuildTest() { ORVMainInitialization(); }
  ~RebuildTest() override { ORVMainFinalization(); }

  std::unique_ptr<TORVDatabase> Component(const std::string& password = "", const std::string& fileName = "",
                                          const std::string& name = "shop") {
    auto db = std::make_unique<TORVDatabase>();
    db->SetName("DB");
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(fileName.empty() ? file : fileName);
    db->FPassword = password;
    db->SetSilentMode(true);
    return db;
  }

  // Two tables: SONGS (key, title, BLOB; primary index) with `rows` rows of
  // which every second one is deleted, and NOTES with three rows.
  void Fill(int rows = 200, const std::string& password = "", TORVCryptoAlgorithm cipher = craRijndael_128) {
    auto db = Component(password);
    db->FCryptoAlgorithm = cipher;
    db->CreateDatabase();
    TORVTable t;
    query_test::CreateSongs(t, "shop", false);
    t.Open();
    query_test::AppendSongs(t, rows, [](int i) {
      return query_test::Song{"song " + std::to_string(i),
                              std::string(static_cast<std::size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26))};
    });
    query_test::DeleteSongs(t, 2);
    t.Close();
    query_test::CreateNotes("shop");
  }

  // Every table's rows, read through a component of its own.
  Dump Read(const std::string& fileName = "", const std::string& password = "") {
    auto db = Component(password, fileName, "reader");
    db->Open();
    TStringList names;
    db->Handle()->GetTablesList(names);
    Dump dump;
    for (int i = 0; i < names.Count(); ++i) {
      TORVTable t;
      t.SetDatabaseName("reader");
      t.SetTableName(names.Strings(i));
      t.Open();
      Rows& rows = dump[names.Strings(i)];
      for (t.First(); !t.Eof(); t.Next()) {
        std::vector<std::string> row;
        for (int f = 0; f < t.FieldCount(); ++f) row.push_back(t.Fields()[f]->AsString());
        rows.push_back(row);
      }
      t.Close();
    }
    return dump;
  }

  // Opens and closes the file as the program does, exclusively.
  void OpenExclusively() {
    auto db = Component();
    db->SetExclusive(true);
    db->Open();
    db->Close();
  }

  kv58test::TempDir dir;
  std::string file = dir / "shop.orv";
  std::string tmp = file + ".tmp";
};

TEST_F(RebuildTest, CompactKeepsEveryRowAndShrinksTheFile) {
  Fill();
  const Dump before = Read();
  ASSERT_EQ(before.at("SONGS").size(), 100u);
  const std::string original = ReadFile(file);

  // Named: the original stays as it was.
  const std::string named = dir / "compact.orv";
  auto db = Component();
  EXPECT_TRUE(db->CompactDatabase(named));
  EXPECT_TRUE(ReadFile(file) == original) << "the file changed";
  EXPECT_EQ(Read(named), before);

  // In place: replaced by a smaller file, with nothing left beside it.
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(Read(), before);
  EXPECT_LT(std::filesystem::file_size(file), original.size());
  EXPECT_FALSE(Exists(tmp));
  EXPECT_FALSE(Exists(file + "-journal"));
  EXPECT_FALSE(Exists(tmp + "-journal"));

  // The index came along.
  auto check = Component("", "", "check");
  check->Open();
  TORVTable t;
  t.SetDatabaseName("check");
  t.SetTableName("SONGS");
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_TRUE(t.IndexDefs()[0].Options & ixPrimary);
}

TEST_F(RebuildTest, RefusalsLeaveTheFileAsItWas) {
  Fill(20);
  const std::string original = ReadFile(file);
  auto db = Component();
  struct Case {
    std::string what;
    std::function<void()> run;
    int code;  // 0: a framework error
    std::string text;
  };
  std::string log;
  const std::vector<Case> cases = {
      {"onto itself by another spelling", [&] { db->CompactDatabase(dir / "./shop.orv"); }, 0, "into itself"},
      {"not enough free space",
       [&] {
         auto previous = query::SetFreeSpaceProbe([](const std::string&) { return std::int64_t{1000}; });
         try {
           db->CompactDatabase();
         } catch (...) {
           query::SetFreeSpaceProbe(previous);
           throw;
         }
       },
       20303, "There is not enough free space on drive"},
      {"connections 0", [&] { db->ChangeDatabaseSettings(log, false, 0, 8, 4096, craRijndael_128, ""); }, 20274,
       "MaxConnections value must be positive ( >= 0)"},
      {"a page size the file cannot hold",
       [&] { db->ChangeDatabaseSettings(log, false, 10, 8, 70000, craRijndael_128, ""); }, 0, "Invalid page size"},
      {"an open component",
       [&] {
         db->Open();
         try {
           db->CompactDatabase();
         } catch (...) {
           db->Close();
           throw;
         }
       },
       0, "Cannot perform this operation on an open database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    if (c.code) {
      EXPECT_EQ(CodeOf(c.run, &message), c.code);
    } else {
      message = kv58test::ErrorOf(c.run);
    }
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_TRUE(ReadFile(file) == original) << "the file changed";
    EXPECT_FALSE(Exists(tmp));
  }

  // Another process holding the file: the engine's error before any copy.
  {
    kv58test::HeldByChild held([&] { new os::File(file, os::Access::ReadWrite, os::Share::Exclusive); });
    ASSERT_TRUE(held.Held());
    EXPECT_NE(kv58test::ErrorOf([&] { db->CompactDatabase(); }), "");
    EXPECT_NE(kv58test::ErrorOf([&] { db->ChangePassword("new", log); }), "");
  }
  EXPECT_TRUE(ReadFile(file) == original) << "the file changed";
  EXPECT_FALSE(Exists(tmp));

  // A stale ".tmp" that no one holds is replaced.
  WriteFile(tmp, "left over by a crash");
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_FALSE(Exists(tmp));
}

TEST_F(RebuildTest, ACancelAtAnyProgressStepKeepsTheOriginal) {
  Fill(120);
  const std::string original = ReadFile(file);
  auto db = Component();
  int calls = 0;
  db->OnCompactProgress = [&](TObject*, int, bool&) { ++calls; };
  std::string named = dir / "count.orv";
  db->CompactDatabase(named);
  ASSERT_GT(calls, 3);
  const int total = calls;
  for (int stopAt = 1; stopAt <= total; ++stopAt) {
    SCOPED_TRACE(stopAt);
    calls = 0;
    db->OnCompactProgress = [&](TObject*, int, bool& Continue) { Continue = ++calls < stopAt; };
    const int code = CodeOf([&] { db->CompactDatabase(); });
    // The last report comes after the copy: a cancel there is too late.
    if (stopAt == total) {
      EXPECT_EQ(code, 0);
      break;
    }
    EXPECT_EQ(code, ORVErOperationFailed);
    EXPECT_TRUE(ReadFile(file) == original) << "the file changed";
    EXPECT_FALSE(Exists(tmp));
  }
}

TEST_F(RebuildTest, BuiltInHandlersDriveTheWaitDialog) {
  Fill(20);
  auto db = Component();
  db->SetSilentMode(false);
  rtl::ScriptedUserHook hook;
  std::string log;
  EXPECT_TRUE(db->RepairDatabase(log));
  ASSERT_GE(hook.Log.size(), 3u);
  EXPECT_EQ(hook.Log[0], "progress: Repairing Database... 0");
  EXPECT_EQ(hook.Log[1], "show progress now") << "a repair's dialog shows at once";
  EXPECT_EQ(hook.Log.back(), "progress:  100") << "closed afterwards";
  EXPECT_GT(hook.PendingEventCalls, 0);
  // Every later report of a repair asks for the dialog again.
  int reports = 0;
  for (std::size_t i = 2; i < hook.Log.size(); ++i)
    if (hook.Log[i].rfind("progress: Repairing", 0) == 0) {
      ++reports;
      EXPECT_EQ(hook.Log[i - 1], "show progress now") << hook.Log[i];
    }
  EXPECT_GT(reports, 0);
  auto shownNow = [&] { return std::count(hook.Log.begin(), hook.Log.end(), "show progress now"); };
  for (const auto& [call, caption] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[&] { db->CompactDatabase(); }, "Compacting Database..."},
           {[&] { db->ChangePassword("", log); }, "Changing Database Password..."},
           {[&] { db->ChangeDatabaseSettings(log, false, 9, 8, 4096, craRijndael_128, ""); },
            "Changing Database Settings..."}}) {
    hook.Log.clear();
    call();
    ASSERT_GE(hook.Log.size(), 2u);
    EXPECT_EQ(hook.Log.front(), "progress: " + caption + " 0");
    EXPECT_EQ(hook.Log.back(), "progress:  100");
    EXPECT_EQ(shownNow(), 0) << caption << ": the dialog keeps its half second";
  }
  // The user's events stand in for the dialog; the wait dialog's cancel
  // stops the rebuild.
  hook.Log.clear();
  std::vector<std::string> events;
  db->BeforeCompact = [&](TObject*) { events.push_back("before"); };
  db->AfterCompact = [&](TObject*) { events.push_back("after"); };
  db->OnCompactProgress = [&](TObject*, int, bool&) {};
  db->CompactDatabase();
  EXPECT_EQ(events.front(), "before");
  EXPECT_EQ(events.back(), "after");
  EXPECT_TRUE(hook.Log.empty());
  const std::string original = ReadFile(file);
  hook.StopProgressAt = true;
  EXPECT_FALSE(db->RepairDatabase(log));
  EXPECT_NE(log.find("Terminated by User."), std::string::npos) << log;
  EXPECT_TRUE(ReadFile(file) == original) << "the file changed";
  EXPECT_FALSE(Exists(tmp));
}

// A header with unfinished writes and no journal: Open offers the repair,
// which rebuilds through ".tmp"; the rebuilt file opens without a question.
TEST_F(RebuildTest, OpenRepairsAndConverts) {
  Fill(40);
  const Dump before = Read();
  auto patch = [&](std::size_t offset, const std::string& bytes) {
    std::string content = ReadFile(file);
    content.replace(offset, bytes.size(), bytes);
    WriteFile(file, content);
  };
  patch(42, std::string(1, '\x01'));
  {
    rtl::ScriptedUserHook hook;
    hook.Confirmations = {true};
    auto db = Component();
    db->SetSilentMode(false);
    db->Open();
    EXPECT_TRUE(db->Connected());
    ASSERT_GE(hook.Log.size(), 3u);
    EXPECT_EQ(hook.Log[0].rfind("confirm: ", 0), 0u);
    EXPECT_EQ(hook.Log[1], "progress: Repairing Database... 0");
    EXPECT_EQ(hook.Log.back(), "progress:  100");
  }
  {
    rtl::ScriptedUserHook hook;  // nothing to ask any more
    auto db = Component();
    db->SetSilentMode(false);
    db->Open();
    EXPECT_TRUE(hook.Log.empty());
  }
  EXPECT_EQ(Read(), before);
  EXPECT_FALSE(Exists(tmp));

  // An old format gets the conversion notice and the same rebuild.
  patch(18, std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8));  // version 2.0
  {
    rtl::ScriptedUserHook hook;
    auto db = Component();
    db->SetSilentMode(false);
    db->Open();
    ASSERT_FALSE(hook.Log.empty());
    EXPECT_EQ(hook.Log[0].rfind("inform: Database file you are opening is of old format.", 0), 0u);
  }
  {
    rtl::ScriptedUserHook hook;
    auto db = Component();
    db->SetSilentMode(false);
    db->Open();
    EXPECT_TRUE(hook.Log.empty()) << "converted";
  }
  EXPECT_EQ(Read(), before);
}

// Damaged pages of one table: the repair copies what it can, names the
// table in its log and still replaces the file; a compact (IgnoreErrors
// off) fails and keeps the original.
TEST_F(RebuildTest, RepairSkipsWhatCannotBeReadCompactRefuses) {
  Fill(40);
  {
    auto db = Component();
    db->Open();
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("BROKEN");
    t.FieldDefs().Add("TEXT", ftString, 60);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 30; ++i) {
      t.Append();
      t.Fields()[0]->SetAsString("DAMAGEDRECORD" + std::to_string(i));
      t.Post();
    }
    t.Close();
  }
  const Dump before = Read();
  // Spoil the page type of every page that holds one of BROKEN's records.
  std::string content = ReadFile(file);
  for (std::size_t at = content.find("DAMAGEDRECORD"); at != std::string::npos;
       at = content.find("DAMAGEDRECORD", at + 1)) {
    const std::size_t page = content.rfind("ORVP", at);
    ASSERT_NE(page, std::string::npos);
    content.replace(page + 8, 2, "\xff\x7f");  // the page type
  }
  WriteFile(file, content);
  const std::string damaged = content;

  auto db = Component();
  std::string message;
  const int code = CodeOf([&] { db->CompactDatabase(); }, &message);
  EXPECT_TRUE(code == ORVErOperationFailed || code == ORVErProblemWhileCopyingTable) << code << " " << message;
  EXPECT_NE(message.find("BROKEN"), std::string::npos) << message;
  EXPECT_TRUE(ReadFile(file) == damaged) << "the file changed";
  EXPECT_FALSE(Exists(tmp));

  std::string log;
  EXPECT_TRUE(db->RepairDatabase(log));
  EXPECT_NE(log.find("BROKEN"), std::string::npos) << log;
  const Dump after = Read();
  EXPECT_EQ(after.at("SONGS"), before.at("SONGS"));
  EXPECT_EQ(after.at("NOTES"), before.at("NOTES"));
  EXPECT_FALSE(Exists(tmp));
}

TEST_F(RebuildTest, ChangePasswordForEveryCipher) {
  Fill(10, "old");
  const Dump before = Read("", "old");
  std::string current = "old";
  const std::vector<TORVCryptoAlgorithm> ciphers = {craRijndael_256, craDES_Single, craDES_Triple, craBlowfish,
                                                     craTwofish_128, craTwofish_256, craSquare, craRijndael_128};
  for (TORVCryptoAlgorithm cipher : ciphers) {
    SCOPED_TRACE(static_cast<int>(cipher));
    const std::string next = "pw" + std::to_string(static_cast<int>(cipher));
    auto db = Component(current);
    std::string log;
    ASSERT_TRUE(db->ChangePassword(next, cipher, log)) << log;
    EXPECT_EQ(db->Password(), next);
    EXPECT_EQ(db->FCryptoAlgorithm, cipher);
    EXPECT_EQ(Read("", next), before);
    auto old = Component(current, "", "old");
    EXPECT_EQ(CodeOf([&] { old->Open(); }), ORVErCannotEncryptPasswordControlBlock);
    current = next;
  }
  // No password at all; the short form keeps the cipher.
  auto db = Component(current);
  std::string log;
  ASSERT_TRUE(db->ChangePassword("", log));
  EXPECT_EQ(Read(), before);
}

TEST_F(RebuildTest, ChangeSettingsRewritesTheFileFormat) {
  Fill(60);
  const Dump before = Read();
  auto db = Component();
  std::string log;
  ASSERT_TRUE(db->ChangeDatabaseSettings(log, false, 7, 4, 8192, craTwofish_256, "secret")) << log;
  EXPECT_EQ(db->Password(), "secret");
  auto check = Component("secret", "", "check");
  check->Open();
  EXPECT_EQ(check->FPageSize, 8192);
  EXPECT_EQ(check->FPageCountInExtent, 4);
  EXPECT_EQ(check->FMaxConnections, 7);
  EXPECT_EQ(check->FCryptoAlgorithm, craTwofish_256);
  check->Close();
  EXPECT_EQ(Read("", "secret"), before);
}

// A child killed at a sample of the writes, syncs and renames of an
// in-place compact: the old file or the new one, with the same rows.
TEST_F(RebuildTest, ACompactKilledAnywhereLeavesOneWholeFile) {
  Fill(80);
  const Dump before = Read();
  const std::string original = ReadFile(file);
  kv58test::SweepPlan plan;
  plan.names = {"shop.orv", "shop.orv.tmp", "shop.orv-journal"};
  plan.ops = {"write", "sync", "rename", "unlink", "truncate"};
  plan.actions = {"kill", "powerloss"};
  plan.stride = 13;  // a sample; every point is the slow runs' business
  int replaced = 0, leftovers = 0;
  const int stopped = kv58test::Sweep(
      plan,
      [&] {
        WriteFile(file, original);
        std::remove(tmp.c_str());
        std::remove((tmp + "-journal").c_str());
        std::remove((file + "-journal").c_str());
      },
      [&](const std::function<void()>& arm) {
        auto db = Component();
        arm();
        db->CompactDatabase();
      },
      [&](const kv58test::SweepPoint& point) {
        SCOPED_TRACE(point.rule);
        // The next exclusive open removes the new file the killed compact
        // left, and its journal.
        leftovers += Exists(tmp);
        OpenExclusively();
        EXPECT_FALSE(Exists(tmp));
        EXPECT_FALSE(Exists(tmp + "-journal"));
        EXPECT_EQ(Read(), before);
        replaced += ReadFile(file) != original;
      });
  EXPECT_GT(stopped, 5);
  EXPECT_GT(replaced, 0);
  EXPECT_GT(leftovers, 0);
}

// The new file of a rebuild that still runs is never taken for a leftover:
// the database cannot be opened exclusively, nor rebuilt, meanwhile.
TEST_F(RebuildTest, ALiveRebuildsNewFileIsLeftAlone) {
  Fill(40);
  const Dump before = Read();
  // A compact in another process, paused at its first progress report with
  // its new file written in part.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    int code = 1;
    try {
      auto db = Component();
      bool paused = false;
      db->OnCompactProgress = [&](TObject*, int, bool&) {
        char c = 'r';
        if (!paused && write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1) paused = true;
      };
      db->CompactDatabase();
      code = paused ? 0 : 2;
    } catch (...) {
    }
    _exit(code);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(Exists(tmp));
  EXPECT_NE(kv58test::ErrorOf([&] { OpenExclusively(); }), "");
  EXPECT_NE(kv58test::ErrorOf([&] { Component()->CompactDatabase(); }), "");
  EXPECT_TRUE(Exists(tmp));
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = -1;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(Exists(tmp));
  EXPECT_EQ(Read(), before);
}

// A write to the new file that fails twice (the engine retries once) fails
// the rebuild and leaves the old file, wherever it falls; a rebuild that
// reports success (a step retried at a higher level) holds every row.
TEST_F(RebuildTest, AFailedWriteOfTheNewFileIsNeverASilentLoss) {
  Fill(60);
  const Dump before = Read();
  const std::string original = ReadFile(file);
  // How many writes the new file takes.
  os::StartRecording();
  {
    auto db = Component();
    db->CompactDatabase(dir / "count.orv");
  }
  int writes = 0;
  for (const std::string& line : os::StopRecording())
    writes += line.rfind("write ", 0) == 0 && line.find("count.orv") != std::string::npos;
  ASSERT_GT(writes, 5);
  int failed = 0;
  for (int n = 1; n <= writes; n += 2) {
    SCOPED_TRACE(n);
    WriteFile(file, original);
    const std::string rule = "write:" + std::to_string(n) + ":shop.orv.tmp:EIO";
    os::SetFaultRules(rule + ";" + rule);
    auto db = Component();
    const std::string error = kv58test::ErrorOf([&] { db->CompactDatabase(); });
    os::SetFaultRules("");
    db.reset();
    EXPECT_FALSE(Exists(tmp));
    if (error.empty()) {
      EXPECT_EQ(Read(), before);
      continue;
    }
    ++failed;
    EXPECT_TRUE(ReadFile(file) == original) << "the file changed";
  }
  EXPECT_GT(failed, writes / 4);
}

// The table copy under every rebuild, into a journaled file: a write of
// the destination that fails twice (the engine retries once) either raises
// or is followed by retries that leave every row copied, never a copy
// reported done with rows missing.
TEST_F(RebuildTest, ACopyTableWriteFailureIsReported) {
  Fill(60);
  const Dump before = Read();
  const std::string dest = dir / "dest.orv";
  auto db = Component();
  auto copyOnce = [&](const std::string& rules) {
    std::remove(dest.c_str());
    std::remove((dest + "-journal").c_str());
    auto target = Component("", dest, "dest");
    target->CreateDatabase();
    target.reset();
    os::SetFaultRules(rules);
    const std::string error = kv58test::ErrorOf([&] {
      TORVTable t;
      t.SetDatabaseName("shop");
      t.SetTableName("SONGS");
      t.CopyTable("SONGS", dest);
    });
    os::SetFaultRules("");
    return error;
  };
  os::StartRecording();
  ASSERT_EQ(copyOnce(""), "");
  int writes = 0;
  for (const std::string& line : os::StopRecording())
    writes += line.rfind("write ", 0) == 0 && line.find("dest.orv") != std::string::npos &&
              line.find("journal") == std::string::npos;
  ASSERT_GT(writes, 5);
  int failed = 0;
  for (int n = 1; n <= writes; n += 6) {
    SCOPED_TRACE(n);
    const std::string rule = "write:" + std::to_string(n) + ":dest.orv:EIO";
    if (!copyOnce(rule + ";" + rule).empty()) {
      ++failed;
      continue;
    }
    EXPECT_EQ(Read(dest).at("SONGS"), before.at("SONGS")) << "a failed write reported as success";
  }
  EXPECT_GT(failed, 0);
}

// The stub built beside the tests, linked with the engine, run with the
// database behind it: it finds the database at its own size, not the
// signature among its constants, and lists the tables.
TEST_F(RebuildTest, AnExecutableDatabaseOpensItself) {
  Fill(30);
  const std::string stubPath =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "query_exe_stub").string();
  const std::string out = dir / "catalogue";
  WriteFile(out, "an older file of the name");
  auto db = Component();
  db->MakeExecutableDatabase(stubPath, out);
  const std::string stub = ReadFile(stubPath);
  const std::string made = ReadFile(out);
  EXPECT_TRUE(made.substr(0, stub.size()) == stub);
  EXPECT_TRUE(made.substr(stub.size()) == ReadFile(file));
  struct stat stubStat {}, outStat {};
  ASSERT_EQ(::stat(stubPath.c_str(), &stubStat), 0);
  ASSERT_EQ(::stat(out.c_str(), &outStat), 0);
  EXPECT_EQ(outStat.st_mode & 07777, stubStat.st_mode & 07777);
  int status = -1;
  const std::string output = kv58test::RunCommand(kv58test::ShellQuote(out), &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.rfind("offset " + std::to_string(stub.size()) + "\n", 0), 0u) << output;
  EXPECT_NE(output.find("table SONGS 15\n"), std::string::npos) << output;
  EXPECT_NE(output.find("table NOTES 3\n"), std::string::npos) << output;
  // The bare stub holds the signature among its constants, never followed
  // by the header size: it is not taken for a database.
  const std::string bare = kv58test::RunCommand(kv58test::ShellQuote(stubPath), &status);
  EXPECT_EQ(status, 1) << bare;

  // A prefix of random bytes.
  std::string prefix(25000, '\0');
  for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string prefixFile = dir / "prefix.bin";
  WriteFile(prefixFile, prefix);
  const std::string prefixed = dir / "prefixed.orv";
  db->MakeExecutableDatabase(prefixFile, prefixed);
  {
    auto reader = Component("", prefixed, "prefixed");
    reader->SetReadOnly(true);
    reader->Open();
    TORVTable t;
    t.SetDatabaseName("prefixed");
    t.SetTableName("SONGS");
    t.SetReadOnly(true);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 15);
  }

  // Refused: while connected for writing here or held by another process,
  // and over an input; the old output stays.
  const std::string kept = ReadFile(out);
  db->Open();
  EXPECT_NE(kv58test::ErrorOf([&] { db->MakeExecutableDatabase(stubPath, out); }), "");
  db->Close();
  {
    kv58test::HeldByChild held([&] { new os::File(file, os::Access::ReadWrite, os::Share::DenyNone); });
    ASSERT_TRUE(held.Held());
    EXPECT_NE(kv58test::ErrorOf([&] { db->MakeExecutableDatabase(stubPath, out); }), "");
  }
  EXPECT_NE(kv58test::ErrorOf([&] { db->MakeExecutableDatabase(stubPath, file); }), "");
  EXPECT_TRUE(ReadFile(out) == kept);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4) << "no file left beside";
}

}  // namespace
