// Filters over 1,000,000 records held in memory: our expressions evaluated
// record by record against sqlite counting the same WHERE clause over an
// in-memory table. The ratios (ours / peer) are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressions.h"
#include "platform/rtl/Strings.h"

namespace {

constexpr int kRecords = 1000000;

struct Row {
  std::string dealcode, viewname;
  std::int32_t age;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(7);
    std::vector<Row> v(kRecords);
    for (auto& r : v) {
      char code[16];
      // Ten digits with leading zeros, as the filters write them: 42 becomes 0000000042. With 1000
      // possible codes, the first filter matches about one record in a thousand.
      std::snprintf(code, sizeof code, "%010u", static_cast<unsigned>(rng() % 1000));
      r.dealcode = code;
      // The longest name, Song 99999 by artist 499, has 24 characters, so the cut to 40 on both
      // sides never takes effect. LIKE '%by artist 42%' matches artist 42 and 420 to 429.
      r.viewname = "Song " + std::to_string(rng() % 100000) + " by artist " + std::to_string(rng() % 500);
      r.age = static_cast<std::int32_t>(rng() % 100);
    }
    return v;
  }();
  return rows;
}

// Records in the engine's layout: null flags, DEALCODE (10 characters),
// VIEWNAME (40), AGE.
class Records : public TORVExprRecordSource {
 public:
  // Fields start at 1, 12 and 53, and a record takes 57 bytes. The string widths include one byte
  // for the terminator. The constructor and FindField repeat these offsets, so they must change
  // together.
  static constexpr int kSize = 1 + 11 + 41 + 4;
  // The zero fill matters: the copies below leave out the terminator, and the untouched zero bytes
  // end each text.
  Records() : data_(static_cast<size_t>(kRecords) * kSize, 0) {
    for (int i = 0; i < kRecords; ++i) {
      std::uint8_t* r = Record(i);
      const Row& row = Rows()[static_cast<size_t>(i)];
      std::memcpy(r + 1, row.dealcode.data(), row.dealcode.size());
      std::memcpy(r + 12, row.viewname.data(), std::min<size_t>(row.viewname.size(), 40));
      // Copied as bytes, since offset 53 in a 57-byte record is in general not aligned for a
      // 32-bit integer.
      std::memcpy(r + 53, &row.age, 4);
    }
  }
  std::uint8_t* Record(int i) { return data_.data() + static_cast<size_t>(i) * kSize; }

  bool FindField(std::string_view name, TORVExprFieldBinding& b) const override {
    if (SameText(name, "DEALCODE")) b = {0, 1, aftString, bftVarchar, 11};
    else if (SameText(name, "VIEWNAME")) b = {1, 12, aftString, bftVarchar, 41};
    else if (SameText(name, "AGE")) b = {2, 53, aftInteger, bftSignedInt32, 4};
    else return false;
    return true;
  }
  // Gives the first record; BM_FilterOurs points the expression at each record through
  // AssignCursorBuffer.
  const std::uint8_t* CurrentRecordBuffer() const override { return data_.data(); }
  bool IsFieldNull(std::int32_t no, const std::uint8_t* buffer) const override { return CheckNullFlag(no, buffer); }
  std::string ReadBlob(std::int32_t, const std::uint8_t*) override { return {}; }
  std::int32_t RecordBufferSize() const override { return kSize; }
  void SetFieldValue(const TORVVariant&, std::int32_t, std::uint8_t*) override {}

 private:
  std::vector<std::uint8_t> data_;
};

Records& TheRecords() {
  static Records records;
  return records;
}

sqlite3* Peer() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "PRAGMA case_sensitive_like=ON; CREATE TABLE t (DEALCODE TEXT, VIEWNAME TEXT, AGE INTEGER);"
                    "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
    for (const Row& r : Rows()) {
      // The code lives in the static rows, so SQLite may keep the pointer; the substr below is a
      // temporary that ends with its statement, so there SQLite must copy.
      sqlite3_bind_text(st, 1, r.dealcode.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, r.viewname.substr(0, 40).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, r.age);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

const char* const kFilters[] = {
    "DEALCODE = '0000000042'",
    "AGE > 30 AND VIEWNAME LIKE '%by artist 42%' AND DEALCODE <> '0000000001'",
};

void BM_FilterOurs(benchmark::State& state) {
  Records& records = TheRecords();
  TORVExpression e;
  // Parsed once, outside the measured loop, as the peer prepares its statement once.
  e.ParseForFilter(&records, kFilters[state.range(0)], {});
  std::int64_t count = 0;
  for (auto _ : state) {
    // Reset per iteration, so that the count is for one pass and not five.
    count = 0;
    for (int i = 0; i < kRecords; ++i) {
      e.AssignCursorBuffer(records.Record(i), false);
      count += e.GetResult();
    }
  }
  state.counters["rows"] = static_cast<double>(count);
}

void BM_FilterPeer(benchmark::State& state) {
  sqlite3* db = Peer();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM t WHERE ") + kFilters[state.range(0)]).c_str(), -1, &st,
                     nullptr);
  std::int64_t count = 0;
  for (auto _ : state) {
    // count(*) gives a single row, so this one step scans the whole table; the reset lets the next
    // iteration run it again.
    sqlite3_step(st);
    count = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.counters["rows"] = static_cast<double>(count);
  state.SetLabel("SQLite, 1 thread");
}

BENCHMARK(BM_FilterOurs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FilterPeer)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keyed by full name, such as BM_FilterOurs/0/iterations:5, which main rebuilds; the suffix
    // follows the Iterations(5) above. The value is wall-clock time per iteration.
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios, SQLite time (1 thread) / ours (target >= 1.0: at most SQLite's time):\n");
  for (int f = 0; f < 2; ++f) {
    const std::string ours = "BM_FilterOurs/" + std::to_string(f) + "/iterations:5";
    const std::string peer = "BM_FilterPeer/" + std::to_string(f) + "/iterations:5";
    auto a = reporter.times.find(ours), b = reporter.times.find(peer);
    // Either side may be missing if the command line filtered it out.
    if (a != reporter.times.end() && b != reporter.times.end())
      std::printf("%-60s ratio %6.2f\n", kFilters[f], b->second / a->second);
  }
  benchmark::Shutdown();
  return 0;
}
