#include "db/storage/ORVDiskFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/os/BatchRead.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/os/FileGathered.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

bool IsOSCriticalError(int error) {
  switch (error) {
    case EIO: case EBADF: case EPERM: case ENXIO: case ENODEV: case ESTALE: case ENOTCONN:
    case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNRESET: case ECONNABORTED:
    case EHOSTDOWN: case EHOSTUNREACH: case EREMOTEIO: case ENOLINK:
      return true;
    default:
      return false;
  }
}

TORVDatabaseFile::TORVDatabaseFile() = default;

TORVDatabaseFile::~TORVDatabaseFile() = default;

int TORVDatabaseFile::Descriptor() const { return FHandle ? FHandle->Descriptor() : -1; }

void TORVDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened)
    throw EORVException(ORVErCheckOpenedNilIsOpened, "Cannot perform this operation (%s) on a closed file",
                        {operation});
}

void TORVDatabaseFile::CheckClosed(const char* operation) const {
  if (FIsOpened)
    throw EORVException(ORVErCannotPerformOperationInCheckClosed, "Cannot perform this operation (%s) on a opened file",
                        {operation});
}

void TORVDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
  CheckClosed("CreateFile");
  if (fileName.empty())
    throw EORVException(ORVErCannotCreateFileBlankFileName, "Cannot create file with blank FileName");
  auto create = [&] {
    return std::make_unique<os::File>(fileName, os::Access::ReadWrite, os::Share::Exclusive,
                                      os::Disposition::CreateAlways);
  };
  try {
    try {
      FHandle = create();
    } catch (const EInOutError& e) {
      // A write-protected old file of the name is replaced, as long as no
      // handle holds it (a held file is never emptied or unlinked).
      if (e.ErrorCode() != EACCES || os::FileInUse(fileName) || os::UnlinkPath(fileName) != 0) throw;
      FHandle = create();
    }
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotCreateFileInCreateAndOpenFile,
                        "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {fileName, e.ErrorCode(), e.Message()});
  }
  ++FChanges;
  FFileName = fileName;
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  FIsOpened = true;
  FWasCriticalError = false;
  FPosition = 0;
  FHeldLocks = 0;
}

void TORVDatabaseFile::OpenHandle() {
  os::Access access;
  switch (FAccessMode) {
    case amReadOnly: access = os::Access::Read; break;
    case amReadWrite: access = os::Access::ReadWrite; break;
    default:
      throw EORVException(ORVErUnknownAccessMode, "Unknown Access mode: '%d'", {static_cast<int>(FAccessMode)});
  }
  os::Share share;
  switch (FShareMode) {
    case smExclusive: share = os::Share::Exclusive; break;
    case smShareDenyNone: share = os::Share::DenyNone; break;
    case smShareDenyWrite: share = os::Share::DenyWrite; break;
    default:
      throw EORVException(ORVErUnknownShareMode, "Unknown Share mode: '%d'", {static_cast<int>(FShareMode)});
  }
  ++FChanges;  // another file may stand under the name now
  FHandle.reset();
  FHandle = std::make_unique<os::File>(FFileName, access, share, os::Disposition::OpenExisting);
}

void TORVDatabaseFile::OpenFile(const std::string& fileName, TORVAccessMode accessMode, TORVShareMode shareMode) {
  CheckClosed("OpenFile");
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  try {
    OpenHandle();
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotOpenFileErrorCode, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {fileName, e.ErrorCode(), e.Message()});
  }
  FIsOpened = true;
  FWasCriticalError = false;
  FPosition = 0;
  FHeldLocks = 0;
}

void TORVDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  FIsOpened = false;
  ++FChanges;
  FHeldLocks = 0;
  std::unique_ptr<os::File> handle = std::move(FHandle);
  try {
    handle->Close();
  } catch (const EInOutError& e) {
    throw EORVException(ORVErCannotCloseFileErrorCode, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {FFileName, e.ErrorCode(), e.Message()});
  }
}

bool TORVDatabaseFile::ReopenDatabaseFile() {
  try {
    if (FHandle) {
      FHandle->Size();
      return true;
    }
  } catch (const EInOutError&) {
  }
  // Locks die with the old handle while their holders still count them.
  if (FHeldLocks > 0) return false;
  for (int attempt = 1; attempt <= ReopenDatabaseFileRetries; ++attempt) {
    try {
      OpenHandle();
      FWasCriticalError = false;
      return true;
    } catch (const Exception&) {
      FHandle.reset();
    }
    if (attempt < ReopenDatabaseFileRetries) os::GetClock().Sleep(ReopenDatabaseFileDelay);
  }
  return false;
}

template <typename Call>
int TORVDatabaseFile::Retry(Call&& call) {
  int error = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!FHandle) return EBADF;
      call();
      return 0;
    } catch (const EInOutError& e) {
      error = e.ErrorCode() ? e.ErrorCode() : EIO;
    }
    if (attempt == 0 && !ReopenDatabaseFile()) break;
  }
  return error;
}

std::string TORVDatabaseFile::SizeText() {
  try {
    return FHandle ? std::to_string(FHandle->Size()) : "-1";
  } catch (const EInOutError&) {
    return "-1";
  }
}

void TORVDatabaseFile::RaiseIO(int code, const std::string& what, std::int64_t position, std::int64_t count,
                               int error) {
  throw EORVException(code,
                      "Cannot %s file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %s, "
                      "ErrorCode:%d. ErrorMessage: %s",
                      {what, FFileName, position, count, FPosition, SizeText(), error, os::ErrorText(error)});
}

void TORVDatabaseFile::Seek(int errorCode, std::int64_t position) {
  CheckOpened("Seek");
  // Reads and writes name their offsets; the position is kept for the
  // callers and the error texts, so only a negative one can fail.
  if (position < 0 || !FHandle) {
    throw EORVException(errorCode ? errorCode : ORVErCannotSetFilePosition,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %s",
                        {position, FFileName, FPosition, SizeText()});
  }
  FPosition = position;
}

void TORVDatabaseFile::SetPosition(std::int64_t position) { Seek(0, position); }

std::int64_t TORVDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return FPosition;
}

std::int64_t TORVDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  std::int64_t size = 0;
  if (int error = Retry([&] { size = FHandle->Size(); }))
    throw EORVException(ORVErCannotGetFileSizeFile,
                        "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, error, os::ErrorText(error)});
  return size;
}

void TORVDatabaseFile::SetSize(std::int64_t size) {
  CheckOpened("SetSize");
  Seek(ORVErCannotTruncateFileBytes, size);
  FUnsynced = true;
  ++FChanges;
  if (int error = Retry([&] { FHandle->SetSize(size); }))
    throw EORVException(ORVErCannotTruncateFileBytes,
                        "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, size, error, os::ErrorText(error)});
}

std::int64_t TORVDatabaseFile::ReadBuffer(void* buffer, std::int64_t position, std::int64_t count, int errorCode,
                                          bool allowShort) {
  CheckOpened("ReadBuffer");
  Seek(errorCode, position);
  std::size_t done = 0;
  if (int error = Retry([&] { done = FHandle->ReadAt(position, buffer, static_cast<std::size_t>(count)); }))
    RaiseIO(errorCode, "Read from", position, count, error);
  if (!allowShort && static_cast<std::int64_t>(done) != count) {
    throw EORVException(errorCode,
                        "Cannot Read from file: '%s' Position = %d, Count = %d: the file ends after %d bytes "
                        "(FileSize = %s)",
                        {FFileName, position, count, static_cast<std::int64_t>(done), SizeText()});
  }
  FPosition = position + static_cast<std::int64_t>(done);
  return static_cast<std::int64_t>(done);
}

bool TORVDatabaseFile::ReadBuffer(void* buffer, std::int64_t position, std::int64_t count) {
  if (!FIsOpened || position < 0) return false;
  std::size_t done = 0;
  if (Retry([&] { done = FHandle->ReadAt(position, buffer, static_cast<std::size_t>(count)); })) return false;
  FPosition = position + static_cast<std::int64_t>(done);
  return static_cast<std::int64_t>(done) == count;
}

bool TORVDatabaseFile::ReadBuffers(void* const* buffers, std::int32_t count, std::int64_t size,
                                   std::int64_t position) {
  if (!FIsOpened || position < 0 || count <= 0) return false;
  std::size_t done = 0;
  if (Retry([&] { done = FHandle->ReadScatteredAt(position, buffers, count, static_cast<std::size_t>(size)); }))
    return false;
  FPosition = position + static_cast<std::int64_t>(done);
  return static_cast<std::int64_t>(done) == count * size;
}

void TORVDatabaseFile::ReadBuffersAt(void* const* buffers, const std::int64_t* positions, std::int32_t count,
                                     std::int64_t size, bool* ok) {
  std::fill(ok, ok + std::max(count, 0), false);
  if (!FIsOpened || count <= 0 || count > static_cast<std::int32_t>(os::kMaxBatchReads) || size <= 0) return;
  // Buffers whose positions follow each other are read in one read: on
  // this platform a read costs the kernel more than the copy of its bytes.
  // A long run, or a run that is the whole batch (the pages of a range, or
  // of consecutive records an UPDATE changes), is read straight into its
  // buffers (one scattered read of its own: the ring reads little of a long
  // buffered read at once, and the copy out of FRunBuffer cost more than the
  // read's parts); a short one joins the batch, into FRunBuffer, and is
  // copied out. A failed read fails its buffers, as in a batch: the pages'
  // own reads try again and report it.
  os::BatchRead reads[os::kMaxBatchReads];
  std::int32_t first[os::kMaxBatchReads];
  std::int32_t runs = 0;
  std::size_t runBytes = 0;
  for (std::int32_t i = 0; i < count;) {
    std::int32_t j = i + 1;
    while (j < count && positions[j] == positions[j - 1] + size) ++j;
    if (j - i >= kScatteredRun || (i == 0 && j == count && count > 1)) {
      const auto bytes = static_cast<std::size_t>(size);
      std::size_t done = 0;
      if (Retry([&] { done = FHandle->ReadScatteredAt(positions[i], buffers + i, j - i, bytes); }) == 0)
        for (std::int32_t k = i; k < j && done >= static_cast<std::size_t>(k - i + 1) * bytes; ++k) ok[k] = true;
      i = j;
      continue;
    }
    first[runs] = i;
    reads[runs++] = {positions[i], buffers[i], static_cast<std::size_t>((j - i) * size), 0};
    if (j - i > 1) runBytes += static_cast<std::size_t>((j - i) * size);
    i = j;
  }
  if (runs == 0) return;
  if (FRunBuffer.size() < runBytes) FRunBuffer.resize(runBytes);
  std::size_t at = 0;
  for (std::int32_t r = 0; r < runs; ++r)
    if (reads[r].size > static_cast<std::size_t>(size)) {
      reads[r].data = FRunBuffer.data() + at;
      at += reads[r].size;
    }
  os::ReadBatch(*FHandle, reads, static_cast<std::size_t>(runs));
  for (std::int32_t r = 0; r < runs; ++r) {
    const std::int64_t length = static_cast<std::int64_t>(reads[r].size) / size;
    if (length == 1) {
      ok[first[r]] = reads[r].result == size;
      continue;
    }
    // A short run (the end of the file) gives the buffers it read whole.
    const auto* from = static_cast<const std::uint8_t*>(reads[r].data);
    for (std::int64_t k = 0; k < length && reads[r].result >= (k + 1) * size; ++k) {
      std::memcpy(buffers[first[r] + k], from + k * size, static_cast<std::size_t>(size));
      ok[first[r] + k] = true;
    }
  }
}

void TORVDatabaseFile::WriteBuffer(const void* buffer, std::int64_t position, std::int64_t count, int errorCode) {
  CheckOpened("WriteBuffer");
  Seek(errorCode, position);
  FUnsynced = true;  // a failed write may still have changed the file
  ++FChanges;
  if (int error = Retry([&] { FHandle->WriteAt(position, buffer, static_cast<std::size_t>(count)); }))
    RaiseIO(errorCode, "Write to", position, count, error);
  FPosition = position + count;
}

void TORVDatabaseFile::WriteParts(const os::WritePart* parts, std::int32_t count, std::int64_t position,
                                  int errorCode) {
  CheckOpened("WriteParts");
  Seek(errorCode, position);
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) total += static_cast<std::int64_t>(parts[i].size);
  FUnsynced = true;  // a failed write may still have changed the file
  ++FChanges;
  if (int error = Retry([&] { os::WriteGatheredAt(*FHandle, position, parts, count); }))
    RaiseIO(errorCode, "Write to", position, total, error);
  FPosition = position + total;
}

void TORVDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  // Every write of this handle since its last sync is on the medium already.
  if (!FUnsynced) return;
  if (int error = Retry([&] { FHandle->DataSync(); }))
    throw EORVException(ORVErCannotFlushFileBuffersFile,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, error, os::ErrorText(error)});
  FUnsynced = false;
}

bool TORVDatabaseFile::LockByte(std::int64_t offset, std::uint32_t count) {
  CheckOpened("LockByte");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!FHandle) return false;
      if (!FHandle->LockRange(offset, count)) return false;
      ++FHeldLocks;
      return true;
    } catch (const EInOutError& e) {
      if (!FWasCriticalError) FWasCriticalError = IsOSCriticalError(e.ErrorCode());
    }
    if (attempt == 0 && !ReopenDatabaseFile()) break;
  }
  return false;
}

bool TORVDatabaseFile::UnlockByte(std::int64_t offset, std::uint32_t count) {
  CheckOpened("UnlockByte");
  try {
    if (!FHandle || !FHandle->UnlockRange(offset, count)) return false;
    --FHeldLocks;
    return true;
  } catch (const EInOutError& e) {
    // The kernel refused to drop a lock this handle holds: the handle is no
    // longer usable for locking, and a reopen would drop the rest.
    if (!FWasCriticalError) FWasCriticalError = IsOSCriticalError(e.ErrorCode());
    return false;
  }
}

bool TORVDatabaseFile::IsByteLocked(std::int64_t offset) { return IsRegionLocked(offset, 1); }

bool TORVDatabaseFile::IsRegionLocked(std::int64_t offset, std::uint32_t count) {
  CheckOpened("IsRegionLocked");
  if (count == 0 || !FHandle) return false;
  try {
    return FHandle->IsRangeLocked(offset, count);
  } catch (const EInOutError& e) {
    if (!FWasCriticalError) FWasCriticalError = IsOSCriticalError(e.ErrorCode());
    return true;  // unknown counts as locked: callers then wait or give up
  }
}

bool TORVDatabaseFile::FindSignature(std::int64_t& offset) {
  CheckOpened("FindSignature");
  const std::int64_t saved = FPosition;
  struct Restore {
    std::int64_t& pos;
    std::int64_t value;
    ~Restore() { pos = value; }
  } restore{FPosition, saved};

  constexpr int kNeed = ORVDBSignatureSize + 2;  // the signature and HeaderSize
  auto matches = [](const std::uint8_t* p) {
    return std::memcmp(p, ORVDBSignature, ORVDBSignatureSize) == 0 &&
           LoadLE<std::int16_t>(p + ORVDBSignatureSize) == ORVDBHeaderSize;
  };
  std::vector<std::uint8_t> block(ORVSignatureBlockSize);
  const std::int64_t size = GetSize();
  // Blocks overlap by all but one byte of a match, so a signature that
  // crosses a block border is found whole in the next block.
  for (std::int64_t start = 0; start < size; start += ORVSignatureBlockSize - (kNeed - 1)) {
    const std::int64_t got = ReadBuffer(block.data(), start, ORVSignatureBlockSize, ORVErCannotSetFilePosition, true);
    for (std::int64_t i = 0; i + kNeed <= got; ++i) {
      const void* hit = std::memchr(block.data() + i, ORVDBSignature[0], static_cast<std::size_t>(got - kNeed + 1 - i));
      if (!hit) break;
      i = static_cast<const std::uint8_t*>(hit) - block.data();
      if (matches(block.data() + i)) {
        offset = start + i;
        return true;
      }
    }
    if (start + got >= size) break;
  }
  return false;
}
