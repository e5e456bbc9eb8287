// A disk table's record and BLOB managers over a fresh database file with
// 4096-byte pages, for the tests of the disk engine's parts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVDiskEngineBlobs.h"
#include "db/storage/ORVDiskEngineRecords.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"

namespace storagetest {

struct DiskTableFixture : ::testing::Test {
  TempDir dir;
  TORVDiskPageManager pm;
  TORVFieldDefs defs;
  std::unique_ptr<TORVDiskRecordManager> records;
  std::unique_ptr<TORVDiskBlobManager> blobs;
  std::vector<std::uint8_t> rec;  // one memory record

  DiskTableFixture(std::initializer_list<std::pair<const char*, std::pair<TORVAdvancedFieldType, int>>> fields) {
    pm.CreateAndOpenDatabase(dir / "table.orv", {}, 8, 4096);
    for (const auto& [name, type] : fields) {
      TORVFieldDef* f = defs.AddCreated();
      f->FName = name;
      f->SetFieldDefDataType(type.first, type.second);
    }
    defs.RecalcFieldOffsets();
    records = std::make_unique<TORVDiskRecordManager>(&pm, &defs, 5);
    records->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
    records->CreateRecordPageIndex();
    blobs = std::make_unique<TORVDiskBlobManager>(&pm, records.get(), &defs);
    blobs->CreateBlobPageIndex();
    pm.ApplyChanges(ORVEngineSessionID);
    rec.assign(defs.GetMemoryRecordBufferSize(), 0);
  }
  ~DiskTableFixture() override {
    blobs.reset();
    records.reset();
    pm.CloseDatabase();
  }
  // The stored address in the BLOB field's memory slot.
  TORVPageItemID BlobAddress(const std::uint8_t* r, std::int32_t fieldNo) const {
    const std::uint8_t* p = r + defs.GetFieldDef(fieldNo)->FMemoryOffset;
    return {LoadLE<std::int32_t>(p), LoadLE<std::uint16_t>(p + 4)};
  }
};

}  // namespace storagetest
