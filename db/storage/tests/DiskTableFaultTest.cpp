// Disk tables under faults: a page write that fails at any step of an
// insert, update or delete leaves the table as it was; a damaged table file
// raises an error on open or read and touches no other table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVDiskEngineBlobPage.h"
#include "db/storage/ORVDiskEngineRecords.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVPageFormat.h"
#include "db/storage/tests/DiskEngineTableSupport.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/ByteOrder.h"
#include "platform/testing/CrashSweep.h"

using namespace disktest;

namespace {

// NAME indexed, DATA a BLOB.
std::vector<FieldSpec> Fields() { return {{"NAME", aftString, 20}, {"DATA", aftBlob, 0}}; }

const Rows kStart = {{"b", std::string(6000, 'x')}, {"a", "small"}, {"c", std::nullopt}};

// The table reads back as `rows`, its record-page index adds up, and its
// index passes its check with one entry per record.
void ExpectTable(DiskDatabase& d, const std::string& table, const Rows& rows) {
  DiskCursor c(*d.session, table);
  c.Open();
  EXPECT_EQ(c.ReadAll(), rows);
  const std::int32_t sid = d.session->FSessionID;
  EXPECT_NO_THROW(c.Disk()->ValidateRecordPageIndex(sid));
  TORVBaseIndexManager& indexes = *c.Disk()->FIndexManager;
  for (std::int32_t i = 0; i < indexes.FIndexDefs->GetCount(); ++i) {
    auto& index = dynamic_cast<TORVBTreeRecordIndex&>(*indexes.OpenIndex(indexes.FIndexDefs->GetDef(i)->FObjectID));
    TORVBTree tree = index.Tree(20123);
    EXPECT_NO_THROW(tree.CheckIntegrity(sid));
    EXPECT_EQ(tree.CountEntries(sid), static_cast<std::int64_t>(rows.size()));
  }
}

struct Step {
  const char* name;
  std::function<int(DiskCursor&)> run;  // positioned on the first record
  Rows after;
};

// Table F with the starting rows.
void Fill(DiskDatabase& d) {
  d.CreateTable("F", Fields(), {"NAME"});
  DiskCursor c(*d.session, "F");
  c.Open();
  for (const Row& row : kStart) ASSERT_EQ(c.Append(row), 0);
}

// The steps both fault tests run, from the first record.
std::vector<Step> Steps() {
  return {
      {"insert", [](DiskCursor& c) { return c.Append({"d", std::string(5000, 'y')}); },
       {kStart[0], kStart[1], kStart[2], {"d", std::string(5000, 'y')}}},
      {"update", [](DiskCursor& c) { return c.Edit({"z", "now small"}); },
       {{"z", "now small"}, kStart[1], kStart[2]}},
      {"delete", [](DiskCursor& c) { return c.Delete(); }, {kStart[1], kStart[2]}},
  };
}


TEST(DiskTableFaults, AFailedPageWriteAtAnyStepLeavesTheTableAsItWas) {
  const std::vector<Step> steps = Steps();

  for (const Step& step : steps) {
    int faults = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(step.name) + " write " + std::to_string(n));
      DiskDatabase d("fault.orv");
      ASSERT_NO_FATAL_FAILURE(Fill(d));
      d.Reopen();
      bool failed = false;
      {
        DiskCursor c(*d.session, "F");
        c.Open();
        ASSERT_TRUE(c.First());
        // The write and its one retry fail.
        const std::string rule = "write:" + std::to_string(n) + ":fault.orv:EIO";
        os::SetFaultRules(rule + ";" + rule);
        int code = 0;
        try {
          code = step.run(c);
        } catch (const EORVException&) {
          failed = true;
        }
        os::SetFaultRules("");
        failed = failed || code != 0;
        EXPECT_FALSE(d.db->DiskPageManager()->HasChanges(d.session->FSessionID));
        // The session goes on: the table in memory agrees with the file.
        EXPECT_EQ(c.GetRecordCount(), static_cast<std::int64_t>(failed ? kStart.size() : step.after.size()));
      }
      d.Reopen();
      ExpectTable(d, "F", failed ? kStart : step.after);
      if (!failed) break;
      ++faults;
    }
    EXPECT_GE(faults, 3) << step.name;
  }
}

// A process killed at any page write of an insert, update or delete leaves
// a file whose table, reopened, is whole: as before or as after.
TEST(DiskTableFaults, AProcessKilledAtAnyWriteLeavesAWholeTable) {
  const std::vector<Step> steps = Steps();

  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::unique_ptr<DiskDatabase> d;
    const int kills = kv58test::Sweep(
        {{"kill.orv"}, {"write"}},
        [&] {
          d.reset();
          d = std::make_unique<DiskDatabase>("kill.orv");
          ASSERT_NO_FATAL_FAILURE(Fill(*d));
          d->Disconnect();
        },
        [&](const std::function<void()>& arm) {
          d->Connect();
          DiskCursor c(*d->session, "F");
          c.Open();
          if (!c.First()) throw std::runtime_error("no first record");
          arm();
          if (step.run(c) != 0) throw std::runtime_error("the step failed");
        },
        [&](const kv58test::SweepPoint& point) {
          SCOPED_TRACE(point.rule);
          d->Connect();
          DiskCursor c(*d->session, "F");
          c.Open();
          const Rows rows = c.ReadAll();
          EXPECT_TRUE(rows == kStart || rows == step.after);
          // The record count and the index agree with the records read.
          c.Close();
          ExpectTable(*d, "F", rows);
        });
    EXPECT_GE(kills, 3) << step.name;
  }
}

// --- Damaged files ----------------------------------------------------------------------

struct Pages {
  std::int32_t metadata = 0, recordPage = 0, smallBlobPage = 0, largeBlobPage = 0, otherRecordPage = 0;
  std::int64_t pageOffset0 = 0;
  int pageSize = 0;
};

// Builds tables A (records with a small and a large BLOB) and B (one
// record) and notes the pages a damage can hit.
Pages Build(DiskDatabase& d) {
  Pages p;
  d.CreateTable("A", Fields());
  d.CreateTable("B", {{"NAME", aftString, 20}});
  DiskCursor a(*d.session, "A");
  a.Open();
  EXPECT_EQ(a.Append({"small", "tiny"}), 0);
  EXPECT_EQ(a.Append({"large", std::string(9000, 'L')}), 0);
  auto blobAddress = [&](DiskCursor& c) {
    const std::uint8_t* slot = c.FCurrentRecordBuffer + c.FFieldDefs->GetFieldDef(1)->FMemoryOffset;
    return rtl::LoadLE<std::int32_t>(slot);
  };
  EXPECT_TRUE(a.First());
  p.recordPage = a.CurrentRecordID.PageNo;
  p.smallBlobPage = blobAddress(a);
  EXPECT_TRUE(a.Next());
  p.largeBlobPage = blobAddress(a);
  DiskCursor b(*d.session, "B");
  b.Open();
  EXPECT_EQ(b.Append({"keep me"}), 0);
  p.otherRecordPage = b.CurrentRecordID.PageNo;
  std::int32_t id = 0, locks = 0, most = 0;
  d.db->OpenTable("A", id, locks, most, p.metadata);
  p.pageOffset0 = d.db->DiskPageManager()->GetPageOffset(0);
  p.pageSize = d.db->DiskPageManager()->PageSize();
  return p;
}

TEST(DiskTableFaults, ADamagedTableFileRaisesAndLeavesOtherTablesAlone) {
  struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>& file, const Pages& p)> apply;
  };
  auto data = [](std::vector<std::uint8_t>& file, const Pages& p, std::int32_t page) {
    return file.data() + p.pageOffset0 + static_cast<std::int64_t>(page) * p.pageSize + ORVDiskPageHeaderSize;
  };
  const std::vector<Damage> damages = {
      {"metadata", [&](auto& f, const Pages& p) { std::fill_n(data(f, p, p.metadata) + 10, 40, 0xA5); }},
      {"metadata size", [&](auto& f, const Pages& p) { rtl::StoreLE<std::int32_t>(data(f, p, p.metadata) + 1, 1 << 30); }},
      {"record page", [&](auto& f, const Pages& p) { std::fill_n(data(f, p, p.recordPage), 4000, 0xFF); }},
      {"small BLOB header",
       [&](auto& f, const Pages& p) { rtl::StoreLE<std::int64_t>(data(f, p, p.smallBlobPage) + 2 + 6, 1LL << 40); }},
      {"large BLOB header",
       [&](auto& f, const Pages& p) { rtl::StoreLE<std::int64_t>(data(f, p, p.largeBlobPage) + 6, 1LL << 40); }},
      // The page list names B's record page as a data page of A's BLOB.
      {"page list", [&](auto& f, const Pages& p) {
         const std::uint8_t* link = data(f, p, p.largeBlobPage) + ORVBlobHeaderSize;
         const TORVPageListLink l = TORVPageListLink::Decode(link);
         std::uint8_t* list = data(f, p, l.PageNo) + l.Offset;
         rtl::StoreLE<std::int32_t>(list + 4, p.otherRecordPage);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    DiskDatabase d("damaged.orv");
    const Pages pages = Build(d);
    d.Disconnect();
    auto file = storagetest::ReadFileBytes(d.path);
    damage.apply(file, pages);
    storagetest::WriteFileBytes(d.path, file);
    d.Connect();
    // Open, read every record and its BLOBs, then delete them all: each
    // step either works or raises the engine's error.
    int code = CodeOf([&] {
      DiskCursor a(*d.session, "A");
      a.Open();
      a.ReadAll();
      while (a.First()) {
        a.Current();
        if (a.Delete() != 0) break;
      }
    });
    code += CodeOf([&] {
      DiskCursor a(*d.session, "A");
      a.DeleteTable();
    });
    EXPECT_NE(code, 0);
    d.Reopen();
    ExpectTable(d, "B", {{"keep me"}});
  }
}

}  // namespace
