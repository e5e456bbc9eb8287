// The engine's streams: the base TORVStream (copy block size, progress
// event, modified flag, a lock for callers that share a stream) and three
// concrete streams: TORVMemoryStream over a block of the memory manager,
// TORVFileStream over an os::File, and TORVTemporaryStream, which stays in
// memory up to a limit and then moves once into an unlinked temporary file.
// Plus the checked transfers that raise with the caller's code when a
// stream moves fewer bytes than asked.
//
// Positions and sizes are 64-bit. A memory stream's position may lie past
// its end; a write there grows the stream and the gap reads as zeros.
//
// Ownership: a stream owns its buffer, file or inner stream.
// Threads: a stream is used by one thread at a time; Lock/Unlock are there
// for callers that share one (no operation here takes the lock).
// Failure: EORVException with the codes noted at each operation; file
// streams also let os errors through where the engine expects them
// (SetSize).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rtl/Stream.h"

namespace os {
class File;
}

constexpr std::int32_t DefaultTemporaryBlockSize = 102400;
constexpr std::int32_t DefaultTemporaryLimit = 1048576;
constexpr std::int32_t DefaultMemoryBlockSize = 102400;
constexpr std::int32_t DefaultFileBlockSize = 102400;
constexpr std::int32_t DefaultBLOBBlockSize = 102400;

// Open modes of TORVFileStream (those of the run-time library's files).
constexpr std::uint16_t ORVModeCreate = 0xFF00;
constexpr std::uint16_t ORVModeReadDenyWrite = 0x0020;

using TORVNoCancelProgressEvent = std::function<void(TObject* sender, double percentDone)>;

class TORVStream : public TStream {
 public:
  TORVStream() = default;

  virtual void Lock() { FCSect.lock(); }
  virtual void Unlock() { FCSect.unlock(); }

  // Copies the whole content to `stream` at its position; both positions
  // are restored. 10418 block size 0, 10146 short read, 10147 short write.
  void SaveToStream(TStream& stream);
  // Replaces the content by `streamSize` bytes of `stream` from
  // `fromPosition`; both positions are restored. 10419 block size 0, 10148
  // short read, 10149 short write.
  void LoadFromStreamWithPosition(TStream& stream, std::int64_t fromPosition, std::int64_t streamSize);
  void LoadFromStream(TStream& stream) { LoadFromStreamWithPosition(stream, 0, stream.Size()); }
  // 10105 when the file cannot be opened (read, deny others writing).
  void LoadFromFile(const std::string& fileName);
  // 10104 when the file cannot be created.
  void SaveToFile(const std::string& fileName);
  void DoOnProgress(double percentDone) {
    if (FOnProgress) FOnProgress(this, percentDone);
  }

  std::int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(std::int32_t size) { FBlockSize = size; }
  const TORVNoCancelProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TORVNoCancelProgressEvent event) { FOnProgress = std::move(event); }
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

 protected:
  std::recursive_mutex FCSect;
  std::int32_t FBlockSize = DefaultMemoryBlockSize;
  TORVNoCancelProgressEvent FOnProgress;
  bool FModified = false;
};

class TORVMemoryStream : public TORVStream {
 public:
  // With `buffer` (a block of MemoryManager) the stream takes it over: size
  // and capacity are the block's size. Without, a block of
  // `defaultAllocatedSize` bytes of capacity when that is not 0.
  explicit TORVMemoryStream(void* buffer = nullptr, std::int64_t defaultAllocatedSize = 0);
  ~TORVMemoryStream() override;
  TORVMemoryStream(const TORVMemoryStream&) = delete;
  TORVMemoryStream& operator=(const TORVMemoryStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Not clamped: the position may lie past the end (never before 0).
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Growth doubles the capacity (2 x the new size); new bytes read as zero.
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override { return FBufferSize; }

  std::uint8_t* Memory() const { return FBuffer; }
  std::int64_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

 private:
  void Resize(std::int64_t newSize, std::int64_t zeroTo);

  std::uint8_t* FBuffer = nullptr;
  std::int64_t FBufferSize = 0;
  std::int64_t FAllocatedBufferSize = 0;
  std::int64_t FPosition = 0;
};

class TORVFileStream : public TORVStream {
 public:
  // Mode ORVModeCreate creates the file (replacing one) for reading and
  // writing with no sharing; with `isTemporary` its name is removed at
  // once, so the file disappears with the stream (or the process). 10104
  // "Cannot create file. FileName = %s". Any other mode opens an existing
  // file with the run-time library's access and share bits; 10105 "Cannot
  // open file. FileName = %s, Mode = %d".
  TORVFileStream(const std::string& fileName, bool isTemporary, std::uint16_t mode);
  ~TORVFileStream() override;

  // An I/O error reads or writes 0 bytes.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Sets the end of the file; a position beyond it moves back to it.
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

  const std::string& FileName() const { return FFileName; }
  bool IsTemporary() const { return FIsTemporary; }

 private:
  std::unique_ptr<os::File> FHandle;
  std::string FFileName;
  std::uint16_t FMode;
  bool FIsTemporary;
  std::int64_t FPosition = 0;
};

class TORVTemporaryStream : public TORVStream {
 public:
  explicit TORVTemporaryStream(bool disableTempFiles = false);
  ~TORVTemporaryStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // A write that would take the memory stream's size past MemoryLimit moves
  // the content into a temporary file first (unless temp files are
  // disabled); overwriting inside the memory stream never spills.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

  bool InMemory() const { return FInMemory; }
  std::int64_t MemoryLimit() const { return FMemoryLimit; }
  void SetMemoryLimit(std::int64_t limit) { FMemoryLimit = limit; }
  // The temporary file's name (already removed); empty while in memory.
  const std::string& FileName() const { return FFileName; }

 private:
  TStream& Inner();

  std::int64_t FMemoryLimit = DefaultTemporaryLimit;
  std::unique_ptr<TORVMemoryStream> FMemoryStream;
  std::unique_ptr<TORVFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
};

// Writes `size` bytes or raises `nativeErrorCode` with "Cannot write to
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
void SaveDataToStream(const void* buffer, std::int64_t size, TStream& stream, int nativeErrorCode);
// Reads `size` bytes or raises `nativeErrorCode` with "Cannot read from
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d".
void LoadDataFromStream(void* buffer, std::int64_t size, TStream& stream, int nativeErrorCode);
// Sets the position or raises `nativeErrorCode` with "Cannot set stream
// position to %d. Position = %d, Size = %d".
void SetStreamPosition(TStream& stream, std::int64_t newPosition, int nativeErrorCode);
// A new, empty file "ORV......" in the temporary folder ($TMPDIR, else
// /tmp); the caller removes it. Raises EFCreateError when none can be made.
std::string GetTempFileName();
