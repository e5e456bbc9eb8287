// TORVDatabaseFile: the database's file handle. Every read, write, size
// change, flush and byte-range lock of the disk page manager goes through
// it, and through os::File and the fault-injection point of
// platform/os/FileIO.h below it.
//
// Retry rule: an operation that the OS fails is tried once more when the
// connection to the file still works or could be restored
// (ReopenDatabaseFile: the size query fails, then up to 3 reopens 1000 ms
// apart, on the injectable clock). A handle that holds byte-range locks is
// never reopened, since the reopen would drop the locks its callers count
// on; such an operation fails at once.
//
// Reads and writes move exactly the bytes asked for, or raise the caller's
// error code; only ReadBuffer with allowShort may stop at the end of the
// file. Lock semantics are os::File's (per handle, not re-entrant, exact
// unlock); a lock that only conflicts gives false without a retry.
//
// Errors: EORVException with the codes of the operations (30361 create,
// 30364 open, 30365 close, 30366 / 30367 unknown access or share mode,
// 30370 size change, 30371 size, 30372 position, 30374 blank name, 30376
// closed, 30377 already open, 30379 flush, and the callers' codes for
// reads and writes).
// Threads: one thread at a time (the database data serialises its users).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {
class File;
struct WritePart;
}

enum TORVAccessMode : int { amReadOnly = 0, amReadWrite = 1 };
enum TORVShareMode : int { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

// Errors that mean the file or its medium went away (I/O errors, a lost
// network file system), as opposed to contention or bad arguments.
bool IsOSCriticalError(int error);

constexpr int ReopenDatabaseFileRetries = 3;
constexpr int ReopenDatabaseFileDelay = 1000;  // ms
constexpr int ORVSignatureBlockSize = 10000;

class TORVDatabaseFile {
 public:
  TORVDatabaseFile();
  ~TORVDatabaseFile();
  TORVDatabaseFile(const TORVDatabaseFile&) = delete;
  TORVDatabaseFile& operator=(const TORVDatabaseFile&) = delete;

  // Creates the file read-write and exclusive, emptying an existing file of
  // the name unless another handle has it open (then 30361).
  void CreateAndOpenFile(const std::string& fileName);
  void OpenFile(const std::string& fileName, TORVAccessMode accessMode, TORVShareMode shareMode);
  void CloseFile();

  void Seek(int errorCode, std::int64_t position);
  void SetPosition(std::int64_t position);
  std::int64_t GetPosition();
  std::int64_t GetSize();
  void SetSize(std::int64_t size);

  // Reads `count` bytes at `position`; returns the bytes read, which is
  // less than `count` only with allowShort at the end of the file.
  std::int64_t ReadBuffer(void* buffer, std::int64_t position, std::int64_t count, int errorCode,
                          bool allowShort = false);
  // The same read without an exception: false when it failed or was short.
  bool ReadBuffer(void* buffer, std::int64_t position, std::int64_t count);
  // The bytes from `position` on into `count` (at most MostReadBuffers,
  // as os::File::ReadScatteredAt takes) buffers of `size` bytes, one after
  // the other, in one read; false when it failed or was short. No
  // exception.
  static constexpr std::int32_t MostReadBuffers = 64;
  bool ReadBuffers(void* const* buffers, std::int32_t count, std::int64_t size, std::int64_t position);
  // Reads each of `count` (at most os::kMaxBatchReads) buffers of `size`
  // bytes at its own position, all at once (os::ReadBatch); buffers next
  // in line whose positions follow each other are read in one read (a
  // long run of them in a scattered read of its own). ok[i] tells whether
  // buffer i was read whole. No exception.
  void ReadBuffersAt(void* const* buffers, const std::int64_t* positions, std::int32_t count, std::int64_t size,
                     bool* ok);
  void WriteBuffer(const void* buffer, std::int64_t position, std::int64_t count, int errorCode);
  // The `count` parts (at most 64) one after the other from `position` on,
  // in one write; raises as WriteBuffer does.
  void WriteParts(const os::WritePart* parts, std::int32_t count, std::int64_t position, int errorCode);
  // fdatasync: the data and the size reach the medium. Nothing to do (no
  // call) when this handle wrote nothing since its last sync.
  void FlushFileBuffers();

  bool LockByte(std::int64_t offset, std::uint32_t count);
  bool UnlockByte(std::int64_t offset, std::uint32_t count);
  // True when any handle, this one included, holds a lock on the byte(s).
  bool IsByteLocked(std::int64_t offset);
  bool IsRegionLocked(std::int64_t offset, std::uint32_t count);

  // Finds the start of a database inside the file (the signature followed
  // by a HeaderSize of 76); false when there is none.
  bool FindSignature(std::int64_t& offset);
  bool ReopenDatabaseFile();

  // The open file's descriptor (for fstat), or -1.
  int Descriptor() const;
  bool IsOpened() const { return FIsOpened; }
  bool WasCriticalError() const { return FWasCriticalError; }
  const std::string& FileName() const { return FFileName; }
  TORVAccessMode AccessMode() const { return FAccessMode; }
  TORVShareMode ShareMode() const { return FShareMode; }
  int HeldLockCount() const { return FHeldLocks; }
  // Counts the writes, size changes, opens and closes through this handle:
  // what was read before is the file's content only while it is unchanged.
  std::uint64_t ChangeCount() const { return FChanges; }

 private:
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  void OpenHandle();
  // Runs `call` (which raises EInOutError) under the retry rule; returns
  // 0 on success or the errno of the last failure.
  template <typename Call>
  int Retry(Call&& call);
  [[noreturn]] void RaiseIO(int code, const std::string& what, std::int64_t position, std::int64_t count, int error);
  std::string SizeText();

  std::string FFileName;
  TORVAccessMode FAccessMode = amReadWrite;
  TORVShareMode FShareMode = smExclusive;
  std::uint32_t FAttrFlags = 0x08000080;  // kept for the record; no Linux meaning
  std::unique_ptr<os::File> FHandle;
  bool FIsOpened = false;
  bool FWasCriticalError = false;
  std::int64_t FPosition = 0;
  int FHeldLocks = 0;
  bool FUnsynced = false;  // written or resized since the last sync
  std::uint64_t FChanges = 0;
  // ReadBuffersAt's short runs of buffers, read whole before they are
  // copied out (at most os::kMaxBatchReads buffers' bytes), and the
  // shortest run it reads straight into its buffers instead.
  std::vector<std::uint8_t> FRunBuffer;
  static constexpr std::int32_t kScatteredRun = 8;
};
