// A small employee table made twice: in a database component's file (with
// or without its indexes, the test's parameter) and in an in-memory sqlite3
// database that judges our answers. sqlite3 compares names through our own
// string order and its LIKE is case-sensitive, as ours is. Results are read
// as rows of text, NULL for a null cell.
//
// Used by the query tests only, on the test's own thread; the fixture makes
// and removes its own scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainSessions.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/IntegrityCheck.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"
#include "platform/testing/TestSupport.h"

namespace query_test {

using Rows = std::vector<std::vector<std::string>>;

// id, name, dept, salary, mgr ("" is null). Names 7 and 8 share their first
// 20 characters; "bob" and the null name come twice, apart.
inline const Rows kEmp = {{"1", "alice", "10", "3000", ""},  {"2", "bob", "20", "1500", "1"},
                          {"3", "carol", "10", "4000", "1"}, {"4", "dave", "", "2500", "3"},
                          {"5", "bob", "30", "1500", "2"},   {"6", "", "20", "", "2"},
                          {"7", "abcdefghijklmnopqrstuvwxyz", "40", "5000", "1"},
                          {"8", "abcdefghijklmnopqrstzzzz", "10", "1200", "7"},
                          {"9", "erin", "20", "2500", ""},   {"10", "", "30", "800", "4"},
                          {"11", "frank", "10", "", "3"},    {"12", "grace", "20", "3500", "1"}};

inline int OrvCollation(void*, int na, const void* a, int nb, const void* b) {
  return AnsiCompareStr(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                        std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

inline Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The work of another process (for HeldByChild) that opens the shared file
// and holds `lock` on `table` until it is told to let go.
inline std::function<void()> HoldTableInOtherProcess(std::string file, std::string table, TORVLockType lock) {
  return [file, table, lock] {
    auto* other = new TORVDatabase();
    other->SetDatabaseName("held");
    other->SetDatabaseFileName(file);
    other->SetMultiUser(true);
    other->Open();
    auto* t = new TORVTable();
    t->SetDatabaseName("held");
    t->SetTableName(table);
    t->Open();
    if (!t->Handle()->LockTable(lock, 2, 20, true)) throw std::runtime_error("no lock");
  };
}

// Makes emp (ID, NAME, DEPT, SALARY, MGR) in the database component's file,
// with the indexes BYSALARY and BYDEPT when asked.
inline void CreateEmp(const std::string& databaseName, bool indexes) {
  TORVTable t;
  t.SetDatabaseName(databaseName);
  t.SetTableName("emp");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 30);
  t.FieldDefs().Add("DEPT", ftInteger);
  t.FieldDefs().Add("SALARY", ftInteger);
  t.FieldDefs().Add("MGR", ftInteger);
  if (indexes) {
    t.IndexDefs().Add("BYSALARY", "SALARY", 0);
    t.IndexDefs().Add("BYDEPT", "DEPT", 0);
  }
  t.CreateTable();
  t.Open();
  for (const auto& row : kEmp) {
    std::vector<Variant> values;
    for (size_t i = 0; i < row.size(); ++i)
      values.push_back(row[i].empty() ? Variant::Null() : i == 1 ? Variant(row[i]) : Variant(std::stoi(row[i])));
    t.AppendRecord(values);
  }
  t.Close();
}

// A result's rows as text, "NULL" for a null cell.
inline Rows ReadAll(TDataSet& q) {
  Rows rows;
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.FieldCount(); ++i)
      row.push_back(q.Fields()[i]->IsNull() ? "NULL" : q.Fields()[i]->AsString());
    rows.push_back(row);
  }
  return rows;
}

// A column of a table made in both engines: integers, or texts of up to 20
// characters ordered in sqlite3 as ours are, or memos (texts stored apart
// from the record, compared in sqlite3 as plain texts).
struct BothColumn {
  const char* name;
  TFieldType type;  // an integer type (ftInteger, ftSmallint, ftLargeint), ftString or ftMemo
};

// The database component "shop" over a scratch file holding emp, and the same
// rows in sqlite3. The parameter says whether emp has its indexes.
struct EmployeeTest : ::testing::TestWithParam<bool> {
  EmployeeTest() {
    ORVMainInitialization();
    db = std::make_unique<TORVDatabase>();
    db->SetName("DB");
    db->SetDatabaseName("shop");
    db->SetDatabaseFileName(file);
    db->FSilentMode = true;
    db->CreateDatabase();
    CreateEmp("shop", GetParam());

    sqlite3_open(":memory:", &lite);
    sqlite3_create_collation(lite, "ORV", SQLITE_UTF8, nullptr, OrvCollation);
    Lite("PRAGMA case_sensitive_like = ON");
    Lite("CREATE TABLE emp (id INTEGER, name TEXT COLLATE ORV, dept INTEGER, salary INTEGER, mgr INTEGER)");
    for (const auto& row : kEmp) {
      std::string values;
      for (size_t i = 0; i < row.size(); ++i)
        values += (i ? "," : "") + (row[i].empty() ? "NULL" : i == 1 ? "'" + row[i] + "'" : row[i]);
      Lite("INSERT INTO emp VALUES (" + values + ")");
    }
  }
  ~EmployeeTest() override {
    sqlite3_close(lite);
    db.reset();
    ORVMainFinalization();
  }

  // Runs a statement in sqlite3 and returns its rows.
  Rows Lite(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    int step = SQLITE_DONE;
    while (st && (step = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    EXPECT_EQ(step, SQLITE_DONE) << sql;
    sqlite3_finalize(st);
    return rows;
  }

  // A query component on "shop" holding the text.
  std::unique_ptr<TORVQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TORVQuery>();
    q->SetDatabaseName("shop");
    q->SQL().SetText(sql);
    return q;
  }
  // Our rows for a SELECT.
  Rows Select(const std::string& sql) {
    auto q = Query(sql);
    q->Open();
    return ReadAll(*q);
  }

  // Our rows for `ours` against sqlite3's for `theirs` (the same text when
  // empty): in the same order when `ordered`, else as bags; `normalise`
  // rewrites both sides first (numbers written one way).
  void ExpectAsSqlite(const std::string& ours, const std::string& theirs, bool ordered,
                      Rows (*normalise)(Rows) = nullptr) {
    SCOPED_TRACE(ours);
    Rows rows;
    try {
      rows = Select(ours);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return;
    }
    Rows lite = Lite(theirs.empty() ? ours : theirs);
    if (normalise) {
      rows = normalise(std::move(rows));
      lite = normalise(std::move(lite));
    }
    if (ordered)
      EXPECT_EQ(rows, lite);
    else
      EXPECT_EQ(Sorted(rows), Sorted(lite));
  }

  // The engine's full check of the file after `statement` ran: every page
  // owned, every index holding one entry per record.
  void ExpectFileSound(const std::string& statement) {
    if (!db->Connected()) db->Open();
    try {
      CheckIntegrity(*db->Handle());
    } catch (const std::exception& e) {
      ADD_FAILURE() << statement << ": integrity: " << e.what();
    }
  }

  // The table in our file and in sqlite3, with the same rows ("" a null
  // cell); `indexOn` names a column ours indexes.
  void MakeInBoth(const std::string& name, const std::vector<BothColumn>& columns, const Rows& rows,
                  const std::string& indexOn = "") {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    std::string liteColumns;
    for (const BothColumn& c : columns) {
      t.FieldDefs().Add(c.name, c.type, c.type == ftString ? 20 : 0);
      liteColumns += std::string(liteColumns.empty() ? "" : ", ") + c.name +
                     (c.type == ftString ? " TEXT COLLATE ORV" : c.type == ftMemo ? " TEXT" : " INTEGER");
    }
    if (!indexOn.empty()) t.IndexDefs().Add("BY" + UpperCase(indexOn), indexOn, 0);
    t.CreateTable();
    t.Open();
    Lite("CREATE TABLE " + name + " (" + liteColumns + ")");
    for (const auto& row : rows) {
      std::vector<Variant> values;
      std::string liteValues;
      for (size_t i = 0; i < row.size(); ++i) {
        const bool text = columns[i].type == ftString || columns[i].type == ftMemo;
        values.push_back(row[i].empty()                 ? Variant::Null()
                        : text                          ? Variant(row[i])
                        : columns[i].type == ftLargeint ? Variant(static_cast<std::int64_t>(std::stoll(row[i])))
                                                        : Variant(std::stoi(row[i])));
        liteValues += (i ? "," : "") + (row[i].empty() ? "NULL" : text ? "'" + row[i] + "'" : row[i]);
      }
      t.AppendRecord(values);
      Lite("INSERT INTO " + name + " VALUES (" + liteValues + ")");
    }
    t.Close();
  }

  // The tables of the temporary folder: none may outlive its query.
  std::vector<std::string> TempTables() {
    TStringList list;
    ORVDefaultSession()->GetTableNames("TEMP", list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    return names;
  }
  // The indexes of emp whose name starts with TEMPORARY_.
  int TemporaryIndexesOnEmp() {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("emp");
    t.Open();
    int n = 0;
    const TORVIndexDefs& defs = *t.Handle()->FIndexDefs;
    for (std::int32_t i = 0; i < defs.GetCount(); ++i)
      if (UpperCase(defs.GetIndexDef(i)->FName).rfind("TEMPORARY_", 0) == 0) ++n;
    return n;
  }
  int CountOf(const std::string& database, const std::string& table) {
    TORVTable t;
    t.SetDatabaseName(database);
    t.SetTableName(table);
    t.Open();
    return t.RecordCount();
  }

  kv58test::TempDir dir;
  std::string file = dir / "shop.orv";
  std::unique_ptr<TORVDatabase> db;
  sqlite3* lite = nullptr;
};

}  // namespace query_test
