// Buffers for the page images of page caches.
//
// A cache holds thousands of page images that a scan visits one after the
// other. From the heap they lie scattered, each 4 KiB image on a memory
// page of its own, and every visit costs a TLB miss (a table scan of the
// catalogue spent a third of its time in them). These buffers are slices
// of 2 MiB-aligned chunks that the kernel is asked to back with huge pages
// (madvise MADV_HUGEPAGE: a hint; without transparent huge pages they are
// ordinary memory), so a cache of 64 MiB spans about 2,000 TLB entries
// where it would span 16,384, and a growing cache faults once per 2 MiB
// instead of once per buffer. The first 252 KiB of buffers take small
// pages (a huge page is resident whole once touched), so a small database
// or a short statement holds only what it touches (made resident a few
// slots at a time, in one call each, rather than a fault per slot). A
// buffer given back is handed out again before an untouched one.
//
// Only buffers of ORVPooledPageBufferSize bytes come from here; other page
// sizes stay with the memory manager, and so does every page under
// AddressSanitizer, which cannot see an overrun between packed slices.
// A chunk whose buffers are all free goes back to the system: the first
// few lazily (MADV_FREE: the system takes the memory when it needs it, and
// until then a cache filled again reuses it without faults), the rest
// unmapped.
//
// Ownership: the caller owns a buffer until it gives it back with
// ORVFreePageBuffer.
// Threads: any thread (the pool has one mutex).
// Failure: ORVAllocPageBuffer answers nullptr for another size and raises
// std::bad_alloc when the system has no memory.
#pragma once

#include <cstdint>

constexpr std::int64_t ORVPooledPageBufferSize = 4096;

// A buffer of `size` bytes aligned to its size, zero-filled unless `zero`
// is false (for a buffer a read fills whole), or nullptr when `size` is
// not ORVPooledPageBufferSize.
std::uint8_t* ORVAllocPageBuffer(std::int64_t size, bool zero = true);
// Gives back a buffer from ORVAllocPageBuffer; nothing for nullptr.
void ORVFreePageBuffer(std::uint8_t* buffer);
// The chunks the pool holds memory in: those with buffers handed out and
// the one empty chunk kept ready, not those given back lazily (for tests).
std::int32_t ORVPageBufferChunkCount();
