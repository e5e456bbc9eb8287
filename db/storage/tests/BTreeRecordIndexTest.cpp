// The B-tree record index over the test engine's records, on memory pages,
// against a sorted model of (key, record ID).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db/core/ORVErrorCodes.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVBaseEngineConditions.h"
#include "db/storage/ORVMemPageManager.h"
#include "db/storage/tests/EngineTestSupport.h"

using namespace enginetest;

namespace {

// Table "T": K integer, S varchar(60); index BYKS on (K, S) with S cut at
// 20 bytes, unique index U on V.
class RecordIndexTest : public ::testing::Test {
 protected:
  // Builds the table through the cursor, as a program would, then looks up the object IDs of both
  // indexes by their position in the definitions: 0 is BYKS, 1 is U. The tests use these IDs to
  // reach the index objects directly.
  void SetUp() override {
    RegisterIndex();
    TORVFieldDefs fields;
    TORVFieldDef* k = fields.AddCreated();
    k->FName = "K";
    k->SetFieldDefDataType(aftInteger, 0);
    TORVFieldDef* s = fields.AddCreated();
    s->FName = "S";
    s->SetFieldDefDataType(aftString, 60);
    TORVFieldDef* v = fields.AddCreated();
    v->FName = "V";
    v->SetFieldDefDataType(aftInteger, 0);
    TORVIndexDefs indexes;
    TORVIndexDef* byKS = indexes.AddCreated();
    byKS->FName = "BYKS";
    byKS->SetColumnCount(2);
    byKS->GetIndexColumn(0)->FFieldName = "K";
    byKS->GetIndexColumn(1)->FFieldName = "S";
    byKS->GetIndexColumn(1)->FMaxIndexedSize = 20;
    TORVIndexDef* u = indexes.AddCreated();
    u->FName = "U";
    u->FUnique = true;
    u->SetColumnCount(1);
    u->GetIndexColumn(0)->FFieldName = "V";
    TORVConstraintDefs constraints;
    database.ConnectSession(session);
    table = database.FindOrCreateTableData(cursor);
    // Has to be in place before CreateTable, because creating the table also creates its indexes,
    // and their pages come from this manager.
    table->FPageManager = &pages;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTableByFieldDefs(fields, indexes, constraints);
    sid = table->SessionIDOf(&cursor);
    byKSID = table->FIndexManager->FIndexDefs->GetDef(0)->FObjectID;
    uID = table->FIndexManager->FIndexDefs->GetDef(1)->FObjectID;
  }

  // SetUp calls this before any table exists, so a derived fixture can put in its own index class
  // and have both indexes made from it.
  virtual void RegisterIndex() { RegisterBTreeRecordIndex(); }

  // The cast is unchecked: id must name an index made by the registered B-tree factory, such as
  // byKSID or uID.
  TORVBTreeRecordIndex& Index(std::int32_t id) {
    return static_cast<TORVBTreeRecordIndex&>(*table->FIndexManager->OpenIndex(id));
  }

  void SetString(std::uint8_t* buffer, const std::string& value) {
    const TORVFieldDef* f = cursor.FFieldDefs->GetFieldDef(1);
    // Clears the whole field first, so that a shorter value leaves no bytes of a longer one behind
    // it. The value must fit in FMemoryDataSize, which is not checked here.
    std::memset(buffer + f->FMemoryOffset, 0, f->FMemoryDataSize);
    std::memcpy(buffer + f->FMemoryOffset, value.data(), value.size());
    SetNullFlag(false, 1, buffer);
  }

  struct Row {
    std::int32_t k;
    std::string s;
    std::int64_t slot;
    // Equal keys are ordered by slot, since the index orders them by record ID. S is compared in
    // full, although the index stores only its first 20 bytes.
    bool operator<(const Row& o) const { return std::tie(k, s, slot) < std::tie(o.k, o.s, o.slot); }
  };

  // Posts one row through the cursor and notes the slot it got. v must be new on each call because
  // U is unique. A failed ASSERT leaves only this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Insert(std::int32_t k, const std::string& s, std::int32_t v) {
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    SetIntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer, k);
    SetString(cursor.FCurrentRecordBuffer, s);
    SetIntField(*cursor.FFieldDefs, 2, cursor.FCurrentRecordBuffer, v);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.FErrorCode, 0);
    model.push_back({k, s, IDToSlot(cursor.CurrentRecordID)});
  }

  // A search key has the layout of a whole record, so the buffer gets the full record size. V is
  // left as InternalInitRecord sets it; a test that searches U must fill it in.
  std::vector<std::uint8_t> KeyBuffer(std::int32_t k, const std::string& s) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(cursor.FRecordBufferSize), 0);
    cursor.InternalInitRecord(buffer.data(), true);
    SetIntField(*cursor.FFieldDefs, 0, buffer.data(), k);
    SetString(buffer.data(), s);
    return buffer;
  }

  std::vector<std::int64_t> Scan(TORVScanSearchCondition* start, TORVScanSearchCondition* end, bool forward) {
    TORVBTreeRecordIndex& index = Index(byKSID);
    TORVBTreeSearchInfo* info = index.CreateSearchInfo();
    std::vector<std::int64_t> slots;
    TORVPageItemID id{0, 0};
    bool restart = true;
    // Only the first call restarts the search; later calls get back the same id and info, from
    // which the search goes on to the next entry.
    while (index.FindRecord(sid, restart, forward, start, end, nullptr, id, info)) {
      slots.push_back(IDToSlot(id));
      restart = false;
    }
    index.FreeSearchInfo(info);
    if (forward) {
      // The walk a leaf at a time finds the same entries in the same order.
      std::vector<std::int64_t> visited;
      std::vector<std::size_t> batches;
      EXPECT_TRUE(index.VisitRangeRecordIDs(sid, start, end, [&](TORVRecordIDBatch ids) {
        EXPECT_FALSE(ids.empty());
        for (const TORVPageItemID& at : ids) visited.push_back(IDToSlot(at));
        batches.push_back(ids.size());
        return true;
      }));
      EXPECT_EQ(visited, slots);
      // A visit that says stop ends the walk after its batch.
      if (!batches.empty()) {
        std::vector<std::int64_t> firstBatch;
        // The callback returns false at once, yet the visit itself must still return true. If it
        // were called again after that, firstBatch would grow longer than batches[0] and the
        // comparison below would fail.
        EXPECT_TRUE(index.VisitRangeRecordIDs(sid, start, end, [&](TORVRecordIDBatch ids) {
          for (const TORVPageItemID& at : ids) firstBatch.push_back(IDToSlot(at));
          return false;
        }));
        EXPECT_EQ(firstBatch, std::vector<std::int64_t>(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(batches[0])));
      }
    }
    return slots;
  }

  // The cursor is constructed from database and session, so both must be declared before it.
  TestServices services;
  TestDatabaseData database;
  TestSession session;
  TestCursor cursor{database, session, "T"};
  TORVMemoryPageManager pages{100000};
  TORVTableData* table = nullptr;
  std::int32_t byKSID = -1, uID = -1, sid = 0;
  std::vector<Row> model;
};

// Run with the index kept by the inserts, and with the same index added to
// the filled table afterwards (built from sorted runs).
class RecordIndexOrderTest : public RecordIndexTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Every stored (key, reference) of the index's leaves in key order.
  std::vector<std::vector<std::uint8_t>> LeafEntries(std::int32_t indexID) {
    TORVBTree tree = Index(indexID).Tree(20123);
    const std::size_t keySize = static_cast<std::size_t>(Index(indexID).KeyRef().FShortKeySize);
    std::vector<std::vector<std::uint8_t>> entries;
    TORVKeyPath p;
    // The loop below reads an entry before it moves on, so an empty tree has to leave here.
    if (!tree.GetFirstPosition(sid, p)) return entries;
    do {
      // The key takes the first keySize bytes and the reference the 6 bytes after it, so comparing
      // two such vectors compares both parts at once.
      std::vector<std::uint8_t> e(keySize + 6);
      tree.GetEntry(sid, p, e.data(), e.data() + keySize);
      entries.push_back(std::move(e));
    } while (tree.GetNextPosition(sid, p));
    return entries;
  }
};

// Checks one filled index from every side against the sorted model: its order, record numbers,
// range scans, DISTINCT, the closest record and the estimate. Each part relies on byKSID naming
// the index under test and on the model staying sorted.
TEST_P(RecordIndexOrderTest, OrderNumbersAndRangeScansAgreeWithTheModel) {
  // All strings share their first 30 characters, so the 20 bytes stored for S are the same in
  // every entry. Rows with equal K can only come out in the right order if the index looks beyond
  // the stored key.
  const std::string prefix(30, 'q');
  std::mt19937 rng(3);
  // 40 values of K and 7 of S make 280 keys for 1200 rows, so many rows have equal keys and only
  // the record ID separates them. The two rng() calls may run in either order, which does no harm
  // because the model stores the values that were really inserted.
  for (int i = 0; i < 1200; ++i)
    ASSERT_NO_FATAL_FAILURE(Insert(static_cast<std::int32_t>(rng() % 40), prefix + std::to_string(rng() % 7), i));
  // The new index has the same columns and the same cut as BYKS, so its leaves must hold identical
  // entries, in fewer pages. From then on byKSID names the new index, and the rest of the test
  // runs on the tree built in bulk.
  if (GetParam()) {
    TORVIndexDef def;
    def.FName = "BULK";
    def.SetColumnCount(2);
    def.GetIndexColumn(0)->FFieldName = "K";
    def.GetIndexColumn(1)->FFieldName = "S";
    def.GetIndexColumn(1)->FMaxIndexedSize = 20;
    cursor.AddIndex(def);
    ASSERT_TRUE(LeafEntries(def.FObjectID) == LeafEntries(byKSID));
    EXPECT_LT(Index(def.FObjectID).Tree(20123).CheckIntegrity(sid).PageCount,
              Index(byKSID).Tree(20123).CheckIntegrity(sid).PageCount);
    byKSID = def.FObjectID;
  }
  // Once sorted, model[i] is the row that must have record number i + 1 in the index.
  std::sort(model.begin(), model.end());
  TORVBTreeRecordIndex& index = Index(byKSID);
  // With a single level there would be no step from leaf to leaf, and the walks below would not
  // test one.
  EXPECT_GE(index.Tree(20123).CheckIntegrity(sid).Depth, 2);

  // Index order, and record numbers both ways.
  TORVKeyPath p;
  TORVBTree tree = index.Tree(20123);
  std::vector<std::int64_t> order;
  ASSERT_TRUE(tree.GetFirstPosition(sid, p));
  do {
    TORVPageItemID id{0, 0};
    index.GetRecordIDByIndexPosition(sid, p, id);
    order.push_back(IDToSlot(id));
  } while (tree.GetNextPosition(sid, p));
  ASSERT_EQ(order.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(order[i], model[i].slot) << i;
    // Record numbers start at 1, so i = 97 asks for number 98. Checking every 97th of the 1200
    // rows gives 13 samples, from i = 0 to i = 1164.
    if (i % 97 == 0) {
      EXPECT_EQ(IDToSlot(index.GetRecordIDByRecNo(sid, static_cast<std::int64_t>(i) + 1)), model[i].slot);
      const auto& record = *static_cast<TestTableData*>(table)->Records().Slots[model[i].slot];
      EXPECT_EQ(index.GetRecNoByRecordID(sid, SlotToID(model[i].slot), record.data()), static_cast<std::int64_t>(i) + 1);
    }
  }
  // The number one past the last record must raise this error rather than return some record.
  try {
    index.GetRecordIDByRecNo(sid, static_cast<std::int64_t>(model.size()) + 1);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErCannotSetRecNoGreaterRecordCountInGetRecordIDByRecNo);
  }

  // K >= 10 up to K <= 20 forward; K = 5 backward; strict bounds over the
  // cut string column with a shared 30-character prefix.
  auto keyK = [&](std::int32_t k) { return KeyBuffer(k, ""); };
  std::vector<std::uint8_t> b10 = keyK(10), b20 = keyK(20), b5 = keyK(5);
  // KeyFieldCount 1 limits each comparison to K, so the empty S in the key buffers plays no part.
  TORVScanSearchCondition ge10(true), le20(true), eq5(true);
  ge10.Condition = scGreaterEqual, ge10.KeyRecordBuffer = b10.data(), ge10.KeyFieldCount = 1;
  le20.Condition = scLowerEqual, le20.KeyRecordBuffer = b20.data(), le20.KeyFieldCount = 1;
  eq5.Condition = scEqual, eq5.KeyRecordBuffer = b5.data(), eq5.KeyFieldCount = 1;
  std::vector<std::int64_t> want;
  for (const Row& r : model)
    if (r.k >= 10 && r.k <= 20) want.push_back(r.slot);
  EXPECT_EQ(Scan(&ge10, &le20, true), want);
  want.clear();
  // The model is read from its end because a backward scan also returns rows with equal keys in
  // falling record ID order. The equality has no end condition beside it and must bound the scan
  // on both sides by itself.
  for (auto it = model.rbegin(); it != model.rend(); ++it)
    if (it->k == 5) want.push_back(it->slot);
  EXPECT_EQ(Scan(&eq5, nullptr, false), want);
  // Each key forward, from one entry to runs across leaves; nothing past
  // the largest key.
  for (std::int32_t k = 0; k <= 40; ++k) {
    std::vector<std::uint8_t> bk = keyK(k);
    TORVScanSearchCondition eq(true);
    eq.Condition = scEqual, eq.KeyRecordBuffer = bk.data(), eq.KeyFieldCount = 1;
    want.clear();
    // K runs from 0 to 39, so for k = 40 the expected list stays empty.
    for (const Row& r : model)
      if (r.k == k) want.push_back(r.slot);
    EXPECT_EQ(Scan(&eq, nullptr, true), want) << k;
  }

  // The stored strings end in 0 to 6. Tail 3 can equal stored rows, which must then appear in
  // neither result; 30 falls between 3 and 4; the empty tail sorts before every row with K = 7.
  // All three look the same in the 20 stored bytes.
  for (const std::string tail : {"3", "30", ""}) {
    std::vector<std::uint8_t> b = KeyBuffer(7, prefix + tail);
    TORVScanSearchCondition gt(true), lt(true);
    gt.Condition = scGreater, gt.KeyRecordBuffer = b.data(), gt.KeyFieldCount = 2;
    lt.Condition = scLower, lt.KeyRecordBuffer = b.data(), lt.KeyFieldCount = 2;
    std::vector<std::int64_t> greater, lower;
    for (const Row& r : model) {
      if (std::tie(r.k, r.s) > std::make_tuple(7, prefix + tail)) greater.push_back(r.slot);
      if (std::tie(r.k, r.s) < std::make_tuple(7, prefix + tail)) lower.push_back(r.slot);
    }
    EXPECT_EQ(Scan(&gt, nullptr, true), greater) << tail;
    // For a backward scan the start condition is the upper bound, so the rows below the key are
    // expected from the nearest one down to the first.
    std::reverse(lower.begin(), lower.end());
    EXPECT_EQ(Scan(&lt, nullptr, false), lower) << tail;
  }

  // DISTINCT on K keeps the first record of each K in index order.
  TORVRecordBitmap bitmap(table);
  // Every entry is shown first, so that whatever is missing afterwards was hidden by the DISTINCT
  // step alone.
  table->InitRecordBitmap(bitmap, byKSID);
  ASSERT_TRUE(tree.GetFirstPosition(sid, p));
  do bitmap.ShowRecord(byKSID, p);
  while (tree.GetNextPosition(sid, p));
  index.ApplyDistinctToRecordBitmap(sid, bitmap, 1);
  std::vector<std::int64_t> firsts, kept;
  for (std::size_t i = 0; i < model.size(); ++i)
    if (i == 0 || model[i].k != model[i - 1].k) firsts.push_back(model[i].slot);
  ASSERT_TRUE(tree.GetFirstPosition(sid, p));
  do {
    // In a do loop, continue jumps to the condition, so the walk still moves on to the next
    // position.
    if (!bitmap.IsRecordVisible(byKSID, p)) continue;
    TORVPageItemID id{0, 0};
    index.GetRecordIDByIndexPosition(sid, p, id);
    kept.push_back(IDToSlot(id));
  } while (tree.GetNextPosition(sid, p));
  EXPECT_EQ(kept, firsts);
  // DISTINCT compared one field only. The index's key must be back at two fields afterwards, or
  // later searches would treat all rows with the same K as equal.
  EXPECT_EQ(index.KeyRef().FCompareFieldCount, 2);

  // The closest record to a key that is not stored, both ways.
  for (bool forward : {true, false}) {
    std::vector<std::uint8_t> gone = KeyBuffer(7, prefix + "35");
    std::vector<std::uint8_t> read(gone.size());
    TORVNavigationInfo nav;
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    nav.IndexID = byKSID;
    nav.RecordBuffer = gone.data();
    index.GetClosestRecordBuffer(sid, nav, 0, nullptr);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    // No row has the tail 35, which sorts after 3 and before 4. upper_bound therefore gives the
    // first row above the key, wanted when going forward, and the row before it is the closest one
    // when going backward.
    const Row probe{7, prefix + "35", forward ? -1 : INT64_MAX};
    auto it = std::upper_bound(model.begin(), model.end(), probe);
    const std::int64_t want = forward ? it->slot : std::prev(it)->slot;
    EXPECT_EQ(IDToSlot(nav.RecordID), want);
  }

  // The estimate stays within the table and restores the compare count.
  const std::int64_t n = index.GetApproxRangeRecordCount(sid, static_cast<std::int64_t>(model.size()), &ge10, &le20);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, static_cast<std::int64_t>(model.size()));
  EXPECT_EQ(index.KeyRef().FCompareFieldCount, 2);
  std::vector<std::uint8_t> b99 = keyK(99);
  TORVScanSearchCondition ge99(true);
  ge99.Condition = scGreaterEqual, ge99.KeyRecordBuffer = b99.data(), ge99.KeyFieldCount = 1;
  // No K is both at least 99 and at most 20, so the estimate must be exactly 0 here, not merely
  // small. The open range from 99 starts beyond the largest key, 39, and must come back empty too.
  EXPECT_EQ(index.GetApproxRangeRecordCount(sid, static_cast<std::int64_t>(model.size()), &ge99, &le20), 0);
  EXPECT_TRUE(Scan(&ge99, &le20, true).empty());
  EXPECT_TRUE(Scan(&ge99, nullptr, true).empty());
  EXPECT_EQ(index.KeyRef().FCompareFieldCount, 2);
}

// The parameter decides whether the test adds the second index to the filled table; the name
// function makes it readable in the test's name.
INSTANTIATE_TEST_SUITE_P(Build, RecordIndexOrderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InBulk" : "ByInserts"; });

// Both rows have the same K and S and differ only in V, so BYKS has to accept the repeated key
// while U tells the rows apart. The value of K does not matter here.
TEST_F(RecordIndexTest, UniquenessAndEntryUpkeep) {
  ASSERT_NO_FATAL_FAILURE(Insert(sid, "a", 100));
  const TORVPageItemID first = cursor.CurrentRecordID;
  ASSERT_NO_FATAL_FAILURE(Insert(sid, "a", 200));
  TORVBTreeRecordIndex& unique = Index(uID);
  std::vector<std::uint8_t> probe = KeyBuffer(sid, "a");
  SetIntField(*cursor.FFieldDefs, 2, probe.data(), 100);
  EXPECT_FALSE(unique.CanInsertRecord(sid, probe.data()));
  SetIntField(*cursor.FFieldDefs, 2, probe.data(), 300);
  EXPECT_TRUE(unique.CanInsertRecord(sid, probe.data()));
  EXPECT_TRUE(Index(byKSID).CanInsertRecord(sid, probe.data()));
  std::vector<std::uint8_t> old = KeyBuffer(sid, "a");
  SetIntField(*cursor.FFieldDefs, 2, old.data(), 200);
  SetIntField(*cursor.FFieldDefs, 2, probe.data(), 200);
  // The value 200 is already stored, but by the very row being updated, so keeping it is no
  // conflict. Changing it to 100 below would collide with the first row.
  EXPECT_TRUE(unique.CanUpdateRecord(sid, old.data(), probe.data()));
  SetIntField(*cursor.FFieldDefs, 2, probe.data(), 100);
  EXPECT_FALSE(unique.CanUpdateRecord(sid, old.data(), probe.data()));
  // Deleting an entry that is not there is an error, and changes nothing.
  cursor.CurrentRecordID = {first.PageNo, static_cast<std::uint16_t>(first.PageItemNo + 50)};
  // The buffer holds V = 200, a stored key, while the cursor's record ID belongs to no row. The
  // delete must therefore look for key and reference together; matching the key alone would remove
  // the second row's entry.
  std::memcpy(cursor.FCurrentRecordBuffer, old.data(), old.size());
  try {
    unique.DeleteRecord(&cursor);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErIndexErrorInDeleteRecord);
  }
  EXPECT_EQ(unique.Tree(20123).CountEntries(sid), 2);
}

// FindRecord of the table data against a brute-force scan of the model.
class FindRecordTest : public RecordIndexTest {
 protected:
  // V falls from 1000 to 601 as rows are added, so the order of U runs against the order of
  // insertion, and BYKS gives a third order. A search that returns rows in the wrong order thus
  // cannot pass by chance.
  void SetUp() override {
    RecordIndexTest::SetUp();
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i)
      ASSERT_NO_FATAL_FAILURE(Insert(static_cast<std::int32_t>(rng() % 50), "s" + std::to_string(rng() % 9), 1000 - i));
    // The filter table is static and outlives the fixture, while the lambda reads through this
    // fixture's cursor; assigning the name again in each SetUp binds it to the current one. A null
    // V does not pass.
    TestExpression::Filters()["oddV"] = [this](const std::uint8_t* record) {
      auto v = IntField(*cursor.FFieldDefs, 2, record);
      return v && *v % 2 == 1;
    };
  }

  // The result is dereferenced without a check, which holds because Insert gives every model row a
  // V.
  std::int32_t V(std::int64_t slot) {
    return *IntField(*cursor.FFieldDefs, 2, static_cast<TestTableData*>(table)->Records().Slots[slot]->data());
  }

  // Every record the search finds, call by call.
  std::vector<std::int64_t> Walk(bool forward, TORVScanSearchCondition* key = nullptr) {
    std::vector<std::int64_t> seen;
    TORVPageItemID found{0, 0};
    bool restart = true;
    // The qualified name calls the base class's search directly, past an override in the table's
    // own class.
    while (table->TORVTableData::FindRecord(cursor, nullptr, false, nullptr, found, forward, restart, key)) {
      seen.push_back(IDToSlot(found));
      cursor.CurrentRecordID = found;
      restart = false;
      // A search that never ends is cut off one record beyond the table's size, so the test fails
      // on the comparison instead of hanging.
      if (seen.size() > model.size()) break;
    }
    return seen;
  }

  // Every record a filled bitmap shows, call by call from the start.
  std::vector<std::int64_t> WalkBitmap(TORVRecordBitmap& bitmap, bool forward) {
    std::vector<std::int64_t> seen;
    TORVPageItemID found{0, 0};
    // The third argument is false, which asks for one record per call; the tests fill the bitmap
    // beforehand with a call that passes true.
    for (bool restart = true;
         table->TORVTableData::FindRecord(cursor, nullptr, false, &bitmap, found, forward, restart, nullptr);
         restart = false) {
      seen.push_back(IDToSlot(found));
      cursor.CurrentRecordID = found;
      if (seen.size() > model.size()) break;
    }
    return seen;
  }

  // Model rows that pass, in the cursor's order.
  std::vector<std::int64_t> Expect(const std::function<bool(const Row&)>& pass, bool forward) {
    // The order depends on cursor.FIndexID at the time of the call, so a test must choose the
    // index before it asks for the expected rows. With -1 the rows come in slot order.
    std::vector<Row> rows;
    for (const Row& r : model)
      if (pass(r)) rows.push_back(r);
    if (cursor.FIndexID == byKSID) std::sort(rows.begin(), rows.end());
    else if (cursor.FIndexID == uID)
      std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return V(a.slot) < V(b.slot); });
    else
      std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.slot < b.slot; });
    std::vector<std::int64_t> slots;
    for (const Row& r : rows) slots.push_back(r.slot);
    if (!forward) std::reverse(slots.begin(), slots.end());
    return slots;
  }
};

// Runs the same conditions under each order the cursor can have and compares every result with a
// plain pass over the model, so the way a search chooses to find its rows may change neither the
// rows nor their order.
TEST_F(FindRecordTest, EveryStrategyReturnsTheRowsAndOrderOfAFullScan) {
  auto oddV = [&](const Row& r) { return V(r.slot) % 2 == 1; };
  std::vector<std::uint8_t> b10 = KeyBuffer(10, ""), b20 = KeyBuffer(20, "");
  TORVScanSearchCondition kGe30(true);
  std::vector<std::uint8_t> b30 = KeyBuffer(30, "");
  // The table's search is not called on a particular index, so the condition itself has to name
  // the one its key belongs to.
  kGe30.Condition = scGreaterEqual, kGe30.KeyRecordBuffer = b30.data(), kGe30.KeyFieldCount = 1,
  kGe30.IndexID = byKSID, kGe30.KeyRecordBufferSize = cursor.FRecordBufferSize;
  auto k30 = [](const Row& r) { return r.k >= 30; };
  // Makes sure the condition matches a good number of rows, so that equal but empty lists cannot
  // pass as agreement.
  ASSERT_GT(Expect(k30, true).size(), 50u);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    // Physical order: a filter alone, then an index condition (nearest
    // record ID wins), then both.
    cursor.FIndexID = -1;
    EXPECT_EQ(Walk(forward, &kGe30), Expect(k30, forward));
    cursor.ActivateFilters("oddV", {});
    EXPECT_EQ(Walk(forward), Expect(oddV, forward));
    EXPECT_EQ(Walk(forward, &kGe30), Expect([&](const Row& r) { return k30(r) && oddV(r); }, forward));
    cursor.DeactivateFilters();
    // The condition's own index, as a range of the cursor.
    cursor.FIndexID = byKSID;
    // The last two arguments exclude the start and the end key: false, true keeps 10 and drops 20.
    // Further down, true, false gives K from 11 to 20.
    cursor.ApplyRange(b10.data(), b20.data(), 1, 1, false, true);
    EXPECT_EQ(Walk(forward), Expect([](const Row& r) { return r.k >= 10 && r.k < 20; }, forward));
    cursor.ResetRange();
    EXPECT_EQ(Walk(forward, &kGe30), Expect(k30, forward));
    // Another index gives the order.
    cursor.FIndexID = uID;
    EXPECT_EQ(Walk(forward, &kGe30), Expect(k30, forward));
  }
  // An equality on the cursor's own index whose first records a filter
  // rejects: the scan steps on through the equal keys and stops at their
  // end, never handing out the next key's records.
  TestExpression::Filters()["notK30"] = [this](const std::uint8_t* record) {
    return IntField(*cursor.FFieldDefs, 0, record) != 30;
  };
  TORVScanSearchCondition kEq30(true);
  kEq30.Condition = scEqual, kEq30.KeyRecordBuffer = b30.data(), kEq30.KeyFieldCount = 1, kEq30.IndexID = byKSID;
  kEq30.KeyRecordBufferSize = cursor.FRecordBufferSize;
  auto isK30 = [](const Row& r) { return r.k == 30; };
  // Several rows must share K = 30, or there would be no equal keys to step through after a
  // rejected one.
  ASSERT_GT(Expect(isK30, true).size(), 3u);
  cursor.FIndexID = byKSID;
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    EXPECT_EQ(Walk(forward, &kEq30), Expect(isK30, forward));
    cursor.ActivateFilters("oddV", {});
    EXPECT_EQ(Walk(forward, &kEq30), Expect([&](const Row& r) { return isK30(r) && oddV(r); }, forward));
    cursor.ActivateFilters("notK30", {});
    EXPECT_TRUE(Walk(forward, &kEq30).empty());
    cursor.DeactivateFilters();
  }
  // A unique equality (FindKey) finds its one record.
  cursor.FIndexID = -1;
  std::vector<std::uint8_t> v = KeyBuffer(0, "");
  // The model is still in insertion order here, so row 7 has V = 1000 - 7 = 993. K and S in the
  // buffer do not matter, as U covers V alone.
  SetIntField(*cursor.FFieldDefs, 2, v.data(), V(model[7].slot));
  TORVScanSearchCondition byV(true);
  byV.Condition = scEqual, byV.KeyRecordBuffer = v.data(), byV.KeyFieldCount = 1, byV.IndexID = uID;
  byV.KeyRecordBufferSize = cursor.FRecordBufferSize;
  EXPECT_EQ(Walk(true, &byV), std::vector<std::int64_t>{model[7].slot});
  // Contradicting conditions find nothing.
  cursor.FIndexID = byKSID;
  // Both ends are included, so the range allows K from 10 to 20 while the condition asks for at
  // least 30.
  cursor.ApplyRange(b10.data(), b20.data(), 1, 1, false, false);
  EXPECT_TRUE(Walk(true, &kGe30).empty());
  cursor.ResetRange();
  // A whole bitmap: every match shown, nothing reported found.
  cursor.FIndexID = -1;
  TORVRecordBitmap bitmap(table);
  TORVPageItemID found{0, 0};
  // With the third argument true, a single call fills the whole bitmap, so the result is read from
  // the bitmap and not from found.
  EXPECT_FALSE(table->TORVTableData::FindRecord(cursor, nullptr, true, &bitmap, found, true, true, &kGe30));
  EXPECT_EQ(bitmap.GetRecordCount(), static_cast<std::int64_t>(Expect(k30, true).size()));
  EXPECT_TRUE(bitmap.FActive);
  // An index-based bitmap, filled once, then walked by its bits in index
  // order.
  cursor.FIndexID = byKSID;
  cursor.ApplyRange(b10.data(), b20.data(), 1, 1, true, false);
  TORVRecordBitmap byIndex(table);
  EXPECT_FALSE(table->TORVTableData::FindRecord(cursor, nullptr, true, &byIndex, found, true, true, nullptr));
  // The bits must stand for index positions here; the test with the wide index below expects the
  // opposite.
  ASSERT_TRUE(byIndex.FIndexBased);
  EXPECT_EQ(WalkBitmap(byIndex, true), Expect([](const Row& r) { return r.k > 10 && r.k <= 20; }, true));
}

// An index whose positions number past the bitmap's range (as pages wide
// enough for 2^30 entries would): a restricted view in its order falls back
// to a bitmap by record address and keeps the index order, the record
// numbers and DISTINCT.
class WideIndex : public TORVBTreeRecordIndex {
 public:
  using TORVBTreeRecordIndex::TORVBTreeRecordIndex;
  // 1 << 30 is 1,073,741,824, the largest power of two that fits the return type. It raises the
  // position numbers without needing a huge table.
  std::int32_t GetMaxEntriesPerPage() override { return 1 << 30; }
};

class WideIndexTest : public FindRecordTest {
 protected:
  void RegisterIndex() override {
    SetRecordIndexFactory([](TORVBaseIndexManager& manager) -> std::unique_ptr<TORVIndex> {
      return std::make_unique<WideIndex>(&manager);
    });
  }
  // The factory is set for the whole process and outlives this fixture, so the ordinary index
  // class is registered again for the tests that follow.
  void TearDown() override { RegisterBTreeRecordIndex(); }
};

TEST_F(WideIndexTest, OverflowingPositionsFallBackToRecordIDBitmaps) {
  cursor.FIndexID = byKSID;
  TORVKeyPath last;
  ASSERT_TRUE(Index(byKSID).Tree(20123).GetLastPosition(sid, last));
  // Checks the premise first: if the last position still fitted into a bitmap, no fallback would
  // take place and the rest would prove nothing.
  ASSERT_GT(table->GetBitmapRecNoByIndexPosition(byKSID, last), TORVRecordBitmap::MaxBitNo);
  std::vector<std::uint8_t> b10 = KeyBuffer(10, ""), b40 = KeyBuffer(40, "");
  cursor.ApplyRange(b10.data(), b40.data(), 1, 1, true, false);
  const auto inRange = [](const Row& r) { return r.k > 10 && r.k <= 40; };
  const std::vector<std::int64_t> expected = Expect(inRange, true);
  // The cursor's bitmap, filled by the engine's search (the test engine's
  // own search knows no index order).
  TORVRecordBitmap& bitmap = *cursor.FRecordBitmap;
  TORVPageItemID found{0, 0};
  EXPECT_FALSE(table->TORVTableData::FindRecord(cursor, nullptr, true, &bitmap, found, true, true, nullptr));
  ASSERT_EQ(table->GetRecordCount(cursor), static_cast<std::int64_t>(expected.size()));
  ASSERT_TRUE(bitmap.FActive);
  EXPECT_FALSE(bitmap.FIndexBased);
  for (bool forward : {true, false})
    EXPECT_EQ(WalkBitmap(bitmap, forward), Expect(inRange, forward)) << (forward ? "forward" : "backward");
  // Takes record numbers 1, 8, 15 and so on. Number n must lead to expected[n - 1], and asking the
  // cursor for its number afterwards must give n again, although the bitmap is no longer in index
  // order.
  for (std::int64_t recNo = 1; recNo <= static_cast<std::int64_t>(expected.size()); recNo += 7) {
    table->SetRecNo(cursor, recNo);
    EXPECT_EQ(IDToSlot(cursor.CurrentRecordID), expected[static_cast<std::size_t>(recNo - 1)]);
    EXPECT_EQ(table->GetRecNo(cursor), recNo);
  }
  // DISTINCT on K keeps the first record of each key in index order.
  Index(byKSID).ApplyDistinctToRecordBitmap(sid, bitmap, 1);
  std::vector<std::int64_t> distinct;
  // K is never negative, so -1 differs from every key and the first row in range is kept.
  std::int32_t lastK = -1;
  // The sorting is done on a copy, which leaves the model in insertion order; the returned vector
  // lives until the loop ends.
  for (const Row& r : [&] {
         std::vector<Row> rows = model;
         std::sort(rows.begin(), rows.end());
         return rows;
       }())
    if (inRange(r) && r.k != lastK) {
      distinct.push_back(r.slot);
      lastK = r.k;
    }
  EXPECT_EQ(WalkBitmap(bitmap, true), distinct);
}

}  // namespace
