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
//     times), a correlated EXISTS at 1k x 1k with the inner column indexed,
//     and a FULL JOIN of two unindexed 2k tables in a subquery correlated
//     with 5 outer rows (its answers compared), and subqueries that order
//     (TOP 1 ... ORDER BY) or deduplicate a 1k table whose index gives that
//     order, correlated with 1k outer rows, directly or through a derived
//     table, or through an uncorrelated derived table (their answers
//     compared). Their tables hold n rows
//     (ID, K, W), K drawn from [0, 2n), with an index on K on both sides
//     but for the full join's, and on W too for the ordered reads;
//   - the data-changing statements on file tables, synchronous=FULL and
//     journal_mode=DELETE on SQLite's side, each with both sync counts:
//     INSERT ... SELECT of 100,000 rows, UPDATE of 100,000 rows and DELETE
//     of half of them (each one batch, one commit; target: at least 0.2),
//     a script of 10,000 single-row INSERTs in one transaction (at least
//     0.1) and one of 2,000 single-row INSERTs with a commit each (at
//     least 1);
//   - many-table joins: ten file tables of 10 rows (nine INTEGER columns,
//     an index or two each) and statements drawn from a seed, fresh each
//     round: joins of 2 to 8 tables in a random FROM order, linked by
//     column equalities, filtered by constants and IN lists (target: at
//     least 1). Both sides' rows are compared as multisets.
//   - a chain join: seven file tables of 10 rows, each joined to the next
//     by a key indexed on both sides, the FROM order drawn anew for every
//     statement, fresh statements each round (target: at least 1); the
//     answers compared as multisets.
//   - small ad-hoc queries: 1,000 different SELECTs over a 30-row table of
//     five integer columns (CASE over scalar subqueries, correlated
//     subqueries, EXISTS, BETWEEN, arithmetic, ORDER BY positions), each
//     prepared and run once, fresh texts from a new seed in every round,
//     every answer compared (target: at least 1).
// Every result row is read on both sides. Prints SQLite's time / ours for
// each (above 1: we are faster). An error of either engine ends the run
// with its message and exit status 1.
//
// Usage: bench_sql [changes | expressions | joins | chain | small | queries | nested]
// (only the data-changing statements, the query-expression cases, the
// many-table and chain joins, the chain join, the small queries, the
// queries over the big table or the ordered subqueries around A1K)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

// Every value of the result as text, row after row ("NULL" for a null).
std::vector<std::string> OurAnswers(const std::string& sql) {
  TORVQuery q;
  q.SetDatabaseName("bench");
  q.SQL().SetText(sql);
  q.Open();
  std::vector<std::string> values;
  for (q.First(); !q.Eof(); q.Next())
    for (int i = 0; i < q.FieldCount(); ++i)
      values.push_back(q.Fields()[i]->IsNull() ? "NULL" : q.Fields()[i]->AsString());
  return values;
}

std::vector<std::string> SqliteAnswers(sqlite3* lite, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), lite);
  std::vector<std::string> values;
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = sqlite3_column_text(st, i);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
  sqlite3_finalize(st);
  return values;
}

void Report(const char* what, double liteTime, double ourTime) {
  std::printf("%-48s sqlite %8.4f s  ours %8.4f s  ratio %.3f\n", what, liteTime, ourTime, liteTime / ourTime);
}

// The tables of the join, IN and EXISTS cases: `name` with n rows (ID, K,
// W) on both sides, K in [0, 2n), indexed on both sides unless `indexed`
// is off.
void MakeKeyTable(sqlite3* lite, TORVDatabase& database, const std::string& name, int n, std::uint32_t seed,
                  bool indexed = true) {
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
  if (indexed) bench::SqlExec(lite, "CREATE INDEX " + name + "_byk ON " + name + " (k)");

  TORVTable t;
  t.SetDatabaseName(database.DatabaseName());
  t.SetTableName(name);
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("K", ftInteger);
  t.FieldDefs().Add("W", ftInteger);
  if (indexed) t.IndexDefs().Add("BYK", "K", 0);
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
void MeasureNestedOrders(sqlite3* lite, TORVDatabase& database);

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
  // A full join of unindexed tables run again for each outer row: its
  // inputs are copied and sorted per run rather than indexed in the file.
  MakeKeyTable(lite, database, "F2K", 2000, 5, false);
  MakeKeyTable(lite, database, "G2K", 2000, 6, false);
  const std::string fullJoin =
      "SELECT a.id, (SELECT COUNT(*) FROM F2K f FULL JOIN G2K g ON f.k = g.k WHERE f.w < a.w OR g.w < a.w) "
      "FROM A1K a WHERE a.id < 5 ORDER BY a.id";
  if (OurAnswers(fullJoin) != SqliteAnswers(lite, fullJoin))
    throw std::runtime_error("FULL JOIN in a correlated subquery: answers differ from sqlite's");
  Measure(lite, "FULL JOIN in a correlated subquery, 5 x 2k x 2k", fullJoin, fullJoin, 1);
  MeasureNestedOrders(lite, database);
}

// Ordered and deduplicated reads of a stored table inside a subquery
// around the outer table A1K, where the table's own indexes (on K and on W)
// give the order: no copy or new index is needed for them.
void MeasureNestedOrders(sqlite3* lite, TORVDatabase& database) {
  MakeKeyTable(lite, database, "C1K", 1000, 7);
  bench::SqlExec(lite, "CREATE INDEX C1K_byw ON C1K (w)");
  RunOurs("CREATE INDEX BYW ON C1K (W)", false);
  struct Nested {
    const char* what;
    const char* ours;
    const char* sqlite;
  };
  const std::vector<Nested> nested = {
      {"TOP 1 ORDER BY in a correlated subquery, 1k x 1k",
       "SELECT a.id, (SELECT TOP 1 c.w FROM C1K c WHERE c.k = a.k ORDER BY c.w) FROM A1K a ORDER BY a.id",
       "SELECT a.id, (SELECT c.w FROM C1K c WHERE c.k = a.k ORDER BY c.w LIMIT 1) FROM A1K a ORDER BY a.id"},
      {"DISTINCT in a correlated subquery, 1k x 1k",
       "SELECT a.id, (SELECT DISTINCT c.k FROM C1K c WHERE c.k = a.k) FROM A1K a ORDER BY a.id",
       "SELECT a.id, (SELECT DISTINCT c.k FROM C1K c WHERE c.k = a.k) FROM A1K a ORDER BY a.id"},
      {"DISTINCT derived table, correlated, 1k x 1k",
       "SELECT a.id, (SELECT COUNT(*) FROM (SELECT DISTINCT c.k FROM C1K c WHERE c.k BETWEEN a.k AND a.k + 20) x) "
       "FROM A1K a ORDER BY a.id",
       "SELECT a.id, (SELECT COUNT(*) FROM (SELECT DISTINCT c.k FROM C1K c WHERE c.k BETWEEN a.k AND a.k + 20) x) "
       "FROM A1K a ORDER BY a.id"},
      {"DISTINCT derived table, uncorrelated, 1k x 1k",
       "SELECT a.id, (SELECT COUNT(*) FROM (SELECT DISTINCT c.k FROM C1K c) x) - a.k FROM A1K a ORDER BY a.id",
       "SELECT a.id, (SELECT COUNT(*) FROM (SELECT DISTINCT c.k FROM C1K c) x) - a.k FROM A1K a ORDER BY a.id"},
      {"TOP ORDER BY derived table, uncorrelated, 1k x 1k",
       "SELECT a.id, (SELECT SUM(x.w) FROM (SELECT TOP 10 c.w FROM C1K c ORDER BY c.w DESC) x) - a.w "
       "FROM A1K a ORDER BY a.id",
       "SELECT a.id, (SELECT SUM(x.w) FROM (SELECT c.w FROM C1K c ORDER BY c.w DESC LIMIT 10) x) - a.w "
       "FROM A1K a ORDER BY a.id"},
  };
  for (const Nested& q : nested) {
    if (OurAnswers(q.ours) != SqliteAnswers(lite, q.sqlite))
      throw std::runtime_error(std::string(q.what) + ": answers differ from sqlite's");
    Measure(lite, q.what, q.ours, q.sqlite, 1);
  }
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

// --- Many-table joins ---------------------------------------------------------------------------------

constexpr int kJoinTables = 10;
constexpr int kJoinTableRows = 10;
constexpr int kJoinColumns = 9;
constexpr int kJoinStatements = 1000;
constexpr int kJoinRounds = 3;

// Column c (0 = 'a') of table t (from 1): a3 is column a of t3.
std::string JoinColumn(int t, int c) { return std::string(1, static_cast<char>('a' + c)) + std::to_string(t); }

// The ten tables t1..t10 on both sides. Every value comes from one pool of
// a few three-digit numbers, so that equalities between any two columns
// find partners and IN lists of pool values keep part of a table.
std::vector<int> MakeJoinTables(sqlite3* lite, TORVDatabase& database, std::mt19937& rng) {
  std::vector<int> pool;
  while (pool.size() < 10) {
    const int v = 100 + static_cast<int>(rng() % 900);
    if (std::find(pool.begin(), pool.end(), v) == pool.end()) pool.push_back(v);
  }
  for (int t = 1; t <= kJoinTables; ++t) {
    const std::string name = "t" + std::to_string(t);
    std::string columns;
    TORVTable ours;
    ours.SetDatabaseName(database.DatabaseName());
    ours.SetTableName(name);
    for (int c = 0; c < kJoinColumns; ++c) {
      if (c) columns += ", ";
      columns += JoinColumn(t, c) + " INTEGER";
      ours.FieldDefs().Add(JoinColumn(t, c), ftInteger);
    }
    bench::SqlExec(lite, "CREATE TABLE " + name + " (" + columns + ")");
    // An index or two, each on one column.
    const int indexes = 1 + static_cast<int>(rng() % 2);
    std::vector<int> indexed;
    while (static_cast<int>(indexed.size()) < indexes) {
      const int c = static_cast<int>(rng() % kJoinColumns);
      if (std::find(indexed.begin(), indexed.end(), c) != indexed.end()) continue;
      indexed.push_back(c);
      const std::string index = name + "_" + JoinColumn(t, c);
      bench::SqlExec(lite, "CREATE INDEX " + index + " ON " + name + " (" + JoinColumn(t, c) + ")");
      ours.IndexDefs().Add(index, JoinColumn(t, c), 0);
    }
    ours.CreateTable();
  }
  bench::SqlExec(lite, "BEGIN");
  database.StartTransaction();
  for (int t = 1; t <= kJoinTables; ++t) {
    const std::string name = "t" + std::to_string(t);
    TORVTable ours;
    ours.SetDatabaseName(database.DatabaseName());
    ours.SetTableName(name);
    ours.Open();
    for (int r = 0; r < kJoinTableRows; ++r) {
      std::string values;
      ours.Append();
      for (int c = 0; c < kJoinColumns; ++c) {
        const int v = pool[rng() % pool.size()];
        if (c) values += ", ";
        values += std::to_string(v);
        ours.Fields()[c]->SetAsInteger(v);
      }
      ours.Post();
      bench::SqlExec(lite, "INSERT INTO " + name + " VALUES (" + values + ")");
    }
    ours.Close();
  }
  database.Commit();
  bench::SqlExec(lite, "COMMIT");
  return pool;
}

// One statement: 2 to 8 of the tables (mostly 6 to 8) in a random FROM
// order, a few of their columns selected, equalities linking most tables
// to one before them (now and then a second link, and some tables none),
// and constants on some tables: on at least one table of each group of
// linked tables, so that no answer is a product of whole tables.
std::string JoinStatement(std::mt19937& rng, const std::vector<int>& pool) {
  static const int kSizes[] = {2, 3, 4, 5, 6, 6, 7, 7, 7, 8, 8, 8};
  const int k = kSizes[rng() % std::size(kSizes)];
  std::vector<int> tables(kJoinTables);
  for (int t = 0; t < kJoinTables; ++t) tables[static_cast<size_t>(t)] = t + 1;
  std::shuffle(tables.begin(), tables.end(), rng);
  tables.resize(static_cast<size_t>(k));
  auto column = [&](int t) { return JoinColumn(t, static_cast<int>(rng() % kJoinColumns)); };
  auto value = [&] {
    // Now and then a value no row holds.
    return rng() % 12 == 0 ? std::to_string(100 + rng() % 900) : std::to_string(pool[rng() % pool.size()]);
  };
  std::vector<std::string> terms;
  // The group of each table: the first table it is linked to, in the end.
  std::vector<int> group(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) group[static_cast<size_t>(i)] = i;
  auto root = [&](int i) {
    while (group[static_cast<size_t>(i)] != i) i = group[static_cast<size_t>(i)];
    return i;
  };
  auto link = [&](int i, int j) {
    const int a = tables[static_cast<size_t>(i)], b = tables[static_cast<size_t>(j)];
    terms.push_back(rng() % 2 ? column(a) + " = " + column(b) : column(b) + " = " + column(a));
    group[static_cast<size_t>(root(i))] = root(j);
  };
  std::vector<int> linkOrder(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) linkOrder[static_cast<size_t>(i)] = i;
  std::shuffle(linkOrder.begin(), linkOrder.end(), rng);
  for (size_t i = 1; i < linkOrder.size(); ++i) {
    if (rng() % 5 == 0) continue;
    link(linkOrder[i], linkOrder[rng() % i]);
    if (rng() % 4 == 0) link(linkOrder[i], linkOrder[rng() % i]);
  }
  auto constant = [&](int t) {
    const std::string c = column(t);
    switch (rng() % 6) {
      case 0: return c + " = " + value();
      case 1: return value() + " = " + c;
      case 2: return c + (rng() % 2 ? " < " : " > ") + value();
      default: {
        std::string list;
        const int n = 2 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) list += (i ? "," : "") + value();
        return c + " IN (" + list + ")";
      }
    }
  };
  std::vector<bool> filtered(static_cast<size_t>(k), false);
  for (int i = 0; i < k; ++i)
    if (rng() % 3 == 0) {
      terms.push_back(constant(tables[static_cast<size_t>(i)]));
      filtered[static_cast<size_t>(root(i))] = true;
    }
  for (int i = 0; i < k; ++i)
    if (root(i) == i && !filtered[static_cast<size_t>(i)]) {
      // A table of the group: the root or one linked to it.
      std::vector<int> members;
      for (int j = 0; j < k; ++j)
        if (root(j) == i) members.push_back(j);
      terms.push_back(constant(tables[static_cast<size_t>(members[rng() % members.size()])]));
    }
  std::shuffle(terms.begin(), terms.end(), rng);
  std::string sql = "SELECT ";
  const int selected = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < selected; ++i) sql += (i ? ", " : "") + column(tables[rng() % tables.size()]);
  sql += " FROM ";
  for (int i = 0; i < k; ++i) sql += (i ? ", t" : "t") + std::to_string(tables[static_cast<size_t>(i)]);
  sql += " WHERE ";
  for (size_t i = 0; i < terms.size(); ++i) sql += (i ? " AND " : "") + terms[i];
  return sql;
}

// The rows of a statement, each its values as text joined by '|' (a null
// as "NULL"), in the order read.
using JoinRows = std::vector<std::string>;

JoinRows OurJoinRows(const std::string& sql) {
  JoinRows rows;
  TORVQuery q;
  q.SetDatabaseName("bench");
  q.SQL().SetText(sql);
  q.Open();
  std::string row;
  for (q.First(); !q.Eof(); q.Next()) {
    row.clear();
    for (int i = 0; i < q.FieldCount(); ++i) {
      if (i) row += '|';
      const auto* f = q.Fields()[i];
      row += f->IsNull() ? std::string("NULL") : f->AsString();
    }
    rows.push_back(row);
  }
  q.Close();
  return rows;
}

JoinRows SqliteJoinRows(sqlite3* lite, const std::string& sql) {
  JoinRows rows;
  sqlite3_stmt* st = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), lite);
  std::string row;
  while (sqlite3_step(st) == SQLITE_ROW) {
    row.clear();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) row += '|';
      const unsigned char* text = sqlite3_column_text(st, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

// Rounds of fresh statements, each side timed over all of a round's
// statements; the answers compared as multisets. A statement whose answers
// differ ends the run.
void MeasureJoins(sqlite3* lite, TORVDatabase& database) {
  std::mt19937 rng(91);
  const std::vector<int> pool = MakeJoinTables(lite, database, rng);
  std::printf("\nMany-table joins over ten file tables of %d rows, %d fresh statements a round, %d rounds "
              "(sqlite: 1 thread; ours: 1 thread)\n",
              kJoinTableRows, kJoinStatements, kJoinRounds);
  double liteTime = 0, ourTime = 0, slowest = 0, slowestLite = 0;
  std::string slowestSql;
  long rowCount = 0;
  double liteCpu = 0, ourCpu = 0;
  auto cpuNow = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  for (int round = 0; round < kJoinRounds; ++round) {
    std::vector<std::string> statements;
    for (int i = 0; i < kJoinStatements; ++i) statements.push_back(JoinStatement(rng, pool));
    std::vector<JoinRows> liteRows(statements.size()), ourRows(statements.size());
    std::vector<double> liteEach(statements.size());
    double c0 = cpuNow();
    for (size_t i = 0; i < statements.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      liteRows[i] = SqliteJoinRows(lite, statements[i]);
      liteEach[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      liteTime += liteEach[i];
    }
    liteCpu += cpuNow() - c0;
    c0 = cpuNow();
    for (size_t i = 0; i < statements.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      try {
        ourRows[i] = OurJoinRows(statements[i]);
      } catch (const std::exception& e) {
        throw std::runtime_error("many-table joins: " + statements[i] + ": " + e.what());
      }
      const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      ourTime += each;
      if (each > slowest) {
        slowest = each;
        slowestLite = liteEach[i];
        slowestSql = statements[i];
      }
    }
    ourCpu += cpuNow() - c0;
    for (size_t i = 0; i < statements.size(); ++i) {
      std::sort(liteRows[i].begin(), liteRows[i].end());
      std::sort(ourRows[i].begin(), ourRows[i].end());
      if (liteRows[i] != ourRows[i])
        throw std::runtime_error("many-table joins: results differ (sqlite " + std::to_string(liteRows[i].size()) +
                                 " rows, ours " + std::to_string(ourRows[i].size()) + "): " + statements[i]);
      rowCount += static_cast<long>(ourRows[i].size());
    }
  }
  std::printf("many-table joins, 10-row tables (%ld rows)      sqlite %8.4f s  ours %8.4f s  ratio %.3f\n", rowCount,
              liteTime, ourTime, liteTime / ourTime);
  std::printf("  CPU time: sqlite %.4f s  ours %.4f s\n", liteCpu, ourCpu);
  std::printf("  slowest of ours: %.2f ms (sqlite %.2f ms): %s\n", slowest * 1e3, slowestLite * 1e3,
              slowestSql.c_str());
}

// --- A chain join of seven small tables --------------------------------------------------------------

constexpr int kChainTables = 7;
constexpr int kChainRows = 10;
constexpr int kChainStatements = 500;

// Tables ch1..ch7 of 10 rows (ID, K, N, V) on both sides, K indexed: the
// K of a table is 0 to 9 once each and N any of them, so each row of ch1
// follows one row of every next table through N = K.
void MakeChainTables(sqlite3* lite, TORVDatabase& database, std::mt19937& rng) {
  auto name = [](int t) { return "ch" + std::to_string(t); };
  for (int t = 1; t <= kChainTables; ++t) {
    bench::SqlExec(lite, "CREATE TABLE " + name(t) + " (id INTEGER, k INTEGER, n INTEGER, v INTEGER)");
    bench::SqlExec(lite, "CREATE INDEX " + name(t) + "_k ON " + name(t) + " (k)");
    TORVTable ours;
    ours.SetDatabaseName(database.DatabaseName());
    ours.SetTableName(name(t));
    for (const char* column : {"ID", "K", "N", "V"}) ours.FieldDefs().Add(column, ftInteger);
    ours.IndexDefs().Add(name(t) + "_k", "K", 0);
    ours.CreateTable();
  }
  bench::SqlExec(lite, "BEGIN");
  database.StartTransaction();
  for (int t = 1; t <= kChainTables; ++t) {
    TORVTable ours;
    ours.SetDatabaseName(database.DatabaseName());
    ours.SetTableName(name(t));
    ours.Open();
    std::vector<int> keys(kChainRows);
    for (int r = 0; r < kChainRows; ++r) keys[static_cast<size_t>(r)] = r;
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int r = 0; r < kChainRows; ++r) {
      const int row[] = {t * 100 + r, keys[static_cast<size_t>(r)], static_cast<int>(rng() % kChainRows),
                         static_cast<int>(rng() % 1000)};
      ours.Append();
      std::string values;
      for (int c = 0; c < 4; ++c) {
        ours.Fields()[c]->SetAsInteger(row[c]);
        values += (c ? ", " : "") + std::to_string(row[c]);
      }
      ours.Post();
      bench::SqlExec(lite, "INSERT INTO " + name(t) + " VALUES (" + values + ")");
    }
    ours.Close();
  }
  database.Commit();
  bench::SqlExec(lite, "COMMIT");
}

// One chain statement: the seven tables in a random FROM order, each
// linked to the next by N = K (the sides and the links' order drawn too)
// and three of their columns selected.
std::string ChainStatement(std::mt19937& rng) {
  std::vector<int> tables(kChainTables);
  for (int t = 0; t < kChainTables; ++t) tables[static_cast<size_t>(t)] = t + 1;
  std::shuffle(tables.begin(), tables.end(), rng);
  std::vector<std::string> links;
  for (int t = 1; t < kChainTables; ++t) {
    const std::string from = "ch" + std::to_string(t) + ".n", to = "ch" + std::to_string(t + 1) + ".k";
    links.push_back(rng() % 2 ? from + " = " + to : to + " = " + from);
  }
  std::shuffle(links.begin(), links.end(), rng);
  std::string sql = "SELECT ch1.id, ch" + std::to_string(2 + rng() % 5) + ".v, ch7.v FROM ";
  for (int i = 0; i < kChainTables; ++i) sql += (i ? ", ch" : "ch") + std::to_string(tables[static_cast<size_t>(i)]);
  sql += " WHERE ";
  for (size_t i = 0; i < links.size(); ++i) sql += (i ? " AND " : "") + links[i];
  return sql;
}

// Rounds of fresh chain statements (new FROM orders), each side timed over
// a round's statements; every answer compared as a multiset.
void MeasureChainJoins(sqlite3* lite, TORVDatabase& database) {
  std::mt19937 rng(77);
  MakeChainTables(lite, database, rng);
  std::printf("\nChain join of %d file tables of %d rows, each joined to the next by its indexed key, %d fresh "
              "FROM orders a round, %d rounds (sqlite: 1 thread; ours: 1 thread)\n",
              kChainTables, kChainRows, kChainStatements, kJoinRounds);
  double liteTime = 0, ourTime = 0;
  std::vector<double> ratios;
  for (int round = 0; round < kJoinRounds; ++round) {
    std::vector<std::string> statements;
    for (int i = 0; i < kChainStatements; ++i) statements.push_back(ChainStatement(rng));
    std::vector<JoinRows> liteRows(statements.size()), ourRows(statements.size());
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < statements.size(); ++i) liteRows[i] = SqliteJoinRows(lite, statements[i]);
    const double liteRound = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < statements.size(); ++i) {
      try {
        ourRows[i] = OurJoinRows(statements[i]);
      } catch (const std::exception& e) {
        throw std::runtime_error("chain join: " + statements[i] + ": " + e.what());
      }
    }
    const double ourRound = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t i = 0; i < statements.size(); ++i) {
      std::sort(liteRows[i].begin(), liteRows[i].end());
      std::sort(ourRows[i].begin(), ourRows[i].end());
      if (liteRows[i] != ourRows[i] || ourRows[i].size() != kChainRows)
        throw std::runtime_error("chain join: results differ (sqlite " + std::to_string(liteRows[i].size()) +
                                 " rows, ours " + std::to_string(ourRows[i].size()) + "): " + statements[i]);
    }
    liteTime += liteRound;
    ourTime += ourRound;
    ratios.push_back(liteRound / ourRound);
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  const double statementCount = kChainStatements * kJoinRounds;
  std::printf("chain join of 7 x 10 rows, every FROM order        sqlite %8.4f s  ours %8.4f s  ratio %.3f\n",
              liteTime, ourTime, liteTime / ourTime);
  std::printf("  per statement: sqlite %.3f ms, ours %.3f ms; rounds' ratios %.3f-%.3f\n",
              liteTime / statementCount * 1e3, ourTime / statementCount * 1e3, *low, *high);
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
  // The many-table joins name their tables t1..t10 too.
  bench::SqlExec(lite, "DROP TABLE t1");
  RunOurs("DROP TABLE t1", false);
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
  const bool bigTable = only != "small" && only != "chain" && only != "nested";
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
    } else if (only == "joins") {
      MeasureJoins(lite, database);
      MeasureChainJoins(lite, database);
    } else if (only == "chain") {
      MeasureChainJoins(lite, database);
    } else if (only == "small") {
      MeasureSmallQueries(lite);
    } else if (only == "queries") {
      MeasureQueries(lite, database, rows);
    } else if (only == "nested") {
      MakeKeyTable(lite, database, "A1K", 1000, 1);
      MeasureNestedOrders(lite, database);
    } else {
      if (only != "changes") {
        MeasureQueries(lite, database, rows);
        MeasureSmallQueries(lite);
        MeasureJoins(lite, database);
        MeasureChainJoins(lite, database);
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
