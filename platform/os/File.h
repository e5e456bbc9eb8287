// A file handle with Windows' access and share modes and byte-range locks.
//
// Share modes. Each handle declares what it does (read, write) and what it
// denies others (read, write). An open fails with a sharing violation when
// the new handle would do what an open handle denies, or deny what an open
// handle does; the check holds between handles of this process and of other
// processes of the program (it is cooperative: programs that do not use this
// class are not held back). The state lives in open-file-description locks
// on reserved bytes just below INT64_MAX, far past any real data, so it dies
// with the handle, also when the process is killed.
//
// Byte-range locks are per handle, as on Windows: non-blocking, not
// re-entrant (a handle cannot lock a range overlapping one it holds) and
// released only by an unlock of exactly the locked range (or by closing).
// Other handles, in this process or another, are refused an overlapping
// lock. Locks are advisory: reads and writes are not checked against them.
//
// Creating (Disposition::CreateAlways) opens without truncating, checks the
// share state and truncates only when the open is allowed, so a file another
// handle holds is never emptied. Descriptors are close-on-exec: a spawned
// program inherits neither the handle nor its locks.
//
// Errors: opening raises EFOpenError or EFCreateError ("Cannot open file
// "name". reason"); reads and writes raise EReadError / EWriteError with the
// errno text; a read that the caller asked to be exact and that meets the end
// of the file is an EReadError too. All writes, syncs and truncations go
// through FileIO.h (its fault rules match the handle's path).
// Threads: one handle may be used from several threads; reads and writes at
// offsets do not share a position, and the lock table has its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace os {

enum class Access { Read, Write, ReadWrite };
enum class Share { Exclusive, DenyWrite, DenyRead, DenyNone };
enum class Disposition {
  OpenExisting,  // the file must exist
  CreateAlways,  // create, or empty an existing file
  CreateNew,     // create; fails when the file exists
  OpenAlways,    // open, creating an empty file when it is missing
};

class File {
 public:
  // Opens `path`. Raises EFOpenError (OpenExisting, OpenAlways) or
  // EFCreateError (CreateAlways, CreateNew); a sharing violation has
  // ErrorCode() EBUSY.
  File(const std::string& path, Access access, Share share,
       Disposition disposition = Disposition::OpenExisting);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Path() const { return path_; }
  Access GetAccess() const { return access_; }
  int Descriptor() const { return fd_; }

  int64_t Size() const;          // raises EInOutError
  void SetSize(int64_t size);    // truncates or extends; raises EWriteError

  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  size_t ReadAt(int64_t offset, void* data, size_t size) const;
  // Reads exactly `size` bytes at `offset`, or raises EReadError.
  void ReadExactAt(int64_t offset, void* data, size_t size) const;
  // Reads consecutive bytes from `offset` on into `count` buffers of
  // `size` bytes each (at most 64), one after the other; returns the bytes
  // read, fewer only at the end of the file. Raises EReadError.
  size_t ReadScatteredAt(int64_t offset, void* const* buffers, int count, size_t size) const;
  // Writes all `size` bytes at `offset`, or raises EWriteError.
  void WriteAt(int64_t offset, const void* data, size_t size);

  void Sync();      // fsync: data and metadata
  void DataSync();  // fdatasync: data and the size

  // Locks [offset, offset+length). `shared` takes a read lock that other
  // shared locks may overlap; a read-only handle always takes shared locks.
  // Returns false when another handle holds an overlapping lock, when this
  // handle already holds an overlapping range, or for an empty or negative
  // range or one reaching the reserved bytes.
  bool LockRange(int64_t offset, int64_t length, bool shared = false);
  // Releases a range locked by this handle with exactly these bounds; false
  // otherwise.
  bool UnlockRange(int64_t offset, int64_t length);
  // True when any handle (this one included) holds a lock overlapping the
  // range. Tests without taking a lock, so it never disturbs other lockers.
  bool IsRangeLocked(int64_t offset, int64_t length) const;

  // Closes, reporting the error close() gives (some network file systems
  // report late write errors only here). The destructor closes silently.
  void Close();

  // The first byte of the reserved share-state area; ranges must end before.
  static constexpr int64_t kReservedStart = INT64_MAX - 64;

 private:
  struct Range {
    int64_t offset;
    int64_t length;
  };
  void AcquireShareState(bool& conflict);

  std::string path_;
  Access access_;
  int fd_ = -1;
  bool readable_fd_ = true;  // F_RDLCK needs a descriptor open for reading
  bool writable_fd_ = true;  // F_WRLCK needs one open for writing
  mutable std::mutex locks_mutex_;
  std::vector<Range> locks_;
};

// True when a handle of this class holds `path` open (in any mode, in any
// process). Deleting or renaming such a file is refused by DeleteFile and
// RenameFile, as Windows refuses it. Raises EInOutError when the file cannot
// be examined for another reason than absence.
bool FileInUse(const std::string& path);

}  // namespace os
