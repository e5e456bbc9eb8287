// Table and record locks between two handles of one file (two lock owners,
// as two processes would be), and against a Python peer holding a byte.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskTableLocks.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"

using storagetest::TempDir;

namespace {

// A file with one table's locks file, open in multi-user mode through two
// handles.
struct Shared {
  explicit Shared(const std::string& path, std::int32_t n = 500) {
    {
      TORVDiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 8, 4096);
      TORVTableLocksFile file(&pm);
      start = file.CreateFile(n);
      pm.ApplyChanges(ORVEngineSessionID);
    }
    for (TORVDiskPageManager* pm : {&a, &b}) {
      bool multiUser = true, repair = false, readOnly = false;
      pm->OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    }
    fileA.OpenFile(start);
    fileB.OpenFile(start);
  }
  TORVDiskPageManager a, b;
  std::int32_t start = -1;
  TORVTableLocksFile fileA{&a}, fileB{&b};
  TORVDatabaseTableLockManager lockA{500, &a}, lockB{500, &b};
};

TEST(TableLocks, CompatibilityRules) {
  for (int h = 0; h < ORVMaxLockTypes; ++h)
    for (int t = 0; t < ORVMaxLockTypes; ++t)
      EXPECT_EQ(IsLockCompatible(TORVLockType(h), TORVLockType(t)), IsLockCompatible(TORVLockType(t), TORVLockType(h)));
  EXPECT_TRUE(IsLockStronger(ltS, ltIS));
  EXPECT_FALSE(IsLockStronger(ltIS, ltS));
  EXPECT_TRUE(IsLockStronger(ltRW, ltSIRW));
  for (int t = 0; t < ORVMaxLockTypes; ++t) EXPECT_TRUE(IsLockStronger(ltX, TORVLockType(t)));
}

// Every pair of held and asked types between sessions of two handles.
TEST(TableLocks, TypesConflictAsTheMatrixSays) {
  TempDir dir;
  storagetest::FakeTime time;
  Shared s(dir / "m.orv");
  for (int h = 0; h < ORVMaxLockTypes; ++h) {
    for (int t = 0; t < ORVMaxLockTypes; ++t) {
      const auto held = TORVLockType(h), asked = TORVLockType(t);
      ASSERT_TRUE(s.lockA.LockTable(0, held, s.fileA, 1, 10, false, false));
      EXPECT_EQ(s.lockB.LockTable(1, asked, s.fileB, 2, 10, false, false), IsLockCompatible(held, asked))
          << int(held) << " " << int(asked);
      if (s.lockB.SessionLocks(1).LockExists(asked, s.start)) {
        EXPECT_TRUE(s.lockB.UnlockTable(1, asked, s.fileB, false, false));
      }
      EXPECT_TRUE(s.lockA.UnlockTable(0, held, s.fileA, false, false));
    }
  }
  // An XIRW next to another session's SIRW only when allowed.
  ASSERT_TRUE(s.lockA.LockTable(0, ltSIRW, s.fileA, 1, 10, false, false));
  EXPECT_FALSE(s.lockB.LockTable(1, ltXIRW, s.fileB, 1, 10, false, false));
  EXPECT_TRUE(s.lockB.LockTable(1, ltXIRW, s.fileB, 1, 10, false, true));
}

TEST(TableLocks, BytesCountsAndWeakerLocks) {
  TempDir dir;
  storagetest::FakeTime time;
  Shared s(dir / "b.orv");
  // Session 7's RW byte is stream byte 2007: page offset 40 + 10 + 2007.
  const std::int64_t pageStart = 380 + std::int64_t{s.start} * 4096;
  ASSERT_TRUE(s.lockA.LockTable(7, ltRW, s.fileA, 1, 10, false, false));
  EXPECT_TRUE(storagetest::KernelListsByteLock(pageStart + 2057));
  EXPECT_TRUE(s.fileB.IsTableLockedByAnyOtherSession(8, ltRW));
  EXPECT_FALSE(s.fileB.IsTableLockedByAnyOtherSession(7, ltRW));
  ASSERT_TRUE(s.lockA.UnlockTable(7, ltRW, s.fileA, false, false));

  // A second S only counts; a second SIRW is refused.
  ASSERT_TRUE(s.lockA.LockTable(0, ltS, s.fileA, 1, 10, false, false));
  EXPECT_TRUE(s.lockA.LockTable(0, ltS, s.fileA, 1, 10, false, false));
  EXPECT_EQ(s.lockA.SessionLocks(0).Items()[0].Count, 2);
  ASSERT_TRUE(s.lockA.LockTable(0, ltSIRW, s.fileA, 1, 10, false, false));
  EXPECT_FALSE(s.lockA.LockTable(0, ltSIRW, s.fileA, 1, 10, false, false));
  // IS under S takes no byte until the S goes.
  ASSERT_TRUE(s.lockA.LockTable(0, ltIS, s.fileA, 1, 10, false, false));
  EXPECT_FALSE(s.fileB.IsTableLockedByAnyOtherSession(1, ltIS));
  EXPECT_TRUE(s.lockA.UnlockTable(0, ltS, s.fileA, false, false));
  EXPECT_TRUE(s.fileB.IsTableLockedByAnyOtherSession(1, ltS));  // one count left
  EXPECT_TRUE(s.lockA.UnlockTable(0, ltS, s.fileA, false, false));
  EXPECT_TRUE(s.fileB.IsTableLockedByAnyOtherSession(1, ltIS));
  EXPECT_FALSE(s.fileB.IsTableLockedByAnyOtherSession(1, ltS));
  EXPECT_EQ(storagetest::CodeOf([&] { s.lockA.UnlockTable(0, ltS, s.fileA, false, false); }),
            ORVErCannotRemoveTableLock);
  EXPECT_TRUE(s.lockA.UnlockTable(0, ltS, s.fileA, true, false));
}

TEST(TableLocks, RecordLocks) {
  TempDir dir;
  storagetest::FakeTime time;
  Shared s(dir / "r.orv");
  ASSERT_TRUE(s.lockA.LockRecord(3, s.fileA, 10, 2, {5, 3}));
  EXPECT_FALSE(s.lockA.LockRecord(3, s.fileA, 10, 2, {5, 4}));  // one per session and table
  EXPECT_TRUE(s.lockB.IsRecordLocked(4, s.fileB, {5, 3}));
  EXPECT_FALSE(s.lockB.IsRecordLocked(4, s.fileB, {5, 4}));
  EXPECT_FALSE(s.lockB.LockRecord(4, s.fileB, 10, 3, {5, 3}));
  EXPECT_TRUE(s.lockB.LockRecord(4, s.fileB, 10, 3, {6, 3}));
  EXPECT_TRUE(s.lockA.UnlockRecord(3, s.fileA, {5, 3}));
  EXPECT_FALSE(s.lockB.IsRecordLocked(4, s.fileB, {5, 3}));  // the stale ID no longer counts
  EXPECT_TRUE(s.lockB.UnlockRecord(4, s.fileB, {6, 3}));
}

TEST(TableLocks, CommitTimeLocks) {
  TempDir dir;
  storagetest::FakeTime time;
  Shared s(dir / "c.orv");
  ASSERT_TRUE(s.lockA.LockTable(0, ltXIRW, s.fileA, 1, 10, false, false));
  ASSERT_TRUE(s.lockA.LockRecord(0, s.fileA, 10, 1, {9, 1}));  // covered by the XIRW: no byte
  EXPECT_TRUE(s.lockA.AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(s.fileB.IsTableLockedByAnyOtherSession(1, ltRW));
  EXPECT_TRUE(s.lockA.ClearTransactionLocks(0));
  EXPECT_FALSE(s.fileB.IsTableLockedByAnyOtherSession(1, ltRW));
  EXPECT_FALSE(s.fileB.IsTableLockedByAnyOtherSession(1, ltXIRW));
  EXPECT_TRUE(s.fileB.IsTableLockedByAnyOtherSession(1, ltSIRW));  // kept for the record still locked

  // The RW cannot be had while another session reads the table.
  ASSERT_TRUE(s.lockA.LockTable(0, ltXIRW, s.fileA, 1, 10, false, true));
  ASSERT_TRUE(s.lockB.LockTable(1, ltS, s.fileB, 1, 10, false, false));
  EXPECT_FALSE(s.lockA.AddRWLocksBeforeCommit(0));
  EXPECT_FALSE(s.lockA.SessionLocks(0).LockExists(ltRW, s.start));
}

// A foreign process holding the locks file's file lock (ltX) through its
// own descriptor keeps every session out until it lets go.
TEST(TableLocks, PythonPeerHoldingTheFileLock) {
  TempDir dir;
  storagetest::FakeTime time;
  Shared s(dir / "p.orv");
  const std::int64_t fileLock = 380 + std::int64_t{s.start} * 4096;
  const std::string ready = dir / "ready";
  const std::string script = dir / "peer.py";
  {
    std::ofstream out(script);
    out << "import fcntl, os, struct, sys\n"
           "fd = os.open(sys.argv[1], os.O_RDWR)\n"
           "lock = struct.pack('hhqqi', fcntl.F_WRLCK, 0, int(sys.argv[2]), 1, 0)\n"
           "fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock)\n"
           "open(sys.argv[3], 'w').close()\n"
           "sys.stdin.read()\n";
  }
  const std::string command =
      "/usr/bin/python3 " + script + " " + (dir / "p.orv") + " " + std::to_string(fileLock) + " " + ready;
  FILE* peer = ::popen(command.c_str(), "w");
  ASSERT_NE(peer, nullptr);
  for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_FALSE(s.lockA.LockTable(0, ltIS, s.fileA, 3, 10, false, false));
  EXPECT_FALSE(s.lockA.LockRecord(0, s.fileA, 10, 3, {1, 1}));
  ::pclose(peer);
  EXPECT_TRUE(s.lockA.LockTable(0, ltIS, s.fileA, 3, 10, false, false));
  // Our own ltX is that same byte.
  EXPECT_TRUE(s.lockB.LockTable(1, ltIS, s.fileB, 1, 10, false, false));
  EXPECT_FALSE(s.lockA.LockTable(0, ltX, s.fileA, 2, 10, false, false));
  EXPECT_TRUE(s.lockB.UnlockTable(1, ltIS, s.fileB, false, false));
  EXPECT_TRUE(s.lockA.LockTable(0, ltX, s.fileA, 2, 10, false, false));
  EXPECT_TRUE(storagetest::KernelListsByteLock(fileLock));
  EXPECT_FALSE(s.lockB.LockTable(1, ltIS, s.fileB, 2, 10, false, false));
  EXPECT_TRUE(s.lockA.UnlockTable(0, ltX, s.fileA, false, false));
}

}  // namespace
