// LoadPathsDocs: sets the program's folder globals (ACommon.h) from a
// company and a project name and creates the folders, one level at a time:
//   SysDir  = Documents[/Company]/Project   (Public when there is no
//             Documents folder)
//   DataDir = SysDir/Database
//   ProgDir = local application data (else roaming data, else Documents)
//             [/Company]/Project; when the company folder cannot be made
//             there, Public/Company is used instead
//   AppDir  = the working folder.
// A missing Documents folder is made, with its parents, as the desktop's
// user-dirs tool would; only one that cannot be made is reported.
//
// Threads: the user-interface thread (the globals). Failure: returns false
// with the message for the user in ErrStr; the caller shows it and ends the
// program. Globals set before the failure keep their values.
#pragma once

#include <string>

#include "platform/os/KnownFolders.h"

bool LoadPathsDocs(const std::string& CompanyName, const std::string& ProjName, std::string& ErrStr);
// The same over a given environment (tests).
bool LoadPathsDocs(const std::string& CompanyName, const std::string& ProjName, std::string& ErrStr,
                   const os::Environment& env);
