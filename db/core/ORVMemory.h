// The engine's memory manager: every engine buffer (record buffers, values,
// stream buffers, page images, keys) is a block of the one process-wide
// `MemoryManager`. Each block is framed so that a foreign pointer and a write
// past the end are detected when the block is freed, and the manager keeps
// the total of live data bytes (and can enforce a limit on it).
//
// Block layout (p = the caller's pointer, 16-byte aligned):
//   p - 16 .. p - 10   padding (keeps p aligned)
//   p - 9              u32 data size (little-endian)
//   p - 5              u8  allocation method (TGetMemType, always gmtGetMem)
//   p - 4              u32 header signature 0xACCACCAC
//   p .. p + size      the caller's data
//   p + size           u32 trailer signature 0xACCEACCE
// Read data through memcpy (or typed helpers) where the offset inside a
// block is not a multiple of the type's alignment.
//
// Ownership: the caller owns a block until it frees it; blocks of one
// manager must be freed by that manager.
// Threads: any thread may allocate and free; the total is atomic (see
// TotalMemAllocated for what it includes).
// Failure: EORVException: 30286 size 0, 30004 limit exceeded, 30015 GetMem
// error (out of memory, sizes above 0xFFFFFFFF), 30001 / 30002 / 30005
// invalid pointer (free / realloc / size query), 30137 overrun (raised after
// the block was freed), 30014 any failure inside ReallocMem. Freeing an empty
// pointer does nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum TGetMemType : std::uint8_t { gmtGetMem, gmtVirtualAlloc, gmtGlobalAlloc };

constexpr std::uint32_t ORVMemorySignature = 0xACCACCAC;
constexpr std::uint32_t ORVMemoryEndSignature = 0xACCEACCE;

#pragma pack(push, 1)
// The fields right before the caller's data, and the one right after it.
struct TORVMemoryBlockHeader {
  std::uint32_t Size;
  TGetMemType GetMemType;
  std::uint32_t Signature;
};
struct TORVMemoryBlockFooter {
  std::uint32_t Signature;
};
#pragma pack(pop)
static_assert(sizeof(TORVMemoryBlockHeader) == 9 && sizeof(TORVMemoryBlockFooter) == 4);

// Which method allocates a block of a given size: the last row whose
// maximum is at least the size, else the first row. Every block comes from
// the heap.
struct TGetMemFunction {
  std::int64_t MaxBlockSize;
  TGetMemType GetMemType;
};
inline constexpr TGetMemFunction GetMemTypes[] = {{2147483647, gmtGetMem}};
TGetMemType GetMemFunctionType(std::int64_t blockSize);

class TORVMemoryManager {
 public:
  constexpr TORVMemoryManager() = default;
  constexpr explicit TORVMemoryManager(std::int64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}
  TORVMemoryManager(const TORVMemoryManager&) = delete;
  TORVMemoryManager& operator=(const TORVMemoryManager&) = delete;

  void* GetMem(std::int64_t bufferSize);
  // GetMem with the data zero-filled.
  void* AllocMem(std::int64_t bufferSize);
  // Frees the block and empties the variable; nothing for an empty pointer.
  void FreeAndNillMem(void*& buffer);
  template <typename T>
  void FreeAndNillMem(T*& buffer) {
    void* p = const_cast<void*>(static_cast<const void*>(buffer));
    buffer = nullptr;
    FreeAndNillMem(p);
  }
  void FreeMem(void* buffer) { FreeAndNillMem(buffer); }
  // Moves the data into a new block of the new size (always a new block).
  // With clearTail the bytes past the old size are zeroed.
  void ReallocMem(void*& buffer, bool clearTail, std::int64_t bufferSize);
  template <typename T>
  void ReallocMem(T*& buffer, bool clearTail, std::int64_t bufferSize) {
    void* p = buffer;
    ReallocMem(p, clearTail, bufferSize);
    buffer = static_cast<T*>(p);
  }
  template <typename T>
  void ReallocMemAndClearTail(T*& buffer, std::int64_t bufferSize) {
    ReallocMem(buffer, true, bufferSize);
  }
  // The size requested for the block; 0 for an empty pointer.
  std::int64_t GetMemoryBufferSize(const void* buffer) const;
  // The physical memory available now (MemAvailable), capped by the limit.
  std::int64_t GetFreeMemorySize();

  std::int64_t MaxMemorySize() const { return FMaxMemorySize; }
  void SetMaxMemorySize(std::int64_t size) { FMaxMemorySize = size; }
  // The data bytes of the live blocks. For the process-wide manager the
  // calling thread's own allocations are always counted; each other thread's
  // latest ones (up to 256 KiB) may not be yet.
  std::int64_t TotalMemAllocated() const;
  // Counts `delta` bytes into the total (at once with `now`); the manager's
  // own bookkeeping.
  void AddToTotal(std::int64_t delta, bool now);
  // How many blocks this thread took from the blocks it had freed, of any
  // manager, instead of from the heap; it only ever rises.
  static std::uint64_t ThreadCachedBlocksTaken();

 private:
  std::int64_t FMaxMemorySize = 0;  // 0: no limit
  std::atomic<std::int64_t> FTotalMemAllocated{0};
  std::int64_t FFreeSystemMemorySize = 0;
};

// The process-wide manager.
extern TORVMemoryManager* const MemoryManager;

// An object's storage as a block of the process-wide manager, for classes
// whose objects a statement makes and frees by the dozen and that are too
// large for the C library's per-thread cache (their operator new and
// delete): out of memory raises std::bad_alloc, and an overrun found when
// the block is freed is not reported (a destructor's caller cannot act on
// it).
void* ORVNewObjectBlock(std::size_t size);
void ORVDeleteObjectBlock(void* object) noexcept;

// Byte copy that is safe for overlapping ranges.
void ORVMove(const void* source, void* dest, std::int64_t count);
