/*
 * Saves files through os::SaveBytesToFileSafely and checks that a save which stops early leaves
 * the old text whole. The fixture gives each test a scratch folder with one file of known text and
 * mode, and the tests compare the file and the folder's listing afterwards. Fault rules supply the
 * trouble: set in this process they make a step fail with an error, and passed to a peer process
 * in KV58_FAULT they kill it there. What killed writers leave behind is followed until a later
 * save sweeps it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/os/FileIO.h"
#include "platform/os/SafeWrite.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

class SafeWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written without the code under test. The mode 0640 is set explicitly, so a later match
    // cannot come from the umask.
    ostest::WriteText(path_, "old settings");
    ::chmod(path_.c_str(), 0640);
  }
  // Clears the rules after each test, so that a fault left set by a failed assertion does not
  // reach the next one.
  void TearDown() override { os::SetFaultRules(""); }
  // Must be declared before path_, whose initializer uses it.
  ostest::TempDir dir_;
  std::string path_ = dir_ / "FTP.cfg";
};

TEST_F(SafeWriteTest, ReplacesTheFileAndKeepsItsPermissions) {
  // The length 12 is given because the text holds a NUL, at which a plain C string would end after
  // "new".
  os::SaveBytesToFileSafely(path_, std::string("new\0settings", 12));
  EXPECT_EQ(std::string("new\0settings", 12), os::LoadFileBytes(path_));
  struct stat st {};
  ASSERT_EQ(0, ::stat(path_.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  // The listing shows that no staging file stayed beside the target.
  EXPECT_EQ(std::vector<std::string>{"FTP.cfg"}, ostest::ListFolder(dir_.Path()));
  // The target need not exist beforehand, and empty content still makes a file.
  os::SaveBytesToFileSafely(dir_ / "fresh.cfg", "");
  EXPECT_EQ("", os::LoadFileBytes(dir_ / "fresh.cfg"));
}

TEST_F(SafeWriteTest, AFailureAtAnyStepLeavesTheOldFileWhole) {
  const struct {
    const char* rule;
    const char* says;
  } cases[] = {
      {"write:1:FTP.cfg:ENOSPC", "cannot write the new file: No space left on device"},
      {"sync:1:FTP.cfg:EIO", "cannot flush the new file: Input/output error"},
      {"rename:1:FTP.cfg:EACCES", "cannot replace the old file: Permission denied"},
  };
  for (const auto& c : cases) {
    // A rule names the operation, which call of it is hit, the file and the error. "sync:1" is the
    // new file's own flush and "sync:2", used below, the folder's.
    os::SetFaultRules(c.rule);
    try {
      os::SaveBytesToFileSafely(path_, "new settings, longer than the old ones");
      ADD_FAILURE() << c.rule;
    } catch (const EWriteError& e) {
      EXPECT_NE(e.Message().find("Cannot save file \"" + path_ + "\": " + c.says), std::string::npos)
          << e.Message();
    }
    // The new text is longer than the old, so even a partial write in place would show here.
    EXPECT_EQ("old settings", ostest::ReadText(path_)) << c.rule;
    EXPECT_EQ(std::vector<std::string>{"FTP.cfg"}, ostest::ListFolder(dir_.Path())) << c.rule;
  }
  // The folder sync comes after the rename: the new file is in place and
  // whole, and the failure is still reported.
  os::SetFaultRules("sync:2:FTP.cfg:EIO");
  EXPECT_THROW(os::SaveBytesToFileSafely(path_, "new"), EWriteError);
  EXPECT_EQ("new", ostest::ReadText(path_));
}

TEST_F(SafeWriteTest, AProcessKilledAtAnyStepLeavesTheOldFileWhole) {
  for (const char* rule : {"write:1:FTP.cfg:kill", "sync:1:FTP.cfg:kill", "rename:1:FTP.cfg:kill"}) {
    // The rule goes into the peer's environment only; set in this process, the kill would end the
    // test program itself.
    ostest::Peer peer({"safewrite", path_, "new settings"}, {std::string("KV58_FAULT=") + rule});
    EXPECT_EQ(-1, peer.Finish()) << rule;
    EXPECT_EQ(SIGKILL, peer.GetProcess().TermSignal()) << rule;
    EXPECT_EQ("old settings", ostest::ReadText(path_)) << rule;
  }
  // The second sync follows the rename, so a writer killed there has already put the new text in
  // place.
  ostest::Peer peer({"safewrite", path_, "new settings"}, {"KV58_FAULT=sync:2:FTP.cfg:kill"});
  EXPECT_EQ(-1, peer.Finish());
  EXPECT_EQ("new settings", ostest::ReadText(path_));
}

// The staging file's name is short whatever the target's, and what killed
// writers leave is removed at this process's first write in the folder:
// only names of the staging pattern whose process is gone.
TEST_F(SafeWriteTest, StagingNamesFitAnyTargetAndLeftoversOfACrashGoAtTheNextWrite) {
  for (const char* rule : {"write:1:FTP.cfg:kill", "sync:1:FTP.cfg:kill"}) {
    ostest::Peer peer({"safewrite", path_, "new settings"}, {std::string("KV58_FAULT=") + rule});
    EXPECT_EQ(-1, peer.Finish()) << rule;
  }
  // The first name fits the staging pattern but its process lives. The others only resemble it:
  // one has five digits after "~new" where a leftover has eight, one has capitals.
  const std::vector<std::string> kept = {".~kv58.1.0123abcd",  // process 1 is alive
                                         "FTP.cfg.~new12345", "notes.~kv58.txt", "x.~new0123ABCD"};
  for (const std::string& name : kept) ostest::WriteText(dir_ / name, "keep");
  ostest::WriteText(dir_ / "FTP.cfg.~new0badf00d", "an earlier version's");
  int leftovers = 0;
  // Adds 1 for each name of the staging pattern. The near misses in `kept` add nothing, or the
  // total would exceed 3.
  for (const std::string& name : ostest::ListFolder(dir_.Path())) leftovers += os::IsStagingFileName(name);
  // The second killed writer removed the first one's at its own first
  // write: its own, process 1's and the earlier version's are there.
  EXPECT_EQ(leftovers, 3);

  // 255 bytes is the usual limit for a file name on Linux, so a staging name made by lengthening
  // this one could not be created.
  const std::string longName = std::string(251, 'n') + ".cfg";  // 255 bytes
  // SetUp wrote with plain helpers, so this is the process's first save in the folder and the one
  // that sweeps it.
  os::SaveBytesToFileSafely(dir_ / longName, "long");
  EXPECT_EQ("long", ostest::ReadText(dir_ / longName));
  std::vector<std::string> expected = kept;
  expected.push_back("FTP.cfg");
  expected.push_back(longName);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ostest::ListFolder(dir_.Path()));
}

// A folder made after a swept one was removed may get its inode back: it is
// still a folder this run has not swept, and its leftovers still go.
TEST_F(SafeWriteTest, AFolderThatTakesARemovedFoldersInodeIsSweptAgain) {
  std::set<ino_t> swept;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The name differs at each attempt, so only the inode number can tie a new folder to a removed
    // one.
    const std::string folder = dir_ / ("f" + std::to_string(attempt));
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    const bool reused = swept.count(st.st_ino) != 0;
    // The leftover is planted before the save, which has to sweep the folder although its inode
    // number was met earlier.
    if (reused) ostest::WriteText(folder + "/FTP.cfg.~new0badf00d", "an earlier version's");
    os::SaveBytesToFileSafely(folder + "/FTP.cfg", "settings");
    if (reused) {
      EXPECT_EQ(std::vector<std::string>{"FTP.cfg"}, ostest::ListFolder(folder));
      return;
    }
    swept.insert(st.st_ino);
    // The folder must be emptied and removed for its inode to become free for the next attempt.
    ASSERT_EQ(0, ::unlink((folder + "/FTP.cfg").c_str()));
    ASSERT_EQ(0, ::rmdir(folder.c_str()));
  }
  GTEST_SKIP() << "the file system gave no removed folder's inode back";
}

TEST_F(SafeWriteTest, ALinkedTargetHasItsFileReplaced) {
  const std::string link = dir_ / "link.cfg";
  // The link text is relative and resolves against the link's own folder.
  ASSERT_EQ(0, ::symlink("FTP.cfg", link.c_str()));
  os::SaveBytesToFileSafely(link, "through the link");
  EXPECT_EQ("through the link", ostest::ReadText(path_));
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. A rename over the link would have
  // left a regular file here.
  ASSERT_EQ(0, ::lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SafeWriteTest, LoadingMissingOrFolderFails) {
  EXPECT_THROW(os::LoadFileBytes(dir_ / "missing"), EFOpenError);
  EXPECT_THROW(os::LoadFileBytes(dir_.Path()), EFOpenError);
  EXPECT_THROW(os::SaveBytesToFileSafely(dir_.Path(), "x"), EWriteError);
  try {
    os::SaveBytesToFileSafely(dir_ / "missing/FTP.cfg", "x");
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    // The / binds tighter than +, so the path is joined before the message is put together.
    EXPECT_EQ("Cannot save file \"" + dir_ / "missing/FTP.cfg" + "\": cannot create a new file beside it: "
              "No such file or directory", e.Message());
  }
}

}  // namespace
