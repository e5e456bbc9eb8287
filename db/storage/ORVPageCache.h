// The page cache and the base page manager.
//
// Every storage structure works on fixed-size pages from a page manager.
// TORVPageManager keeps one shared list of clean pages (least recently used
// evicted first once it holds more than its capacity) and, per session, a
// list of the session's dirty pages and the numbers of the pages it added
// and removed. A session's changes are its dirty pages: ApplyChanges
// stores them and makes them shared, CancelChanges drops them. Until then
// other sessions read the stored version; after a commit any older shared
// copy is gone (one still in use by another session is detached and freed
// when it is put back). A page whose read failed never stays cached.
//
// Descendants supply the storage through four operations: InternalAddPage
// (number and buffer for a new page), InternalRemovePage, InternalReadPage
// and InternalWritePage. Every page from GetPage or AddPage must be given
// back with PutPage.
//
// Ownership: the manager owns its pages; callers borrow them between
// GetPage/AddPage and PutPage. Pages dropped from the cache are freed.
// Threads: none of its own locking; the database data serialises callers.
// Errors: EORVException 20038/20039 (page buffers), 20064, 20085-20088,
// 20090, 20152, 20153, 20165-20167, 20186, 20299.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/ORVPageFormat.h"

class TORVPageManager;
class TORVSortedPageList;

struct TORVPageTableStateInfo {
  std::int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

class TORVPage {
 public:
  explicit TORVPage(TORVPageManager* pageManager);
  ~TORVPage();
  TORVPage(const TORVPage&) = delete;
  TORVPage& operator=(const TORVPage&) = delete;

  std::uint8_t* GetPageHeader() const { return FPageBuffer; }
  TORVDiskPageHeader Header() const { return TORVDiskPageHeader(FPageBuffer); }
  // The manager's geometry (defined after TORVPageManager, inline: every
  // access to a page's data asks for it).
  int GetPageHeaderSize() const;
  std::uint8_t* GetPageData() const { return FPageBuffer + GetPageHeaderSize(); }
  int GetPageDataSize() const;
  int GetPageSize() const;

  void InitHeader();
  void ClearPageBuffer();
  void AllocPageBuffer();  // zeroed, then InitHeader (an owned buffer is reused)
  // A buffer of the page size for a read that fills it whole: not zeroed
  // (an owned one is kept as it is).
  void AllocReadBuffer();
  void FreeAndNilPageBuffer();
  // Whether the page owns a buffer of its manager's page size.
  bool OwnsBufferOfPageSize() const;
  void EnlargePageBuffer(std::int64_t size);
  // Brings a cached page up to date with the file (multi-user disk files).
  void Synchronize();
  bool GetTableState(std::int32_t sessionID, std::int32_t& tableState) const;
  void SetTableState(std::int32_t sessionID, std::int32_t tableState);

  TORVPageManager* LPageManager;
  std::int32_t FPageNo = -1;
  std::uint8_t* FPageBuffer = nullptr;
  bool FOwnBuffer = true;
  // An owned buffer from the page-buffer pool (ORVPageBuffers.h), not
  // from the memory manager.
  bool FPooledBuffer = false;
  bool FIsDirty = false;
  std::int32_t FUseCount = 0;
  TORVSortedPageList* FParentList = nullptr;  // nullptr: detached, freed at the last PutPage
  std::int32_t FSessionID = -1;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  // Read by ReadPassing and not dropped since (see there).
  bool FPassing = false;
  // A removed page whose image ReleaseRemovedImage gave back: where its
  // kept first bytes lie in its session's ReleasedBytes, or -1.
  std::int64_t FReleasedAt = -1;
  std::int32_t FReleasedSize = 0;
  std::vector<TORVPageTableStateInfo> FTableStates;  // index SessionID + 2

 private:
  friend class TORVSortedPageList;
  TORVPage* lruPrev_ = nullptr;
  TORVPage* lruNext_ = nullptr;
  std::int64_t LRUCount = 0;
};

// Base of the classes that interpret a page's contents: forwards to LPage.
class TORVPageController {
 public:
  explicit TORVPageController(TORVPage* page = nullptr) : LPage(page) {}
  void SetPageNo(std::int32_t v) { LPage->FPageNo = v; }
  std::int32_t GetPageNo() const { return LPage->FPageNo; }
  int GetPageSize() const { return LPage->GetPageSize(); }
  void SetPageBuffer(std::uint8_t* v) { LPage->FPageBuffer = v; }
  std::uint8_t* GetPageBuffer() const { return LPage->FPageBuffer; }
  void SetOwnBuffer(bool v) { LPage->FOwnBuffer = v; }
  bool GetOwnBuffer() const { return LPage->FOwnBuffer; }
  void SetIsDirty(bool v) { LPage->FIsDirty = v; }
  bool GetIsDirty() const { return LPage->FIsDirty; }
  void SetUseCount(std::int32_t v) { LPage->FUseCount = v; }
  std::int32_t GetUseCount() const { return LPage->FUseCount; }
  TORVPageManager* GetPageManager() const { return LPage->LPageManager; }
  std::uint8_t* GetPageData() const { return LPage->GetPageData(); }
  int GetPageDataSize() const { return LPage->GetPageDataSize(); }
  void EnlargePageBuffer(std::int64_t size) { LPage->EnlargePageBuffer(size); }

  TORVPage* LPage;
};

// Holds a page from GetPage or AddPage and gives it back to its manager on
// every path.
class TORVHeldPage {
 public:
  TORVHeldPage(TORVPageManager& pm, TORVPage* page) : pm_(pm), page_(page) {}
  ~TORVHeldPage();
  TORVHeldPage(const TORVHeldPage&) = delete;
  TORVHeldPage& operator=(const TORVHeldPage&) = delete;
  TORVPage* operator->() const { return page_; }
  TORVPage* Get() const { return page_; }
  std::uint8_t* Data() const { return page_->GetPageData(); }

 private:
  TORVPageManager& pm_;
  TORVPage* page_;
};

// Pages by number with a use order for eviction: Insert and UpdateLRU make
// a page the most recently used; FirstByLRU/NextByLRU walk from the least
// recently used. Lookups, inserts, deletes and LRU steps are O(1) (an
// open-addressing table: no allocation per page); Items() lists the pages
// in ascending number.
class TORVSortedPageList {
 public:
  TORVSortedPageList() = default;
  TORVSortedPageList(const TORVSortedPageList&) = delete;
  TORVSortedPageList& operator=(const TORVSortedPageList&) = delete;

  void Insert(TORVPage* page);  // the number must not be in the list
  // Insert, as the least recently used page.
  void InsertLeastRecent(TORVPage* page);
  void Delete(std::int32_t pageNo);
  TORVPage* Find(std::int32_t pageNo) const {
    if (count_ == 0) return nullptr;
    for (std::size_t i = Home(pageNo);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.page) return nullptr;
      if (slot.pageNo == pageNo) return slot.page;
    }
  }
  void UpdateLRU(TORVPage* page);
  // UpdateLRU for a page known to be in this list (the page's FParentList).
  void MoveToMostRecent(TORVPage* page) {
    if (page != lruTail_) {
      Unlink(page);
      Append(page);
    }
  }
  // MoveToMostRecent, except that a page still among the `recent` most
  // recently used stays where it is: a page used on every lookup (a root,
  // the record page being read) then costs no relinking, which touches the
  // page's neighbours in the use order. A page moves at least every
  // `recent` insertions, so with `recent` well below the list's size it is
  // never near the eviction end while it is used that often. recent <= 1:
  // MoveToMostRecent.
  void MoveToRecent(TORVPage* page, std::int64_t recent) {
    if (LRUCount - page->LRUCount >= recent) MoveToMostRecent(page);
  }
  TORVPage* FirstByLRU() const { return lruHead_; }
  static TORVPage* NextByLRU(TORVPage* page) { return page->lruNext_; }
  std::int32_t Count() const { return count_; }
  // Pages in ascending number (a snapshot). A sorted vector: a commit walks
  // its dirty pages several times, and a tree of them cost an allocation a
  // page each time.
  std::vector<std::pair<std::int32_t, TORVPage*>> Items() const;
  // Calls f(page) for every page, in no particular order, without the
  // snapshot's allocations; f must not change the list.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Slot& slot : slots_)
      if (slot.page) f(slot.page);
  }
  // ForEach with each page's number, known without reading the page: a
  // walk that looks at a few of thousands of pages reads only those.
  template <typename F>
  void ForEachNumbered(F&& f) const {
    for (const Slot& slot : slots_)
      if (slot.page) f(slot.pageNo, slot.page);
  }
  void Clear();
  // Exchanges the pages of two lists, use order and all (each page's
  // FParentList still names the list it was in: its owner sets it).
  void Swap(TORVSortedPageList& other) noexcept;

 private:
  struct Slot {
    std::int32_t pageNo = 0;
    TORVPage* page = nullptr;  // nullptr: the slot is empty
  };
  // Four consecutive page numbers share a run of four slots (one cache
  // line): a walk in file order touches a quarter of the lines. The runs
  // are spread by the top bits of a 64-bit multiplicative hash; its low
  // bits would put the runs of consecutive numbers (a file's first pages,
  // an index's) side by side, and a lookup that misses would probe along
  // the whole crowd.
  std::size_t Home(std::int32_t pageNo) const {
    const std::uint32_t n = static_cast<std::uint32_t>(pageNo);
    const std::uint64_t run = (std::uint64_t{n >> 2} * 0x9E3779B97F4A7C15u) >> shift_;
    return static_cast<std::size_t>((run << 2) | (n & 3u)) & mask_;
  }
  void Grow();
  void Unlink(TORVPage* page);
  void Append(TORVPage* page);
  void AddSlot(TORVPage* page);

  std::vector<Slot> slots_;  // a power of two, at most half full
  std::size_t mask_ = 0;
  int shift_ = 62;  // 64 less the bits that number a run of slots
  std::int32_t count_ = 0;
  TORVPage* lruHead_ = nullptr;
  TORVPage* lruTail_ = nullptr;
  std::int64_t LRUCount = 0;
};

struct TORVSessionPageInfo {
  std::int32_t SessionID = -1;
  // In use order (PutPage makes a page the most recently used), so a
  // session holding more pages than the cache can write out those it has
  // not touched for longest.
  TORVSortedPageList DirtyPages;
  std::vector<std::int32_t> AddedPageNumbers;
  // The same numbers as bits by page number, for lookups (an eighth of a
  // byte per page of the file, where a set would take tens of bytes per
  // added page).
  std::vector<bool> AddedPages;
  std::vector<std::int32_t> RemovedPageNumbers;
  // Sorts RemovedPageNumbers: a commit works through them in page order.
  // They come mostly in order already (a delete empties one record page
  // after the other), and those that do not are sorted on their own and
  // merged in, so such a list costs one pass. Also notes them as bits for
  // IsRemovedSorted.
  void SortRemovedPageNumbers();
  // Whether `pageNo` is among RemovedPageNumbers, once sorted: a bit by
  // page number from the lowest to the highest of them (a commit asks for
  // each of thousands of dirty pages, and a search through the list
  // mispredicted a branch at nearly every step). The bits hold until the
  // next removal: asked after one, before the next sort, it raises
  // EInvalidOperation rather than miss the page (one compare of sizes).
  bool IsRemovedSorted(std::int32_t pageNo) const {
    if (RemovedPageNumbers.size() != RemovedBitsNoted) RemovedBitsOutdated();
    const std::uint64_t at = static_cast<std::uint64_t>(static_cast<std::int64_t>(pageNo) - RemovedBitsFrom);
    return at < RemovedBits.size() * 64 && (RemovedBits[at / 64] >> (at % 64) & 1);
  }
  // Empties RemovedPageNumbers and its bits.
  void ClearRemoved() {
    RemovedPageNumbers.clear();
    RemovedBits.clear();
    RemovedBitsNoted = 0;
  }
  std::vector<std::uint64_t> RemovedBits;
  std::int64_t RemovedBitsFrom = 0;
  std::size_t RemovedBitsNoted = 0;  // the removed pages the bits were noted for
  [[noreturn]] static void RemovedBitsOutdated();
  // The first bytes of the removed pages whose images ReleaseRemovedImage
  // gave back, one after the other (each page says where its own lie): a
  // delete that empties thousands of pages then stores them without an
  // allocation a page, and the commit drops them all at once.
  std::vector<std::uint8_t> ReleasedBytes;

  bool IsAdded(std::int32_t pageNo) const {
    return pageNo >= 0 && static_cast<std::size_t>(pageNo) < AddedPages.size() &&
           AddedPages[static_cast<std::size_t>(pageNo)];
  }
  void NoteAdded(std::int32_t pageNo) {
    AddedPageNumbers.push_back(pageNo);
    const std::size_t bit = static_cast<std::size_t>(pageNo);
    if (bit >= AddedPages.size()) AddedPages.resize(std::max(bit + 1, AddedPages.size() * 2));
    AddedPages[bit] = true;
  }
  void ClearAdded() {
    AddedPageNumbers.clear();
    AddedPages.clear();
  }
};

// The cap on the pages a page cache holds by default: 64 MiB of 4 KiB
// pages. A catalogue of 10,000 records (one per page) takes 10,488 pages;
// its filter and Locates run at their best only while all of them fit with
// room for the indexes' pages beside them (bench_storage_catalogue
// --cache-sweep measures it). Pages are only taken as they are read, so a
// small database never pays for the cap.
constexpr std::int32_t ORVMaxCacheCapacity = 16384;
// The most pages one read-ahead reads (256 KiB of 4 KiB pages: fewer
// reads cost a scan more in calls than the copies take), and the evicted
// pages kept with their buffers for the next reads.
constexpr std::int32_t ORVReadAheadPages = 64;
// The most pages one write stores (256 KiB of 4 KiB pages).
constexpr std::int32_t ORVWriteRunPages = 64;
// The pages read by ReadPassing that stay cached: one read-ahead (256 KiB
// of 4 KiB pages). A walk in page order misses only past the run it is in,
// so the run before goes as the next one is read (a page the walk still
// holds stays), and each page more is memory a range holds at its peak.
constexpr std::int32_t ORVPassingPages = ORVReadAheadPages;

class TORVPageManager {
 public:
  // cacheCapacity < 0: Min(free memory div 64 KB, ORVMaxCacheCapacity)
  // pages.
  explicit TORVPageManager(std::int32_t cacheCapacity = -1);
  // Frees every page; uncommitted changes are dropped (a destructor cannot
  // raise; callers commit or cancel first).
  virtual ~TORVPageManager();
  TORVPageManager(const TORVPageManager&) = delete;
  TORVPageManager& operator=(const TORVPageManager&) = delete;

  TORVPage* AddPage(std::int32_t sessionID, std::uint16_t pageType);
  virtual TORVPage* GetPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize, std::uint16_t pageType);
  // The page as GetPage gives it when the session finds it cached, else
  // nullptr (nothing read): a walk looks each page up once. A page found
  // is given back with PutPage.
  TORVPage* GetCachedPage(std::int32_t sessionID, std::int32_t pageNo, bool synchronize);
  void PutPage(TORVPage* page);
  virtual void RemovePage(std::int32_t sessionID, std::int32_t pageNo);
  // For a page the session has removed and changed, not in use: gives its
  // image's buffer back and keeps only its first `keep` bytes. Until the
  // commit or cancel the session still finds the page, as those bytes
  // followed by zeros: for a caller whose page reads the same that way
  // (a record page whose records are all deleted). A removed page is
  // neither written nor journalled from memory, so a delete that empties
  // thousands of pages holds none of them. Anything else: nothing.
  void ReleaseRemovedImage(std::int32_t sessionID, std::int32_t pageNo, std::int32_t keep);
  virtual void ApplyChanges(std::int32_t sessionID);
  // Virtual for page stores that change their pages in place and so cannot
  // undo (the memory page manager).
  virtual void CancelChanges(std::int32_t sessionID);

  virtual std::int32_t GetPageCount() { return FPageCount; }
  virtual bool IsSafeNotToSyncPage(std::int32_t sessionID, TORVPage* page);
  virtual void UpdatePageTableState(std::int32_t sessionID, TORVPage* page);
  // Brings a cached page up to date with the storage; nothing here.
  virtual void SynchronizePage(TORVPage* page);

  int PageSize() const { return FPageSize; }
  int PageHeaderSize() const { return FPageHeaderSize; }
  int PageDataSize() const { return FPageDataSize; }
  std::int32_t CacheCapacity() const { return FCacheCapacity; }
  const TORVSortedPageList& SharedPages() const { return FSharedPages; }
  // The session's entry, or nullptr.
  TORVSessionPageInfo* FindSession(std::int32_t sessionID);

  // Read-ahead for a walk in file order: the pages pageNo .. pageNo +
  // count - 1 are read at once (one storage read where the storage offers
  // it) and those no cache holds yet are cached as a GetPage would cache
  // them, as the least recently used pages (a scan drops each once it is
  // put back; see TScanScope), or the most recently used for a walk
  // outside a scan, whose next steps would find them evicted first. Only a
  // hint: nothing raises, and a page that could not be read is left to
  // GetPage, which reports it.
  void ReadAhead(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count, bool mostRecent = false);
  // ReadAhead with mostRecent for a walk that passes its pages once and
  // does not come back (the records of an index range fetched in page
  // order): of the pages read this way only the newest ORVPassingPages
  // stay cached; older ones nobody holds are dropped as newer ones come in
  // and their buffers serve the next reads. A range through more pages
  // than the cache holds then costs a few runs of memory and leaves what
  // the cache held (index pages, pages others use) in place. A count of
  // one reads that page alone, marked so.
  void ReadPassing(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count);
  // ReadPassing for pages far apart (records found through an index, each
  // on its own page): the first `count` (at most ORVReadAheadPages) of
  // `pageNos` that the session does not find cached are read at once (one
  // batch of storage reads where the storage offers it) and cached as
  // ReadPassing caches them, in page order, with the uncached pages of a
  // gap of one or two pages between them (pages that follow each other
  // are one read). Passing pages of `pageNos` already cached stay past
  // this read. Only a hint, as ReadAhead.
  void ReadPassingPages(std::int32_t sessionID, const std::int32_t* pageNos, std::int32_t count);
  // Reads `count` (at most ORVReadAheadPages) pages with consecutive
  // numbers from `pageNo` on into the caller's `pages` (made for this
  // manager), past the cache: none is cached or held, and ok[i] tells
  // whether pages[i] was read (GetPage reads and reports one that was
  // not). For a walk through more pages than the cache holds, which would
  // drop each page as soon as it was read (see TScanScope). The session's
  // cached copy of a page may be newer than the storage: such a walk looks
  // there first. Nothing raises.
  void ReadPastCache(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count, TORVPage* const* pages,
                     bool* ok);
  // ReadPastCache for pages far apart, of which a reader wants only the
  // first `bytes` (a record fetched by ID from a page of few records):
  // the `count` (at most ORVReadAheadPages) pages `pageNos` (ascending) are
  // read at once, each as far as `bytes` where the storage can read a page
  // in part (the rest of its buffer is left as it was), else whole. The
  // caller looks at the session's cached copies first and trusts the
  // pages only while StoreStamp stays what it was before this call.
  // Nothing raises.
  void ReadPastCacheAt(std::int32_t sessionID, const std::int32_t* pageNos, std::int32_t count, std::int32_t bytes,
                       TORVPage* const* pages, bool* ok);
  // Changes whenever the stored pages may have changed where the cache
  // does not show it (a write or size change of the storage, cached pages
  // thrown away): pages read past the cache serve later reads only while
  // it stays the same. 0: they serve none (a store that others change
  // behind the cache, or that counts no changes).
  virtual std::uint64_t StoreStamp() { return 0; }
  // Whether the session would find the page without reading the storage
  // (inline: a scan asks at every page before it looks the page up).
  bool IsCached(std::int32_t sessionID, std::int32_t pageNo) {
    return Session(sessionID).DirtyPages.Find(pageNo) || FSharedPages.Find(pageNo);
  }
  // A prefetch hint for a walk that knows the pages it reads next: starts
  // loading the lines at `offsets` from the page's data, when the session
  // finds the page cached. Reads no storage, holds no page, changes
  // nothing; a page not cached is passed over (GetPage reads it later).
  void PrefetchPageBytes(std::int32_t sessionID, std::int32_t pageNo, const std::int32_t* offsets,
                         std::size_t count) const;
  // Told by a caller about to change a page in place that the session has
  // not changed before: a page store whose commit keeps the bytes it
  // overwrites may copy the page now, while it is what the storage holds,
  // rather than read it from the storage again then. Nothing here.
  virtual void KeepStoredImage(std::int32_t /*sessionID*/, const TORVPage* /*page*/) {}

  // While a scope lives, a page read from the storage into a full cache is
  // dropped again when put back, instead of evicting the least recently
  // used one: a walk through more pages than the cache holds leaves the
  // cache's contents (index pages, pages others use) in place and reads
  // every page into the same recycled buffer. A scope that does not `keep`
  // (a walk through more pages than the cache could hold: the next walk
  // would find none of them) drops every page it read, full cache or not,
  // so the walk takes no memory beyond its reads. Scopes nest; the
  // outermost says whether pages are kept (its caller knows what follows
  // the walk: a pass that reads them again wants them kept).
  class TScanScope {
   public:
    explicit TScanScope(TORVPageManager& pm, bool keep = true) : pm_(pm) {
      if (pm_.FScanDepth++ == 0) pm_.FScanKeeps = keep;
    }
    ~TScanScope() { --pm_.FScanDepth; }
    TScanScope(const TScanScope&) = delete;
    TScanScope& operator=(const TScanScope&) = delete;

   private:
    TORVPageManager& pm_;
  };
  bool HasChanges(std::int32_t sessionID);
  // Counts the times pages held in memory were thrown away rather than
  // stored (a session's changes cancelled, the shared pages dropped): a
  // caller that remembers where it last found something in the pages
  // trusts it only while this count is unchanged.
  std::uint64_t DiscardCount() const { return FDiscardCount; }

  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;
  // Why the storage may be damaged (empty: no known reason); the errors of
  // damaged pages carry it, so that a user learns the cause and not only
  // a page type.
  std::string FDamageNote;

 protected:
  virtual void InternalAddPage(TORVPage* page) = 0;
  virtual void InternalRemovePage(std::int32_t pageNo) = 0;
  virtual bool InternalReadPage(TORVPage* page) = 0;
  virtual void InternalWritePage(TORVPage* page) = 0;
  // Stores `count` pages with consecutive numbers from pages[0] on. The
  // default stores them one by one.
  virtual void InternalWritePages(TORVPage* const* pages, std::int32_t count);
  // Calls f(run, count) for each run of consecutive page numbers in `pages`
  // (ascending), at most ORVWriteRunPages pages at a time.
  template <typename F>
  static void ForEachPageRun(const std::vector<TORVPage*>& pages, F&& f) {
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= pages.size(); ++i)
      if (i == pages.size() || pages[i]->FPageNo != pages[i - 1]->FPageNo + 1 ||
          i - begin == static_cast<std::size_t>(ORVWriteRunPages)) {
        f(pages.data() + begin, static_cast<std::int32_t>(i - begin));
        begin = i;
      }
  }
  // Reads `count` pages with consecutive numbers from pages[0] on; ok[i]
  // tells whether pages[i] was read. The default reads them one by one;
  // nothing raises.
  virtual void InternalReadPages(TORVPage* const* pages, std::int32_t count, bool* ok);
  // InternalReadPages for pages of any numbers (each page's FPageNo), in
  // the order given. The default reads them one by one.
  virtual void InternalReadPagesAt(TORVPage* const* pages, std::int32_t count, bool* ok) {
    TORVPageManager::InternalReadPages(pages, count, ok);
  }
  // InternalReadPagesAt reading each page only as far as its first `bytes`
  // where the storage can; the default reads them whole.
  virtual void InternalReadPagePrefixesAt(TORVPage* const* pages, std::int32_t count, std::int32_t /*bytes*/,
                                          bool* ok) {
    InternalReadPagesAt(pages, count, ok);
  }

  // The phases of a commit, for descendants that wrap them: checks that no
  // page is in use, stores every dirty page (ascending), removes the removed
  // pages; none of these changes the lists, so a failure leaves the
  // session's changes as they were. FinishApplyChanges then makes the
  // written pages shared and clears the session's lists.
  void CheckApplyChanges(std::int32_t sessionID);
  void WriteSessionPages(TORVSessionPageInfo& info);
  void RemoveSessionPages(TORVSessionPageInfo& info);
  void FinishApplyChanges(TORVSessionPageInfo& info);

  void SetPageGeometry(int pageSize, int pageHeaderSize);
  // ". " and the damage note, or nothing.
  std::string DamageNoteText() const { return FDamageNote.empty() ? std::string() : ". " + FDamageNote; }
  // Drops every shared page that is not in use (after the storage changed
  // under the cache, e.g. a rollback from the journal).
  void DropSharedPages();
  // Takes the shared copy of `pageNo` out of the shared list: freed when
  // unused, detached otherwise.
  void DropSharedCopy(std::int32_t pageNo);
  // Moves the shared pages into `to` (empty), leaving the cache empty;
  // pages in use stay with their users, detached as by DropSharedPages.
  void HandOverSharedPages(TORVSortedPageList& to);
  // Drops unused shared pages, least recently used first, until the cache
  // holds at most `count` of them.
  void EvictDownTo(std::int32_t count);
  // Whether a session's dirty pages past the capacity reach the storage
  // before its commit (see SpillBatch). Then a session's dirty and the
  // shared clean pages together keep to the capacity: the clean ones give
  // way as the dirty ones grow, down to SpillBatch() of them.
  virtual bool SpillsDirtyPages() const { return false; }
  // How many dirty pages one spill writes, and the fewest clean pages kept
  // beside a session's dirty ones: an eighth of the capacity.
  std::int32_t SpillBatch() const { return std::max<std::int32_t>(1, FCacheCapacity / 8); }
  // The clean pages that fit beside `dirtyCount` dirty pages.
  std::int32_t CleanRoom(std::int32_t dirtyCount) const {
    return std::max(FCacheCapacity - dirtyCount, SpillBatch());
  }
  // Takes the pages of `from` (from HandOverSharedPages of a manager of
  // the same geometry) in as the shared pages, in their use order, in
  // place of what the cache held; evicts down to the capacity.
  void TakeOverSharedPages(TORVSortedPageList& from);

  std::int32_t FCacheCapacity;
  TORVSortedPageList FSharedPages;
  // Entries are never erased: Session() keeps the last one found at hand.
  std::map<std::int32_t, std::unique_ptr<TORVSessionPageInfo>> FSessions;
  std::uint16_t FPageSize = 0;
  std::uint16_t FPageHeaderSize = 0;
  std::uint16_t FPageDataSize = 0;
  std::int32_t FPageCount = 0;

 private:
  // Sessions stay once made, so the last one found is kept at hand (inline:
  // every page lookup asks).
  TORVSessionPageInfo& Session(std::int32_t sessionID) {
    return FLastSession && FLastSession->SessionID == sessionID ? *FLastSession : FindOrAddSession(sessionID);
  }
  TORVSessionPageInfo& FindOrAddSession(std::int32_t sessionID);
  // Counts a use of `page` by the session (20090 when another session
  // holds it).
  TORVPage* Hold(std::int32_t sessionID, TORVPage* page);
  // Evicted pages are kept (a few, with their buffers) for the next reads,
  // so a pass through more pages than the cache holds allocates nothing.
  std::unique_ptr<TORVPage> NewPage();
  void Recycle(TORVPage* page);
  // Gives a page whose image ReleaseRemovedImage gave back its image again.
  void RestoreReleasedImage(TORVSessionPageInfo& info, TORVPage* page);
  // Makes a page as a new one for its next read, keeping an owned buffer
  // of the page size.
  static void ResetForReuse(TORVPage* page);
  // ReadAhead's work; `passing` marks the pages it caches for ReadPassing.
  void ReadRun(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count, bool mostRecent, bool passing);
  // Reads the `count` (at most ORVReadAheadPages) pages `pageNos` (with
  // consecutive numbers: InternalReadPages, else InternalReadPagesAt) and
  // caches those read that no cache holds yet.
  void ReadAndCache(std::int32_t sessionID, const std::int32_t* pageNos, std::int32_t count, bool consecutive,
                    bool mostRecent, bool passing);
  // Drops the oldest pages ReadPassing cached until at most `keep` entries
  // are listed (see there for which go).
  void DropPassingDownTo(std::int32_t keep);
  std::vector<std::unique_ptr<TORVPage>> FSparePages;
  std::size_t FSpareBuffers = 0;  // spare pages that keep their buffers
  // The numbers of the pages ReadPassing cached, oldest first (an entry
  // whose page left the cache meanwhile is passed over).
  std::deque<std::int32_t> FPassingPages;
  TORVSessionPageInfo* FLastSession = nullptr;
  std::int32_t FScanDepth = 0;
  // Whether the outermost scan scope keeps the pages it reads.
  bool FScanKeeps = true;
  // Pages of the shared list with a use count above 0 (so a commit's check
  // for pages still held walks the cache only when there are any).
  std::int32_t FSharedPagesInUse = 0;
  std::uint64_t FDiscardCount = 0;
};

// Inline: a scan holds and gives back a page at every step, often none.
inline TORVHeldPage::~TORVHeldPage() {
  if (page_) pm_.PutPage(page_);
}
inline int TORVPage::GetPageHeaderSize() const { return LPageManager->PageHeaderSize(); }
inline int TORVPage::GetPageDataSize() const { return LPageManager->PageDataSize(); }
inline int TORVPage::GetPageSize() const { return LPageManager->PageSize(); }
