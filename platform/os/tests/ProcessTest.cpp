#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/os/Process.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

TEST(ProcessTest, CapturesBothStreamsLineByLineAndTheExitCode) {
  os::Process p;
  p.Start("sh", {"-c", "echo one; echo two >&2; printf 'three\\r\\nfour'; exit 3"});
  std::vector<std::string> lines;
  ASSERT_TRUE(p.Wait(10000, [&](const std::string& line) { lines.push_back(line); }));
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), lines);
  EXPECT_EQ(3, p.ExitCode());
  EXPECT_EQ(0, p.TermSignal());
}

TEST(ProcessTest, RunsInAFolderWithExtraEnvironment) {
  ostest::TempDir dir;
  os::Process p;
  p.Start("sh", {"-c", "pwd; echo \"$KV58_X\"; cat"}, dir.Path(), {"KV58_X=y z"});
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(dir.Path() + "\ny z\n", p.Output());  // stdin is empty
  std::string out;
  EXPECT_EQ(0, os::RunProcess("true", {}, out));
}

TEST(ProcessTest, ReadLineGivesOutputAsItComes) {
  os::Process p;
  p.Start("sh", {"-c", "echo ready; sleep 30"});
  std::string line;
  ASSERT_TRUE(p.ReadLine(line, 10000));
  EXPECT_EQ("ready", line);
  EXPECT_FALSE(p.ReadLine(line, 50));  // nothing more for now
  EXPECT_FALSE(p.Wait(50));            // still running: time-out
  p.Kill();
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(-1, p.ExitCode());
  EXPECT_EQ(SIGKILL, p.TermSignal());
}

TEST(ProcessTest, TimeOutKillsInRunProcessAndAGrandchildDoesNotHoldTheWait) {
  std::string out;
  EXPECT_EQ(-1, os::RunProcess("sh", {"-c", "echo started; sleep 5"}, out, 200));
  EXPECT_EQ("started\n", out);
  // The shell ends while its background child still holds the pipe.
  os::Process p;
  p.Start("sh", {"-c", "sleep 5 & echo done"});
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ("done\n", p.Output());
  EXPECT_EQ(0, p.ExitCode());
}

TEST(ProcessTest, TheChildInheritsNoneOfOurDescriptors) {
  // Even one opened without close-on-exec, as a library might.
  int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(9, ::dup2(fd, 9));
  std::string out;
  EXPECT_NE(0, os::RunProcess("sh", {"-c", "echo leaked >&9"}, out));
  EXPECT_EQ(0, os::RunProcess("sh", {"-c", "echo fine >&2"}, out));
  EXPECT_EQ("fine\n", out);
  ::close(9);
  ::close(fd);
}

TEST(ProcessTest, OptionsExactEnvironmentNoCaptureAndNewSession) {
  os::StartOptions options;
  options.Env = {"KV58_ONLY=1"};
  options.ExactEnv = true;
  options.NewSession = true;
  os::Process p;
  // A session leader's session id is its own process id.
  p.Start("/bin/sh", {"-c", "env; set -- $(cat /proc/$$/stat); echo \"sid $1 $6\""}, options);
  std::string out;
  while (p.OutputOpen()) p.ReadAvailable(out, 1000);
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(0u, out.find("KV58_ONLY=1\n"));
  EXPECT_EQ(std::string::npos, out.find("HOME="));
  const pid_t pid = p.Pid();
  EXPECT_NE(std::string::npos, out.find("sid " + std::to_string(pid) + " " + std::to_string(pid))) << out;
  options = {};
  options.CaptureOutput = false;
  p.Start("sh", {"-c", "head -c 200000 /dev/zero"}, options);  // would fill a pipe
  EXPECT_TRUE(p.Wait(10000));
  EXPECT_EQ("", p.Output());
  EXPECT_FALSE(p.OutputOpen());
}

TEST(ProcessTest, ADetachedChildRunsOnAndIsReapedWhenItEnds) {
  os::Process p;
  p.Start("sh", {"-c", "sleep 0.3; head -c 300000 /dev/zero"});
  const pid_t pid = p.Pid();
  p.Detach();
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(0, ::kill(pid, 0));  // not killed
  // It writes more than a pipe holds, ends, and is reaped: no zombie stays.
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(50000);
  EXPECT_NE(0, ::kill(pid, 0));
}

TEST(ProcessTest, AMissingProgramIsAClearError) {
  os::Process p;
  try {
    p.Start("kv58-no-such-program", {});
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(ENOENT, e.ErrorCode());
    EXPECT_NE(e.Message().find("Cannot start \"kv58-no-such-program\": No such file"), std::string::npos);
  }
  EXPECT_THROW(p.Start("/bin/sh", {}, "/no/such/folder"), EInOutError);
}

}  // namespace

// Debian keeps mkfs.fat and fsck.fat in /usr/sbin, which a normal user's PATH
// leaves out: they are found there after the folders of PATH.
TEST(ProcessTest, FindProgramSearchesPathThenTheSystemFolders) {
  ostest::TempDir dir;
  struct PathGuard {
    std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ~PathGuard() { ::setenv("PATH", saved.c_str(), 1); }
  } guard;
  ::setenv("PATH", (dir.Path() + "::/usr/local/bin:/usr/bin:/bin").c_str(), 1);

  EXPECT_EQ("/usr/sbin/mkfs.fat", os::FindProgram("mkfs.fat"));
  std::string out;
  EXPECT_EQ(0, os::RunProcess("fsck.fat", {"--help"}, out)) << out;
  EXPECT_EQ("/usr/bin/env", os::FindProgram("env"));
  // A folder of PATH comes first; a file that is not executable, or a
  // folder, of the name is passed over.
  ostest::WriteText(dir / "mkfs.fat", "#!/bin/sh\necho stub\n");
  EXPECT_EQ("/usr/sbin/mkfs.fat", os::FindProgram("mkfs.fat"));
  ASSERT_EQ(0, ::chmod((dir / "mkfs.fat").c_str(), 0755));
  EXPECT_EQ(dir / "mkfs.fat", os::FindProgram("mkfs.fat"));
  ASSERT_EQ(0, ::mkdir((dir / "fsck.fat").c_str(), 0755));
  EXPECT_EQ("/usr/sbin/fsck.fat", os::FindProgram("fsck.fat"));

  EXPECT_EQ("", os::FindProgram("kv58-no-such-program"));
  EXPECT_EQ("", os::FindProgram(""));
  EXPECT_EQ("./x/y", os::FindProgram("./x/y"));
}
