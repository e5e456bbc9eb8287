/*
 * Builds share modes and byte-range locks from Linux open-file-description locks, and wraps
 * positioned reads and writes so that failures become exceptions. Opening a handle gets a
 * descriptor, locks reserved bytes that publish what the handle does and denies, tests the
 * opposing bytes of other handles, and truncates only after that test passes. Range locks use the
 * same kernel calls below the reserved bytes, together with a table per handle, because the kernel
 * does not treat a handle's own locks as conflicts. Closing the descriptor drops both kinds.
 */
#include "platform/os/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace os {
namespace {

// The reserved share-state bytes. A handle holds a read lock on the bytes
// that say what it does and what it denies; an open tests the bytes that
// would conflict with it (F_OFD_GETLK sees only other handles' locks). The
// guard byte serialises opens, so two opens never both take their state and
// then both see each other; the state is taken before the test, so even
// without the guard two conflicting opens can never both succeed.
constexpr int64_t kGuard = File::kReservedStart;
constexpr int64_t kDoesRead = kGuard + 1;
constexpr int64_t kDoesWrite = kGuard + 2;
constexpr int64_t kDeniesRead = kGuard + 3;
constexpr int64_t kDeniesWrite = kGuard + 4;
// The four bytes must stay adjacent and start at kDoesRead: a refused open releases them, and
// FileInUse tests them, as one range.
constexpr int64_t kStateBytes = 4;  // kDoesRead .. kDeniesWrite

struct flock MakeLock(short type, int64_t start, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  // The F_OFD commands fail with EINVAL unless l_pid is 0.
  lock.l_pid = 0;
  return lock;
}

// F_OFD_SETLK / F_OFD_SETLKW; returns 0 or errno.
int SetLock(int fd, short type, int64_t start, int64_t length, bool wait = false) {
  struct flock lock = MakeLock(type, start, length);
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    // A signal can interrupt the waiting form, so EINTR starts the call again; other errors, a
    // conflict included, go back to the caller.
    if (errno != EINTR) return errno;
  }
}

// True when another open file description holds a lock on the range.
bool HeldElsewhere(int fd, int64_t start, int64_t length) {
  // A write lock conflicts with read and write locks alike, so probing with one finds either kind.
  // Nothing is acquired, so a read-only descriptor will do.
  struct flock lock = MakeLock(F_WRLCK, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
    throw EInOutError("Cannot test a lock: " + ErrorText(errno), errno);
  // F_OFD_GETLK overwrites the struct: with the blocking lock if there is one, otherwise with only
  // the type changed to F_UNLCK.
  return lock.l_type != F_UNLCK;
}

// POSIX lets fcntl report a conflicting lock with either code.
bool Busy(int error) { return error == EAGAIN || error == EACCES; }

const char* kSharingViolation =
    "The process cannot access the file because it is being used by another process";

}  // namespace

File::File(const std::string& path, Access access, Share share, Disposition disposition)
    : path_(path), access_(access) {
  const bool creating = disposition == Disposition::CreateAlways || disposition == Disposition::CreateNew;
  // Always throws, and the code after each call relies on that. It closes the descriptor itself
  // because the destructor does not run when a constructor throws. The error code and text are
  // evaluated before close() can change errno.
  auto fail = [&](int error, const std::string& reason) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string message = std::string(creating ? "Cannot create file \"" : "Cannot open file \"") + path + "\". " +
                          reason;
    if (creating) throw EFCreateError(message, error);
    throw EFOpenError(message, error);
  };

  int flags = O_CLOEXEC | O_NOCTTY;
  if (disposition != Disposition::OpenExisting) flags |= O_CREAT;
  if (disposition == Disposition::CreateNew) flags |= O_EXCL;
  // Descriptors are opened for reading and writing where they can be, so the
  // share-state locks of either type can be taken on them; the handle itself
  // still refuses what its access does not allow.
  const bool wantsWrite = access != Access::Read || disposition == Disposition::CreateAlways;
  fd_ = ::open(path.c_str(), flags | (wantsWrite ? O_RDWR : O_RDONLY), 0666);
  // A file with write permission but no read permission refuses O_RDWR, so a write-only handle
  // tries again with O_WRONLY. Such a descriptor cannot take read locks, which readable_fd_
  // records for the lock types chosen later.
  if (fd_ < 0 && errno == EACCES && access == Access::Write) {
    fd_ = ::open(path.c_str(), flags | O_WRONLY, 0666);
    readable_fd_ = false;
  }
  if (fd_ < 0) fail(errno, ErrorText(errno));
  writable_fd_ = wantsWrite;

  struct stat st {};
  if (StatWithoutTimes(fd_, st) != 0) fail(errno, ErrorText(errno));
  // open() accepts a directory when it is opened read-only, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) fail(EISDIR, ErrorText(EISDIR));

  const bool denyRead = share == Share::Exclusive || share == Share::DenyRead;
  const bool denyWrite = share == Share::Exclusive || share == Share::DenyWrite;
  const bool doesRead = access != Access::Write;
  const bool doesWrite = access != Access::Read;

  // A read-only descriptor can take only a read lock, so two read-only opens may hold the guard
  // together. Taking the state before testing it covers that case.
  const short guardType = writable_fd_ ? F_WRLCK : F_RDLCK;
  const short stateType = readable_fd_ ? F_RDLCK : F_WRLCK;
  if (int error = SetLock(fd_, guardType, kGuard, 1, true)) fail(error, "Cannot lock the file: " + ErrorText(error));
  bool conflict = false;
  int error = 0;
  // Does nothing once an earlier byte failed. Read locks on one byte coexist, so a busy answer
  // means a write lock is involved, and it counts as a sharing violation.
  auto take = [&](bool wanted, int64_t byte) {
    if (!wanted || conflict || error) return;
    int e = SetLock(fd_, stateType, byte, 1);
    if (Busy(e)) conflict = true;
    else error = e;
  };
  take(doesRead, kDoesRead);
  take(doesWrite, kDoesWrite);
  take(denyRead, kDeniesRead);
  take(denyWrite, kDeniesWrite);
  if (!conflict && !error) {
    try {
      // Each thing done is tested against its denial, and each denial against the deed. A Read
      // handle with DenyWrite locks kDoesRead and kDeniesWrite and tests kDeniesRead and
      // kDoesWrite: a second such handle passes, while an open writer is a conflict.
      conflict = (doesRead && HeldElsewhere(fd_, kDeniesRead, 1)) ||
                 (doesWrite && HeldElsewhere(fd_, kDeniesWrite, 1)) ||
                 (denyRead && HeldElsewhere(fd_, kDoesRead, 1)) ||
                 (denyWrite && HeldElsewhere(fd_, kDoesWrite, 1));
    } catch (const EInOutError& e) {
      // Kept as a code instead of leaving the constructor, so that the locks are released and
      // fail() closes the descriptor.
      error = e.ErrorCode();
    }
  }
  // The state goes before the guard, so an open waiting for the guard does not meet the traces of
  // a refused one.
  if (conflict || error) SetLock(fd_, F_UNLCK, kDoesRead, kStateBytes);
  SetLock(fd_, F_UNLCK, kGuard, 1);
  if (conflict) fail(EBUSY, kSharingViolation);
  if (error) fail(error, "Cannot lock the file: " + ErrorText(error));

  if (disposition == Disposition::CreateAlways && st.st_size > 0) {
    if (int e = TruncateDescriptor(fd_, 0, path_)) fail(e, ErrorText(e));
  }
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

void File::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before close() so that neither a second Close nor the destructor closes the same
  // number again, even when this call throws. On Linux the descriptor is gone after EINTR too, so
  // that is not reported.
  fd_ = -1;
  {
    std::lock_guard<std::mutex> lock(locks_mutex_);
    locks_.clear();
  }
  if (::close(fd) != 0 && errno != EINTR)
    throw EInOutError("Cannot close file \"" + path_ + "\": " + ErrorText(errno), errno);
}

int64_t File::Size() const {
  struct stat st {};
  if (StatWithoutTimes(fd_, st) != 0)
    throw EInOutError("Cannot get the size of file \"" + path_ + "\": " + ErrorText(errno), errno);
  return st.st_size;
}

void File::SetSize(int64_t size) {
  // access_ has to be checked because the descriptor may allow more: Access::Read with
  // CreateAlways opens it O_RDWR.
  int error = access_ == Access::Read ? EBADF : TruncateDescriptor(fd_, size, path_);
  if (error) throw EWriteError("Cannot set the size of file \"" + path_ + "\": " + ErrorText(error), error);
}

size_t File::ReadAt(int64_t offset, void* data, size_t size) const {
  // A write-only handle usually has an O_RDWR descriptor, so the refusal must come from access_
  // and not from the kernel.
  int error = access_ == Access::Write ? EBADF : offset < 0 ? EINVAL : ReadFault(path_);
  char* p = static_cast<char*>(data);
  size_t done = 0;
  // Short reads continue from where they stopped, EINTR repeats the call, and 0 bytes means the
  // end of the file. An error after some bytes still raises, so the partial count is lost.
  while (!error && done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (error) throw EReadError("Cannot read file \"" + path_ + "\": " + ErrorText(error), error);
  return done;
}

size_t File::ReadScatteredAt(int64_t offset, void* const* buffers, int count, size_t size) const {
  constexpr int kMaxBuffers = 64;
  int error = access_ == Access::Write                                  ? EBADF
              : offset < 0 || count < 0 || count > kMaxBuffers ? EINVAL
                                                               : ReadFault(path_);
  // A negative count is clamped so that the conversion cannot give a huge total. A size of 0 makes
  // the total 0, which keeps the loop from dividing by it.
  const size_t total = static_cast<size_t>(std::max(count, 0)) * size;
  size_t done = 0;
  while (!error && done < total) {
    // The buffers not yet filled, the first one from where the last read
    // stopped.
    iovec parts[kMaxBuffers];
    // With 4096-byte buffers and 6000 bytes done, first is 1 and skip is 1904, so the next read
    // starts with the remaining 2192 bytes of the second buffer.
    const size_t first = done / size;
    int n = 0;
    for (size_t i = first; i < static_cast<size_t>(count); ++i, ++n) {
      const size_t skip = i == first ? done % size : 0;
      parts[n].iov_base = static_cast<char*>(buffers[i]) + skip;
      parts[n].iov_len = size - skip;
    }
    ssize_t got = ::preadv(fd_, parts, n, offset + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (error) throw EReadError("Cannot read file \"" + path_ + "\": " + ErrorText(error), error);
  return done;
}

void File::ReadExactAt(int64_t offset, void* data, size_t size) const {
  size_t done = ReadAt(offset, data, size);
  // ReadAt raises on errors, so a short count here means the file ended.
  if (done != size)
    throw EReadError("Cannot read file \"" + path_ + "\": it ends at byte " +
                     std::to_string(offset + static_cast<int64_t>(done)) + ", before the " +
                     std::to_string(size) + " bytes asked for at offset " + std::to_string(offset));
}

void File::WriteAt(int64_t offset, const void* data, size_t size) {
  int error = access_ == Access::Read ? EBADF : PWriteFully(fd_, data, size, offset, path_);
  if (error) throw EWriteError("Cannot write file \"" + path_ + "\": " + ErrorText(error), error);
}

void File::Sync() {
  if (int error = SyncDescriptor(fd_, path_))
    throw EWriteError("Cannot flush file \"" + path_ + "\": " + ErrorText(error), error);
}

void File::DataSync() {
  if (int error = DataSyncDescriptor(fd_, path_))
    throw EWriteError("Cannot flush file \"" + path_ + "\": " + ErrorText(error), error);
}

bool File::LockRange(int64_t offset, int64_t length, bool shared) {
  // Compares by subtraction because offset + length could overflow. A range may end exactly at
  // kReservedStart, since its end is exclusive.
  if (offset < 0 || length <= 0 || offset > kReservedStart - length) return false;
  // Held over the table check, the kernel call and the insertion, so threads sharing the handle
  // cannot both lock overlapping ranges.
  std::lock_guard<std::mutex> lock(locks_mutex_);
  // The kernel would simply replace this handle's own lock, so overlaps with it are found here.
  // Ends are exclusive: [0, 10) and [10, 20) do not overlap.
  for (const Range& r : locks_)
    if (offset < r.offset + r.length && r.offset < offset + length) return false;
  // The descriptor's mode limits the choice: without write access only a read lock is possible,
  // and without read access a shared request becomes a write lock.
  const short type = (shared && readable_fd_) || !writable_fd_ ? F_RDLCK : F_WRLCK;
  int error = SetLock(fd_, type, offset, length);
  if (Busy(error)) return false;
  if (error) throw EInOutError("Cannot lock a range of file \"" + path_ + "\": " + ErrorText(error), error);
  locks_.push_back({offset, length});
  return true;
}

bool File::UnlockRange(int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> lock(locks_mutex_);
  for (auto it = locks_.begin(); it != locks_.end(); ++it) {
    // Part of a locked range, or two neighbouring ranges together, does not match and gives false.
    if (it->offset != offset || it->length != length) continue;
    // The kernel lock goes first; if that raises, the entry stays in the table.
    if (int error = SetLock(fd_, F_UNLCK, offset, length))
      throw EInOutError("Cannot unlock a range of file \"" + path_ + "\": " + ErrorText(error), error);
    locks_.erase(it);
    return true;
  }
  return false;
}

bool File::IsRangeLocked(int64_t offset, int64_t length) const {
  if (offset < 0 || length <= 0 || offset > kReservedStart - length) return false;
  {
    // F_OFD_GETLK does not see this handle's own locks, so those come from the table and the
    // kernel is asked only about others.
    std::lock_guard<std::mutex> lock(locks_mutex_);
    for (const Range& r : locks_)
      if (offset < r.offset + r.length && r.offset < offset + length) return true;
  }
  return HeldElsewhere(fd_, offset, length);
}

bool FileInUse(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The new
  // descriptor has its own file description, so handles of this process count as others.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Absent, or not ours to examine: a handle of ours that holds it needed
    // the same permission, so an unreadable file is taken as not held.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EISDIR) return false;
    throw EInOutError("Cannot examine file \"" + path + "\": " + ErrorText(errno), errno);
  }
  bool held = false;
  try {
    // Each open handle reads, writes or both, so it holds at least one of these bytes whatever its
    // share mode.
    held = HeldElsewhere(fd, kDoesRead, kStateBytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return held;
}

}  // namespace os
