#include "app/core/CustomerZip.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>

#include "tags/ID3v2.h"
#include "app/core/PCommon.h"
#include "app/core/StickScan.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"
#include "zip/QBConst.h"
#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

namespace appcore {

namespace {

constexpr const char* kDealerFileName = "DEALER.DAT";

// The first failure the archiver reports for an item stops the operation;
// the caller reads it once the archiver has returned.
// The record is shared with the handler, which the archiver may outlive
// the recorder with.
class TFailureRecorder {
 public:
  struct TFailure {
    std::string FileName, Message;
    int NativeError = -1;  // -1: none recorded
  };
  explicit TFailureRecorder(TQuibex& archiver) : first_(std::make_shared<TFailure>()) {
    archiver.OnProcessFileFailure = [first = first_](TObject*, const std::string& fileName, TQBProcessOperation,
                                                     int nativeError, int, const std::string& message,
                                                     TQBAction& action) {
      if (first->NativeError < 0) *first = {fileName, message, nativeError};
      action = fxaAbort;
    };
  }
  // The recorded failure; nullptr when the archiver reported none.
  const TFailure* First() const { return first_->NativeError >= 0 ? first_.get() : nullptr; }

 private:
  std::shared_ptr<TFailure> first_;
};

// What is wrong with an archive that the archiver refused, in words for
// the user; the archiver's own message (with its native number) goes to
// the log.
std::string ArchiveFaultText(int nativeError, const std::string& item) {
  const std::string file = item.empty() ? std::string("a file in it") : "the file \"" + item + "\" in it";
  switch (zip::QBNativeToErrorCode(nativeError)) {
    case zip::ErInvalidFormat:
    case zip::ErDamagedArchive:
    case zip::ErCannotOpenArchiveFile:
    case zip::ErInvalidCompressedSize:
    case zip::ErUnableToFindZip64DirEnd:
      return "It is not a ZIP archive, or it is damaged.";
    case zip::ErInvalidCheckSum:
      return "It is damaged: " + file + " does not match its recorded size or check sum.";
    case zip::ErLocalNameDiffers:
      return "It is damaged or forged: " + file +
             " is stored under another name in its own header than in the archive's list of files.";
    case zip::ErOverlappingItems:
      return "It is damaged or forged: two of its files share the same data.";
    case zip::ErInvalidPassword:
      return "It is encrypted, and customer ZIPs are not.";
    case zip::ErDeflate64NotSupported:
      return "It uses a kind of compression that this program cannot read.";
    case zip::ErFileNotFound:
    case zip::ErCannotOpenFile:
      return "The archive cannot be found or opened.";
    case zip::ErCannotCreateFile:
    case zip::ErCannotCreateOutputFile:
    case zip::ErCannotCreateDir:
    case zip::ErUnableToCreateDirectory:
      return "The Temp folder could not take " + file + ".";
    case zip::ErFileNameTooLong:
      return "The name of " + file + " is too long.";
    case zip::ErDiskFull:
      return "The disk of the Temp folder is full.";
    default:
      return "The archive cannot be read.";
  }
}

// A stored name that would land outside the folder it is unpacked into:
// absolute, with a drive, or with a ".." part.
bool LeadsOutside(const std::string& stored) {
  std::string name = stored;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (!name.empty() && name[0] == '/') return true;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;
  for (std::size_t pos = 0; pos <= name.size();) {
    std::size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    if (name.compare(pos, end - pos, "..") == 0 && end - pos == 2) return true;
    pos = end + 1;
  }
  return false;
}

TResult StagingFolder(const TWorkFolders& folders, std::string& folder) {
  folder = RemoveTrailingPathDelimiters(folders.Temp);
  if (folder.empty()) return TResult::Failed("The Temp folder is not set.");
  return {};
}

// Empties the staging folder; fails when it cannot be had afterwards.
TResult EmptyStagingFolder(const std::string& folder) {
  EraseFolder(folder);
  TSearchRec rec;
  if (!DirectoryExists(folder) || FindFirst(folder + "/*", faAnyFile, rec) == 0)
    return TResult::Failed("The Temp folder \"" + folder + "\" cannot be emptied.");
  return {};
}

// The names the archive will hold must be distinct where it is unpacked
// (FAT sticks and the player ignore letter case), plain file names, and
// never the dealer file's.
TResult CheckFileNames(const std::vector<std::string>& files) {
  std::set<std::string> seen;
  for (const std::string& file : files) {
    const std::string name = ExtractFileName(file);
    if (name.empty()) return TResult::Failed("\"" + file + "\" is not a file name.");
    if (name.find_first_of("*?") != std::string::npos)
      return TResult::Failed("The file name \"" + name + "\" holds '*' or '?', which a customer ZIP cannot carry.");
    if (SameText(name, kDealerFileName))
      return TResult::Failed("A file named " + std::string(kDealerFileName) + " cannot go into a customer ZIP.");
    if (!seen.insert(AnsiUpperCase(name)).second)
      return TResult::Failed("Two files are named \"" + name + "\"; a customer ZIP holds each name once.");
  }
  return {};
}

// Adds one file of the staging folder; fails when it did not arrive.
TResult AddOneFile(TQuibex& archiver, const TFailureRecorder& failures, const std::string& path) {
  const int before = archiver.FileCount();
  archiver.AddFiles(path, QBAllAttributes);
  if (const TFailureRecorder::TFailure* failure = failures.First())
    return TResult::Failed("Cannot add to the customer ZIP \"" + failure->FileName + "\": " + failure->Message);
  if (archiver.FileCount() != before + 1)
    return TResult::Failed("\"" + ExtractFileName(path) + "\" was not added to the customer ZIP.");
  return {};
}

// Refuses an archive whose entries, as declared, would not fit in the
// staging folder; the archiver never writes past a declared size, so this bounds
// what the extraction can write.
TResult CheckRoomFor(TQuibex& archiver, const std::string& folder) {
  std::int64_t total = 0;
  TQBArchiveItem item;
  for (bool found = archiver.FindFirst("*.*", item, QBAllAttributes); found; found = archiver.FindNext(item)) {
    const std::int64_t size = item.UncompressedSize < 0 ? 0 : item.UncompressedSize;
    total = size > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                    : total + size;
  }
  const std::int64_t avail = DiskFree(folder);
  if (avail >= 0 && total > avail)
    return TResult::Failed("Its files need " + std::to_string(total) + " bytes, but the Temp folder has " +
                           std::to_string(avail) + " bytes free.");
  return {};
}

// DEALER.DAT at the folder's root, in any letter case; empty when none.
std::string FindDealerFile(const std::string& folder) {
  TSearchRec rec;
  if (FindFirst(folder + "/" + kDealerFileName, faAnyFile & ~faDirectory, rec) != 0) return {};
  return folder + "/" + rec.Name;
}

}  // namespace

std::string TitleResultText(TTitleResult result) {
  switch (result) {
    case TTitleResult::Written:
      return {};
    case TTitleResult::NoHeaders:
      return "Error, no headers in MP3 file!";
    case TTitleResult::CannotRead:
      return "Error, cannot read MP3 file!";
  }
  return {};
}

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
  Archiver.Zip64Mode = zmDisabled;
  Archiver.UnicodeFilenames = false;
  Archiver.EncryptionMethod = caPkzipClassic;
}

namespace {

// The archive the writer creates, given up unless it was closed: whatever
// stops the writer (a failed step, or what the libraries below raise), an
// old archive of its name stays as it was and no staging file is left.
// Declared after the archiver, so it goes first.
class TCreatedArchive {
 public:
  TCreatedArchive(TQuibex& archiver, const std::string& fileName) : archiver_(archiver) {
    archiver_.FileName = fileName;
    archiver_.OpenArchive(fmCreate);
  }
  ~TCreatedArchive() {
    if (!closed_) archiver_.DiscardArchive();
  }
  TCreatedArchive(const TCreatedArchive&) = delete;
  TCreatedArchive& operator=(const TCreatedArchive&) = delete;

  // Publishes the archive under its name; raises what the close raises,
  // the archive then released.
  void Close() {
    closed_ = true;
    archiver_.CloseArchive();
  }

 private:
  TQuibex& archiver_;
  bool closed_ = false;
};

// The writer: a failed step's result; what the libraries below and the
// progress callback raise goes through to WriteCustomerZip.
TResult WriteArchive(const TCustomerZipJob& Job, const TCustomerZipProgressEvent& OnProgress) {
  const std::vector<std::string>& Files = Job.Files;
  const std::string& Code = Job.Code;
  const std::string& ZipFileName = Job.ZipFileName;
  std::string folder;
  if (const TResult set = StagingFolder(Job.Folders, folder); !set) return set;
  if (ZipFileName.empty()) return TResult::Failed("The customer ZIP has no file name.");
  if (const TResult named = CheckFileNames(Files); !named) return named;
  auto report = [&](TCustomerZipStage stage, std::size_t index, const std::string& name, TTitleResult title) {
    if (OnProgress) OnProgress({stage, index, Files.size(), name, title});
  };

  if (const TResult emptied = EmptyStagingFolder(folder); !emptied) return emptied;
  report(TCustomerZipStage::Emptied, 0, {}, TTitleResult::Written);

  std::vector<std::string> staged;
  staged.reserve(Files.size());
  for (const std::string& file : Files) {
    staged.push_back(folder + "/" + ExtractFileName(file));
    std::string err;
    if (FileCopy(file, staged.back(), {.Verify = true, .Full = true}, err) != 0)
      return TResult::Failed("Cannot copy \"" + file + "\" into the Temp folder:\r\n" + err);
    report(TCustomerZipStage::Staged, staged.size(), staged.back(), WriteTitleCode(staged.back(), Code));
  }

  TQuibex Archiver;
  SetCustomerZipOptions(Archiver);
  TFailureRecorder failures(Archiver);
  TCreatedArchive archive(Archiver, ZipFileName);
  Archiver.BaseDir = folder;
  if (!Code.empty()) {
    const std::string dealerFile = folder + "/" + kDealerFileName;
    if (const TResult written = WriteDealerFile(dealerFile, Code); !written) return written;
    if (const TResult added = AddOneFile(Archiver, failures, dealerFile); !added) return added;
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (const TResult added = AddOneFile(Archiver, failures, staged[i]); !added) return added;
    report(TCustomerZipStage::Added, i + 1, staged[i], TTitleResult::Written);
  }
  archive.Close();
  return {};
}

// Puts the search's rows in the archive's entry order (Entries: the paths
// its entries are unpacked under, as listed): the dealer ordered the
// transfer list before the archive was made, and the file system's listing
// order is no order at all. Folder
// rows stay first, as found; a file the archive does not list (none should
// be) follows the listed ones in the order found.
void OrderAsArchive(TClientDataSet& Files1, const std::string& Folder, const std::vector<std::string>& Entries) {
  if (!Files1.Active()) return;
  namespace fs = std::filesystem;
  std::unordered_map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < Entries.size(); ++i)
    rank.emplace((fs::path(Folder) / Entries[i]).lexically_normal().string(), i);
  struct TRow {
    std::string Name;
    bool Path;
    std::size_t Rank;
  };
  std::vector<TRow> rows;
  Files1.SetFiltered(false);
  for (Files1.First(); !Files1.Eof(); Files1.Next()) {
    TRow row{Files1.FieldByName("NAME")->AsString(), Files1.FieldByName("PATH")->AsBoolean(), 0};
    if (!row.Path) {
      const auto found = rank.find(fs::path(row.Name).lexically_normal().string());
      row.Rank = found == rank.end() ? Entries.size() + 1 : found->second + 1;
    }
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Rank < b.Rank; });
  Files1.EmptyDataSet();
  for (const TRow& row : rows) Files1.AppendRecord({Variant(row.Name), Variant(row.Path)});
  Files1.SetFiltered(true);
}

// Opens the archive, judges it and unpacks it whole into the staging
// folder: Entries takes the paths its entries are unpacked under, in its
// order, DealerFile the DEALER.DAT it brought (empty when none). The
// failure says in words what is wrong; the archiver's own message with its
// native number goes to the log. The import meets the archiver's
// exceptions here alone.
TResult UnpackArchive(const std::string& ZipFileName, const std::string& folder, std::vector<std::string>& entries,
                      std::string& dealerFile) {
  try {
    TQuibex Archiver;
    SetCustomerZipOptions(Archiver);
    TFailureRecorder failures(Archiver);
    Archiver.FileName = ZipFileName;
    Archiver.OpenArchive(QBModeReadOnly);
    if (Archiver.DirectoryRebuilt()) {
      // Rebuilt from its local headers, a cut-off archive would bring in
      // only some of its files.
      std::string found = std::to_string(Archiver.RebuiltEntryCount());
      if (Archiver.DeclaredEntryCount() >= 0) found += " of " + std::to_string(Archiver.DeclaredEntryCount());
      return TResult::Failed("It is damaged or incomplete: its list of files is missing or broken (" + found +
                             " files could be found).");
    }
    // A file whose own header names it otherwise than the archive's list
    // is refused, not taken under the list's name.
    Archiver.OpenCorruptedArchives = false;
    TQBArchiveItem item;
    for (bool found = Archiver.FindFirst("*.*", item, QBAllAttributes); found; found = Archiver.FindNext(item)) {
      const std::string stored = item.StoredPath.empty() ? item.FileName : item.StoredPath + "/" + item.FileName;
      if (LeadsOutside(stored))
        return TResult::Failed("The file \"" + stored +
                               "\" in it has a name that leads outside the folder it is unpacked into.");
      // Ranked by the name it is unpacked under, which the search finds: a
      // name stored as sub\Kilo.mp3 lands in sub/Kilo.mp3.
      std::string unpacked;
      entries.push_back(zip::SafeRelativeName(stored, unpacked) ? unpacked : stored);
    }
    Archiver.BaseDir = folder;
    if (const TResult room = CheckRoomFor(Archiver, folder); !room) return room;
    Archiver.ExtractFiles("*.*", QBAllAttributes);
    if (const TFailureRecorder::TFailure* failure = failures.First()) {
      LogDetail("customer ZIP \"" + ZipFileName + "\", \"" + failure->FileName + "\": " + failure->Message);
      return TResult::Failed(ArchiveFaultText(failure->NativeError, failure->FileName));
    }
    Archiver.CloseArchive();
    dealerFile = FindDealerFile(folder);
    return {};
  } catch (const EQBException& e) {
    LogDetail("customer ZIP \"" + ZipFileName + "\": " + e.Message());
    return TResult::Failed(ArchiveFaultText(e.NativeError(), {}));
  } catch (const std::exception& e) {
    return TResult::Failed(e.what());
  }
}

// Fills Files1 with the MP3s of the staging folder, in the archive's
// order; what the data set raises becomes the failure.
TResult ListUnpackedFiles(TClientDataSet& Files1, const std::string& folder, const std::vector<std::string>& entries) {
  try {
    SearchMp3Files(Files1, folder);
    OrderAsArchive(Files1, folder, entries);
    return {};
  } catch (const std::exception& e) {
    return TResult::Failed(e.what());
  }
}

// The import: a failed step's result, after which nothing of it stays;
// what the file layer raises outside its steps goes through to
// ImportCustomerZip.
TResult ImportArchive(const TCustomerZipImportJob& Job, TClientDataSet& Files1, TCustomerZipImport& result) {
  const std::string& ZipFileName = Job.ZipFileName;
  std::string folder;
  if (const TResult set = StagingFolder(Job.Folders, folder); !set) return set;
  if (!Job.AdoptDealerCode) return TResult::Failed("The customer ZIP import has no place for a dealer code.");
  CloseMDB(Files1);
  if (const TResult emptied = EmptyStagingFolder(folder); !emptied) return emptied;
  // Every check comes before anything of the program changes: the archive
  // is opened, judged and unpacked whole into the staging folder, or
  // nothing is taken.
  std::vector<std::string> entries;  // the archive's unpacked paths, in its order
  std::string dealerFile;
  if (const TResult unpacked = UnpackArchive(ZipFileName, folder, entries, dealerFile); !unpacked) {
    EraseFolder(folder);
    return TResult::Failed("The customer ZIP \"" + ZipFileName + "\" cannot be imported. " + unpacked.Message() +
                           "\r\nNothing was imported.");
  }

  if (!dealerFile.empty()) {
    result.HadDealerFile = true;
    std::string code;
    TResult used = ReadDealerFile(dealerFile, code);
    if (used) used = Job.AdoptDealerCode(code);
    result.CodeChanged = used.Ok();
    result.DealerError = used.Message();
  }

  if (const TResult listed = ListUnpackedFiles(Files1, folder, entries); !listed) {
    // All or nothing: the code taken above goes back, saved.
    std::string kept;
    if (result.CodeChanged) {
      if (const TResult back = Job.AdoptDealerCode(Job.PreviousCode); !back)
        kept = "\r\nIts dealer code stays in force, for the old one cannot be saved again: " + back.Message();
    }
    CloseMDB(Files1);
    EraseFolder(folder);
    return TResult::Failed("The customer ZIP \"" + ZipFileName + "\" cannot be imported: its files cannot be listed. " +
                           listed.Message() + kept + "\r\nNothing was imported.");
  }
  return {};
}

}  // namespace

// Each entry point is where what the libraries below raise (and what the
// progress callback raises to stop the writer) becomes its result, once;
// the steps return theirs. The import's unpacking and listing steps turn
// their libraries' exceptions into their own failure, to put them in
// words and undo what they did.
TResult WriteCustomerZip(const TCustomerZipJob& Job, const TCustomerZipProgressEvent& OnProgress) {
  try {
    return WriteArchive(Job, OnProgress);
  } catch (const std::exception& e) {
    return TResult::Failed(e.what());
  }
}

TCustomerZipImport ImportCustomerZip(const TCustomerZipImportJob& Job, TClientDataSet& Files1) {
  TCustomerZipImport result;
  TResult imported;
  try {
    imported = ImportArchive(Job, Files1, result);
  } catch (const std::exception& e) {
    imported = TResult::Failed(e.what());
  }
  if (!imported) {
    result = {};
    result.Fail(imported.Message());
  }
  return result;
}

}  // namespace appcore
