// SQL over a table shaped like the program's catalogue, our query component
// against SQLite's C API: CATALOGUE of 100,000 rows (ID integer with an
// index, VIEWNAME and FILENAME strings, DEALCODE of 10 characters,
// FILESIZE) and TRANSFERS of 10,000 rows (ID, FILEID, STICK) whose FILEID
// points into the catalogue. Both are built once per layout: the strings
// declared 1,024 characters wide (our format stores them at full width, one
// record per 4 KiB page) and 128 wide; the values themselves are short
// names on both sides. Both sides run at their defaults: SQLite with its
// rollback journal (journal_mode=DELETE), synchronous=FULL and its own
// small page cache, ours with its cache of up to 64 MiB.
//
// Each side and query runs in a fresh process (this program run again),
// pinned to the core it starts on, that opens the database and times 3
// rounds of the query, reading every result row; the row gives the median
// and the range of the rounds, SQLite's median / ours (above 1: we are
// faster), the peak memory (VmHWM) of both processes and, for the
// data-changing statements, the syncs of a round. The point lookups are
// prepared once and run with the ID as parameter; their answers (every
// value as text) are checked equal on both sides. The first lookup row asks
// the same 1,000 IDs in every round (after the first round a warm repeat);
// the second draws 2,050 fresh IDs a round from that round's own seed, runs
// the first 50 untimed and times the other 2,000, so each timed lookup meets
// a key the process has not asked before. That row also prints both sides'
// processor time per lookup (user and system, median of the rounds): on a
// busy machine the wall time includes the time a process waited for its
// core. Both lookup rows print each side's minor page faults per timed
// lookup (median round): memory a lookup touches for the first time. All
// these rows are warm repeats: their median round repeats a round the same
// process has run before.
// What a user meets is the last row of each layout, "point lookup, fresh
// process": 3 rounds, each over both databases filled anew with rows of the
// round's own seed (a new seed every run), each side in a fresh process,
// not pinned, that opens the database, prepares the lookup of the fresh IDs
// row and times each of the first 2,000 lookups of new IDs after 50
// untimed. It prints the mean, p50 and p90 of all timed lookups of each
// side, SQLite's / ours as `ratio` and `p90 ratio`, and below the range of
// the rounds' means, the peak memory, and per timed lookup the minor page
// faults (memory touched for the first time) and the processor time in
// user and system mode.
// The rows that must read the whole table also print the floor: reading our
// table's file once with plain pread, from the page cache. In the 1,024 layout
// the rows that touch few records print the floor the format sets them: each
// record is a 4 KiB page of its own, so a range reads 10,000 pages in a run,
// the join 10,000 pages scattered over the file, and the UPDATE and DELETE
// dirty and sync 1,000 pages, each statement after a journal of the bytes
// it overwrites has been written and synced (crash safety asks no less); the
// line gives that floor beside SQLite's whole time.
//
// Usage: bench_sql_catalogue [rows]   (default 100,000)
//        bench_sql_catalogue --side ours|sqlite FOLDER QUERY   (one side's
// process: prints "round round round peak syncs hash cpu cpu cpu faults
// faults faults": the rounds' seconds, the peak memory, the syncs of the last
// round, the hash of the lookups' answers, the rounds' processor seconds and
// their minor page faults)
//        bench_sql_catalogue --fresh-side ours|sqlite FOLDER SEED ROWS   (one
// side's process of the fresh-process row: prints "peak faults user system
// hash" and the timed lookups' seconds)
//        bench_sql_catalogue --build FOLDER WIDTH [rows]   (only fills both
// tables of one layout into FOLDER, for runs of one side under a profiler)
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/QueryTable.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/testing/CatalogueTable.h"
#include "platform/data/Fields.h"

namespace {

using bench::SqlCheck;
using bench::SqlExec;

constexpr int kTransfers = 10000;
constexpr int kRounds = 3;
constexpr int kLookups = 1000;  // point lookups in one round
constexpr int kFreshWarm = 50;  // untimed fresh lookups before a round's timed ones
constexpr int kFreshTimed = 2000;
constexpr int kFreshProcessRounds = 3;  // of the fresh-process row, each over new files

// What a query makes our format touch in the 1,024 layout, one record a
// page: pages in one run, pages scattered by the TRANSFERS' keys, or pages
// written and synced in `statements` runs.
enum class Touch { kNone, kRun, kScattered, kWritten };

// One query of the table: its text on each side; `lookup` runs it as a
// prepared query once per lookup with the ID as its parameter (`fresh`: new
// IDs in every round); `scan` rows print the pread floor; `writes` rows their
// syncs.
struct Query {
  const char* what;
  const char* ours;
  const char* sqlite;
  bool lookup = false, scan = false, writes = false;
  Touch touch = Touch::kNone;
  int statements = 1;  // of a written touch: a journal and a data sync each
  // Of a written touch: the journal's bytes for each page, the before-images
  // of the bytes the statement overwrites there with their heads (an entry's
  // page number and range count, 8 bytes, and each range's offset and
  // length, 8 bytes): the page's state field (4 bytes), which every write
  // of a page changes, and an UPDATE's changed integer (4 bytes).
  int journalBytes = 0;
  bool fresh = false;
};

// The UPDATE and DELETE rows change the rows of their round's own ID range,
// so every round changes as many rows; the DELETE comes last.
const std::vector<Query>& Queries() {
  static const std::vector<Query> queries = {
      {"point lookup by ID, prepared (1,000 lookups)", "SELECT * FROM CATALOGUE WHERE ID = :ID",
       "SELECT * FROM catalogue WHERE id = ?", true},
      {"point lookup, fresh IDs (2,000 a round)", "SELECT VIEWNAME, FILENAME, DEALCODE FROM CATALOGUE WHERE ID = :ID",
       "SELECT viewname, filename, dealcode FROM catalogue WHERE id = ?", true, false, false, Touch::kNone, 1, 0, true},
      {"ID >= a AND ID < b (10,000 rows)", "SELECT ID, VIEWNAME FROM CATALOGUE WHERE ID >= 40000 AND ID < 50000",
       "SELECT id, viewname FROM catalogue WHERE id >= 40000 AND id < 50000", false, false, false, Touch::kRun},
      {"ID >= 90000 (10,000 rows)", "SELECT ID, VIEWNAME FROM CATALOGUE WHERE ID >= 90000",
       "SELECT id, viewname FROM catalogue WHERE id >= 90000", false, false, false, Touch::kRun},
      {"ID < 10000 (10,000 rows)", "SELECT ID, VIEWNAME FROM CATALOGUE WHERE ID < 10000",
       "SELECT id, viewname FROM catalogue WHERE id < 10000", false, false, false, Touch::kRun},
      {"GROUP BY DEALCODE, COUNT and SUM",
       "SELECT DEALCODE, COUNT(*), SUM(FILESIZE) FROM CATALOGUE GROUP BY DEALCODE",
       "SELECT dealcode, COUNT(*), SUM(filesize) FROM catalogue GROUP BY dealcode", false, true},
      {"TRANSFERS joined on the indexed ID",
       "SELECT t.ID, c.VIEWNAME, c.FILESIZE FROM TRANSFERS t JOIN CATALOGUE c ON c.ID = t.FILEID",
       "SELECT t.id, c.viewname, c.filesize FROM transfers t JOIN catalogue c ON c.id = t.fileid", false, false,
       false, Touch::kScattered},
      {"TOP 100 ... ORDER BY FILENAME", "SELECT TOP 100 ID, FILENAME FROM CATALOGUE ORDER BY FILENAME",
       "SELECT id, filename FROM catalogue ORDER BY filename LIMIT 100", false, true},
      {"unindexed OR filter",
       "SELECT ID, VIEWNAME FROM CATALOGUE WHERE DEALCODE = 'DEAL000007' OR FILESIZE < 40000",
       "SELECT id, viewname FROM catalogue WHERE dealcode = 'DEAL000007' OR filesize < 40000", false, true},
      {"UPDATE of 1% by ID range (5 statements)",
       "UPDATE CATALOGUE SET FILESIZE = FILESIZE + 1 WHERE ID >= %d AND ID < %d",
       "UPDATE catalogue SET filesize = filesize + 1 WHERE id >= %d AND id < %d", false, false, true, Touch::kWritten,
       5, 8 + 2 * (8 + 4)},
      {"DELETE of 1% by ID range", "DELETE FROM CATALOGUE WHERE ID >= %d AND ID < %d",
       "DELETE FROM catalogue WHERE id >= %d AND id < %d", false, false, true, Touch::kWritten, 1, 8 + 8 + 4},
  };
  return queries;
}

std::string Format(const char* pattern, int a, int b) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// The statements of round `round` of a data-changing query: five UPDATEs
// of 200 rows each, or one DELETE of 1,000 rows, 1% of the table.
std::vector<std::string> ChangeStatements(const char* pattern, bool update, int round, int rows) {
  std::vector<std::string> statements;
  const int share = rows / 100;
  const int base = rows / 2 + round * share;
  if (update) {
    for (int i = 0; i < 5; ++i) statements.push_back(Format(pattern, base + i * share / 5, base + (i + 1) * share / 5));
  } else {
    statements.push_back(Format(pattern, base, base + share));
  }
  return statements;
}

struct Row {
  int id, size;
  std::string view, file, deal;
};

// The catalogue's rows; the same seed gives the same rows.
std::vector<Row> CatalogueRows(int count, unsigned seed = 58) {
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const unsigned track = rng() % 1000000, artist = rng() % 5000;
    char deal[16];
    std::snprintf(deal, sizeof deal, "DEAL%06u", static_cast<unsigned>(rng() % 50));
    rows.push_back({i, static_cast<int>(rng() % 12000000), "Track " + std::to_string(track) + " by Artist " +
                                                              std::to_string(artist),
                    "/music/artist " + std::to_string(artist) + "/track " + std::to_string(track) + ".mp3", deal});
  }
  return rows;
}

// The catalogue IDs the TRANSFERS rows point at.
std::vector<int> TransferFileIds(int rows) {
  std::mt19937 rng(67);
  std::vector<int> fileIds;
  for (int i = 0; i < kTransfers; ++i) fileIds.push_back(static_cast<int>(rng() % static_cast<unsigned>(rows)));
  return fileIds;
}

// Our side's catalogue database: its name and its file in the round's folder.
void NameCatalogue(TORVDatabase& database, const std::string& folder) {
  database.SetDatabaseName("catalogue");
  database.SetDatabaseFileName(folder + "/c.orv");
}

// Both databases in `folder`, strings `width` characters wide.
void Build(const std::string& folder, int width, const std::vector<Row>& rows) {
  const std::vector<int> fileIds = TransferFileIds(static_cast<int>(rows.size()));

  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open((folder + "/c.sqlite").c_str(), &lite), lite);
  SqlExec(lite, "PRAGMA journal_mode = DELETE");
  SqlExec(lite, "PRAGMA synchronous = FULL");
  const std::string w = std::to_string(width);
  SqlExec(lite, "CREATE TABLE catalogue (id INTEGER, viewname VARCHAR(" + w + "), filename VARCHAR(" + w +
                    "), dealcode VARCHAR(10), filesize INTEGER)");
  SqlExec(lite, "CREATE TABLE transfers (id INTEGER, fileid INTEGER, stick INTEGER)");
  SqlExec(lite, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO catalogue VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), lite);
  for (const Row& r : rows) {
    sqlite3_bind_int(insert, 1, r.id);
    sqlite3_bind_text(insert, 2, r.view.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, r.file.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, r.deal.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, r.size);
    SqlCheck(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO transfers VALUES (?, ?, ?)", -1, &insert, nullptr), lite);
  for (int i = 0; i < kTransfers; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, fileIds[static_cast<std::size_t>(i)]);
    sqlite3_bind_int(insert, 3, i % 7);
    SqlCheck(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  SqlExec(lite, "COMMIT");
  SqlExec(lite, "CREATE INDEX catalogue_byid ON catalogue (id)");
  sqlite3_close(lite);

  TORVDatabase database;
  NameCatalogue(database, folder);
  database.CreateDatabase();
  database.Open();
  TORVTable t;
  query_testing::CreateCatalogueTable(t, "catalogue", "CATALOGUE", width);
  database.StartTransaction();
  for (const Row& r : rows) query_testing::AppendCatalogueRow(t, r.id, r.view, r.file, r.deal, r.size);
  database.Commit();
  t.Close();
  TORVTable transfers;
  transfers.SetDatabaseName("catalogue");
  transfers.SetTableName("TRANSFERS");
  transfers.FieldDefs().Add("ID", ftInteger);
  transfers.FieldDefs().Add("FILEID", ftInteger);
  transfers.FieldDefs().Add("STICK", ftInteger);
  transfers.CreateTable();
  transfers.Open();
  database.StartTransaction();
  for (int i = 0; i < kTransfers; ++i) {
    transfers.Append();
    transfers.Fields()[0]->SetAsInteger(i);
    transfers.Fields()[1]->SetAsInteger(fileIds[static_cast<std::size_t>(i)]);
    transfers.Fields()[2]->SetAsInteger(i % 7);
    transfers.Post();
  }
  database.Commit();
  transfers.Close();
  database.Close();
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The processor time this process has used, user and system.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The minor page faults of this process so far: memory touched for the
// first time, or that the system had taken back.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Reads every row of an open query, touching each value; the row count.
long ReadAll(TORVQuery& q) {
  long n = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    for (int i = 0; i < q.FieldCount(); ++i) n += static_cast<long>(q.Fields()[i]->AsString().size() > 0);
    ++n;
  }
  return n;
}

long StepAll(sqlite3* lite, sqlite3_stmt* st) {
  long n = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) n += static_cast<long>(sqlite3_column_bytes(st, i) > 0);
    ++n;
  }
  SqlCheck(rc, lite);
  return n;
}

// A running FNV-1a hash of the answers of the lookups: each value's text and
// a separator, so both sides' answers can be compared as one number.
void Mix(std::uint64_t& hash, const char* text, std::size_t size) {
  for (std::size_t i = 0; i <= size; ++i) {
    hash ^= i < size ? static_cast<unsigned char>(text[i]) : 0x1fu;
    hash *= 0x100000001b3ull;
  }
}

// One lookup on each side: the row it finds (exactly one), mixed into `hash`.
void LookUp(TORVQuery& q, int id, std::uint64_t& hash) {
  q.ParamByName("ID").SetAsInteger(id);
  q.Open();
  int found = 0;
  for (q.First(); !q.Eof(); q.Next(), ++found) {
    for (int i = 0; i < q.FieldCount(); ++i) {
      const std::string text = q.Fields()[i]->AsString();
      Mix(hash, text.data(), text.size());
    }
  }
  q.Close();
  if (found != 1) std::exit(2);
}

void LookUp(sqlite3* lite, sqlite3_stmt* st, int id, std::uint64_t& hash) {
  sqlite3_bind_int(st, 1, id);
  int found = 0, rc;
  for (; (rc = sqlite3_step(st)) == SQLITE_ROW; ++found) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      Mix(hash, text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
  }
  SqlCheck(rc, lite);
  sqlite3_reset(st);
  if (found != 1) std::exit(2);
}

// `count` IDs drawn uniformly from the table's, by `seed`.
std::vector<int> DrawIds(int rows, unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, rows - 1);
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(pick(rng));
  return ids;
}

// The IDs of a lookup round: the same 1,000 in every round, or, for the
// fresh row, 2,050 drawn uniformly from the round's own seed.
std::vector<int> LookupIds(int rows, const Query& query, int round) {
  return query.fresh ? DrawIds(rows, 1000u + static_cast<unsigned>(round), kFreshWarm + kFreshTimed)
                     : DrawIds(rows, 4u, kLookups);
}

// The lookups of a round before its clock starts.
int UntimedLookups(const Query& query) { return query.fresh ? kFreshWarm : 0; }

// Keeps this process on the core it runs on now, so a round is not spread
// over cores by the scheduler.
void PinToOneCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// One side's process: the rounds of query `index`, printed as seconds, then
// the peak memory in KiB, the syncs of the last round and the hash of the
// lookups' answers.
int RunSide(const std::string& side, const std::string& folder, int index, int rows) {
  PinToOneCore();
  const Query& query = Queries()[static_cast<std::size_t>(index)];
  std::vector<double> times, cpu;
  std::vector<long> faults;
  long syncs = 0;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  if (side == "sqlite") {
    sqlite3* lite = nullptr;
    SqlCheck(sqlite3_open((folder + "/c.sqlite").c_str(), &lite), lite);
    SqlExec(lite, "PRAGMA journal_mode = DELETE");
    SqlExec(lite, "PRAGMA synchronous = FULL");
    sqlite3_stmt* prepared = nullptr;
    if (query.lookup) SqlCheck(sqlite3_prepare_v2(lite, query.sqlite, -1, &prepared, nullptr), lite);
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<int> ids = query.lookup ? LookupIds(rows, query, round) : std::vector<int>();
      const int untimed = UntimedLookups(query);
      for (int i = 0; i < untimed; ++i) LookUp(lite, prepared, ids[static_cast<std::size_t>(i)], hash);
      const long before = bench::syncCalls;
      const auto t0 = std::chrono::steady_clock::now();
      const double cpu0 = CpuSeconds();
      const long faults0 = MinorFaults();
      if (query.writes) {
        for (const std::string& s : ChangeStatements(query.sqlite, query.what[0] == 'U', round, rows)) SqlExec(lite, s);
      } else if (query.lookup) {
        for (std::size_t i = static_cast<std::size_t>(untimed); i < ids.size(); ++i)
          LookUp(lite, prepared, ids[i], hash);
      } else {
        sqlite3_stmt* st = nullptr;
        SqlCheck(sqlite3_prepare_v2(lite, query.sqlite, -1, &st, nullptr), lite);
        StepAll(lite, st);
        sqlite3_finalize(st);
      }
      times.push_back(Seconds(t0));
      cpu.push_back(CpuSeconds() - cpu0);
      faults.push_back(MinorFaults() - faults0);
      syncs = bench::syncCalls - before;
    }
    sqlite3_finalize(prepared);
    sqlite3_close(lite);
  } else {
    ORVMainInitialization();
    {
      TORVDatabase database;
      NameCatalogue(database, folder);
      database.Open();
      TORVQuery prepared;
      prepared.SetDatabaseName("catalogue");
      if (query.lookup) {
        prepared.SQL().SetText(query.ours);
        prepared.Prepare();
      }
      for (int round = 0; round < kRounds; ++round) {
        const std::vector<int> ids = query.lookup ? LookupIds(rows, query, round) : std::vector<int>();
        const int untimed = UntimedLookups(query);
        for (int i = 0; i < untimed; ++i) LookUp(prepared, ids[static_cast<std::size_t>(i)], hash);
        const long before = bench::syncCalls;
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = CpuSeconds();
        const long faults0 = MinorFaults();
        TORVQuery q;
        q.SetDatabaseName("catalogue");
        if (query.writes) {
          for (const std::string& s : ChangeStatements(query.ours, query.what[0] == 'U', round, rows)) {
            q.SQL().SetText(s);
            q.ExecSQL();
          }
        } else if (query.lookup) {
          for (std::size_t i = static_cast<std::size_t>(untimed); i < ids.size(); ++i) LookUp(prepared, ids[i], hash);
        } else {
          q.SQL().SetText(query.ours);
          q.Open();
          ReadAll(q);
          q.Close();
        }
        times.push_back(Seconds(t0));
        cpu.push_back(CpuSeconds() - cpu0);
        faults.push_back(MinorFaults() - faults0);
        syncs = bench::syncCalls - before;
      }
      database.Close();
    }
    ORVMainFinalization();
  }
  for (double t : times) std::printf("%.9f ", t);
  std::printf("%ld %ld %llu", PeakKiB(), syncs, static_cast<unsigned long long>(hash));
  for (double t : cpu) std::printf(" %.9f", t);
  for (long f : faults) std::printf(" %ld", f);
  std::printf("\n");
  return 0;
}

// What this process has used so far: the minor page faults (memory touched
// for the first time, or that the system had taken back) and the processor
// seconds in user and system mode.
struct Usage {
  long faults = 0;
  double user = 0, system = 0;
};

Usage UsageNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_minflt, static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6};
}

// The point lookup of the fresh IDs row, whose text the fresh-process row
// runs too.
const Query& FreshLookup() {
  for (const Query& q : Queries())
    if (q.fresh) return q;
  std::abort();
}

// One side's process of the fresh-process row, as a user's program meets
// its first lookups: opens the database in FOLDER at its defaults, prepares
// the lookup, runs the first kFreshWarm of the IDs `seed` draws untimed and
// times each of the next kFreshTimed on its own. Prints "peak faults user
// system hash" (peak memory in KiB, the minor page faults and processor
// seconds of the timed lookups, the hash of all answers) and the timed
// lookups' seconds.
int RunFreshSide(const std::string& side, const std::string& folder, unsigned seed, int rows) {
  const Query& query = FreshLookup();
  const std::vector<int> ids = DrawIds(rows, seed, kFreshWarm + kFreshTimed);
  std::vector<double> times;
  times.reserve(kFreshTimed);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  Usage used;
  const auto run = [&](const auto& lookUp) {
    for (std::size_t i = 0; i < kFreshWarm; ++i) lookUp(ids[i]);
    const Usage before = UsageNow();
    for (std::size_t i = kFreshWarm; i < ids.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      lookUp(ids[i]);
      times.push_back(Seconds(t0));
    }
    const Usage after = UsageNow();
    used = {after.faults - before.faults, after.user - before.user, after.system - before.system};
  };
  if (side == "sqlite") {
    sqlite3* lite = nullptr;
    SqlCheck(sqlite3_open((folder + "/c.sqlite").c_str(), &lite), lite);
    sqlite3_stmt* prepared = nullptr;
    SqlCheck(sqlite3_prepare_v2(lite, query.sqlite, -1, &prepared, nullptr), lite);
    run([&](int id) { LookUp(lite, prepared, id, hash); });
    sqlite3_finalize(prepared);
    sqlite3_close(lite);
  } else {
    ORVMainInitialization();
    {
      TORVDatabase database;
      NameCatalogue(database, folder);
      database.Open();
      TORVQuery prepared;
      prepared.SetDatabaseName("catalogue");
      prepared.SQL().SetText(query.ours);
      prepared.Prepare();
      run([&](int id) { LookUp(prepared, id, hash); });
      prepared.Close();
      database.Close();
    }
    ORVMainFinalization();
  }
  std::printf("%ld %ld %.6f %.6f %llu", PeakKiB(), used.faults, used.user, used.system,
              static_cast<unsigned long long>(hash));
  for (double t : times) std::printf(" %.9f", t);
  std::printf("\n");
  return 0;
}

// What one side's fresh processes measured over the rounds.
struct FreshLookups {
  std::vector<double> times;       // every timed lookup of every round
  std::vector<double> roundMeans;  // per round
  long peakKiB = 0;                // the highest of the rounds
  Usage used;                      // by the timed lookups, all rounds
  std::vector<unsigned long long> hashes;
  double Mean() const {
    double sum = 0;
    for (double t : times) sum += t;
    return sum / static_cast<double>(times.size());
  }
  // The `share` quantile of the timed lookups (0.5: the median); sorts them.
  double Quantile(double share) {
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))];
  }
};

void MeasureFresh(FreshLookups& into, const std::string& side, const std::string& folder, unsigned seed, int rows) {
  std::istringstream out(
      bench::RunSelf("--fresh-side " + side + " '" + folder + "' " + std::to_string(seed) + " " + std::to_string(rows)));
  long peak = 0;
  Usage used;
  unsigned long long hash = 0;
  out >> peak >> used.faults >> used.user >> used.system >> hash;
  double sum = 0;
  for (int i = 0; i < kFreshTimed; ++i) {
    double t = -1;
    out >> t;
    if (t < 0) {
      std::fprintf(stderr, "point lookup, fresh process: %s printed too few times\n", side.c_str());
      std::exit(1);
    }
    into.times.push_back(t);
    sum += t;
  }
  into.roundMeans.push_back(sum / kFreshTimed);
  into.peakKiB = std::max(into.peakKiB, peak);
  into.used.faults += used.faults;
  into.used.user += used.user;
  into.used.system += used.system;
  into.hashes.push_back(hash);
}

// The fresh-process row of a layout: kFreshProcessRounds rounds, each over
// both databases filled anew in `folder` with rows of its own seed, each
// side a fresh process that asks IDs of another seed of the round (both
// sides the same IDs), the side that goes first alternating.
void RunFreshProcess(const std::string& folder, int width, int rows, unsigned baseSeed) {
  FreshLookups lite, ours;
  for (int round = 0; round < kFreshProcessRounds; ++round) {
    const unsigned seed = baseSeed + 2u * static_cast<unsigned>(round);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Build(folder, width, CatalogueRows(rows, seed));
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + round) % 2 == 0)
        MeasureFresh(lite, "sqlite", folder, seed + 1, rows);
      else
        MeasureFresh(ours, "ours", folder, seed + 1, rows);
    }
    if (lite.hashes.back() != ours.hashes.back()) {
      std::fprintf(stderr, "point lookup, fresh process: the two sides' answers differ\n");
      std::exit(1);
    }
  }
  std::filesystem::remove_all(folder);
  const auto [liteLow, liteHigh] = std::minmax_element(lite.roundMeans.begin(), lite.roundMeans.end());
  const auto [oursLow, oursHigh] = std::minmax_element(ours.roundMeans.begin(), ours.roundMeans.end());
  const double liteMean = lite.Mean(), oursMean = ours.Mean();
  const double liteP50 = lite.Quantile(0.5), oursP50 = ours.Quantile(0.5);
  const double liteP90 = lite.Quantile(0.9), oursP90 = ours.Quantile(0.9);
  std::printf("%-46s sqlite mean %.1f us p50 %.1f us p90 %.1f us  ours mean %.1f us p50 %.1f us p90 %.1f us  "
              "ratio %.3f p90 ratio %.3f\n",
              "point lookup, fresh process", liteMean * 1e6, liteP50 * 1e6, liteP90 * 1e6, oursMean * 1e6,
              oursP50 * 1e6, oursP90 * 1e6, liteMean / oursMean, liteP90 / oursP90);
  const auto per = [](const FreshLookups& f, double total) { return total / static_cast<double>(f.times.size()); };
  std::printf("%-46s rounds' means: sqlite %.1f-%.1f us, ours %.1f-%.1f us; peak sqlite %.0f MB ours %.0f MB\n", "",
              *liteLow * 1e6, *liteHigh * 1e6, *oursLow * 1e6, *oursHigh * 1e6,
              static_cast<double>(lite.peakKiB) / 1024, static_cast<double>(ours.peakKiB) / 1024);
  std::printf("%-46s per timed lookup: minor faults sqlite %.2f, ours %.2f; processor time (user + system) sqlite "
              "%.1f + %.1f us, ours %.1f + %.1f us\n",
              "", per(lite, static_cast<double>(lite.used.faults)), per(ours, static_cast<double>(ours.used.faults)),
              per(lite, lite.used.user) * 1e6, per(lite, lite.used.system) * 1e6, per(ours, ours.used.user) * 1e6,
              per(ours, ours.used.system) * 1e6);
}

struct Rounds {
  double median = 0, low = 0, high = 0;
  long peakKiB = 0, syncs = 0;
  unsigned long long hash = 0;
  double cpuMedian = 0;  // the processor time of the rounds, user and system
  long faultsMedian = 0;  // the minor page faults of the rounds
};

Rounds Measure(const std::string& side, const std::string& folder, int index, int rows) {
  std::istringstream out(
      bench::RunSelf("--side " + side + " '" + folder + "' " + std::to_string(index) + " " + std::to_string(rows)));
  std::vector<double> times(kRounds);
  Rounds r;
  for (double& t : times) out >> t;
  out >> r.peakKiB >> r.syncs >> r.hash;
  std::vector<double> cpu(kRounds);
  for (double& t : cpu) out >> t;
  std::sort(cpu.begin(), cpu.end());
  r.cpuMedian = cpu[kRounds / 2];
  std::vector<long> faults(kRounds);
  for (long& f : faults) out >> f;
  std::sort(faults.begin(), faults.end());
  r.faultsMedian = faults[kRounds / 2];
  std::sort(times.begin(), times.end());
  r.median = times[kRounds / 2];
  r.low = times.front();
  r.high = times.back();
  return r;
}

constexpr std::size_t kPage = 4096;

// The median of three timed runs of `once`, after one untimed run.
double MedianOfThree(const std::function<void()>& once) {
  once();
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    once();
    times.push_back(Seconds(t0));
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// The time to read `path` once with pread in 256 KiB blocks, from the page
// cache (one untimed read first); the median of three.
double PreadFloor(const std::string& path) {
  std::vector<char> block(256 * 1024);
  return MedianOfThree([&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::exit(1);
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd, block.data(), block.size(), at)) > 0;) at += n;
    ::close(fd);
  });
}

// The records `query` reads or changes in a table of `rows`.
int TouchedRecords(const Query& query, int rows) {
  switch (query.touch) {
    case Touch::kRun: return rows / 10;
    case Touch::kScattered: return kTransfers;
    case Touch::kWritten: return rows / 100;
    case Touch::kNone: break;
  }
  return 0;
}

// A journal's head and the database header records it keeps, in bytes.
constexpr std::size_t kJournalHead = 440;

// The journal a statement of `query` that changes `pages` pages writes.
std::size_t JournalBytes(const Query& query, std::size_t pages) {
  return kJournalHead + pages * static_cast<std::size_t>(query.journalBytes);
}

// A scratch file beside `path` of `bytes`, its blocks allocated and synced
// (the journal is written over in place, as ours is); its descriptor.
int ScratchFile(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const std::vector<char> zeros(bytes);
  if (fd < 0 || ::pwrite(fd, zeros.data(), bytes, 0) != static_cast<ssize_t>(bytes) || ::fsync(fd) != 0)
    std::exit(1);
  return fd;
}

// The floor `query` meets in the 1,024 layout, where each record it reads or
// changes is a 4 KiB page of our file `path`: reading them once with pread
// from the page cache (a run in 256 KiB blocks, or one pread a page where
// the catalogue IDs TRANSFERS points at lie, taken as spread evenly over the
// file), or, for each statement, writing its journal into a scratch file
// with one fdatasync, then as many pages into another with one fdatasync,
// then zeros over the journal's head (no sync: the pages' sync made the
// statement durable). With `dataOnly`, the pages and their syncs alone.
double TouchFloor(const Query& query, const std::string& path, int rows, bool dataOnly = false) {
  std::vector<char> block(256 * 1024);
  const auto pages = static_cast<std::size_t>(TouchedRecords(query, rows));
  if (query.touch == Touch::kWritten) {
    const std::size_t run = pages / static_cast<std::size_t>(query.statements);
    const std::size_t journalSize = JournalBytes(query, run);
    const int fd = ScratchFile(path + ".floor", pages * kPage);
    const int journal = ScratchFile(path + ".floor-journal", journalSize);
    const std::vector<char> journalImage(journalSize, 1);
    const char zeros[64] = {};
    const double t = MedianOfThree([&] {
      for (std::size_t at = 0; at + run <= pages; at += run) {
        if (!dataOnly && (::pwrite(journal, journalImage.data(), journalSize, 0) != static_cast<ssize_t>(journalSize) ||
                          ::fdatasync(journal) != 0))
          std::exit(1);
        for (std::size_t done = 0; done < run * kPage;) {
          const std::size_t n = std::min(block.size(), run * kPage - done);
          if (::pwrite(fd, block.data(), n, static_cast<off_t>(at * kPage + done)) != static_cast<ssize_t>(n))
            std::exit(1);
          done += n;
        }
        if (::fdatasync(fd) != 0) std::exit(1);
        if (!dataOnly && ::pwrite(journal, zeros, sizeof zeros, 0) != static_cast<ssize_t>(sizeof zeros)) std::exit(1);
      }
    });
    ::close(journal);
    ::close(fd);
    std::filesystem::remove(path + ".floor");
    std::filesystem::remove(path + ".floor-journal");
    return t;
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::exit(1);
  const auto filePages = static_cast<std::size_t>(std::filesystem::file_size(path) / kPage);
  const double t = MedianOfThree([&] {
    if (query.touch == Touch::kRun) {
      const std::size_t first = (filePages - pages) / 2;
      for (std::size_t done = 0; done < pages * kPage;) {
        const std::size_t n = std::min(block.size(), pages * kPage - done);
        if (::pread(fd, block.data(), n, static_cast<off_t>(first * kPage + done)) <= 0) std::exit(1);
        done += n;
      }
    } else {
      for (int id : TransferFileIds(rows)) {
        const std::size_t page = static_cast<std::size_t>(id) * filePages / static_cast<std::size_t>(rows);
        if (::pread(fd, block.data(), kPage, static_cast<off_t>(page * kPage)) <= 0) std::exit(1);
      }
    }
  });
  ::close(fd);
  return t;
}

std::string Ms(const Rounds& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%9.2f ms (%.2f-%.2f)", r.median * 1e3, r.low * 1e3, r.high * 1e3);
  return text;
}

// SQLite's page cache at its defaults, as PRAGMA cache_size gives it
// (negative: KiB; positive: pages).
int SqliteDefaultCache(const std::string& path) {
  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open(path.c_str(), &lite), lite);
  sqlite3_stmt* st = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "PRAGMA cache_size", -1, &st, nullptr), lite);
  SqlCheck(sqlite3_step(st), lite);
  const int size = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(lite);
  return size;
}

void RunLayout(const std::string& base, int width, int rows, const std::vector<Row>& content, unsigned freshSeed) {
  const std::string folder = base + "/w" + std::to_string(width);
  std::filesystem::create_directories(folder);
  const auto built = std::chrono::steady_clock::now();
  Build(folder, width, content);
  const double buildSeconds = Seconds(built);
  const double floor = PreadFloor(folder + "/c.orv");
  // The heads of the table carry no figure with a decimal point: the
  // benchmark output check reads such a line as a timed one.
  std::printf("\nCATALOGUE of %d rows, strings %d characters wide: our file %.0f MB, sqlite's %.0f MB\n", rows, width,
              static_cast<double>(std::filesystem::file_size(folder + "/c.orv")) / 1e6,
              static_cast<double>(std::filesystem::file_size(folder + "/c.sqlite")) / 1e6);
  const int liteCache = SqliteDefaultCache(folder + "/c.sqlite");
  std::printf("both sides at their defaults: sqlite journal_mode=DELETE, synchronous=FULL, cache_size %d, "
              "1 thread; ours 1 thread, its cache of up to 64 MiB; no syncs on the reads, syncs per round below "
              "each write\n",
              liteCache);
  std::printf("the rows down to the DELETE: each side and query its own process, median (range) of %d rounds in "
              "it, so they are warm repeats: rounds 2 and 3 repeat round 1 with its pages cached (the fresh IDs "
              "row asks new keys but its process is warm from round 1)\n",
              kRounds);
  std::printf("point lookup, fresh process: %d rounds, each over both tables filled anew with rows of its own "
              "seed, each side in a fresh process that times the first %d lookups of new IDs after %d untimed, "
              "pinned to no core; mean, p50 and p90 of all timed lookups, ratio and p90 ratio sqlite / ours\n",
              kFreshProcessRounds, kFreshTimed, kFreshWarm);
  std::printf("%-46s %.2f ms (both tables filled in %.1f s)\n", "pread of our file once, from the page cache",
              floor * 1e3, buildSeconds);
  for (std::size_t i = 0; i < Queries().size(); ++i) {
    const Query& q = Queries()[i];
    const Rounds lite = Measure("sqlite", folder, static_cast<int>(i), rows);
    const Rounds ours = Measure("ours", folder, static_cast<int>(i), rows);
    if (lite.hash != ours.hash) {
      std::fprintf(stderr, "%s: the two sides' answers differ\n", q.what);
      std::exit(1);
    }
    std::printf("%-46s sqlite %s  ours %s  ratio %.3f  peak sqlite %.0f MB ours %.0f MB\n", q.what,
                Ms(lite).c_str(), Ms(ours).c_str(), lite.median / ours.median,
                static_cast<double>(lite.peakKiB) / 1024, static_cast<double>(ours.peakKiB) / 1024);
    if (q.fresh)
      std::printf("%-46s per lookup: sqlite %.1f us, ours %.1f us; processor time (user + system) per lookup: "
                  "sqlite %.1f us, ours %.1f us, ratio %.3f\n",
                  "", lite.median / kFreshTimed * 1e6, ours.median / kFreshTimed * 1e6, lite.cpuMedian / kFreshTimed * 1e6,
                  ours.cpuMedian / kFreshTimed * 1e6, lite.cpuMedian / ours.cpuMedian);
    if (q.lookup) {
      const double lookups = q.fresh ? kFreshTimed : kLookups;
      std::printf("%-46s minor page faults per lookup (median round): sqlite %.2f, ours %.2f\n", "",
                  static_cast<double>(lite.faultsMedian) / lookups, static_cast<double>(ours.faultsMedian) / lookups);
    }
    if (q.scan)
      std::printf("%-46s ours / pread floor %.2f (target <= 1.5; pread: 1 thread, %.2f ms)\n", "", ours.median / floor,
                  floor * 1e3);
    if (q.writes) std::printf("%-46s syncs per round: sqlite %ld, ours %ld\n", "", lite.syncs, ours.syncs);
    if (width == 1024 && q.touch != Touch::kNone) {
      const double touchFloor = TouchFloor(q, folder + "/c.orv", rows);
      const int records = TouchedRecords(q, rows);
      char how[128];
      if (q.touch == Touch::kWritten)
        std::snprintf(how, sizeof how, "%d x journal of %zu bytes + fdatasync, then pwrite + fdatasync of %d pages",
                      q.statements, JournalBytes(q, static_cast<std::size_t>(records / q.statements)),
                      records / q.statements);
      else
        std::snprintf(how, sizeof how, "pread of %d pages %s, 1 thread", records,
                      q.touch == Touch::kRun ? "in a run" : "scattered");
      std::printf("%-46s format floor %.2f ms (%s) = %.2f x sqlite's time; ours / floor %.2f\n", "",
                  touchFloor * 1e3, how, touchFloor / lite.median, ours.median / touchFloor);
      if (q.touch == Touch::kWritten)
        std::printf("%-46s of which the pages and their syncs %.2f ms, %d syncs in all\n", "",
                    TouchFloor(q, folder + "/c.orv", rows, true) * 1e3, 2 * q.statements);
    }
  }
  std::filesystem::remove_all(folder);
  RunFreshProcess(folder, width, rows, freshSeed + static_cast<unsigned>(width));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--side")
    return RunSide(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc == 6 && std::string(argv[1]) == "--fresh-side")
    return RunFreshSide(argv[2], argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)),
                        std::atoi(argv[5]));
  if (argc >= 4 && std::string(argv[1]) == "--build") {
    ORVMainInitialization();
    std::filesystem::create_directories(argv[2]);
    Build(argv[2], std::atoi(argv[3]), CatalogueRows(argc > 4 ? std::max(1000, std::atoi(argv[4])) : 100000));
    ORVMainFinalization();
    return 0;
  }
  const int rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
  char pattern[] = "/tmp/bench_sql_catalogue.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string base = made;
  ORVMainInitialization();
  const std::vector<Row> content = CatalogueRows(rows);
  // The fresh-process rows' data and keys differ from run to run.
  const unsigned freshSeed = std::random_device()();
  for (int width : {1024, 128}) RunLayout(base, width, rows, content, freshSeed);
  ORVMainFinalization();
  std::filesystem::remove_all(base);
  return 0;
}
