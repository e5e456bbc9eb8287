#include "db/storage/ORVPageBuffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kChunkSize = std::size_t{2} << 20;
constexpr std::size_t kSlotSize = ORVPooledPageBufferSize;
// The first slot of a chunk holds its bookkeeping.
constexpr std::size_t kSlotsPerChunk = kChunkSize / kSlotSize - 1;

// The slots given back are kept on a stack in the bookkeeping slot, not
// linked through the buffers: giving a buffer back touches only its
// chunk's first page, not the buffer (a cache closing drops thousands).
struct Chunk {
  std::size_t used = 0;        // buffers handed out
  std::size_t fresh = 0;       // slots never handed out start here
  std::size_t freedCount = 0;  // slots given back, on `freed`
  bool smallPages = false;     // advised MADV_NOHUGEPAGE
  std::size_t slots = kSlotsPerChunk;  // it hands out at most
  std::uint16_t freed[kSlotsPerChunk];
  std::uint8_t* Slot(std::size_t i) { return reinterpret_cast<std::uint8_t*>(this) + (i + 1) * kSlotSize; }
  std::size_t IndexOf(const std::uint8_t* buffer) const {
    return static_cast<std::size_t>(buffer - reinterpret_cast<const std::uint8_t*>(this)) / kSlotSize - 1;
  }
  bool Full() const { return freedCount == 0 && fresh == slots; }
};
static_assert(sizeof(Chunk) <= kSlotSize);

Chunk* ChunkOf(const std::uint8_t* buffer) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(buffer) & ~(kChunkSize - 1));
}

// A 2 MiB-aligned chunk, not touched yet: twice the size mapped, the ends
// beyond the aligned middle unmapped again.
void* MapChunk() {
  void* mapped = mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kChunkSize - 1) & ~(kChunkSize - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + 2 * kChunkSize - (aligned + kChunkSize); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + kChunkSize), tail);
  return reinterpret_cast<void*>(aligned);
}

// A huge page is resident whole from its first touch: a database that has
// read a dozen pages would hold 2 MiB. So the pool's first chunk takes
// small pages, resident as they are touched, and hands out only its first
// kSmallChunkSlots slots (256 KiB with its bookkeeping): what a small
// database or a short statement needs. Every chunk beyond is offered for
// huge pages. Small pages for more would cost a fault per slot as a cache
// grows (a point lookup of a key not asked before reads a page or two that
// no other lookup read, so for its first thousands of lookups each would
// fault), where a huge page faults once per 2 MiB.
constexpr std::size_t kSmallChunkSlots = 63;

// Before the chunk's first byte is written: a chunk touched once without
// the advice has a small page in place, and the system then backs the rest
// of it with small pages too.
bool AdviseChunk(void* chunk, std::size_t chunksInUse) {
  const bool small = chunksInUse == 0;
  madvise(chunk, kChunkSize, small ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
  return small;
}

// A small-page chunk's fresh slots are made resident this many at a time,
// in one call, where the system can (MADV_POPULATE_WRITE): a page fault
// per slot costs several microseconds on a virtual machine, and a large
// read takes hundreds of fresh slots at once. A chunk holds at most this
// many less one slots resident before they are handed out.
constexpr std::size_t kPopulateSlots = 16;

void PopulateSlots(Chunk* chunk) {
#ifdef MADV_POPULATE_WRITE
  if (!chunk->smallPages || chunk->fresh % kPopulateSlots != 0) return;
  const std::size_t count = std::min(kPopulateSlots, chunk->slots - chunk->fresh);
  // Only a hint: an older system refuses it, and each slot then faults in
  // on its first touch.
  madvise(chunk->Slot(chunk->fresh), count * kSlotSize, MADV_POPULATE_WRITE);
#else
  (void)chunk;
#endif
}

// Empty chunks are not unmapped at once: up to kLazyChunks of them are
// handed to the system with MADV_FREE, which takes their memory back only
// when it runs short. A cache filled again soon after (a table closed and
// opened again) then finds its memory still in place instead of having the
// kernel zero and map 2 MiB per chunk again, and unmapping a large cache
// on close costs nothing. Beyond that number empty chunks are unmapped.
constexpr std::size_t kLazyChunks = 32;

class Pool {
 public:
  std::uint8_t* Alloc(bool zero) {
    std::lock_guard lock(mutex_);
    // A slot given back is resident already; a fresh one costs a page of
    // memory when first touched. Slots given back go first, or a cache
    // that drops and reads pages in turn spreads over every chunk it has.
    Chunk* chunk = nullptr;
    if (hint_ && (hint_->freedCount > 0 || (freedTotal_ == 0 && !hint_->Full()))) chunk = hint_;
    for (std::size_t i = 0; !chunk && i < chunks_.size(); ++i) {
      Chunk* c = chunks_[i];
      if (freedTotal_ > 0 ? c->freedCount > 0 : !c->Full()) chunk = c;
    }
    if (!chunk) {
      chunks_.reserve(chunks_.size() + 1);
      void* memory;
      if (lazy_.empty()) {
        memory = MapChunk();
      } else {
        memory = lazy_.back();
        lazy_.pop_back();
      }
      const bool small = AdviseChunk(memory, chunks_.size());
      // A chunk given back lazily may have had its bookkeeping zeroed with
      // the rest: made anew.
      chunk = new (memory) Chunk();
      chunk->smallPages = small;
      if (small) chunk->slots = kSmallChunkSlots;
      chunks_.push_back(chunk);
    }
    hint_ = chunk;
    std::uint8_t* buffer;
    if (chunk->freedCount > 0) {
      buffer = chunk->Slot(chunk->freed[--chunk->freedCount]);
      --freedTotal_;
    } else {
      PopulateSlots(chunk);
      buffer = chunk->Slot(chunk->fresh++);
    }
    ++chunk->used;
    if (zero) std::memset(buffer, 0, kSlotSize);
    return buffer;
  }

  void Free(std::uint8_t* buffer) {
    std::lock_guard lock(mutex_);
    Chunk* chunk = ChunkOf(buffer);
    chunk->freed[chunk->freedCount++] = static_cast<std::uint16_t>(chunk->IndexOf(buffer));
    ++freedTotal_;
    if (--chunk->used > 0) return;
    // One empty chunk stays as it is, so that a page freed and read again
    // does not give back and fault in a chunk each time.
    if (std::none_of(chunks_.begin(), chunks_.end(), [&](Chunk* c) { return c != chunk && c->used == 0; })) return;
    std::erase(chunks_, chunk);
    freedTotal_ -= chunk->freedCount;
    if (hint_ == chunk) hint_ = nullptr;
    if (lazy_.size() < kLazyChunks) {
      // The whole chunk, so that its huge page is not split.
      madvise(chunk, kChunkSize, MADV_FREE);
      lazy_.push_back(chunk);
    } else {
      munmap(chunk, kChunkSize);
    }
  }

  std::int32_t ChunkCount() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(chunks_.size());
  }

 private:
  std::mutex mutex_;
  std::vector<Chunk*> chunks_;  // in use, and at most one empty
  Chunk* hint_ = nullptr;       // the chunk the last buffer came from
  std::size_t freedTotal_ = 0;  // slots given back in the chunks in use
  // Empty chunks given to the system with MADV_FREE, still mapped.
  std::vector<Chunk*> lazy_;
};

// Never destroyed: pages may be freed by static destructors.
Pool& ThePool() {
  static Pool* pool = new Pool();
  return *pool;
}

}  // namespace

std::uint8_t* ORVAllocPageBuffer(std::int64_t size, bool zero) {
#ifdef __SANITIZE_ADDRESS__
  // Packed slices hide an overrun into the next image from AddressSanitizer;
  // under it every page image comes from the memory manager, guarded.
  (void)size;
  (void)zero;
  return nullptr;
#else
  return size == ORVPooledPageBufferSize ? ThePool().Alloc(zero) : nullptr;
#endif
}

void ORVFreePageBuffer(std::uint8_t* buffer) {
  if (buffer) ThePool().Free(buffer);
}

std::int32_t ORVPageBufferChunkCount() { return ThePool().ChunkCount(); }
