// The page cache against a memory-backed page manager and a reference
// model of what every session must see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVKeptPages.h"
#include "db/storage/ORVPageBuffers.h"
#include "db/storage/ORVPageCache.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Stores pages in a map; counts reads so tests see cache hits.
class MemoryPages : public TORVPageManager {
 public:
  explicit MemoryPages(std::int32_t capacity, int pageSize = 128) : TORVPageManager(capacity) {
    SetPageGeometry(pageSize, 40);
  }
  std::map<std::int32_t, std::vector<std::uint8_t>> stored;
  std::set<std::int32_t> freeNumbers;
  std::int32_t next = 0;
  int reads = 0;
  std::set<std::int32_t> failing;

 protected:
  void InternalAddPage(TORVPage* page) override {
    if (!freeNumbers.empty()) {
      page->FPageNo = *freeNumbers.begin();
      freeNumbers.erase(freeNumbers.begin());
    } else {
      page->FPageNo = next++;
    }
    page->AllocPageBuffer();
  }
  void InternalRemovePage(std::int32_t pageNo) override {
    stored.erase(pageNo);
    freeNumbers.insert(pageNo);
  }
  bool InternalReadPage(TORVPage* page) override {
    ++reads;
    if (!page->FPageBuffer) page->AllocPageBuffer();
    auto it = stored.find(page->FPageNo);
    if (it == stored.end() || failing.count(page->FPageNo)) return false;
    std::memcpy(page->FPageBuffer, it->second.data(), it->second.size());
    return true;
  }
  void InternalWritePage(TORVPage* page) override {
    stored[page->FPageNo].assign(page->FPageBuffer, page->FPageBuffer + PageSize());
  }

 public:
  using TORVPageManager::HandOverSharedPages;
  using TORVPageManager::TakeOverSharedPages;
};

using storagetest::CodeOf;

std::int32_t AddWith(MemoryPages& m, std::int32_t session, std::uint8_t value) {
  TORVPage* p = m.AddPage(session, ptTableRecord);
  p->GetPageData()[0] = value;
  const std::int32_t no = p->FPageNo;
  m.PutPage(p);
  return no;
}

std::uint8_t Read(MemoryPages& m, std::int32_t session, std::int32_t no) {
  TORVPage* p = m.GetPage(session, no, false, ptAnyPage);
  const std::uint8_t v = p->GetPageData()[0];
  m.PutPage(p);
  return v;
}

void Write(MemoryPages& m, std::int32_t session, std::int32_t no, std::uint8_t value) {
  TORVPage* p = m.GetPage(session, no, false, ptAnyPage);
  p->GetPageData()[0] = value;
  p->FIsDirty = true;
  m.PutPage(p);
}

void Store(MemoryPages& m, std::int32_t no, std::uint8_t value) {
  auto& bytes = m.stored[no];
  bytes.assign(128, 0);
  TORVDiskPageHeader(bytes.data()).Init();
  bytes[40] = value;
  m.next = std::max(m.next, no + 1);
}

TEST(PageCache, EvictsLeastRecentlyUsedAtCapacity) {
  MemoryPages m(3);
  for (std::int32_t no = 10; no <= 13; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  for (std::int32_t no = 10; no <= 13; ++no) Read(m, 0, no);
  EXPECT_EQ(m.SharedPages().Count(), 3);
  EXPECT_EQ(m.SharedPages().Find(10), nullptr);
  const int reads = m.reads;
  EXPECT_EQ(Read(m, 1, 11), 11);  // still cached
  EXPECT_EQ(m.reads, reads);
  EXPECT_EQ(Read(m, 1, 10), 10);  // read again, evicting 12 (11 was just used)
  EXPECT_EQ(m.SharedPages().Find(12), nullptr);
}

// In a larger cache a page used again while among the newest eighth keeps
// its place in the use order; an older one becomes the newest. A page used
// that often is never evicted, whatever streams through the rest.
TEST(PageCache, RecentPagesKeepTheirPlaceAndOftenUsedOnesStay) {
  MemoryPages m(32);  // the newest 4 keep their place
  for (std::int32_t no = 0; no < 2000; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  for (std::int32_t no = 0; no < 32; ++no) Read(m, 0, no);
  auto byUse = [&] {
    std::vector<std::int32_t> order;
    for (TORVPage* p = m.SharedPages().FirstByLRU(); p; p = TORVSortedPageList::NextByLRU(p))
      order.push_back(p->FPageNo);
    return order;
  };
  const std::vector<std::int32_t> before = byUse();
  Read(m, 0, 29);  // the fourth newest: stays
  EXPECT_EQ(byUse(), before);
  Read(m, 0, 27);  // the sixth newest: moves to the end
  EXPECT_EQ(byUse().back(), 27);
  Read(m, 0, 0);
  EXPECT_EQ(byUse().back(), 0);

  const int reads = m.reads;
  for (std::int32_t no = 100; no < 2000; ++no) {
    Read(m, 0, no);
    if (no % 3 == 0) {
      EXPECT_EQ(Read(m, 0, 0), 0);
    }
  }
  EXPECT_EQ(m.reads, reads + 1900);  // page 0 never read again
}

// A scan through a full cache leaves its contents in place: the pages it
// reads are dropped when put back, the ones it finds cached stay.
TEST(PageCache, AScanThroughAFullCacheLeavesItsContents) {
  MemoryPages m(3);
  for (std::int32_t no = 1; no <= 10; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  for (std::int32_t no = 1; no <= 3; ++no) Read(m, 0, no);
  {
    const TORVPageManager::TScanScope scan(m);
    for (std::int32_t no = 2; no <= 10; ++no) EXPECT_EQ(Read(m, 0, no), no);
  }
  EXPECT_EQ(m.reads, 3 + 7);
  EXPECT_EQ(m.SharedPages().Count(), 3);
  for (std::int32_t no = 1; no <= 3; ++no) EXPECT_NE(m.SharedPages().Find(no), nullptr) << no;
  {
    const TORVPageManager::TScanScope scan(m);
    Read(m, 0, 1);  // found, but not promoted: 1 is still the least recently used
  }
  Read(m, 0, 2);
  Read(m, 0, 10);  // a read outside the scan evicts 1
  EXPECT_EQ(m.SharedPages().Find(1), nullptr);
  EXPECT_NE(m.SharedPages().Find(3), nullptr);
  // Without a scan the reads evict as usual.
  for (std::int32_t no = 4; no <= 9; ++no) Read(m, 0, no);
  EXPECT_EQ(m.SharedPages().Find(2), nullptr);
  EXPECT_NE(m.SharedPages().Find(9), nullptr);
}

// A scope that keeps nothing (a pass through more pages than the cache
// holds) drops every page it reads even while the cache has room, and
// keeps the ones it finds; the outermost scope decides for those inside.
TEST(PageCache, AScanThatKeepsNothingLeavesTheCacheAsItFoundIt) {
  MemoryPages m(8);
  for (std::int32_t no = 1; no <= 10; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  Read(m, 0, 1);
  Read(m, 0, 2);
  {
    const TORVPageManager::TScanScope pass(m, false);
    const TORVPageManager::TScanScope keep(m);
    for (std::int32_t no = 1; no <= 10; ++no) EXPECT_EQ(Read(m, 0, no), no);
  }
  EXPECT_EQ(m.SharedPages().Count(), 2);
  EXPECT_NE(m.SharedPages().Find(1), nullptr);
  EXPECT_NE(m.SharedPages().Find(2), nullptr);
  {
    const TORVPageManager::TScanScope keep(m);  // room left: its reads stay
    const TORVPageManager::TScanScope pass(m, false);
    Read(m, 0, 3);
  }
  EXPECT_NE(m.SharedPages().Find(3), nullptr);
}

// Pages of 4 KiB live in the page-buffer pool: aligned, zeroed, kept apart
// through evictions, recycling and more pages than one chunk holds; an
// enlarged one moves to the memory manager with its bytes; the chunks go
// back once the pages are gone; a second round, on the chunks given back
// lazily, finds its pages zeroed all the same.
TEST(PageCache, FourKiBPagesLiveInThePageBufferPool) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "under AddressSanitizer page images come from the memory manager";
#endif
  const std::int32_t chunksBefore = ORVPageBufferChunkCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    MemoryPages m(100, 4096);
    constexpr std::int32_t kPages = 1200;  // more than two chunks
    std::vector<TORVPage*> held;
    for (std::int32_t i = 0; i < kPages; ++i) {
      TORVPage* p = m.AddPage(0, ptTableRecord);
      EXPECT_TRUE(p->FPooledBuffer);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p->FPageBuffer) % 4096, 0u);
      EXPECT_TRUE(std::all_of(p->GetPageData(), p->FPageBuffer + 4096, [](std::uint8_t b) { return b == 0; }));
      std::memset(p->GetPageData(), static_cast<int>(i % 251), 4096 - 40);
      held.push_back(p);
    }
    EXPECT_GE(ORVPageBufferChunkCount(), chunksBefore + 3);
    for (TORVPage* p : held) m.PutPage(p);
    m.ApplyChanges(0);
    {
      const TORVPageManager::TScanScope scan(m);  // recycles one buffer
      for (std::int32_t no = 0; no < kPages; ++no) EXPECT_EQ(Read(m, 0, no), no % 251) << no;
    }
    for (std::int32_t no = kPages - 1; no >= 0; --no) EXPECT_EQ(Read(m, 1, no), no % 251) << no;
    TORVPage* p = m.GetPage(0, 7, false, ptAnyPage);
    p->EnlargePageBuffer(8192);
    EXPECT_FALSE(p->FPooledBuffer);
    EXPECT_EQ(p->FPageBuffer[4095], 7);
    EXPECT_EQ(p->FPageBuffer[8191], 0);
    m.PutPage(p);
  }
  EXPECT_LE(ORVPageBufferChunkCount(), std::max(chunksBefore, 1));
  // Other sizes stay with the memory manager.
  MemoryPages small(3);
  TORVPage* smallPage = small.AddPage(0, ptTableRecord);
  EXPECT_FALSE(smallPage->FPooledBuffer);
  small.PutPage(smallPage);
  EXPECT_EQ(ORVAllocPageBuffer(8192), nullptr);
}

// The advice flags ("nh", "hg") of the mapping that holds `address`.
std::string VmFlagsAt(const void* address) {
  std::ifstream maps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(' ') > line.find('-')) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

// The pool hands out a buffer given back before it touches a fresh one, so
// a cache that drops and reads pages in turn stays on the memory it has;
// its first 63 buffers take small pages, resident only as they are touched,
// and every buffer past them comes from a chunk offered for huge pages, so
// that a growing cache does not fault once per buffer.
TEST(PageCache, PageBufferPoolReusesResidentMemoryAndGrowsIntoHugePages) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "under AddressSanitizer page images come from the memory manager";
#endif
  const std::int32_t chunksBefore = ORVPageBufferChunkCount();
  std::vector<std::uint8_t*> held;
  for (int i = 0; i < 600; ++i) held.push_back(ORVAllocPageBuffer(4096));  // beyond one chunk
  if (chunksBefore == 0) {
    EXPECT_NE(VmFlagsAt(held.front()).find(" nh"), std::string::npos);
  }
  std::set<std::uint8_t*> given;
  for (int i = 0; i < 600; i += 60) {
    given.insert(held[static_cast<std::size_t>(i)]);
    ORVFreePageBuffer(held[static_cast<std::size_t>(i)]);
  }
  for (std::size_t n = given.size(); n > 0; --n) {
    std::uint8_t* again = ORVAllocPageBuffer(4096);
    EXPECT_EQ(given.count(again), 1u);
    given.erase(again);
    EXPECT_TRUE(std::all_of(again, again + 4096, [](std::uint8_t b) { return b == 0; }));
    std::memset(again, 1, 4096);
    held[n * 60 - 60] = again;
  }
  for (int i = 0; i < 5 * 511; ++i) held.push_back(ORVAllocPageBuffer(4096));
  EXPECT_NE(VmFlagsAt(held.back()).find(" hg"), std::string::npos);
  // Of the 3,155 buffers held, at most the first chunk's 63 lie on small
  // pages; each chunk's advice read once.
  std::map<std::uintptr_t, std::size_t> perChunk;
  for (std::uint8_t* buffer : held) ++perChunk[reinterpret_cast<std::uintptr_t>(buffer) & ~std::uintptr_t{0x1fffff}];
  std::size_t onSmallPages = 0;
  for (const auto& [chunk, count] : perChunk)
    if (VmFlagsAt(reinterpret_cast<const void*>(chunk)).find(" nh") != std::string::npos) onSmallPages += count;
  EXPECT_LE(onSmallPages, 63u);
  for (std::uint8_t* buffer : held) ORVFreePageBuffer(buffer);
  EXPECT_LE(ORVPageBufferChunkCount(), std::max(chunksBefore, 1));
}

// Read-ahead caches what GetPage would read, never over a page the session
// changed or one already cached, and leaves a page it could not read to
// GetPage.
TEST(PageCache, ReadAheadCachesWhatGetPageWouldRead) {
  MemoryPages m(10);
  for (std::int32_t no = 1; no <= 6; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  Write(m, 1, 3, 99);
  Read(m, 0, 4);
  m.failing.insert(6);
  m.ReadAhead(1, 1, 6);
  const int reads = m.reads;
  for (std::int32_t no : {1, 2, 4, 5}) EXPECT_EQ(Read(m, 1, no), no);
  EXPECT_EQ(Read(m, 1, 3), 99);
  EXPECT_EQ(m.reads, reads);
  EXPECT_EQ(m.SharedPages().Find(6), nullptr);
  EXPECT_EQ(CodeOf([&] { m.GetPage(1, 6, false, ptAnyPage); }), ORVErReadingDatabaseFilePage);
  // Read ahead into a full cache, the pages go first.
  MemoryPages full(2);
  for (std::int32_t no = 1; no <= 6; ++no) Store(full, no, static_cast<std::uint8_t>(no));
  Read(full, 0, 1);
  Read(full, 0, 2);
  full.ReadAhead(0, 3, 4);
  Read(full, 0, 1);  // a hit, then the eviction drops the read-ahead pages first
  EXPECT_NE(full.SharedPages().Find(2), nullptr);
  EXPECT_EQ(full.SharedPages().Count(), 2);
}

// Pages read passing stay only while they are among the newest of such
// reads: the older ones go as new runs come in, except one still held;
// what the cache held before stays, and a session's own changed copy is
// what the session reads.
TEST(PageCache, PassingReadsKeepOnlyTheNewestRuns) {
  const std::int32_t runs = ORVPassingPages / ORVReadAheadPages + 3;
  const std::int32_t last = runs * ORVReadAheadPages;
  MemoryPages m(4 * last);
  for (std::int32_t no = 1; no <= last + 1; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  Read(m, 0, last + 1);  // cached before: stays
  Write(m, 0, 2, 99);    // the session's own copy
  TORVPage* held = nullptr;
  for (std::int32_t r = 0; r < runs; ++r) {
    m.ReadPassing(0, 1 + r * ORVReadAheadPages, ORVReadAheadPages);
    if (r == 0) held = m.GetPage(0, 3, false, ptAnyPage);
  }
  EXPECT_EQ(held->GetPageData()[0], 3);
  m.PutPage(held);
  // The newest runs, the page cached before and the one that was held.
  EXPECT_EQ(m.SharedPages().Count(), ORVPassingPages + 2);
  for (std::int32_t no = last - ORVPassingPages + 1; no <= last + 1; ++no)
    EXPECT_NE(m.SharedPages().Find(no), nullptr) << no;
  EXPECT_NE(m.SharedPages().Find(3), nullptr);
  EXPECT_EQ(m.SharedPages().Find(4), nullptr);
  EXPECT_EQ(Read(m, 0, 2), 99);
  EXPECT_EQ(Read(m, 1, 2), 2);
  EXPECT_EQ(Read(m, 0, 4), 4);  // read again when wanted again
}

// An UPDATE through a range: each page is read passing, then changed, more
// of them than stay passing. After the commit the changed pages still go
// in turn as later passing reads come in, instead of staying cached.
TEST(PageCache, PassingPagesChangedAndCommittedStillGoInTurn) {
  const std::int32_t changed = 3 * ORVPassingPages;
  const std::int32_t last = changed + 2 * ORVReadAheadPages;
  MemoryPages m(4 * last);
  for (std::int32_t no = 1; no <= last; ++no) Store(m, no, static_cast<std::uint8_t>(no));
  for (std::int32_t no = 1; no <= changed; ++no) {
    m.ReadPassing(0, no, 1);
    Write(m, 0, no, 200);
  }
  m.ApplyChanges(0);
  EXPECT_LE(m.SharedPages().Count(), ORVPassingPages);
  for (std::int32_t no = changed + 1; no <= last; no += ORVReadAheadPages) m.ReadPassing(0, no, ORVReadAheadPages);
  EXPECT_EQ(m.SharedPages().Count(), ORVPassingPages);
  for (std::int32_t no = 1; no <= changed; ++no) EXPECT_EQ(m.SharedPages().Find(no), nullptr) << no;
  EXPECT_EQ(Read(m, 1, 5), 200);  // the change was stored
}

TEST(PageCache, UseAndOwnership) {
  MemoryPages m(10);
  Store(m, 1, 5);
  TORVPage* a = m.GetPage(0, 1, false, ptAnyPage);
  TORVPage* b = m.GetPage(0, 1, false, ptAnyPage);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->FUseCount, 2);
  EXPECT_EQ(CodeOf([&] { m.GetPage(1, 1, false, ptAnyPage); }), ORVErPageUsedOtherSession);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), ORVErSomeSessionPagesNotReleased);
  m.PutPage(a);
  m.PutPage(b);
  EXPECT_EQ(CodeOf([&] { m.GetPage(-1, 1, false, ptAnyPage); }), ORVErInvalidSessionID);
  EXPECT_EQ(CodeOf([&] { m.GetPage(0, 1, false, ptTableIndex); }), 0);  // cached pages are not re-checked
  Store(m, 2, 6);
  EXPECT_EQ(CodeOf([&] { m.GetPage(0, 2, false, ptTableIndex); }), ORVErInvalidPageType);
  EXPECT_EQ(m.SharedPages().Find(2), nullptr);
}

// The commit's check for held pages still sees them after a held page was
// replaced by another session's commit (detached) and given back.
TEST(PageCache, HeldPagesAreSeenAfterADetach) {
  MemoryPages m(10);
  Store(m, 1, 5);
  Store(m, 2, 6);
  Write(m, 1, 1, 7);
  TORVPage* held = m.GetPage(0, 1, false, ptAnyPage);
  m.ApplyChanges(1);  // detaches the stored copy session 0 holds
  EXPECT_EQ(held->FParentList, nullptr);
  m.PutPage(held);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), 0);
  held = m.GetPage(0, 2, false, ptAnyPage);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), ORVErSomeSessionPagesNotReleased);
  m.PutPage(held);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), 0);
}

TEST(PageCache, FailedReadLeavesNothingCached) {
  MemoryPages m(10);
  Store(m, 4, 9);
  m.failing.insert(4);
  EXPECT_EQ(CodeOf([&] { m.GetPage(0, 4, false, ptAnyPage); }), ORVErReadingDatabaseFilePage);
  EXPECT_EQ(m.SharedPages().Find(4), nullptr);
  m.failing.clear();
  EXPECT_EQ(Read(m, 0, 4), 9);
}

TEST(PageCache, SessionsSeeOnlyCommittedChanges) {
  MemoryPages m(10);
  Store(m, 3, 1);
  EXPECT_EQ(Read(m, 2, 3), 1);
  Write(m, 1, 3, 2);
  EXPECT_EQ(Read(m, 2, 3), 1);  // session 2 reads the stored version
  EXPECT_EQ(Read(m, 1, 3), 2);
  m.ApplyChanges(1);
  EXPECT_EQ(Read(m, 2, 3), 2);  // its older shared copy is gone
  EXPECT_EQ(m.SharedPages().Count(), 1);
}

TEST(PageCache, CommittedOverACopyInUse) {
  MemoryPages m(10);
  Store(m, 3, 1);
  Write(m, 1, 3, 2);
  TORVPage* held = m.GetPage(2, 3, false, ptAnyPage);  // the stored version
  m.ApplyChanges(1);
  EXPECT_EQ(held->GetPageData()[0], 1);
  m.PutPage(held);  // detached: freed, not cached
  EXPECT_EQ(Read(m, 2, 3), 2);
}

TEST(PageCache, AddRemoveAndRollback) {
  MemoryPages m(10);
  const std::int32_t a = AddWith(m, 0, 1);
  m.RemovePage(0, a);
  m.ApplyChanges(0);
  EXPECT_EQ(m.stored.count(a), 0u);
  EXPECT_EQ(m.freeNumbers.count(a), 1u);

  Store(m, 20, 4);
  const std::int32_t b = AddWith(m, 0, 2);
  const std::int32_t c = AddWith(m, 0, 3);
  m.RemovePage(0, 20);
  m.CancelChanges(0);
  EXPECT_TRUE(m.freeNumbers.count(b) && m.freeNumbers.count(c));
  EXPECT_FALSE(m.HasChanges(0));
  EXPECT_EQ(Read(m, 0, 20), 4);

  // A removed page's image given back: the session reads the kept bytes
  // and zeros after them; a cancel brings the stored page back, a commit
  // removes it.
  for (const bool commit : {false, true}) {
    Store(m, 21, 5);
    TORVPage* p = m.GetPage(0, 21, false, ptAnyPage);
    p->GetPageData()[0] = 6;
    p->GetPageData()[1] = 7;
    p->FIsDirty = true;
    m.PutPage(p);
    m.RemovePage(0, 21);
    m.ReleaseRemovedImage(0, 21, m.PageHeaderSize() + 1);
    p = m.GetPage(0, 21, false, ptAnyPage);
    EXPECT_EQ(p->GetPageData()[0], 6);
    EXPECT_EQ(p->GetPageData()[1], 0);
    EXPECT_TRUE(p->Header().PageType() == TORVDiskPageHeader(m.stored[21].data()).PageType());
    m.PutPage(p);
    if (commit) {
      m.ApplyChanges(0);
      EXPECT_EQ(m.stored.count(21), 0u);
    } else {
      m.CancelChanges(0);
      EXPECT_EQ(Read(m, 0, 21), 5);
    }
  }
}

// Random adds, reads, writes, commits and rollbacks of three sessions,
// checked against a model: committed values plus each session's overlay.
TEST(PageCache, MatchesReferenceModel) {
  std::mt19937 rng(42);
  for (std::int32_t capacity : {1, 3, 50}) {
    MemoryPages m(capacity);
    std::map<std::int32_t, std::uint8_t> committed;
    std::map<std::int32_t, std::map<std::int32_t, std::uint8_t>> overlay;
    std::map<std::int32_t, std::set<std::int32_t>> added;
    auto visible = [&](std::int32_t s) {
      std::vector<std::int32_t> pages;
      for (auto& [no, v] : committed) pages.push_back(no);
      for (std::int32_t no : added[s]) pages.push_back(no);
      return pages;
    };
    for (int step = 0; step < 3000; ++step) {
      const std::int32_t s = static_cast<std::int32_t>(rng() % 3);
      const int op = static_cast<int>(rng() % 10);
      auto pages = visible(s);
      if (op == 0 || pages.empty()) {
        const auto v = static_cast<std::uint8_t>(rng());
        const std::int32_t no = AddWith(m, s, v);
        added[s].insert(no);
        overlay[s][no] = v;
      } else if (op <= 4) {
        const std::int32_t no = pages[rng() % pages.size()];
        const std::uint8_t want = overlay[s].count(no) ? overlay[s][no] : committed[no];
        ASSERT_EQ(Read(m, s, no), want) << "step " << step;
      } else if (op <= 7) {
        const std::int32_t no = pages[rng() % pages.size()];
        const auto v = static_cast<std::uint8_t>(rng());
        Write(m, s, no, v);
        overlay[s][no] = v;
      } else if (op == 8) {
        m.ApplyChanges(s);
        for (auto& [no, v] : overlay[s]) committed[no] = v;
        overlay[s].clear();
        added[s].clear();
      } else {
        m.CancelChanges(s);
        overlay[s].clear();
        added[s].clear();
      }
      ASSERT_LE(m.SharedPages().Count(), capacity);
    }
  }
}

// The page list's table against a map and a use order: random inserts,
// deletes (runs of numbers that crowd the same slots included), lookups of
// present and absent numbers, and the order pages were last used.
TEST(PageCache, PageListMatchesAMap) {
  MemoryPages m(10);
  std::mt19937 rng(7);
  TORVSortedPageList list;
  std::map<std::int32_t, std::unique_ptr<TORVPage>> model;
  std::vector<std::int32_t> used;  // least recently used first
  for (int step = 0; step < 20000; ++step) {
    const std::int32_t no = rng() % 2 ? static_cast<std::int32_t>(rng() % 300) : static_cast<std::int32_t>(rng() % 8) * 1024;
    auto it = model.find(no);
    if (it == model.end() && rng() % 3 != 0) {
      auto page = std::make_unique<TORVPage>(&m);
      page->FPageNo = no;
      list.Insert(page.get());
      used.push_back(no);
      model.emplace(no, std::move(page));
    } else if (it != model.end() && rng() % 2) {
      list.Delete(no);
      used.erase(std::find(used.begin(), used.end(), no));
      model.erase(it);
    } else if (it != model.end()) {
      list.UpdateLRU(it->second.get());
      used.erase(std::find(used.begin(), used.end(), no));
      used.push_back(no);
    }
    ASSERT_EQ(list.Count(), static_cast<std::int32_t>(model.size()));
    for (std::int32_t probe : {no, no + 1, static_cast<std::int32_t>(rng() % 300)}) {
      auto found = model.find(probe);
      ASSERT_EQ(list.Find(probe), found == model.end() ? nullptr : found->second.get()) << "step " << step;
    }
  }
  std::vector<std::int32_t> byUse, byNumber, expectedNumbers;
  for (TORVPage* p = list.FirstByLRU(); p; p = TORVSortedPageList::NextByLRU(p)) byUse.push_back(p->FPageNo);
  EXPECT_EQ(byUse, used);
  for (auto& [no, page] : list.Items()) byNumber.push_back(no);
  for (auto& [no, page] : model) expectedNumbers.push_back(no);
  EXPECT_EQ(byNumber, expectedNumbers);
  EXPECT_THROW(list.Delete(999999), EORVException);
  list.Clear();
}

// A cache handed over keeps its pages and their use order; a smaller one
// taking it over keeps the most recently used. Kept caches share one
// budget, and a cache kept for a file in another state is never handed out.
// A session's removed pages come sorted out of any order they were
// removed in (mostly in order, backwards, at random, one, none), and each
// number is told apart from those around it. A removal after the sort
// outdates the bits: asked then, they raise instead of missing the page,
// until the next sort.
TEST(PageCache, RemovedPagesAreSortedAndToldApart) {
  std::mt19937 rng(9);
  std::vector<std::int32_t> random(300);
  for (auto& no : random) no = static_cast<std::int32_t>(rng() % 5000);
  std::vector<std::int32_t> mostly;
  for (std::int32_t no = 100; no < 400; ++no) mostly.push_back(no);
  mostly.insert(mostly.begin() + 50, {7, 4000, 250});
  std::vector<std::int32_t> backwards(mostly.rbegin(), mostly.rend());
  for (const auto& removed : {mostly, backwards, random, std::vector<std::int32_t>{42}, std::vector<std::int32_t>{}}) {
    TORVSessionPageInfo info;
    info.RemovedPageNumbers = removed;
    info.SortRemovedPageNumbers();
    std::vector<std::int32_t> sorted = removed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(info.RemovedPageNumbers, sorted);
    const std::set<std::int32_t> set(removed.begin(), removed.end());
    for (std::int32_t no = -70; no < 5100; ++no) ASSERT_EQ(info.IsRemovedSorted(no), set.count(no) > 0) << no;
    info.RemovedPageNumbers.push_back(6000);
    EXPECT_THROW(info.IsRemovedSorted(6000), EInvalidOperation);
    info.SortRemovedPageNumbers();
    EXPECT_TRUE(info.IsRemovedSorted(6000));
    info.ClearRemoved();
    EXPECT_FALSE(info.IsRemovedSorted(6000));
  }
}

TEST(PageCache, KeptPagesMoveBetweenCachesWithinTheBudget) {
  ORVForgetAllKeptPages();
  MemoryPages first(10);
  for (std::int32_t no = 0; no < 6; ++no) Store(first, no, static_cast<std::uint8_t>(no + 1));
  for (std::int32_t no : {3, 1, 0, 5, 2, 4}) Read(first, 0, no);
  TORVSortedPageList list;
  first.HandOverSharedPages(list);
  EXPECT_EQ(first.SharedPages().Count(), 0);
  MemoryPages second(4);
  second.stored = first.stored;
  second.TakeOverSharedPages(list);
  std::vector<std::int32_t> byUse;
  for (TORVPage* p = second.SharedPages().FirstByLRU(); p; p = TORVSortedPageList::NextByLRU(p))
    byUse.push_back(p->FPageNo);
  EXPECT_EQ(byUse, (std::vector<std::int32_t>{0, 5, 2, 4}));
  for (std::int32_t no : {0, 5, 2, 4}) EXPECT_EQ(Read(second, 1, no), no + 1);
  EXPECT_EQ(second.reads, 0);

  // The budget: a file kept later pushes out one kept earlier.
  auto keep = [](const std::string& name, std::uint64_t inode, std::int32_t pages, MemoryPages& owner) {
    TORVSortedPageList kept;
    for (std::int32_t no = 0; no < pages; ++no) {
      auto* page = new TORVPage(&owner);
      page->FPageNo = no;
      kept.Insert(page);
    }
    TORVKeptFileState state;
    state.Identity.Inode = inode;
    ORVKeepPages(name, state, kept);
  };
  keep("a.orv", 1, ORVKeptPagesBudget + 5, second);
  EXPECT_EQ(ORVKeptPageCount(), ORVKeptPagesBudget);
  keep("b.orv", 2, 100, second);
  EXPECT_EQ(ORVKeptPageCount(), 100);
  keep("c.orv", 3, 50, second);
  EXPECT_EQ(ORVKeptPageCount(), 150);
  // Another state of "b.orv": nothing handed out, and its pages are freed.
  TORVKeptFileState changed;
  changed.Identity.Inode = 2;
  changed.Identity.ChangedNs = 1;
  TORVSortedPageList taken;
  EXPECT_FALSE(ORVTakeKeptPages(changed, taken));
  EXPECT_EQ(taken.Count(), 0);
  EXPECT_EQ(ORVKeptPageCount(), 50);
  TORVKeptFileState same;
  same.Identity.Inode = 3;
  EXPECT_TRUE(ORVTakeKeptPages(same, taken));
  EXPECT_EQ(taken.Count(), 50);
  EXPECT_EQ(ORVKeptPageCount(), 0);
  taken.ForEach([](TORVPage* page) { delete page; });
}

}  // namespace

