// Changing the items of an archive: deleting, updating from newer files,
// renaming, attributes and comments (each one transaction), and the
// operations that make a new archive from an old one: repair, merge and
// self-extractors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Paths.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

// Edits the directory held in dm_ and commits it through an update bracket: items are altered
// between BeginUpdate and EndUpdate, and an exception leads to CancelUpdate and is passed on.
// Deleting and updating tag items first and hand over to RunChange, while renaming, attributes and
// comments write to the items directly and set Modified and Operation to tell what is pending.
// Merging appends another archive's items, which borrow that archive's stream until the commit.
// Repair and self-extractors write a new file instead: repair adds again whatever can be
// extracted, and a self-extractor is the stub followed by the archive's bytes.
std::string Slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Both sides are lowered, so "Docs/a.txt" starts with "DOCS/". A name shorter than the prefix
// fails on the size test.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && QBLowerCase(s.substr(0, prefix.size())) == QBLowerCase(prefix);
}

// The most bytes FastFileAppend moves in one read and write, 1 MiB; a smaller input gets a buffer
// of its own size.
constexpr int64_t kAppendBlock = 1048576;

}  // namespace

// EndUpdate sits inside the try, so a failing commit is cancelled just like a failing item.
void TQBBaseArchiver::RunChange(TQBProcessOperation operation) {
  BeginUpdate();
  try {
    ProcessTaggedFiles(operation);
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TQBBaseArchiver::DeleteFiles() {
  CheckInactive();
  CheckModifySpanning();
  // Tagging comes before RunChange opens the update, so a failure while tagging leaves no update
  // to cancel.
  TagFiles();
  RunChange(poDelete);
}

void TQBBaseArchiver::DeleteFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  CheckModifySpanning();
  TagFiles(fileMask, searchAttr, exclusionMask);
  RunChange(poDelete);
}

void TQBBaseArchiver::UpdateFiles() {
  CheckInactive();
  CheckModifySpanning();
  TagFiles();
  RunChange(poUpdate);
}

void TQBBaseArchiver::UpdateFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckInactive();
  CheckModifySpanning();
  TagFiles(fileMask, searchAttr, exclusionMask);
  RunChange(poUpdate);
}

// Needs an update the caller has opened, since nothing here commits. A missing directory counts as
// a bad index.
void TQBBaseArchiver::DeleteItem(int itemNo) {
  if (!dm_ || itemNo < 0 || itemNo >= dm_->CDir.Count()) throw EQBException(QBNativeDeleteItemIndex, this);
  if (!InUpdate()) throw EQBException(QBNativeDeleteItemNotInUpdate, this);
  dm_->CDir.DeleteItem(itemNo);
}

void TQBBaseArchiver::DeleteTaggedFile(int itemNo) { DeleteItem(itemNo); }

// Refreshes one item from its file on disk. Each refusal returns quietly and leaves the item as it
// was, so a missing source or a declined prompt is no error.
void TQBBaseArchiver::UpdateTaggedFile(int itemNo, const std::string& targetDir) {
  const TDirItem& item = dm_->CDir[itemNo];
  if (item.IsFolder()) return;
  std::string source = GetFullFileName(targetDir, item.Name, FCurrentDir);
  int32_t attr = QBGetFileAttr(source);
  // A negative value means the attributes could not be read; 0x10 is the folder bit.
  if (attr < 0 || (attr & 0x10)) return;
  // Bit 0x01 is the read-only flag stored in the archive, not that of the file on disk.
  if (!Options.ReplaceReadOnly && (item.CentralDir.externalAttr & 0x01)) return;
  int64_t age = QBFileAge(source);
  switch (Options.OverwriteMode) {
    case omPrompt: {
      bool confirm = false;
      // The handler gets a copy of the name, so what it writes there does not rename the item.
      std::string dest = item.Name;
      DoOnConfirmOverwrite(source, dest, confirm);
      if (!confirm) return;
      break;
    }
    case omAlways: break;
    case omNever: return;
    case omIfNewer:
      // Equal times are neither newer nor older, so such a file is skipped in both modes. Both
      // values are packed DOS times with the year in the highest bits, which lets plain numbers be
      // compared.
      if (!(age > item.DosDateTime())) return;
      break;
    case omIfOlder:
      if (!(age < item.DosDateTime())) return;
      break;
  }
  UpdateItem(itemNo, source);
}

void TQBBaseArchiver::UpdateItem(int itemNo, const std::string& fileName) {
  if (!dm_ || itemNo < 0 || itemNo >= dm_->CDir.Count()) throw EQBException(QBNativeUpdateItemIndex, this);
  if (!InUpdate()) throw EQBException(QBNativeUpdateItemNotInUpdate, this);
  std::string saved = FCurrentDir;
  // FCurrentDir stands at the resolved base folder while the stored name is worked out; both ways
  // out put the saved value back.
  FCurrentDir = GetFullFileName(BaseDir, "", FCurrentDir);
  try {
    TDirItem& item = dm_->CDir[itemNo];
    int32_t attr = QBGetFileAttr(fileName);
    // An unreadable source does not stop the call: it counts as a plain file with the archive bit
    // 0x20, and a missing age is replaced by the current time.
    if (attr < 0) attr = 0x20;
    int64_t age = QBFileAge(fileName);
    uint32_t when = age < 0 ? UnixToDosDateTime(static_cast<int64_t>(::time(nullptr))) : static_cast<uint32_t>(age);
    // The comment belongs to the item and not to the file on disk, so it is carried across
    // FillDirItem.
    std::string comment = item.Comment;
    FillDirItem(item, fileName, when, attr, true);
    item.Comment = comment;
    item.Operation = poUpdate;
    std::string stored = GetZipFileName(fileName, BaseDir, Options.StorePath, FCurrentDir);
    // A ZIP archive marks a folder by a trailing slash in its name.
    if ((attr & 0x10) && !stored.empty() && stored.back() != '/') stored += '/';
    dm_->CDir.SetItemName(itemNo, stored);
    PresetSize(item, std::max<int64_t>(0, ::FileSize(fileName)));
  } catch (...) {
    FCurrentDir = saved;
    throw;
  }
  FCurrentDir = saved;
}

// Replaces the first oldName.size() characters without comparing them, so the caller must already
// have matched the prefix. With "docs/" and "texts/", "docs/a/b.txt" becomes "texts/a/b.txt"; if
// oldName is the whole name, the result is newName.
void TQBBaseArchiver::RenameItem(int itemNo, const std::string& oldName, const std::string& newName) {
  TDirItem& item = dm_->CDir[itemNo];
  std::string name = newName + item.Name.substr(oldName.size());
  // True when the item is untouched or has only an attribute or comment change pending; it then
  // becomes poRename. Other pending operations are kept, so an item waiting to be updated is still
  // updated, and one renamed twice in an update keeps its first OldName.
  bool onlyDirectory = !item.Modified || item.Operation == poChangeAttr || item.Operation == poChangeComment;
  // Must come before SetItemName, which replaces the name saved here.
  if (onlyDirectory) item.OldName = item.Name;
  dm_->CDir.SetItemName(itemNo, name);
  if (onlyDirectory) {
    item.Modified = true;
    item.Operation = poRename;
  }
  // This extra field holds a second copy of the name, which would otherwise still be the old one.
  for (TQBExtraFieldDataBlock& block : *item.ExtraFields)
    if (block.headerID == UnicodeExtraFieldHeaderID) {
      TUnicodeExtendedInfo info;
      info.SetName(name);
      block.data = info.Save();
    }
}

void TQBBaseArchiver::RenameFile(const std::string& oldName, const std::string& newName) {
  CheckInactive();
  CheckModifySpanning();
  TQBArchiveItem f;
  // The name is looked up with slashes and without trailing ones, so "docs/" and "docs" find the
  // same item.
  std::string mask = Slashed(oldName);
  while (mask.size() > 1 && mask.back() == '/') mask.pop_back();
  if (!FindFirst(mask, f, QBAllAttributes)) throw EQBException(QBNativeRenameNotFound, this, {oldName});
  // Leading slashes are dropped to keep the stored name relative; a name made of slashes alone
  // ends up empty and is refused.
  std::string to = Slashed(newName);
  while (!to.empty() && to[0] == '/') to.erase(0, 1);
  if (to.empty()) throw EQBException(QBNativeRenameNotFound, this, {newName});
  BeginUpdate();
  try {
    int index = f.Handle.ItemNo;
    // A copy, because RenameItem changes the item's name while the old one is still needed for
    // fromPrefix.
    std::string current = dm_->CDir[index].Name;
    bool folder = dm_->CDir[index].IsFolder();
    std::string toPrefix = to.back() == '/' ? to : to + "/";
    // The slash is kept only for a folder stored with one. Renaming the file "a.txt" to "b/" gives
    // "b", while the folder "docs/" renamed to "new" becomes "new/" through toPrefix.
    if (to.back() == '/' && (!folder || current.back() != '/')) to.pop_back();
    RenameItem(index, current, folder && current.back() == '/' ? toPrefix : to);
    // A folder takes everything below it: the leading part is replaced.
    std::string fromPrefix = current.back() == '/' ? current : current + "/";
    // The folder's own item already has its new name and is passed over. The match ignores case,
    // so "DOCS/a" moves along with "docs/".
    if (folder)
      for (int i = 0; i < dm_->CDir.Count(); ++i)
        if (i != index && StartsWithNoCase(dm_->CDir[i].Name, fromPrefix)) RenameItem(i, fromPrefix, toPrefix);
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TQBBaseArchiver::ChangeTagged(const std::string& fileMask, int notFoundNative,
                                   const std::function<void(TDirItem&)>& change, TQBProcessOperation operation) {
  CheckInactive();
  CheckModifySpanning();
  TagFiles(fileMask, QBAllAttributes);
  TQBDirArray& dir = dm_->CDir;
  bool any = false;
  for (int i = 0; i < dir.Count() && !any; ++i) any = dir[i].Tagged;
  // Raised before the update is opened, with the caller's own error code, so a mask without a
  // match changes nothing.
  if (!any) throw EQBException(notFoundNative, this, {fileMask});
  BeginUpdate();
  try {
    for (int i = 0; i < dir.Count(); ++i) {
      TDirItem& item = dir[i];
      if (!item.Tagged) continue;
      change(item);
      // An item with a change already pending keeps its operation; marking it as a mere attribute
      // or comment change would hide the earlier work.
      if (!item.Modified) {
        item.Modified = true;
        item.Operation = operation;
      }
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TQBBaseArchiver::ChangeFilesAttr(const std::string& fileMask, uint32_t newAttr) {
  // The folder bit 0x10 of the old value is kept, so a folder stays a folder: 0x20 given to a
  // folder is stored as 0x30.
  ChangeTagged(
      fileMask, QBNativeChangeNotFound,
      [&](TDirItem& item) { item.CentralDir.externalAttr = newAttr | (item.CentralDir.externalAttr & 0x10); },
      poChangeAttr);
}

void TQBBaseArchiver::ChangeFilesIntAttr(const std::string& fileMask, uint16_t newAttr) {
  ChangeTagged(
      fileMask, QBNativeChangeIntAttrNotFound, [&](TDirItem& item) { item.CentralDir.internalAttr = newAttr; },
      poChangeAttr);
}

void TQBBaseArchiver::ChangeFilesComment(const std::string& fileMask, const std::string& newComment) {
  ChangeTagged(
      fileMask, QBNativeChangeNotFound,
      [&](TDirItem& item) {
        // The ZIP header holds the comment length in 16 bits, so the text is cut to 65535 bytes
        // and the length is taken from the cut text.
        item.Comment = newComment.substr(0, 0xFFFF);
        item.CentralDir.commentLength = static_cast<uint16_t>(item.Comment.size());
      },
      poChangeComment);
}

// Repair.

void TQBBaseArchiver::RepairArchive(const std::string& outputFileName) {
  if (FActive) throw EQBException(QBNativeRepairOpenArchive, this);
  // An empty name repairs in place, with the archive's own file as the output.
  std::string output = outputFileName.empty() ? FileName : outputFileName;
  {
    // The output's folder must take a new file: the result is built beside
    // it and renamed over it only when it is complete.
    std::string probe;
    // Tried before anything is extracted, so an unwritable folder is reported early.
    int fd = os::CreateFileBeside(output, probe);
    if (fd < 0) throw EQBException(QBNativeCannotCreateOutput, this, {output});
    ::close(fd);
    os::UnlinkPath(probe);
  }
  // Both switches are forced on so that damaged archives and items get through; restore() puts the
  // caller's values back on success and on failure.
  bool savedCorrupted = OpenCorruptedArchives;
  bool savedExtractCorrupted = ExtractCorruptedFiles;
  OpenCorruptedArchives = true;
  ExtractCorruptedFiles = true;
  auto restore = [&] {
    OpenCorruptedArchives = savedCorrupted;
    ExtractCorruptedFiles = savedExtractCorrupted;
  };
  try {
    OpenArchive(QBModeReadOnly);
    TQuibex repaired;
    repaired.FileName = output;
    repaired.TempDir = TempDir;
    repaired.SetCompressionMode(FCompressionMode);
    // A disabled Zip64 mode becomes automatic in the result; the other modes are carried over.
    repaired.Zip64Mode = Zip64Mode == zmDisabled ? zmAuto : Zip64Mode;
    repaired.Options.OEMFileNames = Options.OEMFileNames;
    repaired.UnicodeFilenames = UnicodeFilenames;
    repaired.OpenArchive(fmCreate);
    std::string tempName = GetTempFileName();
    // Removes the temporary file on every way out of the block. The stream using it lives inside
    // the loop, so it is closed by then.
    struct RemoveAtEnd {
      std::string path;
      ~RemoveAtEnd() { os::UnlinkPath(path); }
    } removeTemp{tempName};
    for (int i = 0; i < dm_->CDir.Count(); ++i) {
      const TDirItem& item = dm_->CDir[i];
      try {
        TFileStream temp(tempName, fmCreate);
        if (!item.IsFolder()) ExtractItem(i, temp);
        // Each item is one commit that carries its own time and attributes;
        // folders become items of their own with a local header.
        repaired.BeginUpdate();
        try {
          // The folder bit is added for folders whose stored attributes lack it.
          uint32_t attr = item.CentralDir.externalAttr | (item.IsFolder() ? 0x10 : 0);
          repaired.AddFromStream(item.Name, temp, false, 0, 0, static_cast<int32_t>(attr), 1);
          TQBDirArray& made = repaired.dm_->CDir;
          // The item just added is looked for from the end, as the last one still marked Modified;
          // index ends at -1 if there is none, and nothing is copied.
          int index = made.Count() - 1;
          while (index >= 0 && !made[index].Modified) --index;
          if (index >= 0) {
            TDirItem& copy = made[index];
            copy.CentralDir.lastModTime = item.CentralDir.lastModTime;
            copy.CentralDir.lastModDate = item.CentralDir.lastModDate;
            copy.CentralDir.internalAttr = item.CentralDir.internalAttr;
            copy.CentralDir.externalAttr = attr;
          }
          repaired.EndUpdate();
        } catch (...) {
          // Undoes this item alone; those committed in earlier rounds stay in the result.
          repaired.CancelUpdate();
          throw;
        }
      } catch (const Exception&) {
        // An item that cannot be read is left out.
      }
    }
    // The source is closed first, since the output may bear the same file name.
    CloseArchive();
    repaired.CloseArchive();
  } catch (...) {
    restore();
    ReleaseArchive();
    throw;
  }
  restore();
}

// Merging.

void TQBBaseArchiver::MergeWith(const std::string& archiveFileName) {
  CheckInactive();
  CheckInUpdate();
  TQuibex other;
  other.FileName = archiveFileName;
  other.Options.OverwriteMode = Options.OverwriteMode;
  other.OpenArchive(QBModeReadOnly);
  // The other archive's entries are copied as they stand; each merged item
  // keeps the other's stream and its own offset there, which already counts
  // the other's stub.
  std::shared_ptr<TStream> source(other.FCompressedStream, [](TStream*) {});
  // The shared pointer's deleter does nothing because `other` owns the stream, so the commit has
  // to finish while `other` is alive.
  BeginUpdate();
  try {
    TQBDirArray& dir = dm_->CDir;
    const TQBDirArray& theirs = other.dm_->CDir;
    for (int i = 0; i < theirs.Count(); ++i) {
      TDirItem item = theirs[i];
      int existing = -1;
      // dir grows during the loop, so a name that occurs twice in the other archive meets its own
      // first copy here and falls under the same overwrite rule.
      if (dir.FileExists(item.Name, existing)) {
        bool replace = false;
        switch (Options.OverwriteMode) {
          case omPrompt: {
            std::string dest = FileName + "/" + dir[existing].Name;
            DoOnConfirmOverwrite(archiveFileName + "/" + item.Name, dest, replace);
            break;
          }
          case omAlways: replace = true; break;
          case omNever: break;
          // With equal times this test and the one below are both false, and the existing item
          // stays.
          case omIfNewer: replace = dir[existing].DosDateTime() < item.DosDateTime(); break;
          case omIfOlder: replace = dir[existing].DosDateTime() > item.DosDateTime(); break;
        }
        // A declined name is skipped; the other items still come.
        if (!replace) continue;
        dir.DeleteItem(existing);
      }
      item.Modified = true;
      item.Operation = poMerge;
      item.Stream = source;
      item.Tagged = false;
      dir.AppendItem(std::move(item));
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

// Self-extractors.

bool TQBBaseArchiver::FastFileAppend(TStream& out, TStream& in, const std::string& fileName) {
  // Neither stream's current position matters: writing starts at the end of out, and in is copied
  // whole from its first byte.
  out.Seek(0, soFromEnd);
  in.Seek(0, soFromBeginning);
  int64_t size = in.Size();
  // At least one byte is allocated even for an empty input; the loop then does not run, so the
  // division by size is not reached.
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<int64_t>(kAppendBlock, std::max<int64_t>(size, 1))));
  bool cancel = false;
  if (FProgressEnabled) {
    DoOnFileProgress(fileName, 0, poMakeSFX, ppStart, cancel);
    if (!cancel) DoOnOverallProgress(0, poMakeSFX, ppStart, cancel);
    if (cancel) return true;
  }
  int64_t done = 0;
  while (done < size) {
    int64_t want = std::min<int64_t>(kAppendBlock, size - done);
    int64_t got = in.Read(buffer.data(), want);
    // A short read or write gives false, which MakeSFX turns into an error.
    if (got != want) return false;
    if (out.Write(buffer.data(), got) != got) return false;
    done += got;
    if (FProgressEnabled) {
      // For an input of 4 MiB the first block reports 25 and the last one 100.
      double percent = static_cast<double>(done) * 100.0 / static_cast<double>(size);
      DoOnFileProgress(fileName, percent, poMakeSFX, ppProcess, cancel);
      if (!cancel) DoOnOverallProgress(percent, poMakeSFX, ppProcess, cancel);
      if (cancel) return true;
    }
  }
  if (FProgressEnabled) {
    DoOnFileProgress(fileName, 100, poMakeSFX, ppEnd, cancel);
    DoOnOverallProgress(100, poMakeSFX, ppEnd, cancel);
  }
  return true;
}

void TQBBaseArchiver::MakeSFX(const std::string& sfxFileName) {
  if (SFXStub.empty()) throw EQBException(QBNativeNoSFXStub, this);
  if (!::FileExists(SFXStub)) throw EQBException(QBNativeSFXStubNotFound, this, {SFXStub});
  if (FSpanningMode != smNone) throw EQBException(QBNativeSFXOfSpanned, this);
  // The bytes are copied as they stand in the file, so pending changes have to be in it first.
  if (InUpdate()) ForceUpdate();
  // The stream is declared before the manager that points to it, so it is destroyed after it.
  std::unique_ptr<TFileStream> ownArchive;
  std::unique_ptr<TQBDirManager> ownManager;
  TStream* archive = FCompressedStream;
  TQBDirManager* manager = dm_.get();
  // A closed archive is read through a stream and directory of its own, and this object stays
  // closed.
  if (!FActive) {
    ownArchive = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyNone);
    ownManager = std::make_unique<TQBDirManager>(ownArchive.get(), this, false);
    ownManager->LoadDir();
    archive = ownArchive.get();
    manager = ownManager.get();
  } else if (FCompressedStream->Size() == dm_->StubSize) {
    dm_->SaveDir(false);  // a new archive gets its end record first
  }
  if (manager->StubSize > 0) throw EQBException(QBNativeHasSFXStub, this);
  TFileStream stub(SFXStub, fmOpenRead | fmShareDenyNone);
  // Built beside its name and renamed into place once complete.
  std::string staging;
  int fd = os::CreateFileBeside(sfxFileName, staging);
  if (fd < 0) throw EQBException(QBNativeCannotCreateOutput, this, {sfxFileName});
  struct stat st;
  // The result takes the stub's permission bits, so a stub with mode 0755 gives a file that can be
  // run; the mask drops the setuid, setgid and sticky bits.
  if (::stat(SFXStub.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 0777);
  ::close(fd);
  try {
    TFileStream out(staging, fmOpenReadWrite | fmShareExclusive);
    bool enabled = FProgressEnabled;
    FProgressEnabled = false;
    bool ok = FastFileAppend(out, stub, SFXStub);
    FProgressEnabled = true;
    FProgressCancel = false;
    ok = ok && FastFileAppend(out, *archive, FileName);
    FProgressEnabled = enabled;
    if (!ok) throw EQBException(QBNativeMakeSFX, this);
    // Reading the directory finds the stub and moves every offset past it;
    // writing it again records that.
    TQBDirManager sfx(&out, this, false);
    sfx.LoadDir();
    sfx.SaveDir(false);
    // The contents are flushed before the rename, so that the final name does not point at
    // unwritten data after a crash.
    out.Handle().Sync();
    out.Handle().Close();
  } catch (...) {
    os::UnlinkPath(staging);
    throw;
  }
  if (int error = os::RenamePath(staging, sfxFileName)) {
    os::UnlinkPath(staging);
    throw EInOutError("Cannot replace \"" + sfxFileName + "\": " + os::ErrorText(error), error);
  }
  // The rename is a change to the folder and needs its own flush. If that fails, the error is
  // raised but the new file is already in place.
  if (int error = os::SyncFolderOf(sfxFileName, sfxFileName))
    throw EInOutError("Cannot flush the folder of \"" + sfxFileName + "\": " + os::ErrorText(error), error);
}
