// The client against a real vsftpd that the test starts (FtpTestServer.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/FtpClient.h"
#include "platform/net/testing/FtpTestServer.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/UserHook.h"
#include "platform/testing/TestSupport.h"

namespace net {
namespace {

using kv58test::FtpTestServer;
namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order; sorting lets the tests compare whole folders with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the scratch folder, server and client of one test. StartServer has to come before Client,
// which reads the server's port and CA path. scratch_ is declared first and so destroyed last,
// after the server that keeps its files in it.
class FtpClientTest : public ::testing::Test {
 protected:
  // Serves three entries at the top: two names ending in ".exe", one of them a folder, and one
  // ending in ".EXE". The counts in the listing tests rest on this set. The folder must be made
  // before inner.exe is written into it.
  void StartServer(const FtpTestServer::Options& options = {}) {
    server_ = std::make_unique<FtpTestServer>(scratch_ / "server", options);
    Site("KV58Man01_00.exe", "own installer");
    Site("Newer.EXE", "newer installer");
    Shell("mkdir " + kv58test::ShellQuote(server_->SiteDir() + "/sub.exe"));
    Site("sub.exe/inner.exe", "inner");
    server_->Start();
  }
  void Site(const std::string& name, const std::string& bytes) {
    kv58test::WriteFile(server_->SiteDir() + "/" + name, bytes);
  }
  static std::string Shell(const std::string& command) { return kv58test::Shell(command); }
  // Replaces the client of an earlier call, so a reference returned before is no longer valid. The
  // reference also ends with TearDown.
  CurlFtpClient& Client() {
    client_ = std::make_unique<CurlFtpClient>();
    client_->hostname = server_->Host();
    client_->username = "anonymous";
    client_->CaFile = server_->CaFile();
    client_->ConnectTimeoutMs = 5000;
    client_->StallTimeoutMs = 5000;
    return *client_;
  }
  // A server sending at most `rate` bytes a second, serving `name` of
  // `size` bytes, and a client logged in to it.
  CurlFtpClient& ConnectToSlowServer(long rate, const std::string& name, size_t size) {
    FtpTestServer::Options options;
    options.MaxRate = rate;
    StartServer(options);
    // Written while the server already runs; vsftpd looks at the folder when a client asks, so no
    // restart is needed.
    Site(name, std::string(size, 'x'));
    CurlFtpClient& ftp = Client();
    EXPECT_EQ(ftp.Connect(), 1) << ftp.LastErrorText();
    return ftp;
  }
  std::string Local() {
    const std::string dir = scratch_ / "local";
    // Does nothing when the folder exists, so a test can call Local again, even from an event
    // during a download.
    fs::create_directories(dir);
    return dir;
  }
  // The client goes first, while its server still runs. The port is copied before the server
  // object is destroyed, as it is needed for the check afterwards. A second call finds both
  // pointers null and does nothing, which lets a test call TearDown by hand.
  void TearDown() override {
    client_.reset();
    if (server_) {
      const int port = server_->Port();
      server_.reset();
      EXPECT_FALSE(FtpTestServer::Accepts(port)) << "the test server still listens";
    }
  }

  kv58test::TempDir scratch_;
  std::unique_ptr<FtpTestServer> server_;
  std::unique_ptr<CurlFtpClient> client_;
};

TEST_F(FtpClientTest, ListsByPatternAndDownloads) {
  StartServer();
  CurlFtpClient& ftp = Client();
  ASSERT_EQ(ftp.Connect(), 1) << ftp.LastErrorText();

  // The pattern is case-sensitive; folders are listed and marked.
  ftp.ListPattern = "*.EXE";
  ASSERT_EQ(ftp.NumFilesAndDirs(), 1);
  EXPECT_EQ(ftp.GetFilename(0), "Newer.EXE");
  EXPECT_EQ(ftp.GetIsDirectory(0), 0);
  ftp.ListPattern = "*.exe";
  ASSERT_EQ(ftp.NumFilesAndDirs(), 2);
  // A map makes the comparison independent of the order in which the server lists the two entries.
  std::map<std::string, int> kinds;
  for (int i = 0; i < 2; ++i) kinds[ftp.GetFilename(i)] = ftp.GetIsDirectory(i);
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"KV58Man01_00.exe", 0}, {"sub.exe", 1}}));
  // With two entries the valid indexes are 0 and 1. One past the end and -1 give the "no entry"
  // answers instead of failing.
  EXPECT_EQ(ftp.GetIsDirectory(2), -1);
  EXPECT_EQ(ftp.GetFilename(-1), "");

  // The listing is kept until ClearDirCache.
  Site("Late.exe", "x");
  // Late.exe matches the pattern but the count stays at 2, since the answer comes from the kept
  // listing; after ClearDirCache it is 3.
  EXPECT_EQ(ftp.NumFilesAndDirs(), 2);
  ftp.ClearDirCache();
  EXPECT_EQ(ftp.NumFilesAndDirs(), 3);

  const std::string local = Local();
  ASSERT_EQ(ftp.GetFile("KV58Man01_00.exe", local + "/KV58Man01_00.exe"), 1) << ftp.LastErrorText();
  EXPECT_EQ(kv58test::ReadFile(local + "/KV58Man01_00.exe"), "own installer");
  // A second download replaces the file whole.
  ASSERT_EQ(ftp.GetFile("Newer.EXE", local + "/KV58Man01_00.exe"), 1) << ftp.LastErrorText();
  EXPECT_EQ(kv58test::ReadFile(local + "/KV58Man01_00.exe"), "newer installer");

  // Relative and absolute folder changes, and a refused one.
  ASSERT_EQ(ftp.ChangeRemoteDir("sub.exe"), 1) << ftp.LastErrorText();
  ftp.ListPattern = "";
  // The new folder is listed without a call to ClearDirCache, so a folder change drops the kept
  // listing as well.
  ASSERT_EQ(ftp.NumFilesAndDirs(), 1);
  EXPECT_EQ(ftp.GetFilename(0), "inner.exe");
  ASSERT_EQ(ftp.GetFile("inner.exe", local + "/inner.exe"), 1) << ftp.LastErrorText();
  EXPECT_EQ(kv58test::ReadFile(local + "/inner.exe"), "inner");
  EXPECT_EQ(ftp.ChangeRemoteDir("missing"), 0);
  // 550 is the FTP reply for a file or folder that is not available, so the server's own answer
  // reaches LastErrorText.
  EXPECT_NE(ftp.LastErrorText().find("550"), std::string::npos) << ftp.LastErrorText();
  ASSERT_EQ(ftp.ChangeRemoteDir(server_->SiteDir()), 1) << ftp.LastErrorText();
  // The four are the three entries from StartServer and Late.exe. An absolute path leads back from
  // sub.exe to the top folder.
  EXPECT_EQ(ftp.NumFilesAndDirs(), 4);

  // A missing remote file: nothing is left behind.
  EXPECT_EQ(ftp.GetFile("Gone.exe", local + "/Gone.exe"), 0);
  EXPECT_NE(ftp.LastErrorText().find("550"), std::string::npos) << ftp.LastErrorText();
  // Comparing the whole folder would also show a partial file left under another name.
  EXPECT_EQ(FolderNames(local), (std::vector<std::string>{"KV58Man01_00.exe", "inner.exe"}));

  // Names with blanks and characters that URLs escape.
  Site("with blank #1%.exe", "blank");
  // The file was added after the last listing and would be missing from the kept one.
  ftp.ClearDirCache();
  ftp.ListPattern = "with*";
  ASSERT_EQ(ftp.NumFilesAndDirs(), 1);
  ASSERT_EQ(ftp.GetFile(ftp.GetFilename(0), local + "/blank.exe"), 1) << ftp.LastErrorText();
  EXPECT_EQ(kv58test::ReadFile(local + "/blank.exe"), "blank");

  ftp.Disconnect();
  EXPECT_EQ(ftp.NumFilesAndDirs(), -1);
  EXPECT_EQ(ftp.GetFile("Newer.EXE", local + "/x.exe"), 0);
  // The login and every listing and download went over TLS.
  const std::string log = server_->Log();
  // AUTH TLS encrypts the control connection and PROT P the data connections. Both show up in the
  // log because LogProtocol is on by default.
  EXPECT_NE(log.find("AUTH TLS"), std::string::npos);
  EXPECT_NE(log.find("PROT P"), std::string::npos);
}

TEST_F(FtpClientTest, RefusesServersItCannotTrustBeforeTheLogin) {
  struct Case {
    const char* what;
    FtpTestServer::Options options;
    const char* error;  // a word of LastErrorText
  } cases[] = {
      {"certificate of another CA", {true, FtpTestServer::Certificate::OtherCa}, "certificate"},
      {"certificate for another name", {true, FtpTestServer::Certificate::OtherName}, "certificate"},
      {"server without TLS", {false}, "TLS"},
  };
  // Each case starts its own server in the same folder. TearDown and the removal at the end of the
  // loop give the next one an empty folder, as FtpTestServer expects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartServer(c.options);
    CurlFtpClient& ftp = Client();
    ftp.password = "secret";
    EXPECT_EQ(ftp.Connect(), 0);
    EXPECT_NE(ftp.LastErrorText().find(c.error), std::string::npos) << ftp.LastErrorText();
    const std::string log = server_->Log();
    // The log puts each client command in quotes, so the opening quote makes this find a USER
    // command and not the word elsewhere.
    EXPECT_EQ(log.find("\"USER"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    TearDown();
    fs::remove_all(scratch_ / "server");
  }
}

TEST_F(FtpClientTest, RefusesClearConnectionsAndBadHosts) {
  CurlFtpClient ftp;
  // The ports include the values just outside the range 1 to 65535 and one with a letter after its
  // digits. "a:b:c" has too many colons for host and port, and "[::1" lacks its closing bracket.
  for (const char* host : {"", "ftp://host", "host:", "host:0", "host:65536", "host:12a", "a:b:c", "[::1",
                           "user@host", "two words", "host/x"}) {
    ftp.hostname = host;
    EXPECT_EQ(ftp.Connect(), 0) << host;
    EXPECT_NE(ftp.LastErrorText().find("Invalid host"), std::string::npos) << host;
  }
  // The host is valid from here on, and AuthTls is set back before Passive is changed, so each
  // refusal has one cause.
  ftp.hostname = "127.0.0.1";
  ftp.AuthTls = 0;
  EXPECT_EQ(ftp.Connect(), 0);
  EXPECT_NE(ftp.LastErrorText().find("TLS"), std::string::npos);
  ftp.AuthTls = 1;
  ftp.Passive = 0;
  EXPECT_EQ(ftp.Connect(), 0);
  EXPECT_NE(ftp.LastErrorText().find("passive"), std::string::npos);
  // Typed credentials that would be cut or would send a command of their
  // own are refused before anything is sent.
  ftp.Passive = 1;
  // The first user name would reach the server as two lines, the second a DELE command. The length
  // 7 keeps the zero byte in the password; without it the string would end at "se".
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"kv58\r\nDELE setup.exe", ""}, {"kv58", std::string("se\0cret", 7)}, {"kv58", "pw\nQUIT"}}) {
    ftp.username = user;
    ftp.password = password;
    EXPECT_EQ(ftp.Connect(), 0) << user;
    EXPECT_NE(ftp.LastErrorText().find("line break or a zero byte"), std::string::npos) << ftp.LastErrorText();
  }
}

TEST_F(FtpClientTest, ClosedPortAndSilentServerFailWithinTheConnectTimeout) {
  CurlFtpClient ftp;
  // FreePort closes its socket again, so nothing listens there and the connection is refused.
  ftp.hostname = "127.0.0.1:" + std::to_string(FtpTestServer::FreePort());
  EXPECT_EQ(ftp.Connect(), 0);
  EXPECT_FALSE(ftp.LastErrorText().empty());

  // A server that takes the connection but never greets.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections for a listening socket by itself. Without a call to accept,
  // the client is connected and waits for a greeting that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ftp.hostname = "localhost:" + std::to_string(ntohs(address.sin_port));
  ftp.ConnectTimeoutMs = 500;
  ftp.StallTimeoutMs = 60000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ftp.Connect(), 0);
  // Well before the 60-second stall limit: the connect limit cut it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(ftp.LastErrorText().find("timed out"), std::string::npos) << ftp.LastErrorText();
  ::close(fd);
}

TEST_F(FtpClientTest, FailedDownloadsLeaveNothing) {
  StartServer();
  Site("empty.exe", "");
  Site("big.exe", std::string(300000, 'b'));
  CurlFtpClient& ftp = Client();
  ASSERT_EQ(ftp.Connect(), 1) << ftp.LastErrorText();
  const std::string local = Local();

  EXPECT_EQ(ftp.GetFile("empty.exe", local + "/empty.exe"), 0);
  EXPECT_NE(ftp.LastErrorText().find("empty"), std::string::npos) << ftp.LastErrorText();

  // The error is raised inside the client's own process, so the server and its file stay intact
  // and the same connection can be used again below.
  os::SetFaultRules("write:2:big.exe:ENOSPC");
  EXPECT_EQ(ftp.GetFile("big.exe", local + "/big.exe"), 0);
  os::SetFaultRules("");
  EXPECT_NE(ftp.LastErrorText().find("No space left"), std::string::npos) << ftp.LastErrorText();

  // The rename comes after the data has been written, so this covers a failure at the very last
  // step.
  os::SetFaultRules("rename:1:big.exe:EIO");
  EXPECT_EQ(ftp.GetFile("big.exe", local + "/big.exe"), 0);
  os::SetFaultRules("");
  // Checks all the failed downloads above at once; a leftover under a temporary name would show as
  // well.
  EXPECT_TRUE(FolderNames(local).empty());

  // The connection is still good afterwards.
  ASSERT_EQ(ftp.GetFile("big.exe", local + "/big.exe"), 1) << ftp.LastErrorText();
  EXPECT_EQ(FolderNames(local), (std::vector<std::string>{"big.exe"}));
}

TEST_F(FtpClientTest, KilledBeforeTheRenameLeavesNoInstaller) {
  StartServer();
  const std::string local = Local();
  // The block runs in a child process, so the kill does not end the test program. An exit with 3
  // (no connection) or 0 (the rule did not strike) is not a death by SIGKILL and fails the test.
  EXPECT_EXIT(
      {
        CurlFtpClient& ftp = Client();
        if (ftp.Connect() != 1) _exit(3);
        os::SetFaultRules("rename:1:KV58Man01_00.exe:kill");
        ftp.GetFile("KV58Man01_00.exe", local + "/KV58Man01_00.exe");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // Looks at the final name alone, since a process killed this way gets no chance to clean up.
  EXPECT_FALSE(fs::exists(local + "/KV58Man01_00.exe"));
}

// Counts the pending-event calls and, at one of them, tries a nested call.
class EventHook : public rtl::UserHook {
 public:
  // Installs itself and keeps the hook that was there; the destructor puts that one back, so the
  // hook lasts as long as the object's scope.
  EventHook() : previous_(rtl::SetUserHook(this)) {}
  ~EventHook() override { rtl::SetUserHook(previous_); }
  void ProcessPendingEvents() override {
    // Equality, not "at least", runs OnThird once per count. If the nested call brings further
    // events, they count as 4 and up and do not start it again.
    if (++calls == 3 && OnThird) OnThird();
  }
  int calls = 0;
  std::function<void()> OnThird;

 private:
  rtl::UserHook* previous_;
};

TEST_F(FtpClientTest, EventsRunWhileWaitingAndNestedCallsAreRefused) {
  // 100000 bytes at 200000 bytes a second take about half a second, long enough for several event
  // calls. The hook is made after the login, so it counts events of the download alone.
  CurlFtpClient& ftp = ConnectToSlowServer(200000, "slow.exe", 100000);
  EventHook hook;
  int nested = -1;
  std::string nestedError;
  hook.OnThird = [&] {
    nested = ftp.GetFile("KV58Man01_00.exe", Local() + "/nested.exe");
    // Copied right away, because the outer download goes on and may set its own error text.
    nestedError = ftp.LastErrorText();
  };
  const std::string local = Local();
  ASSERT_EQ(ftp.GetFile("slow.exe", local + "/slow.exe"), 1) << ftp.LastErrorText();
  EXPECT_GE(hook.calls, 3);
  EXPECT_EQ(nested, 0);
  EXPECT_NE(nestedError.find("busy"), std::string::npos);
  EXPECT_EQ(FolderNames(local), (std::vector<std::string>{"slow.exe"}));

  // A Disconnect from an event stops the running download.
  hook.calls = 0;
  // Works because the count was set back to 0; it had already passed 3 in the first download.
  hook.OnThird = [&] { ftp.Disconnect(); };
  EXPECT_EQ(ftp.GetFile("slow.exe", local + "/again.exe"), 0);
  EXPECT_EQ(FolderNames(local), (std::vector<std::string>{"slow.exe"}));
  EXPECT_EQ(ftp.NumFilesAndDirs(), -1);  // disconnected
}

TEST_F(FtpClientTest, ServerKilledMidDownloadLeavesNoFile) {
  // 1000000 bytes at 100000 bytes a second take about ten seconds, so the third event call comes
  // well before the end.
  CurlFtpClient& ftp = ConnectToSlowServer(100000, "cut.exe", 1000000);
  const std::string local = Local();
  EventHook hook;
  // Kill just sends the signal. Waiting for the process is left to the server's destructor, which
  // TearDown runs.
  hook.OnThird = [&] { server_->Kill(); };
  EXPECT_EQ(ftp.GetFile("cut.exe", local + "/cut.exe"), 0);
  EXPECT_FALSE(ftp.LastErrorText().empty());
  EXPECT_TRUE(FolderNames(local).empty());
}

}  // namespace
}  // namespace net
