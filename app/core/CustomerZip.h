// Customer ZIPs ("KV-58 Files.zip"), without a window: the title writer, the
// one writer of a customer ZIP (for "Create Customer ZIP" and the stick),
// and the core of importing one. The callers show messages and progress.
//
// A customer ZIP holds at its root, in this order: DEALER.DAT (the dealer
// code in PCommon.h's format; only when a code is set, i.e. not empty), then
// the MP3 files in list order under their own names, each a copy whose ID3
// title is the dealer code. Entries are deflated at the fastest level, one
// update of the archive per file; ASCII names are stored as they are, others
// as UTF-8 with the UTF-8 flag in an entry made on Unix (so that unzip, 7z,
// bsdtar and Python's zipfile all extract them as written; the import reads
// the older MS-DOS entries with the flag as well); no Zip64, no encryption.
//
// Both directions work in the staging folder their job names (the window
// gives ZUQTemp) and empty it first: the writer stages its copies there,
// the import extracts there. Neither reads the settings globals.
//
// Threads: the user-interface thread (Files1 belongs to the data module).
// The progress callback runs on the caller's thread, between steps; it may
// process pending events (the caller holds its busy lock meanwhile) and may
// raise to stop the writer, which then cleans up as after an error and
// returns the exception's message.
// Failure: nothing here raises. The title writer returns its outcome; the
// writer and the import return a failed TResult (Result.h) with the
// message for the user (the archiver's or their own) and leave no half
// result: a failed writer leaves an earlier archive of the same name byte
// for byte as it was and no staging file; a failed import leaves the
// staging folder empty, the dealer code as it was and Files1 closed (a code
// taken before the failure is put back through
// AdoptDealerCode(PreviousCode); only when that save fails too does the
// archive's code stay, which the message says).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/core/Result.h"
#include "app/core/WorkflowInputs.h"

class TClientDataSet;
class TQuibex;

namespace appcore {

// The name of the archive, in the Documents folder or at a stick's root.
inline constexpr const char* kCustomerZipName = "KV-58 Files.zip";

// The outcome of writing a dealer code into a file's title.
enum class TTitleResult {
  Written,
  NoHeaders,   // read, but the new tags could not be written
  CannotRead,  // not readable as an MP3 file
};

// The user's message for a failure: "Error, no headers in MP3 file!" or
// "Error, cannot read MP3 file!"; empty for Written.
std::string TitleResultText(TTitleResult result);

// Reads FileName's tags with TID3v2 and saves them with the title set to
// the code's written form (left-padded with blanks to 10 characters, never
// cut). The file is replaced safely (TID3v2::SaveToFile): on failure it is
// as it was.
TTitleResult WriteTitleCode(const std::string& FileName, const std::string& Code);

// Sets the archiver as the program uses it for customer ZIPs: corrupted
// files not extracted; compression mode 1 (fastest); no spanning (first
// volume 0, volume size automatic, custom volume size 65536, no advanced
// naming); flush buffers and OEM file names on; not in memory; Zip64
// disabled; Unicode names off; classic PKWARE encryption with no password.
void SetCustomerZipOptions(TQuibex& Archiver);

// The steps the writer reports, in order: Emptied once (staging emptied),
// Staged for each file (copied and titled), Added for each file (in the
// archive). The archive is published after the last Added.
enum class TCustomerZipStage { Emptied, Staged, Added };

struct TCustomerZipProgress {
  TCustomerZipStage Stage = TCustomerZipStage::Emptied;
  std::size_t Index = 0;  // files done in this stage (1..Count); 0 for Emptied
  std::size_t Count = 0;  // files in the list
  std::string FileName;   // the staged copy (Staged, Added)
  // Staged: how the title went. A failure is not an error of the writer:
  // the copy goes into the archive untitled, as the program always did, and
  // the caller shows TitleResultText(Title).
  TTitleResult Title = TTitleResult::Written;
};
using TCustomerZipProgressEvent = std::function<void(const TCustomerZipProgress&)>;

// What the writer reads.
struct TCustomerZipJob {
  std::vector<std::string> Files;  // full paths, in list order
  std::string Code;                // the dealer code; empty: no DEALER.DAT
  std::string ZipFileName;         // the archive, replaced when it exists
  TWorkFolders Folders;            // Folders.Temp: the staging folder
};

// Writes the customer ZIP of the job, with the staging folder Temp
// (Job.Folders.Temp):
//   1. empties Temp;
//   2. copies each file into Temp under its own name (FileCopy, verified
//      byte for byte) and writes Code into the copy's title;
//   3. creates the archive beside ZipFileName; when Code is not empty,
//      writes Temp/DEALER.DAT and adds it; adds each staged copy with
//      one AddFiles call, in list order;
//   4. closes the archive, which publishes it under ZipFileName.
// Fails before anything is written when Temp is not set or two files
// share a name (compared without regard to case, as FAT and the player do),
// a name holds '*' or '?', or a file is called DEALER.DAT; fails on a
// failed copy, a DEALER.DAT that cannot be written, a file the archiver
// did not add, and any error of the archiver, the close (directory, flush,
// rename) included. On an error
// after the archive was opened it is discarded: the old ZipFileName stays.
TResult WriteCustomerZip(const TCustomerZipJob& Job, const TCustomerZipProgressEvent& OnProgress = {});

// What an import did: failed (nothing imported) or done, and what it did
// with DEALER.DAT.
struct TCustomerZipImport : TResult {
  bool HadDealerFile = false;  // DEALER.DAT was at the archive's root
  bool CodeChanged = false;    // AdoptDealerCode took its code
  // Why a DEALER.DAT was not used (it holds more than letters, digits and
  // blanks, is too long, or AdoptDealerCode refused it); the dealer code
  // stays as it was. The MP3s are still there to add.
  std::string DealerError;
};

// What the import reads, and where the code it finds goes.
struct TCustomerZipImportJob {
  std::string ZipFileName;
  TWorkFolders Folders;  // Folders.Temp: the folder it unpacks into
  // Makes Code the program's dealer code and saves it; failed when that
  // failed, the old code then staying in force (the window gives
  // AdoptDealerCode of PCommon.h). Must be set.
  std::function<TResult(const std::string& Code)> AdoptDealerCode;
  // The dealer code in force before the import, put back when the import
  // fails after taking the archive's.
  std::string PreviousCode;
};

// Imports the job's customer ZIP into the staging folder Temp
// (Job.Folders.Temp):
//   1. empties Temp; opens the archive, checks it (below) and extracts
//      every entry into Temp (links written as plain files);
//   2. when DEALER.DAT lies at Temp's root (any letter case): hands its
//      code in the normal form (ReadDealerFile) to AdoptDealerCode;
//   3. fills Files1 (given NAME string 1024 and PATH Boolean when it has no
//      field definitions) with a search of Temp for "*.mp3" in every
//      subfolder (FindAllFilesMDB), filtered to the files ("NOT PATH"), the
//      files in the archive's entry order: the order the dealer gave the
//      transfer list when the archive was made, which the customer's list
//      and the stick's ZUQ1..n keep (ListedFiles reads them so); when that
//      raises, the import fails and step 2 is undone.
// The import is all or nothing, and every refusal of the archive comes in
// step 1, before the code or Files1 change, so a caller that clears the
// user's lists only after it returned never clears them for nothing. An
// archive the archiver cannot open or could open only by rebuilding its
// directory (cut off, no end record: the rebuild may find only some
// files), a name that leads outside Temp (absolute, a drive, a ".."
// part), an entry whose local header names it otherwise than the
// directory, an entry that fails (damaged data, a CRC or size that does not
// match), or entries whose declared sizes exceed the free space of
// Temp's volume fail the import with Temp emptied. Its message names
// the archive, says in words what is wrong and that nothing was imported;
// the archiver's own message with its native number goes to the
// program's log (LogDetail of Result.h).
TCustomerZipImport ImportCustomerZip(const TCustomerZipImportJob& Job, TClientDataSet& Files1);

}  // namespace appcore
