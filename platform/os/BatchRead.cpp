#include "platform/os/BatchRead.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"

namespace os {
namespace {

// Not yet answered: read by pread.
constexpr int64_t kUnanswered = INT64_MIN;

// pread from byte `done` of the read on until it is whole or the file ends.
int64_t ReadRest(int fd, const BatchRead& read, size_t done) {
  char* p = static_cast<char*>(read.data);
  while (done < read.size) {
    const ssize_t n = ::pread(fd, p + done, read.size - done, read.offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// A thread's io_uring ring: a submission queue of kMaxBatchReads entries
// and its completion queue, mapped from the kernel (no library: the raw
// calls of <linux/io_uring.h>).
class Ring {
 public:
  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() { Close(); }

  // Whether this thread has a ring, set up now if it has none yet. A
  // child process forked from the thread leaves its parent's ring alone
  // (both would see the same queues) and sets up its own.
  bool Ready() {
    const pid_t pid = ::getpid();
    if (pid_ != pid) {
      Close();
      pid_ = pid;
      refused_ = !Setup();
      if (refused_) Close();
    }
    return !refused_;
  }

  // Submits the reads whose result is kUnanswered and waits for all of
  // them; each gets the kernel's answer (bytes or -errno). Reads the ring
  // could not take keep kUnanswered.
  void Read(int fd, BatchRead* reads, size_t count) {
    const unsigned tail = *sqTail_;
    unsigned queued = 0;
    for (size_t i = 0; i < count && queued < entries_; ++i) {
      if (reads[i].result != kUnanswered || reads[i].size > UINT_MAX) continue;
      const unsigned slot = (tail + queued) & *sqMask_;
      io_uring_sqe& sqe = sqes_[slot];
      std::memset(&sqe, 0, sizeof sqe);
      sqe.opcode = IORING_OP_READ;
      sqe.fd = fd;
      sqe.off = static_cast<uint64_t>(reads[i].offset);
      sqe.addr = reinterpret_cast<uint64_t>(reads[i].data);
      sqe.len = static_cast<uint32_t>(reads[i].size);
      sqe.user_data = i;
      sqArray_[slot] = slot;
      ++queued;
    }
    if (queued == 0) return;
    __atomic_store_n(sqTail_, tail + queued, __ATOMIC_RELEASE);
    unsigned answered = 0;
    bool broken = false;
    while (answered < queued) {
      unsigned head = *cqHead_;
      const unsigned cqTail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
      for (; head != cqTail; ++head) {
        const io_uring_cqe& cqe = cqes_[head & *cqMask_];
        if (cqe.user_data < count) reads[cqe.user_data].result = cqe.res;
        ++answered;
      }
      __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
      if (answered == queued) break;
      if (broken) {
        // Reads the kernel took finish on their own; their buffers must not
        // be given back before they have.
        ::sched_yield();
        continue;
      }
      const unsigned unsubmitted = tail + queued - __atomic_load_n(sqHead_, __ATOMIC_ACQUIRE);
      const long r =
          ::syscall(__NR_io_uring_enter, fd_, unsubmitted, queued - answered, IORING_ENTER_GETEVENTS, nullptr, 0);
      if (r >= 0 || errno == EINTR || errno == EAGAIN || errno == EBUSY) continue;
      // The ring fails: the reads it has not taken are taken back (pread
      // reads them) and no later batch uses it.
      broken = true;
      refused_ = true;
      const unsigned taken = __atomic_load_n(sqHead_, __ATOMIC_ACQUIRE);
      queued -= tail + queued - taken;
      __atomic_store_n(sqTail_, taken, __ATOMIC_RELEASE);
    }
  }

 private:
  bool Setup() {
    io_uring_params params{};
    const long fd = ::syscall(__NR_io_uring_setup, static_cast<unsigned>(kMaxBatchReads), &params);
    if (fd < 0) return false;
    fd_ = static_cast<int>(fd);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    if (params.sq_entries < kMaxBatchReads) return false;
    entries_ = static_cast<unsigned>(kMaxBatchReads);
    sqSize_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    cqSize_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sqSize_ = cqSize_ = sqSize_ > cqSize_ ? sqSize_ : cqSize_;
    sq_ = Map(sqSize_, IORING_OFF_SQ_RING);
    if (!sq_) return false;
    if (single) {
      cq_ = sq_;
    } else {
      cq_ = Map(cqSize_, IORING_OFF_CQ_RING);
      if (!cq_) return false;
    }
    sqesSize_ = params.sq_entries * sizeof(io_uring_sqe);
    sqes_ = static_cast<io_uring_sqe*>(Map(sqesSize_, IORING_OFF_SQES));
    if (!sqes_) return false;
    char* sq = static_cast<char*>(sq_);
    char* cq = static_cast<char*>(cq_);
    sqHead_ = reinterpret_cast<unsigned*>(sq + params.sq_off.head);
    sqTail_ = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
    sqMask_ = reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
    sqArray_ = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
    cqHead_ = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
    cqTail_ = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
    cqMask_ = reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
    return true;
  }

  void* Map(size_t size, off_t what) const {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, what);
    return p == MAP_FAILED ? nullptr : p;
  }

  void Close() {
    if (sqes_) ::munmap(sqes_, sqesSize_);
    if (cq_ && cq_ != sq_) ::munmap(cq_, cqSize_);
    if (sq_) ::munmap(sq_, sqSize_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    sq_ = cq_ = nullptr;
    sqes_ = nullptr;
  }

  pid_t pid_ = 0;
  bool refused_ = false;
  int fd_ = -1;
  unsigned entries_ = 0;
  void* sq_ = nullptr;
  void* cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqSize_ = 0, cqSize_ = 0, sqesSize_ = 0;
  unsigned *sqHead_ = nullptr, *sqTail_ = nullptr, *sqMask_ = nullptr, *sqArray_ = nullptr;
  unsigned *cqHead_ = nullptr, *cqTail_ = nullptr, *cqMask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
};

thread_local Ring ring;

}  // namespace

size_t ReadBatch(const File& file, BatchRead* reads, size_t count) {
  if (count > kMaxBatchReads) {
    for (size_t i = 0; i < count; ++i) reads[i].result = -EINVAL;
    return 0;
  }
  const int refused = file.GetAccess() == Access::Write ? EBADF : 0;
  // The reads to make (not refused, failed by a fault rule, or empty).
  bool open[kMaxBatchReads] = {};
  size_t toRead = 0;
  for (size_t i = 0; i < count; ++i) {
    BatchRead& read = reads[i];
    const int error = refused ? refused : read.offset < 0 ? EINVAL : ReadFault(file.Path());
    read.result = error ? -error : read.size == 0 ? 0 : kUnanswered;
    open[i] = read.result == kUnanswered;
    toRead += open[i] ? 1 : 0;
  }
  // One read costs one call either way.
  if (toRead > 1 && ring.Ready()) ring.Read(file.Descriptor(), reads, count);
  size_t whole = 0;
  for (size_t i = 0; i < count; ++i) {
    BatchRead& read = reads[i];
    // What the ring did not read whole pread reads (on from where a short
    // read stopped: the end of the file, or a read the kernel cut), and
    // its answer is the final one, a failure included.
    if (open[i] && (read.result < 0 || static_cast<size_t>(read.result) < read.size))
      read.result = ReadRest(file.Descriptor(), read, read.result < 0 ? 0 : static_cast<size_t>(read.result));
    if (read.result >= 0 && static_cast<size_t>(read.result) == read.size) ++whole;
  }
  return whole;
}

}  // namespace os
