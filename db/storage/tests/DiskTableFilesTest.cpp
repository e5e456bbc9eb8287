// A disk table's metadata and most-updated files: what is saved is loaded
// back after reopening the database file; damaged contents are refused.
#include <gtest/gtest.h>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVDiskEngineTableFiles.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"

using storagetest::CodeOf;
using storagetest::TempDir;

namespace {

// One session id serves every save, load, apply and cancel below, so a load also sees what this
// session has written but not yet applied.
constexpr std::int32_t S = ORVEngineSessionID;

// The test depends on this order and these sizes: three fields, VIEWNAME at index 0 and a size of
// 10 at index 2.
void CatalogueFields(TORVFieldDefs& defs) {
  for (auto [name, size] : {std::pair{"VIEWNAME", 1024}, {"FILENAME", 1024}, {"DEALCODE", 10}}) {
    TORVFieldDef* f = defs.AddCreated();
    f->FName = name;
    f->SetFieldDefDataType(aftString, size);
  }
  defs.RecalcFieldOffsets();
}

TEST(DiskTableFiles, MetadataAndMostUpdatedValuesSurviveAReopen) {
  TempDir dir;
  const std::string path = dir / "files.orv";
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 8, 4096);
  TORVFieldDefs fields;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;
  CatalogueFields(fields);
  std::int32_t metaStart = 0, mostStart = 0;
  {
    TORVDiskTableFiles files(&pm);
    files.CreateTableFiles(S);
    files.SaveMetadataFile(S, {&fields, &indexes, &constraints, 11, -1});
    TORVMostUpdatedValues v;
    // One value per field: three here, which is why loading with a count of 3 works and a count of
    // 4 is refused.
    v.LastAutoincValues = {0, 0, 0};
    v.TableState = 5;
    v.RecordCount = 3;
    files.SaveMostUpdated(S, v);
    pm.ApplyChanges(S);
    // The two start pages are all that is carried across the reopen; the second files object finds
    // both files through them.
    metaStart = files.MetadataStartPageNo();
    mostStart = files.MostUpdatedStartPageNo();
  }
  pm.CloseDatabase();
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  TORVDiskTableFiles files(&pm);
  // A metadata start page of 0 is refused, and the same object must still open with the real pages
  // afterwards.
  EXPECT_EQ(CodeOf([&] { files.OpenTableFiles(0, mostStart); }), ORVErInvalidTableHeaderData);
  files.OpenTableFiles(metaStart, mostStart);
  TORVFieldDefs fields2;
  TORVIndexDefs indexes2;
  TORVConstraintDefs constraints2;
  // Loading fills the definitions through these pointers, while the two index roots land in the
  // struct itself.
  TORVTableMetadata back{&fields2, &indexes2, &constraints2};
  files.LoadMetadataFile(S, back);
  ASSERT_EQ(fields2.GetCount(), 3);
  EXPECT_EQ(fields2.GetFieldDef(0)->FName, "VIEWNAME");
  EXPECT_EQ(fields2.GetFieldDef(2)->FFieldSize, 10);
  EXPECT_EQ(back.RecordPageIndexRoot, 11);
  EXPECT_EQ(back.BlobPageIndexRoot, -1);
  const TORVMostUpdatedValues v = files.LoadMostUpdated(S, 3);
  EXPECT_EQ(v.TableState, 5);
  EXPECT_EQ(v.RecordCount, 3);
  // Values written for another field count are damage.
  EXPECT_EQ(CodeOf([&] { files.LoadMostUpdated(S, 4); }), ORVErInvalidTableHeaderData);
  // Metadata cut short of its index roots.
  const std::uint8_t junk[] = {0, 0, 0, 0};
  // Nothing is left pending here, so the cancel at the end has only the junk write to drop.
  pm.ApplyChanges(S);
  TORVInternalDBTransactedAccessFile raw(&pm, ptTableMetaDataFile);
  raw.OpenFile(metaStart);
  raw.WriteFile(S, junk, 1, acaZLIB, sizeof junk);
  TORVFieldDefs fields3;
  TORVTableMetadata cut{&fields3, &indexes2, &constraints2};
  // Any error code will do; only a load that succeeds fails the test.
  EXPECT_NE(CodeOf([&] { files.LoadMetadataFile(S, cut); }), 0);
  pm.CancelChanges(S);
  pm.CloseDatabase();
}

}  // namespace
