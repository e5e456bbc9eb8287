/*
 * Hands out pages of a database file, takes them back, and checks or repairs the map that records
 * which are in use. Allocating, freeing, settling and checking run inside a HeaderScope, which
 * loads the page counts at the start and stores them at the end. An allocation first looks for a
 * free page in the map and grows the file only when none is found. A page's PFS bit is changed
 * first, and its extent's EAM entry is then derived from the bits. Map pages pass through
 * ReadMapPage and WriteMapPage, which decide between the images in memory and the file.
 */
#include "db/storage/ORVDiskFreeSpace.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskPageManager.h"

// Holds the header lock and the reloaded counts for one operation; the
// counts are written back (when changed) and the lock released on every
// way out.
struct TORVDatabaseFreeSpaceManager::HeaderScope {
  HeaderScope(TORVDatabaseFreeSpaceManager& m, int errorCode) : m_(m), locked_(!m.LPageManager->DefersHeaderWrites()) {
    TORVDiskPageManager& pm = *m.LPageManager;
    if (!locked_) {
      // No other handle reads or writes the file: the header in memory is
      // the file's (see the header).
      m.ReloadCounts();
      return;
    }
    if (!TryUsingTimeOut(ORVLockTryCount, ORVLockTryDelay, [&pm] { return pm.LockDBHeader(); }))
      throw EORVException(errorCode, "Database is locked");
    // Map pages kept from an earlier call of a shared file may have been
    // changed by another handle since.
    if (m.FHeaderScopes++ == 0 && !m.KeepsMapPages()) m.FKeptMapPages.clear();
    // The destructor does not run for a constructor that throws, so the scope count and the lock
    // are given back by hand here.
    try {
      m.ReloadCounts();
    } catch (...) {
      Leave();
      pm.UnlockDBHeader();
      throw;
    }
  }
  // Scopes are counted so that only the outermost one drops the kept pages, and only where they
  // may not outlive the header lock.
  void Leave() {
    if (--m_.FHeaderScopes == 0 && !m_.KeepsMapPages()) m_.FKeptMapPages.clear();
  }
  // May throw, because a failed header write at the end of an operation has to reach the caller.
  // While another exception is already unwinding, a second one would end the program, so in that
  // case the write is tried and its failure swallowed.
  ~HeaderScope() noexcept(false) {
    TORVDiskPageManager& pm = *m_.LPageManager;
    if (!locked_) {
      if (std::uncaught_exceptions() > 0) {
        try {
          m_.SaveCountsIfChanged();
        } catch (const std::exception&) {
        }
        return;
      }
      m_.SaveCountsIfChanged();
      return;
    }
    Leave();
    if (std::uncaught_exceptions() > 0) {
      try {
        m_.SaveCountsIfChanged();
      } catch (const std::exception&) {
      }
      pm.UnlockDBHeader();
      return;
    }
    // The lock must be released after a failed write too, and only after the write: once it is
    // free another handle may read the header.
    try {
      m_.SaveCountsIfChanged();
    } catch (...) {
      pm.UnlockDBHeader();
      throw;
    }
    pm.UnlockDBHeader();
  }
  TORVDatabaseFreeSpaceManager& m_;
  // Fixed once at construction, so that the destructor releases exactly what the constructor took
  // even if DefersHeaderWrites answers differently by then.
  const bool locked_;
};

TORVDatabaseFreeSpaceManager::TORVDatabaseFreeSpaceManager(TORVDiskPageManager* pageManager)
    : LPageManager(pageManager) {
  const TORVDBHeader& h = pageManager->GetDbHeader();
  FPageCountInExtent = h.PageCountInExtent;
  FLastUsedPageNo = h.LastUsedPageNo;
  FTotalPageCount = h.TotalPageCount;
  const std::int32_t dataSize = pageManager->PageDataSize();
  // One bit per page here and two bits per extent below. With 4000 data bytes and 8 pages per
  // extent, a PFS page covers 32000 pages and an EAM page 16000 extents, or 128000 pages.
  FPFSPage_PagesAddressed = dataSize * 8;
  FEAMPage_ExtentsAddressed = dataSize * 4;
  FEAMPage_PagesAddressed = FEAMPage_ExtentsAddressed * FPageCountInExtent;
}

void TORVDatabaseFreeSpaceManager::ReloadCounts() {
  if (!LPageManager->DefersHeaderWrites()) LPageManager->LoadDBHeader();
  const TORVDBHeader& h = LPageManager->GetDbHeader();
  FLastUsedPageNo = h.LastUsedPageNo;
  FTotalPageCount = h.TotalPageCount;
  // The stored copies stay as they were loaded while the operation changes the working counts.
  // SaveCountsIfChanged tells a growth by them, and SetPFSUsage a leftover bit.
  FStoredLastUsedPageNo = h.LastUsedPageNo;
  FStoredTotalPageCount = h.TotalPageCount;
}

void TORVDatabaseFreeSpaceManager::SaveCountsIfChanged() {
  TORVDBHeader& h = LPageManager->GetDbHeader();
  // Growth is measured against the count at the reload, not against the header in memory:
  // ExtendFile has already raised the header's count, so comparing with that alone would miss a
  // growth that still has to be saved.
  const bool grown = FTotalPageCount > FStoredTotalPageCount;
  if (h.LastUsedPageNo == FLastUsedPageNo && h.TotalPageCount == FTotalPageCount && !grown) return;
  if (LPageManager->DefersHeaderWrites()) {
    // Written (the growth made durable first) with the next header write.
    h.LastUsedPageNo = FLastUsedPageNo;
    h.TotalPageCount = FTotalPageCount;
    LPageManager->NoteHeaderCountsChanged(grown);
    return;
  }
  // A power cut may keep the header's block but not the growth (the file's
  // new size, the new map pages), and a header counting pages the file
  // does not hold does not open: the growth reaches the medium first.
  if (grown) LPageManager->MakeGrowthDurable();
  h.LastUsedPageNo = FLastUsedPageNo;
  h.TotalPageCount = FTotalPageCount;
  LPageManager->SaveDBHeader();
}

bool TORVDatabaseFreeSpaceManager::FindMapPagesAround(std::int32_t n) const {
  const std::int32_t p = FPFSPage_PagesAddressed, e = FEAMPage_PagesAddressed;
  // The last test finds an EAM page moved one on. With p = 32000 and e = 128000, page 128000 is a
  // PFS page and the EAM page is 128001.
  if (n % p == 0 || n % e == 0 || (n >= 1 && (n - 1) % p == 0 && (n - 1) % e == 0)) return true;
  // Pages 0 and 1 were answered above, so only negative numbers leave here, and they do not touch
  // the remembered range.
  if (n < 2) return false;
  // PFS pages lie at multiples of p, EAM pages at multiples of e (one page
  // on where that is a PFS page); n, no map page, lies between the two of
  // each kind next to it.
  const std::int64_t pfs = std::int64_t{n} / p * p, eam = std::int64_t{n} / e * e;
  const auto eamPage = [p](std::int64_t at) { return at % p == 0 ? at + 1 : at; };
  // With p = 32000 and e = 128000, page 130000 gives 128001 and 160000, so pages 128002 to 159999
  // are answered by IsPagePfsOrEam without a division. The sums are 64-bit and capped, as the next
  // map page may lie past the largest page number.
  FNoMapAfter = static_cast<std::int32_t>(std::max(pfs, eamPage(eam)));
  FNoMapBefore = static_cast<std::int32_t>(std::min<std::int64_t>({pfs + p, eamPage(eam + e), INT32_MAX}));
  return false;
}

void TORVDatabaseFreeSpaceManager::RefuseMapPage(std::int32_t pageNo) {
  throw EORVException(ORVErCannotDeletePFSEAMPage, "Cannot delete PFS or EAM page. PageNo=%d", {pageNo});
}

std::int32_t TORVDatabaseFreeSpaceManager::GetAddPagesStep() const {
  return FTotalPageCount == 0 ? 6 : std::max(FTotalPageCount / 10, FPageCountInExtent);
}
std::int32_t TORVDatabaseFreeSpaceManager::GetDelPagesStep() const { return GetAddPagesStep(); }

std::int32_t TORVDatabaseFreeSpaceManager::EAMPageNo(std::int32_t position) const {
  const std::int32_t n = position * FEAMPage_PagesAddressed;
  return n % FPFSPage_PagesAddressed == 0 ? n + 1 : n;
}

std::vector<std::int32_t> TORVDatabaseFreeSpaceManager::MapPages(std::int32_t totalPageCount) const {
  std::vector<std::int32_t> pages;
  for (std::int32_t n = 0; n < totalPageCount; n += FPFSPage_PagesAddressed) pages.push_back(n);
  // Both series ascend by themselves but interleave, hence the sort that follows.
  for (std::int32_t k = 0; EAMPageNo(k) < totalPageCount; ++k) pages.push_back(EAMPageNo(k));
  std::sort(pages.begin(), pages.end());
  return pages;
}

bool TORVDatabaseFreeSpaceManager::KeepsMapPages() const {
  return LPageManager->IsExclusive() || LPageManager->IsSoleWriter();
}

std::shared_ptr<TORVPage> TORVDatabaseFreeSpaceManager::ReadMapPage(std::int32_t pageNo, std::uint16_t type,
                                                                    int errorCode) {
  // No other handle writes a file held exclusively or by its sole writer,
  // nor the map pages of a shared one while this handle holds the header
  // lock: they change only
  // through this manager, which writes each change through the kept image
  // itself.
  const bool keep = !LPageManager->IsReadOnly() && (KeepsMapPages() || FHeaderScopes > 0);
  // A kept page is handed out as the same object, not a copy. Callers edit its buffer in place, so
  // a later read sees the change at once, and each edit must be followed by WriteMapPage.
  if (keep) {
    if (auto kept = FKeptMapPages.find(pageNo); kept != FKeptMapPages.end()) return kept->second;
  } else {
    FKeptMapPages.clear();
  }
  auto page = std::make_shared<TORVPage>(LPageManager);
  page->FPageNo = pageNo;
  page->FSessionID = ORVEngineSessionID;
  // A page that could not be read goes on with a cleared buffer and is judged by the type check,
  // under the caller's error code. It is kept only after that check.
  if (!LPageManager->InternalReadPage(page.get())) page->ClearPageBuffer();
  CheckPageType(page->Header().PageType(), type, errorCode);
  if (keep) FKeptMapPages[pageNo] = page;
  return page;
}

void TORVDatabaseFreeSpaceManager::WriteMapPage(TORVPage& page) {
  if (LPageManager->DefersHeaderWrites()) {
    // Kept changed until the next header write; another image than the
    // kept one (a map page made anew) replaces it.
    std::shared_ptr<TORVPage>& kept = FKeptMapPages[page.FPageNo];
    // AddNewPageAndExtentFile passes a page that lives on its stack, so the image is copied into
    // one the map owns. The same branch fills the empty entry that the lookup has just made.
    if (kept.get() != &page) {
      kept = std::make_shared<TORVPage>(LPageManager);
      kept->FPageNo = page.FPageNo;
      kept->FSessionID = ORVEngineSessionID;
      kept->AllocReadBuffer();
      std::memcpy(kept->FPageBuffer, page.FPageBuffer, static_cast<std::size_t>(LPageManager->PageSize()));
    }
    kept->FIsDirty = true;
    // The counts may be unchanged, but a header write has to become due, since the changed map
    // pages go out with it.
    LPageManager->NoteHeaderCountsChanged(false);
    return;
  }
  // A page written from another image than the kept one replaces it.
  if (auto kept = FKeptMapPages.find(page.FPageNo); kept != FKeptMapPages.end() && kept->second.get() != &page)
    FKeptMapPages.erase(kept);
  try {
    LPageManager->InternalWritePage(&page);
  } catch (...) {
    // The kept image may now differ from the file.
    FKeptMapPages.clear();
    throw;
  }
}

void TORVDatabaseFreeSpaceManager::WriteChangedMapPages(std::int32_t totalPageCount) {
  std::vector<TORVPage*> changed;
  // Pages at or past the given count are passed over and stay marked as changed.
  for (auto& [no, page] : FKeptMapPages)
    if (page->FIsDirty && no < totalPageCount) changed.push_back(page.get());
  std::sort(changed.begin(), changed.end(), [](const TORVPage* a, const TORVPage* b) { return a->FPageNo < b->FPageNo; });
  for (TORVPage* page : changed) {
    LPageManager->InternalWritePage(page);
    // Cleared one page at a time, after its write: if a write throws, that page and those after it
    // are still marked for the next try.
    page->FIsDirty = false;
  }
}

// The first byte of `data` that is not 0xFF, or `size`. A growing file's
// map pages start with long runs of full bytes, skipped 8 bytes at a time.
static std::int32_t FirstNotFullByte(const std::uint8_t* data, std::int32_t size) {
  std::int32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // The word with the first clear bit only ends the fast loop; the byte loop below finds the
    // exact byte and also covers a tail shorter than 8 bytes.
    if (word != ~std::uint64_t{0}) break;
  }
  while (i < size && data[i] == 0xFF) ++i;
  return i;
}

static std::int32_t LowestClearBit(const std::uint8_t* data, std::int32_t size) {
  const std::int32_t i = FirstNotFullByte(data, size);
  // For the bytes FF FF 07 the first byte not full is 2 and it has three low ones, so the answer
  // is bit 19. A page with no clear bit gives -1.
  return i < size ? i * 8 + std::countr_one(data[i]) : -1;
}

std::int32_t TORVDatabaseFreeSpaceManager::FindExtentWithFreePages(std::int32_t eamPosition) {
  const std::int32_t eamNo = EAMPageNo(eamPosition);
  if (eamNo >= FTotalPageCount) return -1;
  auto eam = ReadMapPage(eamNo, ptEAM, ORVErCannotFileInFindExtentWithFreePages);
  const std::uint8_t* data = eam->GetPageData();
  std::int32_t extent = -1;
  const std::int32_t size = LPageManager->PageDataSize();
  for (std::int32_t i = FirstNotFullByte(data, size); i < size && extent < 0; ++i) {
    if (data[i] == 0xFF) continue;
    // The upper bit of an entry is set only in 3 (full), so 0 and 1 both count as room. Byte 1F
    // holds the entries 3, 3, 1, 0 from the low end: k = 2 is taken, and with i = 5 on the first
    // EAM page that is extent 22.
    for (int k = 0; k < 4; ++k)
      if ((data[i] >> (2 * k) & 2) == 0) {
        extent = eamPosition * FEAMPage_ExtentsAddressed + i * 4 + k;
        break;
      }
  }
  if (extent < 0) return -1;
  // An EAM page describes extents far past the end of the file, so their page numbers are worked
  // out in 64 bits.
  const std::int64_t first = std::int64_t{extent} * FPageCountInExtent;
  const std::int64_t last = first + FPageCountInExtent - 1;
  std::int32_t result = -1;
  // An extent may straddle two PFS pages, so each one it touches is looked at, up to the end of
  // the file.
  for (std::int64_t pos = first / FPFSPage_PagesAddressed; pos <= last / FPFSPage_PagesAddressed; ++pos) {
    const std::int64_t pfsNo = pos * FPFSPage_PagesAddressed;
    if (pfsNo >= FTotalPageCount) break;
    auto pfs = ReadMapPage(static_cast<std::int32_t>(pfsNo), ptPFS, ORVErCannotFileInFindExtentWithFreePages);
    const std::int32_t bit = LowestClearBit(pfs->GetPageData(), LPageManager->PageDataSize());
    if (bit >= 0) result = static_cast<std::int32_t>(pfsNo + bit);
  }
  // A map page covers more pages than the file may hold. In a file of 6 pages, all used, the
  // lowest clear bit is 6, which is no page yet: the answer is -1 and the caller goes on to grow
  // the file.
  return result >= 0 && result < FTotalPageCount ? result : -1;
}

std::int32_t TORVDatabaseFreeSpaceManager::FindAndReusePage() {
  // With -1 no ordinary page is in use, as in a new file, and the map is not searched.
  // AddNewPageAndExtentFile then makes the map pages from the start.
  if (FLastUsedPageNo == -1) return -1;
  const std::int32_t lastEAM = std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
  std::int32_t found = FindExtentWithFreePages(lastEAM);
  for (std::int32_t pos = 0; found < 0 && pos < lastEAM; ++pos) found = FindExtentWithFreePages(pos);
  if (found >= 0) SetPageUsage(found, true);
  return found;
}

std::int32_t TORVDatabaseFreeSpaceManager::AddNewPageAndExtentFile() {
  // These positions must be taken before ExtendFile changes the count; the map pages to create are
  // those after them. The -1 of an empty file makes the loops below begin at position 0.
  const bool isNew = FLastUsedPageNo == -1;
  const std::int32_t oldLastPFS = isNew ? -1 : std::max(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed;
  const std::int32_t oldLastEAM = isNew ? -1 : std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
  std::int32_t candidate = FLastUsedPageNo + 1;
  while (IsPagePfsOrEam(candidate)) ++candidate;
  std::int32_t step = GetAddPagesStep();
  // The file must reach the candidate, and page number c needs a count of c + 1. The step then
  // grows further until the new last page is no map page.
  if (candidate >= FTotalPageCount + step) step = candidate - FTotalPageCount + 1;
  while (IsPagePfsOrEam(FTotalPageCount + step - 1)) ++step;
  LPageManager->ExtendFile(step);
  // ExtendFile updates the count in the header, and the working count follows it from there.
  FTotalPageCount = LPageManager->GetDbHeader().TotalPageCount;
  const std::int32_t newLastPFS = std::max(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed;
  const std::int32_t newLastEAM = std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;

  auto createMapPage = [&](std::int32_t pageNo, std::uint16_t type) {
    TORVPage page(LPageManager);
    page.FPageNo = pageNo;
    page.FSessionID = ORVEngineSessionID;
    page.AllocPageBuffer();
    page.Header().SetPageType(type);
    // On a PFS page this sets the bit of the page itself. On an EAM page it gives the first extent
    // the entry 1, has a free page.
    page.GetPageData()[0] = 1;
    WriteMapPage(page);
  };
  std::vector<std::int32_t> newPFS, newEAM;
  for (std::int32_t pos = oldLastPFS + 1; pos <= newLastPFS; ++pos) {
    newPFS.push_back(pos * FPFSPage_PagesAddressed);
    createMapPage(newPFS.back(), ptPFS);
  }
  for (std::int32_t pos = oldLastEAM + 1; pos <= newLastEAM; ++pos) {
    newEAM.push_back(EAMPageNo(pos));
    createMapPage(newEAM.back(), ptEAM);
  }
  // Must come before the map updates: GetPageUsageFromPFS answers "free" for pages whose PFS page
  // lies above FLastUsedPageNo, and UpdateEAM relies on it, so the old value could hide bits
  // already set.
  FLastUsedPageNo = candidate;
  // The PFS pages were written first, so the bits of the EAM pages have a place to go. A PFS page
  // has already marked itself and needs only its extent's entry. In a new file pages 0, 1 and 2
  // end up marked, and 2 is returned.
  for (std::int32_t no : newEAM) SetPFSUsage(no, true);
  for (std::int32_t no : newPFS) UpdateEAM(no);
  SetPageUsage(candidate, true);
  return candidate;
}

std::int32_t TORVDatabaseFreeSpaceManager::GetPage(std::int32_t) {
  HeaderScope scope(*this, ORVErDatabaseLockedInGetPage);
  std::int32_t result = FindAndReusePage();
  if (result == -1) result = AddNewPageAndExtentFile();
  // A reused page can lie above the last used one, since a growth leaves free pages behind it: a
  // new file of 6 pages hands out 2 by growing, then 3 by reuse, which raises the number to 3.
  if (result > FLastUsedPageNo) FLastUsedPageNo = result;
  return result;
}

void TORVDatabaseFreeSpaceManager::FreePage(std::int32_t pageNo, bool truncate) {
  HeaderScope scope(*this, ORVErDatabaseLockedInFreePage);
  // Raises for a page that is already free, before the last used page is touched.
  SetPageUsage(pageNo, false);
  // A page freed below the last used one leaves it the last: a delete
  // frees its pages by the thousand, and each search reads the map from
  // its end.
  if (pageNo >= FLastUsedPageNo) FLastUsedPageNo = FindLastUsedPageNo();
  if (truncate) TruncateTail();
}

void TORVDatabaseFreeSpaceManager::FreePages(const std::vector<std::int32_t>& pages) {
  if (pages.empty()) return;
  HeaderScope scope(*this, ORVErDatabaseLockedInFreePage);
  for (std::int32_t no : pages) SetPFSUsage(no, false);
  // An extent is updated at the last page of its run, which is why the pages must ascend. With 8
  // pages per extent, 16, 17, 23, 24 update extent 2 once at 23 and extent 3 at 24.
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (i + 1 == pages.size() || pages[i + 1] / FPageCountInExtent != pages[i] / FPageCountInExtent)
      UpdateEAM(pages[i]);
  if (pages.back() >= FLastUsedPageNo) FLastUsedPageNo = FindLastUsedPageNo();
}

std::int32_t TORVDatabaseFreeSpaceManager::FreeUnreferencedPages(const std::vector<std::int32_t>& pages) {
  HeaderScope scope(*this, ORVErDatabaseLockedInFreePage);
  std::int32_t freed = 0;
  std::shared_ptr<TORVPage> pfs;
  for (std::int32_t no : pages) {
    // Numbers that cannot be freed are passed over rather than raising. A page listed twice is
    // freed once, as its bit is clear the second time.
    if (no < 0 || no >= FTotalPageCount || IsPagePfsOrEam(no) || !GetPageUsageFromPFS(no, pfs)) continue;
    SetPageUsage(no, false);
    pfs.reset();  // the map page changed
    ++freed;
  }
  if (freed > 0) {
    FLastUsedPageNo = FindLastUsedPageNo();
    TruncateTail();
  }
  return freed;
}

std::int32_t TORVDatabaseFreeSpaceManager::UsedPageAboveAllBut(const std::vector<std::int32_t>& leaving) {
  HeaderScope scope(*this, ORVErDatabaseLockedInFreePage);
  std::shared_ptr<TORVPage> pfs;
  // The search runs downwards, so the first hit is the highest. Sharing `pfs` over the loop reads
  // a PFS page once for the whole run of pages it covers.
  for (std::int32_t n = std::min(FLastUsedPageNo, FTotalPageCount - 1); n >= 0; --n)
    if (!IsPagePfsOrEam(n) && !std::binary_search(leaving.begin(), leaving.end(), n) && GetPageUsageFromPFS(n, pfs))
      return n;
  return -1;
}

void TORVDatabaseFreeSpaceManager::TruncateFreeTail() {
  HeaderScope scope(*this, ORVErDatabaseLockedInFreePage);
  TruncateTail();
}

void TORVDatabaseFreeSpaceManager::TruncateTail() {
  const std::int32_t step = GetDelPagesStep();
  // With 1000 pages and 749 as the last used, the tail is 250 pages and the step 100: two whole
  // steps are cut and 800 pages remain. A tail shorter than one step is left alone.
  const std::int32_t tail = FTotalPageCount - FLastUsedPageNo - 1;
  if (tail < step) return;
  // Set before the call so that a header written with the truncation already holds the right last
  // used page.
  LPageManager->GetDbHeader().LastUsedPageNo = FLastUsedPageNo;
  LPageManager->TruncateFile(tail / step * step);
  FTotalPageCount = LPageManager->GetDbHeader().TotalPageCount;
  // Images of pages that were cut off must not be found again when the file grows back over those
  // numbers.
  std::erase_if(FKeptMapPages, [this](const auto& kept) { return kept.first >= FTotalPageCount; });
}

void TORVDatabaseFreeSpaceManager::SetPFSUsage(std::int32_t n, bool used) {
  if (n < 0 || n >= FTotalPageCount)
    throw EORVException(ORVErPageBeyondFile, "Page: %d cannot be addressed. TotalPageCount=%d", {n, FTotalPageCount});
  auto pfs = ReadMapPage(n / FPFSPage_PagesAddressed * FPFSPage_PagesAddressed, ptPFS, ORVErCannotFileInSetPFSUsage);
  // With 32000 pages per PFS page, page 32019 is r = 19 on PFS page 32000: byte 2, mask 08.
  const std::int32_t r = n % FPFSPage_PagesAddressed;
  std::uint8_t& byte = pfs->GetPageData()[r / 8];
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (r % 8));
  if (used && (byte & mask)) {
    // Above the stored LastUsedPageNo the bit is left from an allocation
    // that died before it wrote the header: the page was never handed out.
    if (n > FStoredLastUsedPageNo) return;
    throw EORVException(ORVErPageAlreadyUsed, "Page: %d already used", {n});
  }
  if (!used && !(byte & mask)) throw EORVException(ORVErPageAlreadyFree, "Page: %d already free", {n});
  // Setting a used bit or clearing a free one was refused above, so from here the byte does change
  // and the write is needed.
  byte = static_cast<std::uint8_t>(used ? byte | mask : byte & ~mask);
  WriteMapPage(*pfs);
}

void TORVDatabaseFreeSpaceManager::UpdateEAM(std::int32_t n) {
  if (n < 0 || n >= FTotalPageCount)
    throw EORVException(ORVErPageInUpdateEAM, "Page: %d cannot be addressed. TotalPageCount=%d", {n, FTotalPageCount});
  const std::int32_t pos = n / FEAMPage_PagesAddressed;
  auto eam = ReadMapPage(EAMPageNo(pos), ptEAM, ORVErCannotFileInUpdateEAM);
  const std::int32_t extent = n / FPageCountInExtent;
  const std::int32_t r = extent - pos * FEAMPage_ExtentsAddressed;
  // The extent's bits, each PFS page it spans read once.
  bool anyUsed = false, anyFree = false;
  std::shared_ptr<TORVPage> pfs;
  // Stops as soon as a used and a free page have been seen, since more pages cannot change the
  // entry. Pages past the file's end read as clear bits and count as free.
  for (std::int32_t p = extent * FPageCountInExtent; p < (extent + 1) * FPageCountInExtent && !(anyUsed && anyFree);
       ++p)
    (GetPageUsageFromPFS(p, pfs) ? anyUsed : anyFree) = true;
  // 3 needs every page in use. An extent that is wholly free gets 1, the same as a mixed one.
  const std::uint8_t entry = anyUsed && !anyFree ? 3 : !anyUsed && !anyFree ? 0 : 1;
  std::uint8_t& byte = eam->GetPageData()[r / 4];
  const int shift = 2 * (r % 4);
  // For r = 6 the entry sits in byte 1 at shift 4: FF with the entry 1 becomes DF, and the other
  // three extents keep theirs.
  const std::uint8_t updated = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (entry << shift));
  // Taking one more page of an extent that still has room leaves its entry at 1, and the EAM page
  // is not written.
  if (updated == byte) return;
  byte = updated;
  WriteMapPage(*eam);
}

int TORVDatabaseFreeSpaceManager::ExtentEntry(std::int32_t extent) {
  const std::int32_t pos = extent / FEAMPage_ExtentsAddressed;
  const std::int32_t r = extent - pos * FEAMPage_ExtentsAddressed;
  auto eam = ReadMapPage(EAMPageNo(pos), ptEAM, ORVErCannotFileInUpdateEAM);
  return eam->GetPageData()[r / 4] >> (2 * (r % 4)) & 3;
}

void TORVDatabaseFreeSpaceManager::SetPageUsage(std::int32_t n, bool used) {
  // Recorded before the map says so: a crash in between leaves the page
  // listed and free, never marked and unlisted.
  if (used) LPageManager->NoteAllocation(n);
  // The bit goes first because UpdateEAM works out the entry from the bits.
  SetPFSUsage(n, used);
  UpdateEAM(n);
}

bool TORVDatabaseFreeSpaceManager::GetPageUsageFromPFS(std::int32_t n) {
  std::shared_ptr<TORVPage> pfs;
  return GetPageUsageFromPFS(n, pfs);
}

bool TORVDatabaseFreeSpaceManager::GetPageUsageFromPFS(std::int32_t n, std::shared_ptr<TORVPage>& pfs) {
  const std::int32_t pfsNo = n / FPFSPage_PagesAddressed * FPFSPage_PagesAddressed;
  // A PFS page above the last used page is taken to mark nothing, and is not read.
  if (pfsNo > FLastUsedPageNo || pfsNo >= FTotalPageCount) return false;
  // A page passed in is trusted as it is, so a caller that changes the map between two questions
  // must reset it.
  if (!pfs || pfs->FPageNo != pfsNo) pfs = ReadMapPage(pfsNo, ptPFS, ORVErPageBeyondFile);
  const std::int32_t r = n % FPFSPage_PagesAddressed;
  return pfs->GetPageData()[r / 8] >> (r % 8) & 1;
}

std::int32_t TORVDatabaseFreeSpaceManager::FindLastUsedPageNo() {
  if (FLastUsedPageNo == -1) return -1;
  const std::int32_t dataSize = LPageManager->PageDataSize();
  for (std::int32_t pos = std::max(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed; pos >= 0; --pos) {
    const std::int32_t base = pos * FPFSPage_PagesAddressed;
    auto pfs = ReadMapPage(base, ptPFS, ORVErCannotFileInFindLastUsedPageNo);
    const std::uint8_t* data = pfs->GetPageData();
    // Bits past the counted pages never answer: the search starts at the
    // byte of the last counted page, not at the map's end.
    const std::int64_t lastCounted = (std::int64_t{FTotalPageCount} - 1 - base) / 8;
    for (std::int32_t i = static_cast<std::int32_t>(std::min<std::int64_t>(dataSize - 1, lastCounted)); i >= 0; --i) {
      // The map's end past the last page is zeros: skipped eight bytes at
      // a time, as a delete frees pages by the thousand and each free
      // searches again.
      while (i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i - 7, sizeof word);
        if (word) break;
        // The loop needs i to be at least 8, not 7, so that it ends at 0 or above and data[i]
        // below stays inside the page.
        i -= 8;
      }
      if (!data[i]) continue;
      // The highest bit first, as the highest page is wanted. Map pages are marked used too but do
      // not count as the last used page.
      for (int j = 7; j >= 0; --j) {
        const std::int32_t n = base + i * 8 + j;
        // Bits past the counted pages are leftovers of a crashed growth.
        if ((data[i] >> j & 1) && n < FTotalPageCount && !IsPagePfsOrEam(n)) return n;
      }
    }
  }
  return -1;
}

std::vector<TORVDatabaseFreeSpaceManager::ChangedMapPage> TORVDatabaseFreeSpaceManager::ChangedMapPages() const {
  std::vector<ChangedMapPage> changed;
  const std::size_t pageSize = static_cast<std::size_t>(LPageManager->PageSize());
  // The images are copies of whole pages, so later allocations do not alter what the caller holds.
  for (const auto& [no, page] : FKeptMapPages)
    if (page->FIsDirty) changed.push_back({no, std::vector<std::uint8_t>(page->FPageBuffer, page->FPageBuffer + pageSize)});
  std::sort(changed.begin(), changed.end(),
            [](const ChangedMapPage& a, const ChangedMapPage& b) { return a.PageNo < b.PageNo; });
  return changed;
}

void TORVDatabaseFreeSpaceManager::RestoreChangedMapPages(const std::vector<ChangedMapPage>& pages) {
  for (const ChangedMapPage& changed : pages) {
    auto page = std::make_shared<TORVPage>(LPageManager);
    page->FPageNo = changed.PageNo;
    page->FSessionID = ORVEngineSessionID;
    page->AllocReadBuffer();
    std::memcpy(page->FPageBuffer, changed.Image.data(), changed.Image.size());
    page->FIsDirty = true;
    // Replaces an image kept under that number. The pages are marked changed, and the call below
    // makes a header write due to carry them out.
    FKeptMapPages[changed.PageNo] = std::move(page);
  }
  if (!pages.empty()) LPageManager->NoteHeaderCountsChanged(false);
}

std::int32_t TORVDatabaseFreeSpaceManager::SettleTail() {
  HeaderScope scope(*this, ORVErDatabaseLockedInFreePage);
  std::int32_t cleared = 0;
  if (FTotalPageCount > 0) {
    // Only the last PFS page reaches past the count.
    const std::int32_t base = (FTotalPageCount - 1) / FPFSPage_PagesAddressed * FPFSPage_PagesAddressed;
    auto pfs = ReadMapPage(base, ptPFS, ORVErCannotFileInSetPFSUsage);
    std::uint8_t* data = pfs->GetPageData();
    // Starts at the first bit past the count: with 6 pages that is bit 6 of byte 0. If the count
    // ends exactly at the map page's range, the loop does nothing.
    for (std::int32_t r = FTotalPageCount - base; r < FPFSPage_PagesAddressed; ++r) {
      std::uint8_t& byte = data[r / 8];
      if (r % 8 == 0 && byte == 0 && r + 8 <= FPFSPage_PagesAddressed) {
        // Together with the loop's own step this moves on by one whole zero byte.
        r += 7;
        continue;
      }
      const std::uint8_t mask = static_cast<std::uint8_t>(1u << (r % 8));
      if (!(byte & mask)) continue;
      byte = static_cast<std::uint8_t>(byte & ~mask);
      ++cleared;
    }
    if (cleared > 0) {
      WriteMapPage(*pfs);
      FLastUsedPageNo = FindLastUsedPageNo();
    }
    // The extent the count cuts: its pages past the count are free, so it
    // is never full. A sound map is left as it is (an open writes nothing).
    const std::int32_t last = FTotalPageCount - 1;
    // With 6 pages and 8 per extent the last extent would end at 8, past the count, so an entry of
    // 3 there is wrong and is worked out again.
    if (cleared > 0 || ((last / FPageCountInExtent + 1) * FPageCountInExtent > FTotalPageCount &&
                        ExtentEntry(last / FPageCountInExtent) == 3))
      UpdateEAM(last);
  }
  TORVDatabaseFile& file = LPageManager->DatabaseFile();
  const std::int64_t size = LPageManager->FirstPageOffset() + std::int64_t{FTotalPageCount} * LPageManager->PageSize();
  // A file longer than its counted pages is cut; a shorter one is left as it is.
  if (file.GetSize() > size) file.SetSize(size);
  return cleared;
}

// Gathers faults instead of stopping at the first. Map pages come through ReadMapPage, so where
// images are kept, those are checked, including changes not yet written.
std::vector<std::string> TORVDatabaseFreeSpaceManager::CheckMap(const std::vector<std::int32_t>* reachable) {
  HeaderScope scope(*this, ORVErDatabaseLockedInGetPage);
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text) { faults.push_back(text); };
  const std::int32_t total = FTotalPageCount;
  const std::int64_t size = LPageManager->DatabaseFile().GetSize();
  const std::int64_t counted = LPageManager->FirstPageOffset() + std::int64_t{total} * LPageManager->PageSize();
  if (size != counted)
    fault("the file holds " + std::to_string(size) + " bytes, its " + std::to_string(total) + " counted pages " +
          std::to_string(counted));
  std::vector<bool> used(static_cast<std::size_t>(std::max(total, 0)));
  std::int32_t highest = -1;
  for (std::int32_t base = 0; base < total; base += FPFSPage_PagesAddressed) {
    std::shared_ptr<TORVPage> pfs;
    try {
      pfs = ReadMapPage(base, ptPFS, ORVErCannotFileInFindLastUsedPageNo);
    } catch (const std::exception& e) {
      fault("PFS page " + std::to_string(base) + ": " + e.what());
      continue;
    }
    const std::uint8_t* data = pfs->GetPageData();
    for (std::int32_t r = 0; r < FPFSPage_PagesAddressed; ++r) {
      if (!(data[r / 8] >> (r % 8) & 1)) continue;
      const std::int32_t n = base + r;
      if (n >= total) {
        fault("page " + std::to_string(n) + " is marked used at or past the count " + std::to_string(total));
        continue;
      }
      used[static_cast<std::size_t>(n)] = true;
      // Pages are visited in ascending order, so the last one stored is the highest.
      if (!IsPagePfsOrEam(n)) highest = n;
    }
  }
  for (std::int32_t no : MapPages(total))
    if (!used[static_cast<std::size_t>(no)]) fault("map page " + std::to_string(no) + " is not marked used");
  if (FLastUsedPageNo != highest)
    fault("LastUsedPageNo is " + std::to_string(FLastUsedPageNo) + ", the highest page used " +
          std::to_string(highest));
  // The test of the total is needed because (0 - 1) divided by the range rounds to 0, and an empty
  // file would otherwise be asked for its first EAM page.
  for (std::int32_t pos = 0; total > 0 && pos <= (total - 1) / FEAMPage_PagesAddressed; ++pos) {
    std::shared_ptr<TORVPage> eam;
    try {
      eam = ReadMapPage(EAMPageNo(pos), ptEAM, ORVErCannotFileInUpdateEAM);
    } catch (const std::exception& e) {
      fault("EAM page " + std::to_string(EAMPageNo(pos)) + ": " + e.what());
      continue;
    }
    const std::uint8_t* data = eam->GetPageData();
    const std::int64_t firstExtent = std::int64_t{pos} * FEAMPage_ExtentsAddressed;
    for (std::int32_t r = 0; r < FEAMPage_ExtentsAddressed; ++r) {
      const std::int64_t first = (firstExtent + r) * FPageCountInExtent;
      if (first >= total) break;
      bool full = true;
      // A page past the count makes the extent not full, the same rule by which UpdateEAM and
      // SettleTail write the entry.
      for (std::int64_t p = first; p < first + FPageCountInExtent && full; ++p)
        full = p < total && used[static_cast<std::size_t>(p)];
      const int entry = data[r / 4] >> (2 * (r % 4)) & 3;
      // Only full against not full is compared, so both 0 and 1 pass for an extent with room.
      if ((entry == 3) != full)
        fault("extent " + std::to_string(firstExtent + r) + " has entry " + std::to_string(entry) + " but is " +
              (full ? "full" : "not full"));
    }
  }
  if (reachable) {
    std::vector<bool> reached(used.size());
    for (std::int32_t no : *reachable) {
      // The range tests come first and guard the index into `used`.
      if (no < 0 || no >= total || !used[static_cast<std::size_t>(no)])
        fault("page " + std::to_string(no) + " is in use but not marked used");
      else
        reached[static_cast<std::size_t>(no)] = true;
    }
    for (std::int32_t no = 0; no < total; ++no)
      if (used[static_cast<std::size_t>(no)] && !reached[static_cast<std::size_t>(no)] && !IsPagePfsOrEam(no))
        fault("page " + std::to_string(no) + " is marked used but nothing refers to it");
  }
  return faults;
}
