#include "db/storage/ORVPageCache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/storage/ORVPageBuffers.h"
#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"

// ---- TORVPage

TORVPage::TORVPage(TORVPageManager* pageManager) : LPageManager(pageManager) {}

TORVPage::~TORVPage() { FreeAndNilPageBuffer(); }


void TORVPage::InitHeader() {
  if (FPageBuffer && GetPageHeaderSize() >= ORVDiskPageHeaderSize) Header().Init();
}

void TORVPage::ClearPageBuffer() {
  if (FPageBuffer) std::memset(FPageBuffer, 0, static_cast<std::size_t>(GetPageSize()));
}

bool TORVPage::OwnsBufferOfPageSize() const {
  if (!FPageBuffer || !FOwnBuffer) return false;
  return (FPooledBuffer ? ORVPooledPageBufferSize : MemoryManager->GetMemoryBufferSize(FPageBuffer)) == GetPageSize();
}

void TORVPage::AllocPageBuffer() {
  if (OwnsBufferOfPageSize()) {
    ClearPageBuffer();
  } else {
    FreeAndNilPageBuffer();
    FPageBuffer = ORVAllocPageBuffer(GetPageSize());
    FPooledBuffer = FPageBuffer != nullptr;
    if (!FPageBuffer) FPageBuffer = static_cast<std::uint8_t*>(MemoryManager->AllocMem(GetPageSize()));
    FOwnBuffer = true;
  }
  InitHeader();
}

void TORVPage::AllocReadBuffer() {
  if (FPageBuffer && OwnsBufferOfPageSize()) return;
  FreeAndNilPageBuffer();
  FPageBuffer = ORVAllocPageBuffer(GetPageSize(), false);
  FPooledBuffer = FPageBuffer != nullptr;
  if (!FPageBuffer) FPageBuffer = static_cast<std::uint8_t*>(MemoryManager->AllocMem(GetPageSize()));
  FOwnBuffer = true;
}

void TORVPage::FreeAndNilPageBuffer() {
  if (FOwnBuffer && FPageBuffer) {
    if (FPooledBuffer)
      ORVFreePageBuffer(FPageBuffer);
    else
      MemoryManager->FreeAndNillMem(FPageBuffer);
  }
  FPageBuffer = nullptr;
  FPooledBuffer = false;
}

void TORVPage::EnlargePageBuffer(std::int64_t size) {
  if (!FPageBuffer) throw EORVException(ORVErInvalidPageBuffer, "Invalid page buffer. Buffer is Nil");
  if (size < GetPageSize()) throw EORVException(ORVErInvalidPageModification, "Invalid page modification");
  if (FOwnBuffer && !FPooledBuffer) {
    MemoryManager->ReallocMem(FPageBuffer, true, size);
    return;
  }
  auto* copy = static_cast<std::uint8_t*>(MemoryManager->AllocMem(size));
  std::memcpy(copy, FPageBuffer, static_cast<std::size_t>(GetPageSize()));
  FreeAndNilPageBuffer();
  FPageBuffer = copy;
  FOwnBuffer = true;
}

void TORVPage::Synchronize() { LPageManager->SynchronizePage(this); }

bool TORVPage::GetTableState(std::int32_t sessionID, std::int32_t& tableState) const {
  const std::size_t i = static_cast<std::size_t>(sessionID + 2);
  if (sessionID < -2 || i >= FTableStates.size() || !FTableStates[i].IsTableStateValueAssigned) return false;
  tableState = FTableStates[i].TableState;
  return true;
}

void TORVPage::SetTableState(std::int32_t sessionID, std::int32_t tableState) {
  if (sessionID < -2) return;
  const std::size_t i = static_cast<std::size_t>(sessionID + 2);
  if (i >= FTableStates.size()) FTableStates.resize(i + 1);
  FTableStates[i] = {tableState, true};
}

// ---- TORVSortedPageList

void TORVSortedPageList::Append(TORVPage* page) {
  page->LRUCount = ++LRUCount;
  page->lruPrev_ = lruTail_;
  page->lruNext_ = nullptr;
  (lruTail_ ? lruTail_->lruNext_ : lruHead_) = page;
  lruTail_ = page;
}

void TORVSortedPageList::Unlink(TORVPage* page) {
  (page->lruPrev_ ? page->lruPrev_->lruNext_ : lruHead_) = page->lruNext_;
  (page->lruNext_ ? page->lruNext_->lruPrev_ : lruTail_) = page->lruPrev_;
  page->lruPrev_ = page->lruNext_ = nullptr;
}

void TORVSortedPageList::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
  mask_ = slots_.size() - 1;
  shift_ = 64 - (std::countr_zero(slots_.size()) - 2);
  for (const Slot& slot : old) {
    if (!slot.page) continue;
    std::size_t i = Home(slot.pageNo);
    while (slots_[i].page) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

void TORVSortedPageList::AddSlot(TORVPage* page) {
  if (static_cast<std::size_t>(count_ + 1) * 2 > slots_.size()) Grow();
  std::size_t i = Home(page->FPageNo);
  while (slots_[i].page) i = (i + 1) & mask_;
  slots_[i] = {page->FPageNo, page};
  ++count_;
}

void TORVSortedPageList::Insert(TORVPage* page) {
  AddSlot(page);
  Append(page);
}

void TORVSortedPageList::InsertLeastRecent(TORVPage* page) {
  AddSlot(page);
  page->LRUCount = 0;
  page->lruPrev_ = nullptr;
  page->lruNext_ = lruHead_;
  (lruHead_ ? lruHead_->lruPrev_ : lruTail_) = page;
  lruHead_ = page;
}

void TORVSortedPageList::Delete(std::int32_t pageNo) {
  if (count_ == 0)
    throw EORVException(ORVErSortedPageListDeleteFromEmpty, "TSortedPageList.Delete - no elements in array!");
  std::size_t i = Home(pageNo);
  while (slots_[i].page && slots_[i].pageNo != pageNo) i = (i + 1) & mask_;
  if (!slots_[i].page)
    throw EORVException(ORVErSortedPageListDeleteMissingPage,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", {pageNo, Count()});
  Unlink(slots_[i].page);
  // Backward-shift deletion: later entries of the probe run move up so
  // that no lookup stops early at the hole.
  for (std::size_t j = (i + 1) & mask_; slots_[j].page; j = (j + 1) & mask_) {
    const std::size_t home = Home(slots_[j].pageNo);
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --count_;
}

std::vector<std::pair<std::int32_t, TORVPage*>> TORVSortedPageList::Items() const {
  std::vector<std::pair<std::int32_t, TORVPage*>> items;
  items.reserve(static_cast<std::size_t>(count_));
  for (const Slot& slot : slots_)
    if (slot.page) items.emplace_back(slot.pageNo, slot.page);
  // A page number is in the list once.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return items;
}

void TORVSortedPageList::Clear() {
  slots_.clear();
  mask_ = 0;
  shift_ = 62;
  count_ = 0;
  lruHead_ = lruTail_ = nullptr;
}

void TORVSortedPageList::Swap(TORVSortedPageList& other) noexcept {
  slots_.swap(other.slots_);
  std::swap(mask_, other.mask_);
  std::swap(shift_, other.shift_);
  std::swap(count_, other.count_);
  std::swap(lruHead_, other.lruHead_);
  std::swap(lruTail_, other.lruTail_);
  std::swap(LRUCount, other.LRUCount);
}

void TORVSortedPageList::UpdateLRU(TORVPage* page) {
  if (Find(page->FPageNo) != page) throw EORVException(ORVErPageNotFound, "Page not found");
  Unlink(page);
  Append(page);
}

// ---- TORVSessionPageInfo

void TORVSessionPageInfo::SortRemovedPageNumbers() {
  std::vector<std::int32_t>& pages = RemovedPageNumbers;
  const auto noteBits = [&] {
    RemovedBits.clear();
    RemovedBitsNoted = pages.size();
    if (pages.empty()) return;
    RemovedBitsFrom = pages.front();
    RemovedBits.assign(static_cast<std::size_t>((std::int64_t{pages.back()} - RemovedBitsFrom) / 64 + 1), 0);
    for (std::int32_t no : pages) {
      const auto at = static_cast<std::uint64_t>(std::int64_t{no} - RemovedBitsFrom);
      RemovedBits[at / 64] |= std::uint64_t{1} << (at % 64);
    }
  };
  if (std::is_sorted(pages.begin(), pages.end())) {
    noteBits();
    return;
  }
  // The ascending run taken greedily stays in place; the others are
  // sorted apart and merged back.
  std::vector<std::int32_t> others;
  std::size_t kept = 0;
  for (std::int32_t no : pages) {
    if (kept == 0 || no >= pages[kept - 1])
      pages[kept++] = no;
    else
      others.push_back(no);
  }
  std::sort(others.begin(), others.end());
  pages.resize(kept);
  const std::size_t middle = pages.size();
  pages.insert(pages.end(), others.begin(), others.end());
  std::inplace_merge(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(middle), pages.end());
  noteBits();
}

void TORVSessionPageInfo::RemovedBitsOutdated() {
  throw EInvalidOperation("Removed pages asked for before they were sorted");
}

// ---- TORVPageManager

TORVPageManager::TORVPageManager(std::int32_t cacheCapacity) : FCacheCapacity(cacheCapacity) {
  if (FCacheCapacity < 0)
    FCacheCapacity = static_cast<std::int32_t>(
        std::min<std::int64_t>(MemoryManager->GetFreeMemorySize() / 65536, ORVMaxCacheCapacity));
}

TORVPageManager::~TORVPageManager() {
  for (auto& [id, info] : FSessions) info->DirtyPages.ForEach([](TORVPage* page) { delete page; });
  FSharedPages.ForEach([](TORVPage* page) { delete page; });
  for (auto& page : FSparePages) page.reset();
}

void TORVPageManager::SetPageGeometry(int pageSize, int pageHeaderSize) {
  FPageSize = static_cast<std::uint16_t>(pageSize);
  FPageHeaderSize = static_cast<std::uint16_t>(pageHeaderSize);
  FPageDataSize = static_cast<std::uint16_t>(pageSize - pageHeaderSize);
}

TORVSessionPageInfo* TORVPageManager::FindSession(std::int32_t sessionID) {
  auto it = FSessions.find(sessionID);
  return it == FSessions.end() ? nullptr : it->second.get();
}

TORVSessionPageInfo& TORVPageManager::FindOrAddSession(std::int32_t sessionID) {
  if (sessionID == -1) throw EORVException(ORVErInvalidSessionID, "Invalid Session ID");
  auto& slot = FSessions[sessionID];
  if (!slot) {
    slot = std::make_unique<TORVSessionPageInfo>();
    slot->SessionID = sessionID;
  }
  FLastSession = slot.get();
  return *slot;
}

bool TORVPageManager::HasChanges(std::int32_t sessionID) {
  TORVSessionPageInfo* info = FindSession(sessionID);
  return info && (info->DirtyPages.Count() || !info->AddedPageNumbers.empty() || !info->RemovedPageNumbers.empty());
}

bool TORVPageManager::IsSafeNotToSyncPage(std::int32_t, TORVPage*) { return false; }
void TORVPageManager::UpdatePageTableState(std::int32_t, TORVPage*) {}
void TORVPageManager::SynchronizePage(TORVPage*) {}

void TORVPageManager::DropSharedCopy(std::int32_t pageNo) {
  TORVPage* shared = FSharedPages.Find(pageNo);
  if (!shared) return;
  FSharedPages.Delete(pageNo);
  if (shared->FUseCount > 0) {
    --FSharedPagesInUse;
    shared->FParentList = nullptr;  // its user frees it at PutPage
  }
  else delete shared;
}

std::unique_ptr<TORVPage> TORVPageManager::NewPage() {
  if (FSparePages.empty()) return std::make_unique<TORVPage>(this);
  std::unique_ptr<TORVPage> page = std::move(FSparePages.back());
  FSparePages.pop_back();
  if (page->FPageBuffer) --FSpareBuffers;
  return page;
}

void TORVPageManager::Recycle(TORVPage* page) {
  // One read-ahead's worth of pages with their buffers; pages without one
  // (removed pages whose images went back) are small and kept by the
  // thousand: a delete's commit drops as many as its next statement reads.
  constexpr std::size_t kSpareBuffers = ORVReadAheadPages, kSpares = 1024;
  ResetForReuse(page);
  const bool buffered = page->FPageBuffer != nullptr;
  if (FSparePages.size() >= kSpares || (buffered && FSpareBuffers >= kSpareBuffers)) {
    delete page;
    return;
  }
  FSparePages.emplace_back(page);
  if (buffered) ++FSpareBuffers;
}

void TORVPageManager::ResetForReuse(TORVPage* page) {
  if (!page->FOwnBuffer) {
    // A buffer borrowed from the storage stays there.
    page->FPageBuffer = nullptr;
    page->FOwnBuffer = true;
  } else if (page->FPageBuffer && !page->OwnsBufferOfPageSize()) {
    page->FreeAndNilPageBuffer();
  }
  page->FPageNo = -1;
  page->FIsDirty = false;
  page->FUseCount = 0;
  page->FParentList = nullptr;
  page->FSessionID = -1;
  page->FReloaded = false;
  page->FEncryptionEnabled = true;
  page->FPassing = false;
  page->FReleasedAt = -1;
  page->FReleasedSize = 0;
  page->FTableStates.clear();
}

TORVPage* TORVPageManager::GetCachedPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize) {
  TORVSessionPageInfo& info = Session(sessionID);
  TORVPage* page = info.DirtyPages.Find(pageNo);
  if (page && !page->FPageBuffer) RestoreReleasedImage(info, page);
  if (!page) {
    page = FSharedPages.Find(pageNo);
    if (!page) return nullptr;
    // Only a file that other processes write holds cached pages that may
    // be out of date; the others are spared the check's call.
    if (synchronize && FMultiUser && !IsSafeNotToSyncPage(sessionID, page)) {
      try {
        page->Synchronize();
      } catch (...) {
        // A page whose re-read failed holds nothing worth keeping.
        if (page->FUseCount == 0) DropSharedCopy(pageNo);
        throw;
      }
      UpdatePageTableState(sessionID, page);
    }
  }
  return Hold(sessionID, page);
}

TORVPage* TORVPageManager::Hold(std::int32_t sessionID, TORVPage* page) {
  if (page->FUseCount > 0 && page->FSessionID != sessionID)
    throw EORVException(ORVErPageUsedOtherSession, "Page is used by other session");
  page->FSessionID = sessionID;
  if (page->FUseCount == 0 && page->FParentList == &FSharedPages) ++FSharedPagesInUse;
  ++page->FUseCount;
  return page;
}

TORVPage* TORVPageManager::GetPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize,
                                   std::uint16_t pageType) {
  if (TORVPage* page = GetCachedPage(sessionID, pageNo, synchronize)) return page;
  std::unique_ptr<TORVPage> fresh = NewPage();
  fresh->FPageNo = pageNo;
  fresh->FSessionID = sessionID;
  if (!InternalReadPage(fresh.get()))
    throw EORVException(ORVErReadingDatabaseFilePage, "Error reading database file page. Page No: %d, type %d%s",
                        {pageNo, pageType, DamageNoteText()});
  fresh->FReloaded = true;
  if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && pageType != ptAnyPage && fresh->Header().PageType() != pageType)
    throw EORVException(ORVErInvalidPageType,
                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d%s",
                        {pageType, fresh->Header().PageType(), DamageNoteText()});
  TORVPage* page = fresh.release();
  page->FParentList = &FSharedPages;
  FSharedPages.Insert(page);
  UpdatePageTableState(sessionID, page);
  return Hold(sessionID, page);
}

void TORVPageManager::PrefetchPageBytes(std::int32_t sessionID, std::int32_t pageNo, const std::int32_t* offsets,
                                        std::size_t count) const {
  // The session's own changed copy first, as GetPage finds it; neither is
  // held nor synchronised, only its buffer's address is taken.
  const TORVPage* page = nullptr;
  if (FLastSession && FLastSession->SessionID == sessionID && FLastSession->DirtyPages.Count() != 0)
    page = FLastSession->DirtyPages.Find(pageNo);
  if (!page) page = FSharedPages.Find(pageNo);
  if (!page || !page->FPageBuffer) return;
  const std::uint8_t* data = page->FPageBuffer + FPageHeaderSize;
  for (std::size_t i = 0; i < count; ++i)
    if (offsets[i] >= 0 && offsets[i] < FPageDataSize) __builtin_prefetch(data + offsets[i]);
}

void TORVPageManager::InternalReadPages(TORVPage* const* pages, std::int32_t count, bool* ok) {
  for (std::int32_t i = 0; i < count; ++i) {
    try {
      ok[i] = InternalReadPage(pages[i]);
    } catch (const Exception&) {
      ok[i] = false;
    }
  }
}

void TORVPageManager::ReadPastCache(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count,
                                    TORVPage* const* pages, bool* ok) {
  count = std::min(count, ORVReadAheadPages);
  std::fill(ok, ok + std::max(count, 0), false);
  if (count < 1 || pageNo < 0) return;
  for (std::int32_t i = 0; i < count; ++i) {
    ResetForReuse(pages[i]);
    pages[i]->FPageNo = pageNo + i;
    pages[i]->FSessionID = sessionID;
  }
  InternalReadPages(pages, count, ok);
}

void TORVPageManager::ReadPastCacheAt(std::int32_t sessionID, const std::int32_t* pageNos, std::int32_t count,
                                      std::int32_t bytes, TORVPage* const* pages, bool* ok) {
  count = std::clamp(count, 0, ORVReadAheadPages);
  std::fill(ok, ok + count, false);
  for (std::int32_t i = 0; i < count; ++i) {
    ResetForReuse(pages[i]);
    pages[i]->FPageNo = pageNos[i];
    pages[i]->FSessionID = sessionID;
  }
  if (count > 0) InternalReadPagePrefixesAt(pages, count, std::clamp<std::int32_t>(bytes, 1, FPageSize), ok);
}

void TORVPageManager::ReadAhead(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count, bool mostRecent) {
  ReadRun(sessionID, pageNo, count, mostRecent, false);
}

void TORVPageManager::ReadPassing(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count) {
  // The oldest go before the run is read, not after: the run then reads
  // into their buffers, and a range holds ORVPassingPages buffers instead
  // of a run's more (each a fault on its first use).
  DropPassingDownTo(ORVPassingPages - std::clamp(count, 0, ORVReadAheadPages));
  ReadRun(sessionID, pageNo, count, true, true);
  DropPassingDownTo(ORVPassingPages);
}

void TORVPageManager::DropPassingDownTo(std::int32_t keep) {
  while (FPassingPages.size() > static_cast<std::size_t>(std::max(keep, 0))) {
    const std::int32_t no = FPassingPages.front();
    FPassingPages.pop_front();
    // Only the copy this read cached and nobody holds; one used since by
    // others goes as well (it is read again when they come back to it).
    TORVPage* page = FSharedPages.Find(no);
    if (page && page->FPassing && page->FUseCount == 0) {
      FSharedPages.Delete(no);
      Recycle(page);
    }
  }
}

void TORVPageManager::ReadRun(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count, bool mostRecent,
                              bool passing) {
  count = std::min(count, ORVReadAheadPages);
  // One page is worth reading here only to mark it passing: GetPage reads
  // it as well.
  if (count < (passing ? 1 : 2) || pageNo < 0) return;
  std::int32_t numbers[ORVReadAheadPages];
  for (std::int32_t i = 0; i < count; ++i) numbers[i] = pageNo + i;
  ReadAndCache(sessionID, numbers, count, true, mostRecent, passing);
}

void TORVPageManager::ReadPassingPages(std::int32_t sessionID, const std::int32_t* pageNos, std::int32_t count) {
  count = std::min(count, ORVReadAheadPages);
  std::int32_t seen[ORVReadAheadPages];
  std::int32_t wanted[ORVReadAheadPages];
  std::int32_t distinct = 0, n = 0, kept = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t no = pageNos[i];
    if (no < 0 || std::find(seen, seen + distinct, no) != seen + distinct) continue;
    seen[distinct++] = no;
    if (!IsCached(sessionID, no)) {
      wanted[n++] = no;
      continue;
    }
    // A passing page an earlier batch read and this one wants again goes
    // to the newest end, so that making room below does not drop it.
    if (const auto at = std::find(FPassingPages.begin(), FPassingPages.end(), no); at != FPassingPages.end()) {
      FPassingPages.erase(at);
      FPassingPages.push_back(no);
      ++kept;
    }
  }
  // In file order, a page or two between wanted ones read as well: the
  // storage reads pages that follow each other in one read, and copying a
  // page costs less than a read of its own.
  constexpr std::int32_t kFilledGap = 2;
  std::sort(wanted, wanted + n);
  const std::int32_t room = ORVPassingPages - kept;
  std::int32_t pages[ORVReadAheadPages];
  std::int32_t m = 0;
  for (std::int32_t k = 0; k < n && m < room; ++k) {
    const std::int32_t gap = m > 0 ? wanted[k] - pages[m - 1] - 1 : 0;
    if (gap > 0 && gap <= kFilledGap && m + gap + (n - k) <= room) {
      bool free = true;
      for (std::int32_t no = pages[m - 1] + 1; free && no < wanted[k]; ++no) free = !IsCached(sessionID, no);
      if (free)
        for (std::int32_t no = pages[m - 1] + 1; no < wanted[k]; ++no) pages[m++] = no;
    }
    pages[m++] = wanted[k];
  }
  // One page costs one read either way: GetPage reads it.
  if (m < 2) return;
  // As ReadPassing: the oldest go first and the batch reads into their
  // buffers.
  DropPassingDownTo(ORVPassingPages - m);
  ReadAndCache(sessionID, pages, m, false, true, true);
  DropPassingDownTo(ORVPassingPages);
}

void TORVPageManager::ReadAndCache(std::int32_t sessionID, const std::int32_t* pageNos, std::int32_t count,
                                   bool consecutive, bool mostRecent, bool passing) {
  std::unique_ptr<TORVPage> owned[ORVReadAheadPages];
  TORVPage* pages[ORVReadAheadPages];
  bool ok[ORVReadAheadPages] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    owned[i] = NewPage();
    owned[i]->FPageNo = pageNos[i];
    owned[i]->FSessionID = sessionID;
    pages[i] = owned[i].get();
  }
  if (consecutive)
    InternalReadPages(pages, count, ok);
  else
    InternalReadPagesAt(pages, count, ok);
  for (std::int32_t i = 0; i < count; ++i) {
    if (!ok[i] || IsCached(sessionID, pageNos[i])) {
      Recycle(owned[i].release());
      continue;
    }
    TORVPage* page = owned[i].release();
    page->FReloaded = true;
    page->FParentList = &FSharedPages;
    if (passing) {
      page->FPassing = true;
      FPassingPages.push_back(page->FPageNo);
    }
    if (mostRecent)
      FSharedPages.Insert(page);
    else
      FSharedPages.InsertLeastRecent(page);
    UpdatePageTableState(sessionID, page);
  }
  if (mostRecent && FScanDepth == 0 && FSharedPages.Count() > FCacheCapacity) EvictDownTo(FCacheCapacity);
}

TORVPage* TORVPageManager::AddPage(std::int32_t sessionID, std::uint16_t pageType) {
  TORVSessionPageInfo& info = Session(sessionID);
  auto fresh = std::make_unique<TORVPage>(this);
  fresh->FSessionID = sessionID;
  InternalAddPage(fresh.get());
  if (fresh->FPageNo == -1) throw EORVException(ORVErInvalidPageNumberInAddPage, "Invalid page number");
  TORVPage* page = fresh.release();
  page->FUseCount = 1;
  page->FIsDirty = true;
  page->FReloaded = false;
  if (FPageHeaderSize > 0) {
    page->Header().SetPageType(pageType);
    page->Header().SetState(static_cast<std::int32_t>(os::GetRandom().Next(ORVNewPageStateRange)));
  }
  DropSharedCopy(page->FPageNo);
  if (TORVPage* old = info.DirtyPages.Find(page->FPageNo)) {
    // The number was removed and handed out again in this session.
    info.DirtyPages.Delete(old->FPageNo);
    delete old;
  }
  page->FParentList = &info.DirtyPages;
  info.DirtyPages.Insert(page);
  info.NoteAdded(page->FPageNo);
  return page;
}


void TORVPageManager::PutPage(TORVPage* page) {
  if (!page) return;
  if (--page->FUseCount > 0) return;
  if (page->FUseCount == 0 && page->FParentList == &FSharedPages) --FSharedPagesInUse;
  page->FUseCount = 0;
  const bool justRead = page->FReloaded;
  page->FReloaded = false;
  if (page->FParentList == nullptr) {
    // Detached: another session committed a newer version meanwhile.
    if (page->FIsDirty) {
      TORVSessionPageInfo& info = Session(page->FSessionID);
      if (TORVPage* old = info.DirtyPages.Find(page->FPageNo)) {
        info.DirtyPages.Delete(old->FPageNo);
        delete old;
      }
      page->FParentList = &info.DirtyPages;
      info.DirtyPages.Insert(page);
    } else {
      delete page;
    }
    return;
  }
  if (page->FParentList != &FSharedPages) {
    page->FParentList->MoveToMostRecent(page);  // a session's dirty page
    return;
  }
  if (page->FIsDirty) {
    FSharedPages.Delete(page->FPageNo);
    TORVSessionPageInfo& info = Session(page->FSessionID);
    page->FParentList = &info.DirtyPages;
    info.DirtyPages.Insert(page);
    if (FSharedPages.Count() + info.DirtyPages.Count() > FCacheCapacity && SpillsDirtyPages())
      EvictDownTo(CleanRoom(info.DirtyPages.Count()));
    return;
  }
  if (FScanDepth > 0) {
    // A scan neither promotes the pages it finds (the walk would touch
    // each page's neighbours in the use order as well) nor keeps the ones
    // it read into a full cache, or at all while it passes through more
    // pages than the cache holds.
    if (justRead && (!FScanKeeps || FSharedPages.Count() > FCacheCapacity)) {
      FSharedPages.Delete(page->FPageNo);
      Recycle(page);
    }
    return;
  }
  // The newest eighth of the cache keeps its order (see MoveToRecent).
  FSharedPages.MoveToRecent(page, FCacheCapacity / 8);
  if (FSharedPages.Count() > FCacheCapacity) EvictDownTo(FCacheCapacity);
}

void TORVPageManager::EvictDownTo(std::int32_t count) {
  TORVPage* page = FSharedPages.FirstByLRU();
  while (page && FSharedPages.Count() > count) {
    TORVPage* next = TORVSortedPageList::NextByLRU(page);
    if (page->FUseCount == 0) {
      FSharedPages.Delete(page->FPageNo);
      Recycle(page);
    }
    page = next;
  }
}

void TORVPageManager::RemovePage(std::int32_t sessionID, std::int32_t pageNo) {
  Session(sessionID).RemovedPageNumbers.push_back(pageNo);
}

void TORVPageManager::ReleaseRemovedImage(std::int32_t sessionID, std::int32_t pageNo, std::int32_t keep) {
  TORVSessionPageInfo* info = FindSession(sessionID);
  if (!info || info->RemovedPageNumbers.empty() || info->RemovedPageNumbers.back() != pageNo) return;
  TORVPage* page = info->DirtyPages.Find(pageNo);
  // Only an image the page owns: a buffer borrowed from the storage is the
  // stored page itself.
  if (!page || page->FUseCount > 0 || !page->FIsDirty || !page->FOwnBuffer || !page->FPageBuffer) return;
  const std::size_t kept = static_cast<std::size_t>(std::clamp<std::int32_t>(keep, 0, FPageSize));
  std::vector<std::uint8_t>& bytes = info->ReleasedBytes;
  page->FReleasedAt = static_cast<std::int64_t>(bytes.size());
  page->FReleasedSize = static_cast<std::int32_t>(kept);
  bytes.insert(bytes.end(), page->FPageBuffer, page->FPageBuffer + kept);
  page->FreeAndNilPageBuffer();
}

void TORVPageManager::RestoreReleasedImage(TORVSessionPageInfo& info, TORVPage* page) {
  if (page->FReleasedAt < 0) return;
  page->AllocReadBuffer();
  std::memset(page->FPageBuffer, 0, static_cast<std::size_t>(FPageSize));
  std::memcpy(page->FPageBuffer, info.ReleasedBytes.data() + page->FReleasedAt,
              static_cast<std::size_t>(page->FReleasedSize));
  // Its bytes stay in ReleasedBytes, unused, until the commit or cancel.
  page->FReleasedAt = -1;
  page->FReleasedSize = 0;
}

void TORVPageManager::CheckApplyChanges(std::int32_t sessionID) {
  // Every commit asks this: the whole cache is only walked when some
  // shared page is in use at all.
  bool held = false;
  if (FSharedPagesInUse > 0)
    FSharedPages.ForEach([&](const TORVPage* page) { held |= page->FSessionID == sessionID && page->FUseCount > 0; });
  if (held) throw EORVException(ORVErSomeSessionPagesNotReleased, "Some session pages not released");
  if (TORVSessionPageInfo* info = FindSession(sessionID)) {
    bool clean = false, used = false;
    info->DirtyPages.ForEach([&](const TORVPage* page) {
      clean |= !page->FIsDirty;
      used |= page->FUseCount > 0;
    });
    if (clean) throw EORVException(ORVErInvalidPage, "Invalid page");
    if (used) throw EORVException(ORVErCannotWriteUsedPage, "Cannot write used page");
  }
}

void TORVPageManager::InternalWritePages(TORVPage* const* pages, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) InternalWritePage(pages[i]);
}

void TORVPageManager::WriteSessionPages(TORVSessionPageInfo& info) {
  info.SortRemovedPageNumbers();
  // The pages that stay, in page order: of a delete's thousands of dirty
  // pages most are removed, so only those are sorted.
  std::vector<std::pair<std::int32_t, TORVPage*>> staying;
  info.DirtyPages.ForEachNumbered([&](std::int32_t no, TORVPage* page) {
    if (!info.IsRemovedSorted(no)) staying.emplace_back(no, page);
  });
  std::sort(staying.begin(), staying.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TORVPage*> pages;
  pages.reserve(staying.size());
  for (const auto& [no, page] : staying) pages.push_back(page);
  ForEachPageRun(pages, [this](TORVPage* const* run, std::int32_t count) { InternalWritePages(run, count); });
}

void TORVPageManager::RemoveSessionPages(TORVSessionPageInfo& info) {
  for (std::int32_t no : info.RemovedPageNumbers) InternalRemovePage(no);
}

void TORVPageManager::FinishApplyChanges(TORVSessionPageInfo& info) {
  // The removed pages go and the written ones become shared, in page
  // order, the list cleared at once rather than page by page.
  info.SortRemovedPageNumbers();
  std::vector<std::pair<std::int32_t, TORVPage*>> written;
  info.DirtyPages.ForEachNumbered([&](std::int32_t no, TORVPage* page) {
    if (info.IsRemovedSorted(no))
      Recycle(page);
    else
      written.emplace_back(no, page);
  });
  info.DirtyPages.Clear();
  for (std::int32_t no : info.RemovedPageNumbers) DropSharedCopy(no);
  info.ClearRemoved();
  info.ReleasedBytes.clear();
  info.ClearAdded();
  std::sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [no, page] : written) {
    page->FIsDirty = false;
    DropSharedCopy(no);
    if (FSharedPages.Count() < FCacheCapacity) {
      page->FParentList = &FSharedPages;
      FSharedPages.Insert(page);
      // A page read passing and then changed was out of the shared list
      // while the session held it, and its entry may have gone meanwhile:
      // listed again as the newest, it goes in turn like the others
      // instead of staying cached for good (an UPDATE through a range
      // larger than ORVPassingPages would keep every page it changed).
      if (page->FPassing) FPassingPages.push_back(no);
    } else {
      delete page;
    }
  }
  DropPassingDownTo(ORVPassingPages);
}

void TORVPageManager::ApplyChanges(std::int32_t sessionID) {
  CheckApplyChanges(sessionID);
  TORVSessionPageInfo* info = FindSession(sessionID);
  if (!info) return;
  WriteSessionPages(*info);
  RemoveSessionPages(*info);
  FinishApplyChanges(*info);
}

void TORVPageManager::CancelChanges(std::int32_t sessionID) {
  TORVSessionPageInfo* info = FindSession(sessionID);
  if (!info) return;
  ++FDiscardCount;
  for (auto& [no, page] : info->DirtyPages.Items()) {
    if (!page->FIsDirty) throw EORVException(ORVErInvalidIndexPage, "Invalid index page");
    if (page->FUseCount > 0) throw EORVException(ORVErCannotRemoveUsedPage, "Cannot remove used page");
  }
  for (auto& [no, page] : info->DirtyPages.Items()) delete page;
  info->DirtyPages.Clear();
  std::vector<std::int32_t> added = std::move(info->AddedPageNumbers);
  info->ClearAdded();
  info->ClearRemoved();
  info->ReleasedBytes.clear();
  for (std::int32_t no : added) InternalRemovePage(no);
}

void TORVPageManager::DropSharedPages() {
  ++FDiscardCount;
  // All at once, without taking each out of the list: a page in use is
  // detached (freed at its PutPage), the others freed.
  FSharedPages.ForEach([](TORVPage* page) {
    if (page->FUseCount > 0)
      page->FParentList = nullptr;
    else
      delete page;
  });
  FSharedPages.Clear();
  FSharedPagesInUse = 0;
}

void TORVPageManager::HandOverSharedPages(TORVSortedPageList& to) {
  if (FSharedPagesInUse > 0) {
    std::vector<TORVPage*> used;
    FSharedPages.ForEach([&](TORVPage* page) {
      if (page->FUseCount > 0) used.push_back(page);
    });
    for (TORVPage* page : used) {
      FSharedPages.Delete(page->FPageNo);
      page->FParentList = nullptr;
    }
    FSharedPagesInUse = 0;
  }
  FSharedPages.Swap(to);
}

void TORVPageManager::TakeOverSharedPages(TORVSortedPageList& from) {
  DropSharedPages();
  FSharedPages.Swap(from);
  FSharedPages.ForEach([this](TORVPage* page) {
    page->LPageManager = this;
    page->FParentList = &FSharedPages;
    page->FSessionID = -1;
    page->FReloaded = false;
    page->FTableStates.clear();
  });
  if (FSharedPages.Count() > FCacheCapacity) EvictDownTo(FCacheCapacity);
}

