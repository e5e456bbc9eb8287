// The record-page and BLOB-page indexes against a std::map model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVMemPageManager.h"
#include "db/storage/ORVPageIndex.h"
#include "platform/rtl/Stream.h"

namespace {

constexpr std::int32_t kSession = 1;

// Memory pages with a disk page's 40-byte header, so that a page-index leaf
// holds exactly 673 entries, as on disk.
class DiskLikePages : public TORVMemoryPageManager {
 public:
  DiskLikePages() : TORVMemoryPageManager(100000) { SetPageGeometry(ORVMemoryPageSize, ORVDiskPageHeaderSize); }
};

int ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EORVException& e) {
    return e.NativeError;
  }
  return 0;
}

std::map<std::int32_t, std::int32_t> Walk(TORVBTreeRecordPageIndex& index) {
  std::map<std::int32_t, std::int32_t> seen;
  TORVKeyPath p;
  if (index.GetFirstPosition(kSession, p)) {
    do seen[index.GetPageNo(kSession, p)] = index.GetPageValue(kSession, p);
    while (index.GetNextPosition(kSession, p));
  }
  return seen;
}

TEST(RecordPageIndex, TwoPagesExample) {
  TORVMemoryPageManager pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 10;
  index.CreateIndex(kSession);
  std::int32_t page = -1;
  EXPECT_FALSE(index.GetFirstRecordPage(kSession, page));
  index.AddRecord(kSession, 5, 3);
  index.AddRecord(kSession, 9, 2);
  std::int32_t onPage = -1;
  index.GetRecordByRecNo(kSession, 3, page, onPage);
  EXPECT_EQ(page, 9);
  EXPECT_EQ(onPage, 0);
  std::int64_t recNo = -1;
  index.GetRecNoByRecord(kSession, 9, 1, recNo);
  EXPECT_EQ(recNo, 4);
  index.Validate(kSession, 5);
  EXPECT_EQ(ErrorOf([&] { index.Validate(kSession, 6); }), 20292);
  EXPECT_EQ(ErrorOf([&] { index.GetRecordByRecNo(kSession, 5, page, onPage); }), 20113);
  EXPECT_EQ(ErrorOf([&] { index.GetRecNoByRecord(kSession, 7, 0, recNo); }), 20114);
  // The last record of a page unlists it.
  index.DeleteRecord(kSession, 9, -1);
  index.DeleteRecord(kSession, 9, 0);
  EXPECT_TRUE(index.GetLastRecordPage(kSession, page));
  EXPECT_EQ(page, 5);
  EXPECT_EQ(ErrorOf([&] { index.DeleteRecord(kSession, 9, -1); }), 20111);
  index.DeleteRecord(kSession, 5, 0);
  EXPECT_FALSE(index.GetFirstRecordPage(kSession, page));
  // A full page takes nothing more.
  index.AddRecord(kSession, 3, 10);
  EXPECT_EQ(ErrorOf([&] { index.AddRecord(kSession, 3, 1); }), 20106);
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  index.DropIndex(kSession);
  EXPECT_EQ(ErrorOf([&] { index.AddRecord(kSession, 3, 1); }), 20118);
  EXPECT_EQ(ErrorOf([&] { index.DeleteRecord(kSession, 3, -1); }), 20110);
}

// A part of a leaf's page numbers is the same slice of the whole leaf's,
// cut short at the leaf's end.
TEST(RecordPageIndex, APartOfALeafsPageNumbersIsThatSliceOfThem) {
  TORVMemoryPageManager pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 10;
  index.CreateIndex(kSession);
  for (std::int32_t no = 3; no < 60; no += 2) index.AddRecord(kSession, no, 1);
  TORVKeyPath p;
  ASSERT_TRUE(index.GetFirstPosition(kSession, p));
  std::vector<std::int32_t> all, part;
  index.GetLeafPageNos(kSession, p, all);
  ASSERT_EQ(all.size(), 29u);
  struct Slice {
    int first, count;
    std::size_t from, to;
  };
  for (const Slice& c : {Slice{0, -1, 0, 29}, Slice{0, 4, 0, 4}, Slice{10, 5, 10, 15}, Slice{26, 64, 26, 29},
                         Slice{29, 4, 29, 29}, Slice{40, 4, 29, 29}, Slice{-3, 2, 0, 2}}) {
    index.GetLeafPageNos(kSession, p, part, c.first, c.count);
    EXPECT_EQ(part, std::vector<std::int32_t>(all.begin() + static_cast<std::ptrdiff_t>(c.from),
                                              all.begin() + static_cast<std::ptrdiff_t>(c.to)))
        << c.first << " " << c.count;
  }
}

// The position a find gives spares the add its search; a position that no
// longer names the page (the tree changed, or it names another page) is
// checked and passed over.
TEST(RecordPageIndex, FoundPositionGuidesTheAdd) {
  DiskLikePages pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 10;
  index.CreateIndex(kSession);
  index.AddRecord(kSession, 4, 10);
  index.AddRecord(kSession, 8, 7);
  std::int32_t page = -1;
  TORVKeyPath found;
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page, &found));
  EXPECT_EQ(page, 8);
  index.AddRecord(kSession, 8, 1, &found);
  // Another page with the same hint: page 6 is listed afresh, 8 untouched.
  index.AddRecord(kSession, 6, 2, &found);
  EXPECT_EQ(Walk(index), (std::map<std::int32_t, std::int32_t>{{4, 10}, {6, 2}, {8, 8}}));
  // Entries added before it leave the hint one entry short of page 8.
  index.AddRecord(kSession, 8, 1, &found);
  EXPECT_EQ(Walk(index), (std::map<std::int32_t, std::int32_t>{{4, 10}, {6, 2}, {8, 9}}));
  // Past the leaf's end after a delete: refused by the check, not read.
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page, &found));
  EXPECT_EQ(page, 8);
  index.DeleteRecord(kSession, 8, 0);
  index.AddRecord(kSession, 8, 3, &found);
  EXPECT_EQ(Walk(index), (std::map<std::int32_t, std::int32_t>{{4, 10}, {6, 2}, {8, 3}}));
  // No page with room: the position is cleared, and a cleared one is no hint.
  index.AddRecord(kSession, 6, 8);
  index.AddRecord(kSession, 8, 7);
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page, &found));
  EXPECT_EQ(found.Count(), 0);
  index.AddRecord(kSession, 12, 1, &found);
  EXPECT_EQ(Walk(index).at(12), 1);
  index.AddRecord(kSession, 12, 9, &found);
  EXPECT_EQ(ErrorOf([&] { index.AddRecord(kSession, 12, 1, &found); }), 20106);
}

TEST(BlobPageIndex, RoomIsStrictlyBelowTheDataSize) {
  TORVMemoryPageManager pages;
  TORVBTreeBlobPageIndex index(&pages);
  index.CreateIndex(kSession);
  const std::int32_t ds = pages.PageDataSize();
  index.AddBlob(kSession, 1000, 4);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 4), 1000);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 5), -1);
  std::int32_t page = -1;
  EXPECT_TRUE(index.FindPageForNewBlob(kSession, ds - 2 - 1000 - 1, page));
  EXPECT_EQ(page, 4);
  EXPECT_FALSE(index.FindPageForNewBlob(kSession, ds - 2 - 1000, page));
  index.DeleteBlob(kSession, 1000, 4);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 4), -1);
}

TEST(RecordPageIndex, MatchesMapModel) {
  TORVMemoryPageManager pages(100000);
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 40;
  index.CreateIndex(kSession);
  std::map<std::int32_t, std::int32_t> model;
  std::mt19937 rng(7);
  TORVBTree tree(&pages, &index.FKeyRef, index.RootPageNo());
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 1500; ++step) {
      const std::int32_t page = static_cast<std::int32_t>(rng() % 4000);
      const bool add = round < 3 ? rng() % 4 != 0 : rng() % 4 == 0;
      auto it = model.find(page);
      if (add && (it == model.end() || it->second < 40)) {
        index.AddRecord(kSession, page, 1);
        ++model[page];
      } else if (!add && it != model.end()) {
        index.DeleteRecord(kSession, page, -1);
        if (--it->second == 0) model.erase(it);
      }
    }
    tree.CheckIntegrity(kSession);
    ASSERT_EQ(Walk(index), model);
    std::int64_t total = 0;
    for (auto& [page, count] : model) total += count;
    index.Validate(kSession, total);
    // Record numbers both ways, and page neighbours.
    std::int64_t before = 0;
    for (auto it = model.begin(); it != model.end(); ++it) {
      if (rng() % 20 == 0) {
        std::int64_t recNo = -1;
        index.GetRecNoByRecord(kSession, it->first, it->second - 1, recNo);
        ASSERT_EQ(recNo, before + it->second - 1);
        std::int32_t page = -1, onPage = -1;
        index.GetRecordByRecNo(kSession, recNo, page, onPage);
        ASSERT_EQ(page, it->first);
        ASSERT_EQ(onPage, it->second - 1);
        std::int32_t next = -1;
        const bool hasNext = index.GetNextRecordPage(kSession, it->first, next);
        ASSERT_EQ(hasNext, std::next(it) != model.end());
        if (hasNext) {
          ASSERT_EQ(next, std::next(it)->first);
        }
      }
      before += it->second;
    }
    pages.ApplyChanges(kSession);
  }
}

// An index that answers from the entry that took the last record picks the
// page a search of the tree picks (an index opened afresh on the same root
// remembers nothing), through fills, pages listed at the end and in the
// middle, and pages emptied and unlisted, over several leaves.
TEST(RecordPageIndex, RememberedRoomIsWhereASearchFindsIt) {
  DiskLikePages pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 6;
  index.CreateIndex(kSession);
  std::map<std::int32_t, std::int32_t> model;
  std::mt19937 rng(11);
  std::int32_t nextPage = 100000;
  for (int step = 0; step < 20000; ++step) {
    TORVBTreeRecordPageIndex fresh(&pages);
    fresh.MaxRecordsOnPage = index.MaxRecordsOnPage;
    fresh.OpenIndex(index.RootPageNo());
    std::int32_t page = -1, expected = -1;
    TORVKeyPath found;
    const bool room = index.FindPageForNewRecord(kSession, page, &found);
    ASSERT_EQ(room, fresh.FindPageForNewRecord(kSession, expected)) << step;
    if (room) {
      ASSERT_EQ(page, expected) << step;
    }
    if (rng() % 3 == 0 && !model.empty()) {
      // A record deleted from a page among the last listed (the last leaf,
      // where the search looks first) or, now and then, from any.
      const std::size_t span = rng() % 4 == 0 ? model.size() : std::min<std::size_t>(model.size(), 800);
      auto it = std::prev(model.end(), static_cast<std::ptrdiff_t>(rng() % span) + 1);
      index.DeleteRecord(kSession, it->first, -1);
      if (--it->second == 0) model.erase(it);
      continue;
    }
    if (!room) {
      // New pages mostly at the end, some below the listed ones.
      page = rng() % 8 == 0 ? static_cast<std::int32_t>(rng() % 100000) : nextPage++;
      if (model.count(page)) continue;
    }
    index.AddRecord(kSession, page, 1, room ? &found : nullptr);
    ++model[page];
  }
  TORVBTree(&pages, &index.FKeyRef, index.RootPageNo()).CheckIntegrity(kSession);
  ASSERT_EQ(Walk(index), model);
  ASSERT_GT(model.size(), 1000u) << "the pages span several leaves";
}

// Records deleted in runs from one page (a statement deleting many rows),
// the runs broken by pages listed below and above it and by other pages
// emptied and unlisted, over several leaves: the entries and their values
// stay those of the model.
TEST(RecordPageIndex, RunsOfDeletesFromOnePageKeepTheOtherEntries) {
  DiskLikePages pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 30;
  index.CreateIndex(kSession);
  std::map<std::int32_t, std::int32_t> model;
  std::mt19937 rng(23);
  for (std::int32_t page = 0; page < 6000; page += 2) {
    const std::int32_t count = 1 + static_cast<std::int32_t>(rng() % 30);
    index.AddRecord(kSession, page, count);
    model[page] = count;
  }
  for (int run = 0; run < 3000 && !model.empty(); ++run) {
    auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
    const std::int32_t page = it->first;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < length && model.count(page); ++k) {
      // Half by the count left, as the record manager gives it.
      std::int32_t& left = model[page];
      index.DeleteRecord(kSession, page, rng() % 2 ? left - 1 : -1);
      if (--left == 0) model.erase(page);
      switch (rng() % 8) {
        case 0: {
          // A page listed next to it, below or above.
          const std::int32_t near = page + (rng() % 2 ? 1 : -1);
          if (near >= 0 && !model.count(near)) {
            index.AddRecord(kSession, near, 1);
            model[near] = 1;
          }
          break;
        }
        case 1: {
          // Another page emptied and unlisted.
          if (model.empty()) break;
          auto other = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
          if (other->first == page) break;
          index.DeleteRecord(kSession, other->first, 0);
          model.erase(other);
          break;
        }
        default: break;
      }
    }
    if (run % 500 == 0) pages.ApplyChanges(kSession);
  }
  TORVBTree(&pages, &index.FKeyRef, index.RootPageNo()).CheckIntegrity(kSession);
  ASSERT_EQ(Walk(index), model);
  std::int64_t total = 0;
  for (auto& [page, count] : model) total += count;
  index.Validate(kSession, total);
}

TEST(RecordPageIndex, EmptiedLeafBetweenFullLeavesIsUnlinked) {
  DiskLikePages pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 100;
  index.CreateIndex(kSession);
  TORVBTree tree(&pages, &index.FKeyRef, index.RootPageNo());
  // Even page numbers first (leaves split half full), then odd numbers fill
  // every leaf to exactly 673 entries, the capacity of a 4056-byte area.
  std::map<std::int32_t, std::int32_t> model;
  for (std::int32_t p = 0; p < 5000; p += 2) {
    index.AddRecord(kSession, p, 1);
    model[p] = 1;
  }
  const int capacity = (pages.PageDataSize() - BTreePageHeaderSize) / 6;
  ASSERT_EQ(capacity, 673);
  std::vector<std::pair<std::int32_t, std::int32_t>> leaves;  // first page number, count
  TORVKeyPath p;
  ASSERT_TRUE(tree.GetFirstPosition(kSession, p));
  do {
    if (p.Items.back().EntryNo == 0) leaves.push_back({index.GetPageNo(kSession, p), p.Items.back().EntryCount});
  } while (tree.GetNextPosition(kSession, p));
  ASSERT_GE(leaves.size(), 4u);
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) {
    int missing = capacity - leaves[i].second;
    for (std::int32_t q = leaves[i].first + 1; missing > 0 && q < leaves[i + 1].first; q += 2, --missing) {
      index.AddRecord(kSession, q, 1);
      model[q] = 1;
    }
  }
  // Delete the second leaf's records one by one: its neighbours are full,
  // so no merge is possible, and the emptied leaf must still go.
  std::vector<std::int32_t> run;
  for (auto& [page, count] : model)
    if (page >= leaves[1].first && page < leaves[2].first) run.push_back(page);
  for (std::int32_t page : run) {
    index.DeleteRecord(kSession, page, -1);
    model.erase(page);
  }
  const TORVBTreeStats stats = tree.CheckIntegrity(kSession);
  EXPECT_EQ(stats.EmptyPageCount, 0);
  ASSERT_EQ(Walk(index), model);
  std::int32_t prior = -1;
  ASSERT_TRUE(index.GetPriorRecordPage(kSession, leaves[2].first, prior));
  EXPECT_EQ(prior, std::prev(model.find(leaves[2].first))->first);
}

// Pages of one record each emptied in page order, as a delete of a key
// range empties them: each entry is taken out of the leaf the last one came
// from while that leaf still holds it, and found from the root when
// something in between moved it (a page listed beside it that splits the
// leaf, a merge) or the order turns; a commit in between changes nothing.
// (Memory pages cannot cancel a change: a cancel is a commit there.)
TEST(RecordPageIndex, PagesEmptiedInOrderLeaveTheRestListed) {
  enum class Between { kNothing, kListNear, kCommit, kDescending };
  for (const Between between : {Between::kNothing, Between::kListNear, Between::kCommit,
                                Between::kDescending}) {
    SCOPED_TRACE(static_cast<int>(between));
    DiskLikePages pages;
    TORVBTreeRecordPageIndex index(&pages);
    index.MaxRecordsOnPage = 1;
    index.CreateIndex(kSession);
    std::map<std::int32_t, std::int32_t> model;
    for (std::int32_t page = 0; page < 8000; page += 2) {
      index.AddRecord(kSession, page, 1);
      model[page] = 1;
    }
    pages.ApplyChanges(kSession);
    std::vector<std::int32_t> order;
    for (std::int32_t page = 1000; page < 7000; page += 2) order.push_back(page);
    if (between == Between::kDescending) std::reverse(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
      index.DeleteRecord(kSession, order[i], 0);
      model.erase(order[i]);
      if (between == Between::kListNear && i % 7 == 3) {
        // Odd numbers just ahead of the run fill and split its leaves.
        for (std::int32_t near = order[i] + 5; near < order[i] + 45; near += 2) {
          if (model.count(near)) continue;
          index.AddRecord(kSession, near, 1);
          model[near] = 1;
        }
      }
      if (between == Between::kCommit && i % 500 == 250) pages.ApplyChanges(kSession);
    }
    TORVBTree(&pages, &index.FKeyRef, index.RootPageNo()).CheckIntegrity(kSession);
    ASSERT_EQ(Walk(index), model);
    index.Validate(kSession, static_cast<std::int64_t>(model.size()));
  }
}

TEST(RecordPageIndex, EmptyLeavesOfOlderFilesAreSteppedOver) {
  TORVMemoryPageManager pages(100000);
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 100;
  index.CreateIndex(kSession);
  TORVBTree tree(&pages, &index.FKeyRef, index.RootPageNo());
  std::map<std::int32_t, std::int32_t> model;
  for (std::int32_t q = 0; q < 3000; ++q) {
    index.AddRecord(kSession, q, 1);
    model[q] = 1;
  }
  // Empty the first, a middle and the last leaf behind the tree's back.
  TORVKeyPath first, last;
  ASSERT_TRUE(tree.GetFirstPosition(kSession, first));
  ASSERT_TRUE(tree.GetLastPosition(kSession, last));
  std::vector<std::int32_t> emptied = {first.Items.back().PageNo, last.Items.back().PageNo};
  TORVPage* page = pages.GetPage(kSession, first.Items.back().PageNo, false, ptTableIndex);
  emptied.push_back(TORVBTreePage(page, &index.FKeyRef).RightPageNo());
  pages.PutPage(page);
  for (std::int32_t no : emptied) {
    TORVPage* pg = pages.GetPage(kSession, no, false, ptTableIndex);
    TORVBTreePage leaf(pg, &index.FKeyRef);
    for (int i = 0; i < leaf.EntryCount(); ++i) model.erase(LoadLE<std::int32_t>(leaf.GetPKey(i)));
    leaf.SetEntryCount(0);
    leaf.MarkDirty();
    pages.PutPage(pg);
  }
  ASSERT_EQ(Walk(index), model);
  std::map<std::int32_t, std::int32_t> backward;
  TORVKeyPath p;
  ASSERT_TRUE(index.GetLastPosition(kSession, p));
  do backward[index.GetPageNo(kSession, p)] = 1;
  while (index.GetPriorPosition(kSession, p));
  EXPECT_EQ(backward, model);
}

}  // namespace

namespace {

TEST(MemoryPageManager, StreamRoundTripKeepsPagesAndFreeNumbers) {
  TORVMemoryPageManager pages;
  TORVBTreeRecordPageIndex index(&pages);
  index.MaxRecordsOnPage = 100;
  index.CreateIndex(kSession);
  for (std::int32_t q = 0; q < 2000; ++q) index.AddRecord(kSession, q, 1 + q % 50);
  for (std::int32_t q = 0; q < 2000; q += 3) index.DeleteRecord(kSession, q, 0);
  pages.ApplyChanges(kSession);
  TMemoryStream stream;
  pages.SaveToStream(stream);
  TORVMemoryPageManager copy;
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_EQ(copy.GetPageCount(), pages.GetPageCount());
  TORVBTreeRecordPageIndex reopened(&copy);
  reopened.OpenIndex(index.RootPageNo());
  EXPECT_EQ(Walk(reopened), Walk(index));
  // A freed number is handed out again before the numbers grow.
  std::int32_t firstFree = -1;
  for (std::int32_t no = 0; no < copy.AllocatedPageCount() && firstFree < 0; ++no)
    if (!copy.IsPageAllocated(no)) firstFree = no;
  TORVPage* page = copy.AddPage(kSession, ptTableIndex);
  ASSERT_GE(firstFree, 0);
  EXPECT_EQ(page->FPageNo, firstFree);
  copy.PutPage(page);
  // A damaged stream is refused, not believed.
  TMemoryStream damaged;
  pages.SaveToStream(damaged);
  damaged.SetPosition(12);
  const std::uint16_t wrongSize = 512;
  damaged.WriteBuffer(&wrongSize, 2);
  damaged.SetPosition(0);
  TORVMemoryPageManager refused;
  EXPECT_EQ(ErrorOf([&] { refused.LoadFromStream(damaged); }), 10374);
}

}  // namespace
