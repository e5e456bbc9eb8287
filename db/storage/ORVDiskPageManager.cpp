#include "db/storage/ORVDiskPageManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "db/core/ORVCompression.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVAddedPagesFile.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskJournal.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/os/FileGathered.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

bool TryUsingTimeOut(int tryCount, int delayMS, const std::function<bool()>& function) {
  for (int i = 0; i < tryCount; ++i) {
    if (function()) return true;
    os::GetClock().Sleep(delayMS);
  }
  return false;
}

static bool CodeBuffer(bool encrypt, TORVCryptoAlgorithm algorithm, void* buffer, std::int64_t size,
                       const TORVPassword& password) {
  try {
    TORVPageCipher cipher({password.Password, algorithm});
    if (encrypt) cipher.Encrypt(buffer, size);
    else cipher.Decrypt(buffer, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ORVInternalEncryptBuffer(TORVCryptoAlgorithm algorithm, void* buffer, std::int64_t size,
                              const TORVPassword& password) {
  return CodeBuffer(true, algorithm, buffer, size, password);
}

bool ORVInternalDecryptBuffer(TORVCryptoAlgorithm algorithm, void* buffer, std::int64_t size,
                              const TORVPassword& password) {
  return CodeBuffer(false, algorithm, buffer, size, password);
}

TORVDiskPageManager::TORVDiskPageManager(std::int32_t cacheCapacity) : TORVPageManager(cacheCapacity) {
  InitHeaders();
}

TORVDiskPageManager::~TORVDiskPageManager() {
  try {
    if (IsOpened()) CloseDatabase();
  } catch (const std::exception&) {
  }
}

void TORVDiskPageManager::InitHeaders() {
  FDBHeader = TORVDBHeader::New();
  FCryptoHeader = TORVCryptoHeader();
  FLockedBytes = TORVLockedBytes();
}

void TORVDiskPageManager::SetOffsets(std::int64_t databaseOffset) {
  FOffsetToDBHeader = databaseOffset;
  FOffsetToCryptoHeader = databaseOffset + ORVDBHeaderSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + ORVCryptoHeaderSize;
  FOffsetToLastObjectID = FOffsetToLockedBytes + ORVLockedByteSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + ORVLastObjectIDSize;
}

void TORVDiskPageManager::CheckOpened(int errorCode) const {
  if (!FDatabaseFile.IsOpened()) throw EORVException(errorCode, "Error - database file is not opened.");
}

const TORVPageCipher& TORVDiskPageManager::Cipher(std::uint8_t algorithm) {
  if (algorithm >= FCiphers.size()) throw std::out_of_range("cipher pair");
  auto& slot = FCiphers[algorithm];
  if (!slot) slot = std::make_unique<TORVPageCipher>(
                 TORVPassword{FPassword.Password, static_cast<TORVCryptoAlgorithm>(algorithm)});
  return *slot;
}

bool TORVDiskPageManager::IsMapPage(std::int32_t pageNo) const {
  return FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsPagePfsOrEam(pageNo);
}

// ---- create, open, close

void TORVDiskPageManager::CreateAndOpenDatabase(const std::string& fileName, const TORVPassword& password,
                                                std::uint16_t pageCountInExtent, std::uint16_t pageSize) {
  if (IsOpened())
    throw EORVException(ORVErDatabaseFileUseInCreateAndOpenDatabase, "Error - database file %s is in use.", {fileName});
  if (pageSize <= ORVDiskPageHeaderSize + 16 || pageCountInExtent == 0)
    throw EORVException(ORVErInvalidDatabaseFormat, "Invalid database format");
  SetPageGeometry(pageSize, ORVDiskPageHeaderSize);
  FPassword = password;
  FCiphers = {};
  FDatabaseFile.CreateAndOpenFile(fileName);
  // A file made anew (or emptied) under an identity whose pages are kept.
  TORVFileIdentity created;
  if (ORVIdentifyFile(FDatabaseFile.Descriptor(), created)) ORVForgetKeptPages(created.Device, created.Inode);
  FKeepable = FSoleWriter = FPagesSuspect = false;
  FJournal = std::make_unique<TORVDiskJournal>(fileName);
  // A journal left by an older file of this name must never be rolled back
  // into the new one, nor its pages freed by a dead handle's list.
  FJournal->Remove();
  for (const TORVAddedPagesFile::TFound& list : TORVAddedPagesFile::FindAll(fileName))
    if (!list.Live) ::DeleteFile(list.FileName);
  FExclusive = false;
  FMultiUser = false;
  SetOffsets(0);
  InitHeaders();
  FDBHeader.Encrypted = password.Password.empty() ? 0 : 0xFF;
  FDBHeader.PageSize = pageSize;
  FDBHeader.PageCountInExtent = pageCountInExtent;
  if (!password.Password.empty()) {
    FCryptoHeader.CryptoAlgorithm = static_cast<std::uint8_t>(password.CryptoAlgorithm);
    for (auto& b : FCryptoHeader.ControlBlock) b = static_cast<std::uint8_t>(os::GetRandom().Next(255));
    FCryptoHeader.ControlBlockCRC = CRC32(0, FCryptoHeader.ControlBlock.data(), ORVControlBlockSize);
    if (!ORVInternalEncryptBuffer(password.CryptoAlgorithm, FCryptoHeader.ControlBlock.data(), ORVControlBlockSize,
                                  password))
      throw EORVException(ORVErCannotEncryptPasswordControlBlock, "Cannot encrypt the password control block");
  }
  SaveDBHeader();
  SaveCryptoHeader();
  SaveLockedBytes();
  InitObjectID();
  FDatabaseFreeSpaceManager = std::make_unique<TORVDatabaseFreeSpaceManager>(this);
}

// What an in-place rebuild of the file that was killed left beside it: its
// new file's journal, then the new file (the journal first, so that it never
// outlives its file). Called while the database file is held exclusively,
// so no rebuild of it is running; a file some handle still holds is kept
// all the same (DeleteFile refuses it). A file that cannot be removed is
// left to the next rebuild, which replaces it.
static void RemoveRebuildLeftovers(const std::string& fileName) {
  const std::string rebuilt = TORVDiskPageManager::RebuildFileNameFor(fileName);
  if (::DeleteFile(TORVDiskJournal::NameFor(rebuilt)) || errno == ENOENT) ::DeleteFile(rebuilt);
}

// A file is read-only when it has no write permission, or when it cannot be
// opened for writing with the sharing asked for.
static bool IsFileReadOnly(const std::string& fileName, bool& multiUser) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
    multiUser = false;
    return true;
  }
  try {
    os::File probe(fileName, os::Access::ReadWrite, multiUser ? os::Share::DenyNone : os::Share::DenyWrite);
    return false;
  } catch (const EInOutError&) {
    return true;
  }
}

void TORVDiskPageManager::OpenDatabase(const std::string& fileName, const TORVPassword& password, bool& multiUser,
                                       bool exclusive, bool& repairNeeded, bool& readOnly) {
  if (IsOpened())
    throw EORVException(ORVErDatabaseFileUseInOpenDatabase, "Error - database file %s is in use.", {fileName});
  FPassword = password;
  FCiphers = {};
  struct stat st {};
  if (!readOnly && ::stat(fileName.c_str(), &st) == 0) readOnly = IsFileReadOnly(fileName, multiUser);
  FMultiUser = multiUser;
  FExclusive = exclusive;
  TORVAccessMode access = amReadWrite;
  TORVShareMode share = smShareDenyNone;
  if (readOnly) {
    access = amReadOnly;
  } else if (exclusive) {
    share = smExclusive;
    FMultiUser = false;
  }
  multiUser = FMultiUser;
  FDatabaseFile.OpenFile(fileName, access, share);
  // No other process can open an exclusively opened file, nor so its
  // journal's database: the journal is this handle's alone.
  FJournal = std::make_unique<TORVDiskJournal>(fileName, share == smExclusive);
  try {
    // The start of the database decides where its header lock is, so the
    // signature is found before the lock is taken.
    std::int64_t start = 0;
    if (!FDatabaseFile.FindSignature(start)) start = 0;
    SetOffsets(start);
    if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockDBHeader(); }))
      throw EORVException(ORVErDatabaseLockedInOpenDatabase, "Database is locked");
    try {
      LoadDBHeader();
      FKeepable = ORVIdentifyFile(FDatabaseFile.Descriptor(), FOpenIdentity) &&
                  FDBHeader.WriteChangesState == WriteChangesFinished;
      FTrustedState = FFollowedState = FDBHeader.State;
      FSoleWriter = FPagesSuspect = false;
    } catch (...) {
      UnlockDBHeader();
      throw;
    }
    UnlockDBHeader();
    repairNeeded = FDBHeader.WriteChangesState != WriteChangesFinished || FDBHeader.Version < ORVOldestVersion;
    FDamageNote.clear();
    if (FDBHeader.WriteChangesState != WriteChangesFinished) {
      // The header lock rolled back any hot journal: a commit still marked
      // as started had its journal taken away (a file copied or moved
      // without it after a crash) or damaged.
      struct stat js {};
      const std::string journal = FJournal->FileName();
      FDamageNote = ::stat(journal.c_str(), &js) == 0 && js.st_size > 0
                        ? "The last commit to the file was interrupted and its journal \"" + journal +
                              "\" is damaged"
                        : "The last commit to the file was interrupted and its journal \"" + journal +
                              "\" is missing: the file was copied or moved without it";
    }
    if (std::memcmp(FDBHeader.Signature.data(), ORVDBSignature, ORVDBSignatureSize) != 0)
      throw EORVException(ORVErInvalidFileFormat, "Invalid file format. Found signature: '%s', expected: '%s'",
                          {FDBHeader.SignatureText(), std::string(ORVDBSignature)});
    if (FDBHeader.PageSize <= ORVDiskPageHeaderSize + 16 || FDBHeader.PageCountInExtent == 0 ||
        FDBHeader.TotalPageCount < 0 || FDBHeader.LastUsedPageNo < -1 ||
        (FDBHeader.LastUsedPageNo != -1 && FDBHeader.LastUsedPageNo >= FDBHeader.TotalPageCount) || FDBHeader.HeaderSize != ORVDBHeaderSize)
      throw EORVException(ORVErInvalidDatabaseFormat, "Invalid database format");
    SetPageGeometry(FDBHeader.PageSize, ORVDiskPageHeaderSize);
    FOffsetToCryptoHeader = start + FDBHeader.HeaderSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + ORVCryptoHeaderSize;
    LoadCryptoHeader();
    if (GetEncrypted()) {
      if (FCryptoHeader.CryptoAlgorithm > craSquare)
        throw EORVException(ORVErInvalidDatabaseFormat, "Invalid database format");
      FPassword.CryptoAlgorithm = static_cast<TORVCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
      auto block = FCryptoHeader.ControlBlock;
      if (!ORVInternalDecryptBuffer(FPassword.CryptoAlgorithm, block.data(), ORVControlBlockSize, FPassword) ||
          CRC32(0, block.data(), ORVControlBlockSize) != FCryptoHeader.ControlBlockCRC)
        throw EORVException(ORVErCannotEncryptPasswordControlBlock, "Cannot open database - incorrect password");
    }
    if (FOffsetToCryptoHeader + FCryptoHeader.CryptoHeaderSize != FOffsetToLockedBytes)
      throw EORVException(ORVErInvalidDatabaseFormat, "Invalid database format");
    LoadLockedBytes();
    FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + ORVLastObjectIDSize;
    // The pages the header counts must all be in the file (a longer file is
    // the harmless leftover of an interrupted allocation).
    if (FLockedBytes.LockedByteSize < 5 ||
        FDatabaseFile.GetSize() < FOffsetToFirstPage + std::int64_t{FDBHeader.TotalPageCount} * FPageSize)
      throw EORVException(ORVErInvalidDatabaseFormat, "Invalid database format");
    FDatabaseFreeSpaceManager = std::make_unique<TORVDatabaseFreeSpaceManager>(this);
    if (!FUnreferencedPages.empty()) FreeUnreferencedPages();
    if (!IsReadOnly()) ReclaimAbandonedPages(fileName);
    // No other handle has the file: what a crashed allocation or growth
    // left past the count (a longer file, pages marked used there) goes.
    if (FExclusive && !IsReadOnly()) {
      FDatabaseFreeSpaceManager->SettleTail();
      RemoveRebuildLeftovers(fileName);
    }
    TakeKeptPages();
  } catch (...) {
    if (FAddedPages) FAddedPages->Close(true);
    FAddedPages.reset();
    try {
      FDatabaseFile.CloseFile();
    } catch (const std::exception&) {
    }
    FJournal.reset();
    throw;
  }
}

void TORVDiskPageManager::ReclaimAbandonedPages(const std::string& fileName) {
  if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockDBHeader(); }))
    throw EORVException(ORVErDatabaseLockedInOpenDatabase, "Database is locked");
  try {
    std::vector<std::int32_t> held, candidates;
    std::vector<std::string> dead;
    bool unreadable = false;
    for (TORVAddedPagesFile::TFound& list : TORVAddedPagesFile::FindAll(fileName)) {
      if (list.Live) {
        unreadable = unreadable || !list.Read;
        held.insert(held.end(), list.Pages.begin(), list.Pages.end());
      } else {
        candidates.insert(candidates.end(), list.Pages.begin(), list.Pages.end());
        dead.push_back(list.FileName);
      }
    }
    // A live list that could not be read may name any page: the dead
    // lists wait for an open that reads them all.
    if (!dead.empty() && !unreadable) {
      SaveChangedHeader();
      LoadDBHeader();
      std::sort(held.begin(), held.end());
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      // A page that a commit wrote since holds a State of its own (the dead
      // handle committed it, or another commit freed it and a handle took
      // it again and committed it); the map decides the rest.
      std::erase_if(candidates, [&](std::int32_t no) {
        if (no < 0 || no >= FDBHeader.TotalPageCount || IsMapPage(no) ||
            std::binary_search(held.begin(), held.end(), no))
          return true;
        std::uint8_t raw[4];
        return !FDatabaseFile.ReadBuffer(raw, GetPageOffset(no) + PageHeaderAt::State, 4) ||
               LoadLE<std::int32_t>(raw) != ORVRemovedPageState;
      });
      if (!candidates.empty()) {
        FDatabaseFreeSpaceManager->FreeUnreferencedPages(candidates);
        SaveChangedHeader();
      }
      for (const std::string& name : dead) ::DeleteFile(name);
    }
    if (FMultiUser) {
      FAddedPages = std::make_unique<TORVAddedPagesFile>();
      FAddedPages->Create(fileName);
    }
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

void TORVDiskPageManager::CloseDatabase() {
  if (!IsOpened()) return;
  const std::string fileName = FDatabaseFile.FileName();
  TORVKeptFileState kept;
  bool keep = false;
  if (!IsReadOnly()) {
    try {
      SaveChangedHeader();
      FlushPendingWrites();
      FDatabaseFile.FlushFileBuffers();
      if (FLockDBHeaderCount == 0 && LockDBHeader()) {
        // Pages sessions still hold stay listed for the next open.
        if (FAddedPages) FAddedPages->Close(SessionsAddedPages(INT32_MIN).empty());
        FJournal->RemoveIfNotHot();
        try {
          keep = CanKeepPages(kept);
        } catch (...) {
          UnlockDBHeader();
          throw;
        }
        UnlockDBHeader();
      }
    } catch (const std::exception&) {
      keep = false;
    }
  }
  try {
    FDatabaseFile.CloseFile();
  } catch (const std::exception&) {
  }
  FLockDBHeaderCount = 0;
  FDatabaseFreeSpaceManager.reset();
  FJournal.reset();
  if (FAddedPages) FAddedPages->Close(false);
  FAddedPages.reset();
  DropKeptImages();
  FKeptChunks.clear();
  if (keep) {
    TORVSortedPageList pages;
    HandOverSharedPages(pages);
    ORVKeepPages(fileName, kept, pages);
  }
  DropSharedPages();
  FKeepable = FSoleWriter = false;
}

// ---- the cache kept for the next open

std::vector<std::uint8_t> TORVDiskPageManager::EncodedHeaders() const {
  std::vector<std::uint8_t> bytes(ORVDBHeaderSize + ORVCryptoHeaderSize);
  FDBHeader.Encode(bytes.data());
  FCryptoHeader.Encode(bytes.data() + ORVDBHeaderSize);
  return bytes;
}

void TORVDiskPageManager::BecomeSoleWriter() {
  FSoleWriter = false;
  if (!FKeepable || FMultiUser || IsReadOnly() || !LockDBHeader()) {
    FKeepable = false;
    return;
  }
  // Another writer may have committed between the open and the slot.
  bool unchanged = false;
  try {
    LoadDBHeader();
    TORVFileIdentity now;
    unchanged = ORVIdentifyFile(FDatabaseFile.Descriptor(), now) && now == FOpenIdentity &&
                FDBHeader.State == FTrustedState && FDBHeader.WriteChangesState == WriteChangesFinished;
  } catch (const std::exception&) {
  }
  UnlockDBHeader();
  FKeepable = FSoleWriter = unchanged;
}

bool TORVDiskPageManager::CanKeepPages(TORVKeptFileState& state) {
  if (!FSoleWriter || !FKeepable || FMultiUser || FUnjournaled || FPagesSuspect || !FUnreferencedPages.empty() ||
      FSharedPages.Count() == 0)
    return false;
  for (auto& [id, info] : FSessions)
    if (HasChanges(id)) return false;
  LoadDBHeader();
  if (FDBHeader.State != FTrustedState || FDBHeader.WriteChangesState != WriteChangesFinished) return false;
  if (!ORVIdentifyFile(FDatabaseFile.Descriptor(), state.Identity) || !IsSettled(state.Identity)) return false;
  state.Headers = EncodedHeaders();
  state.Password = FPassword;
  return true;
}

void TORVDiskPageManager::TakeKeptPages() {
  if (!FKeepable || FMultiUser) return;
  TORVKeptFileState state;
  state.Identity = FOpenIdentity;
  state.Headers = EncodedHeaders();
  state.Password = FPassword;
  TORVSortedPageList pages;
  if (ORVTakeKeptPages(state, pages)) TakeOverSharedPages(pages);
}

void TORVDiskPageManager::TruncateDatabase() {
  const std::int32_t tail = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
  if (tail > 0) TruncateFile(tail);
}

// The file's size follows the header's page count, never the other way
// round: a tail left by a crashed allocation is overwritten with zeros at
// once, not kept.
// The new pages are written as zeros rather than left as a hole: a page
// later written into a hole makes the file system allocate blocks, and
// every commit's sync then waits for a metadata commit as well; with the
// blocks allocated once per growth step, the commits' syncs are data
// syncs. The zeros are written when the growth is made durable, and only
// into the pages no one has taken by then: a page taken since is written
// by the commit that took it, so zeros there would only be written and
// synced to be overwritten (a bulk load grows the file by its whole size
// in one transaction). A page taken and freed again stays a hole, which
// reads as zeros all the same.
void TORVDiskPageManager::ExtendFile(std::int32_t pageCount) {
  if (pageCount <= 0) return;
  const std::int64_t from = GetPageOffset(FDBHeader.TotalPageCount);
  const std::int64_t size = from + std::int64_t{pageCount} * FPageSize;
  const std::int64_t fileSize = FDatabaseFile.GetSize();
  if (fileSize > from) WriteZeros(from, std::min(fileSize, size));
  if (fileSize != size) FDatabaseFile.SetSize(size);
  if (FUnzeroedFrom < 0) FUnzeroedFrom = FDBHeader.TotalPageCount;
  FDBHeader.TotalPageCount += pageCount;
}

// The zeros go in pieces of 16 KiB that end at multiples of 16 KiB in the
// file: the kernel caches a write in blocks of memory sized to the write,
// and each later page write into such a block walks every file block of
// it, so one large write here would make every page write of the file's
// life slower.
void TORVDiskPageManager::WriteZeros(std::int64_t from, std::int64_t to) {
  constexpr std::int64_t kPiece = 16384;
  static const std::vector<std::uint8_t> zeros(kPiece);
  for (std::int64_t at = from; at < to;) {
    const std::int64_t count = std::min<std::int64_t>(to - at, kPiece - at % kPiece);
    FDatabaseFile.WriteBuffer(zeros.data(), at, count, ORVErCannotTruncateFileBytes);
    at += count;
  }
}

void TORVDiskPageManager::ZeroUntakenGrowth() {
  // Only the free-space map grows the file, so it is there when a growth is.
  if (FUnzeroedFrom < 0 || !FDatabaseFreeSpaceManager) return;
  const TORVDatabaseFreeSpaceManager& map = *FDatabaseFreeSpaceManager;
  const std::int32_t total = FDBHeader.TotalPageCount;
  // Runs of pages between map pages, which the map writes itself.
  for (std::int32_t page = std::max(FUnzeroedFrom, map.LastUsedPageNo() + 1); page < total;) {
    if (map.IsPagePfsOrEam(page)) {
      ++page;
      continue;
    }
    std::int32_t end = page + 1;
    while (end < total && !map.IsPagePfsOrEam(end)) ++end;
    WriteZeros(GetPageOffset(page), GetPageOffset(end));
    page = end;
  }
  FUnzeroedFrom = -1;
}

void TORVDiskPageManager::MakeGrowthDurable() {
  ZeroUntakenGrowth();
  // Inside a commit the journal holds the file's size and header from
  // before the growth, and the commit's own sync comes before the journal
  // is emptied.
  if (!FUnjournaled && !FJournalCovers) FDatabaseFile.FlushFileBuffers();
}

void TORVDiskPageManager::TruncateFile(std::int32_t pageCount) {
  if (pageCount <= 0 || pageCount > FDBHeader.TotalPageCount) return;
  FDBHeader.TotalPageCount -= pageCount;
  if (FUnzeroedFrom >= FDBHeader.TotalPageCount) FUnzeroedFrom = -1;
  FPendingWrites.erase(FPendingWrites.lower_bound(FDBHeader.TotalPageCount), FPendingWrites.end());
  SaveDBHeader();
  FDatabaseFile.SetSize(FOffsetToFirstPage + std::int64_t{FDBHeader.TotalPageCount} * FPageSize);
}

// ---- header records

namespace {

template <int Size, typename Record>
void ReadRecord(TORVDatabaseFile& file, std::int64_t offset, int errorCode, Record& record) {
  std::uint8_t raw[Size];
  file.ReadBuffer(raw, offset, Size, errorCode);
  record = Record::Decode(raw);
}

template <int Size, typename Record>
void WriteRecord(TORVDatabaseFile& file, std::int64_t offset, int errorCode, const Record& record) {
  std::uint8_t raw[Size];
  record.Encode(raw);
  file.WriteBuffer(raw, offset, Size, errorCode);
}

}  // namespace

void TORVDiskPageManager::LoadDBHeader() {
  CheckOpened(ORVErDatabaseFileNotOpenedInLoadDBHeader);
  SaveChangedHeader();
  ReadRecord<ORVDBHeaderSize>(FDatabaseFile, FOffsetToDBHeader, ORVErCannotReadFileInLoadDBHeader, FDBHeader);
}

void TORVDiskPageManager::SaveDBHeader() {
  CheckOpened(ORVErDatabaseFileNotOpenedInSaveDBHeader);
  if (!FPendingAllocationNotes.empty()) {
    FJournal->NoteAllocations(FPendingAllocationNotes);
    FPendingAllocationNotes.clear();
  }
  if (FHeaderChanged && FDatabaseFreeSpaceManager)
    FDatabaseFreeSpaceManager->WriteChangedMapPages(FDBHeader.TotalPageCount);
  if (FGrowthPending) {
    MakeGrowthDurable();
    FGrowthPending = false;
  }
  WriteRecord<ORVDBHeaderSize>(FDatabaseFile, FOffsetToDBHeader, ORVErDatabaseFileUseInOpenDatabase, FDBHeader);
  FHeaderChanged = false;
}

void TORVDiskPageManager::LoadCryptoHeader() {
  CheckOpened(ORVErDatabaseFileNotOpenedInLoadCryptoHeader);
  ReadRecord<ORVCryptoHeaderSize>(FDatabaseFile, FOffsetToCryptoHeader, ORVErCannotFileInLoadCryptoHeader,
                                  FCryptoHeader);
}

void TORVDiskPageManager::SaveCryptoHeader() {
  CheckOpened(ORVErDatabaseFileNotOpenedInSaveCryptoHeader);
  WriteRecord<ORVCryptoHeaderSize>(FDatabaseFile, FOffsetToCryptoHeader, ORVErCannotFileInSaveCryptoHeader,
                                   FCryptoHeader);
}

void TORVDiskPageManager::LoadLockedBytes() {
  CheckOpened(ORVErDatabaseFileNotOpenedInLoadLockedBytes);
  // Only the size: the lock bytes after it may be locked by others.
  std::uint8_t raw[2];
  FDatabaseFile.ReadBuffer(raw, FOffsetToLockedBytes, 2, ORVErCannotReadFileInLoadLockedBytes);
  FLockedBytes.LockedByteSize = LoadLE<std::int16_t>(raw);
}

void TORVDiskPageManager::SaveLockedBytes() {
  CheckOpened(ORVErDatabaseFileNotOpenedInSaveLockedBytes);
  WriteRecord<ORVLockedByteSize>(FDatabaseFile, FOffsetToLockedBytes, ORVErCannotFileInSaveLockedBytes, FLockedBytes);
}

// ---- pages on disk

std::int64_t TORVDiskPageManager::GetPageOffset(std::int32_t pageNo) const {
  if (pageNo < 0) throw EORVException(ORVErInvalidPageNo, "Invalid PageNo = %d", {pageNo});
  return FOffsetToFirstPage + std::int64_t{pageNo} * FPageSize;
}

void TORVDiskPageManager::ReadPageRegion(void* buffer, std::int32_t pageNo, std::int32_t count,
                                         std::int32_t offset) {
  FlushPendingWrites();
  if (offset < 0 || count < 0 || offset + count > FPageSize)
    throw EORVException(ORVErInvalidPageOffsetInReadPageRegion, "Error - invalid page offset = %d, page size = %d",
                        {offset + count, FPageSize});
  FDatabaseFile.ReadBuffer(buffer, GetPageOffset(pageNo) + offset, count, ORVErCannotReadFileInReadPageRegion);
}

void TORVDiskPageManager::WritePageRegion(const void* buffer, std::int32_t pageNo, std::int32_t count,
                                          std::int32_t offset) {
  FlushPendingWrites();
  if (offset < 0 || count < 0 || offset + count > FPageSize)
    throw EORVException(ORVErInvalidPageOffsetInWritePageRegion, "Error - invalid page offset = %d, page size = %d",
                        {offset + count, FPageSize});
  FDatabaseFile.WriteBuffer(buffer, GetPageOffset(pageNo) + offset, count, ORVErCannotFileInWritePageRegion);
}

bool TORVDiskPageManager::InternalReadPage(TORVPage* page) {
  if (!page->FPageBuffer) page->AllocReadBuffer();
  std::uint8_t* buffer = page->FPageBuffer;
  auto pending = FPendingWrites.find(page->FPageNo);
  if (pending != FPendingWrites.end()) {
    std::memcpy(buffer, pending->second.data(), pending->second.size());
  } else if (page->FPageNo < 0 || !FDatabaseFile.ReadBuffer(buffer, GetPageOffset(page->FPageNo), FPageSize)) {
    page->Header().SetState(ORVRemovedPageState);
    return false;
  }
  if (!DecodeReadPage(page))
    throw EORVException(ORVErDecryptPageError, "Decrypt page error. Check CRC failed. PageNo: %d", {page->FPageNo});
  page->FReloaded = true;
  return true;
}

bool TORVDiskPageManager::DecodeReadPage(TORVPage* page) {
  // A page let through unchecked may be damaged; it is not kept past the
  // close, where an open that checks would take it.
  if (FIgnoreCRCErrors) FPagesSuspect = true;
  if (!GetEncrypted() || IsMapPage(page->FPageNo)) return true;
  bool ok = true;
  try {
    Cipher(page->Header().Cipherype()).Decrypt(page->GetPageData(), FPageDataSize);
  } catch (const std::exception&) {
    ok = false;
  }
  return FIgnoreCRCErrors || (ok && CRC32(0, page->GetPageData(), FPageDataSize) == page->Header().CRC32());
}

static_assert(ORVReadAheadPages <= TORVDatabaseFile::MostReadBuffers, "a run of pages read ahead is one read");

void TORVDiskPageManager::InternalReadPages(TORVPage* const* pages, std::int32_t count, bool* ok) {
  std::fill(ok, ok + count, false);
  if (count <= 0 || pages[0]->FPageNo < 0) return;
  // Pending images are newer than the file: such a run is left to GetPage.
  if (!FPendingWrites.empty() && FPendingWrites.lower_bound(pages[0]->FPageNo) != FPendingWrites.end() &&
      FPendingWrites.lower_bound(pages[0]->FPageNo)->first < pages[0]->FPageNo + count)
    return;
  // Straight into the pages' buffers, one read for all.
  FReadAheadBuffers.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    if (!pages[i]->FPageBuffer) pages[i]->AllocReadBuffer();
    FReadAheadBuffers[static_cast<std::size_t>(i)] = pages[i]->FPageBuffer;
  }
  if (!FDatabaseFile.ReadBuffers(FReadAheadBuffers.data(), count, FPageSize, GetPageOffset(pages[0]->FPageNo)))
    return;  // GetPage reads and reports each page
  for (std::int32_t i = 0; i < count; ++i) {
    ok[i] = DecodeReadPage(pages[i]);
    pages[i]->FReloaded = ok[i];
  }
}

void TORVDiskPageManager::InternalReadPagesAt(TORVPage* const* pages, std::int32_t count, bool* ok) {
  InternalReadPagePrefixesAt(pages, count, FPageSize, ok);
}

void TORVDiskPageManager::InternalReadPagePrefixesAt(TORVPage* const* pages, std::int32_t count, std::int32_t bytes,
                                                     bool* ok) {
  const std::int32_t size = GetEncrypted() ? FPageSize : std::clamp<std::int32_t>(bytes, 1, FPageSize);
  std::fill(ok, ok + std::max(count, 0), false);
  count = std::min(count, ORVReadAheadPages);
  // Pages with pending images (newer than the file) and the space maps'
  // pages (which GetPage refuses) are left to GetPage.
  void* buffers[ORVReadAheadPages] = {};
  std::int64_t positions[ORVReadAheadPages] = {};
  std::int32_t which[ORVReadAheadPages] = {};
  bool read[ORVReadAheadPages] = {};
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    TORVPage* page = pages[i];
    if (page->FPageNo < 0 || FPendingWrites.count(page->FPageNo) || IsMapPage(page->FPageNo)) continue;
    if (!page->FPageBuffer) page->AllocReadBuffer();
    buffers[n] = page->FPageBuffer;
    positions[n] = GetPageOffset(page->FPageNo);
    which[n++] = i;
  }
  FDatabaseFile.ReadBuffersAt(buffers, positions, n, size, read);
  for (std::int32_t k = 0; k < n; ++k) {
    if (!read[k]) continue;  // GetPage reads and reports it
    TORVPage* page = pages[which[k]];
    ok[which[k]] = DecodeReadPage(page);
    page->FReloaded = ok[which[k]];
  }
}

namespace {
// States run through 0..0x7FFFFFFC; a removed or unreadable page's
// 0x7FFFFFFF starts again at 0 instead of overflowing.
std::int32_t NextPageState(std::int32_t state) {
  const std::uint32_t next = static_cast<std::uint32_t>(state) + 1;
  return next >= 0x7FFFFFFDu ? 0 : static_cast<std::int32_t>(next);
}
}  // namespace

const std::uint8_t* TORVDiskPageManager::PageImage(TORVPage* page, std::uint8_t* scratch) {
  TORVDiskPageHeader header = page->Header();
  header.SetState(NextPageState(header.State()));
  if (!GetEncrypted() || IsMapPage(page->FPageNo) || !page->FEncryptionEnabled) return page->FPageBuffer;
  header.SetCipherype(static_cast<std::uint8_t>(FPassword.CryptoAlgorithm));
  header.SetCRC32(CRC32(0, page->GetPageData(), FPageDataSize));
  std::memcpy(scratch, page->FPageBuffer, static_cast<std::size_t>(FPageSize));
  try {
    Cipher(header.Cipherype()).Encrypt(scratch + FPageHeaderSize, FPageDataSize);
  } catch (const std::exception& e) {
    throw EORVException(ORVErCannotEncryptPage, "Cannot encrypt page %d: %s", {page->FPageNo, std::string(e.what())});
  }
  return scratch;
}

void TORVDiskPageManager::StagePageImage(TORVPage* page) {
  ++FStagedImages;
  std::vector<std::uint8_t>& image = FPendingWrites[page->FPageNo];
  image.resize(static_cast<std::size_t>(FPageSize));
  const std::uint8_t* stored = PageImage(page, image.data());
  if (stored != image.data()) std::memcpy(image.data(), stored, image.size());
}

void TORVDiskPageManager::FlushPendingWrites() {
  if (FPendingWrites.empty()) return;
  const std::size_t pageSize = static_cast<std::size_t>(FPageSize);
  try {
    auto it = FPendingWrites.begin();
    while (it != FPendingWrites.end()) {
      // A run of consecutive staged images, gathered into one write.
      const std::int32_t first = it->first;
      os::WritePart parts[ORVWriteRunPages];
      std::int32_t count = 0;
      for (; it != FPendingWrites.end() && it->first == first + count && count < ORVWriteRunPages; ++it, ++count)
        parts[count] = {it->second.data(), pageSize};
      FDatabaseFile.WriteParts(parts, count, GetPageOffset(first), ORVErCannotEncryptPage);
    }
  } catch (...) {
    FPendingWrites.clear();
    FUnjournaledFailed = true;
    throw;
  }
  FPendingWrites.clear();
}

void TORVDiskPageManager::SetUnjournaledCommits(bool value) {
  if (!value) FlushPendingWrites();
  FUnjournaled = value;
}

void TORVDiskPageManager::InternalWritePage(TORVPage* page) {
  if (FUnjournaled) {
    StagePageImage(page);
    if (FPendingWrites.size() >= ORVPendingWritePages) FlushPendingWrites();
    return;
  }
  WritePageRun(&page, 1);
}

namespace {
// The first position from `i` on where a and b differ, or `size`: 256
// bytes a step while they agree, then 16, then one (a page is mostly
// unchanged, and a byte or 8 a step made the search the dearest part of an
// UPDATE's commit).
std::uint32_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t i, std::uint32_t size) {
  while (i + 256 <= size && std::memcmp(a + i, b + i, 256) == 0) i += 256;
  while (i + 16 <= size && std::memcmp(a + i, b + i, 16) == 0) i += 16;
  while (i < size && a[i] == b[i]) ++i;
  return i;
}
}  // namespace

std::size_t TORVDiskPageManager::ChangedRanges(TORVPage* page, const std::uint8_t* stored,
                                               std::pair<std::uint32_t, std::uint32_t>* ranges, std::size_t most) {
  // Changes closer than this are written as one range: a range costs a
  // write call and its head in the journal.
  constexpr std::uint32_t kGap = 32;
  const std::uint32_t size = static_cast<std::uint32_t>(FPageSize);
  // The image to be written is the page's buffer with its next state
  // (PageImage): its first 8 bytes, the state among them, are compared from
  // a copy, the rest from the buffer itself, which is not copied.
  const std::uint8_t* buffer = page->FPageBuffer;
  std::uint8_t head[8];
  static_assert(PageHeaderAt::State + 4 <= sizeof head, "the state field lies in the compared head");
  std::memcpy(head, buffer, sizeof head);
  TORVDiskPageHeader(head).SetState(NextPageState(TORVDiskPageHeader(head).State()));
  const auto differs = [&](std::uint32_t i) { return (i < sizeof head ? head[i] : buffer[i]) != stored[i]; };
  const auto nextDifference = [&](std::uint32_t i) {
    for (; i < sizeof head && i < size; ++i)
      if (differs(i)) return i;
    return FirstDifference(buffer, stored, i, size);
  };
  std::size_t count = 0;
  std::uint32_t changed = 0;
  for (std::uint32_t i = nextDifference(0); i < size;) {
    // The range goes on while the next change lies within kGap of its last.
    std::uint32_t last = i, next;
    for (;;) {
      std::uint32_t end = last + 1;
      while (end < size && differs(end)) ++end;
      last = end - 1;
      next = nextDifference(end);
      if (next >= size || next - last > kGap) break;
      last = next;
    }
    if (count == most) return 0;
    ranges[count++] = {i, last + 1 - i};
    changed += last + 1 - i;
    i = next;
  }
  if (count == 0 || changed > size / 2) return 0;
  return count;
}

void TORVDiskPageManager::InternalWritePages(TORVPage* const* pages, std::int32_t count) {
  if (FUnjournaled) {
    for (std::int32_t i = 0; i < count; ++i) InternalWritePage(pages[i]);
    return;
  }
  WritePageRun(pages, count);
}

static_assert(ORVWriteRunPages <= os::kMostWriteParts, "a run of pages is one gathered write");

void TORVDiskPageManager::WritePageRun(TORVPage* const* pages, std::int32_t count) {
  // The run's images in one gathered write, straight from the pages'
  // buffers (an enciphered image needs a copy of its own). A page whose
  // journal keeps only its changed ranges (FPartialWrites) is written from
  // its first changed byte to its last where it starts or ends the run,
  // and whole inside it: every byte written outside those ranges is the
  // byte the file holds, and the file takes any write a page at a time, so
  // writing it again changes nothing a crash could leave half done. One
  // write replaces a write per range. The image is the one the ranges were
  // found in: the commit holds the header lock on the one thread that may
  // touch the cache, and between its journal and these writes it writes
  // only the header and the map pages (ApplyChanges), which are never
  // written by ranges. Checking that again here cost a CRC of every page,
  // a tenth of an UPDATE's time.
  if (count > ORVWriteRunPages) {
    WritePageRun(pages, ORVWriteRunPages);
    return WritePageRun(pages + ORVWriteRunPages, count - ORVWriteRunPages);
  }
  const std::size_t pageSize = static_cast<std::size_t>(FPageSize);
  const bool copies = GetEncrypted();
  if (copies && FWriteBuffer.size() < pageSize * static_cast<std::size_t>(count))
    FWriteBuffer.resize(pageSize * static_cast<std::size_t>(count));
  os::WritePart parts[ORVWriteRunPages];
  std::uint32_t from = 0, to = static_cast<std::uint32_t>(pageSize);
  for (std::int32_t i = 0; i < count; ++i) {
    TORVPage* page = pages[i];
    std::uint8_t* slot = copies ? FWriteBuffer.data() + pageSize * static_cast<std::size_t>(i) : nullptr;
    const std::uint8_t* image = PageImage(page, slot);
    parts[i] = {image, pageSize};
    const TPartialWrite* partial = FindPartialWrite(page->FPageNo);
    if (!partial) continue;
    if (i == 0) from = partial->From;
    if (i == count - 1) to = partial->To;
  }
  parts[0].data = static_cast<const std::uint8_t*>(parts[0].data) + from;
  parts[0].size -= from;
  parts[count - 1].size -= pageSize - to;
  FDatabaseFile.WriteParts(parts, count, GetPageOffset(pages[0]->FPageNo) + from, ORVErCannotEncryptPage);
}

const TORVDiskPageManager::TPartialWrite* TORVDiskPageManager::FindPartialWrite(std::int32_t pageNo) const {
  const auto it = std::lower_bound(FPartialWrites.begin(), FPartialWrites.end(), pageNo,
                                   [](const TPartialWrite& w, std::int32_t no) { return w.PageNo < no; });
  return it != FPartialWrites.end() && it->PageNo == pageNo ? &*it : nullptr;
}

void TORVDiskPageManager::InternalAddPage(TORVPage* page) {
  SpillAddedPages(page->FSessionID);
  page->FPageNo = FDatabaseFreeSpaceManager->GetPage(-1);
  page->AllocPageBuffer();
}

// A page the session added was free in the committed state and nothing
// committed refers to it, so it may reach the file before the commit: a
// crash or a rollback leaves it as unreferenced as any allocated page of a
// commit that did not happen (allocation is not rolled back). The session's
// dirty pages and the clean ones keep to the cache's capacity together
// (the clean ones give way first); once the dirty ones leave less than
// SpillBatch() pages of it to the clean ones, that many of the session's
// added pages not in use are written, those it has not touched for longest
// first (a table's record pages filled at its end are never touched again
// and go first; the pages a walk from the root passes on every insert, a
// tree's inner nodes and the page being filled, stay). The written pages
// stay cached as clean pages, so one needed again soon is not read back;
// the commit's sync makes them durable with the rest. Multi-user files
// keep every page until the commit (other processes check page states).
void TORVDiskPageManager::SpillAddedPages(std::int32_t sessionID) {
  if (!SpillsDirtyPages()) return;
  TORVSessionPageInfo* info = FindSession(sessionID);
  if (!info) return;
  // Room for the page about to be added.
  const std::int32_t dirty = info->DirtyPages.Count() + 1;
  if (FSharedPages.Count() + dirty > FCacheCapacity) EvictDownTo(CleanRoom(dirty));
  if (dirty <= FCacheCapacity - SpillBatch()) return;
  const std::size_t batch = static_cast<std::size_t>(SpillBatch());
  std::vector<std::int32_t> removed = info->RemovedPageNumbers;
  std::sort(removed.begin(), removed.end());
  std::vector<TORVPage*> spilled;
  for (TORVPage* page = info->DirtyPages.FirstByLRU(); page && spilled.size() < batch;
       page = TORVSortedPageList::NextByLRU(page)) {
    if (page->FUseCount > 0 || !page->FIsDirty || !info->IsAdded(page->FPageNo) ||
        std::binary_search(removed.begin(), removed.end(), page->FPageNo))
      continue;
    spilled.push_back(page);
  }
  if (spilled.empty()) return;
  // Written in runs of consecutive pages, one write each; each run becomes
  // clean once it is written and is cached as the most recently used
  // (ahead of pages written by earlier spills, which are older still).
  std::sort(spilled.begin(), spilled.end(), [](const TORVPage* a, const TORVPage* b) { return a->FPageNo < b->FPageNo; });
  ForEachPageRun(spilled, [&](TORVPage* const* run, std::int32_t count) {
    InternalWritePages(run, count);
    for (std::int32_t i = 0; i < count; ++i) {
      TORVPage* page = run[i];
      info->DirtyPages.Delete(page->FPageNo);
      page->FIsDirty = false;
      DropSharedCopy(page->FPageNo);
      page->FParentList = &FSharedPages;
      FSharedPages.Insert(page);
    }
  });
  EvictDownTo(CleanRoom(info->DirtyPages.Count() + 1));
}

void TORVDiskPageManager::InternalRemovePage(std::int32_t pageNo) {
  // A spilled page read back is cached as if stored; once freed (a cancel
  // frees the pages the session added) no copy of it may be found.
  MarkRemoved(pageNo);
  FDatabaseFreeSpaceManager->FreePage(pageNo, !FInCommit);
}

void TORVDiskPageManager::MarkRemoved(std::int32_t pageNo) {
  DropSharedCopy(pageNo);
  if (FInCommit && !FPendingWrites.contains(pageNo))
    FFreedStates.push_back(pageNo);
  else
    InternalWritePageState(pageNo, ORVRemovedPageState);
}

void TORVDiskPageManager::RemoveCommittedPages(TORVSessionPageInfo& info) {
  FFreedStates.clear();
  FInCommit = true;
  try {
    // InternalRemovePage for each page, with the map's changes made for
    // all of them at once (FreePages).
    info.SortRemovedPageNumbers();
    const std::vector<std::int32_t>& freed = info.RemovedPageNumbers;
    for (std::int32_t no : freed) MarkRemoved(no);
    FDatabaseFreeSpaceManager->FreePages(freed);
    WriteFreedStates();
  } catch (...) {
    FFreedStates.clear();
    FInCommit = false;
    throw;
  }
  FInCommit = false;
}

void TORVDiskPageManager::WriteFreedStates() {
  // A delete frees its pages in runs (one record a page, stored in the
  // order of its keys), and a write of four bytes a page made the system
  // calls the dearest part of its commit. A run's state fields are written
  // in one write of the bytes from the first to the last, those between
  // them read first and written back as the file holds them: no other
  // handle writes the file while this one holds the header lock, and the
  // file takes any write a page at a time, so those bytes are the same
  // whatever part of the write a crash keeps. The journal keeps each state
  // field as before. A run that cannot be read whole (past the end of the
  // file, or a failed read) is written a field at a time, as before.
  std::vector<std::int32_t>& pages = FFreedStates;
  if (!std::is_sorted(pages.begin(), pages.end())) std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const std::size_t pageSize = static_cast<std::size_t>(FPageSize);
  std::uint8_t state[4];
  StoreLE(state, ORVRemovedPageState);
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t run = 1;
    while (i + run < pages.size() && run < static_cast<std::size_t>(ORVStateRunPages) &&
           pages[i + run] == pages[i] + static_cast<std::int32_t>(run))
      ++run;
    bool written = false;
    if (run > 1) {
      const std::size_t length = (run - 1) * pageSize + sizeof state;
      const std::int64_t from = GetPageOffset(pages[i]) + PageHeaderAt::State;
      // Grown only: a resize down and up again would zero the bytes anew.
      if (FStateRunBuffer.size() < length) FStateRunBuffer.resize(length);
      std::uint8_t* bytes = FStateRunBuffer.data();
      if (FDatabaseFile.ReadBuffer(bytes, from, static_cast<std::int64_t>(length))) {
        for (std::size_t k = 0; k < run; ++k) std::memcpy(bytes + k * pageSize, state, sizeof state);
        FDatabaseFile.WriteBuffer(bytes, from, static_cast<std::int64_t>(length),
                                  ORVErCannotFileInInternalWritePageState);
        written = true;
      }
    }
    if (!written)
      for (std::size_t k = 0; k < run; ++k) InternalWritePageState(pages[i + k], ORVRemovedPageState);
    i += run;
  }
  pages.clear();
}

std::int32_t TORVDiskPageManager::InternalReadPageState(std::int32_t pageNo) {
  if (!FMultiUser) return 0;
  try {
    std::uint8_t raw[4];
    FDatabaseFile.ReadBuffer(raw, GetPageOffset(pageNo) + PageHeaderAt::State, 4,
                             ORVErCannotReadFileInInternalReadPageState);
    return LoadLE<std::int32_t>(raw);
  } catch (const Exception&) {
    return ORVRemovedPageState;
  }
}

void TORVDiskPageManager::InternalWritePageState(std::int32_t pageNo, std::int32_t state) {
  std::uint8_t raw[4];
  StoreLE(raw, state);
  auto pending = FPendingWrites.find(pageNo);
  if (pending != FPendingWrites.end()) {
    std::memcpy(pending->second.data() + PageHeaderAt::State, raw, 4);
    return;
  }
  FDatabaseFile.WriteBuffer(raw, GetPageOffset(pageNo) + PageHeaderAt::State, 4,
                            ORVErCannotFileInInternalWritePageState);
}

TORVPage* TORVDiskPageManager::GetPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize,
                                       std::uint16_t pageType) {
  FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo);
  return TORVPageManager::GetPage(sessionID, pageNo, synchronize, pageType);
}

void TORVDiskPageManager::RemovePage(std::int32_t sessionID, std::int32_t pageNo) {
  FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo);
  TORVPageManager::RemovePage(sessionID, pageNo);
}

std::int32_t TORVDiskPageManager::GetPageCount() {
  // Held alone, the header in memory is the file's, changes not yet written
  // included.
  if (DefersHeaderWrites()) return FDBHeader.TotalPageCount;
  // Another handle's commit holds the lock only while it writes: a read
  // that asks for the count (a record bitmap's size) waits for it as a
  // commit or an allocation does, instead of failing.
  LockAndLoadDBHeader();
  UnlockDBHeader();
  return FDBHeader.TotalPageCount;
}

void TORVDiskPageManager::LockAndLoadDBHeader() {
  if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockDBHeader(); }))
    throw EORVException(ORVErDatabaseLockedInGetPageCount, "Database is locked");
  try {
    LoadDBHeader();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
}

void TORVDiskPageManager::SettleInterruptedCommit() {
  if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockDBHeader(); }))
    throw EORVException(ORVErDatabaseLockedInGetPageCount, "Database is locked");
  UnlockDBHeader();
}

TORVDiskPageManager::TFollowingRead TORVDiskPageManager::FollowCommits() {
  if (!FollowsAnotherWriter()) return TFollowingRead(nullptr);
  LockAndLoadDBHeader();
  if (FDBHeader.State != FFollowedState) {
    DropSharedPages();
    FFollowedState = FDBHeader.State;
  }
  return TFollowingRead(this);
}

// ---- multi-user validation

bool TORVDiskPageManager::IsSafeNotToSyncPage(std::int32_t sessionID, TORVPage* page) {
  if (!FMultiUser) return true;
  std::int32_t work = 0, pageState = 0;
  return FTablePagesCacheManager.GetWorkTableState(sessionID, work) && page->GetTableState(sessionID, pageState) &&
         pageState == work;
}

void TORVDiskPageManager::UpdatePageTableState(std::int32_t sessionID, TORVPage* page) {
  if (!FMultiUser) return;
  std::int32_t work = 0;
  if (FTablePagesCacheManager.GetWorkTableState(sessionID, work)) page->SetTableState(sessionID, work);
}

void TORVDiskPageManager::SynchronizePage(TORVPage* page) {
  if (!FMultiUser) return;
  const std::int32_t stored = InternalReadPageState(page->FPageNo);
  if (stored == ORVRemovedPageState || stored == page->Header().State()) {
    page->Header().SetState(stored);
    return;
  }
  if (!InternalReadPage(page))
    throw EORVException(ORVErReadingDatabaseFilePage, "Error reading database file page. Page No: %d, type %d",
                        {page->FPageNo, page->Header().PageType()});
}

// ---- locks

bool TORVDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile.LockByte(FOffsetToLockedBytes + OffsetToDBHeaderLockByte, 1)) return false;
  FLockDBHeaderCount = 1;
  try {
    RecoverJournal();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  return true;
}

bool TORVDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + OffsetToDBHeaderLockByte, 1);
}

// The table list's byte lock keeps other handles of the file out of the
// list while one reads or changes it. A file held exclusively has no other
// handle in any process (its share lock refuses every other open), so the
// lock would guard against no one: a table's open then costs no lock
// calls. Users within this process are kept apart by the database's own
// mutex and count (TORVDiskDatabaseData::LockTables).
bool TORVDiskPageManager::LockTables() {
  if (FExclusive && !IsReadOnly()) return true;
  return FDatabaseFile.LockByte(FOffsetToLockedBytes + OffsetToTablesLockByte, 1);
}
bool TORVDiskPageManager::UnlockTables() {
  if (FExclusive && !IsReadOnly()) return true;
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + OffsetToTablesLockByte, 1);
}
bool TORVDiskPageManager::LockLastObjectID() { return FDatabaseFile.LockByte(FOffsetToLastObjectID, 1); }
bool TORVDiskPageManager::UnlockLastObjectID() { return FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1); }

bool TORVDiskPageManager::LockPageByte(std::int32_t pageNo, std::int32_t offset) {
  return FDatabaseFile.LockByte(GetPageOffset(pageNo) + offset, 1);
}
bool TORVDiskPageManager::UnlockPageByte(std::int32_t pageNo, std::int32_t offset) {
  return FDatabaseFile.UnlockByte(GetPageOffset(pageNo) + offset, 1);
}
bool TORVDiskPageManager::LockPageRegion(std::int32_t pageNo, std::int32_t offset, std::int32_t count) {
  return count > 0 && FDatabaseFile.LockByte(GetPageOffset(pageNo) + offset, static_cast<std::uint32_t>(count));
}
bool TORVDiskPageManager::UnlockPageRegion(std::int32_t pageNo, std::int32_t offset, std::int32_t count) {
  return count > 0 && FDatabaseFile.UnlockByte(GetPageOffset(pageNo) + offset, static_cast<std::uint32_t>(count));
}
bool TORVDiskPageManager::IsPageByteLocked(std::int32_t pageNo, std::int32_t offset) {
  return FDatabaseFile.IsByteLocked(GetPageOffset(pageNo) + offset);
}
bool TORVDiskPageManager::IsPageRegionLocked(std::int32_t pageNo, std::int32_t offset, std::int32_t count) {
  if (count <= 0) return false;
  return FDatabaseFile.IsRegionLocked(GetPageOffset(pageNo) + offset, static_cast<std::uint32_t>(count));
}

// ---- object IDs

void TORVDiskPageManager::InitObjectID() {
  if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockLastObjectID(); })) return;
  try {
    if (!IsReadOnly()) {
      std::uint8_t raw[4] = {0, 0, 0, 0};
      FDatabaseFile.WriteBuffer(raw, FOffsetToLastObjectID, 4, ORVErCannotFileInInitObjectID);
    }
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
}

std::int32_t TORVDiskPageManager::GetNextObjectID() {
  if (!IsOpened())
    throw EORVException(ORVErDatabaseFileNotOpenedInGetNextObjectID, "Error - database file is not opened.");
  if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockLastObjectID(); }))
    throw EORVException(ORVErCannotGetNextObjectID, "Cannot get NextObjectID. File area is Locked.");
  std::int32_t id = 0;
  try {
    std::uint8_t raw[4];
    FDatabaseFile.ReadBuffer(raw, FOffsetToLastObjectID, 4, ORVErNoExpressionsOrLastObjectIDUnreadable);
    id = static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLE<std::int32_t>(raw)) + 1);
    if (!IsReadOnly()) {
      StoreLE(raw, id);
      FDatabaseFile.WriteBuffer(raw, FOffsetToLastObjectID, 4, ORVErCannotFileInInitObjectID);
    } else {
      id += static_cast<std::int32_t>(os::GetRandom().Next(10000));
    }
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
  return id;
}

// ---- commit

void TORVDiskPageManager::RecoverJournal(bool ownCommit) {
  if (!FJournal) return;
  std::vector<std::int32_t> unreferenced;
  // The pages of a commit rolled back are marked removed, unless they may
  // be this handle's own sessions' pages spilled before the commit (a
  // multi-user handle writes its added pages only in a commit, whole).
  const bool markAdded = FMultiUser || !(ownCommit || FJournalMayBeHot);
  const bool rolledBack =
      FJournal->RollBack(FDatabaseFile, IsReadOnly() ? nullptr : &unreferenced, markAdded && !IsReadOnly());
  FJournalMayBeHot = false;
  if (rolledBack) {
    // The file's header and map are the truth again: what the interrupted
    // commit changed in memory is dropped.
    FHeaderChanged = FGrowthPending = false;
    FUnzeroedFrom = -1;
    FPendingAllocationNotes.clear();
    // The cache may hold pages of the interrupted commit.
    DropSharedPages();
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetMapPages();
    FKeepable = false;
    LoadDBHeader();
    // A commit of this handle that failed: the allocations it found held
    // in memory are still the sessions' (and the file still as long).
    if (FAllocationsBeforeCommit) {
      const TDeferredAllocations& held = *FAllocationsBeforeCommit;
      FDBHeader.TotalPageCount = held.TotalPageCount;
      FDBHeader.LastUsedPageNo = held.LastUsedPageNo;
      FGrowthPending = held.GrowthPending;
      FUnzeroedFrom = held.UnzeroedFrom;
      FHeaderChanged = true;
      if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->RestoreChangedMapPages(held.MapPages);
    }
  }
  FAllocationsBeforeCommit.reset();
  if (unreferenced.empty()) return;
  FUnreferencedPages.insert(FUnreferencedPages.end(), unreferenced.begin(), unreferenced.end());
  // At the open the free-space map comes later, and frees them then.
  if (FDatabaseFreeSpaceManager) FreeUnreferencedPages();
}

void TORVDiskPageManager::NoteAllocation(std::int32_t pageNo) {
  if (FAddedPages) {
    // Listed, then marked as no commit leaves a page, before the map marks
    // it used (ORVAddedPagesFile.h).
    FAddedPages->Note({pageNo});
    InternalWritePageState(pageNo, ORVRemovedPageState);
    return;
  }
  if (!FJournal || IsReadOnly() || FUnjournaled) return;
  // The map page that marks it is written later too (SaveDBHeader).
  if (DefersHeaderWrites()) FPendingAllocationNotes.push_back(pageNo);
  else FJournal->NoteAllocation(pageNo);
}

std::vector<std::int32_t> TORVDiskPageManager::SessionsAddedPages(std::int32_t exceptSessionID) {
  std::vector<std::int32_t> pages;
  for (auto& [id, info] : FSessions)
    if (id != exceptSessionID) pages.insert(pages.end(), info->AddedPageNumbers.begin(), info->AddedPageNumbers.end());
  return pages;
}

void TORVDiskPageManager::FreeUnreferencedPages() {
  std::vector<std::int32_t> pages = std::move(FUnreferencedPages);
  FUnreferencedPages.clear();
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::vector<std::int32_t> held = SessionsAddedPages(INT32_MIN);
  std::sort(held.begin(), held.end());
  std::erase_if(pages, [&](std::int32_t no) { return std::binary_search(held.begin(), held.end(), no); });
  for (std::int32_t no : pages) DropSharedCopy(no);
  FDatabaseFreeSpaceManager->FreeUnreferencedPages(pages);
}

void TORVDiskPageManager::KeepStoredImage(std::int32_t sessionID, const TORVPage* page) {
  // A clean shared page of a journalled plain file is the file's own image
  // while this handle is its only writer and its cache is known to hold
  // the file's committed pages (as for keeping them past the close: no
  // rollback, failed commit or page read past a CRC error since): read
  // from the file, or written to it by the last commit (PageImage stamps
  // the written state into the buffer).
  if (!page || !page->FPageBuffer || page->FIsDirty || page->FParentList != &FSharedPages || page->FPageNo < 0 ||
      !FSoleWriter || !FKeepable || FPagesSuspect || FUnjournaled || FMultiUser || GetEncrypted() || IsReadOnly() ||
      FKeptSlots >= ORVMostKeptImages || FPendingWrites.count(page->FPageNo))
    return;
  // Only a help: without memory for it the commit reads the page as before.
  const std::size_t slot = FKeptSlots;
  const std::size_t pageSize = static_cast<std::size_t>(FPageSize);
  try {
    // Grown by doubling: a commit of thousands of pages copied the list
    // once a page when it grew by one.
    if (FKeptImages.size() == FKeptImages.capacity())
      FKeptImages.reserve(std::max(ORVKeptChunkImages, 2 * FKeptImages.capacity()));
    if (slot / ORVKeptChunkImages == FKeptChunks.size())
      FKeptChunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(ORVKeptChunkImages * pageSize));
  } catch (const std::bad_alloc&) {
    return;
  }
  std::memcpy(KeptImage(slot), page->FPageBuffer, pageSize);
  FKeptImages.push_back({page->FPageNo, sessionID, FDBHeader.State, slot});
  ++FKeptSlots;
}

std::vector<std::pair<std::int32_t, const std::uint8_t*>> TORVDiskPageManager::KeptImagesOf(
    std::int32_t sessionID) const {
  // Only while the file is as it was when they were copied: every commit,
  // this handle's or another's, moves the header's state on (a rolled-back
  // one puts the file and its state back as they were).
  std::vector<std::pair<std::int32_t, const std::uint8_t*>> images;
  if (!FSoleWriter || !FKeepable || FPagesSuspect || FDBHeader.State != FTrustedState) return images;
  for (const TKeptImage& kept : FKeptImages)
    if (kept.SessionID == sessionID && kept.State == FDBHeader.State)
      images.emplace_back(kept.PageNo, KeptImage(kept.Slot));
  std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return images;
}

void TORVDiskPageManager::DropKeptImages(std::int32_t sessionID) {
  std::erase_if(FKeptImages,
                [&](const TKeptImage& kept) { return sessionID == INT32_MIN || kept.SessionID == sessionID; });
  if (!FKeptImages.empty()) return;
  FKeptSlots = 0;
  if (FKeptChunks.size() > ORVKeptChunksReused) FKeptChunks.resize(ORVKeptChunksReused);
}

void TORVDiskPageManager::WriteJournal(TORVSessionPageInfo& info) {
  TORVDiskJournal::Image image;
  image.PreambleOffset = FOffsetToDBHeader;
  image.Preamble.resize(static_cast<std::size_t>(FOffsetToFirstPage - FOffsetToDBHeader));
  FDatabaseFile.ReadBuffer(image.Preamble.data(), FOffsetToDBHeader, static_cast<std::int64_t>(image.Preamble.size()),
                           ORVErCannotReadFileInLoadDBHeader);
  image.FirstPageOffset = FOffsetToFirstPage;
  image.FileSize = FDatabaseFile.GetSize();
  image.PageSize = FPageSize;
  const std::int32_t total = FDBHeader.TotalPageCount;
  // The pages the session added keep no copy (ORVDiskJournal.h says why;
  // spilled ones were written before the commit all the same): a load no
  // longer writes its whole size into the journal first. Map pages always
  // keep theirs.
  const std::vector<std::int32_t> mapPages = FDatabaseFreeSpaceManager->MapPages(total);
  const auto isMapPage = [&](std::int32_t no) { return std::binary_search(mapPages.begin(), mapPages.end(), no); };
  std::vector<std::int32_t> pages;
  // Each group of pages is sorted on its own and merged in: the largest,
  // a delete's thousands of removed pages, comes sorted already.
  const auto addGroup = [&pages](auto&& add) {
    const std::size_t from = pages.size();
    add();
    const auto group = pages.begin() + static_cast<std::ptrdiff_t>(from);
    if (!std::is_sorted(group, pages.end())) std::sort(group, pages.end());
    std::inplace_merge(pages.begin(), group, pages.end());
  };
  // The header's counts and the map pages held in memory reach the file
  // within the commit (SaveDBHeader): the file's copies are kept.
  addGroup([&] {
    for (const auto& changed : FDatabaseFreeSpaceManager->ChangedMapPages())
      if (changed.PageNo < total) pages.push_back(changed.PageNo);
  });
  FPendingAllocationNotes.clear();  // the journal lists every session's pages
  // The removed ones among the dirty pages come with the removed pages.
  info.SortRemovedPageNumbers();
  addGroup([&] {
    info.DirtyPages.ForEachNumbered([&](std::int32_t no, const TORVPage*) {
      if (no < total && (!info.IsAdded(no) || isMapPage(no)) && !info.IsRemovedSorted(no)) pages.push_back(no);
    });
  });
  addGroup([&] {
    for (std::int32_t no : info.RemovedPageNumbers)
      if (no >= 0 && no < total) pages.push_back(no);
  });
  if (!info.RemovedPageNumbers.empty()) addGroup([&] { pages.insert(pages.end(), mapPages.begin(), mapPages.end()); });
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  // The pages of which the journal keeps only what the commit overwrites:
  // a removed page is freed by writing its state field alone
  // (InternalRemovePage; WriteSessionPages leaves removed pages out, even
  // changed ones), unless it may be cut off the file's end (every page
  // below one that stays used is still there after the commit); a page
  // written back in place has only its changed ranges written
  // (FPartialWrites), unless it is enciphered (its whole image changes) or
  // other processes read the file as it is written (a multi-user handle:
  // one of them may take the page's new state with its old bytes between
  // two writes, where one write of the whole page leaves no such gap).
  // Map pages are written whole elsewhere (SaveDBHeader).
  FPartialWrites.clear();
  std::vector<TORVPage*> partial(pages.size(), nullptr);
  std::vector<bool> stateOnly(pages.size(), false);
  bool anyPartial = false;
  const std::vector<std::int32_t>& removed = info.RemovedPageNumbers;
  const std::int32_t staying = removed.empty() ? -1 : FDatabaseFreeSpaceManager->UsedPageAboveAllBut(removed);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::int32_t no = pages[i];
    if (isMapPage(no)) continue;
    if (std::binary_search(removed.begin(), removed.end(), no)) {
      stateOnly[i] = no < staying;
    } else if (!GetEncrypted() && !FMultiUser && !info.IsAdded(no)) {
      partial[i] = info.DirtyPages.Find(no);
    }
    anyPartial = anyPartial || stateOnly[i] || partial[i];
  }
  if (anyPartial) {
    // The pages kept whole first, in ascending order, then those of which
    // parts may be kept: the journal pads the last entries' ranges to keep
    // its size from one commit to the next (TORVDiskJournal::Write), and a
    // whole page has nothing left to take in.
    std::vector<std::size_t> order(pages.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !stateOnly[i] && !partial[i]; });
    std::vector<std::int32_t> ordered(pages.size());
    std::vector<TORVPage*> orderedPartial(pages.size());
    std::vector<bool> orderedStateOnly(pages.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      ordered[k] = pages[order[k]];
      orderedPartial[k] = partial[order[k]];
      orderedStateOnly[k] = stateOnly[order[k]];
    }
    pages.swap(ordered);
    partial.swap(orderedPartial);
    stateOnly.swap(orderedStateOnly);
  }
  const TORVDiskJournal::PartPicker pickParts = [&](std::size_t index, const std::uint8_t* stored,
                                                    TORVDiskJournal::Image::Part* parts) -> std::size_t {
    if (stateOnly[index]) {
      parts[0] = {PageHeaderAt::State, 4};
      return 1;
    }
    if (!partial[index]) return 0;
    std::pair<std::uint32_t, std::uint32_t> ranges[ORVJournalMaxParts];
    const std::size_t count = ChangedRanges(partial[index], stored, ranges, ORVJournalMaxParts);
    if (count == 0) return 0;
    FPartialWrites.push_back({pages[index], ranges[0].first, ranges[count - 1].first + ranges[count - 1].second});
    for (std::size_t k = 0; k < count; ++k) parts[k] = {ranges[k].first, ranges[k].second};
    return count;
  };
  image.PageNumbers = pages;
  // Every session's, not only this one's: the journal replaces the record
  // of their allocations.
  image.AddedPages = SessionsAddedPages(INT32_MIN);
  // The pages written back in place whose stored images were copied as
  // they were first changed (KeepStoredImage) are not read again.
  const std::vector<std::pair<std::int32_t, const std::uint8_t*>> kept =
      anyPartial ? KeptImagesOf(info.SessionID) : std::vector<std::pair<std::int32_t, const std::uint8_t*>>();
  const auto keptImage = [&](std::size_t index) -> const std::uint8_t* {
    if (kept.empty() || !partial[index]) return nullptr;
    const auto it = std::lower_bound(kept.begin(), kept.end(), std::make_pair(pages[index], nullptr),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != kept.end() && it->first == pages[index] ? it->second : nullptr;
  };
  // The state field a freed page holds in the file is the one in the
  // session's copy of it (a delete's emptied record pages: their image or
  // the first bytes kept of it) while no other handle writes the file,
  // none of this handle's commits failed (one may leave a page's copy
  // with the state it was about to store) and the page was neither added
  // by the session nor cut off the file: each copy was read from the file
  // or written to it with that state. Such pages are not read again, but
  // for the journal's last batch, whose ranges it may widen with more of
  // the stored bytes (TORVDiskJournal::Write).
  const bool statesInMemory = !FMultiUser && (FExclusive || FSoleWriter) && !FCommitFailed;
  const auto storedHead = [&](std::size_t index) -> const std::uint8_t* {
    const std::int32_t no = pages[index];
    if (!statesInMemory || !stateOnly[index] || info.IsAdded(no) || GetPageOffset(no) + FPageSize > image.FileSize)
      return nullptr;
    const TORVPage* page = info.DirtyPages.Find(no);
    if (!page) return nullptr;
    if (page->FPageBuffer) return page->FPageBuffer;
    if (page->FReleasedAt >= 0 && page->FReleasedSize >= PageHeaderAt::State + 4)
      return info.ReleasedBytes.data() + page->FReleasedAt;
    return nullptr;
  };
  FJournal->Write(image, [&](std::size_t first, std::size_t count, void* const* dests, const std::uint8_t** stored) {
    const bool lastBatch = first + count == pages.size();
    for (std::size_t k = 0; k < count;) {
      if (const std::uint8_t* copy = keptImage(first + k)) {
        stored[k++] = copy;
        continue;
      }
      if (const std::uint8_t* head = lastBatch ? nullptr : storedHead(first + k)) {
        std::memcpy(dests[k], head, PageHeaderAt::State + 4);
        ++k;
        continue;
      }
      // A run of consecutive pages (a load's new pages are one long run)
      // in one read, as long as ReadBuffers takes.
      constexpr auto mostRun = static_cast<std::size_t>(TORVDatabaseFile::MostReadBuffers);
      const std::int32_t start = pages[first + k];
      std::size_t run = 1;
      while (k + run < count && run < mostRun && pages[first + k + run] == start + static_cast<std::int32_t>(run) &&
             !keptImage(first + k + run) && (lastBatch || !storedHead(first + k + run)))
        ++run;
      FJournalPageReads += run;
      if (!FDatabaseFile.ReadBuffers(dests + k, static_cast<std::int32_t>(run), FPageSize, GetPageOffset(start))) {
        // Page by page, reporting a failed read. Pages past the end of the
        // file (cut by an earlier truncation) have no bytes to keep; they
        // come back as zeros, like the file's tail.
        for (std::size_t j = k; j < k + run; ++j) {
          auto* dest = static_cast<std::uint8_t*>(dests[j]);
          const std::int64_t read = FDatabaseFile.ReadBuffer(dest, GetPageOffset(pages[first + j]), FPageSize,
                                                             ORVErCannotReadFileInLoadDBHeader, true);
          std::memset(dest + read, 0, static_cast<std::size_t>(FPageSize - read));
        }
      }
      k += run;
    }
  }, anyPartial ? pickParts : nullptr);
  std::sort(FPartialWrites.begin(), FPartialWrites.end(),
            [](const TPartialWrite& a, const TPartialWrite& b) { return a.PageNo < b.PageNo; });
}

void TORVDiskPageManager::SetBeforeCommit(const void* owner, std::int32_t sessionID, std::function<void()> commit,
                                          std::function<void()> cancelled) {
  FBeforeCommit[{owner, sessionID}] = {std::move(commit), std::move(cancelled)};
}

void TORVDiskPageManager::ClearBeforeCommit(const void* owner, std::int32_t sessionID) {
  FBeforeCommit.erase({owner, sessionID});
}

namespace {

template <typename Map>
std::vector<typename Map::key_type> KeysOfSession(const Map& map, std::int32_t sessionID) {
  std::vector<typename Map::key_type> keys;
  for (const auto& [key, work] : map)
    if (key.second == sessionID) keys.push_back(key);
  return keys;
}

}  // namespace

void TORVDiskPageManager::CancelChanges(std::int32_t sessionID) {
  std::vector<std::function<void()>> told;
  for (const auto& key : KeysOfSession(FBeforeCommit, sessionID)) {
    told.push_back(std::move(FBeforeCommit[key].Cancelled));
    FBeforeCommit.erase(key);
  }
  TORVPageManager::CancelChanges(sessionID);
  DropKeptImages(sessionID);
  for (const auto& cancelled : told)
    if (cancelled) cancelled();
}

void TORVDiskPageManager::ApplyChanges(std::int32_t sessionID) {
  for (const auto& key : KeysOfSession(FBeforeCommit, sessionID)) {
    auto it = FBeforeCommit.find(key);
    if (it == FBeforeCommit.end()) continue;
    const std::function<void()> commit = it->second.Commit;
    if (commit) commit();
    FBeforeCommit.erase(key);
  }
  CheckApplyChanges(sessionID);
  TORVSessionPageInfo* info = FindSession(sessionID);
  if (!info || !HasChanges(sessionID)) return;
  // The journal would be written beside the file, but the file could take
  // neither the commit nor its rollback: every later open would find the
  // journal hot and refuse to read. The caller cancels the changes.
  if (IsReadOnly())
    throw EORVException(ORVErCommitToReadOnlyDatabase, "Cannot write to database file '%s': it is opened read-only",
                        {FDatabaseFile.FileName()});
  // The commit changes the file: no copy of a page taken before it is the
  // file's any more, whichever way it ends.
  struct DropKept {
    TORVDiskPageManager& manager;
    ~DropKept() { manager.DropKeptImages(); }
  } dropKept{*this};
  if (FUnjournaled) {
    ApplyChangesUnjournaled(*info);
    return;
  }
  if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [this] { return LockDBHeader(); }))
    throw EORVException(ORVErDatabaseLockedInApplyChanges, "Database is locked");
  bool journalWritten = false;
  try {
    // Allocations held in memory (DefersHeaderWrites) are written with the
    // commit, after its journal, which keeps the file's header, map pages
    // and size from before them: the file then never holds a part of the
    // commit that its journal cannot undo.
    if (FHeaderChanged)
      FAllocationsBeforeCommit = TDeferredAllocations{FDBHeader.TotalPageCount, FDBHeader.LastUsedPageNo,
                                                      FGrowthPending, FUnzeroedFrom,
                                                      FDatabaseFreeSpaceManager->ChangedMapPages()};
    else
      LoadDBHeader();
    // Another handle committed since this one's cache was known to match.
    if (FDBHeader.State != FTrustedState) FKeepable = false;
    WriteJournal(*info);
    journalWritten = true;
    FJournalCovers = true;
    FDBHeader.WriteChangesState = WriteChangesStarted;
    SaveDBHeader();
    // Pages first, then the frees that stop them being referenced, and the
    // file is cut only at the end.
    WriteSessionPages(*info);
    FPartialWrites.clear();
    RemoveCommittedPages(*info);
    if (!info->RemovedPageNumbers.empty()) FDatabaseFreeSpaceManager->TruncateFreeTail();
    FDBHeader.State = static_cast<std::int32_t>(static_cast<std::uint32_t>(FDBHeader.State) + 1);
    FDBHeader.WriteChangesState = WriteChangesFinished;
    SaveDBHeader();
    FDatabaseFile.FlushFileBuffers();
    FJournalCovers = false;
    // The commit stands once its pages are synced; the emptying needs no
    // sync of its own (TORVDiskJournal::Invalidate).
    FJournal->Invalidate(false);
    // The emptied journal listed the other sessions' added pages too.
    FJournal->NoteAllocations(SessionsAddedPages(sessionID));
    // The committed pages leave the list; a failure leaves them listed,
    // which frees nothing (a commit wrote them).
    if (FAddedPages) {
      try {
        FAddedPages->Reset(SessionsAddedPages(sessionID));
      } catch (const std::exception&) {
      }
    }
    FTrustedState = FDBHeader.State;
    FAllocationsBeforeCommit.reset();
  } catch (...) {
    FPartialWrites.clear();
    FInCommit = false;
    FJournalCovers = false;
    FKeepable = false;
    FCommitFailed = true;
    try {
      if (journalWritten) {
        RecoverJournal(true);
      } else {
        // Nothing was written: the allocations are still held in memory.
        FAllocationsBeforeCommit.reset();
        FJournal->Invalidate();
      }
      FJournal->NoteAllocations(SessionsAddedPages(INT32_MIN));
    } catch (const std::exception&) {
      // The journal stays hot; the next holder of the header lock retries.
      FJournalMayBeHot = true;
    }
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  FinishApplyChanges(*info);
}

// The commit of a private file: the same writes in the same order, with
// nothing kept to roll back and no sync. A failure cannot be undone, so the
// file is marked failed for good.
void TORVDiskPageManager::ApplyChangesUnjournaled(TORVSessionPageInfo& info) {
  FKeepable = false;  // a private file, renamed into place later
  if (FUnjournaledFailed)
    throw EORVException(ORVErCannotCopyTableFieldObject, "Cannot commit changes: an earlier commit to '%s' failed",
                        {FDatabaseFile.FileName()});
  // No one else reads or writes the file: the header in memory is the
  // file's, and the unfinished-writes mark would only ever be read from a
  // file that is thrown away after a failure.
  try {
    WriteSessionPages(info);
    RemoveCommittedPages(info);
    if (!info.RemovedPageNumbers.empty()) FDatabaseFreeSpaceManager->TruncateFreeTail();
    FDBHeader.State = static_cast<std::int32_t>(static_cast<std::uint32_t>(FDBHeader.State) + 1);
    FDBHeader.WriteChangesState = WriteChangesFinished;
    SaveDBHeader();
  } catch (...) {
    FInCommit = false;
    FUnjournaledFailed = true;
    throw;
  }
  FinishApplyChanges(info);
}
