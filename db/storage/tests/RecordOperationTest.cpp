// The record-operation sequence: a failed insert outside a transaction
// leaves nothing of itself for the next stored change; inside one the
// commit refuses until a rollback.
#include <gtest/gtest.h>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskEngineRecordOps.h"
#include "db/storage/tests/DiskEngineTestSupport.h"

using storagetest::CodeOf;

namespace {

constexpr std::int32_t S = ORVEngineSessionID;

struct Table : storagetest::DiskTableFixture {
  bool failedInside = false;
  // The counters as last stored, restored by a cancel.
  std::int64_t storedCount = 0;
  std::int32_t storedState = 0;

  Table() : DiskTableFixture({{"DATA", {aftBlob, 0}}}) {}
  TORVChangeContext Context(bool inTransaction) {
    TORVChangeContext c;
    c.InTransaction = inTransaction;
    c.FailedInside = &failedInside;
    c.Apply = [this] {
      pm.ApplyChanges(S);
      storedCount = records->FRecordCount;
      storedState = records->FTableState;
    };
    c.Cancel = [this] {
      pm.CancelChanges(S);
      records->FRecordCount = storedCount;
      records->FTableState = storedState;
    };
    return c;
  }
  // Inserts a record with a 3-byte BLOB; `fail` 1 makes the last step
  // answer False, 2 raise.
  bool Insert(bool inTransaction, int fail, TORVPageItemID& blobAddress) {
    return ORVRunRecordOperation(Context(inTransaction), [&] {
      std::fill(rec.begin(), rec.end(), 0);
      const std::uint8_t v[] = {1, 2, 3};
      blobs->SetDirectBlobInfoFromRecordBuffer(rec.data(), v, {1, 3, 3}, 0);
      blobs->WriteBlobs(S, rec.data(), false);
      blobAddress = BlobAddress(rec.data(), 0);
      TORVPageItemID id{};
      if (!records->AddRecord(S, rec.data(), id)) return false;
      if (fail == 2) throw EORVException(ORVErCannotAddRecordPage, "Cannot add record to page. Page is full");
      return fail == 0;
    });
  }
};

TEST_F(Table, AFailedInsertOutsideATransactionLeavesNothingBehind) {
  for (int fail : {1, 2}) {
    TORVPageItemID blob{};
    if (fail == 1)
      EXPECT_FALSE(Insert(false, fail, blob));
    else
      EXPECT_EQ(CodeOf([&] { Insert(false, fail, blob); }), ORVErCannotAddRecordPage);
    EXPECT_EQ(records->FRecordCount, storedCount);
    // The failed insert's BLOB is gone: the next one gets the same page and
    // ID 0 again instead of being stored beside an orphan.
    TORVPageItemID next{};
    ASSERT_TRUE(Insert(false, 0, next));
    EXPECT_EQ(next.PageNo, blob.PageNo) << fail;
    EXPECT_EQ(next.PageItemNo, blob.PageItemNo) << fail;
    EXPECT_EQ(records->FRecordCount, 1);
    records->Empty(S);
    blobs->Empty(S);
    pm.ApplyChanges(S);
    storedCount = 0;
  }
  EXPECT_FALSE(failedInside);
}

TEST_F(Table, AFailedStoreDropsTheOperationsChanges) {
  TORVChangeContext c = Context(false);
  c.Apply = [] { throw EORVException(ORVErCannotFileInInitObjectID, "Cannot write"); };
  EXPECT_EQ(CodeOf([&] {
              ORVRunRecordOperation(c, [&] {
                TORVPageItemID id{};
                return records->AddRecord(S, rec.data(), id);
              });
            }),
            ORVErCannotFileInInitObjectID);
  EXPECT_FALSE(pm.HasChanges(S));
  EXPECT_EQ(records->FRecordCount, storedCount);
}

TEST_F(Table, AFailureInsideATransactionMakesItsCommitRefuse) {
  TORVPageItemID blob{};
  ASSERT_TRUE(Insert(true, 0, blob));
  ORVCheckNoFailedChanges(failedInside);
  EXPECT_FALSE(Insert(true, 1, blob));
  EXPECT_TRUE(failedInside);
  EXPECT_EQ(CodeOf([&] { ORVCheckNoFailedChanges(failedInside); }), ORVErCannotCopyTableFieldObject);
  // The transaction's changes stay pending for its rollback.
  EXPECT_EQ(records->FRecordCount, 2);
}

}  // namespace
