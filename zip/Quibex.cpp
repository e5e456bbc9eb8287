// The archiver component: settings, opening and closing, and searching the
// directory.
#include "zip/Quibex.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/Paths.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"

namespace {

// The lock is built on first use, which the language makes thread-safe. It is recursive, so a
// thread that already holds it can take it again when one locked operation calls another; each
// Lock needs its own Unlock.
std::recursive_mutex& UnitLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The low two bits of a mode hold the access: 34 & 3 is 2, writable; 64 & 3 is 0, read-only.
// fmCreate (0xFF00) has both bits clear, so it needs its own test.
bool Writable(uint16_t mode) { return mode == fmCreate || (mode & 3) != 0; }

}  // namespace

uint8_t InternalGetCompressionMode(TQBCompressionLevel level) {
  switch (level) {
    case clNone: return 0;
    case clFastest: return 1;
    case clNormal: return 6;
    case clMax: return 9;
  }
  // Reached only by a value outside the enumeration, which is treated as clFastest.
  return 1;
}

// Not an exact inverse of InternalGetCompressionMode: mode 5 gives clNormal, whose own mode is 6.
// SetCompressionMode therefore stores the mode itself beside the level.
TQBCompressionLevel InternalGetCompressionLevel(uint8_t mode) {
  if (mode == 0) return clNone;
  if (mode <= 3) return clFastest;
  if (mode <= 6) return clNormal;
  return clMax;
}

TQBBaseArchiver::TQBBaseArchiver(TComponent* owner) : TComponent(owner) {}

// CloseArchive may commit, write and rename, and any of these can throw; an exception must not
// leave a destructor, so it ends in the log. Derived parts are already gone here, so virtual calls
// reach this class's versions.
TQBBaseArchiver::~TQBBaseArchiver() {
  try {
    CloseArchive();
  } catch (const std::exception& e) {
    Log("closing the archive \"" + FileName + "\" failed: " + e.what());
  }
}

void TQBBaseArchiver::Log(const std::string& text) { std::fprintf(stderr, "kv58: %s\n", text.c_str()); }

void TQBBaseArchiver::Lock() { UnitLock().lock(); }
void TQBBaseArchiver::Unlock() { UnitLock().unlock(); }

void TQBBaseArchiver::SetCompressionLevel(TQBCompressionLevel value) {
  FCompressionLevel = value;
  FCompressionMode = InternalGetCompressionMode(value);
  // Must follow the new mode, because the override in TQuibex derives the method from
  // FCompressionMode: 0 gives method 0, any other mode 8.
  SetCompMethod();
}

void TQBBaseArchiver::SetCompressionMode(int value) {
  // The range is checked on the int, before narrowing: 256 cast to uint8_t would pass as 0. A
  // refused value changes no field.
  if (value < 0 || value > 9) throw EQBException(QBNativeInvalidCompressionMode, this);
  FCompressionMode = static_cast<uint8_t>(value);
  FCompressionLevel = InternalGetCompressionLevel(FCompressionMode);
  SetCompMethod();
}

std::string TQBBaseArchiver::CurrentVersion() const { return zip::CurrentVersionText(); }

void TQBBaseArchiver::SetSpanningMode(TQBSpanningMode value) {
  // CloseArchive chooses between volumes and a plain rename by this mode, so it must stay fixed
  // while an archive is open. Opening an existing archive replaces it with the detected mode.
  if (FActive) throw Exception("Cannot set spanning mode on open archive");
  FSpanningMode = value;
}

// On a closed archive this only sets the flag. On an open one it switches the storage: leaving
// memory writes the archive to FileName and reopens it from there, while entering memory closes
// the file and starts a new, empty memory archive.
void TQBBaseArchiver::SetInMemory(bool value) {
  if (value == FInMemory) return;
  if (!FActive) {
    FInMemory = value;
    return;
  }
  if (!value) {
    if (ExtractFileName(FileName).empty()) throw EQBException(QBNativeBlankNameLeavingMemory, this);
    // The memory archive, with its end record, becomes the file FileName.
    if (FCompressedStream->Size() == dm_->StubSize) dm_->SaveDir(false);
    std::string bytes(static_cast<std::size_t>(FCompressedStream->Size()), '\0');
    FCompressedStream->Seek(0, soFromBeginning);
    FCompressedStream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Saving comes before closing, since closing destroys the memory stream. If the save throws,
    // the archive is still open in memory and FInMemory is still true.
    os::SaveBytesToFileSafely(FileName, bytes);
    CloseArchive();
    FInMemory = false;
    OpenArchive();
  } else {
    CloseArchive();
    FInMemory = true;
    OpenArchive();
  }
}

int64_t TQBBaseArchiver::Size() {
  CheckInactive();
  return FCompressedStream->Size();
}

int TQBBaseArchiver::FileCount() {
  CheckInactive();
  int folders = 0;
  // Only the folder bit of the attributes decides here; the name is not looked at.
  for (int i = 0; i < dm_->CDir.Count(); ++i)
    if (dm_->CDir[i].CentralDir.externalAttr & 0x10) ++folders;
  return dm_->CDir.Count() - folders;
}

bool TQBBaseArchiver::Exists() const { return ::FileExists(FileName); }

void TQBBaseArchiver::SetActive(bool value) {
  if (value == FActive) return;
  if (value)
    OpenArchive();
  else
    CloseArchive();
}

// A closed archive reads as an empty comment instead of raising an error.
std::string TQBBaseArchiver::Comment() const { return FActive && dm_ ? dm_->ArchiveComment : std::string(); }

void TQBBaseArchiver::SetComment(const std::string& value) {
  CheckInactive();
  CheckModifySpanning();
  // Here the comment only changes in memory; inside a transaction the outermost EndUpdate writes
  // it.
  if (InUpdate() || FSpanningMode != smNone) {
    dm_->ArchiveComment = value;
    return;
  }
  // Outside a transaction the comment is one commit of its own.
  BeginUpdate();
  // Set after BeginUpdate, which remembers the old comment, so that CancelUpdate can bring it back
  // if the commit fails.
  dm_->ArchiveComment = value;
  try {
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

// Throws when no archive is open, the reverse of what the name suggests. Methods that use dm_ or
// FCompressedStream call it first, because both are null while closed.
void TQBBaseArchiver::CheckInactive() const {
  if (!FActive) throw EQBException(QBNativeArchiveNotOpen, this);
}

void TQBBaseArchiver::CheckInUpdate() const {
  if (FUpdateCount > 0) throw EQBException(QBNativeUpdateNotEnded, this);
}

// An archive on volumes can be filled only once: the check passes while the directory is empty or
// a transaction is already running, and throws when a new change would start on existing items.
void TQBBaseArchiver::CheckModifySpanning() const {
  if (FUpdateCount == 0 && FSpanningMode != smNone && dm_ && dm_->CDir.Count() > 0)
    throw EQBException(QBNativeSpanningModification, this);
}

bool TQBBaseArchiver::IsSFXArchive(const std::string& fileName) {
  // Judges by the name alone, without reading the file, and ignores case: "Setup.EXE" counts.
  return QBLowerCase(ExtractFileExt(fileName)).find(".exe") != std::string::npos;
}

void TQBBaseArchiver::OpenArchive() {
  if (!FInMemory && ExtractFileName(FileName).empty()) throw EQBException(QBNativeBlankNameInOpen, this);
  // A memory archive has no file to read back, so it starts empty each time.
  if (FInMemory || !::FileExists(FileName)) {
    OpenArchive(fmCreate);
    return;
  }
  try {
    OpenArchive(QBModeReadWrite);
  } catch (const EInOutError&) {
    OpenArchive(QBModeReadOnly);
  }
}

void TQBBaseArchiver::OpenArchive(uint16_t mode) {
  if (!FInMemory && ExtractFileName(FileName).empty()) throw EQBException(QBNativeBlankNameInOpenMode, this);
  if (mode != fmCreate) {
    // Without spanning a missing archive is an error wherever it lies; only
    // a spanned archive may live on a disk that is yet to be inserted.
    bool mayAppear = FSpanningMode == smSpanning && IsRemovableDrive(FileName);
    if (!FInMemory && !mayAppear && !::FileExists(FileName))
      throw EQBException(QBNativeArchiveNotFound, this, {FileName});
    if (FInMemory) throw EQBException(QBNativeInMemoryCreateOnly, this);
  }
  // The checks above run first, so a refused call leaves the current archive open. FileOpenMode
  // changes only after this, because closing reads the old mode to decide whether an end record
  // may be written.
  CloseArchive();
  IsCustomStream = false;
  FileOpenMode = mode;
  FUpdated = false;
  if (mode == fmCreate || FInMemory) {
    FVolumeNumberInfo.Init();
    if (FInMemory) {
      ownedStream_ = std::make_unique<TMemoryStream>();
    } else {
      std::string staging;
      if (FSpanningMode != smNone) {
        // Volumes are laid out from a whole archive at close; it must not
        // take the room of the first disk.
        staging = GetTempFileName();
      } else {
        // Creating the file reserves a name in FileName's own folder, so the later rename stays
        // within one file system. The descriptor is closed at once and the stream reopens the file
        // by name.
        int fd = os::CreateFileBeside(FileName, staging);
        if (fd < 0) throw EQBException(QBNativeCannotCreateStaging, this, {FileName});
        ::close(fd);
      }
      stagingFile_ = staging;
      try {
        ownedStream_ = std::make_unique<TFileStream>(staging, fmOpenReadWrite | fmShareExclusive);
      } catch (...) {
        os::UnlinkPath(staging);
        stagingFile_.clear();
        throw;
      }
      VolumeFileName = FileName;
    }
    FCompressedStream = ownedStream_.get();
    dm_ = std::make_unique<TQBDirManager>(FCompressedStream, this, true);
    FVolumeNumberInfo.SetFirstVolume(true);
    // Set before DoAfterOpen, so that an AfterOpen handler can already use the archive.
    FActive = true;
    DoAfterOpen();
    return;
  }
  OpenExisting();
}

// The end record lies at the end of the last volume, so that volume is opened first; its record
// then tells whether there are others, and only then is the directory loaded. FActive stays false
// until all of this succeeds, so each failure path releases without writing.
void TQBBaseArchiver::OpenExisting() {
  FSpanningMode = smNone;
  FVolumeNumberInfo.Init();
  bool openCorrupted = OpenCorruptedArchives;
  // The setting is off while the end record is sought and the volumes are classified. It is the
  // caller's own field and LoadDir runs after it is back, so both the failure and the success path
  // must restore it.
  OpenCorruptedArchives = false;
  bool endFound = false;
  try {
    TQBVolumeNumberInfo last;
    last.SetLastVolume(true);
    OpenVolume(last);
    dm_ = std::make_unique<TQBDirManager>(FCompressedStream, this, false);
    endFound = dm_->HasCentralDirEnd();
    DetectSpanning();
    if (FSpanningMode != smNone) {
      // Disk numbers count from 0, so the end record of a three-volume archive says 2, which is
      // both the last volume and the one now open.
      FVolumeNumberInfo.SetLastVolumeNumber(dm_->CentralDirEnd.diskNumber);
      FVolumeNumberInfo.SetVolumeNumber(dm_->CentralDirEnd.diskNumber);
    }
  } catch (...) {
    OpenCorruptedArchives = openCorrupted;
    ReleaseArchive();
    throw;
  }
  OpenCorruptedArchives = openCorrupted;
  // Without an end record the open goes on only when damaged archives are allowed; LoadDir then
  // has to find the items itself.
  if (!endFound && !OpenCorruptedArchives) {
    ReleaseArchive();
    throw EQBException(QBNativeArchiveUnreadable, this);
  }
  try {
    dm_->LoadDir();
  } catch (...) {
    ReleaseArchive();
    throw;
  }
  if (FSpanningMode == smNone) {
    FVolumeNumberInfo.SetLastVolumeNumber(0);
    FVolumeNumberInfo.SetFirstVolume(true);
  }
  // Comes before DoAfterOpen, so that a handler can already ask DirectoryRebuilt().
  NoteLoadedDirectory();
  FActive = true;
  DoAfterOpen();
}

std::string TQBBaseArchiver::LogName() const { return IsCustomStream ? std::string("(stream)") : FileName; }

void TQBBaseArchiver::NoteLoadedDirectory() {
  FDirectoryRebuilt = dm_->Rebuilt;
  FRebuiltEntryCount = dm_->Rebuilt ? dm_->CDir.Count() : 0;
  FDeclaredEntryCount = dm_->DeclaredEntryCount;
  if (!FDirectoryRebuilt) return;
  std::string declared = FDeclaredEntryCount < 0 ? std::string("no end record")
                                                 : "declared by the end record: " + std::to_string(FDeclaredEntryCount);
  Log("the directory of the archive \"" + LogName() +
      "\" was rebuilt from its local headers; items found: " + std::to_string(FRebuiltEntryCount) + ", " + declared);
}

void TQBBaseArchiver::OpenArchive(TStream& stream, bool create) {
  if (FSpanningMode != smNone) throw EQBException(QBNativeSpanningCustomStream, this);
  CloseArchive();
  IsCustomStream = true;
  FCompressedStream = &stream;
  FileOpenMode = create ? fmCreate : QBModeReadWrite;
  FUpdated = false;
  try {
    dm_ = std::make_unique<TQBDirManager>(&stream, this, create, true);
    if (create) {
      // Whatever the caller's stream held is dropped, and the end record is written at once, so
      // the stream is a valid empty archive from the start.
      stream.SetSize(0);
      dm_->SaveDir(true);
    } else {
      dm_->LoadDir();
      NoteLoadedDirectory();
    }
  } catch (...) {
    ReleaseArchive();
    throw;
  }
  FActive = true;
  DoAfterOpen();
}

// Commits, publishes and releases in that order. A failure does not stop the later steps: the
// first error is kept and raised only after the release, so the archive is closed either way.
void TQBBaseArchiver::CloseArchive() {
  if (!FActive) {
    // Clears what a failed open may have left behind, such as a staging file.
    ReleaseArchive();
    return;
  }
  std::exception_ptr error;
  try {
    // A transaction left open is committed.
    if (FUpdateCount > 0) ForceUpdate();
  } catch (...) {
    error = std::current_exception();
    // A count left above 0 would make the next archive opened look as if it were inside a
    // transaction.
    FUpdateCount = 0;
  }
  try {
    // A new archive, or one that holds nothing but its stub, gets its end
    // record; a created file is then published under its name.
    if (Writable(FileOpenMode) && FCompressedStream->Size() == dm_->StubSize) dm_->SaveDir(false);
    if (!stagingFile_.empty()) PublishCreatedArchive();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  ReleaseArchive();
  if (error) std::rethrow_exception(error);
}

void TQBBaseArchiver::DiscardArchive() {
  // The transaction is dropped while the directory still exists; ReleaseArchive then destroys it
  // and removes the staging file.
  CancelUpdate();
  ReleaseArchive();
}

void TQBBaseArchiver::PublishCreatedArchive() {
  if (FSpanningMode != smNone) {
    // The staging file is laid out on the volumes and then goes.
    WriteVolumes();
    return;
  }
  // The cast holds because a staging file is set only where ownedStream_ is made a TFileStream.
  auto* file = static_cast<TFileStream*>(ownedStream_.get());
  // The data is flushed before the rename, so a crash cannot leave FileName pointing at a file
  // whose contents never reached the disk.
  if (Options.FlushBuffers) file->Handle().Sync();
  file->Handle().Close();
  ownedStream_.reset();
  FCompressedStream = nullptr;
  if (int error = os::RenamePath(stagingFile_, FileName))
    throw EInOutError("Cannot replace \"" + FileName + "\": " + os::ErrorText(error), error);
  // Cleared only once the rename has succeeded. Until then ReleaseArchive still removes the
  // staging file, and FileName keeps its old contents.
  stagingFile_.clear();
  // The rename itself lasts through a crash only once the folder is flushed. If this fails the new
  // archive already stands under FileName.
  if (int error = os::SyncFolderOf(FileName, FileName))
    throw EInOutError("Cannot flush the folder of \"" + FileName + "\": " + os::ErrorText(error), error);
}

// Can run in any state and more than once. The directory manager goes before the stream it works
// on, and a caller's stream is only forgotten, not freed.
void TQBBaseArchiver::ReleaseArchive() {
  FActive = false;
  FDirectoryRebuilt = false;
  FRebuiltEntryCount = 0;
  FDeclaredEntryCount = -1;
  dm_.reset();
  ownedStream_.reset();
  FCompressedStream = nullptr;
  IsCustomStream = false;
  if (!stagingFile_.empty()) {
    os::UnlinkPath(stagingFile_);
    stagingFile_.clear();
  }
}

// Searching.

bool TQBBaseArchiver::FindFirst(TQBArchiveItem& f) {
  CheckInactive();
  f.Handle = TInternalSearchRec();
  // The search takes its masks from FileMasks and ExclusionMasks instead of from the record.
  f.Handle.UseProperties = true;
  f.Handle.FFindAttr = Options.SearchAttr;
  return InternalFind(f);
}

bool TQBBaseArchiver::FindFirst(const std::string& fileMask, TQBArchiveItem& f, int searchAttr,
                                const std::string& exclusionMask) {
  CheckInactive();
  f.Handle = TInternalSearchRec();
  std::string mask = fileMask;
  for (char& c : mask)
    if (c == '\\') c = '/';
  f.Handle.CFindMask = mask;
  f.Handle.ExclusionMask = exclusionMask;
  f.Handle.FWildCards = mask.find_first_of("*?") != std::string::npos;
  f.Handle.FFindAttr = searchAttr;
  return InternalFind(f);
}

bool TQBBaseArchiver::FindNext(TQBArchiveItem& f) {
  CheckInactive();
  // ItemNo holds the last hit, so the search resumes one past it. Changing the directory between
  // calls shifts what that number means.
  ++f.Handle.ItemNo;
  return InternalFind(f);
}

namespace {

// One name against one mask: "*.*" is "*"; a mask ending in "." wants a
// name without extension.
bool IsInternalFileMatchMask(std::string name, std::string mask) {
  // An empty mask matches nothing, so an empty exclusion mask excludes nothing.
  if (mask.empty()) return false;
  std::size_t star = mask.find("*.*");
  // Turning "*.*" into "*" lets it match names without a dot, such as "readme".
  if (star != std::string::npos) mask.replace(star, 3, "*");
  bool noExtension = false;
  if (!mask.empty() && mask.back() == '.') {
    // "*." becomes "*" plus the demand for no extension: "readme" passes, "a.txt" does not.
    mask.pop_back();
    noExtension = true;
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (!IsStrMatchPattern(name, mask, true)) return false;
  if (!noExtension) return true;
  std::string ext = ExtractFileExt(name);
  return ext.empty() || ext == ".";
}

bool CheckAttributesMatch(uint32_t fileAttr, int searchAttr) {
  // An item is refused when it has one of the 0x1E bits that the search did not ask for. A folder
  // (0x10) fails a search for 0x20 and passes one for 0x30; the bits 0x01 and 0x20 never refuse an
  // item.
  return (fileAttr & 0x1E & ~static_cast<uint32_t>(searchAttr)) == 0;
}

// Without this a folder stored as "docs/" would have an empty file name part.
std::string WithoutTrailingSlash(const std::string& name) {
  return !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
}

}  // namespace

bool TQBBaseArchiver::IsItemMatches(const TDirItem& item, const TQBArchiveItem& f) const {
  if (f.Handle.UseProperties) {
    bool any = false;
    for (int i = 0; i < FileMasks.Count() && !any; ++i) any = IsInternalFileMatchMask(item.Name, FileMasks.Strings(i));
    if (!any) return false;
    for (int i = 0; i < ExclusionMasks.Count(); ++i)
      if (IsInternalFileMatchMask(item.Name, ExclusionMasks.Strings(i))) return false;
    return true;
  }
  std::string name = WithoutTrailingSlash(item.Name);
  // The mask may fit the whole stored name or just its last part, so "a.txt" also finds
  // "src/a.txt". The exclusion mask below is held against the whole name only.
  if (!IsInternalFileMatchMask(name, f.Handle.CFindMask) &&
      !IsInternalFileMatchMask(ExtractFileName(name), f.Handle.CFindMask))
    return false;
  return !IsInternalFileMatchMask(name, f.Handle.ExclusionMask);
}

bool TQBBaseArchiver::InternalFind(TQBArchiveItem& f) {
  TQBDirArray& dir = dm_->CDir;
  int found = -1;
  if (f.Handle.UseProperties || f.Handle.FWildCards || Options.Recurse) {
    std::string maskFolder = QBLowerCase(ExtractFilePath(f.Handle.CFindMask));
    for (int i = std::max(f.Handle.ItemNo, 0); i < dir.Count() && found < 0; ++i) {
      const TDirItem& item = dir[i];
      if (!Options.Recurse && QBLowerCase(ExtractFilePath(WithoutTrailingSlash(item.Name))) != maskFolder) continue;
      if (IsItemMatches(item, f) && CheckAttributesMatch(item.CentralDir.externalAttr, f.Handle.FFindAttr)) found = i;
    }
  } else {
    int no = -1;
    // A plain name is looked up directly. FindNext then asks from one past the hit, so the same
    // item is not returned twice.
    if (dir.FileExists(f.Handle.CFindMask, no) && no >= f.Handle.ItemNo) found = no;
  }
  if (found < 0) return false;
  const TDirItem& item = dir[found];
  f.Handle.ItemNo = found;
  std::string name = WithoutTrailingSlash(item.Name);
  f.FileName = ExtractFileName(name);
  f.StoredPath = WithoutTrailingSlash(ExtractFilePath(name));
  f.CompressedSize = item.CompressedSize();
  f.UncompressedSize = item.UncompressedSize();
  // The share saved, in percent: 1000 bytes packed to 250 give 75. An empty item counts as 100,
  // which avoids dividing by zero, and an item that grew, say from 100 to 112, gives -12 and is
  // raised to 0.
  f.CompressionRate = f.UncompressedSize > 0
                          ? (1.0 - static_cast<double>(f.CompressedSize) / static_cast<double>(f.UncompressedSize)) * 100
                          : 100;
  if (f.CompressionRate < 0) f.CompressionRate = 0;
  f.Encrypted = item.CentralDir.genPurposeFlag & 1;
  f.LastModFileDate = item.CentralDir.lastModDate;
  f.LastModFileTime = item.CentralDir.lastModTime;
  // The same 32 bits read as signed: 0xFFFFFFFF becomes -1.
  f.CRC = static_cast<int32_t>(item.CentralDir.crc32);
  f.ExternalFileAttributes = item.CentralDir.externalAttr;
  f.Comment = item.Comment;
  return true;
}

TQuibex::TQuibex(TComponent* owner) : TQBBaseArchiver(owner) {
  isZIPFormat = true;
  Zip64Mode = zmDisabled;
  // The base constructor leaves the method at 0xFFFF. In this body the override runs, and the
  // default mode 1 gives method 8.
  SetCompMethod();
}
