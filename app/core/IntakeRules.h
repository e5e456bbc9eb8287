// Where files handed to the program go, without a window: the command
// line's three rules, what a drop does with each name, and the customer-ZIP
// import's one entry point with the steps of its four variants. The window
// runs the steps in order (AddMP3, the import, its messages).
//
// Extensions are compared in upper case (".mp3", ".Mp3" and ".MP3" are
// one); paths are kept as given (a leading '/' begins every absolute path).
//
// Threads: any. Only FindCustomerZip looks at the file system; the rest
// are pure functions of their arguments.
// Failure: nothing raises.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace appcore {

// One step of handling a list of names.
struct TIntakeStep {
  enum TAction {
    ImportZip,  // the customer-ZIP import of Path
    AddMp3,     // AddMP3(Path, Dealer)
    NotMp3,     // NotMp3Prompt (Mp3Intake.h); the window then closes Files1,
                // hides the progress panel, attaches the grids; the loop goes on
  };
  TAction Action = AddMp3;
  std::string Path;
  bool operator==(const TIntakeStep&) const = default;
};

// The command line (the program's arguments without its own name):
//   1. exactly one argument, with the extension ".ZIP", in end-user mode:
//      ImportZip alone;
//   2. otherwise, when the first argument has the extension ".MP3": one
//      step per argument in order, AddMp3 for ".MP3", NotMp3 for others;
//   3. otherwise nothing.
std::vector<TIntakeStep> CommandLineSteps(const std::vector<std::string>& Params, bool Dealer);

// Dropped names in order: ".ZIP" in end-user mode imports, ".MP3" adds,
// anything else (a ".ZIP" in dealer mode too) is left out.
std::vector<TIntakeStep> DropSteps(const std::vector<std::string>& Names, bool Dealer);

// True when FileName's extension is Ext (".MP3", ".ZIP"), letter case
// ignored.
bool HasExtension(const std::string& FileName, const char* Ext);

// The open dialog of "Add New MP3s" and "Add File to Transfer": its filter
// (it starts in the Music folder, or the home folder where there is none).
inline constexpr const char* kMp3DialogFilter = "MP3 Files (*.mp3 *.MP3)";

// The customer ZIP "KV-58 Files.zip" in Folder, its name matched without
// regard to case (as on the stick's FAT and on Windows); a regular file
// only, never a link. Empty when there is none.
std::string FindCustomerZip(const std::string& Folder);

// The customer ZIP beside the first chosen file, which "Add New MP3s"
// imports in place of the chosen files; empty when there is none.
std::string CustomerZipBeside(const std::vector<std::string>& Chosen);

// Where a customer ZIP comes from.
enum class TImportVariant {
  CommandLine,  // one ".ZIP" argument
  Drop,         // a dropped ".ZIP"
  Dialog,       // "KV-58 Files.zip" beside the first file chosen in "Add New MP3s"
  Stick,        // "KV-58 Files.zip" at a stick's root, after the user agreed
};

// What a variant does around the shared import (ImportCustomerZip of
// CustomerZip.h, which empties its staging folder itself).
struct TImportSteps {
  bool ShowProgress = false;       // the progress panel is shown, centred, and hidden at the end
  bool EmptyTransferList = false;  // the transfer list re-created empty and ZUQExport emptied, once the
                                   // archive was imported and holds MP3s (a refused one or one without
                                   // MP3s leaves them as they were)
  bool AddToExport = false;        // AddMP3's second argument for each MP3 found
  bool SkipZuqNames = false;       // names starting with "ZUQ" are not added (StickScan.h)
};
// Every variant: an archive in which the import finds no MP3 shows
// NoMp3sText (error, 5 s), after the message about a DEALER.DAT that was
// not used, when there is one; the dealer code it holds is taken all the
// same.
TImportSteps ImportStepsOf(TImportVariant Variant);

// "Error, this file has no MP3s!\r\n" + ZipFileName.
std::string NoMp3sText(const std::string& ZipFileName);

// The window's one import entry point: the variant's steps around
// ImportCustomerZip, under the busy lock; every variant calls it.
using TImportCustomerZipEvent = std::function<void(const std::string& ZipFileName, TImportVariant Variant)>;

}  // namespace appcore
