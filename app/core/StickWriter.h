// "Transfer MP3s" without its window: checks the transfer list, formats the
// removable drive, waits for it to come back, and writes onto it
//
//   "KV-58 Files.zip"   the customer ZIP of the list (CustomerZip.h), built
//                       in a staging file beside its name, published at close
//   DEALER.DAT          the dealer code (PCommon.h), when a code is set
//   KV58Man01_00.exe    this version's installer, when the data folder
//                       holds it
//   the MP3s            dealer mode: the titled copies under their own
//                       names; end-user mode: the files as they were added,
//                       untitled, as "ZUQ" + position from 1 + ".MP3"
//
// then flushes the stick; only after the flush is the run reported written.
// The status line follows the run (what is erased, written, copied) and
// keeps how it ended: "N of N MP3 files were written to drive X:." for a
// run that wrote every file, "M of N ..." for one where some files failed
// to copy (each shown as it failed, then one message that lists what the
// stick lacks), or what stopped it. Messages name a list file as the user
// knows it (TStickJob::Names), with the name it has on the stick beside.
//
// The window observes the run through TStickObserver: the phase (its panel
// colour and caption), status and memo lines, the percentage of the copy,
// drive polling on and off, the drive's return, and the messages to show
// (with their time-out in seconds; 0 waits for the user). Every failure is
// shown through ShowMessage and summed up in the result; Run never raises
// for the run's own failures.
//
// Decisions, each for the data's sake:
// - Nothing is formatted before the checks pass: the drive is listed now as
//   removable with a size above 0, and every list file exists, in dealer
//   mode has a name that FAT holds (no control character, none of
//   : * ? " < > | \, no trailing dot or blank, at most 255 characters), and
//   shares its name with no other list file and no file of the program on
//   the stick or in the ZIP (DEALER.DAT; in dealer mode also
//   "KV-58 Files.zip" and the installer), letter case ignored; and
//   everything the run writes fits the volume the format will make
//   (CheckStickSpace).
// - Success of the format is the service's result and the label read back.
// - The wait for the stick's return is bounded (kReturnTimeoutMs on
//   os::Clock) and needs the drive listed again with the new label.
// - A copy that fails leaves no partial file on the stick; a stick that is
//   gone or full ends the run with a message instead of one per file.
// - An error closing the ZIP or flushing the stick ends the run with its
//   message; it is never reported written.
// - The dealer code and mode are taken once, at the start of the run.
//
// Threads: the user-interface thread. The observer is called on it, between
// steps; ProcessPendingEvents may run the event loop (the caller holds its
// busy lock). An exception the observer raises is reported like an error of
// the step it interrupted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/WorkflowInputs.h"
#include "platform/drives/Drives.h"
#include "platform/drives/FatImage.h"

namespace appcore {

inline constexpr const char* kStickLabel = "UPDATE__ZUQ";

enum class TStickPhase {
  Formatting,  // red, "Formatting USB drive, please wait..."
  Preparing,   // yellow, "Preparing USB drive, please wait..."
  Copying,     // lime, "Copying files, please wait..."
};

// The caption of a phase, as the panel shows it.
const char* StickPhaseCaption(TStickPhase Phase);

// What the window shows of a run. Every member has an empty default.
class TStickObserver {
 public:
  virtual ~TStickObserver() = default;
  virtual void PhaseChanged(TStickPhase /*Phase*/) {}
  virtual void StatusChanged(const std::string& /*Text*/) {}
  virtual void MemoCleared() {}
  virtual void MemoLine(const std::string& /*Line*/) {}
  virtual void PercentChanged(int /*Percent*/) {}
  // The drive combo box's polling: off while the drive is formatted.
  virtual void DrivePolling(bool /*On*/) {}
  // The formatted drive is listed again; the window selects it.
  virtual void StickReturned(const drives::DriveInfo& /*Drive*/) {}
  // An error message, shown for `Seconds` (0: until the user closes it).
  virtual void ShowMessage(const std::string& /*Text*/, int /*Seconds*/) {}
  virtual void ProcessPendingEvents() {}
};

struct TStickJob {
  char Drive = '.';
  std::vector<std::string> Files;  // the transfer list's files, in order
  // What the user knows each file by (the list's VIEWNAME), parallel to
  // Files; a missing or empty one is the file's own name.
  std::vector<std::string> Names;
  bool Dealer = false;
  std::string Code;                // the dealer code; empty: none
  // Folders.Data holds the installer and an earlier run's leftovers;
  // Folders.Temp stages the titled copies.
  TWorkFolders Folders;
};

enum class TStickOutcome {
  Written,       // every file written, and flushed
  Incomplete,    // written and flushed, but FailedFiles are not on the stick (Message lists them)
  Refused,       // the checks failed: nothing formatted
  FormatFailed,  // not formatted, or the drive did not come back
  Failed,        // stopped while writing; Message says why
};

struct TStickResult {
  TStickOutcome Outcome = TStickOutcome::Failed;
  std::string Message;                   // the last message shown
  std::vector<std::string> FailedFiles;  // files not copied to the stick (list files, the installer)
};

// "Format of USB Stick Failed!\r\nDrive = \"X\"".
std::string FormatFailedText(char Drive);

// The checks on the list alone, one line per problem; empty when it passes.
std::vector<std::string> CheckStickFiles(const std::vector<std::string>& Files, bool Dealer);

// Whether what a run of Job writes fits a volume of Layout (PlanFatLayout
// of the drive's size), one line per problem; empty when it fits. It adds
// up, rounded up to whole clusters, every file the run puts at the root:
// the MP3s (dealer mode: the titled copies, which may grow by the tags the
// title writer adds), DEALER.DAT, the installer when the data folder holds
// it, and the customer ZIP (its records, and its entries as deflate at
// worst makes them); and the root folder's entries: the label, one per
// name of upper-case 8.3 form and a long name's extra entries otherwise,
// and the staging file a safe write renames into place. On FAT12/16 those
// must fit the fixed root folder; on FAT32 the root folder takes clusters.
// Every figure is an upper bound, so a list that passes fits.
std::vector<std::string> CheckStickSpace(const TStickJob& Job, const drives::FatLayout& Layout);

// A size as a user reads it, rounded up: "512 bytes", "12.4 MB", "3.1 GB"
// (decimal units, as sticks are sold).
std::string ByteCountText(std::uint64_t Bytes);

class TStickWriter {
 public:
  static constexpr std::int64_t kReturnTimeoutMs = 30000;
  static constexpr std::int64_t kPollMs = 100;

  TStickWriter(drives::DriveService& Drives, TStickObserver& Observer) : drives_(Drives), observer_(Observer) {}

  // The whole run.
  TStickResult Run(const TStickJob& Job);

  // The copy phase alone, on a drive that is formatted and listed: the
  // installer, the MP3s, the flush (steps of Run, for callers that write
  // files onto a prepared stick). In dealer mode the titled copies are
  // taken from the staging folder (Job.Folders.Temp).
  TStickResult CopyFiles(const TStickJob& Job, const drives::DriveInfo& Drive);

 private:
  std::vector<std::string> CheckSpace(const TStickJob& Job);
  bool Format(const TStickJob& Job, TStickResult& result);
  bool WaitForReturn(char letter, drives::DriveInfo& drive);
  // Ends the run: the status line says how (`status`; the text made one
  // line when empty), then the message.
  void Fail(TStickResult& result, TStickOutcome outcome, const std::string& text, int seconds,
            const std::string& status = {});

  drives::DriveService& drives_;
  TStickObserver& observer_;
};

}  // namespace appcore
