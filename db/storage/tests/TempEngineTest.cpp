// The temporary engine: spilling records and index pages to files under
// injected limits, the same rows as a memory table for the same inserts,
// BLOB values appended to the table's stream, and the limits' arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVTempEngine.h"
#include "db/storage/tests/MemEngineTestSupport.h"

using namespace memtest;
using enginetest::CodeOf;

namespace {

class TempTableTest : public ::testing::Test {
 protected:
  // The table data of `t`, made with the given limits before the table.
  TORVTemporaryTableData& Prepare(Table& t, std::int64_t records, std::int32_t pages) {
    auto& data = static_cast<TORVTemporaryTableData&>(*database.FindOrCreateTableData(t.cursor));
    data.FMaxCachedRecordCount = records;
    data.FMaxMemoryPageCount = pages;
    t.Create();
    return data;
  }

  static std::vector<Row> RandomRows(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::vector<Row> rows;
    for (int k = 0; k < count; ++k) {
      Row row{static_cast<std::int32_t>(random() % 1000), "row " + std::to_string(k), std::nullopt};
      if (random() % 4 == 0) row.b = std::string(random() % 2000 + 1, static_cast<char>('a' + random() % 26));
      if (random() % 10 == 0) row.i.reset();
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<Row> Values(const std::vector<std::pair<TORVPageItemID, Row>>& rows) {
    std::vector<Row> values;
    for (auto& [id, row] : rows) values.push_back(row);
    return values;
  }

  TORVTemporaryDatabaseData database;
};

TEST_F(TempTableTest, SpillsRecordsAndPagesWithALimitOfOne) {
  Table t(database, true);
  TORVTemporaryTableData& data = Prepare(t, 1, 1);
  const std::vector<Row> rows = RandomRows(7, 600);
  for (const Row& row : rows) ASSERT_TRUE(t.Insert(row));
  EXPECT_EQ(data.Records().CachedRecordCount(), 1);
  EXPECT_TRUE(data.Records().HasRecordFile());
  EXPECT_TRUE(data.PageManager()->HasPageFile());
  EXPECT_GT(data.PageManager()->FilePageCount(), 0);

  EXPECT_EQ(Values(t.Rows()), rows);
  std::vector<std::optional<std::int32_t>> keys;
  for (const Row& row : rows) keys.push_back(row.i);
  std::stable_sort(keys.begin(), keys.end());
  EXPECT_EQ(t.IndexOrder(), keys);
  t.CheckIndex();
  // Backwards through the file too.
  t.cursor.InternalLast();
  std::size_t k = rows.size();
  while (t.cursor.GetRecordBuffer(grmPrior) == grrOK) ASSERT_EQ(t.Current(), rows[--k]);
  EXPECT_EQ(k, 0u);
}

TEST_F(TempTableTest, RecordsInTheCacheAreReorderedInPlace) {
  Table t(database, false);
  TORVTemporaryTableData& data = Prepare(t, 1000, 100);
  const std::vector<Row> rows = RandomRows(9, 40);
  for (const Row& row : rows) ASSERT_TRUE(t.Insert(row));
  ASSERT_TRUE(data.Records().AllRecordsCached());
  // Cycles of several lengths and fixed points.
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.begin() + 30, std::mt19937(3));
  std::vector<Row> expected;
  for (std::uint32_t from : order) expected.push_back(rows[from]);
  data.Records().ReorderRecords(order);
  EXPECT_EQ(Values(t.Rows()), expected);
  // Taking the last record back after a reorder must not free bytes that
  // another record still holds.
  data.Records().RemoveLastRecord();
  expected.pop_back();
  ASSERT_TRUE(t.Insert(rows[0]));
  expected.push_back(rows[0]);
  EXPECT_EQ(Values(t.Rows()), expected);

  // Records in the file are not moved.
  Table spilled(database, false);
  TORVTemporaryTableData& small = Prepare(spilled, 3, 100);
  for (const Row& row : rows) ASSERT_TRUE(spilled.Insert(row));
  EXPECT_FALSE(small.Records().AllRecordsCached());
  std::vector<std::uint32_t> reversed(rows.size());
  for (std::uint32_t i = 0; i < reversed.size(); ++i) reversed[i] = static_cast<std::uint32_t>(rows.size()) - 1 - i;
  EXPECT_EQ(CodeOf([&] { small.Records().ReorderRecords(reversed); }), ORVErRetrievingRecordInReadRecord);
  EXPECT_EQ(Values(spilled.Rows()), rows);
}

TEST_F(TempTableTest, WithTempFilesDisabledEverythingStaysInMemory) {
  Table t(database, true, true);
  TORVTemporaryTableData& data = Prepare(t, 1, 1);
  const std::vector<Row> rows = RandomRows(8, 300);
  for (const Row& row : rows) ASSERT_TRUE(t.Insert(row));
  EXPECT_FALSE(data.Records().HasRecordFile());
  EXPECT_FALSE(data.PageManager()->HasPageFile());
  EXPECT_EQ(Values(t.Rows()), rows);
  t.CheckIndex();
}

// One sequence of inserts on a memory and a temporary table gives the same
// visible rows in the same order, with the same record IDs.
TEST_F(TempTableTest, SameRowsAsAMemoryTable) {
  TORVMemoryDatabaseData memoryDatabase;
  Table memory(memoryDatabase, true);
  memory.Create();
  Table temporary(database, true);
  Prepare(temporary, 5, 2);
  for (const Row& row : RandomRows(9, 400)) {
    ASSERT_TRUE(memory.Insert(row));
    ASSERT_TRUE(temporary.Insert(row));
  }
  auto a = memory.Rows(), b = temporary.Rows();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].second, b[k].second);
    EXPECT_EQ(a[k].first.PageNo, b[k].first.PageNo);
  }
  EXPECT_EQ(memory.IndexOrder(), temporary.IndexOrder());
}

TEST_F(TempTableTest, RecordsAreNeverChanged) {
  Table t(database, false);
  Prepare(t, -1, -1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Insert({i, "x", std::nullopt}));
  EXPECT_FALSE(t.Update({1, 0}, {9, "y", std::nullopt}));
  EXPECT_FALSE(t.Delete({1, 0}));
  EXPECT_EQ(t.Rows().size(), 3u);
  EXPECT_EQ(t.Rows()[1].second.i, 1);
  for (std::int64_t recNo : {0, 1}) {
    t.Data().InternalSetRecNo(t.cursor, recNo);
    EXPECT_EQ(ORVTemporaryRecordNo(t.cursor.CurrentRecordID), 0);
  }
  t.Data().InternalSetRecNo(t.cursor, 3);
  EXPECT_EQ(t.Data().InternalGetRecNo(t.cursor), 3);
  EXPECT_EQ(t.Data().InternalGetRecordCount(t.cursor), 3);
}

TEST_F(TempTableTest, BlobsAreAppendedAndTheEmptiedTableTakesThemAgain) {
  Table t(database, false);
  TORVTemporaryTableData& data = Prepare(t, -1, -1);
  ASSERT_TRUE(t.Insert({1, "a", "first"}));
  const std::int64_t afterOne = data.BLOBFile()->Size();
  // Setting the field twice in one record appends two values.
  t.cursor.InternalInitRecord(t.cursor.FCurrentRecordBuffer, true);
  for (const std::string value : {"old", "new value"}) {
    TORVStream* blob = t.cursor.InternalCreateBlobStream(true, false, true, bomWrite, 2);
    blob->Write(value.data(), static_cast<std::int64_t>(value.size()));
    t.cursor.InternalCloseBLOB(2);
  }
  t.cursor.InternalPost(true);
  ASSERT_EQ(t.cursor.FErrorCode, 0);
  EXPECT_GT(data.BLOBFile()->Size(), 2 * afterOne);
  EXPECT_EQ(t.Rows()[1].second.b, "new value");

  t.Empty();
  EXPECT_TRUE(t.Rows().empty());
  ASSERT_NE(data.BLOBFile(), nullptr);
  ASSERT_TRUE(t.Insert({2, "b", "after empty"}));
  EXPECT_EQ(t.Rows()[0].second.b, "after empty");
}

TEST_F(TempTableTest, DirectBlobDataCopiesBetweenEngines) {
  TORVMemoryDatabaseData memoryDatabase;
  Table memory(memoryDatabase, false);
  memory.Create();
  const std::string value(30000, 'z');
  ASSERT_TRUE(memory.Insert({1, "a", value}));
  TORVPartialTemporaryBLOBDescriptor descriptor;
  std::uint8_t* data = memory.FirstDirectBlob(descriptor);

  Table t(database, false);
  Prepare(t, -1, -1);
  t.cursor.InternalInitRecord(t.cursor.FCurrentRecordBuffer, true);
  t.Data().SetDirectBlobData(t.cursor, 2, data, reinterpret_cast<std::uint8_t*>(&descriptor),
                             t.cursor.FCurrentRecordBuffer);
  memory.Data().FreeDirectBlobData(memory.cursor, 2, data, nullptr, nullptr);
  t.cursor.InternalPost(true);
  ASSERT_EQ(t.cursor.FErrorCode, 0);
  EXPECT_EQ(t.Rows()[0].second.b, value);

  // And back out of the temporary table.
  TORVPartialTemporaryBLOBDescriptor again;
  t.Data().GetDirectBlobData(t.cursor, 2, data, reinterpret_cast<std::uint8_t*>(&again),
                             t.cursor.FCurrentRecordBuffer);
  EXPECT_EQ(again.CompressedSize, descriptor.CompressedSize);
  EXPECT_EQ(again.UncompressedSize, 30000);
  t.Data().FreeDirectBlobData(t.cursor, 2, data, nullptr, nullptr);
}

TEST_F(TempTableTest, ADamagedBlobPositionRaises) {
  Table t(database, false);
  Prepare(t, -1, -1);
  ASSERT_TRUE(t.Insert({1, "a", "value"}));
  t.cursor.InternalFirst();
  ASSERT_EQ(t.cursor.GetRecordBuffer(grmNext), grrOK);
  std::uint8_t* field = t.cursor.FCurrentRecordBuffer + t.cursor.FFieldDefs->GetFieldDef(2)->FMemoryOffset;
  for (std::int64_t bad : {std::int64_t{1} << 40, std::int64_t{-8}, std::int64_t{3}}) {
    std::memcpy(field, &bad, 8);
    EXPECT_NE(CodeOf([&] { t.cursor.InternalCreateBlobStream(false, false, true, bomRead, 2); }), 0) << bad;
    std::uint8_t* data = nullptr;
    TORVPartialTemporaryBLOBDescriptor descriptor;
    const int code = CodeOf([&] {
      t.Data().GetDirectBlobData(t.cursor, 2, data, reinterpret_cast<std::uint8_t*>(&descriptor),
                                 t.cursor.FCurrentRecordBuffer);
    });
    EXPECT_TRUE(code == ORVErCannotSetStreamPositionInGetDirectBlobData ||
                code == ORVErCannotReadStreamInGetDirectBlobData)
        << bad << ": " << code;
    EXPECT_EQ(data, nullptr);
  }
}

TEST(TempEngineLimits, SixtyFourBitsCappedAndInjectable) {
  EXPECT_EQ(ORVTemporaryCachedRecordLimit(INT64_MAX, 1), ORVMaxTemporaryCacheBytes);
  EXPECT_EQ(ORVTemporaryCachedRecordLimit(std::int64_t{64} << 30, 2062), ORVMaxTemporaryCacheBytes / 2062);
  EXPECT_EQ(ORVTemporaryCachedRecordLimit(10000, 2062), 0) << "a record above a tenth caches nothing";
  EXPECT_EQ(ORVTemporaryCachedRecordLimit(-1, 4), 0);
  EXPECT_EQ(ORVTemporaryMemoryPageLimit(INT64_MAX), ORVMaxTemporaryMemoryPages);

  // Nothing cached: every record goes to the file and reads back.
  TORVTemporaryRecordManager records(8, false, 1000, 10, 0);
  for (std::int64_t n = 0; n < 25; ++n) {
    TORVPageItemID id{0, 0};
    ASSERT_TRUE(records.AddRecord(0, reinterpret_cast<const std::uint8_t*>(&n), id));
    EXPECT_EQ(ORVTemporaryRecordNo(id), n);
  }
  EXPECT_TRUE(records.HasRecordFile());
  for (std::int64_t n = 24; n >= 0; --n) {
    std::int64_t value = -1;
    ASSERT_TRUE(records.ReadRecord(reinterpret_cast<std::uint8_t*>(&value), n));
    EXPECT_EQ(value, n);
  }
  EXPECT_EQ(CodeOf([] { TORVTemporaryRecordManager bad(0, false, 10, 10); }),
            ORVErInvalidRecordSizeInTORVTemporaryRecordManager);
}

// The record cache starts small and doubles up to a limit that is no power
// of two; the file takes the rest, and an emptied table starts again.
TEST(TempEngineLimits, TheCacheGrowsToItsLimitThenTheFileTakesTheRest) {
  TORVTemporaryRecordManager records(8, false, 1000, 10, 37);
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t n = 0; n < 100; ++n) {
      TORVPageItemID id{0, 0};
      const std::int64_t value = n * 3 + round;
      ASSERT_TRUE(records.AddRecord(0, reinterpret_cast<const std::uint8_t*>(&value), id));
      EXPECT_EQ(records.CachedRecordCount(), std::min<std::int64_t>(n + 1, 37));
    }
    EXPECT_TRUE(records.HasRecordFile());
    for (std::int64_t n = 0; n < 100; ++n) {
      std::int64_t value = -1;
      ASSERT_TRUE(records.ReadRecord(reinterpret_cast<std::uint8_t*>(&value), n));
      ASSERT_EQ(value, n * 3 + round) << n;
    }
    records.Empty(0);
    EXPECT_EQ(records.CachedRecordCount(), 0);
  }
}

// Each of `kept` reads back from `records` byte for byte, in order, and the
// read writes nothing past the record's `size` bytes.
void ExpectReadBack(TORVTemporaryRecordManager& records, const std::vector<std::vector<std::uint8_t>>& kept,
                    std::int32_t size) {
  std::vector<std::uint8_t> read(static_cast<size_t>(size) + 1, 0xAB);
  for (size_t n = 0; n < kept.size(); ++n) {
    ASSERT_TRUE(records.ReadRecord(read.data(), static_cast<std::int64_t>(n)));
    ASSERT_TRUE(std::equal(kept[n].begin(), kept[n].end(), read.begin())) << "size " << size << " record " << n;
    ASSERT_EQ(read.back(), 0xAB) << "nothing written past the record";
  }
}

// Cached records are kept packed, zero runs apart: records of every
// pattern of zeros and values, at every length around the packing's word
// and run sizes, read back byte for byte, also after a record is taken back
// and over the change from one cache block to the next.
TEST(TempEngineLimits, PackedRecordsReadBackByteForByte) {
  std::mt19937 random(11);
  for (std::int32_t size : {1, 7, 8, 15, 16, 17, 23, 24, 31, 33, 100, 1031, 4100}) {
    TORVTemporaryRecordManager records(size, true, 1, 10);
    std::vector<std::vector<std::uint8_t>> kept;
    for (int k = 0; k < 400; ++k) {
      std::vector<std::uint8_t> record(static_cast<size_t>(size), 0);
      switch (k % 6) {
        case 0:  // all zeros
          break;
        case 4:  // long zero runs, each ended by one byte anywhere in a line
          for (size_t at = random() % 300; at < record.size(); at += 1 + random() % 300)
            record[at] = static_cast<std::uint8_t>(random() % 255 + 1);
          break;
        case 1:  // no zeros at all
          for (auto& b : record) b = static_cast<std::uint8_t>(random() % 255 + 1);
          break;
        case 2:  // a value at each end, zeros between
          record.front() = 1;
          record.back() = static_cast<std::uint8_t>(k);
          break;
        default:  // scattered values, runs of zeros of random lengths
          for (size_t at = 0; at < record.size();) {
            const size_t run = random() % 40;
            if (random() % 2)
              for (size_t i = at; i < std::min(record.size(), at + run); ++i)
                record[i] = static_cast<std::uint8_t>(random());
            at += run + 1;
          }
      }
      TORVPageItemID id{0, 0};
      ASSERT_TRUE(records.AddRecord(0, record.data(), id));
      if (k % 7 == 3) {
        records.RemoveLastRecord();
        continue;
      }
      kept.push_back(record);
    }
    EXPECT_EQ(records.CachedRecordCount(), static_cast<std::int64_t>(kept.size()));
    ASSERT_NO_FATAL_FAILURE(ExpectReadBack(records, kept, size));
  }
}

// A record given by its extents reads back as its extents' bytes with
// zeros everywhere else, whatever the buffer held there: extents of every
// length and gap around the zero-run size, empty ones, ones at either end,
// a single one from the start, in the cache and in the record file. Extents out of order, overlapping
// or past the record add nothing.
TEST(TempEngineLimits, RecordsGivenByExtentsReadBackWithZerosElsewhere) {
  using TExtent = TORVTemporaryRecordManager::TExtent;
  std::mt19937 random(29);
  for (std::int32_t size : {1, 15, 16, 17, 40, 1031}) {
    TORVTemporaryRecordManager records(size, false, 1, 10, 150);
    std::vector<std::vector<std::uint8_t>> kept;
    for (int k = 0; k < 300; ++k) {
      std::vector<std::uint8_t> buffer(static_cast<size_t>(size), 0xCD), expected(static_cast<size_t>(size), 0);
      std::vector<TExtent> extents;
      auto fill = [&](std::int32_t at, std::int32_t end) {
        extents.push_back({at, end});
        for (std::int32_t i = at; i < end; ++i)
          expected[static_cast<size_t>(i)] = buffer[static_cast<size_t>(i)] = static_cast<std::uint8_t>(random() % 3 ? random() : 0);
      };
      if (k % 5 == 4) {
        // One extent from the start (a row of fields that follow each
        // other), half of them ending within a zero run of the record's end.
        fill(0, (k / 5) % 2 ? std::max(0, size - (k / 10) % 20) : static_cast<std::int32_t>(random() % (size + 1)));
      } else {
        for (std::int32_t at = k % 3 == 0 ? 0 : static_cast<std::int32_t>(random() % 40); at <= size;) {
          const std::int32_t end = std::min(size, at + static_cast<std::int32_t>(random() % 20));
          fill(at, end);
          at = end + static_cast<std::int32_t>(random() % (k % 2 ? 40 : 18));
        }
      }
      TORVPageItemID id{0, 0};
      ASSERT_TRUE(records.AddRecordOfExtents(buffer.data(), extents, id)) << size << " " << k;
      EXPECT_EQ(ORVTemporaryRecordNo(id), static_cast<std::int64_t>(kept.size()));
      kept.push_back(expected);
    }
    EXPECT_TRUE(records.HasRecordFile());
    for (const std::vector<TExtent>& bad : {std::vector<TExtent>{{4, 8}, {2, 3}}, std::vector<TExtent>{{0, 5}, {4, 6}},
                                            std::vector<TExtent>{{0, size + 1}}, std::vector<TExtent>{{3, 2}}}) {
      std::vector<std::uint8_t> buffer(static_cast<size_t>(size) + 1, 1);
      TORVPageItemID id{0, 0};
      EXPECT_FALSE(records.AddRecordOfExtents(buffer.data(), bad, id));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectReadBack(records, kept, size));
  }
}

// A record written in place by its first bytes reads back as them and
// zeros, whatever else lay in its room, among records added whole and taken
// back: lengths up to the record's end and around its last zero run, record
// sizes whose varint takes one or two bytes. There is room only while
// records go to the cache; a bad length adds nothing.
TEST(TempEngineLimits, RecordsWrittenInPlaceReadBackAsTheirFirstBytesAndZeros) {
  std::mt19937 random(31);
  for (std::int32_t size : {1, 16, 17, 40, 127, 128, 1031}) {
    TORVTemporaryRecordManager records(size, false, 1, 10, 100);
    std::vector<std::vector<std::uint8_t>> kept;
    for (int k = 0; k < 130; ++k) {
      std::vector<std::uint8_t> record(static_cast<size_t>(size), 0);
      const std::int32_t length =
          k % 3 == 0 ? std::max(0, size - k % 20) : static_cast<std::int32_t>(random() % (size + 1));
      for (std::int32_t i = 0; i < length; ++i)
        record[static_cast<size_t>(i)] = static_cast<std::uint8_t>(random() % 3 ? random() : 0);
      TORVPageItemID id{0, 0};
      std::uint8_t* room = k % 4 == 1 ? nullptr : records.PrefixRoom();
      if (k % 4 != 1) {
        ASSERT_EQ(room != nullptr, kept.size() < 100) << size << " " << k;
      }
      if (room) {
        std::memset(room, 0xCD, static_cast<size_t>(size));
        std::memcpy(room, record.data(), static_cast<size_t>(length));
        EXPECT_FALSE(records.AddPrefix(size + 1, id));
        EXPECT_FALSE(records.AddPrefix(-1, id));
        ASSERT_TRUE(records.AddPrefix(length, id));
      } else {
        ASSERT_TRUE(records.AddRecord(0, record.data(), id));
      }
      ASSERT_EQ(ORVTemporaryRecordNo(id), static_cast<std::int64_t>(kept.size()));
      kept.push_back(record);
      if (k % 9 == 5) {
        records.RemoveLastRecord();
        kept.pop_back();
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectReadBack(records, kept, size));
  }
}

TEST(TempEngineLimits, RecordIDsHoldFortyEightBits) {
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{0xFFFFFFFF}, std::int64_t{0x123456789ABC}})
    EXPECT_EQ(ORVTemporaryRecordNo(ORVTemporaryRecordID(n)), n);
}

}  // namespace

namespace {

// An index that refuses the key 666.
class RefusingIndex : public TORVBTreeRecordIndex {
 public:
  using TORVBTreeRecordIndex::TORVBTreeRecordIndex;
  void InsertRecord(TORVCursor* cursor) override {
    if (enginetest::IntField(*cursor->FFieldDefs, 0, cursor->FCurrentRecordBuffer) == 666)
      throw EORVException(99, "refused");
    TORVBTreeRecordIndex::InsertRecord(cursor);
  }
};

// An insert whose index step fails leaves neither the record nor a key,
// on either engine; the next insert goes on as if it never happened.
TEST(ProcessTables, AnInsertWhoseKeysFailLeavesNothing) {
  TORVMemoryDatabaseData memoryDatabase;
  TORVTemporaryDatabaseData temporaryDatabase;
  for (TORVDatabaseData* database : {static_cast<TORVDatabaseData*>(&memoryDatabase),
                                     static_cast<TORVDatabaseData*>(&temporaryDatabase)}) {
    SCOPED_TRACE(database->FDatabaseName);
    Table t(*database, true);
    SetRecordIndexFactory([](TORVBaseIndexManager& m) { return std::make_unique<RefusingIndex>(&m); });
    t.Create();
    ASSERT_TRUE(t.Insert({1, "a", "x"}));
    EXPECT_EQ(CodeOf([&] { t.Insert({666, "b", std::nullopt}); }), 99);
    ASSERT_TRUE(t.Insert({2, "c", std::nullopt}));
    const auto rows = t.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].second.s, "c");
    EXPECT_EQ(t.cursor.GetRecordCount(), 2);
    EXPECT_EQ(t.IndexOrder(), (std::vector<std::optional<std::int32_t>>{1, 2}));
    t.CheckIndex();
  }
}

}  // namespace
