/*
 * Packs MP3 files with an optional dealer file into a ZIP, and unpacks such a ZIP again, both by
 * way of the staging folder named in ZUQTemp. Export checks the names, empties the folder, copies
 * the files in, writes the code into the copies' titles and adds them to the archive. Import
 * empties the folder, checks the archive's directory and the free space, extracts, takes over a
 * dealer code and has the folder searched for MP3s. Both directions share the archiver options and
 * the failure recorder. Each run clears the folder first, so two runs must not overlap.
 */
#include "app/CustomerZip.h"

#include <limits>
#include <memory>
#include <set>

#include "app/ID3v2.h"
#include "app/PCommon.h"
#include "app/StickScan.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"
#include "zip/Quibex.h"

namespace appcore {

namespace {

constexpr const char* kDealerFileName = "DEALER.DAT";

// The first failure the archiver reports for an item stops the operation;
// the caller raises it once the archiver has returned.
// The record is shared with the handler, which the archiver may outlive
// the recorder with.
class TFailureRecorder {
 public:
  explicit TFailureRecorder(TQuibex& archiver) : first_(std::make_shared<std::string>()) {
    archiver.OnProcessFileFailure = [first = first_](TObject*, const std::string& fileName, TQBProcessOperation, int,
                                                     int, const std::string& message, TQBAction& action) {
      if (first->empty()) *first = "\"" + fileName + "\": " + message;
      action = fxaAbort;
    };
  }
  // Raises the recorded failure, prefixed by `what`.
  void Check(const std::string& what) const {
    if (!first_->empty()) throw Exception(what + *first_);
  }

 private:
  std::shared_ptr<std::string> first_;
};

std::string StagingFolder() {
  const std::string folder = RemoveTrailingPathDelimiters(ZUQTemp);
  if (folder.empty()) throw Exception("The Temp folder is not set.");
  return folder;
}

// Empties the staging folder; raises when it cannot be had afterwards.
void EmptyStagingFolder(const std::string& folder) {
  EraseFolder(folder);
  TSearchRec rec;
  // The folder's state decides, not a result of EraseFolder: it must still exist, and FindFirst
  // must find no entry in it (0 means it found one).
  if (!DirectoryExists(folder) || FindFirst(folder + "/*", faAnyFile, rec) == 0)
    throw Exception("The Temp folder \"" + folder + "\" cannot be emptied.");
}

// The names the archive will hold must be distinct where it is unpacked
// (FAT sticks and the player ignore letter case), plain file names, and
// never the dealer file's.
void CheckFileNames(const std::vector<std::string>& files) {
  std::set<std::string> seen;
  for (const std::string& file : files) {
    const std::string name = ExtractFileName(file);
    // A path that ends in a delimiter has no name part and is refused here.
    if (name.empty()) throw Exception("\"" + file + "\" is not a file name.");
    if (name.find_first_of("*?") != std::string::npos)
      throw Exception("The file name \"" + name + "\" holds '*' or '?', which a customer ZIP cannot carry.");
    if (SameText(name, kDealerFileName))
      throw Exception("A file named " + std::string(kDealerFileName) + " cannot go into a customer ZIP.");
    // Only the name part counts, in upper case: "a/Song.mp3" and "b/SONG.MP3" both give
    // "SONG.MP3", so the second insert reports false. Both would also land on one path in the
    // staging folder.
    if (!seen.insert(AnsiUpperCase(name)).second)
      throw Exception("Two files are named \"" + name + "\"; a customer ZIP holds each name once.");
  }
}

// Adds one file of the staging folder; raises when it did not arrive.
void AddOneFile(TQuibex& archiver, const TFailureRecorder& failures, const std::string& path) {
  const int before = archiver.FileCount();
  archiver.AddFiles(path, QBAllAttributes);
  failures.Check("Cannot add to the customer ZIP ");
  // The count catches a file that was left out without any report to the failure handler. The
  // recorded failure is checked first because its message names the cause.
  if (archiver.FileCount() != before + 1)
    throw Exception("\"" + ExtractFileName(path) + "\" was not added to the customer ZIP.");
}

// Refuses an archive whose entries, as declared, would not fit beside
// ZUQTemp; the archiver never writes past a declared size, so this bounds
// what the extraction can write.
void CheckRoomFor(TQuibex& archiver, const std::string& folder) {
  std::int64_t total = 0;
  TQBArchiveItem item;
  for (bool found = archiver.FindFirst("*.*", item, QBAllAttributes); found; found = archiver.FindNext(item)) {
    // A negative size counts as 0, so it cannot lower the total and hide the need of other
    // entries.
    const std::int64_t size = item.UncompressedSize < 0 ? 0 : item.UncompressedSize;
    // The sum stops at the largest 64-bit value instead of overflowing. With total at 100, a size
    // above the maximum less 100 sets total to the maximum, which then exceeds any smaller amount
    // of free space.
    total = size > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                    : total + size;
  }
  const std::int64_t avail = DiskFree(folder);
  // A negative figure for the free space skips the check; files that need exactly the free space
  // pass.
  if (avail >= 0 && total > avail)
    throw Exception("Its files need " + std::to_string(total) + " bytes, but the Temp folder has " +
                    std::to_string(avail) + " bytes free.");
}

// DEALER.DAT at the folder's root, in any letter case; empty when none.
std::string FindDealerFile(const std::string& folder) {
  TSearchRec rec;
  if (FindFirst(folder + "/" + kDealerFileName, faAnyFile & ~faDirectory, rec) != 0) return {};
  // The name comes from the search record, not the constant, so the path has the letter case found
  // on disk, as a case-sensitive file system needs.
  return folder + "/" + rec.Name;
}

}  // namespace

std::string TitleResultText(TTitleResult result) {
  switch (result) {
    case TTitleResult::Written:
      // Empty text stands for success, so a caller can test the text alone.
      return {};
    case TTitleResult::NoHeaders:
      return "Error, no headers in MP3 file!";
    case TTitleResult::CannotRead:
      return "Error, cannot read MP3 file!";
  }
  return {};
}

// Failure is returned, not raised: WriteCustomerZip passes the result to the progress event and
// still packs the copy. A file without a tag gives CannotRead just as an unreadable one does, and
// NoHeaders stands for a failed save.
TTitleResult WriteTitleCode(const std::string& FileName, const std::string& Code) {
  TID3v2 FileTag;
  if (!FileTag.ReadFromFile(FileName) || !FileTag.Exists()) return TTitleResult::CannotRead;
  FileTag.FSetTitle(DealerCodeWritten(Code));
  return FileTag.SaveToFile(FileName) ? TTitleResult::Written : TTitleResult::NoHeaders;
}

void SetCustomerZipOptions(TQuibex& Archiver) {
  Archiver.ExtractCorruptedFiles = false;
  Archiver.SetCompressionLevel(clFastest);
  Archiver.SetCompressionMode(1);
  Archiver.SetSpanningMode(smNone);
  Archiver.SpanningOptions.AdvancedNaming = false;
  Archiver.SpanningOptions.FirstVolumeSize = 0;
  Archiver.SpanningOptions.VolumeSize = vsAutoDetect;
  Archiver.SpanningOptions.SetCustomVolumeSize(65536);
  Archiver.Options.FlushBuffers = true;
  Archiver.Options.OEMFileNames = true;
  Archiver.SetInMemory(false);
  // Without Zip64 the classic ZIP limits hold: 32-bit sizes, just under 4 GB, and a 16-bit entry
  // count.
  Archiver.Zip64Mode = zmDisabled;
  Archiver.UnicodeFilenames = false;
  Archiver.EncryptionMethod = caPkzipClassic;
}

void WriteCustomerZip(const std::vector<std::string>& Files, const std::string& Code, const std::string& ZipFileName,
                      const TCustomerZipProgressEvent& OnProgress) {
  const std::string folder = StagingFolder();
  if (ZipFileName.empty()) throw Exception("The customer ZIP has no file name.");
  // The names are checked before the folder is emptied, so a refused list leaves the earlier
  // staging content in place.
  CheckFileNames(Files);
  // The index is 0 for Emptied and counts from 1 for the files. The title result means something
  // only for Staged; the other stages pass Written as a filler.
  auto report = [&](TCustomerZipStage stage, std::size_t index, const std::string& name, TTitleResult title) {
    if (OnProgress) OnProgress({stage, index, Files.size(), name, title});
  };

  // Source files must lie outside the staging folder, since it is emptied before they are copied.
  EmptyStagingFolder(folder);
  report(TCustomerZipStage::Emptied, 0, {}, TTitleResult::Written);

  std::vector<std::string> staged;
  staged.reserve(Files.size());
  // Titles are written into the copies, so the source files keep theirs. Staging finishes before
  // the archive is opened, so a failed copy raises before ZipFileName is touched.
  for (const std::string& file : Files) {
    staged.push_back(folder + "/" + ExtractFileName(file));
    std::string err;
    if (FileCopy(file, staged.back(), false, false, true, true, err) != 0)
      throw Exception("Cannot copy \"" + file + "\" into the Temp folder:\r\n" + err);
    report(TCustomerZipStage::Staged, staged.size(), staged.back(), WriteTitleCode(staged.back(), Code));
  }

  TQuibex Archiver;
  SetCustomerZipOptions(Archiver);
  TFailureRecorder failures(Archiver);
  Archiver.FileName = ZipFileName;
  Archiver.OpenArchive(fmCreate);
  try {
    Archiver.BaseDir = folder;
    // The dealer file becomes the first entry; an empty code leaves it out.
    if (!Code.empty()) {
      const std::string dealerFile = folder + "/" + kDealerFileName;
      std::string err;
      if (!WriteDealerFile(dealerFile, Code, err)) throw Exception(err);
      AddOneFile(Archiver, failures, dealerFile);
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
      AddOneFile(Archiver, failures, staged[i]);
      report(TCustomerZipStage::Added, i + 1, staged[i], TTitleResult::Written);
    }
  } catch (...) {
    // An exception thrown by the progress event while files are added also ends up here, so it
    // abandons the archive too.
    Archiver.DiscardArchive();
    throw;
  }
  Archiver.CloseArchive();
}

TCustomerZipImport ImportCustomerZip(const std::string& ZipFileName, TClientDataSet& DBStrings1,
                                     TClientDataSet& Files1) {
  const std::string folder = StagingFolder();
  const std::string what = "Cannot import the customer ZIP \"" + ZipFileName + "\": ";
  CloseMDB(Files1);
  EmptyStagingFolder(folder);
  try {
    TQuibex Archiver;
    SetCustomerZipOptions(Archiver);
    TFailureRecorder failures(Archiver);
    Archiver.FileName = ZipFileName;
    Archiver.OpenArchive(0);
    if (Archiver.DirectoryRebuilt()) {
      // Rebuilt from its local headers, a cut-off archive would bring in
      // only some of its files.
      std::string found = std::to_string(Archiver.RebuiltEntryCount());
      // A negative declared count means it is not known: the message then says "3" rather than "3
      // of 10".
      if (Archiver.DeclaredEntryCount() >= 0) found += " of " + std::to_string(Archiver.DeclaredEntryCount());
      throw Exception("The archive is damaged or incomplete: its directory is missing or broken (" + found +
                      " files could be found). Nothing was imported; copy the archive again.");
    }
    Archiver.BaseDir = folder;
    CheckRoomFor(Archiver, folder);
    Archiver.ExtractFiles("*.*", QBAllAttributes);
    // The prefix is empty because the catch block below puts its own text before every message.
    failures.Check("");
    Archiver.CloseArchive();
  } catch (const std::exception& e) {
    // The archiver is local to the try block, so it is already destroyed when the partly extracted
    // files are erased.
    EraseFolder(folder);
    throw Exception(what + e.what());
  }

  TCustomerZipImport result;
  const std::string dealerFile = FindDealerFile(folder);
  // Trouble with the dealer file does not stop the import: DealerError takes the message and the
  // MP3 search still runs.
  if (!dealerFile.empty()) {
    result.HadDealerFile = true;
    std::string code;
    if (ReadDealerFile(dealerFile, code, result.DealerError)) {
      const std::string previous = DealerCode;
      // SaveSetup is not handed the code, so the global is set before the call and put back when
      // saving fails. CodeChanged reports a successful save, even if the code equals the previous
      // one.
      DealerCode = code;
      if (SaveSetup(DBStrings1, result.DealerError)) {
        result.CodeChanged = true;
      } else {
        DealerCode = previous;
      }
    }
  }

  // The extracted files stay in the staging folder after a successful import; only the failure
  // path erases them.
  SearchMp3Files(Files1, folder);
  return result;
}

}  // namespace appcore
