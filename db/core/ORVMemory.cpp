#include "db/core/ORVMemory.h"
#include "platform/rtl/ByteOrder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "db/core/ORVExcept.h"
#include "platform/os/SystemInfo.h"

namespace {

// The header is 16 bytes so that the caller's pointer keeps malloc's
// 16-byte alignment; the block's fields sit in its last 9 bytes.
constexpr std::int64_t kHeader = 16;
constexpr std::int64_t kTrailer = 4;
constexpr std::int64_t kMaxBlock = 0xFFFFFFFFLL;

TORVMemoryManager theManager;

// The process-wide manager counts each thread's allocations in a
// thread-local tally and moves it into the shared total only when it grows
// past kFlushAt (or the thread ends, or asks for the total): one atomic
// update per allocation would double the cost of a small GetMem. Other
// managers (tests) and a manager with a limit update the total directly.
constexpr std::int64_t kFlushAt = 256 * 1024;

// Plain thread-locals keep the hot path free of thread-local guards; the
// object that flushes at thread exit is made on a thread's first count.
thread_local std::int64_t tPending = 0;
thread_local bool tRegistered = false;

void FlushPending() {
  if (tPending) theManager.AddToTotal(tPending, true);
  tPending = 0;
}

// Each thread keeps the blocks it freed, up to kMaxCachedBlock bytes each,
// in lists by size class (64-byte steps of the whole block) and takes them
// again for its next blocks of that class: a block of 1 KiB or more is past
// the C library's own per-thread cache, where malloc and free cost several
// times as much. A block of a class is always allocated with the class's
// full size, so any block of the list fits. Each list holds at most
// kCachedBytesPerClass bytes, and a thread's lists together at most
// kCachedBytesPerThread; the rest goes back to the heap, as everything
// does when the thread ends. A cached block's first 8 bytes (the header's
// padding) link the list; its signature stays spoiled, so a second free of
// it is refused as before. Builds with AddressSanitizer keep no cache, so a
// use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kMaxCachedBlock = 0;
#else
constexpr std::int64_t kMaxCachedBlock = 8192;
#endif
constexpr std::int64_t kClassStep = 64;
constexpr int kClasses = 8192 / kClassStep;
// A statement frees and makes again a table object and an operator of
// over 2 KB for each table and join it reads: a class keeps enough for a
// statement of a dozen tables.
constexpr std::int64_t kCachedBytesPerClass = 65536;
// And all lists of a thread together hold at most this much.
constexpr std::int64_t kCachedBytesPerThread = 512 * 1024;

struct CachedBlock {
  CachedBlock* next;
};
thread_local CachedBlock* tCache[kClasses] = {};
thread_local std::uint16_t tCached[kClasses] = {};
thread_local bool tCacheClosed = false;
thread_local std::int64_t tCachedBytes = 0;
thread_local std::uint64_t tCachedTaken = 0;

int ClassOf(std::int64_t blockSize) { return static_cast<int>((blockSize - 1) / kClassStep); }
std::int64_t ClassBytes(int cls) { return (cls + 1) * kClassStep; }

void DrainCache() {
  tCacheClosed = true;
  for (int cls = 0; cls < kClasses; ++cls) {
    while (CachedBlock* b = tCache[cls]) {
      tCache[cls] = b->next;
      std::free(b);
    }
    tCached[cls] = 0;
  }
  tCachedBytes = 0;
}

struct FlushAtThreadExit {
  ~FlushAtThreadExit() {
    FlushPending();
    DrainCache();
  }
};

[[gnu::noinline]] void RegisterThread() {
  static thread_local FlushAtThreadExit flusher;
  (void)flusher;
  tRegistered = true;
}

std::uint32_t Load32(const unsigned char* p) { return rtl::LoadLE<std::uint32_t>(p); }
void Store32(unsigned char* p, std::uint32_t v) { rtl::StoreLE(p, v); }

bool HasHeader(const void* buffer) {
  return Load32(static_cast<const unsigned char*>(buffer) - 4) == ORVMemorySignature;
}

[[noreturn, gnu::cold, gnu::noinline]] void GetMemFailed(int code, std::int64_t size, std::int64_t limit) {
  if (code == ORVErCannotAllocate0Bytes) throw EORVException(ORVErCannotAllocate0Bytes, "Cannot allocate 0 bytes");
  if (code == ORVErMemoryLimitExceeded)
    throw EORVException(ORVErMemoryLimitExceeded, "Memory limit exceeded (Limit = %d bytes)", {limit});
  std::string reason =
      code == ORVErUnknownGetMemMethodType
          ? EORVException(ORVErUnknownGetMemMethodType, "Unknown GetMem method type: %d", {static_cast<int>(limit)})
                .Message()
      : size < 0 || size > kMaxBlock ? "block size " + std::to_string(size) + " is outside 1 to 4294967295"
                                     : std::string("Out of memory");
  throw EORVException(ORVErGetMemError, "GetMem error: %s", {reason});
}

// Every temporary table sizes its caches from the available memory, and a
// prepared query makes one at each open: reading /proc/meminfo each time
// cost more than the lookup itself. One reading serves the whole process
// for kMemoryReadingLife; the figure only sets cache limits, so a reading
// that old is as good as a fresh one.
constexpr std::int64_t kMemoryReadingLife = 1000000000;  // ns
std::atomic<std::int64_t> availableBytes{-1};
std::atomic<std::int64_t> availableReadAt{0};

std::int64_t AvailableSystemMemory() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t bytes = availableBytes.load(std::memory_order_relaxed);
  if (bytes >= 0 && now - availableReadAt.load(std::memory_order_relaxed) < kMemoryReadingLife) return bytes;
  bytes = static_cast<std::int64_t>(os::ReadMemoryInfo().AvailableBytes);
  availableBytes.store(bytes, std::memory_order_relaxed);
  availableReadAt.store(now, std::memory_order_relaxed);
  return bytes;
}

}  // namespace

TORVMemoryManager* const MemoryManager = &theManager;

std::uint64_t TORVMemoryManager::ThreadCachedBlocksTaken() { return tCachedTaken; }

void* ORVNewObjectBlock(std::size_t size) {
  try {
    return MemoryManager->GetMem(static_cast<std::int64_t>(size));
  } catch (const EORVException&) {
    throw std::bad_alloc();
  }
}

void ORVDeleteObjectBlock(void* object) noexcept {
  try {
    MemoryManager->FreeMem(object);
  } catch (const EORVException&) {
    // Only a write past the object's end is reported here, after its block
    // went back.
  }
}

void TORVMemoryManager::AddToTotal(std::int64_t delta, bool now) {
  if (now || this != MemoryManager || FMaxMemorySize > 0) {
    FTotalMemAllocated.fetch_add(delta, std::memory_order_relaxed);
    return;
  }
  if (!tRegistered) RegisterThread();
  tPending += delta;
  if (tPending > kFlushAt || tPending < -kFlushAt) FlushPending();
}

std::int64_t TORVMemoryManager::TotalMemAllocated() const {
  if (this == MemoryManager) FlushPending();
  return FTotalMemAllocated.load(std::memory_order_relaxed);
}

TGetMemType GetMemFunctionType(std::int64_t blockSize) {
  for (auto row = std::rbegin(GetMemTypes); row != std::rend(GetMemTypes); ++row)
    if (row->MaxBlockSize >= blockSize) return row->GetMemType;
  return GetMemTypes[0].GetMemType;
}

void* TORVMemoryManager::GetMem(std::int64_t bufferSize) {
  if (bufferSize == 0) GetMemFailed(ORVErCannotAllocate0Bytes, 0, 0);
  if (FMaxMemorySize > 0 && TotalMemAllocated() + bufferSize > FMaxMemorySize)
    GetMemFailed(ORVErMemoryLimitExceeded, bufferSize, FMaxMemorySize);
  if (bufferSize < 0 || bufferSize > kMaxBlock) GetMemFailed(ORVErGetMemError, bufferSize, 0);
  const std::int64_t blockSize = bufferSize + kHeader + kTrailer;
  const TGetMemType method = GetMemFunctionType(blockSize);
  if (method != gmtGetMem) GetMemFailed(ORVErUnknownGetMemMethodType, bufferSize, method);
  unsigned char* block;
  if (blockSize <= kMaxCachedBlock) {
    const int cls = ClassOf(blockSize);
    if (CachedBlock* cached = tCache[cls]) {
      tCache[cls] = cached->next;
      --tCached[cls];
      tCachedBytes -= ClassBytes(cls);
      ++tCachedTaken;
      block = reinterpret_cast<unsigned char*>(cached);
    } else {
      block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(ClassBytes(cls))));
    }
  } else {
    block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(blockSize)));
  }
  if (!block) GetMemFailed(ORVErGetMemError, bufferSize, 0);
  unsigned char* p = block + kHeader;
  const TORVMemoryBlockHeader header{static_cast<std::uint32_t>(bufferSize), method, ORVMemorySignature};
  std::memcpy(p - sizeof header, &header, sizeof header);
  Store32(p + bufferSize, ORVMemoryEndSignature);
  AddToTotal(bufferSize, false);
  return p;
}

void* TORVMemoryManager::AllocMem(std::int64_t bufferSize) {
  void* p = GetMem(bufferSize);
  std::memset(p, 0, static_cast<size_t>(bufferSize));
  return p;
}

void TORVMemoryManager::FreeAndNillMem(void*& buffer) {
  if (!buffer) return;
  auto* p = static_cast<unsigned char*>(buffer);
  if (!HasHeader(p)) throw EORVException(ORVErInvalidPointerInFreeAndNillMem, "Invalid pointer");
  std::int64_t size = Load32(p - 9);
  bool overrun = Load32(p + size) != ORVMemoryEndSignature;
  AddToTotal(-size, false);
  // Spoil the signature so a second free of the same pointer is refused
  // while the heap has not reused the block.
  Store32(p - 4, 0);
  const std::int64_t blockSize = size + kHeader + kTrailer;
  const int cls = ClassOf(blockSize);
  if (blockSize <= kMaxCachedBlock && (tCached[cls] + 1) * ClassBytes(cls) <= kCachedBytesPerClass &&
      tCachedBytes + ClassBytes(cls) <= kCachedBytesPerThread && !tCacheClosed) {
    // The thread's exit empties the cache: a thread that never counted an
    // allocation registers here.
    if (!tRegistered) RegisterThread();
    auto* cached = reinterpret_cast<CachedBlock*>(p - kHeader);
    cached->next = tCache[cls];
    tCache[cls] = cached;
    ++tCached[cls];
    tCachedBytes += ClassBytes(cls);
  } else {
    std::free(p - kHeader);
  }
  buffer = nullptr;
  if (overrun) throw EORVException(ORVErMemoryOverrunDetected, "Memory overrun detected");
}

void TORVMemoryManager::ReallocMem(void*& buffer, bool clearTail, std::int64_t bufferSize) {
  try {
    if (!buffer || !HasHeader(buffer)) throw EORVException(ORVErInvalidPointerInReallocMem, "Invalid pointer");
    std::int64_t oldSize = Load32(static_cast<unsigned char*>(buffer) - 9);
    void* fresh = GetMem(bufferSize);
    std::memcpy(fresh, buffer, static_cast<size_t>(std::min(oldSize, bufferSize)));
    if (clearTail && bufferSize > oldSize)
      std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
    try {
      FreeAndNillMem(buffer);
    } catch (...) {
      buffer = fresh;
      throw;
    }
    buffer = fresh;
  } catch (const Exception& e) {
    throw EORVException(ORVErReallocMemError, "ReallocMem error: %s", {e.Message()});
  }
}

std::int64_t TORVMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (!buffer) return 0;
  if (!HasHeader(buffer)) throw EORVException(ORVErInvalidPointerInGetMemoryBufferSize, "Invalid pointer");
  return Load32(static_cast<const unsigned char*>(buffer) - 9);
}

std::int64_t TORVMemoryManager::GetFreeMemorySize() {
  FFreeSystemMemorySize = AvailableSystemMemory();
  if (FMaxMemorySize > 0 && FMaxMemorySize < FFreeSystemMemorySize) return FMaxMemorySize;
  return FFreeSystemMemorySize;
}

void ORVMove(const void* source, void* dest, std::int64_t count) {
  if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}
