#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/FileIO.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"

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
  // A new file beside a target answers to the target's rules.
  os::SetFaultRules("write:1:arc.zip:EIO");
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Write, "/a/arc.zip.~new1234567"));
  EXPECT_EQ(0, os::CheckFault(os::FaultOp::Write, "/a/xarc.zip.~new12345678"));
  EXPECT_EQ(EIO, os::CheckFault(os::FaultOp::Write, "/a/arc.zip.~new0badf00d"));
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

}  // namespace
