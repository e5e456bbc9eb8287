// MP3 files entering the program, without a window: the format test and
// its question, the dealer code in a file's title, and the copies into the
// MUSIC and EXPORT folders that the catalogue and the transfer list point
// to. The window asks the questions (through TAskEvent) and writes the
// rows that a TAddMp3Result names.
//
// A copy (CopyIntoFolder) is whole or absent:
//   1. the target is <folder>/<file name>; a folder that is not set (or
//      the root), and a target path over 1,024 bytes (the catalogue's
//      FILENAME), are refused before anything is written;
//   2. source and target one file (same device and inode: a file chosen
//      inside MUSIC, a re-dropped staged copy) is never deleted or
//      rewritten: nothing is copied and the copy counts as done;
//   3. otherwise the bytes go to a new file beside the target (FileCopy,
//      verified byte for byte), which is fdatasynced and renamed over the
//      target, and the folder is fsynced: a row posted afterwards never
//      outlives its file after a power loss. A failure before the rename
//      removes the new file and leaves an earlier target as it was; a
//      failed folder sync is reported too, the target then holding the new
//      bytes. The error text is FileCopy's, with the system's reason for a
//      failed sync or rename.
//
// Threads: the user-interface thread.
// Failure: nothing here raises for a file's own faults; the results
// (TResult, Result.h) say what went wrong.
#pragma once

#include <functional>
#include <string>

#include "app/core/Result.h"
#include "app/core/WorkflowInputs.h"

// The test of a file against the recommended MP3 properties (44,100 Hz,
// 128 kbit/s constant, mono): appcore::TestMp3 says Matches. Question as
// TestMp3 leaves it.
bool TestFile(const std::string& FileName, std::string& Question);

namespace appcore {

// The longest path the catalogue and the transfer list hold, in bytes.
inline constexpr std::size_t kMaxPathBytes = 1024;

// What TestMp3 finds.
enum class TMp3Test {
  Matches,     // MPEG audio of the recommended properties
  Differs,     // MPEG audio of other properties: the question asks
  NotMp3,      // read, but no MPEG audio in it (TID3v2::NoAudio: another format, a lone header)
  Unreadable,  // missing, not a regular file, or a read failed
};

// Tests a file against the recommended MP3 properties (44,100 Hz, 128
// kbit/s constant, mono). Question receives, for Matches and Differs, the
// question text ("Recommended MP3 specs:..." ending in "Do you still want to
// load it?", numbers in decimal); else it is empty. A variable bit rate is
// shown as its average followed by " (variable)" and never matches.
TMp3Test TestMp3(const std::string& FileName, std::string& Question);

// A message for the window's timed dialog.
struct TPrompt {
  enum TKind { Warning, Error, Information, Question };  // in TADlgType's order (lib/controls)
  std::string Text;
  TKind Kind = Information;
  unsigned Seconds = 0;  // 0: no time-out
};
// Shows a prompt; true for Yes (and for OK), false for No.
using TAskEvent = std::function<bool(const TPrompt&)>;

// The messages of the intake.
TPrompt BadMp3Prompt();                                // "Error, bad MP3 file\r\nskipping this file!"
TPrompt SpecsPrompt(const std::string& Question);      // TestFile's question, no time-out
TPrompt ReplacePrompt(const std::string& Name);        // "The file> <name>\r\nalready exists ..."
TPrompt ErrorPrompt(const std::string& Error);         // an error, 5 seconds
TPrompt CopyFailedPrompt(const std::string& Error);    // the copy's error, 5 seconds
TPrompt NotMp3Prompt();                                // "Error, this file is not an MP3!"
// "Error, the path is longer than 1024 bytes:\r\n" + Path.
std::string PathTooLongText(const std::string& Path);

// The title of FileName's tag when it is readable and the title has
// exactly 10 characters; else empty. (The window closes its preview player
// first, since the player may hold the file.)
std::string GetTitle(const std::string& FileName);

// DEALCODE from a title: the title when it has exactly 10 characters, each
// an ASCII letter, digit or blank (what a dealer code holds); else
// "0000000000".
std::string DealCodeFromTitle(const std::string& Title);

// The core of SetTitle: writes Code (left-padded with blanks to 10
// characters) into FileName's title. On failure the message to show (as
// ErrorPrompt): "Error, no headers in MP3 file!" or "Error, cannot read
// MP3 file!".
TResult SetTitle(const std::string& FileName, const std::string& Code);

// The outcome of one copy: Ok when the target holds the file (copied now
// or before), else why not.
struct TCopyResult : TResult {
  bool Copied = false;  // bytes were written now
  std::string Target;   // <folder>/<file name>
};

// How an existing target is handled.
enum class TReplace {
  Always,  // the transfer list: an earlier staged copy is replaced
  Ask,     // the catalogue: the replace question; No keeps the old copy (done)
};

// Copies Source into Folder under its own name as the header says. With
// TReplace::Ask and an existing target, Ask gets ReplacePrompt first; when
// source and target are one file, Yes changes nothing.
TCopyResult CopyIntoFolder(const std::string& Source, const std::string& Folder, TReplace Replace,
                           const TAskEvent& Ask = {});

// What AddMP3 leaves for the window to write. Failed when a copy failed
// (its message already shown through Ask): no row for that list.
struct TAddMp3Result : TResult {
  bool Skipped = false;    // the test failed or the user declined: no row, no message left
  std::string ViewName;    // the file name (VIEWNAME)
  bool Catalogue = false;  // write the catalogue row: FILENAME MusicFile, DEALCODE DealCode
  std::string MusicFile;
  std::string DealCode;
  bool Transfer = false;   // write the transfer-list row: FILENAME ExportFile
  std::string ExportFile;
};

// What AddMP3 reads.
struct TAddMp3Job {
  std::string FileName;
  bool EndUser = false;      // into the catalogue (Folders.Music)
  bool AddToExport = false;  // into the transfer list (Folders.Export)
  TWorkFolders Folders;
};

// The file steps of AddMP3 for Job.FileName:
//   1. TestMp3: a file without MPEG audio shows NotMp3Prompt, an unreadable
//      one BadMp3Prompt, and either is skipped whatever the answer; a
//      question shows SpecsPrompt, No skips it;
//   2. EndUser: CopyIntoFolder(Folders.Music, Ask) and, when done, the
//      catalogue row with DealCodeFromTitle(GetTitle(FileName));
//   3. AddToExport: CopyIntoFolder(Folders.Export, Always) and, when done,
//      the transfer-list row.
// A failed copy shows CopyFailedPrompt and ends the file: no row for it,
// nor for a later step.
TAddMp3Result PrepareAddMP3(const TAddMp3Job& Job, const TAskEvent& Ask);

}  // namespace appcore
