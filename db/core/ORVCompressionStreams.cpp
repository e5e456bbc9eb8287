#include "db/core/ORVCompressionStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/KnownFolders.h"

namespace {

const char* const kReadText =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* const kWriteText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
const char* const kBlockSizeText = "Stream block size = 0 is not allowed";

os::Share ShareOf(std::uint16_t mode) {
  switch (mode & 0xF0) {
    case 0x20: return os::Share::DenyWrite;
    case 0x30: return os::Share::DenyRead;
    case 0x40: return os::Share::DenyNone;
    default: return os::Share::Exclusive;
  }
}

os::Access AccessOf(std::uint16_t mode) {
  switch (mode & 3) {
    case 1: return os::Access::Write;
    case 2: return os::Access::ReadWrite;
    default: return os::Access::Read;
  }
}

double Percent(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 100.0;
}

}  // namespace

// --- TORVStream ---------------------------------------------------------------

void TORVStream::SaveToStream(TStream& stream) {
  if (FBlockSize <= 0) throw EORVException(ORVErStreamBlockSizeInSaveToStream, kBlockSizeText);
  const std::int64_t ownPosition = Position();
  const std::int64_t otherPosition = stream.Position();
  const std::int64_t size = Size();
  SetPosition(0);
  DoOnProgress(0);
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min<std::int64_t>(FBlockSize, std::max<std::int64_t>(size, 1))));
  for (std::int64_t copied = 0; copied < size;) {
    std::int64_t n = std::min<std::int64_t>(FBlockSize, size - copied);
    std::int64_t position = Position();
    std::int64_t got = Read(buffer.data(), n);
    if (got != n) throw EORVException(ORVErCannotReadStreamInSaveToStream, kReadText, {position, size, n, got});
    std::int64_t otherAt = stream.Position();
    std::int64_t put = stream.Write(buffer.data(), n);
    if (put != n)
      throw EORVException(ORVErCannotWriteStreamInSaveToStream, kWriteText, {otherAt, stream.Size(), n, put});
    copied += n;
    DoOnProgress(Percent(copied, size));
  }
  SetPosition(ownPosition);
  stream.SetPosition(otherPosition);
  DoOnProgress(100);
}

void TORVStream::LoadFromStreamWithPosition(TStream& stream, std::int64_t fromPosition, std::int64_t streamSize) {
  if (FBlockSize <= 0) throw EORVException(ORVErStreamBlockSizeInLoadFromStreamWithPosition, kBlockSizeText);
  const std::int64_t ownPosition = Position();
  const std::int64_t otherPosition = stream.Position();
  stream.SetPosition(fromPosition);
  SetSize(0);
  SetPosition(0);
  DoOnProgress(0);
  const std::int64_t end = fromPosition + streamSize;
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min<std::int64_t>(FBlockSize, std::max<std::int64_t>(streamSize, 1))));
  for (std::int64_t at = stream.Position(); at < end; at = stream.Position()) {
    std::int64_t n = std::min<std::int64_t>(FBlockSize, end - at);
    std::int64_t got = stream.Read(buffer.data(), n);
    if (got != n)
      throw EORVException(ORVErCannotReadStreamInLoadFromStreamWithPosition, kReadText, {at, stream.Size(), n, got});
    std::int64_t ownAt = Position();
    std::int64_t put = Write(buffer.data(), n);
    if (put != n)
      throw EORVException(ORVErCannotWriteStreamInLoadFromStreamWithPosition, kWriteText, {ownAt, Size(), n, put});
    DoOnProgress(Percent(stream.Position(), stream.Size()));
  }
  SetPosition(ownPosition);
  stream.SetPosition(otherPosition);
  DoOnProgress(100);
}

void TORVStream::LoadFromFile(const std::string& fileName) {
  TORVFileStream file(fileName, false, ORVModeReadDenyWrite);
  LoadFromStream(file);
}

void TORVStream::SaveToFile(const std::string& fileName) {
  TORVFileStream file(fileName, false, ORVModeCreate);
  SaveToStream(file);
}

// --- TORVMemoryStream ---------------------------------------------------------

TORVMemoryStream::TORVMemoryStream(void* buffer, std::int64_t defaultAllocatedSize) {
  if (buffer) {
    FBuffer = static_cast<std::uint8_t*>(buffer);
    FBufferSize = FAllocatedBufferSize = MemoryManager->GetMemoryBufferSize(buffer);
  } else if (defaultAllocatedSize > 0) {
    FBuffer = static_cast<std::uint8_t*>(MemoryManager->GetMem(defaultAllocatedSize));
    FAllocatedBufferSize = defaultAllocatedSize;
  }
}

TORVMemoryStream::~TORVMemoryStream() {
  try {
    MemoryManager->FreeAndNillMem(FBuffer);
  } catch (...) {
    // An overrun is reported where the stream is used, never from a destructor.
  }
}

std::int64_t TORVMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count < 1 || FPosition >= FBufferSize) return 0;
  std::int64_t n = std::min(count, FBufferSize - FPosition);
  std::memcpy(buffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TORVMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count < 1) return 0;
  if (FPosition + count > FBufferSize) Resize(FPosition + count, FPosition);
  std::memcpy(FBuffer + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

std::int64_t TORVMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? FPosition : FBufferSize;
  if (base + offset < 0) throw EInOutError("Seek to a negative position (" + std::to_string(base + offset) + ")");
  FPosition = base + offset;
  return FPosition;
}

void TORVMemoryStream::SetSize(std::int64_t newSize) { Resize(newSize, newSize); }

// Sets the size and zeroes the new bytes below `zeroTo`: all of them for a
// plain growth, the gap before the written range for a write past the end.
void TORVMemoryStream::Resize(std::int64_t newSize, std::int64_t zeroTo) {
  const std::int64_t oldSize = FBufferSize;
  if (newSize <= 0) {
    MemoryManager->FreeAndNillMem(FBuffer);
    FBufferSize = FAllocatedBufferSize = 0;
  } else if (!FBuffer) {
    FBuffer = static_cast<std::uint8_t*>(MemoryManager->GetMem(newSize));
    FBufferSize = FAllocatedBufferSize = newSize;
  } else {
    if (newSize > FAllocatedBufferSize) {
      // Doubling, capped at the largest block the manager hands out.
      std::int64_t capacity = std::max(newSize, std::min<std::int64_t>(2 * newSize, 0xFFFFFFFFLL));
      MemoryManager->ReallocMem(FBuffer, false, capacity);
      FAllocatedBufferSize = capacity;
    }
    FBufferSize = newSize;
  }
  std::int64_t zeroEnd = std::min(zeroTo, FBufferSize);
  if (zeroEnd > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<size_t>(zeroEnd - oldSize));
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

// --- TORVFileStream -----------------------------------------------------------

TORVFileStream::TORVFileStream(const std::string& fileName, bool isTemporary, std::uint16_t mode)
    : FFileName(fileName), FMode(mode), FIsTemporary(isTemporary) {
  FBlockSize = DefaultFileBlockSize;
  if (mode == ORVModeCreate) {
    try {
      FHandle = std::make_unique<os::File>(fileName, os::Access::ReadWrite, os::Share::Exclusive,
                                           os::Disposition::CreateAlways);
    } catch (const Exception&) {
      throw EORVException(ORVErCannotCreateFileInTORVFileStream, "Cannot create file. FileName = %s", {fileName});
    }
    if (isTemporary) os::UnlinkPath(fileName);
  } else {
    try {
      FHandle = std::make_unique<os::File>(fileName, AccessOf(mode), ShareOf(mode), os::Disposition::OpenExisting);
    } catch (const Exception&) {
      throw EORVException(ORVErCannotOpenFile, "Cannot open file. FileName = %s, Mode = %d", {fileName, mode});
    }
  }
}

TORVFileStream::~TORVFileStream() = default;

std::int64_t TORVFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  try {
    auto n = static_cast<std::int64_t>(FHandle->ReadAt(FPosition, buffer, static_cast<size_t>(count)));
    FPosition += n;
    return n;
  } catch (const Exception&) {
    return 0;
  }
}

std::int64_t TORVFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  try {
    FHandle->WriteAt(FPosition, buffer, static_cast<size_t>(count));
  } catch (const Exception&) {
    return 0;
  }
  FPosition += count;
  return count;
}

std::int64_t TORVFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? FPosition : FHandle->Size();
  if (base + offset < 0)
    throw EInOutError("Cannot seek before the start of file \"" + FFileName + "\"", EINVAL);
  FPosition = base + offset;
  return FPosition;
}

void TORVFileStream::SetSize(std::int64_t newSize) {
  FHandle->SetSize(newSize);
  if (FPosition > newSize) FPosition = newSize;
}

std::int64_t TORVFileStream::Size() { return FHandle->Size(); }

// --- TORVTemporaryStream ------------------------------------------------------

TORVTemporaryStream::TORVTemporaryStream(bool disableTempFiles)
    : FMemoryStream(std::make_unique<TORVMemoryStream>()), FDisableTempFiles(disableTempFiles) {
  FBlockSize = DefaultTemporaryBlockSize;
}

TORVTemporaryStream::~TORVTemporaryStream() = default;

TStream& TORVTemporaryStream::Inner() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

std::int64_t TORVTemporaryStream::Read(void* buffer, std::int64_t count) { return Inner().Read(buffer, count); }
std::int64_t TORVTemporaryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return Inner().Seek(offset, origin);
}
void TORVTemporaryStream::SetSize(std::int64_t newSize) { Inner().SetSize(newSize); }
std::int64_t TORVTemporaryStream::Size() { return Inner().Size(); }

std::int64_t TORVTemporaryStream::Write(const void* buffer, std::int64_t count) {
  // The size the write leaves decides, so overwriting inside the content
  // never spills.
  if (FInMemory && !FDisableTempFiles && count > 0 &&
      std::max(FMemoryStream->Size(), FMemoryStream->Position() + count) > FMemoryLimit) {
    std::string name = GetTempFileName();
    auto file = std::make_unique<TORVFileStream>(name, true, ORVModeCreate);
    file->LoadFromStream(*FMemoryStream);
    file->SetPosition(FMemoryStream->Position());
    FFileStream = std::move(file);
    FFileName = name;
    FMemoryStream.reset();
    FInMemory = false;
  }
  return Inner().Write(buffer, count);
}

// --- Checked transfers --------------------------------------------------------

void SaveDataToStream(const void* buffer, std::int64_t size, TStream& stream, int nativeErrorCode) {
  std::int64_t position = stream.Position();
  std::int64_t written = stream.Write(buffer, size);
  if (written != size) throw EORVException(nativeErrorCode, kWriteText, {position, stream.Size(), size, written});
}

void LoadDataFromStream(void* buffer, std::int64_t size, TStream& stream, int nativeErrorCode) {
  std::int64_t position = stream.Position();
  std::int64_t read = stream.Read(buffer, size);
  if (read != size) throw EORVException(nativeErrorCode, kReadText, {position, stream.Size(), size, read});
}

void SetStreamPosition(TStream& stream, std::int64_t newPosition, int nativeErrorCode) {
  std::int64_t previous = stream.Position();
  std::int64_t now;
  try {
    now = stream.Seek(newPosition, soFromBeginning);
  } catch (const Exception&) {
    now = stream.Position();
  }
  if (now != newPosition)
    throw EORVException(nativeErrorCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {newPosition, previous, stream.Size()});
}

std::string GetTempFileName() {
  std::string pattern = os::KnownFolders().Temp() + "/ORVXXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    int error = errno;
    throw EFCreateError("Cannot create a temporary file in \"" + os::FolderOf(pattern) + "\". " +
                            os::ErrorText(error),
                        error);
  }
  ::close(fd);
  return pattern;
}
