// Searching a low-cardinality column through its index, ours (a disk table
// through the local cursor and the query engine's filter) against SQLite's
// C API (a rowid table with an index, prepared statements), both files with
// 4096-byte pages. Our commit is durable (journal and file synced), so
// SQLite keeps its durable defaults (synchronous=FULL, a rollback journal
// on disk); its cache is about 4 MB:
//   1. loading the records in one transaction, then building the index on
//      DEALCODE (20 values);
//   2. the filter DEALCODE = 'X' with its record count and a walk of every
//      match, in physical order: the count fills the cursor's record bitmap
//      from an index range scan, the walk steps through the bitmap
//      (SQLite: count(*), then the rows ORDER BY rowid);
//   3. the same in the index's order (SQLite: ORDER BY dealcode, rowid);
//   4. rounds of 100 appended records (one transaction) followed by a
//      lookup of one code and a step through the next 1000 records in
//      index order (SQLite: LIMIT 1000 over the index), timed apart: each
//      change leaves our index position cache stale, so the lookup finds
//      its place among the code's 100,000 equal keys afresh;
//   5. the filter of 2 again without the index (every record read).
//
// Usage: bench_storage_search [records]   (default 1000000)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/storage/tests/LocalEngineTestSupport.h"

namespace {

using localtest::Table;

constexpr char TableName[] = "DEALS";
constexpr int kCodes = 20, kRounds = 20, kChangesPerRound = 100, kStepsPerRound = 1000;
constexpr std::int32_t ID = 0, DEALCODE = 1;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

struct Row {
  std::string id, dealCode, name;
};

Row MakeRow(std::mt19937& rng, std::size_t id) {
  char code[16];
  std::snprintf(code, sizeof code, "DEALER%04u", static_cast<unsigned>(rng() % kCodes));
  char name[48];
  std::snprintf(name, sizeof name, "Artist %03u - Title %07zu", static_cast<unsigned>(rng() % 1000), id);
  return {std::to_string(id), code, name};
}

const std::string kCode = "DEALER0003";

// What a workload saw, compared between the engines.
struct Answer {
  std::int64_t count = 0, walked = 0, idSum = 0;
  bool operator==(const Answer&) const = default;
};

struct Times {
  double load = 0, index = 0, filter = 0, filterInOrder = 0, appends = 0, steps = 0, fullScan = 0;
  long loadSyncs = 0, indexSyncs = 0, appendSyncs = 0;
  Answer filterAnswer, orderAnswer, roundsAnswer, fullAnswer;
};

// --- Ours ---------------------------------------------------------------------------------------

struct Ours {
  explicit Ours(const std::string& file) : session(localtest::NewSession("deals", file, {.Exclusive = true})) {
    session->CreateDatabase();
    session->SetConnected(true);
    TORVFieldDefs defs;
    localtest::AddField(defs, "ID", aftInteger);
    localtest::AddField(defs, "DEALCODE", aftString, 10);
    localtest::AddField(defs, "NAME", aftString, 40);
    Table(*session, TableName).Create(defs);
    t = std::make_unique<Table>(*session, TableName);
    t->Open(true);
  }

  void Load(const std::vector<Row>& rows) {
    session->StartTransaction();
    for (const Row& r : rows) Check(t->Append({r.id, r.dealCode, r.name}) == 0, "append");
    session->Commit(false);
  }
  void AddIndex() { t->AddIndex("BYCODE", {"DEALCODE"}); }
  // The filter's count and a walk of its records in the cursor's order.
  Answer Filter() {
    Answer a;
    t->cursor.ActivateFilters("DEALCODE = '" + kCode + "'", {});
    a.count = t->cursor.GetRecordCount();
    for (bool ok = t->First(); ok; ok = t->Next()) {
      ++a.walked;
      a.idSum += std::stoll(t->Str(ID));
    }
    t->cursor.DeactivateFilters();
    return a;
  }
  // From the first record of kCode, kStepsPerRound records in index order.
  Answer StepFromKey() {
    Answer a;
    std::vector<std::uint8_t> key(static_cast<std::size_t>(t->cursor.FRecordBufferSize), 0);
    t->cursor.InternalInitKeyBuffer(key.data());
    TORVVariant code;
    code.SetDataAsAnsiString(kCode);
    t->cursor.SetFieldValue(code, DEALCODE, key.data(), true);
    t->cursor.FKeyBuffer = key.data();
    t->cursor.FKeyFieldCount = 1;
    const bool found = t->cursor.FindKey(scEqual);
    t->cursor.FKeyBuffer = nullptr;
    if (!found || t->cursor.GetRecordBuffer(grmCurrent) != grrOK) return a;
    for (bool ok = true; ok && a.walked < kStepsPerRound; ok = t->Next()) {
      ++a.walked;
      a.idSum += std::stoll(t->Str(ID));
    }
    return a;
  }
  // Adds the time of the appends and of the steps to the two counters.
  Answer Rounds(std::mt19937& rng, std::size_t& nextID, double& appendTime, double& stepTime) {
    Answer total;
    t->cursor.SetIndexName("BYCODE");
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      session->StartTransaction();
      for (int i = 0; i < kChangesPerRound; ++i) {
        const Row r = MakeRow(rng, nextID++);
        Check(t->Append({r.id, r.dealCode, r.name}) == 0, "append");
      }
      session->Commit(false);
      appendTime += Seconds(start);
      start = std::chrono::steady_clock::now();
      const Answer a = StepFromKey();
      stepTime += Seconds(start);
      total.walked += a.walked;
      total.idSum += a.idSum;
    }
    t->cursor.SetIndexName("");
    return total;
  }

  std::unique_ptr<TORVLocalSession> session;
  std::unique_ptr<Table> t;
};

Times RunOurs(const std::string& file, const std::vector<Row>& rows) {
  Times times;
  Ours ours(file);
  long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  ours.Load(rows);
  times.load = Seconds(start);
  times.loadSyncs = bench::syncCalls - syncs;
  syncs = bench::syncCalls;
  start = std::chrono::steady_clock::now();
  ours.AddIndex();
  times.index = Seconds(start);
  times.indexSyncs = bench::syncCalls - syncs;
  times.filter = bench::BestOfThree([&] { times.filterAnswer = ours.Filter(); });
  ours.t->cursor.SetIndexName("BYCODE");
  times.filterInOrder = bench::BestOfThree([&] { times.orderAnswer = ours.Filter(); });
  ours.t->cursor.SetIndexName("");
  ours.t->cursor.DisableRecordBitmap();
  std::mt19937 rng(5);
  std::size_t nextID = rows.size();
  syncs = bench::syncCalls;
  times.roundsAnswer = ours.Rounds(rng, nextID, times.appends, times.steps);
  times.appendSyncs = bench::syncCalls - syncs;
  ours.t->cursor.DeleteIndex("BYCODE");
  times.fullScan = bench::BestOfThree([&] { times.fullAnswer = ours.Filter(); });
  return times;
}

// --- SQLite ----------------------------------------------------------------------------------------

void SqlCheck(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const char* sql) { SqlCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

struct Statement {
  Statement(sqlite3* db, const char* sql) : db(db) { SqlCheck(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db); }
  ~Statement() { sqlite3_finalize(s); }
  void Reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  sqlite3* db;
  sqlite3_stmt* s = nullptr;
};

void Insert(Statement& insert, const Row& r) {
  sqlite3_bind_int64(insert.s, 1, std::stoll(r.id));
  sqlite3_bind_text(insert.s, 2, r.dealCode.data(), static_cast<int>(r.dealCode.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert.s, 3, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
  SqlCheck(sqlite3_step(insert.s), insert.db);
  insert.Reset();
}

// The count, then the rows of `walkSql` (bound to kCode), at most `limit`.
Answer SqlFilter(sqlite3* db, const char* walkSql, std::int64_t limit = -1) {
  Answer a;
  if (limit < 0) {
    Statement count(db, "SELECT count(*) FROM t WHERE dealcode = ?");
    sqlite3_bind_text(count.s, 1, kCode.data(), static_cast<int>(kCode.size()), SQLITE_STATIC);
    SqlCheck(sqlite3_step(count.s), db);
    a.count = sqlite3_column_int64(count.s, 0);
  }
  Statement walk(db, walkSql);
  sqlite3_bind_text(walk.s, 1, kCode.data(), static_cast<int>(kCode.size()), SQLITE_STATIC);
  while ((limit < 0 || a.walked < limit) && sqlite3_step(walk.s) == SQLITE_ROW) {
    ++a.walked;
    a.idSum += sqlite3_column_int64(walk.s, 0);
  }
  return a;
}

Times RunSqlite(const std::string& file, const std::vector<Row>& rows) {
  Times times;
  sqlite3* db = nullptr;
  SqlCheck(sqlite3_open(file.c_str(), &db), db);
  Exec(db,
       "PRAGMA page_size=4096; PRAGMA cache_size=-4000; PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"
       "CREATE TABLE t(id INTEGER, dealcode TEXT, name TEXT);");
  {
    Statement insert(db, "INSERT INTO t VALUES(?, ?, ?)");
    long syncs = bench::syncCalls;
    auto start = std::chrono::steady_clock::now();
    Exec(db, "BEGIN");
    for (const Row& r : rows) Insert(insert, r);
    Exec(db, "COMMIT");
    times.load = Seconds(start);
    times.loadSyncs = bench::syncCalls - syncs;
    syncs = bench::syncCalls;
    start = std::chrono::steady_clock::now();
    Exec(db, "CREATE INDEX bycode ON t(dealcode)");
    times.index = Seconds(start);
    times.indexSyncs = bench::syncCalls - syncs;
    const char* byRowid = "SELECT id FROM t WHERE dealcode = ? ORDER BY rowid";
    times.filter = bench::BestOfThree([&] { times.filterAnswer = SqlFilter(db, byRowid); });
    const char* byCode = "SELECT id FROM t WHERE dealcode = ? ORDER BY dealcode, rowid";
    times.filterInOrder = bench::BestOfThree([&] { times.orderAnswer = SqlFilter(db, byCode); });
    std::mt19937 rng(5);
    std::size_t nextID = rows.size();
    syncs = bench::syncCalls;
    for (int round = 0; round < kRounds; ++round) {
      start = std::chrono::steady_clock::now();
      Exec(db, "BEGIN");
      for (int i = 0; i < kChangesPerRound; ++i) Insert(insert, MakeRow(rng, nextID++));
      Exec(db, "COMMIT");
      times.appends += Seconds(start);
      start = std::chrono::steady_clock::now();
      const Answer a = SqlFilter(db, byCode, kStepsPerRound);
      times.steps += Seconds(start);
      times.roundsAnswer.walked += a.walked;
      times.roundsAnswer.idSum += a.idSum;
    }
    times.appendSyncs = bench::syncCalls - syncs;
  }
  Exec(db, "DROP INDEX bycode");
  times.fullScan = bench::BestOfThree([&] { times.fullAnswer = SqlFilter(db, "SELECT id FROM t WHERE dealcode = ? ORDER BY rowid"); });
  sqlite3_close(db);
  return times;
}

// Both times and the ratio beside its target; for writes the syncs of each
// side.
void Line(const char* what, double ours, double theirs, double target, long oursSyncs = -1, long theirSyncs = -1) {
  std::printf("%-44s %10.3f %10.3f %8.2f  (target >= %.1f)", what, ours, theirs, theirs / ours, target);
  if (oursSyncs >= 0) std::printf("  ours %ld syncs, sqlite %ld syncs", oursSyncs, theirSyncs);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-search-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(58);
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(MakeRow(rng, i));

  const Times ours = RunOurs(dir + "/deals.orv", rows);
  const Times theirs = RunSqlite(dir + "/deals.sqlite", rows);
  Check(ours.filterAnswer == theirs.filterAnswer, "filter: both engines give the same records");
  Check(ours.orderAnswer == theirs.orderAnswer, "filter in index order: the same records");
  Check(ours.roundsAnswer == theirs.roundsAnswer, "steps after changes: the same records");
  Check(ours.fullAnswer == theirs.fullAnswer, "filter without index: the same records");

  std::printf("%zu records, DEALCODE of %d values indexed; filter DEALCODE = '%s' (%lld records)\n", count, kCodes,
              kCode.c_str(), static_cast<long long>(ours.filterAnswer.count));
  std::printf("%-44s %10s %10s %8s  (1 thread each)\n", "", "ours s", "sqlite s", "ratio");
  Line("load, one transaction", ours.load, theirs.load, 0.8, ours.loadSyncs, theirs.loadSyncs);
  Line("build the index", ours.index, theirs.index, 0.8, ours.indexSyncs, theirs.indexSyncs);
  Line("filter: count + walk, physical order", ours.filter, theirs.filter, 0.8);
  Line("filter: count + walk, index order", ours.filterInOrder, theirs.filterInOrder, 0.8);
  char what[64];
  std::snprintf(what, sizeof what, "%d x %d appends, one commit each", kRounds, kChangesPerRound);
  Line(what, ours.appends, theirs.appends, 1.0, ours.appendSyncs, theirs.appendSyncs);
  std::snprintf(what, sizeof what, "%d x (key lookup + %d steps in index order)", kRounds, kStepsPerRound);
  Line(what, ours.steps, theirs.steps, 1.0);
  Line("filter without index: count + walk", ours.fullScan, theirs.fullScan, 1.0);
  std::printf("(both sides 1 thread; sqlite synchronous=FULL, rollback journal)\n");
  std::printf("(ratio = sqlite time / our time; above 1 means we are faster)\n");
  std::filesystem::remove_all(dir);
  return 0;
}
