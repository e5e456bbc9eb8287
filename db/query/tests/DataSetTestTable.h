// A dataset over one table of a database file, as the table component will
// open it: the cursor is made on the database component's engine session.
// The fixture makes the database file, the table and the dataset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/tests/DbCoreTestSupport.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDataSet.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/data/DataSource.h"
#include "platform/testing/TestSupport.h"

namespace dataset_test {

class TestTable : public TORVDataSet {
 public:
  explicit TestTable(const std::string& databaseName, const std::string& tableName)
      : TORVDataSet(nullptr), TableName(tableName) {
    SetDatabaseName(databaseName);
  }
  ~TestTable() override { CloseForDestruction(); }

  std::string PSGetTableName() override { return TableName; }
  std::string TableName;
  int HandlesMade = 0;

  using TORVDataSet::ActiveBuffer;
  using TORVDataSet::GetRecordSize;

 protected:
  std::unique_ptr<TORVCursor> CreateHandle() override {
    if (FExternalHandle) return TORVDataSet::CreateHandle();
    auto cursor = std::make_unique<TORVLocalCursor>();
    cursor->FSession = FDatabase->Handle().get();
    cursor->FTableName = TableName;
    TORVFieldDefs fields;
    TORVIndexDefs indexes;
    TORVConstraintDefs constraints;
    cursor->OpenTableByFieldDefs(fields, indexes, constraints);
    ++HandlesMade;
    return cursor;
  }
};

struct FieldSpec {
  std::string name;
  TORVAdvancedFieldType type;
  int size = 0;
};

// One database file "DSTEST" in a scratch folder, open; tables made on it.
struct DataSetFixture : ::testing::Test {
  DataSetFixture() {
    ORVMainInitialization();
    database = std::make_unique<TORVDatabase>();
    database->SetDatabaseName("DSTEST");
    database->SetDatabaseFileName(dir / "test.orv");
    database->CreateDatabase();
    database->Open();
  }
  ~DataSetFixture() override {
    tables.clear();
    database.reset();
    ORVMainFinalization();
  }

  void CreateTable(const std::string& name, const std::vector<FieldSpec>& fields) {
    TORVFieldDefs defs;
    for (const FieldSpec& f : fields) {
      TORVFieldDef* def = defs.AddCreated();
      def->FName = f.name;
      def->SetFieldDefDataType(f.type, f.size);
    }
    TORVIndexDefs indexes;
    TORVConstraintDefs constraints;
    TORVLocalCursor cursor;
    cursor.FSession = database->Handle().get();
    cursor.FTableName = name;
    cursor.CreateTable(defs, indexes, constraints);
  }
  TestTable& Table(const std::string& name) {
    tables.push_back(std::make_unique<TestTable>("DSTEST", name));
    return *tables.back();
  }

  kv58test::TempDir dir;
  std::unique_ptr<TORVDatabase> database;
  std::vector<std::unique_ptr<TestTable>> tables;
};

using dbcore_test::CodeOf;

}  // namespace dataset_test
