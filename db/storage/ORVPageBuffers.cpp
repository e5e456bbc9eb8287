#include "db/storage/ORVPageBuffers.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kChunkSize = std::size_t{2} << 20;
constexpr std::size_t kSlotSize = ORVPooledPageBufferSize;
// The first slot of a chunk holds its bookkeeping.
constexpr std::size_t kSlotsPerChunk = kChunkSize / kSlotSize - 1;

struct FreeSlot {
  FreeSlot* next;
};

struct Chunk {
  std::size_t used = 0;        // buffers handed out
  std::size_t fresh = 0;       // slots never handed out start here
  FreeSlot* freed = nullptr;   // slots given back
  std::uint8_t* Slot(std::size_t i) { return reinterpret_cast<std::uint8_t*>(this) + (i + 1) * kSlotSize; }
  bool Full() const { return !freed && fresh == kSlotsPerChunk; }
};

Chunk* ChunkOf(const std::uint8_t* buffer) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(buffer) & ~(kChunkSize - 1));
}

// A 2 MiB-aligned chunk: twice the size mapped, the ends beyond the
// aligned middle unmapped again.
Chunk* MapChunk() {
  void* mapped = mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kChunkSize - 1) & ~(kChunkSize - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + 2 * kChunkSize - (aligned + kChunkSize); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + kChunkSize), tail);
  madvise(reinterpret_cast<void*>(aligned), kChunkSize, MADV_HUGEPAGE);
  return new (reinterpret_cast<void*>(aligned)) Chunk();
}

class Pool {
 public:
  std::uint8_t* Alloc() {
    std::lock_guard lock(mutex_);
    Chunk* chunk = nullptr;
    for (Chunk* c : chunks_) {
      if (!c->Full()) {
        chunk = c;
        break;
      }
    }
    if (!chunk) {
      chunks_.reserve(chunks_.size() + 1);
      chunk = MapChunk();
      chunks_.push_back(chunk);
    }
    std::uint8_t* buffer;
    if (chunk->freed) {
      buffer = reinterpret_cast<std::uint8_t*>(chunk->freed);
      chunk->freed = chunk->freed->next;
    } else {
      buffer = chunk->Slot(chunk->fresh++);
    }
    ++chunk->used;
    std::memset(buffer, 0, kSlotSize);
    return buffer;
  }

  void Free(std::uint8_t* buffer) {
    std::lock_guard lock(mutex_);
    Chunk* chunk = ChunkOf(buffer);
    auto* slot = reinterpret_cast<FreeSlot*>(buffer);
    slot->next = chunk->freed;
    chunk->freed = slot;
    if (--chunk->used > 0) return;
    // One empty chunk stays, so that a page freed and read again does not
    // map and unmap a chunk each time.
    for (Chunk* c : chunks_) {
      if (c != chunk && c->used == 0) {
        std::erase(chunks_, chunk);
        munmap(chunk, kChunkSize);
        return;
      }
    }
  }

  std::int32_t ChunkCount() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(chunks_.size());
  }

 private:
  std::mutex mutex_;
  std::vector<Chunk*> chunks_;
};

// Never destroyed: pages may be freed by static destructors.
Pool& ThePool() {
  static Pool* pool = new Pool();
  return *pool;
}

}  // namespace

std::uint8_t* ORVAllocPageBuffer(std::int64_t size) {
#ifdef __SANITIZE_ADDRESS__
  // Packed slices hide an overrun into the next image from AddressSanitizer;
  // under it every page image comes from the memory manager, guarded.
  (void)size;
  return nullptr;
#else
  return size == ORVPooledPageBufferSize ? ThePool().Alloc() : nullptr;
#endif
}

void ORVFreePageBuffer(std::uint8_t* buffer) {
  if (buffer) ThePool().Free(buffer);
}

std::int32_t ORVPageBufferChunkCount() { return ThePool().ChunkCount(); }
