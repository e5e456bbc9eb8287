// What a crash leaves for the next open.
//
// Pages allocated for work a crash kept from being committed are freed
// again: a writer killed at every write, sync and truncate of the database
// file and of its journal, then an exclusive reopen and a further commit,
// leaves the free-space map marking exactly the pages the committed state
// uses (the pages a crash-free run uses for the same content).
//
// A file copied without its journal after a crash is flagged for repair,
// and the reason and the errors of its damaged pages name the journal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/os/FileIO.h"
#include "platform/testing/CrashSweep.h"

using storagetest::TempDir;
using storagetest::UsedPages;

namespace {

constexpr int kPageSize = 1024;

void CopyFile(const std::string& from, const std::string& to) {
  storagetest::WriteFileBytes(to, storagetest::ReadFileBytes(from));
  std::filesystem::remove(to + "-journal");
}

// A database of 30 pages, committed by session -2.
void Prepare(const std::string& path) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 8, kPageSize);
  for (int i = 0; i < 30; ++i) {
    TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
    std::memset(p->GetPageData(), 'a' + i, 16);
    pm.PutPage(p);
  }
  pm.ApplyChanges(ORVEngineSessionID);
}

// Through an exclusive handle: two commits, each changing a page, adding
// pages and removing one; the second adds enough to grow the file.
void Work(const std::string& path, int rounds = 2) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  for (int round = 0; round < rounds; ++round) {
    TORVPage* p = pm.GetPage(0, 4 + round, false, ptTableRecord);
    std::memset(p->GetPageData(), 'Z', 32);
    p->FIsDirty = true;
    pm.PutPage(p);
    for (int i = 0; i < 3 + 6 * round; ++i) pm.PutPage(pm.AddPage(0, ptTableBlob));
    pm.RemovePage(0, 10 + round);
    pm.ApplyChanges(0);
  }
  pm.CloseDatabase();
}

// Opens exclusively (freeing what the crash left) and commits one more
// added page, as the program's next session would; that page's number.
std::int32_t ReopenAndCommit(const std::string& path) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  EXPECT_FALSE(repair);
  TORVPage* p = pm.AddPage(0, ptTableBlob);
  const std::int32_t added = p->FPageNo;
  pm.PutPage(p);
  pm.ApplyChanges(0);
  pm.CloseDatabase();
  return added;
}

TEST(CrashLeak, AKilledCommitLeavesNoPageMarkedUsed) {
  TempDir dir;
  const std::string base = dir / "base.orv", path = dir / "leak.orv", ref = dir / "ref.orv";
  Prepare(base);
  // The committed states a kill may leave: after neither, the first or
  // both commits. Crash-free runs give the pages of each.
  std::vector<std::set<std::int32_t>> states{UsedPages(base)};
  for (int rounds : {1, 2}) {
    CopyFile(base, ref);
    Work(ref, rounds);
    states.push_back(UsedPages(ref));
  }
  int kills = 0;
  for (const char* name : {"leak.orv", "leak.orv-journal"}) {
    kills += kv58test::Sweep(
        {.names = {name}, .ops = {"write", "sync", "truncate"}}, [&] { CopyFile(base, path); },
        [&](const std::function<void()>& arm) {
          arm();
          Work(path);
        },
        [&](const kv58test::SweepPoint& point) {
          const std::string& rule = point.rule;
          const bool killed = point.end == kv58test::ChildEnd::Stopped;
          const std::int32_t added = ReopenAndCommit(path);
          const std::set<std::int32_t> used = UsedPages(path);
          bool matches = false;
          for (const auto& state : states) {
            std::set<std::int32_t> expected = state;
            expected.insert(added);
            matches = matches || used == expected;
          }
          EXPECT_TRUE(matches) << rule << (killed ? " (killed)" : "") << ": " << used.size() << " pages used";
        });
  }
  EXPECT_GT(kills, 10);
}

// The catalogue's case: records appended one per commit through the local
// session, the writer killed anywhere; after the next session's append the
// file uses as many pages as a file that got the same records without a
// crash.
TEST(CrashLeak, AppendsKilledAnywhereLeakNoPages) {
  TempDir dir;
  const std::string base = dir / "base.orv", path = dir / "mp3s.orv";
  const std::string tableName = "Table-mp3s";
  auto session = [](const std::string& file) {
    return localtest::NewSession("mp3s", file, {.SessionName = "Default", .Exclusive = true});
  };
  auto append = [&](const std::string& file, int count, int from) {
    auto s = session(file);
    s->SetConnected(true);
    localtest::Table t(*s, tableName);
    t.Open(true);
    for (int i = from; i < from + count; ++i)
      EXPECT_EQ(t.Append({"Title " + std::to_string(i), "/music/" + std::to_string(i) + ".mp3", "DEALER0001"}), 0);
  };
  {
    auto s = session(base);
    s->CreateDatabase();
    s->SetConnected(true);
    TORVFieldDefs defs;
    localtest::CatalogueFields(defs);
    localtest::Table(*s, tableName).Create(defs);
  }
  append(base, 2, 0);
  // Crash-free files of 2 to 5 records: the pages each uses.
  std::map<std::int64_t, std::size_t> pagesFor;
  {
    const std::string ref = dir / "ref.orv";
    CopyFile(base, ref);
    for (int records = 2; records <= 5; ++records) {
      if (records > 2) append(ref, 1, records - 1);
      pagesFor[records] = UsedPages(ref).size();
    }
  }
  int kills = 0;
  for (const char* name : {"mp3s.orv", "mp3s.orv-journal"}) {
    kills += kv58test::Sweep(
        {.names = {name}, .ops = {"write", "sync", "truncate"}, .stride = 2}, [&] { CopyFile(base, path); },
        [&](const std::function<void()>& arm) {
          arm();
          append(path, 2, 2);
        },
        [&](const kv58test::SweepPoint& point) {
          const std::string& rule = point.rule;
          std::int64_t records = 0;
          {
            auto s = session(path);
            s->SetConnected(true);
            localtest::Table t(*s, tableName);
            t.Open(true);
            records = t.cursor.GetRecordCount();
          }
          append(path, 1, 10);
          ASSERT_TRUE(pagesFor.count(records + 1)) << rule << ": " << records << " records";
          EXPECT_EQ(UsedPages(path).size(), pagesFor[records + 1]) << rule << ": " << records << " records before";
        });
  }
  EXPECT_GE(kills, 10);
}

// The catalogue's appends (ten records a run) killed 200 times at a random
// write or sync of the file, each next run's exclusive open reclaiming what
// the kill left: the file ends as sound as the map's own check sees it and
// uses as many pages as a file that got the same records without a crash.
TEST(CrashLeakSlow, TwoHundredKillsDuringAppendsLeakNoPage) {
  TempDir dir;
  const std::string path = dir / "kills.orv", ref = dir / "ref.orv";
  const std::string tableName = "Table-mp3s";
  auto session = [](const std::string& file) {
    return localtest::NewSession("mp3s", file, {.SessionName = "Default", .Exclusive = true});
  };
  auto create = [&](const std::string& file) {
    auto s = session(file);
    s->CreateDatabase();
    s->SetConnected(true);
    TORVFieldDefs defs;
    localtest::CatalogueFields(defs);
    localtest::Table(*s, tableName).Create(defs);
  };
  // Appends `count` records after those in the file; the number there was.
  auto append = [&](const std::string& file, int count) {
    auto s = session(file);
    s->SetConnected(true);
    localtest::Table t(*s, tableName);
    t.Open(true);
    const auto from = static_cast<int>(t.cursor.GetRecordCount());
    for (int i = from; i < from + count; ++i)
      EXPECT_EQ(t.Append({"Title " + std::to_string(i), "/music/" + std::to_string(i) + ".mp3", "DEALER0001"}), 0);
    return from;
  };
  create(path);
  std::mt19937 rng(63);
  int kills = 0;
  for (int run = 0; kills < 200 && run < 1000; ++run) {
    const std::string rule = std::string(rng() % 4 == 0 ? "sync:" : "write:") + std::to_string(1 + rng() % 60) +
                             ":kills.orv:kill";
    const auto end = kv58test::RunInChild(
        [&] {
          os::SetFaultRules(rule);
          append(path, 10);
        },
        rule);
    if (end == kv58test::ChildEnd::Stopped) ++kills;
  }
  EXPECT_EQ(kills, 200);
  const int records = append(path, 0);
  {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
    EXPECT_FALSE(repair);
    std::string faults;
    for (const std::string& fault : pm.FreeSpaceManager().CheckMap()) faults += fault + "; ";
    EXPECT_EQ(faults, "");
  }
  create(ref);
  append(ref, records);
  const auto leaked = static_cast<std::int64_t>(UsedPages(path).size()) -
                      static_cast<std::int64_t>(UsedPages(ref).size());
  std::printf("%d kills, %d records: %lld pages leaked\n", kills, records, static_cast<long long>(leaked));
  EXPECT_EQ(leaked, 0);
}

TEST(CrashRecovery, AFileCopiedWithoutItsJournalNamesTheJournal) {
  TempDir dir;
  const std::string path = dir / "crashed.orv", copy = dir / "copied.orv";
  Prepare(path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    for (std::int32_t no = 3; no < 9; ++no) {
      TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
      std::memset(p->GetPageData(), 'Q', 64);
      p->FIsDirty = true;
      pm.PutPage(p);
    }
    // The header says "started" and some pages are new: the journal is hot.
    os::SetFaultRules("write:3:crashed.orv:kill");
    pm.ApplyChanges(0);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  storagetest::WriteFileBytes(copy, storagetest::ReadFileBytes(path));

  storagetest::FakeTime time;
  bool multiUser = false, repair = false, readOnly = false;
  {
    TORVDiskPageManager pm;
    pm.OpenDatabase(copy, {}, multiUser, false, repair, readOnly);
    EXPECT_TRUE(repair);
    EXPECT_NE(pm.FDamageNote.find("\"" + copy + "-journal\" is missing"), std::string::npos) << pm.FDamageNote;
    try {
      pm.GetPage(0, 5, false, ptTableIndex);
      ADD_FAILURE() << "a record page read as an index page";
    } catch (const EORVException& e) {
      EXPECT_EQ(e.NativeError, ORVErInvalidPageType);
      EXPECT_NE(e.Message().find(copy + "-journal"), std::string::npos) << e.Message();
    }
  }
  // Beside its journal the original rolls back and needs nothing.
  TORVDiskPageManager pm;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  EXPECT_FALSE(repair);
  EXPECT_TRUE(pm.FDamageNote.empty());
}

}  // namespace
