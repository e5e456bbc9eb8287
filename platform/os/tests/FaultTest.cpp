#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"
#include "platform/testing/CrashSweep.h"

namespace {

class FaultTest : public ::testing::Test {
 protected:
  void TearDown() override { os::SetFaultRules(""); }
  ostest::TempDir dir_;
};

TEST_F(FaultTest, MalformedRulesAreRefusedWithTheRuleNamed) {
  const struct {
    const char* rules;
    const char* says;
  } cases[] = {
      {"write:1:a.txt", "four fields"},
      {"write:1:a.txt:EIO:x", "four fields"},
      {"scribble:1:a.txt:EIO", "unknown operation \"scribble\""},
      {"write:0:a.txt:EIO", "count \"0\""},
      {"write:x:a.txt:EIO", "count \"x\""},
      {"write:1::EIO", "file name is empty"},
      {"write:1:a.txt:EWHAT", "unknown action \"EWHAT\""},
      {"sync:1:a.txt:kill;rename:1:b.txt:", "unknown action \"\""},
      {"sync:1:a.txt:torn=x", "seed of \"torn=x\""},
      {"sync:1:a.txt:torn=0", "seed of \"torn=0\""},
      {"sync:1:a.txt:powerlost", "unknown action \"powerlost\""},
      {"read:1:a.txt:kill", "a read can only fail with an errno"},
  };
  for (const auto& c : cases) {
    try {
      os::SetFaultRules(c.rules);
      ADD_FAILURE() << c.rules << " was accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.says), std::string::npos) << c.rules << ": " << e.Message();
      EXPECT_NE(e.Message().find("OP:N:NAME:ACTION"), std::string::npos);
    }
  }
  // A refused text keeps the rules in force.
  os::SetFaultRules("write:1:keep.txt:EIO");
  EXPECT_THROW(os::SetFaultRules("nonsense"), Exception);
  EXPECT_EQ(EIO, os::CheckFault(os::FaultOp::Write, "/x/keep.txt"));
}

TEST_F(FaultTest, RuleFiresAtTheNthMatchingOperationOnly) {
  os::SetFaultRules("write:3:data.orv:ENOSPC;sync:1:data.orv:EIO;write:1:other.orv:EROFS");
  const std::string path = dir_ / "data.orv";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, os::WriteFully(fd, "a", 1, path));
  EXPECT_EQ(0, os::PWriteFully(fd, "b", 1, 2, path));
  EXPECT_EQ(ENOSPC, os::WriteFully(fd, "c", 1, path));  // nothing written
  EXPECT_EQ(0, os::WriteFully(fd, "d", 1, path));
  EXPECT_EQ(EIO, os::SyncDescriptor(fd, path));
  EXPECT_EQ(0, os::DataSyncDescriptor(fd, path));
  ::close(fd);
  EXPECT_EQ("adb", ostest::ReadText(path));  // pwrite keeps the position
}

// A read rule fails the file's N-th read, plain or scattered, with
// nothing read; reads do not show in a recording, which lists changes.
TEST_F(FaultTest, AReadRuleFailsTheNthReadOfTheFile) {
  const std::string path = dir_ / "data.orv";
  ostest::WriteText(path, "0123456789");
  os::File file(path, os::Access::Read, os::Share::DenyNone);
  // The second rule counts the reads the first lets through: the second
  // and the third read fail.
  os::SetFaultRules("read:2:data.orv:EIO;read:2:data.orv:EIO;read:1:other.orv:EIO");
  os::StartRecording();
  char a[4] = {}, b[4] = {}, c[4] = {};
  void* parts[] = {b, c};
  EXPECT_EQ(4u, file.ReadAt(0, a, 4));
  try {
    file.ReadAt(4, a, 4);
    ADD_FAILURE() << "the second read went through";
  } catch (const EInOutError& e) {
    EXPECT_EQ(EIO, e.ErrorCode());
  }
  EXPECT_THROW(file.ReadScatteredAt(0, parts, 2, 4), EInOutError);
  EXPECT_EQ(8u, file.ReadScatteredAt(2, parts, 2, 4));
  EXPECT_EQ("0123", std::string(a, 4));
  EXPECT_EQ("23456789", std::string(b, 4) + std::string(c, 4));
  EXPECT_TRUE(os::StopRecording().empty());
}

TEST_F(FaultTest, NamesMatchBaseNameOrPathSuffixAtASlash) {
  os::SetFaultRules("truncate:1:cfg/FTP.cfg:EIO;rename:1:setup1.xml:EACCES");
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Truncate, "/a/FTP.cfg"));
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Truncate, "/a/xcfg/FTP.cfg"));
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Truncate, "/a/cfg/ftp.cfg"));
  EXPECT_EQ(EIO, os::CheckFault(os::FaultOp::Truncate, "/a/cfg/FTP.cfg"));
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Rename, "/a/xsetup1.xml", "/a/b"));
  os::SetFaultRules("unlink:2:old.zip:EBUSY");
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Unlink, "old.zip"));
  EXPECT_EQ(EBUSY, os::CheckFault(os::FaultOp::Unlink, "old.zip"));
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Unlink, "old.zip"));
  os::SetFaultRules("truncate:1:cfg/FTP.cfg:EIO;rename:1:setup1.xml:EACCES");
  // A rename matches by either of its names.
  EXPECT_EQ(EACCES, os::CheckFault(os::FaultOp::Rename, "/a/tmp.~new1", "/a/setup1.xml"));
  // A new file beside a target answers to the target's rules, whatever its
  // own name.
  std::string staging, other;
  const int fd = os::CreateFileBeside(dir_ / "arc.zip", staging);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const int fd2 = os::CreateFileBeside(dir_ / "xarc.zip", other);
  ASSERT_GE(fd2, 0);
  ::close(fd2);
  os::SetFaultRules("write:1:arc.zip:EIO");
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Write, other));
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Write, dir_ / "arc.zip.~new0badf00d"));
  EXPECT_EQ(EIO, os::CheckFault(os::FaultOp::Write, staging));
}

TEST_F(FaultTest, KernelCopyIsOneWriteOfItsTarget) {
  const std::string from = dir_ / "from.bin", to = dir_ / "to.bin";
  ostest::WriteText(from, "0123456789");
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  int64_t copied = -1;
  os::SetFaultRules("write:1:to.bin:ENOSPC");
  EXPECT_EQ(ENOSPC, os::CopyFileRange(in, 2, out, 0, 5, copied, to));
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(0, os::CopyFileRange(in, 2, out, 0, 5, copied, to));
  EXPECT_EQ(copied, 5);
  EXPECT_EQ(0, os::CopyFileRange(in, 8, out, 5, 5, copied, to));
  EXPECT_EQ(copied, 2);  // the source ends
  ::close(in);
  ::close(out);
  EXPECT_EQ(ostest::ReadText(to), "2345689");
}

TEST_F(FaultTest, EnvironmentRulesApplyInAChildProcess) {
  const std::string path = dir_ / "FTP.cfg";
  ostest::WriteText(path, "old");
  ostest::Peer peer({"safewrite", path, "new"}, {"KV58_FAULT=rename:1:FTP.cfg:EROFS"});
  EXPECT_NE(peer.Reply().find("Read-only file system"), std::string::npos) << peer.Reply();
  EXPECT_EQ(1, peer.Finish());
  ostest::Peer bad({"safewrite", path, "new"}, {"KV58_FAULT=rename:one:FTP.cfg:EROFS"});
  EXPECT_NE(bad.Reply().find("KV58_FAULT: Bad fault rule \"rename:one:FTP.cfg:EROFS\""), std::string::npos)
      << bad.Reply();
  EXPECT_EQ("old", ostest::ReadText(path));
}

// Plain descriptor helpers of the power-loss tests: the writes go through
// the layer, as the program's do.
int OpenRW(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

// A power cut keeps what was synced and drops the rest: file contents back
// to their last sync (a new file empty), renames and unlinks whose folder
// was not synced undone, the replaced and removed files back whole.
TEST_F(FaultTest, PowerLossDropsWhatWasNotSynced) {
  // The synced folder entries are in the top folder, the others in "x".
  const std::string x = dir_ / "x", a = dir_ / "a.dat", c = x + "/c.dat", d = x + "/d.dat", f = dir_ / "f.dat",
                    fresh = dir_ / "fresh.dat";
  std::filesystem::create_directory(x);
  ostest::WriteText(a, "0123456789abcdef");
  ostest::WriteText(x + "/b.tmp", "b-new");
  ostest::WriteText(c, "c-old");
  ostest::WriteText(d, "d-old");
  ostest::WriteText(dir_ / "e.tmp", "e-new");
  const kv58test::ChildEnd end = kv58test::RunInChild(
      [&] {
        os::SetFaultRules("truncate:1:a.dat:powerloss");
        const int fd = OpenRW(a);
        if (os::PWriteFully(fd, "NEW", 3, 0, a) || os::DataSyncDescriptor(fd, a)) throw 1;
        if (os::PWriteFully(fd, "XYZ", 3, 10, a) || os::PWriteFully(fd, "tail", 4, 16, a)) throw 1;
        const int n = OpenRW(fresh);
        if (os::WriteFully(n, "unsynced", 8, fresh)) throw 1;
        // c.dat's old content changes unsynced before the rename replaces it.
        const int old = OpenRW(c);
        if (os::PWriteFully(old, "C", 1, 0, c)) throw 1;
        if (os::RenamePath(x + "/b.tmp", c) || os::UnlinkPath(d)) throw 1;
        if (os::RenamePath(dir_ / "e.tmp", f) || os::SyncFolderOf(f, f)) throw 1;
        os::TruncateDescriptor(fd, 0, a);
      },
      "power loss");
  ASSERT_EQ(end, kv58test::ChildEnd::Stopped);
  EXPECT_EQ(ostest::ReadText(a), "NEW3456789abcdef");
  EXPECT_EQ(ostest::ReadText(fresh), "");
  EXPECT_EQ(ostest::ReadText(c), "c-old");
  EXPECT_EQ(ostest::ReadText(x + "/b.tmp"), "b-new");
  EXPECT_EQ(ostest::ReadText(d), "d-old");
  EXPECT_EQ(ostest::ReadText(f), "e-new");
  EXPECT_EQ(ostest::ListFolder(dir_.Path()), (std::vector<std::string>{"a.dat", "f.dat", "fresh.dat", "x"}));
  EXPECT_EQ(ostest::ListFolder(x), (std::vector<std::string>{"b.tmp", "c.dat", "d.dat"}));
}

// A torn cut keeps or drops each unsynced 4 KiB page: every page is wholly
// old or wholly new, and over a few seeds both happen.
TEST_F(FaultTest, TornPowerLossKeepsWholePagesAtRandom) {
  const std::string path = dir_ / "t.dat";
  const std::string before(8 * 4096, 'o'), after(8 * 4096, 'n');
  bool sawOld = false, sawNew = false;
  for (int seed = 1; seed <= 4; ++seed) {
    ostest::WriteText(path, before);
    ASSERT_EQ(kv58test::RunInChild(
                  [&] {
                    os::SetFaultRules("sync:1:t.dat:torn=" + std::to_string(seed));
                    const int fd = OpenRW(path);
                    for (int page = 0; page < 8; ++page)
                      if (os::PWriteFully(fd, after.data(), 4096, page * 4096, path)) throw 1;
                    os::SyncDescriptor(fd, path);
                  },
                  "torn"),
              kv58test::ChildEnd::Stopped);
    const std::string now = ostest::ReadText(path);
    ASSERT_EQ(now.size(), before.size());
    for (std::size_t at = 0; at < now.size(); at += 4096) {
      const std::string page = now.substr(at, 4096);
      EXPECT_TRUE(page == before.substr(at, 4096) || page == after.substr(at, 4096)) << seed << " " << at;
      (page[0] == 'o' ? sawOld : sawNew) = true;
    }
  }
  EXPECT_TRUE(sawOld && sawNew);
}

// The record names every operation in order; a folder sync apart from a
// file's.
TEST_F(FaultTest, RecordingListsTheOperationsInOrder) {
  const std::string path = dir_ / "r.dat";
  os::StartRecording();
  const int fd = OpenRW(path);
  EXPECT_EQ(0, os::PWriteFully(fd, "x", 1, 0, path));
  EXPECT_EQ(0, os::DataSyncDescriptor(fd, path));
  EXPECT_EQ(0, os::TruncateDescriptor(fd, 0, path));
  ::close(fd);
  EXPECT_EQ(0, os::RenamePath(path, path + "2"));
  EXPECT_EQ(0, os::SyncFolderOf(path, path));
  EXPECT_EQ(0, os::UnlinkPath(path + "2"));
  EXPECT_EQ(os::StopRecording(),
            (std::vector<std::string>{"write " + path, "sync " + path, "truncate " + path,
                                      "rename " + path + " " + path + "2", "syncfolder " + path,
                                      "unlink " + path + "2"}));
  const int again = OpenRW(path);
  EXPECT_EQ(0, os::WriteFully(again, "y", 1, path));
  ::close(again);
  EXPECT_TRUE(os::StopRecording().empty());
}

}  // namespace
