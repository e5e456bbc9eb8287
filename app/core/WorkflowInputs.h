// What the program's workflows (the stick writer, the customer ZIP, the MP3
// intake, the update check) take as their inputs: the working folders and
// the FTP settings. The settings globals of PCommon.h stay the window's
// state; the window copies them into these when it starts a workflow
// (CurrentFolders, CurrentFtpSettings), and the workflow reads nothing else,
// so each can be run and tested alone.
//
// Plain values: copies are independent of the globals. Threads: any.
#pragma once

#include <string>

namespace appcore {

struct TWorkFolders {
  std::string Data;    // the data folder (DataDir): installers, the setup files
  std::string Temp;    // the staging folder (ZUQTemp): titled copies, unpacked ZIPs
  std::string Music;   // the catalogue's copies (ZUQMusic)
  std::string Export;  // the transfer list's staged copies (ZUQExport)
};

struct TFtpSettings {
  std::string HostName;
  std::string UserName;
  std::string Password;
  std::string RootDir;  // the remote folder; empty: the login folder
};

}  // namespace appcore
