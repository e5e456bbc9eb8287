// Record pages and BLOB pages of disk tables: the slot arithmetic, slot
// navigation, BLOB IDs, small and large BLOBs read back by an independent
// Python reader, damaged pages, and the most-updated values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskEngineBlobPage.h"
#include "db/storage/ORVDiskEngineRecordPage.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"

using storagetest::CodeOf;
using storagetest::TempDir;

namespace {

constexpr std::int32_t S = ORVEngineSessionID;

// A fresh database file with 4096-byte pages (4056 data bytes).
struct DiskFixture : ::testing::Test {
  TempDir dir;
  std::string path = dir / "pages.orv";
  TORVDiskPageManager pm;
  DiskFixture() { pm.CreateAndOpenDatabase(path, {}, 8, 4096); }
  ~DiskFixture() override {
    if (pm.IsOpened()) pm.CloseDatabase();
  }
  std::int32_t D() const { return pm.PageDataSize(); }
  // The large BLOB at `a` reads back as `c` and, deleted, frees every data
  // and list page: the file's last used page is `lastUsed` again.
  void ExpectReadAndDeletedWhole(const TORVPageItemID& a, const TORVDiskBLOBCache& c, std::int32_t lastUsed) {
    TORVDiskBLOBCache back;
    InternalReadLargeBlob(pm, S, a, back);
    EXPECT_EQ(back.BlobData, c.BlobData);
    EXPECT_TRUE(IsProbablyLargeBlob(pm, S, {a.PageNo, ORVAmbiguousBlobID}));
    InternalDeleteLargeBlob(pm, S, a);
    pm.ApplyChanges(S);
    EXPECT_EQ(pm.FreeSpaceManager().LastUsedPageNo(), lastUsed);
  }
};

TEST(RecordPageSlots, SlotsPerPageFollowTheBitPerSlotFormula) {
  struct Case {
    std::int32_t d, r, m;
  } cases[] = {{4056, 100, 40}, {4056, 4054, 1}, {4056, 4055, 0}, {4056, 5000, 0}, {4056, 1, 3604}, {4056, 2072, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ORVMaxRecordsOnPage(c.d, c.r), c.m) << c.r;
    // The bitmap and the slots always fit.
    EXPECT_LE((c.m + 7) / 8 + c.m * c.r, c.d) << c.r;
  }
  EXPECT_EQ(CodeOf([] { ORVCheckedMaxRecordsOnPage(4056, 4055); }), ORVErCannotCreateTableInORVCheckedMaxRecordsOnPage);
}

TEST_F(DiskFixture, RecordPageKeepsSlotsInItsBitmapAndReusesTheLowestFreeSlot) {
  ASSERT_EQ(D(), 4056);
  const std::int32_t m = ORVMaxRecordsOnPage(D(), 100);
  TORVPage* page = pm.AddPage(S, ptTableRecord);
  TORVSmallRecordPage rp(page, m, 100);
  std::uint8_t rec[100];
  std::vector<TORVPageItemID> ids;
  for (int i = 0; i < m; ++i) {
    std::memset(rec, i, sizeof rec);
    TORVPageItemID id{};
    rp.AddRecord(rec, id);
    EXPECT_EQ(id.PageNo, page->FPageNo);
    EXPECT_EQ(id.PageItemNo, i);
    ids.push_back(id);
  }
  EXPECT_EQ(CodeOf([&] {
              TORVPageItemID id{};
              rp.AddRecord(rec, id);
            }),
            20141);
  // Stored layout: 5 bitmap bytes, slot s at 5 + 100 * s.
  EXPECT_EQ(page->GetPageData()[0], 0xFF);
  EXPECT_EQ(page->GetPageData()[5 + 100 * 7], 7);
  EXPECT_TRUE(rp.DeleteRecord(ids[3]));
  EXPECT_FALSE(rp.DeleteRecord(ids[3]));
  EXPECT_FALSE(rp.UpdateRecord(rec, ids[3]));
  EXPECT_FALSE(rp.GetRecordBuffer(ids[3], rec));
  EXPECT_FALSE(rp.DeleteRecord({page->FPageNo, 60000}));  // beyond M: never outside the page
  EXPECT_EQ(page->GetPageData()[0], 0xF7);
  EXPECT_EQ(rp.GetRecordCount(), m - 1);
  TORVPageItemID id = ids[2];
  ASSERT_TRUE(rp.GetNextRecordID(id));
  EXPECT_EQ(id.PageItemNo, 4);
  ASSERT_TRUE(rp.GetPriorRecordID(id));
  EXPECT_EQ(id.PageItemNo, 2);
  EXPECT_EQ(rp.GetRecNoOnPage(ids[5]), 4);
  rp.GetRecordID(3, id);
  EXPECT_EQ(id.PageItemNo, 4);
  EXPECT_EQ(CodeOf([&] { rp.GetRecordID(m - 1, id); }), ORVErStepNextPageRecordUnreadable);
  std::memset(rec, 0xAB, sizeof rec);
  rp.AddRecord(rec, id);
  EXPECT_EQ(id.PageItemNo, 3);
  std::uint8_t back[100];
  ASSERT_TRUE(rp.GetRecordBuffer(id, back));
  EXPECT_EQ(std::memcmp(rec, back, 100), 0);
  id = ids.back();
  EXPECT_FALSE(rp.GetNextRecordID(id));
  id = ids.front();
  EXPECT_FALSE(rp.GetPriorRecordID(id));
  for (const auto& i : ids) rp.DeleteRecord(i);
  EXPECT_EQ(CodeOf([&] { rp.GetFirstRecordID(id); }), ORVErRecordNotFoundInGetFirstRecordID);
  EXPECT_EQ(CodeOf([&] { rp.GetLastRecordID(id); }), ORVErRecordNotFoundInGetLastRecordID);
  EXPECT_EQ(CodeOf([&] { TORVSmallRecordPage(page, m + 1, 100); }), ORVErInvalidNumberRecordsPage);
  pm.PutPage(page);
}

// A page of 13 slots (the bitmap's last byte half used): an add takes the
// lowest free slot, wherever the holes are, and a full page is refused
// whatever the bits past the last slot hold.
TEST_F(DiskFixture, AnAddTakesTheLowestFreeSlot) {
  constexpr std::int32_t m = 13;
  TORVPage* page = pm.AddPage(S, ptTableRecord);
  TORVSmallRecordPage rp(page, m, 100);
  std::uint8_t rec[100] = {};
  std::vector<TORVPageItemID> ids(m);
  for (auto& id : ids) rp.AddRecord(rec, id);
  const auto full = [&] {
    return CodeOf([&] {
      TORVPageItemID id{};
      rp.AddRecord(rec, id);
    });
  };
  EXPECT_EQ(full(), 20141);
  page->GetPageData()[1] |= 0xE0;  // slots 13..15 do not exist
  EXPECT_EQ(full(), 20141);
  for (const std::vector<int>& holes : {std::vector<int>{12}, {9, 3}, {0, 7, 8}}) {
    for (int h : holes) ASSERT_TRUE(rp.DeleteRecord(ids[static_cast<std::size_t>(h)]));
    std::vector<int> sorted = holes;
    std::sort(sorted.begin(), sorted.end());
    for (int h : sorted) {
      TORVPageItemID id{};
      rp.AddRecord(rec, id);
      EXPECT_EQ(id.PageItemNo, h);
    }
    EXPECT_EQ(full(), 20141);
  }
  pm.PutPage(page);
}

TEST_F(DiskFixture, BlobIdsSkipTakenOnesAndNeverUse255) {
  TORVPage* page = pm.AddPage(S, ptTableBlob);
  TORVSmallBlobPage bp(page);
  TORVDiskBLOBCache c;
  c.BlobData = {1, 2, 3};
  TORVPageItemID a[3];
  for (auto& x : a) bp.AddBlob(c, x);
  EXPECT_EQ(a[2].PageItemNo, 2);
  EXPECT_EQ(bp.DeleteBlob(a[1]), 22 + 3);
  EXPECT_EQ(bp.GetBlobCount(), 2);
  EXPECT_EQ(bp.GetNewBlobID(), 3);
  EXPECT_EQ(CodeOf([&] { bp.DeleteBlob(a[1]); }), ORVErCannotFindBlobField);
  // Entries keep their order and bytes after the move.
  TORVDiskBLOBCache back;
  ASSERT_TRUE(bp.ReadBlob(back, a[2]));
  EXPECT_EQ(back.BlobData, c.BlobData);
  EXPECT_FALSE(bp.ReadBlob(back, a[1]));
  pm.PutPage(page);
}

TEST(BlobIds, APageOfManyEntriesSkips255) {
  // Only pages above 4096 bytes hold 255 entries.
  TempDir dir;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir / "big.orv", {}, 8, 16384);
  TORVPage* page = pm.AddPage(S, ptTableBlob);
  TORVSmallBlobPage bp(page);
  TORVDiskBLOBCache empty;
  TORVPageItemID x{};
  while (bp.GetBlobCount() < 300) {
    bp.AddBlob(empty, x);
    EXPECT_NE(x.PageItemNo, ORVAmbiguousBlobID);
  }
  EXPECT_EQ(x.PageItemNo, 300);
  // An entry left with ID 255 by an older writer is still found and deleted.
  StoreLE<std::uint16_t>(page->GetPageData() + bp.BlobHeader(10), ORVAmbiguousBlobID);
  TORVDiskBLOBCache back;
  EXPECT_TRUE(bp.ReadBlob(back, {x.PageNo, ORVAmbiguousBlobID}));
  EXPECT_EQ(bp.DeleteBlob({x.PageNo, ORVAmbiguousBlobID}), 22);
  pm.PutPage(page);
  pm.CloseDatabase();
}

// Lists the entries of a small BLOB page by the documented layout: "id
// blocks plain hex" per entry.
const char* kSmallReader = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
p = data[380 + int(sys.argv[2]) * 4096: 380 + (int(sys.argv[2]) + 1) * 4096]
assert struct.unpack_from('<H', p, 8)[0] == 11
count = struct.unpack_from('<H', p, 40)[0]
at = 42
for i in range(count):
    bid, blocks, size, plain = struct.unpack_from('<Hiqq', p, at)
    print(bid, blocks, plain, p[at + 22: at + 22 + size].hex() or '-')
    at += 22 + size
)PY";

TEST_F(DiskFixture, SmallBlobEntriesAreReadByAnIndependentReader) {
  TORVPage* page = pm.AddPage(S, ptTableBlob);
  const std::int32_t pageNo = page->FPageNo;
  TORVSmallBlobPage bp(page);
  TORVPageItemID a[3];
  for (int i = 0; i < 3; ++i) {
    TORVDiskBLOBCache c;
    c.NumBlocks = i;
    c.UncompressedSize = 100 + i;
    c.BlobData.assign(i + 1, static_cast<std::uint8_t>(0xA0 + i));
    bp.AddBlob(c, a[i]);
  }
  bp.DeleteBlob(a[1]);
  pm.PutPage(page);
  pm.ApplyChanges(S);
  EXPECT_EQ(storagetest::RunPython(kSmallReader, {path, std::to_string(pageNo)}),
            "0 0 100 a0\n2 2 102 a2a2a2\n");
}

TEST_F(DiskFixture, SmallBlobPageFullAndDamagedEntriesAreRefused) {
  TORVPage* page = pm.AddPage(S, ptTableBlob);
  TORVSmallBlobPage bp(page);
  TORVDiskBLOBCache c;
  c.BlobData.assign(4000, 7);
  TORVPageItemID a;
  bp.AddBlob(c, a);
  EXPECT_EQ(CodeOf([&] { bp.AddBlob(c, a); }), ORVErCannotAddBlob);
  // A stored size that runs past the page is damage, not a huge BLOB.
  StoreLE<std::int64_t>(page->GetPageData() + 2 + 6, 1LL << 40);
  TORVDiskBLOBCache back;
  EXPECT_EQ(CodeOf([&] {
              bp.ReadBlob(back, {a.PageNo, 5});
            }),
            ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
  StoreLE<std::int64_t>(page->GetPageData() + 2 + 6, -1);
  EXPECT_EQ(CodeOf([&] { bp.DeleteBlob(a); }), ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
  pm.PutPage(page);
}

// Reads a large BLOB by the documented layout and prints the hex of its
// stored bytes after its block count, plain size, number of data pages, the
// list's first page and offset, the last data page and the number of pages
// the list was read from.
const char* kLargeReader = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
first = 380; psize = 4096; D = psize - 40
def page(n): return data[first + n * psize: first + (n + 1) * psize]
hp = int(sys.argv[2])
p = page(hp)
assert struct.unpack_from('<H', p, 8)[0] == 11
bid, blocks, size, plain = struct.unpack_from('<Hiqq', p, 40)
lpage, loff, count = struct.unpack_from('<iHi', p, 40 + 22)
pages = []; n = lpage; off = loff; lists = 0
while len(pages) < count:
    q = page(n)
    assert struct.unpack_from('<H', q, 8)[0] == 11
    lists += 1
    while off + 4 <= D and len(pages) < count:
        pages.append(struct.unpack_from('<i', q, 40 + off)[0]); off += 4
    n = struct.unpack_from('<i', q, 10)[0]; off = 0
out = bytearray()
for i, n in enumerate(pages):
    start = 32 if i == 0 else 0
    out += page(n)[40 + start: 40 + start + min(size - len(out), D - start)]
print(blocks, plain, count, lpage, loff, pages[-1], lists, out.hex())
)PY";

struct FormatLayout {
  std::int64_t blocks = 0, plain = 0, dataPages = 0, listPage = 0, listOffset = 0, lastDataPage = 0, listPages = 0;
  std::vector<std::uint8_t> stored;
};

FormatLayout ReadByTheFormat(const std::string& path, std::int32_t headerPage) {
  std::istringstream out(storagetest::RunPython(kLargeReader, {path, std::to_string(headerPage)}));
  FormatLayout l;
  std::string hex;
  out >> l.blocks >> l.plain >> l.dataPages >> l.listPage >> l.listOffset >> l.lastDataPage >> l.listPages >> hex;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    l.stored.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return l;
}

TORVDiskBLOBCache LargeValue(std::int64_t size) {
  TORVDiskBLOBCache c;
  c.NumBlocks = 3;
  c.UncompressedSize = size * 2;
  c.BlobData.resize(size);
  for (std::int64_t i = 0; i < size; ++i) c.BlobData[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return c;
}

TEST_F(DiskFixture, SmallAndLargeBlobsSplitAtTheThresholdAndReadBack) {
  EXPECT_TRUE(IsSmallBlob(4031, 4056));
  EXPECT_FALSE(IsSmallBlob(4032, 4056));
  // 4032: two data pages; 4024 + 1014 * 4056: the list needs a second list
  // page.
  for (std::int64_t size : {4032LL, 4024LL + 4056LL * 1014 + 100}) {
    const TORVDiskBLOBCache c = LargeValue(size);
    const TORVPageItemID a = InternalWriteLargeBlob(pm, S, c);
    EXPECT_EQ(a.PageItemNo, ORVLargeBlobID);
    pm.ApplyChanges(S);
    TORVDiskBLOBCache back;
    InternalReadLargeBlob(pm, S, a, back);
    EXPECT_EQ(back.BlobData, c.BlobData);
    EXPECT_EQ(back.NumBlocks, 3);
    EXPECT_EQ(back.UncompressedSize, size * 2);
    EXPECT_TRUE(IsProbablyLargeBlob(pm, S, {a.PageNo, ORVAmbiguousBlobID}));

    const FormatLayout l = ReadByTheFormat(path, a.PageNo);
    EXPECT_EQ(l.blocks, 3);
    EXPECT_EQ(l.plain, size * 2);
    EXPECT_EQ(l.dataPages, 1 + (size - 4024 + 4055) / 4056);
    EXPECT_EQ(l.listPage, l.lastDataPage);
    EXPECT_EQ(l.listPages, size > 100000 ? 2 : 1);
    EXPECT_TRUE(l.stored == c.BlobData);
    // Deleting frees every page: writing it again takes the same pages.
    InternalDeleteLargeBlob(pm, S, a);
    pm.ApplyChanges(S);
    EXPECT_EQ(InternalWriteLargeBlob(pm, S, c).PageNo, a.PageNo);
    InternalDeleteLargeBlob(pm, S, a);
    pm.ApplyChanges(S);
  }
}

// Values that fill their last data page up to k bytes: the list starts
// right after the stored bytes, even with no room for an entry there, and
// on a page of its own only when the last data page is full.
TEST_F(DiskFixture, APageListStartsRightAfterTheStoredBytesUnlessThePageIsFull) {
  const std::int32_t lastUsed = pm.FreeSpaceManager().LastUsedPageNo();
  for (std::int64_t dataPages : {2, 3}) {
    for (std::int32_t k : {0, 1, 2, 3, 4}) {
      const std::int64_t size = dataPages * D() - ORVLargeBlobDataOffset - k;
      SCOPED_TRACE(size);
      const TORVDiskBLOBCache c = LargeValue(size);
      const TORVPageItemID a = InternalWriteLargeBlob(pm, S, c);
      pm.ApplyChanges(S);
      const FormatLayout l = ReadByTheFormat(path, a.PageNo);
      EXPECT_EQ(l.dataPages, dataPages);
      EXPECT_TRUE(l.stored == c.BlobData);
      if (k == 0) {
        EXPECT_NE(l.listPage, l.lastDataPage);
        EXPECT_EQ(l.listOffset, 0);
      } else {
        EXPECT_EQ(l.listPage, l.lastDataPage);
        EXPECT_EQ(l.listOffset, D() - k);
      }
      EXPECT_EQ(l.listPages, k == 0 ? 1 : 2);
      ExpectReadAndDeletedWhole(a, c, lastUsed);
    }
  }
}

// Files of earlier versions start the list at offset 0 of a page of its own
// when 1 to 3 bytes are left in the last data page: they still read and
// delete whole.
TEST_F(DiskFixture, APageListOnAPageOfItsOwnAfterAPartFullPageStillReads) {
  const std::int32_t lastUsed = pm.FreeSpaceManager().LastUsedPageNo();
  for (std::int32_t k : {1, 3}) {
    const TORVDiskBLOBCache c = LargeValue(2 * D() - ORVLargeBlobDataOffset - k);
    const TORVPageItemID a = InternalWriteLargeBlob(pm, S, c);
    // Rewritten as those versions wrote it: the link names the list page,
    // and the last data page links nowhere.
    TORVPageListLink link;
    {
      TORVHeldPage header(pm, pm.GetPage(S, a.PageNo, false, ptTableBlob));
      link = TORVPageListLink::Decode(header->GetPageData() + ORVBlobHeaderSize);
      ASSERT_EQ(link.Offset, D() - k);
    }
    {
      TORVHeldPage last(pm, pm.GetPage(S, link.PageNo, false, ptTableBlob));
      const TORVPageListLink old{last->Header().NextPageNo(), 0, link.PageCount};
      last->Header().SetNextPageNo(-1);
      last->FIsDirty = true;
      TORVHeldPage header(pm, pm.GetPage(S, a.PageNo, false, ptTableBlob));
      old.Encode(header->GetPageData() + ORVBlobHeaderSize);
      header->FIsDirty = true;
    }
    pm.ApplyChanges(S);
    const FormatLayout l = ReadByTheFormat(path, a.PageNo);
    EXPECT_EQ(l.listOffset, 0);
    EXPECT_NE(l.listPage, l.lastDataPage);
    ExpectReadAndDeletedWhole(a, c, lastUsed);
  }
}

TEST_F(DiskFixture, DamagedLargeBlobHeadersAreRefusedBeforeAllocating) {
  TORVDiskBLOBCache c;
  c.BlobData.assign(9000, 1);
  const TORVPageItemID a = InternalWriteLargeBlob(pm, S, c);
  pm.ApplyChanges(S);
  const auto patch = [&](int offset, auto value) {
    TORVPage* p = pm.GetPage(S, a.PageNo, false, ptTableBlob);
    StoreLE(p->GetPageData() + offset, value);
    p->FIsDirty = true;
    pm.PutPage(p);
  };
  TORVDiskBLOBCache back;
  patch(6, std::int64_t{1} << 50);  // stored size far beyond the listed pages
  EXPECT_EQ(CodeOf([&] { InternalReadLargeBlob(pm, S, a, back); }),
            ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
  EXPECT_FALSE(IsProbablyLargeBlob(pm, S, {a.PageNo, ORVAmbiguousBlobID}));
  patch(6, std::int64_t{9000});
  patch(22 + 6, std::int32_t{1000000});  // more listed pages than the file has
  EXPECT_EQ(CodeOf([&] { InternalReadLargeBlob(pm, S, a, back); }),
            ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
  EXPECT_EQ(CodeOf([&] { InternalDeleteLargeBlob(pm, S, a); }),
            ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream);
  patch(22 + 6, std::int32_t{3});
  InternalReadLargeBlob(pm, S, a, back);
  EXPECT_EQ(back.BlobData, c.BlobData);
  // A small BLOB page is not taken for a large BLOB's header page.
  TORVPage* small = pm.AddPage(S, ptTableBlob);
  TORVPageItemID s;
  TORVDiskBLOBCache tiny;
  tiny.BlobData = {9};
  TORVSmallBlobPage(small).AddBlob(tiny, s);
  pm.PutPage(small);
  EXPECT_FALSE(IsProbablyLargeBlob(pm, S, {s.PageNo, ORVAmbiguousBlobID}));
}

TEST(MostUpdatedValues, RoundTripAndDamagedSizes) {
  TORVMostUpdatedValues v;
  v.LastAutoincValues = {0, 42, -5};
  v.TableState = 77;
  v.RecordCount = (std::int64_t{1} << 32) + 9;  // stored modulo 2^32
  const auto bytes = v.Encode();
  ASSERT_EQ(bytes.size(), 12u + 8 * 3);
  const auto back = TORVMostUpdatedValues::Decode(bytes.data(), static_cast<std::int64_t>(bytes.size()), 3);
  EXPECT_EQ(back.LastAutoincValues, v.LastAutoincValues);
  EXPECT_EQ(back.TableState, 77);
  EXPECT_EQ(back.RecordCount, 9);
  auto bad = bytes;
  StoreLE<std::int32_t>(bad.data(), 0x7FFFFFFF);  // a count no file size backs
  EXPECT_EQ(CodeOf([&] { TORVMostUpdatedValues::Decode(bad.data(), static_cast<std::int64_t>(bad.size())); }),
            20164);
  EXPECT_EQ(CodeOf([&] { TORVMostUpdatedValues::Decode(bytes.data(), 11); }), ORVErInvalidTableHeaderData);
  EXPECT_EQ(CodeOf([&] { TORVMostUpdatedValues::Decode(bytes.data(), static_cast<std::int64_t>(bytes.size()), 4); }),
            20164);
}

}  // namespace
