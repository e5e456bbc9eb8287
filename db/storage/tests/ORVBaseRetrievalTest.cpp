// Navigation, record numbers, counting and the record bitmap over the test
// engine, checked against an in-memory model under random operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db/core/ORVErrorCodes.h"
#include "db/storage/tests/EngineTestSupport.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"

using namespace enginetest;

namespace {

// Table "T": K integer (index BYK), V integer.
class RetrievalTest : public ::testing::Test {
 protected:
  // The table is created and then opened from the same definitions. The filters go into a registry
  // shared by name, so each test's setup replaces "even" with a lambda bound to its own cursor.
  void SetUp() override {
    TORVFieldDefs fields;
    TORVFieldDef* k = fields.AddCreated();
    k->FName = "K";
    k->SetFieldDefDataType(aftInteger, 0);
    TORVFieldDef* v = fields.AddCreated();
    v->FName = "V";
    v->SetFieldDefDataType(aftInteger, 0);
    TORVIndexDefs indexes;
    TORVIndexDef* byK = indexes.AddCreated();
    byK->FName = "BYK";
    byK->SetColumnCount(1);
    byK->GetIndexColumn(0)->FFieldName = "K";
    TORVConstraintDefs constraints;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTableByFieldDefs(fields, indexes, constraints);
    TestExpression::Filters()["even"] = [this](const std::uint8_t* record) {
      // A null key yields no value and fails the filter, so under "even" a record shows for K = 4
      // but not for K = 5 or a null K.
      auto value = IntField(*cursor.FFieldDefs, 0, record);
      return value && *value % 2 == 0;
    };
    TestExpression::Filters()["none"] = [](const std::uint8_t*) { return false; };
  }

  // Reads whatever the current record buffer holds, so after SetRecNo the tests first call
  // GetRecordBuffer(grmCurrent) to load the record.
  std::optional<std::int32_t> K() const { return IntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer); }

  // Fills the cursor's own record buffer and posts it as a new record; nullopt stands for a null
  // key. The ASSERT leaves only this helper when it fails, and the calling test runs on.
  void Insert(std::optional<std::int32_t> k, std::int32_t v) {
    cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
    SetIntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer, k);
    SetIntField(*cursor.FFieldDefs, 1, cursor.FCurrentRecordBuffer, v);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.FErrorCode, 0);
  }

  // The records the cursor shows, walking forward and backward.
  std::vector<std::int64_t> Walk(bool forward) {
    // Any result but grrOK ends the loop, so a read error shows up as a list that is too short.
    // The backward walk is reversed at the end, so both directions compare with the same expected
    // list.
    std::vector<std::int64_t> seen;
    forward ? cursor.InternalFirst() : cursor.InternalLast();
    while (cursor.GetRecordBuffer(forward ? grmNext : grmPrior) == grrOK) seen.push_back(IDToSlot(cursor.CurrentRecordID));
    if (!forward) std::reverse(seen.begin(), seen.end());
    return seen;
  }

  TestServices services;
  TestDatabaseData database;
  TestSession session;
  // Declared last because it is built from database and session: members are constructed in this
  // order and destroyed in reverse.
  TestCursor cursor{database, session, "T"};
};

}  // namespace

TEST_F(RetrievalTest, EmptyTables) {
  cursor.InternalFirst();
  EXPECT_EQ(cursor.GetRecordBuffer(grmNext), grrEOF);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  // With no record to stand on there is no record number, which reads as -1.
  EXPECT_EQ(cursor.GetRecNo(), -1);
  cursor.SetRecNo(3);  // nothing to position on
  EXPECT_TRUE(cursor.FirstPosition);
}

TEST_F(RetrievalTest, RandomOperationsAgreeWithAModel) {
  // The fixed seed repeats the same operations on every run, so the step number in a failure
  // message can be reproduced.
  std::mt19937 random(12345);
  // slot -> key (nullopt = null key); erased slots are gone.
  std::map<std::int64_t, std::optional<std::int32_t>> model;
  // The model counts on each insert taking the next slot, even after deletes. If the table gave
  // erased slots out again, model and table would drift apart.
  std::int64_t nextSlot = 0;
  std::string filter;
  std::int32_t indexID = -1;
  for (int step = 0; step < 300; ++step) {
    int op = static_cast<int>(random() % 10);
    // Out of ten draws five insert, two delete, one edits, one toggles the filter and one toggles
    // the index. An empty model forces an insert, since the other branches pick a record with a
    // modulo by its size.
    if (op < 5 || model.empty()) {
      std::optional<std::int32_t> key;
      // About one key in eight is null, and the rest come from 0 to 39, so duplicates turn up and
      // test the order of equal keys.
      if (random() % 8) key = static_cast<std::int32_t>(random() % 40);
      Insert(key, step);
      model[nextSlot++] = key;
    } else if (op < 7) {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      // Setting the ID directly reaches any record of the table, including one the active filter
      // hides.
      cursor.CurrentRecordID = SlotToID(it->first);
      cursor.InternalDelete();
      ASSERT_EQ(cursor.FErrorCode, 0);
      model.erase(it);
    } else if (op < 8) {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      cursor.CurrentRecordID = SlotToID(it->first);
      // The record may lie outside the view: edit it from the table.
      const auto& stored = *cursor.FTableData->Records().Slots[it->first];
      // Starting from the stored bytes keeps V as it was; only K is replaced before the post.
      std::copy(stored.begin(), stored.end(), cursor.FCurrentRecordBuffer);
      std::int32_t key = static_cast<std::int32_t>(random() % 40);
      SetIntField(*cursor.FFieldDefs, 0, cursor.FCurrentRecordBuffer, key);
      cursor.InternalPost(false);
      ASSERT_EQ(cursor.FErrorCode, 0);
      it->second = key;
    } else if (op < 9) {
      filter = filter.empty() ? "even" : "";
      filter.empty() ? cursor.DeactivateFilters() : cursor.ActivateFilters(filter, {});
    } else {
      cursor.SetIndexName(cursor.FIndexID == -1 ? "byk" : "");
      indexID = cursor.FIndexID;
    }

    // What the cursor must show: the visible slots in its order.
    std::vector<std::int64_t> expected;
    for (const auto& [slot, key] : model)
      if (filter.empty() || (key && *key % 2 == 0)) expected.push_back(slot);
    if (indexID != -1)
      std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
        // A null key becomes (false, 0) and sorts before (true, 0), the key 0. Equal keys keep
        // slot order because the sort is stable and the list was built by ascending slot: keys 7,
        // null, 3, 7 in slots 0 to 3 give 1, 2, 0, 3.
        return std::make_pair(model[a].has_value(), model[a].value_or(0)) <
               std::make_pair(model[b].has_value(), model[b].value_or(0));
      });
    if (indexID != -1 && !filter.empty()) {
      // Index order under a filter numbers by index positions, which the
      // B-tree supplies; only the walk is checked here.
      ASSERT_EQ(Walk(true), expected) << "step " << step;
      continue;
    }
    ASSERT_EQ(cursor.GetRecordCount(), static_cast<std::int64_t>(expected.size())) << "step " << step;
    ASSERT_EQ(Walk(true), expected) << "step " << step;
    ASSERT_EQ(Walk(false), expected) << "step " << step;
    // Samples the 1-based record numbers in strides of one to three, and number n must land on
    // expected[n - 1]. The strides draw from the same generator as the operations, so changing
    // them changes every later step.
    for (std::size_t n = 1; n <= expected.size(); n += 1 + random() % 3) {
      cursor.SetRecNo(static_cast<std::int64_t>(n));
      ASSERT_EQ(IDToSlot(cursor.CurrentRecordID), expected[n - 1]) << "step " << step << " recno " << n;
      ASSERT_EQ(cursor.GetRecNo(), static_cast<std::int64_t>(n)) << "step " << step;
    }
  }
}

TEST_F(RetrievalTest, RecordNumbersClampAndMarkTheEnds) {
  for (int k : {5, 6, 7, 8}) Insert(k, 0);
  struct Case {
    std::int64_t recNo;
    std::int32_t key;
  };
  // The records are numbered 1 to 4, so -4 and 0 land on number 1 (key 5) and 99 lands on number 4
  // (key 8).
  for (const Case& c : {Case{-4, 5}, Case{0, 5}, Case{1, 5}, Case{4, 8}, Case{99, 8}}) {
    cursor.SetRecNo(c.recNo);
    ASSERT_EQ(cursor.GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(K(), c.key) << c.recNo;
  }
  cursor.ActivateFilters("even", {});
  cursor.SetRecNo(99);  // above the count: the last visible record
  ASSERT_EQ(cursor.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(K(), 8);
  // Only 6 and 8 pass the filter, so key 8, the fourth record of the table, is now number 2.
  EXPECT_EQ(cursor.GetRecNo(), 2);
  cursor.InternalFirst();
  // InternalFirst stands before the first record rather than on it, so there is no number yet.
  EXPECT_EQ(cursor.GetRecNo(), -1);
  // A record outside the view reads as an error and keeps the position.
  cursor.SetRecNo(1);
  TORVPageItemID visible = cursor.CurrentRecordID;
  // With both end marks cleared the cursor stands on the ID assigned next: slot 0, whose key 5 the
  // filter hides.
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = SlotToID(0);
  EXPECT_EQ(cursor.GetRecordBuffer(grmCurrent), grrError);
  EXPECT_EQ(IDToSlot(cursor.CurrentRecordID), 0);
  cursor.CurrentRecordID = visible;

  cursor.ActivateFilters("none", {});
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  cursor.InternalFirst();
  EXPECT_EQ(cursor.GetRecordBuffer(grmNext), grrEOF);
  cursor.InternalLast();
  EXPECT_EQ(cursor.GetRecordBuffer(grmPrior), grrBOF);
}

TEST_F(RetrievalTest, BitmapFollowsTheTableState) {
  for (int k : {2, 3, 4}) Insert(k, 0);
  cursor.ActivateFilters("even", {});
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  // This reference is used to the end of the test, so it relies on the cursor keeping one bitmap
  // object through inserts, rebuilds and a change of range.
  TORVRecordBitmap& bitmap = *cursor.FRecordBitmap;
  EXPECT_TRUE(bitmap.FActive);
  EXPECT_FALSE(bitmap.GetOutdated());
  // Slots 0 and 2 are visible. A slot's number is one more than the visible slots below it, so
  // slot 1 gets 2, while slot 3 lies past the bitmap's size and gets -1.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotToID(0)), 1);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotToID(1)), 2);  // a hidden record numbers as the next visible one
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotToID(3)), -1);
  Insert(6, 0);
  EXPECT_TRUE(bitmap.GetOutdated());
  // Counting brings the outdated bitmap up to date: keys 2, 4 and 6 are visible.
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  // Writes can keep the bitmap by showing or hiding bits; it grows.
  bitmap.ShowRecord(SlotToID(10));
  // Slots count from 0, so showing slot 10 takes a size of 11.
  EXPECT_EQ(bitmap.GetSize(), 11);
  EXPECT_TRUE(bitmap.IsRecordVisible(SlotToID(10)));
  bitmap.HideRecord(SlotToID(10));
  EXPECT_FALSE(bitmap.IsRecordVisible(SlotToID(10)));
  TORVPageItemID found{0, 0};
  // The first flag restarts from an end and the second chooses forward. Here the search starts at
  // the back and finds slot 3, then the next call steps back from there to slot 2; `found` is both
  // the starting point and the result.
  ASSERT_TRUE(bitmap.FindRecord(true, false, found, found));
  EXPECT_EQ(IDToSlot(found), 3);
  ASSERT_TRUE(bitmap.FindRecord(false, false, found, found));
  EXPECT_EQ(IDToSlot(found), 2);
  // An index-based bitmap is cleared by address-based writes instead.
  bitmap.FIndexBased = true;
  bitmap.ShowRecord(SlotToID(1));
  EXPECT_FALSE(bitmap.FActive);
  EXPECT_EQ(bitmap.GetSize(), 0);
  // Changing the view forgets the bitmap.
  cursor.GetRecordCount();
  // The count just before brings the cleared bitmap back, so the inactive flag checked next is the
  // work of ApplyRange, even with no bounds given.
  cursor.ApplyRange(nullptr, nullptr, 0, 0, false, false);
  EXPECT_FALSE(bitmap.FActive);
}

// Bits far from 0 (a small table's records late in a large file) are
// stored from the lowest set to the highest only, and read as before.
TEST_F(RetrievalTest, BitmapStoresTheSpanOfItsSetBits) {
  // A bitmap of its own, apart from the cursor's, over a table without records: its bits are set
  // by hand.
  TORVRecordBitmap bitmap(cursor.FTableData);
  constexpr std::int64_t kFar = 2000000;
  bitmap.SetSize(3 * kFar / 2);
  bitmap.ShowRecord(SlotToID(kFar));
  bitmap.ShowRecord(SlotToID(kFar + 70));
  bitmap.HideRecord(SlotToID(kFar + 5000));  // a clear bit costs nothing
  // The two set bits span 71 slots, so what is stored stays small, while GetSize still reports the
  // full 3,000,000.
  EXPECT_LT(bitmap.FBitmap.Size(), 200);
  EXPECT_EQ(bitmap.GetSize(), 3 * kFar / 2);
  EXPECT_EQ(bitmap.GetRecordCount(), 2);
  struct RecNoCase {
    std::int64_t slot, recNo;
  };
  // Numbers again count the set bits below a slot: kFar + 71 has two below it and gets 3, though
  // only two records are visible. Slot 3,000,000 equals the size, so it is out of range and gets
  // -1.
  for (const RecNoCase& c : {RecNoCase{5, 1}, {kFar, 1}, {kFar + 1, 2}, {kFar + 70, 2}, {kFar + 71, 3},
                             {kFar + 9000, 3}, {3 * kFar / 2, -1}})
    EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotToID(c.slot)), c.recNo) << c.slot;
  EXPECT_FALSE(bitmap.IsRecordVisible(SlotToID(kFar - 1)));
  EXPECT_TRUE(bitmap.IsRecordVisible(SlotToID(kFar + 70)));
  // Steps both ways from inside, before and after the stored bits.
  TORVPageItemID found{0, 0};
  ASSERT_TRUE(bitmap.FindRecord(true, true, found, found));
  EXPECT_EQ(IDToSlot(found), kFar);
  ASSERT_TRUE(bitmap.FindRecord(false, true, found, found));
  EXPECT_EQ(IDToSlot(found), kFar + 70);
  // Nothing is set after kFar + 70, so the forward step fails instead of wrapping round.
  EXPECT_FALSE(bitmap.FindRecord(false, true, found, found));
  ASSERT_TRUE(bitmap.FindRecord(false, false, found, SlotToID(kFar + 9000)));
  EXPECT_EQ(IDToSlot(found), kFar + 70);
  EXPECT_FALSE(bitmap.FindRecord(false, false, found, SlotToID(kFar)));
  ASSERT_TRUE(bitmap.FindRecord(false, true, found, SlotToID(3)));
  EXPECT_EQ(IDToSlot(found), kFar);
  // A bit below the stored ones moves them; none is lost.
  bitmap.ShowRecord(SlotToID(1000));
  EXPECT_EQ(bitmap.GetRecordCount(), 3);
  const std::int64_t slots[] = {1000, kFar, kFar + 70};
  for (std::int64_t recNo = 1; recNo <= 3; ++recNo) {
    bitmap.GetRecordIDByRecNo(found, recNo);
    EXPECT_EQ(IDToSlot(found), slots[recNo - 1]);
  }
  // A smaller size drops the bits past it; all bits set are all the size's.
  bitmap.SetSize(kFar + 10);
  // The new size ends at kFar + 9, which keeps 1000 and kFar and drops kFar + 70.
  EXPECT_EQ(bitmap.GetRecordCount(), 2);
  EXPECT_FALSE(bitmap.IsRecordVisible(SlotToID(kFar + 70)));
  bitmap.SetSize(100);
  EXPECT_EQ(bitmap.GetRecordCount(), 0);
  bitmap.ShowRecord(SlotToID(90));
  // Only bit 90 is set at this point, so filling just the stored span would miss the rest; all 100
  // slots must count.
  bitmap.SetAllBits();
  EXPECT_EQ(bitmap.GetRecordCount(), 100);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotToID(0)), 1);
}

TEST_F(RetrievalTest, RangesOnAnIndex) {
  for (int k : {1, 2, 3, 4, 5}) Insert(k, 0);
  cursor.SetIndexName("BYK");
  // Bounds are passed as whole record buffers, of which only K is filled in.
  std::vector<std::uint8_t> start(cursor.FRecordBufferSize), end(cursor.FRecordBufferSize);
  SetIntField(*cursor.FFieldDefs, 0, start.data(), 2);
  SetIntField(*cursor.FFieldDefs, 0, end.data(), 4);
  struct Case {
    bool startExclusive, endExclusive, openEnd;
    std::vector<std::int64_t> slots;
  };
  // Key k sits in slot k - 1. With bounds 2 and 4, an exclusive start leaves keys 3 and 4, which
  // are slots 2 and 3.
  const Case cases[] = {
      {true, false, false, {2, 3}},  // exclusive start "2", inclusive end "4"
      {false, false, false, {1, 2, 3}},
      {false, true, false, {1, 2}},
      {true, false, true, {2, 3, 4}},  // no end buffer: open at the end
  };
  for (const Case& c : cases) {
    cursor.ApplyRange(start.data(), c.openEnd ? nullptr : end.data(), 1, 1, c.startExclusive, c.endExclusive);
    EXPECT_EQ(Walk(true), c.slots);
  }
  cursor.ResetRange();
  EXPECT_FALSE(cursor.IsRangeApplied());
  EXPECT_EQ(Walk(true).size(), 5u);
}

TEST_F(RetrievalTest, LocateAndFindKey) {
  for (int k : {10, 20, 30}) Insert(k, k / 10);
  cursor.InternalFirst();
  EXPECT_TRUE(cursor.Locate("K", Variant(20), {.CaseInsensitive = true}));
  EXPECT_EQ(K(), 20);
  EXPECT_FALSE(cursor.FirstPosition);
  TORVPageItemID before = cursor.CurrentRecordID;
  // A search that finds nothing leaves the cursor on the record it had, here the one with key 20.
  EXPECT_FALSE(cursor.Locate("K", Variant(25), {}));
  EXPECT_EQ(IDToSlot(cursor.CurrentRecordID), IDToSlot(before));
  EXPECT_EQ(CodeOf([&] { cursor.FTableData->Locate(cursor, nullptr); }), ORVErNilPointerInLocate);

  cursor.SetIndexName("BYK");
  std::uint8_t* key = cursor.AllocateKeyRecordBuffer();
  cursor.InternalInitKeyBuffer(key);
  SetIntField(*cursor.FFieldDefs, 0, key, 15);
  cursor.FKeyBuffer = key;
  cursor.FKeyFieldCount = 1;
  // No key equals 15, so the search for greater or equal stops at 20 in slot 1. The exact search
  // then fails and leaves the cursor there.
  EXPECT_TRUE(cursor.FindKey(scGreaterEqual));
  EXPECT_EQ(IDToSlot(cursor.CurrentRecordID), 1);
  EXPECT_FALSE(cursor.FindKey(scEqual));
  EXPECT_EQ(IDToSlot(cursor.CurrentRecordID), 1);
  // Freeing also sets the caller's pointer to null.
  cursor.FreeRecordBuffer(key);
  EXPECT_EQ(key, nullptr);
}

TEST_F(RetrievalTest, RecordFilterCallbackAndSQLFilter) {
  for (int k : {1, 2, 3, 4}) Insert(k, 0);
  int calls = 0;
  // The callback receives this pointer as its second argument, which lets the test count the
  // calls.
  cursor.Dataset = &calls;
  cursor.FilterRecord = [this](const std::uint8_t* record, void* dataset) {
    ++*static_cast<int*>(dataset);
    return IntField(*cursor.FFieldDefs, 0, record) != 4;
  };
  EXPECT_EQ(Walk(true), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_GT(calls, 0);
  TestExpression sql;
  sql.ParseForFilter(nullptr, "even", {});
  cursor.SetSQLFilter(&sql, nullptr, nullptr);
  EXPECT_EQ(sql.FCursor, &cursor);
  cursor.DisableRecordBitmap();
  // Both filters apply together: the callback drops key 4 and "even" drops 1 and 3, leaving key 2
  // in slot 1.
  EXPECT_EQ(Walk(true), (std::vector<std::int64_t>{1}));
  // The expression is a local and is destroyed before the fixture's cursor, so it is detached
  // here. The view counts as unrestricted only once the callback is gone too.
  cursor.SetSQLFilter(nullptr, nullptr, nullptr);
  cursor.FilterRecord = nullptr;
  EXPECT_FALSE(cursor.IsViewRestricted());
}
