// The disk BLOB manager with the record manager: values on both sides of
// the small/large threshold, updates that free the old value, inserts of
// copied records that keep the original's BLOB, empty values, stale cache
// handles and emptying a table.
#include <gtest/gtest.h>

#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/tests/DiskEngineTestSupport.h"


namespace {

constexpr std::int32_t S = ORVEngineSessionID;

std::vector<std::uint8_t> Bytes(std::int64_t size, int seed) {
  std::vector<std::uint8_t> v(size);
  for (std::int64_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return v;
}

struct BlobTable : storagetest::DiskTableFixture {
  BlobTable() : DiskTableFixture({{"NAME", {aftString, 20}}, {"DATA", {aftBlob, 0}}}) {}
  void Set(std::uint8_t* r, const std::vector<std::uint8_t>& v) {
    const auto size = static_cast<std::int64_t>(v.size());
    blobs->SetDirectBlobInfoFromRecordBuffer(r, v.data(), {1, size, size}, 1);
  }
  TORVPageItemID Insert(const std::vector<std::uint8_t>& v) {
    std::fill(rec.begin(), rec.end(), 0);
    Set(rec.data(), v);
    blobs->WriteBlobs(S, rec.data(), false);
    TORVPageItemID id{};
    EXPECT_TRUE(records->AddRecord(S, rec.data(), id));
    pm.ApplyChanges(S);
    return id;
  }
  // The stored value of the record, read through a fresh buffer.
  std::vector<std::uint8_t> Read(const TORVPageItemID& id, std::vector<std::uint8_t>* buffer = nullptr) {
    std::vector<std::uint8_t> local(rec.size());
    std::vector<std::uint8_t>& r = buffer ? *buffer : local;
    r.assign(rec.size(), 0);
    TORVNavigationInfo info;
    info.RecordID = id;
    info.RecordBuffer = r.data();
    records->GetRecordBuffer(S, info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    const TORVDiskBLOBCache* c = blobs->ReadBlob(S, r.data(), 1);
    std::vector<std::uint8_t> out = c ? c->BlobData : std::vector<std::uint8_t>{};
    if (!buffer) blobs->ClearBlobInRecordBuffer(r.data(), 1, true);
    return out;
  }
  TORVPageItemID Address(const std::vector<std::uint8_t>& r) const { return BlobAddress(r.data(), 1); }
};

TEST_F(BlobTable, ValuesOnBothSidesOfTheThresholdRoundTrip) {
  EXPECT_EQ(defs.GetFieldDef(1)->FMemoryDataSize, 10);
  EXPECT_EQ(defs.GetFieldDef(1)->FDiskDataSize, 6);
  for (std::int64_t size : {1LL, 4031LL, 4032LL, 20000LL}) {
    const auto v = Bytes(size, static_cast<int>(size));
    const TORVPageItemID id = Insert(v);
    std::vector<std::uint8_t> r;
    EXPECT_EQ(Read(id, &r), v) << size;
    EXPECT_EQ(Address(r).PageItemNo == ORVLargeBlobID, size >= 4032) << size;
    blobs->ClearBlobInRecordBuffer(r.data(), 1, true);
  }
  EXPECT_EQ(blobs->CacheCount(), 0u);
}

TEST_F(BlobTable, UpdatesFreeTheOldValueAndCopiedInsertsKeepTheOriginal) {
  const auto small = Bytes(100, 1);
  const TORVPageItemID id = Insert(small);
  std::vector<std::uint8_t> r;
  Read(id, &r);
  const TORVPageItemID first = Address(r);
  blobs->ClearBlobInRecordBuffer(r.data(), 1, true);

  // A copy of the record inserted with a new value must not delete the
  // original's BLOB, whose address the copy still carries.
  std::vector<std::uint8_t> copy = r;
  Set(copy.data(), Bytes(50, 2));
  blobs->WriteBlobs(S, copy.data(), false);
  TORVPageItemID copyID{};
  ASSERT_TRUE(records->AddRecord(S, copy.data(), copyID));
  pm.ApplyChanges(S);
  EXPECT_EQ(Read(id), small);
  EXPECT_EQ(Read(copyID), Bytes(50, 2));

  // An update to a large value frees the small entry; an update to an
  // empty value frees the large one and makes the field null.
  Set(r.data(), Bytes(9000, 3));
  blobs->WriteBlobs(S, r.data(), true);
  ASSERT_TRUE(records->UpdateRecord(S, r.data(), id));
  pm.ApplyChanges(S);
  EXPECT_EQ(Read(id), Bytes(9000, 3));
  {
    TORVDiskBLOBCache gone;
    TORVHeldPage page(pm, pm.GetPage(S, first.PageNo, true, ptTableBlob));
    EXPECT_FALSE(TORVSmallBlobPage(page.Get()).ReadBlob(gone, first));
  }
  Read(id, &r);
  const TORVPageItemID large = Address(r);
  blobs->ClearBlobInRecordBuffer(r.data(), 1, true);
  Set(r.data(), {});
  EXPECT_TRUE(CheckNullFlag(1, r.data()));
  blobs->WriteBlobs(S, r.data(), true);
  EXPECT_EQ(Address(r).PageNo, -1);
  ASSERT_TRUE(records->UpdateRecord(S, r.data(), id));
  pm.ApplyChanges(S);
  EXPECT_EQ(Read(id), std::vector<std::uint8_t>{});
  // The large BLOB's pages were freed: the next large value takes them.
  std::vector<std::uint8_t> r2;
  Read(Insert(Bytes(9000, 4)), &r2);
  EXPECT_EQ(Address(r2).PageNo, large.PageNo);
  blobs->ClearBlobInRecordBuffer(r2.data(), 1, true);
  EXPECT_EQ(blobs->CacheCount(), 0u);
}

TEST_F(BlobTable, AStaleOrForeignHandleCountsAsNoCache) {
  const TORVPageItemID id = Insert(Bytes(10, 9));
  std::vector<std::uint8_t> r;
  Read(id, &r);
  std::vector<std::uint8_t> stale = r;  // carries the handle of r's cache
  blobs->ClearBlobInRecordBuffer(r.data(), 1, true);
  // The stale handle names no live cache: the value is read afresh.
  const TORVDiskBLOBCache* c = blobs->ReadBlob(S, stale.data(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->BlobData, Bytes(10, 9));
  blobs->ClearBlobInRecordBuffer(stale.data(), 1, true);
  StoreLE<std::uint32_t>(stale.data() + defs.GetFieldDef(1)->FMemoryOffset + 6, 0xDEADBEEF);
  blobs->ClearBlobInRecordBuffer(stale.data(), 1, true);  // nothing to free, nothing touched
  EXPECT_EQ(blobs->CacheCount(), 0u);
}

TEST_F(BlobTable, DirectCopiesMoveStoredBytesBetweenRecords) {
  const auto v = Bytes(6000, 5);
  const TORVPageItemID id = Insert(v);
  std::vector<std::uint8_t> from;
  Read(id, &from);
  const std::uint8_t* data = nullptr;
  TORVPartialTemporaryBLOBDescriptor d;
  blobs->GetDirectBlobInfoFromRecordBuffer(S, from.data(), data, d, 1);
  EXPECT_EQ(d.CompressedSize, 6000);
  EXPECT_EQ(d.UncompressedSize, 6000);
  std::vector<std::uint8_t> to(rec.size(), 0);
  blobs->SetDirectBlobInfoFromRecordBuffer(to.data(), data, d, 1);
  blobs->ClearBlobInRecordBuffer(from.data(), 1, true);
  blobs->WriteBlobs(S, to.data(), false);
  TORVPageItemID copy{};
  ASSERT_TRUE(records->AddRecord(S, to.data(), copy));
  pm.ApplyChanges(S);
  EXPECT_EQ(Read(copy), v);
  // A null field gives nothing; a non-null one without a value is damage.
  std::vector<std::uint8_t> none(rec.size(), 0);
  SetNullFlag(true, 1, none.data());
  blobs->GetDirectBlobInfoFromRecordBuffer(S, none.data(), data, d, 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(d.CompressedSize, 0);
  SetNullFlag(false, 1, none.data());
  EXPECT_EQ(storagetest::CodeOf([&] { blobs->GetDirectBlobInfoFromRecordBuffer(S, none.data(), data, d, 1); }),
            20291);
  EXPECT_EQ(blobs->CacheCount(), 0u);
}

TEST_F(BlobTable, EmptyDeletesEveryStoredBlob) {
  for (std::int64_t size : {10LL, 5000LL, 30LL}) Insert(Bytes(size, 1));
  blobs->Empty(S);
  records->Empty(S);
  pm.ApplyChanges(S);
  // Every page went back to the free-space map: new values reuse them.
  const TORVPageItemID id = Insert(Bytes(10, 1));
  EXPECT_EQ(Read(id), Bytes(10, 1));
}

}  // namespace
