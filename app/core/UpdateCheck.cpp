/*
 * Looks on an FTP server for an installer and downloads it into the data folder. CheckForUpdate
 * owns the frame: it runs RunCheck, logs an exception and disconnects on the way out. RunCheck
 * works in a fixed order of cleanup, connection, listing, choice, name check and download, and
 * each step that fails logs its reason and returns. The result keeps its defaults until a
 * different installer has been downloaded.
 */
#include "app/core/UpdateCheck.h"

#include "lib/util/ACommon.h"
#include "platform/net/FtpClient.h"
#include "platform/net/FtpListing.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/UserHook.h"

namespace {

const char* const kNoFiles = "No Files Found on Site!";

// Removes what a download cut short by a crash left beside its target.
void RemoveCutDownloads(const std::string& dataDir) {
  // Names are gathered first and deleted after FindClose, so the folder does not change while it
  // is being enumerated.
  TSearchRec rec;
  std::vector<std::string> names;
  for (int found = FindFirst(dataDir + "/*.exe.~new*", faAnyFile & ~faDirectory, rec); found == 0;
       found = FindNext(rec))
    names.push_back(rec.Name);
  FindClose(rec);
  for (const std::string& name : names) DeleteFile(dataDir + "/" + name);
}

// The count of the current pattern, or of the next pattern when it is 0;
// negative when the listing failed.
int CountInstallers(net::FtpClient& ftp, const std::function<void(const std::string&)>& Log, bool& stop) {
  // A negative count here returns with stop still false and nothing logged; RunCheck logs that
  // error itself. Failures after the second pattern are logged here and set stop.
  ftp.ListPattern = "*.EXE";
  int n = ftp.NumFilesAndDirs();
  if (n != 0) return n;
  ftp.ClearDirCache();
  ftp.ListPattern = "*.exe";
  n = ftp.NumFilesAndDirs();
  if (n == 0) {
    ftp.ListPattern = "*.exe";
    n = ftp.NumFilesAndDirs();
  }
  if (n < 0) {
    Log(ftp.LastErrorText());
    stop = true;
  } else if (n == 0) {
    Log(kNoFiles);
    stop = true;
  }
  return n;
}

void RunCheck(net::FtpClient& ftp, const UpdateCheckJob& job, const std::function<void(const std::string&)>& Log,
              UpdateCheckResult& result) {
  const std::string& dataDir = job.Folders.Data;
  RemoveCutDownloads(dataDir);
  Log("Connecting to Server...");
  ftp.hostname = job.Ftp.HostName;
  ftp.username = job.Ftp.UserName;
  ftp.password = job.Ftp.Password;
  ftp.AuthTls = 1;
  ftp.Passive = 1;
  if (ftp.Connect() != 1) {
    Log(ftp.LastErrorText());
    return;
  }
  if (!job.Ftp.RootDir.empty() && ftp.ChangeRemoteDir(job.Ftp.RootDir) != 1) {
    Log(ftp.LastErrorText());
    return;
  }

  rtl::GetUserHook().ProcessPendingEvents();
  Log("Checking for Updates...");
  bool stop = false;
  const int n = CountInstallers(ftp, Log, stop);
  if (stop) return;
  if (n < 0) Log(ftp.LastErrorText());  // the first listing failed: no candidate
  std::string candidate;
  // Takes the first entry that is not a directory, in listing order. With a count of 0 or below
  // the loop is skipped and candidate stays empty.
  for (int i = 0; i < n; ++i) {
    if (ftp.GetIsDirectory(i) != 1) {
      candidate = ftp.GetFilename(i);
      break;
    }
  }

  const bool own = SameText(candidate, kOwnInstaller);
  const std::string ownPath = dataDir + "/" + kOwnInstaller;
  if (candidate.empty() || (own && FileExists(ownPath))) {
    Log(kNoFiles);
    return;
  }
  // Must come before GetFile, because the server's name becomes part of a local path.
  if (!net::IsPlainFileName(candidate)) {
    Log("Refused the file name the server offered: " + net::PrintableName(candidate));
    return;
  }
  Log("File Found> " + candidate);
  // A server name "kv58man01_00.EXE" matches without regard to case and is stored as
  // "KV58Man01_00.exe".
  const std::string localName = own ? std::string(kOwnInstaller) : candidate;
  if (ftp.GetFile(candidate, dataDir + "/" + localName) != 1) {
    Log(ftp.LastErrorText());
    return;
  }
  if (own) {
    Log(kNoFiles);
    return;
  }
  // Set before the deletions, so an exception there still leaves the downloaded installer
  // reported.
  result.ForceUpdate = true;
  result.NewProg = localName;
  const std::string stars(40, '*');
  Log(stars);
  Log("New program update found!");
  Log("The program will install after download.");
  Log(stars);
  if (FileExists(ownPath)) DeleteFile(ownPath);
  if (FileExists(dataDir + "/FTP.cfg")) DeleteFile(dataDir + "/FTP.cfg");
}

}  // namespace

UpdateCheckResult CheckForUpdate(net::FtpClient& ftp, const UpdateCheckJob& Job,
                                 const std::function<void(const std::string&)>& Log) {
  UpdateCheckResult result;
  try {
    RunCheck(ftp, Job, Log, result);
  } catch (const Exception& e) {
    Log(e.Message());
  }
  ftp.Disconnect();
  return result;
}
