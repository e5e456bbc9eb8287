// Selecting items by mask and processing them: extracting to files,
// streams, buffers and strings, and testing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Paths.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBSpan.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

namespace {

// Restores a value when the scope ends.
template <typename T>
struct Restore {
  // The guarded variable must outlive this object, because the destructor writes through the
  // reference, also when an exception unwinds the scope.
  T& ref;
  T saved;
  explicit Restore(T& r) : ref(r), saved(r) {}
  ~Restore() { ref = saved; }
};

// The folders that making `dir` creates: noted before they are made, and
// removed again (deepest first, and only while empty) unless the item they
// were made for lands. A folder that existed before is never touched.
class TFoldersMadeForItem {
 public:
  // Walks upwards from dir and notes each missing path until one exists. With only "/t" present,
  // "/t/a/b/" gives "/t/a/b" and then "/t/a", which is the order the destructor needs.
  explicit TFoldersMadeForItem(const std::string& dir) {
    std::string path = dir;
    for (;;) {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      struct stat st;
      // lstat does not follow links, so even a dangling link counts as existing and ends the walk.
      // Errors other than ENOENT end it too, so only paths known to be absent are noted.
      if (path.empty() || path == "/" || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) break;
      made_.push_back(path);
      std::size_t slash = path.rfind('/');
      if (slash == std::string::npos) break;
      path.resize(slash);
    }
  }
  // Runs on every way out of the extracting method, exceptions included, so a failed or skipped
  // item needs no clean-up code of its own.
  ~TFoldersMadeForItem() {
    if (!landed_)
      for (const std::string& folder : made_) RemoveDir(folder);
  }
  TFoldersMadeForItem(const TFoldersMadeForItem&) = delete;
  TFoldersMadeForItem& operator=(const TFoldersMadeForItem&) = delete;
  void Landed() { landed_ = true; }

 private:
  std::vector<std::string> made_;
  bool landed_ = false;
};

// The first path on the way to `dir` that exists and is not a folder (a
// file of the name a folder needs); empty when there is none.
std::string FileInTheWay(const std::string& dir) {
  // Tests each prefix from the top down: "/t/a/" is tried as "/t" and then "/t/a". The search
  // starts at index 1 to pass over a leading slash, and a trailing slash ends it. Since stat
  // follows links, a link to a folder counts as a folder.
  for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string path = dir.substr(0, end);
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
    if (end == std::string::npos || end + 1 >= dir.size()) return std::string();
  }
}

}  // namespace

void TQBBaseArchiver::TagFiles() {
  CheckInactive();
  // Tags left by an earlier selection would otherwise be processed along with this one.
  dm_->CDir.ClearTags();
  TQBArchiveItem f;
  for (bool found = FindFirst(f); found; found = FindNext(f)) dm_->CDir[f.Handle.ItemNo].Tagged = true;
}

void TQBBaseArchiver::TagFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  dm_->CDir.ClearTags();
  TQBArchiveItem f;
  for (bool found = FindFirst(fileMask, f, searchAttr, exclusionMask); found; found = FindNext(f))
    dm_->CDir[f.Handle.ItemNo].Tagged = true;
}

void TQBBaseArchiver::ExtractFiles() {
  CheckInactive();
  CheckInUpdate();
  TagFiles();
  ProcessTaggedFiles(poExtract);
}

void TQBBaseArchiver::ExtractFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  CheckInUpdate();
  // A plain name with no recursion, exclusion or attribute filter takes the first match alone. If
  // it matches nothing, the method returns before any progress event, whereas the mask path still
  // sends the overall start and end events for an empty selection.
  bool single = !Options.Recurse && fileMask.find_first_of("*?") == std::string::npos && exclusionMask.empty() &&
                searchAttr == QBAllAttributes;
  if (single) {
    TQBArchiveItem f;
    dm_->CDir.ClearTags();
    if (!FindFirst(fileMask, f, searchAttr, exclusionMask)) return;
    dm_->CDir[f.Handle.ItemNo].Tagged = true;
    ProcessTaggedFiles(poExtract, f.Handle.ItemNo);
    return;
  }
  TagFiles(fileMask, searchAttr, exclusionMask);
  ProcessTaggedFiles(poExtract);
}

void TQBBaseArchiver::TestFiles() {
  CheckInactive();
  CheckInUpdate();
  TagFiles();
  ProcessTaggedFiles(poTest);
}

void TQBBaseArchiver::TestFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  CheckInUpdate();
  TagFiles(fileMask, searchAttr, exclusionMask);
  ProcessTaggedFiles(poTest);
}

// Runs one operation over the tagged items, or over itemNo alone when it is not negative. Per-item
// EQBException failures go to the failure handler, whose answer decides between retry, abort and
// going on.
void TQBBaseArchiver::ProcessTaggedFiles(TQBProcessOperation operation, int itemNo) {
  TQBLockGuard lock;
  TQBDirArray& dir = dm_->CDir;
  FProcessedFileNo = 0;
  FProcessedFileCount = 0;
  FProcessedFilesTotalSize = 0;
  FProcessedFilesSize = 0;
  // The total has to be known before the first item, since ReportFileProgress divides by it to get
  // the overall percentage.
  for (int i = 0; i < dir.Count(); ++i)
    if (dir[i].Tagged && (itemNo < 0 || i == itemNo)) {
      ++FProcessedFileCount;
      FProcessedFilesTotalSize = AddSizes(FProcessedFilesTotalSize, dir[i].UncompressedSize());
    }
  FProgressCancel = false;
  FProgressEnabled = true;
  bool reading = operation == poExtract || operation == poTest;
  bool cancel = false;
  if (reading) {
    DoOnOverallProgress(0, operation, ppStart, cancel);
    FProgressCancel = cancel;
  }
  bool aborted = false;
  for (int i = itemNo < 0 ? 0 : itemNo; !FProgressCancel && !aborted && i < dir.Count(); ++i) {
    if (itemNo >= 0 && i != itemNo) break;
    if (!dir[i].Tagged) continue;
    if (reading) dir[i].Operation = operation;
    // A drop in the count is how the loop learns, after the operation, that the item was removed
    // from the directory.
    int countBefore = dir.Count();
    TQBAction action;
    do {
      // Reset on each attempt. Otherwise a retry that succeeds would still hold fxaRetry and
      // process the item again.
      action = fxaIgnore;
      // A copy, so that the failure handler can still name the item if the operation changed the
      // directory.
      std::string name = dir[i].Name;
      bool confirm = true;
      DoOnConfirmProcessFile(name, operation, confirm);
      // Leaves only the retry loop. The action is still fxaIgnore, so the run goes on with the
      // next item.
      if (!confirm) break;
      try {
        if (FCurrentDir.empty()) FCurrentDir = GetCurrentDir();
        std::string target = IncludeTrailingPathDelimiter(BaseDir.empty() ? FCurrentDir : BaseDir);
        if (reading) {
          DoOnFileProgress(name, 0, operation, ppStart, cancel);
          if (cancel) {
            FProgressCancel = true;
            break;
          }
        }
        if (operation == poExtract)
          ExtractTaggedFile(i, target);
        else if (operation == poTest)
          TestTaggedFile(i);
        else if (operation == poDelete)
          DeleteTaggedFile(i);
        else if (operation == poUpdate)
          UpdateTaggedFile(i, target);
        if (reading) {
          DoOnFileProgress(name, 100, operation, ppEnd, cancel);
          if (cancel) FProgressCancel = true;
        }
        if (!FProgressCancel) ++FProcessedFileNo;
      } catch (const EQBException& e) {
        // The handler sets the action: fxaRetry repeats this item, fxaAbort ends the run, and
        // other values move on. Exceptions of other types are not caught here and leave the
        // method.
        DoOnProcessFileFailure(name, operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
      }
    } while (action == fxaRetry && !FProgressCancel);
    if (action == fxaAbort) aborted = true;
    if (dir.Count() < countBefore) {
      // Deleted: its successor has moved into its place.
      if (itemNo >= 0) break;
      // Cancels out the loop's increment. After item 2 of 5 is deleted, i becomes 1 and then 2
      // again, which is now the former item 3.
      --i;
      continue;
    }
    // Declined and failed items count as well, so the overall percentage keeps pace with the
    // position in the list.
    FProcessedFilesSize = AddSizes(FProcessedFilesSize, dir[i].UncompressedSize());
  }
  if (reading) DoOnOverallProgress(100, operation, ppEnd, cancel);
  FProgressEnabled = false;
  // A cancelled or aborted change is dropped without a commit.
  if (!reading && (FProgressCancel || aborted)) CancelUpdate();
}

// Writes an item's data to dest. A count of 0 means the whole item, and only then are the size and
// the CRC or AES code checked; a window of count bytes from offset is delivered without those
// checks.
void TQBBaseArchiver::ExtractItem(int itemNo, TStream& dest, int64_t offset, uint32_t count) {
  if (itemNo < 0 || itemNo >= dm_->CDir.Count()) throw EQBException(QBNativeExtractItemIndex, this);
  TDirItem& item = dm_->CDir[itemNo];
  int64_t at = item.LocalHeaderOffset();
  bool ok = false;
  // A multi-volume archive in the making is still one staging file.
  if (FSpanningMode != smNone && !IsCustomStream && stagingFile_.empty()) {
    // The offset shares one encoded position with the volume number, so it must stay below the bit
    // where VolumeShift places the volume.
    if (at < 0 || at >= (int64_t{1} << TQBVolumeStream::VolumeShift)) throw EQBException(QBNativeExtractCheckSum, this);
    TQBVolumeStream volumes(*this);
    volumes.Seek(TQBVolumeStream::Encode(ItemStartVolume(item), at), soFromBeginning);
    ok = InternalDecompressFile(volumes, dest, offset, count, item);
  } else {
    TQBVolumeNumberInfo volume;
    volume.SetVolumeNumber(0);
    OpenVolume(volume);
    // An offset outside the stream leaves ok false and so ends in the same error as damaged data.
    if (at >= 0 && at < FCompressedStream->Size()) {
      FCompressedStream->Seek(at, soFromBeginning);
      ok = InternalDecompressFile(*FCompressedStream, dest, offset, count, item);
    }
  }
  // A normal return does not prove that the data is complete: cancelling, skipping at the password
  // prompt and ExtractCorruptedFiles all suppress the error. Callers that keep the output must
  // look at the flags themselves.
  if (!ok && !FProgressCancel && !ExtractCorruptedFiles && !FSkipFile)
    throw EQBException(QBNativeExtractCheckSum, this);
}

void TQBBaseArchiver::ExtractTaggedFile(int itemNo, const std::string& targetDir) {
  const TDirItem& item = dm_->CDir[itemNo];
  std::string name = item.Name;
  uint32_t attr = item.CentralDir.externalAttr;
  // The handler may change the name and the attributes; both changed values are used below.
  DoOnExtractFile(name, attr, item.Comment);
  bool folder = (attr & 0x10) != 0 || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
  std::string relative;
  std::string destination;
  if (name != item.Name) {
    // A name the handler chose is the caller's decision, also outside the target.
    destination = !name.empty() && name[0] == '/' ? name : targetDir + name;
    // Without CreateDirs only the last part of the name is used, so "a/b/c.txt" lands as "c.txt"
    // in the target. This also overrides an absolute name from the handler.
    if (!Options.CreateDirs) destination = targetDir + ExtractFileName(name);
  } else {
    // A name that comes from the archive must pass this check, and the path is built from its
    // result instead of the raw name.
    if (!zip::SafeRelativeName(name, relative)) throw EQBException(QBNativeCannotCreateExtracted, this, {item.Name});
    destination = targetDir + (Options.CreateDirs ? relative : ExtractFileName(relative));
  }
  // A file where a folder must go (an item "a/b" before "a/b/" or "a/b/c")
  // is a clash of names, told as such: the item is left out, and the run
  // goes on with the others.
  auto makeFolders = [&](const std::string& dir) {
    if (ForceDirectories(dir)) return;
    // Looked up only after the failure, to choose the error that names the obstacle.
    std::string inTheWay = FileInTheWay(dir);
    if (!inTheWay.empty()) throw EQBException(QBNativeFileWhereFolderIsNeeded, this, {item.Name, inTheWay});
    throw EQBException(QBNativeCannotCreateFolder, this, {dir});
  };
  if (folder) {
    if (!Options.CreateDirs) return;
    TFoldersMadeForItem made(destination);
    makeFolders(destination);
    made.Landed();
    return;
  }
  std::string folderOfFile = ExtractFilePath(destination);
  // Must be built before makeFolders runs, as afterwards the new folders could not be told from
  // old ones.
  TFoldersMadeForItem made(folderOfFile);
  if (Options.CreateDirs && !folderOfFile.empty()) makeFolders(folderOfFile);

  struct stat existing;
  if (::lstat(destination.c_str(), &existing) == 0) {
    // A folder is never replaced by a file: the same clash the other way.
    if (S_ISDIR(existing.st_mode)) throw EQBException(QBNativeFolderWhereFileIsNeeded, this, {item.Name, destination});
    if (!Options.ReplaceReadOnly && (QBGetFileAttr(destination) & 0x01)) return;
    int64_t age = QBFileAge(destination);
    switch (Options.OverwriteMode) {
      case omPrompt: {
        // Starts as false, so a handler that gives no answer keeps the existing file.
        bool confirm = false;
        DoOnConfirmOverwrite(item.Name, destination, confirm);
        if (!confirm) return;
        break;
      }
      case omAlways: break;
      case omNever: return;
      case omIfNewer:
        // Both comparisons are strict, so with equal times the existing file stays in either mode.
        if (!(item.DosDateTime() > age)) return;
        break;
      case omIfOlder:
        if (!(item.DosDateTime() < age)) return;
        break;
    }
  }

  // The data goes to a new file beside the destination, which replaces the
  // destination (a file or a link, never what a link points to) only once
  // the item checked out.
  std::string temp;
  // Lying in the same folder keeps the new file on the destination's file system, which the later
  // rename depends on.
  int fd = os::CreateFileBeside(destination, temp);
  if (fd < 0) throw EQBException(QBNativeCannotCreateExtracted, this, {destination});
  ::close(fd);
  bool keep = false;
  std::exception_ptr error;
  try {
    TFileStream out(temp, fmOpenReadWrite | fmShareExclusive);
    try {
      ExtractItem(itemNo, out);
      // ExtractItem returns normally after a cancel or a skipped password, so without this test a
      // partial file would replace the destination.
      keep = !FProgressCancel && !FSkipFile;
    } catch (...) {
      // Held back instead of thrown on, so that the stream is closed and the temporary file
      // removed first; it is rethrown at the end.
      error = std::current_exception();
    }
    if (keep && Options.FlushBuffers && IsRemovableDrive(destination)) out.Handle().Sync();
    out.Handle().Close();
  } catch (...) {
    // The first error wins: a failure while closing does not hide the one from extracting.
    if (!error) error = std::current_exception();
    keep = false;
  }
  if (keep) {
    // Set after closing, because later writes would change the time again, and before the rename,
    // so the file appears under its final name with the item's time.
    int64_t when = zip::DosDateTimeToUnix(item.DosDateTime());
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    if (int e = os::RenamePath(temp, destination)) {
      os::UnlinkPath(temp);
      (void)e;
      throw EQBException(QBNativeCannotCreateExtracted, this, {destination});
    }
    made.Landed();
    if (Options.SetAttributes) QBSetFileAttr(destination, static_cast<int32_t>(attr));
  } else {
    os::UnlinkPath(temp);
  }
  if (error) std::rethrow_exception(error);
}

void TQBBaseArchiver::TestTaggedFile(int itemNo) {
  if (dm_->CDir[itemNo].IsFolder()) return;
  // The data is discarded; reading the whole item is what makes ExtractItem run its checks.
  TNullStream sink;
  ExtractItem(itemNo, sink);
}

bool TQBBaseArchiver::GetFileCendralDirItemNo(const std::string& fileName, int& itemNo) {
  // The direct lookup comes first. Only if it fails is the name used as a search mask, and then
  // the first match is taken.
  if (dm_->CDir.FileExists(fileName, itemNo)) return true;
  TQBArchiveItem f;
  if (!FindFirst(fileName, f, QBAllAttributes)) return false;
  itemNo = f.Handle.ItemNo;
  return true;
}

// Finding the end record is enough for a quick yes. Without it the archive is opened leniently and
// every item that is not a folder is read through; an archive with no items then counts as
// invalid.
bool TQBBaseArchiver::IsValidArchiveFile() {
  if (FActive) return true;
  if (!::FileExists(FileName)) return false;
  {
    TFileStream file(FileName, fmOpenRead | fmShareDenyNone);
    TQBDirManager probe(&file, this, false);
    TQBZipCentralDirEnd end;
    int64_t position;
    std::string comment;
    if (probe.GetCentralDirEnd(end, position, comment)) return true;
  }
  Restore<bool> corrupted(OpenCorruptedArchives);
  OpenCorruptedArchives = true;
  bool valid = true;
  try {
    OpenArchive(QBModeReadOnly);
    valid = dm_->CDir.Count() > 0;
    for (int i = 0; valid && i < dm_->CDir.Count(); ++i)
      if (!dm_->CDir[i].IsFolder()) {
        TNullStream sink;
        ExtractItem(i, sink);
      }
  } catch (const Exception&) {
    valid = false;
  }
  // Reached after a failure too, so the archive opened for the probe does not stay open.
  CloseArchive();
  return valid;
}

int TQBBaseArchiver::ItemForMemoryExtract(const std::string& fileName, bool progress) {
  CheckInactive();
  CheckInUpdate();
  // Left set on success when progress is wanted, so the caller has to clear it, as ExtractToStream
  // does on both its exits.
  FProgressEnabled = progress;
  FProgressCancel = false;
  bool cancel = false;
  if (progress) DoOnOverallProgress(0, poExtract, ppStart, cancel);
  // A name selects its item alone, not the items of subfolders.
  Restore<bool> recurse(Options.Recurse);
  Options.Recurse = false;
  int itemNo = -1;
  if (!GetFileCendralDirItemNo(fileName, itemNo)) {
    FProgressEnabled = false;
    throw EQBException(QBNativeItemNotFound, this, {fileName});
  }
  return itemNo;
}

void TQBBaseArchiver::ExtractToStream(const std::string& fileName, TStream& stream) {
  int itemNo = ItemForMemoryExtract(fileName, true);
  FProcessedFileCount = 1;
  FProcessedFilesTotalSize = dm_->CDir[itemNo].UncompressedSize();
  FProcessedFilesSize = 0;
  try {
    ExtractItem(itemNo, stream);
  } catch (...) {
    FProgressEnabled = false;
    throw;
  }
  bool cancel = false;
  DoOnFileProgress(dm_->CDir[itemNo].Name, 100, poExtract, ppEnd, cancel);
  DoOnOverallProgress(100, poExtract, ppEnd, cancel);
  FProgressEnabled = false;
}

// Returns the bytes copied, which may be fewer than count: offset 10 and count 100 on a 50-byte
// item give 40. The buffer must have room for count bytes.
int64_t TQBBaseArchiver::ExtractToBuffer(const std::string& fileName, void* buffer, int64_t offset,
                                         uint32_t count) {
  int itemNo = ItemForMemoryExtract(fileName, false);
  TMemoryStream window;
  ExtractItem(itemNo, window, offset, count);
  window.Seek(0, soFromBeginning);
  return window.Read(buffer, std::min<int64_t>(count, window.Size()));
}

void TQBBaseArchiver::ExtractToString(const std::string& fileName, std::string& text) {
  int itemNo = ItemForMemoryExtract(fileName, false);
  TStringStream out;
  ExtractItem(itemNo, out);
  // Assigned only after extraction returns, so text keeps its old value if ExtractItem throws.
  text = out.DataString();
}
