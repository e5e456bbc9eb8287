/*
 * Compares the outcome of opening one file twice, for each pair of access and share modes, with a
 * table of what Windows allows. The first handle is held in this process or by a peer, which
 * reports "held" or "refused" and then waits, while Opens() tries the second. Other tests let
 * several processes race for one file, check that creating, deleting and renaming respect open
 * handles, and run TFileStream through reads, writes and seeks. A peer's reply must be read before
 * the file is probed, since only then is its handle known to be open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

using os::Access;
using os::Share;

// One way to open the file: what the handle wants to do, and what it lets other handles do
// meanwhile.
struct Mode {
  Access access;
  Share share;
};

// Four share modes for each access, in the order r, w, rw. kAllowed is indexed by these positions,
// so a change of order here must be made in its rows and columns too.
const Mode kModes[] = {
    {Access::Read, Share::Exclusive},      {Access::Read, Share::DenyWrite},
    {Access::Read, Share::DenyRead},       {Access::Read, Share::DenyNone},
    {Access::Write, Share::Exclusive},     {Access::Write, Share::DenyWrite},
    {Access::Write, Share::DenyRead},      {Access::Write, Share::DenyNone},
    {Access::ReadWrite, Share::Exclusive}, {Access::ReadWrite, Share::DenyWrite},
    {Access::ReadWrite, Share::DenyRead},  {Access::ReadWrite, Share::DenyNone},
};

// Row: the handle that is open; column: the second open, in kModes' order.
// 'Y': the second open is allowed, as Windows' CreateFile allows it.
const char* const kAllowed[] = {
    "............",  // r exclusive
    ".Y.Y........",  // r deny-write
    ".....Y.Y....",  // r deny-read
    ".Y.Y.Y.Y.Y.Y",  // r deny-none
    "............",  // w exclusive
    "..YY........",  // w deny-write
    "......YY....",  // w deny-read
    "..YY..YY..YY",  // w deny-none
    "............",  // rw exclusive
    "...Y........",  // rw deny-write
    ".......Y....",  // rw deny-read
    "...Y...Y...Y",  // rw deny-none
};

std::string Describe(const Mode& m) { return std::string(ostest::AccessName(m.access)) + "/" + ostest::ShareName(m.share); }

// Tries the open and closes the handle again on return, so one probe does not disturb the next. A
// refusal must carry EBUSY and the sharing message; another error code fails the test even where a
// refusal was expected.
bool Opens(const std::string& path, const Mode& m) {
  try {
    os::File file(path, m.access, m.share);
    return true;
  } catch (const EFOpenError& e) {
    EXPECT_EQ(EBUSY, e.ErrorCode()) << e.Message();
    EXPECT_NE(e.Message().find("being used by another process"), std::string::npos);
    return false;
  }
}

class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override { ostest::WriteText(path_, "data"); }
  ostest::TempDir dir_;
  std::string path_ = dir_ / "catalog.orv";
};

TEST_F(ShareModeTest, PairsWithinOneProcess) {
  for (int first = 0; first < 12; ++first) {
    os::File held(path_, kModes[first].access, kModes[first].share);
    // Both handles must accept each other. With r/deny-write held (row 1), w/deny-none (column 7)
    // is refused because writing is denied, while r/deny-none (column 3) passes.
    for (int second = 0; second < 12; ++second)
      EXPECT_EQ(kAllowed[first][second] == 'Y', Opens(path_, kModes[second]))
          << "open " << Describe(kModes[first]) << ", then " << Describe(kModes[second]);
  }
  // Nothing is left behind: every mode opens again.
  for (const Mode& m : kModes) EXPECT_TRUE(Opens(path_, m));
}

TEST_F(ShareModeTest, PairsAcrossProcesses) {
  for (int first = 0; first < 12; ++first) {
    // The peer lives for one row; its end frees the file for the next mode.
    ostest::Peer peer({"hold", path_, ostest::AccessName(kModes[first].access), ostest::ShareName(kModes[first].share)});
    ASSERT_EQ("held", peer.Reply());
    for (int second = 0; second < 12; ++second)
      EXPECT_EQ(kAllowed[first][second] == 'Y', Opens(path_, kModes[second]))
          << "peer holds " << Describe(kModes[first]) << ", we open " << Describe(kModes[second]);
  }
  // And the other way: the peer is refused what we hold exclusively, and
  // a killed holder frees the file.
  {
    os::File held(path_, Access::Read, Share::DenyWrite);
    ostest::Peer writer({"hold", path_, "rw", "denynone"});
    EXPECT_EQ("refused " + std::to_string(EBUSY), writer.Reply());
    ostest::Peer reader({"hold", path_, "r", "denywrite"});
    EXPECT_EQ("held", reader.Reply());
  }
  // Exclusive access succeeds only because the handle and the reader of the block above are gone
  // by now.
  ostest::Peer owner({"hold", path_, "rw", "exclusive"});
  ASSERT_EQ("held", owner.Reply());
  EXPECT_FALSE(Opens(path_, {Access::Read, Share::DenyNone}));
  // Kill() also waits for the process to end, so its hold on the file is gone before the next
  // open.
  owner.Kill();
  EXPECT_TRUE(Opens(path_, {Access::ReadWrite, Share::Exclusive}));
}

TEST_F(ShareModeTest, SimultaneousExclusiveOpensLetExactlyOneIn) {
  for (int round = 0; round < 5; ++round) {
    // Uses os::Process directly, because Peer's constructor waits for a reply and would start the
    // processes one after another. The vector ends with the round, which frees the file for the
    // next.
    std::vector<std::unique_ptr<os::Process>> peers;
    for (int i = 0; i < 6; ++i) {
      peers.push_back(std::make_unique<os::Process>());
      peers.back()->Start(OS_TEST_PEER, {"hold", path_, "rw", "exclusive"});
    }
    int held = 0;
    for (auto& peer : peers) {
      std::string reply;
      ASSERT_TRUE(peer->ReadLine(reply, 10000));
      // The winner keeps its handle after replying, so a slow starter cannot get in later and
      // raise the count to 2.
      held += reply == "held";
    }
    EXPECT_EQ(1, held) << "round " << round;
  }
}

TEST_F(ShareModeTest, CreatingNeverEmptiesAFileHeldInAConflictingMode) {
  ostest::Peer peer({"hold", path_, "r", "denywrite"});
  ASSERT_EQ("held", peer.Reply());
  // Creating needs write access, which the peer's deny-write forbids. The refusal must come before
  // the file is cut to zero length, as the text check below shows.
  EXPECT_THROW(TFileStream(path_, fmCreate | fmShareExclusive), EFCreateError);
  EXPECT_THROW(TFileStream(path_, fmCreate | fmShareDenyNone), EFCreateError);
  EXPECT_EQ("data", ostest::ReadText(path_));
  EXPECT_THROW(os::File(path_, Access::Write, Share::DenyNone, os::Disposition::OpenAlways), EFOpenError);
  EXPECT_EQ("data", ostest::ReadText(path_));
  peer.Kill();
  {
    os::File shared(path_, Access::ReadWrite, Share::DenyNone);  // shares everything: creating may empty it
    TFileStream created(path_, fmCreate | fmShareDenyNone);
    EXPECT_EQ(0, created.Size());
  }
}

TEST_F(ShareModeTest, DeleteAndRenameAreRefusedWhileAHandleIsOpen) {
  {
    // Even a handle that shares everything blocks deletion and renaming.
    os::File held(path_, Access::Read, Share::DenyNone);
    EXPECT_FALSE(DeleteFile(path_));
    // Read straight after the failed call, before another can change errno.
    EXPECT_EQ(EBUSY, errno);
    EXPECT_FALSE(RenameFile(path_, dir_ / "other"));
    EXPECT_TRUE(os::FileInUse(path_));
  }
  EXPECT_FALSE(os::FileInUse(path_));
  {
    ostest::Peer peer({"hold", path_, "r", "denynone"});
    ASSERT_EQ("held", peer.Reply());
    EXPECT_FALSE(DeleteFile(path_));
  }
  // Works only once the peer has ended and released the file.
  EXPECT_TRUE(RenameFile(path_, dir_ / "other"));
  EXPECT_TRUE(DeleteFile(dir_ / "other"));
  // A file that does not exist counts as not in use.
  EXPECT_FALSE(os::FileInUse(dir_ / "other"));
}

TEST_F(ShareModeTest, FileStreamReadsWritesAndSeeks) {
  {
    TFileStream s(path_, fmCreate);
    EXPECT_EQ(5, s.Write("hello", 5));
    EXPECT_EQ(1, s.Seek(1, soFromBeginning));
    // Overwrites three bytes from offset 1, turning "hello" into "hELLo" without changing its
    // length.
    EXPECT_EQ(3, s.Write("ELL", 3));
    EXPECT_THROW(TFileStream(path_, fmOpenRead | fmShareDenyNone), EFOpenError);  // fmCreate alone is exclusive
    EXPECT_THROW(s.Seek(-1, soFromBeginning), EInOutError);
  }
  // The exclusive writer had to be closed first, hence the block above.
  TFileStream r(path_, fmOpenRead | fmShareDenyWrite);
  char buffer[10] = {};
  // Two bytes before the end of five is offset 3, so the read of ten returns just "Lo" and the
  // next one 0.
  EXPECT_EQ(3, r.Seek(-2, soFromEnd));
  EXPECT_EQ(2, r.Read(buffer, 10));
  EXPECT_EQ("Lo", std::string(buffer, 2));
  EXPECT_EQ(0, r.Read(buffer, 10));
  EXPECT_EQ(5, r.Size());
  EXPECT_THROW(r.Write("x", 1), EWriteError);
  // Two readers that deny writing can coexist, but either one keeps a writer out.
  TFileStream second(path_, fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(TFileStream(path_, fmOpenReadWrite | fmShareDenyNone), EFOpenError);
}

}  // namespace
