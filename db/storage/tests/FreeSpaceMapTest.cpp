// The free-space map: first allocation, growth and shrink steps, a random
// allocate/free run against a set-of-pages model, and an allocation that
// died before it wrote the header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"

using storagetest::TempDir;

namespace {

using storagetest::CodeOf;

TEST(FreeSpaceMap, FirstAllocationOfANewFile) {
  TempDir dir;
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "db", {}, 8, 4096);
  EXPECT_EQ(pm.FreeSpaceManager().GetPage(), 2);
  EXPECT_EQ(pm.GetDbHeader().TotalPageCount, 6);
  EXPECT_EQ(pm.GetDbHeader().LastUsedPageNo, 2);
  pm.CloseDatabase();
  const auto bytes = storagetest::ReadFileBytes(dir / "db");
  ASSERT_EQ(bytes.size(), 380u + 6 * 4096);
  auto page = [&](int n) { return bytes.data() + 380 + n * 4096; };
  EXPECT_EQ(page(0)[8], ptPFS);
  EXPECT_EQ(page(0)[40], 0x07);  // pages 0, 1, 2
  EXPECT_EQ(page(1)[8], ptEAM);
  EXPECT_EQ(page(1)[40], 0x01);  // extent 0 has free pages
  EXPECT_EQ(LoadLE<std::int32_t>(bytes.data() + 30), 6);
  EXPECT_EQ(LoadLE<std::int32_t>(bytes.data() + 34), 2);

  TORVDiskPageManager again;
  bool multiUser = false, repair = false, readOnly = false;
  again.OpenDatabase(dir / "db", {}, multiUser, false, repair, readOnly);
  EXPECT_EQ(CodeOf([&] { again.GetPage(0, 0, false, ptAnyPage); }), ORVErCannotDeletePFSEAMPage);
  EXPECT_EQ(CodeOf([&] { again.RemovePage(0, 1); }), ORVErCannotDeletePFSEAMPage);
}

// Pages handed out and freed at random, one or several at once, with map
// pages every 256 pages (EAM pages at 1, 384, 769, ...), checked after
// every step (map pages told apart for every page in turn): the map's
// bits, the header's counts and the file size against a set of used pages.
// A file held exclusively keeps its map pages in memory: there the file is
// read again by another handle at the end, and must say the same.
class FreeSpaceMapModel : public ::testing::TestWithParam<bool> {};

TEST_P(FreeSpaceMapModel, MatchesASetOfPagesModel) {
  const bool exclusive = GetParam();
  TempDir dir;
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "db", {}, 3, 72);
  if (exclusive) {
    pm.CloseDatabase();
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(dir / "db", {}, multiUser, true, repair, readOnly);
  }
  TORVDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  std::set<std::int32_t> used;
  std::mt19937 rng(5);
  std::int32_t lastTotal = 0;
  std::int32_t cutFrom = 0;  // the size before the last batch's cut
  for (int step = 0; step < 2500; ++step) {
    const bool allocate = used.empty() || rng() % 100 < (step < 1500 ? 75 : 30);
    if (allocate) {
      const std::int32_t no = fsm.GetPage();
      ASSERT_FALSE(used.count(no)) << "page handed out twice: " << no;
      ASSERT_FALSE(fsm.IsPagePfsOrEam(no));
      used.insert(no);
      const std::int32_t total = pm.GetDbHeader().TotalPageCount;
      if (total != lastTotal && lastTotal != 0) {
        // Growth by Max(total div 10, extent), a little more only to keep
        // a map page off the end, or up to the page handed out.
        const std::int32_t stepWanted = std::max(lastTotal / 10, 3);
        ASSERT_GE(total - lastTotal, stepWanted);
        ASSERT_LE(total - lastTotal, stepWanted + 2);
      }
    } else if (rng() % 4 != 0) {
      auto it = used.begin();
      std::advance(it, static_cast<long>(rng() % used.size()));
      const std::int32_t no = *it;
      used.erase(it);
      fsm.FreePage(no);
    } else {
      // Several at once, as a commit frees a delete's pages: the highest
      // used page among them now and then, the free tail cut afterwards.
      std::vector<std::int32_t> batch;
      for (std::size_t k = rng() % 12 + 1; k > 0 && used.size() > 1; --k) {
        auto it = rng() % 3 == 0 ? std::prev(used.end())
                                 : std::next(used.begin(), static_cast<long>(rng() % used.size()));
        batch.push_back(*it);
        used.erase(it);
      }
      std::sort(batch.begin(), batch.end());
      fsm.FreePages(batch);
      // One cut, in steps of the size before it.
      cutFrom = pm.GetDbHeader().TotalPageCount;
      fsm.TruncateFreeTail();
    }
    const TORVDBHeader& h = pm.GetDbHeader();
    lastTotal = h.TotalPageCount;
    ASSERT_EQ(h.LastUsedPageNo, used.empty() ? -1 : *used.rbegin()) << "step " << step;
    // A free cuts the tail in steps of the file's size before it: one cut
    // after several frees may leave a tail of up to its step, until a later
    // cut.
    const std::int32_t tail = h.TotalPageCount - h.LastUsedPageNo - 1;
    const std::int32_t bound = std::max(std::max(h.TotalPageCount / 10, 3), 6) + 2;
    if (tail < bound) cutFrom = 0;
    ASSERT_LT(tail, std::max(bound, std::max(cutFrom / 10, 3) + 2)) << "step " << step;
    ASSERT_EQ(pm.DatabaseFile().GetSize(), 380 + std::int64_t{h.TotalPageCount} * 72);
    if (step % 50 == 0) {
      // (A PFS page above LastUsedPageNo is not read: its pages count as free.)
      for (std::int32_t n = 0; n < h.TotalPageCount && n / 256 * 256 <= h.LastUsedPageNo; ++n)
        ASSERT_EQ(fsm.GetPageUsageFromPFS(n), used.count(n) > 0 || fsm.IsPagePfsOrEam(n)) << n;
    }
  }
  // Freed without a cut, so that it is still in the file the second time.
  const std::int32_t last = *used.rbegin();
  fsm.FreePage(last, false);
  used.erase(last);
  EXPECT_EQ(CodeOf([&] { fsm.FreePage(last); }), ORVErPageAlreadyFree);
  pm.CloseDatabase();

  TORVDiskPageManager again;
  bool multiUser = false, repair = false, readOnly = false;
  again.OpenDatabase(dir / "db", {}, multiUser, false, repair, readOnly);
  TORVDatabaseFreeSpaceManager& stored = again.FreeSpaceManager();
  const TORVDBHeader& h = again.GetDbHeader();
  ASSERT_EQ(h.LastUsedPageNo, used.empty() ? -1 : *used.rbegin());
  for (std::int32_t n = 0; n < h.TotalPageCount && n / 256 * 256 <= h.LastUsedPageNo; ++n)
    ASSERT_EQ(stored.GetPageUsageFromPFS(n), used.count(n) > 0 || stored.IsPagePfsOrEam(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, FreeSpaceMapModel, ::testing::Bool());

// Map pages are told apart whatever order pages are asked in (the answer
// for the pages between two map pages is kept): PFS pages at multiples of
// 256, EAM pages at multiples of 384, one on where that is a PFS page.
TEST(FreeSpaceMap, MapPagesToldApartInAnyOrder) {
  TempDir dir;
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "db", {}, 3, 72);
  const TORVDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  const std::int32_t p = fsm.PFSPagesAddressed(), e = fsm.EAMPagesAddressed();
  ASSERT_EQ(p, 256);
  ASSERT_EQ(e, 384);
  std::vector<std::int32_t> pages;
  for (std::int32_t n = 0; n < 3000; ++n) pages.push_back(n);
  for (const int order : {0, 1, 2}) {
    if (order == 1) std::reverse(pages.begin(), pages.end());
    if (order == 2) std::shuffle(pages.begin(), pages.end(), std::mt19937(3));
    for (std::int32_t n : pages) {
      const bool map = n % p == 0 || n % e == 0 || (n >= 1 && (n - 1) % p == 0 && (n - 1) % e == 0);
      ASSERT_EQ(fsm.IsPagePfsOrEam(n), map) << n << " order " << order;
    }
  }
  EXPECT_TRUE(fsm.IsPagePfsOrEam(769));  // 768 is both: its EAM page follows
  EXPECT_FALSE(fsm.IsPagePfsOrEam(770));
}

// An exclusive handle's allocations (growths among them) change the map
// and the counts in memory only: the file's header and map pages stay as
// stored (a crash leaves none of those pages used) until the next header
// write, which writes all of them.
TEST(FreeSpaceMap, AnExclusiveHandleWritesItsAllocationsWithTheHeader) {
  TempDir dir;
  storagetest::FakeTime time;
  const std::string path = dir / "db";
  {
    TORVDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 8, 4096);
    pm.FreeSpaceManager().GetPage();  // page 2, a file of 6 pages
    pm.CloseDatabase();
  }
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
  const auto stored = storagetest::ReadFileBytes(path);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(pm.FreeSpaceManager().GetPage(), 3 + i);
  EXPECT_EQ(pm.GetPageCount(), pm.GetDbHeader().TotalPageCount);
  EXPECT_GT(pm.GetDbHeader().TotalPageCount, 42);
  auto now = storagetest::ReadFileBytes(path);
  ASSERT_GT(now.size(), stored.size());  // the growths' zeros
  now.resize(stored.size());
  EXPECT_EQ(now, stored);
  pm.SaveChangedHeader();
  const auto bytes = storagetest::ReadFileBytes(path);
  EXPECT_EQ(LoadLE<std::int32_t>(bytes.data() + 30), pm.GetDbHeader().TotalPageCount);
  EXPECT_EQ(LoadLE<std::int32_t>(bytes.data() + 34), 42);
  auto used = [&](std::int32_t n) { return (bytes[380 + 40 + n / 8] >> (n % 8) & 1) != 0; };
  EXPECT_FALSE(used(43));
  for (std::int32_t n = 2; n <= 42; ++n) EXPECT_TRUE(used(n)) << n;
}

TEST(FreeSpaceMap, GrowthSteps) {
  TempDir dir;
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "db", {}, 8, 4096);
  std::vector<std::pair<std::int32_t, std::int32_t>> growths;  // old total, new total
  std::int32_t total = 0;
  for (int i = 0; i < 200; ++i) {
    pm.FreeSpaceManager().GetPage();
    if (pm.GetDbHeader().TotalPageCount != total) growths.push_back({total, pm.GetDbHeader().TotalPageCount});
    total = pm.GetDbHeader().TotalPageCount;
  }
  ASSERT_GE(growths.size(), 4u);
  EXPECT_EQ(growths[0], std::make_pair(0, 6));
  for (auto [from, to] : growths)
    if (from) {
      EXPECT_EQ(to - from, std::max(from / 10, 8)) << from;
    }
}

// An allocation killed after it marked its page but before it wrote the
// header leaves a set bit above LastUsedPageNo and a longer file: the next
// allocation takes the page over, and the file follows the header again.
TEST(FreeSpaceMap, AllocationThatDiedBeforeTheHeader) {
  TempDir dir;
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "db", {}, 8, 4096);
  for (int i = 0; i < 4; ++i) pm.FreeSpaceManager().GetPage();  // pages 2..5, file of 6 pages
  std::uint8_t before[76];
  pm.DatabaseFile().ReadBuffer(before, 0, 76, 1);
  EXPECT_EQ(pm.FreeSpaceManager().GetPage(), 6);  // grows the file to 14 pages
  pm.DatabaseFile().WriteBuffer(before, 0, 76, 1);  // as if the header write never happened
  pm.CloseDatabase();

  TORVDiskPageManager again;
  bool multiUser = false, repair = false, readOnly = false;
  again.OpenDatabase(dir / "db", {}, multiUser, false, repair, readOnly);
  EXPECT_EQ(again.GetDbHeader().TotalPageCount, 6);
  EXPECT_EQ(again.FreeSpaceManager().GetPage(), 6);
  EXPECT_EQ(again.FreeSpaceManager().GetPage(), 7);
  EXPECT_EQ(again.GetDbHeader().TotalPageCount, 14);
  EXPECT_EQ(again.DatabaseFile().GetSize(), 380 + 14 * 4096);
}

// A growth writes zeros only into the pages no one has taken when it is
// made durable: a taken page is written by the commit that took it. So the
// pages past the last taken one are allocated blocks (later commits that
// take them sync no block allocation), while the taken pages that were
// never written read as zeros from a hole. A tail left by a crashed
// allocation is zeroed as soon as the file grows over it.
TEST(FreeSpaceMap, GrowthZeroesTheUntakenPagesAndAnyLeftoverTail) {
  TempDir dir;
  storagetest::FakeTime time;
  const std::string path = dir / "db";
  auto isHole = [&](std::int64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t hole = ::lseek(fd, offset, SEEK_HOLE);
    ::close(fd);
    return hole == offset;
  };
  {
    TORVDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 8, 4096);
    // Up to the third growth: the pages past the one that caused it are
    // untaken.
    std::int32_t growths = 0, total = 0, lastUsed = -1;
    while (growths < 3) {
      lastUsed = pm.FreeSpaceManager().GetPage();
      if (pm.GetDbHeader().TotalPageCount != total) ++growths;
      total = pm.GetDbHeader().TotalPageCount;
    }
    ASSERT_LT(lastUsed + 4, total);
    pm.CloseDatabase();
    for (std::int32_t n = lastUsed + 1; n < total; ++n) EXPECT_FALSE(isHole(380 + std::int64_t{n} * 4096)) << n;
  }
  // Non-zero bytes past the end, as a crashed allocation may leave them.
  const auto size = static_cast<std::int64_t>(storagetest::ReadFileBytes(path).size());
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const std::vector<std::uint8_t> junk(3 * 4096, 0xA5);
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), size), static_cast<ssize_t>(junk.size()));
    ::close(fd);
  }
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  while (pm.GetDbHeader().TotalPageCount * std::int64_t{4096} + 380 <= size) pm.FreeSpaceManager().GetPage();
  pm.CloseDatabase();
  const auto bytes = storagetest::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(size + 3 * 4096));
  for (std::int64_t at = size; at < size + 3 * 4096; ++at) ASSERT_EQ(bytes[static_cast<std::size_t>(at)], 0) << at;
}

}  // namespace

// Two handles sharing a file take turns: each call sees what the other
// handle's last call wrote, whatever map pages a call kept while it held
// the header lock.
TEST(FreeSpaceMap, SharedHandlesSeeEachOthersAllocations) {
  TempDir dir;
  storagetest::FakeTime time;
  {
    TORVDiskPageManager pm;
    pm.CreateAndOpenDatabase(dir / "db", {}, 3, 72);
  }
  TORVDiskPageManager one, two;
  for (TORVDiskPageManager* pm : {&one, &two}) {
    bool multiUser = true, repair = false, readOnly = false;
    pm->OpenDatabase(dir / "db", {}, multiUser, false, repair, readOnly);
  }
  std::set<std::int32_t> used;
  for (int step = 0; step < 600; ++step) {
    TORVDatabaseFreeSpaceManager& fsm = (step % 2 ? two : one).FreeSpaceManager();
    if (step % 7 == 6) {
      const std::int32_t no = *used.begin();
      used.erase(used.begin());
      fsm.FreePage(no);
      continue;
    }
    const std::int32_t no = fsm.GetPage();
    ASSERT_TRUE(used.insert(no).second) << "page handed out twice: " << no << " at step " << step;
  }
}
