// The free-space map: first allocation, growth and shrink steps, a random
// allocate/free run against a set-of-pages model, and an allocation that
// died before it wrote the header.
#include <gtest/gtest.h>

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
  EXPECT_EQ(CodeOf([&] { again.GetPage(0, 0, false, ptAnyPage); }), 30434);
  EXPECT_EQ(CodeOf([&] { again.RemovePage(0, 1); }), 30434);
}

// Pages handed out and freed at random, with map pages every 256 pages
// (EAM pages at 1, 384, 769, ...), checked after every step: the map's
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
    } else {
      auto it = used.begin();
      std::advance(it, static_cast<long>(rng() % used.size()));
      const std::int32_t no = *it;
      used.erase(it);
      fsm.FreePage(no);
    }
    const TORVDBHeader& h = pm.GetDbHeader();
    lastTotal = h.TotalPageCount;
    ASSERT_EQ(h.LastUsedPageNo, used.empty() ? -1 : *used.rbegin()) << "step " << step;
    ASSERT_LT(h.TotalPageCount - h.LastUsedPageNo - 1, std::max(std::max(h.TotalPageCount / 10, 3), 6) + 2);
    ASSERT_EQ(pm.DatabaseFile().GetSize(), 380 + std::int64_t{h.TotalPageCount} * 72);
    if (step % 50 == 0) {
      // (A PFS page above LastUsedPageNo is not read: its pages count as free.)
      for (std::int32_t n = 0; n < h.TotalPageCount && n / 256 * 256 <= h.LastUsedPageNo; ++n)
        ASSERT_EQ(fsm.GetPageUsageFromPFS(n), used.count(n) > 0 || fsm.IsPagePfsOrEam(n)) << n;
    }
  }
  const std::int32_t last = *used.rbegin();
  fsm.FreePage(last);
  used.erase(last);
  EXPECT_EQ(CodeOf([&] { fsm.FreePage(last); }), 30427);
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
