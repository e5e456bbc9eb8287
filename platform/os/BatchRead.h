// Many reads of one file at unrelated offsets handed to the kernel at once.
//
// A walk that knows the pages it needs next (records found through an
// index, in file order but far apart) would otherwise pay one system call
// per page; on a virtual machine the call costs more than copying a 4 KiB
// page from the page cache. ReadBatch submits up to kMaxBatchReads reads
// through an io_uring ring of the calling thread and waits for them all:
// one call for the lot. Where the kernel offers no ring (an old kernel,
// io_uring disabled by sysctl or refused by a seccomp filter) or a read
// comes back short or failed from it, that read is made again with pread,
// which gives the final answer, so the results never depend on the ring.
//
// Each read consults the file layer's fault point first, as os::File's
// reads do (ReadFault in FileIO.h): a read rule fails that read alone.
//
// Ownership: each thread that calls ReadBatch has its own ring, set up at
// its first batch and closed when the thread ends (a forked child sets up
// its own instead of sharing its parent's). The caller owns the buffers;
// every read has completed when ReadBatch returns.
// Errors: never raises; each read reports its own outcome.
// Threads: any thread; batches of different threads do not meet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

class File;

// One read of a batch: up to `size` bytes at `offset` into `data`. After
// ReadBatch, `result` holds the bytes read (fewer than `size` only at the
// end of the file) or a negative errno value.
struct BatchRead {
  int64_t offset = 0;
  void* data = nullptr;
  size_t size = 0;
  int64_t result = 0;
};

// The most reads one ReadBatch call takes; more is EINVAL for every read.
constexpr size_t kMaxBatchReads = 64;

// Reads every entry of `reads` from `file` (opened for reading). Returns
// how many were read whole.
size_t ReadBatch(const File& file, BatchRead* reads, size_t count);

}  // namespace os
