/*
 * Drives CheckForUpdate by two routes: a scripted in-memory FTP client that covers decisions and
 * failures in a table, and the curl client against a running TLS server. Both go through Run,
 * which uses the shared job_ and refills log_, so a test adjusts job_ first, runs, and then reads
 * log_ and the data folder. Most log lines are compared literally, so rewording a message in the
 * check means changing the expected text here too. The server fixture extends the plain one and
 * replaces the connection details in job_ after the base setup.
 */
#include "app/core/UpdateCheck.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "platform/net/FtpClient.h"
#include "platform/net/FtpListing.h"
#include "platform/net/testing/FtpTestServer.h"
#include "platform/os/FileIO.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kStars(40, '*');

// A server in memory: one folder listing, scripted failures, and a record
// of the calls that reach it.
class FakeFtp : public net::FtpClient {
 public:
  // Order matters: matches_ keeps it, so it decides which of several matching installers the check
  // meets first.
  std::vector<net::FtpEntry> Entries;
  bool ConnectFails = false;
  bool FolderFails = false;
  // Counts over the life of the object, not per connection, so a second run on the same fake
  // continues the numbering.
  int ListingFailsAt = 0;  // the n-th listing (1, 2, ...) fails; 0 none
  bool GetFails = false;
  Lines Calls;

  int Connect() override {
    Calls.push_back("Connect " + hostname + " " + username + " TLS " + std::to_string(AuthTls) + " passive " +
                    std::to_string(Passive));
    return Fail(ConnectFails, "Connect failed: host unreachable");
  }
  int ChangeRemoteDir(const std::string& folder) override {
    Calls.push_back("ChangeRemoteDir " + folder);
    return Fail(FolderFails, "550 Failed to change directory.");
  }
  void ClearDirCache() override {}
  // Takes a fresh snapshot of the entries that match ListPattern; the index methods below refer to
  // this snapshot, not to Entries. Matching is case-sensitive, so "*.EXE" finds B.EXE but not
  // a.exe, which is what lets the table test upper and lower case separately. A scripted failure
  // returns -1 before the snapshot is touched, so the previous matches stay in place.
  int NumFilesAndDirs() override {
    if (++listings_ == ListingFailsAt) {
      error_ = "Listing failed: connection reset";
      return -1;
    }
    matches_.clear();
    for (const net::FtpEntry& e : Entries)
      if (::fnmatch(ListPattern.c_str(), e.Name.c_str(), 0) == 0) matches_.push_back(e);
    return static_cast<int>(matches_.size());
  }
  // Gives 1 for a folder, 0 for a file and -1 for an index outside the latest snapshot.
  int GetIsDirectory(int index) override {
    return index >= 0 && index < static_cast<int>(matches_.size()) ? matches_[index].IsDirectory : -1;
  }
  std::string GetFilename(int index) override {
    return index >= 0 && index < static_cast<int>(matches_.size()) ? matches_[index].Name : "";
  }
  // The call is recorded before the scripted failure, so a failed download still shows up in
  // Calls. Only the last part of the local path is kept, because the temporary folder in front of
  // it differs between runs.
  int GetFile(const std::string& remoteName, const std::string& localPath) override {
    Calls.push_back("GetFile " + remoteName + " -> " + fs::path(localPath).filename().string());
    if (GetFails) return Fail(true, "Cannot write: No space left on device");
    kv58test::WriteFile(localPath, "bytes of " + remoteName);
    return 1;
  }
  void Disconnect() override { Calls.push_back("Disconnect"); }
  std::string LastErrorText() const override { return error_; }

 private:
  // Turns a scripted flag into the 1 or 0 result the client methods return. The text is stored
  // only on failure and is not cleared by a later success.
  int Fail(bool fail, const std::string& text) {
    if (!fail) return 1;
    error_ = text;
    return 0;
  }
  int listings_ = 0;
  std::vector<net::FtpEntry> matches_;
  std::string error_;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.Folders.Data = data_.Path();
    job_.Ftp = {"updates.kv58.example", "kv58", "", "/"};
  }

  // Clearing first means log_ holds the lines of the latest run only, so tests that run several
  // times can compare it whole.
  UpdateCheckResult Run(net::FtpClient& ftp) {
    log_.clear();
    return CheckForUpdate(ftp, job_, [this](const std::string& line) { log_.push_back(line); });
  }
  // Directory iteration has no defined order, so the names are sorted; expected lists must be
  // written in the same byte order, with "FTP.cfg" before "KV58Man01_00.exe".
  Lines DataFiles() const {
    Lines names;
    for (const auto& e : fs::directory_iterator(data_.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kv58test::TempDir data_;
  UpdateCheckJob job_;
  Lines log_;
};

// Each row describes a remote listing and a local folder, then the exact log, download and files
// that must result. For example, a listing of old.exe as a folder, then KV58Man01_01.exe, then
// KV58Man01_00.exe skips the folder and takes the newer file, after which the old installer and
// FTP.cfg are gone but setup1.xml remains. If that download fails instead, the old installer must
// still be there.
TEST_F(UpdateCheckTest, Decisions) {
  const net::FtpEntry own{"KV58Man01_00.exe", false};
  const net::FtpEntry newer{"KV58Man01_01.exe", false};
  const net::FtpEntry folder{"Old.EXE", true};
  const Lines start = {"Connecting to Server...", "Checking for Updates..."};
  const Lines newerFound = {"Connecting to Server...",  "Checking for Updates...", "File Found> KV58Man01_01.exe",
                            kStars, "New program update found!", "The program will install after download.",
                            kStars};
  // The first list is taken by value, so appending to it leaves the shared start lines unchanged
  // for the next row.
  auto with = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string what;
    std::vector<net::FtpEntry> entries;
    Lines localFiles;        // in the data folder before the check
    std::function<void(FakeFtp&)> script;
    Lines log;
    // Written as "remote name -> local name"; the two differ when the server spells the program's
    // own installer in capitals. It is also filled in for a download that was tried and failed.
    std::string download;    // the GetFile call, empty for none
    Lines filesAfter;
    // When true, the expected NewProg is derived from the local name in download, so such a row
    // needs a non-empty download.
    bool force;
  } cases[] = {
      {"own installer, no local copy", {own}, {}, {},
       with(start, {"File Found> KV58Man01_00.exe", "No Files Found on Site!"}),
       "KV58Man01_00.exe -> KV58Man01_00.exe", {"KV58Man01_00.exe"}, false},
      {"own installer, local copy", {own}, {"KV58Man01_00.exe", "FTP.cfg"}, {},
       with(start, {"No Files Found on Site!"}), "", {"FTP.cfg", "KV58Man01_00.exe"}, false},
      {"own installer in capitals is stored under its own name", {{"KV58MAN01_00.EXE", false}}, {}, {},
       with(start, {"File Found> KV58MAN01_00.EXE", "No Files Found on Site!"}),
       "KV58MAN01_00.EXE -> KV58Man01_00.exe", {"KV58Man01_00.exe"}, false},
      {"own installer in capitals, local copy", {{"KV58MAN01_00.EXE", false}}, {"KV58Man01_00.exe"}, {},
       with(start, {"No Files Found on Site!"}), "", {"KV58Man01_00.exe"}, false},
      {"newer installer replaces the local copy and FTP.cfg", {{"old.exe", true}, newer, own},
       {"KV58Man01_00.exe", "FTP.cfg", "setup1.xml"}, {}, newerFound,
       "KV58Man01_01.exe -> KV58Man01_01.exe", {"KV58Man01_01.exe", "setup1.xml"}, true},
      {"only folders", {folder, {"sub.exe", true}}, {}, {}, with(start, {"No Files Found on Site!"}), "", {},
       false},
      {"a folder for the upper-case pattern hides lower-case installers", {folder, newer}, {}, {},
       with(start, {"No Files Found on Site!"}), "", {}, false},
      {"nothing at all", {{"readme.txt", false}}, {}, {}, with(start, {"No Files Found on Site!"}), "", {},
       false},
      {"upper-case extension wins", {{"a.exe", false}, {"B.EXE", false}, {"c.EXE", false}}, {}, {},
       with(start, {"File Found> B.EXE", kStars, "New program update found!",
                    "The program will install after download.", kStars}),
       "B.EXE -> B.EXE", {"B.EXE"}, true},
      {"lower case when no upper case", {{"x.txt", false}, {"a.exe", false}}, {}, {},
       with(start, {"File Found> a.exe", kStars, "New program update found!",
                    "The program will install after download.", kStars}),
       "a.exe -> a.exe", {"a.exe"}, true},
      {"connect fails", {own}, {}, [](FakeFtp& f) { f.ConnectFails = true; },
       {"Connecting to Server...", "Connect failed: host unreachable"}, "", {}, false},
      {"folder change fails", {own}, {}, [](FakeFtp& f) { f.FolderFails = true; },
       {"Connecting to Server...", "550 Failed to change directory."}, "", {}, false},
      {"first listing fails", {own}, {}, [](FakeFtp& f) { f.ListingFailsAt = 1; },
       with(start, {"Listing failed: connection reset", "No Files Found on Site!"}), "", {}, false},
      {"second listing fails", {own}, {}, [](FakeFtp& f) { f.ListingFailsAt = 2; },
       with(start, {"Listing failed: connection reset"}), "", {}, false},
      {"download fails", {newer}, {"KV58Man01_00.exe"}, [](FakeFtp& f) { f.GetFails = true; },
       with(start, {"File Found> KV58Man01_01.exe", "Cannot write: No space left on device"}),
       "KV58Man01_01.exe -> KV58Man01_01.exe", {"KV58Man01_00.exe"}, false},
      {"name with a folder part", {{"../../evil.exe", false}}, {}, {},
       with(start, {"Refused the file name the server offered: ../../evil.exe"}), "", {}, false},
      {"name with a control character", {{"new\nline.exe", false}}, {}, {},
       with(start, {"Refused the file name the server offered: new\\x0Aline.exe"}), "", {}, false},
      {"name of 10,000 bytes", {{std::string(9996, 'n') + ".exe", false}}, {}, {},
       with(start, {"Refused the file name the server offered: " + std::string(80, 'n') + "..."}), "", {},
       false},
      {"leftover of a cut download is removed", {own}, {"KV58Man01_00.exe.~newAb12Cd"}, {},
       with(start, {"File Found> KV58Man01_00.exe", "No Files Found on Site!"}),
       "KV58Man01_00.exe -> KV58Man01_00.exe", {"KV58Man01_00.exe"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one fixture and so one data folder; without emptying it, files from the
    // previous row would change the decision and the final listing.
    fs::remove_all(data_.Path());
    fs::create_directories(data_.Path());
    for (const std::string& name : c.localFiles) kv58test::WriteFile(data_ / name, "local");
    // A new fake per row restarts the listing count and the call record.
    FakeFtp ftp;
    ftp.Entries = c.entries;
    // Rows without a script hold an empty std::function, and calling that would throw.
    if (c.script) c.script(ftp);
    UpdateCheckResult result = Run(ftp);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(result.ForceUpdate, c.force);
    // The text after the last space is the local name: "KV58MAN01_00.EXE -> KV58Man01_00.exe"
    // would yield "KV58Man01_00.exe". This works as long as the local names in the table contain
    // no spaces.
    EXPECT_EQ(result.NewProg, c.force ? fs::path(c.download.substr(c.download.rfind(' ') + 1)).string() : "");
    Lines downloads;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; 8
    // is the length of "GetFile " with its space.
    for (const std::string& call : ftp.Calls)
      if (call.rfind("GetFile ", 0) == 0) downloads.push_back(call.substr(8));
    EXPECT_EQ(downloads, c.download.empty() ? Lines{} : Lines{c.download});
    EXPECT_EQ(DataFiles(), c.filesAfter);
    // Stops here on an empty record, since front and back on an empty vector are undefined.
    ASSERT_FALSE(ftp.Calls.empty());
    EXPECT_EQ(ftp.Calls.front(), "Connect updates.kv58.example kv58 TLS 1 passive 1");
    // Holds for the failing rows too, including the one where connecting itself fails.
    EXPECT_EQ(ftp.Calls.back(), "Disconnect");
  }
}

// Calls accumulates over both runs on the same fake, so the absence of a folder change has to be
// checked before the second run adds one.
TEST_F(UpdateCheckTest, EmptyRemoteFolderIsNotChanged) {
  job_.Ftp.RootDir = "";
  FakeFtp ftp;
  ftp.Entries = {{"KV58Man01_00.exe", false}};
  Run(ftp);
  for (const std::string& call : ftp.Calls) EXPECT_EQ(call.rfind("ChangeRemoteDir", 0), std::string::npos);
  job_.Ftp.RootDir = "/pub";
  Run(ftp);
  EXPECT_NE(std::find(ftp.Calls.begin(), ftp.Calls.end(), "ChangeRemoteDir /pub"), ftp.Calls.end());
}

// The check against a real vsftpd over TLS.
class UpdateCheckServerTest : public UpdateCheckTest {
 protected:
  // The base setup assigns the whole of job_.Ftp, so it has to come first or it would overwrite
  // the server's host, user and folder.
  void SetUp() override {
    UpdateCheckTest::SetUp();
    server_ = std::make_unique<kv58test::FtpTestServer>(scratch_ / "server");
    server_->Start();
    job_.Ftp.HostName = server_->Host();
    job_.Ftp.UserName = "anonymous";
    job_.Ftp.RootDir = server_->SiteDir();
    // The client trusts the test CA through the program's own variable.
    ::setenv("KV58_FTP_CAFILE", server_->CaFile().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KV58_FTP_CAFILE");
    // The port is read while the server object still exists; after the reset it is used to confirm
    // that nothing is listening there any more.
    const int port = server_->Port();
    server_.reset();
    EXPECT_FALSE(kv58test::FtpTestServer::Accepts(port));
    UpdateCheckTest::TearDown();
  }
  // Uses a new client per run, so no connection state carries over, and shortens the timeouts so
  // that a hang ends as a logged failure.
  UpdateCheckResult RunReal() {
    net::CurlFtpClient ftp;
    ftp.ConnectTimeoutMs = 5000;
    ftp.StallTimeoutMs = 5000;
    return Run(ftp);
  }
  void Serve(const std::string& name, const std::string& bytes) {
    kv58test::WriteFile(server_->SiteDir() + "/" + name, bytes);
  }
  // Counts retrieval commands in the server's log, moving one character past each hit to find the
  // next. The total covers the server's whole life, so an unchanged count after a run shows that
  // nothing was fetched.
  int Retrievals() const {
    const std::string log = server_->Log();
    int n = 0;
    for (size_t at = log.find("\"RETR "); at != std::string::npos; at = log.find("\"RETR ", at + 1)) ++n;
    return n;
  }

  // Declared before server_ so that it is destroyed after it; the server's files live in this
  // folder.
  kv58test::TempDir scratch_;
  std::unique_ptr<kv58test::FtpTestServer> server_;
};

TEST_F(UpdateCheckServerTest, OwnInstallerIsFetchedOnceThenNewerOneReplacesIt) {
  // A folder whose name ends like an installer, to show that the check passes over it on a real
  // listing as well.
  fs::create_directories(server_->SiteDir() + "/old.exe");
  Serve("KV58MAN01_00.EXE", std::string(70000, 'o'));
  Serve("readme.txt", "not an installer");

  UpdateCheckResult first = RunReal();
  EXPECT_EQ(log_, (Lines{"Connecting to Server...", "Checking for Updates...", "File Found> KV58MAN01_00.EXE",
                         "No Files Found on Site!"}));
  EXPECT_FALSE(first.ForceUpdate);
  EXPECT_EQ(DataFiles(), Lines{"KV58Man01_00.exe"});
  EXPECT_EQ(kv58test::ReadFile(data_ / "KV58Man01_00.exe"), std::string(70000, 'o'));
  EXPECT_EQ(Retrievals(), 1);

  // The second start stops before downloading.
  RunReal();
  EXPECT_EQ(log_, (Lines{"Connecting to Server...", "Checking for Updates...", "No Files Found on Site!"}));
  EXPECT_EQ(Retrievals(), 1);

  // A newer installer arrives whole; the old one and FTP.cfg go.
  kv58test::WriteFile(data_ / "FTP.cfg", std::string(208, 'c'));
  // The old file has to go because an upper-case extension is preferred: if it stayed, the check
  // would settle on it and not reach the newer lower-case one.
  fs::remove(server_->SiteDir() + "/KV58MAN01_00.EXE");
  Serve("KV58Man01_01.exe", std::string(123456, 'n'));
  UpdateCheckResult newer = RunReal();
  EXPECT_TRUE(newer.ForceUpdate);
  EXPECT_EQ(newer.NewProg, "KV58Man01_01.exe");
  // Seven lines: two at the start, the file found, a row of stars, two messages and the closing
  // stars. The assertion protects the indexing below.
  ASSERT_EQ(log_.size(), 7u);
  EXPECT_EQ(log_[2], "File Found> KV58Man01_01.exe");
  EXPECT_EQ(log_[4], "New program update found!");
  EXPECT_EQ(DataFiles(), Lines{"KV58Man01_01.exe"});
  EXPECT_EQ(kv58test::ReadFile(data_ / "KV58Man01_01.exe"), std::string(123456, 'n'));
}

TEST_F(UpdateCheckServerTest, FailuresAreLoggedAndLeaveNothing) {
  // An installer of zero bytes counts as a failed download and must leave no file behind.
  Serve("KV58Man01_01.exe", "");
  RunReal();
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[2], "File Found> KV58Man01_01.exe");
  EXPECT_NE(log_[3].find("empty"), std::string::npos) << log_[3];
  EXPECT_TRUE(DataFiles().empty());

  Serve("KV58Man01_01.exe", std::string(100000, 'x'));
  // The rules stay in force until replaced, so this one is set after Serve has written a file of
  // the same name and cleared right after the run.
  os::SetFaultRules("write:1:KV58Man01_01.exe:ENOSPC");
  RunReal();
  os::SetFaultRules("");
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_NE(log_[3].find("No space left on device"), std::string::npos) << log_[3];
  EXPECT_TRUE(DataFiles().empty());

  // A missing remote folder, and a closed port.
  job_.Ftp.RootDir = "no such folder";
  RunReal();
  // Only the connecting line and the error: the run ends before "Checking for Updates..." is
  // logged.
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_NE(log_.back().find("550"), std::string::npos) << log_.back();
  // The host name carries the port here. RootDir still names the missing folder, but connecting
  // fails first, so the error is about the address.
  job_.Ftp.HostName = "127.0.0.1:" + std::to_string(kv58test::FtpTestServer::FreePort());
  RunReal();
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_NE(log_.back().find("127.0.0.1"), std::string::npos) << log_.back();
  EXPECT_TRUE(DataFiles().empty());
}

}  // namespace
