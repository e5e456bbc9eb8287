/*
 * Builds the program's folder paths piece by piece in global strings, making each level on disk
 * before the next one is appended, because a folder is created one level at a time and needs its
 * parent. The pass goes from the documents folder to the data folder below it and then to the
 * program-data folder with its fallbacks. The first failure ends the pass with a message.
 */
#include "lib/util/ALoadPaths.h"

#include "lib/util/ACommon.h"
#include "lib/util/ASpecFldr.h"
#include "platform/os/FileSystem.h"
#include "platform/os/KnownFolders.h"
#include "platform/rtl/Exceptions.h"

namespace {

// An exception from the check counts as a missing folder, so callers get a plain yes or no and can
// go on to create it or report it.
bool Exists(const std::string& dir) {
  try {
    return DirectoryExists(dir);
  } catch (const Exception&) {
    return false;
  }
}

// The folder exists afterwards (created one level when missing).
bool Ensure(const std::string& dir) { return Exists(dir) || (CreateDir(dir) && Exists(dir)); }

std::string CannotCreate(const std::string& dir) {
  return "Directory " + dir + "\r\n" + "does Not exist And I am Unable to Create it!" + "\r\n" +
         "Please correct this problem, Then retry.";
}

}  // namespace

bool LoadPathsDocs(const std::string& CompanyName, const std::string& ProjName, std::string& ErrStr,
                   const os::Environment& env) {
  ErrStr.clear();
  AppDir = os::WorkingFolder();
  SysDir.clear();
  DataDir.clear();
  ProgDir.clear();
  // Sets the message and yields the false result together, so each failure can be written as one
  // return statement.
  auto stop = [&](const std::string& message) {
    ErrStr = message;
    return false;
  };
  if (ProjName.empty()) return stop("You MUST provide a Project Name!\r\nPlease correct this problem, Then retry.");

  SysDir = AGetSpecialFolderPath(ftDocs, env);
  if (SysDir.empty()) SysDir = AGetSpecialFolderPath(ftPublic, env);
  if (SysDir.empty()) return stop("There is no usableDocuments Directory!");
  // Nothing but a desktop's first login makes the Documents folder: it is
  // made here as the desktop's user-dirs tool would, with its parents.
  if (!Exists(SysDir) && !(ForceDirectories(SysDir) && Exists(SysDir)))
    return stop("The Documents Directory,\r\n" + SysDir + "\r\n" + "does Not exist!");
  // With base folder D, company C and project P, SysDir becomes D/C/P and DataDir D/C/P/Database;
  // an empty company gives D/P.
  if (!CompanyName.empty()) {
    SysDir += "/" + CompanyName;
    if (!Ensure(SysDir)) return stop(CannotCreate(SysDir));
  }
  SysDir += "/" + ProjName;
  if (!Ensure(SysDir)) return stop(CannotCreate(SysDir));
  DataDir = SysDir + "/Database";
  if (!Ensure(DataDir)) return stop(CannotCreate(DataDir));

  // The XDG data and settings folders may be missing on a fresh account;
  // their rules say to create them when needed.
  ProgDir = AGetSpecialFolderPath(ftProgDataLoc, env);
  if (ProgDir.empty() || !ForceDirectories(ProgDir)) ProgDir = AGetSpecialFolderPath(ftProgData, env);
  if (!ProgDir.empty() && !ForceDirectories(ProgDir)) ProgDir.clear();
  if (ProgDir.empty()) ProgDir = AGetSpecialFolderPath(ftDocs, env);
  if (ProgDir.empty()) return stop("There is no usableDocuments Directory!");
  if (!CompanyName.empty()) {
    ProgDir += "/" + CompanyName;
    // Only a failure at the company level switches to the public folder; a project folder that
    // cannot be made further down is reported without a second try.
    if (!Ensure(ProgDir)) {
      ProgDir = AGetSpecialFolderPath(ftPublic, env);
      if (ProgDir.empty()) return stop("There is no usableDocuments Directory!");
      ProgDir += "/" + CompanyName;
      if (!Ensure(ProgDir)) return stop(CannotCreate(ProgDir));
    }
  }
  ProgDir += "/" + ProjName;
  if (!Ensure(ProgDir)) return stop(CannotCreate(ProgDir));
  return true;
}

bool LoadPathsDocs(const std::string& CompanyName, const std::string& ProjName, std::string& ErrStr) {
  return LoadPathsDocs(CompanyName, ProjName, ErrStr, os::SystemEnvironment());
}
