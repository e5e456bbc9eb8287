// The client dataset against SQLite in memory (C API, prepared statements,
// no index) on 100,000 rows of two strings and one integer: appending every
// row (one transaction for SQLite), walking all rows reading one field, and
// 1,000 searches on a string. Prints each pair's speed ratio at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/data/ClientDataSet.h"

namespace {

// Each operation exists twice, once on the client dataset and once on SQLite, with both sides
// filled from the same row generators. The Append pair times the filling itself, while Walk and
// Locate fill once before their loops. The reporter keeps each time under its benchmark's name,
// and main joins the two halves by the suffixes "Client" and "Sqlite", so renaming a function
// drops its ratio.
constexpr int kRows = 100000;
// Key multiplies by 97, so the last search looks for row 999 * 97 = 96,903. That is below kRows,
// so the keys are distinct and all exist.
constexpr int kSearches = 1000;

std::string Name(int i) { return "song number " + std::to_string(i); }
std::string File(int i) { return "/music/dealer/file" + std::to_string(i) + ".mp3"; }
// Keys spread over the table, so each search scans half of it on average.
std::string Key(int k) { return File((k * 97) % kRows); }

std::unique_ptr<TClientDataSet> MakeDataSet() {
  auto ds = std::make_unique<TClientDataSet>();
  ds->FieldDefs().Add("VIEWNAME", ftString, 64);
  ds->FieldDefs().Add("FILENAME", ftString, 64);
  ds->FieldDefs().Add("NUMBER", ftInteger);
  ds->CreateDataSet();
  return ds;
}

// The fields are looked up once; doing it per row would add three name searches to every append.
void FillDataSet(TClientDataSet& ds) {
  TField* a = ds.FieldByName("VIEWNAME");
  TField* b = ds.FieldByName("FILENAME");
  TField* c = ds.FieldByName("NUMBER");
  for (int i = 0; i < kRows; ++i) {
    ds.Append();
    a->SetAsString(Name(i));
    b->SetAsString(File(i));
    c->SetAsInteger(i);
    ds.Post();
  }
}

// SQLITE_DONE is the normal end of an INSERT step and SQLITE_ROW means a row is ready, so neither
// is a failure.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The caller owns the connection and must close it, which also discards the in-memory table.
sqlite3* MakeSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  Check(sqlite3_exec(db, "CREATE TABLE t(viewname TEXT, filename TEXT, number INTEGER)", nullptr, nullptr, nullptr), db);
  return db;
}

void FillSqlite(sqlite3* db) {
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), db);
  // Without an explicit transaction SQLite would commit after every row.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (int i = 0; i < kRows; ++i) {
    std::string a = Name(i), b = File(i);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement keeps no pointer into
    // strings that end with this pass.
    sqlite3_bind_text(insert, 1, a.c_str(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, b.c_str(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, i);
    Check(sqlite3_step(insert), db);
    // A stepped statement must be reset before it can be bound again for the next row.
    sqlite3_reset(insert);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_finalize(insert);
}

void AppendClient(benchmark::State& state) {
  for (auto _ : state) {
    // Creating and destroying the dataset are kept out of the time; the explicit reset is there so
    // that the destructor runs while the clock is stopped.
    state.PauseTiming();
    auto ds = MakeDataSet();
    state.ResumeTiming();
    FillDataSet(*ds);
    state.PauseTiming();
    ds.reset();
    state.ResumeTiming();
  }
}

void AppendSqlite(benchmark::State& state) {
  state.SetLabel("SQLite in memory, 1 thread, 0 syncs");
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = MakeSqlite();
    state.ResumeTiming();
    FillSqlite(db);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}

void WalkClient(benchmark::State& state) {
  auto ds = MakeDataSet();
  FillDataSet(*ds);
  // One field object serves the whole walk: it reads whichever record the dataset stands on.
  TField* b = ds->FieldByName("FILENAME");
  for (auto _ : state) {
    size_t total = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) total += b->AsString().size();
    benchmark::DoNotOptimize(total);
  }
}

void WalkSqlite(benchmark::State& state) {
  state.SetLabel("SQLite in memory, 1 thread, 0 syncs");
  sqlite3* db = MakeSqlite();
  FillSqlite(db);
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT filename FROM t", -1, &select, nullptr), db);
  for (auto _ : state) {
    size_t total = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      // Copied into a string so that both sides pay for producing one, as the client walk reads
      // through AsString.
      std::string value(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      total += value.size();
    }
    // Rewinds the finished query so the next iteration walks from the first row again.
    sqlite3_reset(select);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void LocateClient(benchmark::State& state) {
  auto ds = MakeDataSet();
  FillDataSet(*ds);
  for (auto _ : state) {
    int found = 0;
    for (int k = 0; k < kSearches; ++k) found += ds->Locate("FILENAME", Variant(Key(k)), 0) ? 1 : 0;
    // A miss would change how many rows a search scans, so the figure is dropped instead of
    // reported.
    if (found != kSearches) state.SkipWithError("a key was not found");
  }
}

void LocateSqlite(benchmark::State& state) {
  state.SetLabel("SQLite in memory, 1 thread, 0 syncs");
  sqlite3* db = MakeSqlite();
  FillSqlite(db);
  sqlite3_stmt* find = nullptr;
  // No index exists on filename, so this scans from the first row to the match: about 48,450 rows
  // on average for these keys.
  Check(sqlite3_prepare_v2(db, "SELECT rowid, viewname, filename, number FROM t WHERE filename = ? LIMIT 1", -1, &find,
                           nullptr),
        db);
  for (auto _ : state) {
    int found = 0;
    for (int k = 0; k < kSearches; ++k) {
      std::string key = Key(k);
      sqlite3_bind_text(find, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(find) == SQLITE_ROW) ++found;
      sqlite3_reset(find);
    }
    if (found != kSearches) state.SkipWithError("a key was not found");
  }
  // Statements must be finalized first, because sqlite3_close refuses a connection that still has
  // one.
  sqlite3_finalize(find);
  sqlite3_close(db);
}

BENCHMARK(AppendClient)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkClient)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(LocateClient)->Unit(benchmark::kMillisecond);
BENCHMARK(LocateSqlite)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Accumulated time is in seconds whatever unit is displayed, and leaves out the paused parts:
    // 0.5 s over 10 iterations is kept as 0.05.
    for (const Run& run : runs)
      if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nClient dataset against SQLite in memory (1 thread each, 0 syncs), ratio SQLite time / ours (goal >= 0.5):\n");
  for (const char* op : {"Append", "Walk", "Locate"}) {
    auto ours = reporter.seconds.find(std::string(op) + "Client");
    auto peer = reporter.seconds.find(std::string(op) + "Sqlite");
    // A filtered run may lack one side, and then no ratio is printed. Otherwise 20 ms for SQLite
    // against 10 ms for ours prints 2.00.
    if (ours != reporter.seconds.end() && peer != reporter.seconds.end())
      std::printf("  %-7s %.2f\n", op, peer->second / ours->second);
  }
  return 0;
}
