// What a stick selected in the drive combo box brings, without a window:
// the drive caption, the MP3 files on it, whether to ask the user, and the
// customer ZIP at its root. The window shows the caption and LED, asks the
// question, runs the import (IntakeRules.h, variant Stick) and AddMP3 for
// each file to load.
//
// Searches go through FindAllFilesMDB (lib/util): "*.mp3" in every folder
// below the root, masks matched without regard to case, symbolic links
// listed as files and never followed (a link loop cannot hang the search).
// Only regular files are kept: a link, a pipe or a device named ".mp3" is
// left out (a pipe would block the read). Results are sorted by file name
// without regard to case, as a file manager lists them (then by case, then
// by path), in the program's fixed string order.
//
// Threads: the user-interface thread (Files1 belongs to the data module).
// Failure: a root that is missing or unreadable finds nothing; the dataset
// raises EDatabaseError only for a broken Files1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/Mp3Intake.h"
#include "platform/drives/Drives.h"

class TClientDataSet;

namespace appcore {

// "Drive> X, Label> L"; for no drive (letter '.') "No USB drive assigned!".
std::string DriveCaption(char Drive, const std::string& Label);

// "There are MP3s on this USB.\r\nWould you like to load them?".
const char* StickQuestionText();

// True when the file name (without folder) starts with "ZUQ", letter case
// ignored: the names this program writes onto a stick.
bool IsZuqName(const std::string& FileName);

// Fills Files1 with a search of Folder and its subfolders for "*.mp3" and
// filters it to the files ("NOT PATH"); NAME (string 1024) and PATH
// (Boolean) are defined when Files1 has no field definitions. Files1 stays
// closed when Folder is missing.
void SearchMp3Files(TClientDataSet& Files1, const std::string& Folder);

// The regular files Files1 shows (under its filter), in its row order.
std::vector<std::string> ListedFiles(TClientDataSet& Files1);

// ListedFiles, sorted by name.
std::vector<std::string> FoundFiles(TClientDataSet& Files1);

// The files of List whose names do not start with "ZUQ", in order.
std::vector<std::string> FilesToLoad(const std::vector<std::string>& List);

struct TStickScan {
  std::string Caption;               // DriveCaption
  std::vector<std::string> Found;    // every MP3 found, sorted by name
  std::vector<std::string> ToLoad;   // FilesToLoad(Found)
  bool Ask = false;                  // ToLoad is not empty: StickQuestionText first
  // End-user mode with "KV-58 Files.zip" (any letter case) as a regular
  // file at the root: on Yes the window imports it (variant Stick) and
  // loads FilesToLoad(ListedFiles(Files1)) of the import in place of ToLoad.
  std::string CustomerZip;
};

// Scans Drive's root into Files1 (SearchMp3Files). The window closes
// Files1 when it is done.
TStickScan ScanStick(const drives::DriveInfo& Drive, bool Dealer, TClientDataSet& Files1);

// The steps after a scan, run by the window's handler: when Scan.Ask, the
// question (StickQuestionText, a question without time-out); on Yes the
// import of Scan.CustomerZip when there is one (ImportZip returns the MP3s
// the import found, which replace the stick's; none when the import adds
// them itself, as the window's does), then AddMp3 for each file whose name
// does not start with "ZUQ", in order. Returns the files handed
// to AddMp3. Exceptions of the hooks pass to the caller.
std::vector<std::string> LoadStick(const TStickScan& Scan, const TAskEvent& Ask,
                                   const std::function<std::vector<std::string>(const std::string&)>& ImportZip,
                                   const std::function<void(const std::string&)>& AddMp3);

}  // namespace appcore
