/*
 * Keeps fixed-size pages in heap buffers indexed by page number and plugs them into the base page
 * cache through its add, remove, read and write hooks. A bit map records which numbers are in use,
 * while the buffer vector only grows until a load replaces it. Pages handed to the cache borrow
 * the stored buffer, so edits reach the store at once and writing back usually copies nothing.
 * Saving and loading carry the counters, the map and the page images, in an order both sides must
 * keep.
 */
#include "db/storage/ORVMemPageManager.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"

TORVMemoryPageManager::TORVMemoryPageManager(std::int32_t cacheCapacity) : TORVPageManager(cacheCapacity) {
  // With a header size of 0, all 4096 bytes are page data, and the base neither checks nor stamps
  // page types.
  SetPageGeometry(ORVMemoryPageSize, 0);
}

// Cached pages point into FDataPtrs: the base frees them (FOwnBuffer false
// keeps it off our buffers) before the buffers go.
TORVMemoryPageManager::~TORVMemoryPageManager() = default;

std::uint8_t* TORVMemoryPageManager::NewBuffer() const {
  auto* p = new std::uint8_t[static_cast<std::size_t>(FPageSize)];
  std::memset(p, 0, FPageSize);
  return p;
}

bool TORVMemoryPageManager::IsPageAllocated(std::int32_t pageNo) const {
  return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
}

void TORVMemoryPageManager::CheckAllocated(std::int32_t pageNo, int nativeError) const {
  if (!IsPageAllocated(pageNo)) throw EORVException(nativeError, "Page allocation not released");
}

void TORVMemoryPageManager::InternalAddPage(TORVPage* page) {
  std::int32_t pageNo = -1;
  // With no clear bit in the map, numbering continues after the highest number used. The first
  // page gets number 0 and grows the map from 0 to 50 bits; when 0 to 49 are all taken, the next
  // gets 50 and the map grows to 100.
  if (!FAllocatedPageMap.FindBit(false, pageNo)) {
    pageNo = LastAllocatedPageNo + 1;
    if (pageNo >= FAllocatedPageCount) {
      FAllocatedPageCount += FAllocateBy;
      FAllocatedPageMap.SetSize(FAllocatedPageCount);
    }
  }
  ++FPageCount;
  FAllocatedPageMap.SetBit(pageNo, true);
  // Growing the vector moves the owning pointers, not the arrays, so buffers that cached pages
  // already borrow stay where they are.
  if (static_cast<std::size_t>(pageNo) >= FDataPtrs.size()) {
    const std::size_t newSize =
        std::max<std::size_t>(pageNo + 1, FDataPtrs.size() + static_cast<std::size_t>(FAllocateBy));
    while (FDataPtrs.size() < newSize) FDataPtrs.emplace_back(NewBuffer());
  }
  // A reused lower number must not pull the high mark down.
  LastAllocatedPageNo = std::max(LastAllocatedPageNo, pageNo);
  // A reused number's buffer still holds the removed page's bytes.
  std::memset(FDataPtrs[pageNo].get(), 0, FPageSize);
  page->FPageNo = pageNo;
  page->FPageBuffer = FDataPtrs[pageNo].get();
  page->FOwnBuffer = false;
}

void TORVMemoryPageManager::InternalRemovePage(std::int32_t pageNo) {
  // Ignoring a free number keeps a repeated removal from lowering the count twice.
  if (!IsPageAllocated(pageNo)) return;
  --FPageCount;
  FAllocatedPageMap.SetBit(pageNo, false);
}

bool TORVMemoryPageManager::InternalReadPage(TORVPage* page) {
  CheckAllocated(page->FPageNo, ORVErPageAllocationNotReleasedInInternalReadPage);
  // Must run while FOwnBuffer still describes the old buffer; clearing the flag first would leak a
  // private one.
  page->FreeAndNilPageBuffer();
  page->FPageBuffer = FDataPtrs[page->FPageNo].get();
  page->FOwnBuffer = false;
  return true;
}

void TORVMemoryPageManager::InternalWritePage(TORVPage* page) {
  CheckAllocated(page->FPageNo, ORVErPageAllocationNotReleasedInMemoryPageManagerInternalWritePage);
  std::uint8_t* stored = FDataPtrs[page->FPageNo].get();
  // Copies one page size even when the private buffer was enlarged beyond it.
  if (page->FOwnBuffer && page->FPageBuffer && page->FPageBuffer != stored)
    std::memcpy(stored, page->FPageBuffer, FPageSize);
}

void TORVMemoryPageManager::CancelChanges(std::int32_t sessionID) { ApplyChanges(sessionID); }

void TORVMemoryPageManager::SaveToStream(TStream& stream) {
  const std::uint16_t pageSize = FPageSize, headerSize = FPageHeaderSize;
  SaveDataToStream(&FAllocatedPageCount, 4, stream, ORVErMemoryPageManagerSaveAllocatedPageCount);
  SaveDataToStream(&LastAllocatedPageNo, 4, stream, ORVErMemoryPageManagerSaveLastAllocatedPageNo);
  SaveDataToStream(&FAllocateBy, 4, stream, ORVErMemoryPageManagerSaveAllocateBy);
  SaveDataToStream(&pageSize, 2, stream, ORVErMemoryPageManagerSavePageSize);
  SaveDataToStream(&headerSize, 2, stream, ORVErMemoryPageManagerSaveHeaderSize);
  SaveDataToStream(&FPageCount, 4, stream, ORVErMemoryPageManagerSavePageCount);
  FAllocatedPageMap.SaveToStream(stream);
  // Free numbers are written too, because loading expects one image per covered number: 50 covered
  // pages take 204,800 bytes.
  for (std::int32_t i = 0; i < FAllocatedPageCount; ++i) {
    if (static_cast<std::size_t>(i) < FDataPtrs.size()) {
      SaveDataToStream(FDataPtrs[i].get(), FPageSize, stream, ORVErMemoryPageManagerSaveI);
    } else {
      std::vector<std::uint8_t> zeros(FPageSize);
      SaveDataToStream(zeros.data(), FPageSize, stream, ORVErMemoryPageManagerSaveI);
    }
  }
}

void TORVMemoryPageManager::LoadFromStream(TStream& stream) {
  // Everything is read into locals first, so a throw while reading or checking leaves the
  // manager's current pages intact.
  std::int32_t allocated = 0, last = -1, step = 0, count = 0;
  std::uint16_t pageSize = 0, headerSize = 0;
  LoadDataFromStream(&allocated, 4, stream, ORVErMemoryPageManagerLoadAllocated);
  LoadDataFromStream(&last, 4, stream, ORVErMemoryPageManagerLoadLast);
  LoadDataFromStream(&step, 4, stream, ORVErMemoryPageManagerLoadStep);
  LoadDataFromStream(&pageSize, 2, stream, ORVErMemoryPageManagerLoadPageSize);
  LoadDataFromStream(&headerSize, 2, stream, ORVErMemoryPageManagerLoadHeaderSize);
  LoadDataFromStream(&count, 4, stream, ORVErInvalidMemoryPageManagerData);
  // A damaged stream must not make us allocate wildly or index out of range.
  if (allocated < 0 || pageSize != ORVMemoryPageSize || headerSize != 0 || last >= allocated || step <= 0 ||
      count < 0 || count > allocated)
    throw EORVException(ORVErInvalidMemoryPageManagerData, "Invalid memory page manager data");
  TORVBitsArray map;
  map.LoadFromStream(stream);
  if (map.Size() != allocated)
    throw EORVException(ORVErInvalidMemoryPageManagerData, "Invalid memory page manager data");
  std::vector<std::unique_ptr<std::uint8_t[]>> pages;
  for (std::int32_t i = 0; i < allocated; ++i) {
    pages.emplace_back(NewBuffer());
    LoadDataFromStream(pages.back().get(), FPageSize, stream, ORVErCannotReadStreamInMemoryPageManagerLoadFromStream);
  }
  // Cached pages borrow the old buffers, so they must leave the cache before the vector is
  // replaced.
  DropSharedPages();
  FDataPtrs = std::move(pages);
  FAllocatedPageMap.SetSize(allocated);
  for (std::int32_t i = 0; i < allocated; ++i) FAllocatedPageMap.SetBit(i, map.GetBit(i));
  FAllocatedPageCount = allocated;
  LastAllocatedPageNo = last;
  FAllocateBy = step;
  FPageCount = count;
}
