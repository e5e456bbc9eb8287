// The memory engine: the record array's slot rules, record operations
// against a model, BLOB blocks through edits, cancels and deletes, and
// B-tree indexes on the table's memory pages, also across a rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db/core/ORVErrorCodes.h"
#include "db/storage/ORVBTree.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVMemEngine.h"
#include "db/storage/tests/MemEngineTestSupport.h"

using namespace memtest;
using enginetest::CodeOf;

namespace {

// A record manager of 4-byte records holding their own value.
struct Records {
  TORVMemoryRecordManager manager{4, 3};
  TORVPageItemID Add(std::int32_t value) {
    TORVPageItemID id{0, 0};
    EXPECT_TRUE(manager.AddRecord(0, reinterpret_cast<const std::uint8_t*>(&value), id));
    return id;
  }
  bool Delete(std::int32_t slot) { return manager.DeleteRecord(0, {slot, 0}); }
};

TEST(MemoryRecordManager, SlotsAndRecordNumbers) {
  {
    // Three records, the second deleted: record number 2 is slot 2.
    Records r;
    for (int i = 0; i < 3; ++i) r.Add(i);
    ASSERT_TRUE(r.Delete(1));
    EXPECT_EQ(r.manager.FindRecord(1), 2);
    EXPECT_EQ(r.manager.GetTablePositionByRecordID(2), 2);
    EXPECT_FALSE(r.Delete(1)) << "a deleted slot stays deleted";
  }
  {
    // Slots 0..9, slot 8 deleted: record number 9 is slot 9; the count
    // names no live record.
    Records r;
    for (int i = 0; i < 10; ++i) r.Add(i);
    EXPECT_EQ(r.manager.FindRecord(9), 9);
    EXPECT_EQ(r.manager.GetApproximateRecNo(0, {5, 0}), 5) << "4.5 rounds to even";
    ASSERT_TRUE(r.Delete(8));
    EXPECT_EQ(r.manager.FindRecord(8), 9);
    EXPECT_FALSE(r.manager.IsLive(r.manager.FindRecord(9)));
    EXPECT_EQ(r.manager.FindRecord(10), -1);
    EXPECT_EQ(r.manager.GetTablePositionByRecordID(9), 9);
  }
  {
    // Deleting every record and adding one places it at slot 0.
    Records r;
    for (int i = 0; i < 5; ++i) r.Add(i);
    for (int i = 4; i >= 0; --i) ASSERT_TRUE(r.Delete(i));
    EXPECT_EQ(r.Add(7).PageNo, 0);
    EXPECT_EQ(r.manager.FRecordCount, 1);
  }
}

TEST(MemoryRecordManager, NewRecordsGoAfterTheLastLiveSlot) {
  Records r;
  for (int i = 0; i < 6; ++i) r.Add(i);
  ASSERT_TRUE(r.Delete(2));
  ASSERT_TRUE(r.Delete(5));
  EXPECT_EQ(r.manager.LastRecordID(), 4);
  EXPECT_EQ(r.Add(9).PageNo, 5) << "slot 2 is not reused before the table is emptied";
}

TEST(MemoryRecordManager, UpdateOfADeletedSlotAnswersFalse) {
  Records r;
  for (int i = 0; i < 3; ++i) r.Add(i);
  ASSERT_TRUE(r.Delete(1));
  std::int32_t value = 42;
  EXPECT_FALSE(r.manager.UpdateRecord(0, reinterpret_cast<std::uint8_t*>(&value), {1, 0}));
  EXPECT_FALSE(r.manager.UpdateRecord(0, reinterpret_cast<std::uint8_t*>(&value), {7, 0}));
  EXPECT_TRUE(r.manager.UpdateRecord(0, reinterpret_cast<std::uint8_t*>(&value), {2, 0}));
}

TEST(MemoryRecordManager, ApproximateRecordNumberStaysWithinTheCount) {
  Records r;
  for (int i = 0; i < 100; ++i) r.Add(i);
  for (int i = 1; i < 99; ++i) ASSERT_TRUE(r.Delete(i)) << i;
  // Two records left at slots 0 and 99.
  EXPECT_EQ(r.manager.GetApproximateRecNo(0, {99, 0}), 2);
  EXPECT_EQ(r.manager.GetApproximateRecNo(0, {0, 0}), 1);
  EXPECT_EQ(r.manager.GetApproximateRecNo(0, {100, 0}), -1);
  EXPECT_EQ(CodeOf([] { TORVMemoryRecordManager bad(0, 10); }), ORVErInvalidRecordSizeInTORVMemoryRecordManager);
}

TEST(MemoryRecordManager, NavigationSkipsDeletedSlotsAndStartsFromAGoneOne) {
  Records r;
  for (int i = 0; i < 6; ++i) r.Add(i);
  for (int slot : {0, 2, 3, 5}) ASSERT_TRUE(r.Delete(slot));
  std::int32_t value = -1;
  TORVNavigationInfo nav;
  nav.RecordBuffer = reinterpret_cast<std::uint8_t*>(&value);
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  r.manager.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(value, 1);
  nav.RecordID = {2, 0};  // a deleted slot: the walk goes on from it
  r.manager.GetRecordBuffer(0, nav);
  EXPECT_EQ(value, 4);
  r.manager.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  nav.GetRecordMode = grmPrior;
  nav.RecordID = {5, 0};
  r.manager.GetRecordBuffer(0, nav);
  EXPECT_EQ(value, 4);
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = {3, 0};
  r.manager.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError);
}

// --- Tables ------------------------------------------------------------------------------------

class MemoryTableTest : public ::testing::Test {
 protected:
  TORVMemoryDatabaseData database;
};

TEST_F(MemoryTableTest, DatabaseNamesItselfAndGivesSessionIDZero) {
  Table t(database, false);
  EXPECT_EQ(database.FDatabaseName, "MEMORY");
  EXPECT_EQ(t.session.FSessionID, 0);
  t.Create();
  EXPECT_TRUE(t.Insert({1, "one", std::nullopt}));
  EXPECT_EQ(t.Rows().size(), 1u);
  const std::int32_t first = database.GetNewObjectId();
  EXPECT_EQ(database.GetNewObjectId(), first + 1);
}

TEST_F(MemoryTableTest, CreateWithoutFieldsIsRefused) {
  Table t(database, false);
  TORVFieldDefs fields;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;
  EXPECT_EQ(CodeOf([&] { t.cursor.CreateTable(fields, indexes, constraints); }),
            ORVErCreatingTableInMemoryTableDataCreateTable);
}

// Random inserts, updates and deletes against a model of slots; the
// visible rows, record numbers and the index order must match it, and the
// index must pass its check, also after a rolled-back transaction.
TEST_F(MemoryTableTest, RandomOperationsMatchAModel) {
  Table t(database, true);
  t.Create();
  std::mt19937 random(1234);
  std::vector<std::optional<Row>> model;
  auto check = [&] {
    std::vector<std::pair<TORVPageItemID, Row>> expected;
    for (std::size_t slot = 0; slot < model.size(); ++slot)
      if (model[slot]) expected.emplace_back(TORVPageItemID{static_cast<std::int32_t>(slot), 0}, *model[slot]);
    auto rows = t.Rows();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].first.PageNo, expected[k].first.PageNo);
      EXPECT_EQ(rows[k].second, expected[k].second);
      t.cursor.CurrentRecordID = rows[k].first;
      EXPECT_EQ(t.Data().InternalGetRecNo(t.cursor), static_cast<std::int64_t>(k) + 1);
    }
    std::vector<std::optional<std::int32_t>> keys;
    for (auto& [id, row] : expected) keys.push_back(row.i);
    std::stable_sort(keys.begin(), keys.end());
    EXPECT_EQ(t.IndexOrder(), keys);
    t.CheckIndex();
  };
  auto liveSlot = [&]() -> std::int32_t {
    std::vector<std::int32_t> live;
    for (std::size_t slot = 0; slot < model.size(); ++slot)
      if (model[slot]) live.push_back(static_cast<std::int32_t>(slot));
    return live.empty() ? -1 : live[random() % live.size()];
  };
  auto randomRow = [&] {
    Row row{static_cast<std::int32_t>(random() % 50), "s" + std::to_string(random() % 1000), std::nullopt};
    if (random() % 3 == 0) row.b = std::string(random() % 3000, static_cast<char>('a' + random() % 26));
    return row;
  };
  for (int step = 0; step < 1500; ++step) {
    if (step == 200) t.session.StartTransaction();
    if (step == 1200) database.Rollback(t.session.FSessionID), t.session.FInTransaction = false;
    const int op = static_cast<int>(random() % 10);
    if (op < 5 || model.empty()) {
      Row row = randomRow();
      ASSERT_TRUE(t.Insert(row));
      std::int32_t lastLive = -1;
      for (std::size_t slot = 0; slot < model.size(); ++slot)
        if (model[slot]) lastLive = static_cast<std::int32_t>(slot);
      model.resize(static_cast<std::size_t>(lastLive) + 1);
      model.push_back(row);
    } else if (const std::int32_t slot = liveSlot(); slot >= 0 && op < 8) {
      Row row = randomRow();
      ASSERT_TRUE(t.Update({slot, 0}, row));
      model[static_cast<std::size_t>(slot)] = row;
    } else if (slot >= 0) {
      ASSERT_TRUE(t.Delete({slot, 0}));
      model[static_cast<std::size_t>(slot)].reset();
    }
    if (step % 100 == 99) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }
  check();
  // Every stored block belongs to a live record with a BLOB.
  std::size_t blobs = 0;
  for (auto& row : model) blobs += row && row->b && !row->b->empty() ? 1 : 0;
  EXPECT_EQ(static_cast<TORVMemoryTableData&>(t.Data()).BlobBlockCount(), blobs);
}

TEST_F(MemoryTableTest, UpdateAndDeleteOfADeletedRecordAnswerFalse) {
  Table t(database, true);
  t.Create();
  ASSERT_TRUE(t.Insert({1, "a", std::nullopt}));
  ASSERT_TRUE(t.Insert({2, "b", std::nullopt}));
  ASSERT_TRUE(t.Delete({0, 0}));
  EXPECT_FALSE(t.Update({0, 0}, {5, "x", std::nullopt}));
  EXPECT_FALSE(t.Delete({0, 0}));
  EXPECT_EQ(t.IndexOrder(), (std::vector<std::optional<std::int32_t>>{2}));
  t.CheckIndex();
}

TEST_F(MemoryTableTest, DeleteMovesToTheNeighbour) {
  Table t(database, false);
  t.Create();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Insert({i, "", std::nullopt}));
  ASSERT_TRUE(t.Delete({1, 0}));
  EXPECT_EQ(t.cursor.CurrentRecordID.PageNo, 2);
  ASSERT_TRUE(t.Delete({2, 0}));
  EXPECT_EQ(t.cursor.CurrentRecordID.PageNo, 0) << "the last record's neighbour is the prior one";
  ASSERT_TRUE(t.Delete({0, 0}));
  EXPECT_TRUE(t.cursor.FirstPosition);
}

TEST_F(MemoryTableTest, BlobBlocksFollowTheStoredRecord) {
  Table t(database, false);
  t.Create();
  auto& table = static_cast<TORVMemoryTableData&>(t.Data());
  const std::string first(5000, 'x'), second = "second value";
  ASSERT_TRUE(t.Insert({1, "a", first}));
  ASSERT_TRUE(t.Insert({2, "b", std::nullopt}));
  EXPECT_EQ(table.BlobBlockCount(), 1u);

  // An edit that sets a new value and is cancelled: the stored record
  // keeps its value, and the new block goes.
  t.cursor.CurrentRecordID = {0, 0};
  ASSERT_EQ(t.cursor.GetRecordBuffer(grmCurrent), grrOK);
  t.cursor.InternalEdit();
  TORVStream* blob = t.cursor.InternalCreateBlobStream(false, true, true, bomWrite, 2);
  blob->Write(second.data(), static_cast<std::int64_t>(second.size()));
  t.cursor.InternalCloseBLOB(2);
  EXPECT_EQ(table.BlobBlockCount(), 2u);
  t.cursor.InternalCancel(false);
  EXPECT_EQ(table.BlobBlockCount(), 1u);
  EXPECT_EQ(t.Rows()[0].second.b, first);

  // A cursor that drops a cancelled edit without telling the table: its
  // next store frees the leftover, and so does closing the table.
  auto setBlob = [&](const std::string& value) {
    t.cursor.CurrentRecordID = {0, 0};
    ASSERT_EQ(t.cursor.GetRecordBuffer(grmCurrent), grrOK);
    t.cursor.InternalEdit();
    TORVStream* stream = t.cursor.InternalCreateBlobStream(false, true, true, bomWrite, 2);
    stream->Write(value.data(), static_cast<std::int64_t>(value.size()));
    t.cursor.InternalCloseBLOB(2);
  };
  setBlob("dropped");
  t.cursor.InternalFirst();
  ASSERT_EQ(t.cursor.GetRecordBuffer(grmNext), grrOK);  // the buffer names the stored block again
  EXPECT_EQ(table.BlobBlockCount(), 2u);
  setBlob("dropped too");
  EXPECT_EQ(table.BlobBlockCount(), 2u) << "the first leftover went";
  t.cursor.CloseTable();
  EXPECT_EQ(table.BlobBlockCount(), 1u);
  t.Open();
  EXPECT_EQ(t.Rows()[0].second.b, first);

  // A stored update frees the old block.
  ASSERT_TRUE(t.Update({0, 0}, {1, "a", second}));
  EXPECT_EQ(table.BlobBlockCount(), 1u);
  EXPECT_EQ(t.Rows()[0].second.b, second);

  // A record copied with its BLOB gets a block of its own: deleting the
  // original leaves the copy's value.
  t.cursor.CurrentRecordID = {0, 0};
  ASSERT_EQ(t.cursor.GetRecordBuffer(grmCurrent), grrOK);
  t.cursor.InternalPost(true);
  ASSERT_EQ(t.cursor.FErrorCode, 0);
  EXPECT_EQ(table.BlobBlockCount(), 2u);
  ASSERT_TRUE(t.Delete({0, 0}));
  EXPECT_EQ(table.BlobBlockCount(), 1u);
  EXPECT_EQ(t.Rows().back().second.b, second);

  // An empty value makes the field null and frees the block once stored.
  ASSERT_TRUE(t.Update({2, 0}, {1, "a", std::nullopt}));
  EXPECT_EQ(table.BlobBlockCount(), 0u);
  EXPECT_EQ(t.Rows().back().second.b, std::nullopt);

  ASSERT_TRUE(t.Update({2, 0}, {1, "a", first}));
  t.Empty();
  EXPECT_EQ(table.BlobBlockCount(), 0u);
  EXPECT_TRUE(t.Rows().empty());
}

TEST_F(MemoryTableTest, DirectBlobDataRoundTripsWithoutRecompression) {
  Table t(database, false);
  t.Create();
  const std::string value(20000, 'q');
  ASSERT_TRUE(t.Insert({1, "a", value}));
  TORVPartialTemporaryBLOBDescriptor descriptor;
  std::uint8_t* data = t.FirstDirectBlob(descriptor);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(descriptor.UncompressedSize, 20000);
  EXPECT_LT(descriptor.CompressedSize, 20000) << "zlib shrinks a run";

  t.cursor.InternalInitRecord(t.cursor.FCurrentRecordBuffer, true);
  t.Data().SetDirectBlobData(t.cursor, 2, data, reinterpret_cast<std::uint8_t*>(&descriptor),
                             t.cursor.FCurrentRecordBuffer);
  t.Data().FreeDirectBlobData(t.cursor, 2, data, nullptr, nullptr);
  EXPECT_EQ(data, nullptr);
  t.cursor.InternalPost(true);
  ASSERT_EQ(t.cursor.FErrorCode, 0);
  EXPECT_EQ(t.Rows().back().second.b, value);
}

TEST_F(MemoryTableTest, ARecordNumberIsItsPlaceAmongLiveRecords) {
  Table t(database, false);
  t.Create();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.Insert({i, "", std::nullopt}));
  ASSERT_TRUE(t.Delete({1, 0}));
  t.Data().InternalSetRecNo(t.cursor, 2);
  EXPECT_EQ(t.cursor.CurrentRecordID.PageNo, 2);
  t.cursor.SetRecNo(4);
  EXPECT_EQ(t.cursor.CurrentRecordID.PageNo, 4);
  EXPECT_EQ(t.cursor.GetRecordCount(), 4);
}

TEST_F(MemoryTableTest, DeletingTheTableFreesIt) {
  Table t(database, true);
  t.Create();
  ASSERT_TRUE(t.Insert({1, "a", "blob"}));
  EXPECT_EQ(database.FTableDataList.size(), 1u);
  t.cursor.DeleteTable();
  EXPECT_TRUE(database.FTableDataList.empty());
}

// A tree on memory pages, grown with splits by a session whose changes are
// then cancelled: the pages it added stay with the tree, which still
// passes its check and holds every entry.
TEST(MemoryPageManagerCancel, KeepsPagesLinkedIntoATree) {
  TORVMemoryPageManager pages;
  TORVPageKeyRef keys;
  const std::int32_t root = TORVBTree::CreateRoot(-2, &pages, &keys);
  pages.ApplyChanges(-2);
  TORVBTree tree(&pages, &keys, root);
  const std::int32_t count = 5000;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t key = (i * 7919) % count;
    const std::uint16_t reference = static_cast<std::uint16_t>(i);
    tree.InsertLeafEntry(5, reinterpret_cast<const std::uint8_t*>(&key),
                         reinterpret_cast<const std::uint8_t*>(&reference));
  }
  const std::int32_t used = pages.GetPageCount();
  ASSERT_GT(used, 5);
  pages.CancelChanges(5);
  EXPECT_EQ(pages.GetPageCount(), used);
  tree.CheckIntegrity(5);
  EXPECT_EQ(tree.CountEntries(5), count);
  tree.FreeAllPages(5, false);
  pages.ApplyChanges(5);
  EXPECT_EQ(pages.GetPageCount(), 0);
}

}  // namespace

namespace {

// A whole bitmap of an unrestricted cursor: all bits at once while no
// record was deleted, else only the live slots.
TEST_F(MemoryTableTest, WholeBitmapShowsExactlyTheLiveRecords) {
  Table t(database, false);
  t.Create();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(t.Insert({i, "", std::nullopt}));
  auto fill = [&] {
    TORVRecordBitmap bitmap(&t.Data());
    t.Data().InitRecordBitmap(bitmap, -1);
    bitmap.SetSize(t.Data().GetBitmapRecordCount(0));
    TORVPageItemID found{0, 0};
    EXPECT_FALSE(t.Data().FindRecord(t.cursor, nullptr, true, &bitmap, found, true, true, nullptr));
    std::vector<std::int32_t> visible;
    for (std::int32_t slot = 0; slot < bitmap.GetSize(); ++slot)
      if (bitmap.IsRecordVisible(TORVPageItemID{slot, 0})) visible.push_back(slot);
    return visible;
  };
  EXPECT_TRUE(t.Data().AllBitmapRecordsLive());
  EXPECT_EQ(fill().size(), 20u);
  ASSERT_TRUE(t.Delete({3, 0}));
  ASSERT_TRUE(t.Delete({19, 0}));
  EXPECT_FALSE(t.Data().AllBitmapRecordsLive());
  const auto visible = fill();
  EXPECT_EQ(visible.size(), 18u);
  EXPECT_EQ(std::count(visible.begin(), visible.end(), 3), 0);
  EXPECT_EQ(visible.back(), 18);
}

}  // namespace

namespace {

// An index added over stored records is complete and checked at once; a
// dropped one gives its pages back.
TEST_F(MemoryTableTest, IndexAddedAndDroppedOverStoredRecords) {
  Table t(database, false);
  t.Create();
  std::vector<std::optional<std::int32_t>> keys;
  for (int i = 0; i < 2000; ++i) {
    const std::int32_t key = (i * 37) % 101;
    ASSERT_TRUE(t.Insert({key, "", std::nullopt}));
    keys.push_back(key);
  }
  TORVIndexDef def;
  def.FName = "BYI";
  def.SetColumnCount(1);
  def.GetIndexColumn(0)->FFieldName = "I";
  t.cursor.AddIndex(def);
  auto& pages = static_cast<TORVMemoryTableData&>(t.Data()).PageManager();
  EXPECT_GT(pages.GetPageCount(), 1);
  EXPECT_EQ(pages.FindSession(0) ? pages.FindSession(0)->DirtyPages.Count() : 0, 0) << "applied at once";
  std::stable_sort(keys.begin(), keys.end());
  EXPECT_EQ(t.IndexOrder(), keys);
  t.CheckIndex();
  t.cursor.DeleteIndex("BYI");
  EXPECT_EQ(pages.GetPageCount(), 0);
}

}  // namespace
