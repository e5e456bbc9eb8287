// Update transactions and the commit.
//
// The commit rewrites the archive from the first changed item on: items in
// directory order, new and updated ones compressed from their sources,
// unchanged ones copied, then a new directory. Where the bytes go depends on
// the archive:
//   - an archive created in this session (its staging file), an archive in
//     memory and a caller's stream are changed in place: the old tail from
//     the first changed item on is backed up (in memory when small, else in
//     a temporary file), the stream is cut there and written again; a
//     failure cuts it again and copies the backup back, byte for byte;
//   - an existing archive file is written anew beside FileName: the
//     unchanged prefix is copied, the tail written, the file synced and
//     renamed over FileName, and the folder synced. A failure deletes the
//     new file; the old one was never touched.
// Once the directory is written the commit stands: moved sources are
// deleted afterwards, and a source that cannot be deleted is reported per
// file without undoing the commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Paths.h"
#include "zip/QBAESCrypt.h"
#include "zip/QBConst.h"
#include "zip/QBDirManager.h"
#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"

using namespace zip;

namespace {

constexpr int64_t kCopyBlock = 1048576;
// Old tails up to this size are backed up in memory.
constexpr int64_t kMemoryBackupLimit = 16 * 1048576;

// Copies `count` bytes from `from` at `fromPos` to `to` at its position.
// False when `from` ends early. Between two files the kernel copies.
bool CopyRange(TStream& from, int64_t fromPos, TStream& to, int64_t count, TQBBaseArchiver& arc) {
  auto* fromFile = dynamic_cast<TFileStream*>(&from);
  auto* toFile = dynamic_cast<TFileStream*>(&to);
  if (fromFile && toFile && count > 0) {
    int64_t at = to.Position(), copied = 0;
    int error = os::CopyFileRange(fromFile->Handle().Descriptor(), fromPos, toFile->Handle().Descriptor(), at, count,
                                  copied, toFile->FileName());
    if (error == 0) {
      to.Seek(at + copied, soFromBeginning);
      return copied == count;
    }
    if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP && error != EBADF)
      throw EQBException(QBNativeWriteToStream, &arc);
    to.Seek(at, soFromBeginning);
  }
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min(kCopyBlock, std::max<int64_t>(count, 1))));
  from.Seek(fromPos, soFromBeginning);
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
    int64_t got = 0;
    while (got < n) {
      int64_t r = from.Read(buffer.data() + got, n - got);
      if (r <= 0) return false;
      got += r;
    }
    arc.WriteBufferToStream(to, buffer.data(), n);
    count -= n;
  }
  return true;
}

// The bytes a local header stores for the item's name; flag bit 11 tells
// that they are UTF-8.
std::string StoredName(TDirItem& item) {
  std::string stored;
  if (PatchFileNameForWrite(item.Name, stored))
    item.CentralDir.genPurposeFlag |= 0x0800;
  else
    item.CentralDir.genPurposeFlag &= static_cast<uint16_t>(~0x0800);
  if (stored.size() > 0xFFFF) stored.resize(0xFFFF);
  return stored;
}

}  // namespace

// The state of one commit.
struct TQBCommit {
  int first = 0;               // first changed index
  int64_t backupOffset = 0;    // where the rewrite starts
  bool replaceFile = false;    // an existing archive: written anew beside it
  TStream* out = nullptr;      // receives the items and the directory
  std::unique_ptr<TFileStream> newFile;
  std::string newFileName;
  TStream* old = nullptr;      // holds the old items
  int64_t oldBase = 0;         // archive offset of old's first byte
  std::unique_ptr<TStream> backup;
  std::string backupFileName;
  bool truncated = false;      // in place: the archive was cut at backupOffset
  bool published = false;      // the new file replaced the archive
  TQBAction action = fxaIgnore;
  bool cancelled = false;
  // Old items by name (exact), in directory order, and how many of each
  // name were taken: names may repeat in archives made elsewhere.
  std::unordered_map<std::string, std::pair<std::vector<int>, std::size_t>> oldIndex;
  // The manager's end records as they were.
  TQBZipCentralDirEnd end;
  TQBZip64CentralDirEnd zip64End;
  TQBZip64CentralDirEndLocator zip64Locator;
  int64_t centralDirOffset = 0;
  bool zip64 = false;

  ~TQBCommit() {
    backup.reset();
    if (!backupFileName.empty()) os::UnlinkPath(backupFileName);
    if (newFile) {
      newFile.reset();
      os::UnlinkPath(newFileName);
    }
  }

  // The old item an item of the new directory comes from: -1 when none.
  int TakeOld(const TDirItem& item) {
    const std::string& key = item.Modified && item.Operation == poRename ? item.OldName.str() : item.Name;
    auto it = oldIndex.find(key);
    if (it == oldIndex.end() || it->second.second >= it->second.first.size()) return -1;
    return it->second.first[it->second.second++];
  }
};

int TQBBaseArchiver::ShareModeToInt(TQBFileShareMode mode) {
  switch (mode) {
    case smShareCompat: return 0;
    case smShareExclusive: return 16;
    case smShareDenyWrite: return 32;
    case smShareDenyRead: return 48;
    case smShareDenyNone: return 64;
  }
  return 64;
}

std::string TQBBaseArchiver::GetTempFileName() {
  std::string folder = TempDir;
  if (folder.empty()) {
    const char* env = std::getenv("TMPDIR");
    folder = env && *env ? env : "/tmp";
  }
  std::string pattern = IncludeTrailingPathDelimiter(folder) + "FCXXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw EQBException(QBNativeCannotCreateStaging, this, {pattern});
  ::close(fd);
  return pattern;
}

void TQBBaseArchiver::BeginUpdate() {
  if (FSpanningMode != smNone && FUpdated) throw EQBException(QBNativeSpanningSecondTransaction, nullptr);
  if (FUpdateCount == 0) {
    if (!FActive) OpenArchive();
    if ((FileOpenMode & 0xFF03) == 0 && !IsCustomStream) throw EQBException(QBNativeReadOnlyArchive, this);
    TQBDirArray& dir = dm_->CDir;
    for (int i = 0; i < dir.Count(); ++i) dir[i].Modified = false;
    dm_->RBCDir.Assign(dir);
    rbComment_ = dm_->ArchiveComment;
  }
  ++FUpdateCount;
}

void TQBBaseArchiver::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (FUpdateCount > 1) {
    --FUpdateCount;
    return;
  }
  FUpdated = true;
  ForceUpdate();
}

void TQBBaseArchiver::CancelUpdate() {
  // Nothing of a dropped transaction stays: the next commit or the close
  // would otherwise write entries for data that was never written.
  if (FUpdateCount > 0 && dm_) {
    dm_->CDir.Assign(dm_->RBCDir);
    dm_->ArchiveComment = rbComment_;
  }
  FUpdateCount = 0;
}

void TQBBaseArchiver::ForceUpdate() {
  if (FUpdateCount == 0) return;
  FUpdateCount = 0;
  CommitChanges();
}

void TQBBaseArchiver::CommitChanges() {
  TQBDirArray& dir = dm_->CDir;
  TQBDirArray& old = dm_->RBCDir;
  FProcessedFileNo = 0;
  FProcessedFileCount = 0;
  FProcessedFilesTotalSize = 0;
  FProcessedFilesSize = 0;
  FProgressCancel = false;
  FProgressEnabled = true;
  int firstModified = -1;
  for (int i = 0; i < dir.Count(); ++i)
    if (dir[i].Modified) {
      FProcessedFilesTotalSize = AddSizes(FProcessedFilesTotalSize, dir[i].UncompressedSize());
      ++FProcessedFileCount;
      if (firstModified < 0) firstModified = i;
    }
  TQBCommit commit;
  int common = std::min(old.Count(), dir.Count());
  commit.first = common;
  for (int i = 0; i < common; ++i)
    if (dir[i].Modified || dir[i].Name != old[i].Name) {
      commit.first = i;
      break;
    }
  // Nothing changed: the archive stays as it is.
  if (commit.first == common && dir.Count() == old.Count() && dm_->ArchiveComment == rbComment_ &&
      FCompressedStream->Size() > dm_->StubSize) {
    FProgressEnabled = false;
    return;
  }
  // Our writer lays items out in directory order; an archive made elsewhere
  // may not. Then everything is rewritten, so no item below the cut is lost.
  for (int i = 1; i < old.Count(); ++i)
    if (old[i].LocalHeaderOffset() < old[i - 1].LocalHeaderOffset()) {
      commit.first = 0;
      break;
    }
  TQBProcessOperation operation = firstModified >= 0 ? dir[firstModified].Operation : poDelete;
  bool cancel = false;
  DoOnOverallProgress(0, operation, ppStart, cancel);
  if (cancel) {
    // A cancel at the start drops the transaction like any other.
    dir.Assign(old);
    dm_->ArchiveComment = rbComment_;
    FProgressEnabled = false;
    return;
  }

  TStream& archive = *FCompressedStream;
  int64_t archiveSize = archive.Size();
  if (commit.first < old.Count()) {
    commit.backupOffset = old[commit.first].LocalHeaderOffset();
    for (int i = commit.first + 1; i < old.Count(); ++i)
      commit.backupOffset = std::min(commit.backupOffset, old[i].LocalHeaderOffset());
  } else if (old.Count() > 0) {
    commit.backupOffset = dm_->CentralDirOffset;
  } else {
    commit.backupOffset = dm_->StubSize;
  }
  commit.backupOffset = std::clamp<int64_t>(commit.backupOffset, 0, archiveSize);
  if (commit.first < old.Count()) {
    commit.oldIndex.reserve(static_cast<std::size_t>(old.Count()));
    for (int i = 0; i < old.Count(); ++i) commit.oldIndex[old[i].Name].first.push_back(i);
    for (int i = 0; i < commit.first; ++i) commit.TakeOld(dir[i]);
  }
  commit.end = dm_->CentralDirEnd;
  commit.zip64End = dm_->Zip64CentralDirEnd;
  commit.zip64Locator = dm_->Zip64CentralDirEndLocator;
  commit.centralDirOffset = dm_->CentralDirOffset;
  commit.zip64 = dm_->FZip64;
  commit.replaceFile = !FInMemory && !IsCustomStream && stagingFile_.empty();

  try {
    if (commit.replaceFile) {
      int fd = os::CreateFileBeside(FileName, commit.newFileName);
      if (fd < 0) throw EQBException(QBNativeCannotCreateOutput, this, {FileName});
      // The new archive keeps the old one's permissions.
      struct stat st;
      if (::stat(FileName.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
      ::close(fd);
      ownStaging_ = commit.newFileName;
      commit.newFile = std::make_unique<TFileStream>(commit.newFileName, fmOpenReadWrite | fmShareExclusive);
      commit.out = commit.newFile.get();
      if (!CopyRange(archive, 0, *commit.out, commit.backupOffset, *this))
        throw EQBException(QBNativeArchiveUnreadable, this);
      commit.old = &archive;
      commit.oldBase = 0;
    } else {
      // In place: back up the old tail, then cut the archive there.
      int64_t tail = archiveSize - commit.backupOffset;
      if (tail > kMemoryBackupLimit) {
        commit.backupFileName = GetTempFileName();
        commit.backup = std::make_unique<TFileStream>(commit.backupFileName, fmOpenReadWrite | fmShareExclusive);
      } else {
        commit.backup = std::make_unique<TMemoryStream>();
      }
      if (!CopyRange(archive, commit.backupOffset, *commit.backup, tail, *this))
        throw EQBException(QBNativeArchiveUnreadable, this);
      commit.old = commit.backup.get();
      commit.oldBase = commit.backupOffset;
      commit.out = &archive;
      archive.SetSize(commit.backupOffset);
      commit.truncated = true;
    }
    commit.out->Seek(commit.backupOffset, soFromBeginning);
    FVolumeNumberInfo.SetFirstVolume(true);

    for (int i = commit.first; i < dir.Count() && !FProgressCancel && commit.action != fxaAbort;) {
      TDirItem& item = dir[i];
      bool fromSource = item.Modified && item.Operation != poRename && item.Operation != poChangeAttr &&
                        item.Operation != poChangeComment;
      if (item.Modified && item.Operation == poMerge) {
        // An item of another archive: its entry is copied as it stands.
        TDirItem source = item;
        CopyEntry(*commit.out, *item.Stream, source.LocalHeaderOffset(), source, item);
        ++FProcessedFileNo;
        ++i;
        continue;
      }
      int oldNo = commit.TakeOld(item);
      if (!fromSource) {
        if (oldNo < 0) throw EQBException(QBNativeCommitOldItemMissing, this);
        AddFromFileRest(commit, i, oldNo);
        ++FProcessedFileNo;
        ++i;
        continue;
      }
      int64_t start = commit.out->Position();
      bool result = AddFromNewSource(commit, i);
      while (!result && commit.action == fxaRetry && !FProgressCancel) {
        commit.action = fxaIgnore;
        commit.out->SetSize(start);
        commit.out->Seek(start, soFromBeginning);
        result = AddFromNewSource(commit, i);
      }
      if (commit.action == fxaAbort || FProgressCancel) break;
      if (result) {
        ++FProcessedFileNo;
        ++i;
        continue;
      }
      // The source failed and was passed over: what was written of it goes;
      // a new name leaves the directory, a replaced item keeps its old data
      // (and a moved source stays where it is).
      commit.out->SetSize(start);
      commit.out->Seek(start, soFromBeginning);
      if (oldNo < 0) {
        dir.DeleteItem(i);
        continue;
      }
      dir.SetItem(i, old[oldNo]);
      dir[i].Modified = false;
      AddFromFileRest(commit, i, oldNo);
      ++i;
    }
    if (FProgressCancel || commit.action == fxaAbort) {
      RollBack(commit);
      FProgressEnabled = false;
      return;
    }
    dm_->SaveDir(true, commit.out);
    if (commit.replaceFile) {
      PublishReplacement(commit);
    } else if (Options.FlushBuffers && stagingFile_.empty()) {
      // A staging file is synced when it is published; a caller's file now.
      if (auto* file = dynamic_cast<TFileStream*>(FCompressedStream)) file->Handle().Sync();
    }
  } catch (...) {
    // Once the new file is in place the commit stands, whatever failed after.
    if (!commit.published) RollBack(commit);
    FProgressEnabled = false;
    throw;
  }
  // The commit stands from here on.
  ownStaging_.clear();
  for (int i = 0; i < dir.Count(); ++i) dir[i].Stream.reset();
  DeleteMovedSources();
  if (!FProgressCancel) DoOnOverallProgress(100, operation, ppEnd, cancel);
  FProgressEnabled = false;
}

void TQBBaseArchiver::PublishReplacement(TQBCommit& commit) {
  // Durable before it is visible: the new file is synced, renamed over the
  // archive, and the folder synced.
  commit.newFile->Handle().Sync();
  commit.newFile->Handle().Close();
  commit.newFile.reset();
  if (int error = os::RenamePath(commit.newFileName, FileName)) {
    os::UnlinkPath(commit.newFileName);
    throw EInOutError("Cannot replace \"" + FileName + "\": " + os::ErrorText(error), error);
  }
  // The old file is gone: from here on nothing rolls back.
  commit.published = true;
  commit.newFileName.clear();
  ownStaging_.clear();
  ownedStream_.reset();
  FCompressedStream = nullptr;
  dm_->FCompressedStream = nullptr;
  try {
    ownedStream_ = std::make_unique<TFileStream>(FileName, FileOpenMode);
  } catch (...) {
    ReleaseArchive();
    throw;
  }
  FCompressedStream = ownedStream_.get();
  dm_->FCompressedStream = FCompressedStream;
  if (int error = os::SyncFolderOf(FileName, FileName))
    throw EInOutError("Cannot flush the folder of \"" + FileName + "\": " + os::ErrorText(error), error);
}

void TQBBaseArchiver::RollBack(TQBCommit& commit) {
  dm_->CDir.Assign(dm_->RBCDir);
  dm_->ArchiveComment = rbComment_;
  dm_->CentralDirEnd = commit.end;
  dm_->Zip64CentralDirEnd = commit.zip64End;
  dm_->Zip64CentralDirEndLocator = commit.zip64Locator;
  dm_->CentralDirOffset = commit.centralDirOffset;
  dm_->FZip64 = commit.zip64;
  dm_->FCompressedStream = FCompressedStream;
  ownStaging_.clear();
  if (commit.replaceFile || !FCompressedStream) return;  // the new file goes with `commit`
  if (!commit.truncated) return;
  // The archive gets its old tail back, byte for byte.
  FCompressedStream->SetSize(commit.backupOffset);
  FCompressedStream->Seek(commit.backupOffset, soFromBeginning);
  CopyRange(*commit.backup, 0, *FCompressedStream, commit.backup->Size(), *this);
}

bool TQBBaseArchiver::AddFromNewSource(TQBCommit& commit, int itemNo) {
  TDirItem& item = dm_->CDir[itemNo];
  SetCompMethod();
  bool fromFile = item.Operation == poAdd || item.Operation == poMove;
  std::string progressName = fromFile && !item.SrcFileName.empty() ? item.SrcFileName : item.Name;
  bool cancel = false;
  DoOnFileProgress(progressName, 0, item.Operation, ppStart, cancel);
  if (cancel) {
    FProgressCancel = true;
    return false;
  }
  std::unique_ptr<TFileStream> file;
  TStream* source = nullptr;
  int64_t streamPosition = 0;
  auto release = [&] {
    file.reset();
    if (item.Stream && source == item.Stream.get()) item.Stream->Seek(streamPosition, soFromBeginning);
    source = nullptr;
  };
  try {
    std::string stored = StoredName(item);
    item.bHugeFile = false;
    item.Zip64ExtInfo = TQBZip64ExtendedInfo();
    if (item.Stream) {
      source = item.Stream.get();
      streamPosition = source->Position();
      source->Seek(item.Position, soFromBeginning);
    } else if (!item.IsFolder()) {
      if (item.SrcFileName.size() >= PATH_MAX)
        throw EQBException(QBNativeSourceNameTooLong, this, {item.SrcFileName.str()});
      try {
        file = std::make_unique<TFileStream>(item.SrcFileName,
                                             fmOpenRead | static_cast<uint16_t>(ShareModeToInt(Options.ShareMode)));
      } catch (const EInOutError&) {
        throw EQBException(QBNativeCannotOpenSource, this, {item.SrcFileName.str()});
      }
      source = file.get();
    }
    int64_t sourceSize = source ? source->Size() : 0;
    TStream& out = *commit.out;
    int64_t headerAt = out.Position();
    item.SetLocalHeaderOffset(headerAt);
    if (Zip64Mode == zmAlways && item.CentralDir.relOffsetLH != Zip64Marker32) {
      item.CentralDir.relOffsetLH = Zip64Marker32;
      item.Zip64ExtInfo->relOffsetLH = headerAt;
      item.bHugeFile = true;
    }
    if (sourceSize >= int64_t{Zip64Marker32} && Zip64Mode == zmDisabled) {
      release();
      throw EQBException(QBNativeZip64NotEnabled, this, {item.SrcFileName.empty() ? item.Name : item.SrcFileName});
    }
    // The Zip64 field is reserved in the local header whenever the sizes
    // could need it: stored or incompressible data grows a little under
    // deflate, so the bound is taken above the source's size.
    int64_t worstCompressed = sourceSize + sourceSize / 1024 + 4096;
    bool reserveZip64 = Zip64Mode == zmAlways || (Zip64Mode == zmAuto && worstCompressed >= int64_t{Zip64Marker32});
    std::vector<uint8_t> unicodeField;
    if (UnicodeFilenames) {
      TUnicodeExtendedInfo info;
      info.SetName(item.Name);
      std::vector<uint8_t> data = info.Save();
      unicodeField.resize(4);
      PutLE16(unicodeField.data(), UnicodeExtraFieldHeaderID);
      PutLE16(unicodeField.data() + 2, static_cast<uint16_t>(data.size()));
      unicodeField.insert(unicodeField.end(), data.begin(), data.end());
      item.ExtraFields->erase(std::remove_if(item.ExtraFields->begin(), item.ExtraFields->end(),
                                            [](const TQBExtraFieldDataBlock& b) {
                                              return b.headerID == UnicodeExtraFieldHeaderID;
                                            }),
                             item.ExtraFields->end());
      item.ExtraFields->push_back({UnicodeExtraFieldHeaderID, std::move(data)});
    }
    // An AES item names its cipher and its payload's method in an extra
    // field of both headers (the central one from ExtraFields).
    std::vector<uint8_t> aesField;
    if (!item.Password.empty() && EncryptionMethod != caPkzipClassic && !item.IsFolder()) {
      TAESCryptoTransform aes(128 + 64 * (EncryptionMethod - caAES_128), 2,
                              sourceSize == 0 ? 0 : item.CompressionMethod);
      TQBExtraFieldDataBlock field = aes.GetExtraFieldData();
      aesField.resize(4);
      PutLE16(aesField.data(), field.headerID);
      PutLE16(aesField.data() + 2, static_cast<uint16_t>(field.data.size()));
      aesField.insert(aesField.end(), field.data.begin(), field.data.end());
    }
    uint16_t version = item.bHugeFile || reserveZip64 ? Zip64Version
                       : Options.OEMFileNames        ? ZipVersion
                                                     : ZipVersionNoOEM;
    item.CentralDir.versionMadeBy = item.CentralDir.extractVersion = version;
    TQBZipFileHeader header;
    header.signature = ZipFileHeaderSignature;
    header.versionNeeded = version;
    header.flags = item.CentralDir.genPurposeFlag;
    header.method = item.IsFolder() ? 0 : !aesField.empty() ? AesCompressionMethod : item.CompressionMethod;
    header.lastModTime = item.CentralDir.lastModTime;
    header.lastModDate = item.CentralDir.lastModDate;
    header.nameLength = static_cast<uint16_t>(stored.size());
    header.extraLength = static_cast<uint16_t>((reserveZip64 ? 20 : 0) + aesField.size() + unicodeField.size());
    header.unCompSize = reserveZip64 ? Zip64Marker32 : static_cast<uint32_t>(sourceSize);
    std::vector<uint8_t> head(TQBZipFileHeader::Size + stored.size() + header.extraLength, 0);
    header.Write(head.data());
    std::copy(stored.begin(), stored.end(), head.begin() + TQBZipFileHeader::Size);
    auto extraAt = head.begin() + static_cast<std::ptrdiff_t>(TQBZipFileHeader::Size + stored.size() + (reserveZip64 ? 20 : 0));
    extraAt = std::copy(aesField.begin(), aesField.end(), extraAt);
    std::copy(unicodeField.begin(), unicodeField.end(), extraAt);
    WriteBufferToStream(out, head.data(), static_cast<int64_t>(head.size()));

    if (item.IsFolder()) {
      item.CompressionMethod = 0;
      item.CentralDir.compMethod = 0;
      item.CentralDir.crc32 = 0;
      item.CentralDir.compSize = item.CentralDir.unCompSize = 0;
      if (Zip64Mode == zmAlways) {
        item.CentralDir.compSize = item.CentralDir.unCompSize = Zip64Marker32;
        item.bHugeFile = true;
      }
    } else {
      FProgress = 0;
      bool huge = item.bHugeFile;
      int64_t offset64 = std::as_const(item.Zip64ExtInfo)->relOffsetLH;
      if (!InternalCompressFile(*source, out, item)) {
        release();
        return false;
      }
      if (huge) {
        item.bHugeFile = true;
        item.Zip64ExtInfo->relOffsetLH = offset64;
      }
    }
    int64_t end = out.Position();
    if (!reserveZip64 && (item.CompressedSize() >= int64_t{Zip64Marker32} ||
                          item.UncompressedSize() >= int64_t{Zip64Marker32})) {
      // Without a reserved field the sizes cannot be recorded.
      release();
      throw EQBException(QBNativeZip64NotEnabled, this, {item.SrcFileName.empty() ? item.Name : item.SrcFileName});
    }
    header.method = item.CentralDir.compMethod;
    header.crc32 = item.CentralDir.crc32;
    header.compSize = reserveZip64 ? Zip64Marker32 : static_cast<uint32_t>(item.CompressedSize());
    header.unCompSize = reserveZip64 ? Zip64Marker32 : static_cast<uint32_t>(item.UncompressedSize());
    header.Write(head.data());
    if (reserveZip64) {
      uint8_t* z = head.data() + TQBZipFileHeader::Size + stored.size();
      PutLE16(z, Zip64ExtraFieldHeaderID);
      PutLE16(z + 2, 16);
      PutLE64(z + 4, static_cast<uint64_t>(item.UncompressedSize()));
      PutLE64(z + 12, static_cast<uint64_t>(item.CompressedSize()));
    }
    out.Seek(headerAt, soFromBeginning);
    WriteBufferToStream(out, head.data(), static_cast<int64_t>(head.size() - unicodeField.size()));
    out.Seek(end, soFromBeginning);
    release();
    DoOnFileProgress(progressName, 100, item.Operation, ppEnd, cancel);
    if (cancel) FProgressCancel = true;
    return true;
  } catch (const EQBException& e) {
    release();
    std::string name = item.Operation == poUpdate ? item.Name : (item.SrcFileName.empty() ? item.Name : item.SrcFileName);
    DoOnProcessFileFailure(name, item.Operation, e.NativeError(), e.ErrorCode(), e.Message(), commit.action);
    return false;
  } catch (...) {
    release();
    throw;
  }
}

void TQBBaseArchiver::AddFromFileRest(TQBCommit& commit, int itemNo, int oldNo) {
  const TDirItem& oldItem = dm_->RBCDir[oldNo];
  CopyEntry(*commit.out, *commit.old, oldItem.LocalHeaderOffset() - commit.oldBase, oldItem, dm_->CDir[itemNo]);
}

void TQBBaseArchiver::CopyEntry(TStream& out, TStream& from, int64_t at, const TDirItem& oldItem, TDirItem& item) {
  uint8_t raw[TQBZipFileHeader::Size];
  if (at < 0) throw EQBException(QBNativeArchiveUnreadable, this);
  from.Seek(at, soFromBeginning);
  if (from.Read(raw, sizeof raw) != static_cast<int64_t>(sizeof raw))
    throw EQBException(QBNativeArchiveUnreadable, this);
  TQBZipFileHeader header;
  header.Read(raw);
  if (header.signature != ZipFileHeaderSignature) throw EQBException(QBNativeArchiveUnreadable, this);
  int64_t compressed = oldItem.CompressedSize();
  int64_t dataAt = at + TQBZipFileHeader::Size + header.nameLength + header.extraLength;
  // Data that would pass the end of the archive is damage, not a copy.
  if (compressed < 0 || compressed > from.Size() - dataAt) throw EQBException(QBNativeArchiveUnreadable, this);
  // A data descriptor after the data belongs to the item.
  int64_t descriptor = 0;
  if (header.flags & 0x0008) {
    uint8_t sig[4] = {};
    from.Seek(dataAt + compressed, soFromBeginning);
    bool signed_ = from.Read(sig, 4) == 4 && GetLE32(sig) == ZipDataDescriptorSignature;
    descriptor = (signed_ ? 4 : 0) + 4 + (oldItem.bHugeFile ? 16 : 8);
  }
  int64_t position = out.Position();
  item.SetLocalHeaderOffset(position);
  if (oldItem.CentralDir.unCompSize == Zip64Marker32 && item.CentralDir.relOffsetLH != Zip64Marker32) {
    item.CentralDir.relOffsetLH = Zip64Marker32;
    item.Zip64ExtInfo->relOffsetLH = position;
    item.bHugeFile = true;
  }
  bool renamed = item.Modified && item.Operation == poRename;
  if (!renamed) {
    if (!CopyRange(from, at, out, AddSizes(dataAt - at + compressed, descriptor), *this))
      throw EQBException(QBNativeArchiveUnreadable, this);
    return;
  }
  std::string stored = StoredName(item);
  bool zip64 = header.unCompSize == Zip64Marker32;
  std::vector<uint8_t> extra;
  if (zip64) {
    extra.resize(20);
    PutLE16(extra.data(), Zip64ExtraFieldHeaderID);
    PutLE16(extra.data() + 2, 16);
    PutLE64(extra.data() + 4, static_cast<uint64_t>(oldItem.UncompressedSize()));
    PutLE64(extra.data() + 12, static_cast<uint64_t>(compressed));
  }
  for (const TQBExtraFieldDataBlock& block : *item.ExtraFields) {
    if (block.headerID == Zip64ExtraFieldHeaderID) continue;
    uint8_t h[4];
    PutLE16(h, block.headerID);
    PutLE16(h + 2, static_cast<uint16_t>(block.data.size()));
    extra.insert(extra.end(), h, h + 4);
    extra.insert(extra.end(), block.data.begin(), block.data.end());
  }
  if (extra.size() > 0xFFFF) extra.resize(0xFFFF);
  header.flags = static_cast<uint16_t>((header.flags & ~0x0800) | (item.CentralDir.genPurposeFlag & 0x0800));
  header.nameLength = static_cast<uint16_t>(stored.size());
  header.extraLength = static_cast<uint16_t>(extra.size());
  std::vector<uint8_t> head(TQBZipFileHeader::Size);
  header.Write(head.data());
  head.insert(head.end(), stored.begin(), stored.end());
  head.insert(head.end(), extra.begin(), extra.end());
  WriteBufferToStream(out, head.data(), static_cast<int64_t>(head.size()));
  if (!CopyRange(from, dataAt, out, AddSizes(compressed, descriptor), *this))
    throw EQBException(QBNativeArchiveUnreadable, this);
}

void TQBBaseArchiver::DeleteMovedSources() {
  // The commit stands: a source that cannot be deleted is reported and
  // stays, and the archive keeps its copy.
  TQBDirArray& dir = dm_->CDir;
  auto deleteWithRetry = [&](const TDirItem& item, const std::string& path, bool folder) {
    TQBAction action;
    do {
      action = fxaIgnore;
      try {
        if (folder) {
          if (!DelTreeIfNoFiles(path)) throw EQBException(QBNativeCannotDeleteMovedFolder, this, {path});
        } else if (!::DeleteFile(path)) {
          QBSetFileAttr(path, 0);
          if (!::DeleteFile(path) && ::FileExists(path))
            throw EQBException(QBNativeCannotDeleteMovedFile, this, {path});
        }
      } catch (const EQBException& e) {
        DoOnProcessFileFailure(path, item.Operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
      }
    } while (action == fxaRetry);
    return action != fxaAbort;
  };
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < dir.Count(); ++i) {
      const TDirItem& item = dir[i];
      if (!item.Modified || item.Operation != poMove || item.SrcFileName.empty()) continue;
      bool folder = (item.CentralDir.externalAttr & 0x10) != 0;
      if (folder != (pass == 1)) continue;
      // Files first, so a moved folder is empty when its turn comes.
      if (!deleteWithRetry(item, item.SrcFileName, folder)) return;
    }
}
