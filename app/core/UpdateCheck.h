// The update check without its window: connects to the update server with
// the job's FTP settings, looks for an installer ("*.EXE", then "*.exe"),
// and decides whether this version's installer (kOwnInstaller) is to be
// kept in the job's data folder or a newer one was downloaded there.
//
// Log lines, in order, go to `Log` exactly as the update panel shows them:
// "Connecting to Server...", "Checking for Updates...", "File Found> <name>",
// "No Files Found on Site!", the client's LastErrorText after a failure,
// and for a newer installer a line of 40 '*', "New program update found!",
// "The program will install after download." and 40 '*' again.
//
// Decisions beyond the plain steps, each for the data's sake:
// - Only a name that can be a file of the data folder is downloaded (no
//   folder part, "..", control character, or more than 255 bytes); another
//   is logged as refused and the check ends.
// - When no installer is found (only folders, or a listing that failed),
//   nothing is downloaded: "No Files Found on Site!".
// - This version's installer is stored as "KV58Man01_00.exe" whatever case
//   the server gives its name, so later checks and the stick transfer find
//   it.
// - Downloads arrive whole or not at all (FtpClient::GetFile); leftovers of
//   a download that a crash cut short ("<name>.exe.~new...") are removed
//   from the data folder before the check starts.
// - After a newer installer arrived, the local copy of this version's
//   installer and FTP.cfg are deleted (the new version starts with its own
//   defaults). The caller waits its 2 seconds and closes the window.
//
// Threads: the user-interface thread (the FtpClient lets events run while
// it waits). Failure: every failure is logged and ends the check; nothing
// raises (a file-system error is logged too).
#pragma once

#include <functional>
#include <string>

#include "app/core/WorkflowInputs.h"

namespace net {
class FtpClient;
}

// The installer of this program version, as stored in the data folder.
inline constexpr const char* kOwnInstaller = "KV58Man01_00.exe";

struct UpdateCheckResult {
  bool ForceUpdate = false;  // a newer installer is in the data folder
  std::string NewProg;       // its file name (without folder)
};

// What the check reads: the server's settings and the data folder
// (Folders.Data) it downloads into.
struct UpdateCheckJob {
  appcore::TFtpSettings Ftp;
  appcore::TWorkFolders Folders;
};

// Runs the check on `ftp` (made, not yet connected); disconnects before it
// returns.
UpdateCheckResult CheckForUpdate(net::FtpClient& ftp, const UpdateCheckJob& Job,
                                 const std::function<void(const std::string&)>& Log);
