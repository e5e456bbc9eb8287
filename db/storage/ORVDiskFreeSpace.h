// The free-space map of a database file: which pages are in use, and which
// page a new page gets.
//
// Two kinds of map pages live in the file (never encrypted, never cached):
//   PFS page k at page k*P (P = DataSize*8) holds one bit per page of
//     pages k*P .. (k+1)*P-1: page k*P + 8i + j is bit j (LSB first) of data
//     byte i; 1 = in use.
//   EAM page k at page k*E (E = DataSize*4*PageCountInExtent), or k*E+1 when
//     k*E is a PFS page, holds two bits per extent of extents k*X ..
//     (k+1)*X-1 (X = DataSize*4): extent k*X + r is at byte r div 4, bits
//     2*(r mod 4); 3 = full, 1 = has a free page, 0 = never updated.
// So page 0 is the first PFS page and page 1 the first EAM page.
//
// Allocation reuses the lowest free page of the first extent with room
// (the last EAM page first), else grows the file by Max(TotalPageCount div
// 10, PageCountInExtent) pages (6 for a new file); freeing shrinks the file
// in steps of the same size once enough pages at its end are free. Every
// call runs under the header lock, reloads the page counts from the header
// and writes map pages and counts at once, outside any transaction. Sizes
// come from the header's counts, never from the physical file size, and a
// bit left set above LastUsedPageNo by an allocation that crashed before
// writing the header is taken over instead of being an error. A growth is
// synced before the header counts its pages, so that no power cut leaves a
// header counting pages the file lacks (one fdatasync per growth step;
// none for unjournaled commits).
//
// While no other handle can change the file (it is held exclusively, or
// this handle is its sole writer: the holder of the single-user slot,
// whose other handles are read-only) the map pages read are kept in memory
// and an allocation reads nothing. There the header lock is not taken, the
// counts are not reloaded, and changed map pages and counts stay in memory
// until the page manager next writes the header (a commit, a truncation,
// the close: see TORVDiskPageManager::DefersHeaderWrites and SaveDBHeader),
// which writes the map pages first: a bulk load allocating thousands of
// pages writes each map page and the header once per commit instead of
// once per page. A crash in between leaves the file as its last commit
// left it. A journal rolled back or the file cut short drops the kept
// pages; a failed write keeps the changed ones for the next try.
// Another shared file keeps them only while one call holds the header lock
// (other handles change map pages only under it): a call reads each map
// page once, and writes every change at once; a failed write drops them.
//
// Ownership: owned by the disk page manager (open to close).
// Threads: the database data serialises callers.
// Errors: EORVException 20231/20232 (header locked), 30423-30432 (map pages
// damaged or a double use), 30434 (a map page asked for).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TORVDiskPageManager;
class TORVPage;

class TORVDatabaseFreeSpaceManager {
 public:
  explicit TORVDatabaseFreeSpaceManager(TORVDiskPageManager* pageManager);

  std::int32_t GetPage(std::int32_t desiredStartPageNo = -1);
  // Frees a page; with truncate the free tail of the file is cut too.
  void FreePage(std::int32_t pageNo, bool truncate = true);
  // Frees `pages` (ascending) as FreePage without truncate would one after
  // the other, in one call: each extent's entry is worked out once, after
  // its pages are freed (a commit frees a delete's pages by the thousand,
  // a run of them in each extent).
  void FreePages(const std::vector<std::int32_t>& pages);
  // Cuts the free pages at the end of the file in multiples of the step.
  void TruncateFreeTail();
  // Frees those of `pages` that are in the file, not map pages and marked
  // used (pages a crashed handle allocated for work it never committed),
  // then cuts the free tail; the number freed.
  std::int32_t FreeUnreferencedPages(const std::vector<std::int32_t>& pages);
  // A page marked used that is not in `leaving` (ascending) nor a map page,
  // the highest there is as far as LastUsedPageNo tells, or -1: freeing
  // `leaving` and cutting the free tail leaves every page below it.
  std::int32_t UsedPageAboveAllBut(const std::vector<std::int32_t>& leaving);
  void CheckPageNoForSystemPages(std::int32_t pageNo) const {
    if (pageNo >= 0 && IsPagePfsOrEam(pageNo)) RefuseMapPage(pageNo);
  }
  bool GetPageUsageFromPFS(std::int32_t pageNo);
  // Inline: every page read and removal asks. The answer of a page between
  // the last two map pages found around a page asked before needs no
  // division.
  bool IsPagePfsOrEam(std::int32_t pageNo) const {
    if (pageNo > FNoMapAfter && pageNo < FNoMapBefore) return false;
    return FindMapPagesAround(pageNo);
  }
  std::int32_t GetAddPagesStep() const;
  // The highest page taken, as this handle knows it (-1 for none).
  std::int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
  std::int32_t GetDelPagesStep() const;
  // The map pages of a file of `totalPageCount` pages, ascending.
  std::vector<std::int32_t> MapPages(std::int32_t totalPageCount) const;
  // Drops the map pages kept in memory (their file images were changed
  // behind the manager, as by a journal rolled back).
  void ForgetMapPages() { FKeptMapPages.clear(); }
  // Writes the kept map pages changed since their last write (those of the
  // file's first `totalPageCount` pages), ascending; raises on a failed
  // write and keeps them changed.
  void WriteChangedMapPages(std::int32_t totalPageCount);
  // The kept map pages changed since their last write, with their images:
  // a commit journals the file's copies of them before it writes them, and
  // a commit rolled back in this process takes them back (the allocations
  // of sessions that are still running).
  struct ChangedMapPage {
    std::int32_t PageNo;
    std::vector<std::uint8_t> Image;
  };
  std::vector<ChangedMapPage> ChangedMapPages() const;
  void RestoreChangedMapPages(const std::vector<ChangedMapPage>& pages);
  // Settles what an allocation or a growth cut short by a crash left past
  // the header's page count: bits of pages at or past the count are
  // cleared, the entry of the extent the count cuts is recomputed, and the
  // file is cut to the count. Only while no other handle can have the file
  // open (an exclusive open), since another handle's growth may not have
  // reached the header yet. The number of bits cleared.
  std::int32_t SettleTail();
  // The map's own rules, checked against the file: the size rule (the file
  // holds exactly the counted pages), LastUsedPageNo, the map pages' types
  // and own bits, no page at or past the count marked used, and each
  // extent's entry (full exactly when every page of it lies below the count
  // and is marked used). With `reachable`, every page marked used is one of
  // them or a map page, and every one of them is marked used. One line per
  // fault found; none for a sound file.
  std::vector<std::string> CheckMap(const std::vector<std::int32_t>* reachable = nullptr);

  std::int32_t PFSPagesAddressed() const { return FPFSPage_PagesAddressed; }
  std::int32_t EAMPagesAddressed() const { return FEAMPage_PagesAddressed; }

 private:
  struct HeaderScope;
  [[noreturn]] static void RefuseMapPage(std::int32_t pageNo);
  // IsPagePfsOrEam worked out; for a page that is no map page, the map
  // pages next below and above it are kept (FNoMapAfter, FNoMapBefore).
  bool FindMapPagesAround(std::int32_t pageNo) const;
  void ReloadCounts();
  void SaveCountsIfChanged();
  std::int32_t EAMPageNo(std::int32_t position) const;
  // GetPageUsageFromPFS keeping the PFS page read in `pfs`, so that a run of
  // pages reads each PFS page once.
  bool GetPageUsageFromPFS(std::int32_t pageNo, std::shared_ptr<TORVPage>& pfs);
  // True while no other handle writes the file: map pages are kept between
  // calls.
  bool KeepsMapPages() const;
  std::shared_ptr<TORVPage> ReadMapPage(std::int32_t pageNo, std::uint16_t type, int errorCode);
  void WriteMapPage(TORVPage& page);
  std::int32_t FindAndReusePage();
  std::int32_t FindExtentWithFreePages(std::int32_t eamPosition);
  std::int32_t AddNewPageAndExtentFile();
  void SetPFSUsage(std::int32_t pageNo, bool used);
  void UpdateEAM(std::int32_t pageNo);
  // The two bits of the extent in its EAM page.
  int ExtentEntry(std::int32_t extent);
  void SetPageUsage(std::int32_t pageNo, bool used);
  std::int32_t FindLastUsedPageNo();
  void TruncateTail();

  TORVDiskPageManager* LPageManager;
  std::int32_t FPageCountInExtent;
  std::int32_t FPFSPage_PagesAddressed;
  std::int32_t FEAMPage_ExtentsAddressed;
  std::int32_t FEAMPage_PagesAddressed;
  std::int32_t FLastUsedPageNo = -1;
  std::int32_t FTotalPageCount = 0;
  // The header's LastUsedPageNo at the reload: a set bit above it may be
  // left over from a crashed allocation.
  std::int32_t FStoredLastUsedPageNo = -1;
  // The header's TotalPageCount at the reload: a growth is made durable
  // before the header counts it.
  std::int32_t FStoredTotalPageCount = 0;
  bool FSuppressDBHeaderErrors = false;
  // The map pages read while no other handle writes the file, or while a
  // call holds the header lock, by page number.
  std::unordered_map<std::int32_t, std::shared_ptr<TORVPage>> FKeptMapPages;
  // Calls holding the header lock through a HeaderScope.
  int FHeaderScopes = 0;
  // No map page lies between these two (both excluded); see IsPagePfsOrEam.
  mutable std::int32_t FNoMapAfter = 0;
  mutable std::int32_t FNoMapBefore = 0;
};
