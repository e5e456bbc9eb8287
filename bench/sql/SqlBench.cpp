// SQL text run through the query component against SQLite's C API, the
// same 100,000 rows in a file database on both sides, warm cache (each
// statement runs once before it is timed, then the best of three counts):
//   - SELECT ... WHERE on an indexed and on an unindexed column, ORDER BY an
//     unindexed column, SELECT DISTINCT, TOP 10 with ORDER BY (target: at
//     least 0.1), SELECT * FROM t read to the end (target: at least 0.33);
//   - SELECT * INTO MEMORY of every row against CREATE TABLE ... AS SELECT
//     in an attached ":memory:" database (target: at least 0.33);
//   - SELECT ... INTO a disk table of 2,000 rows against SQLite inserting
//     them with a transaction per row, synchronous=FULL and
//     journal_mode=DELETE (target: at least 1); both fdatasync counts.
// Every result row is read on both sides. Prints SQLite's time / ours for
// each (above 1: we are faster).
//
// Usage: bench_sql
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"

namespace {

constexpr int kRows = 100000;
constexpr int kDiskIntoRows = 2000;

void SqlCheck(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const std::string& sql) { SqlCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

struct Row {
  int id, v;
  std::string name, grp;
};

std::vector<Row> Rows() {
  std::mt19937 rng(58);
  std::vector<Row> rows;
  for (int i = 0; i < kRows; ++i) {
    const int v = static_cast<int>(rng() % 1000000);
    rows.push_back({i, v, "name of record " + std::to_string(v), "group " + std::to_string(rng() % 1000)});
  }
  return rows;
}

// Runs the text; with a result, reads every row. The row count.
long RunOurs(const std::string& sql, bool result) {
  TORVQuery q;
  q.SetDatabaseName("bench");
  q.SQL().SetText(sql);
  if (!result) {
    q.ExecSQL();
    return 0;
  }
  q.Open();
  long n = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    for (int i = 0; i < q.FieldCount(); ++i) n += static_cast<long>(q.Fields()[i]->AsString().size() > 0);
    ++n;
  }
  q.Close();
  return n;
}

long RunSqlite(sqlite3* lite, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), lite);
  long n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) n += static_cast<long>(sqlite3_column_bytes(st, i) > 0);
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

void Report(const char* what, double liteTime, double ourTime) {
  std::printf("%-48s sqlite %8.4f s  ours %8.4f s  ratio %.3f\n", what, liteTime, ourTime, liteTime / ourTime);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_sql.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  ORVMainInitialization();
  const std::vector<Row> rows = Rows();

  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open((folder + "/t.sqlite").c_str(), &lite), lite);
  Exec(lite, "CREATE TABLE t (id INTEGER, name TEXT, v INTEGER, grp TEXT)");
  Exec(lite, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), lite);
  for (const Row& r : rows) {
    sqlite3_bind_int(insert, 1, r.id);
    sqlite3_bind_text(insert, 2, r.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, r.v);
    sqlite3_bind_text(insert, 4, r.grp.c_str(), -1, SQLITE_STATIC);
    SqlCheck(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(lite, "COMMIT");
  Exec(lite, "CREATE INDEX byid ON t (id)");

  {
    TORVDatabase database;
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(folder + "/t.orv");
    database.CreateDatabase();
    database.Open();
    {
      TORVTable t;
      t.SetDatabaseName("bench");
      t.SetTableName("T");
      t.FieldDefs().Add("ID", ftInteger);
      t.FieldDefs().Add("NAME", ftString, 40);
      t.FieldDefs().Add("V", ftInteger);
      t.FieldDefs().Add("GRP", ftString, 20);
      t.IndexDefs().Add("BYID", "ID", 0);
      t.CreateTable();
      t.Open();
      database.StartTransaction();
      for (const Row& r : rows) {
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

    struct Query {
      const char* what;
      const char* ours;
      const char* sqlite;
    };
    const std::vector<Query> queries = {
        {"WHERE on an indexed column", "SELECT id, name FROM t WHERE id < 20000",
         "SELECT id, name FROM t WHERE id < 20000"},
        {"WHERE on an unindexed column", "SELECT id, name FROM t WHERE v < 200000",
         "SELECT id, name FROM t WHERE v < 200000"},
        {"ORDER BY an unindexed column", "SELECT id, name FROM t ORDER BY v", "SELECT id, name FROM t ORDER BY v"},
        {"SELECT DISTINCT", "SELECT DISTINCT grp FROM t", "SELECT DISTINCT grp FROM t"},
        {"TOP 10 with ORDER BY", "SELECT TOP 10 id, name FROM t ORDER BY v",
         "SELECT id, name FROM t ORDER BY v LIMIT 10"},
        {"SELECT * read to the end", "SELECT * FROM t", "SELECT * FROM t"},
    };
    std::printf("SQL over %d rows of a file table, warm cache (sqlite: 1 thread; ours: 1 thread)\n", kRows);
    for (const Query& q : queries) {
      long liteRows = 0, ourRows = 0;
      RunSqlite(lite, q.sqlite);
      RunOurs(q.ours, true);
      const double liteTime = bench::BestOfThree([&] { liteRows = RunSqlite(lite, q.sqlite); });
      const double ourTime = bench::BestOfThree([&] { ourRows = RunOurs(q.ours, true); });
      if (liteRows != ourRows)
        std::fprintf(stderr, "%s: results differ (sqlite %ld, ours %ld)\n", q.what, liteRows, ourRows);
      Report(q.what, liteTime, ourTime);
    }

    // Every row into an in-memory table.
    Exec(lite, "ATTACH ':memory:' AS mem");
    auto liteMemory = [&] {
      Exec(lite, "DROP TABLE IF EXISTS mem.m");
      Exec(lite, "CREATE TABLE mem.m AS SELECT * FROM t");
    };
    auto ourMemory = [&] { RunOurs("SELECT * INTO MEMORY m FROM t", false); };
    liteMemory();
    ourMemory();
    Report("SELECT * INTO MEMORY (all rows)", bench::BestOfThree(liteMemory), bench::BestOfThree(ourMemory));

    // 2,000 rows into a disk table, each row durable on its own.
    Exec(lite, "PRAGMA synchronous = FULL");
    Exec(lite, "PRAGMA journal_mode = DELETE");
    Exec(lite, "CREATE TABLE d (id INTEGER, name TEXT, v INTEGER, grp TEXT)");
    sqlite3_stmt* one = nullptr;
    SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO d VALUES (?, ?, ?, ?)", -1, &one, nullptr), lite);
    const long liteSyncsBefore = bench::syncCalls;
    const double liteDisk = bench::BestOfThree([&] {
      Exec(lite, "DELETE FROM d");
      for (int i = 0; i < kDiskIntoRows; ++i) {
        const Row& r = rows[static_cast<size_t>(i)];
        Exec(lite, "BEGIN");
        sqlite3_bind_int(one, 1, r.id);
        sqlite3_bind_text(one, 2, r.name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(one, 3, r.v);
        sqlite3_bind_text(one, 4, r.grp.c_str(), -1, SQLITE_STATIC);
        SqlCheck(sqlite3_step(one), lite);
        sqlite3_reset(one);
        Exec(lite, "COMMIT");
      }
    });
    const long liteSyncs = (bench::syncCalls - liteSyncsBefore) / 3;
    sqlite3_finalize(one);
    const std::string into = "SELECT * INTO d FROM t WHERE id < " + std::to_string(kDiskIntoRows);
    const long ourSyncsBefore = bench::syncCalls;
    const double ourDisk = bench::BestOfThree([&] { RunOurs(into, false); });
    const long ourSyncs = (bench::syncCalls - ourSyncsBefore) / 3;
    Report("SELECT ... INTO a disk table (2,000 rows)", liteDisk, ourDisk);
    std::printf("%-48s sqlite %ld  ours %ld fdatasync calls per run\n", "", liteSyncs, ourSyncs);
  }
  sqlite3_close(lite);
  ORVMainFinalization();
  std::filesystem::remove_all(folder);
  return 0;
}
