#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/FileGathered.h"
#include "platform/os/FileIO.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

using os::Access;
using os::File;
using os::Share;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ostest::WriteText(path_, std::string(100, 'x')); }
  std::unique_ptr<File> Open(Access access = Access::ReadWrite) {
    return std::make_unique<File>(path_, access, Share::DenyNone);
  }
  ostest::TempDir dir_;
  std::string path_ = dir_ / "data.orv";
};

TEST_F(FileLockTest, RangesAreNotReentrantAndNeedAnExactUnlock) {
  auto a = Open();
  EXPECT_TRUE(a->LockRange(10, 10));
  EXPECT_FALSE(a->LockRange(10, 10));    // the same handle again
  EXPECT_FALSE(a->LockRange(19, 5));     // overlapping its end
  EXPECT_FALSE(a->LockRange(0, 11));     // overlapping its start
  EXPECT_TRUE(a->LockRange(20, 5));      // adjacent is fine
  EXPECT_FALSE(a->UnlockRange(10, 5));   // part of a range
  EXPECT_FALSE(a->UnlockRange(10, 15));  // two ranges at once
  EXPECT_FALSE(a->UnlockRange(30, 1));   // never locked
  EXPECT_TRUE(a->IsRangeLocked(12, 1));
  EXPECT_TRUE(a->UnlockRange(10, 10));
  EXPECT_FALSE(a->UnlockRange(10, 10));  // already released
  EXPECT_FALSE(a->IsRangeLocked(10, 10));
  EXPECT_TRUE(a->IsRangeLocked(20, 5));  // its neighbour survived the split
  EXPECT_FALSE(a->LockRange(5, 0));
  EXPECT_FALSE(a->LockRange(-1, 2));
  EXPECT_FALSE(a->LockRange(File::kReservedStart - 1, 2));
  EXPECT_TRUE(a->LockRange(int64_t{1} << 62, 1));  // far past the end is allowed
}

TEST_F(FileLockTest, TwoHandlesOfOneProcessExcludeEachOther) {
  auto a = Open(), b = Open();
  ASSERT_TRUE(a->LockRange(0, 50));
  EXPECT_FALSE(b->LockRange(49, 2));
  EXPECT_TRUE(b->IsRangeLocked(0, 1));
  EXPECT_TRUE(b->LockRange(50, 2));
  EXPECT_FALSE(a->UnlockRange(50, 2));  // b's range, not a's
  EXPECT_TRUE(a->UnlockRange(0, 50));
  EXPECT_TRUE(b->LockRange(49, 1));
  a.reset();  // closing releases everything the handle held
  b->UnlockRange(49, 1);
  b->UnlockRange(50, 2);
  auto c = Open();
  EXPECT_TRUE(c->LockRange(0, 100));
}

TEST_F(FileLockTest, SharedLocksOverlapOnlyOtherSharedLocks) {
  auto reader1 = Open(Access::Read), reader2 = Open(Access::Read), writer = Open();
  EXPECT_TRUE(reader1->LockRange(0, 10));  // a read-only handle always locks shared
  EXPECT_TRUE(reader2->LockRange(5, 10));
  EXPECT_FALSE(writer->LockRange(9, 1));
  EXPECT_TRUE(writer->LockRange(9, 1, true));
  EXPECT_TRUE(writer->LockRange(30, 10));
  EXPECT_FALSE(reader1->LockRange(35, 1));
}

TEST_F(FileLockTest, LocksOfAnotherProcessAndTheirRelease) {
  ostest::Peer peer({"lock", path_, "40", "20"});
  ASSERT_EQ("locked", peer.Reply());
  auto a = Open();
  EXPECT_FALSE(a->LockRange(59, 1));
  EXPECT_TRUE(a->IsRangeLocked(40, 1));
  EXPECT_TRUE(a->LockRange(60, 1));
  ostest::Peer second({"lock", path_, "60", "1"});
  EXPECT_EQ("busy", second.Reply());  // ours, seen from there
  peer.Kill();  // a killed process leaves no lock behind
  EXPECT_TRUE(a->LockRange(40, 20));
}

TEST_F(FileLockTest, ASpawnedChildHoldsNoneOfOurLocks) {
  auto a = Open();
  ASSERT_TRUE(a->LockRange(0, 10));
  os::Process child;
  child.Start("sleep", {"30"});
  a.reset();  // if the child had inherited the descriptor, the lock would live on
  auto b = Open();
  EXPECT_TRUE(b->LockRange(0, 10));
  child.Kill();
  EXPECT_TRUE(child.Wait(5000));
}

TEST_F(FileLockTest, ReadsAndWritesReportShortTransfers) {
  auto a = Open();
  char buffer[20];
  EXPECT_EQ(10u, a->ReadAt(90, buffer, sizeof buffer));  // the end of the file
  // A scattered read fills its buffers in turn, and stops at the end too.
  a->WriteAt(0, "abcdefghij", 10);
  char parts[3][4] = {};
  void* const pointers[] = {parts[0], parts[1], parts[2]};
  EXPECT_EQ(12u, a->ReadScatteredAt(1, pointers, 3, 4));
  EXPECT_EQ(std::string(parts[0], 4) + std::string(parts[1], 4) + parts[2][0], "bcdefghij");
  EXPECT_EQ(8u, a->ReadScatteredAt(92, pointers, 3, 4));
  EXPECT_EQ(0u, a->ReadScatteredAt(100, pointers, 3, 4));
  EXPECT_THROW(Open(Access::Write)->ReadScatteredAt(0, pointers, 3, 4), EReadError);
  try {
    a->ReadExactAt(90, buffer, sizeof buffer);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message().find("it ends at byte 100"), std::string::npos) << e.Message();
  }
  a->WriteAt(200, "end", 3);
  EXPECT_EQ(203, a->Size());
  auto r = Open(Access::Read);
  EXPECT_THROW(r->WriteAt(0, "x", 1), EWriteError);
  EXPECT_THROW(r->SetSize(0), EWriteError);
  auto w = Open(Access::Write);
  EXPECT_THROW(w->ReadAt(0, buffer, 1), EReadError);
  os::SetFaultRules("write:1:data.orv:ENOSPC");
  try {
    a->WriteAt(0, "y", 1);
    ADD_FAILURE();
  } catch (const EWriteError& e) {
    EXPECT_EQ(ENOSPC, e.ErrorCode());
    EXPECT_NE(e.Message().find("No space left on device"), std::string::npos);
  }
  os::SetFaultRules("");
}

// A gathered write puts its parts one after the other from its offset on,
// and is one write for the fault rules however many parts it has.
TEST_F(FileLockTest, AGatheredWriteIsOneWriteOfItsPartsInTurn) {
  auto a = Open();
  const os::WritePart parts[] = {{"abc", 3}, {"", 0}, {"defg", 4}, {"h", 1}};
  os::WriteGatheredAt(*a, 5, parts, 4);
  char buffer[10] = {};
  ASSERT_EQ(10u, a->ReadAt(4, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer + 1, 8), "abcdefgh");
  // Nothing to write is no error.
  os::WriteGatheredAt(*a, 6, parts + 1, 1);
  os::WriteGatheredAt(*a, 6, parts, 0);
  ASSERT_EQ(10u, a->ReadAt(4, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer + 1, 8), "abcdefgh");
  os::SetFaultRules("write:2:data.orv:EIO");
  os::WriteGatheredAt(*a, 0, parts, 4);
  EXPECT_THROW(os::WriteGatheredAt(*a, 0, parts, 4), EWriteError);
  os::SetFaultRules("");
  const std::vector<os::WritePart> many(65, os::WritePart{"x", 1});
  EXPECT_THROW(os::WriteGatheredAt(*a, 0, many.data(), 65), EWriteError);
  EXPECT_THROW(os::WriteGatheredAt(*Open(Access::Read), 0, parts, 4), EWriteError);
}

TEST_F(FileLockTest, OpeningFailuresSayWhy) {
  try {
    File missing(dir_ / "missing", Access::Read, Share::DenyNone);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(ENOENT, e.ErrorCode());
    EXPECT_NE(e.Message().find("Cannot open file \"" + dir_ / "missing" + "\". No such file"), std::string::npos);
  }
  EXPECT_THROW(File(dir_.Path(), Access::Read, Share::DenyNone), EFOpenError);
  EXPECT_THROW(File(path_, Access::ReadWrite, Share::DenyNone, os::Disposition::CreateNew), EFCreateError);
}

}  // namespace
