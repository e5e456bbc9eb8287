// The temporary page manager: pages spill to its file past the memory
// limit and read back; file numbers are not reused; the limit's arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVTempEnginePages.h"

namespace {

TEST(TempPageLimit, ATenthOfFreeMemoryInPagesWithin64Bits) {
  struct Case {
    std::int64_t free;
    std::int32_t pages;
  } cases[] = {{0, 1},
               {-5, 1},
               {10 * 4096 * 3, 3},
               {std::int64_t{40} << 30, static_cast<std::int32_t>((std::int64_t{4} << 30) / 4096)},
               {std::int64_t{1} << 62, static_cast<std::int32_t>(ORVMaxTemporaryMemoryPages)}};
  for (const Case& c : cases) EXPECT_EQ(ORVTemporaryMemoryPageLimit(c.free), c.pages) << c.free;
}

TEST(TempPageManager, PagesPastTheLimitLiveInTheFileAndReadBack) {
  for (bool disable : {false, true}) {
    TORVTemporaryPageManager pm(disable);
    pm.SetMaxMemoryPageCount(1);
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < 5; ++i) {
      TORVPage* p = pm.AddPage(0, ptTableIndex);
      std::memset(p->GetPageData(), 'a' + i, 4096);
      numbers.push_back(p->FPageNo);
      pm.PutPage(p);
    }
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.HasPageFile(), !disable);
    EXPECT_EQ(pm.FilePageCount(), disable ? 0 : 4);
    for (int i = 0; i < 5; ++i) {
      TORVPage* p = pm.GetPage(1, numbers[i], false, ptAnyPage);
      EXPECT_EQ(p->GetPageData()[0], 'a' + i);
      EXPECT_EQ(p->GetPageData()[4095], 'a' + i);
      pm.PutPage(p);
    }
    if (!disable) {
      // A freed file page's number is not handed out again.
      pm.RemovePage(0, numbers[2]);
      pm.ApplyChanges(0);
      TORVPage* p = pm.AddPage(0, ptTableIndex);
      EXPECT_EQ(p->FPageNo, numbers.back() + 1);
      pm.PutPage(p);
      pm.ApplyChanges(0);
      EXPECT_EQ(pm.GetPageCount(), 5);
    }
  }
}

}  // namespace
