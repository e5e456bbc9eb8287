// Commits that die or fail part-way. A child process opens a database,
// changes, adds and removes pages, arms one fault of the fault-injection
// point (a kill, a power cut, an I/O error or a file-size limit at the n-th
// write, sync or truncate of the database or of its journal) and commits.
// Whatever the fault, the file must afterwards open without a repair
// question and hold exactly the state before the commit (but for what the
// commit wrote into the pages it added, which nothing refers to) or exactly
// the state after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/testing/CrashSweep.h"

using storagetest::TempDir;

namespace {

constexpr int kPageSize = 1024;

// A database of 40 pages of content, committed by session -2.
void Prepare(const std::string& path, const TORVPassword& password) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, password, 8, kPageSize);
  for (int i = 0; i < 40; ++i) {
    TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
    std::memset(p->GetPageData(), 'a' + i % 26, static_cast<std::size_t>(pm.PageDataSize()));
    pm.PutPage(p);
  }
  pm.ApplyChanges(ORVEngineSessionID);
}

// Sets `count` bytes of page `no`'s data from `offset` on to `value`.
void ChangePage(TORVDiskPageManager& pm, std::int32_t no, int offset, int count, char value) {
  TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
  std::memset(p->GetPageData() + offset, value, static_cast<std::size_t>(count));
  p->FIsDirty = true;
  pm.PutPage(p);
}

// The commit under test: three pages changed, two added, the eight highest
// removed (so the file is cut at the end) and two in the middle, one of them
// changed first, and a run of three (the journal keeps their state fields
// alone; the run's are written in one write).
// `beforeCommit` runs once the session's work (and its page allocations) is
// done. An exclusive handle, or a shared one given `earlierCommit`,
// commits once before, so the commit under test writes its journal over
// the zeroed journal of the first. Returns where the added pages lie in the
// file (the same in every run): a rolled-back commit leaves their bytes as
// it wrote them, since nothing refers to them and they keep no copy in the
// journal.
std::vector<std::int64_t> Work(const std::string& path, const TORVPassword& password,
                               const std::function<void()>& beforeCommit, bool multiUser = false,
                               bool exclusive = false, bool earlierCommit = false) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool repair = false, readOnly = false;
  pm.OpenDatabase(path, password, multiUser, exclusive, repair, readOnly);
  if (exclusive || earlierCommit) {
    TORVPage* p = pm.GetPage(0, 5, false, ptTableRecord);
    std::memset(p->GetPageData(), 'E', 700);
    p->FIsDirty = true;
    pm.PutPage(p);
    pm.ApplyChanges(0);
  }
  for (std::int32_t no : {3, 9, 20}) {
    TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
    std::memset(p->GetPageData() + 100, 'Z', 500);
    p->FIsDirty = true;
    pm.PutPage(p);
  }
  std::vector<std::int64_t> addedPageOffsets;
  for (int i = 0; i < 2; ++i) {
    TORVPage* p = pm.AddPage(0, ptTableBlob);
    std::memset(p->GetPageData(), '0' + i, 300);
    addedPageOffsets.push_back(pm.GetPageOffset(p->FPageNo));
    pm.PutPage(p);
  }
  for (std::int32_t no = 34; no <= 41; ++no) pm.RemovePage(0, no);
  ChangePage(pm, 12, 10, 40, 'R');
  pm.RemovePage(0, 12);
  pm.RemovePage(0, 16);
  for (std::int32_t no = 24; no <= 26; ++no) pm.RemovePage(0, no);
  // An exclusive handle holds its allocations' map pages and counts in
  // memory until the commit writes them (after its journal); written here
  // they are part of the state before the commit, as on a shared handle.
  pm.SaveChangedHeader();
  beforeCommit();
  pm.ApplyChanges(0);
  pm.CloseDatabase();
  return addedPageOffsets;
}

struct States {
  std::vector<std::uint8_t> before, after;
  std::vector<std::int64_t> addedPageOffsets;  // of the commit's added pages
};

States Reference(const std::string& base, const std::string& path, const TORVPassword& password,
                 bool exclusive = false, bool earlierCommit = false) {
  storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base));
  States s;
  s.addedPageOffsets =
      Work(path, password, [&] { s.before = storagetest::ReadFileBytes(path); }, false, exclusive, earlierCommit);
  s.after = storagetest::ReadFileBytes(path);
  return s;
}

struct Fault {
  std::string rules;       // for the fault-injection point
  std::int64_t sizeLimit;  // RLIMIT_FSIZE, or -1
  bool multiUser = false;
  bool exclusive = false;
  bool earlierCommit = false;
};

// Work with the fault armed just before the commit.
void WorkUnder(const std::string& path, const TORVPassword& password, const Fault& fault,
               const std::function<void()>& arm) {
  Work(path, password, [&] {
    if (fault.sizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(fault.sizeLimit), static_cast<rlim_t>(fault.sizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    arm();
  }, fault.multiUser, fault.exclusive, fault.earlierCommit);
}

// Runs Work in a child with the fault armed.
kv58test::ChildEnd RunChild(const std::string& path, const TORVPassword& password, const Fault& fault) {
  return kv58test::RunInChild(
      [&] { WorkUnder(path, password, fault, [&] { os::SetFaultRules(fault.rules); }); }, fault.rules);
}

// The state before, but for the bytes of the pages the commit had added
// as `bytes` holds them (nothing refers to them; a multi-user handle marks
// their State removed).
std::vector<std::uint8_t> BeforeButAddedPages(const States& states, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> rolledBack = states.before;
  for (const std::int64_t offset : states.addedPageOffsets)
    if (rolledBack.size() == bytes.size() && offset + kPageSize <= static_cast<std::int64_t>(bytes.size()))
      std::copy_n(bytes.begin() + offset, kPageSize, rolledBack.begin() + offset);
  return rolledBack;
}

// Opens the file the child left and checks it holds one of the two states.
void CheckOutcome(const std::string& path, const TORVPassword& password, const States& states,
                  const std::string& what) {
  {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, password, multiUser, false, repair, readOnly);
    EXPECT_FALSE(repair) << what;
    EXPECT_FALSE(pm.HasChanges(0));
  }
  const auto bytes = storagetest::ReadFileBytes(path);
  const bool before = bytes == BeforeButAddedPages(states, bytes), after = bytes == states.after;
  EXPECT_TRUE(before || after) << what << ": file of " << bytes.size() << " bytes is neither state";
  struct stat st {};
  EXPECT_TRUE(::stat((path + "-journal").c_str(), &st) != 0 || st.st_size == 0) << what;
}

// Opens the file in a child, makes the changes `change` makes and commits
// them with the fault armed just before the commit.
kv58test::ChildEnd CommitInChild(const std::string& path, const char* fault,
                                 const std::function<void(TORVDiskPageManager&)>& change, bool exclusive = false) {
  return kv58test::RunInChild([&] {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
    change(pm);
    os::SetFaultRules(fault);
    pm.ApplyChanges(0);
  }, fault);
}

// Commits `change` in a child with each of `faults` armed, each of which
// must leave the file as `before`, then runs it through here; `check` gets
// the manager (closed) and the file that commit left.
void RollBackEachThenCommit(const std::string& path, const std::vector<std::uint8_t>& before,
                            std::initializer_list<const char*> faults,
                            const std::function<void(TORVDiskPageManager&)>& change,
                            const std::function<void(TORVDiskPageManager&, const std::vector<std::uint8_t>&)>& check,
                            bool exclusive = false) {
  for (const char* fault : faults) {
    storagetest::WriteFileBytes(path, before);
    ASSERT_EQ(CommitInChild(path, fault, change, exclusive), kv58test::ChildEnd::Stopped) << fault;
    CheckOutcome(path, {}, {before, {}, {}}, fault);
  }
  storagetest::WriteFileBytes(path, before);
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
  change(pm);
  pm.ApplyChanges(0);
  pm.CloseDatabase();
  check(pm, storagetest::ReadFileBytes(path));
}

// Kills and power cuts at every n-th write, sync and truncate of both files
// until the commit runs through, and the same points with I/O errors (twice
// in a row, so the one retry fails too). `every` thins the sweep.
void Sweep(bool encrypted, int every, bool exclusive = false, bool earlierCommit = false) {
  TempDir dir;
  const TORVPassword password = encrypted ? TORVPassword{"crash", craRijndael_256} : TORVPassword{};
  const std::string base = dir / "base.orv", path = dir / "crash.orv";
  Prepare(base, password);
  const States states = Reference(base, dir / "ref.orv", password, exclusive, earlierCommit);
  ASSERT_NE(states.before, states.after);
  const kv58test::SweepPlan plan{
      {"crash.orv", "crash.orv-journal"}, {"write", "sync", "truncate"}, {"kill", "powerloss", "torn", "EIO"}, every};
  const int points = kv58test::Sweep(
      plan, [&] { storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base)); },
      [&](const std::function<void()>& arm) {
        WorkUnder(path, password, {"", -1, false, exclusive, earlierCommit}, arm);
      },
      [&](const kv58test::SweepPoint& point) { CheckOutcome(path, password, states, point.rule); });
  // The commit makes some 16 writes, syncs and truncations: the freed
  // pages' state fields go a run of pages to a write.
  EXPECT_GE(points * every, 16) << points;
  // A file-size limit falls somewhere in the journal or the database.
  const std::int64_t size = static_cast<std::int64_t>(states.before.size());
  for (std::int64_t limit = 2000; limit < size + 20 * kPageSize; limit += kPageSize * every * 2) {
    storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base));
    EXPECT_NE(RunChild(path, password, {"", limit, false, exclusive, earlierCommit}), kv58test::ChildEnd::Stopped)
        << limit;
    CheckOutcome(path, password, states, "file size limit " + std::to_string(limit));
  }
}

TEST(CommitCrash, SampleOfFaultPoints) {
  Sweep(false, 3);
  Sweep(true, 5);
}

// An exclusive handle keeps its journal and empties it with zeros.
TEST(CommitCrash, SampleOfFaultPointsExclusive) { Sweep(false, 2, true); }

// A shared handle empties its journal with zeros too, and its next commit
// writes over them.
TEST(CommitCrash, SampleOfFaultPointsOverASharedZeroedJournal) { Sweep(false, 2, false, true); }

TEST(CommitCrashSlow, EveryFaultPoint) {
  Sweep(false, 1);
  Sweep(true, 1);
  Sweep(false, 1, true);
  Sweep(false, 1, false, true);
}

// A commit of more pages than one batch of the journal (over 1 MiB of
// before-images: each page changed all over, so kept whole), killed
// part-way through the database writes, is rolled back whole; exclusive
// handles cut such a journal instead of zeroing it. A multi-user handle
// writes whole pages alone, in the format without ranges (that of journals
// written before there were ranges), which is rolled back all the same.
TEST(CommitCrash, ALargeCommitRollsBackInBatches) {
  TempDir dir;
  const std::string path = dir / "large.orv";
  {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 8, kPageSize);
    for (int i = 0; i < 1200; ++i) {
      TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
      std::memset(p->GetPageData(), 'a' + i % 26, static_cast<std::size_t>(pm.PageDataSize()));
      pm.PutPage(p);
    }
    pm.ApplyChanges(ORVEngineSessionID);
  }
  const auto before = storagetest::ReadFileBytes(path);
  for (const auto& [exclusive, shared] : {std::pair{false, false}, {true, false}, {false, true}}) {
    const std::string what = exclusive ? "exclusive" : shared ? "multi-user" : "shared";
    storagetest::WriteFileBytes(path, before);
    const auto end = kv58test::RunInChild([&, exclusive = exclusive, shared = shared] {
      storagetest::FakeTime time;
      TORVDiskPageManager pm;
      bool multiUser = shared, repair = false, readOnly = false;
      pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
      for (std::int32_t no = 2; no < 1202; ++no)
        if (!pm.FreeSpaceManager().IsPagePfsOrEam(no)) ChangePage(pm, no, 0, pm.PageDataSize(), 'Z');
      // The pages go out in runs of up to 64 per write: the tenth write of
      // the file lies part-way through them.
      os::SetFaultRules("write:10:large.orv:kill");
      pm.ApplyChanges(0);
    }, "write:10:large.orv:kill");
    ASSERT_EQ(end, kv58test::ChildEnd::Stopped) << what;
    struct stat st {};
    ASSERT_EQ(::stat((path + "-journal").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1 << 20);
    EXPECT_EQ(storagetest::ReadFileBytes(path + "-journal")[8], shared ? 2 : 3) << what;
    CheckOutcome(path, {}, {before, {}, {}}, what);
  }
}

// Opens `path` as its sole writer and holds the record pages 3, 9 and 20,
// each copied as stored (KeepStoredImage) when `keep`.
std::vector<TORVPage*> HoldAsSoleWriter(TORVDiskPageManager& pm, const std::string& path, bool keep) {
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  pm.BecomeSoleWriter();
  std::vector<TORVPage*> held;
  for (std::int32_t no : {3, 9, 20}) {
    held.push_back(pm.GetPage(0, no, false, ptTableRecord));
    if (keep) pm.KeepStoredImage(0, held.back());
  }
  return held;
}

// Pages copied as the session first changed them (KeepStoredImage) give
// the journal their stored bytes, but only while the file is as it was
// then: after another handle's commit to the same bytes in between, a
// rollback brings back that commit's bytes, not the copy's. (That the
// copies are taken at all, AJournalReadsOnlyWhatMemoryCannotVouchFor
// counts.)
TEST(CommitCrash, CopiesOfStoredPagesRollBackAsTheFile) {
  for (const bool otherCommits : {false, true}) {
    const std::string what = otherCommits ? "another handle committed" : "copies kept";
    TempDir dir;
    const std::string path = dir / "kept.orv", before = dir / "before.bin";
    Prepare(path, {});
    const auto end = kv58test::RunInChild([&] {
      storagetest::FakeTime time;
      TORVDiskPageManager pm;
      std::vector<TORVPage*> held = HoldAsSoleWriter(pm, path, true);
      // The other handle is another process's (a multi-user one: a second
      // single-user handle is refused writing while this one is open).
      if (otherCommits && kv58test::RunInChild([&] {
                            TORVDiskPageManager other;
                            bool otherMultiUser = true, otherRepair = false, otherReadOnly = false;
                            other.OpenDatabase(path, {}, otherMultiUser, false, otherRepair, otherReadOnly);
                            ChangePage(other, 9, 150, 100, 'O');
                            other.ApplyChanges(0);
                            other.CloseDatabase();
                          }, "other") != kv58test::ChildEnd::Finished)
        std::abort();
      storagetest::WriteFileBytes(before, storagetest::ReadFileBytes(path));
      for (TORVPage* p : held) {
        std::memset(p->GetPageData() + 100, 'Z', 300);
        std::memset(p->GetPageData() + 600, 'Y', 10);
        p->FIsDirty = true;
        pm.PutPage(p);
      }
      // The first page write, after the journal and the header's mark.
      os::SetFaultRules("write:2:kept.orv:kill");
      pm.ApplyChanges(0);
    }, what);
    ASSERT_EQ(end, kv58test::ChildEnd::Stopped) << what;
    CheckOutcome(path, {}, {storagetest::ReadFileBytes(before), {}, {}}, what);
  }
}

// A commit's journal reads from the file only the stored bytes that memory
// cannot vouch for: a page changed in a few places comes from the copy
// made as the session first changed it (none is read) while the file is as
// it was then, and a freed page's state field from the session's copy of
// the page (only the journal's last batch is read) until a commit of the
// handle fails; its retry then reads every freed page.
TEST(CommitCrash, AJournalReadsOnlyWhatMemoryCannotVouchFor) {
  for (const auto& [keep, otherCommits] : {std::pair{true, false}, {false, false}, {true, true}}) {
    const std::string what = !keep ? "no copies" : otherCommits ? "another handle committed" : "copies kept";
    TempDir dir;
    const std::string path = dir / "reads.orv";
    Prepare(path, {});
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    std::vector<TORVPage*> held = HoldAsSoleWriter(pm, path, keep);
    if (otherCommits) {
      ASSERT_EQ(kv58test::RunInChild([&] {
                  TORVDiskPageManager other;
                  bool otherMultiUser = true, otherRepair = false, otherReadOnly = false;
                  other.OpenDatabase(path, {}, otherMultiUser, false, otherRepair, otherReadOnly);
                  ChangePage(other, 9, 150, 100, 'O');
                  other.ApplyChanges(0);
                  other.CloseDatabase();
                }, "other"),
                kv58test::ChildEnd::Finished);
    }
    for (TORVPage* p : held) {
      std::memset(p->GetPageData() + 100, 'Z', 300);
      p->FIsDirty = true;
      pm.PutPage(p);
    }
    const std::uint64_t reads = pm.JournalPageReads();
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.JournalPageReads() - reads, keep && !otherCommits ? 0u : 3u) << what;
  }

  TempDir dir;
  const std::string path = dir / "freed.orv";
  constexpr std::int32_t kFreed = 100;
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 8, kPageSize);
  for (int i = 0; i < 2 * kFreed + 10; ++i) {
    TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
    std::memset(p->GetPageData(), 'a' + i % 26, static_cast<std::size_t>(pm.PageDataSize()));
    pm.PutPage(p);
  }
  pm.ApplyChanges(ORVEngineSessionID);
  pm.CloseDatabase();
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  // Changed, then freed, as a delete of a page's last record does.
  const auto free = [&](std::int32_t from) {
    for (std::int32_t no = from; no < from + kFreed; ++no) {
      ChangePage(pm, no, 0, 100, 0);
      pm.RemovePage(0, no);
    }
  };
  free(3);
  std::uint64_t reads = pm.JournalPageReads();
  pm.ApplyChanges(0);
  EXPECT_LT(pm.JournalPageReads() - reads, std::uint64_t{kFreed / 2});
  free(3 + kFreed);
  // The write after the header's mark fails, and its one retry: rolled back.
  os::SetFaultRules("write:2:freed.orv:EIO;write:2:freed.orv:EIO");
  EXPECT_THROW(pm.ApplyChanges(0), std::exception);
  os::SetFaultRules("");
  reads = pm.JournalPageReads();
  pm.ApplyChanges(0);
  EXPECT_GE(pm.JournalPageReads() - reads, std::uint64_t{kFreed});
}

// A commit of many new pages journals only the pages that existed before
// it: killed once its journal is written, the journal is small, and the
// file opens rolled back with its old pages as they were.
TEST(CommitCrash, NewPagesKeepNoCopyInTheJournal) {
  TempDir dir;
  const std::string path = dir / "load.orv";
  Prepare(path, {});
  const auto before = storagetest::ReadFileBytes(path);
  const auto end = kv58test::RunInChild([&] {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    TORVPage* p = pm.GetPage(0, 5, false, ptTableRecord);
    std::memset(p->GetPageData(), 'Z', 64);
    p->FIsDirty = true;
    pm.PutPage(p);
    for (int i = 0; i < 500; ++i) {
      p = pm.AddPage(0, ptTableRecord);
      std::memset(p->GetPageData(), 'n', 300);
      pm.PutPage(p);
    }
    os::SetFaultRules("write:1:load.orv:kill");
    pm.ApplyChanges(0);
  }, "write:1:load.orv:kill");
  ASSERT_EQ(end, kv58test::ChildEnd::Stopped);
  struct stat st {};
  ASSERT_EQ(::stat((path + "-journal").c_str(), &st), 0);
  EXPECT_GT(st.st_size, kPageSize);       // the changed page and the map pages
  EXPECT_LT(st.st_size, 40 * kPageSize);  // not the 500 new ones
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  EXPECT_FALSE(repair);
  TORVPage* p = pm.GetPage(0, 5, false, ptTableRecord);
  EXPECT_TRUE(std::equal(p->GetPageData(), p->GetPageData() + pm.PageDataSize(),
                         before.begin() + pm.GetPageOffset(5) + (kPageSize - pm.PageDataSize())));
  pm.PutPage(p);
}

// A commit journals only the bytes it changes of a page that stays in the
// file: the state field of a page it frees, the changed ranges of a page
// it changes in a few places (a run of them then written in one write, the
// bytes between the ranges as they were). Ten such pages add less than a
// page to the journal. Killed once the journal is written, or after some
// of the page writes, or the power cut with some of the pages written and
// not others, the file opens rolled back byte for byte, the freed pages and
// those cut off its end whole again.
TEST(CommitCrash, AJournalKeepsOnlyTheBytesACommitOverwrites) {
  TempDir dir;
  const std::string path = dir / "free.orv";
  Prepare(path, {});
  const auto before = storagetest::ReadFileBytes(path);
  struct Case {
    int freed, changed;  // pages in the middle
    const char* fault;
  };
  std::vector<std::int64_t> journalSizes;
  for (const Case c : {Case{0, 0, "write:1:free.orv:kill"}, Case{10, 0, "write:1:free.orv:kill"},
                       Case{10, 10, "write:1:free.orv:kill"}, Case{10, 10, "write:9:free.orv:kill"},
                       Case{10, 10, "write:6:free.orv:torn=3"}, Case{10, 10, "write:6:free.orv:torn=8"}}) {
    const std::string what = std::to_string(c.freed) + " freed, " + std::to_string(c.changed) + " changed, " + c.fault;
    storagetest::WriteFileBytes(path, before);
    const auto end = CommitInChild(path, c.fault, [&](TORVDiskPageManager& pm) {
      ChangePage(pm, 5, 0, pm.PageDataSize(), 'Z');
      for (std::int32_t no = 10; no < 10 + c.freed; ++no) {
        // Changed, then freed, as a delete of a page's last record does.
        ChangePage(pm, no, 0, 100, 0);
        pm.RemovePage(0, no);
      }
      for (std::int32_t no = 20; no < 20 + c.changed; ++no) {
        // A field at each end of the page.
        ChangePage(pm, no, 3, 1, '1');
        ChangePage(pm, no, pm.PageDataSize() - 6, 6, '2');
      }
      for (std::int32_t no = 34; no <= 41; ++no) pm.RemovePage(0, no);
    });
    ASSERT_EQ(end, kv58test::ChildEnd::Stopped) << what;
    struct stat st {};
    ASSERT_EQ(::stat((path + "-journal").c_str(), &st), 0);
    journalSizes.push_back(st.st_size);
    EXPECT_EQ(storagetest::ReadFileBytes(path + "-journal")[8], 3) << what;
    CheckOutcome(path, {}, {before, {}, {}}, what);
  }
  EXPECT_GT(journalSizes[0], 9 * kPageSize);  // page 5 and the pages cut off the end
  EXPECT_LT(journalSizes[1] - journalSizes[0], kPageSize);
  EXPECT_LT(journalSizes[2] - journalSizes[1], kPageSize);
  // Not killed: the changed pages hold every change, the others are as
  // before; the freed ones (a run, changed first as a delete changes them,
  // and one alone) differ from before in their state field alone.
  ASSERT_FALSE(::testing::Test::HasFailure());
  storagetest::WriteFileBytes(path, before);
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  const auto pageData = [&](std::int32_t no) {
    TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
    std::string data(reinterpret_cast<const char*>(p->GetPageData()), static_cast<std::size_t>(pm.PageDataSize()));
    pm.PutPage(p);
    return data;
  };
  std::map<std::int32_t, std::string> expected;
  for (std::int32_t no = 20; no < 30; ++no) {
    expected[no] = pageData(no);
    expected[no][3] = '1';
    expected[no].replace(expected[no].size() - 6, 6, "222222");
    ChangePage(pm, no, 3, 1, '1');
    ChangePage(pm, no, pm.PageDataSize() - 6, 6, '2');
  }
  expected[31] = pageData(31);
  std::vector<std::int32_t> freed;
  for (std::int32_t no = 8; no < 19; ++no) freed.push_back(no);
  freed.push_back(32);
  for (std::int32_t no : freed) {
    ChangePage(pm, no, 0, 100, 0);
    pm.RemovePage(0, no);
  }
  pm.ApplyChanges(0);
  pm.CloseDatabase();
  const auto bytes = storagetest::ReadFileBytes(path);
  for (const auto& [no, data] : expected)
    EXPECT_EQ(std::string(bytes.begin() + pm.GetPageOffset(no) + (kPageSize - pm.PageDataSize()),
                          bytes.begin() + pm.GetPageOffset(no) + kPageSize),
              data)
        << no;
  const auto expectPage = [&](std::int32_t no, bool isFreed) {
    const std::int64_t at = pm.GetPageOffset(no);
    std::vector<std::uint8_t> page(before.begin() + at, before.begin() + at + kPageSize);
    if (isFreed) TORVDiskPageHeader(page.data()).SetState(ORVRemovedPageState);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), bytes.begin() + at)) << "page " << no;
  };
  for (std::int32_t no : freed) expectPage(no, true);
  for (std::int32_t no : {7, 19, 33}) expectPage(no, false);  // the neighbours
}

// Freed pages in a run longer than one write of their state fields (split
// into several, the last one short) and a run of two, removed in page
// order, backwards, and in order but for a few, changed first (as a
// delete empties a record page) or not, their images given back or kept,
// by a shared or an exclusive handle: each freed page differs from before
// in its state field alone, and its neighbours not at all. Their journal
// (more pages than one batch of it; an exclusive handle takes the states
// of changed ones from their copies) rolls a commit killed part-way
// through the state writes back byte for byte.
TEST(CommitCrash, LongRunsOfFreedPagesChangeOnlyTheirStateFields) {
  TempDir dir;
  const std::string path = dir / "runs.orv";
  const std::int32_t first = 3, count = 2 * ORVStateRunPages + 3;
  {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 8, kPageSize);
    for (int i = 0; i < count + 10; ++i) {
      TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
      std::memset(p->GetPageData(), 'a' + i % 26, static_cast<std::size_t>(pm.PageDataSize()));
      pm.PutPage(p);
    }
    pm.ApplyChanges(ORVEngineSessionID);
  }
  const auto before = storagetest::ReadFileBytes(path);
  std::vector<std::int32_t> ascending;
  for (std::int32_t no = first; no < first + count; ++no) ascending.push_back(no);
  ascending.insert(ascending.end(), {first + count + 2, first + count + 3});
  std::vector<std::int32_t> backwards(ascending.rbegin(), ascending.rend());
  std::vector<std::int32_t> mostly = ascending;
  std::swap(mostly[5], mostly[40]);
  std::rotate(mostly.begin(), mostly.end() - 2, mostly.end());
  const std::set<std::int32_t> freed(ascending.begin(), ascending.end());
  for (int variant = 0; variant < 4; ++variant) {
    const std::vector<std::int32_t>& order = variant == 0 ? ascending : variant == 1 ? backwards : mostly;
    const bool changed = variant > 0, exclusive = variant == 3;
    const auto remove = [&](TORVDiskPageManager& pm) {
      for (std::int32_t no : order) {
        if (changed) ChangePage(pm, no, 0, 1, 'Z');
        pm.RemovePage(0, no);
        if (changed && no % 2 == 0) pm.ReleaseRemovedImage(0, no, pm.PageHeaderSize() + 1);
      }
    };
    const auto check = [&](TORVDiskPageManager& pm, const std::vector<std::uint8_t>& bytes) {
      for (std::int32_t no = first - 1; no <= first + count + 4; ++no) {
        const std::int64_t at = pm.GetPageOffset(no);
        std::vector<std::uint8_t> page(before.begin() + at, before.begin() + at + kPageSize);
        if (freed.count(no)) TORVDiskPageHeader(page.data()).SetState(ORVRemovedPageState);
        EXPECT_TRUE(std::equal(page.begin(), page.end(), bytes.begin() + at)) << "page " << no;
      }
    };
    RollBackEachThenCommit(path, before, {"write:3:runs.orv:kill", "write:4:runs.orv:torn=1"}, remove, check,
                           exclusive);
  }
}

// Pages written back by their changed ranges, with changes where the search
// for them steps from one way of comparing to another: the first data
// byte, across the ends of 256- and 16-byte blocks, the page's last byte, a
// long run, two changes one byte short of too far apart to be one range and
// two just too far, more ranges than a journal keeps of a page, and a page
// marked changed that is not. Torn power cuts and a kill during the commit
// leave the bytes before; the commit run through leaves each page with its
// changes and the next state, and nothing else changed.
TEST(CommitCrash, ChangesAnywhereInAPageRollBackOrCommitWhole) {
  TempDir dir;
  const std::string path = dir / "places.orv";
  Prepare(path, {});
  const auto before = storagetest::ReadFileBytes(path);
  struct Change {
    int offset, count;  // in the page, header included
  };
  const int last = kPageSize - 1;
  const std::map<std::int32_t, std::vector<Change>> changes = {
      {20, {{40, 1}}},
      {21, {{255, 2}}},
      {22, {{271, 2}, {287, 3}}},
      {23, {{last, 1}}},
      {24, {{100, 1}, {132, 1}}},
      {25, {{100, 1}, {133, 1}}},
      {26, {{60, 2}, {200, 1}, {400, 3}, {600, 1}, {900, 4}}},
      {27, {{300, 400}}},
      {28, {}},
  };
  const auto change = [&](TORVDiskPageManager& pm) {
    const int header = kPageSize - pm.PageDataSize();
    for (const auto& [no, list] : changes) {
      ChangePage(pm, no, 0, 0, 0);  // marked changed
      for (const Change& c : list) ChangePage(pm, no, c.offset - header, c.count, 'Z');
    }
  };
  const auto check = [&](TORVDiskPageManager& pm, const std::vector<std::uint8_t>& bytes) {
    for (std::int32_t no = 19; no <= 29; ++no) {
      const std::int64_t at = pm.GetPageOffset(no);
      std::vector<std::uint8_t> page(before.begin() + at, before.begin() + at + kPageSize);
      const auto found = changes.find(no);
      if (found != changes.end()) {
        TORVDiskPageHeader header(page.data());
        header.SetState(header.State() + 1);
        for (const Change& c : found->second)
          std::memset(page.data() + c.offset, 'Z', static_cast<std::size_t>(c.count));
      }
      EXPECT_TRUE(std::equal(page.begin(), page.end(), bytes.begin() + at)) << "page " << no;
    }
  };
  RollBackEachThenCommit(path, before,
                         {"write:2:places.orv:torn=1", "write:3:places.orv:torn=2", "write:3:places.orv:torn=5",
                          "write:2:places.orv:kill"},
                         change, check);
}

// A commit whose journal comes out shorter than the emptied journal it is
// written over keeps more bytes of its last pages, so the journal keeps the
// file's size (a sync need not write a new size): of one page when it is a
// few dozen bytes shorter, of two when the journal before it also kept a
// whole page. Killed once it is written, the journal is hot and rolls the
// file back byte for byte.
TEST(CommitCrash, AShorterJournalKeepsTheSizeOfTheOneBeforeIt) {
  struct Case {
    std::vector<std::int32_t> changedLater;
    bool wholePageFirst;
  };
  for (const Case& c : {Case{{25}, false}, Case{{39}, false}, Case{{24, 39}, true}}) {
    TempDir dir;
    const std::string path = dir / "pad.orv", journal = path + "-journal", after = dir / "after.orv";
    Prepare(path, {});
    const auto journalSize = [&] {
      struct stat st {};
      return ::stat(journal.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    };
    const std::string what = "second commit changes page " + std::to_string(c.changedLater.back()) +
                             (c.wholePageFirst ? " after a whole page" : "");
    const auto end = kv58test::RunInChild([&] {
      storagetest::FakeTime time;
      TORVDiskPageManager pm;
      bool multiUser = false, repair = false, readOnly = false;
      pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
      for (std::int32_t no = 20; no < 26; ++no) ChangePage(pm, no, 3, 1, '1');
      if (c.wholePageFirst) ChangePage(pm, 30, 0, pm.PageDataSize(), '3');
      pm.ApplyChanges(0);
      storagetest::WriteFileBytes(after, storagetest::ReadFileBytes(path));
      storagetest::WriteFileBytes(dir / "size", {static_cast<std::uint8_t>(journalSize() & 0xFF),
                                                 static_cast<std::uint8_t>(journalSize() >> 8)});
      // Pages changed in one place: a journal of a few dozen bytes.
      for (std::int32_t no : c.changedLater) ChangePage(pm, no, pm.PageDataSize() - 2, 1, '2');
      os::SetFaultRules("write:1:pad.orv:kill");
      pm.ApplyChanges(0);
    }, what);
    ASSERT_EQ(end, kv58test::ChildEnd::Stopped) << what;
    const auto size = storagetest::ReadFileBytes(dir / "size");
    const std::int64_t firstSize = size[0] | size[1] << 8;
    EXPECT_GT(firstSize, c.wholePageFirst ? kPageSize + 6 * 20 : 6 * 20) << what;
    EXPECT_EQ(journalSize(), firstSize) << what;
    EXPECT_EQ(storagetest::ReadFileBytes(journal)[8], 3) << what;
    CheckOutcome(path, {}, {storagetest::ReadFileBytes(after), {}, {}}, what);
  }
}

// A failed commit rolls back at once, keeps the session's changes plain
// and committable, and a second try after the fault is gone succeeds.
TEST(CommitCrash, FailedCommitCanBeRetried) {
  TempDir dir;
  storagetest::FakeTime time;
  const TORVPassword password{"retry", craBlowfish};
  const std::string path = dir / "retry.orv";
  Prepare(path, password);
  const auto before = storagetest::ReadFileBytes(path);
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, password, multiUser, false, repair, readOnly);
  TORVPage* p = pm.GetPage(0, 5, false, ptTableRecord);
  std::memset(p->GetPageData(), 'Q', 64);
  p->FIsDirty = true;
  pm.PutPage(p);
  os::SetFaultRules("write:2:retry.orv:EIO;write:2:retry.orv:EIO");
  try {
    pm.ApplyChanges(0);
    ADD_FAILURE() << "the commit should fail";
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErCannotEncryptPage) << e.Message();
  }
  os::SetFaultRules("");
  EXPECT_EQ(storagetest::ReadFileBytes(path), before);
  EXPECT_TRUE(pm.HasChanges(0));
  p = pm.GetPage(0, 5, false, ptTableRecord);
  EXPECT_EQ(p->GetPageData()[0], 'Q');  // the cached page is still plain
  pm.PutPage(p);
  pm.ApplyChanges(0);
  pm.CloseDatabase();
  TORVDiskPageManager again;
  again.OpenDatabase(path, password, multiUser, false, repair, readOnly);
  EXPECT_FALSE(repair);
  p = again.GetPage(0, 5, false, ptTableRecord);
  EXPECT_EQ(p->GetPageData()[63], 'Q');
  EXPECT_EQ(p->GetPageData()[64], 'a' + 3);
  again.PutPage(p);
}

// A process that has the file open rolls back the commit another process
// died in as soon as it takes the header lock, and then reads the old pages.
TEST(CommitCrash, AnOpenHandleRollsBackAnotherProcesssCommit) {
  TempDir dir;
  storagetest::FakeTime time;
  const std::string base = dir / "base.orv", path = dir / "shared.orv";
  Prepare(base, {});
  const States states = Reference(base, dir / "ref.orv", {});
  storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base));
  TORVDiskPageManager watcher;
  bool multiUser = true, repair = false, readOnly = false;
  watcher.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  TORVPage* p = watcher.GetPage(0, 9, false, ptTableRecord);
  watcher.PutPage(p);
  // Dies after the journal and a few page writes: the file is torn.
  ASSERT_EQ(RunChild(path, {}, {"write:4:shared.orv:kill", -1, true}), kv58test::ChildEnd::Stopped);
  ASSERT_NE(storagetest::ReadFileBytes(path), states.before);
  EXPECT_EQ(watcher.GetPageCount(), LoadLE<std::int32_t>(states.before.data() + 30));  // takes the header lock
  const auto bytes = storagetest::ReadFileBytes(path);
  EXPECT_EQ(bytes, BeforeButAddedPages(states, bytes));
  p = watcher.GetPage(0, 9, true, ptTableRecord);
  EXPECT_EQ(p->GetPageData()[100], 'a' + 7);
  watcher.PutPage(p);
}

// Allocations killed, or cut off by a power failure that tears what was
// not synced, at any of their writes or truncations (growths of the file
// among them) leave a file that opens and whose next allocations hand out
// every page once, with the file as long as the header says.
TEST(CommitCrash, KilledAllocations) {
  TempDir dir;
  const std::string base = dir / "base.orv", path = dir / "alloc.orv";
  Prepare(base, {});
  const kv58test::SweepPlan plan{{"alloc.orv"}, {"write", "truncate"}, {"kill", "torn", "torn=2"}};
  const int kills = kv58test::Sweep(
      plan, [&] { storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base)); },
      [&](const std::function<void()>& arm) {
        storagetest::FakeTime time;
        TORVDiskPageManager pm;
        bool multiUser = false, repair = false, readOnly = false;
        pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
        arm();
        for (int i = 0; i < 12; ++i) pm.FreeSpaceManager().GetPage();
      },
      [&](const kv58test::SweepPoint& point) {
        storagetest::FakeTime time;
        TORVDiskPageManager pm;
        bool multiUser = false, repair = false, readOnly = false;
        ASSERT_EQ(storagetest::CodeOf([&] { pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly); }), 0)
            << point.rule;
        EXPECT_FALSE(repair) << point.rule;
        std::set<std::int32_t> handedOut;
        for (int i = 0; i < 20; ++i) {
          std::int32_t no = -1;
          ASSERT_EQ(storagetest::CodeOf([&] { no = pm.FreeSpaceManager().GetPage(); }), 0) << point.rule;
          EXPECT_TRUE(handedOut.insert(no).second) << point.rule;
          EXPECT_GT(no, 41) << point.rule;  // the committed pages stay in use
        }
        EXPECT_EQ(pm.DatabaseFile().GetSize(), 380 + std::int64_t{pm.GetDbHeader().TotalPageCount} * kPageSize)
            << point.rule;
      });
  EXPECT_GT(kills, 3);
}

// A power cut that tears the emptying of a finished commit's journal can
// leave the journal's head, which lists the pages the commit added. The
// next exclusive open must not free them: they are in use now.
TEST(CommitCrash, TornEmptyingOfAFinishedCommitsJournal) {
  TempDir dir;
  const std::string base = dir / "base.orv", path = dir / "done.orv";
  Prepare(base, {});
  auto open = [&](TORVDiskPageManager& pm) {
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  };
  std::vector<std::int32_t> added;
  const kv58test::SweepPlan plan{{"done.orv-journal"}, {"sync"}, {"torn", "torn=2", "torn=3", "torn=4", "torn=5", "torn=6"}};
  const int cuts = kv58test::Sweep(
      plan, [&] { storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base)); },
      [&](const std::function<void()>& arm) {
        storagetest::FakeTime time;
        TORVDiskPageManager pm;
        open(pm);
        arm();
        // Overwritten pages make the journal several blocks long.
        for (std::int32_t no = 3; no < 20; ++no) {
          TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
          std::memset(p->GetPageData(), 'C', 200);
          p->FIsDirty = true;
          pm.PutPage(p);
        }
        for (int i = 0; i < 3; ++i) {
          TORVPage* p = pm.AddPage(0, ptTableBlob);
          std::memset(p->GetPageData(), 'N', 300);
          pm.PutPage(p);
        }
        pm.ApplyChanges(0);
        pm.CloseDatabase();
      },
      [&](const kv58test::SweepPoint& point) {
        storagetest::FakeTime time;
        TORVDiskPageManager pm;
        ASSERT_EQ(storagetest::CodeOf([&] { open(pm); }), 0) << point.rule;
        TORVPage* p = pm.GetPage(0, 3, false, ptTableRecord);
        const bool committed = p->GetPageData()[0] == 'C';
        pm.PutPage(p);
        if (!committed) return;
        for (std::int32_t no = 42; no < pm.GetDbHeader().TotalPageCount; ++no) {
          if (pm.FreeSpaceManager().IsPagePfsOrEam(no)) continue;
          char first = 0;
          pm.ReadPageRegion(&first, no, 1, ORVDiskPageHeaderSize);
          if (first != 'N') continue;
          EXPECT_TRUE(pm.FreeSpaceManager().GetPageUsageFromPFS(no)) << point.rule << ": page " << no;
          added.push_back(no);
        }
      });
  EXPECT_GT(cuts, 1);
  EXPECT_FALSE(added.empty());
}

// The pages the map marks used (map pages left out) and the first data
// byte of each, through a handle of its own.
std::map<std::int32_t, char> UsedPagesAndFirstBytes(TORVDiskPageManager& pm) {
  std::map<std::int32_t, char> used;
  TORVDatabaseFreeSpaceManager& map = pm.FreeSpaceManager();
  for (std::int32_t no = 0; no < pm.GetDbHeader().TotalPageCount; ++no) {
    if (map.IsPagePfsOrEam(no) || !map.GetPageUsageFromPFS(no)) continue;
    char first = 0;
    pm.ReadPageRegion(&first, no, 1, ORVDiskPageHeaderSize);
    used[no] = first;
  }
  return used;
}

std::vector<std::int32_t> Keys(const std::map<std::int32_t, char>& pages) {
  std::vector<std::int32_t> keys;
  for (const auto& [no, first] : pages) keys.push_back(no);
  return keys;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "; ";
  return text;
}

// An exclusive handle holds its allocations in memory until it commits, so
// a commit whose session added enough pages writes the file's growth, the
// map pages and the counts itself. Killed or cut off anywhere (between the
// map's write and the header's among the points), the file opens again
// sound by the map's own check: exactly as long as the header says, no page
// marked used past the count, every extent's entry right, and the pages
// marked used exactly those of the state before or after the commit.
TEST(CommitCrash, ACommitThatGrowsTheFileLeavesASoundMap) {
  TempDir dir;
  const std::string base = dir / "base.orv", path = dir / "grow.orv";
  Prepare(base, {});
  auto open = [&](TORVDiskPageManager& pm, bool exclusive) {
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
    EXPECT_FALSE(repair);
  };
  auto work = [&](const std::function<void()>& arm) {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    open(pm, true);
    TORVPage* p = pm.GetPage(0, 3, false, ptTableRecord);
    p->GetPageData()[0] = 'C';
    p->FIsDirty = true;
    pm.PutPage(p);
    // The file of 48 pages grows by 8 twice.
    for (int i = 0; i < 12; ++i) {
      p = pm.AddPage(0, ptTableBlob);
      p->GetPageData()[0] = 'N';
      pm.PutPage(p);
    }
    pm.RemovePage(0, 20);
    arm();
    pm.ApplyChanges(0);
    pm.CloseDatabase();
  };
  std::map<std::int32_t, char> before, after;
  {
    storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base));
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    open(pm, false);
    before = UsedPagesAndFirstBytes(pm);
  }
  work([] {});
  {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    open(pm, false);
    after = UsedPagesAndFirstBytes(pm);
    ASSERT_GT(pm.GetDbHeader().TotalPageCount, 48);
  }
  const kv58test::SweepPlan plan{
      {"grow.orv", "grow.orv-journal"}, {"write", "sync", "truncate"}, {"kill", "powerloss", "torn"}};
  const int points = kv58test::Sweep(
      plan, [&] { storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base)); }, work,
      [&](const kv58test::SweepPoint& point) {
        for (const bool exclusive : {true, false}) {
          SCOPED_TRACE(point.rule + (exclusive ? " exclusive" : " shared, after the exclusive open"));
          storagetest::FakeTime time;
          TORVDiskPageManager pm;
          open(pm, exclusive);
          const auto used = UsedPagesAndFirstBytes(pm);
          const bool committed = used.at(3) == 'C';
          EXPECT_EQ(used, committed ? after : before);
          const std::vector<std::int32_t> reachable = Keys(committed ? after : before);
          EXPECT_EQ(Joined(pm.FreeSpaceManager().CheckMap(&reachable)), "");
        }
      });
  EXPECT_GT(points, 10);
}

// A growth inside a commit costs no sync of its own: the journal holds the
// file's size and header from before it.
TEST(CommitCrash, AGrowthInACommitAddsNoSync) {
  TempDir dir;
  const std::string path = dir / "syncs.orv";
  Prepare(path, {});
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  auto syncsOfACommit = [&](int added) {
    TORVPage* p = pm.GetPage(0, 3, false, ptTableRecord);
    ++p->GetPageData()[0];
    p->FIsDirty = true;
    pm.PutPage(p);
    for (int i = 0; i < added; ++i) pm.PutPage(pm.AddPage(0, ptTableBlob));
    os::StartRecording();
    pm.ApplyChanges(0);
    const auto ops = os::StopRecording();
    return std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.rfind("sync ", 0) == 0; });
  };
  syncsOfACommit(0);  // the journal file exists from here on
  const std::int32_t total = pm.GetDbHeader().TotalPageCount;
  const auto plain = syncsOfACommit(0);
  const auto growing = syncsOfACommit(30);
  EXPECT_GT(pm.GetDbHeader().TotalPageCount, total);
  EXPECT_EQ(growing, plain);
  EXPECT_EQ(plain, 2);  // the journal, then the file
  EXPECT_EQ(Joined(pm.FreeSpaceManager().CheckMap()), "");
}

// A commit empties its journal without a sync; closing the database syncs
// the emptied journal before removing it, so a power cut after the close
// (which can undo the removal) finds zeros, not a journal that would roll
// the commit back.
TEST(CommitCrash, ACommitSurvivesAPowerCutAfterTheClose) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    const std::string path = dir / "kept.orv", after = dir / "after.bin";
    Prepare(path, {});
    const auto end = kv58test::RunInChild(
        [&] {
          os::SetFaultRules("write:1:after.bin:powerloss");
          storagetest::FakeTime time;
          TORVDiskPageManager pm;
          bool multiUser = false, repair = false, readOnly = false;
          pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
          ChangePage(pm, 3, 0, 100, 'C');
          pm.ApplyChanges(0);
          pm.CloseDatabase();
          os::File file(after, os::Access::ReadWrite, os::Share::DenyNone, os::Disposition::CreateAlways);
          file.WriteAt(0, "x", 1);
        },
        "commit, close and power cut");
    EXPECT_EQ(end, kv58test::ChildEnd::Stopped);
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    EXPECT_FALSE(repair);
    TORVPage* p = pm.GetPage(0, 3, false, ptTableRecord);
    EXPECT_EQ(p->GetPageData()[0], 'C');
    pm.PutPage(p);
  }
}

// The next commit's journal is written over zeros that the last commit left
// unsynced, so on the medium it may land on that commit's journal. Power
// cut and torn anywhere in the journal's writes and syncs of two commits
// (each changing twenty pages whole, so that a journal spans several
// blocks), the file opens without a repair question in the state before
// either commit, between them or after both.
TEST(CommitCrash, AJournalCutOverTheLastCommitsUnsyncedEmptying) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    const std::string base = dir / "base.orv", path = dir / "over.orv";
    Prepare(base, {});
    std::vector<std::vector<std::uint8_t>> states;
    const auto work = [&](const std::function<void()>& arm, const std::function<void()>& committed) {
      storagetest::FakeTime time;
      TORVDiskPageManager pm;
      bool multiUser = false, repair = false, readOnly = false;
      pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
      arm();
      for (char fill : {'A', 'B'}) {
        for (std::int32_t no = 3; no < 23; ++no) ChangePage(pm, no, 0, pm.PageDataSize(), fill);
        pm.ApplyChanges(0);
        committed();
      }
      pm.CloseDatabase();
    };
    storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base));
    states.push_back(storagetest::ReadFileBytes(path));
    work([] {}, [&] { states.push_back(storagetest::ReadFileBytes(path)); });
    ASSERT_EQ(states.size(), 3u);
    std::set<std::size_t> seen;
    const kv58test::SweepPlan plan{
        {"over.orv-journal"}, {"write", "sync"}, {"powerloss", "torn", "torn=2", "torn=3", "torn=4"}};
    const int points = kv58test::Sweep(
        plan, [&] { storagetest::WriteFileBytes(path, storagetest::ReadFileBytes(base)); },
        [&](const std::function<void()>& arm) { work(arm, [] {}); },
        [&](const kv58test::SweepPoint& point) {
          {
            storagetest::FakeTime time;
            TORVDiskPageManager pm;
            bool multiUser = false, repair = false, readOnly = false;
            pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
            EXPECT_FALSE(repair) << point.rule;
            EXPECT_EQ(Joined(pm.FreeSpaceManager().CheckMap()), "") << point.rule;
          }
          const auto bytes = storagetest::ReadFileBytes(path);
          const auto found = std::find(states.begin(), states.end(), bytes);
          EXPECT_NE(found, states.end()) << point.rule << ": neither state";
          if (found != states.end()) seen.insert(static_cast<std::size_t>(found - states.begin()));
        });
    EXPECT_GE(points, 5);
    EXPECT_TRUE(seen.count(0) && seen.count(1)) << seen.size();
  }
}

// A commit of an exclusive handle that fails after its journal rolls the
// file back, but the allocations held in memory stay the sessions': the
// session's pages are not handed out again, and the next try commits.
TEST(CommitCrash, AFailedCommitKeepsTheAllocationsHeldInMemory) {
  TempDir dir;
  const std::string path = dir / "again.orv";
  Prepare(path, {});
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  std::set<std::int32_t> added;
  for (int i = 0; i < 12; ++i) {
    TORVPage* p = pm.AddPage(0, ptTableBlob);
    p->GetPageData()[0] = 'N';
    added.insert(p->FPageNo);
    pm.PutPage(p);
  }
  os::SetFaultRules("write:3:again.orv:EIO;write:3:again.orv:EIO");
  EXPECT_NE(storagetest::CodeOf([&] { pm.ApplyChanges(0); }), 0);
  os::SetFaultRules("");
  EXPECT_TRUE(pm.HasChanges(0));
  const std::int32_t other = pm.FreeSpaceManager().GetPage();
  EXPECT_FALSE(added.count(other)) << other;
  pm.FreeSpaceManager().FreePage(other);
  pm.ApplyChanges(0);
  std::vector<std::int32_t> reachable;
  for (std::int32_t no = 2; no < 42; ++no) reachable.push_back(no);
  reachable.insert(reachable.end(), added.begin(), added.end());
  EXPECT_EQ(Joined(pm.FreeSpaceManager().CheckMap(&reachable)), "");
  pm.CloseDatabase();
  TORVDiskPageManager again;
  again.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  EXPECT_EQ(Joined(again.FreeSpaceManager().CheckMap(&reachable)), "");
}

// A file flagged by an interrupted write without a journal (an older
// program, or a copy taken mid-commit) still asks for repair.
TEST(CommitCrash, FlagWithoutJournalStillAsksForRepair) {
  TempDir dir;
  const std::string path = dir / "flag.orv";
  Prepare(path, {});
  auto bytes = storagetest::ReadFileBytes(path);
  bytes[42] = WriteChangesStarted;
  storagetest::WriteFileBytes(path, bytes);
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  EXPECT_TRUE(repair);
}

}  // namespace
