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
//   - the query-expression cases, each with its target beside it: a keyed
//     join of 10k x 10k rows, GROUP BY over the 100,000 rows, UNION of
//     2 x 50,000 rows, IN (SELECT) at 1k x 1k and 10k x 10k (and how much
//     the ratio falls from the small size to the large one: at most 2
//     times), a correlated EXISTS at 1k x 1k with the inner column indexed.
//     Their tables hold n rows (ID, K, W), K drawn from [0, 2n), with an
//     index on K on both sides;
//   - the data-changing statements on file tables, synchronous=FULL and
//     journal_mode=DELETE on SQLite's side, each with both sync counts:
//     INSERT ... SELECT of 100,000 rows, UPDATE of 100,000 rows and DELETE
//     of half of them (each one batch, one commit; target: at least 0.2),
//     a script of 10,000 single-row INSERTs in one transaction (at least
//     0.1) and one of 2,000 single-row INSERTs with a commit each (at
//     least 1);
//   - small ad-hoc queries: 1,000 different SELECTs over a 30-row table of
//     five integer columns (CASE over scalar subqueries, correlated
//     subqueries, EXISTS, BETWEEN, arithmetic, ORDER BY positions), each
//     prepared and run once, fresh texts from a new seed in every round,
//     every answer compared (target: at least 1).
// Every result row is read on both sides. Prints SQLite's time / ours for
// each (above 1: we are faster). An error of either engine ends the run
// with its message and exit status 1.
//
// Usage: bench_sql [changes | expressions | small]   (only the
// data-changing statements, the query-expression cases or the small
// queries)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/QueryTable.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLProcessor.h"
#include "db/query/testing/SmallQueries.h"
#include "platform/data/Fields.h"

namespace {

using bench::QueryRow;
using bench::SqlCheck;
constexpr int kRows = bench::kQueryRows;
constexpr int kDiskIntoRows = 2000;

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

// The tables of the join, IN and EXISTS cases: `name` with n rows (ID, K,
// W) on both sides, K in [0, 2n), indexed on both sides.
void MakeKeyTable(sqlite3* lite, TORVDatabase& database, const std::string& name, int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  struct Row {
    int id, k, w;
  };
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({i, static_cast<int>(rng() % static_cast<std::uint32_t>(2 * n)), static_cast<int>(rng() % 1000000)});

  bench::SqlExec(lite, "CREATE TABLE " + name + " (id INTEGER, k INTEGER, w INTEGER)");
  bench::SqlExec(lite, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, ("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str(), -1, &insert, nullptr), lite);
  for (const Row& r : rows) {
    sqlite3_bind_int(insert, 1, r.id);
    sqlite3_bind_int(insert, 2, r.k);
    sqlite3_bind_int(insert, 3, r.w);
    SqlCheck(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bench::SqlExec(lite, "COMMIT");
  bench::SqlExec(lite, "CREATE INDEX " + name + "_byk ON " + name + " (k)");

  TORVTable t;
  t.SetDatabaseName(database.DatabaseName());
  t.SetTableName(name);
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("K", ftInteger);
  t.FieldDefs().Add("W", ftInteger);
  t.IndexDefs().Add("BYK", "K", 0);
  t.CreateTable();
  t.Open();
  database.StartTransaction();
  for (const Row& r : rows) {
    t.Append();
    t.Fields()[0]->SetAsInteger(r.id);
    t.Fields()[1]->SetAsInteger(r.k);
    t.Fields()[2]->SetAsInteger(r.w);
    t.Post();
  }
  database.Commit();
  t.Close();
}

// Times one case against SQLite and prints its ratio and target ("at most
// N times SQLite's time" is a ratio of at least 1/N); the ratio. An engine
// error fails the run, named by the case.
double Measure(sqlite3* lite, const char* what, const std::string& ours, const std::string& sqlite,
               double atMostTimes) {
  long liteRows = 0, ourRows = 0;
  double liteTime = 0, ourTime = 0;
  try {
    RunOurs(ours, true);
    RunSqlite(lite, sqlite);
    liteTime = bench::BestOfThree([&] { liteRows = RunSqlite(lite, sqlite); });
    ourTime = bench::BestOfThree([&] { ourRows = RunOurs(ours, true); });
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(what) + ": " + e.what());
  }
  if (liteRows != ourRows) std::fprintf(stderr, "%s: results differ (sqlite %ld, ours %ld)\n", what, liteRows, ourRows);
  std::printf("%-48s sqlite %8.4f s  ours %8.4f s  ratio %.3f (target >= %.2f)\n", what, liteTime, ourTime,
              liteTime / ourTime, 1.0 / atMostTimes);
  return liteTime / ourTime;
}

void MeasureExpressions(sqlite3* lite, TORVDatabase& database);

// The SELECT cases, then the query expressions.
void MeasureQueries(sqlite3* lite, TORVDatabase& database, const std::vector<QueryRow>& rows) {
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
  bench::SqlExec(lite, "ATTACH ':memory:' AS mem");
  auto liteMemory = [&] {
    bench::SqlExec(lite, "DROP TABLE IF EXISTS mem.m");
    bench::SqlExec(lite, "CREATE TABLE mem.m AS SELECT * FROM t");
  };
  auto ourMemory = [&] { RunOurs("SELECT * INTO MEMORY m FROM t", false); };
  liteMemory();
  ourMemory();
  Report("SELECT * INTO MEMORY (all rows)", bench::BestOfThree(liteMemory), bench::BestOfThree(ourMemory));

  // 2,000 rows into a disk table, each row durable on its own.
  bench::SqlExec(lite, "PRAGMA synchronous = FULL");
  bench::SqlExec(lite, "PRAGMA journal_mode = DELETE");
  bench::SqlExec(lite, "CREATE TABLE d (id INTEGER, name TEXT, v INTEGER, grp TEXT)");
  sqlite3_stmt* one = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO d VALUES (?, ?, ?, ?)", -1, &one, nullptr), lite);
  const long liteSyncsBefore = bench::syncCalls;
  const double liteDisk = bench::BestOfThree([&] {
    bench::SqlExec(lite, "DELETE FROM d");
    for (int i = 0; i < kDiskIntoRows; ++i) {
      const QueryRow& r = rows[static_cast<size_t>(i)];
      bench::SqlExec(lite, "BEGIN");
      bench::BindRow(one, r);
      SqlCheck(sqlite3_step(one), lite);
      sqlite3_reset(one);
      bench::SqlExec(lite, "COMMIT");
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

  MeasureExpressions(lite, database);
}

// Joins, grouping, set operations and subqueries.
void MeasureExpressions(sqlite3* lite, TORVDatabase& database) {
  MakeKeyTable(lite, database, "A1K", 1000, 1);
  MakeKeyTable(lite, database, "B1K", 1000, 2);
  MakeKeyTable(lite, database, "A10K", 10000, 3);
  MakeKeyTable(lite, database, "B10K", 10000, 4);
  std::printf("\nQuery expressions over file tables, warm cache (sqlite: 1 thread; ours: 1 thread)\n");
  Measure(lite, "keyed join 10k x 10k", "SELECT a.id, b.w FROM A10K a JOIN B10K b ON a.k = b.k",
          "SELECT a.id, b.w FROM A10K a JOIN B10K b ON a.k = b.k", 10);
  Measure(lite, "GROUP BY 100,000 rows", "SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp",
          "SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp", 10);
  Measure(lite, "UNION 2 x 50,000 rows",
          "SELECT v, grp FROM t WHERE id < 50000 UNION SELECT v, grp FROM t WHERE id >= 50000",
          "SELECT v, grp FROM t WHERE id < 50000 UNION SELECT v, grp FROM t WHERE id >= 50000", 10);
  const double inSmall = Measure(lite, "IN (SELECT) 1k x 1k", "SELECT id FROM A1K WHERE k IN (SELECT k FROM B1K)",
                                 "SELECT id FROM A1K WHERE k IN (SELECT k FROM B1K)", 10);
  const double inLarge = Measure(lite, "IN (SELECT) 10k x 10k", "SELECT id FROM A10K WHERE k IN (SELECT k FROM B10K)",
                                 "SELECT id FROM A10K WHERE k IN (SELECT k FROM B10K)", 10);
  std::printf("%-48s ratio falls %.2f times from 1k to 10k (target <= 2.00)\n", "IN (SELECT) growth",
              inSmall / inLarge);
  Measure(lite, "correlated EXISTS 1k x 1k, inner column indexed",
          "SELECT a.id FROM A1K a WHERE EXISTS (SELECT * FROM B1K b WHERE b.k = a.k)",
          "SELECT a.id FROM A1K a WHERE EXISTS (SELECT * FROM B1K b WHERE b.k = a.k)", 20);
}

// The best of three timed runs of `timed`, each after an untimed `reset`;
// the fdatasync and fsync calls of one timed run.
struct Timed {
  double seconds = 1e9;
  long syncs = 0;
};
Timed BestOfThreeAfter(const std::function<void()>& reset, const std::function<void()>& timed) {
  Timed best;
  for (int i = 0; i < 3; ++i) {
    reset();
    const long syncs = bench::syncCalls;
    const auto t0 = std::chrono::steady_clock::now();
    timed();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best.seconds = std::min(best.seconds, seconds);
    best.syncs = bench::syncCalls - syncs;
  }
  return best;
}

// Prints a data-changing case: both times, the ratio against its target
// ("at most N times SQLite's time") and both sync counts.
void ReportChange(const char* what, const Timed& lite, const Timed& ours, double atMostTimes) {
  std::printf("%-48s sqlite %8.4f s  ours %8.4f s  ratio %.3f (target >= %.2f)\n", what, lite.seconds, ours.seconds,
              lite.seconds / ours.seconds, 1.0 / atMostTimes);
  std::printf("%-48s sqlite %ld  ours %ld fdatasync calls per run\n", "", lite.syncs, ours.syncs);
}

// A script of single-row INSERTs into `table`, one statement per row of
// `rows` from the first, between `before` and `after`.
std::string InsertScript(const std::string& table, const std::vector<QueryRow>& rows, int count,
                         const std::string& before, const std::string& after) {
  std::string script = before;
  for (int i = 0; i < count; ++i) {
    const QueryRow& r = rows[static_cast<size_t>(i)];
    script += "INSERT INTO " + table + " VALUES (" + std::to_string(r.id) + ", '" + r.name + "', " +
              std::to_string(r.v) + ", '" + r.grp + "');\n";
  }
  return script + after;
}

// The data-changing statements on file tables with full durability on both
// sides: each statement one batch (ours) or one statement (SQLite).
void MeasureChanges(sqlite3* lite, TORVDatabase& database, const std::vector<QueryRow>& rows) {
  std::printf("\nData-changing statements, synchronous=FULL, journal_mode=DELETE (sqlite: 1 thread; ours: 1 thread)\n");
  bench::SqlExec(lite, "CREATE TABLE c (id INTEGER, name TEXT, v INTEGER, grp TEXT)");
  {
    TORVTable c;
    c.SetDatabaseName(database.DatabaseName());
    c.SetTableName("C");
    bench::AddQueryRowFields(c);
    c.CreateTable();
  }
  auto ours = [](const std::string& sql) { return [sql] { RunOurs(sql, false); }; };
  auto theirs = [lite](const std::string& sql) { return [lite, sql] { bench::SqlExec(lite, sql); }; };
  auto none = [] {};
  auto bothEmpty = [&] {
    bench::SqlExec(lite, "DELETE FROM c");
    RunOurs("DELETE FROM c", false);
  };
  auto bothFull = [&] {
    bothEmpty();
    bench::SqlExec(lite, "INSERT INTO c SELECT * FROM t");
    RunOurs("INSERT INTO c SELECT * FROM t", false);
  };

  const std::string copy = "INSERT INTO c SELECT * FROM t";
  const Timed liteCopy = BestOfThreeAfter([&] { bench::SqlExec(lite, "DELETE FROM c"); }, theirs(copy));
  const Timed ourCopy = BestOfThreeAfter([&] { RunOurs("DELETE FROM c", false); }, ours(copy));
  ReportChange("INSERT ... SELECT of 100,000 rows", liteCopy, ourCopy, 5);

  bothFull();
  const std::string update = "UPDATE c SET v = v + 1, grp = 'changed'";
  ReportChange("UPDATE of 100,000 rows", BestOfThreeAfter(none, theirs(update)), BestOfThreeAfter(none, ours(update)),
               5);

  const std::string removeHalf = "DELETE FROM c WHERE id >= 50000";
  const Timed liteDelete = BestOfThreeAfter(
      [&] {
        bench::SqlExec(lite, "DELETE FROM c");
        bench::SqlExec(lite, copy);
      },
      theirs(removeHalf));
  const Timed ourDelete = BestOfThreeAfter(
      [&] {
        RunOurs("DELETE FROM c", false);
        RunOurs(copy, false);
      },
      ours(removeHalf));
  ReportChange("DELETE of half of 100,000 rows", liteDelete, ourDelete, 5);

  // The same script text on both sides: each statement parsed and run.
  const std::string inTransaction = InsertScript("c", rows, 10000, "", "");
  ReportChange("10,000 single-row INSERTs in one transaction",
               BestOfThreeAfter(bothEmpty, theirs("BEGIN;\n" + inTransaction + "COMMIT;")),
               BestOfThreeAfter(bothEmpty, ours("START TRANSACTION;\n" + inTransaction + "COMMIT;")), 10);

  const std::string autocommit = InsertScript("c", rows, 2000, "", "");
  ReportChange("2,000 single-row INSERTs, a commit each", BestOfThreeAfter(bothEmpty, theirs(autocommit)),
               BestOfThreeAfter(bothEmpty, ours(autocommit)), 1);
}

// Each query's rows, a row its cells joined by '|', numbers normalised.
using Answers = std::vector<std::vector<std::string>>;

Answers RunOursSmall(const std::vector<std::string>& queries) {
  Answers answers;
  answers.reserve(queries.size());
  for (const std::string& sql : queries) {
    TORVQuery q;
    q.SetDatabaseName("bench");
    q.SQL().SetText(sql);
    q.Open();
    std::vector<std::string>& rows = answers.emplace_back();
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i)
        row += (q.Fields()[i]->IsNull() ? "NULL" : query_testing::NormaliseNumber(q.Fields()[i]->AsString())) + "|";
      rows.push_back(std::move(row));
    }
    q.Close();
  }
  return answers;
}

Answers RunSqliteSmall(sqlite3* lite, const std::vector<std::string>& queries) {
  Answers answers;
  answers.reserve(queries.size());
  for (const std::string& sql : queries) {
    sqlite3_stmt* st = nullptr;
    SqlCheck(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), lite);
    std::vector<std::string>& rows = answers.emplace_back();
    int step = SQLITE_DONE;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        row += (text ? query_testing::NormaliseNumber(text) : std::string("NULL")) + "|";
      }
      rows.push_back(std::move(row));
    }
    SqlCheck(step, lite);
    sqlite3_finalize(st);
  }
  return answers;
}

// 1,000 small SELECTs prepared and run once each, new texts every round;
// the best round of each side, and every answer compared.
void MeasureSmallQueries(sqlite3* lite) {
  constexpr int kQueries = 1000;
  const auto inserts = query_testing::SmallTableInserts(query_testing::SmallTableRows(7));
  bench::SqlExec(lite, "CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER)");
  RunOurs("CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER)", false);
  for (const std::string& insert : inserts) {
    bench::SqlExec(lite, insert);
    RunOurs(insert, false);
  }
  std::printf("\nSmall ad-hoc queries, each prepared and run once (sqlite: 1 thread; ours: 1 thread)\n");
  double liteBest = 1e9, ourBest = 1e9;
  for (int round = 0; round < 3; ++round) {
    query_testing::SmallQueryMaker maker(static_cast<std::uint32_t>(5800 + round));
    std::vector<std::string> queries;
    for (int i = 0; i < kQueries; ++i) queries.push_back(maker.Next());
    Answers liteAnswers, ourAnswers;
    auto t0 = std::chrono::steady_clock::now();
    liteAnswers = RunSqliteSmall(lite, queries);
    liteBest = std::min(liteBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t0 = std::chrono::steady_clock::now();
    try {
      ourAnswers = RunOursSmall(queries);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("small queries: ") + e.what());
    }
    ourBest = std::min(ourBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    for (size_t i = 0; i < queries.size(); ++i)
      if (liteAnswers[i] != ourAnswers[i])
        throw std::runtime_error("small queries: answers differ for " + queries[i]);
  }
  Report("small queries, 30-row table (1,000 SELECTs)", liteBest, ourBest);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  char pattern[] = "/tmp/bench_sql.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  ORVMainInitialization();
  const std::vector<QueryRow> rows = bench::QueryRows();

  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open((folder + "/t.sqlite").c_str(), &lite), lite);
  // The small queries read a table of their own.
  const bool bigTable = only != "small";
  if (bigTable) {
    bench::FillSqliteTable(lite, rows);
    bench::SqlExec(lite, "CREATE INDEX byid ON t (id)");
  }

  int status = 0;
  try {
    TORVDatabase database;
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(folder + "/t.orv");
    database.CreateDatabase();
    database.Open();
    if (bigTable) bench::FillOurTable(database, rows, true);

    if (only == "expressions") {
      MeasureExpressions(lite, database);
    } else if (only == "small") {
      MeasureSmallQueries(lite);
    } else {
      if (only != "changes") {
        MeasureQueries(lite, database, rows);
        MeasureSmallQueries(lite);
      }
      bench::SqlExec(lite, "PRAGMA synchronous = FULL");
      bench::SqlExec(lite, "PRAGMA journal_mode = DELETE");
      MeasureChanges(lite, database, rows);
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench_sql fails: %s\n", e.what());
    status = 1;
  }
  sqlite3_close(lite);
  ORVMainFinalization();
  std::filesystem::remove_all(folder);
  return status;
}
