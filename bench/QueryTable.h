// The table the query benchmarks read: 100,000 rows (id, name, v, grp) of
// fixed random content, written into SQLite's "t" and our "T" alike.
// A SQLite failure ends the benchmark.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"

namespace bench {

constexpr int kQueryRows = 100000;

inline void SqlCheck(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

inline void SqlExec(sqlite3* db, const std::string& sql) {
  SqlCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

struct QueryRow {
  int id, v;
  std::string name, grp;
};

inline std::vector<QueryRow> QueryRows() {
  std::mt19937 rng(58);
  std::vector<QueryRow> rows;
  for (int i = 0; i < kQueryRows; ++i) {
    const int v = static_cast<int>(rng() % 1000000);
    rows.push_back({i, v, "name of record " + std::to_string(v), "group " + std::to_string(rng() % 1000)});
  }
  return rows;
}

// Binds a row to the four parameters of an INSERT INTO t; the row must
// outlive the statement's next step.
inline void BindRow(sqlite3_stmt* insert, const QueryRow& r) {
  sqlite3_bind_int(insert, 1, r.id);
  sqlite3_bind_text(insert, 2, r.name.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int(insert, 3, r.v);
  sqlite3_bind_text(insert, 4, r.grp.c_str(), -1, SQLITE_STATIC);
}

// SQLite's table t, filled in one transaction.
inline void FillSqliteTable(sqlite3* lite, const std::vector<QueryRow>& rows) {
  SqlExec(lite, "CREATE TABLE t (id INTEGER, name TEXT, v INTEGER, grp TEXT)");
  SqlExec(lite, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), lite);
  for (const QueryRow& r : rows) {
    BindRow(insert, r);
    SqlCheck(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  SqlExec(lite, "COMMIT");
}

// The fields of a QueryRow table (id, name, v, grp), as SQLite's side
// declares them.
inline void AddQueryRowFields(TORVTable& t) {
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 40);
  t.FieldDefs().Add("V", ftInteger);
  t.FieldDefs().Add("GRP", ftString, 20);
}

// Our table T in the open database component, filled in one transaction;
// IndexOnId adds an index BYID on ID.
inline void FillOurTable(TORVDatabase& database, const std::vector<QueryRow>& rows, bool IndexOnId) {
  TORVTable t;
  t.SetDatabaseName(database.DatabaseName());
  t.SetTableName("T");
  AddQueryRowFields(t);
  if (IndexOnId) t.IndexDefs().Add("BYID", "ID", 0);
  t.CreateTable();
  t.Open();
  database.StartTransaction();
  for (const QueryRow& r : rows) {
    t.Append();
    t.Fields()[0]->SetAsInteger(r.id);
    t.Fields()[1]->SetAsString(r.name);
    t.Fields()[2]->SetAsInteger(r.v);
    t.Fields()[3]->SetAsString(r.grp);
    t.Post();
  }
  database.Commit();
  t.Close();
}

}  // namespace bench
