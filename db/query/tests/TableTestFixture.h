// A database file "shop" in a scratch folder (silent: no dialogs) and the
// table components a test makes on it, freed before the database.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "platform/testing/TestSupport.h"

namespace query_test {

struct TableFixture : ::testing::Test {
  TableFixture() {
    ORVMainInitialization();
    db = std::make_unique<TORVDatabase>();
    db->SetDatabaseName("shop");
    db->SetDatabaseFileName(dir / "shop.orv");
    db->SetSilentMode(true);
    db->CreateDatabase();
  }
  ~TableFixture() override {
    tables.clear();
    db.reset();
    ORVMainFinalization();
  }

  // A new table component for `name` of database "shop".
  TORVTable& Table(const std::string& name) {
    tables.push_back(std::make_unique<TORVTable>());
    tables.back()->SetDatabaseName("shop");
    tables.back()->SetTableName(name);
    return *tables.back();
  }

  kv58test::TempDir dir;
  std::unique_ptr<TORVDatabase> db;
  std::vector<std::unique_ptr<TORVTable>> tables;
};

}  // namespace query_test
