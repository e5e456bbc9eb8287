// The disk record manager on the catalogue's record layout (three strings,
// one record per page): adding, updating, deleting, file-order navigation,
// record numbers, reopening from the index root, and navigation that starts
// from a record whose page was freed meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseExpression.h"
#include "db/storage/ORVDiskEngineRecords.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"

using storagetest::CodeOf;
using storagetest::TempDir;

namespace {

constexpr std::int32_t S = ORVEngineSessionID;
constexpr std::int32_t kTableID = 77;

struct Catalogue : ::testing::Test {
  TempDir dir;
  std::string path = dir / "records.orv";
  TORVDiskPageManager pm;
  TORVFieldDefs defs;
  std::unique_ptr<TORVDiskRecordManager> rm;
  std::vector<std::uint8_t> buf;

  Catalogue() {
    pm.CreateAndOpenDatabase(path, {}, 8, 4096);
    for (auto [name, size] : {std::pair{"VIEWNAME", 1024}, {"FILENAME", 1024}, {"DEALCODE", 10}}) {
      TORVFieldDef* f = defs.AddCreated();
      f->FName = name;
      f->SetFieldDefDataType(aftString, size);
    }
    defs.RecalcFieldOffsets();
    rm = NewManager();
    rm->CreateRecordPageIndex();
    pm.ApplyChanges(S);
    buf.assign(defs.GetMemoryRecordBufferSize(), 0);
  }
  ~Catalogue() override {
    rm.reset();
    if (pm.IsOpened()) pm.CloseDatabase();
  }
  std::unique_ptr<TORVDiskRecordManager> NewManager() {
    auto m = std::make_unique<TORVDiskRecordManager>(&pm, &defs, kTableID);
    m->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
    return m;
  }
  std::uint8_t* Set(const std::string& view) {
    std::fill(buf.begin(), buf.end(), 0);
    std::memcpy(buf.data() + defs.GetFieldDef(0)->FMemoryOffset, view.data(), view.size());
    return buf.data();
  }
  std::string View(const std::uint8_t* b) const {
    return reinterpret_cast<const char*>(b + defs.GetFieldDef(0)->FMemoryOffset);
  }
  TORVPageItemID Add(const std::string& view) {
    TORVPageItemID id{};
    EXPECT_TRUE(rm->AddRecord(S, Set(view), id));
    return id;
  }
  // The names in file order, walked forwards or backwards.
  std::string Walk(bool forward) {
    TORVNavigationInfo info;
    std::vector<std::uint8_t> rec(buf.size());
    info.RecordBuffer = rec.data();
    (forward ? info.FirstPosition : info.LastPosition) = true;
    info.GetRecordMode = forward ? grmNext : grmPrior;
    std::string out;
    for (;;) {
      rm->GetRecordBuffer(S, info);
      if (info.GetRecordResult != grrOK) break;
      out += View(rec.data()) + " ";
    }
    return out;
  }
  // The same names by the in-place scan, stopped after `stopAfter` records
  // (-1: never).
  std::string Visit(bool forward, int stopAfter = -1, TORVDiskRecordManager* m = nullptr) {
    std::string out;
    int seen = 0;
    const auto result = (m ? m : rm.get())->VisitRecords(S, forward, [&](const TORVPageItemID& id, const std::uint8_t* rec) {
      std::vector<std::uint8_t> read(buf.size());
      TORVNavigationInfo info;
      info.RecordID = id;
      info.RecordBuffer = read.data();
      rm->GetRecordBuffer(S, info);
      EXPECT_EQ(info.GetRecordResult, grrOK);
      EXPECT_EQ(std::memcmp(read.data(), rec, static_cast<std::size_t>(defs.GetDiskRecordBufferSize())), 0);
      out += View(rec) + " ";
      return ++seen != stopAfter;
    });
    EXPECT_EQ(result, seen == stopAfter ? TORVBaseRecordManager::TVisitResult::Stopped
                                        : TORVBaseRecordManager::TVisitResult::Ended);
    return out;
  }
};

TEST_F(Catalogue, OneRecordPerPageWalksInFileOrderAndFreesEmptiedPages) {
  EXPECT_EQ(rm->MaxRecordsOnPage(), 1);
  EXPECT_EQ(Walk(true), "");
  TORVNavigationInfo empty;
  empty.GetRecordMode = grmCurrent;
  rm->GetRecordBuffer(S, empty);
  EXPECT_EQ(empty.GetRecordResult, grrEOF);

  std::vector<TORVPageItemID> ids;
  for (const char* n : {"a", "b", "c", "d"}) ids.push_back(Add(n));
  pm.ApplyChanges(S);
  EXPECT_EQ(Walk(true), "a b c d ");
  EXPECT_EQ(Walk(false), "d c b a ");
  EXPECT_EQ(rm->FRecordCount, 4);
  EXPECT_EQ(rm->FTableState, 4);
  EXPECT_EQ(rm->GetRecNo(S, ids[2]), 3);
  TORVPageItemID id{};
  rm->SetRecNo(S, id, 2);
  EXPECT_EQ(rm->CompareRecordID(id, ids[1]), 0);
  EXPECT_EQ(rm->CompareRecordID(ids[2], ids[1]), 1);

  EXPECT_TRUE(rm->UpdateRecord(S, Set("B"), ids[1]));
  EXPECT_TRUE(rm->DeleteRecord(S, ids[2]));
  EXPECT_FALSE(rm->DeleteRecord(S, {ids[3].PageNo, 1}));  // beyond the page's one slot
  pm.ApplyChanges(S);
  EXPECT_EQ(Walk(true), "a B d ");
  rm->ValidateRecordPageIndex(S);
  // The freed page is taken again by the next insert.
  EXPECT_EQ(Add("e").PageNo, ids[2].PageNo);
  EXPECT_EQ(Walk(true), "a B e d ");
  EXPECT_EQ(Visit(true), "a B e d ");
  EXPECT_EQ(Visit(false), "d e B a ");
  EXPECT_EQ(Visit(true, 2), "a B ");
  EXPECT_EQ(rm->GetApproximateRecNo(S, ids[0]), 2);
}

// Enough pages for the record-page index to span several leaves, with
// pages freed here and there: the scan reads a leaf at a time.
TEST_F(Catalogue, TheInPlaceScanCrossesTheIndexLeavesInBothDirections) {
  std::vector<TORVPageItemID> ids;
  for (int i = 0; i < 1500; ++i) ids.push_back(Add(std::to_string(i)));
  for (std::size_t i = 0; i < ids.size(); i += 7) ASSERT_TRUE(rm->DeleteRecord(S, ids[i]));
  pm.ApplyChanges(S);
  const std::string forward = Walk(true), backward = Walk(false);
  EXPECT_EQ(Visit(true), forward);
  EXPECT_EQ(Visit(false), backward);
  EXPECT_EQ(Visit(true, 1000), forward.substr(0, forward.find(" 1166 ") + 6));
}

// Several records per page with holes left by deletes: the in-place scan
// hands out the same records in the same order as the steps do, both ways.
TEST(DiskRecordManagerScan, TheInPlaceScanMatchesTheStepsOverPagesWithHoles) {
  TempDir dir;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "scan.orv", {}, 8, 4096);
  TORVFieldDefs defs;
  TORVFieldDef* f = defs.AddCreated();
  f->FName = "DEALCODE";
  f->SetFieldDefDataType(aftString, 10);
  defs.RecalcFieldOffsets();
  TORVDiskRecordManager rm(&pm, &defs, kTableID);
  rm.Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
  rm.CreateRecordPageIndex();
  ASSERT_GT(rm.MaxRecordsOnPage(), 100);
  std::vector<std::uint8_t> rec(defs.GetMemoryRecordBufferSize());
  const std::int32_t at = defs.GetFieldDef(0)->FMemoryOffset;
  std::vector<TORVPageItemID> ids;
  for (int i = 0; i < 3 * rm.MaxRecordsOnPage(); ++i) {
    std::fill(rec.begin(), rec.end(), 0);
    const std::string code = "c" + std::to_string(i);
    std::memcpy(rec.data() + at, code.data(), code.size());
    TORVPageItemID id{};
    ASSERT_TRUE(rm.AddRecord(S, rec.data(), id));
    ids.push_back(id);
  }
  for (std::size_t i = 0; i < ids.size(); i += 3) ASSERT_TRUE(rm.DeleteRecord(S, ids[i]));
  for (std::size_t i = 0; i < ids.size(); ++i)  // the middle page emptied whole
    if (ids[i].PageNo == ids[ids.size() / 2].PageNo && i % 3 != 0) {
      ASSERT_TRUE(rm.DeleteRecord(S, ids[i]));
    }
  pm.ApplyChanges(S);
  for (const bool forward : {true, false}) {
    std::string stepped, visited;
    TORVNavigationInfo info;
    info.RecordBuffer = rec.data();
    (forward ? info.FirstPosition : info.LastPosition) = true;
    info.GetRecordMode = forward ? grmNext : grmPrior;
    for (rm.GetRecordBuffer(S, info); info.GetRecordResult == grrOK; rm.GetRecordBuffer(S, info))
      stepped += std::string(reinterpret_cast<const char*>(rec.data() + at)) + " ";
    EXPECT_EQ(rm.VisitRecords(S, forward,
                              [&](const TORVPageItemID&, const std::uint8_t* r) {
                                visited += std::string(reinterpret_cast<const char*>(r + at)) + " ";
                                return true;
                              }),
              TORVBaseRecordManager::TVisitResult::Ended);
    EXPECT_EQ(visited, stepped);
    EXPECT_FALSE(visited.empty());
  }
  // A scan that goes on from a record hands out what the steps from it
  // would: from a page's first, middle and last slot, across the emptied
  // page, from the last record (nothing); a record whose page left the
  // table is left to the steps.
  for (const bool forward : {true, false}) {
    std::vector<std::pair<TORVPageItemID, std::string>> stepped;
    TORVNavigationInfo info;
    info.RecordBuffer = rec.data();
    (forward ? info.FirstPosition : info.LastPosition) = true;
    info.GetRecordMode = forward ? grmNext : grmPrior;
    for (rm.GetRecordBuffer(S, info); info.GetRecordResult == grrOK; rm.GetRecordBuffer(S, info))
      stepped.emplace_back(info.RecordID, reinterpret_cast<const char*>(rec.data() + at));
    ASSERT_GT(stepped.size(), 10u);
    std::vector<std::size_t> starts = {0, 1, stepped.size() / 3, stepped.size() - 1};
    for (std::size_t i = 1; i < stepped.size(); ++i)
      if (stepped[i].first.PageNo != stepped[i - 1].first.PageNo) starts.push_back(i - 1), starts.push_back(i);
    for (const std::size_t start : starts) {
      SCOPED_TRACE(std::to_string(forward) + " from " + stepped[start].second);
      std::string expected, visited;
      for (std::size_t i = start + 1; i < stepped.size(); ++i) expected += stepped[i].second + " ";
      EXPECT_EQ(rm.VisitRecords(
                    S, forward,
                    [&](const TORVPageItemID&, const std::uint8_t* r) {
                      visited += std::string(reinterpret_cast<const char*>(r + at)) + " ";
                      return true;
                    },
                    {}, nullptr, &stepped[start].first),
                TORVBaseRecordManager::TVisitResult::Ended);
      EXPECT_EQ(visited, expected);
    }
  }
  const TORVPageItemID gone = ids[ids.size() / 2];
  EXPECT_EQ(rm.VisitRecords(S, true, [](const TORVPageItemID&, const std::uint8_t*) { return true; }, {}, nullptr, &gone),
            TORVBaseRecordManager::TVisitResult::Unsupported);
  pm.CloseDatabase();
}

// 200 records named n0 .. n199, one to a page, in a cache of 16 pages:
// a table of more pages than the cache holds. A narrower name puts
// several records on a page.
struct TLargeTable {
  TempDir dir;
  std::string path = dir / "large.orv";
  TORVDiskPageManager pm;
  TORVFieldDefs defs;
  std::unique_ptr<TORVDiskRecordManager> rm;
  std::vector<std::uint8_t> rec;
  std::int32_t at = 0;
  std::vector<TORVPageItemID> ids;
  std::string names;  // "n0 n1 ... n199 "

  explicit TLargeTable(std::size_t count = 200, std::int32_t cachePages = 16, std::int32_t width = 3000)
      : pm(cachePages) {
    pm.CreateAndOpenDatabase(path, {}, 8, 4096);
    TORVFieldDef* f = defs.AddCreated();
    f->FName = "VIEWNAME";
    f->SetFieldDefDataType(aftString, width);
    defs.RecalcFieldOffsets();
    rm = std::make_unique<TORVDiskRecordManager>(&pm, &defs, kTableID);
    rm->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
    rm->CreateRecordPageIndex();
    rec.resize(defs.GetMemoryRecordBufferSize());
    at = defs.GetFieldDef(0)->FMemoryOffset;
    ids.resize(count);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string name = "n" + std::to_string(i);
      EXPECT_TRUE(rm->AddRecord(S, Set(name), ids[i]));
      names += name + " ";
    }
    pm.ApplyChanges(S);
  }
  ~TLargeTable() {
    rm.reset();
    if (pm.IsOpened()) pm.CloseDatabase();
  }
  std::uint8_t* Set(const std::string& name) {
    std::fill(rec.begin(), rec.end(), 0);
    std::memcpy(rec.data() + at, name.data(), name.size());
    return rec.data();
  }
  std::string Name(const std::uint8_t* record) const { return reinterpret_cast<const char*>(record + at); }
};

// A table of more pages than the cache holds is read through without
// keeping its record pages (the cache keeps only the index pages the walk
// read), and still hands out every record, in runs of reads.
TEST(DiskRecordManagerScan, AScanOfATableLargerThanTheCacheKeepsNoneOfItsPages) {
  TLargeTable t;
  TORVDiskPageManager& pm = t.pm;
  TORVDiskRecordManager& rm = *t.rm;
  ASSERT_EQ(rm.MaxRecordsOnPage(), 1);
  pm.CloseDatabase();
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(t.path, {}, multiUser, false, repair, readOnly);
  rm.OpenRecordPageIndex(rm.RecordPageIndexRoot());
  ASSERT_LT(pm.SharedPages().Count(), 8);
  for (int round = 0; round < 2; ++round) {
    const std::int32_t before = pm.SharedPages().Count();
    std::string visited;
    EXPECT_EQ(rm.VisitRecords(S, true,
                              [&](const TORVPageItemID&, const std::uint8_t* r) {
                                visited += t.Name(r) + " ";
                                return true;
                              }),
              TORVBaseRecordManager::TVisitResult::Ended);
    EXPECT_EQ(visited, t.names);
    EXPECT_LE(pm.SharedPages().Count(), before + 1) << round;  // at most an index page more
    for (const TORVPageItemID& id : t.ids) ASSERT_FALSE(pm.IsCached(S, id.PageNo)) << round;
  }
}

// A scan past the cache reads the pages between its table's pages with
// them (another table's, a few at a time) and on past its index leaves;
// it hands out its own records only, in order both ways, uncommitted ones
// on pages past the file's end included, and keeps none of either table's
// record pages.
TEST(DiskRecordManagerScan, AScanPastTheCacheReadsAcrossOtherPagesAndLeaves) {
  TLargeTable t(0);
  TORVDiskPageManager& pm = t.pm;
  TORVDiskRecordManager& rm = *t.rm;
  TORVDiskRecordManager other(&pm, &t.defs, kTableID + 1);
  other.Init(t.defs.GetMemoryRecordBufferSize(), t.defs.GetDiskRecordBufferSize());
  other.CreateRecordPageIndex();
  std::vector<TORVPageItemID> ids, others;
  std::vector<std::string> names;
  auto add = [&](TORVDiskRecordManager& to, std::vector<TORVPageItemID>& list, const std::string& name) {
    TORVPageItemID id{};
    ASSERT_TRUE(to.AddRecord(S, t.Set(name), id));
    list.push_back(id);
  };
  // Gaps of 0 to 7 of the other table's pages after each record: runs go
  // over the short ones and stop at the long ones; enough records for the
  // index to take several leaves.
  for (int i = 0; i < 1500; ++i) {
    names.push_back("a" + std::to_string(i));
    add(rm, ids, names.back());
    for (int k = 0; k < i % 8; ++k) add(other, others, "x");
  }
  pm.ApplyChanges(S);
  for (int i = 1500; i < 1510; ++i) {
    names.push_back("a" + std::to_string(i));
    add(rm, ids, names.back());
  }
  ASSERT_EQ(rm.MaxRecordsOnPage(), 1);
  // The committed record pages cached (the last ones the commit wrote).
  auto cached = [&] {
    std::size_t count = 0;
    for (const auto* list : {&ids, &others})
      for (std::size_t i = 0; i < list->size() - (list == &ids ? 10 : 0); ++i) count += pm.IsCached(S, (*list)[i].PageNo);
    return count;
  };
  const std::size_t before = cached();
  for (const bool forward : {true, false}) {
    std::string visited, expected;
    for (std::size_t i = 0; i < names.size(); ++i) expected += names[forward ? i : names.size() - 1 - i] + " ";
    EXPECT_EQ(rm.VisitRecords(S, forward,
                              [&](const TORVPageItemID&, const std::uint8_t* r) {
                                visited += t.Name(r) + " ";
                                return true;
                              }),
              TORVBaseRecordManager::TVisitResult::Ended);
    EXPECT_EQ(visited, expected) << forward;
    EXPECT_LE(cached(), before) << forward;
  }
}

// Reads by ID that head one way in steps too wide for runs (sorted keys
// looked up in a join) read each page alone and keep no more of them than
// passing reads do, both ways, in a cache that could hold them all; each
// hands out its own record.
TEST(DiskRecordManagerScan, SparseReadsInPageOrderKeepOnlyTheNewestPages) {
  constexpr std::size_t kStep = 12;
  TLargeTable t(kStep * (ORVPassingPages + 60), 4 * ORVPassingPages);
  TORVDiskPageManager& pm = t.pm;
  TORVDiskRecordManager& rm = *t.rm;
  ASSERT_EQ(rm.MaxRecordsOnPage(), 1);
  std::vector<std::uint8_t> out(t.rec.size());
  auto read = [&](std::size_t i) {
    TORVNavigationInfo info;
    info.RecordID = t.ids[i];
    info.RecordBuffer = out.data();
    rm.GetRecordBuffer(S, info);
    return info.GetRecordResult == grrOK ? t.Name(out.data()) : "(error)";
  };
  for (const bool forward : {true, false}) {
    pm.CloseDatabase();
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(t.path, {}, multiUser, false, repair, readOnly);
    rm.OpenRecordPageIndex(rm.RecordPageIndexRoot());
    const std::int32_t before = pm.SharedPages().Count();
    std::string wrong;
    for (std::size_t k = 0; k < t.ids.size() / kStep; ++k) {
      const std::size_t i = forward ? k * kStep : t.ids.size() - 1 - k * kStep;
      if (read(i) != "n" + std::to_string(i)) wrong += std::to_string(i) + " ";
    }
    EXPECT_EQ(wrong, "") << forward;
    // The first page of the walk is read as a lone one; index pages beside.
    EXPECT_LE(pm.SharedPages().Count(), before + ORVPassingPages + 8) << forward;
  }
}

// A scan past the cache reads its own runs of the file, and the last one
// serves a scan that goes on from the record where one stopped (a filter
// stops at each match) and reads by ID. None may hand out a page older
// than the session sees: its uncommitted change, or a committed one whose
// page the cache has let go since.
TEST(DiskRecordManagerScan, AScanPastTheCacheSeesWhatChangedSinceItsRunWasRead) {
  TLargeTable t;
  TORVDiskPageManager& pm = t.pm;
  TORVDiskRecordManager& rm = *t.rm;
  const std::vector<TORVPageItemID>& ids = t.ids;
  // The names from `from` on (the start: nullptr) up to `stop` (its ID
  // in `stopped`), or to the end.
  auto scan = [&](const TORVPageItemID* from, const std::string& stop, TORVPageItemID* stopped = nullptr) {
    std::string visited;
    rm.VisitRecords(
        S, true,
        [&](const TORVPageItemID& id, const std::uint8_t* r) {
          visited += t.Name(r) + " ";
          if (t.Name(r) != stop) return true;
          if (stopped) *stopped = id;
          return false;
        },
        {}, nullptr, from);
    return visited;
  };
  auto read = [&](std::size_t i) {
    std::vector<std::uint8_t> out(t.rec.size());
    TORVNavigationInfo info;
    info.RecordID = ids[i];
    info.RecordBuffer = out.data();
    rm.GetRecordBuffer(S, info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    return t.Name(out.data());
  };
  TORVPageItemID stopped{};
  EXPECT_EQ(scan(nullptr, "n10", &stopped), "n0 n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 ");
  ASSERT_TRUE(rm.UpdateRecord(S, t.Set("changed"), ids[12]));
  EXPECT_EQ(scan(&stopped, "n13"), "n11 changed n13 ");
  pm.ApplyChanges(S);
  ASSERT_TRUE(rm.UpdateRecord(S, t.Set("again"), ids[11]));
  pm.ApplyChanges(S);
  // Reads by ID fill the cache with other pages, so the changed ones leave.
  for (std::size_t i = 100; i < 140; ++i) read(i);
  ASSERT_FALSE(pm.IsCached(S, ids[11].PageNo));
  ASSERT_FALSE(pm.IsCached(S, ids[12].PageNo));
  EXPECT_EQ(read(12), "changed");
  EXPECT_EQ(read(20), "n20");
  EXPECT_EQ(scan(&stopped, "n13"), "again changed n13 ");
  std::string all = t.names;
  all.replace(all.find("n11 n12 "), 8, "again changed ");
  EXPECT_EQ(scan(nullptr, ""), all);
}

// Records a reader only reads are read ahead past the cache, each page as
// far as the last of its records wanted, and served from there while the
// file is as it was read; never over what the session sees (its
// uncommitted change, a change committed since) nor past the read's reach
// (a later record of the same page), with one or several records a page.
TEST(DiskRecordManagerScan, RecordsReadAheadPastTheCacheShowWhatTheSessionSees) {
  for (const std::int32_t width : {3000, 200}) {
    TLargeTable t(width > 1000 ? 200 : 2000, 16, width);
    TORVDiskPageManager& pm = t.pm;
    TORVDiskRecordManager& rm = *t.rm;
    const auto perPage = static_cast<std::size_t>(rm.MaxRecordsOnPage());
    ASSERT_EQ(perPage > 1, width < 1000);
    auto read = [&](std::size_t i) {
      std::vector<std::uint8_t> out(t.rec.size());
      TORVNavigationInfo info;
      info.RecordID = t.ids[i];
      info.RecordBuffer = out.data();
      rm.GetRecordBuffer(S, info);
      return info.GetRecordResult == grrOK ? t.Name(out.data()) : "(error)";
    };
    // The first record of every fifth page.
    std::vector<std::size_t> which;
    std::vector<TORVPageItemID> ahead;
    for (std::size_t i = 0; i < t.ids.size() && ahead.size() < 30; i += 5 * perPage) {
      ASSERT_EQ(t.ids[i].PageItemNo, 0) << i;
      which.push_back(i);
      ahead.push_back(t.ids[i]);
    }
    auto readAhead = [&] { rm.ReadRecordsAhead(S, ahead.data(), ahead.size(), true); };
    // The pages the table's making left in the cache go first.
    for (std::size_t i = 1; i < 40 * perPage; i += perPage) read(t.ids.size() - i);
    for (std::size_t k = 0; k < 8; ++k) ASSERT_FALSE(pm.IsCached(S, ahead[k].PageNo)) << width;
    readAhead();
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(read(which[k]), "n" + std::to_string(which[k])) << width;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_FALSE(pm.IsCached(S, ahead[k].PageNo)) << width;
    // A later record of a page read in part.
    if (perPage > 1) {
      EXPECT_EQ(read(which[4] + 1), "n" + std::to_string(which[4] + 1)) << width;
    }
    ASSERT_TRUE(rm.UpdateRecord(S, t.Set("changed"), ahead[5]));
    EXPECT_EQ(read(which[5]), "changed") << width;
    pm.ApplyChanges(S);
    readAhead();
    ASSERT_TRUE(rm.UpdateRecord(S, t.Set("again"), ahead[6]));
    pm.ApplyChanges(S);
    // Reads of other pages push the changed pages out of the cache.
    for (std::size_t i = 1; i < 40 * perPage; i += perPage) read(t.ids.size() - i);
    ASSERT_FALSE(pm.IsCached(S, ahead[5].PageNo));
    ASSERT_FALSE(pm.IsCached(S, ahead[6].PageNo));
    EXPECT_EQ(read(which[5]), "changed") << width;
    EXPECT_EQ(read(which[6]), "again") << width;
    EXPECT_EQ(read(which[7]), "n" + std::to_string(which[7])) << width;
  }
}

// A pretest's No passes a record over without a visit; Yes and Unknown
// leave it to the visitor, in the walk's order both ways.
TEST_F(Catalogue, APretestPassesOverTheRecordsItTurnsDown) {
  for (const char* name : {"a1", "b2", "c3", "b4", "a5", "c6"}) Add(name);
  pm.ApplyChanges(S);
  const std::int32_t at = defs.GetFieldDef(0)->FMemoryOffset;
  const TORVRecordTest pretest{[](const void* context, const std::uint8_t* record) {
                                 switch (record[*static_cast<const std::int32_t*>(context)]) {
                                   case 'a': return TORVRecordTestResult::No;
                                   case 'b': return TORVRecordTestResult::Yes;
                                   default: return TORVRecordTestResult::Unknown;
                                 }
                               },
                               &at};
  for (const bool forward : {true, false}) {
    std::string visited;
    EXPECT_EQ(rm->VisitRecords(
                  S, forward,
                  [&](const TORVPageItemID&, const std::uint8_t* r) {
                    visited += View(r) + " ";
                    return true;
                  },
                  {}, &pretest),
              TORVBaseRecordManager::TVisitResult::Ended);
    EXPECT_EQ(visited, forward ? "b2 c3 b4 c6 " : "c6 b4 c3 b2 ");
  }
}

TEST_F(Catalogue, NavigationGoesOnFromTheNeighbouringListedPageWhenItsPageWasFreed) {
  std::vector<TORVPageItemID> ids;
  for (const char* n : {"a", "b", "c"}) ids.push_back(Add(n));
  // A cursor stands on "b"; another session's delete frees b's page.
  ASSERT_TRUE(rm->DeleteRecord(S, ids[1]));
  pm.ApplyChanges(S);
  std::vector<std::uint8_t> rec(buf.size());
  TORVNavigationInfo info;
  info.RecordBuffer = rec.data();
  info.RecordID = ids[1];
  info.GetRecordMode = grmNext;
  rm->GetRecordBuffer(S, info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  EXPECT_EQ(View(rec.data()), "c");
  info.RecordID = ids[1];
  info.GetRecordMode = grmCurrent;
  rm->GetRecordBuffer(S, info);
  EXPECT_EQ(info.GetRecordResult, grrError);
  info.RecordID = ids[1];
  info.GetRecordMode = grmPrior;
  rm->GetRecordBuffer(S, info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  EXPECT_EQ(View(rec.data()), "a");  // the walk back goes on from the prior listed page
}

// Deletes that empty a thousand record pages in one transaction: until the
// commit the session reads those pages as the deletes left them (the record
// gone, navigation going on from the listed neighbours), without their
// images held in memory meanwhile; the commit frees them.
TEST_F(Catalogue, PagesEmptiedInATransactionReadAsLeftWithoutHoldingTheirImages) {
  std::vector<TORVPageItemID> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back(Add("n" + std::to_string(i)));
  pm.ApplyChanges(S);
  for (int i = 1; i < 1199; ++i) {
    if (i != 600) {
      ASSERT_TRUE(rm->DeleteRecord(S, ids[static_cast<std::size_t>(i)]));
    }
  }
  std::int32_t images = 0;  // the changed pages that hold an image: the index's
  pm.FindSession(S)->DirtyPages.ForEach([&](const TORVPage* page) { images += page->FPageBuffer != nullptr; });
  EXPECT_LT(images, 100);
  EXPECT_FALSE(rm->DeleteRecord(S, ids[5]));
  std::vector<std::uint8_t> rec(buf.size());
  TORVNavigationInfo info;
  info.RecordBuffer = rec.data();
  for (auto [mode, expected] : {std::pair{grmNext, "n600"}, {grmPrior, "n0"}, {grmCurrent, ""}}) {
    info.RecordID = ids[300];
    info.GetRecordMode = mode;
    rm->GetRecordBuffer(S, info);
    EXPECT_EQ(info.GetRecordResult, *expected ? grrOK : grrError) << mode;
    if (*expected) {
      EXPECT_EQ(View(rec.data()), expected) << mode;
    }
  }
  EXPECT_EQ(Walk(true), "n0 n600 n1199 ");
  EXPECT_EQ(Visit(false), "n1199 n600 n0 ");
  pm.ApplyChanges(S);
  EXPECT_EQ(Walk(true), "n0 n600 n1199 ");
  rm->ValidateRecordPageIndex(S);
  // Copies: the packed ID's fields may not be bound to references.
  const std::int32_t reused = Add("again").PageNo, freed = ids[1].PageNo;
  EXPECT_EQ(reused, freed);
}

TEST_F(Catalogue, ReopenedFromTheIndexRootAndTheCountsReadsTheSameRecords) {
  for (int i = 0; i < 30; ++i) Add("n" + std::to_string(i));
  pm.ApplyChanges(S);
  const std::string before = Walk(true);
  const std::int32_t root = rm->RecordPageIndexRoot();
  const std::int64_t count = rm->FRecordCount;
  rm.reset();
  pm.CloseDatabase();
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  rm = NewManager();
  rm->OpenRecordPageIndex(root);
  rm->FRecordCount = count;
  EXPECT_EQ(Walk(true), before);
  EXPECT_EQ(Visit(true), before);
  rm->ValidateRecordPageIndex(S);
  rm->Empty(S);
  pm.ApplyChanges(S);
  EXPECT_EQ(Walk(true), "");
  EXPECT_EQ(rm->FTableState, 0);
}

TEST_F(Catalogue, RebuildingTheIndexFindsEveryRecordPageOfTheTable) {
  for (int i = 0; i < 12; ++i) Add("r" + std::to_string(i));
  // Another table's record page in the same file is left out.
  auto other = std::make_unique<TORVDiskRecordManager>(&pm, &defs, kTableID + 1);
  other->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
  other->CreateRecordPageIndex();
  TORVPageItemID id{};
  ASSERT_TRUE(other->AddRecord(S, Set("x"), id));
  pm.ApplyChanges(S);
  const std::string before = Walk(true);
  rm = NewManager();  // the old index root is lost
  rm->RebuildRecordPageIndex(S);
  pm.ApplyChanges(S);
  EXPECT_EQ(rm->FRecordCount, 12);
  EXPECT_EQ(Walk(true), before);
  rm->ValidateRecordPageIndex(S);
}

TEST_F(Catalogue, ARecordOfAnotherTablesPageIsNotRead) {
  TORVPageItemID id = Add("a");
  pm.ApplyChanges(S);
  auto other = std::make_unique<TORVDiskRecordManager>(&pm, &defs, kTableID + 1);
  other->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
  other->OpenRecordPageIndex(rm->RecordPageIndexRoot());  // as if the page had been listed for it
  other->FRecordCount = 1;
  TORVNavigationInfo info;
  info.RecordID = id;
  other->GetRecordBuffer(S, info);
  EXPECT_EQ(info.GetRecordResult, grrError);
  info.GetRecordMode = grmNext;
  other->GetRecordBuffer(S, info);
  EXPECT_EQ(info.GetRecordResult, grrEOF);
  EXPECT_EQ(Visit(true, -1, other.get()), "");
  // Nor changed or deleted, and its page is not freed.
  EXPECT_FALSE(other->UpdateRecord(S, Set("z"), id));
  EXPECT_FALSE(other->DeleteRecord(S, id));
  pm.ApplyChanges(S);
  EXPECT_EQ(Walk(true), "a ");
}

TEST(DiskRecordManagerSizes, ARecordThatDoesNotFitAPageIsRefused) {
  TempDir dir;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "big.orv", {}, 8, 4096);
  TORVFieldDefs defs;
  TORVDiskRecordManager rm(&pm, &defs, 1);
  EXPECT_EQ(CodeOf([&] { rm.Init(5000, 4055); }), ORVErCannotCreateTableInORVCheckedMaxRecordsOnPage);
  rm.Init(5000, 4054);
  EXPECT_EQ(rm.MaxRecordsOnPage(), 1);
  pm.CloseDatabase();
}

// A record converted between the memory and disk layouts holds the null
// flags and each field's stored bytes at its offsets and zeros everywhere
// else, whatever the target held before: layouts where both agree, where a
// BLOB field (6 bytes stored, more in memory) shifts the fields after it,
// and where a memory record is longer than its fields (Init's size).
TEST(DiskRecordManagerLayouts, ConvertedRecordsHoldTheFieldsAndZerosElsewhere) {
  struct Field {
    TORVAdvancedFieldType type;
    std::int32_t size;
  };
  struct Layout {
    std::vector<Field> fields;
    std::int32_t memoryExtra;
  };
  const std::vector<Layout> layouts = {
      {{{aftString, 20}, {aftInteger, 0}, {aftString, 10}}, 0},
      {{{aftString, 20}, {aftBlob, 0}, {aftInteger, 0}, {aftMemo, 0}, {aftSmallint, 0}}, 0},
      {{{aftBlob, 0}, {aftString, 7}}, 24},
      {{{aftInteger, 0}, {aftString, 1024}, {aftString, 1024}, {aftString, 10}, {aftInteger, 0}}, 40},
  };
  TempDir dir;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "layouts.orv", {}, 8, 4096);
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    SCOPED_TRACE(l);
    TORVFieldDefs defs;
    for (std::size_t i = 0; i < layouts[l].fields.size(); ++i) {
      TORVFieldDef* f = defs.AddCreated();
      f->FName = "F" + std::to_string(i);
      f->SetFieldDefDataType(layouts[l].fields[i].type, layouts[l].fields[i].size);
    }
    defs.RecalcFieldOffsets();
    const std::int32_t memorySize = defs.GetMemoryRecordBufferSize() + layouts[l].memoryExtra;
    const std::int32_t diskSize = defs.GetDiskRecordBufferSize();
    TORVDiskRecordManager rm(&pm, &defs, 1);
    rm.Init(memorySize, diskSize);
    // What each byte of a target must hold: a source byte (its offset) or
    // zero (-1).
    const auto expected = [&](bool toDisk) {
      std::vector<std::int32_t> from(static_cast<std::size_t>(toDisk ? diskSize : memorySize), -1);
      for (std::int32_t i = 0; i < defs.NullFlagsSize(); ++i) from[static_cast<std::size_t>(i)] = i;
      for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
        const TORVFieldDef* f = defs.GetFieldDef(i);
        for (std::int32_t k = 0; k < f->FDiskDataSize; ++k)
          from[static_cast<std::size_t>((toDisk ? f->FDiskOffset : f->FMemoryOffset) + k)] =
              (toDisk ? f->FMemoryOffset : f->FDiskOffset) + k;
      }
      return from;
    };
    for (const bool toDisk : {true, false}) {
      std::vector<std::uint8_t> source(static_cast<std::size_t>(toDisk ? memorySize : diskSize));
      for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 1);
      std::vector<std::uint8_t> target(static_cast<std::size_t>(toDisk ? diskSize : memorySize), 0xAA);
      if (toDisk)
        rm.MemoryToDisk(source.data(), target.data());
      else
        rm.DiskToMemory(source.data(), target.data());
      const std::vector<std::int32_t> from = expected(toDisk);
      for (std::size_t i = 0; i < target.size(); ++i)
        ASSERT_EQ(target[i], from[i] < 0 ? 0 : source[static_cast<std::size_t>(from[i])])
            << (toDisk ? "to disk" : "to memory") << ", byte " << i;
    }
  }
  pm.CloseDatabase();
}

}  // namespace
